// Read-only views of the device's kernel table, for diagnostics and tests (for example,
// waiting until a thread of another process is blocked on an object, without sleeping).
#pragma once

#include "plat/types.h"

KV_EXPORTS_BEGIN

namespace plat::kernel {

// The number of threads (in every process) waiting on the object behind h, or -1 for a
// handle that names no kernel object.
int WaitersOf(HANDLE h);

// The number of threads of the current device (in every process) in a wait or a Sleep.
int WaitingThreads();

// The number of live kernel objects of the current device.
int LiveObjects();

}  // namespace plat::kernel

KV_EXPORTS_END
