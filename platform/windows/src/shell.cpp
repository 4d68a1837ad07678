// The shell's side of the window system: full-screen and Done-button states, empty menu
// bars, tray icons (plat/shellapi.h, kvwin/shell.h) and ShellExecuteExW.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "gdi_internal.h"
#include "internal.h"
#include "kvwin/driver.h"
#include "kvwin/shell.h"
#include "plat/device.h"
#include "plat/settings_scope.h"
#include "plat/kernel.h"
#include "plat/metrics.h"
#include "plat/resources.h"
#include "plat/shellapi.h"
#include "plat/sysinfo.h"

namespace plat::win {

ATOM RegisterClassInternal(const WNDCLASSW* wc, bool system);

namespace {

struct ShellWindowState {
  DWORD fullScreen = 0;
  bool done = false;
  bool sized = false;  // sized by the shell to the screen's work area (SHInitDialog)
};

// Shell-side facts about windows and icons, kept for this process only. The one lock guards both
// maps, and window handles enter them as the DWORD that H gives.
struct ShellState {
  std::mutex lock;
  std::unordered_map<DWORD, ShellWindowState> windows;
  // This process's icons by owner and id: the handles it gave (the device's tray has their
  // pictures) and their callback messages, which their owners take from other processes.
  struct Icon {
    HICON icon = nullptr;
    UINT callback = 0;
  };
  // Ordered by owner first, so that TrayCallbackOf can walk one owner's icons as a single run.
  std::map<std::pair<DWORD, UINT>, Icon> icons;
};

// Built on first use, which the language makes safe when several threads arrive together.
ShellState& Shell() {
  static ShellState s;
  return s;
}

constexpr int kMenuBarHeight = 26;
constexpr int kMenuBarPadding = 8;   // either side of a button's text
constexpr int kSipButtonWidth = 26;  // the input panel's button at the right end

// A menu bar: the menu whose items are its buttons (NULL: an empty bar, destroyed with the
// bar), whether it shows the input panel's button, and the button held down.
struct MenuBarState : ControlState {
  HMENU menu = nullptr;
  bool sipButton = true;
  int pressed = -2;  // -2: none, -1: the input panel's button, else the item
  ~MenuBarState() override {
    if (menu) DestroyMenu(menu);
  }
};

MenuBarState* BarOf(HWND h) { return ControlStateOf<MenuBarState>(h); }

// The buttons of a bar, left to right, and the input panel's button at the right end.
std::vector<std::pair<int, RECT>> BarButtons(HWND h) {
  // The layout is worked out afresh from the menu at each call. Painting, taps and
  // MenuBarButtonRect all take it from here, so a change to the layout reaches all three.
  std::vector<std::pair<int, RECT>> out;
  MenuBarState* s = BarOf(h);
  RECT rc{};
  if (!s || !GetClientRect(h, &rc)) return out;
  std::vector<MenuItemInfo> items;
  if (s->menu && MenuItems(s->menu, &items)) {
    HDC dc = GetDC(h);
    LONG x = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      std::u16string label;
      for (size_t k = 0; k < items[i].text.size(); ++k)
        if (items[i].text[k] != u'&' || (k + 1 < items[i].text.size() && items[i].text[++k] == u'&'))
          label.push_back(items[i].text[k]);
      SIZE sz{};
      GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &sz);
      // A text 30 pixels wide makes a button of 30 + 2 * 8 = 46.
      const LONG w = sz.cx + 2 * kMenuBarPadding;
      out.emplace_back(static_cast<int>(i), RECT{x, 0, x + w, rc.bottom});
      x += w;
    }
    ReleaseDC(h, dc);
  }
  // Its index is -1, which no menu item can have, and its place depends on the client width alone,
  // not on the items.
  if (s->sipButton) out.emplace_back(-1, RECT{rc.right - kSipButtonWidth, 0, rc.right, rc.bottom});
  return out;
}

