// The services API's test stand-in for the core service: WysApiTestDrv, a stream driver
// published as "WYS1:" (prefix WYS, index 1) in a real device host. Requests that arrive
// through the request shim are taken as the service takes them, recorded, and answered as
// the test scripted; plain control codes (without the shim) script and inspect it.
#pragma once

#include "plat/streamdrv.h"
#include "plat/types.h"

inline constexpr const char16_t TAD_DRIVER_KEY[] = u"Drivers\\BuiltIn\\WysApiTest";

// How a scripted reply answers.
enum TadMode : DWORD {
  TAD_MODE_NOW = 0,       // completed inside the device call
  TAD_MODE_HANG = 1,      // kept and never answered; a cancel (or the open's close) drops it
  TAD_MODE_STUBBORN = 2,  // kept and never answered, without a cancel routine: only the
                          // open's close (or TAD_RELEASE) drops it
  TAD_MODE_LATER = 3,     // completed by the driver's worker after `delayMs` of real time
  TAD_MODE_SIZED = 4,     // as NOW, but a request whose output room is below the answer is
                          // completed with 0xC0000023 and the reply's information word (the
                          // length needed): the service's lists
};

// The selector every request of a control code matches.
inline constexpr DWORD TAD_ANY = 0xFFFFFFFFu;

// A reply: for requests with control code `code` whose u32 at byte 4 of the input (the
// API function number, or the OID of an OID record) is `selector` (or any, TAD_ANY), write
// `answerLength` bytes of answer at the start of the system buffer (at most the output
// length), then complete with `status` and `information` as `mode` says. A later reply for
// the same code and selector replaces it. Requests without a reply: 0xC00000BB.
struct TadReply {
  DWORD code;
  DWORD selector;
  DWORD status;
  DWORD information;
  DWORD mode;
  DWORD delayMs;
  DWORD answerLength;
  // then answerLength bytes
};
static_assert(sizeof(TadReply) == 28);

// A recorded request (TAD_REQUESTS): the header, then inputLength bytes of input.
struct TadRequest {
  DWORD code;
  DWORD inputLength;
  DWORD outputLength;
  DWORD processId;
  DWORD openId;
  WCHAR eventName[32];
};
static_assert(sizeof(TadRequest) == 84);

struct TadStats {
  DWORD requests;        // requests taken through the shim
  DWORD held;            // requests kept unanswered now
  DWORD cancelRequests;  // IOCTL_SHIM_CANCEL calls
  DWORD cancelRoutines;  // cancel routines run
  DWORD dropped;         // kept requests dropped at an open's close
  DWORD opens;           // opens so far
  DWORD liveOpens;
};

#define FILE_DEVICE_WYSAPITEST 0x00008200
// in: a TadReply and its answer bytes.
#define TAD_SET_REPLY CTL_CODE(FILE_DEVICE_WYSAPITEST, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Forgets every reply and every recorded request.
#define TAD_RESET CTL_CODE(FILE_DEVICE_WYSAPITEST, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS)
// out: u32 count, then the requests recorded since the last reset, oldest first, as many as
// fit (a TadRequest and its input each).
#define TAD_REQUESTS CTL_CODE(FILE_DEVICE_WYSAPITEST, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS)
// out: TadStats.
#define TAD_STATS CTL_CODE(FILE_DEVICE_WYSAPITEST, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS)
// in: u32 status. Completes every kept request with that status (a late answer).
#define TAD_RELEASE CTL_CODE(FILE_DEVICE_WYSAPITEST, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS)
