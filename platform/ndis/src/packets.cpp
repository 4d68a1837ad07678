// Packet and buffer pools, packet descriptors and buffer chains.
//
// A pool hands out descriptors from blocks of its own and keeps the free ones on a list, so a
// packet or buffer costs no heap allocation once its pool has grown. Each descriptor has a
// header in front that the wrapper owns: what it is, whether it is out, its pool, and (for a
// packet) the holds of a receive indication. A handle is validated without reading through
// it: the descriptor must lie at a descriptor's place in a block the wrapper made (the table
// of blocks is read without a lock), and only then is its header looked at. A free
// descriptor is poisoned for the address sanitizer, so a use after free is still caught.
// A packet block is the NDIS_PACKET with ProtocolReserved of the pool's length, then the
// out-of-band block (NdisPacketOobOffset).
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "internal.h"

namespace plat::ndis::detail {
namespace {

// Allocates and frees packets and buffers from growing pools, and edits the buffer chains that
// hang off a packet. An allocation checks the pool with knownPool and calls takeDescriptor, which
// grows the pool when its free list is empty; a free goes through headerOf to putDescriptor, which
// may also destroy a pool whose freeing was put off. Pool counters and lists are guarded by the
// pool's own lock, while g_tableMu serialises changes to the shared table. The chain functions
// take no lock: they mark the packet's counts stale, and the next query recounts them.
constexpr SHORT kBufferMagic = 0x4B42;  // "BK"
constexpr uint32_t kPacketKind = 0x54504B4E, kBufferKind = 0x5542444E;

// In front of every descriptor.
struct alignas(16) DescriptorHeader {
  uint32_t kind = 0;
  std::atomic<uint32_t> out{0};  // 1 while allocated
  // Leads from a descriptor back to its pool, because the free calls are given no pool handle.
  void* pool = nullptr;
  IndicationState indication;  // packets only
  SendRecord send;              // packets only
};
// A multiple of 16, so the descriptor behind the header is aligned to 16 bytes like the header
// itself.
constexpr size_t kHeaderSize = (sizeof(DescriptorHeader) + 15) & ~size_t(15);

struct DescriptorPool {
  uint32_t kind = 0;
  UINT limit = 0;        // descriptors out at most (0: no limit)
  UINT descriptor = 0;   // bytes of a descriptor, header excluded
  UINT stride = 0;       // header and descriptor
  UINT protocolReserved = 0;
  UINT oobOffset = 0;
  TinyLock lock;
  // Descriptors handed out and not yet back. Like made, freed, free and blocks, it is read and
  // changed under lock while the pool is in use.
  UINT inUse = 0;
  // Descriptors created over all blocks, out or free; growPool sizes the next block by it.
  UINT made = 0;
  // Set when the pool is freed with descriptors still out: nothing more is handed out, and the
  // last one to return destroys the pool.
  bool freed = false;
  std::vector<DescriptorHeader*> free;
  std::vector<std::pair<void*, size_t>> blocks;
};

// The blocks and pools the wrapper made: an immutable table, replaced as a whole when a pool
// comes, goes or grows, so a handle is checked without a lock. Replaced tables are kept (a
// reader may still look at one); they are small and change only with pools.
struct Block {
  uintptr_t base, end;
  UINT stride;
};
struct Table {
  std::vector<const void*> pools;  // sorted
  std::vector<Block> blocks;       // sorted by base
  // The block and pool found last for each kind (packets, buffers), looked at first: a
  // driver's descriptors come and go in the same few blocks of the same pools.
  mutable std::atomic<size_t> lastBlock[2] = {0, 0};
  mutable std::atomic<const void*> lastPool[2] = {nullptr, nullptr};

