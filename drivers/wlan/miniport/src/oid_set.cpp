// MiniportSetInformation: the entry checks, the dispatch by the rows of the engine and of the
// parts with their size rules, and the engine's own set rows (look-ahead, protocol options,
// network-layer addresses, association information, test indications, media stream mode,
// configuration, PnP power, regulatory mode, tunnel, tagged parameter, memory access).
#include <cstring>

#include "oid_internal.h"
#include "talvex/association.h"
#include "talvex/card_config.h"
#include "talvex/privacy.h"
#include "talvex/traps.h"

namespace {

// Takes an NDIS set request from entry checks to completion. MiniportSetInformation records the
// request in the adapter's single pending slot, finds its row, checks the row's minimum length and
// calls the handler. A handler that returns a final status leaves the slot to the dispatcher,
// while one that returns NDIS_STATUS_PENDING leaves it to a completion that runs later or has
// already run. Handlers report the bytes they consumed through args.Needed, which the dispatcher
// copies to BytesRead on success. Deferred radio memory accesses are finished by the interrupt
// work or by a timer, whichever takes MemoryAccessState first.
RadioAdapter* adapterOf(void* context) { return OidAdapterOf(context); }

// ---- Rows answered at once -------------------------------------------------------------------

NDIS_STATUS setLookahead(CardContext*, const OidSetArgs& args, CardCompletion, void*) {
  // The limit is inclusive: 1500 is stored and 1501 is refused with the old value kept. Nothing is
  // sent to the radio.
  if (args.Value > 1500) return NDIS_STATUS_INVALID_DATA;
  args.Adapter->Lookahead = args.Value;
  return NDIS_STATUS_SUCCESS;
}

// Accepted with no effect; BytesRead 4.
NDIS_STATUS acceptFour(CardContext*, const OidSetArgs& args, CardCompletion, void*) {
  *args.Needed = 4;
  return NDIS_STATUS_SUCCESS;
}

// 0xFF03000E: accepted with no effect; BytesRead = the buffer length.
NDIS_STATUS acceptAll(CardContext*, const OidSetArgs& args, CardCompletion, void*) {
  *args.Needed = args.Length;
  return NDIS_STATUS_SUCCESS;
}

// 0xFF03003A: refused; BytesNeeded = the buffer length.
NDIS_STATUS refuseAll(CardContext*, const OidSetArgs& args, CardCompletion, void*) {
  *args.Needed = args.Length;
  return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS notSupported(CardContext*, const OidSetArgs&, CardCompletion, void*) { return NDIS_STATUS_NOT_SUPPORTED; }

// The first network-layer address goes into the event history.
NDIS_STATUS networkLayerAddresses(CardContext* card, const OidSetArgs& args, CardCompletion, void*) {
  constexpr ULONG kCode = OID_GEN_NETWORK_LAYER_ADDRESSES;
  *args.Needed = 12;
  // The row has a minimum size of 0, so the handler checks the length itself before it touches the
  // type field at offset 4.
  if (args.Length < 12) return NDIS_STATUS_INVALID_DATA;
  // An empty list is still logged, with zeros, and counts as a success.
  if (args.Value == 0) {
    EventRingAdd(card, 3, kCode, 0, 0, 0);
    return NDIS_STATUS_SUCCESS;
  }
  // The type is a 16-bit little-endian field, so bytes 02 00 give type 2.
  const ULONG type = ULONG(args.Buffer[4]) | ULONG(args.Buffer[5]) << 8;
  ULONG first = 0, second = 0;
  // A list of 12 to 18 bytes is accepted too, but its address words are logged as 0 and BytesRead
  // stays 12. From 19 bytes on, the words at offsets 10 and 14 are logged and BytesRead becomes
  // 19.
  if (args.Length >= 19) {
    first = OidLe32(args.Buffer + 10);
    second = OidLe32(args.Buffer + 14);
    *args.Needed = 19;
  }
  EventRingAdd(card, 3, kCode, type, first, second);
  return NDIS_STATUS_SUCCESS;
}

// OID_802_11_TEST: the test's indication, its inner length checked against the buffer.
NDIS_STATUS testIndication(CardContext*, const OidSetArgs& args, CardCompletion, void*) {
  if (!OidFromService(args.Adapter)) return NDIS_STATUS_NOT_ACCEPTED;
  const UCHAR* data = args.Buffer + 8;
  ULONG size = 0;
  // Value2 selects the kind of test. For kind 1 the inner length in Value counts the 8 header
  // bytes, so 28 indicates the 20 bytes from offset 8. Kind 2 indicates a fixed 4 bytes, which the
  // row's minimum of 28 already covers.
  switch (args.Value2) {
    case 1:
      // This keeps the subtraction of 8 below from wrapping around. Exactly 8 is allowed and gives
      // an empty indication.
      if (args.Value < 8) return NDIS_STATUS_INVALID_DATA;
      if (args.Value > args.Length) {
        *args.Needed = args.Value;
        return NDIS_STATUS_INVALID_LENGTH;
      }
      size = args.Value - 8;
      break;
    case 2:
      size = 4;
      break;
    default:
      return NDIS_STATUS_INVALID_DATA;
  }
  NdisMIndicateStatus(args.Adapter->AdapterHandle, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, const_cast<UCHAR*>(data),
                      size);
  NdisMIndicateStatusComplete(args.Adapter->AdapterHandle);
  return NDIS_STATUS_SUCCESS;
}

// ---- Media stream mode -----------------------------------------------------------------------

NDIS_STATUS mediaStreamMode(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  RadioAdapter* adapter = args.Adapter;
  const ULONG requested = args.Value;
  // Both fields are read under one hold of the lock, so the mode and the link state belong to the
  // same moment.
  NdisAcquireSpinLock(&adapter->Lock);
  const ULONG current = adapter->MediaStreamMode ? 1 : 0;
  const bool disconnected = adapter->MediaState == MEDIA_STATE_DISCONNECT;
  NdisReleaseSpinLock(&adapter->Lock);
  // The event is added before the checks, so refused and unchanged requests show up in the history
  // as well.
  EventRingAdd(card, 3, OID_802_11_MEDIA_STREAM_MODE, 0, current, requested);
  *args.Needed = 4;
  if (requested > 1) return NDIS_STATUS_INVALID_DATA;
  // Asking for the mode already in force succeeds without a radio request, even while
  // disconnected.
  if (requested == current) return NDIS_STATUS_SUCCESS;
  // Only switching on needs a link; switching off goes through in either state.
  if (requested == 1 && disconnected) return NDIS_STATUS_ADAPTER_NOT_READY;
  // The wanted mode is stored before the request goes out, so it is in place however early the
  // completion runs. MediaStreamMode itself is not changed here.
  adapter->MediaStreamRequested = requested;
  return OidOneRequest(card, DOT11_OID_MEDIA_STREAM_MODE, &requested, sizeof requested, done, context);
}

// ---- OID_802_11_CONFIGURATION ----------------------------------------------------------------

// Channel, beacon period and ATIM window from the set's buffer (32 bytes, Length 32).
void configurationSetSteps(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  // Runs once at the start and again after each reply. The three steps set the channel, the beacon
  // period and the ATIM window in that order, and a failed step leaves the values taken by earlier
  // steps in force.
  CardSequenceEnter(seq, configurationSetSteps);
  RadioAdapter* taker = adapterOf(seq->CompletionContext);
  // On re-entry Step still names the step that has just finished: 1 is the beacon period and 2 the
  // ATIM window. Step 0 has nothing to record here. The slot must still be pending because the
  // values are read from its buffer.
  if (status == NDIS_STATUS_SUCCESS && seq->Phase == kCardPhaseWait && seq->Step >= 1 && taker && OidIsPending(taker)) {
    // What the radio took is what a query reports.
    auto* card = static_cast<CardContext*>(seq->Card);
    const auto* config = static_cast<const UCHAR*>(taker->PendingBuffer);
    // The first value taken fills in both fields with defaults, so the other one is never reported
    // unset. With a beacon period of 200, the card holds 200 and 0 until step 2 succeeds.
    if (!card->ConfigurationTaken) {
      card->BeaconPeriod = 100;
      card->AtimWindow = 0;
    }
    card->ConfigurationTaken = TRUE;
    if (seq->Step == 1)
      card->BeaconPeriod = OidLe32(config + 4);
    else
      card->AtimWindow = OidLe32(config + 8);
  }
  while (CardSequenceNext(seq, &status, 3)) {
    auto* card = static_cast<CardContext*>(seq->Card);
    RadioAdapter* adapter = adapterOf(seq->CompletionContext);
    // Without a pending slot there is no buffer to read the next value from. The continue hands
    // the failure to CardSequenceNext instead of starting another step.
    if (adapter == nullptr || !OidIsPending(adapter)) {
      status = NDIS_STATUS_FAILURE;
      continue;
    }
    const auto* config = static_cast<const UCHAR*>(adapter->PendingBuffer);
    ULONG value;
    switch (seq->Step) {
      case 0:
        status = SetChannel(card, OidLe32(config + 12), CardSequenceChildDone, seq);
        break;
      case 1:
        value = OidLe32(config + 4);
        status = CardSequenceRequest(seq, kCardSet, DOT11_OID_BEACON_PERIOD, &value, sizeof value);
        break;
      case 2:
        value = OidLe32(config + 8);
        status = CardSequenceRequest(seq, kCardSet, DOT11_OID_ATIM_WINDOW, &value, sizeof value);
        break;
    }
  }
  CardSequenceLeave(seq);
}

// The structure's own length field must be exactly 32, apart from the row's check on the buffer
// length. The sequence finishes through OidStatusOnlyDone, so the completion passed in by the
// dispatcher is not used.
NDIS_STATUS configuration(CardContext* card, const OidSetArgs& args, CardCompletion, void* context) {
  if (args.Value != 32) return NDIS_STATUS_INVALID_DATA;
  return CardSequenceStart(&card->Requests, configurationSetSteps, OidStatusOnlyDone, context);
}

// ---- OID_PNP_SET_POWER -----------------------------------------------------------------------

constexpr ULONG kPowerD0 = 1;  // NdisDeviceStateD0
constexpr ULONG kPowerD3 = 4;  // NdisDeviceStateD3

// Completion of the stop sequence. The flag is set before the request is completed, so a D0
// request that follows already sees it and restarts the card.
void poweredDown(void* context, NDIS_STATUS status) {
  RadioAdapter* adapter = adapterOf(context);
  if (adapter == nullptr) return;
  if (status == NDIS_STATUS_SUCCESS) adapter->PoweredDown = TRUE;
  OidGenericDone(adapter, status);
}

// Completion of the restart. After a failure PoweredDown stays TRUE, so the next D0 request tries
// the restart again instead of reporting success.
void poweredUp(void* context, NDIS_STATUS status) {
  RadioAdapter* adapter = adapterOf(context);
  if (adapter == nullptr) return;
  if (status == NDIS_STATUS_SUCCESS) adapter->PoweredDown = FALSE;
  OidGenericDone(adapter, status);
}

NDIS_STATUS setPower(CardContext* card, const OidSetArgs& args, CardCompletion, void* context) {
  RadioAdapter* adapter = args.Adapter;
  *args.Needed = 4;
  if (args.Length < 4) return NDIS_STATUS_INVALID_LENGTH;
  switch (args.Value) {
    case kPowerD0:
      if (adapter->PowerQueryRefused) {
        // The power query stopped device requests and frames; what it found comes back, unless
        // the card has stopped since (then it refuses everything for its own reasons).
        adapter->PowerQueryRefused = FALSE;
        if (!card->Stopped) __atomic_store_n(&card->Refusal, adapter->RefusalBeforePowerQuery, __ATOMIC_SEQ_CST);
      }
      // Only a completed power-down needs a restart. A D0 that merely follows a refused power
      // query, or that repeats an earlier D0, succeeds at once.
      if (adapter->PoweredDown) return CardRestart(card, poweredUp, context);
      return NDIS_STATUS_SUCCESS;
    case kPowerD3:
      // The stop sequence returns no status, so its outcome reaches the request only through
      // poweredDown.
      CardStopSequence(card, FALSE, poweredDown, context);
      return NDIS_STATUS_PENDING;
    // With kPowerD3 at 4, these two cases are 3 and 2, the states D2 and D1.
    case kPowerD3 - 1:
    case kPowerD3 - 2:
      return NDIS_STATUS_NOT_SUPPORTED;  // the radio knows no intermediate state
    default:
      return NDIS_STATUS_INVALID_DATA;
  }
}

// ---- OID_TALVEX_REGULATORY_MODE --------------------------------------------------------------

NDIS_STATUS regulatoryMode(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  const ULONG value = args.Value;
  return OidOneRequest(card, DOT11_OID_REGULATORY_MODE, &value, sizeof value, done, context);
}

// ---- OID_TALVEX_DEVICE_TUNNEL ----------------------------------------------------------------

void tunnelSetReplied(void* context, NDIS_STATUS status, const OidReply* reply, ULONG) {
  RadioAdapter* adapter = adapterOf(context);
  if (adapter == nullptr) return;
  adapter->Card->TunnelReplyLength = status == NDIS_STATUS_SUCCESS && reply ? reply->Length : 0;
  OidTunnelDone(adapter, status);
}

NDIS_STATUS tunnelSet(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  if (!OidFromService(args.Adapter)) return NDIS_STATUS_NOT_ACCEPTED;
  // Cleared before anything can fail, so an earlier reply's length does not outlast a new request.
  card->TunnelReplyLength = 0;
  // The upper limit comes from the 16-bit length of the request: 0x10000 would be cut to 0 by the
  // cast below.
  if (args.Length < kTunnelMinimum || args.Length > 0xFFFF) {
    // Past the service check, each outcome is delivered through a completion and the handler
    // returns pending. Returning the status as well would make the dispatcher finish the same slot
    // a second time.
    done(context, NDIS_STATUS_NOT_ACCEPTED);
    return NDIS_STATUS_PENDING;
  }
  NDIS_STATUS status = CardRequestOid(&card->Requests, kCardSet, DOT11_OID_RAW_TUNNEL, args.Buffer,
                                      static_cast<uint16_t>(args.Length), tunnelSetReplied, context);
  if (status != NDIS_STATUS_PENDING) done(context, status);
  return NDIS_STATUS_PENDING;
}

// ---- OID_TALVEX_TAGGED_PARAM -----------------------------------------------------------------

// The tagged setter's completion: the record's result field, then the generic completion.
void taggedDone(void* context, NDIS_STATUS status) {
  // The result goes into the record's second word, 0 for success and 1 for failure. It must be
  // written before OidGenericDone, because the buffer belongs to the request only while the slot
  // is pending.
  RadioAdapter* adapter = adapterOf(context);
  if (adapter == nullptr || !OidIsPending(adapter)) return;
  OidStoreLe32(static_cast<UCHAR*>(adapter->PendingBuffer) + 4, status == NDIS_STATUS_SUCCESS ? 0 : 1);
  OidGenericDone(adapter, status);
}

NDIS_STATUS taggedSetter(CardContext* card, const OidSetArgs& args, void* context) {
  const ULONG tag = args.Value;
  const ULONG length = OidLe32(args.Buffer + 8);
  const UCHAR* data = args.Buffer + kTaggedHeaderSize;
  const bool oneByte = tag == kTagPowerMode || tag == kTagWepKeyNumber || tag == kTagPrivacy || tag == kTagDefaultKey ||
                       tag == kTagChannel;
  // These tags read data[0], which lies past the record's data when the length is 0.
  if (oneByte && length == 0) return NDIS_STATUS_INVALID_DATA;
  switch (tag) {
    case kTagPowerMode:
      return SetPowerMode(card, data[0], taggedDone, context);
    case kTagSsid:
      if (length > 32) return NDIS_STATUS_INVALID_DATA;
      return SetSsid(card, data, length, FALSE, taggedDone, context);
    case kTagWepKeyNumber:
      if (data[0] < 1 || data[0] > 4) return NDIS_STATUS_INVALID_DATA;
      // Key numbers 1 to 4 become indexes 0 to 3. The index is only remembered here, and the next
      // WEP key tag uses it, so the number has to be set before the key.
      args.Adapter->TaggedKeyIndex = data[0] - 1u;
      return NDIS_STATUS_SUCCESS;
    case kTagWepKey:
      // Only 40-bit keys (5 bytes) and 104-bit keys (13 bytes) are accepted.
      if (length != 5 && length != 13) return NDIS_STATUS_INVALID_DATA;
      return SetWepKey(card, args.Adapter->TaggedKeyIndex, data, length, taggedDone, context);
    case kTagPrivacy:
      // The sense is inverted: a nonzero byte passes 0 and a zero byte passes 1.
      return SetEncryptionStatus(card, data[0] != 0 ? 0 : 1, taggedDone, context);
    case kTagDefaultKey:
      if (data[0] < 1 || data[0] > 4) return NDIS_STATUS_INVALID_DATA;
      return SetDefaultKeyId(card, data[0] - 1u, taggedDone, context);
    case kTagChannel:
      return SetChannel(card, data[0], taggedDone, context);
    default:
      *args.Needed = 0;
      return NDIS_STATUS_INVALID_DATA;
  }
}

NDIS_STATUS taggedSet(CardContext* card, const OidSetArgs& args, CardCompletion, void* context) {
  if (args.Length < kTaggedHeaderSize) {
    *args.Needed = kTaggedHeaderSize;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  // The result field sits inside the caller's record, so this set writes back into its input
  // buffer.
  auto* result = const_cast<UCHAR*>(args.Buffer) + 4;
  const ULONG length = OidLe32(args.Buffer + 8);
  // The header check above keeps this subtraction from wrapping, and comparing this way round
  // avoids adding to an unchecked length. With 5 bytes after the header, a length of 5 passes and
  // 6 is refused.
  if (length > args.Length - kTaggedHeaderSize) {
    *args.Needed = length + kTaggedHeaderSize;
    OidStoreLe32(result, 1);
    return NDIS_STATUS_INVALID_DATA;
  }
  *args.Needed = length + kTaggedHeaderSize;
  OidStoreLe32(result, 0);
  NDIS_STATUS status = taggedSetter(card, args, context);
  // A pending setter may already have run taggedDone, as SetSsid does in pending_association.cpp,
  // so the record must not be touched after that return. The result was set to 0 beforehand for
  // the same reason.
  if (status != NDIS_STATUS_PENDING) OidStoreLe32(result, status == NDIS_STATUS_SUCCESS ? 0 : 1);
  return status;
}

// ---- OID_TALVEX_MEMORY_ACCESS ----------------------------------------------------------------

// A write of radio memory: the header (address, length, mode) and the bytes after it, which
// the driver copies; mode 2 writes at once, modes 0 and 1 at the next interrupt work.
NDIS_STATUS memoryWrite(CardContext* card, const OidSetArgs& args, CardCompletion, void*) {
  RadioAdapter* adapter = args.Adapter;
  if (!OidFromService(adapter)) return NDIS_STATUS_NOT_ACCEPTED;
  const ULONG address = args.Value, length = args.Value2;
  const ULONG mode = OidLe32(args.Buffer + 8);
  // The length is bounded before it is added to the header size and before the copy, so neither
  // works with an arbitrary caller value.
  if (length > kMemoryAccessMax) return NDIS_STATUS_INVALID_DATA;
  *args.Needed = sizeof(MemoryAccessHeader) + length;
  if (args.Length < *args.Needed) return NDIS_STATUS_INVALID_LENGTH;
  if (card->Transport == nullptr) return NDIS_STATUS_FAILURE;
  if (mode != HOSTBUS_ACCESS_NOW && mode != HOSTBUS_ACCESS_DEFERRED && mode != HOSTBUS_ACCESS_WAKE)
    return NDIS_STATUS_INVALID_DATA;
  NdisMoveMemory(adapter->MemoryAccessData, args.Buffer + sizeof(MemoryAccessHeader), length);
  if (mode == HOSTBUS_ACCESS_NOW)
    return HostBusMemoryAccess(card->Transport, FALSE, adapter->MemoryAccessData, address, length, mode) ==
                   NDIS_STATUS_SUCCESS
               ? NDIS_STATUS_SUCCESS
               : NDIS_STATUS_FAILURE;
  // The transport is given an empty read in the same mode, so it wakes the radio as asked,
  // while the write itself stays with the driver until the interrupt work carries it out.
  adapter->MemoryAccessAddress = address;
  adapter->MemoryAccessLength = length;
  // Address, length and timer are set up before the release store below. The interrupt work loads
  // the state with acquire, so once it sees a write waiting it also sees these fields and the
  // copied data.
  RadioTimerArm(&adapter->MemoryAccessTimer, kMemoryAccessBoundMs);
  __atomic_store_n(&adapter->MemoryAccessState, kMemoryAccessWrite, __ATOMIC_RELEASE);
  UCHAR scratch[1];
  if (HostBusMemoryAccess(card->Transport, TRUE, scratch, address, 0, mode) != NDIS_STATUS_PENDING) {
    LONG state;
    // If the transport does not go pending, the claim decides who finishes. Winning it withdraws
    // the write, and the dispatcher clears the slot with a failure. Losing it means the interrupt
    // work or the timer has taken over the request, so pending is returned.
    if (OidMemoryAccessClaim(adapter, &state)) return NDIS_STATUS_FAILURE;
  }
  return NDIS_STATUS_PENDING;
}

// ---- The rows --------------------------------------------------------------------------------

constexpr OidSetRow kSetRows[] = {
    {OID_GEN_CURRENT_LOOKAHEAD, 0, 4, setLookahead, OidSetCompletionKind::Generic},
    {OID_GEN_PROTOCOL_OPTIONS, 0, 0, acceptFour, OidSetCompletionKind::Generic},
    {OID_GEN_NETWORK_LAYER_ADDRESSES, 0, 0, networkLayerAddresses, OidSetCompletionKind::Generic},
    {OID_802_11_ASSOCIATION_INFORMATION, 0xFF03011F, 40, notSupported, OidSetCompletionKind::Generic},
    {OID_802_11_TEST, 0xFF030120, 28, testIndication, OidSetCompletionKind::Generic},
    {OID_802_11_MEDIA_STREAM_MODE, 0, 0, mediaStreamMode, OidSetCompletionKind::MediaStream},
    {OID_802_11_CONFIGURATION, 0xFF030211, 32, configuration, OidSetCompletionKind::Generic},
    {OID_PNP_SET_POWER, 0, 0, setPower, OidSetCompletionKind::Generic},
    {OID_TALVEX_REGULATORY_MODE, 0, 4, regulatoryMode, OidSetCompletionKind::Generic},
    {OID_TALVEX_DEVICE_TUNNEL, OID_TALVEX_DEVICE_TUNNEL_SET, 0, tunnelSet, OidSetCompletionKind::Tunnel},
    {OID_TALVEX_TAGGED_PARAM, OID_TALVEX_TAGGED_PARAM_SET, 0, taggedSet, OidSetCompletionKind::Generic},
    {0xFF03000E, 0, 0, acceptAll, OidSetCompletionKind::Generic},
    {0xFF030025, 0, 0, acceptFour, OidSetCompletionKind::Generic},
    {0xFF03003A, 0, 0, refuseAll, OidSetCompletionKind::Generic},
    {OID_TALVEX_MEMORY_ACCESS, 0, sizeof(MemoryAccessHeader), memoryWrite, OidSetCompletionKind::Generic},
};

}  // namespace

// Returns the static table itself, so the rows stay valid for the driver's lifetime and the caller
// must not free them.
const OidSetRow* OidEngineSetRows(ULONG* count) {
  *count = sizeof kSetRows / sizeof kSetRows[0];
  return kSetRows;
}

// ---- The handler -----------------------------------------------------------------------------

NDIS_STATUS MiniportSetInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG read,
                                   PULONG needed) {
  RadioAdapter* adapter = OidAdapterOf(context);
  if (adapter == nullptr || adapter->Card == nullptr) return NDIS_STATUS_FAILURE;
  CardContext* card = adapter->Card;
  // Power changes are let through during a reset; other sets fail before they reach the slot.
  if (card->ResetRunning && oid != OID_PNP_SET_POWER) return NDIS_STATUS_FAILURE;
  // This comes before the pointer check below, so read and needed are tested one by one here.
  if (card->Removed) {
    if (read) *read = 0;
    if (needed) *needed = length;
    return NDIS_STATUS_ADAPTER_REMOVED;
  }
  if ((length != 0 && buffer == nullptr) || read == nullptr || needed == nullptr) return NDIS_STATUS_INVALID_DATA;
  // The slot holds one request. The pending test comes first, so a second set cannot overwrite the
  // buffer and pointers of the one in progress.
  if (OidIsPending(adapter) || !OidSlotRecord(adapter, oid, buffer, length, read, needed, TRUE)) {
    *read = 0;
    *needed = length;
    return NDIS_STATUS_ADAPTER_NOT_READY;
  }

  const OidSetRow* row = OidFindSetRow(oid);
  if (row == nullptr) {
    OidSlotClear(adapter);
    return NDIS_STATUS_INVALID_OID;
  }
  *needed = row->Size;
  // The row's size is a minimum, not an exact match. Rows with size 0 leave length checks to their
  // handler.
  if (length < row->Size) {
    OidSlotClear(adapter);
    return NDIS_STATUS_INVALID_LENGTH;
  }
  const auto* bytes = static_cast<const UCHAR*>(buffer);
  OidSetArgs args{
      adapter, oid, bytes, length, UCHAR(length ? bytes[0] : 0), adapter->PendingValues[0], adapter->PendingValues[1],
      needed};
  NDIS_STATUS status = row->Handler(card, args, OidCompletionOf(row->Completion), adapter);
  // The completion may already have run and released the slot, so neither the slot nor the output
  // pointers may be touched on this path.
  if (status == NDIS_STATUS_PENDING) return status;
  *read = status == NDIS_STATUS_SUCCESS ? *needed : 0;
  OidSlotClear(adapter);
  return status;
}

// ---- Memory access at the interrupt work, and its bound ----------------------------------------

bool OidMemoryAccessClaim(RadioAdapter* adapter, LONG* state) {
  *state = __atomic_exchange_n(&adapter->MemoryAccessState, kMemoryAccessNone, __ATOMIC_ACQ_REL);
  // The exchange leaves none behind, so of several callers racing for one access just one gets its
  // state and may go on to complete the request.
  if (*state == kMemoryAccessNone) return false;
  RadioTimerCancel(&adapter->MemoryAccessTimer);
  return true;
}

void OidMemoryAccessInterrupt(RadioAdapter* adapter) {
  if (adapter == nullptr) return;
  // A plain load spares the exchange when no access is waiting; the claim below still decides the
  // winner.
  if (__atomic_load_n(&adapter->MemoryAccessState, __ATOMIC_ACQUIRE) == kMemoryAccessNone) return;
  LONG state;
  if (!OidMemoryAccessClaim(adapter, &state)) return;
  // The claimed state alone is not enough: the slot must still hold a memory access, or a
  // different request would be completed here.
  if (!OidIsPending(adapter) || adapter->PendingOid != OID_TALVEX_MEMORY_ACCESS) return;
  CardContext* card = adapter->Card;
  const ULONG address = adapter->MemoryAccessAddress, length = adapter->MemoryAccessLength;
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  if (card && card->Transport) {
    if (state == kMemoryAccessRead) {
      *adapter->PendingNeeded = length;
      // A read goes straight into the request's own buffer. A write uses the driver's copy, and
      // its byte count is the header plus data size that memoryWrite left in BytesNeeded.
      status = HostBusMemoryAccess(card->Transport, TRUE, adapter->PendingBuffer, address, length, HOSTBUS_ACCESS_NOW);
      if (status == NDIS_STATUS_SUCCESS) *adapter->PendingDone = length;
    } else {
      status =
          HostBusMemoryAccess(card->Transport, FALSE, adapter->MemoryAccessData, address, length, HOSTBUS_ACCESS_NOW);
      if (status == NDIS_STATUS_SUCCESS) *adapter->PendingDone = *adapter->PendingNeeded;
    }
  }
  OidSlotComplete(adapter, status == NDIS_STATUS_SUCCESS ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE);
}

namespace {

// Bounds the wait for the interrupt work. It exchanges the state directly instead of calling
// OidMemoryAccessClaim, which would cancel the timer whose callback is running. If the interrupt
// work was first, it finds none and leaves the request alone.
VOID memoryAccessExpired(PVOID context) {
  RadioAdapter* adapter = adapterOf(context);
  if (adapter == nullptr) return;
  LONG state = __atomic_exchange_n(&adapter->MemoryAccessState, kMemoryAccessNone, __ATOMIC_ACQ_REL);
  if (state == kMemoryAccessNone || !OidIsPending(adapter) || adapter->PendingOid != OID_TALVEX_MEMORY_ACCESS) return;
  *adapter->PendingDone = 0;
  OidSlotComplete(adapter, NDIS_STATUS_FAILURE);
}

}  // namespace

// Sets the look-ahead to the largest value setLookahead accepts and prepares the timer. It has to
// run before a deferred memory access can arm that timer, and AdapterHandle must already be set.
void OidEngineInitialize(RadioAdapter* adapter) {
  adapter->Lookahead = 1500;
  RadioTimerInitialize(&adapter->MemoryAccessTimer, adapter->AdapterHandle, memoryAccessExpired, adapter);
  adapter->MemoryAccessTimerReady = TRUE;
}

void OidEngineRelease(RadioAdapter* adapter) {
  // The flag makes a repeated release harmless, and a timer that was never initialized is not
  // released.
  if (!adapter->MemoryAccessTimerReady) return;
  RadioTimerRelease(&adapter->MemoryAccessTimer);
  adapter->MemoryAccessTimerReady = FALSE;
}
