// The receive path: the transport's receive callback, one receive pass at a time per card,
// batches of up to 8 packets indicated in place (no copy), the pending-receive list for
// frames that found no packet, the receive filter, the connect hold on the first EAPOL frame,
// MiniportReturnPacket and the receive pools.
//
// Chains that arrive while a pass runs, and data frames that find no packet, wait on the
// pending-receive list in arrival order; the running pass takes them before it ends, and a
// returned packet starts a pass over them. Management messages never wait for a packet.
//
// MiniportReturnPacket takes no lock: the packet's record goes onto an interlocked list, and
// the list is taken back in one go (buffers to their pool, frames to the transport in one hold
// of its locks, the records onto the spare list in one hold of the receive lock) by the next
// receive pass, or by the return that leaves no packet with the protocols, that brings the
// list to a batch, or that finds frames waiting for packets.
//
// A record keeps its packet: a packet that came back is emptied (its buffer unchained, its
// out-of-band data cleared) and waits with its record on the spare list for the next frame, so
// a frame takes no packet from the pool and gives none back. Every record is on the data
// path's list of records, which the release walks to free them with their packets; nothing
// else needs a list of the packets out, so an indication takes no lock. The transport's
// receive frames are few and stay where they are, so the buffer that describes a frame's data
// is kept for the next time that frame comes (only its length changes); those buffers are
// freed with the data path.
#include <cstddef>
#include <cstring>

#include "driver_internal.h"
#include "talvex/datapath.h"
#include "talvex/link.h"

