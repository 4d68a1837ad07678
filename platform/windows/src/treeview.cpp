// The tree view (see plat/commctrl.h for its look and what it tells its parent).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "gdi_internal.h"
#include "internal.h"
#include "kvwin/shell.h"
#include "plat/commctrl.h"

namespace plat::win {

// Implements a tree view window class: items live in a per-window map keyed by id, and ordered
// lists of ids give the tree its shape. A message reaches the window procedure, which changes that
// state, marks the window for painting and tells the parent through WM_NOTIFY. Painting, hit
// testing and keyboard moves start from the same flattened list of shown items, so a row number
// means the same to each of them. Rows are worked out on demand and nothing scrolls: row 0 is at
// the top of the client area. The parent's code runs inside a notification and can change the
// tree.
ATOM RegisterClassInternal(const WNDCLASSW* wc, bool system);

namespace {

// Width in pixels of one level's column, which holds the joint lines and the button to the left of
// the item itself.
constexpr int kIndent = 19;
// Rows keep at least this height with a small image list or with none.
constexpr int kMinItemHeight = 16;
// An odd size, so the button has a middle pixel for its plus and minus strokes.
constexpr int kButton = 9;

// One node. Its links are ids and not pointers, so following one goes through the map, and a
// deleted item is simply not found.
struct Item {
  DWORD parent = 0;  // 0: a top-level item
  std::vector<DWORD> children;
  std::u16string text;
  int image = 0;
  // Drawn in place of image while the item is the caret.
  int selectedImage = 0;
  int childrenSet = -1;  // cChildren as the program set it (-1: from the children)
  LPARAM param = 0;
  UINT state = 0;  // TVIS_EXPANDED, TVIS_EXPANDEDONCE, TVIS_BOLD, ... (TVIS_SELECTED: the caret)
};

// The map owns the items; roots and the children vectors hold the order among siblings. An id
// belongs in the list of its parent, or in roots, for as long as it is in the map. caret,
// dropHilite and pressed are 0 or the id of an item, and DeleteTree clears them when that item
// goes.
struct TreeState : ControlState {
  std::unordered_map<DWORD, Item> items;
  std::vector<DWORD> roots;
  DWORD caret = 0;
  DWORD dropHilite = 0;
  HANDLE images = nullptr;  // the normal image list
  bool down = false;        // a tap's button is down (its button-up ends the tap)
  DWORD pressed = 0;        // the item a tap went down on
};

// Item handles are unique in the process, so a handle never names another tree's item.
std::atomic<DWORD> g_nextItem{0x100};

// A handle is the id widened to pointer size and is never dereferenced; HV takes the low 32 bits
// back.
HTREEITEM HT(DWORD v) { return reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(v)); }
DWORD HV(HTREEITEM h) { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(h)); }

TreeState* StateOf(HWND h) { return ControlStateOf<TreeState>(h); }

// The pointer holds until the item is erased, since other inserts do not move map nodes. Look the
// item up again after anything that can run the parent's code.
Item* ItemOf(TreeState& s, DWORD id) {
  auto it = s.items.find(id);
  return it == s.items.end() ? nullptr : &it->second;
}

// A count set by the program wins over the real list, so an item set to 1 shows a button before it
// has any children, and one set to 0 hides those it has.
bool HasChildren(const Item& i) { return i.childrenSet >= 0 ? i.childrenSet > 0 : !i.children.empty(); }

// Returns the live list that holds the item, so callers can erase from it. The parent must still
// be in the map, which is why deletion works from the children up.
std::vector<DWORD>& Siblings(TreeState& s, const Item& i) {
  if (i.parent) return s.items[i.parent].children;
  return s.roots;
}

// Counts the steps up to a top-level item: 0 for a root, 2 for a grandchild. An unknown id gives 0
// as well.
int Depth(TreeState& s, DWORD id) {
  int d = 0;
  for (Item* i = ItemOf(s, id); i && i->parent; i = ItemOf(s, i->parent)) ++d;
  return d;
}

// The items shown (every ancestor expanded), top to bottom.
void Shown(TreeState& s, const std::vector<DWORD>& level, std::vector<DWORD>* out) {
  // An item goes out before its children, so an index in the result is a row number. With A
  // expanded over A1, and B after A, the list is A, A1, B.
  for (DWORD id : level) {
    out->push_back(id);
    Item& i = s.items[id];
    if ((i.state & TVIS_EXPANDED) && !i.children.empty()) Shown(s, i.children, out);
  }
}

std::vector<DWORD> ShownItems(TreeState& s) {
  std::vector<DWORD> out;
  Shown(s, s.roots, &out);
  return out;
}

