// Windows and messages: creation and destruction order, sending (re-entrant and across
// threads), posting and the loops' order, the kernel waits with a queue, timers on the
// device clock, subclassing, focus and activation.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/clipboard.h"
#include "plat/device.h"
#include "plat/dialogs.h"
#include "plat/metrics.h"
#include "plat/sysinfo.h"
#include "win_fixture.h"

using namespace wtest;

namespace {

std::mutex g_lock;
std::vector<std::string> g_log;
std::map<HWND, std::string> g_names;

void Log(HWND h, const std::string& what) {
  std::lock_guard<std::mutex> g(g_lock);
  g_log.push_back(g_names[h] + " " + what);
}

std::vector<std::string> TakeLog() {
  std::lock_guard<std::mutex> g(g_lock);
  auto out = g_log;
  g_log.clear();
  return out;
}

const char* MsgName(UINT m) {
  switch (m) {
    case WM_NCCREATE:
      return "NCCREATE";
    case WM_CREATE:
      return "CREATE";
    case WM_DESTROY:
      return "DESTROY";
    case WM_NCDESTROY:
      return "NCDESTROY";
    case WM_SIZE:
      return "SIZE";
    case WM_MOVE:
      return "MOVE";
    case WM_SHOWWINDOW:
      return "SHOWWINDOW";
    case WM_SETFOCUS:
      return "SETFOCUS";
    case WM_KILLFOCUS:
      return "KILLFOCUS";
    case WM_ACTIVATE:
      return "ACTIVATE";
    case WM_TIMER:
      return "TIMER";
    default:
      return nullptr;
  }
}

LRESULT LoggingProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (const char* n = MsgName(m)) {
    std::string extra;
    if (m == WM_SETFOCUS || m == WM_KILLFOCUS) extra = " other=" + g_names[reinterpret_cast<HWND>(wp)];
    if (m == WM_ACTIVATE) extra = LOWORD(wp) ? " active" : " inactive";
    if (m == WM_TIMER) extra = " " + std::to_string(wp);
    Log(h, n + extra);
  }
  if (m == WM_USER + 1) return SendMessageW(h, WM_USER + 2, wp, lp) + 1;  // re-entrant send
  if (m == WM_USER + 2) return static_cast<LRESULT>(wp) * 10;
  if (m == WM_USER + 3) return static_cast<LRESULT>(GetCurrentThreadId());
  if (m == WM_USER + 4) {
    // Sends back to the window of the thread that is waiting for this message's answer.
    return SendMessageW(reinterpret_cast<HWND>(lp), WM_USER + 2, 7, 0) + 1;
  }
  return DefWindowProcW(h, m, wp, lp);
}

class MessagesTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    WNDCLASSW wc{};
    wc.lpfnWndProc = LoggingProc;
    wc.lpszClassName = u"KvLogging";
    RegisterClassW(&wc);  // registered once per process
    TakeLog();
    g_names.clear();
  }
  HWND Make(const std::string& name, DWORD style, HWND parent = nullptr, int id = 0) {
    HWND h = CreateWindowExW(0, u"KvLogging", u"", style, 0, 0, 50, 20, parent,
                             reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(id)), nullptr, nullptr);
    std::lock_guard<std::mutex> g(g_lock);
    g_names[h] = name;
    // The creation messages arrived before the name was known.
    for (auto& e : g_log)
      if (e[0] == ' ') e = name + e;
    return h;
  }
};

