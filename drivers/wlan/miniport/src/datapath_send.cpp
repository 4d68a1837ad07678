// The send path: MiniportSendPackets, the adapter's four send queues with their in-flight
// limits, the drain that copies queued packets into transport frames, send completion, the
// flush, and the transport's free-frame callback.
//
// A packet is copied once into a frame of the transport and completed as soon as its data
// has been copied (the frame goes on to the ring, or waits on the card's list for ring room).
// Packets that are dropped complete with a failure status: NDIS_STATUS_INVALID_PACKET for a
// length outside 14..1514, NDIS_STATUS_NO_CABLE while the link is down or the disconnect is
// indicated, NDIS_STATUS_REQUEST_ABORTED when a flush takes them off their queue,
// NDIS_STATUS_FAILURE when the transport no longer runs.
#include <cstring>

#include "driver_internal.h"
#include "talvex/datapath.h"
#include "talvex/link.h"

namespace {

// The packet's MiniportReserved area while it is on a send queue: the next packet, then the
// queue it was put on.
PNDIS_PACKET nextOf(PNDIS_PACKET packet) {
  PNDIS_PACKET next;
  std::memcpy(&next, packet->MiniportReserved, sizeof next);
  return next;
}
void setNext(PNDIS_PACKET packet, PNDIS_PACKET next) { std::memcpy(packet->MiniportReserved, &next, sizeof next); }
ULONG queueOf(PNDIS_PACKET packet) {
  ULONG_PTR q;
  std::memcpy(&q, packet->MiniportReserved + sizeof(PVOID), sizeof q);
  return q < kSendQueues ? ULONG(q) : 0;
}
void setQueue(PNDIS_PACKET packet, ULONG q) {
  ULONG_PTR value = q;
  std::memcpy(packet->MiniportReserved + sizeof(PVOID), &value, sizeof value);
}

bool linkUsable(const CardContext* card) {
  return !card->DisconnectIndicated && !(__atomic_load_n(&card->Refusal, __ATOMIC_SEQ_CST) & kCardRefuseLinkDown);
}

// Copies a packet's buffers into dest (at most room bytes); the bytes copied.
ULONG copyPacket(PNDIS_PACKET packet, uint8_t* dest, ULONG room) {
  PNDIS_BUFFER buffer = nullptr;
  NdisQueryPacket(packet, nullptr, nullptr, &buffer, nullptr);
  ULONG copied = 0;
  while (buffer && copied < room) {
    PVOID va = nullptr;
    UINT length = 0;
    NdisQueryBuffer(buffer, &va, &length);
    ULONG n = length < room - copied ? length : room - copied;
    if (va && n) std::memcpy(dest + copied, va, n);
    copied += n;
    NdisGetNextBuffer(buffer, &buffer);
  }
  return copied;
}

// The first bytes of a packet, for the queue choice.
ULONG packetHead(PNDIS_PACKET packet, uint8_t* head, ULONG room) { return copyPacket(packet, head, room); }

void completeAtOnce(RadioAdapter* adapter, PNDIS_PACKET packet, NDIS_STATUS status) {
  if (CardContext* card = adapter->Card) {
    __atomic_add_fetch(&card->Data.Counters.SendsCompleted, 1, __ATOMIC_RELAXED);
    if (status != NDIS_STATUS_SUCCESS) __atomic_add_fetch(&card->Data.Counters.SendFailures, 1, __ATOMIC_RELAXED);
  }
  NDIS_SET_PACKET_STATUS(packet, status);
  NdisMSendComplete(adapter->AdapterHandle, packet, status);
}

// Appends a packet to its queue (adapter lock held): whether the queue was empty.
bool enqueueLocked(RadioAdapter* adapter, PNDIS_PACKET packet, ULONG q) {
  SendQueue& queue = adapter->Queues[q];
  setNext(packet, nullptr);
  setQueue(packet, q);
  const bool wasEmpty = queue.Head == nullptr;
  if (queue.Tail)
    setNext(queue.Tail, packet);
  else
    queue.Head = packet;
  queue.Tail = packet;
  ++adapter->Queued;
  return wasEmpty;
}

PNDIS_PACKET dequeueLocked(RadioAdapter* adapter, ULONG q) {
  SendQueue& queue = adapter->Queues[q];
  PNDIS_PACKET packet = queue.Head;
  if (packet == nullptr) return nullptr;
  queue.Head = nextOf(packet);
  if (queue.Head == nullptr) queue.Tail = nullptr;
  --adapter->Queued;
  return packet;
}

void countSent(DataPathCounters& c, const uint8_t* frame, ULONG length) {
  ++c.FramesSent;
  if (frame[0] == 0xFF && frame[1] == 0xFF) {
    ++c.BroadcastFramesSent;
    c.BroadcastBytesSent += length;
  } else if (frame[0] & 1) {
    ++c.MulticastFramesSent;
    c.MulticastBytesSent += length;
  } else {
    ++c.DirectedFramesSent;
    c.DirectedBytesSent += length;
  }
}

// The EAPOL test of the send and receive paths: EtherType 0x888E and at least 19 bytes.
bool isEapol(const uint8_t* frame, ULONG length) { return length >= 19 && frame[12] == 0x88 && frame[13] == 0x8E; }

// Packets put on the ring with one doorbell before they complete (without QoS; with it each
// packet completes before the next is taken, as the in-flight limits count completions).
constexpr ULONG kDrainChunk = 32;

// Copies the packet into the frame: NDIS_STATUS_SUCCESS when the frame is ready for the data
// ring, otherwise the packet's final status (the frame is freed).
NDIS_STATUS buildFrame(CardContext* card, PNDIS_PACKET packet, FrameRecord* frame) {
  if (!linkUsable(card)) {
    HostBusFreeFrame(card->Transport, frame);
    return NDIS_STATUS_NO_CABLE;
  }
  const ULONG length = copyPacket(packet, frame->Data, kMaximumSendLength);
  if (length < kEthernetHeader) {
    HostBusFreeFrame(card->Transport, frame);
    return NDIS_STATUS_INVALID_PACKET;
  }
  const uint8_t* data = frame->Data;
  countSent(card->Data.Counters, data, length);
  if (card->Link.EapolLogging && isEapol(data, length)) {
    const bool body = data[16] != 0 || data[17] != 0;
    EventRingAdd(card, EVENT_CATEGORY_EAPOL_SENT, data[15], body && length >= 20 ? data[18] : 0, 0, 0);
  }
  frame->Queue = HOSTBUS_QUEUE_DATA;
  frame->KeepBuffer = 1;
  frame->Length = uint16_t(length);
  return NDIS_STATUS_SUCCESS;
}

// Builds the frames of a chunk and puts them on the data ring in one submission; those the
// ring has no room for, even after the frames the radio sent are taken back, wait on the
// card's list for it. The doorbell is left to the caller
// (HostBusRingHeld). statuses: each packet's final status.
void buildAndSend(CardContext* card, PNDIS_PACKET* packets, FrameRecord** frames, NDIS_STATUS* statuses, ULONG n) {
  FrameRecord* ready[kDrainChunk];
  ULONG slot[kDrainChunk];
  ULONG m = 0;
  for (ULONG i = 0; i < n; ++i) {
    statuses[i] = buildFrame(card, packets[i], frames[i]);
    if (statuses[i] == NDIS_STATUS_SUCCESS) {
      slot[m] = i;
      ready[m++] = frames[i];
    }
  }
  bool reclaimed = false;
  for (ULONG i = 0; i < m;) {
    NDIS_STATUS why = NDIS_STATUS_SUCCESS;
    i += HostBusSubmitHeldFrames(card->Transport, ready + i, m - i, &why);
    if (i == m) break;
    // The ring is full: the radio hears of what is on it, and the frames it has sent by then
    // make room for the rest.
    if (why == NDIS_STATUS_RESOURCES && !reclaimed) {
      reclaimed = true;
      HostBusRingHeld(card->Transport);
      if (HostBusReclaimTransmitted(card->Transport) != 0) continue;
    }
    if (why == NDIS_STATUS_RESOURCES) {
      for (; i < m; ++i) {
        ++card->Data.Counters.FramesWaiting;
        CardAppendWaiting(card, ready[i]);
      }
      // The ring filled before the submission (the deferred work sent waiting frames
      // meanwhile), or emptied since: look again, so that the transport either knows the ring
      // is full and reports room, or the frames go now. Otherwise they could wait for a report
      // of room that never comes.
      if (HostBusHasRoom(card->Transport, HOSTBUS_ROOM_DATA)) CardSendWaiting(card);
      break;
    }
    HostBusFreeFrame(card->Transport, ready[i]);
    statuses[slot[i]] = NDIS_STATUS_FAILURE;
    ++i;
  }
}

// Completes the packets of a drained chunk: their queues' in-flight counts drop under one hold
// of the lock, each completes, and the queues are drained once more.
void completeChunk(RadioAdapter* adapter, PNDIS_PACKET* packets, const NDIS_STATUS* statuses, ULONG n) {
  NdisAcquireSpinLock(&adapter->Lock);
  for (ULONG i = 0; i < n; ++i) {
    const ULONG q = queueOf(packets[i]);
    if (adapter->InFlight[q] > 0) --adapter->InFlight[q];
  }
  NdisReleaseSpinLock(&adapter->Lock);
  for (ULONG i = 0; i < n; ++i) completeAtOnce(adapter, packets[i], statuses[i]);
  AdapterSendDrain(adapter);
}

// One pass over the queues: 0 first. Queues 1-3 hold packets only while QoS is on, but a
// pass serves them whatever the flag says now, so nothing stays behind when it goes off.
// The frames of a chunk go to the radio with one doorbell, rung before the chunk's packets
// complete (the completions call into the protocols).
void drainPass(RadioAdapter* adapter) {
  CardContext* card = adapter->Card;
  for (ULONG q = 0; q < kSendQueues; ++q) {
    for (bool more = true; more;) {
      PNDIS_PACKET packets[kDrainChunk];
      NDIS_STATUS statuses[kDrainChunk];
      FrameRecord* frames[kDrainChunk];
      // How many packets the chunk can take (with QoS one, as long as the queue is under its
      // limit), then that many frames, then the packets, each step in one hold of its lock.
      NdisAcquireSpinLock(&adapter->Lock);
      ULONG want = 0;
      if (!(adapter->Qos && adapter->InFlight[q] >= adapter->InFlightLimit[q])) {
        const ULONG most = adapter->Qos ? 1 : kDrainChunk;
        for (PNDIS_PACKET p = adapter->Queues[q].Head; p && want < most; p = nextOf(p)) ++want;
      }
      NdisReleaseSpinLock(&adapter->Lock);
      if (want == 0) break;
      // None free, or the receive reserve: the next queue.
      const ULONG got = HostBusGetTransmitFrames(card->Transport, kMaximumSendLength, frames, want);
      ULONG n = 0;
      NdisAcquireSpinLock(&adapter->Lock);
      while (n < got) {
        if (adapter->Qos && adapter->InFlight[q] >= adapter->InFlightLimit[q]) break;
        PNDIS_PACKET packet = dequeueLocked(adapter, q);
        if (packet == nullptr) break;  // taken meanwhile (a flush)
        if (adapter->Qos) ++adapter->InFlight[q];
        packets[n++] = packet;
      }
      NdisReleaseSpinLock(&adapter->Lock);
      for (ULONG i = n; i < got; ++i) HostBusFreeFrame(card->Transport, frames[i]);
      if (got < want || n < got) more = false;
      buildAndSend(card, packets, frames, statuses, n);
      HostBusRingHeld(card->Transport);
      if (n) completeChunk(adapter, packets, statuses, n);
      // Out of frames: those the radio has sent meanwhile come back now rather than with the
      // interrupt work, and the queue goes on if any did.
      if (got < want && n == got && HostBusReclaimTransmitted(card->Transport) != 0) more = true;
    }
  }
}

}  // namespace

