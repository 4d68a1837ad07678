// Window classes, the window tree, window data and text, state and place, focus,
// activation and capture.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/kernel.h"

namespace plat::win {

// Holds the process's window classes and windows in one shared state and implements the window
// calls on top of it. A window is made from a registered class, linked into its parent's child
// list or the top-level list, and unlinked again when it is destroyed. The state sits behind one
// non-recursive lock, which these calls let go before sending messages, because window procedures
// call back into them. Focus, activation and capture belong to a thread's queue. Some calls also
// answer for windows of other processes, through a registry or by asking the process.
State& state() {
  static State* s = new State();  // never destroyed: windows may outlive static destructors
  return *s;
}

// Folds a to z only, by subtracting 32, so the result does not depend on a locale. Class names are
// stored and looked up under this key.
std::u16string UpperKey(const std::u16string& s) {
  std::u16string out = s;
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

// Turns a null pointer into an empty string, which std::u16string could not be built from.
std::u16string Text(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// The caller must hold State::lock. A window marked dead counts as gone, and the returned shared
// pointer keeps the object alive after it has left the map.
std::shared_ptr<Window> FindLocked(HWND h) {
  auto& s = state();
  auto it = s.windows.find(H(h));
  if (it == s.windows.end() || it->second->dead) return nullptr;
  return it->second;
}

// Takes the lock itself, so calling it with the lock held would deadlock; use FindLocked there.
std::shared_ptr<Window> Find(HWND h) {
  std::lock_guard<std::mutex> g(state().lock);
  return FindLocked(h);
}

// A window that FindOwnWindow knows is answered without taking the lock. That is why style changes
// elsewhere go through StoreStyle instead of a plain assignment. An unknown window has style 0.
DWORD StyleOf(HWND h) {
  if (OwnWindow* own = FindOwnWindow(H(h))) return LoadStyle(*own->window);
  std::lock_guard<std::mutex> g(state().lock);
  auto it = state().windows.find(H(h));
  return it == state().windows.end() || it->second->dead ? 0 : it->second->style;
}

LONG_PTR IdOf(HWND h) {
  std::lock_guard<std::mutex> g(state().lock);
  auto it = state().windows.find(H(h));
  return it == state().windows.end() || it->second->dead ? 0 : it->second->id;
}

// Hands out a plain pointer that the window owns, so it must not outlive the window. The caller
// holds State::lock.
ControlState* ControlStateLocked(HWND h) {
  auto it = state().windows.find(H(h));
  if (it == state().windows.end() || it->second->dead) return nullptr;
  return it->second->control.get();
}

namespace {

// A class of the same instance wins at once. Otherwise the last system or global class of that
// name is taken, and failing those the first one registered, so a known name always finds
// something.
std::shared_ptr<WndClass> FindClassLocked(const std::u16string& name, HINSTANCE inst) {
  auto& s = state();
  auto it = s.classes.find(UpperKey(name));
  if (it == s.classes.end()) return nullptr;
  std::shared_ptr<WndClass> any;
  for (auto& c : it->second) {
    if (c->wc.hInstance == inst) return c;
    if (c->system || (c->wc.style & CS_GLOBALCLASS) || !any) any = c;
  }
  return any;
}

// Accepts a name or an atom. Callers hold State::lock, since an atom is found by walking the class
// table; null and unknown atoms give an empty name.
std::u16string ClassNameOf(LPCWSTR name) {
  if (!name) return {};
  if (IS_INTRESOURCE(name)) {
    // Atoms: look the class up by atom.
    auto& s = state();
    for (auto& [k, v] : s.classes)
      for (auto& c : v)
        if (reinterpret_cast<ULONG_PTR>(c->wc.lpszClassName) == reinterpret_cast<ULONG_PTR>(name)) return c->name;
    return {};
  }
  return name;
}

// Lets a function that returns a handle set the error and return null in one statement.
HWND Fail(DWORD err) {
  SetLastError(err);
  return nullptr;
}

// Top-level ancestor (State::lock held).
DWORD RootLocked(DWORD h) {
  auto& s = state();
  for (;;) {
    auto it = s.windows.find(h);
    if (it == s.windows.end()) return 0;
    // The climb stops at a window that is not a child. Owners are not followed, so an owned dialog
    // is its own root. A broken chain gives 0.
    if (!(it->second->style & WS_CHILD) || !it->second->parent) return h;
    h = it->second->parent;
  }
}

// Must be called without State::lock, because both messages run the window procedure. The position
// is the stored one, relative to the parent for a child window.
void SendSizeMove(HWND hwnd, const RECT& r) {
  SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right - r.left, r.bottom - r.top));
  SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
}

}  // namespace

// ---- Classes ----------------------------------------------------------------------------------

ATOM RegisterClassInternal(const WNDCLASSW* wc, bool system) {
  // An atom cannot serve as the name of a new class, so integer names are refused along with null
  // ones.
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto key = UpperKey(wc->lpszClassName);
  auto& list = s.classes[key];
  // The same name may exist once per instance, but a system class blocks it for everyone.
  for (auto& c : list)
    if (c->wc.hInstance == wc->hInstance || c->system) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  auto c = std::make_shared<WndClass>();
  c->name = wc->lpszClassName;
  c->key = key;
  c->wc = *wc;
  // The caller's string may not live long, so the stored copy keeps the atom in the name field.
  // ClassNameOf compares against this value.
  c->wc.lpszClassName = reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(s.nextAtom));
  c->system = system;
  list.push_back(c);
  return s.nextAtom++;
}

// Registers a system class and then notes the control's own procedure and its form that takes the
// state. The lock is taken only after the first call returns, because that call locks it too.
ATOM RegisterControlClass(const WNDCLASSW* wc, StateProc withState) {
  ATOM atom = RegisterClassInternal(wc, true);
  if (!atom) return 0;
  std::lock_guard<std::mutex> g(state().lock);
  for (auto& c : state().classes[UpperKey(wc->lpszClassName)])
    if (c->system) {
      c->ownProc = wc->lpfnWndProc;
      c->withState = withState;
    }
  return atom;
}

}  // namespace plat::win