TEST_F(MessagesTest, CreationAndDestructionOrder) {
  HWND top = Make("top", WS_POPUP);
  HWND a = Make("a", WS_CHILD | WS_VISIBLE, top, 1);
  HWND b = Make("b", WS_CHILD, a, 2);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"top NCCREATE", "top CREATE", "top SIZE", "top MOVE", "a NCCREATE",
                                                 "a CREATE", "a SIZE", "a MOVE", "a SHOWWINDOW", "b NCCREATE",
                                                 "b CREATE", "b SIZE", "b MOVE"}));
  EXPECT_EQ(GetParent(b), a);
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  EXPECT_FALSE(IsWindowVisible(a)) << "a child of a hidden window is not visible";
  ShowWindow(top, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(a));
  TakeLog();
  ASSERT_TRUE(DestroyWindow(top));
  auto log = TakeLog();
  std::vector<std::string> tail(log.end() - 6, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"top DESTROY", "a DESTROY", "b DESTROY", "b NCDESTROY", "a NCDESTROY",
                                            "top NCDESTROY"}));
  EXPECT_FALSE(IsWindow(a));
  EXPECT_FALSE(IsWindow(b));
  EXPECT_EQ(SendMessageW(a, WM_USER + 2, 1, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(MessagesTest, SendIsSynchronousAndReentrant) {
  HWND w = Make("w", WS_POPUP);
  EXPECT_EQ(SendMessageW(w, WM_USER + 1, 4, 0), 41);
  EXPECT_EQ(static_cast<DWORD>(SendMessageW(w, WM_USER + 3, 0, 0)), GetCurrentThreadId());
  DestroyWindow(w);
}

TEST_F(MessagesTest, SendAcrossThreadsRunsOnTheOwnerAndServesTheWaitingSender) {
  LoopThread other;
  HWND remote = other.Run([&] { return Make("remote", WS_POPUP); });
  HWND local = Make("local", WS_POPUP);
  EXPECT_EQ(static_cast<DWORD>(SendMessageW(remote, WM_USER + 3, 0, 0)), other.id());
  // The remote procedure sends back to this thread while this thread waits for it.
  EXPECT_EQ(SendMessageW(remote, WM_USER + 4, 0, reinterpret_cast<LPARAM>(local)), 71);
  // A posted message waits for the owner's loop; a sent one does not wait for posted ones.
  other.Run([&] { DestroyWindow(remote); });
  EXPECT_FALSE(PostMessageW(remote, WM_USER, 0, 0));
  DestroyWindow(local);
}

// Sends across threads while the threads end: every send comes back (the owner's answer, or 0
// once the window has gone with its thread), whether the owner ends while senders wait or the
// senders end right after their answers; the wake-ups handed on after the lock is let go never
// reach a queue that has ended (the sanitizers watch the events).
TEST_F(MessagesTest, SendsAcrossThreadsComeBackWhileThreadsEnd) {
  constexpr int kSenders = 4, kSends = 50;
  for (int round = 0; round < 20; ++round) {
    auto owner = std::make_unique<LoopThread>();
    const DWORD ownerId = owner->id();
    HWND remote = owner->Run([&] { return Make("remote", WS_POPUP); });
    std::atomic<int> answered{0}, gone{0}, wrong{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
      senders.emplace_back([&] {
        for (int i = 0; i < kSends; ++i) {
          const LRESULT r = SendMessageW(remote, WM_USER + 3, 0, 0);
          if (static_cast<DWORD>(r) == ownerId)
            ++answered;
          else if (r == 0)
            ++gone;
          else
            ++wrong;
        }
      });
    // Every other round the owner ends while the senders are at it.
    if (round % 2) owner.reset();
    for (auto& t : senders) t.join();
    owner.reset();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
    EXPECT_EQ(answered + gone, kSenders * kSends) << "round " << round;
    if (round % 2 == 0) {
      EXPECT_EQ(answered.load(), kSenders * kSends) << "round " << round;
    }
  }
}

TEST_F(MessagesTest, PostedMessagesComeInOrderThenQuit) {
  HWND w = Make("w", WS_POPUP);
  ASSERT_TRUE(PostMessageW(w, WM_USER + 10, 1, 0));
  ASSERT_TRUE(PostMessageW(w, WM_USER + 20, 2, 0));
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 30, 3, 0));  // a thread message
  PostQuitMessage(5);
  MSG m;
  // A filter takes the matching message first and leaves the others in order.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 20, WM_USER + 20, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 2u);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 20, WM_USER + 25, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 20));
  std::vector<UINT> order;
  while (GetMessageW(&m, nullptr, 0, 0)) order.push_back(m.message);
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 10, WM_USER + 30}));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "WM_QUIT comes once";
  DestroyWindow(w);
}

