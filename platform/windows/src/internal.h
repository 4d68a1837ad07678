// The window system's own state: the window table, classes and the threads' queues.
//
// One process-wide lock (State::lock) guards every table and queue. Window procedures are
// never called with it held: callers copy what they need, release it and call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/dialogs.h"
#include "plat/windows.h"

namespace plat::win {

struct ThreadQueue;

struct ControlState;

// A built-in control's procedure with the control's state at hand (see OwnWindow).
using StateProc = LRESULT (*)(ControlState* state, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

struct WndClass {
  std::u16string name;  // as registered
  std::u16string key;   // upper-cased, for lookups
  WNDCLASSW wc{};
  bool system = false;  // a built-in control class
  int windows = 0;
  // A built-in control class whose procedure (ownProc, as registered) also comes as a
  // StateProc; fixed at registration.
  WNDPROC ownProc = nullptr;
  StateProc withState = nullptr;
};

// Extra state of a dialog window.
struct DialogState {
  DLGPROC proc = nullptr;
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  HWND lastFocus = nullptr;  // restored when the dialog is activated again
  WORD defId = 0;            // 0: none set
};

// A control's own state lives behind this base (each control kind derives from it).
struct ControlState {
  virtual ~ControlState() = default;
};

struct Window {
  DWORD handle = 0;
  std::shared_ptr<WndClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  DWORD parent = 0;
  DWORD owner = 0;
  std::vector<DWORD> children;  // in creation (tab) order
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  std::u16string text;
  RECT rect{};  // screen for top-level windows, parent's client area for children
  LONG_PTR userData = 0;
  std::vector<BYTE> extra;  // cbWndExtra bytes
  std::shared_ptr<ThreadQueue> queue;
  DWORD threadId = 0;
  bool destroying = false;
  bool dead = false;  // written under State::lock through MarkDead (read without it by OwnWindow)
  bool needsPaint = false;
  HFONT font = nullptr;
  // The program's own messages this window takes from other processes
  // (ChangeWindowMessageFilterEx), at most kMessageFilterEntries.
  std::vector<UINT> fromOutside;
  std::unique_ptr<DialogState> dialog;
  std::unique_ptr<ControlState> control;
};

struct Timer {
  DWORD hwnd = 0;  // 0: a thread timer
  UINT_PTR id = 0;
  UINT period = 0;
  ULONGLONG due = 0;
  TIMERPROC proc = nullptr;
};

// A message sent from another thread, waiting for its reply.
struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<ThreadQueue> sender;
};

// A message posted to a thread. Keyboard input of the live windows names its window when the
// thread takes it, as a keyboard's input does: the thread's keyboard focus then (else
// `fallback`), so keys typed right after a tap go where the tap put the focus. A character
// that follows its key goes only where that key went down, while the focus is still there.
enum class PostedTo : unsigned char { Window, Focus, KeysWindow };
struct QueuedMessage {
  MSG msg{};
  PostedTo to = PostedTo::Window;
  DWORD fallback = 0;
};

struct ThreadQueue {
  DWORD threadId = 0;
  HANDLE wake = nullptr;  // auto-reset kernel event, set when the owner sleeps and work arrives
  bool sleeping = false;  // the owner waits (or is about to) on `wake`
  // Threads about to set `wake` after letting State::lock go (QueueWaker); the queue's end
  // closes the event only once none is left.
  std::atomic<int> wakers{0};
  bool alive = true;
  std::deque<QueuedMessage> posted;
  DWORD keyWentDown = 0;  // the window the last focus-bound key went down in
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<std::shared_ptr<SentMessage>> handling;  // sent messages being handled, innermost last
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  DWORD focus = 0;
  DWORD active = 0;
  DWORD capture = 0;
  MSG last{};  // the last message retrieved (time and position)
  UINT_PTR nextThreadTimer = 0x7FF0;
  // Idle notifications for the test driver.
  std::condition_variable idleChanged;
};

struct State {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<Window>> windows;
  std::vector<DWORD> topLevel;  // creation order
  std::unordered_map<std::u16string, std::vector<std::shared_ptr<WndClass>>> classes;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  DWORD nextHandle = 1;
  DWORD foreground = 0;
  ATOM nextAtom = 0xC000;
};

State& state();

// A window's style is changed under State::lock through StoreStyle, and its own thread reads
// it without the lock (LoadStyle) where it has the window at hand.
inline void StoreStyle(Window& w, DWORD style) { std::atomic_ref<DWORD>(w.style).store(style, std::memory_order_relaxed); }
inline DWORD LoadStyle(Window& w) { return std::atomic_ref<DWORD>(w.style).load(std::memory_order_relaxed); }

// A window gone from the table; sends of its thread that remembered it see it dead.
inline void MarkDead(Window& w) { std::atomic_ref<bool>(w.dead).store(true, std::memory_order_release); }
inline bool IsDead(Window& w) { return std::atomic_ref<bool>(w.dead).load(std::memory_order_acquire); }

// Handles.
inline DWORD H(HWND h) { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(h)); }
inline HWND W(DWORD v) { return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(v)); }

