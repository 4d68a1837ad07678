// The list view in report mode (see plat/commctrl.h for what it tells its parent).
#include <algorithm>
#include <cstring>
#include <mutex>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/commctrl.h"

namespace plat::win {

ATOM RegisterClassInternal(const WNDCLASSW* wc, bool system);

namespace {

constexpr int kRowHeight = 16;
constexpr int kHeaderHeight = 20;

struct Row {
  std::vector<std::u16string> texts;  // one per column (sub-item)
  int image = 0;
  LPARAM param = 0;
  UINT state = 0;
};

struct Column {
  std::u16string text;
  int width = 60;
  int fmt = LVCFMT_LEFT;
};

struct ViewState : ControlState {
  std::vector<Row> rows;
  std::vector<Column> columns;
  DWORD exStyle = 0;
  HANDLE images[2] = {nullptr, nullptr};
  int rowHeight = kRowHeight;  // owner-drawn views: the height their parent answers
};

ViewState* StateOf(HWND h) {
  auto w = Find(h);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> g(state().lock);
  if (!w->control) w->control = std::make_unique<ViewState>();
  return static_cast<ViewState*>(w->control.get());
}

LRESULT SendNotify(HWND h, NMHDR* hdr, UINT code) {
  hdr->hwndFrom = h;
  hdr->idFrom = static_cast<UINT_PTR>(IdOf(h));
  hdr->code = code;
  HWND parent = GetParent(h);
  return parent ? SendMessageW(parent, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr)) : 0;
}

LRESULT NotifyItem(HWND h, UINT code, int item, int sub = 0, UINT newState = 0, UINT oldState = 0, UINT changed = 0) {
  auto* s = StateOf(h);
  NMLISTVIEW nm{};
  nm.iItem = item;
  nm.iSubItem = sub;
  nm.uNewState = newState;
  nm.uOldState = oldState;
  nm.uChanged = changed;
  if (s && item >= 0 && item < static_cast<int>(s->rows.size())) nm.lParam = s->rows[static_cast<size_t>(item)].param;
  return SendNotify(h, &nm.hdr, code);
}

void NotifyActivate(HWND h, UINT code, int item) {
  NMITEMACTIVATE nm{};
  nm.iItem = item;
  auto* s = StateOf(h);
  if (s && item >= 0 && item < static_cast<int>(s->rows.size())) {
    nm.lParam = s->rows[static_cast<size_t>(item)].param;
    nm.uNewState = s->rows[static_cast<size_t>(item)].state;
  }
  SendNotify(h, &nm.hdr, code);
}

// Changes an item's state bits (mask) to `value`, telling the parent; false when refused.
bool ChangeState(HWND h, int item, UINT mask, UINT value) {
  auto* s = StateOf(h);
  if (!s || item < 0 || item >= static_cast<int>(s->rows.size())) return false;
  UINT old = s->rows[static_cast<size_t>(item)].state;
  UINT next = (old & ~mask) | (value & mask);
  if (next == old) return true;
  if (NotifyItem(h, LVN_ITEMCHANGING, item, 0, next, old, LVIF_STATE)) return false;
  s = StateOf(h);
  if (item >= static_cast<int>(s->rows.size())) return false;
  s->rows[static_cast<size_t>(item)].state = next;
  InvalidateRect(h, nullptr, FALSE);
  NotifyItem(h, LVN_ITEMCHANGED, item, 0, next, old, LVIF_STATE);
  return true;
}

// Sets a state on one item (-1: all); selection and focus stay single where they must be.
void SetState(HWND h, int item, UINT mask, UINT value) {
  auto* s = StateOf(h);
  int n = static_cast<int>(s->rows.size());
  if (item == -1) {
    for (int i = 0; i < n; ++i) ChangeState(h, i, mask, value);
    return;
  }
  if (item < 0 || item >= n) return;
  bool single = (StyleOf(h) & LVS_SINGLESEL) != 0;
  UINT exclusive = (value & mask & LVIS_FOCUSED) | (single ? (value & mask & LVIS_SELECTED) : 0);
  if (exclusive)
    for (int i = 0; i < n; ++i)
      if (i != item && (s->rows[static_cast<size_t>(i)].state & exclusive)) ChangeState(h, i, exclusive, 0);
  ChangeState(h, item, mask, value);
}

int NextItem(const ViewState& s, int start, UINT flags) {
  int n = static_cast<int>(s.rows.size());
  for (int i = start + 1; i < n; ++i) {
    UINT st = s.rows[static_cast<size_t>(i)].state;
    if ((flags & LVNI_SELECTED) && !(st & LVIS_SELECTED)) continue;
    if ((flags & LVNI_FOCUSED) && !(st & LVIS_FOCUSED)) continue;
    return i;
  }
  return -1;
}

int HeaderHeight(HWND h) { return (StyleOf(h) & LVS_NOCOLUMNHEADER) ? 0 : kHeaderHeight; }

void CopyOut(const std::u16string& t, LPWSTR buf, int max) {
  if (!buf || max <= 0) return;
  size_t n = std::min<size_t>(t.size(), static_cast<size_t>(max - 1));
  std::memcpy(buf, t.data(), n * 2);
  buf[n] = 0;
}

// The header, then the rows; an owner-drawn view asks its parent to draw each row
// (WM_DRAWITEM with the row's item data).
void Paint(HWND h) {
  auto* s = StateOf(h);
  Painter p(h);
  if (!p.dc || !s) return;
  bool owner = StyleOf(h) & LVS_OWNERDRAWFIXED;
  if (p.drawn) FillColor(p.dc, p.rc, GetSysColor(COLOR_WINDOW));
  int head = HeaderHeight(h);
  if (p.drawn && head) {
    int left = 0;
    for (auto& c : s->columns) {
      RECT r{left, 0, left + c.width, head};
      FillColor(p.dc, r, GetSysColor(COLOR_BTNFACE));
      FrameColor(p.dc, r, GetSysColor(COLOR_BTNSHADOW));
      DrawLabel(p.dc, c.text, RECT{r.left + 4, r.top, r.right - 2, r.bottom},
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS, GetSysColor(COLOR_BTNTEXT));
      left += c.width;
    }
  }
  bool focused = GetFocus() == h;
  for (size_t i = 0; i < s->rows.size(); ++i) {
    int top = head + static_cast<int>(i) * s->rowHeight;
    if (top >= p.rc.bottom) break;
    const Row row = s->rows[i];
    RECT r{0, top, p.rc.right, top + s->rowHeight};
    bool selected = row.state & LVIS_SELECTED;
    if (owner) {
      DRAWITEMSTRUCT dis{};
      dis.CtlType = ODT_LISTVIEW;
      dis.CtlID = static_cast<UINT>(IdOf(h));
      dis.itemID = static_cast<UINT>(i);
      dis.itemAction = ODA_DRAWENTIRE;
      dis.itemState = (selected ? ODS_SELECTED : 0) | (focused && (row.state & LVIS_FOCUSED) ? ODS_FOCUS : 0);
      dis.hwndItem = h;
      dis.hDC = p.dc;
      dis.rcItem = r;
      dis.itemData = static_cast<ULONG_PTR>(row.param);
      if (HWND parent = GetParent(h)) SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
      s = StateOf(h);
      continue;
    }
    if (!p.drawn) continue;
    if (selected) FillColor(p.dc, r, GetSysColor(COLOR_HIGHLIGHT));
    int left = 0;
    // The small-icon list's picture at the start of the row, the first column's text after it.
    int icx = 0, icy = 0;
    auto small = reinterpret_cast<HIMAGELIST>(s->images[LVSIL_SMALL]);
    if (small && ListImageSize(small, &icx, &icy)) {
      DrawListImage(small, row.image, p.dc, 2, r.top + (s->rowHeight - icy) / 2);
      icx += 2;
    }
    for (size_t c = 0; c < s->columns.size() && c < row.texts.size(); ++c) {
      RECT t{left + 4 + (c == 0 ? icx : 0), r.top, left + s->columns[c].width - 2, r.bottom};
      DrawLabel(p.dc, row.texts[c], t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS,
                GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      left += s->columns[c].width;
    }
  }
  if (p.drawn && (StyleOf(h) & WS_BORDER)) FrameColor(p.dc, p.rc, GetSysColor(COLOR_WINDOWFRAME));
}

LRESULT ListViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = StateOf(h);
  if (!s) return 0;
  int n = static_cast<int>(s->rows.size());
  switch (msg) {
    case WM_CREATE:
      if (StyleOf(h) & LVS_OWNERDRAWFIXED) {
        HWND parent = GetParent(h);
        UINT height = parent ? MeasureItem(parent, ODT_LISTVIEW, static_cast<UINT>(IdOf(h)), 0, 0, nullptr) : 0;
        if (height > 0) StateOf(h)->rowHeight = static_cast<int>(height);
      }
      return 0;
    case WM_PAINT:
      Paint(h);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LVM_SETIMAGELIST: {
      size_t k = wp == LVSIL_SMALL ? 1 : 0;
      HANDLE old = s->images[k];
      s->images[k] = reinterpret_cast<HANDLE>(lp);
      // Rows grow to hold the small icons (owner-drawn rows keep their measured height).
      int cx, cy;
      if (k == LVSIL_SMALL && !(StyleOf(h) & LVS_OWNERDRAWFIXED) &&
          ListImageSize(reinterpret_cast<HIMAGELIST>(lp), &cx, &cy))
        s->rowHeight = std::max(kRowHeight, cy + 2);
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      DWORD old = s->exStyle;
      DWORD mask = wp ? static_cast<DWORD>(wp) : ~0u;
      s->exStyle = (s->exStyle & ~mask) | (static_cast<DWORD>(lp) & mask);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return s->exStyle;
    case LVM_INSERTCOLUMNW: {
      auto* c = reinterpret_cast<const LVCOLUMNW*>(lp);
      if (!c) return -1;
      int at = std::min(static_cast<int>(wp), static_cast<int>(s->columns.size()));
      Column col;
      if (c->mask & LVCF_TEXT && c->pszText) col.text = c->pszText;
      if (c->mask & LVCF_WIDTH) col.width = c->cx;
      if (c->mask & LVCF_FMT) col.fmt = c->fmt;
      s->columns.insert(s->columns.begin() + at, col);
      for (auto& r : s->rows)
        if (static_cast<int>(r.texts.size()) > at) r.texts.insert(r.texts.begin() + at, std::u16string());
      InvalidateRect(h, nullptr, FALSE);
      return at;
    }
    case LVM_DELETECOLUMN: {
      int c = static_cast<int>(wp);
      if (c < 0 || c >= static_cast<int>(s->columns.size())) return FALSE;
      s->columns.erase(s->columns.begin() + c);
      for (auto& r : s->rows)
        if (static_cast<int>(r.texts.size()) > c) r.texts.erase(r.texts.begin() + c);
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: {
      int c = static_cast<int>(wp);
      return c >= 0 && c < static_cast<int>(s->columns.size()) ? s->columns[static_cast<size_t>(c)].width : 0;
    }
    case LVM_SETCOLUMNWIDTH: {
      int c = static_cast<int>(wp);
      if (c < 0 || c >= static_cast<int>(s->columns.size())) return FALSE;
      int width = static_cast<int>(static_cast<short>(LOWORD(lp)));
      if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
        // Sized to the widest text of the column (the header's too when asked), 6 pixels
        // a character and a margin.
        size_t chars = width == LVSCW_AUTOSIZE_USEHEADER ? s->columns[static_cast<size_t>(c)].text.size() : 0;
        for (auto& r : s->rows)
          if (static_cast<size_t>(c) < r.texts.size()) chars = std::max(chars, r.texts[static_cast<size_t>(c)].size());
        width = static_cast<int>(chars) * 6 + 12;
      }
      s->columns[static_cast<size_t>(c)].width = width;
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case LVM_INSERTITEMW: {
      auto* it = reinterpret_cast<const LVITEMW*>(lp);
      if (!it || it->iSubItem != 0) return -1;
      int at = std::clamp(it->iItem, 0, n);
      Row r;
      r.texts.assign(std::max<size_t>(1, s->columns.size()), std::u16string());
      if ((it->mask & LVIF_TEXT) && it->pszText) r.texts[0] = it->pszText;
      if (it->mask & LVIF_IMAGE) r.image = it->iImage;
      if (it->mask & LVIF_PARAM) r.param = it->lParam;
      if (it->mask & LVIF_STATE) r.state = it->state & it->stateMask;
      s->rows.insert(s->rows.begin() + at, r);
      InvalidateRect(h, nullptr, FALSE);
      NotifyItem(h, LVN_INSERTITEM, at);
      return at;
    }
    case LVM_SETITEMW:
    case LVM_SETITEMTEXTW: {
      auto* it = reinterpret_cast<const LVITEMW*>(lp);
      int i = msg == LVM_SETITEMW ? (it ? it->iItem : -1) : static_cast<int>(wp);
      if (!it || i < 0 || i >= n || it->iSubItem < 0) return FALSE;
      Row& r = s->rows[static_cast<size_t>(i)];
      if (msg == LVM_SETITEMTEXTW || (it->mask & LVIF_TEXT)) {
        if (static_cast<size_t>(it->iSubItem) >= r.texts.size()) r.texts.resize(static_cast<size_t>(it->iSubItem) + 1);
        r.texts[static_cast<size_t>(it->iSubItem)] = it->pszText ? it->pszText : u"";
      }
      if (msg == LVM_SETITEMW) {
        if (it->mask & LVIF_IMAGE) r.image = it->iImage;
        if (it->mask & LVIF_PARAM) r.param = it->lParam;
        if (it->mask & LVIF_STATE) SetState(h, i, it->stateMask, it->state);
      }
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case LVM_GETITEMW:
    case LVM_GETITEMTEXTW: {
      auto* it = reinterpret_cast<LVITEMW*>(lp);
      int i = msg == LVM_GETITEMW ? (it ? it->iItem : -1) : static_cast<int>(wp);
      if (!it || i < 0 || i >= n || it->iSubItem < 0) return msg == LVM_GETITEMW ? FALSE : 0;
      const Row& r = s->rows[static_cast<size_t>(i)];
      std::u16string text =
          static_cast<size_t>(it->iSubItem) < r.texts.size() ? r.texts[static_cast<size_t>(it->iSubItem)] : u"";
      if (msg == LVM_GETITEMTEXTW) {
        CopyOut(text, it->pszText, it->cchTextMax);
        return static_cast<LRESULT>(std::min<size_t>(text.size(), it->cchTextMax > 0 ? it->cchTextMax - 1 : 0));
      }
      if (it->mask & LVIF_TEXT) CopyOut(text, it->pszText, it->cchTextMax);
      if (it->mask & LVIF_IMAGE) it->iImage = r.image;
      if (it->mask & LVIF_PARAM) it->lParam = r.param;
      if (it->mask & LVIF_STATE) it->state = r.state & it->stateMask;
      return TRUE;
    }
    case LVM_GETITEMCOUNT:
      return n;
    case LVM_DELETEITEM: {
      int i = static_cast<int>(wp);
      if (i < 0 || i >= n) return FALSE;
      NotifyItem(h, LVN_DELETEITEM, i);
      s = StateOf(h);
      if (i < static_cast<int>(s->rows.size())) s->rows.erase(s->rows.begin() + i);
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case LVM_DELETEALLITEMS: {
      // LVN_DELETEALLITEMS first; unless the parent answers TRUE, each item is told too.
      bool quiet = NotifyItem(h, LVN_DELETEALLITEMS, -1) != 0;
      if (!quiet)
        for (int i = 0; i < n; ++i) NotifyItem(h, LVN_DELETEITEM, i);
      StateOf(h)->rows.clear();
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case LVM_GETNEXTITEM:
      return NextItem(*s, static_cast<int>(static_cast<LONG>(wp)), static_cast<UINT>(lp));
    case LVM_SETITEMSTATE: {
      auto* it = reinterpret_cast<const LVITEMW*>(lp);
      if (!it) return FALSE;
      SetState(h, static_cast<int>(static_cast<LONG>(wp)), it->stateMask, it->state);
      return TRUE;
    }
    case LVM_GETITEMSTATE: {
      int i = static_cast<int>(wp);
      return i >= 0 && i < n ? s->rows[static_cast<size_t>(i)].state & static_cast<UINT>(lp) : 0;
    }
    case LVM_GETITEMRECT: {
      int i = static_cast<int>(wp);
      auto* r = reinterpret_cast<RECT*>(lp);
      if (i < 0 || i >= n || !r) return FALSE;
      RECT client;
      GetClientRect(h, &client);
      int top = HeaderHeight(h) + i * s->rowHeight;
      *r = RECT{0, top, client.right, top + s->rowHeight};
      return TRUE;
    }
    case LVM_ENSUREVISIBLE:
      return wp < static_cast<WPARAM>(n) ? TRUE : FALSE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != h) SetFocus(h);
      int y = GET_Y_LPARAM(lp);
      int x = GET_X_LPARAM(lp);
      if (y < HeaderHeight(h)) {
        if (msg != WM_LBUTTONDOWN) return 0;
        int left = 0;
        for (size_t c = 0; c < s->columns.size(); ++c) {
          left += s->columns[c].width;
          if (x < left) {
            NotifyItem(h, LVN_COLUMNCLICK, -1, static_cast<int>(c));
            break;
          }
        }
        return 0;
      }
      int i = (y - HeaderHeight(h)) / s->rowHeight;
      if (i >= n) i = -1;
      if (msg == WM_LBUTTONDOWN) {
        if (i >= 0) {
          // The row becomes the only selected one and gets the focus.
          for (int k = 0; k < n; ++k)
            if (k != i && (StateOf(h)->rows[static_cast<size_t>(k)].state & (LVIS_SELECTED | LVIS_FOCUSED)))
              ChangeState(h, k, LVIS_SELECTED | LVIS_FOCUSED, 0);
          ChangeState(h, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        } else {
          for (int k = 0; k < n; ++k) ChangeState(h, k, LVIS_SELECTED, 0);
        }
        NotifyActivate(h, static_cast<UINT>(NM_CLICK), i);
        if (i >= 0 && (StateOf(h)->exStyle & LVS_EX_ONECLICKACTIVATE)) NotifyActivate(h, LVN_ITEMACTIVATE, i);
      } else {
        NotifyActivate(h, static_cast<UINT>(NM_DBLCLK), i);
        if (i >= 0 && !(StateOf(h)->exStyle & LVS_EX_ONECLICKACTIVATE)) NotifyActivate(h, LVN_ITEMACTIVATE, i);
      }
      return 0;
    }
    case WM_KEYDOWN: {
      NMLVKEYDOWN kd{};
      kd.wVKey = static_cast<WORD>(wp);
      SendNotify(h, &kd.hdr, LVN_KEYDOWN);
      s = StateOf(h);
      n = static_cast<int>(s->rows.size());
      int focus = NextItem(*s, -1, LVNI_FOCUSED);
      if (wp == VK_RETURN) {
        NMHDR hdr{};
        SendNotify(h, &hdr, static_cast<UINT>(NM_RETURN));
        if (focus >= 0) NotifyActivate(h, LVN_ITEMACTIVATE, focus);
        return 0;
      }
      int target = focus;
      if (wp == VK_UP)
        target = std::max(0, focus - 1);
      else if (wp == VK_DOWN)
        target = std::min(n - 1, focus + 1);
      else if (wp == VK_HOME)
        target = 0;
      else if (wp == VK_END)
        target = n - 1;
      else
        return 0;
      if (target < 0 || target == focus) return 0;
      for (int k = 0; k < n; ++k)
        if (k != target && (StateOf(h)->rows[static_cast<size_t>(k)].state & (LVIS_SELECTED | LVIS_FOCUSED)))
          ChangeState(h, k, LVIS_SELECTED | LVIS_FOCUSED, 0);
      ChangeState(h, target, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      return 0;
    }
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

}  // namespace

void RegisterListViewClass() {
  WNDCLASSW wc{};
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
  wc.lpfnWndProc = ListViewProc;
  wc.lpszClassName = WC_LISTVIEWW;
  RegisterClassInternal(&wc, true);
}

// The rows' first texts and the first selected row (for the test driver).
bool ListViewRows(HWND h, std::vector<std::u16string>* rows, int* selected) {
  WCHAR cls[32];
  int k = GetClassNameW(h, cls, 32);
  if (std::u16string(cls, static_cast<size_t>(std::max(0, k))) != WC_LISTVIEWW) return false;
  LRESULT n = SendMessageW(h, LVM_GETITEMCOUNT, 0, 0);
  rows->clear();
  for (LRESULT i = 0; i < n; ++i) {
    WCHAR buf[260];
    LVITEMW it{};
    it.pszText = buf;
    it.cchTextMax = 260;
    SendMessageW(h, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
    rows->push_back(buf);
  }
  *selected = static_cast<int>(SendMessageW(h, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  return true;
}

int ListViewRowTop(HWND h, int row) {
  RECT r{};
  SendMessageW(h, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  return r.top;
}

}  // namespace plat::win
