// Read-only views of the device's kernel table.
#include "plat/kernel_diag.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "khandle.h"

namespace plat::kernel {

int WaitersOf(HANDLE h) {
  auto k = plat::LookupHandleAs<KHandle>(h);
  if (!k) return -1;
  Region& r = *k->region;
  Guard g(r);
  if (!r.isLive(k->obj, k->gen, ObjType::Free)) return -1;
  int n = 0;
  for (uint32_t l = r.obj(k->obj).waitHead; l != kNone; l = r.thread(l / kMaxWait).links[l % kMaxWait].next) ++n;
  return n;
}

int WaitingThreads() {
  Region* r = Region::current();
  if (!r) return -1;
  Guard g(*r);
  int n = 0;
  for (uint32_t i = 0; i < r->s().h.threadHigh; ++i)
    if (r->thread(i).state == kSlotInUse && r->thread(i).waiting) ++n;
  return n;
}

int LiveObjects() {
  Region* r = Region::current();
  if (!r) return -1;
  Guard g(*r);
  return static_cast<int>(r->s().h.liveObjects);
}

ULONGLONG NextRestingSleepEnd() {
  Region* r = Region::current();
  if (!r) return 0;
  const int32_t self = static_cast<int32_t>(::gettid());
  Guard g(*r);
  uint64_t earliest = kInfinite;
  bool earliestSleeps = false;
  for (uint32_t i = 0; i < r->s().h.threadHigh; ++i) {
    const ThreadSlot& t = r->thread(i);
    if (t.state != kSlotInUse || t.tid == self) continue;
    if (!t.waiting) return 0;  // a thread at work
    if (t.deadline < earliest || (t.deadline == earliest && t.count != 0)) {
      earliest = t.deadline;
      earliestSleeps = t.count == 0;
    }
  }
  return earliest != kInfinite && earliestSleeps ? earliest : 0;
}

namespace {

// The state letter of the /proc stat file at path below the folder dir, 0 when it cannot be
// read (the thread or process has gone).
char statState(int dir, const char* path) {
  const int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // The state follows the name, at most 16 bytes, in parentheses; later fields are numbers.
  char buf[128];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  const char* close = std::strrchr(buf, ')');  // the name may hold ')'
  return close && close[1] == ' ' ? close[2] : 0;
}

// Whether a thread of process pid other than `except` and those in `waiting` (sorted) is in
// state R or D.
bool threadsAtWork(int pid, int except, const std::vector<int32_t>& waiting = {}) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%d/task", pid);
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool work = false;
  while (dirent* e = ::readdir(dir)) {
    const int tid = std::atoi(e->d_name);
    if (tid <= 0 || tid == except || std::binary_search(waiting.begin(), waiting.end(), tid)) continue;
    char stat[32];
    std::snprintf(stat, sizeof stat, "%d/stat", tid);
    const char state = statState(::dirfd(dir), stat);
    if (state == 'R' || state == 'D') {
      work = true;
      break;
    }
  }
  ::closedir(dir);
  return work;
}

}  // namespace

bool ProcessAtWork(int pid) { return pid > 0 && threadsAtWork(pid, static_cast<int>(::gettid())); }

bool DeviceRests() {
  Region* r = Region::current();
  if (!r) return true;
  std::vector<std::pair<int32_t, uint64_t>> procs;  // pid and start time of each process
  // Threads in a wait of the kernel rest whatever /proc shows: one that runs is only looking
  // at its word or at other threads' lives. A wait that ends is unlinked at once, by the
  // signal or the clock that ends it.
  std::vector<int32_t> waiting;
  {
    Guard g(*r);
    for (uint32_t p = 0; p < r->s().h.procHigh && p < kMaxProcs; ++p) {
      const ProcSlot& ps = r->s().procs[p];
      if (ps.state.load() == kSlotInUse && ps.pid > 0) procs.emplace_back(ps.pid, ps.startTime);
    }
    for (uint32_t i = 0; i < r->s().h.threadHigh; ++i) {
      const ThreadSlot& t = r->thread(i);
      if (t.state == kSlotInUse && t.waiting) waiting.push_back(t.tid);
    }
  }
  std::sort(waiting.begin(), waiting.end());
  const int self = static_cast<int>(::gettid());
  for (const auto& [pid, start] : procs) {
    // A slot of a process that has ended (its number perhaps taken by another) rests.
    if (ProcessStartTime(pid) != start) continue;
    if (threadsAtWork(pid, self, waiting)) return false;
  }
  return true;
}

bool WaitForDeviceRest(DWORD capMs, int worker, ULONGLONG* sleepEnd) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(capMs);
  bool rested = false;  // the look before saw rest
  ULONGLONG seenEnd = 0;
  // Looks taken again, whatever the cap, when two resting looks saw different sleeps end.
  constexpr int kChangesLooked = 20;
  int changes = 0;
  for (;;) {
    const ULONGLONG end = NextRestingSleepEnd();
    const bool rests = DeviceRests() && (worker <= 0 || !ProcessAtWork(worker));
    // Two looks in a row that saw rest and the same next sleep's end: a thread that went to
    // sleep (or woke) between them makes another look needed.
    if (rests && rested && end == seenEnd) {
      if (sleepEnd) *sleepEnd = end;
      return true;
    }
    if (rests && rested && ++changes <= kChangesLooked) {
      seenEnd = end;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    if (rests && rested) {
      if (sleepEnd) *sleepEnd = 0;
      return true;
    }
    if (!rests && std::chrono::steady_clock::now() >= giveUp) {
      if (sleepEnd) *sleepEnd = 0;
      return false;
    }
    rested = rests;
    seenEnd = end;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace plat::kernel