// Walks up from the item, so an item is not its own descendant.
bool IsDescendant(TreeState& s, DWORD id, DWORD ancestor) {
  for (Item* i = ItemOf(s, id); i && i->parent; i = ItemOf(s, i->parent))
    if (i->parent == ancestor) return true;
  return false;
}

// ---- Geometry -------------------------------------------------------------------------------

struct Layout {
  int itemHeight = kMinItemHeight;
  int imageCx = 0, imageCy = 0;
  bool rootExtra = false;  // a level of indent for the top-level items' lines and buttons
};

// The measures shared by all rows. They depend on the style and image list of the moment, so
// callers fetch them for each operation and do not keep them.
Layout LayoutOf(HWND h, const TreeState& s) {
  Layout l;
  auto list = reinterpret_cast<HIMAGELIST>(s.images);
  // Pictures 16 high give rows of 18, while pictures 8 high would give 10 and so fall back to 16.
  if (list && ListImageSize(list, &l.imageCx, &l.imageCy)) l.itemHeight = std::max(kMinItemHeight, l.imageCy + 2);
  DWORD style = StyleOf(h);
  // TVS_LINESATROOT alone moves nothing; it needs lines or buttons to make room for.
  l.rootExtra = (style & TVS_LINESATROOT) && (style & (TVS_HASLINES | TVS_HASBUTTONS));
  return l;
}

// Measures on a screen device context with the font the control answers to WM_GETFONT, so widths
// are also available outside painting, for hit tests and rectangle queries.
int TextWidth(HWND h, const std::u16string& text) {
  HDC dc = GetDC(nullptr);
  if (HFONT f = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0))) SelectObject(dc, f);
  SIZE sz{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &sz);
  ReleaseDC(nullptr, dc);
  return sz.cx;
}

// An item's parts on its row (client coordinates).
struct Parts {
  RECT row{}, button{}, icon{}, label{};
  bool hasButton = false;
  int level = 0;  // x where the item's own column starts (its picture, or its text)
};

// Places one item from its row index. Paint, HitTest and the rectangle messages all use this, so
// what is drawn and what reacts to a tap stay in step; index must be the item's position in
// ShownItems.
Parts PartsOf(HWND h, TreeState& s, const Layout& l, DWORD id, int index) {
  Parts p;
  Item& i = s.items[id];
  int depth = Depth(s, id);
  RECT client{};
  GetClientRect(h, &client);
  int top = index * l.itemHeight;
  p.row = RECT{0, top, client.right, top + l.itemHeight};
  p.level = (depth + (l.rootExtra ? 1 : 0)) * kIndent;
  // Without the extra root column a top-level item has no room on its left, so it gets no button
  // even when it has children.
  p.hasButton = (StyleOf(h) & TVS_HASBUTTONS) && HasChildren(i) && (depth > 0 || l.rootExtra);
  // Centre of the column to the left of the item. At level 19 cx is 19 - 9 - 1 = 9, and the button
  // covers x from 5 to 13, nine pixels.
  int cx = p.level - kIndent / 2 - 1, cy = top + l.itemHeight / 2;
  p.button =
      p.hasButton ? RECT{cx - kButton / 2, cy - kButton / 2, cx + kButton / 2 + 1, cy + kButton / 2 + 1} : RECT{};
  p.icon = RECT{p.level, top, p.level + l.imageCx, top + l.itemHeight};
  // Two pixels separate picture and text; without an image list the text starts right at the
  // item's level.
  int textLeft = p.level + (l.imageCx ? l.imageCx + 2 : 0);
  // The extra 6 pixels leave a margin around the text, of which Paint puts 3 on the left.
  p.label = RECT{textLeft, top, textLeft + TextWidth(h, i.text) + 6, top + l.itemHeight};
  return p;
}