ULONG SendQueueOf(BOOLEAN qos, const uint8_t* head, ULONG length, ULONG* precedence) {
  *precedence = 0;
  if (!qos) return 0;
  if (length >= 20 && head[12] == 0x08 && head[13] == 0x00 && (head[15] & 0x1C) == 0) *precedence = head[15] >> 5;
  return kPrecedenceQueue[*precedence];
}

VOID MiniportSendPackets(NDIS_HANDLE context, PPNDIS_PACKET packets, UINT count) {
  auto* adapter = static_cast<RadioAdapter*>(context);
  if (adapter == nullptr || adapter->Tag != kTagAdapter || packets == nullptr) return;
  CardContext* card = adapter->Card;
  bool drain = false;
  // The packets go on their queues a run at a time, in one hold of the adapter lock per run;
  // the checks and the heads for the queue choice are taken before it.
  constexpr UINT kRun = 32;
  for (UINT start = 0; start < count; start += kRun) {
    const UINT end = count - start < kRun ? count : start + kRun;
    PNDIS_PACKET run[kRun];
    uint8_t heads[kRun][20];
    ULONG headLengths[kRun];
    UINT n = 0;
    for (UINT i = start; i < end; ++i) {
      PNDIS_PACKET packet = packets[i];
      if (packet == nullptr) continue;
      UINT length = 0;
      NdisQueryPacketLength(packet, &length);
      if (length < kEthernetHeader || length > kMaximumSendLength) {
        completeAtOnce(adapter, packet, NDIS_STATUS_INVALID_PACKET);
        continue;
      }
      if (card == nullptr || card->Transport == nullptr || !linkUsable(card)) {
        completeAtOnce(adapter, packet, NDIS_STATUS_NO_CABLE);
        continue;
      }
      headLengths[n] = packetHead(packet, heads[n], sizeof heads[n]);
      NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_PENDING);
      run[n++] = packet;
    }
    if (n == 0) continue;
    NdisAcquireSpinLock(&adapter->Lock);
    for (UINT i = 0; i < n; ++i) {
      ULONG precedence = 0;
      const ULONG q = SendQueueOf(adapter->Qos, heads[i], headLengths[i], &precedence);
      if (adapter->Qos) ++card->Data.Counters.QueuedPerPrecedence[precedence];
      ++card->Data.Counters.QueuedPerQueue[q];
      if (enqueueLocked(adapter, run[i], q)) drain = true;
    }
    NdisReleaseSpinLock(&adapter->Lock);
  }
  if (drain) AdapterSendDrain(adapter);
}

