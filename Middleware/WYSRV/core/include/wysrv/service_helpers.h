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
// Blocks may hold secrets (profiles with their keys, credentials, passwords): every block
// is cleared whole before its memory goes back.
void FreeMemory(void* block);
// Frees every tracked block, the last first, and sets *count to 0 (each cleared first).
void FreeTracked(void** tracking, DWORD* count);

// Called with each block of AllocTracked after it was cleared and right before its memory
// goes back (diagnostics: a check that releases clear what they free). Any thread may
// release a block, so the observer must be thread-safe. NULL removes it; returns the
// previous observer.
using WysReleaseObserver = void (*)(const void* block, size_t size);
WysReleaseObserver WysSetReleaseObserver(WysReleaseObserver observer);

// Resets an event (FALSE with the last error for a bad handle).
BOOL ResetEventHandle(HANDLE event);
// The platform's pseudo-handle of the calling thread.
HANDLE CurrentThreadHandle();
