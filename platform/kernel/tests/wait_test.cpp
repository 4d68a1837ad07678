// WaitForSingleObject and WaitForMultipleObjects: argument checks, lowest index, only the
// satisfying object consumed, time-outs, and deadlines on the virtual device clock across
// processes.
#include <thread>
#include <vector>

#include "futex.h"
#include "kernel_fixture.h"

using namespace ktest;

KV_CHILD(timed_waiter) {
  // Waits args[1] ms of device time on event args[0]; exits 0 on the object, 2 on time-out.
  HANDLE ev = OpenEventW(EVENT_ALL_ACCESS, FALSE, U(args[0]).c_str());
  if (!ev) return 3;
  DWORD r = WaitForSingleObject(ev, static_cast<DWORD>(std::stoul(args[1])));
  return r == WAIT_OBJECT_0 ? 0 : r == WAIT_TIMEOUT ? 2 : 3;
}

TEST_F(KernelTest, WaitArgumentErrors) {
  Owned ev(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  Owned map(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
  for (HANDLE& h : many) h = ev;
  struct Case {
    const char* what;
    std::function<DWORD()> call;
    DWORD error;
  };
  HANDLE hev = ev;
  HANDLE hmap = map;
  const Case cases[] = {
      {"wait all", [&] { return WaitForMultipleObjects(1, &hev, TRUE, 0); }, ERROR_INVALID_PARAMETER},
      {"no handles", [&] { return WaitForMultipleObjects(0, &hev, FALSE, 0); }, ERROR_INVALID_PARAMETER},
      {"null array", [&] { return WaitForMultipleObjects(1, nullptr, FALSE, 0); }, ERROR_INVALID_PARAMETER},
      {"too many", [&] { return WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, 0); },
       ERROR_INVALID_PARAMETER},
      {"null handle", [&] { return WaitForSingleObject(nullptr, 0); }, ERROR_INVALID_HANDLE},
      {"bogus handle", [&] { return WaitForSingleObject(UlongToHandle(0x3FFFFFF0u), 0); }, ERROR_INVALID_HANDLE},
      {"mapping", [&] { return WaitForSingleObject(hmap, 0); }, ERROR_INVALID_HANDLE},
      {"mapping among events", [&] {
         HANDLE hs[2] = {hev, hmap};
         return WaitForMultipleObjects(2, hs, FALSE, 0);
       }, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(c.call(), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // Exactly MAXIMUM_WAIT_OBJECTS is fine.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0), WAIT_OBJECT_0);
}

TEST_F(KernelTest, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
  Owned a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Owned b(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  Owned c(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  Owned s(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  HANDLE hs[4] = {a, b, c, s};
  EXPECT_EQ(WaitForMultipleObjects(4, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(4, hs, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(4, hs, FALSE, 0), WAIT_OBJECT_0 + 3);
  EXPECT_EQ(WaitForMultipleObjects(4, hs, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(c);
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(4, hs, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);  // c stayed signalled
}

TEST_F(KernelTest, BlockedMultipleWaitTakesOnlyTheObjectThatWokeIt) {
  Owned a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Owned s(CreateSemaphoreW(nullptr, 0, 5, nullptr));
  Owned m(CreateMutexW(nullptr, TRUE, nullptr));  // owned here: not available to the thread
  DWORD r = 0;
  std::thread t([&] {
    HANDLE hs[3] = {m, a, s};
    r = WaitForMultipleObjects(3, hs, FALSE, 30000);
  });
  ASSERT_TRUE(WaitersReach(s, 1));
  ASSERT_TRUE(ReleaseSemaphore(s, 2, nullptr));
  t.join();
  EXPECT_EQ(r, WAIT_OBJECT_0 + 2);
  EXPECT_EQ(plat::kernel::WaitersOf(a), 0);
  EXPECT_EQ(plat::kernel::WaitersOf(m), 0);
  LONG prev = 0;
  ASSERT_TRUE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(prev, 1);
  EXPECT_TRUE(ReleaseMutex(m));
}

TEST_F(KernelTest, RealTimeoutExpires) {
  Owned ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD start = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(ev, 30), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount() - start, 30u);
  EXPECT_EQ(plat::kernel::WaitersOf(ev), 0);
}

TEST_F(KernelTest, VirtualDeadlinesExpireExactlyWhenTheClockPassesThemInTwoProcesses) {
  plat::clock::SetVirtual(true);
  Owned ev(CreateEventW(nullptr, TRUE, FALSE, u"never"));
  kvtest::Child early = kvtest::StartChild("timed_waiter", {"never", "500"});
  kvtest::Child late = kvtest::StartChild("timed_waiter", {"never", "1500"});
  DWORD local = 0;
  std::thread t([&] { local = WaitForSingleObject(ev, 1000); });
  ASSERT_TRUE(WaitersReach(ev, 3));
  // Nothing moves without the test; each advance ends exactly the waits it passes.
  plat::clock::Advance(499);
  EXPECT_EQ(plat::kernel::WaitersOf(ev), 3);
  plat::clock::Advance(1);
  EXPECT_EQ(plat::kernel::WaitersOf(ev), 2);
  EXPECT_EQ(early.wait(), 2);
  plat::clock::Advance(499);
  EXPECT_EQ(plat::kernel::WaitersOf(ev), 2);
  plat::clock::Advance(1);
  EXPECT_EQ(plat::kernel::WaitersOf(ev), 1);
  t.join();
  EXPECT_EQ(local, WAIT_TIMEOUT);
  // A signal after the deadline was passed no longer counts; before it, it does.
  plat::clock::Advance(499);
  SetEvent(ev);
  EXPECT_EQ(late.wait(), 0);
}

TEST_F(KernelTest, WaitUntilTakesDeviceDeadline) {
  plat::clock::SetVirtual(true);
  Owned ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  auto deadline = plat::clock::Deadline::In(100);
  EXPECT_EQ(deadline.remainingMs(), 100u);
  EXPECT_FALSE(deadline.passed());
  DWORD r = 0;
  HANDLE h = ev;
  std::thread t([&] { r = plat::clock::WaitUntil(1, &h, deadline); });
  ASSERT_TRUE(WaitersReach(ev, 1));
  plat::clock::Advance(100);
  t.join();
  EXPECT_EQ(r, WAIT_TIMEOUT);
  EXPECT_TRUE(deadline.passed());
  EXPECT_EQ(deadline.remainingMs(), 0u);
  EXPECT_TRUE(plat::clock::Deadline::Never().never());
  EXPECT_EQ(plat::clock::Deadline::Never().remainingMs(), INFINITE);
  // A deadline already passed answers at once.
  SetEvent(ev);
  EXPECT_EQ(plat::clock::WaitUntil(1, &h, plat::clock::Deadline::At(0)), WAIT_OBJECT_0);
  ResetEvent(ev);
  EXPECT_EQ(plat::clock::WaitUntil(1, &h, plat::clock::Deadline::At(0)), WAIT_TIMEOUT);
}

TEST_F(KernelTest, ModeSwitchReachesWaitsInProgress) {
  plat::clock::SetVirtual(true);
  Owned ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD r = 0;
  std::thread t([&] { r = WaitForSingleObject(ev, 20); });
  ASSERT_TRUE(WaitersReach(ev, 1));
  // Back to real time: the 20 ms deadline now passes on its own.
  plat::clock::SetVirtual(false);
  t.join();
  EXPECT_EQ(r, WAIT_TIMEOUT);
}

// A wait watches its word before it sleeps only while watching pays: after three watches in a
// row that saw nothing it sleeps at once, watching again at every 16th wait only, and a watch
// that sees the change gives it back its three watches.
TEST(SpinHistoryTest, WatchesOnlyWhileWatchingPays) {
  plat::kernel::SpinHistory h;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.ShouldSpin()) << i;
    h.Spun(false);
  }
  std::vector<int> probes;
  for (int i = 1; i <= 64; ++i)
    if (h.ShouldSpin()) {
      probes.push_back(i);
      h.Spun(false);
    }
  EXPECT_EQ(probes, (std::vector<int>{16, 32, 48, 64}));
  // The next probe pays: three watches again, however they end.
  int waits = 0;
  while (!h.ShouldSpin()) ASSERT_LT(++waits, 16);
  h.Spun(true);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.ShouldSpin()) << i;
    h.Spun(i == 0);  // a paid watch in between starts the count again
  }
  ASSERT_TRUE(h.ShouldSpin());  // the third fruitless watch since the paid one
  h.Spun(false);
  EXPECT_FALSE(h.ShouldSpin());
}
