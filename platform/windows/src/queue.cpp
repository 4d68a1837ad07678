// Thread message queues: sending and posting, the message loops' retrieval, the kernel
// waits that include a queue, timers on the device clock, and the default window procedure.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/kernel.h"

namespace plat::win {
namespace {

POINT g_cursor{0, 0};  // the last point of a pointer action (State::lock)

// What keeps the calling thread's remembered windows alive (see OwnWindow), and its table.
struct OwnWindows {
  std::vector<OwnWindow> table;
  std::vector<std::shared_ptr<Window>> kept;
  OwnTable view{};  // what t_ownWindows points to once the table is made
  ~OwnWindows() {
    if (t_ownWindows == &view) t_ownWindows = nullptr;
  }
};
thread_local OwnWindows t_ownKept;
size_t ownIndex(DWORD h, size_t size) { return (h >> 2) & (size - 1); }

void EndQueue(const std::shared_ptr<ThreadQueue>& q);

struct QueueHolder {
  std::shared_ptr<ThreadQueue> q;
  ~QueueHolder() {
    if (q) EndQueue(q);
  }
};
thread_local QueueHolder t_queue;

void EndQueue(const std::shared_ptr<ThreadQueue>& q) {
  auto& s = state();
  std::unique_lock<std::mutex> g(s.lock);
  std::vector<DWORD> gone;
  // No one takes the event from here on; it is closed once those who took it have set it.
  HANDLE wake = q->wake;
  q->wake = nullptr;
  q->alive = false;
  s.queues.erase(q->threadId);
  for (auto& m : q->sent) {
    m->done = true;
    if (m->sender) WakeLocked(*m->sender);
  }
  q->sent.clear();
  // The thread's windows end with it.
  for (auto it = s.windows.begin(); it != s.windows.end();) {
    if (it->second->queue == q) {
      auto& w = *it->second;
      if (!(w.style & WS_CHILD)) gone.push_back(w.handle);
      MarkDead(w);
      w.cls->windows--;
      s.topLevel.erase(std::remove(s.topLevel.begin(), s.topLevel.end(), w.handle), s.topLevel.end());
      if (s.foreground == w.handle) s.foreground = 0;
      it = s.windows.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [h, w] : s.windows) {
    auto& ch = w->children;
    ch.erase(std::remove_if(ch.begin(), ch.end(), [&](DWORD c) { return !s.windows.count(c); }), ch.end());
  }
  g.unlock();
  if (wake) {
    while (q->wakers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    CloseHandle(wake);
  }
  for (DWORD h : gone) RegistryRemoveLater(W(h));
}

bool Matches(const MSG& m, HWND filter, UINT lo, UINT hi) {
  if (filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
    if (m.hwnd) return false;
  } else if (filter && m.hwnd != filter) {
    return false;
  }
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

bool InRange(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

Timer* DueTimerLocked(ThreadQueue& q, ULONGLONG now, HWND filter) {
  Timer* best = nullptr;
  for (auto& t : q.timers) {
    if (t.due > now) continue;
    if (filter && filter != reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) && t.hwnd != H(filter)) continue;
    if (!best || t.due < best->due) best = &t;
  }
  return best;
}

ULONGLONG EarliestTimerLocked(const ThreadQueue& q) {
  ULONGLONG e = ~0ull;
  for (auto& t : q.timers) e = std::min(e, t.due);
  return e;
}

std::shared_ptr<Window> PaintWindowLocked(ThreadQueue& q, HWND filter) {
  for (auto& [h, w] : state().windows) {
    if (w->queue.get() != &q || !w->needsPaint || w->dead) continue;
    if (filter && H(filter) != h) continue;
    // Only windows that are visible up to their top-level window.
    auto x = w;
    bool visible = true;
    while (x) {
      if (!(x->style & WS_VISIBLE)) {
        visible = false;
        break;
      }
      if (!(x->style & WS_CHILD) || !x->parent) break;
      auto p = state().windows.find(x->parent);
      x = p == state().windows.end() ? nullptr : p->second;
    }
    if (visible) return w;
  }
  return nullptr;
}

MSG Stamp(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  MSG msg{h, m, wp, lp, GetTickCount(), g_cursor};
  return msg;
}

// The window a keyboard message goes to as the thread takes it (State::lock held), else none.
HWND KeyboardTargetLocked(const ThreadQueue& q, const QueuedMessage& p) {
  auto alive = [](DWORD h) {
    if (!h) return false;
    auto it = state().windows.find(h);
    return it != state().windows.end() && !IsDead(*it->second);
  };
  const DWORD now = alive(q.focus) ? q.focus : alive(p.fallback) ? p.fallback : 0;
  if (p.to == PostedTo::Focus) return W(now);
  return now && now == q.keyWentDown ? W(now) : nullptr;
}

// Takes the next message for a loop (State::lock held): posted, WM_QUIT, WM_PAINT, WM_TIMER.
bool TakeLocked(ThreadQueue& q, MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  for (auto it = q.posted.begin(); it != q.posted.end();) {
    MSG m = it->msg;
    if (it->to != PostedTo::Window) {
      m.hwnd = KeyboardTargetLocked(q, *it);
      if (!m.hwnd) {
        // Nowhere to go (its window and the focus are gone, or the focus left its key).
        if (remove)
          it = q.posted.erase(it);
        else
          ++it;
        continue;
      }
    }
    if (!Matches(m, filter, lo, hi)) {
      ++it;
      continue;
    }
    if (remove && it->to == PostedTo::Focus && (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN))
      q.keyWentDown = H(m.hwnd);
    *out = m;
    if (remove) q.posted.erase(it);
    return true;
  }
  if (q.quit) {
    *out = Stamp(nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
    if (remove) q.quit = false;
    return true;
  }
  if (InRange(WM_PAINT, lo, hi)) {
    if (auto w = PaintWindowLocked(q, filter)) {
      *out = Stamp(W(w->handle), WM_PAINT, 0, 0);
      return true;
    }
  }
  if (InRange(WM_TIMER, lo, hi)) {
    ULONGLONG now = plat::clock::NowMs();
    if (Timer* t = DueTimerLocked(q, now, filter)) {
      *out = Stamp(W(t->hwnd), WM_TIMER, t->id, reinterpret_cast<LPARAM>(t->proc));
      if (remove) t->due = now + t->period;
      return true;
    }
  }
  return false;
}

bool HasInputLocked(ThreadQueue& q, DWORD mask) {
  if ((mask & (QS_POSTMESSAGE | QS_INPUT | QS_HOTKEY)) && (!q.posted.empty() || q.quit)) return true;
  if ((mask & QS_SENDMESSAGE) && !q.sent.empty()) return true;
  if ((mask & QS_TIMER) && DueTimerLocked(q, plat::clock::NowMs(), nullptr)) return true;
  if ((mask & QS_PAINT) && PaintWindowLocked(q, nullptr)) return true;
  return false;
}

// Sleeps on the queue's event until the deadline (or work arrives). State::lock is held on
// entry and on return; `sleeping` was set by the caller's last check. `waker` (when given) is
// given once the lock is let go, before the sleep.
DWORD SleepLocked(std::unique_lock<std::mutex>& g, ThreadQueue& q, DWORD n, const HANDLE* handles,
                  plat::clock::Deadline deadline, QueueWaker* waker = nullptr) {
  // From here on any work that arrives sets the wake event, so nothing is missed while the
  // lock is released. The process's inbox (messages from other processes) is one more
  // object of the wait: it is signalled while messages wait there.
  HANDLE inbox = RegistryInbox();
  q.sleeping = true;
  q.idleChanged.notify_all();
  g.unlock();
  if (waker) waker->Give();
  HANDLE list[MAXIMUM_WAIT_OBJECTS + 2];
  for (DWORD i = 0; i < n; ++i) list[i] = handles[i];
  list[n] = q.wake;
  if (inbox) list[n + 1] = inbox;
  DWORD r = plat::clock::WaitUntil(inbox ? n + 2 : n + 1, list, deadline);
  g.lock();
  q.sleeping = false;
  if (inbox && r == WAIT_OBJECT_0 + n + 1) {
    // One message moved into its thread's queue; more wake the next wait at once.
    g.unlock();
    DrainInbox();
    g.lock();
  }
  return r;
}

plat::clock::Deadline TimerDeadlineLocked(const ThreadQueue& q, plat::clock::Deadline limit) {
  ULONGLONG e = EarliestTimerLocked(q);
  if (e == ~0ull) return limit;
  if (limit.never() || e < limit.at()) return plat::clock::Deadline::At(e);
  return limit;
}

}  // namespace

std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (t_queue.q) return t_queue.q;
  auto q = std::make_shared<ThreadQueue>();
  q->threadId = GetCurrentThreadId();
  q->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::lock_guard<std::mutex> g(state().lock);
  state().queues[q->threadId] = q;
  t_queue.q = q;
  return q;
}

void WakeLocked(ThreadQueue& q) {
  if (q.sleeping && q.wake) {
    q.sleeping = false;
    SetEvent(q.wake);
  }
}

void QueueWaker::TakeLocked(const std::shared_ptr<ThreadQueue>& q) {
  Give();
  if (!q || !q->sleeping || !q->wake) return;
  q->sleeping = false;
  q->wakers.fetch_add(1, std::memory_order_relaxed);
  queue_ = q;
  event_ = q->wake;
}

void QueueWaker::Give() {
  if (!queue_) return;
  SetEvent(event_);
  queue_->wakers.fetch_sub(1, std::memory_order_release);
  queue_.reset();
  event_ = nullptr;
}

LRESULT CallProc(const std::shared_ptr<Window>& w, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> g(state().lock);
    if (w->dead) return 0;
    proc = w->proc;
  }
  if (msg == kPaintTreeMessage || msg == kSnapshotRequest) return HandlePaintRequest(W(w->handle), msg, wp, lp);
  if (msg == kCaptionTap) return HandleCaptionTap(W(w->handle), wp);
  if (msg == kRemoteQuery) {
    AnswerRemoteQuery(W(w->handle), wp, lp);
    return 0;
  }
  return proc ? proc(W(w->handle), msg, wp, lp) : 0;
}

bool HandleSentMessages(ThreadQueue& q) {
  bool any = false;
  auto& s = state();
  for (;;) {
    std::shared_ptr<SentMessage> m;
    {
      std::lock_guard<std::mutex> g(s.lock);
      if (q.sent.empty()) return any;
      m = q.sent.front();
      q.sent.pop_front();
      q.handling.push_back(m);
    }
    any = true;
    LRESULT r = 0;
    if (auto w = Find(m->hwnd)) r = CallProc(w, m->msg, m->wParam, m->lParam);
    // The sender is woken once the lock is let go (it takes the lock first thing).
    QueueWaker waker;
    std::lock_guard<std::mutex> g(s.lock);
    q.handling.pop_back();
    if (!m->done) {
      m->result = r;
      m->done = true;
      waker.TakeLocked(m->sender);
    }
  }
}

namespace {
std::atomic<uint8_t> g_keys[256];
}

bool KeyDown(int vk) { return vk >= 0 && vk < 256 && g_keys[vk].load() != 0; }
void SetKeyDown(int vk, bool down) {
  if (vk >= 0 && vk < 256) g_keys[vk] = down ? 1 : 0;
}

void EndCurrentQueue() {
  if (!t_queue.q) return;
  // The thread's windows end with its queue.
  ForgetOwnWindows();
  EndQueue(t_queue.q);
  t_queue.q.reset();
}

thread_local constinit OwnTable* t_ownWindows = nullptr;

namespace {

// The table at `size` slots, its live entries placed again.
void ResizeOwnWindows(OwnWindows& own, size_t size) {
  std::vector<OwnWindow> table(size, OwnWindow{});
  std::vector<std::shared_ptr<Window>> kept(size);
  for (size_t i = 0; i < own.table.size(); ++i) {
    const OwnWindow& e = own.table[i];
    if (!e.window || IsDead(*e.window)) continue;
    const size_t j = ownIndex(e.handle, size);
    table[j] = e;
    kept[j] = std::move(own.kept[i]);
  }
  own.table = std::move(table);
  own.kept = std::move(kept);
  own.view = OwnTable{own.table.data(), size - 1};
  t_ownWindows = &own.view;
}

}  // namespace

OwnWindow* RememberOwnWindow(const std::shared_ptr<Window>& w) {
  OwnWindows& own = t_ownKept;
  if (own.table.empty()) ResizeOwnWindows(own, kOwnWindows);
  // A live window in the slot: the table doubles rather than the two taking turns.
  for (;;) {
    const OwnWindow& taken = own.table[ownIndex(w->handle, own.table.size())];
    if (!taken.window || taken.window == w.get() || IsDead(*taken.window) || own.table.size() >= kOwnWindowsMax) break;
    ResizeOwnWindows(own, own.table.size() * 2);
  }
  const size_t i = ownIndex(w->handle, own.table.size());
  OwnWindow& slot = own.table[i];
  if (slot.window != w.get()) {
    own.kept[i] = w;
    const bool withState = w->cls && w->cls->withState;
    slot = OwnWindow{w->handle, w.get(), w->control.get(), withState ? w->cls->ownProc : nullptr,
                     withState ? w->cls->withState : nullptr};
  }
  return &slot;
}

void RememberIfOwn(const std::shared_ptr<Window>& w) {
  if (w->threadId == GetCurrentThreadId()) RememberOwnWindow(w)->control = w->control.get();
}

void ForgetOwnWindow(DWORD h) {
  if (!t_ownWindows) return;  // no table, or the thread's is gone already
  OwnWindows& own = t_ownKept;
  const size_t i = ownIndex(h, own.table.size());
  if (own.table[i].handle != h) return;
  own.table[i] = OwnWindow{};
  own.kept[i].reset();
}

void ForgetOwnWindows() {
  if (!t_ownWindows) return;
  OwnWindows& own = t_ownKept;
  for (size_t i = 0; i < own.table.size(); ++i) {
    own.table[i] = OwnWindow{};
    own.kept[i].reset();
  }
}

void SetCursorPoint(POINT p) {
  std::lock_guard<std::mutex> g(state().lock);
  g_cursor = p;
}

// Whether the thread's loop waits with nothing to do (for the test driver).
bool IsIdle(DWORD threadId) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.queues.find(threadId);
  if (it == s.queues.end()) return true;
  auto& q = *it->second;
  return q.sleeping && !HasInputLocked(q, QS_ALLINPUT);
}

// The earliest timer due of any queue of the process (~0 when none).
ULONGLONG EarliestTimer() {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  ULONGLONG e = ~0ull;
  for (auto& [id, q] : s.queues) e = std::min(e, EarliestTimerLocked(*q));
  return e;
}

}  // namespace plat::win

using namespace plat::win;

// ---- Sending and posting --------------------------------------------------------------------

namespace {

// A window of the calling thread: its procedure is called at once. A built-in control that
// still has its class's procedure (not subclassed) gets the state remembered with it.
inline LRESULT CallOwnWindow(const OwnWindow& own, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (Msg == kPaintTreeMessage || Msg == kSnapshotRequest) return HandlePaintRequest(hWnd, Msg, wParam, lParam);
  if (Msg == kCaptionTap) return HandleCaptionTap(hWnd, wParam);
  WNDPROC proc = std::atomic_ref<WNDPROC>(own.window->proc).load(std::memory_order_relaxed);
  if (proc == own.classProc && own.control) return own.withState(own.control, hWnd, Msg, wParam, lParam);
  return proc ? proc(hWnd, Msg, wParam, lParam) : 0;
}

// Everything but a window the thread has sent to before.
[[gnu::noinline]] LRESULT SendLookingUp(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

}  // namespace

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // A window of this thread that it has sent to before: no look-up, no lock.
  if (OwnWindow* own = FindOwnWindow(H(hWnd))) return CallOwnWindow(*own, hWnd, Msg, wParam, lParam);
  return SendLookingUp(hWnd, Msg, wParam, lParam);
}

namespace {

LRESULT SendLookingUp(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  const DWORD self = GetCurrentThreadId();
  std::shared_ptr<Window> w;
  {
    std::unique_lock<std::mutex> g(state().lock);
    auto it = state().windows.find(H(hWnd));
    if (it == state().windows.end() || it->second->dead) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (it->second->threadId == self) {
      std::shared_ptr<Window> keep = it->second;
      const OwnWindow own = *RememberOwnWindow(keep);
      g.unlock();
      return CallOwnWindow(own, hWnd, Msg, wParam, lParam);
    }
    w = it->second;
  }
  auto me = CurrentQueue();
  auto m = std::make_shared<SentMessage>();
  m->hwnd = hWnd;
  m->msg = Msg;
  m->wParam = wParam;
  m->lParam = lParam;
  m->sender = me;
  auto& s = state();
  // The receiver is woken once this thread has let the lock go (to sleep itself, or to handle
  // a message sent to it meanwhile), so that it does not find the lock held.
  QueueWaker waker;
  std::unique_lock<std::mutex> g(s.lock);
  if (!w->queue->alive) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  w->queue->sent.push_back(m);
  waker.TakeLocked(w->queue);
  for (;;) {
    if (m->done) return m->result;
    if (!me->sent.empty()) {
      g.unlock();
      waker.Give();
      HandleSentMessages(*me);
      g.lock();
      continue;
    }
    SleepLocked(g, *me, 0, nullptr, plat::clock::Deadline::Never(), &waker);
  }
}

}  // namespace

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.queues.find(idThread);
  if (it == s.queues.end() || !it->second->alive) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  it->second->posted.push_back(QueuedMessage{Stamp(nullptr, Msg, wParam, lParam)});
  WakeLocked(*it->second);
  return TRUE;
}

