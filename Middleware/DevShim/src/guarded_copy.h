// A copy between the caller's memory and the shim's own that reports a byte it cannot read
// or write instead of faulting: the check of a caller's buffer is the copy itself, with no
// system call on the way.
#pragma once

#include <cstddef>

namespace devshim {

// Copies `length` bytes from `from` to `to` (the ranges may not overlap). False when a byte
// of either range cannot be read or written (a hole, a page without the access, a file
// mapping past its end); `to` then holds an unspecified part of the bytes. The first call
// installs the process's handlers of SIGSEGV and SIGBUS, which end only a copy of this
// thread that faulted inside its own ranges and hand every other fault to the handler that
// was there before.
bool GuardedCopy(void* to, const void* from, std::size_t length);

// Makes the kernel map the page that holds `at` for writing without changing its bytes
// (an atomic OR with zero, a write access): a page of a shared view faulted in by a write is
// mapped alone, where a read would map its neighbours too. False when the page cannot be
// written (a file mapping past its end).
bool GuardedTouchForWrite(void* at);

}  // namespace devshim