namespace {

// DataPathState::ReturnCounts: one record on the returned list, and the mask of the packets
// out with the protocols.
constexpr ULONGLONG kOneReturned = 1ull << 32;
constexpr ULONGLONG kOutMask = kOneReturned - 1;

// How long the release waits for the protocols to return packets: this many 10-us sleeps.
constexpr ULONG kReleaseWaitRounds = 100000;

ReceiveRecord* recordOf(PNDIS_PACKET packet) {
  ReceiveRecord* record;
  std::memcpy(&record, packet->MiniportReserved, sizeof record);
  return record;
}
void setRecord(PNDIS_PACKET packet, ReceiveRecord* record) {
  std::memcpy(packet->MiniportReserved, &record, sizeof record);
}

// Appends a chain (ended by a null Next) to the pending list (receive lock held).
void appendPendingLocked(DataPathState& d, FrameRecord* chain) {
  for (FrameRecord* r = chain; r; r = r->Next) {
    ++d.PendingCount;
    if (r->Next == nullptr) {
      if (d.PendingTail)
        d.PendingTail->Next = chain;
      else
        d.PendingHead = chain;
      d.PendingTail = r;
    }
  }
}

// Puts an older chain back in front of the pending list (receive lock held).
void prependPendingLocked(DataPathState& d, FrameRecord* chain, FrameRecord* tail, ULONG count) {
  if (chain == nullptr) return;
  tail->Next = d.PendingHead;
  d.PendingHead = chain;
  if (d.PendingTail == nullptr) d.PendingTail = tail;
  d.PendingCount += count;
}

// Empties a record's packet for the next frame: its buffer is unchained (and freed unless it
// is kept for the frame), and the packet is left as the pool hands one out.
void emptyRecordPacket(ReceiveRecord* record) {
  PNDIS_PACKET packet = record->Packet;
  if (packet == nullptr) return;
  PNDIS_BUFFER buffer = nullptr;
  NdisUnchainBufferAtFront(packet, &buffer);
  if (buffer && !record->BufferKept) NdisFreeBuffer(buffer);
  record->BufferKept = FALSE;
  NdisReinitializePacket(packet);
  packet->Private.Flags = 0;
  std::memset(NDIS_OOB_DATA_FROM_PACKET(packet), 0, sizeof(NDIS_PACKET_OOB_DATA));
  setRecord(packet, nullptr);
}

// Gives a record's frame back to the transport and empties its packet; the record keeps it.
void releaseRecordParts(CardContext* card, ReceiveRecord* record) {
  emptyRecordPacket(record);
  if (record->Frame) HostBusFreeFrame(card->Transport, record->Frame);
  record->Frame = nullptr;
}

ReceiveRecord* recordOfLink(PSINGLE_LIST_ENTRY link) {
  return reinterpret_cast<ReceiveRecord*>(reinterpret_cast<uint8_t*>(link) - offsetof(ReceiveRecord, ReturnLink));
}

// Takes the returned list (no lock held): each record's packet is emptied and the frames go
// to the transport, in one call for them all. The records come back linked by ReturnLink, for
// the spare list (takeBackLocked).
PSINGLE_LIST_ENTRY reclaimReturned(CardContext* card) {
  DataPathState& d = card->Data;
  PSINGLE_LIST_ENTRY list = NdisInterlockedFlushSList(&d.Returned);
  if (list == nullptr) return nullptr;
  constexpr ULONG kChunk = 32;
  FrameRecord* frames[kChunk];
  ULONG nFrames = 0;
  ULONG taken = 0;
  for (PSINGLE_LIST_ENTRY e = list; e; e = e->Next) {
    ReceiveRecord* record = recordOfLink(e);
    emptyRecordPacket(record);
    if (record->Frame) {
      frames[nFrames++] = record->Frame;
      record->Frame = nullptr;
      if (nFrames == kChunk) {
        HostBusFreeFrames(card->Transport, frames, nFrames);
        nFrames = 0;
      }
    }
    ++taken;
  }
  if (nFrames) HostBusFreeFrames(card->Transport, frames, nFrames);
  __atomic_sub_fetch(&d.ReturnCounts, ULONGLONG(taken) * kOneReturned, __ATOMIC_SEQ_CST);
  return list;
}

// Puts a record on a list of spare ones.
void pushSpare(ReceiveRecord** spare, ReceiveRecord* record) {
  record->Next = *spare;
  *spare = record;
}

// Gives a record's frame back to the transport and empties its packet; the record joins
// `spare` with it.
void releaseRecord(CardContext* card, ReceiveRecord* record, ReceiveRecord** spare) {
  releaseRecordParts(card, record);
  pushSpare(spare, record);
}

// The records reclaimReturned gave back join the spare list (receive lock held).
void takeBackLocked(DataPathState& d, PSINGLE_LIST_ENTRY list) {
  while (list) {
    PSINGLE_LIST_ENTRY next = list->Next;
    list->Next = nullptr;
    pushSpare(&d.SpareRecords, recordOfLink(list));
    list = next;
  }
}

// A packet indicated with NDIS_STATUS_RESOURCES, the pass's again once the indication
// returned: its record joins the pass's spares.
void returnPacket(CardContext* card, PNDIS_PACKET packet, ReceiveRecord** spare) {
  ReceiveRecord* record = recordOf(packet);
  if (record == nullptr || record->Packet != packet) return;
  releaseRecord(card, record, spare);
}

void countReceived(DataPathCounters& c, const uint8_t* frame, ULONG length) {
  ++c.FramesReceived;
  if (frame[0] == 0xFF && frame[1] == 0xFF) {
    ++c.BroadcastFramesReceived;
    c.BroadcastBytesReceived += length;
  } else if (frame[0] & 1) {
    ++c.MulticastFramesReceived;
    c.MulticastBytesReceived += length;
  } else {
    ++c.DirectedFramesReceived;
    c.DirectedBytesReceived += length;
  }
}

// The slot of the kept buffers where a frame's data address starts its search.
ULONG keptSlot(const uint8_t* data) {
  constexpr ULONG kSlots = 2 * kReceiveBuffersKept;
  static_assert((kSlots & (kSlots - 1)) == 0, "a power of two");
  return ULONG((uint64_t(reinterpret_cast<uintptr_t>(data)) * 0x9E3779B97F4A7C15ull) >> 32) & (kSlots - 1);
}

// A buffer over a frame's data (a receive pass): the one kept for the frame, its length set,
// or a new one from the pool, kept for the frame while there is room. Null when the pool has
// none.
PNDIS_BUFFER frameBuffer(DataPathState& d, const uint8_t* data, ULONG length, BOOLEAN* kept) {
  constexpr ULONG kMask = 2 * kReceiveBuffersKept - 1;
  ULONG slot = keptSlot(data);
  while (d.KeptBuffers[slot].Data != nullptr) {
    if (d.KeptBuffers[slot].Data == data) {
      NdisAdjustBufferLength(d.KeptBuffers[slot].Buffer, length);
      *kept = TRUE;
      return d.KeptBuffers[slot].Buffer;
    }
    slot = (slot + 1) & kMask;
  }
  PNDIS_BUFFER buffer = nullptr;
  NDIS_STATUS s = NDIS_STATUS_FAILURE;
  NdisAllocateBuffer(&s, &buffer, d.BufferPool, const_cast<uint8_t*>(data), length);
  if (s != NDIS_STATUS_SUCCESS || buffer == nullptr) return nullptr;
  *kept = d.KeptBufferCount < kReceiveBuffersKept ? TRUE : FALSE;
  if (*kept) {
    d.KeptBuffers[slot] = KeptReceiveBuffer{data, buffer};
    ++d.KeptBufferCount;
  }
  return buffer;
}

// Frees the buffers kept for frames (no pass runs).
void freeKeptBuffers(DataPathState& d) {
  for (KeptReceiveBuffer& k : d.KeptBuffers) {
    if (k.Buffer) NdisFreeBuffer(k.Buffer);
    k = KeptReceiveBuffer{nullptr, nullptr};
  }
  d.KeptBufferCount = 0;
}

bool eapolForStation(const CardContext* card, const uint8_t* frame, ULONG length) {
  return length >= 19 && frame[12] == 0x88 && frame[13] == 0x8E && std::memcmp(frame, card->CurrentMac, 6) == 0;
}

// A new record with a packet of the pool, on the list of records (a receive pass); null when
// the pool has no packet left or no record can be had.
ReceiveRecord* newRecord(CardContext* card) {
  DataPathState& d = card->Data;
  PNDIS_PACKET packet = nullptr;
  NDIS_STATUS s = NDIS_STATUS_RESOURCES;
  NdisAllocatePacket(&s, &packet, d.PacketPool);
  if (s != NDIS_STATUS_SUCCESS || packet == nullptr) return nullptr;
  auto* record = static_cast<ReceiveRecord*>(NdisAllocateFromNPagedLookasideList(&d.Records));
  if (record == nullptr) {
    NdisFreePacket(packet);
    return nullptr;
  }
  std::memset(record, 0, sizeof *record);
  record->Packet = packet;
  record->AllNext = d.AllRecords;
  d.AllRecords = record;
  return record;
}

// Indicates a batch of records that hold a packet each; records that come free join `spare`.
void indicateBatch(CardContext* card, ReceiveRecord** records, ULONG n, ReceiveRecord** spare) {
  DataPathState& d = card->Data;
  PNDIS_PACKET packets[kReceiveBatch];
  NDIS_STATUS statuses[kReceiveBatch];
  ULONG m = 0;
  // The frames' reserve, looked at once for the batch.
  const NDIS_STATUS status = HostBusReceiveReserveLow(card->Transport) ? NDIS_STATUS_RESOURCES : NDIS_STATUS_SUCCESS;
  for (ULONG i = 0; i < n; ++i) {
    ReceiveRecord* record = records[i];
    FrameRecord* frame = record->Frame;
    const uint8_t* data = frame->Data;
    const ULONG length = frame->Length;
    if (!ReceiveFilterAccepts(card, data, length)) {
      ++d.Counters.ReceiveDropped;
      releaseRecord(card, record, spare);
      continue;
    }
    if (card->Link.ConnectHold && eapolForStation(card, data, length)) {
      card->Link.ConnectHold = FALSE;
      card->Link.LinkFlags &= ~LINK_FLAG_CONNECT_HOLD;
      if (card->Adapter) IndicateMediaState(card->Adapter, MEDIA_CONNECT_AGAIN);
    }
    if (card->Link.EapolLogging && eapolForStation(card, data, length)) {
      const bool body = data[16] != 0 || data[17] != 0;
      EventRingAdd(card, EVENT_CATEGORY_EAPOL_RECEIVED, data[15], body && length >= 20 ? data[18] : 0, 0, 0);
    }
    BOOLEAN kept = FALSE;
    PNDIS_BUFFER buffer = frameBuffer(d, data, length, &kept);
    if (buffer == nullptr) {
      ++d.Counters.ReceiveDropped;
      releaseRecord(card, record, spare);
      continue;
    }
    PNDIS_PACKET packet = record->Packet;
    NdisChainBufferAtFront(packet, buffer);
    record->BufferKept = kept;
    setRecord(packet, record);
    NDIS_SET_PACKET_HEADER_SIZE(packet, kEthernetHeader);
    NDIS_SET_PACKET_STATUS(packet, status);
    countReceived(d.Counters, data, length);
    packets[m] = packet;
    statuses[m] = status;
    ++m;
  }
  if (m == 0) return;
  // Packets the protocols may keep come back through MiniportReturnPacket.
  if (status != NDIS_STATUS_RESOURCES) __atomic_add_fetch(&d.ReturnCounts, ULONGLONG(m), __ATOMIC_SEQ_CST);
  NdisMIndicateReceivePacket(card->AdapterHandle, packets, m);
  ++d.Counters.ReceiveIndications;
  d.Counters.PacketsIndicated += m;
  // The protocols copied what was indicated with NDIS_STATUS_RESOURCES: it is ours again.
  for (ULONG i = 0; i < m; ++i)
    if (statuses[i] == NDIS_STATUS_RESOURCES) {
      ++d.Counters.ResourcesIndicated;
      returnPacket(card, packets[i], spare);
    }
}

// Works through a chain: management messages to the reply dispatch, data frames in batches.
// Data frames that find no packet, and every data frame after them, are handed back in order.
// Records come from `spare` first, and records that come free during the pass join it.
FrameRecord* processChain(CardContext* card, FrameRecord* work, FrameRecord** deferredTail, ULONG* deferredCount,
                          ReceiveRecord** spare) {
  DataPathState& d = card->Data;
  ReceiveRecord* batch[kReceiveBatch];
  ULONG n = 0;
  bool starved = false;
  FrameRecord* deferred = nullptr;
  *deferredTail = nullptr;
  *deferredCount = 0;
  for (FrameRecord* r = work; r;) {
    FrameRecord* next = r->Next;
    r->Next = nullptr;
    if (r->Queue == HOSTBUS_QUEUE_MGMT) {
      if (r->Data) CardRequestReply(&card->Requests, r->Data, r->Length);
      HostBusFreeFrame(card->Transport, r);
      r = next;
      continue;
    }
    ReceiveRecord* record = nullptr;
    PNDIS_PACKET packet = nullptr;
    if (!starved) {
      if (ReceiveRecord* r0 = *spare) {  // a spare record holds its packet
        *spare = r0->Next;
        record = r0;
        packet = r0->Packet;
      } else {
        record = newRecord(card);
        packet = record ? record->Packet : nullptr;
      }
    }
    if (packet == nullptr) {
      if (!starved) __atomic_store_n(&d.Starved, 1, __ATOMIC_SEQ_CST);  // returns look at the pass from now on
      starved = true;
      d.PacketsAvailable = FALSE;
      ++d.Counters.ReceivePending;
      if (*deferredTail)
        (*deferredTail)->Next = r;
      else
        deferred = r;
      *deferredTail = r;
      ++*deferredCount;
      r = next;
      continue;
    }
    d.PacketsAvailable = TRUE;
    record->Next = nullptr;
    record->Frame = r;
    record->BufferKept = FALSE;
    batch[n++] = record;
    if (n == kReceiveBatch) {
      indicateBatch(card, batch, n, spare);
      n = 0;
    }
    r = next;
  }
  if (n) indicateBatch(card, batch, n, spare);
  return deferred;
}

// One receive pass at a time: a chain handed in while a pass runs joins the pending list and
// the running pass takes it before it ends.
void receivePass(CardContext* card, FrameRecord* chain) {
  DataPathState& d = card->Data;
  // Packets returned since the last look serve this pass.
  PSINGLE_LIST_ENTRY back = reclaimReturned(card);
  NdisAcquireSpinLock(&d.ReceiveLock);
  takeBackLocked(d, back);
  if (chain) appendPendingLocked(d, chain);
  if (d.ReceiveBusy) {
    d.ReceiveAgain = TRUE;
    NdisReleaseSpinLock(&d.ReceiveLock);
    return;
  }
  d.ReceiveBusy = TRUE;
  bool retried = false;
  for (;;) {
    d.ReceiveAgain = FALSE;
    FrameRecord* work = d.PendingHead;
    d.PendingHead = d.PendingTail = nullptr;
    d.PendingCount = 0;
    ReceiveRecord* spare = d.SpareRecords;
    d.SpareRecords = nullptr;
    NdisReleaseSpinLock(&d.ReceiveLock);
    FrameRecord* tail = nullptr;
    ULONG count = 0;
    FrameRecord* deferred = processChain(card, work, &tail, &count, &spare);
    NdisAcquireSpinLock(&d.ReceiveLock);
    prependPendingLocked(d, deferred, tail, count);
    while (spare) {  // back for the next pass
      ReceiveRecord* next = spare->Next;
      pushSpare(&d.SpareRecords, spare);
      spare = next;
    }
    // Packets that came back while the pass ran asked for this (MiniportReturnPacket).
    if (d.ReceiveAgain) continue;
    if (d.PendingCount == 0) {
      __atomic_store_n(&d.Starved, 0, __ATOMIC_SEQ_CST);
      break;
    }
    // Frames wait. A packet returned while the pass ran, whose return has not looked at the
    // pass (the Starved flag) yet: look once more rather than leave the frames to that return.
    if (retried) break;
    const bool returned = (__atomic_load_n(&d.ReturnCounts, __ATOMIC_SEQ_CST) >> 32) != 0;
    if (!returned && d.SpareRecords == nullptr && NdisPacketPoolUsage(d.PacketPool) >= kReceivePoolSize) break;
    retried = true;
    if (returned) {
      NdisReleaseSpinLock(&d.ReceiveLock);
      back = reclaimReturned(card);
      NdisAcquireSpinLock(&d.ReceiveLock);
      takeBackLocked(d, back);
    }
  }
  d.ReceiveBusy = FALSE;
  NdisReleaseSpinLock(&d.ReceiveLock);
}

}  // namespace

