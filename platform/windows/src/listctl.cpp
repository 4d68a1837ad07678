// List boxes and combo boxes (drop-down list and drop-down with an edit field), with the
// notifications of the platform's own: user actions notify, the program's messages do not.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/metrics.h"
#include "plat/sysinfo.h"

namespace plat::win {

ATOM RegisterClassInternal(const WNDCLASSW* wc, bool system);

namespace {

constexpr int kItemHeight = 16;

struct Item {
  std::u16string text;
  LPARAM data = 0;
};

struct ListState : ControlState {
  std::vector<Item> items;
  int cur = -1;
  int top = 0;         // the first row shown (kept within the rows when read)
  int left = 0;        // pixels the rows are scrolled left
  int extent = 0;      // LB_SETHORIZONTALEXTENT
  int dragFrom = -1;   // while a thumb is dragged: the tap's offset into it
  bool dragSideways = false;
  // Combo boxes only.
  bool dropped = false;
  HWND list = nullptr;  // the dropped list, a pop-up list box of its own
  std::u16string text;
  size_t limit = 0x7FFFFFFE;
  // The dropped list of a combo box: the combo box it belongs to.
  HWND combo = nullptr;
};

ListState* StateOf(HWND h) {
  auto w = Find(h);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> g(state().lock);
  if (!w->control) w->control = std::make_unique<ListState>();
  return static_cast<ListState*>(w->control.get());
}

bool LessNoCase(const std::u16string& a, const std::u16string& b) { return UpperKey(a) < UpperKey(b); }

int Add(ListState& s, const std::u16string& text, bool sorted) {
  size_t at = s.items.size();
  if (sorted)
    at = static_cast<size_t>(
        std::upper_bound(s.items.begin(), s.items.end(), text,
                         [](const std::u16string& t, const Item& i) { return LessNoCase(t, i.text); }) -
        s.items.begin());
  s.items.insert(s.items.begin() + static_cast<long>(at), Item{text, 0});
  if (s.cur >= static_cast<int>(at)) ++s.cur;
  return static_cast<int>(at);
}

int Insert(ListState& s, WPARAM index, const std::u16string& text) {
  int i = static_cast<int>(static_cast<LONG>(index));
  if (i == -1) i = static_cast<int>(s.items.size());
  if (i < 0 || i > static_cast<int>(s.items.size())) return LB_ERR;
  s.items.insert(s.items.begin() + i, Item{text, 0});
  if (s.cur >= i) ++s.cur;
  return i;
}

int Delete(ListState& s, WPARAM index) {
  int i = static_cast<int>(static_cast<LONG>(index));
  if (i < 0 || i >= static_cast<int>(s.items.size())) return LB_ERR;
  s.items.erase(s.items.begin() + i);
  if (s.cur == i)
    s.cur = -1;
  else if (s.cur > i)
    --s.cur;
  return static_cast<int>(s.items.size());
}

// Finds an item from after `start` on, wrapping: by prefix or whole text, ignoring case.
int FindItem(const ListState& s, WPARAM start, LPCWSTR what, bool exact) {
  if (!what) return LB_ERR;
  std::u16string key = UpperKey(what);
  int n = static_cast<int>(s.items.size());
  int from = static_cast<int>(static_cast<LONG>(start));
  if (from < -1 || from >= n) from = -1;
  for (int k = 1; k <= n; ++k) {
    int i = (from + k) % n;
    std::u16string t = UpperKey(s.items[static_cast<size_t>(i)].text);
    if (exact ? t == key : t.compare(0, key.size(), key) == 0) return i;
  }
  return LB_ERR;
}

LRESULT CopyText(const std::u16string& t, LPARAM buf) {
  if (!buf) return static_cast<LRESULT>(t.size());
  auto* out = reinterpret_cast<LPWSTR>(buf);
  std::memcpy(out, t.data(), t.size() * 2);
  out[t.size()] = 0;
  return static_cast<LRESULT>(t.size());
}

bool Valid(const ListState& s, WPARAM i) {
  return static_cast<LONG>(i) >= 0 && static_cast<size_t>(static_cast<LONG>(i)) < s.items.size();
}

// ---- List box ---------------------------------------------------------------------------------

// Where the rows and the scroll bars stand: the rows inside a one-pixel margin, the vertical
// bar at the right edge while there are more rows than fit (WS_VSCROLL), the horizontal bar
// along the bottom while the horizontal extent is wider than the rows (WS_HSCROLL); each bar
// narrows the room the other one measures.
struct ListLayout {
  RECT rows{};
  bool vbar = false, hbar = false;
  int perPage = 1;  // rows wholly shown (at least one)
};

ListLayout LayoutOf(HWND h, const ListState& s) {
  RECT c{};
  GetClientRect(h, &c);
  const DWORD style = StyleOf(h);
  const int barWidth = GetSystemMetrics(SM_CXVSCROLL), barHeight = GetSystemMetrics(SM_CYHSCROLL);
  const RECT in{1, 1, std::max<LONG>(1, c.right - 1), std::max<LONG>(1, c.bottom - 1)};
  const int n = static_cast<int>(s.items.size());
  auto perPage = [](LONG height) { return std::max(1, static_cast<int>(height) / kItemHeight); };
  ListLayout l;
  l.vbar = (style & WS_VSCROLL) && n > perPage(in.bottom - in.top);
  l.hbar = (style & WS_HSCROLL) && s.extent > in.right - in.left - (l.vbar ? barWidth : 0);
  if (l.hbar && !l.vbar) l.vbar = (style & WS_VSCROLL) && n > perPage(in.bottom - in.top - barHeight);
  l.rows = RECT{in.left, in.top, std::max(in.left, in.right - (l.vbar ? barWidth : 0)),
                std::max(in.top, in.bottom - (l.hbar ? barHeight : 0))};
  l.perPage = perPage(l.rows.bottom - l.rows.top);
  return l;
}

int MaxTop(HWND h, const ListState& s) {
  return std::max(0, static_cast<int>(s.items.size()) - LayoutOf(h, s).perPage);
}
int TopRow(HWND h, const ListState& s) { return std::clamp(s.top, 0, MaxTop(h, s)); }
int MaxLeft(HWND h, const ListState& s) {
  const ListLayout l = LayoutOf(h, s);
  return std::max(0, s.extent - static_cast<int>(l.rows.right - l.rows.left));
}
int LeftPos(HWND h, const ListState& s) { return std::clamp(s.left, 0, MaxLeft(h, s)); }

BarParts VBarOf(HWND h, const ListState& s) {
  const ListLayout l = LayoutOf(h, s);
  return VerticalBar(RECT{l.rows.right, l.rows.top, l.rows.right + GetSystemMetrics(SM_CXVSCROLL), l.rows.bottom},
                     static_cast<int>(s.items.size()), l.perPage, TopRow(h, s));
}
BarParts HBarOf(HWND h, const ListState& s) {
  const ListLayout l = LayoutOf(h, s);
  return HorizontalBar(RECT{l.rows.left, l.rows.bottom, l.rows.right, l.rows.bottom + GetSystemMetrics(SM_CYHSCROLL)},
                       s.extent, static_cast<int>(l.rows.right - l.rows.left), LeftPos(h, s));
}

void ScrollTo(HWND h, ListState& s, int top) {
  top = std::clamp(top, 0, MaxTop(h, s));
  if (top == TopRow(h, s)) return;
  s.top = top;
  InvalidateRect(h, nullptr, FALSE);
}
void ScrollLeftTo(HWND h, ListState& s, int left) {
  left = std::clamp(left, 0, MaxLeft(h, s));
  if (left == LeftPos(h, s)) return;
  s.left = left;
  InvalidateRect(h, nullptr, FALSE);
}

// The least scroll that shows the row whole.
void EnsureVisible(HWND h, ListState& s, int i) {
  if (i < 0) return;
  const int top = TopRow(h, s), page = LayoutOf(h, s).perPage;
  if (i < top)
    ScrollTo(h, s, i);
  else if (i >= top + page)
    ScrollTo(h, s, i - page + 1);
}

// A scroll request (WM_VSCROLL's or WM_HSCROLL's code) on the rows.
void Scroll(HWND h, ListState& s, int code, int thumb, bool sideways) {
  const ListLayout l = LayoutOf(h, s);
  const int at = sideways ? LeftPos(h, s) : TopRow(h, s);
  const int line = sideways ? 8 : 1, page = sideways ? static_cast<int>(l.rows.right - l.rows.left) : l.perPage;
  int to = at;
  switch (code) {
    case SB_LINEUP: to = at - line; break;
    case SB_LINEDOWN: to = at + line; break;
    case SB_PAGEUP: to = at - page; break;
    case SB_PAGEDOWN: to = at + page; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: to = thumb; break;
    case SB_TOP: to = 0; break;
    case SB_BOTTOM: to = sideways ? s.extent : static_cast<int>(s.items.size()); break;
    default: return;
  }
  if (sideways)
    ScrollLeftTo(h, s, to);
  else
    ScrollTo(h, s, to);
}

void UserSelect(HWND h, ListState& s, int i) {
  if (i < 0 || i >= static_cast<int>(s.items.size())) return;
  EnsureVisible(h, s, i);
  if (i == s.cur) return;
  s.cur = i;
  InvalidateRect(h, nullptr, FALSE);
  if (StyleOf(h) & LBS_NOTIFY) NotifyParent(h, static_cast<WORD>(LBN_SELCHANGE));
}

void PaintList(HWND h, ListState& s) {
  Painter p(h);
  if (!p.dc) return;
  HBRUSH brush = CtlColor(h, p.dc, WM_CTLCOLORLISTBOX, COLOR_WINDOW, COLOR_WINDOWTEXT);
  if (!p.drawn) return;
  FillRect(p.dc, &p.rc, brush);
  const ListLayout l = LayoutOf(h, s);
  const int top = TopRow(h, s), left = LeftPos(h, s);
  const LONG right = std::max<LONG>(l.rows.right, l.rows.left - left + s.extent);
  LONG y = l.rows.top;
  for (int i = top; i < static_cast<int>(s.items.size()) && y < l.rows.bottom; ++i, y += kItemHeight)
    DrawRowText(p.dc, s.items[static_cast<size_t>(i)].text,
                RECT{l.rows.left - left, y, right, std::min<LONG>(y + kItemHeight, l.rows.bottom)}, i == s.cur);
  if (l.vbar) PaintBar(p.dc, VBarOf(h, s), false);
  if (l.hbar) PaintBar(p.dc, HBarOf(h, s), true);
  if (l.vbar && l.hbar)
    FillColor(p.dc, RECT{l.rows.right, l.rows.bottom, p.rc.right - 1, p.rc.bottom - 1}, GetSysColor(COLOR_BTNFACE));
  if ((StyleOf(h) & WS_BORDER) || s.combo) FrameColor(p.dc, p.rc, GetSysColor(COLOR_WINDOWFRAME));
}

// A tap on the list box's scroll bars: true when it was on one (a line, a page, or the thumb
// taken for dragging).
bool TapBars(HWND h, ListState& s, POINT p, bool down) {
  const ListLayout l = LayoutOf(h, s);
  const bool onV = l.vbar && p.x >= l.rows.right && p.y < l.rows.bottom;
  const bool onH = l.hbar && p.y >= l.rows.bottom && p.x < l.rows.right;
  if (!onV && !onH) return l.vbar && l.hbar && p.x >= l.rows.right && p.y >= l.rows.bottom;  // the corner
  const BarParts b = onV ? VBarOf(h, s) : HBarOf(h, s);
  const int code = BarHit(b, p, onH);
  if (code != SB_THUMBTRACK) {
    Scroll(h, s, code, 0, onH);
  } else if (down) {
    s.dragFrom = onH ? p.x - b.thumb.left : p.y - b.thumb.top;
    s.dragSideways = onH;
    SetCapture(h);
  }
  return true;
}

void CloseUp(HWND combo, ListState& s, bool ok);

LRESULT ListBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  ListState* s = StateOf(h);
  if (!s) return 0;
  DWORD style = StyleOf(h);
  switch (msg) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_ADDSTRING:
      InvalidateRect(h, nullptr, FALSE);
      return Add(*s, Text(reinterpret_cast<LPCWSTR>(lp)), (style & LBS_SORT) != 0);
    case LB_INSERTSTRING:
      InvalidateRect(h, nullptr, FALSE);
      return Insert(*s, wp, Text(reinterpret_cast<LPCWSTR>(lp)));
    case LB_DELETESTRING:
      InvalidateRect(h, nullptr, FALSE);
      return Delete(*s, wp);
    case LB_RESETCONTENT:
      s->items.clear();
      s->cur = -1;
      s->top = 0;
      s->left = 0;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case LB_SETCURSEL:
      InvalidateRect(h, nullptr, FALSE);
      if (!Valid(*s, wp)) {
        s->cur = -1;
        return LB_ERR;
      }
      s->cur = static_cast<int>(wp);
      EnsureVisible(h, *s, s->cur);
      return s->cur;
    case LB_GETCURSEL:
      return s->cur;
    case LB_GETTEXT:
      return Valid(*s, wp) ? CopyText(s->items[wp].text, lp) : LB_ERR;
    case LB_GETTEXTLEN:
      return Valid(*s, wp) ? static_cast<LRESULT>(s->items[wp].text.size()) : LB_ERR;
    case LB_GETCOUNT:
      return static_cast<LRESULT>(s->items.size());
    case LB_GETITEMDATA:
      return Valid(*s, wp) ? s->items[wp].data : LB_ERR;
    case LB_SETITEMDATA:
      if (!Valid(*s, wp)) return LB_ERR;
      s->items[wp].data = lp;
      return LB_OKAY;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      return FindItem(*s, wp, reinterpret_cast<LPCWSTR>(lp), msg == LB_FINDSTRINGEXACT);
    case LB_SETHORIZONTALEXTENT:
      s->extent = static_cast<int>(wp);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case LB_GETHORIZONTALEXTENT:
      return s->extent;
    case LB_SETTOPINDEX:
      // As far as the rows go: the last page stays full.
      if (!Valid(*s, wp)) return LB_ERR;
      ScrollTo(h, *s, static_cast<int>(wp));
      return LB_OKAY;
    case LB_GETTOPINDEX:
      return TopRow(h, *s);
    case WM_VSCROLL:
    case WM_HSCROLL:
      Scroll(h, *s, LOWORD(wp), HIWORD(wp), msg == WM_HSCROLL);
      return 0;
    case kGetScrollInfo:
    case kSetScrollInfo: {
      auto* si = reinterpret_cast<SCROLLINFO*>(lp);
      const bool sideways = wp == SB_HORZ;
      if (!si || (wp != SB_HORZ && wp != SB_VERT) || !(style & (sideways ? WS_HSCROLL : WS_VSCROLL))) return FALSE;
      if (msg == kSetScrollInfo) {
        if (si->fMask & SIF_POS) Scroll(h, *s, SB_THUMBPOSITION, si->nPos, sideways);
        return sideways ? LeftPos(h, *s) : TopRow(h, *s);
      }
      const ListLayout l = LayoutOf(h, *s);
      const int pos = sideways ? LeftPos(h, *s) : TopRow(h, *s);
      if (si->fMask & SIF_RANGE) {
        si->nMin = 0;
        si->nMax = std::max(0, (sideways ? s->extent : static_cast<int>(s->items.size())) - 1);
      }
      if (si->fMask & SIF_PAGE)
        si->nPage = static_cast<UINT>(sideways ? l.rows.right - l.rows.left : l.perPage);
      if (si->fMask & SIF_POS) si->nPos = pos;
      if (si->fMask & SIF_TRACKPOS) si->nTrackPos = pos;
      return TRUE;
    }
    case WM_MOUSEMOVE:
      if (s->dragFrom < 0 || GetCapture() != h) return DefWindowProcW(h, msg, wp, lp);
      if (s->dragSideways)
        ScrollLeftTo(h, *s, DraggedPosition(HBarOf(h, *s), s->dragFrom, GET_X_LPARAM(lp), MaxLeft(h, *s), true));
      else
        ScrollTo(h, *s, DraggedPosition(VBarOf(h, *s), s->dragFrom, GET_Y_LPARAM(lp), MaxTop(h, *s), false));
      return 0;
    case WM_LBUTTONUP:
      if (s->dragFrom < 0) return 0;
      s->dragFrom = -1;
      // A dropped list keeps the pointer until it closes.
      if (GetCapture() == h && !s->combo) ReleaseCapture();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT c{};
      GetClientRect(h, &c);
      if (s->combo && (p.x < 0 || p.y < 0 || p.x >= c.right || p.y >= c.bottom)) {
        // A tap outside a dropped list closes it.
        if (ListState* cs = StateOf(s->combo)) CloseUp(s->combo, *cs, false);
        return 0;
      }
      if (TapBars(h, *s, p, msg == WM_LBUTTONDOWN)) return 0;
      if (!s->combo && GetFocus() != h) SetFocus(h);
      const ListLayout l = LayoutOf(h, *s);
      const int i = TopRow(h, *s) + (p.y - l.rows.top) / kItemHeight;
      if (p.y < l.rows.top || i >= static_cast<int>(s->items.size())) return 0;
      if (s->combo) {
        SendMessageW(s->combo, kChooseItem, static_cast<WPARAM>(i), 0);
      } else if (msg == WM_LBUTTONDOWN) {
        UserSelect(h, *s, i);
      } else if (i == s->cur && (style & LBS_NOTIFY)) {
        NotifyParent(h, static_cast<WORD>(LBN_DBLCLK));
      }
      return 0;
    }
    case WM_KEYDOWN: {
      const int n = static_cast<int>(s->items.size()), page = LayoutOf(h, *s).perPage;
      int i = s->cur;
      switch (wp) {
        case VK_UP: i = std::max(0, i - 1); break;
        case VK_DOWN: i = std::min(n - 1, i + 1); break;
        case VK_PRIOR: i = std::max(0, (i < 0 ? 0 : i) - page + 1); break;
        case VK_NEXT: i = std::min(n - 1, (i < 0 ? 0 : i) + page - 1); break;
        case VK_HOME: i = 0; break;
        case VK_END: i = n - 1; break;
        default: return 0;
      }
      UserSelect(h, *s, i);
      return 0;
    }
    case WM_SETFOCUS:
      NotifyParent(h, static_cast<WORD>(LBN_SETFOCUS));
      return 0;
    case WM_KILLFOCUS:
      NotifyParent(h, static_cast<WORD>(LBN_KILLFOCUS));
      return 0;
    case WM_PAINT:
      PaintList(h, *s);
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

// ---- Combo box --------------------------------------------------------------------------------
//
// A combo box's window is its field (the text and its arrow). Its list, while dropped, is a
// pop-up list box of its own ("ComboLBox") below the field, or above it when more of the
// list fits there: as many rows as the work area holds, with its scroll bar when they do not
// all fit, scrolled to the current item. A tap anywhere on a drop-down list's field drops
// it; a drop-down combo box's field is an edit, and only a tap on its arrow drops its list
// (a tap on the text gives it the focus). The field keeps the focus: the arrow keys, Page Up
// and Down, Home and End move the list's choice, Return takes it and Escape closes the list
// without a change; a tap on a row takes that row, a tap outside the list closes it.

DWORD ComboType(HWND h) { return StyleOf(h) & 3; }

void SetCurrent(ListState& s, int i, bool list) {
  s.cur = i;
  if (i >= 0)
    s.text = s.items[static_cast<size_t>(i)].text;
  else if (list)
    s.text.clear();
}

// The dropped list shows the combo box's items as they are now.
void SyncList(ListState& s) {
  if (!s.list) return;
  ListState* l = StateOf(s.list);
  if (!l) return;
  l->items = s.items;
  l->cur = s.cur;
  InvalidateRect(s.list, nullptr, FALSE);
}

void DropDown(HWND h, ListState& s) {
  if (s.dropped) return;
  s.dropped = true;
  NotifyParent(h, static_cast<WORD>(CBN_DROPDOWN));  // the program may fill the list now
  if (!s.dropped || s.list) return;
  RECT field{}, work{};
  GetWindowRect(h, &field);
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
    work = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  const int want = std::max<int>(1, static_cast<int>(s.items.size()));
  const int below = std::max<int>(0, static_cast<int>(work.bottom - field.bottom - 2) / kItemHeight);
  const int above = std::max<int>(0, static_cast<int>(field.top - work.top - 2) / kItemHeight);
  const bool down = want <= below || below >= above;
  const int rows = std::max(1, std::min(want, down ? below : above));
  const int height = rows * kItemHeight + 2;
  const int top = down ? field.bottom : field.top - height;
  HWND list = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, u"ComboLBox", u"", WS_POPUP | WS_VSCROLL, field.left,
                              top, field.right - field.left, height, h, nullptr, nullptr, nullptr);
  if (!list) return;
  ListState* l = StateOf(list);
  if (!l) {
    DestroyWindow(list);
    return;
  }
  l->combo = h;
  s.list = list;
  SyncList(s);
  EnsureVisible(list, *l, l->cur);
  ShowWindow(list, SW_SHOWNA);
  SetCapture(list);
}

