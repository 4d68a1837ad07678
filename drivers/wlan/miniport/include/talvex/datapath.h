// The send and receive path: NDIS packets to the transport's data ring through the adapter's
// four send queues, received frames to NDIS in batches through the receive pools, the
// receive filter, returned packets and the data path's counters (card->Data).
//
// Locks: the adapter lock guards the send queues and their counts and is dropped while a
// frame is built; the card's ReceiveLock guards the receive pass mark, the in-indication list
// and the pending-receive list. Neither is held while the transport or NDIS is called.
#pragma once

#include "plat/ndis.h"
#include "talvex/adapter.h"
#include "talvex/card_context.h"

// In-flight limits of the four send queues (queue 0 is served first).
constexpr UCHAR kSendQueueLimits[kSendQueues] = {3, 5, 3, 1};
// Send queue of an IPv4 precedence (type-of-service byte >> 5) with QoS.
constexpr UCHAR kPrecedenceQueue[8] = {2, 3, 3, 2, 1, 1, 0, 0};

// Record flags of a frame whose attached packet the free-frame callback counts.
constexpr ULONG kFrameFlagsCounted = 0x20 | 0x40;

// Receive pools, lock and record lookaside of a new card; NDIS_STATUS_RESOURCES when a pool
// cannot be had. Release waits until the protocols have returned every packet, gives the
// pending frames back to the transport and frees the pools.
NDIS_STATUS DataPathInit(CardContext* card);
void DataPathRelease(CardContext* card);

// The queue a packet goes to (0 without QoS), from its first 20 bytes.
ULONG SendQueueOf(BOOLEAN qos, const uint8_t* head, ULONG length, ULONG* precedence);

// Runs the send queues: frames from the transport for as many queued packets as the limits
// and the frames allow. Only the outermost call works.
void AdapterSendDrain(RadioAdapter* adapter);
// Completes a send: the packet's status, NdisMSendComplete, the in-flight count of its
// queue, the counters, then the drain again.
void AdapterSendComplete(RadioAdapter* adapter, PNDIS_PACKET packet, NDIS_STATUS status);

// Whether the receive filter takes a frame (Ethernet layout, at least 14 bytes).
BOOLEAN ReceiveFilterAccepts(const CardContext* card, const uint8_t* frame, ULONG length);

// The transport's callbacks of the data path.
void CardReceive(void* card, FrameRecord* first, FrameRecord* last);
void CardFreeFrame(void* card, FrameRecord* frame);