  Table() = default;
  // Leaves the found-last entries at their defaults: an index from the old table could name
  // another block once blocks are inserted or erased, and an old pool pointer could outlive its
  // pool.
  Table(const Table& o) : pools(o.pools), blocks(o.blocks) {}
  Table& operator=(const Table&) = delete;
};
std::mutex g_tableMu;
std::atomic<const Table*> g_table{nullptr};
std::vector<std::unique_ptr<Table>>& keptTables() {
  // Allocated once and not deleted, so tables remain readable even while static objects are
  // destroyed at exit.
  static auto* v = new std::vector<std::unique_ptr<Table>>;
  return *v;
}

template <class F>
void changeTable(F change) {
  // Writers take turns here; otherwise two of them could copy the same table and the later store
  // would lose the other's change.
  std::lock_guard<std::mutex> lock(g_tableMu);
  const Table* current = g_table.load(std::memory_order_acquire);
  auto next = current ? std::make_unique<Table>(*current) : std::make_unique<Table>();
  change(*next);
  // The release store pairs with the acquire loads in knownPool and headerOf, so a reader that
  // sees the new pointer also sees the finished contents.
  g_table.store(next.get(), std::memory_order_release);
  keptTables().push_back(std::move(next));
}

size_t kindSlot(uint32_t kind) { return kind == kPacketKind ? 0 : 1; }

DescriptorPool* knownPool(NDIS_HANDLE handle, uint32_t kind) {
  const Table* t = g_table.load(std::memory_order_acquire);
  if (t == nullptr || handle == nullptr) return nullptr;
  const void* h = handle;
  std::atomic<const void*>& last = t->lastPool[kindSlot(kind)];
  // A match skips the search. Relaxed order is enough, since the entry was put there only after
  // this same table was found to hold the pool.
  if (last.load(std::memory_order_relaxed) != h) {
    if (!std::binary_search(t->pools.begin(), t->pools.end(), h)) return nullptr;
    last.store(h, std::memory_order_relaxed);
  }
  auto* pool = static_cast<DescriptorPool*>(handle);
  // Reached only for an address listed in the table, so reading kind does not follow an arbitrary
  // handle. A buffer pool passed where a packet pool is wanted gives null.
  return pool->kind == kind ? pool : nullptr;
}

// The header of a descriptor the wrapper made (out or free), or null.
DescriptorHeader* headerOf(const void* descriptor, uint32_t kind) {
  const Table* t = g_table.load(std::memory_order_acquire);
  if (t == nullptr || descriptor == nullptr) return nullptr;
  const auto p = reinterpret_cast<uintptr_t>(descriptor);
  std::atomic<size_t>& hint = t->lastBlock[kindSlot(kind)];
  const size_t last = hint.load(std::memory_order_relaxed);
  const Block* found = nullptr;
  // The remembered index is only a guess, so it counts only if it is in range and that block
  // really contains the address.
  if (last < t->blocks.size() && p >= t->blocks[last].base && p < t->blocks[last].end) {
    found = &t->blocks[last];
  } else {
    // Finds the first block that starts above the address; the one before it is the only block
    // that can contain it. The address may still lie in the gap behind that block, which the test
    // against end below catches.
    auto it = std::upper_bound(t->blocks.begin(), t->blocks.end(), p,
                               [](uintptr_t v, const Block& b) { return v < b.base; });
    if (it == t->blocks.begin()) return nullptr;
    found = &*std::prev(it);
    hint.store(size_t(found - t->blocks.data()), std::memory_order_relaxed);
  }
  const Block& b = *found;
  // Only the exact start of a descriptor passes. With a header of 96 bytes and a stride of 352,
  // for example, the valid offsets are 96, 448, 800 and so on; a pointer into the middle of a
  // descriptor or at a header leaves another remainder.
  if (p >= b.end || p < b.base + kHeaderSize || (p - b.base) % b.stride != kHeaderSize) return nullptr;
  auto* h = reinterpret_cast<DescriptorHeader*>(p - kHeaderSize);
  return h->kind == kind ? h : nullptr;
}

void* descriptorOf(DescriptorHeader* h) { return reinterpret_cast<uint8_t*>(h) + kHeaderSize; }

DescriptorPool* makePool(uint32_t kind, UINT limit, UINT descriptor) {
  auto* pool = new (std::nothrow) DescriptorPool;
  if (pool == nullptr) return nullptr;
  pool->kind = kind;
  pool->limit = limit;
  pool->descriptor = descriptor;
  // Rounded up to 16 so that the next header in the block is aligned too: 200 bytes of header and
  // descriptor give a stride of 208. The pool is not known to lookups until publishPool has run.
  pool->stride = static_cast<UINT>((kHeaderSize + descriptor + 15) & ~size_t(15));
  return pool;
}

void publishPool(DescriptorPool* pool) {
  changeTable([&](Table& t) { t.pools.insert(std::upper_bound(t.pools.begin(), t.pools.end(), pool), pool); });
}

// Forgets a pool with nothing out and frees its blocks.
void destroyPool(DescriptorPool* pool) {
  // The table loses the pool and its blocks before any memory is freed, so a lookup that loads the
  // new table cannot reach them.
  changeTable([&](Table& t) {
    t.pools.erase(std::remove(t.pools.begin(), t.pools.end(), pool), t.pools.end());
    t.blocks.erase(std::remove_if(t.blocks.begin(), t.blocks.end(),
                                  [&](const Block& b) {
                                    return std::any_of(pool->blocks.begin(), pool->blocks.end(), [&](const auto& x) {
                                      return reinterpret_cast<uintptr_t>(x.first) == b.base;
                                    });
                                  }),
                   t.blocks.end());
  });
  for (auto& [block, bytes] : pool->blocks) {
    ASAN_UNPOISON_MEMORY_REGION(block, bytes);
    std::free(block);
  }
  delete pool;
}

// Adds a block of free descriptors (pool lock not held): false when no memory.
bool growPool(DescriptorPool* pool) {
  UINT n;
  {
    std::lock_guard<TinyLock> lock(pool->lock);
    // Another thread may have grown the pool or returned a descriptor since the caller found the
    // list empty.
    if (!pool->free.empty()) return true;
    n = std::max<UINT>(8, std::min<UINT>(pool->made, 256));
    // A pool of a few descriptors gets them all in one block (one block to look up).
    if (pool->limit && pool->limit <= 256) n = pool->limit;
    // The inner min keeps the unsigned subtraction from wrapping. With a limit of 300 and one
    // thread, the blocks get 8, 8, 16, 32, 64 and 128 descriptors, and then 300 - 256 = 44 instead
    // of 256. At the limit n is 0 and growing fails.
    if (pool->limit) n = std::min(n, pool->limit - std::min(pool->limit, pool->made));
    if (n == 0) return false;
  }
  const size_t bytes = size_t(n) * pool->stride;
  // The size is a multiple of the stride and so of 16, as aligned_alloc expects. Allocation and
  // set-up run without the pool lock, so other threads can use the pool meanwhile.
  void* block = std::aligned_alloc(16, bytes);
  if (block == nullptr) return false;
  std::vector<DescriptorHeader*> made;
  made.reserve(n);
  for (UINT i = 0; i < n; ++i) {
    auto* h = new (static_cast<uint8_t*>(block) + size_t(i) * pool->stride) DescriptorHeader;
    h->kind = pool->kind;
    h->pool = pool;
    // Poisons the padding up to the stride as well. takeDescriptor unpoisons only the descriptor's
    // own bytes, so an overrun into the padding is caught even while the descriptor is out.
    ASAN_POISON_MEMORY_REGION(descriptorOf(h), pool->stride - kHeaderSize);
    made.push_back(h);
  }
  const auto base = reinterpret_cast<uintptr_t>(block);
  // The block enters the table before its descriptors enter the free list; in the other order a
  // thread could be handed a packet that headerOf does not recognise yet.
  changeTable([&](Table& t) {
    Block b{base, base + bytes, pool->stride};
    t.blocks.insert(std::upper_bound(t.blocks.begin(), t.blocks.end(), b,
                                     [](const Block& x, const Block& y) { return x.base < y.base; }),
                    b);
  });
  std::lock_guard<TinyLock> lock(pool->lock);
  pool->blocks.emplace_back(block, bytes);
  pool->made += n;
  // With room for each descriptor made, the push_back in putDescriptor does not have to allocate.
  pool->free.reserve(pool->made);
  // Pushed in reverse because takeDescriptor pops from the back: the lowest address goes out
  // first.
  for (auto it = made.rbegin(); it != made.rend(); ++it) pool->free.push_back(*it);
  return true;
}

// A zeroed descriptor of the pool, or null (limit reached, pool freed, no memory).
void* takeDescriptor(DescriptorPool* pool) {
  // The first pass may find the list empty and grow the pool; the second then takes from the new
  // block.
  for (int attempt = 0; attempt < 2; ++attempt) {
    DescriptorHeader* h = nullptr;
    {
      std::lock_guard<TinyLock> lock(pool->lock);
      // The limit is checked against what is out, not what was made, so a returned descriptor
      // makes room again.
      if (pool->freed || (pool->limit && pool->inUse >= pool->limit)) return nullptr;
      if (!pool->free.empty()) {
        h = pool->free.back();
        pool->free.pop_back();
        ++pool->inUse;
      }
    }
    if (h) {
      void* d = descriptorOf(h);
      // Must come before the memset, which would otherwise write to poisoned memory.
      ASAN_UNPOISON_MEMORY_REGION(d, pool->descriptor);
      std::memset(d, 0, pool->descriptor);
      h->indication.refs.store(0, std::memory_order_relaxed);
      // Set last, with release order, so that whoever reads out as 1 with acquire order also sees
      // the cleared descriptor.
      h->out.store(1, std::memory_order_release);
      return d;
    }
    if (!growPool(pool)) return nullptr;
  }
  return nullptr;
}

// Puts a descriptor back; false when it was not out (freed twice).
bool putDescriptor(DescriptorHeader* h) {
  // The exchange decides between two threads freeing the same descriptor: one gets 1 and goes on,
  // the other gets 0 and returns before the list or the count is touched.
  if (h->out.exchange(0, std::memory_order_acq_rel) != 1) return false;
  auto* pool = static_cast<DescriptorPool*>(h->pool);
  h->indication.adapter.reset();
  // The record is rewritten only if a send left something in it, so a packet that was not sent
  // skips the assignment.
  if (h->send.adapterSerial || h->send.binding || h->send.handlerRunning || h->send.completed ||
      h->send.status != NDIS_STATUS_SUCCESS)
    h->send = SendRecord{};
  ASAN_POISON_MEMORY_REGION(descriptorOf(h), pool->descriptor);
  bool destroy;
  {
    std::lock_guard<TinyLock> lock(pool->lock);
    pool->free.push_back(h);
    --pool->inUse;
    // Decided under the lock, so exactly one caller sees the count of a freed pool reach 0. The
    // pool is destroyed after the lock is released, because the lock is part of the pool.
    destroy = pool->freed && pool->inUse == 0;
  }
  if (destroy) destroyPool(pool);
  return true;
}

// Frees a pool now, or once its last descriptor comes back.
void freePool(NDIS_HANDLE handle, uint32_t kind, const char* caller, const char* what) {
  DescriptorPool* pool = knownPool(handle, kind);
  if (pool == nullptr) {
    Diag(std::string(caller) + ": unknown pool");
    return;
  }
  UINT out;
  {
    std::lock_guard<TinyLock> lock(pool->lock);
    out = pool->inUse;
    // The pool stays in the table until it is destroyed, so its handle is still recognised and
    // NdisPacketPoolUsage goes on counting what is out.
    if (out) pool->freed = true;  // goes when the last descriptor comes back
  }
  if (out) {
    Diag(std::string(caller) + ": " + std::to_string(out) + " " + what + " still allocated");
    return;
  }
  destroyPool(pool);
}

// The pool of buffers allocated without one: no limit, never freed.
DescriptorPool* looseBuffers() {
  // The static's initialiser runs once even when several threads allocate their first loose buffer
  // together.
  static DescriptorPool* pool = [] {
    DescriptorPool* p = makePool(kBufferKind, 0, sizeof(MDL));
    publishPool(p);
    return p;
  }();
  return pool;
}

UINT pagesSpanned(const void* va, UINT length) {
  if (length == 0) return 0;
  auto start = reinterpret_cast<uintptr_t>(va);
  // Counts the 4096-byte pages touched, not the length divided by the page size. 10 bytes at page
  // offset 4090 give (4090 + 10 + 4095) / 4096 = 2, while the same 10 bytes at offset 0 give 1.
  return static_cast<UINT>(((start & 4095) + length + 4095) / 4096);
}

PNDIS_BUFFER chainTail(PNDIS_BUFFER b) {
  while (b && b->Next) b = b->Next;
  return b;
}

// Walks the whole chain and stores the results in the packet. Two buffers of 100 and 50 bytes,
// each within one page, give Count 2, TotalLength 150 and PhysicalCount 2.
void recount(PNDIS_PACKET p) {
  UINT count = 0, total = 0, phys = 0;
  for (PNDIS_BUFFER b = p->Private.Head; b; b = b->Next) {
    ++count;
    total += b->ByteCount;
    phys += pagesSpanned(b->MappedSystemVa, b->ByteCount);
  }
  p->Private.Count = count;
  p->Private.TotalLength = total;
  p->Private.PhysicalCount = phys;
  p->Private.ValidCounts = TRUE;
}

void allocatePacketPool(PNDIS_STATUS status, PNDIS_HANDLE handle, UINT descriptors, UINT reserved) {
  UINT base = static_cast<UINT>(offsetof(NDIS_PACKET, ProtocolReserved)) + reserved;
  // Rounds the end of the reserved area up to 8 for the out-of-band block behind it: 45 becomes
  // 48, and 48 stays 48.
  UINT oobOffset = (base + 7u) & ~7u;
  DescriptorPool* pool = makePool(kPacketKind, descriptors, oobOffset + static_cast<UINT>(sizeof(NDIS_PACKET_OOB_DATA)));
  if (pool == nullptr) {
    *status = NDIS_STATUS_RESOURCES;
    return;
  }
  pool->protocolReserved = reserved;
  pool->oobOffset = oobOffset;
  publishPool(pool);
  *handle = pool;
  *status = NDIS_STATUS_SUCCESS;
}

}  // namespace

IndicationState* IndicationOf(PNDIS_PACKET packet) {
  DescriptorHeader* h = headerOf(packet, kPacketKind);
  // A free packet still has a valid header, so out is tested as well. The result is for use only
  // while the packet is allocated, as the state belongs to the next owner afterwards.
  return h && h->out.load(std::memory_order_acquire) ? &h->indication : nullptr;
}

SendRecord* SendRecordOf(PNDIS_PACKET packet) {
  DescriptorHeader* h = headerOf(packet, kPacketKind);
  return h && h->out.load(std::memory_order_acquire) ? &h->send : nullptr;
}

}  // namespace plat::ndis::detail