void CloseUp(HWND h, ListState& s, bool ok) {
  if (!s.dropped) return;
  s.dropped = false;
  if (HWND list = std::exchange(s.list, nullptr)) {
    if (GetCapture() == list) ReleaseCapture();
    DestroyWindow(list);
  }
  InvalidateRect(h, nullptr, FALSE);
  NotifyParent(h, static_cast<WORD>(ok ? CBN_SELENDOK : CBN_SELENDCANCEL));
  NotifyParent(h, static_cast<WORD>(CBN_CLOSEUP));
}

// Takes item i as the user's choice (a tap on a row, Return in the list, the driver's pick).
void Choose(HWND h, ListState& s, int i) {
  const bool changed = i != s.cur;
  SetCurrent(s, i, true);
  InvalidateRect(h, nullptr, FALSE);
  if (changed) NotifyParent(h, static_cast<WORD>(CBN_SELCHANGE));
  CloseUp(h, s, true);
}

LRESULT ComboProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  ListState* s = StateOf(h);
  if (!s) return 0;
  DWORD style = StyleOf(h);
  bool list = ComboType(h) == CBS_DROPDOWNLIST;
  switch (msg) {
    case WM_GETDLGCODE: {
      // A dropped list takes Return and Escape for itself, not the dialog's buttons.
      const auto* m = reinterpret_cast<const MSG*>(lp);
      const bool listKey = s->dropped && m && m->message == WM_KEYDOWN && (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE);
      return DLGC_WANTARROWS | DLGC_WANTCHARS | (list ? 0 : DLGC_HASSETSEL) | (listKey ? DLGC_WANTMESSAGE : 0);
    }
    case WM_CREATE:
      // The window is the field; the height the template gave is its list's room.
      if (ComboType(h) != CBS_SIMPLE) {
        RECT r{};
        GetWindowRect(h, &r);
        if (r.bottom - r.top > kComboFieldHeight)
          SetWindowPos(h, nullptr, 0, 0, r.right - r.left, kComboFieldHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case CB_ADDSTRING: {
      LRESULT r = Add(*s, Text(reinterpret_cast<LPCWSTR>(lp)), (style & CBS_SORT) != 0);
      SyncList(*s);
      return r;
    }
    case CB_INSERTSTRING: {
      LRESULT r = Insert(*s, wp, Text(reinterpret_cast<LPCWSTR>(lp)));
      SyncList(*s);
      return r;
    }
    case CB_DELETESTRING: {
      bool wasCurrent = static_cast<LONG>(wp) == s->cur;
      LRESULT r = Delete(*s, wp);
      if (wasCurrent && list) s->text.clear();
      SyncList(*s);
      return r;
    }
    case CB_RESETCONTENT:
      s->items.clear();
      s->cur = -1;
      s->text.clear();
      SyncList(*s);
      InvalidateRect(h, nullptr, FALSE);
      return CB_OKAY;
    case CB_SETCURSEL: {
      InvalidateRect(h, nullptr, FALSE);
      LRESULT r = CB_ERR;
      if (!Valid(*s, wp)) {
        SetCurrent(*s, -1, true);
      } else {
        SetCurrent(*s, static_cast<int>(wp), list);
        r = s->cur;
      }
      SyncList(*s);
      return r;
    }
    case CB_GETCURSEL:
      return s->cur;
    case CB_GETLBTEXT:
      return Valid(*s, wp) ? CopyText(s->items[wp].text, lp) : CB_ERR;
    case CB_GETLBTEXTLEN:
      return Valid(*s, wp) ? static_cast<LRESULT>(s->items[wp].text.size()) : CB_ERR;
    case CB_GETCOUNT:
      return static_cast<LRESULT>(s->items.size());
    case CB_GETITEMDATA:
      return Valid(*s, wp) ? s->items[wp].data : CB_ERR;
    case CB_SETITEMDATA:
      if (!Valid(*s, wp)) return CB_ERR;
      s->items[wp].data = lp;
      SyncList(*s);
      return CB_OKAY;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
      return FindItem(*s, wp, reinterpret_cast<LPCWSTR>(lp), msg == CB_FINDSTRINGEXACT);
    case CB_SELECTSTRING: {
      int i = FindItem(*s, wp, reinterpret_cast<LPCWSTR>(lp), false);
      if (i >= 0) SetCurrent(*s, i, list);
      SyncList(*s);
      InvalidateRect(h, nullptr, FALSE);
      return i;
    }
    case CB_LIMITTEXT:
      s->limit = wp ? wp : 0x7FFFFFFE;
      return TRUE;
    case CB_SHOWDROPDOWN:
      // The program's own opening and closing: no choice is made.
      if (wp)
        DropDown(h, *s);
      else
        CloseUp(h, *s, false);
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return s->dropped ? TRUE : FALSE;
    case CB_GETDROPPEDCONTROLRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!r) return CB_ERR;
      if (!s->list || !GetWindowRect(s->list, r)) GetWindowRect(h, r);
      return CB_OKAY;
    }
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
      if (!list && cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) s->text = cs->lpszName;
      return TRUE;
    }
    case WM_SETTEXT: {
      std::u16string t = Text(reinterpret_cast<LPCWSTR>(lp));
      if (list) {
        // A drop-down list shows only its items: the text chooses one.
        int i = FindItem(*s, static_cast<WPARAM>(-1), t.c_str(), true);
        if (i < 0) return CB_ERR;
        SetCurrent(*s, i, true);
        SyncList(*s);
      } else {
        s->text = t;
      }
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<LPWSTR>(lp);
      if (!buf || wp == 0) return 0;
      size_t n = std::min<size_t>(s->text.size(), wp - 1);
      std::memcpy(buf, s->text.data(), n * 2);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(s->text.size());
    case WM_LBUTTONDOWN: {
      if (GetFocus() != h) SetFocus(h);
      // A drop-down list's field drops its list wherever it is tapped; a drop-down combo
      // box's field is an edit, whose text a tap only gives the focus (its arrow drops the list).
      RECT c{};
      GetClientRect(h, &c);
      const bool onArrow = GET_X_LPARAM(lp) >= c.right - kComboArrowWidth;
      if (s->dropped)
        CloseUp(h, *s, false);
      else if (list || onArrow)
        DropDown(h, *s);
      return 0;
    }
    case kChooseItem: {
      // The user picks an item of the dropped list.
      int i = static_cast<int>(static_cast<LONG>(wp));
      if (i < 0 || i >= static_cast<int>(s->items.size())) return 0;
      DropDown(h, *s);
      Choose(h, *s, i);
      return 0;
    }
    case WM_KEYDOWN: {
      const int n = static_cast<int>(s->items.size());
      if (s->dropped && s->list) {
        // The list's choice moves; Return takes it, Escape leaves the list unchanged.
        ListState* l = StateOf(s->list);
        if (!l) return 0;
        if (wp == VK_RETURN) {
          if (l->cur >= 0)
            Choose(h, *s, l->cur);
          else
            CloseUp(h, *s, true);
          return 0;
        }
        if (wp == VK_ESCAPE) {
          CloseUp(h, *s, false);
          return 0;
        }
        const int page = LayoutOf(s->list, *l).perPage, at = std::max(0, l->cur);
        int i = l->cur;
        switch (wp) {
          case VK_UP: i = std::max(0, at - 1); break;
          case VK_DOWN: i = l->cur < 0 ? 0 : std::min(n - 1, at + 1); break;
          case VK_PRIOR: i = std::max(0, at - page + 1); break;
          case VK_NEXT: i = std::min(n - 1, at + page - 1); break;
          case VK_HOME: i = 0; break;
          case VK_END: i = n - 1; break;
          default: return 0;
        }
        if (i < 0 || i == l->cur) return 0;
        l->cur = i;
        EnsureVisible(s->list, *l, i);
        InvalidateRect(s->list, nullptr, FALSE);
        return 0;
      }
      if (!n || (wp != VK_UP && wp != VK_DOWN)) return 0;
      int i = wp == VK_UP ? std::max(0, s->cur - 1) : std::min(n - 1, s->cur + 1);
      if (i == s->cur) return 0;
      SetCurrent(*s, i, true);
      InvalidateRect(h, nullptr, FALSE);
      NotifyParent(h, static_cast<WORD>(CBN_SELCHANGE));
      return 0;
    }
    case WM_CHAR: {
      WCHAR c = static_cast<WCHAR>(wp);
      if (list) {
        // A letter chooses the next item that begins with it.
        if (c < 32) return 0;
        std::u16string key(1, c);
        int i = FindItem(*s, static_cast<WPARAM>(s->cur), key.c_str(), false);
        if (i >= 0 && i != s->cur) {
          SetCurrent(*s, i, true);
          SyncList(*s);
          if (s->list)
            if (ListState* l = StateOf(s->list)) EnsureVisible(s->list, *l, i);
          InvalidateRect(h, nullptr, FALSE);
          NotifyParent(h, static_cast<WORD>(CBN_SELCHANGE));
        }
        return 0;
      }
      if (c == VK_BACK) {
        if (s->text.empty()) return 0;
        s->text.pop_back();
      } else if (c >= 32) {
        if (s->text.size() >= s->limit) return 0;
        s->text.push_back(c);
      } else {
        return 0;
      }
      InvalidateRect(h, nullptr, FALSE);
      NotifyParent(h, static_cast<WORD>(CBN_EDITUPDATE));
      NotifyParent(h, static_cast<WORD>(CBN_EDITCHANGE));
      return 0;
    }
    case WM_SETFOCUS:
      NotifyParent(h, static_cast<WORD>(CBN_SETFOCUS));
      return 0;
    case WM_KILLFOCUS:
      CloseUp(h, *s, false);
      NotifyParent(h, static_cast<WORD>(CBN_KILLFOCUS));
      return 0;
    case WM_DESTROY:
      if (HWND l = std::exchange(s->list, nullptr)) DestroyWindow(l);
      s->dropped = false;
      return 0;
    case WM_PAINT:
      PaintComboBox(h);
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

}  // namespace

