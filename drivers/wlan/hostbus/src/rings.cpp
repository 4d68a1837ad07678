// The rings: putting entries, refilling the receive rings, submitting records, taking back
// what the radio finished, and the frame pool around them.
#include <cstring>
#include <initializer_list>

#include "hostbus_util.h"

namespace {

// The ring a HostBusHasRoom argument names.
int RoomRing(ULONG ring) { return ring == HOSTBUS_ROOM_MGMT ? RING_TX_MGMT : RING_TX_DATA; }

bool HasRoomLocked(HostBusTransport* t, int q) {
  const HostBusRing& r = t->Rings[q];
  return r.Done + r.Size > HbHostIndex(t, q);
}

// Bytes a receive frame offers the radio, and where they start.
ULONG ReceiveLength(HostBusTransport* t) {
  const ULONG usable = t->Sizes.HeadRoom + t->Sizes.MaximumFrame + t->Sizes.Trailer;
  const ULONG length = usable > t->Sizes.DataOffset ? usable - t->Sizes.DataOffset : 0;
  return length > 0xFFFF ? 0xFFFF : length;
}

// Takes the entries the radio finished on ring q (at most those in flight). Returns how many
// were taken; their buffers go to out (in ring order).
ULONG TakeFinished(HostBusTransport* t, int q, void** out) {
  HostBusRing& r = t->Rings[q];
  ULONG n = HbRadioIndex(t, q) - r.Done;
  if (n > r.InFlight) {
    // The radio says it finished entries the host never put on the ring.
    ++t->Counters.BadRingEntries;
    n = r.InFlight;
  }
  for (ULONG i = 0; i < n; ++i) {
    const ULONG slot = HbRingSlot(r, r.Done);
    out[i] = r.Slots[slot];
    r.Slots[slot] = nullptr;
    ++r.Done;
    --r.InFlight;
  }
  return n;
}

}  // namespace

bool HbReserveLowLocked(HostBusTransport* t) {
  return t->Rings[RING_RX_DATA].InFlight + t->Rings[RING_RX_MGMT].InFlight + t->FreeCount < HOSTBUS_RECEIVE_RESERVE;
}

void HbDoorbellLocked(HostBusTransport* t, ULONG value) {
  if (t->Asleep) {
    // Wake the radio first; the doorbell is rung once it says it woke.
    t->OwedDoorbells |= value;
    ++t->Counters.WakeDoorbells;
    HbWrite(t, REG_DOORBELL, DOORBELL_WAKE_UP);
    return;
  }
  HbWrite(t, REG_DOORBELL, value);
}

void HbPutLocked(HostBusTransport* t, int q, void* buffer, bool keep, ULONG physical, ULONG length, bool ring) {
  HostBusRing& r = t->Rings[q];
  const ULONG index = HbHostIndex(t, q);
  const ULONG slot = HbRingSlot(r, index);
  r.Slots[slot] = keep ? buffer : nullptr;
  r.Fragments[slot].address = physical;
  r.Fragments[slot].length = uint16_t(length);
  r.Fragments[slot].flags = 0;
  ++r.InFlight;
  __atomic_store_n(&t->Block->hostIndex[q], index + 1, __ATOMIC_RELEASE);
  if (ring) HbDoorbellLocked(t, DOORBELL_UPDATE);
}

namespace {

// Frames a refill puts per hold of the list lock.
constexpr ULONG kRefillChunk = 16;

// Takes free frames for the room on receive ring q, at most max (Lock and ListLock held).
ULONG CollectRefillLocked(HostBusTransport* t, int q, FrameDescriptor** out, ULONG max) {
  const HostBusRing& r = t->Rings[q];
  ULONG n = 0;
  while (n < max && r.Done + r.Size > HbHostIndex(t, q) + n && t->FreeFrames) {
    FrameDescriptor* d = t->FreeFrames;
    HbUnlinkFrame(&t->FreeFrames, d);
    --t->FreeCount;
    HbPushFrame(&t->UsedFrames, d);
    ++t->UsedCount;
    d->State = FRAME_STATE_IN_USE;
    out[n++] = d;
  }
  return n;
}

// Puts collected frames on receive ring q without the doorbell (Lock held).
void PutRefillLocked(HostBusTransport* t, int q, FrameDescriptor** frames, ULONG n) {
  const ULONG length = ReceiveLength(t);
  for (ULONG i = 0; i < n; ++i) {
    FrameDescriptor* d = frames[i];
    std::memset(&d->Record, 0, sizeof d->Record);
    d->Record.Buffer = d;
    d->Record.KeepBuffer = 1;
    HbPutLocked(t, q, d, true, d->AlignedPhysical + t->Sizes.DataOffset, length, false);
  }
}

}  // namespace

