// The transport's life: creation (parameters, map registers, control block, frames,
// management block, bus resources), PCI configuration, the operations table, destruction,
// management buffers and the query answers.
#include <cstring>
#include <initializer_list>

#include "hostbus_util.h"
#include "plat/byteorder.h"

namespace {

// Fails a start the radio never answered. Taking the completion under the lock decides the race
// with the ready interrupt and with a stop: whoever finds it non-null makes the call, after
// releasing the lock.
void StartTimerFired(PVOID, PVOID context, PVOID, PVOID) {
  auto* t = static_cast<HostBusTransport*>(context);
  NdisAcquireSpinLock(&t->Lock);
  HostBusCompletion completion = t->StartCompletion;
  void* completionContext = t->StartContext;
  t->StartCompletion = nullptr;
  if (completion) ++t->Counters.StartTimeouts;
  NdisReleaseSpinLock(&t->Lock);
  if (completion) completion(completionContext, NDIS_STATUS_FAILURE);
}

// Works only for a power-of-two alignment. With 16, for instance, 35 becomes 48 and 48 stays 48.
ULONG AlignUp(ULONG value) { return (value + HOSTBUS_ALIGNMENT - 1) & ~(HOSTBUS_ALIGNMENT - 1); }

// Allocates one alignment unit more than the block needs, so the start can be moved up to an
// aligned bus address. The original pointer and address are kept because the memory must be freed
// with them.
NDIS_STATUS AllocateControlBlock(HostBusTransport* t) {
  t->BlockAllocationSize = sizeof(HostControlBlock) + HOSTBUS_ALIGNMENT;
  NdisMAllocateSharedMemory(t->AdapterHandle, t->BlockAllocationSize, FALSE, &t->BlockAllocation,
                            &t->BlockAllocationPhysical);
  if (!t->BlockAllocation) return NDIS_STATUS_RESOURCES;
  const ULONG physical = NdisGetPhysicalAddressLow(t->BlockAllocationPhysical);
  // The skip is worked out on the bus address, which is the one the radio sees, and then applied
  // equally to the virtual address so both name the same byte.
  const ULONG skip = AlignUp(physical) - physical;
  t->Block = reinterpret_cast<HostControlBlock*>(static_cast<uint8_t*>(t->BlockAllocation) + skip);
  t->BlockPhysical = physical + skip;
  std::memset(t->Block, 0, sizeof(HostControlBlock));
  // The order must match the ring numbers, since the loop below pairs entry q with RING_SIZE[q]
  // and Rings[q].
  HostFragment* fragments[RING_COUNT] = {t->Block->rxData,     t->Block->txData, t->Block->rxDataHigh,
                                         t->Block->txDataHigh, t->Block->rxMgmt, t->Block->txMgmt};
  for (int q = 0; q < RING_COUNT; ++q) {
    t->Rings[q].Size = RING_SIZE[q];
    t->Rings[q].Fragments = fragments[q];
  }
  return NDIS_STATUS_SUCCESS;
}

// NbrFrames frames, each with a shared buffer; fewer than MinNbrFrames fails.
NDIS_STATUS AllocateFrames(HostBusTransport* t) {
  NdisInitializeNPagedLookasideList(&t->FrameLookaside, nullptr, nullptr, 0, sizeof(FrameDescriptor),
                                    kTagFrameDescriptor, 0);
  t->FrameLookasideReady = TRUE;
  // The extra alignment unit covers the bytes skipped at the front, so a full frame with head room
  // and trailer still fits after aligning.
  t->FrameBufferSize = t->Sizes.HeadRoom + t->Sizes.MaximumFrame + t->Sizes.Trailer + HOSTBUS_ALIGNMENT;
  ULONG reason = 0;
  // Running out of memory ends the loop without undoing the frames already made. The count is
  // judged afterwards, and on failure HostBusDestroy frees what is on the list.
  while (t->FrameCount < t->NbrFrames) {
    auto* d = static_cast<FrameDescriptor*>(NdisAllocateFromNPagedLookasideList(&t->FrameLookaside));
    if (!d) {
      reason = 770;
      break;
    }
    std::memset(d, 0, sizeof *d);
    PVOID va = nullptr;
    NdisMAllocateSharedMemory(t->AdapterHandle, t->FrameBufferSize, FALSE, &va, &d->Physical);
    if (!va) {
      // This descriptor is not on a list yet, so HostBusDestroy would not find it; it has to go
      // back here.
      NdisFreeToNPagedLookasideList(&t->FrameLookaside, d);
      reason = 769;
      break;
    }
    d->Virtual = static_cast<uint8_t*>(va);
    d->Size = t->FrameBufferSize;
    const ULONG physical = NdisGetPhysicalAddressLow(d->Physical);
    const ULONG skip = AlignUp(physical) - physical;
    d->AlignedVirtual = d->Virtual + skip;
    d->AlignedPhysical = physical + skip;
    // DataFramePlace checks transmit data against this size, so it must leave out the skipped
    // bytes.
    d->AlignedSize = d->Size - skip;
    d->State = FRAME_STATE_FREE;
    d->Record.Buffer = d;
    HbPushFrame(&t->FreeFrames, d);
    ++t->FreeCount;
    ++t->FrameCount;
  }
  // A shortfall is accepted down to the minimum. With 64 wanted and 32 as the minimum, stopping at
  // 40 succeeds and stopping at 20 fails. Zero frames fails even when the minimum is zero.
  if (t->FrameCount < t->MinNbrFrames || t->FrameCount == 0) {
    NdisWriteErrorLogEntry(t->AdapterHandle, NDIS_ERROR_CODE_OUT_OF_RESOURCES, 1, reason);
    return NDIS_STATUS_RESOURCES;
  }
  t->FramesAvailable = TRUE;
  return NDIS_STATUS_SUCCESS;
}

// The slot number is not checked; callers pass one below MsgSlotCount.
MgmtBuffer* SlotBuffer(HostBusTransport* t, ULONG slot) {
  return reinterpret_cast<MgmtBuffer*>(static_cast<uint8_t*>(t->MsgBlock) + slot * t->MsgSlotSize);
}

// Slot lists: links are slot + 1 (0: none); Link[0] next, Link[1] previous.
void PushSlot(HostBusTransport* t, ULONG* head, ULONG slot) {
  // The new slot becomes the head, so the list works last in, first out. ListLock must be held
  // once the transport is in use.
  MgmtBuffer* b = SlotBuffer(t, slot);
  b->Link[0] = *head;
  b->Link[1] = 0;
  if (*head) SlotBuffer(t, *head - 1)->Link[1] = slot + 1;
  *head = slot + 1;
}
// The slot must be on the list whose head is passed: a slot without a previous link is taken to be
// the head, and that list's head is overwritten.
void UnlinkSlot(HostBusTransport* t, ULONG* head, ULONG slot) {
  MgmtBuffer* b = SlotBuffer(t, slot);
  if (b->Link[1])
    SlotBuffer(t, b->Link[1] - 1)->Link[0] = b->Link[0];
  else
    *head = b->Link[0];
  if (b->Link[0]) SlotBuffer(t, b->Link[0] - 1)->Link[1] = b->Link[1];
  b->Link[0] = b->Link[1] = 0;
}

// NbrMsgs slots in one shared block, one fewer at a time down to MinNbrMsgs.
NDIS_STATUS AllocateMessageBlock(HostBusTransport* t) {
  // Header and message share a slot, rounded up so that each slot starts at an aligned offset in
  // the block.
  t->MsgSlotSize = AlignUp(t->MsgSize + sizeof(MgmtBuffer));
  const ULONG least = t->MinNbrMsgs ? t->MinNbrMsgs : 1;
  // With 8 wanted and 4 as the minimum, this tries 8, 7, 6, 5 and 4 slots and keeps the first
  // block it gets. If the minimum exceeds the wanted number, nothing is tried and the call fails.
  for (ULONG n = t->NbrMsgs; n >= least && n > 0; --n) {
    t->MsgBlockSize = n * t->MsgSlotSize;
    NdisMAllocateSharedMemory(t->AdapterHandle, t->MsgBlockSize, FALSE, &t->MsgBlock, &t->MsgBlockPhysical);
    if (t->MsgBlock) {
      t->MsgSlotCount = n;
      break;
    }
  }
  if (!t->MsgBlock) return NDIS_STATUS_RESOURCES;
  // Counts down so that slot 0 is pushed last and becomes the head; the first buffers handed out
  // are then the lowest slots.
  for (ULONG slot = t->MsgSlotCount; slot-- > 0;) {
    MgmtBuffer* b = SlotBuffer(t, slot);
    b->Tag = kTagMgmtBuffer;
    b->Kind = MGMT_BUFFER_SHARED;
    b->Size = t->MsgSize;
    PushSlot(t, &t->MsgFree, slot);
  }
  t->MsgFreeCount = t->MsgSlotCount;
  NdisInitializeNPagedLookasideList(&t->MsgLookaside, nullptr, nullptr, 0, 1024, kTagMgmtBuffer, 0);
  t->MsgLookasideReady = TRUE;
  return NDIS_STATUS_SUCCESS;
}

// The card's interrupt and register block.
NDIS_STATUS AcquireResources(HostBusTransport* t, NDIS_HANDLE configurationContext) {
  // The room is aligned for the resource list, which NDIS writes into it together with its
  // variable number of descriptors.
  alignas(8) uint8_t room[1024];
  UINT size = sizeof room;
  PNDIS_RESOURCE_LIST list = reinterpret_cast<PNDIS_RESOURCE_LIST>(room);
  NDIS_STATUS status;
  NdisMQueryAdapterResources(&status, configurationContext, list, &size);
  if (status != NDIS_STATUS_SUCCESS) {
    // When the query fails, the PCI assignment is asked instead. It points list at its own
    // storage, so the loop below reads either source the same way.
    status = NdisMPciAssignResources(t->AdapterHandle, t->Pci.SlotNumber, &list);
    if (status != NDIS_STATUS_SUCCESS || !list) {
      NdisWriteErrorLogEntry(t->AdapterHandle, NDIS_ERROR_CODE_RESOURCE_CONFLICT, 1, 0x402);
      return status != NDIS_STATUS_SUCCESS ? status : NDIS_STATUS_FAILURE;
    }
  }
  bool haveInterrupt = false, haveMemory = false;
  // Does not stop at the first match: if several memory ranges are large enough, the last one is
  // used.
  for (ULONG i = 0; i < list->Count; ++i) {
    const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = list->PartialDescriptors[i];
    if (d.Type == CmResourceTypeInterrupt) {
      t->InterruptVector = d.u.Interrupt.Vector;
      t->InterruptLevel = d.u.Interrupt.Level;
      haveInterrupt = true;
    } else if (d.Type == CmResourceTypeMemory && d.u.Memory.Length >= RADIO_MEMORY_RANGE) {
      // A range too small for the registers and the window is no register block.
      t->RegisterPhysical = d.u.Memory.Start;
      t->RegisterLength = d.u.Memory.Length;
      haveMemory = true;
    }
  }
  if (!haveInterrupt || !haveMemory) {
    // Logs 0x403 when the interrupt is missing, even if the memory is too, and 0x404 when only the
    // memory is.
    NdisWriteErrorLogEntry(t->AdapterHandle, NDIS_ERROR_CODE_RESOURCE_CONFLICT, 1, haveInterrupt ? 0x404 : 0x403);
    return NDIS_STATUS_RESOURCE_CONFLICT;
  }
  PVOID mapped = nullptr;
  status = NdisMMapIoSpace(&mapped, t->AdapterHandle, t->RegisterPhysical, t->RegisterLength);
  if (status != NDIS_STATUS_SUCCESS || !mapped) {
    NdisWriteErrorLogEntry(t->AdapterHandle, NDIS_ERROR_CODE_RESOURCE_CONFLICT, 1, 0x401);
    return status != NDIS_STATUS_SUCCESS ? status : NDIS_STATUS_RESOURCES;
  }
  t->Registers = static_cast<PUCHAR>(mapped);
  // Interrupts are masked and old causes acknowledged before the handler is registered. The line
  // is shared, so HostBusIsr may run at once, and it needs Registers mapped and the enable
  // register at zero to decline.
  HbWrite(t, REG_INT_ENABLE, 0);
  HbWrite(t, REG_INT_ACK, 0xFFFF);
  status = NdisMRegisterInterrupt(&t->Interrupt, t->AdapterHandle, t->InterruptVector, t->InterruptLevel, TRUE, TRUE,
                                  NdisInterruptLevelSensitive);
  if (status != NDIS_STATUS_SUCCESS) {
    NdisWriteErrorLogEntry(t->AdapterHandle, NDIS_ERROR_CODE_INTERRUPT_CONNECT, 0);
    return status;
  }
  // Tells HostBusDestroy that there is an interrupt to deregister.
  t->State |= HOSTBUS_STATE_INTERRUPT;
  return NDIS_STATUS_SUCCESS;
}

}  // namespace