namespace plat::win {

BOOL PostKeyboardInput(HWND window, UINT msg, WPARAM wp, LPARAM lp, bool followsKey) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto w = FindLocked(window);
  if (!w || !w->queue->alive) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->queue->posted.push_back(
      QueuedMessage{Stamp(nullptr, msg, wp, lp), followsKey ? PostedTo::KeysWindow : PostedTo::Focus, H(window)});
  WakeLocked(*w->queue);
  return TRUE;
}

}  // namespace plat::win

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!hWnd) return PostThreadMessageW(CurrentQueue()->threadId, Msg, wParam, lParam);
  auto& s = state();
  std::unique_lock<std::mutex> g(s.lock);
  auto w = FindLocked(hWnd);
  if (!w) {
    // A window of another process of the device.
    g.unlock();
    return RegistryPost(hWnd, Msg, wParam, lParam);
  }
  if (!w->queue->alive) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->queue->posted.push_back(QueuedMessage{Stamp(hWnd, Msg, wParam, lParam)});
  WakeLocked(*w->queue);
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(state().lock);
  q->quit = true;
  q->quitCode = nExitCode;
}

BOOL InSendMessage() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(state().lock);
  return q->handling.empty() ? FALSE : TRUE;
}

BOOL ReplyMessage(LRESULT lResult) {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(state().lock);
  if (q->handling.empty() || q->handling.back()->done) return FALSE;
  auto& m = q->handling.back();
  m->result = lResult;
  m->done = true;
  if (m->sender) WakeLocked(*m->sender);
  return TRUE;
}