// Lookups (State::lock held).
std::shared_ptr<Window> FindLocked(HWND h);
// Lookup without the lock held (takes it).
std::shared_ptr<Window> Find(HWND h);

// The calling thread's queue, created on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();
// Wakes the owner of q when it sleeps (State::lock held).
void WakeLocked(ThreadQueue& q);

// The wake-up of a sleeping queue's owner taken under State::lock and given once the lock is
// let go, so that the woken thread does not find the lock still held (on a busy or single
// processor it would run at once, block on the lock and sleep again). Given at the latest
// when destroyed.
class QueueWaker {
 public:
  QueueWaker() = default;
  QueueWaker(const QueueWaker&) = delete;
  QueueWaker& operator=(const QueueWaker&) = delete;
  ~QueueWaker() { Give(); }
  // Takes the wake-up of q (State::lock held): nothing when its owner does not sleep.
  void TakeLocked(const std::shared_ptr<ThreadQueue>& q);
  // Sets the owner's event (once).
  void Give();

 private:
  std::shared_ptr<ThreadQueue> queue_;
  HANDLE event_ = nullptr;
};

// Calls the window's procedure on the calling thread.
LRESULT CallProc(const std::shared_ptr<Window>& w, UINT msg, WPARAM wp, LPARAM lp);

// Handles the messages other threads sent to the calling thread. True when any was handled.
bool HandleSentMessages(ThreadQueue& q);

// Upper-cased copy (ASCII letters) for case-insensitive names.
std::u16string UpperKey(const std::u16string& s);
std::u16string Text(LPCWSTR s);

// Live windows for a person (live.cpp): with KOVANE_LIVE set (to the scale, "1" to "8"), or
// else on a device whose setting "LiveWindows" is, the first window of the process starts the
// presenter (on $DISPLAY, or the device setting "LiveDisplay", with the cookie of the Xauthority
// file "LiveAuthority", else the user's own).
void StartLiveFromEnvironment();

// The letter a text underlines ("&Add": 'A', ASCII letters upper-cased; "&&" is no mark), or 0
// (dialog.cpp; dialogs' and menus' mnemonics).
WORD MnemonicOf(const std::u16string& text);

// Built-in control classes (controls.cpp), registered with the first window.
void RegisterSystemClasses();
// The dialog manager's window procedure for dialogs (dialog.cpp).
LRESULT DialogWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// The dialog that holds a control (the nearest ancestor that is a dialog), or NULL.
HWND DialogOf(HWND h);

// List boxes and combo boxes (listctl.cpp).
void RegisterListClasses();
bool ListItems(HWND h, std::vector<std::u16string>* items, int* current);
int ListItemHeight();
// The window system's own private messages all lie in this range.
constexpr UINT kPrivateFirst = WM_USER + 0x3F00;
constexpr UINT kPrivateLast = WM_USER + 0x3FFF;
// A private message of the combo box: the user picks item wParam of its dropped list.
constexpr UINT kChooseItem = WM_USER + 0x3F00;
// A combo box's field (the text and its arrow) is this high at most; the rest of its window
// is the room its list takes when it drops down.
constexpr int kComboFieldHeight = 20;
// The arrow button at the right end of a combo box's field.
constexpr int kComboArrowWidth = 14;
// Whether h is a combo box, and whether its list is dropped.
bool IsComboBox(HWND h);
bool IsDroppedCombo(HWND h);

// Menus (resources.cpp, popupmenu.cpp): a menu's items, the class of the pop-up menu
// window, the menu a menu window shows, and the private message of a tap on an item.
struct MenuItemInfo {
  std::u16string text;
  UINT_PTR id = 0;
  UINT flags = 0;
  ULONG_PTR data = 0;
};
bool MenuItems(HMENU menu, std::vector<MenuItemInfo>* items);
void RegisterMenuClass();
HMENU MenuOfWindow(HWND h);
// Where the items of a pop-up menu's window show, in order, in its client coordinates.
std::vector<RECT> MenuItemRects(HWND h);
constexpr UINT kPickMenuItem = WM_USER + 0x3F01;

