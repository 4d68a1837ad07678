// Pop-up menus: TrackPopupMenu shows a menu as a top-level window of class "Menu" and runs
// a loop of its own (every message of the thread goes on being handled) until an item is
// picked, the menu is cancelled (Esc, a tap anywhere outside it, the caption bar included),
// or its owner goes out of sight or away.
#include <algorithm>
#include <mutex>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/metrics.h"
#include "plat/resources.h"

namespace plat::win {

ATOM RegisterClassInternal(const WNDCLASSW* wc, bool system);

namespace {

constexpr int kMenuItemHeight = 20;
constexpr int kMenuWidth = 140;
constexpr int kMenuFrame = 1;  // the frame's width around the items

struct MenuState : ControlState {
  HMENU menu = nullptr;
  bool done = false;
  UINT chosen = 0;
  std::vector<int> heights;  // of the items, in order
  int hot = -1;              // the item under the stylus or chosen by the arrow keys
};

MenuState* StateOf(HWND h) {
  auto w = Find(h);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> g(state().lock);
  if (!w->control) w->control = std::make_unique<MenuState>();
  return static_cast<MenuState*>(w->control.get());
}

void Finish(HWND h, UINT chosen) {
  if (MenuState* s = StateOf(h)) {
    s->done = true;
    s->chosen = chosen;
  }
  PostMessageW(h, WM_NULL, 0, 0);  // wakes the menu's loop
}

// An item the user can pick: an enabled command.
bool Pickable(const MenuItemInfo& i) { return !(i.flags & (MF_POPUP | MF_SEPARATOR | MF_GRAYED | MF_DISABLED)); }

// The item at a point of the menu's client area (-1: none, the frame included).
int ItemAt(const MenuState& s, POINT pt, HWND h) {
  RECT rc{};
  GetClientRect(h, &rc);
  if (pt.x < kMenuFrame || pt.x >= rc.right - kMenuFrame || pt.y < kMenuFrame) return -1;
  int y = kMenuFrame;
  for (size_t i = 0; i < s.heights.size(); ++i) {
    y += s.heights[i];
    if (pt.y < y) return static_cast<int>(i);
  }
  return -1;
}

// Makes an item hot (-1: none) and draws the change.
void SetHot(HWND h, MenuState* s, int hot) {
  if (s->hot == hot) return;
  s->hot = hot;
  InvalidateRect(h, nullptr, FALSE);
}

// The items one under another inside the frame (the hot one highlighted); owner-drawn items are drawn by the menu's
// owner (WM_DRAWITEM with the height it answered to WM_MEASUREITEM). The frame is drawn last, so that no item covers it.
void Paint(HWND h) {
  MenuState* s = StateOf(h);
  Painter p(h);
  std::vector<MenuItemInfo> items;
  if (!p.dc || !s || !MenuItems(s->menu, &items)) return;
  HWND owner = GetWindow(h, GW_OWNER);
  if (p.drawn) FillColor(p.dc, p.rc, GetSysColor(COLOR_MENU));
  int y = kMenuFrame;
  for (size_t i = 0; i < items.size() && static_cast<size_t>(i) < s->heights.size(); ++i) {
    const MenuItemInfo& it = items[i];
    RECT r{kMenuFrame, y, p.rc.right - kMenuFrame, y + s->heights[i]};
    y += s->heights[i];
    bool grey = it.flags & (MF_GRAYED | MF_DISABLED);
    bool hot = static_cast<int>(i) == s->hot;
    if (it.flags & MF_OWNERDRAW) {
      DRAWITEMSTRUCT dis{};
      dis.CtlType = ODT_MENU;
      dis.itemID = static_cast<UINT>(it.id);
      dis.itemAction = ODA_DRAWENTIRE;
      dis.itemState =
          (grey ? ODS_GRAYED : 0) | ((it.flags & MF_CHECKED) ? ODS_CHECKED : 0) | (hot ? ODS_SELECTED : 0);
      dis.hwndItem = reinterpret_cast<HWND>(s->menu);
      dis.hDC = p.dc;
      dis.rcItem = r;
      dis.itemData = it.data;
      if (owner) SendMessageW(owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));
      continue;
    }
    if (!p.drawn) continue;
    if (it.flags & MF_SEPARATOR) {
      LONG mid = (r.top + r.bottom) / 2;
      FillColor(p.dc, RECT{r.left + 2, mid, r.right - 2, mid + 1}, GetSysColor(COLOR_BTNSHADOW));
      continue;
    }
    if (hot) FillColor(p.dc, r, GetSysColor(COLOR_HIGHLIGHT));
    COLORREF ink = GetSysColor(grey ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
    if (it.flags & MF_CHECKED) DrawDisc(p.dc, r.left + 8, (r.top + r.bottom) / 2.0, 3, ink);
    RECT t{r.left + 16, r.top, r.right - 4, r.bottom};
    DrawLabel(p.dc, it.text, t, DT_LEFT | DT_VCENTER | DT_SINGLELINE, ink);
  }
  if (p.drawn) FrameColor(p.dc, p.rc, GetSysColor(COLOR_WINDOWFRAME), kMenuFrame);
}

LRESULT MenuProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kPickMenuItem: {
      // The user taps an item: only an enabled command counts.
      MenuState* s = StateOf(h);
      std::vector<MenuItemInfo> items;
      if (!s || !MenuItems(s->menu, &items)) return FALSE;
      for (auto& i : items)
        if (i.id == wp && Pickable(i)) {
          Finish(h, static_cast<UINT>(wp));
          return TRUE;
        }
      return FALSE;
    }
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE: {
      // The stylus down (or moving while down) on an enabled command makes it hot; down
      // outside the menu (which holds the capture) closes it with nothing picked.
      if (msg == WM_MOUSEMOVE && !(wp & 1)) return 0;
      if (msg == WM_LBUTTONDOWN) {
        RECT rc{};
        GetClientRect(h, &rc);
        const POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        if (pt.x < rc.left || pt.y < rc.top || pt.x >= rc.right || pt.y >= rc.bottom) {
          Finish(h, 0);
          return 0;
        }
      }
      MenuState* s = StateOf(h);
      std::vector<MenuItemInfo> items;
      if (!s || !MenuItems(s->menu, &items)) return 0;
      int at = ItemAt(*s, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, h);
      SetHot(h, s, at >= 0 && static_cast<size_t>(at) < items.size() && Pickable(items[static_cast<size_t>(at)]) ? at : -1);
      return 0;
    }
    case WM_LBUTTONUP: {
      // Lifted on the hot item: picked. Elsewhere: nothing picked, the menu stays.
      MenuState* s = StateOf(h);
      std::vector<MenuItemInfo> items;
      if (!s || !MenuItems(s->menu, &items)) return 0;
      int at = ItemAt(*s, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, h);
      if (at >= 0 && at == s->hot && static_cast<size_t>(at) < items.size() && Pickable(items[static_cast<size_t>(at)]))
        Finish(h, static_cast<UINT>(items[static_cast<size_t>(at)].id));
      else
        SetHot(h, s, -1);
      return 0;
    }
    case WM_KEYDOWN: {
      MenuState* s = StateOf(h);
      std::vector<MenuItemInfo> items;
      if (wp == VK_ESCAPE) Finish(h, 0);
      if (!s || !MenuItems(s->menu, &items) || items.empty()) return 0;
      int n = static_cast<int>(items.size());
      if (wp == VK_DOWN || wp == VK_UP) {
        // The next enabled command below (above), going round.
        int step = wp == VK_DOWN ? 1 : -1;
        int at = s->hot < 0 ? (step > 0 ? -1 : n) : s->hot;
        for (int k = 0; k < n; ++k) {
          at = (at + step + n) % n;
          if (Pickable(items[static_cast<size_t>(at)])) {
            SetHot(h, s, at);
            break;
          }
        }
      } else if (wp == VK_RETURN && s->hot >= 0 && s->hot < n && Pickable(items[static_cast<size_t>(s->hot)])) {
        Finish(h, static_cast<UINT>(items[static_cast<size_t>(s->hot)].id));
      }
      return 0;
    }
    case WM_CHAR:
    case WM_SYSCHAR: {
      // A letter (with Alt or without) picks the enabled command that underlines it ("&Add":
      // a or A); when several do, it moves the highlight to the next of them, going round,
      // and Enter picks it.
      MenuState* s = StateOf(h);
      std::vector<MenuItemInfo> items;
      if (!s || !MenuItems(s->menu, &items)) return 0;
      WORD key = static_cast<WORD>(wp);
      if (key >= u'a' && key <= u'z') key = static_cast<WORD>(key - 32);
      std::vector<int> matches;
      for (size_t i = 0; i < items.size(); ++i)
        if (Pickable(items[i]) && !(items[i].flags & MF_OWNERDRAW) && MnemonicOf(items[i].text) == key)
          matches.push_back(static_cast<int>(i));
      if (matches.size() == 1) {
        Finish(h, static_cast<UINT>(items[static_cast<size_t>(matches[0])].id));
      } else if (!matches.empty()) {
        auto next = std::upper_bound(matches.begin(), matches.end(), s->hot);
        SetHot(h, s, next == matches.end() ? matches.front() : *next);
      }
      return 0;
    }
    case WM_CANCELMODE:
      Finish(h, 0);
      return 0;
    case WM_PAINT:
      Paint(h);
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

// A tap outside the menu as the thread takes it: on a caption bar (its buttons included), or
// the stylus down on another window (taps the test driver and the live windows gave before the
// menu took the pointer). It closes the menu and goes no further.
bool TapOutside(const MSG& msg, HWND menu) {
  if (msg.message == kCaptionTap) return true;
  return (msg.message == WM_LBUTTONDOWN || msg.message == WM_LBUTTONDBLCLK) && msg.hwnd != menu;
}

// Where a menu of `size` pixels goes along one axis of the screen (from `low` to `high`) for
// the point `at`: after the point (before it with `before`, centred on it with `centre`);
// a menu that would run past an edge goes to the point's other side where it fits there,
// and is then shifted inside the screen.
int KeepOnScreen(int at, int size, bool before, bool centre, int low, int high) {
  int start = before ? at - size : centre ? at - size / 2 : at;
  if (!centre) {
    if (!before && start + size > high && at - size >= low) start = at - size;
    if (before && start < low && at + size <= high) start = at;
  }
  return std::clamp(start, low, std::max(low, high - size));
}

}  // namespace

void RegisterMenuClass() {
  WNDCLASSW wc{};
  wc.style = CS_GLOBALCLASS;
  wc.lpfnWndProc = MenuProc;
  wc.lpszClassName = u"Menu";
  RegisterClassInternal(&wc, true);
}

HMENU MenuOfWindow(HWND h) {
  MenuState* s = StateOf(h);
  return s ? s->menu : nullptr;
}

std::vector<RECT> MenuItemRects(HWND h) {
  std::vector<RECT> out;
  MenuState* s = StateOf(h);
  RECT rc{};
  if (!s || !GetClientRect(h, &rc)) return out;
  // As Paint and ItemAt lay them out: one under another inside the frame.
  int y = kMenuFrame;
  for (int height : s->heights) {
    out.push_back(RECT{kMenuFrame, y, rc.right - kMenuFrame, y + height});
    y += height;
  }
  return out;
}

}  // namespace plat::win

