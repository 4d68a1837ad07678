// Packet and buffer pools, packet descriptors and buffer chains.
//
// Each packet and buffer descriptor is its own heap block, so a descriptor used after it
// was freed is caught by the address sanitizer; a pool only limits how many are out.
// A packet block is the NDIS_PACKET with ProtocolReserved of the pool's length, then the
// out-of-band block (NdisPacketOobOffset).
#include <cstdlib>
#include <unordered_set>

#include "internal.h"

namespace plat::ndis::detail {
namespace {

constexpr SHORT kBufferMagic = 0x4B42;  // "BK"

struct PacketPool {
  UINT limit = 0;
  UINT protocolReserved = 0;
  UINT oobOffset = 0;
  UINT blockSize = 0;
  UINT inUse = 0;
  bool freed = false;
};

struct BufferPool {
  UINT limit = 0;
  UINT inUse = 0;
  bool freed = false;
};

std::mutex g_poolMu;
std::unordered_map<void*, std::unique_ptr<PacketPool>>& packetPools() {
  static auto* m = new std::unordered_map<void*, std::unique_ptr<PacketPool>>;
  return *m;
}
std::unordered_map<void*, std::unique_ptr<BufferPool>>& bufferPools() {
  static auto* m = new std::unordered_map<void*, std::unique_ptr<BufferPool>>;
  return *m;
}
std::unordered_set<PNDIS_BUFFER>& liveBuffers() {
  static auto* m = new std::unordered_set<PNDIS_BUFFER>;
  return *m;
}
std::unordered_map<PNDIS_PACKET, void*>& livePackets() {
  static auto* m = new std::unordered_map<PNDIS_PACKET, void*>;
  return *m;
}

UINT pagesSpanned(const void* va, UINT length) {
  if (length == 0) return 0;
  auto start = reinterpret_cast<uintptr_t>(va);
  return static_cast<UINT>(((start & 4095) + length + 4095) / 4096);
}

PNDIS_BUFFER chainTail(PNDIS_BUFFER b) {
  while (b && b->Next) b = b->Next;
  return b;
}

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
  auto pool = std::make_unique<PacketPool>();
  pool->limit = descriptors;
  pool->protocolReserved = reserved;
  UINT base = static_cast<UINT>(offsetof(NDIS_PACKET, ProtocolReserved)) + reserved;
  pool->oobOffset = (base + 7u) & ~7u;
  pool->blockSize = pool->oobOffset + static_cast<UINT>(sizeof(NDIS_PACKET_OOB_DATA));
  void* key = pool.get();
  {
    std::lock_guard<std::mutex> lock(g_poolMu);
    packetPools()[key] = std::move(pool);
  }
  *handle = key;
  *status = NDIS_STATUS_SUCCESS;
}

}  // namespace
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
  NdisAllocatePacketPool(Status, PoolHandle, NumberOfDescriptors + NumberOfOverflowDescriptors, ProtocolReservedLength);
}

VOID NdisFreePacketPool(NDIS_HANDLE PoolHandle) {
  std::lock_guard<std::mutex> lock(g_poolMu);
  auto it = packetPools().find(PoolHandle);
  if (it == packetPools().end()) {
    Diag("NdisFreePacketPool: unknown pool");
    return;
  }
  if (it->second->inUse != 0) {
    Diag("NdisFreePacketPool: " + std::to_string(it->second->inUse) + " packets still allocated");
    it->second->freed = true;  // goes when the last packet comes back
    return;
  }
  packetPools().erase(it);
}

UINT NdisPacketPoolUsage(NDIS_HANDLE PoolHandle) {
  std::lock_guard<std::mutex> lock(g_poolMu);
  auto it = packetPools().find(PoolHandle);
  return it == packetPools().end() ? 0 : it->second->inUse;
}

VOID NdisAllocatePacket(PNDIS_STATUS Status, PNDIS_PACKET* Packet, NDIS_HANDLE PoolHandle) {
  if (Status == nullptr || Packet == nullptr) return;
  *Packet = nullptr;
  *Status = NDIS_STATUS_RESOURCES;
  UINT blockSize, oobOffset;
  {
    std::lock_guard<std::mutex> lock(g_poolMu);
    auto it = packetPools().find(PoolHandle);
    if (it == packetPools().end()) {
      Diag("NdisAllocatePacket: unknown pool");
      return;
    }
    PacketPool& pool = *it->second;
    if (pool.freed || pool.inUse >= pool.limit) return;
    blockSize = pool.blockSize;
    oobOffset = pool.oobOffset;
    ++pool.inUse;
  }
  auto* p = AllocationRefused(0, blockSize) ? nullptr : static_cast<PNDIS_PACKET>(std::calloc(1, blockSize));
  std::lock_guard<std::mutex> lock(g_poolMu);
  if (p == nullptr) {
    --packetPools()[PoolHandle]->inUse;
    return;
  }
  p->Private.Pool = PoolHandle;
  p->Private.NdisPacketOobOffset = static_cast<USHORT>(oobOffset);
  p->Private.ValidCounts = TRUE;
  NDIS_SET_PACKET_STATUS(p, NDIS_STATUS_SUCCESS);
  livePackets()[p] = PoolHandle;
  *Packet = p;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisDprAllocatePacket(PNDIS_STATUS Status, PNDIS_PACKET* Packet, NDIS_HANDLE PoolHandle) {
  NdisAllocatePacket(Status, Packet, PoolHandle);
}

VOID NdisFreePacket(PNDIS_PACKET Packet) {
  if (Packet == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_poolMu);
    auto live = livePackets().find(Packet);
    if (live == livePackets().end()) {
      Diag("NdisFreePacket: not a packet of the wrapper (or freed twice)");
      return;
    }
    void* poolKey = live->second;
    livePackets().erase(live);
    auto it = packetPools().find(poolKey);
    if (it != packetPools().end()) {
      --it->second->inUse;
      if (it->second->freed && it->second->inUse == 0) packetPools().erase(it);
    }
  }
  std::free(Packet);
}

