// CardCreate and CardDestroy, and the card's side of the transport: its callbacks (free
// frame, receive, event), the port through which device requests reach the management ring,
// and the list of frames that wait for ring room.
#include <cstring>

#include "driver_internal.h"
#include "plat/radio_hostif.h"
#include "talvex/datapath.h"
#include "talvex/link.h"
#include "talvex/privacy.h"

namespace {

// Attributes: bus master, deserialized, no halt on suspend, surprise removal allowed, not
// connection-oriented, safe buffer functions.
constexpr ULONG kCardAttributes = 0x3E8;

// A fixed block of the card, answered by the manufacturing-block query.
constexpr uint8_t kFixedBlock[kFixedBlockSize] = {0x54, 0x56, 0x58, 0x31, 0x30, 0x02,
                                                  0x0D, 0x19, 0x00, 0x1C, 0x7A, 0x0B};

// ---- Frames waiting for ring room ----------------------------------------------------------

// A management message waiting for room carries a record of its own from the heap.
constexpr ULONG kTagWaitingRecord = kTagMgmtBlock;

// Gives a waiting frame back to the transport without sending it.
void dropWaiting(CardContext* card, FrameRecord* record) {
  ++card->FramesDropped;
  // The queue tells who owns the record. A management record came from the heap in
  // portQueueForRoom, so it is freed here, after its buffer pointer has been used. A data record
  // goes back to the transport whole.
  if (record->Queue == HOSTBUS_QUEUE_MGMT) {
    HostBusFreeMgmtBuffer(card->Transport, static_cast<MgmtBuffer*>(record->Buffer));
    NdisFreeMemory(record, sizeof *record, 0);
  } else {
    HostBusFreeFrame(card->Transport, record);
  }
}

// ---- The port of the request layer ---------------------------------------------------------

uint8_t* portAllocate(void* context, ULONG bytes, void** buffer) {
  auto* card = static_cast<CardContext*>(context);
  // Transport is null until HostBusCreate succeeds and again once CardDestroy has taken it down; a
  // request made then gets a null message instead of a buffer.
  MgmtBuffer* b = card->Transport ? HostBusAllocMgmtBuffer(card->Transport, MGMT_BUFFER_SHARED, bytes) : nullptr;
  *buffer = b;
  // The request layer writes at the message pointer but hands back *buffer in the later port
  // calls, so the two must not be mixed up.
  return b ? MgmtBufferMessage(b) : nullptr;
}

void portRelease(void* context, void* buffer) {
  auto* card = static_cast<CardContext*>(context);
  HostBusFreeMgmtBuffer(card->Transport, static_cast<MgmtBuffer*>(buffer));
}

bool portHasRoom(void* context) {
  auto* card = static_cast<CardContext*>(context);
  return HostBusHasRoom(card->Transport, HOSTBUS_ROOM_MGMT);
}

// Takes over the buffer in either case: it ends up on the waiting list inside a heap record, or it
// is freed here when no record can be had. The caller must not touch it afterwards.
void portQueueForRoom(void* context, void* buffer, ULONG bytes) {
  auto* card = static_cast<CardContext*>(context);
  FrameRecord* record = nullptr;
  if (NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&record), sizeof *record, kTagWaitingRecord) !=
      NDIS_STATUS_SUCCESS) {
    // The request's time-out fails it.
    HostBusFreeMgmtBuffer(card->Transport, static_cast<MgmtBuffer*>(buffer));
    return;
  }
  HostBusMgmtRecord(static_cast<MgmtBuffer*>(buffer), bytes, record);
  CardAppendWaiting(card, record);
}

void portSubmit(void* context, void* buffer, ULONG bytes) {
  auto* card = static_cast<CardContext*>(context);
  // This record is on the stack and is good only for the submit below. When the ring is full,
  // portQueueForRoom builds a second one on the heap, because a waiting record has to outlive this
  // call.
  FrameRecord record;
  HostBusMgmtRecord(static_cast<MgmtBuffer*>(buffer), bytes, &record);
  NDIS_STATUS status = HostBusSubmit(card->Transport, &record);
  if (status == NDIS_STATUS_RESOURCES)  // the ring filled meanwhile
    portQueueForRoom(context, buffer, bytes);
  else if (status != NDIS_STATUS_SUCCESS)  // not running: the request's time-out fails it
    HostBusFreeMgmtBuffer(card->Transport, static_cast<MgmtBuffer*>(buffer));
}

