// API functions 50 to 52: the size of the shared log, clearing it, and resizing it.
#include "wysrv/api_call.h"
#include "wysrv/api_handlers.h"
#include "wyslog/shared_log.h"

namespace {

void CompleteWith(WysApiCall& call, DWORD status) {
  if (status == WYS_SUCCESS)
    CompleteSuccess(call, 0);
  else
    ApiComplete(call, status);
}

}  // namespace

void ApiGetLogSize(WysApiCall& call) { ApiAnswerWord(call, LogGetSize()); }

void ApiClearLog(WysApiCall& call) { CompleteWith(call, LogApiClear()); }

void ApiSetLogSize(WysApiCall& call) { CompleteWith(call, LogSetSize(call.Data, call.DataLength)); }