// Builds the transport in steps, each run only if those before it succeeded. On failure *out stays
// null and everything acquired so far is released, so the caller has nothing to clean up.
NDIS_STATUS HostBusCreate(HostBusTransport** out, void* card, NDIS_HANDLE adapterHandle,
                          NDIS_HANDLE configurationContext, const HostBusSizes& sizes, ULONG nbrFrames,
                          ULONG minNbrFrames, ULONG nbrMsgs, ULONG minNbrMsgs, ULONG msgSize) {
  if (!out) return NDIS_STATUS_FAILURE;
  *out = nullptr;
  PVOID memory = nullptr;
  if (NdisAllocateMemoryWithTag(&memory, sizeof(HostBusTransport), kTagHostBus) != NDIS_STATUS_SUCCESS)
    return NDIS_STATUS_RESOURCES;
  auto* t = static_cast<HostBusTransport*>(memory);
  // Teardown relies on this zeroing: a null pointer or clear flag means that the step was never
  // reached.
  std::memset(t, 0, sizeof *t);
  t->Tag = kTagHostBus;
  t->Card = card;
  t->AdapterHandle = adapterHandle;
  t->Sizes = sizes;
  t->NbrFrames = nbrFrames;
  t->MinNbrFrames = minNbrFrames;
  t->NbrMsgs = nbrMsgs;
  t->MinNbrMsgs = minNbrMsgs;
  t->MsgSize = msgSize;
  // Starts out marked asleep, so HbDisableLocked writes no register until HostBusReset clears the
  // mark.
  t->Asleep = 1;
  t->MgmtRoom = t->DataRoom = TRUE;
  NdisAllocateSpinLock(&t->Lock);
  NdisAllocateSpinLock(&t->ListLock);
  NdisAllocateSpinLock(&t->RingLock);
  t->LocksReady = TRUE;
  NdisMInitializeTimer(&t->StartTimer, adapterHandle, StartTimerFired, t);
  t->StartTimerReady = TRUE;

  NDIS_STATUS status = ReadRegistryTable(adapterHandle, configurationContext, &t->Pci, kPciParameterTable);
  if (status == NDIS_STATUS_SUCCESS) {
    // The largest transfer is a whole frame buffer without the alignment spare, which the radio is
    // never given.
    const ULONG largest = sizes.HeadRoom + sizes.MaximumFrame + sizes.Trailer;
    status = NdisMAllocateMapRegisters(adapterHandle, 0, NDIS_DMA_32BITS, 1, largest);
    if (status == NDIS_STATUS_SUCCESS) t->State |= HOSTBUS_STATE_MAP_REGISTERS;
  }
  if (status == NDIS_STATUS_SUCCESS) status = AllocateControlBlock(t);
  if (status == NDIS_STATUS_SUCCESS) status = AllocateFrames(t);
  if (status == NDIS_STATUS_SUCCESS) status = AllocateMessageBlock(t);
  if (status == NDIS_STATUS_SUCCESS) status = AcquireResources(t, configurationContext);
  if (status != NDIS_STATUS_SUCCESS) {
    HostBusDestroy(t);
    return status;
  }
  *out = t;
  return NDIS_STATUS_SUCCESS;
}

