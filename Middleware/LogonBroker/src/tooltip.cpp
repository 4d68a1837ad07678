// The tip window: its class, its thread, its timers on the device clock and its painting.
#include "logonbroker/tooltip.h"

#include <cstring>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/errors.h"
#include "plat/gdi.h"
#include "plat/metrics.h"
#include "plat/text.h"
#include "plat/threads.h"
#include "plat/time.h"

namespace {

// How long the tip's owner waits for the tip thread to make its window, and to end.
constexpr DWORD kThreadWaitMs = 10000;

LRESULT ToolTipWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE || msg == WM_CREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
    if (cs != nullptr && cs->lpCreateParams != nullptr)
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* tip = reinterpret_cast<CToolTipWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (tip == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  return tip->OnMessage(hwnd, msg, wp, lp);
}

// The tip's font: 8 points of the device's font at the display's resolution.
HFONT TipFont(HDC dc) {
  LOGFONTW lf{};
  lf.lfHeight = -PWD_TIP_POINTS * GetDeviceCaps(dc, LOGPIXELSY) / 72;
  lf.lfWeight = FW_NORMAL;
  std::memcpy(lf.lfFaceName, u"Tahoma", sizeof(u"Tahoma"));
  return CreateFontIndirectW(&lf);
}

// Text size in the tip's font: the whole text on one line, or word by word (each word with
// one following space) in lines no wider than `space`; a word wider than that stands on a
// line of its own.
SIZE MeasureTip(HDC dc, const std::u16string& text, int space) {
  SIZE whole{};
  GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &whole);
  if (whole.cx <= space) return whole;
  int lines = 0, widest = 0, line = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(u' ', at);
    if (end == std::u16string::npos) end = text.size();
    std::u16string word = text.substr(at, end - at) + u" ";
    SIZE w{};
    GetTextExtentPoint32W(dc, word.c_str(), int(word.size()), &w);
    if (line > 0 && line + w.cx > space) {
      widest = std::max(widest, line);
      ++lines;
      line = 0;
    }
    line += w.cx;
    at = end + 1;
  }
  widest = std::max(widest, line);
  ++lines;
  return SIZE{widest, whole.cy * lines};
}

// Waits at most ms for one of the handles while the calling thread (the owner's) answers what
// other threads send to it: the tip thread may be sending to the owner's windows meanwhile (a
// tap's hit test asks a combo box whether its list is dropped). WAIT_OBJECT_0 + i, or
// WAIT_TIMEOUT.
DWORD WaitAnswering(HANDLE* handles, DWORD count, DWORD ms) {
  const ULONGLONG deadline = plat::clock::NowMs() + ms;
  for (;;) {
    const ULONGLONG now = plat::clock::NowMs();
    const DWORD w = MsgWaitForMultipleObjects(count, handles, FALSE, now < deadline ? DWORD(deadline - now) : 0,
                                              QS_SENDMESSAGE);
    if (w != WAIT_OBJECT_0 + count) return w;
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  }
}

}  // namespace

CToolTipWindow::CToolTipWindow(HMODULE module, HWND owner) : owner_(owner), module_(module) {
  availableWidth_ = GetSystemMetrics(SM_CXSCREEN);
  availableHeight_ = GetSystemMetrics(SM_CYSCREEN);
  WNDCLASSW wc{};
  wc.lpfnWndProc = ToolTipWndProc;
  wc.cbWndExtra = sizeof(void*);
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_INFOBK + 1));
  wc.lpszClassName = PWD_TIP_CLASS;
  RegisterClassW(&wc);  // a second tip finds the class registered already
  InitializeCriticalSection(&lock_);
  ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, ToolTipThread, this, 0, &threadId_);
  if (thread_ == nullptr || ready_ == nullptr) return;
  // The owner's thread keeps answering what is sent to it while the window is made.
  HANDLE waits[2] = {ready_, thread_};
  WaitAnswering(waits, 2, kThreadWaitMs);
}