using namespace plat::win;

BOOL TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, LPTPMPARAMS) {
  std::vector<MenuItemInfo> items;
  if (!MenuItems(hMenu, &items)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  RegisterSystemClasses();
  if (!(uFlags & TPM_NONOTIFY)) SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(hMenu), 0);
  // Owner-drawn items take the size their owner answers; the frame goes round the items, so a
  // menu kept on the screen shows it whole.
  std::vector<int> heights;
  int height = 2 * kMenuFrame, width = kMenuWidth;
  for (auto& i : items) {
    int ih = kMenuItemHeight;
    if (i.flags & MF_OWNERDRAW) {
      UINT w = 0;
      ih = static_cast<int>(MeasureItem(hwnd, ODT_MENU, 0, static_cast<UINT>(i.id), i.data, &w));
      if (ih <= 0) ih = kMenuItemHeight;
      width = std::max(width, static_cast<int>(w) + 2 * kMenuFrame);
    }
    heights.push_back(ih);
    height += ih;
  }
  const int left = KeepOnScreen(x, width, uFlags & TPM_RIGHTALIGN, uFlags & TPM_CENTERALIGN, 0,
                                 GetSystemMetrics(SM_CXSCREEN));
  const int top = KeepOnScreen(y, height, uFlags & TPM_BOTTOMALIGN, uFlags & TPM_VCENTERALIGN, 0,
                               GetSystemMetrics(SM_CYSCREEN));
  HWND menu = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, u"Menu", u"", WS_POPUP, left, top, width, height, hwnd,
                              nullptr, nullptr, nullptr);
  if (!menu) return FALSE;
  MenuState* s = StateOf(menu);
  s->menu = hMenu;
  s->heights = std::move(heights);
  ShowWindow(menu, SW_SHOWNA);
  HWND oldCapture = SetCapture(menu);
  // The menu's owner is the top-level window of hwnd. The menu window goes with it when it is
  // destroyed (from the loop below), and a menu whose owner was shown ends when the owner is
  // hidden (a dialog ended under it): the menu's state is only read while its window exists.
  HWND owner = GetWindow(menu, GW_OWNER);
  const bool ownerShown = owner && IsWindowVisible(owner);
  MSG msg;
  while (IsWindow(menu) && !s->done && !(ownerShown && !IsWindowVisible(owner))) {
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (r < 0) break;
    if (TapOutside(msg, menu)) {
      Finish(menu, 0);
      continue;
    }
    // Keys go to the menu while it is open.
    if (msg.message == WM_KEYDOWN || msg.message == WM_CHAR || msg.message == WM_SYSCHAR) msg.hwnd = menu;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  const bool alive = IsWindow(menu) != FALSE;
  UINT chosen = alive && s->done ? s->chosen : 0;
  if (alive && GetCapture() == menu) ReleaseCapture();
  if (oldCapture && IsWindow(oldCapture)) SetCapture(oldCapture);
  if (alive) DestroyWindow(menu);
  if (uFlags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen && !(uFlags & TPM_NONOTIFY)) PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
  return chosen ? TRUE : FALSE;
}

BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT*) {
  return TrackPopupMenuEx(hMenu, uFlags, x, y, hWnd, nullptr);
}
