// The device clock (kept in the region header) and the time functions of the platform.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "object_table.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/kernel_diag.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "thread_hooks.h"
#include "waits.h"

namespace plat::kernel {
namespace {

struct ClockSnap {
  uint32_t isVirtual;
  int64_t realAdjustMs;
  uint64_t virtualMs;
  int64_t wallAdjustMs;
  int64_t offsetMs;
};

ClockSnap readClock(ClockState& c) {
  for (;;) {
    uint32_t s1 = c.seq.load(std::memory_order_acquire);
    if (s1 & 1) continue;
    ClockSnap s{c.isVirtual.load(std::memory_order_relaxed), c.realAdjustMs.load(std::memory_order_relaxed),
                c.virtualMs.load(std::memory_order_relaxed), c.wallAdjustMs.load(std::memory_order_relaxed),
                c.offsetMs.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (c.seq.load(std::memory_order_relaxed) == s1) return s;
  }
}

// Runs f as the clock's only writer (the table lock is held).
template <class F>
void writeClock(ClockState& c, F f) {
  uint32_t s = c.seq.load(std::memory_order_relaxed);
  c.seq.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  f();
  c.seq.store(s + 2, std::memory_order_release);
}

uint64_t tickOf(const ClockSnap& s) {
  return s.isVirtual ? s.virtualMs : static_cast<uint64_t>(static_cast<int64_t>(HostMonotonicMs()) + s.realAdjustMs);
}

int64_t wallWithoutOffset(const ClockSnap& s) {
  return s.isVirtual ? static_cast<int64_t>(s.virtualMs) + s.wallAdjustMs : HostRealtimeMs();
}

}  // namespace

uint64_t Region::nowMs() { return tickOf(readClock(s_->h.clock)); }

bool Region::isVirtual() { return s_->h.clock.isVirtual.load(std::memory_order_acquire) != 0; }

uint64_t Region::hostMsFor(uint64_t deviceMs) {
  ClockSnap s = readClock(s_->h.clock);
  if (s.isVirtual) return kInfinite;
  int64_t host = static_cast<int64_t>(deviceMs) - s.realAdjustMs;
  return host < 0 ? 0 : static_cast<uint64_t>(host);
}

void Region::setVirtual(bool on) {
  Guard g(*this);
  ClockState& c = s_->h.clock;
  ClockSnap s = readClock(c);
  if ((s.isVirtual != 0) == on) return;
  uint64_t tick = tickOf(s);
  int64_t wall = wallWithoutOffset(s) + s.offsetMs;
  writeClock(c, [&] {
    if (on) {
      c.virtualMs.store(tick, std::memory_order_relaxed);
      c.wallAdjustMs.store(HostRealtimeMs() - static_cast<int64_t>(tick), std::memory_order_relaxed);
      c.isVirtual.store(1, std::memory_order_relaxed);
    } else {
      // The tick and the device's date both continue from where the virtual clock left them.
      c.realAdjustMs.store(static_cast<int64_t>(tick) - static_cast<int64_t>(HostMonotonicMs()),
                           std::memory_order_relaxed);
      c.offsetMs.store(wall - HostRealtimeMs(), std::memory_order_relaxed);
      c.isVirtual.store(0, std::memory_order_relaxed);
    }
  });
  kickAll(g);
}

void Region::advance(uint64_t ms) {
  Guard g(*this);
  ClockState& c = s_->h.clock;
  ClockSnap s = readClock(c);
  writeClock(c, [&] {
    if (s.isVirtual)
      c.virtualMs.store(s.virtualMs + ms, std::memory_order_relaxed);
    else
      c.realAdjustMs.store(s.realAdjustMs + static_cast<int64_t>(ms), std::memory_order_relaxed);
  });
  uint64_t now = nowMs();
  // Decided here, under the lock: these waits have timed out, whatever comes later.
  for (uint32_t i = 0; i < s_->h.threadHigh; ++i) {
    ThreadSlot& t = s_->threads[i];
    if (t.state != kSlotInUse || !t.waiting || t.deadline > now) continue;
    unlinkWaiter(i, g);
    t.word.store(kWordTimedOut, std::memory_order_release);
    g.wake(i);
  }
  if (!s.isVirtual) kickAll(g);
}

uint64_t Region::nextWaitDeadline() {
  const int32_t self = static_cast<int32_t>(::gettid());
  Guard g(*this);
  uint64_t earliest = kInfinite;
  for (uint32_t i = 0; i < s_->h.threadHigh; ++i) {
    const ThreadSlot& t = s_->threads[i];
    if (t.state == kSlotInUse && t.waiting && t.tid != self) earliest = std::min<uint64_t>(earliest, t.deadline);
  }
  return earliest;
}

uint32_t Region::newRouseEpoch() {
  Guard g(*this);
  if (++s_->h.rouseEpoch == 0) s_->h.rouseEpoch = 1;
  return s_->h.rouseEpoch;
}

namespace {

// Whether the host thread runs (or is about to): its state in /proc is 'R'. A thread blocked
// outside the platform's waits (a mutex, a condition variable, a pipe) is at rest.
bool hostThreadRuns(int32_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(tid));
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char line[512];
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read) return false;
  const char* close = std::strrchr(line, ')');  // the name may hold spaces and parentheses
  return close && close[1] == ' ' && close[2] == 'R';
}

}  // namespace