// Also takes apart a transport that was only partly built, since each release is guarded by the
// flag or pointer its step left behind. Nothing may use the transport, its frames or its buffers
// afterwards.
void HostBusDestroy(HostBusTransport* t) {
  if (!t || t->Tag != kTagHostBus) return;
  // The interrupt goes first: HostBusIsr reads the registers, so they must stay mapped until it
  // can no longer run.
  if (t->State & HOSTBUS_STATE_INTERRUPT) {
    HbWrite(t, REG_INT_ENABLE, 0);
    NdisMDeregisterInterrupt(&t->Interrupt);
    t->State &= ~HOSTBUS_STATE_INTERRUPT;
  }
  if (t->StartTimerReady) {
    BOOLEAN cancelled;
    NdisMCancelTimer(&t->StartTimer, &cancelled);
  }
  if (t->Registers) NdisMUnmapIoSpace(t->AdapterHandle, t->Registers, t->RegisterLength);
  // Frames still in use are freed along with the free ones, so no holder may touch a frame after
  // this.
  for (FrameDescriptor** list : {&t->FreeFrames, &t->UsedFrames}) {
    while (FrameDescriptor* d = *list) {
      HbUnlinkFrame(list, d);
      // The shared memory is freed before the descriptor, because the descriptor holds the
      // addresses and size needed to free it.
      NdisMFreeSharedMemory(t->AdapterHandle, d->Size, FALSE, d->Virtual, d->Physical);
      NdisFreeToNPagedLookasideList(&t->FrameLookaside, d);
    }
  }
  if (t->FrameLookasideReady) NdisDeleteNPagedLookasideList(&t->FrameLookaside);
  if (t->MsgBlock) NdisMFreeSharedMemory(t->AdapterHandle, t->MsgBlockSize, FALSE, t->MsgBlock, t->MsgBlockPhysical);
  if (t->MsgLookasideReady) NdisDeleteNPagedLookasideList(&t->MsgLookaside);
  if (t->BlockAllocation)
    NdisMFreeSharedMemory(t->AdapterHandle, t->BlockAllocationSize, FALSE, t->BlockAllocation,
                          t->BlockAllocationPhysical);
  if (t->State & HOSTBUS_STATE_MAP_REGISTERS) NdisMFreeMapRegisters(t->AdapterHandle);
  if (t->LocksReady) {
    NdisFreeSpinLock(&t->Lock);
    NdisFreeSpinLock(&t->ListLock);
    NdisFreeSpinLock(&t->RingLock);
  }
  t->Tag = 0;
  NdisFreeMemory(t, sizeof *t, 0);
}