// Right and bottom edges are outside, so neighbouring rectangles never both claim a point.
bool In(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Fills in flags and hItem and returns the id of the row's item, or 0. The id is returned for a
// point anywhere along the row, so callers must look at the flags to learn which part was hit.
DWORD HitTest(HWND h, TVHITTESTINFO* ht) {
  auto* s = StateOf(h);
  RECT client{};
  GetClientRect(h, &client);
  POINT p = ht->pt;
  ht->flags = 0;
  ht->hItem = nullptr;
  if (p.y < 0) ht->flags |= TVHT_ABOVE;
  if (p.y >= client.bottom) ht->flags |= TVHT_BELOW;
  if (p.x < 0) ht->flags |= TVHT_TOLEFT;
  if (p.x >= client.right) ht->flags |= TVHT_TORIGHT;
  // A point outside the client area can carry two flags, such as above and to the left, and has no
  // item.
  if (ht->flags) return 0;
  Layout l = LayoutOf(h, *s);
  auto shown = ShownItems(*s);
  // The point is inside the client area here, so the division cannot go negative. With rows of 18,
  // y = 40 is row 2.
  int row = p.y / l.itemHeight;
  if (row >= static_cast<int>(shown.size())) {
    ht->flags = TVHT_NOWHERE;
    return 0;
  }
  DWORD id = shown[static_cast<size_t>(row)];
  Parts parts = PartsOf(h, *s, l, id, row);
  // The button lies within the indent, so it has to be tested first or it would be reported as
  // indent.
  if (parts.hasButton && In(parts.button, p))
    ht->flags = TVHT_ONITEMBUTTON;
  else if (p.x < parts.level)
    ht->flags = TVHT_ONITEMINDENT;
  else if (In(parts.icon, p))
    ht->flags = TVHT_ONITEMICON;
  else if (In(parts.label, p))
    ht->flags = TVHT_ONITEMLABEL;
  else
    ht->flags = TVHT_ONITEMRIGHT;
  ht->hItem = HT(id);
  return id;
}

// ---- Notifications --------------------------------------------------------------------------

LRESULT Notify(HWND h, NMHDR* hdr, UINT code) {
  hdr->hwndFrom = h;
  hdr->idFrom = static_cast<UINT_PTR>(IdOf(h));
  hdr->code = code;
  HWND parent = GetParent(h);
  return parent ? SendMessageW(parent, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr)) : 0;
}

// Builds the short description sent with notifications. If the item is gone already, only its
// handle is filled in; selection is added from the caret because items do not store it.
void Describe(TreeState& s, DWORD id, TVITEMW* out) {
  *out = TVITEMW{};
  out->mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
  out->hItem = HT(id);
  if (Item* i = ItemOf(s, id)) {
    out->state = i->state | (s.caret == id ? TVIS_SELECTED : 0);
    out->lParam = i->param;
  }
}

// An id of 0 leaves its half of the structure zeroed, as for a selection that starts from nothing
// or a deletion that has no new item.
LRESULT NotifyTree(HWND h, UINT code, UINT action, DWORD oldItem, DWORD newItem) {
  NMTREEVIEWW nm{};
  nm.action = action;
  auto* s = StateOf(h);
  if (oldItem) Describe(*s, oldItem, &nm.itemOld);
  if (newItem) Describe(*s, newItem, &nm.itemNew);
  return Notify(h, &nm.hdr, code);
}

LRESULT NotifySimple(HWND h, UINT code) {
  NMHDR hdr{};
  return Notify(h, &hdr, code);
}

// ---- Expanding and selecting ----------------------------------------------------------------

bool Select(HWND h, DWORD id, UINT action);

// Expands or collapses an item (TVE_*); the parent hears of it when `user`, or the first time
// the item expands. False when nothing could be done (no children, collapsed already, refused).
bool Expand(HWND h, DWORD id, UINT code, bool user) {
  auto* s = StateOf(h);
  Item* i = ItemOf(*s, id);
  if (!i || !HasChildren(*i)) return false;
  // Keeps the two action bits and drops modifiers such as TVE_COLLAPSERESET, which is read from
  // code further down.
  UINT what = code & TVE_TOGGLE;
  bool expanded = i->state & TVIS_EXPANDED;
  if (what == TVE_TOGGLE) what = expanded ? TVE_COLLAPSE : TVE_EXPAND;
  // Already expanded counts as success, though nothing is sent or repainted.
  if (what == TVE_EXPAND && expanded) return true;
  if (what == TVE_COLLAPSE && !expanded) return false;
  if (what != TVE_EXPAND && what != TVE_COLLAPSE) return false;
  // TVM_EXPAND passes user as false, so a program is told only until the item has been expanded
  // once. That first notice lets it add children late.
  bool notify = user || !(i->state & TVIS_EXPANDEDONCE);
  if (notify && NotifyTree(h, TVN_ITEMEXPANDINGW, what, 0, id)) return false;
  // The handler may have inserted or deleted items, including this one, so both pointers are
  // fetched again.
  s = StateOf(h);
  i = ItemOf(*s, id);
  if (!i) return false;
  if (what == TVE_EXPAND) {
    i->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
  } else {
    i->state &= ~TVIS_EXPANDED;
    // Forgetting the first expansion makes the next one notify the parent again, even when a
    // program asks for it.
    if (code & TVE_COLLAPSERESET) i->state &= ~TVIS_EXPANDEDONCE;
  }
  InvalidateRect(h, nullptr, FALSE);
  if (notify) NotifyTree(h, TVN_ITEMEXPANDEDW, what, 0, id);
  // The selection cannot stay hidden inside a collapsed item.
  s = StateOf(h);
  if (what == TVE_COLLAPSE && s->caret && IsDescendant(*s, s->caret, id)) Select(h, id, TVC_UNKNOWN);
  return true;
}

