// The table of API functions 0 to 77: for each number its name, its gates, the sizes and the
// record version its request must have, and its handler.
//
// The dispatcher walks a row in this order, refusing the call at the first check it fails:
//   A  adapter gate    no adapter bound                              5207
//   D  service gate    the connection manager is disabled           5206
//   S  store gate      the profile store has not been loaded         0xC0000001
//   session            the session word must name a session of the
//                      caller (Command: its command-mode session)   0xC0010015
//   MinData            data length below it                          0xC0010015
//   Version            first data word is not this record version    0xC0010015
//   MinOutput          output length below it (the answer's total)  0xC0000023 with it
//   Reserved           answered 0xC000009A without a log line
//   Handler            NULL: 0xC00000BB (unassigned, or not built)
// then runs the handler. Every refusal but the reserved rows is logged (LogApiError); the
// handler's failures are logged when the row's LogFailures is set and the handler did not
// call ApiNotLogged.
//
// Handlers are filled in here, row by row, as they are built (each in a file of its own).
#pragma once

#include <cstddef>

#include "plat/types.h"
#include "wys/api_request.h"

struct WysApiCall;

// Runs one API function; answers through the helpers of wysrv/api_call.h.
using WysApiHandler = void (*)(WysApiCall& call);

inline constexpr BYTE WYS_GATE_ADAPTER = 0x1;  // A
inline constexpr BYTE WYS_GATE_SERVICE = 0x2;  // D
inline constexpr BYTE WYS_GATE_STORE = 0x4;    // S

enum class WysSessionGate : BYTE {
  None,     // any caller, with or without a session
  Command,  // the session word names the caller's own command-mode session
};

struct WysApiEntry {
  DWORD Function;             // the row's number (the row's index)
  const char* Name;           // "WYS_API_..." or a note for numbers without a function
  BYTE Gates;                 // WYS_GATE_*
  WysSessionGate Session;
  DWORD MinData;              // least data length of the request
  DWORD Version;              // required first data word (a record version), 0: none
  DWORD MinOutput;            // least output length (the fixed answer's total length), 0: none
  bool Reserved;              // answered 0xC000009A, not logged
  bool LogFailures;           // the handler's failures go to the shared log
  WysApiHandler Handler;      // NULL: answered 0xC00000BB
};

// The row of a function number, or NULL for 78 and above.
const WysApiEntry* WysApiEntryOf(DWORD function);

// Every row, in number order (WYS_API_FUNCTION_COUNT of them), for tests and diagnostics.
const WysApiEntry* WysApiTable(size_t* count);
