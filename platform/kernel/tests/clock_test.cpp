// The device clock: ticks, Sleep, virtual time, the device's own date and IsAPIReady.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_fixture.h"

using namespace ktest;

KV_CHILD(clock_reader) {
  // Exits 0 when this process sees the date and the virtual tick the parent set.
  SYSTEMTIME st{};
  GetSystemTime(&st);
  if (st.wYear != 2031 || st.wMonth != 7 || st.wDay != 4) return 1;
  if (!plat::clock::IsVirtual() || plat::clock::NowMs() != std::stoull(args[0])) return 2;
  return 0;
}

TEST_F(KernelTest, VirtualTickMovesOnlyWithAdvance) {
  plat::clock::SetVirtual(true);
  EXPECT_TRUE(plat::clock::IsVirtual());
  ULONGLONG t0 = plat::clock::NowMs();
  DWORD tick0 = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(plat::clock::NowMs(), t0);
  plat::clock::Advance(1234);
  EXPECT_EQ(plat::clock::NowMs(), t0 + 1234);
  EXPECT_EQ(GetTickCount(), tick0 + 1234);
  // The tick wraps at 2^32.
  plat::clock::Advance(0x100000000ull - (t0 + 1234) % 0x100000000ull + 5);
  EXPECT_EQ(GetTickCount(), 5u);
}

// Each device root has its own clock: a process that sets another root and then the first
// again reads each device's own tick every time.
TEST_F(KernelTest, EachDeviceRootReadsItsOwnClock) {
  plat::clock::SetVirtual(true);
  const std::filesystem::path first = plat::DeviceRoot();
  plat::clock::Advance(100000);
  const ULONGLONG a = plat::clock::NowMs();
  kvtest::TempDevice second;  // sets its own root
  plat::clock::SetVirtual(true);
  plat::clock::Advance(5);
  const ULONGLONG b = plat::clock::NowMs();
  EXPECT_LT(b, a);
  for (int round = 0; round < 3; ++round) {
    plat::SetDeviceRoot(first);
    EXPECT_EQ(plat::clock::NowMs(), a) << round;
    plat::SetDeviceRoot(second.root());
    EXPECT_EQ(plat::clock::NowMs(), b) << round;
  }
  plat::SetDeviceRoot(first);
}

TEST_F(KernelTest, ModeSwitchesKeepTheClockMonotonic) {
  ULONGLONG a = plat::clock::NowMs();
  plat::clock::SetVirtual(true);
  ULONGLONG b = plat::clock::NowMs();
  EXPECT_GE(b, a);
  plat::clock::Advance(60000);
  plat::clock::SetVirtual(false);
  EXPECT_FALSE(plat::clock::IsVirtual());
  ULONGLONG c = plat::clock::NowMs();
  EXPECT_GE(c, b + 60000);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return plat::clock::NowMs() > c; }));
}

TEST_F(KernelTest, SleepEndsWhenTheVirtualClockPassesIt) {
  plat::clock::SetVirtual(true);
  std::atomic<bool> woke{false};
  std::thread t([&] {
    Sleep(60000);
    woke = true;
  });
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return plat::kernel::WaitingThreads() == 1; }));
  plat::clock::Advance(59999);
  EXPECT_EQ(plat::kernel::WaitingThreads(), 1);
  EXPECT_FALSE(woke);
  plat::clock::Advance(1);
  EXPECT_EQ(plat::kernel::WaitingThreads(), 0);
  t.join();
  EXPECT_TRUE(woke);
}

