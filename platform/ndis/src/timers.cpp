// NDIS timers on the device clock, sleeps, stalls and the system time.
//
// One timer thread serves every timer of the process. Armed timers wait in a queue ordered
// by (due time, arming sequence); the thread waits on the device clock
// (plat::clock::WaitUntil) for the earliest one, so in virtual mode a timer runs once a
// test has advanced the clock past its due time, and timers due together run in the order
// they were armed. A periodic timer is re-armed one period after its due time before its
// function runs (never in the past: periods the clock jumped over are skipped), so
// cancelling it from its own function stops it.
#include <sched.h>
#include <sys/prctl.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "internal.h"
#include "plat/device.h"
#include "plat/sync.h"
#include "plat/time.h"

namespace plat::ndis::detail {

TimerService& TimerService::get() {
  static auto* service = new TimerService;
  return *service;
}

void TimerService::ensureThread() {
  if (lost_ && thread_.joinable()) {
    thread_.join();  // past its loop: it takes the lock no more
    lost_ = false;
  }
  if (thread_.joinable() || stopping_) return;
  if (HANDLE old = renewWake()) CloseHandle(old);
  thread_ = std::thread(&TimerService::run, this);
}

HANDLE TimerService::renewWake() {
  // A process may run one device after another (tests do): the thread's event, and the
  // clock its waits are timed by, belong to the device it was made in.
  const uint64_t generation = plat::DeviceRootGeneration();
  if (wake_ != nullptr && wakeGeneration_ == generation) return nullptr;
  HANDLE old = wake_;
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  wakeGeneration_ = generation;
  return old;
}

void TimerService::arm(PNDIS_TIMER timer, UINT delayMs, UINT periodMs) {
  HANDLE wake = nullptr, old = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ensureThread();
    // A thread that sleeps on the event of a device gone is woken by that event.
    if (thread_.joinable()) old = renewWake();
    if (timer->ArmedSequence != 0) queue_.erase({timer->DueTime, timer->ArmedSequence});
    ULONG seq = next_seq_++;
    if (next_seq_ == 0) next_seq_ = 1;
    timer->DueTime = plat::clock::NowMs() + delayMs;
    timer->ArmedSequence = seq;
    timer->PeriodMs = periodMs;
    queue_[{timer->DueTime, seq}] = Entry{timer, timer->MiniportAdapterHandle};
    if (sleep_.wakeFor(timer->DueTime)) wake = wake_;
  }
  if (wake) SetEvent(wake);
  if (old) {
    SetEvent(old);
    CloseHandle(old);
  }
}

bool TimerService::cancel(PNDIS_TIMER timer) {
  std::lock_guard<std::mutex> lock(mu_);
  if (timer->ArmedSequence == 0) return false;
  queue_.erase({timer->DueTime, timer->ArmedSequence});
  timer->ArmedSequence = 0;
  timer->PeriodMs = 0;
  return true;
}

int TimerService::cancelOwnedBy(NDIS_HANDLE owner) {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->second.owner == owner) {
      it = queue_.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  return n;
}

void TimerService::forget(PNDIS_TIMER timer) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->second.timer == timer)
      it = queue_.erase(it);
    else
      ++it;
  }
}

void TimerService::waitOwnerIdle(NDIS_HANDLE owner) {
  std::unique_lock<std::mutex> lock(mu_);
  if (std::this_thread::get_id() == thread_id_) return;
  idle_cv_.wait(lock, [&] { return !(running_ && running_owner_ == owner); });
}

std::optional<ULONGLONG> TimerService::nextDue() {
  std::lock_guard<std::mutex> lock(mu_);
  if (queue_.empty()) return std::nullopt;
  return queue_.begin()->first.first;
}

bool TimerService::dueOrRunning() {
  std::lock_guard<std::mutex> lock(mu_);
  return running_ || (!queue_.empty() && queue_.begin()->first.first <= plat::clock::NowMs());
}