// The input panel's button: a small keyboard.
void DrawSipButton(HDC dc, RECT r, COLORREF ink) {
  // A 16 by 10 frame centred in the button, with three keys of 2 by 2 pixels and a space bar 8
  // wide below them.
  const LONG w = 16, h = 10, x = (r.left + r.right - w) / 2, y = (r.top + r.bottom - h) / 2;
  FrameColor(dc, RECT{x, y, x + w, y + h}, ink);
  for (LONG k = 0; k < 3; ++k) FillColor(dc, RECT{x + 3 + 4 * k, y + 3, x + 5 + 4 * k, y + 5}, ink);
  FillColor(dc, RECT{x + 4, y + 6, x + w - 4, y + 8}, ink);
}

LRESULT MenuBarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      MenuBarState* s = BarOf(h);
      Painter p(h);
      if (!p.drawn || !s) return 0;
      FillColor(p.dc, p.rc, GetSysColor(COLOR_BTNFACE));
      FillColor(p.dc, RECT{0, 0, p.rc.right, 1}, GetSysColor(COLOR_BTNSHADOW));
      std::vector<MenuItemInfo> items;
      if (s->menu) MenuItems(s->menu, &items);
      for (const auto& [index, r] : BarButtons(h)) {
        const bool pressed = index == s->pressed;
        // The highlight starts one pixel down so that the shadow line along the bar's top stays
        // whole.
        if (pressed) FillColor(p.dc, RECT{r.left, 1, r.right, r.bottom}, GetSysColor(COLOR_HIGHLIGHT));
        const COLORREF ink = GetSysColor(pressed ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT);
        if (index < 0) {
          DrawSipButton(p.dc, r, ink);
          continue;
        }
        const MenuItemInfo& it = items[static_cast<size_t>(index)];
        // Grey wins over the pressed colour: a disabled item keeps its grey text whatever the
        // button's state.
        const bool grey = it.flags & (MF_GRAYED | MF_DISABLED);
        DrawLabel(p.dc, it.text, RECT{r.left, r.top, r.right, r.bottom}, DT_CENTER | DT_VCENTER | DT_SINGLELINE,
                  grey ? GetSysColor(COLOR_GRAYTEXT) : ink);
      }
      return 0;
    }
    case WM_LBUTTONDOWN: {
      // A tap on a button: the input panel's turns the panel on or off; an item with a menu
      // opens it above the bar, a command goes to the bar's owner.
      MenuBarState* s = BarOf(h);
      HWND owner = GetWindow(h, GW_OWNER);
      const POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      if (!s) return 0;
      for (const auto& [index, r] : BarButtons(h)) {
        // Right and bottom edges are outside, so a tap on the border of two neighbours belongs to
        // the right one only.
        if (pt.x < r.left || pt.x >= r.right || pt.y < r.top || pt.y >= r.bottom) continue;
        if (index < 0) {
          // The panel's present state is read from the system at each tap rather than remembered
          // here, since other code can turn the panel on or off as well.
          SIPINFO si{};
          si.cbSize = sizeof si;
          SystemParametersInfoW(SPI_GETSIPINFO, 0, &si, 0);
          SipShowIM((si.fdwFlags & SIPF_ON) ? SIPF_OFF : SIPF_ON);
          return 0;
        }
        std::vector<MenuItemInfo> items;
        // The menu is read a second time after the layout, so the index is checked against this
        // reading before it is used.
        if (!MenuItems(s->menu, &items) || static_cast<size_t>(index) >= items.size()) return 0;
        const MenuItemInfo& it = items[static_cast<size_t>(index)];
        // Disabled items and separators swallow the tap: nothing opens and nothing is posted.
        if (it.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR)) return 0;
        if (it.flags & MF_POPUP) {
          RECT bar{};
          GetWindowRect(h, &bar);
          // Marked before the menu opens because TrackPopupMenu returns only when the menu has
          // closed; the button shows as held for that whole time. The menu's bottom edge is set on
          // the bar's top edge.
          s->pressed = index;
          InvalidateRect(h, nullptr, FALSE);
          TrackPopupMenu(GetSubMenu(s->menu, index), TPM_LEFTALIGN | TPM_BOTTOMALIGN, bar.left + r.left, bar.top, 0,
                         owner, nullptr);
          // Messages run while the menu is up and may destroy the bar, and its state with it. s
          // may be touched only if the window still exists.
          if (IsWindow(h)) {
            s->pressed = -2;
            InvalidateRect(h, nullptr, FALSE);
          }
        } else if (owner) {
          // Posted, not sent, so the owner acts after this tap has been dealt with and may even
          // destroy the bar. The command carries the low 16 bits of the id, with a high word and
          // lParam of 0 as for a menu command.
          PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(it.id), 0), 0);
        }
        return 0;
      }
      return 0;
    }
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

}  // namespace
}  // namespace plat::win

