// The API session table, functions 46 and 47, and the refusal lines of failed requests.
#include "wysrv/api_sessions.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "session_lines.h"
#include "wysrv/api_call.h"
#include "wysrv/service_context.h"
#include "wysrv/status_texts.h"

using wysdispatch::SessionLines;

namespace {

struct Session {
  DWORD Handle;
  DWORD OpenId;     // the open it was made through
  DWORD ProcessId;  // the process of that open
  bool Command;     // command mode; otherwise statistics mode
  WCHAR Name[WYS_SESSION_NAME_CHARS];
};

// Under the session lock. Newest first.
std::vector<Session> g_sessions;
DWORD g_commandCount = 0;
DWORD g_statCount = 0;
DWORD g_handleCounter = 0;
std::atomic<WysCommandSessionEndHook> g_commandEndHook{nullptr};

CRITICAL_SECTION* SessionLock() { return &g_GlobalLocks.Session; }

Session* Find(DWORD handle) {
  for (Session& s : g_sessions)
    if (s.Handle == handle) return &s;
  return nullptr;
}

bool Owns(const Session& s, const WysApiCall& call) {
  return s.OpenId == call.CallerOpenId && s.ProcessId == call.CallerProcessId;
}

// The session the call's session word names, when it is the caller's.
Session* FindOwned(const WysApiCall& call) {
  if (call.Session == 0) return nullptr;
  Session* s = Find(call.Session);
  return s && Owns(*s, call) ? s : nullptr;
}

Session* FindCommand() {
  for (Session& s : g_sessions)
    if (s.Command) return &s;
  return nullptr;
}

// The next handle: the counter raised first, never 0 and never one still in use.
DWORD NextHandle() {
  do {
    ++g_handleCounter;
  } while (g_handleCounter == 0 || Find(g_handleCounter));
  return g_handleCounter;
}

// Ends a session (its owner closed it, or its open went away): counts, the command
// session's own state, and its lines. Does not remove it. Under the session lock.
void EndSession(WYS_ServiceContext* ctx, const Session& s) {
  SessionLines lines;
  if (s.Command) {
    if (g_commandCount) --g_commandCount;
    if (WysCommandSessionEndHook hook = g_commandEndHook.load()) hook(ctx);
    lines.Text("Kovane API Context in Command Mode Closed");
  } else {
    if (g_statCount) --g_statCount;
    lines.Text("Kovane API Context in Stat Mode Closed");
  }
  lines.Caller(s.Handle, s.ProcessId, s.Name);
}

// 5209 with the refusal lines: the limit, then the requester.
void CompleteStatModeLimit(WysApiCall& call, const WYS_SessionOpen& request, const SessionLines& lines) {
  ApiComplete(call, WYS_ERROR_STAT_MODE_LIMIT);
  lines.Text("Kovane API Stat Mode Limit Exceeded");
  lines.Text("Errant API Params Are:");
  lines.ProcessId(call.CallerProcessId);
  lines.FriendlyName(request.szFriendlyName);
}

// 5208 with the refusal lines: the requester, then the session that holds command mode.
void CompleteCommandModeInUse(WysApiCall& call, const WYS_SessionOpen& request, const SessionLines& lines) {
  ApiComplete(call, WYS_ERROR_COMMAND_MODE_IN_USE);
  lines.Text("Kovane API Command Mode already in Use");
  lines.Text("Errant API Params Are:");
  lines.ProcessId(call.CallerProcessId);
  lines.FriendlyName(request.szFriendlyName);
  if (const Session* existing = FindCommand()) {
    lines.Text("Kovane API Command Mode already in Use");
    lines.Text("Parameters of Existing API Are");
    lines.Caller(existing->Handle, existing->ProcessId, existing->Name);
  }
}

}  // namespace

WysSessionLockGuard::WysSessionLockGuard() { EnterCriticalSection(SessionLock()); }
WysSessionLockGuard::~WysSessionLockGuard() { LeaveCriticalSection(SessionLock()); }

void ApiSessionsInit() {
  WysSessionLockGuard guard;
  g_sessions.clear();
  g_commandCount = g_statCount = 0;
  g_handleCounter = 0;
}