void TimerService::stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (std::this_thread::get_id() == thread_id_) return;
    stopping_ = true;
    t = std::move(thread_);
    if (wake_) SetEvent(wake_);
  }
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> lock(mu_);
  queue_.clear();  // the records may be gone: they are not written
  if (wake_) CloseHandle(wake_);
  wake_ = nullptr;
  stopping_ = false;
  lost_ = false;
}

void TimerService::run() {
  std::unique_lock<std::mutex> lock(mu_);
  thread_id_ = std::this_thread::get_id();
  while (!stopping_) {
    const HANDLE wake = wake_;
    ULONGLONG now = plat::clock::NowMs();
    if (!queue_.empty() && queue_.begin()->first.first <= now) {
      auto it = queue_.begin();
      ULONGLONG due = it->first.first;
      Entry entry = it->second;
      queue_.erase(it);
      PNDIS_TIMER timer = entry.timer;
      if (timer->PeriodMs != 0) {
        ULONGLONG next = due + timer->PeriodMs;
        if (next <= now) next = now + timer->PeriodMs;
        ULONG seq = next_seq_++;
        if (next_seq_ == 0) next_seq_ = 1;
        timer->DueTime = next;
        timer->ArmedSequence = seq;
        queue_[{next, seq}] = entry;
      } else {
        timer->ArmedSequence = 0;
      }
      PNDIS_TIMER_FUNCTION function = timer->TimerFunction;
      PVOID context = timer->FunctionContext;
      running_ = true;
      running_owner_ = entry.owner;
      lock.unlock();
      if (function) function(nullptr, context, nullptr, nullptr);
      lock.lock();
      running_ = false;
      running_owner_ = nullptr;
      idle_cv_.notify_all();
      continue;
    }
    auto deadline =
        queue_.empty() ? plat::clock::Deadline::Never() : plat::clock::Deadline::At(queue_.begin()->first.first);
    sleep_.begin(deadline.at());
    lock.unlock();
    const DWORD woke = plat::clock::WaitUntil(1, &wake, deadline);
    lock.lock();
    sleep_.end();
    if (woke == WAIT_FAILED && !stopping_ && wake == wake_) {
      // The event went with its device: waiting on it again would spin. The handle is not
      // closed (its number may name another device's object by now).
      wake_ = nullptr;
      lost_ = true;
      break;
    }
  }
  thread_id_ = std::thread::id{};
}

namespace {

void initTimer(PNDIS_TIMER timer, NDIS_HANDLE owner, PNDIS_TIMER_FUNCTION function, PVOID context) {
  if (timer == nullptr) return;
  TimerService::get().forget(timer);
  timer->TimerFunction = function;
  timer->FunctionContext = context;
  timer->MiniportAdapterHandle = owner;
  timer->DueTime = 0;
  timer->ArmedSequence = 0;
  timer->PeriodMs = 0;
}

// Days from 1601-01-01 to the given civil date (proleptic Gregorian).
LONGLONG daysSince1601(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  LONGLONG daysSince1970 = era * 146097 + static_cast<LONGLONG>(doe) - 719468;
  return daysSince1970 + 134774;  // 1601-01-01 .. 1970-01-01
}

}  // namespace
}  // namespace plat::ndis::detail

using namespace plat::ndis::detail;

VOID NdisInitializeTimer(PNDIS_TIMER Timer, PNDIS_TIMER_FUNCTION TimerFunction, PVOID FunctionContext) {
  initTimer(Timer, nullptr, TimerFunction, FunctionContext);
}

VOID NdisSetTimer(PNDIS_TIMER Timer, UINT MillisecondsToDelay) {
  if (Timer) TimerService::get().arm(Timer, MillisecondsToDelay, 0);
}

VOID NdisSetPeriodicTimer(PNDIS_TIMER Timer, UINT MillisecondPeriod) {
  if (MillisecondPeriod == 0) MillisecondPeriod = 1;
  if (Timer) TimerService::get().arm(Timer, MillisecondPeriod, MillisecondPeriod);
}