VOID NdisDprFreePacket(PNDIS_PACKET Packet) { NdisFreePacket(Packet); }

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
  auto pool = std::make_unique<BufferPool>();
  pool->limit = NumberOfDescriptors;
  void* key = pool.get();
  {
    std::lock_guard<std::mutex> lock(g_poolMu);
    bufferPools()[key] = std::move(pool);
  }
  *PoolHandle = key;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisFreeBufferPool(NDIS_HANDLE PoolHandle) {
  std::lock_guard<std::mutex> lock(g_poolMu);
  auto it = bufferPools().find(PoolHandle);
  if (it == bufferPools().end()) {
    Diag("NdisFreeBufferPool: unknown pool");
    return;
  }
  if (it->second->inUse != 0) {
    Diag("NdisFreeBufferPool: " + std::to_string(it->second->inUse) + " buffers still allocated");
    it->second->freed = true;
    return;
  }
  bufferPools().erase(it);
}

VOID NdisAllocateBuffer(PNDIS_STATUS Status, PNDIS_BUFFER* Buffer, NDIS_HANDLE PoolHandle, PVOID VirtualAddress,
                        UINT Length) {
  if (Status == nullptr || Buffer == nullptr) return;
  *Buffer = nullptr;
  *Status = NDIS_STATUS_FAILURE;
  {
    std::lock_guard<std::mutex> lock(g_poolMu);
    if (PoolHandle != nullptr) {
      auto it = bufferPools().find(PoolHandle);
      if (it == bufferPools().end()) {
        Diag("NdisAllocateBuffer: unknown pool");
        return;
      }
      if (it->second->freed || it->second->inUse >= it->second->limit) return;
      ++it->second->inUse;
    }
  }
  auto* b = AllocationRefused(0, sizeof(MDL)) ? nullptr : static_cast<PNDIS_BUFFER>(std::calloc(1, sizeof(MDL)));
  if (b == nullptr) {
    std::lock_guard<std::mutex> lock(g_poolMu);
    if (PoolHandle != nullptr) --bufferPools()[PoolHandle]->inUse;
    return;
  }
  b->Size = static_cast<SHORT>(sizeof(MDL));
  b->MdlFlags = kBufferMagic;
  b->Process = PoolHandle;
  b->MappedSystemVa = VirtualAddress;
  b->StartVa = VirtualAddress;
  b->ByteCount = Length;
  {
    std::lock_guard<std::mutex> lock(g_poolMu);
    liveBuffers().insert(b);
  }
  *Buffer = b;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisFreeBuffer(PNDIS_BUFFER Buffer) {
  if (Buffer == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_poolMu);
    if (liveBuffers().erase(Buffer) == 0) {
      Diag("NdisFreeBuffer: not a buffer of the wrapper (or freed twice)");
      return;
    }
  }
  Buffer->MdlFlags = 0;
  void* poolKey = Buffer->Process;
  if (poolKey != nullptr) {
    std::lock_guard<std::mutex> lock(g_poolMu);
    auto it = bufferPools().find(poolKey);
    if (it != bufferPools().end()) {
      --it->second->inUse;
      if (it->second->freed && it->second->inUse == 0) bufferPools().erase(it);
    }
  }
  std::free(Buffer);
}

VOID NdisAdjustBufferLength(PNDIS_BUFFER Buffer, UINT Length) {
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
  PNDIS_BUFFER tail = chainTail(Buffer);
  tail->Next = Packet->Private.Head;
  Packet->Private.Head = Buffer;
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
  if (Packet->Private.Head == nullptr) Packet->Private.Tail = nullptr;
  b->Next = nullptr;
  Packet->Private.ValidCounts = FALSE;
  if (Buffer) *Buffer = b;
}

VOID NdisUnchainBufferAtBack(PNDIS_PACKET Packet, PNDIS_BUFFER* Buffer) {
  if (Buffer) *Buffer = nullptr;
  if (Packet == nullptr || Packet->Private.Head == nullptr) return;
  PNDIS_BUFFER prev = nullptr, b = Packet->Private.Head;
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
    while (d && dOff >= d->ByteCount) {
      dOff -= d->ByteCount;
      d = d->Next;
    }
    while (s && sOff >= s->ByteCount) {
      sOff -= s->ByteCount;
      s = s->Next;
    }
    while (d && s && copied < BytesToCopy) {
      UINT n = std::min({d->ByteCount - dOff, s->ByteCount - sOff, BytesToCopy - copied});
      std::memmove(static_cast<UCHAR*>(d->MappedSystemVa) + dOff, static_cast<const UCHAR*>(s->MappedSystemVa) + sOff,
                   n);
      copied += n;
      dOff += n;
      sOff += n;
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