using namespace plat::win;

ATOM RegisterClassW(const WNDCLASSW* lpWndClass) {
  // System classes go in first, so a program cannot take one of their names before them.
  RegisterSystemClasses();
  return RegisterClassInternal(lpWndClass, false);
}

// Removes only a class registered by this very instance; system classes are passed over and end in
// the not-found error.
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.classes.find(UpperKey(ClassNameOf(lpClassName)));
  if (it != s.classes.end()) {
    auto& list = it->second;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i]->wc.hInstance != hInstance || list[i]->system) continue;
      // Live windows count against the class, so it stays until the last of them is destroyed.
      if (list[i]->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
      }
      list.erase(list.begin() + static_cast<long>(i));
      return TRUE;
    }
  }
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return FALSE;
}

BOOL GetClassInfoW(HINSTANCE hInstance, LPCWSTR lpClassName, LPWNDCLASSW lpWndClass) {
  RegisterSystemClasses();
  auto& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // The structure returned has the atom, not a string, in lpszClassName.
  auto c = FindClassLocked(ClassNameOf(lpClassName), hInstance);
  if (!c || !lpWndClass) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *lpWndClass = c->wc;
  return TRUE;
}

namespace {

// A text read from another process's window, cut at the buffer (0 when there is no answer).
int CopyRemote(HWND h, RemoteRead what, LPWSTR out, int max) {
  std::u16string text;
  if (!out || max <= 0 || !RemoteText(h, what, &text)) return 0;
  // Cuts to leave room for the terminator: with a buffer of 4, a text of 5 characters is copied as
  // 3 and a zero.
  int n = std::min<int>(static_cast<int>(text.size()), max - 1);
  std::memcpy(out, text.data(), static_cast<size_t>(n) * 2);
  out[n] = 0;
  return n;
}

}  // namespace

// Gives the name as it was registered, not the upper-case key, and returns the number of
// characters copied without the terminator.
int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
  auto w = Find(hWnd);
  if (!w && IsForeignWindow(hWnd)) return CopyRemote(hWnd, RemoteRead::kClass, lpClassName, nMaxCount);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!lpClassName || nMaxCount <= 0) return 0;
  int n = std::min<int>(static_cast<int>(w->cls->name.size()), nMaxCount - 1);
  std::memcpy(lpClassName, w->cls->name.data(), static_cast<size_t>(n) * 2);
  lpClassName[n] = 0;
  return n;
}

// ---- Creation and destruction -----------------------------------------------------------------

namespace {
// A drop-down combo box's window is its field: the height a template or a program gives it is
// the room for its list, which drops as a window of its own, so the controls below the field
// stay in reach of a tap.
int FieldHeight(const WndClass& cls, DWORD style, int height) {
  if (!cls.system || cls.key != u"COMBOBOX" || (style & 3) == CBS_SIMPLE) return height;
  // A smaller height passes unchanged. Creation and SetWindowPos both come through here, so a
  // later resize cannot bring the list's room back.
  return std::min(height, kComboFieldHeight);
}
}  // namespace