void ApiSessionsFreeAll() {
  WysSessionLockGuard guard;
  g_sessions.clear();
  g_sessions.shrink_to_fit();
  g_commandCount = g_statCount = 0;
}

void ApiOpenSession(WysApiCall& call) {
  WYS_SessionOpen request;
  std::memcpy(&request, call.Data, sizeof request);  // the row guarantees 208 bytes
  const bool command = request.dwMode == WYS_SESSION_MODE_COMMAND;
  WysSessionLockGuard guard;
  SessionLines lines;
  if (!command && g_statCount >= WYS_MAX_STAT_SESSIONS) {
    CompleteStatModeLimit(call, request, lines);
    return;
  }
  if (command && g_commandCount >= WYS_MAX_COMMAND_SESSIONS) {
    CompleteCommandModeInUse(call, request, lines);
    return;
  }

  Session s{};
  s.OpenId = call.CallerOpenId;
  s.ProcessId = call.CallerProcessId;
  s.Command = command;
  std::memcpy(s.Name, request.szFriendlyName, sizeof s.Name);
  try {
    g_sessions.reserve(g_sessions.size() + 1);
  } catch (...) {
    CompleteNoMemory(call);
    return;
  }
  s.Handle = NextHandle();
  g_sessions.insert(g_sessions.begin(), s);
  ++(command ? g_commandCount : g_statCount);
  lines.Text(command ? "Kovane API Context Opened with Command Mode" : "Kovane API Context Opened with Stat Mode");
  lines.Handle(s.Handle, true);
  lines.ProcessId(s.ProcessId);
  lines.FriendlyName(s.Name);
  ApiAnswerWord(call, s.Handle);
}

void ApiCloseSession(WysApiCall& call) {
  WYS_SessionOpen request;
  std::memcpy(&request, call.Data, sizeof request);
  WysSessionLockGuard guard;
  Session* s = Find(request.dwSession);
  if (s && !Owns(*s, call)) {
    // Another caller's session stays open.
    CompleteInputInvalid(call);
    return;
  }
  if (s) {
    EndSession(call.Ctx, *s);
    g_sessions.erase(g_sessions.begin() + (s - g_sessions.data()));
  } else {
    // No such session: nothing to close.
    SessionLines().Caller(request.dwSession, call.CallerProcessId, request.szFriendlyName);
  }
  CompleteSuccess(call, 0);
}

void ApiSessionsDropOpen(WYS_ServiceContext* ctx, DWORD openId) {
  if (!g_GlobalLocks.Created) return;
  WysSessionLockGuard guard;
  for (size_t i = 0; i < g_sessions.size();) {
    if (g_sessions[i].OpenId == openId) {
      EndSession(ctx, g_sessions[i]);
      g_sessions.erase(g_sessions.begin() + i);
    } else {
      ++i;
    }
  }
}

void LogApiError(const WysApiCall& call, DWORD status) {
  const WysStatusText* text = WysFindStatusText(status);
  if (!text || !text->Logged || call.Session == 0) return;
  SessionLines lines;
  WysSessionLockGuard guard;
  const Session* s = FindOwned(call);
  if (!s) return;
  lines.Text(text->Text);
  lines.Text("Errant API Params Are:");
  lines.Caller(s->Handle, s->ProcessId, s->Name);
}

BOOL ApiLogSessionEvent(const WysApiCall& call, LPCWSTR text) {
  SessionLines lines;
  WysSessionLockGuard guard;
  const Session* s = FindOwned(call);
  if (!s) return FALSE;
  lines.Text(text);
  lines.Caller(s->Handle, s->ProcessId, s->Name);
  return TRUE;
}

BOOL ApiCallerSession(const WysApiCall& call, BOOL* commandMode) {
  WysSessionLockGuard guard;
  const Session* s = FindOwned(call);
  if (commandMode) *commandMode = s && s->Command ? TRUE : FALSE;
  return s ? TRUE : FALSE;
}

WysCommandSessionEndHook ApiSetCommandSessionEndHook(WysCommandSessionEndHook hook) {
  return g_commandEndHook.exchange(hook);
}

WysSessionCounts ApiSessionCounts() {
  WysSessionLockGuard guard;
  return {g_commandCount, g_statCount};
}