CToolTipWindow::~CToolTipWindow() {
  HWND window = window_;
  if (window != nullptr) {
    KillTimer(window, PWD_TIP_TIMER_SHOW);
    KillTimer(window, PWD_TIP_TIMER_HIDE);
    // The window belongs to the tip thread: it destroys it there, which ends the thread.
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  // Also when the window went with its owner already: the thread's loop ends on its quit.
  if (threadId_ != 0) PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
  bool ended = thread_ == nullptr;
  if (thread_ != nullptr) {
    ended = WaitAnswering(&thread_, 1, kThreadWaitMs) == WAIT_OBJECT_0;
    if (!ended) OutputDebugStringW(u"PWD: the tip's thread did not end\r\n");
    CloseHandle(thread_);
  }
  if (ready_ != nullptr) CloseHandle(ready_);
  // A thread that did not end may still paint: what it reads is left to it.
  if (!ended) return;
  // A window that outlived its thread (its owner destroys it later) no longer reaches this
  // object.
  if (window != nullptr && IsWindow(window)) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  EnterCriticalSection(&lock_);
  delete[] text_;
  text_ = nullptr;
  LeaveCriticalSection(&lock_);
  DeleteCriticalSection(&lock_);
}

DWORD WINAPI CToolTipWindow::ToolTipThread(LPVOID self) {
  auto* tip = static_cast<CToolTipWindow*>(self);
  HWND window = CreateWindowExW(0, PWD_TIP_CLASS, PWD_TIP_WINDOW, WS_CHILD | WS_BORDER, 0, 0, 10, 10, tip->owner_,
                                nullptr, tip->module_, tip);
  if (window == nullptr) {
    SetEvent(tip->ready_);
    return DWORD(-1);
  }
  ShowWindow(window, SW_HIDE);
  tip->window_ = window;
  SetEvent(tip->ready_);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}

void CToolTipWindow::Show(LPCWSTR text, int x, int y) {
  if (window_ == nullptr || text == nullptr) return;
  const size_t n = size_t(lstrlenW(text));
  auto* copy = new (std::nothrow) WCHAR[n + 1];
  if (copy == nullptr) return;
  std::memcpy(copy, text, (n + 1) * sizeof(WCHAR));
  EnterCriticalSection(&lock_);
  x_ = x;
  y_ = y;
  delete[] text_;
  text_ = copy;
  LeaveCriticalSection(&lock_);
  SetTimer(window_, PWD_TIP_TIMER_SHOW, PWD_TIP_SHOW_MS, nullptr);
}

void CToolTipWindow::Hide() {
  if (window_ == nullptr) return;
  KillTimer(window_, PWD_TIP_TIMER_SHOW);
  KillTimer(window_, PWD_TIP_TIMER_HIDE);
  ShowWindow(window_, SW_HIDE);
}

void CToolTipWindow::Suspend(DWORD flag) {
  if (thread_ == nullptr) return;
  if (flag == 0) {
    SuspendThread(thread_);
    // The thread stops where it next enters a wait: a no-op wakes it from the one it is in, so
    // it stops before it takes a timer.
    if (window_ != nullptr) PostMessageW(window_, WM_NULL, 0, 0);
  } else {
    ResumeThread(thread_);
  }
}

HWND CToolTipWindow::UnderTip(HWND hwnd, LPARAM at) const {
  // The deepest window of the owner at the tapped point (the tip is hidden by now).
  POINT p{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  MapWindowPoints(hwnd, owner_, &p, 1);
  HWND under = owner_;
  for (;;) {
    HWND child = ChildWindowFromPointEx(under, p, CWP_SKIPINVISIBLE);
    if (child == nullptr || child == under || child == hwnd) break;
    MapWindowPoints(under, child, &p, 1);
    under = child;
  }
  // A disabled window takes no taps.
  return under != nullptr && IsWindowEnabled(under) ? under : nullptr;
}

void CToolTipWindow::PassOn(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) const {
  if (tapTarget_ == nullptr || !IsWindow(tapTarget_)) return;
  POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  MapWindowPoints(hwnd, tapTarget_, &p, 1);
  PostMessageW(tapTarget_, msg, wp, MAKELPARAM(p.x, p.y));
}

void CToolTipWindow::Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc == nullptr) return;
  EnterCriticalSection(&lock_);
  const int bx = GetSystemMetrics(SM_CXBORDER), by = GetSystemMetrics(SM_CYBORDER);
  RECT owner{};
  GetClientRect(owner_, &owner);
  availableWidth_ = owner.right - owner.left - 2 * bx;
  availableHeight_ = owner.bottom - owner.top;
  const std::u16string text = text_ != nullptr ? text_ : u"";
  HFONT font = TipFont(dc);
  HGDIOBJ old = SelectObject(dc, font);
  const SIZE size = MeasureTip(dc, text, availableWidth_ - x_);
  RECT now{};
  GetClientRect(hwnd, &now);
  const int w = size.cx + 4 * bx, h = size.cy + 4 * by;
  if (now.right != w || now.bottom != h)
    SetWindowPos(hwnd, HWND_TOP, x_, y_, w, h, SWP_SHOWWINDOW);
  // The frame (the window system draws no borders of its own), then the text.
  HGDIOBJ brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, 0, 0, now.right, now.bottom);
  SelectObject(dc, brush);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
  RECT r{2 * bx, by, now.right, now.bottom};
  DrawTextW(dc, text.c_str(), int(text.size()), &r, DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  DeleteObject(font);
  LeaveCriticalSection(&lock_);
  EndPaint(hwnd, &ps);
}