// Links the window in under the lock, then sends WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE
// without it, and shows the window last. Failures inside the locked part happen before the window
// is linked, so they leave nothing to undo.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  RegisterSystemClasses();
  StartLiveFromEnvironment();
  auto q = CurrentQueue();
  auto& s = state();
  auto w = std::make_shared<Window>();
  const DWORD base = HandleBase();
  // A top-level window may be owned by another process's top-level window (it is then
  // placed over it, and the owner stays as it is).
  bool foreignOwner =
      hWndParent && !(dwStyle & WS_CHILD) && !Find(hWndParent) && RegistryLookup(hWndParent, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto cls = FindClassLocked(ClassNameOf(lpClassName), hInstance);
    if (!cls) return Fail(ERROR_CANNOT_FIND_WND_CLASS);
    std::shared_ptr<Window> parent;
    // A foreign owner has no entry in this process and is kept by handle alone. For a child window
    // the parent must be found here.
    if (hWndParent && !foreignOwner) {
      parent = FindLocked(hWndParent);
      if (!parent) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    // Handles are unique on the device: the process's slot, then a number of its own.
    w->handle = base | ((s.nextHandle++ * 4) & 0x3FFFFCu);
    // The number is multiplied by 4, so the first gives 4 and the last, 0xFFFFF, gives 0x3FFFFC,
    // which just fits the mask. Then counting starts over at 1, so the number is never 0. The two
    // lowest bits stay clear.
    if (s.nextHandle >= 0x100000u) s.nextHandle = 1;
    w->cls = cls;
    w->proc = cls->wc.lpfnWndProc;
    w->style = dwStyle;
    w->exStyle = dwExStyle;
    w->instance = hInstance;
    w->extra.assign(static_cast<size_t>(std::max(0, cls->wc.cbWndExtra)), 0);
    w->queue = q;
    w->threadId = q->threadId;
    // A default X discards Y as well, and a default width discards the height.
    if (X == CW_USEDEFAULT) X = 0, Y = 0;
    if (nWidth == CW_USEDEFAULT) nWidth = 240, nHeight = 320;
    nHeight = FieldHeight(*cls, dwStyle, nHeight);
    w->rect = RECT{X, Y, X + nWidth, Y + nHeight};
    if (dwStyle & WS_CHILD) {
      if (!parent) return Fail(ERROR_INVALID_WINDOW_HANDLE);
      w->parent = parent->handle;
      // For a child the menu argument carries its control id.
      w->id = static_cast<LONG_PTR>(reinterpret_cast<ULONG_PTR>(hMenu));
      parent->children.push_back(w->handle);
    } else {
      // A top-level window's "parent" is its owner (the owner's top-level window).
      if (parent) w->owner = RootLocked(parent->handle);
      if (foreignOwner) w->owner = H(hWndParent);
      s.topLevel.push_back(w->handle);
    }
    cls->windows++;
    s.windows[w->handle] = w;
  }
  HWND hwnd = W(w->handle);
  // Built after defaults and the combo box height were applied, so the handlers see the final
  // size, not the arguments as passed.
  CREATESTRUCTW cs{lpParam,      hInstance,   hMenu,    hWndParent, nHeight, nWidth, Y, X, static_cast<LONG>(dwStyle),
                   lpWindowName, lpClassName, dwExStyle};
  // The window is visible only once created.
  DWORD visible = dwStyle & WS_VISIBLE;
  StoreStyle(*w, w->style & ~WS_VISIBLE);
  // Answering 0 here, or -1 to WM_CREATE below, cancels the creation. DestroyWindow then takes the
  // window out of the lists and lowers the class count again.
  if (!CallProc(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(hwnd);
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (CallProc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // A WM_CREATE handler can destroy its own window and still answer normally.
  if (!IsWindow(hwnd)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // Other processes learn of a top-level window only now, after WM_CREATE, with the text and place
  // its handler may have set.
  if (!(dwStyle & WS_CHILD)) {
    std::u16string title;
    RECT rect;
    std::vector<UINT> fromOutside;  // what WM_CREATE allowed already
    {
      std::lock_guard<std::mutex> g(s.lock);
      title = w->text;
      rect = w->rect;
      fromOutside = w->fromOutside;
    }
    RegistryAdd(hwnd, w->cls->name, title, false, w->threadId, rect, fromOutside);
  }
  SendSizeMove(hwnd, w->rect);
  // Done last, so WM_SIZE and WM_MOVE have arrived before the window is shown.
  if (visible) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

namespace {

void CollectForDestroy(DWORD h, std::vector<DWORD>& order) {
  auto& s = state();
  auto it = s.windows.find(h);
  // Setting destroying as windows are gathered keeps one from being listed twice, and makes a
  // DestroyWindow call from a handler return at once.
  if (it == s.windows.end() || it->second->destroying) return;
  it->second->destroying = true;
  // Parents come before their children: a window A with children B and C gives A, B, C.
  order.push_back(h);
  for (DWORD c : it->second->children) CollectForDestroy(c, order);
}

}  // namespace

// Runs in stages: owned windows, hiding, the two farewell messages, then removal from all lists
// under the lock, and at last a new active window. Only the thread that created the window may
// call it.
BOOL DestroyWindow(HWND hWnd) {
  auto& s = state();
  auto w = Find(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (w->destroying) return TRUE;
  // Owned windows go first.
  std::vector<DWORD> owned;
  {
    std::lock_guard<std::mutex> g(s.lock);
    for (DWORD t : s.topLevel) {
      auto it = s.windows.find(t);
      if (it != s.windows.end() && it->second->owner == w->handle && !it->second->destroying) owned.push_back(t);
    }
  }
  // Gathered first and destroyed after the lock is released, because each call takes the lock and
  // changes the top-level list.
  for (DWORD o : owned) DestroyWindow(W(o));
  // Hiding first lets ShowWindow pass activation to a visible owner and drop the focus while the
  // window can still answer messages.
  if (IsWindowVisible(hWnd)) ShowWindow(hWnd, SW_HIDE);
  std::vector<DWORD> order;
  {
    std::lock_guard<std::mutex> g(s.lock);
    CollectForDestroy(w->handle, order);
  }
  // Parents get WM_DESTROY before their children, and WM_NCDESTROY goes the other way round. Each
  // window is looked up again because a handler may have removed it.
  for (DWORD h : order)
    if (auto x = Find(W(h))) CallProc(x, WM_DESTROY, 0, 0);
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (auto x = Find(W(*it))) CallProc(x, WM_NCDESTROY, 0, 0);
  if (!(w->style & WS_CHILD)) {
    RegistryRemove(hWnd);
    RegistryDropWindowKeys(hWnd);
    DropFrame(hWnd);
  }
  // Forget the windows, their timers and their posted messages.
  std::lock_guard<std::mutex> g(s.lock);
  // From here on no messages are sent until the lists are consistent again.
  for (DWORD h : order) {
    auto it = s.windows.find(h);
    if (it == s.windows.end()) continue;
    auto x = it->second;
    ForgetOwnWindow(h);
    MarkDead(*x);
    x->cls->windows--;
    if (x->parent) {
      // Parents are erased before their children in this order, so a child often finds its parent
      // gone; only the window at the top still has one to be unlinked from.
      auto p = s.windows.find(x->parent);
      if (p != s.windows.end()) {
        auto& ch = p->second->children;
        ch.erase(std::remove(ch.begin(), ch.end(), h), ch.end());
      }
    }
    s.topLevel.erase(std::remove(s.topLevel.begin(), s.topLevel.end(), h), s.topLevel.end());
    auto& q = *x->queue;
    q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [h](const Timer& t) { return t.hwnd == h; }),
                   q.timers.end());
    // Messages posted to a thread and not to a window stay in the queue.
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(), [h](const QueuedMessage& m) { return m.to == PostedTo::Window && H(m.msg.hwnd) == h; }),
                   q.posted.end());
    if (q.focus == h) q.focus = 0;
    if (q.capture == h) q.capture = 0;
    if (q.active == h) q.active = 0;
    if (s.foreground == h) s.foreground = 0;
    s.windows.erase(it);
  }
  // Activation goes to the owner, else to the last top-level window of the thread that is
  // visible and enabled.
  auto& q = *w->queue;
  // Only when a top-level window left the thread with nothing active. If hiding already activated
  // the owner, this is skipped.
  if (!q.active && !(w->style & WS_CHILD) && q.threadId == GetCurrentThreadId()) {
    DWORD next = 0;
    auto o = s.windows.find(w->owner);
    if (o != s.windows.end() && (o->second->style & WS_VISIBLE)) next = w->owner;
    // Walked from the end, so the window added last is tried first.
    if (!next)
      for (auto it = s.topLevel.rbegin(); it != s.topLevel.rend(); ++it) {
        auto x = s.windows.find(*it);
        if (x != s.windows.end() && x->second->queue.get() == &q && (x->second->style & WS_VISIBLE) &&
            !(x->second->style & WS_DISABLED)) {
          next = *it;
          break;
        }
      }
    if (next) {
      // SetActiveWindow takes the lock and sends messages, so the lock is let go around it. It has
      // to be taken again, because the guard will unlock it on return.
      s.lock.unlock();
      SetActiveWindow(W(next));
      s.lock.lock();
    }
  }
  return TRUE;
}

// True for windows of other processes that the registry knows; use Find where the window must be
// in this process.
BOOL IsWindow(HWND hWnd) { return Find(hWnd) != nullptr || RegistryLookup(hWnd, nullptr, nullptr); }

// ---- Window data ------------------------------------------------------------------------------

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto w = FindLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (nIndex) {
    case GWL_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_HWNDPARENT:
      return static_cast<LONG_PTR>(w->style & WS_CHILD ? w->parent : w->owner);
    case GWL_ID:
      return w->id;
    case GWL_STYLE:
      return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG>(w->exStyle);
    case GWL_USERDATA:
      return w->userData;
    default:
      // Reads a pointer-sized value where it fits, else a 32-bit one. With 12 extra bytes and
      // 8-byte pointers, offset 8 has room only for a LONG. Copying avoids any need for alignment.
      if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
        LONG_PTR v;
        std::memcpy(&v, &w->extra[static_cast<size_t>(nIndex)], sizeof v);
        return v;
      }
      if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG) <= w->extra.size()) {
        LONG v;
        std::memcpy(&v, &w->extra[static_cast<size_t>(nIndex)], sizeof v);
        return v;
      }
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

