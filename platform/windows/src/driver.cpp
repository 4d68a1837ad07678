// The test driver (kvwin/driver.h).
#include "kvwin/driver.h"
#include "kvwin/shell.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <utility>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/commctrl.h"
#include "plat/commdlg.h"
#include "plat/kernel.h"
#include "plat/kernel_diag.h"
#include "plat/resources.h"

namespace plat::win {
std::u16string EditDisplayText(HWND h);
}

using namespace plat::win;

namespace kvwin {
namespace {

DWORD ThreadOf(HWND h) { return GetWindowThreadProcessId(h, nullptr); }

// Real time AdvanceClock waits for the device to rest before a step, at most.
constexpr DWORD kDeviceRestCapMs = 1000;

// The live windows' input hands messages on without waiting (SetInputWithoutWaiting).
thread_local bool t_noWaiting = false;

void PostInput(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  PostMessageW(h, msg, wp, lp);
  if (!t_noWaiting) WaitIdle();
}

std::u16string ClassOf(HWND h) {
  WCHAR buf[64];
  int n = GetClassNameW(h, buf, 64);
  return std::u16string(buf, static_cast<size_t>(std::max(0, n)));
}

// Every column of every row of a list view (sent to its thread, so callback texts are asked).
void ReadListRows(HWND h, std::vector<ListRow>* rows) {
  LRESULT n = SendMessageW(h, LVM_GETITEMCOUNT, 0, 0);
  LRESULT columns = std::max<LRESULT>(1, SendMessageW(h, kListViewColumns, 0, 0));
  for (LRESULT i = 0; i < n; ++i) {
    ListRow row;
    LVITEMW it{};
    it.mask = LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
    it.iItem = static_cast<int>(i);
    it.stateMask = ~0u;
    SendMessageW(h, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    row.image = it.iImage;
    row.data = it.lParam;
    row.state = it.state;
    for (LRESULT c = 0; c < columns; ++c) {
      WCHAR buf[260] = {};
      LVITEMW t{};
      t.iSubItem = static_cast<int>(c);
      t.pszText = buf;
      t.cchTextMax = 260;
      SendMessageW(h, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&t));
      row.cells.push_back(buf);
    }
    rows->push_back(std::move(row));
  }
}

// A tree's items below `parent` (NULL: the top level), each before its children.
void ReadTree(HWND h, HTREEITEM parent, int depth, bool shown, std::vector<TreeItem>* out) {
  auto next = [&](UINT code, HTREEITEM from) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(h, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(from)));
  };
  for (HTREEITEM i = parent ? next(TVGN_CHILD, parent) : next(TVGN_ROOT, nullptr); i; i = next(TVGN_NEXT, i)) {
    WCHAR buf[260] = {};
    TVITEMW t{};
    t.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE | TVIF_CHILDREN;
    t.hItem = i;
    t.stateMask = ~0u;
    t.pszText = buf;
    t.cchTextMax = 260;
    if (!SendMessageW(h, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&t))) break;
    TreeItem item;
    item.handle = i;
    item.text = buf;
    item.depth = depth;
    item.expanded = t.state & TVIS_EXPANDED;
    item.selected = t.state & TVIS_SELECTED;
    item.shown = shown;
    item.hasChildren = t.cChildren != 0;
    item.image = t.iImage;
    item.selectedImage = t.iSelectedImage;
    item.data = t.lParam;
    out->push_back(item);
    ReadTree(h, i, depth + 1, shown && item.expanded, out);
  }
}

// The point of a tree item's text (or its button) in its top-level window's client area.
bool TreePoint(HWND tree, HTREEITEM item, UINT which, HWND* top, POINT* at) {
  RECT r{};
  if (!SendMessageW(tree, which, reinterpret_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r))) return false;
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  HWND t = tree;
  while (StyleOf(t) & WS_CHILD) t = GetParent(t);
  MapWindowPoints(tree, t, &p, 1);
  *top = t;
  *at = p;
  return true;
}

}  // namespace