// The clipboard's text as the driver sets it, and the beeps made (clipboard.cpp).
void SetClipboardText(const std::u16string& text);
std::vector<UINT> Beeps();

// List views (listview.cpp).
void RegisterListViewClass();
int ListViewRowTop(HWND h, int row);
// A private message of the list view: the number of its columns (for the test driver).
constexpr UINT kListViewColumns = WM_USER + 0x3F20;
// Private messages of windows with scroll bars of their own (wParam the bar, lParam a
// SCROLLINFO*): kGetScrollInfo fills it and answers TRUE, kSetScrollInfo answers the position
// taken; windows without bars answer 0 to both.
constexpr UINT kGetScrollInfo = WM_USER + 0x3F23;
constexpr UINT kSetScrollInfo = WM_USER + 0x3F24;

// Tree views (treeview.cpp), and the private messages the test driver reads and works them
// with: kTreeItemRect answers an item's rectangle (wParam the item, lParam a RECT*; FALSE for
// no such item or one that is not shown), kTreeButtonRect the rectangle of its expand button.
void RegisterTreeViewClass();
constexpr UINT kTreeItemRect = WM_USER + 0x3F21;
constexpr UINT kTreeButtonRect = WM_USER + 0x3F22;

// Progress bars and tab controls (commctl.cpp).
void RegisterCommonControlClasses();
int TabWidth();

// Notifies the control's parent: WM_COMMAND with the control's id and the code.
void NotifyParent(HWND ctrl, WORD code);

// Ends the calling thread's queue now (its windows vanish without messages).
void EndCurrentQueue();

// The keyboard state the driver's actions hold.
bool KeyDown(int vk);
void SetKeyDown(int vk, bool down);
// The point of the last pointer action (the messages' position).
void SetCursorPoint(POINT p);
// Whether the thread's loop waits with nothing to do, and the earliest timer of the process.
bool IsIdle(DWORD threadId);
ULONGLONG EarliestTimer();

// The device-wide registry of top-level windows (registry.cpp).
DWORD HandleBase();
// The process's inbox of messages posted from other processes: its read handle (NULL until
// the process has a window), and moving the oldest message there into its thread's queue.
HANDLE RegistryInbox();
bool DrainInbox();
void RegistryAdd(HWND h, const std::u16string& cls, const std::u16string& title, bool visible, DWORD threadId,
                 const RECT& rect, const std::vector<UINT>& fromOutside);
void RegistryUpdate(HWND h, const std::u16string* title, int visible);  // visible -1: unchanged
void RegistryMoved(HWND h, const RECT& rect);
// The rectangle on the screen of a top-level window of any process of the device.
bool RegistryRect(HWND h, RECT* rect);
void RegistryRemove(HWND h);
void RegistryRemoveLater(HWND h);  // from a thread that is ending
HWND RegistryFind(LPCWSTR cls, LPCWSTR title);
struct RegistryEntry {
  HWND hwnd;
  DWORD pid;
  std::u16string title;
  std::u16string cls;
  bool visible;
  DWORD look = 0;   // kLook* bits, as the window's process last published them
  DWORD front = 0;  // when it last came to the front (higher: later; 0: never)
  RECT rect{};      // on the screen
};
// How the task bar shows a top-level window while it is in front, published by the window's
// process in its entry (the task bar may run in another process): whether it has a caption
// and which buttons, whether it takes input, whether it hides the task bar (SHFullScreen), and
// whether it never counts as the window in front (tool windows: bars, menus, lists).
constexpr DWORD kLookCaption = 0x01;
constexpr DWORD kLookClose = 0x02;
constexpr DWORD kLookHelp = 0x04;
constexpr DWORD kLookDone = 0x08;
constexpr DWORD kLookDisabled = 0x10;
constexpr DWORD kLookHidesTaskBar = 0x20;
constexpr DWORD kLookTool = 0x40;
constexpr DWORD kLookBits = 0xFF;
void RegistrySetLook(HWND h, DWORD look);
// The window in front: the visible top-level window that came to the front last and is no
// tool window, of this process only when `ownOnly`; false when there is none.
bool RegistryFront(bool ownOnly, RegistryEntry* out);
// Publishes a top-level window's look from its style and shell state (taskbar.cpp); call it
// without State::lock held whenever one of them changes.
void PublishLook(HWND top);
// Every live top-level window of the device, this process's included.
std::vector<RegistryEntry> RegistryList();
bool RegistryLookup(HWND h, DWORD* pid, DWORD* threadId);
// Whether h is a handle of another live process of the device (any window, top-level or
// child: the process's slot is in the handle).
bool IsForeignWindow(HWND h);