// Returns the value replaced. Changing a style here sends no message and marks nothing for
// painting.
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR v) {
  auto& s = state();
  std::unique_lock<std::mutex> g(s.lock);
  auto w = FindLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  switch (nIndex) {
    case GWL_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      // Sends within the window's thread read it without the lock.
      std::atomic_ref<WNDPROC>(w->proc).store(reinterpret_cast<WNDPROC>(v), std::memory_order_relaxed);
      return old;
    case GWL_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(v);
      return old;
    case GWL_ID:
      old = w->id;
      w->id = v;
      return old;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
      DWORD& field = nIndex == GWL_STYLE ? w->style : w->exStyle;
      old = static_cast<LONG>(field);
      // The ordinary style can be read without the lock, see StyleOf, so it goes through
      // StoreStyle; the extended one is assigned directly.
      if (nIndex == GWL_STYLE)
        StoreStyle(*w, static_cast<DWORD>(v));
      else
        field = static_cast<DWORD>(v);
      return old;
    }
    case GWL_USERDATA:
      old = w->userData;
      w->userData = v;
      return old;
    default:
      if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
        std::memcpy(&old, &w->extra[static_cast<size_t>(nIndex)], sizeof old);
        std::memcpy(&w->extra[static_cast<size_t>(nIndex)], &v, sizeof v);
        return old;
      }
      if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG) <= w->extra.size()) {
        LONG o32, n32 = static_cast<LONG>(v);
        std::memcpy(&o32, &w->extra[static_cast<size_t>(nIndex)], sizeof o32);
        std::memcpy(&w->extra[static_cast<size_t>(nIndex)], &n32, sizeof n32);
        return o32;
      }
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

LONG GetWindowLongW(HWND hWnd, int nIndex) { return static_cast<LONG>(GetWindowLongPtrW(hWnd, nIndex)); }
LONG SetWindowLongW(HWND hWnd, int nIndex, LONG v) { return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, v)); }

// ---- The tree ---------------------------------------------------------------------------------

HWND GetParent(HWND hWnd) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto w = FindLocked(hWnd);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  return W(w->style & WS_CHILD ? w->parent : w->owner);
}

// Moves the window from its old list to the end of the new one, which places it above its new
// siblings. WS_CHILD is switched to match, since the rest of the code tells children from
// top-level windows by it. Returns the old parent, null for a window that was top-level.
HWND SetParent(HWND hWndChild, HWND hWndNewParent) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto w = FindLocked(hWndChild);
  auto p = hWndNewParent ? FindLocked(hWndNewParent) : nullptr;
  if (!w || (hWndNewParent && !p)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  DWORD old = w->parent;
  if (old) {
    auto o = s.windows.find(old);
    if (o != s.windows.end()) {
      auto& ch = o->second->children;
      ch.erase(std::remove(ch.begin(), ch.end(), w->handle), ch.end());
    }
  } else {
    s.topLevel.erase(std::remove(s.topLevel.begin(), s.topLevel.end(), w->handle), s.topLevel.end());
  }
  if (p) {
    w->parent = p->handle;
    StoreStyle(*w, w->style | WS_CHILD);
    p->children.push_back(w->handle);
  } else {
    w->parent = 0;
    StoreStyle(*w, w->style & ~WS_CHILD);
    s.topLevel.push_back(w->handle);
  }
  return W(old);
}

