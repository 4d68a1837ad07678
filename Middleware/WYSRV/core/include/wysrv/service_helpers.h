// Small helpers the parts of the service share: blocks that a request handler allocates and
// the dispatcher frees after the handler returned, and event and thread shorthands.
#pragma once

#include <cstddef>

#include "plat/types.h"

// A request's tracking array holds at most this many blocks.
inline constexpr DWORD WYS_MAX_TRACKED = 5;

// A zero-filled block of size bytes. With a tracking array (WYS_MAX_TRACKED entries) the
// block is appended to it and *count raised, so that FreeTracked releases it later. NULL
// when no memory is left or the tracking array is full (nothing is allocated then).
void* AllocTracked(size_t size, void** tracking = nullptr, DWORD* count = nullptr);
// Frees a block of AllocTracked; NULL is ignored. Tracked blocks go through FreeTracked.
void FreeMemory(void* block);
// Frees every tracked block, the last first, and sets *count to 0.
void FreeTracked(void** tracking, DWORD* count);

// Resets an event (FALSE with the last error for a bad handle).
BOOL ResetEventHandle(HANDLE event);
// The platform's pseudo-handle of the calling thread.
HANDLE CurrentThreadHandle();