// The end of the next sleep is offered only while the rest of the device waits and no other
// wait ends first.
TEST_F(KernelTest, TheNextRestingSleepEnd) {
  plat::clock::SetVirtual(true);
  const ULONGLONG t0 = plat::clock::NowMs();
  EXPECT_EQ(plat::kernel::NextRestingSleepEnd(), 0u) << "nothing sleeps";
  std::thread sleeper([] { Sleep(10000); });
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return plat::kernel::WaitingThreads() == 1; }));
  EXPECT_EQ(plat::kernel::NextRestingSleepEnd(), t0 + 10000);

  // A wait on an object that times out earlier comes first: no jump.
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> phase{0};
  std::thread waiter([&] {
    WaitForSingleObject(e, 4000);  // ends first
    phase = 1;
    WaitForSingleObject(e, INFINITE);  // waits for ever
    phase = 2;
    // Now at work (a thread the kernel knows, not waiting) until told to stop.
    while (phase != 3) std::this_thread::yield();
  });
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return plat::kernel::WaitingThreads() == 2; }));
  EXPECT_EQ(plat::kernel::NextRestingSleepEnd(), 0u);
  plat::clock::Advance(4000);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return phase == 1 && plat::kernel::WaitingThreads() == 2; }));
  EXPECT_EQ(plat::kernel::NextRestingSleepEnd(), t0 + 10000) << "an endless wait does not hold it up";
  SetEvent(e);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return phase == 2; }));
  EXPECT_EQ(plat::kernel::NextRestingSleepEnd(), 0u) << "a thread is at work";
  phase = 3;
  waiter.join();
  EXPECT_EQ(plat::kernel::NextRestingSleepEnd(), t0 + 10000);

  // kvtest::WaitUntil moves there at once.
  std::atomic<bool> woke{false};
  std::thread watcher([&] {
    sleeper.join();
    woke = true;
  });
  EXPECT_TRUE(kvtest::WaitUntil([&] { return woke.load(); }, 20000));
  watcher.join();
  EXPECT_GE(plat::clock::NowMs(), t0 + 10000);
  CloseHandle(e);
}

TEST_F(KernelTest, RealSleepAndZeroSleep) {
  DWORD start = GetTickCount();
  Sleep(20);
  EXPECT_GE(GetTickCount() - start, 20u);
  Sleep(0);
}

TEST_F(KernelTest, SystemTimeIsTheDevicesOwn) {
  plat::clock::SetVirtual(true);
  SYSTEMTIME set{2024, 2, 0, 29, 12, 34, 56, 789};
  ASSERT_TRUE(SetSystemTime(&set));
  SYSTEMTIME got{};
  GetSystemTime(&got);
  EXPECT_EQ(got.wYear, 2024);
  EXPECT_EQ(got.wMonth, 2);
  EXPECT_EQ(got.wDay, 29);
  EXPECT_EQ(got.wDayOfWeek, 4);  // a Thursday
  EXPECT_EQ(got.wHour, 12);
  EXPECT_EQ(got.wMinute, 34);
  EXPECT_EQ(got.wSecond, 56);
  EXPECT_EQ(got.wMilliseconds, 789);
  plat::clock::Advance(11 * 3600 * 1000 + 25 * 60 * 1000 + 3211);  // to 2024-03-01 00:00:00.000
  GetSystemTime(&got);
  EXPECT_EQ(got.wMonth, 3);
  EXPECT_EQ(got.wDay, 1);
  EXPECT_EQ(got.wHour, 0);
  EXPECT_EQ(got.wMinute, 0);
  EXPECT_EQ(got.wSecond, 0);
  EXPECT_EQ(got.wMilliseconds, 0);
  EXPECT_EQ(got.wDayOfWeek, 5);
  ASSERT_TRUE(plat::SetDeviceSetting("TimeZoneBiasMinutes", "90"));  // UTC-1:30
  SYSTEMTIME local{};
  GetLocalTime(&local);
  EXPECT_EQ(local.wDay, 29);
  EXPECT_EQ(local.wHour, 22);
  EXPECT_EQ(local.wMinute, 30);
}

TEST_F(KernelTest, SystemTimeIsSharedByTheDevicesProcesses) {
  plat::clock::SetVirtual(true);
  SYSTEMTIME set{2031, 7, 0, 4, 8, 0, 0, 0};
  ASSERT_TRUE(SetSystemTime(&set));
  EXPECT_EQ(kvtest::RunChild("clock_reader", {std::to_string(plat::clock::NowMs())}), 0);
}