HWND GetWindow(HWND hWnd, UINT uCmd) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto w = FindLocked(hWnd);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (uCmd == GW_CHILD) return w->children.empty() ? nullptr : W(w->children.front());
  if (uCmd == GW_OWNER) return W(w->owner);
  // Top-level windows are each other's siblings; a child's siblings are in its parent's list.
  // First and last follow list order, where new windows go to the end.
  const std::vector<DWORD>* sib = &s.topLevel;
  if ((w->style & WS_CHILD) && w->parent) {
    auto p = s.windows.find(w->parent);
    if (p == s.windows.end()) return nullptr;
    sib = &p->second->children;
  }
  auto it = std::find(sib->begin(), sib->end(), w->handle);
  if (it == sib->end()) return nullptr;
  switch (uCmd) {
    case GW_HWNDFIRST:
      return W(sib->front());
    case GW_HWNDLAST:
      return W(sib->back());
    case GW_HWNDNEXT:
      // The iterator is valid here, so stepping past the last sibling gives null and not an error.
      return ++it == sib->end() ? nullptr : W(*it);
    case GW_HWNDPREV:
      return it == sib->begin() ? nullptr : W(*(it - 1));
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}

// Looks only at direct children, with the point in the parent's client coordinates. Outside the
// parent the answer is null; inside it but on no child, it is the parent itself.
HWND ChildWindowFromPointEx(HWND hwndParent, POINT pt, UINT uFlags) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> g(state().lock);
    auto w = FindLocked(hwndParent);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    if (pt.x < 0 || pt.y < 0 || pt.x >= w->rect.right - w->rect.left || pt.y >= w->rect.bottom - w->rect.top)
      return nullptr;
    // Copied so the lock can be released, because the calls in the loop below take it themselves.
    for (DWORD c : w->children) children.push_back(W(c));
  }
  HWND hit = nullptr, droppedHit = nullptr;
  auto inside = [&](const RECT& r) { return pt.x >= r.left && pt.y >= r.top && pt.x < r.right && pt.y < r.bottom; };
  for (HWND c : children) {  // later windows lie above earlier ones
    RECT cr{};
    if ((uFlags & CWP_SKIPINVISIBLE) && !IsWindowVisible(c)) continue;
    if ((uFlags & CWP_SKIPDISABLED) && !IsWindowEnabled(c)) continue;
    if (!GetWindowRect(c, &cr)) continue;
    // A RECT is passed as its two corner points, to bring screen coordinates into the parent's.
    MapWindowPoints(nullptr, hwndParent, reinterpret_cast<POINT*>(&cr), 2);
    if (!inside(cr)) continue;
    // A combo box is its field, and its list's room only while the list is dropped, when it
    // lies above its siblings. (Only a combo box under the point is asked.)
    const bool dropped = IsDroppedCombo(c);
    if (IsComboBox(c) && !dropped) cr.bottom = std::min<LONG>(cr.bottom, cr.top + kComboFieldHeight);
    if (inside(cr)) {
      // No early exit: a later child that also holds the point replaces the earlier one.
      hit = c;
      if (dropped) droppedHit = c;
    }
  }
  if (droppedHit) return droppedHit;
  return hit ? hit : hwndParent;
}

// A window is not its own child, and owned windows do not count because the climb follows WS_CHILD
// links only.
BOOL IsChild(HWND hWndParent, HWND hWnd) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto w = FindLocked(hWnd);
  while (w && (w->style & WS_CHILD) && w->parent) {
    if (w->parent == H(hWndParent)) return TRUE;
    w = FindLocked(W(w->parent));
  }
  return FALSE;
}

// There is no desktop window object; null stands for the screen, as in MapWindowPoints.
HWND GetDesktopWindow() { return nullptr; }

// This process's top-level windows are tried first, in list order. A null class or title matches
// anything; class names ignore case, titles must match exactly.
HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
  auto& s = state();
  {
    std::lock_guard<std::mutex> g(s.lock);
    std::u16string cls = lpClassName ? UpperKey(ClassNameOf(lpClassName)) : std::u16string();
    for (DWORD t : s.topLevel) {
      auto it = s.windows.find(t);
      if (it == s.windows.end() || it->second->dead) continue;
      auto& w = *it->second;
      if (lpClassName && w.cls->key != cls) continue;
      if (lpWindowName && w.text != lpWindowName) continue;
      return W(t);
    }
  }
  // The windows of the device's other processes.
  if (lpClassName && IS_INTRESOURCE(lpClassName)) return nullptr;
  return RegistryFind(lpClassName, lpWindowName);
}

// Lists this process's top-level windows. The callback runs on a copy and without the lock, so it
// may create or destroy windows; those gone meanwhile are skipped, and new ones are not visited.
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  std::vector<DWORD> list;
  {
    std::lock_guard<std::mutex> g(state().lock);
    list = state().topLevel;
  }
  for (DWORD h : list)
    if (IsWindow(W(h)) && !lpEnumFunc(W(h), lParam)) break;
  return TRUE;
}

namespace {
// Puts each window before its own descendants. The caller holds State::lock.
void CollectChildren(DWORD h, std::vector<DWORD>& out) {
  auto it = state().windows.find(h);
  if (it == state().windows.end()) return;
  for (DWORD c : it->second->children) {
    out.push_back(c);
    CollectChildren(c, out);
  }
}
}  // namespace

BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  if (!Find(hWndParent) && IsForeignWindow(hWndParent)) {
    // Another process's window: its descendants as its own loop answers them.
    std::vector<HWND> remote;
    if (!RemoteChildren(hWndParent, &remote)) return FALSE;
    for (HWND h : remote)
      if (!lpEnumFunc(h, lParam)) break;
    return TRUE;
  }
  std::vector<DWORD> list;
  {
    std::lock_guard<std::mutex> g(state().lock);
    // An unknown parent leaves the list empty, so the callback is not run.
    CollectChildren(H(hWndParent), list);
  }
  for (DWORD h : list)
    if (IsWindow(W(h)) && !lpEnumFunc(W(h), lParam)) break;
  return TRUE;
}

// Returns the thread id and, if asked, stores the process id; a window found only in the registry
// is answered from there.
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  auto w = Find(hWnd);
  DWORD pid = 0, tid = 0;
  if (!w && RegistryLookup(hWnd, &pid, &tid)) {
    if (lpdwProcessId) *lpdwProcessId = pid;
    return tid;
  }
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
  return w->threadId;
}