void HbRefillLocked(HostBusTransport* t, int q) {
  if (!(t->State & HOSTBUS_STATE_READY)) return;
  bool put = false;
  for (;;) {
    FrameDescriptor* frames[kRefillChunk];
    NdisAcquireSpinLock(&t->ListLock);
    const ULONG n = CollectRefillLocked(t, q, frames, kRefillChunk);
    NdisReleaseSpinLock(&t->ListLock);
    PutRefillLocked(t, q, frames, n);
    put = put || n != 0;
    if (n < kRefillChunk) break;
  }
  if (put) HbDoorbellLocked(t, DOORBELL_UPDATE);  // once for every buffer put
}

ULONG HostBusGetTransmitFrames(HostBusTransport* t, ULONG length, FrameRecord** out, ULONG max) {
  if (length > t->Sizes.MaximumFrame || max == 0) return 0;
  ULONG n = 0;
  NdisAcquireSpinLock(&t->Lock);
  NdisAcquireSpinLock(&t->ListLock);
  while (n < max && t->FreeFrames && !HbReserveLowLocked(t)) {
    FrameDescriptor* d = t->FreeFrames;
    HbUnlinkFrame(&t->FreeFrames, d);
    --t->FreeCount;
    HbPushFrame(&t->UsedFrames, d);
    ++t->UsedCount;
    d->State = FRAME_STATE_IN_USE;
    out[n++] = &d->Record;
  }
  if (n < max) {
    t->FramesAvailable = FALSE;
    ++t->Counters.FramesExhausted;
  }
  NdisReleaseSpinLock(&t->ListLock);
  NdisReleaseSpinLock(&t->Lock);
  for (ULONG i = 0; i < n; ++i) {
    FrameRecord* record = out[i];
    FrameDescriptor* d = HbFrameOf(record);
    std::memset(record, 0, sizeof *record);
    record->Queue = HOSTBUS_QUEUE_DATA;
    record->KeepBuffer = 1;
    record->Length = uint16_t(length);
    record->Data = d->AlignedVirtual + t->Sizes.HeadRoom;
    record->Buffer = d;
  }
  return n;
}

FrameRecord* HostBusGetTransmitFrame(HostBusTransport* t, ULONG length) {
  FrameRecord* record = nullptr;
  return HostBusGetTransmitFrames(t, length, &record, 1) ? record : nullptr;
}

namespace {

// Gives frames without an owner back to the pool: the frames go back, the receive rings take
// what they have room for, and the frames event is raised, in one hold of the locks for the
// whole run. Moving frames from the free list to the receive rings leaves the reserve as it
// was.
void FreeFrames(HostBusTransport* t, FrameDescriptor* const* frames, ULONG n) {
  FrameDescriptor* mgmt[kRefillChunk];
  FrameDescriptor* data[kRefillChunk];
  ULONG nMgmt = 0, nData = 0;
  bool freed = false;
  NdisAcquireSpinLock(&t->Lock);
  NdisAcquireSpinLock(&t->ListLock);
  for (ULONG i = 0; i < n; ++i) {
    FrameDescriptor* d = frames[i];
    if (d->State != FRAME_STATE_IN_USE) continue;
    HbUnlinkFrame(&t->UsedFrames, d);
    --t->UsedCount;
    HbPushFrame(&t->FreeFrames, d);
    ++t->FreeCount;
    d->State = FRAME_STATE_FREE;
    freed = true;
  }
  if (freed) {
    // The management ring first, as at the start: with few frames the data ring would
    // otherwise take every frame given back and the radio's replies would wait forever.
    if (t->State & HOSTBUS_STATE_READY) {
      nMgmt = CollectRefillLocked(t, RING_RX_MGMT, mgmt, kRefillChunk);
      nData = CollectRefillLocked(t, RING_RX_DATA, data, kRefillChunk);
    }
    // The reserve as it is once the collected frames are on their rings.
    const ULONG reserve = t->Rings[RING_RX_DATA].InFlight + t->Rings[RING_RX_MGMT].InFlight + t->FreeCount + nMgmt + nData;
    if (!t->FramesAvailable && reserve >= HOSTBUS_RECEIVE_RESERVE) {
      t->FramesAvailable = TRUE;
      t->Events |= HOSTBUS_EVBIT_FRAMES;
    }
  }
  NdisReleaseSpinLock(&t->ListLock);
  if (freed) {
    if (nMgmt) PutRefillLocked(t, RING_RX_MGMT, mgmt, nMgmt);
    if (nData) PutRefillLocked(t, RING_RX_DATA, data, nData);
    if (nMgmt == kRefillChunk) HbRefillLocked(t, RING_RX_MGMT);
    if (nData == kRefillChunk) HbRefillLocked(t, RING_RX_DATA);
    if (nMgmt || nData) HbDoorbellLocked(t, DOORBELL_UPDATE);
  }
  NdisReleaseSpinLock(&t->Lock);
}

}  // namespace