bool Region::rousedWaitAgain(uint32_t epoch) {
  const int32_t self = static_cast<int32_t>(::gettid());
  std::vector<int32_t> running;
  {
    Guard g(*this);
    for (uint32_t i = 0; i < s_->h.threadHigh; ++i) {
      const ThreadSlot& t = s_->threads[i];
      if (t.state != kSlotInUse || t.waiting || t.roused != epoch || t.tid == self) continue;
      if (threadAlive(i)) running.push_back(t.tid);
    }
  }
  for (int32_t tid : running)
    if (hostThreadRuns(tid)) return false;
  return true;
}

int64_t Region::wallMs() {
  ClockSnap s = readClock(s_->h.clock);
  return wallWithoutOffset(s) + s.offsetMs;
}

void Region::setWallMs(int64_t ms) {
  Guard g(*this);
  ClockState& c = s_->h.clock;
  ClockSnap s = readClock(c);
  writeClock(c, [&] { c.offsetMs.store(ms - wallWithoutOffset(s), std::memory_order_relaxed); });
}

}  // namespace plat::kernel

namespace {

using plat::kernel::Region;

constexpr int64_t kMsPerDay = 86400000;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  int64_t era = floorDiv(y, 400);
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  int64_t era = floorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

void toSystemTime(int64_t ms, SYSTEMTIME* st) {
  int64_t days = floorDiv(ms, kMsPerDay);
  int64_t rem = ms - days * kMsPerDay;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, &y, &m, &d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  st->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
  st->wHour = static_cast<WORD>(rem / 3600000);
  st->wMinute = static_cast<WORD>(rem / 60000 % 60);
  st->wSecond = static_cast<WORD>(rem / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(rem % 1000);
}

// The device's time-zone bias (UTC = local + bias), read as the date and time functions of
// the text area read it: minutes, -1440..1440, anything else 0.
long timeZoneBiasMinutes() {
  std::string text = plat::GetDeviceSetting("TimeZoneBiasMinutes", "0");
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  return (text.empty() || *end != '\0' || v < -1440 || v > 1440) ? 0 : v;
}

int64_t deviceWallMs() {
  Region* r = Region::current();
  return r ? r->wallMs() : plat::kernel::HostRealtimeMs();
}

}  // namespace

DWORD GetTickCount() { return static_cast<DWORD>(plat::clock::NowMs()); }

void Sleep(DWORD dwMilliseconds) {
  plat::kernel::ThreadCheckpoint();
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  plat::kernel::WaitHandles(0, nullptr, false, dwMilliseconds);
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (lpSystemTime) toSystemTime(deviceWallMs(), lpSystemTime);
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  toSystemTime(deviceWallMs() - static_cast<int64_t>(timeZoneBiasMinutes()) * 60000, lpSystemTime);
}

BOOL SetSystemTime(const SYSTEMTIME* st) {
  if (!st || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > daysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
      st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t ms = daysFromCivil(st->wYear, st->wMonth, st->wDay) * kMsPerDay + st->wHour * 3600000LL +
               st->wMinute * 60000LL + st->wSecond * 1000LL + st->wMilliseconds;
  Region* r = Region::current();
  if (!r) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  r->setWallMs(ms);
  return TRUE;
}

BOOL IsAPIReady(DWORD hAPI) {
  constexpr DWORD kApiSets = 32;
  if (hAPI >= kApiSets) return FALSE;
  DWORD delay = plat::GetDeviceSettingDword("ApiReadyDelayMs", 0);
  delay = plat::GetDeviceSettingDword("ApiReadyDelayMs." + std::to_string(hAPI), delay);
  return plat::clock::NowMs() >= delay ? TRUE : FALSE;
}

namespace plat::clock {

ULONGLONG NowMs() {
  Region* r = Region::current();
  return r ? r->nowMs() : kernel::HostMonotonicMs();
}

bool IsVirtual() {
  Region* r = Region::current();
  return r && r->isVirtual();
}

void SetVirtual(bool on) {
  if (Region* r = Region::current()) r->setVirtual(on);
}

void Advance(ULONGLONG ms) {
  if (Region* r = Region::current()) r->advance(ms);
}

// Real time a settled advance waits for the device to rest before a step, at most.
constexpr DWORD kRestCapMs = 1000;

bool AdvanceSettled(ULONGLONG ms, DWORD realCapMs) {
  Region* r = Region::current();
  if (!r || !r->isVirtual()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  const ULONGLONG target = NowMs() + ms;
  auto settle = [&](uint32_t epoch) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(realCapMs);
    // At rest twice in a row, a moment apart: a thread woken by another has had its turn.
    for (int rested = 0; rested < 2;) {
      rested = r->rousedWaitAgain(epoch) ? rested + 1 : 0;
      if (rested < 2 && std::chrono::steady_clock::now() >= giveUp) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  };
  bool settled = true;
  for (ULONGLONG now = NowMs(); settled && now < target; now = NowMs()) {
    // Never past work in progress (what the caller set going, a thread short of a processor),
    // unless it goes on for a second of real time.
    plat::kernel::WaitForDeviceRest(kRestCapMs);
    now = NowMs();
    // To the next deadline of a wait when it comes before the end: each timer runs at its
    // own tick, and what it sets going has run before the clock moves on.
    const ULONGLONG next = r->nextWaitDeadline();
    const uint32_t epoch = r->newRouseEpoch();
    r->advance((next > now && next < target ? next : target) - now);
    settled = settle(epoch);
  }
  if (!settled) {
    const ULONGLONG now = NowMs();
    if (now < target) r->advance(target - now);
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  return true;
}

Deadline Deadline::In(DWORD timeoutMs) {
  return timeoutMs == INFINITE ? Never() : Deadline(NowMs() + timeoutMs);
}

DWORD Deadline::remainingMs() const {
  if (never()) return INFINITE;
  ULONGLONG now = NowMs();
  if (now >= at_) return 0;
  ULONGLONG left = at_ - now;
  return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

DWORD WaitUntil(DWORD nCount, const HANDLE* lpHandles, Deadline deadline) {
  return kernel::WaitHandles(nCount, lpHandles, true, deadline.never() ? kernel::kInfinite : deadline.at());
}

void SleepUntil(Deadline deadline) {
  kernel::ThreadCheckpoint();
  kernel::WaitHandles(0, nullptr, true, deadline.never() ? kernel::kInfinite : deadline.at());
}

}  // namespace plat::clock
