// Read-only views of the device's kernel table, for diagnostics and tests (for example,
// waiting until a thread of another process is blocked on an object, without sleeping).
#pragma once

#include "plat/types.h"

KV_EXPORTS_BEGIN

namespace plat::kernel {

// Each process's share of the device's kernel tables. Handles and views it holds, which
// bound the objects it keeps alive (an object its threads still wait on after it closed its
// last handle counts against it), and threads that wait or own mutexes. A create, open, view
// or wait past either share fails with ERROR_NOT_ENOUGH_QUOTA; closing handles, unmapping
// views, ending waits and threads, or the process's end give it back.
inline constexpr unsigned kProcessRefQuota = 1024;
inline constexpr unsigned kProcessThreadQuota = 256;
// A process's first needs, kept for it however full the device's tables are, so that a new
// process can always open the devices and load the services API (which take 5 handles and
// views and one waiting thread). Beyond them a process takes from the device's pool, which
// may be empty: then a create, open or view fails with ERROR_NOT_ENOUGH_MEMORY.
inline constexpr unsigned kProcessFirstRefs = 8;
inline constexpr unsigned kProcessFirstThreads = 2;
// The device's pool, which every process's share beyond its first needs comes from: eight
// whole shares of references, four of thread slots.
inline constexpr unsigned kDeviceRefPool = 8 * kProcessRefQuota;
inline constexpr unsigned kDeviceThreadPool = 4 * kProcessThreadQuota;
// The shares of the device's registered hosts (plat/kernel_host.h), which serve every client
// (the device host holds four references for each open of a client that calls through the
// request shim) and have a reserve of the device's pool that no other process may take.
inline constexpr unsigned kHostRefQuota = 4096;
inline constexpr unsigned kHostThreadQuota = 512;

// The number of threads (in every process) waiting on the object behind h, or -1 for a
// handle that names no kernel object.
int WaitersOf(HANDLE h);

// The number of threads of the current device (in every process) in a wait or a Sleep.
int WaitingThreads();

// The number of live kernel objects of the current device.
int LiveObjects();

// The deadline (device ms) at which the device's next sleeping thread wakes, when the device
// is otherwise at rest: every other thread the kernel knows of (in every process, the
// calling thread left aside) is in a wait, and that sleep (a wait on no object) ends before
// every other wait's deadline. 0 otherwise. Moving a virtual clock there ends only that
// sleep, and no thread was running that it could overtake.
ULONGLONG NextRestingSleepEnd();

// Whether a thread of the host process pid is at work: running, waiting for a processor or
// waiting for the disk (state R or D in /proc; an fsync of the registry or a log is work).
// The calling thread is left aside. False when there is no such process.
bool ProcessAtWork(int pid);

// Whether the device rests: no thread of any process attached to the device is at work (as
// ProcessAtWork tells), the calling thread left aside. A thread blocked anywhere (a wait of
// the device's kernel, whatever /proc shows of it; a lock, a socket, a pipe) rests; a thread
// that a signal, a time-out or a message has woken is at work from that moment until it
// blocks again, so a request on its way through a thread the kernel does not know (a
// socket's reader) counts too. True for a process without a device. A reader that moves a
// virtual clock only while this holds never overtakes work in progress; it looks twice in a
// row, since one look passes the threads one after another and a thread seen resting may be
// woken by one seen later.
bool DeviceRests();

// Waits until the device rests as two looks a moment apart see it (DeviceRests, and no
// thread of process `worker` at work when it is not 0: a process that may not have attached
// to the device yet), for at most capMs of real time (0: the two looks only). Returns whether
// it rests; *sleepEnd (may be null) is then NextRestingSleepEnd when both looks saw the same
// end, else 0. Whoever moves a virtual clock calls it first, and moves the clock all the same
// after the cap, so that a spinning thread cannot hold the clock for ever.
bool WaitForDeviceRest(DWORD capMs, int worker = 0, ULONGLONG* sleepEnd = nullptr);

}  // namespace plat::kernel

KV_EXPORTS_END