using namespace plat::ndis::detail;

VOID NdisAllocatePacketPool(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle, UINT NumberOfDescriptors,
                            UINT ProtocolReservedLength) {
  if (Status == nullptr || PoolHandle == nullptr) return;
  *PoolHandle = nullptr;
  if (NumberOfDescriptors == 0 || ProtocolReservedLength > 0xFFFF || AllocationRefused(0, NumberOfDescriptors)) {
    *Status = NDIS_STATUS_RESOURCES;
    return;
  }
  allocatePacketPool(Status, PoolHandle, NumberOfDescriptors, ProtocolReservedLength);
}

VOID NdisAllocatePacketPoolEx(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle, UINT NumberOfDescriptors,
                              UINT NumberOfOverflowDescriptors, UINT ProtocolReservedLength) {
  // Overflow descriptors are not kept apart; they just raise the one limit, so 10 and 5 behave
  // like a plain pool of 15.
  NdisAllocatePacketPool(Status, PoolHandle, NumberOfDescriptors + NumberOfOverflowDescriptors, ProtocolReservedLength);
}

VOID NdisFreePacketPool(NDIS_HANDLE PoolHandle) {
  freePool(PoolHandle, kPacketKind, "NdisFreePacketPool", "packets");
}

UINT NdisPacketPoolUsage(NDIS_HANDLE PoolHandle) {
  DescriptorPool* pool = knownPool(PoolHandle, kPacketKind);
  if (pool == nullptr) return 0;
  std::lock_guard<TinyLock> lock(pool->lock);
  return pool->inUse;
}