// Reads of another process's windows (its text, its class, the handles of its descendants),
// answered by that process's own loop: the request is posted to the window as
// kRemoteQuery, and the answer comes back through a message queue of the asker's, waited for
// at most kRemoteWaitMs on the device clock. False (with ERROR_TIMEOUT, or
// ERROR_INVALID_WINDOW_HANDLE) when there is no answer.
constexpr UINT kRemoteQuery = WM_USER + 0x3F12;
constexpr DWORD kRemoteWaitMs = 1000;
enum class RemoteRead : int { kText = 1, kClass = 2, kChildren = 3 };
bool RemoteText(HWND h, RemoteRead what, std::u16string* out);
bool RemoteChildren(HWND h, std::vector<HWND>* out);
// The answer of the window's thread to kRemoteQuery.
void AnswerRemoteQuery(HWND h, WPARAM wp, LPARAM lp);
// Posts to a top-level window of another process. Only numbers travel: a message whose
// parameters the receiver would follow as addresses fails with ERROR_MESSAGE_SYNC_ONLY, one
// of the window system's private messages (but the snapshot request) and a program message
// the window's entry does not list as taken from outside (nor as an icon's callback) with
// ERROR_ACCESS_DENIED, a number past 0xFFFF with ERROR_INVALID_PARAMETER.
BOOL RegistryPost(HWND h, UINT msg, WPARAM wp, LPARAM lp);
// Lists the program messages a top-level window of this process takes from outside in its
// entry of the table, where posters look (the receiving process checks again itself).
void RegistrySetFromOutside(HWND h, const std::vector<UINT>& messages);

// ---- What crosses processes (message_filter.cpp) ------------------------------------------
// What a message posted to another process may be. kNumbers: a system message made of
// numbers and handles (taken by every top-level window); kProgram: a program's own message
// (taken only where the receiving window says so); kPointer: a system message whose
// parameters are addresses; kPrivate: the window system's own; kBadNumber: past 0xFFFF.
enum class CrossPost { kNumbers, kProgram, kPointer, kPrivate, kBadNumber };
CrossPost ClassifyCrossPost(UINT msg, LPARAM lp);
// Whether a window of this process takes msg from another process (the inbox's check): a
// live window, top-level but for kRemoteQuery, and a message made of numbers, the snapshot
// request, or a program message its program allowed or an icon of this process has as the
// window's callback message.
bool TakesFromOutside(HWND h, UINT msg, LPARAM lp);
// Whether an icon of this process that h owns has msg as its callback message (shell.cpp).
bool TrayCallbackOf(HWND h, UINT msg);
void RegistrySetForeground(HWND h);
HWND RegistryForeground();

// The device's notification icons. An icon's picture travels at the small-icon size.
constexpr int kTrayIcons = 32;
constexpr int kTrayTipChars = 64;
constexpr int kTrayPicture = 16;
constexpr DWORD kTrayAdd = 0, kTrayModify = 1, kTrayDelete = 2;
constexpr UINT kTrayFieldMessage = 1, kTrayFieldPicture = 2, kTrayFieldTip = 4;
struct TrayEntry {
  HWND owner = nullptr;
  DWORD pid = 0;  // the owner's process (0: this one, when adding)
  UINT id = 0;
  UINT callback = 0;
  std::u16string tip;
  bool hasPicture = false;
  DWORD picture[kTrayPicture * kTrayPicture] = {};
};
bool RegistryTrayChange(DWORD op, const TrayEntry& e, UINT fields);
// Every icon of the device, and the tray's generation (it moves on with every change).
std::vector<TrayEntry> RegistryTrayList(DWORD* generation);

// The device's hot keys: one window per combination of modifiers and key.
constexpr int kHotKeys = 64;
BOOL RegistryHotKeyAdd(HWND h, int id, UINT modifiers, UINT vk);
BOOL RegistryHotKeyRemove(HWND h, int id);
HWND RegistryHotKeyFind(UINT modifiers, UINT vk, int* id);
// A destroyed window's hot keys and icons go with it.
void RegistryDropWindowKeys(HWND h);