void cardTrap(void* context, const OidReply* reply, ULONG kind) {
  auto* card = static_cast<CardContext*>(context);
  ++card->TrapsSeen;
  // A trap without a reply is counted but goes no further.
  if (reply) CardHandleTrap(card, reply->Oid, reply->Length, reply->Data, kind);
}

// ---- The transport's callbacks -------------------------------------------------------------

void cardEvent(void* context, ULONG code) {
  auto* card = static_cast<CardContext*>(context);
  // A code beyond the counter array is just not counted; the switch below still sees it.
  if (code < sizeof card->TransportEvents / sizeof card->TransportEvents[0]) ++card->TransportEvents[code];
  switch (code) {
    case HOSTBUS_EVENT_RING_ROOM:
      // This is what moves the frames that portSubmit or CardAppendWaiting left on the list: they
      // wait until the transport reports room.
      CardSendWaiting(card);
      break;
    case HOSTBUS_EVENT_FRAMES:
      if (card->Adapter) AdapterSendDrain(card->Adapter);
      break;
    case HOSTBUS_EVENT_SLEEP_REQUEST:
      // While the card is being configured, a sleep request is counted above and otherwise
      // ignored.
      if (!card->Configuring) HostBusPowerEvent(card->Transport);
      break;
    default:
      break;
  }
}

void logError(CardContext* card, ULONG code, ULONG value) {
  NdisWriteErrorLogEntry(card->AdapterHandle, code, 1, value);
}

}  // namespace

// ---- Waiting frames ------------------------------------------------------------------------

void CardAppendWaiting(CardContext* card, FrameRecord* record) {
  // Done before taking the lock, as no other thread can reach the record yet. Head and tail are
  // both null when the list is empty, so testing the tail is enough to choose between linking and
  // starting the list.
  record->Next = nullptr;
  NdisAcquireSpinLock(&card->WaitingLock);
  if (card->WaitingTail)
    card->WaitingTail->Next = record;
  else
    card->WaitingHead = record;
  card->WaitingTail = record;
  NdisReleaseSpinLock(&card->WaitingLock);
}

// Sends from the head until the list is empty, the card is not configured or the ring has no room.
// The lock covers only the unlinking of one record, so frames can be appended while another is
// being submitted.
void CardSendWaiting(CardContext* card) {
  for (;;) {
    NdisAcquireSpinLock(&card->WaitingLock);
    FrameRecord* record = card->WaitingHead;
    // The room checked is that of the head record's own queue. A management message without room
    // therefore also holds back the data frames behind it, which keeps the list in order.
    if (record == nullptr || !(CardFlags(card) & CARD_FLAG_CONFIGURED) ||
        !HostBusHasRoom(card->Transport, record->Queue == HOSTBUS_QUEUE_MGMT ? HOSTBUS_ROOM_MGMT : HOSTBUS_ROOM_DATA)) {
      NdisReleaseSpinLock(&card->WaitingLock);
      return;
    }
    card->WaitingHead = record->Next;
    // Without this the next append would link to a record already taken off and leave the head
    // null, so the new frame would never be found.
    if (card->WaitingHead == nullptr) card->WaitingTail = nullptr;
    NdisReleaseSpinLock(&card->WaitingLock);
    NDIS_STATUS status = HostBusSubmit(card->Transport, record);
    // A management record is freed whatever the result, since only its buffer passes to the
    // transport, and the buffer only on success. A data frame is given back only when the submit
    // failed. A refused frame is not put back on the list.
    if (record->Queue == HOSTBUS_QUEUE_MGMT) {
      if (status != NDIS_STATUS_SUCCESS)
        HostBusFreeMgmtBuffer(card->Transport, static_cast<MgmtBuffer*>(record->Buffer));
      NdisFreeMemory(record, sizeof *record, 0);
    } else if (status != NDIS_STATUS_SUCCESS) {
      HostBusFreeFrame(card->Transport, record);
    }
  }
}

