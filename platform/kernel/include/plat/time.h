// The device-wide clock and the time functions of the platform.
//
// One clock per device, kept in the device's shared namespace. In real mode it follows the
// host's monotonic clock (and the host's wall clock for the date); in virtual mode only
// plat::clock::Advance moves it, every process of the device takes its deadlines from it,
// and each advance ends the waits (in every process) whose deadline it passes. The tick
// counts milliseconds from the device's start (the first process attached to the device
// after all earlier ones had ended).
#pragma once

#include "plat/types.h"

KV_EXPORTS_BEGIN

// Milliseconds since the device started, on the device clock; wraps at 2^32.
DWORD GetTickCount();

// Sleeps on the device clock. Sleep(0) yields the processor. A pending SuspendThread or
// TerminateThread of the calling thread takes effect here.
void Sleep(DWORD dwMilliseconds);

// The device's date and time (UTC) and local time. The device clock carries its own
// offset, set by SetSystemTime; the host's clock is never changed. Local time is UTC less
// the device setting "TimeZoneBiasMinutes" (UTC = local + bias, as FileTimeToLocalFileTime
// has it; -1440..1440, default 0; no daylight saving time).
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);

// Sets the device's date and time (UTC). Fails with ERROR_INVALID_PARAMETER for a NULL
// pointer or a field out of range (year 1601..30827, month 1..12, day within the month,
// hour < 24, minute < 60, second < 60, milliseconds < 1000); wDayOfWeek is ignored.
BOOL SetSystemTime(const SYSTEMTIME* lpSystemTime);

// TRUE once API set hAPI (0..31, for example 17 the window manager, 21 the shell) is
// ready: when the device clock has passed the device setting "ApiReadyDelayMs.<hAPI>", else
// "ApiReadyDelayMs", else 0 ms from the device's start. FALSE for a set number of 32 or more.
BOOL IsAPIReady(DWORD hAPI);

namespace plat::clock {

// The device clock in milliseconds since the device started (does not wrap).
ULONGLONG NowMs();

// Whether the device clock is virtual.
bool IsVirtual();

// Switches the device clock between real and virtual mode. The tick continues from where
// it is; waits in progress take the new mode into account at once.
void SetVirtual(bool on);

// Moves the device clock forward by ms (in real mode the device clock then runs ms ahead
// of the host's). Every wait whose deadline is passed ends with a time-out before Advance
// returns: a signal that arrives later no longer satisfies it.
void Advance(ULONGLONG ms);

// Moves a virtual device clock forward by ms as time passes: from one wait's deadline to the
// next, each step taken once the device rests (plat::kernel::WaitForDeviceRest, at most a
// second of real time), each time letting the threads whose waits ended (and those they woke
// in turn) run until they wait again, so that when it returns everything due by then has run. False, with
// the clock moved to the end all the same, when the clock is not virtual (it then does not
// move; last error ERROR_NOT_SUPPORTED) or when the device did not come to rest within
// realCapMs of real time after a step (ERROR_TIMEOUT).
bool AdvanceSettled(ULONGLONG ms, DWORD realCapMs = 30000);

// A point on the device clock, or never.
class Deadline {
 public:
  // INFINITE gives never.
  static Deadline In(DWORD timeoutMs);
  static Deadline At(ULONGLONG deviceMs) { return Deadline(deviceMs); }
  static Deadline Never() { return Deadline(kNever); }
  bool never() const { return at_ == kNever; }
  ULONGLONG at() const { return at_; }
  bool passed() const { return !never() && NowMs() >= at_; }
  // Milliseconds left (INFINITE for never, 0 once passed).
  DWORD remainingMs() const;

 private:
  static constexpr ULONGLONG kNever = ~0ull;
  explicit Deadline(ULONGLONG at) : at_(at) {}
  ULONGLONG at_;
};

// What a timer thread sleeps until, so that a timer armed meanwhile wakes it only when it is
// due sooner; a thread that is awake looks at its timers again before it sleeps. Kept under
// the lock of the thread's timers.
struct TimerSleep {
  bool sleeping = false;  // sleeping, or about to
  ULONGLONG until = ~0ull;
  void begin(ULONGLONG due) {
    sleeping = true;
    until = due;
  }
  void end() { sleeping = false; }
  bool wakeFor(ULONGLONG due) const { return sleeping && due < until; }
};

// WaitForMultipleObjects (wait-any) with a deadline on the device clock instead of a
// time-out. With nCount 0 it only sleeps until the deadline (and answers WAIT_TIMEOUT).
DWORD WaitUntil(DWORD nCount, const HANDLE* lpHandles, Deadline deadline);

// Sleeps until the deadline on the device clock.
void SleepUntil(Deadline deadline);

}  // namespace plat::clock

KV_EXPORTS_END