TEST_F(MessagesTest, MsgWaitIncludesTheQueueAmongKernelObjects) {
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue
  // Nothing there: a time-out on the device clock.
  EXPECT_EQ(kvtest::RunAdvancing([&] { return MsgWaitForMultipleObjects(1, &ev, FALSE, 5000, QS_ALLINPUT); }),
            static_cast<DWORD>(WAIT_TIMEOUT));
  // A posted message wakes it as object nCount; the event as its own index, first.
  PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  SetEvent(ev);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  ResetEvent(ev);
  // The mask decides: a posted message does not end a wait for timers only.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_TIMER), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  // A message posted from another thread ends a wait in progress.
  std::thread poster([&, me = GetCurrentThreadId()] {
    kvwin::WaitIdle();
    PostThreadMessageW(me, WM_USER + 1, 0, 0);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, INFINITE, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
  poster.join();
  // A timer due ends it too.
  HWND w = Make("w", WS_POPUP);
  SetTimer(w, 1, 3000, nullptr);
  plat::clock::Advance(3000);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_TIMER), WAIT_OBJECT_0);
  DestroyWindow(w);
  CloseHandle(ev);
}

TEST_F(MessagesTest, TimersTickOnTheDeviceClockInWhicheverLoopRuns) {
  LoopThread loop;
  HWND w = loop.Run([&] { return Make("w", WS_POPUP); });
  static std::atomic<int> threadTicks{0};
  static std::atomic<bool> nullWindow{false};
  threadTicks = 0;
  UINT_PTR tid = loop.Run([&] {
    SetTimer(w, 3, 1000, nullptr);
    return SetTimer(nullptr, 0x5555, 400, [](HWND h, UINT m, UINT_PTR, DWORD) {
      nullWindow = h == nullptr && m == WM_TIMER;
      ++threadTicks;
    });
  });
  EXPECT_NE(tid, 0u);
  TakeLog();
  kvwin::AdvanceClock(999);
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_EQ(threadTicks.load(), 2);
  EXPECT_TRUE(nullWindow.load());
  kvwin::AdvanceClock(2001);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"w TIMER 3", "w TIMER 3", "w TIMER 3"}));
  EXPECT_EQ(threadTicks.load(), 7);
  // Set again: replaced (new period from now); killed: silent.
  loop.Run([&] { SetTimer(w, 3, 5000, nullptr); });
  kvwin::AdvanceClock(4999);
  EXPECT_TRUE(TakeLog().empty());
  kvwin::AdvanceClock(1);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"w TIMER 3"}));
  EXPECT_TRUE(loop.Run([&] { return KillTimer(w, 3) && KillTimer(nullptr, tid); }));
  EXPECT_FALSE(loop.Run([&] { return KillTimer(w, 3); }));
  int before = threadTicks;
  kvwin::AdvanceClock(20000);
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_EQ(threadTicks.load(), before);
  // A second thread timer asking for the same id gets an id of its own.
  loop.Run([&] {
    UINT_PTR a = SetTimer(nullptr, 0x5555, 100, [](HWND, UINT, UINT_PTR, DWORD) {});
    UINT_PTR b = SetTimer(nullptr, 0x5555, 100, [](HWND, UINT, UINT_PTR, DWORD) {});
    EXPECT_NE(a, b);
    EXPECT_EQ(SetTimer(nullptr, a, 200, [](HWND, UINT, UINT_PTR, DWORD) {}), a) << "its own id replaces it";
    KillTimer(nullptr, a);
    KillTimer(nullptr, b);
  });
}