// The calling thread's own windows that it has looked up before (queue.cpp), so that sends
// within the thread and controls finding their own state need no look-up and no lock. An
// entry keeps its window alive; a window is forgotten when its thread destroys it or its
// queue ends, and an entry whose window has died otherwise (a child destroyed with a parent
// of another thread) is not used.
// A send to a built-in control whose procedure is still its class's own hands it the state
// found with the window (withState), so the control does not look the window up again.
struct OwnWindow {
  DWORD handle;
  Window* window;  // kept alive by the thread while it is remembered
  ControlState* control;  // once made
  WNDPROC classProc;  // the class's own procedure when it has a StateProc, else nullptr
  StateProc withState;
};
// The thread's table (made with the first entry): a slot per handle, indexed by the handle's
// number within its process, so a thread's windows (numbered in turn) each find their own
// slot. It starts with kOwnWindows slots and doubles, up to kOwnWindowsMax, whenever a live
// window would take another live window's slot: sending round a thousand windows costs what
// sending to one does. One thread-local word for a send to read (where the table and its mask
// are). Its TLS model stays the default: the library also comes in with modules loaded later,
// where the process has no static TLS room left for it.
inline constexpr size_t kOwnWindows = 64;
inline constexpr size_t kOwnWindowsMax = size_t{1} << 16;
struct OwnTable {
  OwnWindow* slots;
  size_t mask;  // slots - 1
};
extern thread_local constinit OwnTable* t_ownWindows;
// The live entry for a handle, or nullptr when the thread has not looked the window up.
inline OwnWindow* FindOwnWindow(DWORD h) {
  const OwnTable* table = t_ownWindows;
  if (!table) return nullptr;
  OwnWindow& slot = table->slots[(h >> 2) & table->mask];
  return slot.handle == h && h != 0 && !IsDead(*slot.window) ? &slot : nullptr;
}
// Remembers a window of the calling thread (State::lock held, the window alive).
OwnWindow* RememberOwnWindow(const std::shared_ptr<Window>& w);
// The same for a window of any thread: remembered (with its control state) when it is the
// calling thread's (State::lock held).
void RememberIfOwn(const std::shared_ptr<Window>& w);
void ForgetOwnWindow(DWORD h);
void ForgetOwnWindows();

// A window's control state, or nullptr (State::lock held).
ControlState* ControlStateLocked(HWND h);
// The control state of kind T of a window, made on first use; nullptr for no window.
// ControlStateOf finds it at once for a window of the calling thread that it has found
// before, and looks it up under the lock otherwise.
template <class T>
[[gnu::noinline]] T* ControlStateLookingUp(DWORD handle) {
  std::lock_guard<std::mutex> g(state().lock);
  auto it = state().windows.find(handle);
  if (it == state().windows.end() || it->second->dead) return nullptr;
  Window& w = *it->second;
  if (!w.control) w.control = std::make_unique<T>();
  RememberIfOwn(it->second);
  return static_cast<T*>(w.control.get());
}
template <class T>
inline T* ControlStateOf(HWND h) {
  const DWORD handle = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(h));
  if (OwnWindow* own = FindOwnWindow(handle); own && own->control) return static_cast<T*>(own->control);
  return ControlStateLookingUp<T>(handle);
}

// Registers a built-in control class whose procedure also comes with its state at hand.
ATOM RegisterControlClass(const WNDCLASSW* wc, StateProc withState);

// Window state read under the lock.
DWORD StyleOf(HWND h);
LONG_PTR IdOf(HWND h);

// ---- The live windows' input (live.cpp, driver.cpp) -------------------------------------------
// The top-level window whose live X window took the key being handed on by the calling thread
// (NULL: none): the driver's keys then go to the focus of that window's thread, else to it.
void SetLiveKeyWindow(HWND top);
// Whether the driver's actions on the calling thread hand their messages on without waiting
// for the programs to have handled each one, as a keyboard and a pointer do: the live
// windows' input. Off (the test driver's way) the actions return once everything is handled.
void SetInputWithoutWaiting(bool on);
// Posts a keyboard message to the thread of `window` that goes where that thread's keyboard
// focus is when the thread takes it (else to `window`); `followsKey`: a character that goes
// only where the thread's last such key went down, while the focus is still there.
BOOL PostKeyboardInput(HWND window, UINT msg, WPARAM wp, LPARAM lp, bool followsKey);
// Waits until every window thread of the process waits for work, at most capMs of real time;
// false when one was still busy.
bool WaitIdleWithin(DWORD capMs);

}  // namespace plat::win