void RegisterListClasses() {
  WNDCLASSW wc{};
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
  wc.lpfnWndProc = ListBoxProc;
  wc.lpszClassName = u"LISTBOX";
  RegisterClassInternal(&wc, true);
  wc.lpfnWndProc = ComboProc;
  wc.lpszClassName = u"COMBOBOX";
  RegisterClassInternal(&wc, true);
  wc.lpfnWndProc = ListBoxProc;
  wc.lpszClassName = u"ComboLBox";
  RegisterClassInternal(&wc, true);
}

// The items of a list box or combo box and the current one (for the test driver).
bool ListItems(HWND h, std::vector<std::u16string>* items, int* current) {
  WCHAR cls[16];
  int n = GetClassNameW(h, cls, 16);
  std::u16string c = UpperKey(std::u16string(cls, static_cast<size_t>(std::max(0, n))));
  if (c != u"LISTBOX" && c != u"COMBOBOX") return false;
  bool isList = c == u"LISTBOX";
  LRESULT count = SendMessageW(h, isList ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
  items->clear();
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT len = SendMessageW(h, isList ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    std::u16string t(static_cast<size_t>(std::max<LRESULT>(len, 0)) + 1, u'\0');
    SendMessageW(h, isList ? LB_GETTEXT : CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t.data()));
    t.resize(static_cast<size_t>(std::max<LRESULT>(len, 0)));
    items->push_back(t);
  }
  *current = static_cast<int>(SendMessageW(h, isList ? LB_GETCURSEL : CB_GETCURSEL, 0, 0));
  return true;
}

int ListItemHeight() { return kItemHeight; }

bool IsComboBox(HWND h) {
  WCHAR cls[16];
  int n = GetClassNameW(h, cls, 16);
  return UpperKey(std::u16string(cls, static_cast<size_t>(std::max(0, n)))) == u"COMBOBOX";
}

bool IsDroppedCombo(HWND h) { return IsComboBox(h) && SendMessageW(h, CB_GETDROPPEDSTATE, 0, 0) != 0; }

}  // namespace plat::win