// ---- Text -------------------------------------------------------------------------------------

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A null string is sent as an empty one, so the handler always gets a readable pointer. The
  // window procedure decides what becomes of the text.
  return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : u"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0) return 0;
  // Cleared up front, so the caller has an empty string if the read fails.
  lpString[0] = 0;
  if (!Find(hWnd) && IsForeignWindow(hWnd)) return CopyRemote(hWnd, RemoteRead::kText, lpString, nMaxCount);
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(
      SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

int GetWindowTextLengthW(HWND hWnd) { return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0)); }

// ---- State and place --------------------------------------------------------------------------

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  auto w = Find(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool was = (w->style & WS_VISIBLE) != 0;
  bool show = nCmdShow != SW_HIDE;
  bool activate = show && !(w->style & WS_CHILD) && nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE &&
                  nCmdShow != SW_SHOWMINNOACTIVE && !(w->exStyle & WS_EX_NOACTIVATE);
  if (was != show) {
    // Sent before the style changes, so during WM_SHOWWINDOW the window still has its old
    // visibility.
    SendMessageW(hWnd, WM_SHOWWINDOW, show, 0);
    {
      std::lock_guard<std::mutex> g(state().lock);
      StoreStyle(*w, show ? w->style | WS_VISIBLE : w->style & ~WS_VISIBLE);
      // Showing asks for a full paint, and hiding drops one that was pending.
      w->needsPaint = show;
      if (show) WakeLocked(*w->queue);
    }
    if (!(w->style & WS_CHILD)) RegistryUpdate(hWnd, nullptr, show ? 1 : 0);
  }
  // Only the style bit is set here; the rectangle stays as it was.
  if (nCmdShow == SW_SHOWMAXIMIZED && !(w->style & WS_CHILD)) {
    std::lock_guard<std::mutex> g(state().lock);
    StoreStyle(*w, w->style | WS_MAXIMIZE);
  }
  // Runs even if the window was already visible, so showing it again can activate it.
  if (activate && w->threadId == GetCurrentThreadId()) SetActiveWindow(hWnd);
  if (!show && !(w->style & WS_CHILD)) {
    auto q = w->queue;
    bool wasActive;
    {
      std::lock_guard<std::mutex> g(state().lock);
      wasActive = q->active == w->handle;
    }
    if (wasActive && w->threadId == GetCurrentThreadId()) {
      // Activation goes back to the owner if that is visible, else to nothing, which also clears
      // the focus.
      DWORD owner = w->owner;
      if (owner && IsWindowVisible(W(owner)))
        SetActiveWindow(W(owner));
      else
        SetActiveWindow(nullptr);
    }
  }
  if (!show && w->threadId == GetCurrentThreadId()) {
    // A hidden window gives up the focus.
    HWND f = GetFocus();
    if (f && (f == hWnd || IsChild(hWnd, f))) SetFocus(nullptr);
  }
  return was ? TRUE : FALSE;
}

// The window and every parent up to the top-level one must have WS_VISIBLE. A visible button on a
// hidden dialog is therefore not visible; owners play no part.
BOOL IsWindowVisible(HWND hWnd) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto w = FindLocked(hWnd);
  while (w) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!(w->style & WS_CHILD) || !w->parent) return TRUE;
    w = FindLocked(W(w->parent));
  }
  return FALSE;
}

