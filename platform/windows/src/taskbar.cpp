// The device's task bar (kvwin/shell.h): the window "HHTaskBar" across the top of the screen.
// As on the handheld it is the top bar of whichever program is in front: the title of the
// window in front at its left, that window's caption buttons ("ok", the close cross, help) at
// its right end when the window's caption is the bar's, and the device's notification icons
// left of them. A window publishes how the bar shows it (its look) in its entry of the device's
// window table, so the bar, a program of its own, shows windows of every process.
#include <cairo.h>

#include <algorithm>
#include <mutex>

#include "gdi_internal.h"
#include "internal.h"
#include "kvwin/driver.h"
#include "kvwin/shell.h"
#include "plat/device.h"
#include "plat/metrics.h"
#include "plat/settings_scope.h"

namespace plat::win {
namespace {

constexpr int kTrayGap = 4;
constexpr LONG kTitleLeft = 6;
constexpr DWORD kHidesTaskBarState = 0x0002;  // SHFullScreen's SHFS_HIDETASKBAR

// What the bar shows, in its client coordinates: the window in front (none: `front.hwnd`
// NULL), its caption's buttons when its caption is the bar's, the icons, where the title ends.
struct BarLayout {
  RegistryEntry front{};
  bool hidden = false;   // the window in front hides the task bar
  bool enabled = true;   // the window in front takes taps on its buttons
  std::vector<CaptionButton> buttons;
  std::vector<TrayEntry> icons;
  std::vector<RECT> iconRects;
  LONG titleRight = 0;
};

BarLayout LayOutBar(LONG width, LONG height, bool ownOnly) {
  BarLayout b;
  if (!RegistryFront(ownOnly, &b.front)) b.front = RegistryEntry{};
  b.hidden = b.front.hwnd && (b.front.look & kLookHidesTaskBar);
  b.enabled = !(b.front.look & kLookDisabled);
  // A window whose caption would reach into the bar has its caption here: its buttons come to
  // the bar's right end. A window lower down keeps its own caption bar with its buttons.
  if (b.front.hwnd && (b.front.look & kLookCaption) && CaptionInTaskBar(b.front.rect)) {
    b.buttons = CaptionButtonsFor(b.front.look, width);
    const LONG dy = (height - GetSystemMetrics(SM_CYCAPTION)) / 2;
    for (auto& button : b.buttons) {
      button.rect.top += dy;
      button.rect.bottom += dy;
    }
  }
  LONG right = (b.buttons.empty() ? width : b.buttons.back().rect.left) - kTrayGap;
  b.icons = RegistryTrayList(nullptr);
  const LONG top = (height - kTrayPicture) / 2;
  for (size_t i = 0; i < b.icons.size(); ++i) {
    b.iconRects.push_back(RECT{right - kTrayPicture, top, right, top + kTrayPicture});
    right -= kTrayPicture + kTrayGap;
  }
  b.titleRight = right;
  return b;
}

void DrawBar(cairo_t* cr, const BarLayout& b, LONG width, LONG height) {
  auto fill = [&](double x, double y, double w, double h, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
  };
  fill(0, 0, width, height, GetSysColor(COLOR_ACTIVECAPTION));
  if (b.front.hwnd)
    DrawCaptionText(cr, b.front.title, kTitleLeft, b.titleRight, height, GetSysColor(COLOR_CAPTIONTEXT));
  DrawCaptionButtons(cr, b.buttons, GetSysColor(b.enabled ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
  for (size_t i = 0; i < b.icons.size(); ++i) {
    if (!b.icons[i].hasPicture) continue;
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<DWORD*>(b.icons[i].picture)), CAIRO_FORMAT_ARGB32, kTrayPicture,
        kTrayPicture, kTrayPicture * 4);
    cairo_save(cr);
    cairo_set_source_surface(cr, s, b.iconRects[i].left, b.iconRects[i].top);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
  }
}

// A tap on a button of the window in front reaches it as a tap on its caption's button does.
// The window may be another process's: what is posted is made of numbers.
void PressFrontButton(HWND front, int kind) {
  if (kind == kCaptionDone)
    PostMessageW(front, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  else
    PostMessageW(front, WM_SYSCOMMAND, kind == kCaptionClose ? SC_CLOSE : SC_CONTEXTHELP, 0);
}

constexpr UINT kTaskBarRefresh = 1;
constexpr UINT kTaskBarRefreshMs = 250;

struct TaskBarState {
  DWORD generation = ~0u;
  bool quitOnDestroy = false;  // the window's own program (RunTaskBar) ends with it
};

bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

LRESULT CALLBACK TaskBarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      SetTimer(h, kTaskBarRefresh, kTaskBarRefreshMs, nullptr);
      return 0;
    case WM_TIMER: {
      // A person watching sees icons come and go (every picture reads the window in front
      // anew); the bar steps aside while the window in front hides it.
      DWORD generation = 0;
      RegistryTrayList(&generation);
      auto* st = reinterpret_cast<TaskBarState*>(GetWindowLongPtrW(h, GWLP_USERDATA));
      if (st && st->generation != generation) {
        st->generation = generation;
        InvalidateRect(h, nullptr, TRUE);
      }
      RegistryEntry front;
      const bool hide = RegistryFront(false, &front) && (front.look & kLookHidesTaskBar);
      if (hide == (IsWindowVisible(h) != FALSE)) ShowWindow(h, hide ? SW_HIDE : SW_SHOWNA);
      return 0;
    }
    case WM_PAINT: {
      Painter p(h);
      if (p.drawn)
        if (cairo_t* cr = DcContext(p.dc))
          DrawBar(cr, LayOutBar(p.rc.right, p.rc.bottom, false), p.rc.right, p.rc.bottom);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      const POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT rc{};
      GetClientRect(h, &rc);
      const BarLayout b = LayOutBar(rc.right, rc.bottom, false);
      for (size_t i = 0; i < b.icons.size(); ++i)
        if (Inside(b.iconRects[i], pt)) {
          kvwin::TapTrayIcon(b.icons[i].owner, b.icons[i].id);
          return 0;
        }
      for (const auto& button : b.buttons)
        if (Inside(button.rect, pt) && b.enabled) PressFrontButton(b.front.hwnd, button.kind);
      return 0;
    }
    case WM_DESTROY: {
      KillTimer(h, kTaskBarRefresh);
      auto* st = reinterpret_cast<TaskBarState*>(GetWindowLongPtrW(h, GWLP_USERDATA));
      SetWindowLongPtrW(h, GWLP_USERDATA, 0);
      if (st && st->quitOnDestroy) PostQuitMessage(0);
      delete st;
      return 0;
    }
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

int CaptionKind(kvwin::CaptionButton which) {
  return which == kvwin::CaptionButton::Close  ? kCaptionClose
         : which == kvwin::CaptionButton::Done ? kCaptionDone
                                               : kCaptionHelp;
}

}  // namespace

DWORD LookOf(HWND top) {
  const auto style = static_cast<DWORD>(GetWindowLongW(top, GWL_STYLE));
  const auto ex = static_cast<DWORD>(GetWindowLongW(top, GWL_EXSTYLE));
  DWORD look = 0;
  if ((style & WS_CAPTION) == WS_CAPTION) look |= kLookCaption;
  if (style & WS_SYSMENU) look |= kLookClose;
  if (ex & WS_EX_CONTEXTHELP) look |= kLookHelp;
  if (kvwin::shell::HasDoneButton(top)) look |= kLookDone;
  if (style & WS_DISABLED) look |= kLookDisabled;
  if (kvwin::shell::FullScreenState(top) & kHidesTaskBarState) look |= kLookHidesTaskBar;
  if (ex & (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE)) look |= kLookTool;
  return look;
}

void PublishLook(HWND top) {
  if (IsWindow(top) && !(GetWindowLongW(top, GWL_STYLE) & WS_CHILD)) RegistrySetLook(top, LookOf(top));
}

bool DrawTaskBarStrip(cairo_t* cr, int width, bool ownOnly) {
  const int height = static_cast<int>(plat::GetDeviceSettingDword("TaskBarHeight", 26));
  const BarLayout b = LayOutBar(width, height, ownOnly);
  if (b.hidden) return false;
  DrawBar(cr, b, width, height);
  return true;
}

}  // namespace plat::win

using namespace plat::win;

namespace kvwin::shell {

bool TaskBarIconRect(HWND taskBar, size_t index, RECT* rect) {
  RECT client;
  if (!rect || !GetClientRect(taskBar, &client)) return false;
  const BarLayout b = LayOutBar(client.right, client.bottom, false);
  if (index >= b.iconRects.size()) return false;
  *rect = b.iconRects[index];
  return true;
}

bool TaskBarButtonRect(HWND taskBar, CaptionButton which, RECT* rect) {
  RECT client;
  if (!rect || !GetClientRect(taskBar, &client)) return false;
  for (const auto& b : LayOutBar(client.right, client.bottom, false).buttons)
    if (b.kind == CaptionKind(which)) {
      *rect = b.rect;
      return true;
    }
  return false;
}

TaskBarFront TaskBarShows() {
  TaskBarFront out;
  const BarLayout b = LayOutBar(GetSystemMetrics(SM_CXSCREEN), plat::GetDeviceSettingDword("TaskBarHeight", 26), false);
  out.window = b.front.hwnd;
  out.title = b.front.title;
  out.hidden = b.hidden;
  out.enabled = b.enabled;
  for (const auto& button : b.buttons)
    out.buttons.push_back(button.kind == kCaptionClose  ? CaptionButton::Close
                          : button.kind == kCaptionDone ? CaptionButton::Done
                                                        : CaptionButton::Help);
  return out;
}

HWND CreateTaskBar() {
  if (FindWindowW(u"HHTaskBar", nullptr)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return nullptr;
  }
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = TaskBarProc;
    wc.lpszClassName = u"HHTaskBar";
    RegisterClassW(&wc);
  });
  const int height = static_cast<int>(plat::GetDeviceSettingDword("TaskBarHeight", 26));
  HWND h = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, u"HHTaskBar", u"", WS_POPUP, 0, 0,
                           GetSystemMetrics(SM_CXSCREEN), height, nullptr, nullptr, nullptr, nullptr);
  if (!h) return nullptr;
  SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TaskBarState()));
  // Shown without coming to the front: the bar shows the window in front, it is never one.
  ShowWindow(h, SW_SHOWNA);
  return h;
}

int RunTaskBar() {
  HWND h = CreateTaskBar();
  if (!h) return 1;
  reinterpret_cast<TaskBarState*>(GetWindowLongPtrW(h, GWLP_USERDATA))->quitOnDestroy = true;
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}

}  // namespace kvwin::shell
