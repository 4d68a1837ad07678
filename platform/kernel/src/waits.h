// The one wait entry point that every waiting function of the platform goes through.
#pragma once

#include <cstdint>

#include "plat/types.h"

namespace plat::kernel {

// Waits for any of the handles (nCount 0: only sleeps). The deadline is either a time-out
// in ms from now (INFINITE for none) or, with `absolute`, a point on the device clock
// (~0 for none). Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT, or
// WAIT_FAILED with the last error set.
DWORD WaitHandles(DWORD nCount, const HANDLE* handles, bool absolute, uint64_t value);

}  // namespace plat::kernel