// A thread that sends round many windows of its own reaches each one's own state, also while
// its table of remembered windows grows, and after windows went and others came.
TEST_F(MessagesTest, SendsRoundManyWindowsReachEachOnesOwnState) {
  std::vector<HWND> edits;
  auto make = [&](size_t limit) {
    HWND e = CreateWindowExW(0, u"EDIT", u"", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    SendMessageW(e, EM_LIMITTEXT, limit, 0);
    return e;
  };
  for (size_t i = 0; i < 300; ++i) edits.push_back(make(1000 + i));
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < edits.size(); ++i)
      ASSERT_EQ(SendMessageW(edits[i], EM_GETLIMITTEXT, 0, 0), static_cast<LRESULT>(1000 + i)) << i;
  for (size_t i = 0; i < edits.size(); i += 2) DestroyWindow(edits[i]);
  for (size_t i = 0; i < edits.size(); i += 2) edits[i] = make(5000 + i);
  for (size_t i = 0; i < edits.size(); ++i)
    ASSERT_EQ(SendMessageW(edits[i], EM_GETLIMITTEXT, 0, 0), static_cast<LRESULT>((i % 2 ? 1000 : 5000) + i)) << i;
  DestroyWindow(edits[1]);
  SetLastError(0);
  EXPECT_EQ(SendMessageW(edits[1], EM_GETLIMITTEXT, 0, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  for (HWND e : edits) DestroyWindow(e);
}

// A WM_TIMER posted with a procedure's address calls it only when a timer of the thread was
// set with that procedure: a post of an address of someone's choosing calls nothing.
TEST_F(MessagesTest, APostedTimerCallsOnlyAProcedureATimerWasSetWith) {
  static std::atomic<int> calls{0};
  calls = 0;
  TIMERPROC proc = [](HWND, UINT, UINT_PTR, DWORD) { ++calls; };
  TIMERPROC other = [](HWND, UINT, UINT_PTR, DWORD) { calls += 100; };
  HWND w = Make("w", WS_POPUP);
  ASSERT_EQ(SetTimer(w, 9, 60000, proc), 9u);
  auto dispatchAll = [] {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  };
  const LPARAM posted[] = {reinterpret_cast<LPARAM>(other), reinterpret_cast<LPARAM>(proc) + 1, 0x41414140};
  for (LPARAM lp : posted) ASSERT_TRUE(PostMessageW(w, WM_TIMER, 9, lp));
  ASSERT_TRUE(PostMessageW(w, WM_TIMER, 8, reinterpret_cast<LPARAM>(proc)));  // not that timer's id
  dispatchAll();
  EXPECT_EQ(calls.load(), 0);
  ASSERT_TRUE(PostMessageW(w, WM_TIMER, 9, reinterpret_cast<LPARAM>(proc)));
  dispatchAll();
  EXPECT_EQ(calls.load(), 1) << "the timer's own procedure";
  KillTimer(w, 9);
  ASSERT_TRUE(PostMessageW(w, WM_TIMER, 9, reinterpret_cast<LPARAM>(proc)));
  dispatchAll();
  EXPECT_EQ(calls.load(), 1) << "a killed timer's procedure";
  DestroyWindow(w);
}

LRESULT (*g_previous)(HWND, UINT, WPARAM, LPARAM) = nullptr;
LRESULT Subclass(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER + 2) return CallWindowProcW(g_previous, h, m, wp + 1, lp);
  return CallWindowProcW(g_previous, h, m, wp, lp);
}

TEST_F(MessagesTest, SubclassProcedureStandsInFront) {
  HWND w = Make("w", WS_POPUP);
  g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass)));
  EXPECT_EQ(g_previous, &LoggingProc);
  EXPECT_EQ(SendMessageW(w, WM_USER + 2, 1, 0), 20);
  EXPECT_EQ(SendMessageW(w, WM_USER + 1, 1, 0), 21) << "its own re-entrant send goes through the subclass too";
  SetWindowLongPtrW(w, GWL_USERDATA, 0x1234567890);
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_USERDATA), 0x1234567890);
  DestroyWindow(w);
}