using namespace plat::win;

namespace kvwin::shell {

// Makes the window's entry if there is none yet; the readers below only look one up, and a window
// without an entry reads as 0 or false.
void SetFullScreenState(HWND h, DWORD state) {
  std::lock_guard<std::mutex> g(Shell().lock);
  Shell().windows[H(h)].fullScreen = state;
}

DWORD FullScreenState(HWND h) {
  std::lock_guard<std::mutex> g(Shell().lock);
  auto it = Shell().windows.find(H(h));
  return it == Shell().windows.end() ? 0 : it->second.fullScreen;
}

void SetDoneButton(HWND h, bool shown) {
  std::lock_guard<std::mutex> g(Shell().lock);
  Shell().windows[H(h)].done = shown;
}

// The window must still exist, so an entry that outlives its window does not count.
bool HasDoneButton(HWND h) {
  std::lock_guard<std::mutex> g(Shell().lock);
  auto it = Shell().windows.find(H(h));
  return it != Shell().windows.end() && it->second.done && IsWindow(h);
}

void SetShellSized(HWND h, bool sized) {
  std::lock_guard<std::mutex> g(Shell().lock);
  Shell().windows[H(h)].sized = sized;
}

bool IsShellSized(HWND h) {
  std::lock_guard<std::mutex> g(Shell().lock);
  auto it = Shell().windows.find(H(h));
  return it != Shell().windows.end() && it->second.sized && IsWindow(h);
}

// Makes a bar across the bottom of the screen and, unless it is hidden, shows it and shortens the
// owner to make room. On success the bar owns the menu and destroys it at its end; on failure the
// menu stays the caller's.
HWND CreateMenuBar(HWND owner, HMENU menu, bool sipButton, bool hidden) {
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  static std::once_flag once;
  // The class is registered once in the process, by whichever caller comes first; others wait
  // until that is done.
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = MenuBarProc;
    wc.lpszClassName = u"menu_worker";
    RegisterClassInternal(&wc, true);
  });
  int w = 0, h = 0;
  {
    plat::DeviceSettingsBatch settings;  // the screen, as one
    w = GetSystemMetrics(SM_CXSCREEN);
    h = GetSystemMetrics(SM_CYSCREEN);
  }
  HWND bar = CreateWindowExW(WS_EX_TOOLWINDOW, u"menu_worker", u"", WS_POPUP, 0, h - kMenuBarHeight, w,
                             kMenuBarHeight, owner, nullptr, nullptr, nullptr);
  if (!bar) return nullptr;
  MenuBarState* s = BarOf(bar);
  // The window is created without WS_VISIBLE, so its menu and button are set before it is first
  // shown and painted.
  s->menu = menu;
  s->sipButton = sipButton;
  if (!hidden) {
    ShowWindow(bar, SW_SHOWNA);
    // The shell gives the bar its room: the owner ends where the bar begins.
    RECT r{};
    GetWindowRect(owner, &r);
    // Only an owner that crosses the bar's top edge is cut, and its top stays put. On a screen 320
    // high the bar starts at 294, so an owner from 26 to 320 becomes 268 high. A hidden bar leaves
    // the owner as it is.
    const LONG barTop = h - kMenuBarHeight;
    if (r.top < barTop && r.bottom > barTop)
      SetWindowPos(owner, nullptr, 0, 0, r.right - r.left, barTop - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return bar;
}

HWND CreateEmptyMenuBar(HWND owner, bool hidden) { return CreateMenuBar(owner, nullptr, true, hidden); }

// The link is not stored anywhere: the bar is found by its owner and its class, and the first
// match is taken.
HWND MenuBarOf(HWND owner) {
  for (HWND t : kvwin::TopLevelWindows(true))
    if (GetWindow(t, GW_OWNER) == owner && IsMenuBar(t)) return t;
  return nullptr;
}

bool IsMenuBar(HWND h) {
  auto w = Find(h);
  // The class key is compared in capitals, although the class is registered as menu_worker.
  return w && w->cls->key == u"MENU_WORKER";
}

// An index of -1 asks for the input panel's button. On false, rect is left untouched.
bool MenuBarButtonRect(HWND bar, int index, RECT* rect) {
  if (!rect || !IsMenuBar(bar)) return false;
  for (const auto& [i, r] : BarButtons(bar))
    if (i == index) {
      *rect = r;
      return true;
    }
  return false;
}

// Moves and sizes a window to the part of the desktop that is free of the input panel and its own
// menu bar. Windows not marked through SetShellSized are left alone.
void FitToVisibleDesktop(HWND h) {
  if (!IsShellSized(h)) return;
  SIPINFO si{};
  si.cbSize = sizeof si;
  if (!SystemParametersInfoW(SPI_GETSIPINFO, 0, &si, 0)) return;
  RECT fit = si.rcVisibleDesktop;
  // With the panel down, the window's menu bar takes the bottom of the screen; a docked
  // panel lies above the bar, and the visible desktop already ends there.
  HWND bar = MenuBarOf(h);
  if (bar && IsWindowVisible(bar) && !(si.fdwFlags & SIPF_ON)) {
    RECT b{};
    GetWindowRect(bar, &b);
    fit.bottom = std::min(fit.bottom, b.top);
  }
  RECT r{};
  GetWindowRect(h, &r);
  // A window that already fits is not touched, which spares it needless size messages. RECT is
  // four LONGs without padding, so comparing bytes compares the values. A height that would be
  // negative becomes 0.
  if (std::memcmp(&r, &fit, sizeof r) != 0)
    SetWindowPos(h, nullptr, fit.left, fit.top, fit.right - fit.left, std::max<LONG>(0, fit.bottom - fit.top),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

constexpr UINT kTaskBarRefresh = 1;
// The tray list is polled four times a second; a change shows after about this long at most while
// the loop is running.
constexpr UINT kTaskBarRefreshMs = 250;
constexpr int kTrayGap = 4;

struct TaskBarState {
  // The starting value differs from any ordinary count, so the first timer tick normally repaints.
  DWORD generation = ~0u;
  bool quitOnDestroy = false;  // the window's own program (RunTaskBar) ends with it
};

LRESULT CALLBACK TaskBarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // This runs inside CreateWindowExW, before CreateTaskBar has attached the state, so only the
    // timer is set up here.
    case WM_CREATE:
      SetTimer(h, kTaskBarRefresh, kTaskBarRefreshMs, nullptr);
      return 0;
    case WM_TIMER: {
      // A person watching sees icons come and go; snapshots paint from the table anyway.
      DWORD generation = 0;
      RegistryTrayList(&generation);
      auto* st = reinterpret_cast<TaskBarState*>(GetWindowLongPtrW(h, GWLP_USERDATA));
      // The state may be missing, before it is attached or after WM_DESTROY; the tick then does
      // nothing. Otherwise the bar is repainted only when the list's generation has changed.
      if (st && st->generation != generation) {
        st->generation = generation;
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    }
    case WM_PAINT: {
      Painter p(h);
      if (p.drawn) {
        FillColor(p.dc, p.rc, GetSysColor(COLOR_BTNFACE));
        FillColor(p.dc, RECT{0, p.rc.bottom - 1, p.rc.right, p.rc.bottom}, GetSysColor(COLOR_BTNSHADOW));
        auto icons = RegistryTrayList(nullptr);
        for (size_t i = 0; i < icons.size(); ++i) {
          RECT r;
          // An icon without a picture is skipped but keeps its place, since places go by index.
          // TaskBarIconRect reads the list again, and fails if it has become too short for this
          // index.
          if (!icons[i].hasPicture || !TaskBarIconRect(h, i, &r)) continue;
          // Built from the stored pixels for this one drawing and destroyed straight after, so
          // repeated paints do not pile up icons.
          HICON icon = IconFromPixels(icons[i].picture, kTrayPicture, kTrayPicture);
          DrawIconEx(p.dc, r.left, r.top, icon, kTrayPicture, kTrayPicture, 0, nullptr, DI_NORMAL);
          DestroyIcon(icon);
        }
      }
      return 0;
    }
    case WM_LBUTTONDOWN: {
      // The halves of lParam are signed; the casts keep a coordinate left of or above the window
      // negative.
      POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      auto icons = RegistryTrayList(nullptr);
      for (size_t i = 0; i < icons.size(); ++i) {
        RECT r;
        // Only the place matters, so an icon without a picture can be tapped too, while the gaps
        // between icons answer to nothing.
        if (TaskBarIconRect(h, i, &r) && pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom) {
          kvwin::TapTrayIcon(icons[i].owner, icons[i].id);
          break;
        }
      }
      return 0;
    }
    case WM_DESTROY: {
      KillTimer(h, kTaskBarRefresh);
      auto* st = reinterpret_cast<TaskBarState*>(GetWindowLongPtrW(h, GWLP_USERDATA));
      // The pointer is cleared before the state is deleted, so that a later message finds null
      // instead of freed memory. quitOnDestroy has to be read before the delete as well.
      SetWindowLongPtrW(h, GWLP_USERDATA, 0);
      if (st && st->quitOnDestroy) PostQuitMessage(0);
      delete st;
      return 0;
    }
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

}  // namespace

// Icons are laid out from the right: index 0 ends kTrayGap pixels short of the edge, and each
// further one lies a picture and a gap to the left. Fails for an index past the current list.
bool TaskBarIconRect(HWND taskBar, size_t index, RECT* rect) {
  RECT client;
  if (!rect || !GetClientRect(taskBar, &client)) return false;
  if (index >= RegistryTrayList(nullptr).size()) return false;
  const int right = client.right - kTrayGap - static_cast<int>(index) * (kTrayPicture + kTrayGap);
  const int top = (client.bottom - kTrayPicture) / 2;
  *rect = RECT{right - kTrayPicture, top, right, top + kTrayPicture};
  return true;
}

HWND CreateTaskBar() {
  // A second bar is refused while a window of this class can be found, and the error tells the
  // caller why.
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
  HWND h = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, u"HHTaskBar", u"", WS_POPUP | WS_VISIBLE, 0, 0,
                           GetSystemMetrics(SM_CXSCREEN), height, nullptr, nullptr, nullptr, nullptr);
  // From here the window owns the state, and WM_DESTROY frees it.
  if (h) SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TaskBarState()));
  return h;
}

