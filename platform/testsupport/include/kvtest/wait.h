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
// forward in small steps between polls, or straight to the end of a sleep when every other
// thread of the device is waiting (plat::kernel::NextRestingSleepEnd), never beyond
// timeoutMs from the start. Fails once
// timeoutMs have passed on the device clock and as much real time (a busy machine never
// fails a condition that needs only real work), or after a real-time safety cap. A test
// that wants to see that something does not happen advances the clock itself and then
// looks (timeoutMs 0 looks once).
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 20000);

// WaitUntil for a process at work, such as a host loading its drivers: a virtual clock moves
// only while no thread of the process `worker` runs, waits for a processor or waits for the
// disk, so that the process's own time-outs (a driver waiting 100 ms for its card) never pass
// while it is only short of processor time or of disk on a busy machine. A process busy
// without a pause for a second of real time gets a step all the same, so a spinning thread
// cannot hold the clock for ever.
bool WaitUntilResting(const std::function<bool()>& cond, int worker, int timeoutMs = 20000);

// Whether a thread of the process runs, waits for a processor or waits for the disk (false
// once every thread of it is blocked otherwise, or when there is no such process).
bool ProcessRuns(int pid);

// Waits until cond holds, polling in real time and never moving the clock: for tests that
// set a virtual clock themselves and advance it by exact amounts. Fails after timeoutMs of
// real time.
bool WaitUntilHoldingClock(const std::function<bool()>& cond, int timeoutMs = 20000);

// Runs call on a thread of its own and, while it runs, moves the virtual clock forward
// stepMs at a time (switching the clock to virtual first); returns what call returned.
// For calls that wait out device-clock time-outs inside the test's own process.
DWORD RunAdvancing(const std::function<DWORD()>& call, DWORD stepMs = 1000);

}  // namespace kvtest
