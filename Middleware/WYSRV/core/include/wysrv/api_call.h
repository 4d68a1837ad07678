// One API call (IOCTL_WYS_API_CALL) as its handler sees it, and the completion helpers every
// handler answers with.
//
// The dispatcher decodes the WYS_ApiRequest header once, checks it against what the caller
// sent, applies the gates of the function's row (see wysrv/api_table.h) and then runs the
// handler with a WysApiCall. The handler reads its input from Data/DataLength, which always
// lie inside what the caller sent, and answers through the helpers below: they set the
// record's status and information words and, for answers with data, write the answer over
// the system buffer. The dispatcher completes the record after the handler returned and
// after it freed the handler's tracked blocks.
//
// Failures are written to the shared log by the dispatcher (LogApiError, with the caller's
// session) unless the handler called ApiNotLogged for this call.
#pragma once

#include <cstddef>

#include "devshim/shim_server.h"
#include "plat/byteorder.h"
#include "plat/types.h"
#include "wys/api_request.h"
#include "wysrv/service_helpers.h"

struct WYS_ServiceContext;
struct WYS_OpenContext;

struct WysApiCall {
  WYS_ServiceContext* Ctx = nullptr;
  WYS_OpenContext* Open = nullptr;
  PSHIM_SERVER_RECORD Record = nullptr;

  // The caller, as the device host and the request shim know it (never as the request
  // states it): the open the request arrived on and the process that made that open.
  DWORD CallerOpenId = 0;
  DWORD CallerProcessId = 0;

  // The request header.
  DWORD Session = 0;   // the session word: names the caller in the log
  DWORD Function = 0;  // WYS_API_* number
  // The request data: DataLength bytes at Data, all of them within what the caller sent.
  const BYTE* Data = nullptr;
  DWORD DataLength = 0;
  // The caller's capacity for the answer (the request's output length), header included.
  DWORD OutputLength = 0;

  // Blocks allocated with ApiAlloc; the dispatcher frees them, the last first.
  void* Tracking[WYS_MAX_TRACKED] = {};
  DWORD TrackingCount = 0;

  // Cleared by ApiNotLogged: the failure of this call is not written to the shared log.
  bool LogFailure = true;
};

// ---- Reading the request ----------------------------------------------------------------

// The little-endian u32 at byte `offset` of the data; 0 when it does not lie inside.
inline DWORD ApiDataWord(const WysApiCall& call, DWORD offset) {
  if (offset > call.DataLength || call.DataLength - offset < 4) return 0;
  return plat::LoadLe32(call.Data + offset);
}

// A zero-filled block that lives until the call is completed; NULL when no memory is left or
// the call already holds WYS_MAX_TRACKED blocks.
void* ApiAlloc(WysApiCall& call, size_t size);

// ---- Completion helpers -------------------------------------------------------------------
// Each sets the record's status and information words; the last one called wins.

// Sets any status with information 0.
void ApiComplete(WysApiCall& call, DWORD status);
// Success; information n + 24 (n: 0 without output, else the data or the total length, as
// the function's answer defines it).
void CompleteSuccess(WysApiCall& call, DWORD n);
// 0xC0000023 with the total length (data + 24) the answer needs in the information word.
void CompleteBufferTooShort(WysApiCall& call, DWORD needed);
void CompleteInputInvalid(WysApiCall& call);    // 0xC0010015
void CompleteNoMemory(WysApiCall& call);        // 0xC000009A
void CompleteNotReady(WysApiCall& call);        // 0xC0000001
void CompleteNotSupported(WysApiCall& call);    // 0xC00000BB
void CompleteServiceDisabled(WysApiCall& call);      // 5206
void CompleteAdapterNotAvailable(WysApiCall& call);  // 5207
void CompleteLogSizeTooBig(WysApiCall& call);        // 5210
void CompleteLogSizeTooSmall(WysApiCall& call);      // 5211
void CompleteStaleData(WysApiCall& call);            // 5212
void CompleteInvalidProfileGuid(WysApiCall& call);   // 5213
void CompleteNoWlanConnection(WysApiCall& call);     // 5214
void CompleteNoProfile(WysApiCall& call);            // 5216
void CompletePathNotFound(WysApiCall& call);         // 5218
void CompleteBadFileFormat(WysApiCall& call);        // 5220
void CompleteNoValidFiles(WysApiCall& call);         // 5221
void CompleteDhcpRenewFailed(WysApiCall& call);      // 5222
void CompleteNotAssociated(WysApiCall& call);        // 5223
// 5208 and 5209 write their own refusal lines: see wysrv/api_sessions.h.

// The failure of this call is not written to the shared log.
inline void ApiNotLogged(WysApiCall& call) { call.LogFailure = false; }

// ---- Answers ------------------------------------------------------------------------------

// Answers with data: when the total length (dataLength + 24) exceeds the caller's capacity,
// completes 0xC0000023 with that total and writes nothing (FALSE). Otherwise builds the
// answer {session 0, function, reserved 0, total, dataLength, data} in a fresh block, copies
// it over the system buffer and completes with CompleteSuccess(informationBase), returning
// TRUE. `data` may point into the request (the answer is built apart first); NULL writes
// zeros.
BOOL ApiAnswer(WysApiCall& call, const void* data, DWORD dataLength, DWORD informationBase);

// Writes an answer whose words differ from ApiAnswer's (a list cut to the caller's room, a
// copied session word): the header {session, function, 0, total, dataLength} and `bytes`
// bytes of data, over the system buffer, without completing. FALSE, completing 0xC0010015,
// when header and bytes do not fit the system buffer (nothing is written then). The caller
// checks the caller's capacity and completes.
BOOL ApiWriteAnswer(WysApiCall& call, DWORD session, DWORD total, DWORD dataLength, const void* data, DWORD bytes);

// For a handler that writes its answer's data in place rather than from a block of its own:
// the place of dataLength bytes of data in the system buffer, after the header's room; NULL,
// completing as ApiAnswer would (0xC0000023 with the total when the caller's capacity is
// short, 0xC0010015 when it does not fit a transfer), when it cannot be written. The handler
// fills it and answers with ApiAnswerInPlace.
BYTE* ApiAnswerArea(WysApiCall& call, DWORD dataLength);
// Writes the header of an answer whose data ApiAnswerArea's place holds, as ApiAnswer
// writes it, and completes with CompleteSuccess(informationBase).
void ApiAnswerInPlace(WysApiCall& call, DWORD dataLength, DWORD informationBase);

// Answers one u32 (total 28, information 52): functions 26, 46, 49, 50, 53.
BOOL ApiAnswerWord(WysApiCall& call, DWORD value);