// ---- Receive filter ------------------------------------------------------------------------

BOOLEAN ReceiveFilterAccepts(const CardContext* card, const uint8_t* frame, ULONG length) {
  if (length < kEthernetHeader || card->DisconnectIndicated) return FALSE;
  const DataPathState& d = card->Data;
  const ULONG filter = d.PacketFilter;
  if (filter & NDIS_PACKET_TYPE_PROMISCUOUS) return TRUE;
  if (!(frame[0] & 1))
    return (filter & NDIS_PACKET_TYPE_DIRECTED) && std::memcmp(frame, card->CurrentMac, 6) == 0 ? TRUE : FALSE;
  if (frame[0] == 0xFF && frame[1] == 0xFF) return (filter & NDIS_PACKET_TYPE_BROADCAST) ? TRUE : FALSE;
  if (filter & NDIS_PACKET_TYPE_ALL_MULTICAST) return TRUE;
  if (!(filter & NDIS_PACKET_TYPE_MULTICAST)) return FALSE;
  const ULONG count = d.MulticastCount < kMulticastEntries ? d.MulticastCount : kMulticastEntries;
  if (count == 0) return TRUE;
  for (ULONG i = 0; i < count; ++i)
    if (std::memcmp(frame, d.Multicast[i], 6) == 0) return TRUE;
  return FALSE;
}

