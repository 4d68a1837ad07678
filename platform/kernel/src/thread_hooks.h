// What the wait engine needs from the thread module.
#pragma once

#include <cstdint>

namespace plat::kernel {

class Region;

// At the start of every platform wait and Sleep: a pending suspension of the calling thread
// blocks here until resumed; a pending termination ends the thread.
void ThreadCheckpoint();
// Whether TerminateThread asked the calling thread to end.
bool TerminationPending();
// Ends the calling thread with the exit code TerminateThread gave.
[[noreturn]] void TerminateNow();
// Tells TerminateThread in which region and slot the calling thread waits.
void NoteWaitSlot(Region* r, uint32_t slot);

}  // namespace plat::kernel
