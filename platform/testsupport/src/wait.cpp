#include "kvtest/wait.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "plat/kernel_diag.h"
#include "plat/time.h"

namespace kvtest {
namespace {

// Device-clock step per poll on the virtual clock: small enough that the device's own
// time-outs stay far longer than the real work between two polls.
constexpr ULONGLONG kStepMs = 5;
// Real time past the time-out after which a wait gives up whatever the device clock says.
constexpr int kRealCapExtraMs = 60000;

}  // namespace

// State R (running or waiting for a processor) or D (waiting for the disk, as in an fsync of
// the registry or a log) in /proc of any of the process's threads: the process is at work.
bool ProcessRuns(int pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return false;
  bool runs = false;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    FILE* f = std::fopen((tasks + "/" + e->d_name + "/stat").c_str(), "r");
    if (!f) continue;
    char line[512];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* close = read ? std::strrchr(line, ')') : nullptr;  // the name may hold ')'
    if (close && close[1] == ' ' && (close[2] == 'R' || close[2] == 'D')) {
      runs = true;
      break;
    }
  }
  closedir(dir);
  return runs;
}

namespace {

// Real time a worker process may stay busy before the clock moves on all the same.
constexpr int kBusyCapMs = 1000;

bool waitUntil(const std::function<bool()>& cond, int timeoutMs, int worker) {
  using Steady = std::chrono::steady_clock;
  const auto realStart = Steady::now();
  const ULONGLONG deviceStart = plat::clock::NowMs();
  const ULONGLONG timeout = timeoutMs > 0 ? ULONGLONG(timeoutMs) : 0;
  auto restedAt = realStart;
  // The end of the sleep the last poll saw the device rest in (0: it was not at rest).
  ULONGLONG seenSleepEnd = 0;
  for (;;) {
    if (cond()) return true;
    const ULONGLONG deviceElapsed = plat::clock::NowMs() - deviceStart;
    const auto realElapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - realStart).count();
    if (deviceElapsed >= timeout && realElapsed >= timeoutMs) return false;
    if (realElapsed >= timeoutMs + kRealCapExtraMs) return false;
    bool hold = false;
    if (worker > 0) {
      const auto now = Steady::now();
      if (!ProcessRuns(worker))
        restedAt = now;
      else
        hold = std::chrono::duration_cast<std::chrono::milliseconds>(now - restedAt).count() < kBusyCapMs;
      if (!hold) restedAt = now;
    }
    if (!hold && plat::clock::IsVirtual() && deviceElapsed < timeout) {
      // A device at rest but for a sleep moves straight to the sleep's end; otherwise small
      // steps, so that the device's own time-outs stay longer than its real work. The rest
      // must be seen by two polls in a row: a request on its way through a thread the
      // device's kernel does not know (a socket's reader) looks like rest for a moment.
      ULONGLONG step = kStepMs;
      const ULONGLONG now = plat::clock::NowMs();
      const ULONGLONG sleepEnd = plat::kernel::NextRestingSleepEnd();
      if (sleepEnd > now + kStepMs && sleepEnd == seenSleepEnd) step = sleepEnd - now;
      seenSleepEnd = sleepEnd;
      plat::clock::Advance(std::min(step, timeout - deviceElapsed));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

void UseClock(ClockMode mode) { plat::clock::SetVirtual(mode == ClockMode::Virtual); }

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) { return waitUntil(cond, timeoutMs, 0); }

bool WaitUntilResting(const std::function<bool()>& cond, int worker, int timeoutMs) {
  return waitUntil(cond, timeoutMs, worker);
}

bool WaitUntilHoldingClock(const std::function<bool()>& cond, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

DWORD RunAdvancing(const std::function<DWORD()>& call, DWORD stepMs) {
  plat::clock::SetVirtual(true);
  std::atomic<bool> done{false};
  DWORD result = 0;
  std::thread worker([&] {
    result = call();
    done = true;
  });
  while (!done) {
    plat::clock::Advance(stepMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  worker.join();
  return result;
}

}  // namespace kvtest