// Fills in the transport's side of the table only; Event, Receive and FreeFrame are not set here.
// The pointer is kept, so the table must live as long as the transport uses it.
void HostBusFillOps(HostBusTransport* t, HostBusOps* ops) {
  ops->Transport = t;
  ops->Card = t->Card;
  ops->DisableInterrupts = HostBusDisableInterrupts;
  ops->EnableInterrupts = HostBusEnableInterrupts;
  ops->Isr = HostBusIsr;
  ops->HandleInterrupt = HostBusHandleInterrupt;
  ops->Check = HostBusCheck;
  ops->SoftReset = HostBusSoftReset;
  ops->HasRoom = HostBusHasRoom;
  ops->Submit = HostBusSubmit;
  ops->Identity = HostBusIdentity;
  ops->ReceiveReserveLow = HostBusReceiveReserveLow;
  ops->PowerEvent = HostBusPowerEvent;
  t->Ops = ops;
}

void HostBusOpen(HostBusTransport* t) { t->State |= HOSTBUS_STATE_OPENED; }

// Reads the whole configuration space once, then changes only what needs changing. Bus mastering
// is essential, as the radio fetches rings and frames by DMA, so failing to turn it on fails the
// call.
NDIS_STATUS HbConfigurePci(HostBusTransport* t) {
  const ULONG slot = t->Pci.SlotNumber;
  uint8_t config[256];
  if (NdisReadPciSlotInformation(t->AdapterHandle, slot, 0, config, sizeof config) < sizeof config) {
    NdisWriteErrorLogEntry(t->AdapterHandle, NDIS_ERROR_CODE_ADAPTER_NOT_FOUND, 1, 257);
    return NDIS_STATUS_FAILURE;
  }
  // PCI configuration space is little-endian, hence the explicit loads.
  t->VendorId = plat::LoadLe16(config + 0);
  t->DeviceId = plat::LoadLe16(config + 2);
  uint16_t command = plat::LoadLe16(config + PCI_COMMAND_OFFSET);
  if (!(command & PCI_COMMAND_BUS_MASTER)) {
    command |= PCI_COMMAND_BUS_MASTER;
    if (NdisWritePciSlotInformation(t->AdapterHandle, slot, PCI_COMMAND_OFFSET, &command, 2) != 2) {
      NdisWriteErrorLogEntry(t->AdapterHandle, NDIS_ERROR_CODE_ADAPTER_NOT_FOUND, 1, 258);
      return NDIS_STATUS_FAILURE;
    }
    uint16_t back = 0;
    // The register is read back because a successful write does not prove that the bit stuck.
    if (NdisReadPciSlotInformation(t->AdapterHandle, slot, PCI_COMMAND_OFFSET, &back, 2) != 2) {
      NdisWriteErrorLogEntry(t->AdapterHandle, NDIS_ERROR_CODE_ADAPTER_NOT_FOUND, 1, 257);
      return NDIS_STATUS_FAILURE;
    }
    if (!(back & PCI_COMMAND_BUS_MASTER)) {
      NdisWriteErrorLogEntry(t->AdapterHandle, NDIS_ERROR_CODE_ADAPTER_DISABLED, 1, 513);
      return NDIS_STATUS_FAILURE;
    }
  }
  uint8_t* line = config + PCI_CACHE_LINE_OFFSET;
  bool changed = false;
  // A cache line size already set is left alone and the parameter only fills in a zero, whereas a
  // non-zero latency parameter replaces whatever was there.
  if (line[0] == 0 && t->Pci.PciCacheLineSize != 0) {
    line[0] = t->Pci.PciCacheLineSize;
    changed = true;
  }
  if (t->Pci.PciLatencyTimer != 0) {
    line[1] = t->Pci.PciLatencyTimer;
    changed = true;
  }
  // Four bytes are written, so the two after the latency timer go back as they were read.
  if (changed) NdisWritePciSlotInformation(t->AdapterHandle, slot, PCI_CACHE_LINE_OFFSET, line, 4);
  uint8_t* radio = config + PCI_RADIO_CONFIG_OFFSET;
  // Clears the first two bytes of this register; the other two keep the values read above.
  radio[0] = radio[1] = 0;
  NdisWritePciSlotInformation(t->AdapterHandle, slot, PCI_RADIO_CONFIG_OFFSET, radio, 4);
  return NDIS_STATUS_SUCCESS;
}

