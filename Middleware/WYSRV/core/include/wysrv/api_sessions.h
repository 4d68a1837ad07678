// API sessions: one command-mode session and up to ten statistics-mode sessions that callers
// of the public API open (function 46) and close (function 47). A session's handle travels
// in the session word of the caller's requests and names the caller in the shared log when
// a request fails (LogApiError).
//
// A session belongs to the open of "WYS1:" and the process that opened it, as the device
// host reports them: only that caller can close it, and only that caller's requests are
// named by it in the log (another caller's session word naming it counts as no session).
// When the open closes, which the host also does for a process that died, its sessions are
// dropped as if closed, so a lost command session never blocks later ones.
//
// Lock order: the service lock, then the session lock (the frame's g_GlobalLocks.Session,
// which also guards the global-credentials override of the credential handlers), then the
// log lock.
#pragma once

#include "plat/types.h"
#include "wys/api_request.h"

struct WYS_ServiceContext;
struct WysApiCall;

inline constexpr DWORD WYS_MAX_COMMAND_SESSIONS = 1;
inline constexpr DWORD WYS_MAX_STAT_SESSIONS = 10;

// Start-up: an empty table, the handle counter at 0. Stop: frees every session and zeroes
// the counts (no log lines). Both take the session lock, which must exist.
void ApiSessionsInit();
void ApiSessionsFreeAll();

// Function 46: data WYS_SessionOpen (at least 208 bytes; the dispatcher has checked it and the
// 28-byte answer room). Answers the new handle (total 28, information 52), or 5209 / 5208
// with their refusal lines, or 0xC000009A.
void ApiOpenSession(WysApiCall& call);
// Function 47: data WYS_SessionOpen naming the session to close. The caller's own session is
// closed (success, information 24) with its lines; a handle no session has succeeds and
// closes nothing; another caller's session is refused with 0xC0010015 and stays open.
void ApiCloseSession(WysApiCall& call);

// Drops every session of an open (its close, or the death of its process) as if its owner
// had closed it. Caller holds the service lock.
void ApiSessionsDropOpen(WYS_ServiceContext* ctx, DWORD openId);

// Writes the failure's status text, then "Errant API Params Are:" and the caller's session
// lines, when the call's session word names a session of the caller and the status is one
// that is logged (see wysrv/status_texts.h). Anything else writes nothing.
void LogApiError(const WysApiCall& call, DWORD status);

// For handlers that log an event of the caller's session (credential override): when the
// call names a session of the caller, writes the text and the session's "API Handle",
// "API Process ID" and "Friendly Name" lines and returns TRUE; otherwise writes nothing.
BOOL ApiLogSessionEvent(const WysApiCall& call, LPCWSTR text);

// TRUE when the call's session word names a session of the caller; *commandMode tells its
// mode (may be NULL).
BOOL ApiCallerSession(const WysApiCall& call, BOOL* commandMode);

// Work done under the session lock whenever the command session ends (closed, or dropped
// with its open): the credential handlers clear the global-credentials override and restore
// a cancelled connection persistence. NULL removes it. Returns the previous hook.
using WysCommandSessionEndHook = void (*)(WYS_ServiceContext* ctx);
WysCommandSessionEndHook ApiSetCommandSessionEndHook(WysCommandSessionEndHook hook);

// The session lock for a scope (for the handlers whose state it guards).
class WysSessionLockGuard {
 public:
  WysSessionLockGuard();
  ~WysSessionLockGuard();
  WysSessionLockGuard(const WysSessionLockGuard&) = delete;
  WysSessionLockGuard& operator=(const WysSessionLockGuard&) = delete;
};

// Counts of open sessions (for diagnostics and tests).
struct WysSessionCounts {
  DWORD Command;
  DWORD Stat;
};
WysSessionCounts ApiSessionCounts();