// Runs the bar as a program of its own until its window is destroyed. Returns 1 if the bar could
// not be made, which includes one being there already.
int RunTaskBar() {
  HWND h = CreateTaskBar();
  if (!h) return 1;
  // Set only here: a bar made by CreateTaskBar alone must not end its host's message loop when it
  // goes.
  reinterpret_cast<TaskBarState*>(GetWindowLongPtrW(h, GWLP_USERDATA))->quitOnDestroy = true;
  MSG m;
  // Ends on WM_QUIT, which gives 0, and also on an error, which gives -1.
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}

}  // namespace kvwin::shell

namespace kvwin {

// Joins the tray list, which covers other processes too, with the icon handles that this process
// keeps for its own entries.
std::vector<TrayIcon> TrayIcons() {
  std::vector<TrayIcon> out;
  for (auto& e : RegistryTrayList(nullptr)) {
    TrayIcon icon;
    icon.owner = e.owner;
    icon.id = e.id;
    icon.callbackMessage = e.callback;
    icon.tip = e.tip;
    icon.pid = e.pid;
    if (e.hasPicture) icon.picture.assign(std::begin(e.picture), std::end(e.picture));
    // An icon handle is known only for this process's own icons; for the others the picture and
    // the remaining fields have to do.
    if (e.pid == GetCurrentProcessId()) {
      std::lock_guard<std::mutex> g(Shell().lock);
      auto it = Shell().icons.find({H(e.owner), e.id});
      if (it != Shell().icons.end()) icon.icon = it->second.icon;
    }
    out.push_back(std::move(icon));
  }
  return out;
}

bool TapTrayIcon(HWND owner, UINT id) {
  UINT msg = 0;
  DWORD pid = 0;
  for (auto& e : RegistryTrayList(nullptr))
    if (e.owner == owner && e.id == id) {
      msg = e.callback;
      pid = e.pid;
    }
  // Covers both an icon that is not in the list and one that has no callback message.
  if (!msg) return false;
  // The owner may live in another process: there the post travels through its inbox, and
  // only this process's loops can be waited for.
  const bool local = pid == GetCurrentProcessId();
  // The owner gets the icon's id in wParam and the mouse message in lParam, as Shell_NotifyIcon
  // callbacks do. For a local owner the press is worked off before the release is posted.
  if (!PostMessageW(owner, msg, id, WM_LBUTTONDOWN)) return false;
  if (local) WaitIdle();
  PostMessageW(owner, msg, id, WM_LBUTTONUP);
  if (local) WaitIdle();
  return true;
}

// The button has no window of its own here: a tap is the IDOK command posted to the window, with a
// null control handle.
bool TapDoneButton(HWND h) {
  if (!shell::HasDoneButton(h)) return false;
  PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  WaitIdle();
  return true;
}

}  // namespace kvwin