// ---- Entries -------------------------------------------------------------------------------

void CardReceive(void* context, FrameRecord* first, FrameRecord* last) {
  auto* card = static_cast<CardContext*>(context);
  if (first == nullptr) return;
  if (last) last->Next = nullptr;
  if (!card->Data.LockReady) {  // no data path: management messages only
    for (FrameRecord* r = first; r;) {
      FrameRecord* next = r->Next;
      if (r->Queue == HOSTBUS_QUEUE_MGMT && r->Data) CardRequestReply(&card->Requests, r->Data, r->Length);
      HostBusFreeFrame(card->Transport, r);
      r = next;
    }
    return;
  }
  receivePass(card, first);
}

VOID MiniportReturnPacket(NDIS_HANDLE context, PNDIS_PACKET packet) {
  auto* adapter = static_cast<RadioAdapter*>(context);
  if (adapter == nullptr || adapter->Tag != kTagAdapter || adapter->Card == nullptr || packet == nullptr) return;
  CardContext* card = adapter->Card;
  DataPathState& d = card->Data;
  ReceiveRecord* record = recordOf(packet);
  if (record == nullptr || record->Packet != packet) return;
  setRecord(packet, nullptr);  // a second return of the packet finds no record
  NdisInterlockedPushEntrySList(&d.Returned, &record->ReturnLink, &d.ReceiveLock);
  // One more on the list, one fewer out.
  const ULONGLONG counts = __atomic_add_fetch(&d.ReturnCounts, kOneReturned - 1, __ATOMIC_SEQ_CST);
  const ULONGLONG out = counts & kOutMask, waiting = counts >> 32;
  // The list waits for more while the protocols hold other packets, it is short of a batch and
  // no frame waits for a packet (a pass that finds none sets Starved before it looks at the
  // list a last time, so one of the two sees the other).
  if (out > 0 && waiting < kReceiveBatch && !__atomic_load_n(&d.Starved, __ATOMIC_SEQ_CST)) return;
  PSINGLE_LIST_ENTRY back = reclaimReturned(card);
  NdisAcquireSpinLock(&d.ReceiveLock);
  takeBackLocked(d, back);
  // A pass that runs now may already have found no packet for frames it holds off the
  // pending list: it passes again before it ends, so the packet cannot come back unseen.
  bool resume = false;
  if (d.ReceiveBusy)
    d.ReceiveAgain = TRUE;
  else
    resume = !d.PacketsAvailable && d.PendingCount != 0;
  NdisReleaseSpinLock(&d.ReceiveLock);
  if (resume) receivePass(card, nullptr);
}

