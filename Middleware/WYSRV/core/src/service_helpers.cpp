// Tracked blocks and small shorthands.
#include "wysrv/service_helpers.h"

#include <cstdlib>

#include "plat/sync.h"
#include "plat/threads.h"

void* AllocTracked(size_t size, void** tracking, DWORD* count) {
  if (tracking && (!count || *count >= WYS_MAX_TRACKED)) return nullptr;
  void* block = std::calloc(1, size ? size : 1);
  if (!block) return nullptr;
  if (tracking) tracking[(*count)++] = block;
  return block;
}

void FreeMemory(void* block) { std::free(block); }

void FreeTracked(void** tracking, DWORD* count) {
  if (!tracking || !count) return;
  while (*count > 0) {
    --*count;
    std::free(tracking[*count]);
    tracking[*count] = nullptr;
  }
}

BOOL ResetEventHandle(HANDLE event) { return ResetEvent(event); }

HANDLE CurrentThreadHandle() { return GetCurrentThread(); }