void CardDropWaiting(CardContext* card) {
  // The lock exists only after CardCreate has reached its allocation; before that there can be no
  // list to drop.
  if (!card->WaitingLockAllocated) return;
  NdisAcquireSpinLock(&card->WaitingLock);
  FrameRecord* list = card->WaitingHead;
  card->WaitingHead = card->WaitingTail = nullptr;
  // Cleared under the same lock that CardSendWaiting holds when it tests the flag, so once the
  // list is detached that loop sends nothing more. The frames themselves are dropped after the
  // lock is released.
  CardClearFlags(card, CARD_FLAG_CONFIGURED);
  NdisReleaseSpinLock(&card->WaitingLock);
  while (list) {
    // Read first, because dropWaiting frees the record or gives it away.
    FrameRecord* next = list->Next;
    dropWaiting(card, list);
    list = next;
  }
}

// ---- Create and destroy --------------------------------------------------------------------

NDIS_STATUS CardCreate(CardContext** out, RadioAdapter* adapter) {
  *out = nullptr;
  CardContext* card = nullptr;
  if (NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&card), sizeof *card, kTagCard) != NDIS_STATUS_SUCCESS)
    return NDIS_STATUS_RESOURCES;
  // Zeroed pointers and flags are what let CardDestroy tell which parts were really set up.
  NdisZeroMemory(card, sizeof *card);
  card->Tag = kTagCard;
  // The card starts stopped and refusing all requests, so nothing is accepted while it is only
  // partly built.
  card->Stopped = 1;
  card->Refusal = kCardRefuseAll;
  card->Adapter = adapter;
  card->AdapterHandle = adapter->AdapterHandle;

  NdisMSetAttributesEx(adapter->AdapterHandle, adapter, 0, kCardAttributes, NdisInterfacePci);

  if (ReadRegistryTable(adapter->AdapterHandle, adapter->ConfigurationContext, &card->Parms, kCardParameterTable) !=
      NDIS_STATUS_SUCCESS) {
    // The table may have been read in part, so its strings are released too. On this path the card
    // is freed here and *out stays null, leaving the caller nothing to destroy.
    FreeRegistryStrings(&card->Parms, kCardParameterTable);
    NdisFreeMemory(card, sizeof *card, 0);
    return NDIS_STATUS_FAILURE;
  }
  card->ParmsRead = TRUE;
  DeriveCardParameters(card->Parms, &card->Derived);
  PrivacyInit(card);
  card->PowerModeFixed = card->Derived.PowerModeFixed;
  *out = card;

  // From here on a failure is only noted and the set-up carries on. *out already holds the card,
  // so the caller has to pass it to CardDestroy even when an error is returned. The first failure
  // is the one kept, as later steps write status only while it is still a success.
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  ULONG errorCode = 0, errorValue = 0;

  // The size is kept in the card because CardDestroy must free the list with the same length.
  card->BssListSize = card->Parms.BSSIDListEntries * kBssEntrySize + kBssListHeader;
  if (NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&card->BssList), card->BssListSize, kTagBssList) !=
      NDIS_STATUS_SUCCESS) {
    card->BssList = nullptr;
    status = NDIS_STATUS_RESOURCES;
    errorCode = NDIS_ERROR_CODE_OUT_OF_RESOURCES;
    errorValue = kBssListAllocationValue;
  } else {
    NdisZeroMemory(card->BssList, card->BssListSize);
  }
  // The country and tunnel buffers are optional: a failed allocation leaves a null pointer and
  // does not change status, so their users must allow for null.
  if (NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&card->Country), kCountryBufferSize, kTagCountry) ==
      NDIS_STATUS_SUCCESS)
    NdisZeroMemory(card->Country, kCountryBufferSize);
  else
    card->Country = nullptr;
  if (NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&card->Tunnel), kTunnelBufferSize, kTagTunnel) ==
      NDIS_STATUS_SUCCESS)
    NdisZeroMemory(card->Tunnel, kTunnelBufferSize);
  else
    card->Tunnel = nullptr;

  card->LinkLossHoldOff = kCountdownDisarmed;
  card->DelayedConnect = kCountdownDisarmed;
  card->ResumeCountdown = kCountdownDisarmed;
  card->SpareCountdown = kCountdownDisarmed;
  NdisAllocateSpinLock(&card->TickLock);
  NdisAllocateSpinLock(&card->SlotLock);
  RadioTimerInitialize(&card->Tick, adapter->AdapterHandle, CardTick, card);

  CardRequestConfig config{};
  config.Owner = card;
  // The card is the port's context, which is why each port routine casts its first argument to
  // CardContext.
  config.Port = MgmtPort{card, portAllocate, portRelease, portHasRoom, portSubmit, portQueueForRoom};
  config.TrapHandler = cardTrap;
  config.TrapContext = card;
  // The request layer gets the address of the refusal bits, not a copy, so a later change to
  // card->Refusal needs no further call.
  config.RefusalBits = &card->Refusal;
  config.OidDescSize = card->Parms.OidDescSize;
  config.NumAsyncDesc = card->Parms.NumAsyncDesc;
  NDIS_STATUS requests = CardRequestInit(&card->Requests, config);
  if (requests != NDIS_STATUS_SUCCESS && status == NDIS_STATUS_SUCCESS) status = requests;

  // The lock must be ready before the transport's callbacks are filled in below, since a ring-room
  // event goes straight to the waiting list.
  NdisAllocateSpinLock(&card->WaitingLock);
  card->WaitingLockAllocated = TRUE;
  NDIS_STATUS dataPath = DataPathInit(card);
  if (dataPath != NDIS_STATUS_SUCCESS && status == NDIS_STATUS_SUCCESS) status = dataPath;
  LinkInit(card);

  std::memcpy(card->FixedBlock, kFixedBlock, sizeof kFixedBlock);

  FirmwareSelect(card->Parms.FWFileName, card->Parms.PdaFileName, &card->Firmware);
  if (card->Firmware.Image) {
    if (NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&card->MgmtBlock), sizeof *card->MgmtBlock, kTagMgmtBlock) ==
        NDIS_STATUS_SUCCESS) {
      card->MgmtBlock->Tag = kTagMgmtBlock;
      card->MgmtBlock->Card = card;
    } else {
      // Without the block no device request can be made: the card cannot work.
      card->MgmtBlock = nullptr;
      if (status == NDIS_STATUS_SUCCESS) status = NDIS_STATUS_RESOURCES;
    }
  }

  card->Sizes = HostBusSizes{0, 1514, 0, 0};
  NDIS_STATUS transport = HostBusCreate(&card->Transport, card, adapter->AdapterHandle, adapter->ConfigurationContext,
                                        card->Sizes, card->Parms.NbrFrames, card->Parms.MinNbrFrames,
                                        card->Parms.NbrMsgs, card->Parms.MinNbrMsgs, card->Parms.MsgSize);
  if (transport == NDIS_STATUS_SUCCESS && card->Transport) {
    CardSetFlags(card, CARD_FLAG_TRANSPORT_CREATED);
    card->Ops.FreeFrame = CardFreeFrame;
    card->Ops.Receive = CardReceive;
    card->Ops.Event = cardEvent;
    HostBusFillOps(card->Transport, &card->Ops);
    CardSetFlags(card, CARD_FLAG_OPS_FILLED);
  } else {
    // Makes CardDestroy skip HostBusDestroy and portAllocate return no buffer. A create that
    // reports success but yields no transport is turned into NDIS_STATUS_FAILURE.
    card->Transport = nullptr;
    if (status == NDIS_STATUS_SUCCESS) status = transport == NDIS_STATUS_SUCCESS ? NDIS_STATUS_FAILURE : transport;
  }

  if (CardFlags(card) & CARD_FLAG_OPS_FILLED) {
    if (HostBusCheck(card->Transport) == NDIS_STATUS_ADAPTER_NOT_FOUND) {
      if (status == NDIS_STATUS_SUCCESS) {
        status = NDIS_STATUS_ADAPTER_NOT_FOUND;
        errorCode = NDIS_ERROR_CODE_ADAPTER_NOT_FOUND;
        errorValue = kTransportMissingValue;
      }
    } else {
      card->Removed = 0;
    }
  }
  // Only the failed BSS list and the missing adapter set an error code, and each does so together
  // with status, so the logged code belongs to the status returned. Other failures are returned
  // without a log entry.
  if (status != NDIS_STATUS_SUCCESS && errorCode != 0) logError(card, errorCode, errorValue);
  return status;
}