LRESULT CToolTipWindow::OnMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      window_ = hwnd;
      return 0;
    case WM_TIMER:
      if (wp == PWD_TIP_TIMER_SHOW) {
        KillTimer(hwnd, PWD_TIP_TIMER_SHOW);
        // Shown at its point; sized now to its text, which the paint keeps up to date.
        const int bx = GetSystemMetrics(SM_CXBORDER), by = GetSystemMetrics(SM_CYBORDER);
        int w = bx, h = by;
        if (HDC dc = GetDC(hwnd)) {
          HFONT font = TipFont(dc);
          HGDIOBJ old = SelectObject(dc, font);
          RECT owner{};
          GetClientRect(owner_, &owner);
          EnterCriticalSection(&lock_);
          const std::u16string text = text_ != nullptr ? text_ : u"";
          const SIZE size = MeasureTip(dc, text, owner.right - owner.left - 2 * bx - x_);
          const int x = x_, y = y_;
          LeaveCriticalSection(&lock_);
          SelectObject(dc, old);
          DeleteObject(font);
          ReleaseDC(hwnd, dc);
          w = size.cx + 4 * bx;
          h = size.cy + 4 * by;
          SetWindowPos(hwnd, HWND_TOP, x, y, w, h, SWP_SHOWWINDOW);
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        SetTimer(hwnd, PWD_TIP_TIMER_HIDE, PWD_TIP_HIDE_MS, nullptr);
      } else if (wp == PWD_TIP_TIMER_HIDE) {
        KillTimer(hwnd, PWD_TIP_TIMER_HIDE);
        KillTimer(hwnd, PWD_TIP_TIMER_SHOW);
        ShowWindow(hwnd, SW_HIDE);
      }
      return 0;
    case WM_LBUTTONDOWN:
      // A tap on the tip closes it and goes on to what lies under it, so that the field the
      // person tapped takes the focus as if the tip had not been there.
      KillTimer(hwnd, PWD_TIP_TIMER_HIDE);
      KillTimer(hwnd, PWD_TIP_TIMER_SHOW);
      ShowWindow(hwnd, SW_HIDE);
      tapTarget_ = UnderTip(hwnd, lp);
      PassOn(hwnd, msg, wp, lp);
      return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      // The rest of the tap goes where its press went.
      PassOn(hwnd, msg, wp, lp);
      if (msg == WM_LBUTTONUP) tapTarget_ = nullptr;
      return 0;
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // The quit goes to the tip thread, whichever thread destroys the window (its owner's,
      // when the owner goes first).
      window_ = nullptr;
      PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}
