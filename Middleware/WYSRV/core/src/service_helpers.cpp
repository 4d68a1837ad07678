// Tracked blocks and small shorthands.
#include "wysrv/service_helpers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kvcrypto/wipe.h"
#include "plat/sync.h"
#include "plat/threads.h"

namespace {

// Each block carries its size in front of it, so that its release can clear it whole.
struct alignas(std::max_align_t) BlockHeader {
  size_t size;
};

std::atomic<WysReleaseObserver> g_releaseObserver{nullptr};

// Valid only for pointers returned by AllocTracked; any other pointer would have unrelated memory
// read as its size.
BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

void Release(void* block) {
  if (!block) return;
  BlockHeader* header = HeaderOf(block);
  const size_t size = header->size;
  kvcrypto::SecureWipe(block, size);
  // The observer sees the block already wiped but still allocated, and must not keep the pointer.
  if (WysReleaseObserver observer = g_releaseObserver.load()) observer(block, size);
  std::free(header);
}

}  // namespace

void* AllocTracked(size_t size, void** tracking, DWORD* count) {
  if (tracking && (!count || *count >= WYS_MAX_TRACKED)) return nullptr;
  // Keeps the sum below from wrapping round to a small allocation.
  if (size > SIZE_MAX - sizeof(BlockHeader) - 1) return nullptr;
  // Size 0 becomes 1 byte, so success always yields a distinct, zeroed block.
  auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + (size ? size : 1)));
  if (!header) return nullptr;
  header->size = size ? size : 1;
  void* block = header + 1;
  if (tracking) tracking[(*count)++] = block;
  return block;
}

// For blocks allocated without a tracking array: no array entry is cleared here, so FreeTracked
// would release a tracked block again.
void FreeMemory(void* block) { Release(block); }

void FreeTracked(void** tracking, DWORD* count) {
  if (!tracking || !count) return;
  while (*count > 0) {
    --*count;
    Release(tracking[*count]);
    tracking[*count] = nullptr;
  }
}

// Returns the previous observer so that a caller can restore it.
WysReleaseObserver WysSetReleaseObserver(WysReleaseObserver observer) { return g_releaseObserver.exchange(observer); }

BOOL ResetEventHandle(HANDLE event) { return ResetEvent(event); }

HANDLE CurrentThreadHandle() { return GetCurrentThread(); }