// Makes an item the selected one (0: none); false when the parent refuses.
bool Select(HWND h, DWORD id, UINT action) {
  auto* s = StateOf(h);
  // Id 0 passes, since it clears the selection.
  if (id && !ItemOf(*s, id)) return false;
  DWORD old = s->caret;
  // Selecting the caret again sends no notifications.
  if (old == id) return true;
  if (NotifyTree(h, TVN_SELCHANGINGW, action, old, id)) return false;
  // Its collapsed parents open to show it.
  std::vector<DWORD> closed;
  s = StateOf(h);
  for (Item* i = ItemOf(*s, id); i && i->parent; i = ItemOf(*s, i->parent))
    if (!(s->items[i->parent].state & TVIS_EXPANDED)) closed.push_back(i->parent);
  // The list was gathered from the inside out, so it is walked backwards to open the outermost
  // parent first. For a closed A over a closed B, A opens before B.
  for (auto it = closed.rbegin(); it != closed.rend(); ++it) Expand(h, *it, TVE_EXPAND, true);
  s = StateOf(h);
  // Expanding sends notifications too, so the item may have been deleted since the first check.
  if (id && !ItemOf(*s, id)) return false;
  s->caret = id;
  InvalidateRect(h, nullptr, FALSE);
  NotifyTree(h, TVN_SELCHANGEDW, action, old, id);
  return true;
}

// ---- Items ----------------------------------------------------------------------------------

int CompareText(const std::u16string& a, const std::u16string& b) {
  // Case is folded for a to z only; other letters compare by their code units.
  std::u16string x = UpperKey(a), y = UpperKey(b);
  return x < y ? -1 : x == y ? 0 : 1;
}

// Adds an item and returns its id, or 0 for a null structure or an unknown parent. No notification
// is sent.
DWORD Insert(HWND h, const TVINSERTSTRUCTW* is) {
  auto* s = StateOf(h);
  if (!is) return 0;
  DWORD parent = (!is->hParent || is->hParent == TVI_ROOT) ? 0 : HV(is->hParent);
  if (parent && !ItemOf(*s, parent)) return 0;
  Item item;
  item.parent = parent;
  const TVITEMW& t = is->item;
  // A text pointer of -1 is a marker and not an address, so it must not be read; the item's text
  // then stays empty.
  if ((t.mask & TVIF_TEXT) && t.pszText && t.pszText != reinterpret_cast<LPWSTR>(static_cast<LONG_PTR>(-1)))
    item.text = t.pszText;
  if (t.mask & TVIF_IMAGE) item.image = t.iImage;
  if (t.mask & TVIF_SELECTEDIMAGE) item.selectedImage = t.iSelectedImage;
  if (t.mask & TVIF_PARAM) item.param = t.lParam;
  if (t.mask & TVIF_CHILDREN) item.childrenSet = t.cChildren;
  // Only bits named in stateMask are taken. An item may start expanded this way, without being
  // marked as expanded once.
  if (t.mask & TVIF_STATE) item.state = t.state & t.stateMask & (TVIS_BOLD | TVIS_CUT | TVIS_EXPANDED);
  DWORD id = g_nextItem.fetch_add(4);
  std::vector<DWORD>& level = parent ? s->items[parent].children : s->roots;
  size_t at = level.size();
  if (is->hInsertAfter == TVI_FIRST) {
    at = 0;
  } else if (is->hInsertAfter == TVI_SORT) {
    // After the last sibling whose text is not greater (without regard to case).
    at = 0;
    while (at < level.size() && CompareText(s->items[level[at]].text, item.text) <= 0) ++at;
  } else if (is->hInsertAfter != TVI_LAST && is->hInsertAfter) {
    // The new item goes right after the named sibling. If that one is not at this level, the
    // position stays at the end.
    auto it = std::find(level.begin(), level.end(), HV(is->hInsertAfter));
    if (it != level.end()) at = static_cast<size_t>(it - level.begin()) + 1;
  }
  level.insert(level.begin() + static_cast<long>(at), id);
  s->items[id] = std::move(item);
  InvalidateRect(h, nullptr, FALSE);
  return id;
}

// Deletes an item and its descendants, children first, telling the parent of each.
void DeleteTree(HWND h, DWORD id) {
  std::vector<DWORD> kids;
  // A copy, because each recursive call removes its own id from the original list.
  if (Item* i = ItemOf(*StateOf(h), id)) kids = i->children;
  for (DWORD k : kids) DeleteTree(h, k);
  // Sent while the item is still in the map, so that Describe can hand its lParam to the parent.
  NotifyTree(h, TVN_DELETEITEMW, 0, id, 0);
  auto* s = StateOf(h);
  Item* i = ItemOf(*s, id);
  // The handler may have deleted the item itself.
  if (!i) return;
  auto& level = Siblings(*s, *i);
  level.erase(std::remove(level.begin(), level.end(), id), level.end());
  if (s->caret == id) s->caret = 0;
  if (s->dropHilite == id) s->dropHilite = 0;
  if (s->pressed == id) s->pressed = 0;
  s->items.erase(id);
}