void HostBusFreeFrame(HostBusTransport* t, FrameRecord* record) {
  if (!record) return;
  if (record->Owner && t->Ops && t->Ops->FreeFrame) {
    t->Ops->FreeFrame(t->Card, record);
    return;
  }
  FrameDescriptor* d = HbFrameOf(record);
  FreeFrames(t, &d, 1);
}

void HostBusFreeFrames(HostBusTransport* t, FrameRecord* const* records, ULONG count) {
  FrameDescriptor* plain[HOSTBUS_MAX_RING];
  ULONG n = 0;
  for (ULONG i = 0; i < count; ++i) {
    FrameRecord* record = records[i];
    if (!record) continue;
    if (record->Owner && t->Ops && t->Ops->FreeFrame) {
      t->Ops->FreeFrame(t->Card, record);
      continue;
    }
    plain[n++] = HbFrameOf(record);
    if (n == HOSTBUS_MAX_RING) {
      FreeFrames(t, plain, n);
      n = 0;
    }
  }
  if (n) FreeFrames(t, plain, n);
}

BOOLEAN HostBusReceiveReserveLow(HostBusTransport* t) {
  NdisAcquireSpinLock(&t->Lock);
  NdisAcquireSpinLock(&t->ListLock);
  const bool low = HbReserveLowLocked(t);
  NdisReleaseSpinLock(&t->ListLock);
  NdisReleaseSpinLock(&t->Lock);
  return low;
}

BOOLEAN HostBusHasRoom(HostBusTransport* t, ULONG ring) {
  const int q = RoomRing(ring);
  NdisAcquireSpinLock(&t->Lock);
  const BOOLEAN room = HasRoomLocked(t, q);
  if (q == RING_TX_MGMT)
    t->MgmtRoom = room;
  else
    t->DataRoom = room;
  NdisReleaseSpinLock(&t->Lock);
  return room;
}

bool HbMgmtRecordAddress(HostBusTransport* t, const FrameRecord* record, ULONG* physical);

namespace {

// A data frame the radio may be given: in use, its bytes inside its own buffer. Its descriptor
// and the bus address of its first byte.
bool DataFramePlace(FrameRecord* record, FrameDescriptor** frame, ULONG* physical) {
  FrameDescriptor* d = HbFrameOf(record);
  if (d->State != FRAME_STATE_IN_USE || record->Data < d->AlignedVirtual ||
      record->Data + record->Length > d->AlignedVirtual + d->AlignedSize)
    return false;
  *frame = d;
  *physical = d->AlignedPhysical + ULONG(record->Data - d->AlignedVirtual);
  return true;
}

NDIS_STATUS Submit(HostBusTransport* t, FrameRecord* record, bool ring) {
  if (!record) return NDIS_STATUS_FAILURE;
  int q;
  ULONG physical = 0;
  void* buffer;
  if (record->Queue == HOSTBUS_QUEUE_DATA) {
    q = RING_TX_DATA;
    FrameDescriptor* d = nullptr;
    if (!DataFramePlace(record, &d, &physical)) return NDIS_STATUS_FAILURE;
    buffer = d;
  } else if (record->Queue == HOSTBUS_QUEUE_MGMT) {
    q = RING_TX_MGMT;
    if (!HbMgmtRecordAddress(t, record, &physical)) return NDIS_STATUS_FAILURE;
    buffer = record->Buffer;
  } else {
    return NDIS_STATUS_FAILURE;
  }
  NdisAcquireSpinLock(&t->Lock);
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  if (!(t->State & HOSTBUS_STATE_RUNNING)) {
    status = NDIS_STATUS_FAILURE;
  } else if (!HasRoomLocked(t, q)) {
    ++t->Counters.RingFull;
    status = NDIS_STATUS_RESOURCES;
  } else {
    HbPutLocked(t, q, buffer, record->KeepBuffer != 0, physical, record->Length, ring);
    if (!ring) t->UpdateHeld = TRUE;
  }
  NdisReleaseSpinLock(&t->Lock);
  return status;
}

}  // namespace

