// API functions 50 to 52: the size of the shared log, clearing it, and resizing it.
#include "wysrv/api_call.h"
#include "wysrv/api_handlers.h"
#include "wysrv/service_context.h"
#include "wyslog/shared_log.h"

namespace {

void CompleteWith(WysApiCall& call, DWORD status) {
  if (status == WYS_SUCCESS)
    CompleteSuccess(call, 0);
  else
    ApiComplete(call, status);
}

// Clearing and resizing wait (bounded) for the log's mutex, which any process may hold: the
// service lock is left meanwhile, so that other clients' calls go on. The log keeps its own
// lock for these.
template <class Operation>
DWORD WithoutServiceLock(WysApiCall& call, Operation operation) {
  const DWORD depth = ServiceLockReleaseAll(call.Ctx);
  const DWORD status = operation();
  ServiceLockRestore(call.Ctx, depth);
  return status;
}

}  // namespace

void ApiGetLogSize(WysApiCall& call) { ApiAnswerWord(call, LogGetSize()); }

void ApiClearLog(WysApiCall& call) { CompleteWith(call, WithoutServiceLock(call, [] { return LogApiClear(); })); }

void ApiSetLogSize(WysApiCall& call) {
  CompleteWith(call, WithoutServiceLock(call, [&call] { return LogSetSize(call.Data, call.DataLength); }));
}