// A null handle or TVI_ROOT empties the whole tree; an unknown handle fails and changes nothing.
BOOL Delete(HWND h, HTREEITEM item) {
  auto* s = StateOf(h);
  if (!item || item == TVI_ROOT) {
    // Copied because DeleteTree shrinks the root list while this loop runs.
    std::vector<DWORD> roots = s->roots;
    for (DWORD r : roots) DeleteTree(h, r);
  } else {
    if (!ItemOf(*s, HV(item))) return FALSE;
    DeleteTree(h, HV(item));
  }
  InvalidateRect(h, nullptr, FALSE);
  return TRUE;
}

// Answers TVGN_* moves with an id, where 0 means there is none.
DWORD Next(TreeState& s, UINT code, DWORD id) {
  switch (code) {
    case TVGN_ROOT:
    // The view does not scroll, so the first visible item is the first root.
    case TVGN_FIRSTVISIBLE:
      return s.roots.empty() ? 0 : s.roots.front();
    case TVGN_CARET:
      return s.caret;
    case TVGN_DROPHILITE:
      return s.dropHilite;
    case TVGN_CHILD: {
      if (!id) return s.roots.empty() ? 0 : s.roots.front();
      Item* i = ItemOf(s, id);
      return i && !i->children.empty() ? i->children.front() : 0;
    }
    case TVGN_PARENT: {
      Item* i = ItemOf(s, id);
      return i ? i->parent : 0;
    }
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
      Item* i = ItemOf(s, id);
      if (!i) return 0;
      auto& level = Siblings(s, *i);
      auto it = std::find(level.begin(), level.end(), id);
      // Both ends give 0; the moves do not wrap around.
      if (code == TVGN_NEXT) return it + 1 < level.end() ? *(it + 1) : 0;
      return it > level.begin() ? *(it - 1) : 0;
    }
    case TVGN_NEXTVISIBLE:
    case TVGN_PREVIOUSVISIBLE: {
      // Here visible means that every ancestor is expanded, even if the row lies below the
      // window's edge.
      auto shown = ShownItems(s);
      auto it = std::find(shown.begin(), shown.end(), id);
      if (it == shown.end()) return 0;
      if (code == TVGN_NEXTVISIBLE) return it + 1 < shown.end() ? *(it + 1) : 0;
      return it > shown.begin() ? *(it - 1) : 0;
    }
    default:
      return 0;
  }
}

// Fills only the fields that mask asks for and takes the item from hItem.
BOOL GetItem(TreeState& s, TVITEMW* t) {
  Item* i = t ? ItemOf(s, HV(t->hItem)) : nullptr;
  if (!i) return FALSE;
  if (t->mask & TVIF_TEXT) {
    if (t->pszText && t->cchTextMax > 0) {
      // Leaves room for the terminator: a buffer of 4 gets at most 3 characters and a zero.
      size_t n = std::min<size_t>(i->text.size(), static_cast<size_t>(t->cchTextMax - 1));
      std::memcpy(t->pszText, i->text.data(), n * 2);
      t->pszText[n] = 0;
    }
  }
  if (t->mask & TVIF_IMAGE) t->iImage = i->image;
  if (t->mask & TVIF_SELECTEDIMAGE) t->iSelectedImage = i->selectedImage;
  if (t->mask & TVIF_PARAM) t->lParam = i->param;
  if (t->mask & TVIF_CHILDREN) t->cChildren = HasChildren(*i) ? 1 : 0;
  if (t->mask & TVIF_STATE) {
    // Selection and drop highlight are kept once per tree, so they are merged in here and then cut
    // to the caller's mask.
    UINT state = i->state | (s.caret == HV(t->hItem) ? TVIS_SELECTED : 0) |
                 (s.dropHilite == HV(t->hItem) ? TVIS_DROPHILITED : 0);
    t->state = state & t->stateMask;
  }
  return TRUE;
}

BOOL SetItem(HWND h, const TVITEMW* t) {
  auto* s = StateOf(h);
  Item* i = t ? ItemOf(*s, HV(t->hItem)) : nullptr;
  if (!i) return FALSE;
  if ((t->mask & TVIF_TEXT) && t->pszText) i->text = t->pszText;
  if (t->mask & TVIF_IMAGE) i->image = t->iImage;
  if (t->mask & TVIF_SELECTEDIMAGE) i->selectedImage = t->iSelectedImage;
  if (t->mask & TVIF_PARAM) i->param = t->lParam;
  if (t->mask & TVIF_CHILDREN) i->childrenSet = t->cChildren;
  if (t->mask & TVIF_STATE) {
    // The program sets the look and the expanded state directly (nothing is told); the
    // selection goes through TVM_SELECTITEM.
    UINT mask = t->stateMask & (TVIS_BOLD | TVIS_CUT | TVIS_EXPANDED);
    i->state = (i->state & ~mask) | (t->state & mask);
  }
  InvalidateRect(h, nullptr, FALSE);
  return TRUE;
}