// Returns whether the window was disabled before the call. Asking for the state it already has
// changes nothing and sends no WM_ENABLE.
BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  auto w = Find(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool wasDisabled = (w->style & WS_DISABLED) != 0;
  if (wasDisabled == !bEnable) return wasDisabled ? TRUE : FALSE;
  {
    std::lock_guard<std::mutex> g(state().lock);
    StoreStyle(*w, bEnable ? w->style & ~WS_DISABLED : w->style | WS_DISABLED);
  }
  if (!bEnable && w->threadId == GetCurrentThreadId()) {
    // A disabled window gives up the focus (a disabled owner keeps its child's focus for
    // when it is enabled again).
    if (GetFocus() == hWnd) SetFocus(nullptr);
  }
  // Sent after the style change, so the handler sees the new state.
  SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

// Looks at the window's own flag only: a child of a disabled window still counts as enabled.
BOOL IsWindowEnabled(HWND hWnd) {
  auto w = Find(hWnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  auto w = Find(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  RECT r;
  bool topLevel;
  {
    std::lock_guard<std::mutex> g(state().lock);
    topLevel = !(w->style & WS_CHILD);
    r = w->rect;
    if (!(uFlags & SWP_NOMOVE)) {
      // A move keeps the size: 10,10,110,60 moved to 20,30 becomes 20,30,120,80.
      LONG wd = r.right - r.left, ht = r.bottom - r.top;
      r = RECT{X, Y, X + wd, Y + ht};
    }
    // Applied after the move, so the new size is measured from the new corner.
    if (!(uFlags & SWP_NOSIZE)) r.right = r.left + cx, r.bottom = r.top + FieldHeight(*w->cls, w->style, cy);
    // The topmost flag is for top-level windows; children are left out.
    if (!(uFlags & SWP_NOZORDER) && !(w->style & WS_CHILD)) {
      if (hWndInsertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      if (hWndInsertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
    }
    bool changed =
        r.left != w->rect.left || r.top != w->rect.top || r.right != w->rect.right || r.bottom != w->rect.bottom;
    w->rect = r;
    if (!changed) r.left = r.right + 1;  // mark: nothing to tell
  }
  if (r.left <= r.right) {
    // Messages go out only for a real change, after the lock is released, so a handler that sets
    // the same place again does not go round in circles.
    if (topLevel) RegistryMoved(hWnd, r);
    SendSizeMove(hWnd, r);
  }
  if (uFlags & SWP_SHOWWINDOW) ShowWindow(hWnd, (uFlags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (uFlags & SWP_HIDEWINDOW) ShowWindow(hWnd, SW_HIDE);
  return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
  // SWP_NOZORDER makes the null insert-after handle irrelevant. The repaint argument is not used.
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {
// The window's origin on the screen.
bool OriginLocked(DWORD h, POINT& p) {
  p = POINT{0, 0};
  auto& s = state();
  for (;;) {
    auto it = s.windows.find(h);
    if (it == s.windows.end()) return false;
    p.x += it->second->rect.left;
    p.y += it->second->rect.top;
    if (!(it->second->style & WS_CHILD) || !it->second->parent) return true;
    h = it->second->parent;
  }
}
}  // namespace

// Gives screen coordinates. The lock is taken in a form that can be released early, so the
// registry is asked without it.
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
  std::unique_lock<std::mutex> g(state().lock);
  auto w = FindLocked(hWnd);
  POINT o;
  if (!w && lpRect) {
    // A top-level window of another process: its rectangle as the device's registry has it.
    g.unlock();
    if (RegistryRect(hWnd, lpRect)) return TRUE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!w || !lpRect || !OriginLocked(w->handle, o)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *lpRect = RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
  return TRUE;
}

// Windows have no separate frame area here, so the client area is the whole window moved to 0,0.
BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  std::lock_guard<std::mutex> g(state().lock);
  auto w = FindLocked(hWnd);
  if (!w || !lpRect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *lpRect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

// The client area starts at the window's own corner, so its origin on the screen is all that is
// added.
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  std::lock_guard<std::mutex> g(state().lock);
  POINT o;
  if (!lpPoint || !OriginLocked(H(hWnd), o)) return FALSE;
  lpPoint->x += o.x;
  lpPoint->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
  std::lock_guard<std::mutex> g(state().lock);
  POINT o;
  if (!lpPoint || !OriginLocked(H(hWnd), o)) return FALSE;
  lpPoint->x -= o.x;
  lpPoint->y -= o.y;
  return TRUE;
}

// A null handle means the screen, with origin 0,0. From the screen to a window at 15,51 each point
// moves by -15,-51. The shift is also returned, x in the low word and y in the high one.
int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
  std::lock_guard<std::mutex> g(state().lock);
  POINT a{0, 0}, b{0, 0};
  if (hWndFrom) OriginLocked(H(hWndFrom), a);
  if (hWndTo) OriginLocked(H(hWndTo), b);
  LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; i < cPoints; ++i) lpPoints[i].x += dx, lpPoints[i].y += dy;
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

// ---- Focus, activation, capture -----------------------------------------------------------------

HWND GetFocus() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(state().lock);
  return W(q->focus);
}

// Moves the focus within the calling thread and returns the window that had it. Null takes the
// focus away. Messages go out between locked steps, so the focus is read again after each point
// where a handler could have moved it.
HWND SetFocus(HWND hWnd) {
  auto q = CurrentQueue();
  auto& s = state();
  DWORD old, root = 0;
  {
    std::lock_guard<std::mutex> g(s.lock);
    old = q->focus;
    if (hWnd) {
      auto w = FindLocked(hWnd);
      if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
      // A window that belongs to another thread's queue is refused.
      if (w->queue != q) return Fail(ERROR_ACCESS_DENIED);
      root = RootLocked(w->handle);
    }
    if (old == H(hWnd)) return W(old);
  }
  // Focus on a window of another top-level window activates that one first (which may
  // move the focus itself).
  if (root) {
    bool activate;
    {
      std::lock_guard<std::mutex> g(s.lock);
      activate = q->active != root;
    }
    if (activate) SetActiveWindow(W(root));
    std::lock_guard<std::mutex> g(s.lock);
    old = q->focus;
    // A WM_ACTIVATE handler may have given the focus to this very window already, and then there
    // is nothing left to send.
    if (old == H(hWnd)) return W(old);
  }
  {
    std::lock_guard<std::mutex> g(s.lock);
    // Set before WM_KILLFOCUS goes out, so a handler that asks finds the new owner of the focus.
    q->focus = H(hWnd);
  }
  if (old && IsWindow(W(old))) SendMessageW(W(old), WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  bool still;
  {
    std::lock_guard<std::mutex> g(s.lock);
    // If the WM_KILLFOCUS handler moved the focus elsewhere, this window must not be told that it
    // has it.
    still = q->focus == H(hWnd);
  }
  if (hWnd && still && IsWindow(hWnd)) SendMessageW(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(W(old)), 0);
  return W(old);
}

HWND GetActiveWindow() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(state().lock);
  return W(q->active);
}

// Activates the top-level window above the one given and returns the one active before. If it is
// active already, no message is sent.
HWND SetActiveWindow(HWND hWnd) {
  auto q = CurrentQueue();
  auto& s = state();
  DWORD old, target = 0;
  {
    std::lock_guard<std::mutex> g(s.lock);
    old = q->active;
    if (hWnd) {
      auto w = FindLocked(hWnd);
      if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
      target = RootLocked(w->handle);
    }
    if (old == target) return W(old);
    q->active = target;
    // Clearing the active window leaves the foreground window as it was.
    if (target) s.foreground = target;
  }
  if (target) RegistrySetForeground(W(target));
  if (old && IsWindow(W(old)))
    SendMessageW(W(old), WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), static_cast<LPARAM>(target));
  if (target && IsWindow(W(target))) {
    SendMessageW(W(target), WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), static_cast<LPARAM>(old));
  } else if (!target) {
    // With nothing active, the thread may not keep a focus window. This does not lead back here,
    // since SetFocus activates only for a real window.
    SetFocus(nullptr);
  }
  return W(old);
}

// A window of the calling thread is activated in full; for another thread only the foreground mark
// changes and no WM_ACTIVATE is sent from here.
BOOL SetForegroundWindow(HWND hWnd) {
  // The handle with its lowest bit set asks for the window's owned windows as well, which
  // come with it here anyway.
  hWnd = reinterpret_cast<HWND>(reinterpret_cast<ULONG_PTR>(hWnd) & ~ULONG_PTR{1});
  auto w = Find(hWnd);
  if (!w && RegistryLookup(hWnd, nullptr, nullptr)) {
    // Another process's window: it becomes the device's foreground window.
    RegistrySetForeground(hWnd);
    return TRUE;
  }
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->threadId == GetCurrentThreadId()) {
    SetActiveWindow(hWnd);
  } else {
    {
      std::lock_guard<std::mutex> g(state().lock);
      state().foreground = w->handle;
    }
    RegistrySetForeground(hWnd);
  }
  return TRUE;
}

HWND GetForegroundWindow() {
  // The registry's answer covers the whole device, so it comes before this process's own record.
  if (HWND h = RegistryForeground()) return h;
  std::lock_guard<std::mutex> g(state().lock);
  return W(state().foreground);
}

// The old holder is told after the change, with the new one in lParam. Setting the same window
// again sends nothing.
HWND SetCapture(HWND hWnd) {
  auto q = CurrentQueue();
  DWORD old;
  {
    std::lock_guard<std::mutex> g(state().lock);
    old = q->capture;
    q->capture = H(hWnd);
  }
  if (old && old != H(hWnd)) SendMessageW(W(old), WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
  return W(old);
}

BOOL ReleaseCapture() {
  auto q = CurrentQueue();
  DWORD old;
  {
    std::lock_guard<std::mutex> g(state().lock);
    old = q->capture;
    // Cleared before the message, so a handler that calls GetCapture already finds none.
    q->capture = 0;
  }
  if (old) SendMessageW(W(old), WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(state().lock);
  return W(q->capture);
}

// ---- Painting marks ---------------------------------------------------------------------------

BOOL InvalidateRect(HWND hWnd, const RECT*, BOOL) {
  auto w = Find(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(state().lock);
  w->needsPaint = true;
  WakeLocked(*w->queue);
  return TRUE;
}

// Clears the mark for the whole window, whatever rectangle is passed.
BOOL ValidateRect(HWND hWnd, const RECT*) {
  auto w = Find(hWnd);
  if (!w) return FALSE;
  std::lock_guard<std::mutex> g(state().lock);
  w->needsPaint = false;
  return TRUE;
}

BOOL UpdateWindow(HWND hWnd) {
  auto w = Find(hWnd);
  if (!w) return FALSE;
  bool paint;
  {
    std::lock_guard<std::mutex> g(state().lock);
    // Tests only the window's own visible bit. Painting here is a direct send, so it is done by
    // the time the call returns.
    paint = w->needsPaint && (w->style & WS_VISIBLE);
  }
  if (paint) SendMessageW(hWnd, WM_PAINT, 0, 0);
  return TRUE;
}

// Since the mark covers the whole window, the answer is either the full client area or an empty
// rectangle.
BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
  auto w = Find(hWnd);
  if (!w) return FALSE;
  std::lock_guard<std::mutex> g(state().lock);
  if (lpRect) *lpRect = w->needsPaint ? RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top} : RECT{};
  return w->needsPaint ? TRUE : FALSE;
}

BOOL RegisterHotKey(HWND hWnd, int id, UINT fsModifiers, UINT vk) {
  // The second test demands a window of this process, as IsWindow alone would accept foreign ones.
  if (!IsWindow(hWnd) || !Find(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Modifier bits other than these four are dropped.
  return RegistryHotKeyAdd(hWnd, id, fsModifiers & (MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN), vk);
}

BOOL UnregisterHotKey(HWND hWnd, int id) { return RegistryHotKeyRemove(hWnd, id); }

namespace {
// The window's answer to a scroll-bar request; false (with the reason) when it cannot have one.
bool ScrollBarWindow(HWND hWnd, int nBar) {
  if (!Find(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (nBar != SB_HORZ && nBar != SB_VERT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // A trial request with an empty mask: a zero answer is taken to mean that the window has no
  // scroll bars.
  SCROLLINFO probe{};
  probe.cbSize = sizeof probe;
  if (!SendMessageW(hWnd, kGetScrollInfo, static_cast<WPARAM>(nBar), reinterpret_cast<LPARAM>(&probe))) {
    SetLastError(ERROR_NO_SCROLLBARS);
    return false;
  }
  return true;
}
}  // namespace

// Sends the request twice, once as a trial to set the right error and once with the caller's
// structure.
BOOL GetScrollInfo(HWND hWnd, int nBar, LPSCROLLINFO lpsi) {
  if (!lpsi || lpsi->cbSize != sizeof(SCROLLINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ScrollBarWindow(hWnd, nBar)) return FALSE;
  return SendMessageW(hWnd, kGetScrollInfo, static_cast<WPARAM>(nBar), reinterpret_cast<LPARAM>(lpsi)) ? TRUE : FALSE;
}

int SetScrollInfo(HWND hWnd, int nBar, LPCSCROLLINFO lpsi, BOOL) {
  if (!lpsi || lpsi->cbSize != sizeof(SCROLLINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!ScrollBarWindow(hWnd, nBar)) return 0;
  // The caller's structure is const, so the message carries the address of a copy.
  SCROLLINFO copy = *lpsi;
  return static_cast<int>(SendMessageW(hWnd, kSetScrollInfo, static_cast<WPARAM>(nBar), reinterpret_cast<LPARAM>(&copy)));
}

// A failed query gives 0, the same as a bar at position 0; the last error tells why it failed.
int GetScrollPos(HWND hWnd, int nBar) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_POS;
  return GetScrollInfo(hWnd, nBar, &si) ? si.nPos : 0;
}