// A thread's sends to its own windows skip the look-up once it has found them: what
// changes about such a window afterwards must still show in the next send.
TEST_F(MessagesTest, SendsToOwnWindowsSeeLaterChanges) {
  // A procedure put in front after the first send answers the next.
  HWND w = Make("w", WS_POPUP);
  EXPECT_EQ(SendMessageW(w, WM_USER + 2, 1, 0), 10);
  g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass)));
  EXPECT_EQ(SendMessageW(w, WM_USER + 2, 1, 0), 20);
  DestroyWindow(w);
  EXPECT_EQ(SendMessageW(w, WM_USER + 2, 1, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

  // A child of this thread under another thread's window goes when that thread destroys its
  // window: this thread's next send to it finds no window.
  LoopThread other;
  HWND parent = other.Run([&] { return Make("parent", WS_POPUP); });
  HWND child = Make("child", WS_CHILD, parent, 5);
  ASSERT_TRUE(child);
  EXPECT_EQ(SendMessageW(child, WM_USER + 2, 3, 0), 30);
  EXPECT_TRUE(other.Run([&] { return DestroyWindow(parent); }));
  EXPECT_FALSE(IsWindow(child));
  SetLastError(0);
  EXPECT_EQ(SendMessageW(child, WM_USER + 2, 3, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

  // The thread's windows end with its queue; windows it makes afterwards are served.
  HWND before = Make("before", WS_POPUP);
  EXPECT_EQ(SendMessageW(before, WM_USER + 2, 2, 0), 20);
  kvwin::EndThreadWindows();
  EXPECT_EQ(SendMessageW(before, WM_USER + 2, 2, 0), 0);
  HWND after = Make("after", WS_POPUP);
  EXPECT_EQ(SendMessageW(after, WM_USER + 2, 4, 0), 40);
  DestroyWindow(after);
}

// A built-in control that a thread has sent to gets its state handed over on the next send;
// a procedure put in front of it afterwards still answers first, and taking it away again
// leaves the control's own state as it was.
LRESULT (*g_editPrevious)(HWND, UINT, WPARAM, LPARAM) = nullptr;
LRESULT LimitDoubling(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  LRESULT r = CallWindowProcW(g_editPrevious, h, m, wp, lp);
  return m == EM_GETLIMITTEXT ? r * 2 : r;
}

TEST_F(MessagesTest, SubclassOfAControlAnswersAfterItsStateWasFound) {
  HWND edit = CreateWindowExW(0, u"EDIT", u"", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(edit);
  SendMessageW(edit, EM_LIMITTEXT, 40, 0);
  EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 40);
  g_editPrevious =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(edit, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(LimitDoubling)));
  ASSERT_TRUE(g_editPrevious);
  EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 80);
  SendMessageW(edit, EM_LIMITTEXT, 50, 0);
  EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 100);
  SetWindowLongPtrW(edit, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(g_editPrevious));
  EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 50);
  DestroyWindow(edit);
  SetLastError(0);
  EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(MessagesTest, FocusAndActivationMessagesInOrder) {
  HWND one = Make("one", WS_POPUP | WS_VISIBLE);
  HWND a = Make("a", WS_CHILD | WS_VISIBLE, one, 1);
  HWND b = Make("b", WS_CHILD | WS_VISIBLE, one, 2);
  HWND two = Make("two", WS_POPUP | WS_VISIBLE);
  HWND c = Make("c", WS_CHILD | WS_VISIBLE, two, 3);
  SetFocus(a);
  TakeLog();
  SetFocus(b);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a KILLFOCUS other=b", "b SETFOCUS other=a"}));
  // Focus into another top-level window activates it first.
  SetFocus(c);
  EXPECT_EQ(TakeLog(),
            (std::vector<std::string>{"one ACTIVATE inactive", "two ACTIVATE active", "b KILLFOCUS other=two",
                                      "two SETFOCUS other=b", "two KILLFOCUS other=c", "c SETFOCUS other=two"}));
  EXPECT_EQ(GetActiveWindow(), two);
  EXPECT_EQ(GetFocus(), c);
  // A hidden or destroyed focus window gives the focus up.
  ShowWindow(c, SW_HIDE);
  EXPECT_EQ(GetFocus(), nullptr);
  DestroyWindow(two);
  EXPECT_EQ(GetActiveWindow(), one) << "activation falls back to a remaining window";
  DestroyWindow(one);
}

TEST_F(MessagesTest, ClipboardIsOpenedByOneThreadAtATime) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  std::u16string text = u"00:1A";
  ASSERT_NE(SetClipboardData(CF_UNICODETEXT, reinterpret_cast<HANDLE>(text.data())), nullptr);
  text[0] = u'X';  // the clipboard keeps its own copy
  EXPECT_EQ(std::u16string(reinterpret_cast<LPCWSTR>(GetClipboardData(CF_UNICODETEXT))), u"00:1A");
  EXPECT_EQ(GetClipboardData(1), nullptr);
  std::thread other([] {
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
  });
  other.join();
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  size_t before = kvwin::Beeps().size();
  MessageBeep(MB_OK);
  EXPECT_EQ(kvwin::Beeps().size(), before + 1);
  EXPECT_EQ(kvwin::Beeps().back(), static_cast<UINT>(MB_OK));
}

