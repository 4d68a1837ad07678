#include "kvtest/wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "plat/kernel_diag.h"
#include "plat/time.h"

namespace kvtest {
namespace {

// Device-clock step per poll on the virtual clock while the device rests in waits that are
// not plain sleeps: small, since what it waits for may come from outside the device (a
// server of the test's own, a process that has not attached yet).
constexpr ULONGLONG kStepMs = 5;
// Real time past the time-out after which a wait gives up whatever the device clock says:
// for a wait that moves the clock, real time in which the clock did not move at all.
constexpr int kRealCapExtraMs = 60000;

// The cap, or KV_WAIT_REAL_CAP_EXTRA_MS where a test of these waits sets it.
int realCapExtraMs() {
  static const int ms = [] {
    const char* v = std::getenv("KV_WAIT_REAL_CAP_EXTRA_MS");
    return v && *v ? std::atoi(v) : kRealCapExtraMs;
  }();
  return ms;
}

}  // namespace

bool ProcessRuns(int pid) { return plat::kernel::ProcessAtWork(pid); }

namespace {

using Steady = std::chrono::steady_clock;

// Real time the device may stay at work before the clock moves on all the same, so that a
// spinning thread cannot hold it for ever.
constexpr auto kBusyCap = std::chrono::milliseconds(1000);
// The pause between two polls of a wait that moves the clock (each poll also looks at the
// device twice, a moment apart).
constexpr auto kPollPause = std::chrono::microseconds(500);

long long msSince(Steady::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t).count();
}

// Moves a virtual device clock only while the device rests (plat::kernel::WaitForDeviceRest):
// every thread of every process of the device, and of the worker process, which may not have
// attached yet, is blocked, the calling thread left aside. A thread woken by a step is at
// work until it blocks again, so the next step waits for it.
class Pacer {
 public:
  explicit Pacer(int worker) : worker_(worker), busySince_(Steady::now()) {}

  // Moves the clock by up to `step` ms, or straight to the end of the sleep the device rests
  // in when it is the next wait to end, never by more than `room` ms; holds it while the
  // device works, unless it has worked for kBusyCap of real time since the clock last moved.
  // `over`, when given, is looked at once the device was seen at rest, right before the
  // clock would move: what it waits for may have come while the device was looked at (a
  // thread that finished and ended looks the same as one at rest).
  void move(ULONGLONG step, ULONGLONG room, const std::function<bool()>& over = nullptr) {
    ULONGLONG sleepEnd = 0;
    const bool rests = plat::kernel::WaitForDeviceRest(0, worker_, &sleepEnd);
    if (!rests && Steady::now() - busySince_ < kBusyCap) return;
    if (over && over()) return;
    busySince_ = Steady::now();
    const ULONGLONG now = plat::clock::NowMs();
    if (sleepEnd > now) step = sleepEnd - now;
    step = std::min(step, room);
    if (step > 0) plat::clock::Advance(step);
  }

 private:
  const int worker_;
  Steady::time_point busySince_;
};

bool waitUntil(const std::function<bool()>& cond, int timeoutMs, int worker) {
  const auto realStart = Steady::now();
  const ULONGLONG deviceStart = plat::clock::NowMs();
  const ULONGLONG timeout = timeoutMs > 0 ? ULONGLONG(timeoutMs) : 0;
  // The safety cap counts real time since the device clock last moved: on a machine busy on
  // every processor the device rarely rests, so the clock may move at a fifth of real time
  // or less, and a wait cut short while it still moves would fail a device that only lacks
  // processor time. The bound itself is on the device clock, which always moves on (a device
  // at work gets a step after a second of real time).
  auto capStart = realStart;
  ULONGLONG deviceSeen = deviceStart;
  Pacer pacer(worker);
  for (;;) {
    if (cond()) return true;
    const ULONGLONG deviceNow = plat::clock::NowMs();
    const ULONGLONG deviceElapsed = deviceNow - deviceStart;
    const long long realElapsed = msSince(realStart);
    if (deviceElapsed >= timeout && realElapsed >= timeoutMs) return false;
    if (deviceNow != deviceSeen) {
      deviceSeen = deviceNow;
      capStart = Steady::now();
    }
    if (msSince(capStart) >= timeoutMs + realCapExtraMs()) return false;
    if (plat::clock::IsVirtual() && deviceElapsed < timeout) {
      // What the wait is for may come while the device is looked at: it is looked for once
      // more right before the clock moves, else the clock could pass the end of the next
      // sleep after it had come. A condition that takes what it finds counts where it is met.
      bool met = false;
      pacer.move(kStepMs, timeout - deviceElapsed, [&] { return met = cond(); });
      if (met) return true;
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

}  // namespace

void UseClock(ClockMode mode) { plat::clock::SetVirtual(mode == ClockMode::Virtual); }

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) { return waitUntil(cond, timeoutMs, 0); }

bool WaitUntilResting(const std::function<bool()>& cond, int worker, int timeoutMs) {
  return waitUntil(cond, timeoutMs, worker);
}

bool WaitUntilHoldingClock(const std::function<bool()>& cond, int timeoutMs) {
  const auto start = Steady::now();
  while (!cond()) {
    const long long elapsed = msSince(start);
    if (elapsed >= timeoutMs) {
      // Past the bound the wait goes on only while the device is at work (a thread of it runs
      // or waits for a processor or the disk): on a loaded machine what it waits for may
      // still be on its way. A device at rest brings nothing more on a held clock.
      if (timeoutMs <= 0 || elapsed >= timeoutMs + realCapExtraMs()) return false;
      if (plat::kernel::WaitForDeviceRest(0)) return cond();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

DWORD RunAdvancing(const std::function<DWORD()>& call, DWORD stepMs) {
  plat::clock::SetVirtual(true);
  std::atomic<bool> started{false}, done{false};
  DWORD result = 0;
  std::thread worker([&] {
    started = true;
    result = call();
    done = true;
  });
  // A thread still being made is not yet among the device's threads, so the device may look
  // at rest before the call has begun: the clock moves only once it runs.
  while (!started) std::this_thread::sleep_for(kPollPause);
  Pacer pacer(0);
  // The call's thread ends right after it sets done, and a thread that has ended looks at
  // rest: the clock moves only if the call is still under way once the device was seen at
  // rest, else a whole step would pass after its own end.
  while (!done) {
    pacer.move(stepMs, ~0ull, [&] { return done.load(); });
    std::this_thread::sleep_for(kPollPause);
  }
  worker.join();
  return result;
}

}  // namespace kvtest