// ---- Loops --------------------------------------------------------------------------------------

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  auto q = CurrentQueue();
  HandleSentMessages(*q);
  std::lock_guard<std::mutex> g(state().lock);
  MSG m;
  if (!TakeLocked(*q, &m, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0)) return FALSE;
  q->last = m;
  if (lpMsg) *lpMsg = m;
  return TRUE;
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (hWnd && hWnd != reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) && !IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  auto q = CurrentQueue();
  auto& s = state();
  for (;;) {
    HandleSentMessages(*q);
    std::unique_lock<std::mutex> g(s.lock);
    if (!q->sent.empty()) continue;
    if (TakeLocked(*q, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
      q->last = *lpMsg;
      return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    }
    SleepLocked(g, *q, 0, nullptr, TimerDeadlineLocked(*q, plat::clock::Deadline::Never()));
  }
}

BOOL WaitMessage() {
  auto q = CurrentQueue();
  auto& s = state();
  for (;;) {
    HandleSentMessages(*q);
    std::unique_lock<std::mutex> g(s.lock);
    if (HasInputLocked(*q, QS_ALLEVENTS)) return TRUE;
    if (!q->sent.empty()) continue;
    SleepLocked(g, *q, 0, nullptr, TimerDeadlineLocked(*q, plat::clock::Deadline::Never()));
  }
}

