// The transport object. Its tests include this header to look at rings and flags; the card
// layer sees only talvex/hostbus.h.
#pragma once

#include "talvex/hostbus.h"

// Start and alignment of the buffers the radio reads and fills.
constexpr ULONG HOSTBUS_ALIGNMENT = 4;
constexpr ULONG HOSTBUS_START_TIMEOUT_MS = 1200;
constexpr ULONG HOSTBUS_MAX_RING = 32;
// Event bits gathered for the deferred handler.
constexpr ULONG HOSTBUS_EVBIT_WOKE = 0x1;
constexpr ULONG HOSTBUS_EVBIT_SLEEP = 0x2;
constexpr ULONG HOSTBUS_EVBIT_READY = 0x10;
constexpr ULONG HOSTBUS_EVBIT_FRAMES = 0x20;
constexpr ULONG HOSTBUS_EVBIT_ROOM = 0x40;
// The radio memory the memory-access operation reaches, relative to RADIO_MEMORY_BASE.
constexpr ULONG HOSTBUS_ACCESS_LIMIT = 0x7FFFF;

// Every ring's size is a power of two (or 0 for the rings the radio does not have), so an
// index's slot is its low bits: no division for each entry put or taken back.
constexpr bool HbRingSizesArePowersOfTwo() {
  for (uint32_t size : RING_SIZE)
    if (size & (size - 1)) return false;
  return true;
}
static_assert(HbRingSizesArePowersOfTwo(), "ring slots are taken from the index's low bits");

struct HostBusRing {
  ULONG Size;
  ULONG Done;      // entries taken back from the radio
  ULONG InFlight;  // entries on the ring not yet taken back
  HostFragment* Fragments;
  void* Slots[HOSTBUS_MAX_RING];  // the buffer of each entry (FrameDescriptor or MgmtBuffer)
};

struct HostBusTransport {
  ULONG Tag;    // kTagHostBus
  ULONG State;  // HOSTBUS_STATE_*
  void* Card;
  NDIS_HANDLE AdapterHandle;
  HostBusOps* Ops;

  HostBusRing Rings[RING_COUNT];
  // The control block: the shared allocation and its aligned start.
  PVOID BlockAllocation;
  NDIS_PHYSICAL_ADDRESS BlockAllocationPhysical;
  ULONG BlockAllocationSize;
  HostControlBlock* Block;
  ULONG BlockPhysical;

  // Frames (buffer-list lock).
  NPAGED_LOOKASIDE_LIST FrameLookaside;
  BOOLEAN FrameLookasideReady;
  FrameDescriptor* FreeFrames;
  FrameDescriptor* UsedFrames;
  ULONG FreeCount;
  ULONG UsedCount;
  ULONG FrameCount;
  ULONG FrameBufferSize;
  BOOLEAN FramesAvailable;

  // Management buffers: the shared block of kind-1 slots (buffer-list lock) and the
  // lookaside list of kind-0 blocks.
  PVOID MsgBlock;
  NDIS_PHYSICAL_ADDRESS MsgBlockPhysical;
  ULONG MsgBlockSize;
  ULONG MsgSlotSize;
  ULONG MsgSlotCount;
  ULONG MsgFree;  // slot + 1 of the first free slot
  ULONG MsgUsed;  // slot + 1 of the first slot in use
  ULONG MsgFreeCount;
  NPAGED_LOOKASIDE_LIST MsgLookaside;
  BOOLEAN MsgLookasideReady;

  // Configuration from the card.
  HostBusSizes Sizes;
  ULONG NbrFrames, MinNbrFrames, NbrMsgs, MinNbrMsgs, MsgSize;
  PciParameters Pci;
  USHORT VendorId, DeviceId;

  // Bus resources.
  NDIS_PHYSICAL_ADDRESS RegisterPhysical;
  ULONG RegisterLength;
  PUCHAR Registers;
  ULONG InterruptVector, InterruptLevel;
  NDIS_MINIPORT_INTERRUPT Interrupt;

  // Radio state (transport lock).
  LONG Asleep;   // 1 at creation
  LONG Removed;  // surprise removal
  ULONG OwedDoorbells;
  ULONG Events;
  BOOLEAN DataRoom, MgmtRoom;
  BOOLEAN UpdateHeld;  // data put on ring 1 by HostBusSubmitHeld, its doorbell not yet rung
  ULONG LastIdentity;  // the identity the ISR refused

  // Start.
  HostBusCompletion StartCompletion;
  void* StartContext;
  NDIS_MINIPORT_TIMER StartTimer;
  BOOLEAN StartTimerReady;

  // A memory access waiting for the radio: direction and a copy of the data.
  ULONG AccessPending;  // 0 none, 1 read, 2 write
  ULONG AccessAddress;
  ULONG AccessLength;
  uint8_t AccessData[RADIO_WINDOW_SIZE];

  NDIS_SPIN_LOCK Lock;      // registers in sequences, owed doorbells, events, ring indices
  NDIS_SPIN_LOCK ListLock;  // frame and message lists
  NDIS_SPIN_LOCK RingLock;  // serialises HostBusProcessRings; taken before Lock
  BOOLEAN LocksReady;

  HostBusCounters Counters;
};

// The slot of a ring index (the ring's size is a power of two).
inline ULONG HbRingSlot(const HostBusRing& r, ULONG index) { return index & (r.Size - 1); }