void AdapterSendDrain(RadioAdapter* adapter) {
  if (adapter == nullptr || adapter->Card == nullptr || adapter->Card->Transport == nullptr) return;
  // Only the outermost call drains; a call that finds a drain running leaves its work to it,
  // and the running drain passes again before it ends.
  if (__atomic_add_fetch(&adapter->DrainReentry, 1, __ATOMIC_SEQ_CST) != 1) return;
  for (;;) {
    drainPass(adapter);
    if (__atomic_sub_fetch(&adapter->DrainReentry, 1, __ATOMIC_SEQ_CST) == 0) return;
    __atomic_store_n(&adapter->DrainReentry, 1, __ATOMIC_SEQ_CST);
  }
}

void AdapterSendComplete(RadioAdapter* adapter, PNDIS_PACKET packet, NDIS_STATUS status) {
  const ULONG q = queueOf(packet);
  NdisAcquireSpinLock(&adapter->Lock);
  if (adapter->InFlight[q] > 0) --adapter->InFlight[q];
  NdisReleaseSpinLock(&adapter->Lock);
  completeAtOnce(adapter, packet, status);
  AdapterSendDrain(adapter);
}

void AdapterFlushSends(RadioAdapter* adapter) {
  for (;;) {
    PNDIS_PACKET packet = nullptr;
    NdisAcquireSpinLock(&adapter->Lock);
    for (ULONG q = 0; q < kSendQueues && packet == nullptr; ++q) packet = dequeueLocked(adapter, q);
    if (packet == nullptr)
      for (ULONG q = 0; q < kSendQueues; ++q) adapter->InFlight[q] = 0;
    NdisReleaseSpinLock(&adapter->Lock);
    if (packet == nullptr) return;
    completeAtOnce(adapter, packet, NDIS_STATUS_REQUEST_ABORTED);
  }
}

// Frames that carry an NDIS packet come back here when the transport frees them: the packet is
// detached and completed, the frame returns to the pool.
void CardFreeFrame(void* context, FrameRecord* frame) {
  auto* card = static_cast<CardContext*>(context);
  auto* packet = static_cast<PNDIS_PACKET>(frame->Owner);
  frame->Owner = nullptr;
  frame->OwnerContext = nullptr;
  HostBusFreeFrame(card->Transport, frame);
  if (packet && card->Adapter) {
    ++card->Data.Counters.FreedWithPacket;
    AdapterSendComplete(card->Adapter, packet, NDIS_STATUS_SUCCESS);
  }
}