// ---- Painting -------------------------------------------------------------------------------

// A dotted line of one pixel's width (every other pixel, starting on an even one).
void Dotted(HDC dc, int x0, int y0, int x1, int y1, COLORREF c) {
  // Horizontal lines follow the same rule, lighting pixels whose x and y are both even or both
  // odd, so the dots agree where lines meet. At x = 9 a line from y = 16 starts on 17.
  if (x0 == x1)
    for (int y = y0 + ((y0 & 1) ^ (x0 & 1)); y < y1; y += 2) FillColor(dc, RECT{x0, y, x0 + 1, y + 1}, c);
  else
    for (int x = x0 + ((x0 & 1) ^ (y0 & 1)); x < x1; x += 2) FillColor(dc, RECT{x, y0, x + 1, y0 + 1}, c);
}

// Draws each row back to front: lines, button, picture, then label.
void Paint(HWND h) {
  auto* s = StateOf(h);
  Painter p(h);
  if (!p.dc || !s || !p.drawn) return;
  DWORD style = StyleOf(h);
  FillColor(p.dc, p.rc, GetSysColor(COLOR_WINDOW));
  Layout l = LayoutOf(h, *s);
  auto shown = ShownItems(*s);
  bool focused = GetFocus() == h;
  const COLORREF line = GetSysColor(COLOR_BTNSHADOW);
  for (size_t row = 0; row < shown.size(); ++row) {
    int top = static_cast<int>(row) * l.itemHeight;
    // Rows only go downwards, so the rest lie below the window too.
    if (top >= p.rc.bottom) break;
    DWORD id = shown[row];
    Parts parts = PartsOf(h, *s, l, id, static_cast<int>(row));
    const Item& item = s->items[id];
    int mid = top + l.itemHeight / 2;
    if (style & TVS_HASLINES) {
      // The item's own joint, then the lines of the ancestors that have items further down.
      bool joint = parts.level >= kIndent;
      int cx = parts.level - kIndent / 2 - 1;
      if (joint) {
        // The very first root has nothing above it, so its line starts at mid-row. A first child
        // starts at the top edge instead, to reach up to its parent.
        bool first = Next(*s, TVGN_PREVIOUS, id) == 0 && item.parent == 0;
        Dotted(p.dc, cx, first ? mid : top, cx, Next(*s, TVGN_NEXT, id) ? top + l.itemHeight : mid + 1, line);
        Dotted(p.dc, cx, mid, parts.level, mid, line);
      }
      int depth = Depth(*s, id);
      DWORD a = item.parent;
      // Climbs from the parent to the root, one column to the left each time. An ancestor with a
      // next sibling needs its line carried through this row.
      for (int d = depth - 1; a && d >= 0; --d) {
        int ax = (d + (l.rootExtra ? 1 : 0)) * kIndent - kIndent / 2 - 1;
        if (Next(*s, TVGN_NEXT, a) && ax >= 0) Dotted(p.dc, ax, top, ax, top + l.itemHeight, line);
        a = s->items[a].parent;
      }
    }
    if (parts.hasButton) {
      const RECT& b = parts.button;
      // Clears the joint line that was drawn under the button.
      FillColor(p.dc, b, GetSysColor(COLOR_WINDOW));
      FrameColor(p.dc, b, line);
      int bx = (b.left + b.right) / 2, by = (b.top + b.bottom) / 2;
      const COLORREF mark = GetSysColor(COLOR_WINDOWTEXT);
      FillColor(p.dc, RECT{b.left + 2, by, b.right - 2, by + 1}, mark);
      // The upright stroke turns the minus into a plus on a closed item.
      if (!(item.state & TVIS_EXPANDED)) FillColor(p.dc, RECT{bx, b.top + 2, bx + 1, b.bottom - 2}, mark);
    }
    auto list = reinterpret_cast<HIMAGELIST>(s->images);
    bool selected = s->caret == id;
    if (list)
      DrawListImage(list, selected ? item.selectedImage : item.image, p.dc, parts.icon.left,
                    top + (l.itemHeight - l.imageCy) / 2);
    COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    // Without focus the selection shows only under TVS_SHOWSELALWAYS, and then on the button-face
    // colour with normal text. A drop target is always shown in full highlight.
    bool lit = selected && (focused || (style & TVS_SHOWSELALWAYS));
    if (lit || s->dropHilite == id) {
      FillColor(p.dc, parts.label, GetSysColor(focused || s->dropHilite == id ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
      if (focused || s->dropHilite == id) text = GetSysColor(COLOR_HIGHLIGHTTEXT);
    }
    RECT t{parts.label.left + 3, top, parts.label.right, top + l.itemHeight};
    DrawLabel(p.dc, item.text, t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, text);
    s = StateOf(h);
  }
  if (style & WS_BORDER) FrameColor(p.dc, p.rc, GetSysColor(COLOR_WINDOWFRAME));
}

// ---- Input ----------------------------------------------------------------------------------

POINT PointOf(LPARAM lp) { return POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}; }

// Starts a tap: takes focus, then records what TapUp needs.
void TapDown(HWND h, LPARAM lp) {
  if (GetFocus() != h) SetFocus(h);
  TVHITTESTINFO ht{};
  ht.pt = PointOf(lp);
  DWORD id = HitTest(h, &ht);
  StateOf(h)->pressed = 0;
  StateOf(h)->down = false;
  // down stays false on this path, so the button-up that follows sends no click.
  if (kvwin::shell::TakeHeldTap()) {
    // A tap and hold: the shell's gesture, then the context menu at the point.
    POINT screen = ht.pt;
    ClientToScreen(h, &screen);
    NMRGINFO rg{};
    rg.ptAction = screen;
    rg.dwItemSpec = id;
    Notify(h, &rg.hdr, GN_CONTEXTMENU);
    SendMessageW(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELPARAM(screen.x, screen.y));
    return;
  }
  // Set before the button case, so a tap on a button still ends in NM_CLICK, but with pressed at 0
  // it selects nothing.
  StateOf(h)->down = true;
  if (id && (ht.flags & TVHT_ONITEMBUTTON)) {
    Expand(h, id, TVE_TOGGLE, true);
    return;
  }
  if (id && (ht.flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL))) StateOf(h)->pressed = id;
}