VOID NdisAllocatePacket(PNDIS_STATUS Status, PNDIS_PACKET* Packet, NDIS_HANDLE PoolHandle) {
  if (Status == nullptr || Packet == nullptr) return;
  *Packet = nullptr;
  *Status = NDIS_STATUS_RESOURCES;
  DescriptorPool* pool = knownPool(PoolHandle, kPacketKind);
  if (pool == nullptr) {
    Diag("NdisAllocatePacket: unknown pool");
    return;
  }
  // Asked before a descriptor is taken, so a refusal leaves the pool unchanged; the status already
  // says NDIS_STATUS_RESOURCES.
  if (AllocationRefused(0, pool->descriptor)) return;
  auto* p = static_cast<PNDIS_PACKET>(takeDescriptor(pool));
  if (p == nullptr) return;
  p->Private.Pool = PoolHandle;
  p->Private.NdisPacketOobOffset = static_cast<USHORT>(pool->oobOffset);
  p->Private.ValidCounts = TRUE;
  // The macro finds the out-of-band block through NdisPacketOobOffset, so the offset has to be
  // stored first.
  NDIS_SET_PACKET_STATUS(p, NDIS_STATUS_SUCCESS);
  *Packet = p;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisDprAllocatePacket(PNDIS_STATUS Status, PNDIS_PACKET* Packet, NDIS_HANDLE PoolHandle) {
  NdisAllocatePacket(Status, Packet, PoolHandle);
}

VOID NdisFreePacket(PNDIS_PACKET Packet) {
  if (Packet == nullptr) return;
  DescriptorHeader* h = headerOf(Packet, kPacketKind);
  // Only the packet goes back to its pool. Buffers still chained to it are not freed and need
  // their own NdisFreeBuffer.
  if (h == nullptr || !putDescriptor(h)) Diag("NdisFreePacket: not a packet of the wrapper (or freed twice)");
}

VOID NdisDprFreePacket(PNDIS_PACKET Packet) { NdisFreePacket(Packet); }

// Empties the packet for reuse without freeing its buffers, so the caller must still hold them.
// The counts are marked valid because zeros are right for an empty chain.
VOID NdisReinitializePacket(PNDIS_PACKET Packet) {
  if (Packet == nullptr) return;
  Packet->Private.Head = nullptr;
  Packet->Private.Tail = nullptr;
  Packet->Private.Count = 0;
  Packet->Private.TotalLength = 0;
  Packet->Private.PhysicalCount = 0;
  Packet->Private.ValidCounts = TRUE;
}

VOID NdisAllocateBufferPool(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle, UINT NumberOfDescriptors) {
  if (Status == nullptr || PoolHandle == nullptr) return;
  *PoolHandle = nullptr;
  if (NumberOfDescriptors == 0 || AllocationRefused(0, NumberOfDescriptors)) {
    *Status = NDIS_STATUS_RESOURCES;
    return;
  }
  DescriptorPool* pool = makePool(kBufferKind, NumberOfDescriptors, sizeof(MDL));
  if (pool == nullptr) {
    *Status = NDIS_STATUS_RESOURCES;
    return;
  }
  publishPool(pool);
  *PoolHandle = pool;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisFreeBufferPool(NDIS_HANDLE PoolHandle) {
  freePool(PoolHandle, kBufferKind, "NdisFreeBufferPool", "buffers");
}

VOID NdisAllocateBuffer(PNDIS_STATUS Status, PNDIS_BUFFER* Buffer, NDIS_HANDLE PoolHandle, PVOID VirtualAddress,
                        UINT Length) {
  if (Status == nullptr || Buffer == nullptr) return;
  *Buffer = nullptr;
  *Status = NDIS_STATUS_FAILURE;
  // A null pool handle is allowed and takes the buffer from the shared loose pool; a handle that
  // is given must be a known buffer pool.
  DescriptorPool* pool = PoolHandle ? knownPool(PoolHandle, kBufferKind) : looseBuffers();
  if (pool == nullptr) {
    Diag("NdisAllocateBuffer: unknown pool");
    return;
  }
  if (AllocationRefused(0, sizeof(MDL))) return;
  auto* b = static_cast<PNDIS_BUFFER>(takeDescriptor(pool));
  if (b == nullptr) return;
  b->Size = static_cast<SHORT>(sizeof(MDL));
  b->MdlFlags = kBufferMagic;
  b->Process = PoolHandle;
  // The descriptor only points at the caller's memory. That memory must stay valid while the
  // buffer is used, and freeing the buffer does not free it.
  b->MappedSystemVa = VirtualAddress;
  b->StartVa = VirtualAddress;
  b->ByteCount = Length;
  *Buffer = b;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisFreeBuffer(PNDIS_BUFFER Buffer) {
  if (Buffer == nullptr) return;
  DescriptorHeader* h = headerOf(Buffer, kBufferKind);
  // Checked before the flags are written, because a descriptor that is already free is poisoned
  // and may soon have another owner.
  if (h == nullptr || !h->out.load(std::memory_order_acquire)) {
    Diag("NdisFreeBuffer: not a buffer of the wrapper (or freed twice)");
    return;
  }
  Buffer->MdlFlags = 0;
  // putDescriptor tests again, which catches a second thread that freed the buffer after the check
  // above.
  if (!putDescriptor(h)) Diag("NdisFreeBuffer: not a buffer of the wrapper (or freed twice)");
}

VOID NdisAdjustBufferLength(PNDIS_BUFFER Buffer, UINT Length) {
  // A packet holding this buffer is not told: its stored totals stay as they are until
  // NdisRecalculatePacketCounts or a change of its chain.
  if (Buffer) Buffer->ByteCount = Length;
}

VOID NdisQueryBuffer(PNDIS_BUFFER Buffer, PVOID* VirtualAddress, PUINT Length) {
  if (VirtualAddress) *VirtualAddress = Buffer ? Buffer->MappedSystemVa : nullptr;
  if (Length) *Length = Buffer ? Buffer->ByteCount : 0;
}

VOID NdisQueryBufferSafe(PNDIS_BUFFER Buffer, PVOID* VirtualAddress, PUINT Length, UINT Priority) {
  (void)Priority;
  NdisQueryBuffer(Buffer, VirtualAddress, Length);
}

VOID NdisGetNextBuffer(PNDIS_BUFFER CurrentBuffer, PNDIS_BUFFER* NextBuffer) {
  if (NextBuffer) *NextBuffer = CurrentBuffer ? CurrentBuffer->Next : nullptr;
}

VOID NdisChainBufferAtFront(PNDIS_PACKET Packet, PNDIS_BUFFER Buffer) {
  if (Packet == nullptr || Buffer == nullptr) return;
  // Buffer may itself head a chain, which goes in whole. It must not already be in the packet, or
  // the links would form a loop.
  PNDIS_BUFFER tail = chainTail(Buffer);
  tail->Next = Packet->Private.Head;
  Packet->Private.Head = Buffer;
  // Only an empty packet gets a new tail; otherwise the last buffer is still the last.
  if (Packet->Private.Tail == nullptr) Packet->Private.Tail = tail;
  Packet->Private.ValidCounts = FALSE;
}

VOID NdisChainBufferAtBack(PNDIS_PACKET Packet, PNDIS_BUFFER Buffer) {
  if (Packet == nullptr || Buffer == nullptr) return;
  PNDIS_BUFFER tail = chainTail(Buffer);
  if (Packet->Private.Tail)
    Packet->Private.Tail->Next = Buffer;
  else
    Packet->Private.Head = Buffer;
  Packet->Private.Tail = tail;
  tail->Next = nullptr;
  Packet->Private.ValidCounts = FALSE;
}

VOID NdisUnchainBufferAtFront(PNDIS_PACKET Packet, PNDIS_BUFFER* Buffer) {
  if (Buffer) *Buffer = nullptr;
  if (Packet == nullptr || Packet->Private.Head == nullptr) return;
  PNDIS_BUFFER b = Packet->Private.Head;
  Packet->Private.Head = b->Next;
  // Taking the only buffer must clear Tail too, or the next NdisChainBufferAtBack would link to a
  // buffer that has left the packet.
  if (Packet->Private.Head == nullptr) Packet->Private.Tail = nullptr;
  b->Next = nullptr;
  Packet->Private.ValidCounts = FALSE;
  if (Buffer) *Buffer = b;
}

VOID NdisUnchainBufferAtBack(PNDIS_PACKET Packet, PNDIS_BUFFER* Buffer) {
  if (Buffer) *Buffer = nullptr;
  if (Packet == nullptr || Packet->Private.Head == nullptr) return;
  PNDIS_BUFFER prev = nullptr, b = Packet->Private.Head;
  // The links run forward only, so finding the buffer before the last one takes a walk over the
  // whole chain.
  while (b->Next) {
    prev = b;
    b = b->Next;
  }
  if (prev)
    prev->Next = nullptr;
  else
    Packet->Private.Head = nullptr;
  Packet->Private.Tail = prev;
  Packet->Private.ValidCounts = FALSE;
  if (Buffer) *Buffer = b;
}

VOID NdisRecalculatePacketCounts(PNDIS_PACKET Packet) {
  if (Packet) recount(Packet);
}

VOID NdisQueryPacket(PNDIS_PACKET Packet, PUINT PhysicalBufferCount, PUINT BufferCount, PNDIS_BUFFER* FirstBuffer,
                     PUINT TotalPacketLength) {
  // A null packet leaves the caller's outputs untouched, so they should be initialised beforehand.
  if (Packet == nullptr) return;
  if (!Packet->Private.ValidCounts) recount(Packet);
  if (PhysicalBufferCount) *PhysicalBufferCount = Packet->Private.PhysicalCount;
  if (BufferCount) *BufferCount = Packet->Private.Count;
  if (FirstBuffer) *FirstBuffer = Packet->Private.Head;
  if (TotalPacketLength) *TotalPacketLength = Packet->Private.TotalLength;
}

VOID NdisQueryPacketLength(PNDIS_PACKET Packet, PUINT TotalPacketLength) {
  NdisQueryPacket(Packet, nullptr, nullptr, nullptr, TotalPacketLength);
}

VOID NdisGetFirstBufferFromPacket(PNDIS_PACKET Packet, PNDIS_BUFFER* FirstBuffer, PVOID* FirstBufferVA,
                                  PUINT FirstBufferLength, PUINT TotalBufferLength) {
  if (Packet == nullptr) return;
  if (!Packet->Private.ValidCounts) recount(Packet);
  PNDIS_BUFFER b = Packet->Private.Head;
  if (FirstBuffer) *FirstBuffer = b;
  if (FirstBufferVA) *FirstBufferVA = b ? b->MappedSystemVa : nullptr;
  if (FirstBufferLength) *FirstBufferLength = b ? b->ByteCount : 0;
  if (TotalBufferLength) *TotalBufferLength = Packet->Private.TotalLength;
}

VOID NdisGetFirstBufferFromPacketSafe(PNDIS_PACKET Packet, PNDIS_BUFFER* FirstBuffer, PVOID* FirstBufferVA,
                                      PUINT FirstBufferLength, PUINT TotalBufferLength, UINT Priority) {
  (void)Priority;
  NdisGetFirstBufferFromPacket(Packet, FirstBuffer, FirstBufferVA, FirstBufferLength, TotalBufferLength);
}

VOID NdisCopyFromPacketToPacket(PNDIS_PACKET Destination, UINT DestinationOffset, UINT BytesToCopy, PNDIS_PACKET Source,
                                UINT SourceOffset, PUINT BytesCopied) {
  UINT copied = 0;
  if (Destination && Source) {
    PNDIS_BUFFER d = Destination->Private.Head, s = Source->Private.Head;
    UINT dOff = DestinationOffset, sOff = SourceOffset;
    // Moves to the buffer that holds the starting offset. With buffers of 10 and 20 bytes and
    // offset 12, it ends in the second buffer at dOff 2. An offset at or past the end leaves no
    // buffer, and nothing is copied.
    while (d && dOff >= d->ByteCount) {
      dOff -= d->ByteCount;
      d = d->Next;
    }
    while (s && sOff >= s->ByteCount) {
      sOff -= s->ByteCount;
      s = s->Next;
    }
    while (d && s && copied < BytesToCopy) {
      // Each step stops at the nearest of three ends: this destination buffer, this source buffer
      // or the request. With 18 bytes left in the last destination buffer, 50 in the source and 30
      // wanted, 18 are copied and the loop ends, so BytesCopied can be less than asked.
      UINT n = std::min({d->ByteCount - dOff, s->ByteCount - sOff, BytesToCopy - copied});
      // memmove, because both packets may describe overlapping memory.
      std::memmove(static_cast<UCHAR*>(d->MappedSystemVa) + dOff, static_cast<const UCHAR*>(s->MappedSystemVa) + sOff,
                   n);
      copied += n;
      dOff += n;
      sOff += n;
      // Tested on both sides, since one step can finish both buffers. A buffer of length 0 gives n
      // = 0 and is passed over here, so the loop still advances.
      if (dOff == d->ByteCount) {
        d = d->Next;
        dOff = 0;
      }
      if (sOff == s->ByteCount) {
        s = s->Next;
        sOff = 0;
      }
    }
  }
  if (BytesCopied) *BytesCopied = copied;
}
