// The list view in report mode (see plat/commctrl.h for what it tells its parent).
#include <algorithm>
#include <cstring>
#include <mutex>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/commctrl.h"
#include "plat/metrics.h"

namespace plat::win {

ATOM RegisterClassInternal(const WNDCLASSW* wc, bool system);

namespace {

constexpr int kRowHeight = 16;
constexpr int kHeaderHeight = 20;
// A cell's text lies between these margins of its column.
constexpr int kCellTextLeft = 4;
constexpr int kCellTextRight = 2;

struct Row {
  std::vector<std::u16string> texts;  // one per column (sub-item)
  std::vector<bool> callback;         // cells whose text the parent gives (LPSTR_TEXTCALLBACKW)
  int image = 0;
  LPARAM param = 0;
  UINT state = 0;
};

struct Column {
  std::u16string text;
  int width = 60;
  int fmt = LVCFMT_LEFT;
  // The last fit to the texts: the texts measured, in which font, and the widest of them (-1:
  // none yet). A column fitted again to the same texts takes that width without measuring.
  std::vector<std::u16string> fitTexts;
  HGDIOBJ fitFont = nullptr;
  int fitWidest = -1;
};

struct ViewState : ControlState {
  std::vector<Row> rows;
  std::vector<Column> columns;
  DWORD exStyle = 0;
  HANDLE images[2] = {nullptr, nullptr};
  int rowHeight = kRowHeight;  // owner-drawn views: the height their parent answers
  int mark = -1;               // the selection mark
  int top = 0;                 // the first row shown (report views scroll by whole rows)
  int left = 0;                // pixels the columns are scrolled left
  int dragFrom = -1;           // while a scroll bar's thumb is dragged: the tap's offset into it
  bool dragSideways = false;   // the thumb dragged is the horizontal bar's
};

// At once for a view of the calling thread found before, else looked up under the lock.
ViewState* StateOf(HWND h) { return ControlStateOf<ViewState>(h); }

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

bool IsCallback(LPCWSTR text) { return text == LPSTR_TEXTCALLBACKW; }

// Sets a cell's text, or makes it a cell the parent is asked for; false when the cell held
// that text already (nothing to draw again; a cell asked of the parent may answer anew, so
// setting one always counts).
bool SetCell(Row& r, size_t sub, LPCWSTR text) {
  if (sub >= r.texts.size()) r.texts.resize(sub + 1);
  if (sub >= r.callback.size()) r.callback.resize(sub + 1, false);
  const bool callback = IsCallback(text);
  const std::u16string_view value = callback || !text ? std::u16string_view() : std::u16string_view(text);
  if (!callback && !r.callback[sub] && r.texts[sub] == value) return false;
  r.callback[sub] = callback;
  r.texts[sub] = value;
  return true;
}

// A cell's text: kept, or asked of the parent with LVN_GETDISPINFOW (kept from then on when
// the answer says LVIF_DI_SETITEM).
std::u16string CellText(HWND h, int item, int sub) {
  auto* s = StateOf(h);
  if (!s || item < 0 || item >= static_cast<int>(s->rows.size()) || sub < 0) return {};
  const Row& r = s->rows[static_cast<size_t>(item)];
  size_t k = static_cast<size_t>(sub);
  if (k >= r.callback.size() || !r.callback[k]) return k < r.texts.size() ? r.texts[k] : std::u16string();
  WCHAR buf[260] = {};
  NMLVDISPINFOW di{};
  di.item.mask = LVIF_TEXT;
  di.item.iItem = item;
  di.item.iSubItem = sub;
  di.item.lParam = r.param;
  di.item.state = r.state;
  di.item.pszText = buf;
  di.item.cchTextMax = 260;
  SendNotify(h, &di.hdr, LVN_GETDISPINFOW);
  std::u16string text;
  // The parent may point pszText at a text of its own instead of filling the buffer.
  if (di.item.pszText && !IsCallback(di.item.pszText))
    for (int i = 0; i < 260 && di.item.pszText[i]; ++i) text.push_back(di.item.pszText[i]);
  s = StateOf(h);
  if ((di.item.mask & LVIF_DI_SETITEM) && item < static_cast<int>(s->rows.size()))
    SetCell(s->rows[static_cast<size_t>(item)], k, text.c_str());
  return text;
}

int ColumnLeft(const ViewState& s, size_t c) {
  int left = 0;
  for (size_t i = 0; i < c && i < s.columns.size(); ++i) left += s.columns[i].width;
  return left;
}

int ColumnsWidth(const ViewState& s) { return ColumnLeft(s, s.columns.size()); }

// The small icons' width (0 without a small-icon list).
int IconWidth(const ViewState& s) {
  int cx = 0, cy = 0;
  auto small = reinterpret_cast<HIMAGELIST>(s.images[LVSIL_SMALL]);
  return small && ListImageSize(small, &cx, &cy) ? cx : 0;
}

// Where the scroll bars stand. The vertical bar stands at the right edge while there are more
// rows than fit, the horizontal bar along the bottom while the columns are wider than the
// rows' room; each bar narrows the room the other one measures, and where both stand the
// square in the corner belongs to neither. The rows, the header and the hit test end at the bars.
struct Layout {
  bool vbar = false, hbar = false;
  int width = 0;     // the rows' width: the client area less the vertical bar
  int bottom = 0;    // the rows' bottom: the client area less the horizontal bar
  int perPage = 1;   // rows wholly shown below the header (at least one)
  int height = 0;    // the client area's
  int clientWidth = 0;
};

Layout LayoutOf(HWND h, const ViewState& s) {
  RECT client{};
  GetClientRect(h, &client);
  const int head = HeaderHeight(h), rows = static_cast<int>(s.rows.size()), columns = ColumnsWidth(s);
  const int barWidth = GetSystemMetrics(SM_CXVSCROLL), barHeight = GetSystemMetrics(SM_CYHSCROLL);
  auto perPage = [&](int bottom) { return std::max(1, (bottom - head) / std::max(1, s.rowHeight)); };
  Layout l;
  l.vbar = rows > perPage(client.bottom);
  l.hbar = columns > client.right - (l.vbar ? barWidth : 0);
  if (l.hbar && !l.vbar) l.vbar = rows > perPage(client.bottom - barHeight);
  l.width = client.right - (l.vbar ? barWidth : 0);
  l.bottom = client.bottom - (l.hbar ? barHeight : 0);
  l.perPage = perPage(l.bottom);
  l.height = client.bottom;
  l.clientWidth = client.right;
  return l;
}

// Rows wholly inside the rows' room below the header (LVM_GETCOUNTPERPAGE; at least one).
int PerPage(HWND h, const ViewState& s) { return LayoutOf(h, s).perPage; }

int MaxTop(HWND h, const ViewState& s) { return std::max(0, static_cast<int>(s.rows.size()) - PerPage(h, s)); }

int TopRow(HWND h, const ViewState& s) { return std::clamp(s.top, 0, MaxTop(h, s)); }

int RowsWidth(HWND h, const ViewState& s) { return LayoutOf(h, s).width; }

// Sideways the view scrolls by pixels: `left` is how far the columns are moved left.
int MaxLeft(HWND h, const ViewState& s) { return std::max(0, ColumnsWidth(s) - RowsWidth(h, s)); }

int LeftPos(HWND h, const ViewState& s) { return std::clamp(s.left, 0, MaxLeft(h, s)); }

// An arrow of the horizontal bar moves the view this many pixels.
constexpr int kLineWidth = 8;

BarParts Bar(HWND h, const ViewState& s) {
  const Layout l = LayoutOf(h, s);
  const int width = GetSystemMetrics(SM_CXVSCROLL);
  return VerticalBar(RECT{l.clientWidth - width, 0, l.clientWidth, l.bottom}, static_cast<int>(s.rows.size()),
                     l.perPage, TopRow(h, s));
}

BarParts HBar(HWND h, const ViewState& s) {
  const Layout l = LayoutOf(h, s);
  const int height = GetSystemMetrics(SM_CYHSCROLL);
  return HorizontalBar(RECT{0, l.height - height, l.width, l.height}, ColumnsWidth(s), l.width, LeftPos(h, s));
}

// Scrolls so that `top` is the first row shown (kept within the rows).
void ScrollTo(HWND h, int top) {
  auto* s = StateOf(h);
  top = std::clamp(top, 0, MaxTop(h, *s));
  if (top == TopRow(h, *s)) return;
  s->top = top;
  InvalidateRect(h, nullptr, FALSE);
}

// Scrolls sideways so that the columns are moved `left` pixels left (kept within them).
void ScrollLeftTo(HWND h, int left) {
  auto* s = StateOf(h);
  left = std::clamp(left, 0, MaxLeft(h, *s));
  if (left == s->left) return;
  s->left = left;
  InvalidateRect(h, nullptr, FALSE);
}

// After the columns or the size changed: the view keeps within the columns (the bar's
// position shrinks with its range), and is drawn again.
void KeepInColumns(HWND h) {
  auto* s = StateOf(h);
  s->left = LeftPos(h, *s);
  InvalidateRect(h, nullptr, FALSE);
}

// LVM_ENSUREVISIBLE: the least scroll that shows the row whole (or in part, when that is
// allowed and it is); the view stays where it is sideways.
void EnsureVisible(HWND h, int item, bool partialOk) {
  auto* s = StateOf(h);
  int top = TopRow(h, *s), page = PerPage(h, *s);
  if (item < top) {
    ScrollTo(h, item);
  } else if (item >= top + page) {
    int shown = HeaderHeight(h) + (item - top) * s->rowHeight;
    if (partialOk && shown < LayoutOf(h, *s).bottom) return;
    ScrollTo(h, item - page + 1);
  }
}

// The rectangles of a row's parts (LVIR_*): the whole row, column 0's picture and label, in
// the client area's coordinates (moved left by the sideways scroll).
RECT PartRect(HWND h, const ViewState& s, int item, int code) {
  int top = HeaderHeight(h) + (item - TopRow(h, s)) * s.rowHeight;
  int icon = IconWidth(s);
  int x = -LeftPos(h, s);
  int iconLeft = x + (icon ? 2 : 0);
  int width = RowsWidth(h, s);
  int col0 = x + (s.columns.empty() ? width : s.columns[0].width);
  switch (code) {
    case LVIR_ICON:
      return RECT{iconLeft, top, iconLeft + icon, top + s.rowHeight};
    case LVIR_LABEL:
      return RECT{iconLeft + icon, top, std::max(iconLeft + icon, col0), top + s.rowHeight};
    case LVIR_SELECTBOUNDS:
      return RECT{iconLeft, top, std::max(iconLeft + icon, col0), top + s.rowHeight};
    default:
      // The row spans the rows' width, or the columns when they are wider.
      return RECT{x, top, x + std::max(width - x, ColumnsWidth(s)), top + s.rowHeight};
  }
}

// What lies at a point of the client area (LVM_HITTEST).
int HitTest(HWND h, LVHITTESTINFO* ht) {
  auto* s = StateOf(h);
  const Layout l = LayoutOf(h, *s);
  POINT p = ht->pt;
  ht->flags = 0;
  ht->iItem = -1;
  ht->iSubItem = 0;
  if (p.y < 0) ht->flags |= LVHT_ABOVE;
  if (p.y >= l.bottom) ht->flags |= LVHT_BELOW;  // the horizontal bar lies outside the rows
  if (p.x < 0) ht->flags |= LVHT_TOLEFT;
  if (p.x >= l.width) ht->flags |= LVHT_TORIGHT;  // the vertical bar too
  if (ht->flags) return -1;
  int head = HeaderHeight(h);
  int n = static_cast<int>(s->rows.size());
  int row = p.y < head ? -1 : TopRow(h, *s) + (p.y - head) / s->rowHeight;
  int x = p.x + LeftPos(h, *s);  // the point in the columns
  bool beside = !s->columns.empty() && x >= ColumnsWidth(*s);
  if (row < 0 || row >= n || beside) {
    ht->flags = LVHT_NOWHERE;
    return -1;
  }
  RECT icon = PartRect(h, *s, row, LVIR_ICON);
  ht->flags = p.x >= icon.left && p.x < icon.right ? LVHT_ONITEMICON : LVHT_ONITEMLABEL;
  for (size_t c = 0; c < s->columns.size(); ++c)
    if (x >= ColumnLeft(*s, c) && x < ColumnLeft(*s, c + 1)) ht->iSubItem = static_cast<int>(c);
  ht->iItem = row;
  return row;
}

// Rows: the row moved to `at` keeps the selection mark with it.
void MarkInserted(ViewState& s, int at) {
  if (s.mark >= at) ++s.mark;
}
void MarkDeleted(ViewState& s, int at) {
  if (s.mark == at)
    s.mark = -1;
  else if (s.mark > at)
    --s.mark;
}

// LVS_SORTASCENDING: rows stay in the order of column 0's text without regard to case; a row
// goes after the rows whose text equals its own.
bool Sorted(HWND h) { return (StyleOf(h) & LVS_SORTASCENDING) != 0; }

int SortedPlace(const ViewState& s, const std::u16string& text) {
  std::u16string key = UpperKey(text);
  auto at = std::upper_bound(s.rows.begin(), s.rows.end(), key, [](const std::u16string& k, const Row& r) {
    return k < UpperKey(r.texts.empty() ? std::u16string() : r.texts[0]);
  });
  return static_cast<int>(at - s.rows.begin());
}

// A sorted view's row whose text changed moves to its place; the selection mark goes with it.
void Resort(ViewState& s, int item) {
  Row row = std::move(s.rows[static_cast<size_t>(item)]);
  s.rows.erase(s.rows.begin() + item);
  bool marked = s.mark == item;
  MarkDeleted(s, item);
  int at = SortedPlace(s, row.texts.empty() ? std::u16string() : row.texts[0]);
  s.rows.insert(s.rows.begin() + at, std::move(row));
  MarkInserted(s, at);
  if (marked) s.mark = at;
}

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
    int left = -LeftPos(h, *s);  // the header moves sideways with the rows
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
  // Only the rows from the first one shown to the client area's bottom are drawn (and, in an
  // owner-drawn view, asked for); a view drawn nowhere that asks no one has no row to visit.
  const size_t first = owner || p.drawn ? static_cast<size_t>(TopRow(h, *s)) : s->rows.size();
  for (size_t i = first; i < s->rows.size(); ++i) {
    int top = PartRect(h, *s, static_cast<int>(i), LVIR_BOUNDS).top;
    if (top >= p.rc.bottom) break;
    // What the row is (the parent may change the rows while it draws one).
    struct {
      UINT state;
      LPARAM param;
      int image;
      size_t cells;
    } const row{s->rows[i].state, s->rows[i].param, s->rows[i].image, s->rows[i].texts.size()};
    RECT r = PartRect(h, *s, static_cast<int>(i), LVIR_BOUNDS);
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
    // The small-icon list's picture at the start of the row, the first column's text after it.
    auto small = reinterpret_cast<HIMAGELIST>(s->images[LVSIL_SMALL]);
    RECT icon = PartRect(h, *s, static_cast<int>(i), LVIR_ICON);
    int icx = 0, icy = 0;
    if (small && ListImageSize(small, &icx, &icy))
      DrawListImage(small, row.image, p.dc, icon.left, r.top + (s->rowHeight - icy) / 2);
    RECT label = PartRect(h, *s, static_cast<int>(i), LVIR_LABEL);
    size_t columns = std::max<size_t>(1, s->columns.size());
    const int shift = LeftPos(h, *s);
    for (size_t c = 0; c < columns && c < row.cells; ++c) {
      int left = c == 0 ? label.left : ColumnLeft(*s, c) - shift;
      int right = s->columns.empty() ? label.right : ColumnLeft(*s, c + 1) - shift;
      RECT t{left + kCellTextLeft, r.top, right - kCellTextRight, r.bottom};
      std::u16string text = CellText(h, static_cast<int>(i), static_cast<int>(c));
      s = StateOf(h);
      DrawLabel(p.dc, text, t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS,
                GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    }
  }
  if (!p.drawn) return;
  const Layout l = LayoutOf(h, *s);
  if (p.drawn && l.vbar) PaintBar(p.dc, Bar(h, *s), false);
  if (p.drawn && l.hbar) PaintBar(p.dc, HBar(h, *s), true);
  if (p.drawn && l.vbar && l.hbar)
    FillColor(p.dc, RECT{l.width, l.bottom, l.clientWidth, l.height}, GetSysColor(COLOR_BTNFACE));
  if (p.drawn && (StyleOf(h) & WS_BORDER)) FrameColor(p.dc, p.rc, GetSysColor(COLOR_WINDOWFRAME));
}

// Makes `target` the only selected row, with the focus and the selection mark (a tap or an
// arrow key).
void SelectOnly(HWND h, int target) {
  int n = static_cast<int>(StateOf(h)->rows.size());
  for (int k = 0; k < n; ++k)
    if (k != target && (StateOf(h)->rows[static_cast<size_t>(k)].state & (LVIS_SELECTED | LVIS_FOCUSED)))
      ChangeState(h, k, LVIS_SELECTED | LVIS_FOCUSED, 0);
  if (ChangeState(h, target, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED)) StateOf(h)->mark = target;
}

// LVM_SORTITEMS: the rows in the order of the program's comparison (stable); the selection
// mark stays with its row.
BOOL SortRows(HWND h, PFNLVCOMPARE compare, LPARAM sortParam) {
  if (!compare) return FALSE;
  std::vector<LPARAM> params;
  for (auto& r : StateOf(h)->rows) params.push_back(r.param);
  std::vector<size_t> order(params.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return compare(params[a], params[b], sortParam) < 0; });
  auto* s = StateOf(h);
  if (s->rows.size() != order.size()) return FALSE;  // the comparison changed the rows
  std::vector<Row> sorted;
  sorted.reserve(order.size());
  int mark = -1;
  for (size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(std::move(s->rows[order[i]]));
    if (static_cast<int>(order[i]) == s->mark) mark = static_cast<int>(i);
  }
  s->rows = std::move(sorted);
  s->mark = mark;
  InvalidateRect(h, nullptr, FALSE);
  return TRUE;
}

bool SameStart(const std::u16string& text, const std::u16string& what, bool partial) {
  if (partial ? text.size() < what.size() : text.size() != what.size()) return false;
  return UpperKey(text.substr(0, what.size())) == UpperKey(what);
}

// LVM_FINDITEMW: the first row after `start` that matches, going round with LVFI_WRAP.
int FindRow(HWND h, int start, const LVFINDINFOW* f) {
  if (!f) return -1;
  int n = static_cast<int>(StateOf(h)->rows.size());
  std::u16string what = (f->flags & (LVFI_STRING | LVFI_PARTIAL)) && f->psz ? std::u16string(f->psz) : u"";
  int first = std::max(0, start + 1);
  int count = (f->flags & LVFI_WRAP) ? n : n - first;
  for (int k = 0; k < count; ++k) {
    int i = (first + k) % std::max(1, n);
    if (i >= static_cast<int>(StateOf(h)->rows.size())) break;
    if (f->flags & LVFI_PARAM) {
      if (StateOf(h)->rows[static_cast<size_t>(i)].param == f->lParam) return i;
    } else if (f->flags & (LVFI_STRING | LVFI_PARTIAL)) {
      if (SameStart(CellText(h, i, 0), what, (f->flags & LVFI_PARTIAL) != 0)) return i;
    }
  }
  return -1;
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
    case kListViewColumns:
      return static_cast<LRESULT>(s->columns.size());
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
      for (auto& r : s->rows) {
        if (static_cast<int>(r.texts.size()) > at) r.texts.insert(r.texts.begin() + at, std::u16string());
        if (static_cast<int>(r.callback.size()) > at) r.callback.insert(r.callback.begin() + at, false);
      }
      KeepInColumns(h);
      return at;
    }
    case LVM_GETCOLUMNW: {
      // A column's format, width and title (cut at the caller's room); FALSE past the last.
      auto* c = reinterpret_cast<LVCOLUMNW*>(lp);
      const int k = static_cast<int>(wp);
      if (!c || k < 0 || k >= static_cast<int>(s->columns.size())) return FALSE;
      const Column& col = s->columns[static_cast<size_t>(k)];
      if (c->mask & LVCF_FMT) c->fmt = col.fmt;
      if (c->mask & LVCF_WIDTH) c->cx = col.width;
      if (c->mask & LVCF_SUBITEM) c->iSubItem = k;
      if ((c->mask & LVCF_TEXT) && c->pszText && c->cchTextMax > 0) {
        const size_t n = std::min(col.text.size(), static_cast<size_t>(c->cchTextMax - 1));
        std::copy_n(col.text.data(), n, c->pszText);
        c->pszText[n] = 0;
      }
      return TRUE;
    }
    case LVM_DELETECOLUMN: {
      int c = static_cast<int>(wp);
      if (c < 0 || c >= static_cast<int>(s->columns.size())) return FALSE;
      s->columns.erase(s->columns.begin() + c);
      for (auto& r : s->rows) {
        if (static_cast<int>(r.texts.size()) > c) r.texts.erase(r.texts.begin() + c);
        if (static_cast<int>(r.callback.size()) > c) r.callback.erase(r.callback.begin() + c);
      }
      KeepInColumns(h);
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
        // Sized to the widest text of the column (the header's too when asked), measured in
        // the view's font, with the margins a cell draws its text between; the first column
        // also holds the small icon before its text.
        std::vector<std::u16string> texts;
        if (width == LVSCW_AUTOSIZE_USEHEADER) texts.push_back(s->columns[static_cast<size_t>(c)].text);
        for (int r = 0; r < n; ++r) texts.push_back(CellText(h, r, c));
        s = StateOf(h);
        if (!s || c >= static_cast<int>(s->columns.size())) return FALSE;
        int widest = 0;
        HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(h, WM_GETFONT, 0, 0));
        s = StateOf(h);
        if (!s || c >= static_cast<int>(s->columns.size())) return FALSE;
        const Column& fitted = s->columns[static_cast<size_t>(c)];
        if (fitted.fitWidest >= 0 && fitted.fitFont == font && fitted.fitTexts == texts) {
          widest = fitted.fitWidest;
        } else {
          HDC dc = CreateCompatibleDC(nullptr);
          HGDIOBJ old = font && dc ? SelectObject(dc, font) : nullptr;
          bool measured = dc != nullptr;
          for (const auto& t : texts) {
            SIZE size{};
            if (dc && GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &size))
              widest = std::max<int>(widest, size.cx);
            else
              measured = false;
          }
          if (old) SelectObject(dc, old);
          if (dc) DeleteDC(dc);
          s = StateOf(h);
          if (!s || c >= static_cast<int>(s->columns.size())) return FALSE;
          Column& column = s->columns[static_cast<size_t>(c)];
          column.fitTexts = measured ? std::move(texts) : std::vector<std::u16string>();
          column.fitFont = font;
          column.fitWidest = measured ? widest : -1;
        }
        const int icon = c == 0 ? IconWidth(*s) : 0;
        width = widest + kCellTextLeft + kCellTextRight + (icon ? icon + 2 : 0);
      }
      s = StateOf(h);
      if (c >= static_cast<int>(s->columns.size())) return FALSE;
      // The width it has already: the view stays as drawn.
      if (s->columns[static_cast<size_t>(c)].width == width) return TRUE;
      s->columns[static_cast<size_t>(c)].width = width;
      KeepInColumns(h);
      return TRUE;
    }
    case LVM_INSERTITEMW: {
      auto* it = reinterpret_cast<const LVITEMW*>(lp);
      if (!it || it->iSubItem != 0) return -1;
      bool text = (it->mask & LVIF_TEXT) && it->pszText;
      // A sorted view orders by texts it holds: a callback text has no place in it.
      if (Sorted(h) && text && IsCallback(it->pszText)) return -1;
      int at = Sorted(h) ? SortedPlace(*s, text ? std::u16string(it->pszText) : std::u16string())
                         : std::clamp(it->iItem, 0, n);
      Row r;
      r.texts.assign(std::max<size_t>(1, s->columns.size()), std::u16string());
      r.callback.assign(r.texts.size(), false);
      if ((it->mask & LVIF_TEXT) && it->pszText) SetCell(r, 0, it->pszText);
      if (it->mask & LVIF_IMAGE) r.image = it->iImage;
      if (it->mask & LVIF_PARAM) r.param = it->lParam;
      if (it->mask & LVIF_STATE) r.state = it->state & it->stateMask;
      s->rows.insert(s->rows.begin() + at, std::move(r));
      MarkInserted(*s, at);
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
      bool text = msg == LVM_SETITEMTEXTW || (it->mask & LVIF_TEXT);
      bool resort = text && it->iSubItem == 0 && Sorted(h);
      if (resort && IsCallback(it->pszText)) return FALSE;
      // Only a change is drawn again: a text set to what the cell shows already (a status
      // page's tick writing the same values) leaves the view valid.
      bool changed = text && SetCell(r, static_cast<size_t>(it->iSubItem), it->pszText);
      if (msg == LVM_SETITEMW) {
        if ((it->mask & LVIF_IMAGE) && r.image != it->iImage) {
          r.image = it->iImage;
          changed = true;
        }
        // The item data reaches an owner-drawn row's drawing.
        if ((it->mask & LVIF_PARAM) && r.param != it->lParam) {
          r.param = it->lParam;
          changed = true;
        }
        if (it->mask & LVIF_STATE) SetState(h, i, it->stateMask, it->state);
      }
      if (!changed) return TRUE;
      s = StateOf(h);
      if (resort && i < static_cast<int>(s->rows.size())) Resort(*s, i);
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case LVM_GETITEMW:
    case LVM_GETITEMTEXTW: {
      auto* it = reinterpret_cast<LVITEMW*>(lp);
      int i = msg == LVM_GETITEMW ? (it ? it->iItem : -1) : static_cast<int>(wp);
      if (!it || i < 0 || i >= n || it->iSubItem < 0) return msg == LVM_GETITEMW ? FALSE : 0;
      std::u16string text;
      if (msg == LVM_GETITEMTEXTW || (it->mask & LVIF_TEXT)) text = CellText(h, i, it->iSubItem);
      s = StateOf(h);
      if (i >= static_cast<int>(s->rows.size())) return msg == LVM_GETITEMW ? FALSE : 0;
      const Row& r = s->rows[static_cast<size_t>(i)];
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
      if (i < static_cast<int>(s->rows.size())) {
        s->rows.erase(s->rows.begin() + i);
        MarkDeleted(*s, i);
        s->top = TopRow(h, *s);
      }
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case LVM_DELETEALLITEMS: {
      // LVN_DELETEALLITEMS first; unless the parent answers TRUE, each item is told too.
      bool quiet = NotifyItem(h, LVN_DELETEALLITEMS, -1) != 0;
      if (!quiet)
        for (int i = 0; i < n; ++i) NotifyItem(h, LVN_DELETEITEM, i);
      StateOf(h)->rows.clear();
      StateOf(h)->mark = -1;
      StateOf(h)->top = 0;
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
    case LVM_GETSELECTIONMARK:
      return s->mark;
    case LVM_SETSELECTIONMARK: {
      int old = s->mark;
      int i = static_cast<int>(static_cast<LONG>(lp));
      s->mark = i >= 0 && i < n ? i : -1;
      return old;
    }
    case LVM_GETITEMRECT: {
      int i = static_cast<int>(wp);
      auto* r = reinterpret_cast<RECT*>(lp);
      if (i < 0 || i >= n || !r || r->left < LVIR_BOUNDS || r->left > LVIR_SELECTBOUNDS) return FALSE;
      *r = PartRect(h, *s, i, r->left);
      return TRUE;
    }
    case LVM_GETSUBITEMRECT: {
      // top: the sub-item; left: the part. Column 0 answers as LVM_GETITEMRECT; another
      // column's cell is the column, its picture none.
      int i = static_cast<int>(wp);
      auto* r = reinterpret_cast<RECT*>(lp);
      if (i < 0 || i >= n || !r || r->top < 0 || r->left < LVIR_BOUNDS || r->left > LVIR_LABEL) return FALSE;
      size_t sub = static_cast<size_t>(r->top);
      if (sub == 0) {
        *r = PartRect(h, *s, i, r->left);
        return TRUE;
      }
      if (sub >= s->columns.size()) return FALSE;
      RECT row = PartRect(h, *s, i, LVIR_BOUNDS);
      int left = ColumnLeft(*s, sub) - LeftPos(h, *s);
      *r = RECT{left, row.top, r->left == LVIR_ICON ? left : left + s->columns[sub].width, row.bottom};
      return TRUE;
    }
    case LVM_HITTEST:
      return lp ? HitTest(h, reinterpret_cast<LVHITTESTINFO*>(lp)) : -1;
    case LVM_SORTITEMS:
      return SortRows(h, reinterpret_cast<PFNLVCOMPARE>(lp), static_cast<LPARAM>(wp));
    case LVM_FINDITEMW:
      return FindRow(h, static_cast<int>(static_cast<LONG>(wp)), reinterpret_cast<const LVFINDINFOW*>(lp));
    case LVM_ENSUREVISIBLE:
      if (wp >= static_cast<WPARAM>(n)) return FALSE;
      EnsureVisible(h, static_cast<int>(wp), lp != 0);
      return TRUE;
    case LVM_SCROLL: {
      // Sideways by dx pixels; down by dy pixels rounded to the nearest whole row.
      ScrollLeftTo(h, LeftPos(h, *s) + static_cast<int>(static_cast<LONG>(wp)));
      s = StateOf(h);
      int dy = static_cast<int>(static_cast<LONG>(lp));
      int rows = (std::abs(dy) + s->rowHeight / 2) / s->rowHeight;
      ScrollTo(h, TopRow(h, *s) + (dy < 0 ? -rows : rows));
      return TRUE;
    }
    case LVM_GETORIGIN: {
      // The point of the view at the client area's top left: how far it is scrolled.
      auto* pt = reinterpret_cast<POINT*>(lp);
      if (!pt) return FALSE;
      *pt = POINT{LeftPos(h, *s), TopRow(h, *s) * s->rowHeight};
      return TRUE;
    }
    case kGetScrollInfo:
    case kSetScrollInfo: {
      auto* si = reinterpret_cast<SCROLLINFO*>(lp);
      if (!si || (wp != SB_HORZ && wp != SB_VERT)) return FALSE;
      const bool sideways = wp == SB_HORZ;
      if (msg == kSetScrollInfo) {
        // The view owns the range and the page; a position set scrolls the view there.
        if (si->fMask & SIF_POS) {
          if (sideways)
            ScrollLeftTo(h, si->nPos);
          else
            ScrollTo(h, si->nPos);
        }
        s = StateOf(h);
        return sideways ? LeftPos(h, *s) : TopRow(h, *s);
      }
      const Layout l = LayoutOf(h, *s);
      const int pos = sideways ? LeftPos(h, *s) : TopRow(h, *s);
      if (si->fMask & SIF_RANGE) {
        si->nMin = 0;
        si->nMax = std::max(0, (sideways ? ColumnsWidth(*s) : n) - 1);
      }
      if (si->fMask & SIF_PAGE) si->nPage = static_cast<UINT>(std::max(0, sideways ? l.width : l.perPage));
      if (si->fMask & SIF_POS) si->nPos = pos;
      if (si->fMask & SIF_TRACKPOS) si->nTrackPos = pos;
      return TRUE;
    }
    case WM_SIZE:
      KeepInColumns(h);
      return 0;
    case WM_HSCROLL: {
      int left = LeftPos(h, *s), page = RowsWidth(h, *s);
      switch (LOWORD(wp)) {
        case SB_LINELEFT: ScrollLeftTo(h, left - kLineWidth); break;
        case SB_LINERIGHT: ScrollLeftTo(h, left + kLineWidth); break;
        case SB_PAGELEFT: ScrollLeftTo(h, left - page); break;
        case SB_PAGERIGHT: ScrollLeftTo(h, left + page); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: ScrollLeftTo(h, static_cast<int>(HIWORD(wp))); break;
        case SB_LEFT: ScrollLeftTo(h, 0); break;
        case SB_RIGHT: ScrollLeftTo(h, ColumnsWidth(*s)); break;
        default: break;
      }
      return 0;
    }
    case LVM_GETTOPINDEX:
      return TopRow(h, *s);
    case LVM_GETCOUNTPERPAGE:
      return PerPage(h, *s);
    case WM_VSCROLL: {
      int top = TopRow(h, *s), page = PerPage(h, *s);
      switch (LOWORD(wp)) {
        case SB_LINEUP: ScrollTo(h, top - 1); break;
        case SB_LINEDOWN: ScrollTo(h, top + 1); break;
        case SB_PAGEUP: ScrollTo(h, top - page); break;
        case SB_PAGEDOWN: ScrollTo(h, top + page); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: ScrollTo(h, static_cast<int>(HIWORD(wp))); break;
        case SB_TOP: ScrollTo(h, 0); break;
        case SB_BOTTOM: ScrollTo(h, n); break;
        default: break;
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      // Dragging a thumb: the rows (or the columns) follow it in proportion to the trough.
      if (s->dragFrom < 0 || GetCapture() != h) return DefWindowProcW(h, msg, wp, lp);
      if (s->dragSideways)
        ScrollLeftTo(h, DraggedPosition(HBar(h, *s), s->dragFrom, GET_X_LPARAM(lp), MaxLeft(h, *s), true));
      else
        ScrollTo(h, DraggedPosition(Bar(h, *s), s->dragFrom, GET_Y_LPARAM(lp), MaxTop(h, *s), false));
      return 0;
    case WM_LBUTTONUP:
      if (s->dragFrom < 0) return DefWindowProcW(h, msg, wp, lp);
      s->dragFrom = -1;
      if (GetCapture() == h) ReleaseCapture();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      int y = GET_Y_LPARAM(lp);
      int x = GET_X_LPARAM(lp);
      const Layout l = LayoutOf(h, *s);
      if (l.vbar && x >= l.width) {
        // The vertical bar: a line at the arrows, a page in the trough, the thumb dragged
        // (the corner below it takes nothing).
        if (y >= l.bottom) return 0;
        BarParts b = Bar(h, *s);
        int top = TopRow(h, *s), page = l.perPage;
        if (y < b.less.bottom)
          ScrollTo(h, top - 1);
        else if (y >= b.more.top)
          ScrollTo(h, top + 1);
        else if (y < b.thumb.top)
          ScrollTo(h, top - page);
        else if (y >= b.thumb.bottom)
          ScrollTo(h, top + page);
        else if (msg == WM_LBUTTONDOWN) {
          s->dragFrom = y - b.thumb.top;
          s->dragSideways = false;
          SetCapture(h);
        }
        return 0;
      }
      if (l.hbar && y >= l.bottom) {
        // The horizontal bar the same way: a line, a page (the rows' width), the thumb.
        BarParts b = HBar(h, *s);
        int left = LeftPos(h, *s);
        if (x < b.less.right)
          ScrollLeftTo(h, left - kLineWidth);
        else if (x >= b.more.left)
          ScrollLeftTo(h, left + kLineWidth);
        else if (x < b.thumb.left)
          ScrollLeftTo(h, left - l.width);
        else if (x >= b.thumb.right)
          ScrollLeftTo(h, left + l.width);
        else if (msg == WM_LBUTTONDOWN) {
          s->dragFrom = x - b.thumb.left;
          s->dragSideways = true;
          SetCapture(h);
        }
        return 0;
      }
      if (GetFocus() != h) SetFocus(h);
      if (y < HeaderHeight(h)) {
        if (msg != WM_LBUTTONDOWN) return 0;
        int left = -LeftPos(h, *s);
        for (size_t c = 0; c < s->columns.size(); ++c) {
          left += s->columns[c].width;
          if (x < left) {
            NotifyItem(h, LVN_COLUMNCLICK, -1, static_cast<int>(c));
            break;
          }
        }
        return 0;
      }
      LVHITTESTINFO ht{};
      ht.pt = POINT{x, y};
      int i = HitTest(h, &ht);
      if (msg == WM_LBUTTONDOWN) {
        if (i >= 0) {
          SelectOnly(h, i);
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
      int top = TopRow(h, *s), page = PerPage(h, *s);
      if (wp == VK_NEXT)  // to the page's last row, or a page on from there
        target = std::min(n - 1, focus < top + page - 1 ? top + page - 1 : focus + page - 1);
      else if (wp == VK_PRIOR)  // to the page's first row, or a page back from there
        target = std::max(0, focus > top ? top : focus - page + 1);
      else if (wp == VK_UP)
        target = std::max(0, focus - 1);
      else if (wp == VK_DOWN)
        target = std::min(n - 1, focus + 1);
      else if (wp == VK_HOME)
        target = 0;
      else if (wp == VK_END)
        target = n - 1;
      else
        return 0;
      if (target < 0) return 0;
      if (target != focus) SelectOnly(h, target);
      EnsureVisible(h, target, false);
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

int ListViewRowTop(HWND h, int row) {
  RECT r{};
  SendMessageW(h, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  return r.top;
}

}  // namespace plat::win