void TapTreeItem(HWND tree, HTREEITEM item, bool doubleTap) {
  HWND top = nullptr;
  POINT p{};
  if (!TreePoint(tree, item, kTreeItemRect, &top, &p)) return;
  TapAt(top, p);
  if (doubleTap) {
    LPARAM at = 0;
    RECT r{};
    SendMessageW(tree, kTreeItemRect, reinterpret_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
    at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    PostInput(tree, WM_LBUTTONDBLCLK, 1, at);
    PostInput(tree, WM_LBUTTONUP, 0, at);
  }
}

bool HoldTreeItem(HWND tree, HTREEITEM item) {
  HWND top = nullptr;
  POINT p{};
  return TreePoint(tree, item, kTreeItemRect, &top, &p) && TapAndHold(top, p);
}

void TapTreeButton(HWND tree, HTREEITEM item) {
  HWND top = nullptr;
  POINT p{};
  if (TreePoint(tree, item, kTreeButtonRect, &top, &p)) TapAt(top, p);
}

HTREEITEM FindTreeItem(HWND tree, const std::u16string& text) {
  std::vector<TreeItem> items;
  ReadTree(tree, nullptr, 0, true, &items);
  for (auto& i : items)
    if (i.text == text) return i.handle;
  return nullptr;
}

namespace {

// The threads that own windows, the caller's left aside: a thread that only reads or sends
// (a test's, the live presenter's) has nothing of the programs to wait for.
std::vector<DWORD> WindowThreads() {
  auto& s = state();
  const DWORD me = GetCurrentThreadId();
  std::vector<DWORD> threads;
  std::lock_guard<std::mutex> g(s.lock);
  for (auto& [h, w] : s.windows)
    if (!w->dead && w->threadId != me && std::find(threads.begin(), threads.end(), w->threadId) == threads.end())
      threads.push_back(w->threadId);
  return threads;
}

}  // namespace

bool Idle() {
  for (DWORD t : WindowThreads())
    if (!IsIdle(t)) return false;
  return true;
}

namespace {

// Waits until every window thread of the process waits for work, at most capMs of real time.
bool IdleWithin(DWORD capMs) {
  auto& s = state();
  auto cap = std::chrono::steady_clock::now() + std::chrono::milliseconds(capMs);
  for (;;) {
    bool idle = true;
    for (DWORD t : WindowThreads())
      if (!IsIdle(t)) {
        idle = false;
        std::unique_lock<std::mutex> g(s.lock);
        auto it = s.queues.find(t);
        if (it != s.queues.end()) it->second->idleChanged.wait_for(g, std::chrono::milliseconds(5));
        break;
      }
    if (idle) return true;
    if (std::chrono::steady_clock::now() > cap) return false;
  }
}

}  // namespace

bool WaitIdle() {
  if (IdleWithin(20000)) return true;
  // Most often a program thread inside a call that waits for device time while the clock is
  // held: the test should wait with the clock moving.
  std::fprintf(stderr, "kvwin: a window thread is still busy after 20 s; the clock was held\n");
  return false;
}

std::vector<HWND> TopLevelWindows(bool all) {
  std::vector<DWORD> list;
  {
    std::lock_guard<std::mutex> g(state().lock);
    list = state().topLevel;
  }
  std::vector<HWND> out;
  for (DWORD h : list)
    if (IsWindow(W(h)) && (all || IsWindowVisible(W(h)))) out.push_back(W(h));
  return out;
}

HWND FindTopLevel(const std::u16string& title) {
  auto list = TopLevelWindows();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (Read(*it).text == title) return *it;
  return nullptr;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> out;
  std::lock_guard<std::mutex> g(state().lock);
  if (auto w = FindLocked(parent))
    for (DWORD c : w->children) out.push_back(W(c));
  return out;
}

ControlInfo Read(HWND h) {
  ControlInfo info;
  if (!IsWindow(h)) return info;
  info.cls = ClassOf(h);
  int n = GetWindowTextLengthW(h);
  info.text.assign(static_cast<size_t>(n) + 1, u'\0');
  info.text.resize(static_cast<size_t>(std::max(0, GetWindowTextW(h, info.text.data(), n + 1))));
  info.display = UpperKey(info.cls) == u"EDIT" ? EditDisplayText(h) : info.text;
  info.id = GetDlgCtrlID(h);
  info.style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
  info.visible = IsWindowVisible(h);
  info.enabled = IsWindowEnabled(h);
  info.focused = Focus() == h;
  if (UpperKey(info.cls) == u"BUTTON") info.check = static_cast<UINT>(SendMessageW(h, BM_GETCHECK, 0, 0));
  ListItems(h, &info.items, &info.current);
  if (UpperKey(info.cls) == u"SYSLISTVIEW32") {
    // Each cell read once (a callback text is asked once per read).
    ReadListRows(h, &info.rows);
    for (auto& r : info.rows) info.items.push_back(r.cells.empty() ? std::u16string() : r.cells[0]);
    info.current = static_cast<int>(SendMessageW(h, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  }
  if (UpperKey(info.cls) == u"SYSTREEVIEW32") {
    ReadTree(h, nullptr, 0, true, &info.tree);
    for (auto& t : info.tree) {
      if (t.selected) info.current = static_cast<int>(info.items.size());
      info.items.push_back(t.text);
    }
  }
  if (UpperKey(info.cls) == u"SYSTABCONTROL32") {
    LRESULT n = SendMessageW(h, TCM_GETITEMCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      WCHAR buf[128];
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = buf;
      item.cchTextMax = 128;
      SendMessageW(h, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      info.items.push_back(buf);
    }
    info.current = static_cast<int>(SendMessageW(h, TCM_GETCURSEL, 0, 0));
  }
  GetWindowRect(h, &info.rect);
  return info;
}

HWND Focus() {
  // The focus of the thread that runs the active windows (the newest visible top-level
  // window's thread).
  auto list = TopLevelWindows();
  DWORD thread = list.empty() ? 0 : ThreadOf(list.back());
  std::lock_guard<std::mutex> g(state().lock);
  auto it = state().queues.find(thread);
  return it == state().queues.end() ? nullptr : W(it->second->focus);
}

HWND ChildAt(HWND top, POINT pt) {
  RECT r{};
  if (!GetWindowRect(top, &r)) return nullptr;
  POINT screen{r.left + pt.x, r.top + pt.y};
  if (screen.x < r.left || screen.y < r.top || screen.x >= r.right || screen.y >= r.bottom) return nullptr;
  for (HWND at = top;;) {
    POINT p = screen;
    ScreenToClient(at, &p);
    HWND hit = ChildWindowFromPointEx(at, p, CWP_SKIPINVISIBLE);
    if (hit == nullptr || hit == at) return at;
    at = hit;
  }
}

namespace {

// The tap and hold in progress: armed while its button-down is handled, taken by the
// gesture recogniser.
std::atomic<bool> g_holdArmed{false};
std::atomic<bool> g_holdTaken{false};

// The window that takes the pointer at a point of a top-level window (client coordinates of
// `top`, maybe outside it): the window holding the capture in the thread of `top`, or the
// open pop-up menu (which holds it in its own thread), else the window under the point.
// Answers the point in the target's coordinates; false when nothing takes it.
bool PointerTarget(HWND top, POINT pt, HWND* target, LPARAM* at) {
  RECT tr{};
  if (!GetWindowRect(top, &tr)) return false;
  POINT screen{tr.left + pt.x, tr.top + pt.y};
  HWND h = nullptr;
  {
    const DWORD thread = GetWindowThreadProcessId(top, nullptr);
    std::lock_guard<std::mutex> g(state().lock);
    auto it = state().queues.find(thread);
    if (it != state().queues.end() && it->second->capture) h = W(it->second->capture);
  }
  if (!h || !IsWindow(h)) h = MenuWindow();
  if (!h) h = ChildAt(top, pt);
  if (!h || !IsWindowEnabled(h)) return false;
  RECT hr{};
  GetWindowRect(h, &hr);
  SetCursorPoint(screen);
  *target = h;
  *at = MAKELPARAM(screen.x - hr.left, screen.y - hr.top);
  return true;
}

// Whether the class of a window asks for double clicks.
bool WantsDoubleClicks(HWND h) {
  auto w = Find(h);
  return w && (w->cls->wc.style & CS_DBLCLKS) != 0;
}

}  // namespace

bool TapAndHold(HWND top, POINT pt) {
  HWND h = nullptr;
  LPARAM at = 0;
  if (!PointerTarget(top, pt, &h, &at)) return false;
  g_holdTaken = false;
  g_holdArmed = true;
  // The gesture is the button-down's handling: waited for even for the live windows.
  const bool noWaiting = std::exchange(t_noWaiting, false);
  PostInput(h, WM_LBUTTONDOWN, 1, at);
  t_noWaiting = noWaiting;
  g_holdArmed = false;
  const bool taken = g_holdTaken.exchange(false);
  if (!taken) PostInput(h, WM_LBUTTONUP, 0, at);
  return taken;
}

void TapAt(HWND top, POINT pt) {
  HWND h = nullptr;
  LPARAM at = 0;
  if (!PointerTarget(top, pt, &h, &at)) return;
  PostInput(h, WM_LBUTTONDOWN, 1, at);
  if (IsWindow(h)) PostInput(h, WM_LBUTTONUP, 0, at);
}

void SecondTapAt(HWND top, POINT pt) {
  HWND h = nullptr;
  LPARAM at = 0;
  if (!PointerTarget(top, pt, &h, &at)) return;
  PostInput(h, WantsDoubleClicks(h) ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, 1, at);
  if (IsWindow(h)) PostInput(h, WM_LBUTTONUP, 0, at);
}

void DoubleTapAt(HWND top, POINT pt) {
  TapAt(top, pt);
  SecondTapAt(top, pt);
}

void Drag(HWND top, POINT from, POINT to) {
  HWND h = ChildAt(top, from);
  if (!h || !IsWindowEnabled(h)) return;
  RECT tr{}, hr{};
  GetWindowRect(top, &tr);
  GetWindowRect(h, &hr);
  auto at = [&](POINT pt) {
    SetCursorPoint(POINT{tr.left + pt.x, tr.top + pt.y});
    return MAKELPARAM(tr.left + pt.x - hr.left, tr.top + pt.y - hr.top);
  };
  PostInput(h, WM_LBUTTONDOWN, 1, at(from));
  PostInput(h, WM_MOUSEMOVE, 1, at(to));
  PostInput(h, WM_LBUTTONUP, 0, at(to));
}

void Click(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  POINT screen{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  SetCursorPoint(screen);
  LPARAM at = MAKELPARAM((r.right - r.left) / 2, (r.bottom - r.top) / 2);
  if (!IsWindowEnabled(h)) return;  // a disabled window takes no taps
  PostInput(h, WM_LBUTTONDOWN, 1, at);
  PostInput(h, WM_LBUTTONUP, 0, at);
}

void Select(HWND list, int index, bool doubleTap) {
  if (!IsWindowEnabled(list)) return;
  // A row scrolled out of the list is brought into view first, as a person scrolls to it.
  RECT client{};
  GetClientRect(list, &client);
  const int page = std::max(1, static_cast<int>(client.bottom - 2) / ListItemHeight());
  int top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  if (index < top || index >= top + page) {
    SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(std::max(0, index - page + 1)), 0);
    top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  }
  LPARAM at = MAKELPARAM(4, 1 + (index - top) * ListItemHeight() + ListItemHeight() / 2);
  PostInput(list, WM_LBUTTONDOWN, 1, at);
  PostInput(list, WM_LBUTTONUP, 0, at);
  if (doubleTap) {
    PostInput(list, WM_LBUTTONDBLCLK, 1, at);
    PostInput(list, WM_LBUTTONUP, 0, at);
  }
}

void SelectRow(HWND view, int row, bool doubleTap) {
  if (!IsWindowEnabled(view)) return;
  // A row scrolled out of the list is brought into view first, as a person scrolls to it.
  SendMessageW(view, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
  LPARAM at = MAKELPARAM(4, ListViewRowTop(view, row) + 8);
  PostInput(view, WM_LBUTTONDOWN, 1, at);
  PostInput(view, WM_LBUTTONUP, 0, at);
  if (doubleTap) {
    PostInput(view, WM_LBUTTONDBLCLK, 1, at);
    PostInput(view, WM_LBUTTONUP, 0, at);
  }
}

void ClickColumn(HWND view, int column) {
  int left = -GetScrollPos(view, SB_HORZ);  // the header scrolls sideways with the rows
  for (int c = 0; c < column; ++c) left += static_cast<int>(SendMessageW(view, LVM_GETCOLUMNWIDTH, c, 0));
  LPARAM at = MAKELPARAM(left + 2, 4);
  PostInput(view, WM_LBUTTONDOWN, 1, at);
  PostInput(view, WM_LBUTTONUP, 0, at);
}

void SelectTab(HWND tab, int index) {
  if (!IsWindowEnabled(tab)) return;
  LPARAM at = MAKELPARAM(index * TabWidth() + TabWidth() / 2, 8);
  PostInput(tab, WM_LBUTTONDOWN, 1, at);
  PostInput(tab, WM_LBUTTONUP, 0, at);
}

void Choose(HWND combo, int index) {
  if (!IsWindowEnabled(combo)) return;
  if (!SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) Click(combo);
  PostInput(combo, kChooseItem, static_cast<WPARAM>(index), 0);
}

namespace shell {

bool TakeHeldTap() {
  if (!g_holdArmed.exchange(false)) return false;
  g_holdTaken = true;
  return true;
}

}  // namespace shell

void ContextMenu(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  SetCursorPoint(p);
  PostInput(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELPARAM(p.x, p.y));
}

void ContextMenuAt(HWND top, POINT pt) {
  HWND h = ChildAt(top, pt);
  RECT r{};
  if (!h || !GetWindowRect(top, &r)) return;
  POINT p{r.left + pt.x, r.top + pt.y};
  SetCursorPoint(p);
  PostInput(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELPARAM(p.x, p.y));
}

namespace {
int CaptionKind(CaptionButton which) {
  return which == CaptionButton::Close ? kCaptionClose : which == CaptionButton::Done ? kCaptionDone : kCaptionHelp;
}
}  // namespace

bool HasCaptionButton(HWND top, CaptionButton which) {
  for (const auto& b : CaptionButtonsOf(top))
    if (b.kind == CaptionKind(which)) return true;
  return false;
}

bool TapCaption(HWND top, POINT pt) {
  int kind = 0;  // the bar itself
  for (const auto& b : CaptionButtonsOf(top))
    if (pt.x >= b.rect.left && pt.x < b.rect.right && pt.y >= b.rect.top && pt.y < b.rect.bottom) kind = b.kind;
  // An open pop-up menu takes the tap, which closes it and goes no further: the menu's loop
  // does so for a tap that reaches its own thread (also one given before the menu opened),
  // and a menu of another thread is cancelled here.
  HWND menu = MenuWindow();
  if (menu && ThreadOf(menu) != ThreadOf(top))
    PostInput(menu, WM_CANCELMODE, 0, 0);
  else
    PostInput(top, kCaptionTap, static_cast<WPARAM>(kind), 0);
  return kind != 0;
}

bool CaptionButtonRect(HWND top, CaptionButton which, RECT* rect) {
  for (const auto& b : CaptionButtonsOf(top))
    if (b.kind == CaptionKind(which)) {
      if (rect) *rect = b.rect;
      return true;
    }
  return false;
}

bool TapCaptionButton(HWND top, CaptionButton which) {
  RECT r{};
  return CaptionButtonRect(top, which, &r) && TapCaption(top, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

HWND MenuWindow() {
  auto list = TopLevelWindows();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (UpperKey(ClassOf(*it)) == u"MENU") return *it;
  return nullptr;
}

std::vector<std::pair<std::u16string, UINT>> MenuItemsShown() {
  std::vector<std::pair<std::u16string, UINT>> out;
  std::vector<MenuItemInfo> items;
  if (HWND m = MenuWindow(); m && MenuItems(MenuOfWindow(m), &items))
    for (auto& i : items) out.emplace_back(i.text, (i.flags & MF_POPUP) ? 0u : static_cast<UINT>(i.id));
  return out;
}

std::vector<MenuItemState> MenuItemStates() {
  std::vector<MenuItemState> out;
  std::vector<MenuItemInfo> items;
  HWND m = MenuWindow();
  if (!m || !MenuItems(MenuOfWindow(m), &items)) return out;
  const std::vector<RECT> rects = MenuItemRects(m);
  for (size_t k = 0; k < items.size(); ++k) {
    const MenuItemInfo& i = items[k];
    out.push_back({i.text, (i.flags & (MF_POPUP | MF_SEPARATOR)) ? 0u : static_cast<UINT>(i.id),
                   (i.flags & MF_SEPARATOR) != 0, (i.flags & MF_CHECKED) != 0,
                   (i.flags & (MF_GRAYED | MF_DISABLED)) != 0, k < rects.size() ? rects[k] : RECT{}});
  }
  return out;
}

bool ChooseMenuItem(UINT id) {
  HWND m = MenuWindow();
  if (!m) return false;
  bool ok = SendMessageW(m, kPickMenuItem, id, 0) != 0;
  WaitIdle();
  return ok;
}

void CancelMenu() {
  if (HWND m = MenuWindow()) PostInput(m, WM_CANCELMODE, 0, 0);
}

namespace {

// A hot key of the device for the combination: WM_HOTKEY posted to its window; false when
// none is registered.
bool PostHotKey(UINT modifiers, int vk) {
  int id = 0;
  HWND target = plat::win::RegistryHotKeyFind(modifiers, static_cast<UINT>(vk), &id);
  if (!target) return false;
  PostMessageW(target, WM_HOTKEY, static_cast<WPARAM>(id), MAKELPARAM(modifiers, vk));
  DWORD pid = 0;
  if (!plat::win::RegistryLookup(target, &pid, nullptr)) WaitIdle();  // a window of this process
  return true;
}

}  // namespace

namespace {

// The window a live window's key went to (the presenter's thread sets it while it hands the
// key on), else none.
thread_local HWND t_keyWindow = nullptr;

// Where keys go: the focus of the thread that runs the active windows; for a key a live window
// took, the focus of that window's thread (a box over it, a control in it), else the window.
HWND KeyFocus() {
  if (!t_keyWindow || !IsWindow(t_keyWindow)) return Focus();
  const DWORD thread = GetWindowThreadProcessId(t_keyWindow, nullptr);
  DWORD focus = 0;
  {
    std::lock_guard<std::mutex> g(state().lock);
    auto it = state().queues.find(thread);
    if (it != state().queues.end()) focus = it->second->focus;
  }
  return focus && IsWindow(W(focus)) ? W(focus) : t_keyWindow;
}

// Hands a keyboard message on: the live windows' input names its window when the program takes
// it (keys typed right after a tap go where the tap puts the focus, though the tap is not handled
// yet); the test driver, which waits for each message, names it now (`now`, NULL: none).
void PostKey(HWND now, UINT msg, WPARAM wp, LPARAM lp, bool followsKey = false) {
  if (t_noWaiting && t_keyWindow && IsWindow(t_keyWindow)) {
    plat::win::PostKeyboardInput(t_keyWindow, msg, wp, lp, followsKey);
    return;
  }
  if (now) PostInput(now, msg, wp, lp);
}

// The window keys go to when nothing has the focus: the last top-level window.
HWND KeyTarget() {
  HWND f = KeyFocus();
  if (!f) {
    auto list = TopLevelWindows();
    if (!list.empty()) f = list.back();
  }
  return f;
}

constexpr LPARAM kKeyUp = static_cast<LPARAM>(0xC0000001u);

}  // namespace

bool KeyWith(UINT modifiers, int vk) {
  if (PostHotKey(modifiers, vk)) return true;
  const std::pair<UINT, int> held[] = {{MOD_SHIFT, VK_SHIFT}, {MOD_CONTROL, VK_CONTROL}, {MOD_ALT, VK_MENU}};
  for (auto [mod, key] : held)
    if (modifiers & mod) SetKeyDown(key, true);
  if (HWND f = KeyTarget()) {
    PostKey(f, WM_KEYDOWN, static_cast<WPARAM>(vk), 1);
    PostKey(KeyFocus(), WM_KEYUP, static_cast<WPARAM>(vk), kKeyUp);
  }
  for (auto [mod, key] : held)
    if (modifiers & mod) SetKeyDown(key, false);
  return false;
}

void Key(int vk, bool shift) {
  if (PostHotKey(shift ? MOD_SHIFT : 0, vk)) return;
  HWND f = KeyTarget();
  if (!f) return;
  if (shift) SetKeyDown(VK_SHIFT, true);
  PostKey(f, WM_KEYDOWN, static_cast<WPARAM>(vk), 1);
  if (vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_BACK || vk == VK_TAB) {
    // Keys that make characters: the character follows the key, as translation gives it.
    HWND g = KeyFocus();
    PostKey(g && g == f ? g : nullptr, WM_CHAR, vk == VK_RETURN ? u'\r' : vk == VK_ESCAPE ? 0x1B : vk, 1, true);
  }
  PostKey(KeyFocus(), WM_KEYUP, static_cast<WPARAM>(vk), kKeyUp);
  if (shift) SetKeyDown(VK_SHIFT, false);
}

void KeyStroke(int vk, const std::u16string& chars, UINT modifiers) {
  if (vk && PostHotKey(modifiers, vk)) return;
  const std::pair<UINT, int> held[] = {{MOD_SHIFT, VK_SHIFT}, {MOD_CONTROL, VK_CONTROL}};
  for (auto [mod, key] : held)
    if (modifiers & mod) SetKeyDown(key, true);
  if (HWND f = KeyTarget()) {
    if (vk) PostKey(f, WM_KEYDOWN, static_cast<WPARAM>(vk), 1);
    // The characters follow the key into the window it went down in, as translation gives
    // them, unless the key moved the focus away.
    for (char16_t c : chars) {
      HWND g = KeyFocus();
      const bool there = IsWindow(f) && (g == f || !g);
      if (vk)
        PostKey(there ? f : nullptr, WM_CHAR, c, 1, true);
      else
        PostKey(there ? f : nullptr, WM_CHAR, c, 1);
    }
    if (vk) PostKey(KeyFocus() ? KeyFocus() : (IsWindow(f) ? f : nullptr), WM_KEYUP, static_cast<WPARAM>(vk), kKeyUp);
  }
  for (auto [mod, key] : held)
    if (modifiers & mod) SetKeyDown(key, false);
}

void Type(const std::u16string& text) {
  for (char16_t c : text) PostKey(KeyFocus(), WM_CHAR, c, 1);
}

void Paste(const std::u16string& text) {
  SetClipboardText(text);
  PostKey(KeyFocus(), WM_CHAR, 0x16, 1);
}

std::vector<UINT> Beeps() { return plat::win::Beeps(); }

void AltKey(char16_t letter) {
  const int vk = letter >= u'a' && letter <= u'z' ? letter - u'a' + u'A' : letter;
  if (PostHotKey(MOD_ALT, vk)) return;
  HWND f = KeyFocus();
  if (!f) {
    auto list = TopLevelWindows();
    if (list.empty()) return;
    f = list.back();
  }
  SetKeyDown(VK_MENU, true);
  PostInput(f, WM_SYSCHAR, letter, static_cast<LPARAM>(1u << 29));
  SetKeyDown(VK_MENU, false);
}

HWND MessageBoxWindow() {
  auto list = TopLevelWindows();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (UpperKey(ClassOf(*it)) == u"DIALOG" && GetDlgItem(*it, 0xFFFF)) return *it;
  return nullptr;
}

namespace {

// The newest file dialog: the open dialog has its list of files, the save dialog has not.
HWND FileDialogWindow(bool open) {
  auto list = TopLevelWindows();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (UpperKey(ClassOf(*it)) == u"DIALOG" && GetDlgItem(*it, IDC_SAVE_FILE_NAME) &&
        (GetDlgItem(*it, IDC_OPEN_FILE_LIST) != nullptr) == open)
      return *it;
  return nullptr;
}

bool AnswerFileDialog(HWND d, const std::u16string& name) {
  if (!d) return false;
  HWND edit = GetDlgItem(d, IDC_SAVE_FILE_NAME);
  Click(edit);
  PostInput(edit, EM_SETSEL, 0, -1);
  Type(name);
  Click(GetDlgItem(d, IDOK));
  return true;
}

bool CancelFileDialog(HWND d) {
  if (!d) return false;
  Click(GetDlgItem(d, IDCANCEL));
  return true;
}

}  // namespace

HWND SaveDialogWindow() { return FileDialogWindow(false); }
bool AnswerSaveDialog(const std::u16string& name) { return AnswerFileDialog(SaveDialogWindow(), name); }
bool CancelSaveDialog() { return CancelFileDialog(SaveDialogWindow()); }
HWND OpenDialogWindow() { return FileDialogWindow(true); }
bool AnswerOpenDialog(const std::u16string& name) { return AnswerFileDialog(OpenDialogWindow(), name); }
bool CancelOpenDialog() { return CancelFileDialog(OpenDialogWindow()); }

std::u16string MessageBoxText(HWND box) { return Read(GetDlgItem(box, 0xFFFF)).text; }

bool AnswerMessageBox(int buttonId) {
  HWND box = MessageBoxWindow();
  HWND b = box ? GetDlgItem(box, buttonId) : nullptr;
  if (!b) return false;
  Click(b);
  return true;
}

void EndThreadWindows() { EndCurrentQueue(); }

void AdvanceClock(DWORD ms) {
  WaitIdle();
  ULONGLONG target = plat::clock::NowMs() + ms;
  for (;;) {
    // The device's other threads and processes rest too (a worker of the program, a host),
    // or have worked for a second of real time.
    plat::kernel::WaitForDeviceRest(kDeviceRestCapMs);
    ULONGLONG now = plat::clock::NowMs();
    ULONGLONG next = EarliestTimer();
    if (next > target) {
      if (target > now) plat::clock::Advance(target - now);
      WaitIdle();
      return;
    }
    if (next > now) plat::clock::Advance(next - now);
    if (!WaitIdle()) return;
  }
}

// ---- Seeing the windows ----------------------------------------------------------------------

COLORREF Image::Pixel(int x, int y) const {
  int px = x * scale + scale / 2, py = y * scale + scale / 2;
  if (px < 0 || py < 0 || px >= width || py >= height) return CLR_INVALID;
  uint32_t v = pixels[static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)];
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

Image Render(HWND top, int scale) {
  Image img;
  FrameImage f;
  PaintRequest req{nullptr, &f};
  if (!SendMessageW(top, kPaintTreeMessage, static_cast<WPARAM>(scale), reinterpret_cast<LPARAM>(&req))) return img;
  img.width = f.width;
  img.height = f.height;
  img.scale = f.scale;
  img.pixels = std::move(f.pixels);
  return img;
}

bool Snapshot(HWND top, int scale, const std::string& path, SnapshotView view) {
  PaintRequest req{&path, nullptr, false, view == SnapshotView::Screen};
  return SendMessageW(top, kPaintTreeMessage, static_cast<WPARAM>(scale), reinterpret_cast<LPARAM>(&req)) != 0;
}

Image RenderScreen(HWND top, int scale) {
  Image img;
  FrameImage f;
  PaintRequest req{nullptr, &f, false, true};
  if (!SendMessageW(top, kPaintTreeMessage, static_cast<WPARAM>(scale), reinterpret_cast<LPARAM>(&req))) return img;
  img.width = f.width;
  img.height = f.height;
  img.scale = f.scale;
  img.pixels = std::move(f.pixels);
  return img;
}

std::vector<DeviceWindow> DeviceWindows() {
  std::vector<DeviceWindow> out;
  for (auto& e : RegistryList()) out.push_back(DeviceWindow{e.hwnd, e.pid, e.title, e.cls, e.visible});
  return out;
}

std::string RequestSnapshot(HWND top, int scale, long request, SnapshotView view) {
  if (scale < 1 || scale > kMaxPictureScale || request <= 0) return {};
  std::string path = SnapshotPath(top, scale, request);
  std::remove(path.c_str());
  const WPARAM wp = static_cast<WPARAM>(scale) | (view == SnapshotView::Window ? kSnapshotWindowOnly : 0);
  if (!PostMessageW(top, kSnapshotRequest, wp, static_cast<LPARAM>(request))) return {};
  return path;
}

}  // namespace kvwin

namespace plat::win {

void SetLiveKeyWindow(HWND top) { kvwin::t_keyWindow = top; }
void SetInputWithoutWaiting(bool on) { kvwin::t_noWaiting = on; }
bool WaitIdleWithin(DWORD capMs) { return kvwin::IdleWithin(capMs); }

}  // namespace plat::win