// ---- Life ----------------------------------------------------------------------------------

NDIS_STATUS DataPathInit(CardContext* card) {
  DataPathState& d = card->Data;
  NdisAllocateSpinLock(&d.ReceiveLock);
  NdisInitializeSListHead(&d.Returned);
  d.ReturnCounts = 0;
  d.Starved = 0;
  d.SpareRecords = nullptr;
  d.AllRecords = nullptr;
  d.LockReady = TRUE;
  NdisInitializeNPagedLookasideList(&d.Records, nullptr, nullptr, 0, sizeof(ReceiveRecord), kTagReceiveRecord, 0);
  d.RecordsReady = TRUE;
  d.PacketsAvailable = TRUE;
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  NdisAllocatePacketPool(&status, &d.PacketPool, kReceivePoolSize, 4 * sizeof(PVOID));
  if (status != NDIS_STATUS_SUCCESS) {
    d.PacketPool = nullptr;
    return NDIS_STATUS_RESOURCES;
  }
  NdisAllocateBufferPool(&status, &d.BufferPool, kReceivePoolSize + kReceiveBuffersKept);
  if (status != NDIS_STATUS_SUCCESS) {
    d.BufferPool = nullptr;
    return NDIS_STATUS_RESOURCES;
  }
  return NDIS_STATUS_SUCCESS;
}

