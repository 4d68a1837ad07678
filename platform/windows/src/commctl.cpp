// Common controls: the progress bar and the tab control.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/commctrl.h"

namespace plat::win {

// Implements a progress bar and a tab control as two window procedures and registers both as
// system window classes, which has to happen before a window of either class can be created. A
// message first fetches the window's own state object, made on first use. Handlers that change
// what is shown update that state and invalidate the window, and the drawing is done later, in
// WM_PAINT, from the state alone. Tab changes made by mouse or keyboard are announced to the
// parent through WM_NOTIFY; changes requested by message are not.
ATOM RegisterClassInternal(const WNDCLASSW* wc, bool system);

namespace {

// The cast back to T is unchecked, so one window must be used with the same T every time. The
// window keeps ownership through its control member; callers only borrow the pointer, and get null
// when the handle is not found.
template <class T>
T* StateOf(HWND h) {
  auto w = Find(h);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> g(state().lock);
  if (!w->control) w->control = std::make_unique<T>();
  return static_cast<T*>(w->control.get());
}

// ---- Progress bar ---------------------------------------------------------------------------

struct ProgressState : ControlState {
  int low = 0, high = 100, pos = 0, step = 10;
};

LRESULT ProgressProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = StateOf<ProgressState>(h);
  if (!s) return 0;
  // Returns the position before the change, which is what the position messages answer. The limits
  // are sorted first because std::clamp needs its lower bound not to exceed the upper one, and a
  // caller may set a reversed range.
  auto setPos = [&](int p) {
    int old = s->pos;
    s->pos = std::clamp(p, std::min(s->low, s->high), std::max(s->low, s->high));
    if (s->pos != old) InvalidateRect(h, nullptr, FALSE);
    return static_cast<LRESULT>(old);
  };
  switch (msg) {
    case PBM_SETRANGE: {
      // The old limits must be packed before they are overwritten.
      LRESULT old = MAKELRESULT(static_cast<WORD>(s->low), static_cast<WORD>(s->high));
      s->low = static_cast<int>(LOWORD(lp));
      s->high = static_cast<int>(HIWORD(lp));
      // Pulls the current position into the new range: at 80, a new range of 0 to 50 moves it to
      // 50.
      setPos(s->pos);
      return old;
    }
    case PBM_SETRANGE32: {
      // The new limits are full ints, but the answer has room for only the low 16 bits of each old
      // one.
      LRESULT old = MAKELRESULT(static_cast<WORD>(s->low), static_cast<WORD>(s->high));
      s->low = static_cast<int>(wp);
      s->high = static_cast<int>(lp);
      setPos(s->pos);
      return old;
    }
    case PBM_GETRANGE:
      // The structure is optional; the return value carries one limit either way, the low one when
      // wp is nonzero.
      if (lp) {
        auto* r = reinterpret_cast<PBRANGE*>(lp);
        r->iLow = s->low;
        r->iHigh = s->high;
      }
      return wp ? s->low : s->high;
    case PBM_SETPOS:
      return setPos(static_cast<int>(wp));
    case PBM_DELTAPOS:
      return setPos(s->pos + static_cast<int>(wp));
    case PBM_SETSTEP: {
      int old = s->step;
      s->step = static_cast<int>(wp);
      return old;
    }
    case PBM_STEPIT: {
      // Stepping past the end starts again from the start.
      int old = s->pos;
      int next = s->pos + s->step;
      // The overshoot is carried over: with range 0 to 100, position 95 and step 10, 105 becomes
      // 5.
      if (next > s->high) next = s->low + (next - s->high);
      s->pos = next;
      InvalidateRect(h, nullptr, FALSE);
      return old;
    }
    case PBM_GETPOS:
      return s->pos;
    case WM_PAINT: {
      // The bar filled in proportion to the position within the range.
      int low = s->low, high = s->high, pos = s->pos;
      Painter p(h);
      if (!p.drawn) return 0;
      FillColor(p.dc, p.rc, GetSysColor(COLOR_WINDOW));
      int span = high - low;
      LONG inner = p.rc.right - 2;
      // With an inner width of 100, range 0 to 200 and position 50, 25 pixels are filled. The
      // product is taken in 64 bits so that a large range cannot overflow it, and an empty or
      // reversed range draws no bar instead of dividing by zero.
      LONG filled = span > 0 ? static_cast<LONG>(static_cast<long long>(inner) * (pos - low) / span) : 0;
      FillColor(p.dc, RECT{1, 1, 1 + std::clamp<LONG>(filled, 0, inner), p.rc.bottom - 1},
                GetSysColor(COLOR_HIGHLIGHT));
      FrameColor(p.dc, p.rc, GetSysColor(COLOR_WINDOWFRAME));
      return 0;
    }
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

// ---- Tab control ----------------------------------------------------------------------------

constexpr int kTabWidth = 60;
constexpr int kTabHeight = 20;  // the row of tabs; the display area lies below it
constexpr int kTabMargin = 2;   // the display area's frame

struct Tab {
  std::u16string text;
  int image = -1;
  LPARAM param = 0;
};

struct TabState : ControlState {
  std::vector<Tab> tabs;
  int cur = -1;
};

// The header lives on this stack frame, which is enough because SendMessageW returns only after
// the parent has handled it. The parent's answer is passed back; without a parent it is 0, which
// counts as consent.
LRESULT Notify(HWND h, UINT code) {
  NMHDR hdr{h, static_cast<UINT_PTR>(IdOf(h)), code};
  HWND parent = GetParent(h);
  return parent ? SendMessageW(parent, WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr)) : 0;
}

void ReadItem(const Tab& t, TCITEMW* item) {
  if (item->mask & TCIF_TEXT && item->pszText && item->cchTextMax > 0) {
    // cchTextMax includes the terminator: with 5, "Settings" is cut to "Sett" plus the NUL.
    size_t n = std::min<size_t>(t.text.size(), static_cast<size_t>(item->cchTextMax - 1));
    std::memcpy(item->pszText, t.text.data(), n * 2);
    item->pszText[n] = 0;
  }
  if (item->mask & TCIF_IMAGE) item->iImage = t.image;
  if (item->mask & TCIF_PARAM) item->lParam = t.param;
}

// Fields outside the mask keep their values, so TCM_SETITEMW can change one field alone and an
// inserted tab keeps its defaults.
void WriteItem(Tab& t, const TCITEMW* item) {
  if ((item->mask & TCIF_TEXT) && item->pszText) t.text = item->pszText;
  if (item->mask & TCIF_IMAGE) t.image = item->iImage;
  if (item->mask & TCIF_PARAM) t.param = item->lParam;
}

LRESULT TabProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = StateOf<TabState>(h);
  if (!s) return 0;
  int n = static_cast<int>(s->tabs.size());
  int i = static_cast<int>(wp);
  switch (msg) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case TCM_GETITEMCOUNT:
      return n;
    case TCM_INSERTITEMW: {
      if (!lp || i < 0) return -1;
      i = std::min(i, n);
      Tab t;
      WriteItem(t, reinterpret_cast<const TCITEMW*>(lp));
      s->tabs.insert(s->tabs.begin() + i, t);
      // The selection is an index, so it shifts to stay on the same tab: with tab 1 current, an
      // insertion at 0 makes it 2.
      if (s->cur >= i) ++s->cur;
      if (n == 0) s->cur = 0;  // the first tab is selected
      InvalidateRect(h, nullptr, FALSE);
      return i;
    }
    case TCM_DELETEITEM:
      if (i < 0 || i >= n) return FALSE;
      s->tabs.erase(s->tabs.begin() + i);
      // Deleting the current tab leaves none selected; deleting an earlier one moves the index
      // down with its tab.
      if (s->cur == i)
        s->cur = -1;
      else if (s->cur > i)
        --s->cur;
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    case TCM_DELETEALLITEMS:
      s->tabs.clear();
      s->cur = -1;
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    case TCM_GETITEMW:
      if (i < 0 || i >= n || !lp) return FALSE;
      ReadItem(s->tabs[static_cast<size_t>(i)], reinterpret_cast<TCITEMW*>(lp));
      return TRUE;
    case TCM_SETITEMW:
      if (i < 0 || i >= n || !lp) return FALSE;
      WriteItem(s->tabs[static_cast<size_t>(i)], reinterpret_cast<const TCITEMW*>(lp));
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    case TCM_GETCURSEL:
      return s->cur;
    case TCM_SETCURSEL: {
      int old = s->cur;
      // An index of -1 is accepted and clears the selection.
      if (i < -1 || i >= n) return -1;
      s->cur = i;
      InvalidateRect(h, nullptr, FALSE);
      return old;
    }
    case TCM_ADJUSTRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!r) return 0;
      // A window rectangle of 0, 0, 200, 100 gives the display area 2, 22, 198, 98; the opposite
      // sign undoes this exactly.
      int k = wp ? -1 : 1;  // TRUE: from the display area to the window
      r->left += k * kTabMargin;
      r->top += k * (kTabHeight + kTabMargin);
      r->right -= k * kTabMargin;
      r->bottom -= k * kTabMargin;
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_KEYDOWN: {
      int target = s->cur;
      if (msg == WM_LBUTTONDOWN) {
        if (GetFocus() != h) SetFocus(h);
        if (GET_Y_LPARAM(lp) >= kTabHeight) return 0;  // the display area
        target = GET_X_LPARAM(lp) / kTabWidth;
      } else if (wp == VK_LEFT) {
        target = std::max(0, s->cur - 1);
      } else if (wp == VK_RIGHT) {
        target = std::min(n - 1, s->cur + 1);
      }
      // Other keys leave target at the current tab and end here, as do clicks beyond the last tab
      // and arrows at either end.
      if (target < 0 || target >= n || target == s->cur) return 0;
      if (Notify(h, TCN_SELCHANGING)) return 0;  // the parent keeps the current tab
      // Set between the two notifications, so a parent that asks for the selection during
      // TCN_SELCHANGE already gets the new tab.
      s->cur = target;
      InvalidateRect(h, nullptr, FALSE);
      Notify(h, TCN_SELCHANGE);
      return 0;
    }
    case WM_PAINT: {
      // The tabs side by side, the current one raised in the window colour and open to the
      // framed display area below.
      std::vector<Tab> tabs = s->tabs;
      int cur = s->cur;
      Painter p(h);
      if (!p.drawn) return 0;
      LONG strip = std::min<LONG>(p.rc.bottom, kTabHeight);
      FillColor(p.dc, p.rc, GetSysColor(COLOR_BTNFACE));
      if (p.rc.bottom > strip) {
        // Starts one pixel up so that the area's top edge shares the tabs' bottom line; the
        // current tab later paints over its part of that line, between its side borders.
        RECT area{0, strip - 1, p.rc.right, p.rc.bottom};
        FillColor(p.dc, area, GetSysColor(COLOR_WINDOW));
        FrameColor(p.dc, area, GetSysColor(COLOR_WINDOWFRAME));
      }
      for (size_t i = 0; i < tabs.size(); ++i) {
        RECT r{static_cast<LONG>(i) * kTabWidth, 0, static_cast<LONG>(i + 1) * kTabWidth, strip};
        if (static_cast<int>(i) == cur) FillColor(p.dc, r, GetSysColor(COLOR_WINDOW));
        FrameColor(p.dc, r, GetSysColor(COLOR_WINDOWFRAME));
        if (static_cast<int>(i) == cur && p.rc.bottom > strip)
          FillColor(p.dc, RECT{r.left + 1, strip - 1, r.right - 1, strip}, GetSysColor(COLOR_WINDOW));
        DrawLabel(p.dc, tabs[i].text, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE, GetSysColor(COLOR_BTNTEXT));
      }
      if (GetFocus() == h && cur >= 0) {
        RECT f{cur * kTabWidth + 2, 2, (cur + 1) * kTabWidth - 2, strip - 2};
        DrawFocusRect(p.dc, &f);
      }
      return 0;
    }
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

}  // namespace

void RegisterCommonControlClasses() {
  // One structure serves both registrations; only the procedure and the name differ.
  WNDCLASSW wc{};
  wc.style = CS_GLOBALCLASS;
  wc.lpfnWndProc = ProgressProc;
  wc.lpszClassName = PROGRESS_CLASSW;
  RegisterClassInternal(&wc, true);
  wc.lpfnWndProc = TabProc;
  wc.lpszClassName = WC_TABCONTROLW;
  RegisterClassInternal(&wc, true);
}

int TabWidth() { return kTabWidth; }

}  // namespace plat::win

using namespace plat::win;

// Only the structure's size is checked; which classes the caller asks for makes no difference.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
  if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RegisterSystemClasses();
  return TRUE;
}

void InitCommonControls() { RegisterSystemClasses(); }
