// Waiting in tests on the device clock.
//
// A test chooses the device clock's mode. On the virtual clock (the default of the hosts a
// test starts) the waits below move the clock forward while they wait, so that timers and
// sleeps in every process of the device expire without real time passing; on the real
// clock they poll in real time.
#pragma once

#include <functional>

#include "plat/types.h"

namespace kvtest {

enum class ClockMode { Virtual, Real };

// Puts the current device's clock into the mode (attaching this process to the device).
void UseClock(ClockMode mode);

// Waits until cond holds; true as soon as it does. On the virtual clock the clock moves
// forward between polls, but only while the device rests: no thread of any process of the
// device runs, waits for a processor or waits for the disk (plat::kernel::DeviceRests, seen
// twice in a row), the calling thread left aside. It then moves straight to the end of a
// sleep when that is the next wait of the device to end (plat::kernel::NextRestingSleepEnd),
// else by a small step, never beyond timeoutMs from the start; a device at work without a
// pause for a second of real time gets a step all the same, so a spinning thread cannot hold
// the clock for ever. So the device's time-outs never pass while it is only short of
// processor time or of disk on a busy machine. Fails once timeoutMs have passed on the
// device clock and as much real time (a busy machine never fails a condition that needs only
// real work), or after a real-time safety cap in which the device clock did not move (a
// busy machine may move it slowly, never not at all). A test that wants to see that
// something does not happen advances the clock itself and then looks (timeoutMs 0 looks once).
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 20000);

// WaitUntil that also waits for the process `worker` to rest, for a process that may not
// have attached to the device yet (a host loading its drivers).
bool WaitUntilResting(const std::function<bool()>& cond, int worker, int timeoutMs = 20000);

// Whether a thread of the process runs, waits for a processor or waits for the disk, the
// calling thread left aside (false once every other thread of it is blocked, or when there
// is no such process).
bool ProcessRuns(int pid);

// Waits until cond holds, polling in real time and never moving the clock: for tests that
// set a virtual clock themselves and advance it by exact amounts. Fails once timeoutMs of
// real time have passed and the device rests (nothing of it runs, waits for a processor or
// for the disk, the calling thread left aside), or after a real-time safety cap; timeoutMs
// 0 looks once.
bool WaitUntilHoldingClock(const std::function<bool()>& cond, int timeoutMs = 20000);

// Runs call on a thread of its own and, while it runs, moves the virtual clock forward
// (switching the clock to virtual first) as WaitUntil does: only while the device rests, by
// stepMs at a time or straight to the end of a sleep that is the next wait to end; returns
// what call returned. For calls that wait out device-clock time-outs inside the test's own
// process.
DWORD RunAdvancing(const std::function<DWORD()>& call, DWORD stepMs = 1000);

}  // namespace kvtest