// ---- Management buffers ----

MgmtBuffer* HostBusAllocMgmtBuffer(HostBusTransport* t, ULONG kind, ULONG size) {
  // Shared buffers come from the fixed slots and null is returned when none is free. Only these
  // can be submitted to the radio, since HbMgmtRecordAddress refuses heap buffers.
  if (kind == MGMT_BUFFER_SHARED) {
    if (size > t->MsgSize) return nullptr;
    NdisAcquireSpinLock(&t->ListLock);
    MgmtBuffer* b = nullptr;
    if (t->MsgFree) {
      // Links are stored as slot + 1, so a head of 1 means slot 0.
      const ULONG slot = t->MsgFree - 1;
      UnlinkSlot(t, &t->MsgFree, slot);
      PushSlot(t, &t->MsgUsed, slot);
      --t->MsgFreeCount;
      b = SlotBuffer(t, slot);
    }
    NdisReleaseSpinLock(&t->ListLock);
    return b;
  }
  if (kind != MGMT_BUFFER_HEAP || size > MGMT_MAX_MESSAGE) return nullptr;
  PVOID memory = nullptr;
  // HostBusFreeMgmtBuffer makes the same comparison on the stored Size to choose where the memory
  // returns, so the two tests must stay identical and Size must not change in between.
  if (size <= MGMT_HEAP_LOOKASIDE_LIMIT) {
    memory = NdisAllocateFromNPagedLookasideList(&t->MsgLookaside);
  } else if (NdisAllocateMemoryWithTag(&memory, sizeof(MgmtBuffer) + size, kTagMgmtBuffer) != NDIS_STATUS_SUCCESS) {
    memory = nullptr;
  }
  if (!memory) return nullptr;
  auto* b = static_cast<MgmtBuffer*>(memory);
  *b = MgmtBuffer{kTagMgmtBuffer, MGMT_BUFFER_HEAP, {0, 0}, size};
  return b;
}

