// The tip window of the login and log-off dialogs: a small bordered window on a thread of
// its own that shows a control's explanation one second after Show and hides it three
// seconds later, on a tap, or on Hide. A tap on the tip also reaches the control under it.
// Its timers run on the device clock.
#pragma once

#include <atomic>

#include "plat/sync.h"
#include "plat/threads.h"
#include "plat/windows.h"

inline constexpr WCHAR PWD_TIP_CLASS[] = u"KovaneToolTip";
inline constexpr WCHAR PWD_TIP_WINDOW[] = u"KovaneToolTipInstance";
inline constexpr UINT_PTR PWD_TIP_TIMER_SHOW = 1;
inline constexpr UINT_PTR PWD_TIP_TIMER_HIDE = 2;
inline constexpr UINT PWD_TIP_SHOW_MS = 1000;
inline constexpr UINT PWD_TIP_HIDE_MS = 3000;
// The tip's font: "Tahoma" (the device's one font family), normal weight, 8 points.
inline constexpr int PWD_TIP_POINTS = 8;

class CToolTipWindow {
 public:
  // Registers the class and starts the tip thread, which makes the window (a hidden child
  // of owner) and runs its loop. The constructor returns once the window exists or its
  // thread has failed.
  CToolTipWindow(HMODULE module, HWND owner);
  // Ends the tip thread (its window destroyed on it) and waits for it before freeing.
  virtual ~CToolTipWindow();
  CToolTipWindow(const CToolTipWindow&) = delete;
  CToolTipWindow& operator=(const CToolTipWindow&) = delete;

  // Shows text at (x, y) of the owner's client area one second from now; ignored without a
  // window or text.
  void Show(LPCWSTR text, int x, int y);
  void Hide();
  // 0 suspends the tip thread, 1 resumes it.
  void Suspend(DWORD flag);

  HWND Window() const { return window_; }
  HANDLE Thread() const { return thread_; }

  // The window procedure's target.
  LRESULT OnMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  static DWORD WINAPI ToolTipThread(LPVOID self);
  void Paint(HWND hwnd);
  // The window of the owner under a point of the tip (NULL when it is disabled), and a
  // pointer message of the tip passed on to the window its tap went to.
  HWND UnderTip(HWND hwnd, LPARAM at) const;
  void PassOn(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) const;

  CRITICAL_SECTION lock_;
  std::atomic<HWND> window_{nullptr};
  HWND owner_;
  HMODULE module_;
  WCHAR* text_ = nullptr;
  int x_ = 0, y_ = 0;
  int availableWidth_ = 0, availableHeight_ = 0;
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  HANDLE ready_ = nullptr;
  HWND tapTarget_ = nullptr;  // where the tip's tap in progress went (tip thread only)
};