BOOL TranslateMessage(const MSG* lpMsg) {
  if (!lpMsg || (lpMsg->message != WM_KEYDOWN && lpMsg->message != WM_SYSKEYDOWN)) return FALSE;
  // The driver posts characters itself with the keys that make them; nothing to add here.
  return FALSE;
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg) return 0;
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    // Only a procedure that a timer of this thread was set with is called: a WM_TIMER that
    // someone posted with an address of their choice calls nothing.
    auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
    bool known;
    {
      auto q = CurrentQueue();
      std::lock_guard<std::mutex> g(state().lock);
      known = std::any_of(q->timers.begin(), q->timers.end(), [&](const Timer& t) {
        return t.proc == proc && t.id == lpMsg->wParam && t.hwnd == H(lpMsg->hwnd);
      });
    }
    if (known) proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
    return 0;
  }
  if (!lpMsg->hwnd) return 0;
  auto w = Find(lpMsg->hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  LRESULT r = CallProc(w, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
  if (lpMsg->message == WM_PAINT) {
    // A procedure that did not paint still counts as painted (no endless WM_PAINT).
    std::lock_guard<std::mutex> g(state().lock);
    w->needsPaint = false;
  }
  return r;
}

DWORD GetMessagePos() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(state().lock);
  return static_cast<DWORD>(MAKELONG(static_cast<WORD>(q->last.pt.x), static_cast<WORD>(q->last.pt.y)));
}