// Takes an icon change in two steps: first the shared tray list, then, only if that succeeded,
// this process's own table.
BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData) {
  // Every field before szTip must be there. The shorter structure is accepted, but a tip is read
  // only from a full-sized one.
  if (!lpData || lpData->cbSize < offsetof(NOTIFYICONDATAW, szTip)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only adding needs a live window, so an icon whose owner has already gone can still be deleted.
  if (dwMessage == NIM_ADD && !IsWindow(lpData->hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  TrayEntry e;
  e.owner = lpData->hWnd;
  e.id = lpData->uID;
  // Records which values the caller really gave, so that one left out can be told from one given
  // as zero or empty.
  UINT fields = 0;
  if (lpData->uFlags & NIF_MESSAGE) {
    fields |= kTrayFieldMessage;
    e.callback = lpData->uCallbackMessage;
  }
  if (lpData->uFlags & NIF_ICON) {
    fields |= kTrayFieldPicture;
    // NIF_ICON with a null icon still marks the picture as given, but as having none.
    e.hasPicture = lpData->hIcon && IconPixels(lpData->hIcon, kTrayPicture, kTrayPicture, e.picture);
  }
  if ((lpData->uFlags & NIF_TIP) && lpData->cbSize >= sizeof(NOTIFYICONDATAW)) {
    fields |= kTrayFieldTip;
    const WCHAR* tip = lpData->szTip;
    // The tip ends at its first NUL, or after kTrayTipChars - 1 characters if there is none before
    // that.
    e.tip.assign(tip, std::find(tip, tip + kTrayTipChars - 1, u'\0'));
  }
  DWORD op = dwMessage == NIM_ADD      ? kTrayAdd
             : dwMessage == NIM_MODIFY ? kTrayModify
             : dwMessage == NIM_DELETE ? kTrayDelete
                                       : ~0u;
  // An unknown message is turned down before the tray list is touched.
  if (op == ~0u || !RegistryTrayChange(op, e, fields)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The lock is taken only now, so it is not held during the change to the shared list.
  std::lock_guard<std::mutex> g(Shell().lock);
  auto key = std::make_pair(H(lpData->hWnd), lpData->uID);
  if (op == kTrayDelete) {
    Shell().icons.erase(key);
    return TRUE;
  }
  // Makes the entry on an add and finds it on a change; a handle or message that was not given
  // keeps its former value. The handle itself is kept, not a copy of the icon.
  ShellState::Icon& icon = Shell().icons[key];
  if (fields & kTrayFieldPicture) icon.icon = lpData->hIcon;
  if (fields & kTrayFieldMessage) icon.callback = e.callback;
  return TRUE;
}

namespace plat::win {

bool TrayCallbackOf(HWND h, UINT msg) {
  std::lock_guard<std::mutex> g(Shell().lock);
  // 0 is the lowest id, so this is the owner's first icon; the walk stops at the first key of
  // another owner.
  const auto first = Shell().icons.lower_bound({H(h), 0});
  for (auto it = first; it != Shell().icons.end() && it->first.first == H(h); ++it)
    if (it->second.callback == msg) return true;
  return false;
}

}  // namespace plat::win

namespace {

// Every start is recorded, one line in <device root>/run/shell/launches.log: the file as
// given, the parameters, and "started" or "missing".
void RecordLaunch(LPCWSTR file, const std::u16string& args, bool started) {
  static std::mutex lock;
  // Keeps lines from several threads of this process apart. The stream is a temporary that closes
  // at the end of its statement, so the line is written out before the lock is released.
  std::lock_guard<std::mutex> g(lock);
  const std::filesystem::path dir = plat::DeviceRoot() / "run" / "shell";
  // The directory has to exist first, as opening a file stream does not create it.
  plat::MakePrivateDir(dir);
  std::ofstream(dir / "launches.log", std::ios::app)
      << plat::ToUtf8(file) << '\t' << plat::ToUtf8(args) << '\t' << (started ? "started" : "missing") << '\n';
}

}  // namespace

// Starts lpFile as a program through CreateProcessW; "open" is the one verb it knows, in any case
// of letters, and a null verb means the same.
BOOL ShellExecuteExW(LPSHELLEXECUTEINFOW info) {
  if (!info || info->cbSize < sizeof(SHELLEXECUTEINFOW) || !info->lpFile) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared first, so that the failures below leave no stale handle for the caller to close.
  info->hProcess = nullptr;
  std::u16string verb = info->lpVerb ? UpperKey(info->lpVerb) : u"OPEN";
  if (verb != u"OPEN") {
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(SE_ERR_NOASSOC));
    SetLastError(ERROR_NO_ASSOCIATION);
    return FALSE;
  }
  std::u16string args = info->lpParameters ? std::u16string(info->lpParameters) : std::u16string();
  PROCESS_INFORMATION pi{};
  // The parameters go in a buffer of their own because CreateProcessW takes a writable command
  // line.
  const BOOL started = CreateProcessW(info->lpFile, args.empty() ? nullptr : args.data(), nullptr, nullptr, FALSE, 0,
                                     nullptr, nullptr, nullptr, &pi);
  // Read at once, since writing the launch record can change the thread's last error.
  const DWORD startError = GetLastError();
  RecordLaunch(info->lpFile, args, started != FALSE);
  if (!started) {
    DWORD err = startError;
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(SE_ERR_FNF));
    SetLastError(err);
    return FALSE;
  }
  // The caller has no use for the thread handle, so it is closed in either case. The process
  // handle goes to the caller, who must then close it, only with SEE_MASK_NOCLOSEPROCESS.
  CloseHandle(pi.hThread);
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
    info->hProcess = pi.hProcess;
  else
    CloseHandle(pi.hProcess);
  // By the ShellExecute convention a value above 32 means success; it is not a real instance
  // handle.
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(33));
  return TRUE;
}