NDIS_STATUS HostBusSubmit(HostBusTransport* t, FrameRecord* record) { return Submit(t, record, true); }

ULONG HostBusSubmitHeldFrames(HostBusTransport* t, FrameRecord* const* records, ULONG count, NDIS_STATUS* status) {
  *status = NDIS_STATUS_SUCCESS;
  ULONG put = 0;
  NdisAcquireSpinLock(&t->Lock);
  for (; put < count; ++put) {
    FrameRecord* record = records[put];
    FrameDescriptor* d = nullptr;
    ULONG physical = 0;
    if (!record || record->Queue != HOSTBUS_QUEUE_DATA || !DataFramePlace(record, &d, &physical)) {
      *status = NDIS_STATUS_FAILURE;
      break;
    }
    const bool room = HasRoomLocked(t, RING_TX_DATA);
    t->DataRoom = room;
    if (!room) {
      *status = NDIS_STATUS_RESOURCES;
      break;
    }
    if (!(t->State & HOSTBUS_STATE_RUNNING)) {
      *status = NDIS_STATUS_FAILURE;
      break;
    }
    HbPutLocked(t, RING_TX_DATA, d, record->KeepBuffer != 0, physical, record->Length, false);
    t->UpdateHeld = TRUE;
  }
  NdisReleaseSpinLock(&t->Lock);
  return put;
}

NDIS_STATUS HostBusSubmitHeld(HostBusTransport* t, FrameRecord* record) { return Submit(t, record, false); }

void HostBusRingHeld(HostBusTransport* t) {
  NdisAcquireSpinLock(&t->Lock);
  if (t->UpdateHeld) {
    t->UpdateHeld = FALSE;
    if (t->State & HOSTBUS_STATE_RUNNING) HbDoorbellLocked(t, DOORBELL_UPDATE);
  }
  NdisReleaseSpinLock(&t->Lock);
}

// Gives back the buffers of finished or drained entries (no lock held): transmit frames
// through HostBusFreeFrame (toCard: a frame with an owner goes to the card), receive
// frames straight to the free list, management buffers to their block.
void HbRingBuffersReleased(HostBusTransport* t, void** frames, ULONG frameCount, MgmtBuffer** msgs, ULONG msgCount,
                           bool toCard) {
  for (ULONG i = 0; i < msgCount; ++i) HostBusFreeMgmtBuffer(t, msgs[i]);
  // Frames without an owner go back together, before those the card frees one by one (whose
  // completions may want frames).
  FrameDescriptor* plain[HOSTBUS_MAX_RING];
  FrameDescriptor* owned[HOSTBUS_MAX_RING];
  ULONG nPlain = 0, nOwned = 0;
  auto flush = [&] {
    if (nPlain) FreeFrames(t, plain, nPlain);
    for (ULONG i = 0; i < nOwned; ++i) HostBusFreeFrame(t, &owned[i]->Record);
    nPlain = nOwned = 0;
  };
  for (ULONG i = 0; i < frameCount; ++i) {
    auto* d = static_cast<FrameDescriptor*>(frames[i]);
    if (!toCard) d->Record.Owner = nullptr;
    if (d->Record.Owner && t->Ops && t->Ops->FreeFrame)
      owned[nOwned++] = d;
    else
      plain[nPlain++] = d;
    if (nPlain == HOSTBUS_MAX_RING || nOwned == HOSTBUS_MAX_RING) flush();
  }
  flush();
}

ULONG HostBusReclaimTransmitted(HostBusTransport* t) {
  void* sent[HOSTBUS_MAX_RING];
  NdisAcquireSpinLock(&t->Lock);
  ULONG n = 0;
  if (t->State & HOSTBUS_STATE_RUNNING) {
    n = TakeFinished(t, RING_TX_DATA, sent);
    t->Counters.DataSent += n;
  }
  NdisReleaseSpinLock(&t->Lock);
  HbRingBuffersReleased(t, sent, n, nullptr, 0, true);
  return n;
}