// The slot of a buffer inside the shared block, or -1.
static long SlotOf(HostBusTransport* t, const MgmtBuffer* b) {
  // With slots of 256 bytes, offset 512 gives slot 2, while offset 520 lies inside a slot and
  // gives -1.
  const auto* base = static_cast<const uint8_t*>(t->MsgBlock);
  const auto* p = reinterpret_cast<const uint8_t*>(b);
  if (!base || p < base || p >= base + size_t(t->MsgSlotCount) * t->MsgSlotSize) return -1;
  if ((p - base) % t->MsgSlotSize != 0) return -1;
  return long((p - base) / t->MsgSlotSize);
}

// Null and buffers without the tag are ignored. A shared buffer must currently be on the used
// list, because it is unlinked from there without a check.
void HostBusFreeMgmtBuffer(HostBusTransport* t, MgmtBuffer* b) {
  if (!b || b->Tag != kTagMgmtBuffer) return;
  if (b->Kind == MGMT_BUFFER_SHARED) {
    const long slot = SlotOf(t, b);
    if (slot < 0) return;
    NdisAcquireSpinLock(&t->ListLock);
    UnlinkSlot(t, &t->MsgUsed, ULONG(slot));
    PushSlot(t, &t->MsgFree, ULONG(slot));
    ++t->MsgFreeCount;
    NdisReleaseSpinLock(&t->ListLock);
    return;
  }
  // Read before the buffer is given away, as it decides between the lookaside list and the heap.
  const ULONG size = b->Size;
  b->Tag = 0;
  if (size <= MGMT_HEAP_LOOKASIDE_LIMIT)
    NdisFreeToNPagedLookasideList(&t->MsgLookaside, b);
  else
    NdisFreeMemory(b, sizeof(MgmtBuffer) + size, 0);
}