void CardDestroy(CardContext* card) {
  if (card == nullptr || card->Tag != kTagCard) return;
  // The order of the teardown matters. The tick goes first so that it starts no new work, then
  // requests are refused before they are flushed; otherwise new ones could arrive behind the flush
  // and keep the wait for sequences from ending.
  RadioTimerRelease(&card->Tick);
  card->Refusal = kCardRefuseAll;
  if (card->Requests.Initialised) {
    CardRequestFlush(&card->Requests);
    CardWaitForSequences(card);
  }
  // Has to come before HostBusDestroy, because dropped frames and buffers are handed back to the
  // transport.
  CardDropWaiting(card);
  if (card->Adapter) AdapterFlushSends(card->Adapter);
  DataPathRelease(card);
  LinkRelease(card);
  if (card->Transport) HostBusDestroy(card->Transport);
  card->Transport = nullptr;
  CardClearFlags(card, CARD_FLAG_TRANSPORT_CREATED | CARD_FLAG_OPS_FILLED | CARD_FLAG_TRANSPORT_RUNNING);
  if (card->Adapter) AdapterFlushSends(card->Adapter);
  CardRequestRelease(&card->Requests);
  FirmwareRelease(&card->Firmware);
  if (card->BssList) NdisFreeMemory(card->BssList, card->BssListSize, 0);
  if (card->Country) NdisFreeMemory(card->Country, kCountryBufferSize, 0);
  if (card->Tunnel) NdisFreeMemory(card->Tunnel, kTunnelBufferSize, 0);
  if (card->MgmtBlock) NdisFreeMemory(card->MgmtBlock, sizeof *card->MgmtBlock, 0);
  if (card->ParmsRead) FreeRegistryStrings(&card->Parms, kCardParameterTable);
  if (card->WaitingLockAllocated) NdisFreeSpinLock(&card->WaitingLock);
  NdisFreeSpinLock(&card->TickLock);
  NdisFreeSpinLock(&card->SlotLock);
  NdisZeroMemory(card, sizeof *card);
  NdisFreeMemory(card, sizeof *card, 0);
}