// The end of a tap (not of a double tap's second one): NM_CLICK, then the selection.
void TapUp(HWND h, LPARAM lp) {
  DWORD pressed = StateOf(h)->pressed;
  bool down = StateOf(h)->down;
  StateOf(h)->pressed = 0;
  StateOf(h)->down = false;
  if (!down) return;
  // A nonzero answer from the parent suppresses the selection.
  if (NotifySimple(h, static_cast<UINT>(NM_CLICK))) return;
  if (!pressed) return;
  TVHITTESTINFO ht{};
  ht.pt = PointOf(lp);
  // HitTest gives the id for the whole row, so the finger may slide along the row but not off it.
  if (HitTest(h, &ht) == pressed) Select(h, pressed, TVC_BYMOUSE);
}

void DoubleTap(HWND h, LPARAM lp) {
  TVHITTESTINFO ht{};
  ht.pt = PointOf(lp);
  DWORD id = HitTest(h, &ht);
  // Clearing down keeps the second button-up from sending another NM_CLICK.
  StateOf(h)->pressed = 0;
  StateOf(h)->down = false;
  if (id && (ht.flags & TVHT_ONITEMBUTTON)) {
    Expand(h, id, TVE_TOGGLE, true);
    return;
  }
  if (NotifySimple(h, static_cast<UINT>(NM_DBLCLK))) return;
  if (id && (ht.flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL))) Expand(h, id, TVE_TOGGLE, true);
}

// The parent hears of the key first; the shown items are listed only after that, since its handler
// may change them.
void KeyDown(HWND h, WPARAM vk) {
  NMTVKEYDOWN kd{};
  kd.wVKey = static_cast<WORD>(vk);
  Notify(h, &kd.hdr, TVN_KEYDOWN);
  if (vk == VK_RETURN) {
    NotifySimple(h, static_cast<UINT>(NM_RETURN));
    return;
  }
  auto* s = StateOf(h);
  auto shown = ShownItems(*s);
  if (shown.empty()) return;
  DWORD caret = s->caret;
  auto at = std::find(shown.begin(), shown.end(), caret);
  // Stays 0 when there is nowhere to go, and then the selection is left alone.
  DWORD target = 0;
  switch (vk) {
    case VK_UP:
      // Without a caret, or with one that is not shown, up and down both start at the first item.
      target = at == shown.end() ? shown.front() : at == shown.begin() ? 0 : *(at - 1);
      break;
    case VK_DOWN:
      target = at == shown.end() ? shown.front() : at + 1 == shown.end() ? 0 : *(at + 1);
      break;
    case VK_HOME:
      target = shown.front();
      break;
    case VK_END:
      target = shown.back();
      break;
    case VK_RIGHT: {
      Item* i = ItemOf(*s, caret);
      if (!i) {
        target = shown.front();
      } else if (HasChildren(*i)) {
        // The first press opens the item and the next one moves to its first child.
        if (!(i->state & TVIS_EXPANDED))
          Expand(h, caret, TVE_EXPAND, true);
        else if (!i->children.empty())
          target = i->children.front();
      }
      break;
    }
    case VK_LEFT: {
      Item* i = ItemOf(*s, caret);
      if (!i) {
        target = shown.front();
      } else if ((i->state & TVIS_EXPANDED) && HasChildren(*i)) {
        Expand(h, caret, TVE_COLLAPSE, true);
      } else {
        // For a top-level item the parent is 0, so nothing moves.
        target = i->parent;
      }
      break;
    }
    default:
      return;
  }
  if (target) Select(h, target, TVC_BYKEYBOARD);
}

