/*
 * Keeps a program from running while policy disables it: a start-up check asks wysapi.dll, and a
 * watcher thread waits for a named event and then posts a message to the main window. Start and
 * Stop own the thread and its stop event, which the thread only waits on.
 */
#include "kvapps/policy.h"

#include "plat/dialogs.h"
#include "plat/kernel.h"
#include "plat/modules.h"
#include "wysapi/wysapi.h"

namespace kvapps {

BOOL RefuseStartWhenDisabled() {
  HMODULE library = LoadLibraryW(u"wysapi.dll");
  if (!library) return FALSE;
  DWORD disabled = 0;
  auto check = reinterpret_cast<PFN_WYS_IsKovaneDisabled>(GetProcAddress(library, "WYS_IsKovaneDisabled"));
  if (check) check(0, &disabled);
  FreeLibrary(library);
  if (!disabled) return FALSE;
  MessageBoxW(nullptr, u"Qorlat has disabled WLAN. Please contact the Administrator", u"Error", MB_OK);
  return TRUE;
}

BOOL PolicyWatcher::Start(std::function<HWND()> mainWindow, UINT message) {
  // Joins an earlier thread before mainWindow_ and message_, which it reads without a lock, are
  // replaced.
  Stop();
  mainWindow_ = std::move(mainWindow);
  message_ = message;
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop_) return FALSE;
  thread_ = CreateThread(nullptr, 0, Thread, this, 0, nullptr);
  if (!thread_) {
    CloseHandle(stop_);
    stop_ = nullptr;
    return FALSE;
  }
  return TRUE;
}

void PolicyWatcher::Stop() {
  if (thread_) {
    SetEvent(stop_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  if (stop_) {
    CloseHandle(stop_);
    stop_ = nullptr;
  }
}

DWORD WINAPI PolicyWatcher::Thread(LPVOID param) {
  auto* self = static_cast<PolicyWatcher*>(param);
  for (;;) {
    if (WaitForSingleObject(self->stop_, kPolicyWatchPeriodMs) != WAIT_TIMEOUT) return 0;
    // Opens an existing event of this name, otherwise makes a clear one to wait on.
    HANDLE policy = CreateEventW(nullptr, TRUE, FALSE, kPolicyEventName);
    if (!policy) continue;
    // The stop event comes first: with both set, the wait reports the lowest index, so no message
    // is posted.
    const HANDLE both[2] = {self->stop_, policy};
    const DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
    CloseHandle(policy);
    if (r == WAIT_OBJECT_0 + 1) {
      if (HWND main = self->mainWindow_ ? self->mainWindow_() : nullptr) PostMessageW(main, self->message_, 0, 0);
      return 0;
    }
    if (r == WAIT_OBJECT_0) return 0;
  }
}

}  // namespace kvapps