TEST_F(MessagesTest, ScreenMeasuresAreDeviceSettings) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 240);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 320);
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.top, 26);
  EXPECT_EQ(work.bottom, 320);
  ASSERT_TRUE(plat::SetDeviceSetting("ScreenWidth", "480"));
  ASSERT_TRUE(plat::SetDeviceSetting("ScreenHeight", "640"));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 480);
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.right, 480);
  EXPECT_EQ(work.bottom, 640);
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETWORKAREA, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(MessagesTest, FindWindowByTitleAndClass) {
  HWND w =
      CreateWindowExW(0, u"KvLogging", u"Manage Profiles", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(FindWindowW(nullptr, u"Manage Profiles"), w);
  EXPECT_EQ(FindWindowW(u"kvlogging", nullptr), w) << "class names ignore case";
  EXPECT_EQ(FindWindowW(u"KvLogging", u"Profile Entry"), nullptr);
  WCHAR buf[6];
  EXPECT_EQ(GetWindowTextW(w, buf, 6), 5);
  EXPECT_EQ(std::u16string(buf), u"Manag");
  DestroyWindow(w);
  EXPECT_EQ(FindWindowW(nullptr, u"Manage Profiles"), nullptr);
}

// The child at a point of a window's client area: later children lie above earlier ones,
// hidden and disabled children are passed over when asked; the window itself where no child
// is, NULL outside its client area or for no window.
TEST_F(MessagesTest, ChildWindowFromPointFindsTheChildOnTop) {
  HWND parent = CreateWindowExW(0, u"KvLogging", u"", WS_POPUP | WS_VISIBLE, 30, 40, 200, 100, nullptr, nullptr,
                                nullptr, nullptr);
  auto child = [&](DWORD style, int x, int y, int w, int h) {
    return CreateWindowExW(0, u"KvLogging", u"", WS_CHILD | style, x, y, w, h, parent, nullptr, nullptr, nullptr);
  };
  HWND lower = child(WS_VISIBLE, 10, 10, 100, 40);
  HWND upper = child(WS_VISIBLE, 50, 20, 100, 40);
  HWND hidden = child(0, 150, 60, 40, 30);
  HWND disabled = child(WS_VISIBLE | WS_DISABLED, 10, 60, 40, 30);
  struct Case {
    POINT at;  // in the parent's client area
    UINT flags;
    HWND expected;
  };
  const Case cases[] = {
      {{5, 5}, CWP_ALL, parent},
      {{20, 20}, CWP_ALL, lower},
      {{60, 30}, CWP_ALL, upper},
      {{160, 70}, CWP_ALL, hidden},
      {{160, 70}, CWP_SKIPINVISIBLE, parent},
      {{20, 70}, CWP_SKIPINVISIBLE, disabled},
      {{20, 70}, CWP_SKIPINVISIBLE | CWP_SKIPDISABLED, parent},
      {{199, 99}, CWP_ALL, parent},
      {{200, 50}, CWP_ALL, nullptr},
      {{-1, 50}, CWP_ALL, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChildWindowFromPointEx(parent, c.at, c.flags), c.expected)
        << c.at.x << "," << c.at.y << " flags " << c.flags;
  }
  DestroyWindow(parent);
  SetLastError(0);
  EXPECT_EQ(ChildWindowFromPointEx(parent, POINT{5, 5}, CWP_ALL), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

}  // namespace

namespace {

// SipShowIM turns the process's input panel on and off where it is docked; other values are
// refused.
class InputPanelTest : public wtest::WinTest {};

TEST_F(InputPanelTest, SipShowImTurnsTheInputPanelOnAndOff) {
  auto sip = [] {
    SIPINFO si{};
    si.cbSize = sizeof si;
    EXPECT_TRUE(SystemParametersInfoW(SPI_GETSIPINFO, 0, &si, 0));
    return si;
  };
  const SIPINFO before = sip();
  EXPECT_FALSE(before.fdwFlags & SIPF_ON);
  EXPECT_TRUE(SipShowIM(SIPF_ON));
  SIPINFO on = sip();
  EXPECT_TRUE(on.fdwFlags & SIPF_ON);
  EXPECT_EQ(on.fdwFlags & SIPF_DOCKED, before.fdwFlags & SIPF_DOCKED);
  EXPECT_EQ(on.rcSipRect.top, before.rcSipRect.top);
  EXPECT_EQ(on.rcVisibleDesktop.bottom, on.rcSipRect.top) << "the panel takes its room from the desktop";
  EXPECT_FALSE(SipShowIM(7));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(SipShowIM(SIPF_OFF));
  EXPECT_FALSE(sip().fdwFlags & SIPF_ON);
}

}  // namespace
