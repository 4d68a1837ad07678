// The OID engines' common ground: the pending-request slot, the answer writers, the set
// completions, the one-request setter and the lookup of rows in the parts' tables.
#include <cstring>

#include "oid_internal.h"

// ---- The slot --------------------------------------------------------------------------------

bool OidSlotRecord(RadioAdapter* adapter, NDIS_OID oid, PVOID buffer, ULONG length, PULONG done, PULONG needed,
                   BOOLEAN setEngine) {
  // The slot is claimed first, by swapping PendingOid from 0 to the new code in one atomic step.
  // Of two requests arriving together only one gets past this, and the loser returns before any
  // Pending field or either of its counters is touched.
  ULONG none = 0;
  if (!__atomic_compare_exchange_n(&adapter->PendingOid, &none, oid, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return false;
  const auto* b = static_cast<const UCHAR*>(buffer);
  // A word is read only when the buffer holds it whole, and is 0 otherwise. With length 10, words
  // 0 and 1 (ending at 4 and 8) are read, while word 2 would need 12 bytes and becomes 0. A null
  // buffer gives three zeros.
  for (ULONG i = 0; i < 3; ++i) adapter->PendingValues[i] = b && length >= 4 * (i + 1) ? OidLe32(b + 4 * i) : 0;
  adapter->PendingBuffer = buffer;
  adapter->PendingLength = length;
  adapter->PendingDone = done;
  adapter->PendingNeeded = needed;
  adapter->PendingSetEngine = setEngine;
  *done = 0;
  *needed = 0;
  return true;
}

// The release store pairs with the acquire load in OidIsPending. Only PendingOid is reset:
// PendingQuery and the other fields keep their values, which the hand-over to the set engine in
// MiniportQueryInformation relies on.
void OidSlotClear(RadioAdapter* adapter) { __atomic_store_n(&adapter->PendingOid, 0, __ATOMIC_RELEASE); }

void OidSlotComplete(RadioAdapter* adapter, NDIS_STATUS status) {
  // The kind of completion is worked out before the slot is emptied, because a new request may
  // fill the fields as soon as PendingOid is 0. NDIS is told last, so a request it issues from
  // within the completion finds the slot free.
  const bool query = !adapter->PendingSetEngine || adapter->PendingQuery;
  adapter->PendingQuery = FALSE;
  OidSlotClear(adapter);
  if (query)
    NdisMQueryInformationComplete(adapter->AdapterHandle, status);
  else
    NdisMSetInformationComplete(adapter->AdapterHandle, status);
}

// ---- What parts may ask of the pending request -------------------------------------------------

BOOLEAN OidPending(void* context, OidPendingView* view) {
  RadioAdapter* adapter = OidAdapterOf(context);
  if (adapter == nullptr || !OidIsPending(adapter)) return FALSE;
  // A caller that passes no view just learns whether a request is pending. The view's Buffer is
  // the request's own pointer and not a copy, so it must not be used once the request has
  // completed.
  if (view) {
    view->Buffer = adapter->PendingBuffer;
    view->Length = adapter->PendingLength;
    for (ULONG i = 0; i < 3; ++i) view->Values[i] = adapter->PendingValues[i];
    view->Query = !adapter->PendingSetEngine || adapter->PendingQuery;
  }
  return TRUE;
}

// Answers a request within the handler's own call. It stores the data and counters but neither
// completes the request nor empties the slot; the returned status goes back through the getter to
// the handler, which does the clearing.
NDIS_STATUS OidAnswerNow(void* context, const void* data, ULONG size) {
  RadioAdapter* adapter = OidAdapterOf(context);
  if (adapter == nullptr || !OidIsPending(adapter)) return NDIS_STATUS_FAILURE;
  *adapter->PendingNeeded = size;
  // PendingNeeded is already set here, so a caller with too small a buffer learns the size to come
  // back with. Nothing is copied in part.
  if (adapter->PendingLength < size) {
    *adapter->PendingDone = 0;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  if (size) {
    // Null data with a size asks for that many zero bytes, as the GUID list and the power query
    // do.
    if (data)
      NdisMoveMemory(adapter->PendingBuffer, data, size);
    else
      NdisZeroMemory(adapter->PendingBuffer, size);
  }
  *adapter->PendingDone = size;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidOneRequest(CardContext* card, ULONG deviceOid, const void* data, ULONG length, CardCompletion done,
                          void* context) {
  // The request layer takes a 16-bit length, so a larger one is refused before the cast below
  // could cut it: 0x10004 would otherwise go out as 4. The refusal is reported through the
  // completion and the return is still PENDING, so the caller must not finish the request a second
  // time.
  if (length > 0xFFFF) {
    if (done) done(context, NDIS_STATUS_BUFFER_OVERFLOW);
    return NDIS_STATUS_PENDING;
  }
  return CardSingleRequest(&card->Requests, kCardSet, deviceOid, data, static_cast<uint16_t>(length), done, context);
}

// ---- Answer writers --------------------------------------------------------------------------

ULONG OidChannelToKhz(ULONG channel) {
  // Channel 6 gives (2407 + 30) * 1000 = 2437000. Channel 14 lies off the 5 MHz grid and has its
  // own line, and from 15 up the base is 5000 MHz, so channel 36 gives 5180000.
  if (channel >= 1 && channel <= 13) return (2407 + 5 * channel) * 1000;
  if (channel == 14) return 2484000;
  if (channel >= 15 && channel <= 200) return (5000 + 5 * channel) * 1000;
  return 0;
}

namespace {

// Every member of the family: BytesNeeded = the answer's size; on success the answer is stored
// when the buffer holds it (else NDIS_STATUS_BUFFER_TOO_SHORT); then the request completes.
// With nothing pending a writer touches nothing.
void writeAnswer(OidWriterKind kind, void* context, NDIS_STATUS status, ULONG value, const void* data, ULONG count) {
  RadioAdapter* adapter = OidAdapterOf(context);
  if (adapter == nullptr || !OidIsPending(adapter)) return;
  auto* out = static_cast<UCHAR*>(adapter->PendingBuffer);
  const ULONG room = adapter->PendingLength;
  // Scalar answers are built in this cell byte by byte and then take the same copy path as the
  // lists. The cell only has to last until the move below, which comes before the completion.
  UCHAR cell[4];
  const void* source = data;
  ULONG size = 0;
  switch (kind) {
    case OidWriterKind::Byte:
      size = 1;
      cell[0] = UCHAR(value);
      source = cell;
      break;
    case OidWriterKind::U16:
    case OidWriterKind::Rate:
      // A rate whose low 16 bits are all zero is answered as 4. The test masks the value because
      // only those 16 bits are stored.
      if (kind == OidWriterKind::Rate && (value & 0xFFFF) == 0) value = 4;
      size = 2;
      cell[0] = UCHAR(value);
      cell[1] = UCHAR(value >> 8);
      source = cell;
      break;
    case OidWriterKind::U32:
    case OidWriterKind::Frequency:
      size = 4;
      OidStoreLe32(cell, kind == OidWriterKind::Frequency ? OidChannelToKhz(value) : value);
      source = cell;
      break;
    case OidWriterKind::Address:
      size = 6;
      break;
    case OidWriterKind::AddressList:
      size = 6 * count;
      break;
    case OidWriterKind::U32List:
      size = 4 * count;
      break;
    case OidWriterKind::Buffer:
    case OidWriterKind::ByteList:
      size = count;
      break;
    case OidWriterKind::Counters:
      size = sizeof(TrafficCountersRecord);
      break;
    case OidWriterKind::SizeOnly:
      // The getter wrote the data; only the counters are the writer's.
      size = count;
      source = nullptr;
      break;
    case OidWriterKind::Tagged: {
      // The tagged parameter's channel answer; the header lies in the buffer (checked before).
      *adapter->PendingNeeded = kTaggedChannelAnswer;
      // Unlike the other kinds, a short buffer is no error here: the answer is cut to the room and
      // PendingDone says how much was stored. Offsets 4 to 12 are written without a look at the
      // room, so taggedQuery must have checked the length before it hands out this writer.
      if (status == NDIS_STATUS_SUCCESS) {
        OidStoreLe32(out + 4, 0);
        OidStoreLe32(out + 8, 1);
        out[12] = UCHAR(value);
        for (ULONG i = 13; i < kTaggedChannelAnswer && i < room; ++i) out[i] = 0;
        *adapter->PendingDone = room < kTaggedChannelAnswer ? room : kTaggedChannelAnswer;
      } else {
        OidStoreLe32(out + 4, 1);
        OidStoreLe32(out + 8, 0);
        *adapter->PendingDone = 0;
      }
      OidSlotComplete(adapter, status);
      return;
    }
    case OidWriterKind::StatusOnly:
    case OidWriterKind::StatusOnlyScan:
      // StatusOnly reports as done whatever count is already in PendingNeeded, so that count must
      // be set before the writer runs. The scan variant leaves PendingDone at the 0 that
      // OidSlotRecord stored.
      if (kind == OidWriterKind::StatusOnly) *adapter->PendingDone = *adapter->PendingNeeded;
      OidSlotComplete(adapter, status);
      return;
  }
  *adapter->PendingNeeded = size;
  // On a failed status PendingNeeded still carries the size, the buffer is left alone and
  // PendingDone stays at its recorded 0. The same holds when success turns into BUFFER_TOO_SHORT:
  // three addresses need 18 bytes, so a 12-byte buffer gets none of them.
  if (status == NDIS_STATUS_SUCCESS) {
    if (room < size) {
      status = NDIS_STATUS_BUFFER_TOO_SHORT;
    } else {
      if (kind != OidWriterKind::SizeOnly && size) {
        if (source)
          NdisMoveMemory(out, source, size);
        else
          NdisZeroMemory(out, size);
      }
      *adapter->PendingDone = size;
    }
  }
  OidSlotComplete(adapter, status);
}

// OidAnswerWriter has no parameter for the kind, so each kind gets its own instance, which can be
// passed on as a plain function pointer.
template <OidWriterKind Kind>
void writerOf(void* context, NDIS_STATUS status, ULONG value, const void* data, ULONG count) {
  writeAnswer(Kind, context, status, value, data, count);
}

}  // namespace

OidAnswerWriter OidWriterOf(OidWriterKind kind) {
  switch (kind) {
    case OidWriterKind::Byte:
      return writerOf<OidWriterKind::Byte>;
    case OidWriterKind::U16:
      return writerOf<OidWriterKind::U16>;
    case OidWriterKind::Rate:
      return writerOf<OidWriterKind::Rate>;
    case OidWriterKind::U32:
      return writerOf<OidWriterKind::U32>;
    case OidWriterKind::Frequency:
      return writerOf<OidWriterKind::Frequency>;
    case OidWriterKind::Address:
      return writerOf<OidWriterKind::Address>;
    case OidWriterKind::AddressList:
      return writerOf<OidWriterKind::AddressList>;
    case OidWriterKind::U32List:
      return writerOf<OidWriterKind::U32List>;
    case OidWriterKind::Buffer:
      return writerOf<OidWriterKind::Buffer>;
    case OidWriterKind::ByteList:
      return writerOf<OidWriterKind::ByteList>;
    case OidWriterKind::Counters:
      return writerOf<OidWriterKind::Counters>;
    case OidWriterKind::SizeOnly:
      return writerOf<OidWriterKind::SizeOnly>;
    case OidWriterKind::Tagged:
      return writerOf<OidWriterKind::Tagged>;
    case OidWriterKind::StatusOnly:
      return writerOf<OidWriterKind::StatusOnly>;
    case OidWriterKind::StatusOnlyScan:
      return writerOf<OidWriterKind::StatusOnlyScan>;
  }
  // Reached only by a value outside the listed kinds; such a request is still completed, with its
  // status alone.
  return writerOf<OidWriterKind::StatusOnly>;
}

void OidStatusOnlyDone(void* context, NDIS_STATUS status) {
  writeAnswer(OidWriterKind::StatusOnly, context, status, 0, nullptr, 0);
}

// ---- Set completions -------------------------------------------------------------------------

void OidGenericDone(void* context, NDIS_STATUS status) {
  RadioAdapter* adapter = OidAdapterOf(context);
  if (adapter == nullptr || !OidIsPending(adapter)) return;
  *adapter->PendingDone = status == NDIS_STATUS_SUCCESS ? *adapter->PendingNeeded : 0;
  OidSlotComplete(adapter, status);
}

void OidScanDone(void* context, NDIS_STATUS status) {
  RadioAdapter* adapter = OidAdapterOf(context);
  if (adapter == nullptr || !OidIsPending(adapter)) return;
  *adapter->PendingDone = 0;
  OidSlotComplete(adapter, status);
}

void OidTunnelDone(void* context, NDIS_STATUS status) {
  RadioAdapter* adapter = OidAdapterOf(context);
  if (adapter == nullptr || !OidIsPending(adapter)) return;
  // The length comes from the card, where the tunnel code leaves it, and counts as 0 when the
  // adapter has no card. With a reply of 40 bytes and a buffer of 32, the request ends as
  // BUFFER_TOO_SHORT with 40 needed and 0 done.
  const ULONG reply = adapter->Card ? adapter->Card->TunnelReplyLength : 0;
  *adapter->PendingNeeded = reply;
  *adapter->PendingDone = reply;
  if (status == NDIS_STATUS_SUCCESS && reply > adapter->PendingLength) {
    status = NDIS_STATUS_BUFFER_TOO_SHORT;
    *adapter->PendingDone = 0;
  }
  OidSlotComplete(adapter, status);
}

void OidMediaStreamDone(void* context, NDIS_STATUS status) {
  RadioAdapter* adapter = OidAdapterOf(context);
  if (adapter == nullptr || !OidIsPending(adapter)) return;
  const bool ok = status == NDIS_STATUS_SUCCESS;
  *adapter->PendingDone = ok ? 4 : 0;
  ULONG mode = 0;
  if (ok) {
    // The radio took the requested mode: that is the adapter's now.
    NdisAcquireSpinLock(&adapter->Lock);
    // The mode is brought to 0 or 1 and copied out under the lock, because the indication below
    // must be made after the lock is released. A failed set leaves the previous mode standing.
    adapter->MediaStreamMode = adapter->MediaStreamRequested != 0;
    mode = adapter->MediaStreamMode;
    NdisReleaseSpinLock(&adapter->Lock);
  }
  if (ok) {
    // Told before the request ends, so whoever made it finds the indication there.
    ULONG record[2] = {1, mode};  // media stream mode status, the new mode
    NdisMIndicateStatus(adapter->AdapterHandle, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, record, sizeof record);
    NdisMIndicateStatusComplete(adapter->AdapterHandle);
  }
  OidSlotComplete(adapter, status);
}

CardCompletion OidCompletionOf(OidSetCompletionKind kind) {
  switch (kind) {
    case OidSetCompletionKind::Scan:
      return OidScanDone;
    case OidSetCompletionKind::Tunnel:
      return OidTunnelDone;
    case OidSetCompletionKind::MediaStream:
      return OidMediaStreamDone;
    case OidSetCompletionKind::Generic:
      break;
  }
  return OidGenericDone;
}

// ---- Lookup ----------------------------------------------------------------------------------

const OidTable* const kPartOidTables[6] = {&kReadingsOidTable,    &kLinkOidTable,        &kPrivacyOidTable,
                                           &kAssociationOidTable, &kRadioSetterOidTable, &kCcxOidTable};

namespace {

const OidQueryRow* findQuery(const OidTable& table, ULONG oid) {
  for (ULONG i = 0; i < table.QueryCount; ++i)
    if (table.Queries[i].Oid == oid) return &table.Queries[i];
  return nullptr;
}

// An Alias of 0 means that the row has no second code. Without that test a lookup of code 0 would
// match every row lacking an alias.
const OidSetRow* findSet(const OidTable& table, ULONG oid) {
  for (ULONG i = 0; i < table.SetCount; ++i)
    if (table.Sets[i].Oid == oid || (table.Sets[i].Alias != 0 && table.Sets[i].Alias == oid)) return &table.Sets[i];
  return nullptr;
}

}  // namespace

const OidTable& OidEngineTable() {
  // The table is put together on the first call and kept. The row functions write the counts
  // straight into it through the pointers.
  static const OidTable table = [] {
    OidTable t{};
    t.Queries = OidEngineQueryRows(&t.QueryCount);
    t.Sets = OidEngineSetRows(&t.SetCount);
    return t;
  }();
  return table;
}

const OidQueryRow* OidFindQueryRow(ULONG oid) {
  // The first match wins, so a code listed in the engine's rows hides the same code in a part's
  // table, and among the parts the order of kPartOidTables decides.
  if (const OidQueryRow* row = findQuery(OidEngineTable(), oid)) return row;
  for (const OidTable* table : kPartOidTables)
    if (const OidQueryRow* row = findQuery(*table, oid)) return row;
  return nullptr;
}

const OidSetRow* OidFindSetRow(ULONG oid) {
  if (const OidSetRow* row = findSet(OidEngineTable(), oid)) return row;
  for (const OidTable* table : kPartOidTables)
    if (const OidSetRow* row = findSet(*table, oid)) return row;
  return nullptr;
}

// ---- Callers ---------------------------------------------------------------------------------

bool OidFromService(RadioAdapter* adapter) {
#ifdef TALVEX_DIAGNOSTIC_BUILD
  (void)adapter;
  return true;
#else
  static constexpr WCHAR kService[] = u"WYSRV";
  WCHAR name[sizeof kService / sizeof kService[0]] = {};
  UINT length = 0;
  if (NdisMQueryRequestProtocol(adapter->AdapterHandle, name, sizeof kService / sizeof kService[0], &length) !=
      NDIS_STATUS_SUCCESS)
    return false;
  // The length must be 5 characters, and the comparison covers all 12 bytes including the
  // terminator, so neither a longer name that begins the same way nor a different case matches.
  return length == sizeof kService / sizeof kService[0] - 1 && std::memcmp(name, kService, sizeof kService) == 0;
#endif
}