// ---- Sequences of the request layer ---------------------------------------------------------

ULONG CardSequencesRunning(CardContext* card) {
  CardRequestState* s = &card->Requests;
  if (!s->Initialised) return 0;
  ULONG idle = 0;
  NdisAcquireSpinLock(&s->SequenceLock);
  // Both lists are circular with the list head as end mark, so an empty list gives no pass through
  // the loop.
  for (CardListLink* l = s->FreeSequences.Next; l != &s->FreeSequences; l = l->Next) ++idle;
  for (CardListLink* l = s->ActiveSequences.Next; l != &s->ActiveSequences; l = l->Next)
    if (reinterpret_cast<CardSequence*>(l)->Depth.load() == 0) ++idle;
  NdisReleaseSpinLock(&s->SequenceLock);
  // With 8 records, 5 of them free and 1 active at depth 0, idle is 6 and 2 are running. The
  // comparison keeps the unsigned subtraction from wrapping, which would make CardWaitForSequences
  // wait on a huge count.
  return s->NumAsyncDesc > idle ? s->NumAsyncDesc - idle : 0;
}

// There is no time limit: a sequence that never finishes holds CardDestroy here. NdisMSleep takes
// microseconds, so the count is polled about every half millisecond, and it may only be called at
// PASSIVE_LEVEL, which binds the callers too.
void CardWaitForSequences(CardContext* card) {
  // Every request has been failed and the card refuses new ones, so a sequence that still
  // runs is finishing on another thread; give it the processor until it is done.
  while (CardSequencesRunning(card) != 0) NdisMSleep(500);
}