LRESULT TreeViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = StateOf(h);
  if (!s) return 0;
  switch (msg) {
    case WM_PAINT:
      Paint(h);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case TVM_INSERTITEMW:
      return static_cast<LRESULT>(
          reinterpret_cast<ULONG_PTR>(HT(Insert(h, reinterpret_cast<const TVINSERTSTRUCTW*>(lp)))));
    case TVM_DELETEITEM:
      return Delete(h, reinterpret_cast<HTREEITEM>(lp));
    case TVM_EXPAND:
      return Expand(h, HV(reinterpret_cast<HTREEITEM>(lp)), static_cast<UINT>(wp), false) ? TRUE : FALSE;
    case TVM_GETCOUNT:
      return static_cast<LRESULT>(s->items.size());
    case TVM_SETIMAGELIST: {
      if (wp != TVSIL_NORMAL) return 0;
      HANDLE old = s->images;
      s->images = reinterpret_cast<HANDLE>(lp);
      InvalidateRect(h, nullptr, FALSE);
      return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETNEXTITEM:
      return static_cast<LRESULT>(
          reinterpret_cast<ULONG_PTR>(HT(Next(*s, static_cast<UINT>(wp), HV(reinterpret_cast<HTREEITEM>(lp))))));
    case TVM_SELECTITEM: {
      DWORD id = HV(reinterpret_cast<HTREEITEM>(lp));
      if (id && !ItemOf(*s, id)) return FALSE;
      if (wp == TVGN_CARET) return Select(h, id, TVC_UNKNOWN) ? TRUE : FALSE;
      if (wp == TVGN_DROPHILITE) {
        s->dropHilite = id;
        InvalidateRect(h, nullptr, FALSE);
        return TRUE;
      }
      return wp == TVGN_FIRSTVISIBLE ? TRUE : FALSE;  // every item is in view already
    }
    case TVM_HITTEST:
      return lp ? static_cast<LRESULT>(
                      reinterpret_cast<ULONG_PTR>(HT(HitTest(h, reinterpret_cast<TVHITTESTINFO*>(lp)))))
                : 0;
    case TVM_GETITEMW:
      return GetItem(*s, reinterpret_cast<TVITEMW*>(lp));
    case TVM_SETITEMW:
      return SetItem(h, reinterpret_cast<const TVITEMW*>(lp));
    case kTreeItemRect:
    case kTreeButtonRect: {
      auto* r = reinterpret_cast<RECT*>(lp);
      auto shown = ShownItems(*s);
      // wp carries the item's id; an item inside a collapsed parent has no rectangle and the call
      // fails.
      auto it = std::find(shown.begin(), shown.end(), static_cast<DWORD>(wp));
      if (!r || it == shown.end()) return FALSE;
      Parts parts = PartsOf(h, *s, LayoutOf(h, *s), static_cast<DWORD>(wp), static_cast<int>(it - shown.begin()));
      if (msg == kTreeButtonRect && !parts.hasButton) return FALSE;
      *r = msg == kTreeItemRect ? parts.label : parts.button;
      return TRUE;
    }
    case WM_LBUTTONDOWN:
      TapDown(h, lp);
      return 0;
    case WM_LBUTTONUP:
      TapUp(h, lp);
      return 0;
    case WM_LBUTTONDBLCLK:
      DoubleTap(h, lp);
      return 0;
    case WM_KEYDOWN:
      KeyDown(h, wp);
      return 0;
    case WM_DESTROY:
      // Gives the parent a TVN_DELETEITEM for each remaining item while the state still exists.
      Delete(h, TVI_ROOT);
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

}  // namespace

void RegisterTreeViewClass() {
  WNDCLASSW wc{};
  // CS_DBLCLKS is what makes WM_LBUTTONDBLCLK arrive, on which DoubleTap depends.
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
  wc.lpfnWndProc = TreeViewProc;
  wc.lpszClassName = WC_TREEVIEWW;
  RegisterClassInternal(&wc, true);
}

}  // namespace plat::win
