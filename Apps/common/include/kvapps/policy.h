// The network-policy switch of the suite's programs: the named manual-reset event
// "QRLT_ENABLE", signalled while the suite is disabled.
#pragma once

#include <functional>

#include "plat/types.h"
#include "plat/windows.h"

namespace kvapps {

inline constexpr WCHAR kPolicyEventName[] = u"QRLT_ENABLE";
inline constexpr DWORD kPolicyWatchPeriodMs = 2000;

// The disabled check at a program's start: loads "wysapi.dll", asks WYS_IsKovaneDisabled and
// frees the library. When the suite is disabled, shows the box "Qorlat has disabled WLAN.
// Please contact the Administrator" (caption "Error", no owner, OK) and answers TRUE: the
// program then ends with 0. A library or export that is missing lets the start go on.
BOOL RefuseStartWhenDisabled();

// The policy watcher: a thread that waits 2000 ms of the device clock, creates or opens
// "QRLT_ENABLE" and waits on it; once the event is signalled it posts `message` (both
// parameters 0) to the window mainWindow() answers at that time and ends. It never touches
// the window itself (a window belongs to its own thread). A failed create starts the round
// again. Stop ends the thread at any point of its wait (the program's end).
class PolicyWatcher {
 public:
  PolicyWatcher() = default;
  ~PolicyWatcher() { Stop(); }
  PolicyWatcher(const PolicyWatcher&) = delete;
  PolicyWatcher& operator=(const PolicyWatcher&) = delete;

  // FALSE when the thread cannot be made.
  BOOL Start(std::function<HWND()> mainWindow, UINT message);
  void Stop();

 private:
  static DWORD WINAPI Thread(LPVOID self);
  std::function<HWND()> mainWindow_;
  UINT message_ = 0;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
};

}  // namespace kvapps