void DataPathRelease(CardContext* card) {
  DataPathState& d = card->Data;
  if (!d.LockReady) return;
  // The protocols give back what they hold; the wrapper returns it on its own thread.
  // Packets returned meanwhile wait on the returned list: they are taken back each round.
  for (ULONG i = 0; i < kReleaseWaitRounds; ++i) {
    PSINGLE_LIST_ENTRY back = reclaimReturned(card);
    NdisAcquireSpinLock(&d.ReceiveLock);
    takeBackLocked(d, back);
    NdisReleaseSpinLock(&d.ReceiveLock);
    if (ReceivePacketsHeld(d) == 0) break;
    NdisMSleep(10);
  }
  PSINGLE_LIST_ENTRY back = reclaimReturned(card);
  NdisAcquireSpinLock(&d.ReceiveLock);
  takeBackLocked(d, back);
  FrameRecord* pending = d.PendingHead;
  d.PendingHead = d.PendingTail = nullptr;
  d.PendingCount = 0;
  d.SpareRecords = nullptr;
  ReceiveRecord* records = d.AllRecords;
  d.AllRecords = nullptr;
  NdisReleaseSpinLock(&d.ReceiveLock);
  // No return runs any more (the wrapper halts an adapter only after them). Every record goes,
  // with its packet: spare ones, one pushed after the last look (its frame still with it), and
  // one never returned (the adapter is going, so are its packets).
  NdisInterlockedFlushSList(&d.Returned);
  d.ReturnCounts = 0;
  d.Starved = 0;
  while (records) {
    ReceiveRecord* next = records->AllNext;
    releaseRecordParts(card, records);
    if (records->Packet) NdisFreePacket(records->Packet);
    NdisFreeToNPagedLookasideList(&d.Records, records);
    records = next;
  }
  freeKeptBuffers(d);
  while (pending) {
    FrameRecord* next = pending->Next;
    if (card->Transport) HostBusFreeFrame(card->Transport, pending);
    pending = next;
  }
  if (d.BufferPool) NdisFreeBufferPool(d.BufferPool);
  if (d.PacketPool) NdisFreePacketPool(d.PacketPool);
  d.BufferPool = d.PacketPool = nullptr;
  if (d.RecordsReady) NdisDeleteNPagedLookasideList(&d.Records);
  d.RecordsReady = FALSE;
  NdisFreeSpinLock(&d.ReceiveLock);
  d.LockReady = FALSE;
}