VOID NdisCancelTimer(PNDIS_TIMER Timer, PBOOLEAN TimerCancelled) {
  BOOLEAN cancelled = Timer ? (TimerService::get().cancel(Timer) ? TRUE : FALSE) : FALSE;
  if (TimerCancelled) *TimerCancelled = cancelled;
}

VOID NdisMInitializeTimer(PNDIS_MINIPORT_TIMER Timer, NDIS_HANDLE MiniportAdapterHandle,
                          PNDIS_TIMER_FUNCTION TimerFunction, PVOID FunctionContext) {
  if (!AdapterFromHandle(MiniportAdapterHandle, "NdisMInitializeTimer")) return;
  initTimer(Timer ? &Timer->Timer : nullptr, MiniportAdapterHandle, TimerFunction, FunctionContext);
}

VOID NdisMSetTimer(PNDIS_MINIPORT_TIMER Timer, UINT MillisecondsToDelay) {
  if (Timer) NdisSetTimer(&Timer->Timer, MillisecondsToDelay);
}

VOID NdisMSetPeriodicTimer(PNDIS_MINIPORT_TIMER Timer, UINT MillisecondPeriod) {
  if (Timer) NdisSetPeriodicTimer(&Timer->Timer, MillisecondPeriod);
}

VOID NdisMCancelTimer(PNDIS_MINIPORT_TIMER Timer, PBOOLEAN TimerCancelled) {
  NdisCancelTimer(Timer ? &Timer->Timer : nullptr, TimerCancelled);
}

VOID NdisMSleep(ULONG MicrosecondsToSleep) {
  if (MicrosecondsToSleep >= 1000) {
    ULONGLONG ms = (static_cast<ULONGLONG>(MicrosecondsToSleep) + 999) / 1000;
    plat::clock::SleepUntil(plat::clock::Deadline::At(plat::clock::NowMs() + ms));
  } else if (plat::clock::IsVirtual()) {
    sched_yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(MicrosecondsToSleep));
  }
}

// Stalls up to this long spin on the host's clock: a sleep would last longer than asked (the
// wake-up alone takes several microseconds). Longer stalls sleep.
constexpr UINT kSpinStallLimitUs = 4;

VOID NdisStallExecution(UINT MicrosecondsToStall) {
  // On the virtual clock the device's time stands still while a driver stalls, so the stall
  // costs nothing: what a driver polls for in between (the card's registers) answers at once.
  if (plat::clock::IsVirtual() || MicrosecondsToStall == 0) return;
  timespec end{};
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_nsec += long(MicrosecondsToStall % 1000000) * 1000;
  end.tv_sec += time_t(MicrosecondsToStall / 1000000) + end.tv_nsec / 1000000000;
  end.tv_nsec %= 1000000000;
  const auto before = [&end] {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec < end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec < end.tv_nsec);
  };
  if (MicrosecondsToStall <= kSpinStallLimitUs) {
    while (before()) {
    }
    return;
  }
  // A longer stall sleeps until its end, so the processor is free meanwhile (as a real
  // platform's stall sleeps through long waits). The thread's timer slack (50 us by default)
  // would stretch each sleep of a series of short stalls (a firmware download's) by that much:
  // a thread that stalls asleep keeps its slack at the least from its first such stall on.
  static thread_local bool tightSlack = false;
  if (!tightSlack) {
    ::prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
    tightSlack = true;
  }
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
  }
}

VOID NdisGetSystemUpTime(PULONG pSystemUpTime) {
  if (pSystemUpTime) *pSystemUpTime = GetTickCount();
}

VOID NdisGetCurrentSystemTime(PLARGE_INTEGER pSystemTime) {
  if (pSystemTime == nullptr) return;
  SYSTEMTIME st;
  GetSystemTime(&st);
  LONGLONG days = daysSince1601(st.wYear, st.wMonth, st.wDay);
  LONGLONG seconds = days * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
  pSystemTime->QuadPart = seconds * 10000000LL + st.wMilliseconds * 10000LL;
}