// Prepares a record for submitting. KeepBuffer makes the ring slot remember the buffer, so it is
// freed once the radio has finished with it.
void HostBusMgmtRecord(MgmtBuffer* buffer, ULONG length, FrameRecord* record) {
  std::memset(record, 0, sizeof *record);
  record->Queue = HOSTBUS_QUEUE_MGMT;
  record->KeepBuffer = 1;
  // The record's length has 16 bits. Clamping turns 70000 into 65535, where a plain cast would
  // give 4464.
  record->Length = uint16_t(length > 0xFFFF ? 0xFFFF : length);
  record->Data = MgmtBufferMessage(buffer);
  record->Buffer = buffer;
}

// Whether a record's data lies inside the management block slot it names; its bus address.
bool HbMgmtRecordAddress(HostBusTransport* t, const FrameRecord* record, ULONG* physical) {
  auto* b = static_cast<MgmtBuffer*>(record->Buffer);
  // SlotOf compares addresses only, so it runs before the tag and kind are read; a pointer outside
  // the block is rejected without being followed.
  if (!b || SlotOf(t, b) < 0 || b->Tag != kTagMgmtBuffer || b->Kind != MGMT_BUFFER_SHARED) return false;
  const uint8_t* message = MgmtBufferMessage(b);
  // The data may start anywhere in the message area but must end inside it. Its bus address is the
  // block's bus address plus the data's offset from the block start.
  if (record->Data < message || record->Data + record->Length > message + t->MsgSize) return false;
  *physical = NdisGetPhysicalAddressLow(t->MsgBlockPhysical) + ULONG(record->Data - static_cast<uint8_t*>(t->MsgBlock));
  return true;
}

// ---- Queries ----

void HostBusCopyCounters(HostBusTransport* t, void* destination) {
  // Copies without taking the lock, so counters that change during the copy may not belong to the
  // same moment. The destination must have room for the whole structure.
  std::memcpy(destination, &t->Counters, sizeof t->Counters);
}

// Supports no requests, but answers in the same way as the other calls: the result goes to the
// completion and the return value is NDIS_STATUS_PENDING.
NDIS_STATUS HostBusPrivateRequest(HostBusTransport*, HostBusCompletion completion, void* context) {
  if (completion) completion(context, NDIS_STATUS_NOT_SUPPORTED);
  return NDIS_STATUS_PENDING;
}

BOOLEAN HostBusSoftReset(HostBusTransport* t) { return t->Pci.SoftReset == 1; }
// Vendor in the low half, device in the high half: vendor 0x1234 with device 0x5678 gives
// 0x56781234. Both are zero until HbConfigurePci has read them.
ULONG HostBusIdentity(HostBusTransport* t) { return ULONG(t->VendorId) | ULONG(t->DeviceId) << 16; }
ULONG HostBusStateBits(HostBusTransport* t) { return t->State; }