void HostBusProcessRings(HostBusTransport* t) {
  void* sentMsgs[HOSTBUS_MAX_RING];
  void* sentFrames[HOSTBUS_MAX_RING];
  void* received[HOSTBUS_MAX_RING];
  void* dropped[HOSTBUS_MAX_RING];
  ULONG droppedCount = 0;
  ULONG nMsgs = 0, nFrames = 0;
  FrameRecord* first = nullptr;
  FrameRecord* last = nullptr;

  NdisAcquireSpinLock(&t->RingLock);
  NdisAcquireSpinLock(&t->Lock);
  if (!(t->State & HOSTBUS_STATE_RUNNING)) {
    NdisReleaseSpinLock(&t->Lock);
    NdisReleaseSpinLock(&t->RingLock);
    return;
  }
  const bool mgmtRoomBefore = t->MgmtRoom, dataRoomBefore = t->DataRoom;
  nMsgs = TakeFinished(t, RING_TX_MGMT, sentMsgs);
  t->Counters.MgmtSent += nMsgs;
  nFrames = TakeFinished(t, RING_TX_DATA, sentFrames);
  t->Counters.DataSent += nFrames;

  ULONG taken[RING_COUNT] = {};
  const ULONG posted = ReceiveLength(t);
  for (int q : {RING_RX_MGMT, RING_RX_DATA}) {
    HostBusRing& r = t->Rings[q];
    const ULONG firstDone = r.Done;
    const ULONG n = TakeFinished(t, q, received);
    taken[q] = n;
    for (ULONG i = 0; i < n; ++i) {
      auto* d = static_cast<FrameDescriptor*>(received[i]);
      const ULONG length = r.Fragments[HbRingSlot(r, firstDone + i)].length;
      if (!d || length > posted) {
        // A length the posted buffer cannot hold: the frame is not handed on.
        ++t->Counters.BadRingEntries;
        if (d) dropped[droppedCount++] = d;
        continue;
      }
      FrameRecord* rec = &d->Record;
      const ULONG physical = d->AlignedPhysical + t->Sizes.DataOffset;
      const ULONG skew = physical % HOSTBUS_ALIGNMENT;
      uint8_t* data = d->AlignedVirtual + t->Sizes.DataOffset + skew;
      if (data + length > d->Virtual + d->Size) {
        ++t->Counters.BadRingEntries;
        dropped[droppedCount++] = d;
        continue;
      }
      rec->Next = nullptr;
      rec->Queue = q == RING_RX_MGMT ? HOSTBUS_QUEUE_MGMT : HOSTBUS_QUEUE_DATA;
      rec->KeepBuffer = 0;
      rec->Length = uint16_t(length);
      rec->Owner = rec->OwnerContext = nullptr;
      rec->Data = data;
      rec->Buffer = d;
      if (q == RING_RX_MGMT)
        ++t->Counters.MgmtReceived;
      else
        ++t->Counters.DataReceived;
      if (last)
        last->Next = rec;
      else
        first = rec;
      last = rec;
    }
  }
  if (taken[RING_RX_MGMT]) HbRefillLocked(t, RING_RX_MGMT);
  if (taken[RING_RX_DATA]) HbRefillLocked(t, RING_RX_DATA);
  if ((!mgmtRoomBefore && HasRoomLocked(t, RING_TX_MGMT)) || (!dataRoomBefore && HasRoomLocked(t, RING_TX_DATA))) {
    t->MgmtRoom = HasRoomLocked(t, RING_TX_MGMT);
    t->DataRoom = HasRoomLocked(t, RING_TX_DATA);
    t->Events |= HOSTBUS_EVBIT_ROOM;
  }
  NdisReleaseSpinLock(&t->Lock);
  if (first && t->Ops && t->Ops->Receive) t->Ops->Receive(t->Card, first, last);
  NdisReleaseSpinLock(&t->RingLock);

  HbRingBuffersReleased(t, sentFrames, nFrames, reinterpret_cast<MgmtBuffer**>(sentMsgs), nMsgs, true);
  HbRingBuffersReleased(t, dropped, droppedCount, nullptr, 0, false);
}