LONG GetMessageTime() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(state().lock);
  return static_cast<LONG>(q->last.time);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask, DWORD) {
  if (nCount + 2 > MAXIMUM_WAIT_OBJECTS || (nCount && !pHandles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  auto q = CurrentQueue();
  auto& s = state();
  auto deadline = plat::clock::Deadline::In(dwMilliseconds);
  for (;;) {
    if (!(dwWakeMask & QS_SENDMESSAGE)) HandleSentMessages(*q);
    std::unique_lock<std::mutex> g(s.lock);
    if (HasInputLocked(*q, dwWakeMask)) {
      // The queue is the last object: a signalled object of a lower index comes first.
      g.unlock();
      if (nCount) {
        DWORD r = WaitForMultipleObjects(nCount, pHandles, FALSE, 0);
        if (r != WAIT_TIMEOUT) return r;
      }
      return WAIT_OBJECT_0 + nCount;
    }
    if (!(dwWakeMask & QS_SENDMESSAGE) && !q->sent.empty()) continue;
    auto until = (dwWakeMask & QS_TIMER) ? TimerDeadlineLocked(*q, deadline) : deadline;
    if (deadline.passed()) {
      // Look at the objects once more without waiting.
      g.unlock();
      if (nCount) {
        DWORD r = WaitForMultipleObjects(nCount, pHandles, FALSE, 0);
        if (r != WAIT_TIMEOUT) return r;
      }
      return WAIT_TIMEOUT;
    }
    DWORD r = SleepLocked(g, *q, nCount, pHandles, until);
    if (r == WAIT_FAILED) return r;
    if (r < WAIT_OBJECT_0 + nCount || (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + nCount)) return r;
    if (r == WAIT_TIMEOUT && deadline.passed() && !HasInputLocked(*q, dwWakeMask)) return WAIT_TIMEOUT;
  }
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask) {
  if (fWaitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask, 0);
}

// ---- Timers -------------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  auto& s = state();
  std::shared_ptr<ThreadQueue> q;
  if (!hWnd) q = CurrentQueue();
  std::lock_guard<std::mutex> g(s.lock);
  if (hWnd) {
    auto w = FindLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    q = w->queue;
  }
  uElapse = std::max<UINT>(uElapse, 10);  // the platform's shortest period
  ULONGLONG due = plat::clock::NowMs() + uElapse;
  Timer* existing = nullptr;
  for (auto& t : q->timers)
    if (t.hwnd == H(hWnd) && t.id == nIDEvent && (hWnd || nIDEvent)) existing = &t;
  if (!existing && !hWnd) {
    // A new thread timer gets an id of its own.
    auto used = [&](UINT_PTR id) {
      return std::any_of(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return !t.hwnd && t.id == id; });
    };
    do {
      nIDEvent = q->nextThreadTimer++;
      if (q->nextThreadTimer > 0x7FFF) q->nextThreadTimer = 0x7000;
    } while (used(nIDEvent));
  }
  if (existing) {
    existing->period = uElapse;
    existing->due = due;
    existing->proc = lpTimerFunc;
  } else {
    q->timers.push_back(Timer{H(hWnd), nIDEvent, uElapse, due, lpTimerFunc});
  }
  WakeLocked(*q);
  return hWnd ? (nIDEvent ? nIDEvent : 1) : nIDEvent;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  auto& s = state();
  std::shared_ptr<ThreadQueue> q;
  if (!hWnd) q = CurrentQueue();
  std::lock_guard<std::mutex> g(s.lock);
  if (hWnd) {
    auto w = FindLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    q = w->queue;
  }
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer& t) { return t.hwnd == H(hWnd) && t.id == uIDEvent; });
  if (it == q->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->timers.erase(it);
  return TRUE;
}