TEST_F(KernelTest, SetSystemTimeValidates) {
  SYSTEMTIME good{2020, 1, 0, 1, 0, 0, 0, 0};
  ASSERT_TRUE(SetSystemTime(&good));
  const SYSTEMTIME bad[] = {
      {1600, 12, 0, 31, 0, 0, 0, 0}, {2020, 0, 0, 1, 0, 0, 0, 0},   {2020, 13, 0, 1, 0, 0, 0, 0},
      {2023, 2, 0, 29, 0, 0, 0, 0},  {2020, 4, 0, 31, 0, 0, 0, 0},  {2020, 1, 0, 0, 0, 0, 0, 0},
      {2020, 1, 0, 1, 24, 0, 0, 0},  {2020, 1, 0, 1, 0, 60, 0, 0},  {2020, 1, 0, 1, 0, 0, 60, 0},
      {2020, 1, 0, 1, 0, 0, 0, 1000},
  };
  for (const SYSTEMTIME& st : bad) {
    SetLastError(0);
    EXPECT_FALSE(SetSystemTime(&st)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_FALSE(SetSystemTime(nullptr));
  SYSTEMTIME got{};
  GetSystemTime(&got);
  EXPECT_EQ(got.wYear, 2020);  // the failures changed nothing
  // In real mode the device's date runs on from what was set.
  EXPECT_EQ(got.wMonth, 1);
  EXPECT_EQ(got.wDay, 1);
}

TEST_F(KernelTest, ApiSetsBecomeReadyAfterTheirDelay) {
  plat::clock::SetVirtual(true);
  EXPECT_TRUE(IsAPIReady(17));
  EXPECT_FALSE(IsAPIReady(32));
  ULONGLONG now = plat::clock::NowMs();
  ASSERT_TRUE(plat::SetDeviceSetting("ApiReadyDelayMs", std::to_string(now + 1000)));
  ASSERT_TRUE(plat::SetDeviceSetting("ApiReadyDelayMs.21", std::to_string(now + 5000)));
  EXPECT_FALSE(IsAPIReady(17));
  EXPECT_FALSE(IsAPIReady(21));
  plat::clock::Advance(1000);
  EXPECT_TRUE(IsAPIReady(17));
  EXPECT_FALSE(IsAPIReady(21));
  plat::clock::Advance(4000);
  EXPECT_TRUE(IsAPIReady(21));
}

// A settled advance steps only once the device rests: a thread still at work (one the
// kernel does not know, 300 ms of the processor before it signals) is waited for, so the
// 100-ms wait for its signal sees it.
TEST_F(KernelTest, ASettledAdvanceWaitsForWorkInProgress) {
  plat::clock::SetVirtual(true);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObject(done, 100); });
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return plat::kernel::WaitingThreads() == 1; }));
  std::thread worker([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
    }
    SetEvent(done);
  });
  EXPECT_TRUE(plat::clock::AdvanceSettled(100));
  worker.join();
  waiter.join();
  EXPECT_EQ(result.load(), DWORD(WAIT_OBJECT_0)) << "the 100 ms passed while the worker was at work";
  CloseHandle(done);
}

// A settled advance moves the virtual clock from one wait's deadline to the next: each timer
// sees its own tick, and what it sets going (here a second thread it wakes, which works 20 ms
// of the processor before it waits again) has run when the advance returns. A thread that does
// not wait (this one, while it calls) is not waited for. On the real clock it refuses.
TEST_F(KernelTest, ASettledAdvanceRunsEachTimerAtItsTick) {
  plat::clock::SetVirtual(true);
  const ULONGLONG start = plat::clock::NowMs();
  HANDLE kick = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::mutex mu;
  std::vector<ULONGLONG> woke;  // the ticks the timer saw
  auto seen = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return woke;
  };
  std::atomic<int> handled{0};
  std::thread timer([&] {
    for (DWORD period : {30u, 30u, 45u}) {
      Sleep(period);
      {
        std::lock_guard<std::mutex> lock(mu);
        woke.push_back(plat::clock::NowMs() - start);
      }
      SetEvent(kick);
    }
  });
  std::thread worker([&] {
    HANDLE both[2] = {kick, stop};
    while (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) {
      // Real work: 20 ms of the processor (a thread blocked outside the device's waits
      // counts as at rest).
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      while (std::chrono::steady_clock::now() < until) {
      }
      ++handled;
    }
  });
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return plat::kernel::WaitingThreads() == 2; }));
  ASSERT_TRUE(plat::clock::AdvanceSettled(59));
  EXPECT_EQ(seen(), (std::vector<ULONGLONG>{30}));
  EXPECT_EQ(handled, 1);
  ASSERT_TRUE(plat::clock::AdvanceSettled(1));
  EXPECT_EQ(seen(), (std::vector<ULONGLONG>{30, 60}));
  EXPECT_EQ(handled, 2);
  ASSERT_TRUE(plat::clock::AdvanceSettled(1000));
  EXPECT_EQ(seen(), (std::vector<ULONGLONG>{30, 60, 105}));
  EXPECT_EQ(handled, 3);
  EXPECT_EQ(plat::clock::NowMs(), start + 1060);
  timer.join();
  SetEvent(stop);
  worker.join();
  CloseHandle(kick);
  CloseHandle(stop);

  plat::clock::SetVirtual(false);
  SetLastError(0);
  const ULONGLONG before = plat::clock::NowMs();
  EXPECT_FALSE(plat::clock::AdvanceSettled(1000));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
  EXPECT_LT(plat::clock::NowMs(), before + 1000);
}