SHORT GetKeyState(int nVirtKey) { return KeyDown(nVirtKey) ? static_cast<SHORT>(0x8000) : 0; }
SHORT GetAsyncKeyState(int vKey) { return GetKeyState(vKey); }

// ---- Default procedure ----------------------------------------------------------------------

LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hWnd);
  if (!w) return 0;
  switch (Msg) {
    case WM_NCCREATE: {
      auto cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
        std::lock_guard<std::mutex> g(state().lock);
        w->text = cs->lpszName;
      }
      return TRUE;
    }
    case WM_SETTEXT: {
      std::u16string text = Text(reinterpret_cast<LPCWSTR>(lParam));
      {
        std::lock_guard<std::mutex> g(state().lock);
        w->text = text;
      }
      if (!(w->style & WS_CHILD)) RegistryUpdate(hWnd, &text, -1);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto buf = reinterpret_cast<LPWSTR>(lParam);
      if (!buf || wParam == 0) return 0;
      std::lock_guard<std::mutex> g(state().lock);
      size_t n = std::min<size_t>(w->text.size(), wParam - 1);
      std::memcpy(buf, w->text.data(), n * 2);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> g(state().lock);
      return static_cast<LRESULT>(w->text.size());
    }
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_SYSCOMMAND:
      // The caption's close and help buttons (the task bar's for a window in front).
      if ((wParam & 0xFFF0) == SC_CLOSE) return HandleCaptionTap(hWnd, kCaptionClose);
      if ((wParam & 0xFFF0) == SC_CONTEXTHELP) return HandleCaptionTap(hWnd, kCaptionHelp);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (BeginPaint(hWnd, &ps)) EndPaint(hWnd, &ps);
      ValidateRect(hWnd, nullptr);
      return 0;
    }
    case WM_ERASEBKGND: {
      // The class's background brush, if any.
      HBRUSH brush = w->cls ? w->cls->wc.hbrBackground : nullptr;
      if (!brush || !wParam) return 0;
      RECT rc{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
      FillRect(reinterpret_cast<HDC>(wParam), &rc, brush);
      return 1;
    }
    case WM_SETFONT: {
      std::lock_guard<std::mutex> g(state().lock);
      w->font = reinterpret_cast<HFONT>(wParam);
      return 0;
    }
    case WM_GETFONT: {
      std::lock_guard<std::mutex> g(state().lock);
      return reinterpret_cast<LRESULT>(w->font);
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && !(w->style & WS_CHILD)) {
        HWND f = GetFocus();
        if (!f || (f != hWnd && !IsChild(hWnd, f))) SetFocus(hWnd);
      }
      return 0;
    case WM_CONTEXTMENU:
    case WM_HELP:
      if ((w->style & WS_CHILD) && w->parent) return SendMessageW(W(w->parent), Msg, wParam, lParam);
      return 0;
    default:
      return 0;
  }
}
