// MiniportQueryInformation: the entry checks, the dispatch to the rows of the engine and of the
// parts, query-through-set, and the engine's own answers (constants, the adapter's values, the
// capability, the configuration, the tagged parameter, the tunnel and the radio's memory).
#include <cstring>

#include "oid_internal.h"
#include "talvex/readings.h"

namespace {

RadioAdapter* adapterOf(void* context) { return OidAdapterOf(context); }
UCHAR* bufferOf(RadioAdapter* adapter) { return static_cast<UCHAR*>(adapter->PendingBuffer); }

// ---- Immediate answers -----------------------------------------------------------------------

template <ULONG Value>
NDIS_STATUS constant(CardContext*, OidAnswerWriter, void* context) {
  // The value is a template argument so that a table row can name a finished getter.
  // constant<1500> stores DC 05 00 00, whatever the byte order of the host.
  UCHAR cell[4];
  OidStoreLe32(cell, Value);
  return OidAnswerNow(context, cell, sizeof cell);
}

NDIS_STATUS supportedList(CardContext*, OidAnswerWriter, void* context) {
  // The list is written out in little-endian form on the stack first, so a buffer that is too
  // short gets nothing but the needed size.
  UCHAR list[sizeof kOidSupportedList];
  for (ULONG i = 0; i < kOidSupportedCount; ++i) OidStoreLe32(list + 4 * i, kOidSupportedList[i]);
  return OidAnswerNow(context, list, sizeof list);
}

NDIS_STATUS linkSpeed(CardContext* card, OidAnswerWriter, void* context) {
  UCHAR cell[4];
  // The unit is 100 bit/s, so 20000 stands for 2,000,000 bit/s.
  OidStoreLe32(cell, card->LinkSpeed ? card->LinkSpeed : 20000);  // 2 Mbit/s until a rate is known
  return OidAnswerNow(context, cell, sizeof cell);
}

NDIS_STATUS vendorId(CardContext* card, OidAnswerWriter, void* context) {
  // The vendor code is the first three bytes of the permanent MAC address, followed by a zero
  // byte.
  const UCHAR id[4] = {card->PermanentMac[0], card->PermanentMac[1], card->PermanentMac[2], 0};
  return OidAnswerNow(context, id, sizeof id);
}

NDIS_STATUS vendorDescription(CardContext*, OidAnswerWriter, void* context) {
  RadioAdapter* adapter = adapterOf(context);
  const RegistryString& text = adapter->Parms.VendorDesc;
  // The text and its two-byte terminator are stored separately, so the counters are kept here and
  // not by OidAnswerNow. A text of 8 bytes needs 10, and a missing text still answers with the
  // terminator alone, 2 bytes.
  const ULONG n = text.Buffer ? text.Length : 0;
  *adapter->PendingNeeded = n + 2;
  if (adapter->PendingLength < n + 2) return NDIS_STATUS_BUFFER_TOO_SHORT;
  if (n) NdisMoveMemory(adapter->PendingBuffer, text.Buffer, n);
  bufferOf(adapter)[n] = 0;
  bufferOf(adapter)[n + 1] = 0;
  *adapter->PendingDone = n + 2;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS lookahead(CardContext*, OidAnswerWriter, void* context) {
  UCHAR cell[4];
  OidStoreLe32(cell, adapterOf(context)->Lookahead);
  return OidAnswerNow(context, cell, sizeof cell);
}

NDIS_STATUS driverVersion(CardContext*, OidAnswerWriter, void* context) {
  // Stored low byte first, the pair reads as a 16-bit number with 5 in its high byte.
  const UCHAR version[2] = {DriverNdisMinorVersion(), 5};  // minor, then major
  return OidAnswerNow(context, version, sizeof version);
}

NDIS_STATUS supportedGuids(CardContext*, OidAnswerWriter, void* context) { return OidAnswerNow(context, nullptr, 28); }

NDIS_STATUS mediaStreamMode(CardContext*, OidAnswerWriter, void* context) {
  RadioAdapter* adapter = adapterOf(context);
  // Takes the same lock under which OidMediaStreamDone changes the mode.
  NdisAcquireSpinLock(&adapter->Lock);
  const ULONG mode = adapter->MediaStreamMode ? 1 : 0;
  NdisReleaseSpinLock(&adapter->Lock);
  UCHAR cell[4];
  OidStoreLe32(cell, mode);
  return OidAnswerNow(context, cell, sizeof cell);
}

// The card stops taking device requests and frames; D0 (OID_PNP_SET_POWER) lifts that again.
NDIS_STATUS queryPower(CardContext* card, OidAnswerWriter, void* context) {
  RadioAdapter* adapter = adapterOf(context);
  // Only the first query saves the refusal state. A second one before power is restored would
  // otherwise save the state that the first query brought about, and the value to go back to would
  // be lost.
  if (!adapter->PowerQueryRefused) {
    adapter->RefusalBeforePowerQuery = __atomic_load_n(&card->Refusal, __ATOMIC_SEQ_CST);
    adapter->PowerQueryRefused = TRUE;
  }
  CardPowerEvent(card, CARD_POWER_QUERY);
  // Four zero bytes are the success answer; the outcome of the power event is not looked at.
  return OidAnswerNow(context, nullptr, 4);
}

NDIS_STATUS capability(CardContext*, OidAnswerWriter, void* context) {
  static constexpr ULONG kPairs[14][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {3, 4}, {3, 6}, {4, 4},
                                          {4, 6}, {5, 4}, {5, 6}, {6, 4}, {6, 6}, {7, 4}, {7, 6}};
  // The size adds up as a 16-byte head and 14 pairs of 8 bytes: 16 + 112 = 128. Adding a pair
  // means changing the array size, the count stored at offset 12, the loop bound and the length in
  // the row table together.
  UCHAR answer[128];
  OidStoreLe32(answer, sizeof answer);
  OidStoreLe32(answer + 4, 2);   // version
  OidStoreLe32(answer + 8, 16);  // PMKIDs
  OidStoreLe32(answer + 12, 14);
  for (ULONG i = 0; i < 14; ++i) {
    OidStoreLe32(answer + 16 + 8 * i, kPairs[i][0]);
    OidStoreLe32(answer + 20 + 8 * i, kPairs[i][1]);
  }
  return OidAnswerNow(context, answer, sizeof answer);
}

NDIS_STATUS buildDate(CardContext*, OidAnswerWriter, void* context) {
  static constexpr char kDate[] = __DATE__;  // "Nov  9 2009"
  // The date is 11 characters and a terminator. Each character becomes two bytes with a zero high
  // byte, and the terminator is left out, which gives the 22 bytes that the row table also states.
  static_assert(sizeof kDate == 12);
  UCHAR text[22];
  for (ULONG i = 0; i < 11; ++i) {
    text[2 * i] = UCHAR(kDate[i]);
    text[2 * i + 1] = 0;
  }
  return OidAnswerNow(context, text, sizeof text);
}

NDIS_STATUS ccxVendorId(CardContext*, OidAnswerWriter, void* context) {
  static constexpr UCHAR kId[4] = {0x00, 0x30, 0xB4, 0x00};  // 0x0030B400, big-endian
  return OidAnswerNow(context, kId, sizeof kId);
}

NDIS_STATUS mfgBlock(CardContext* card, OidAnswerWriter, void* context) {
  // The writer completes the request itself, so PENDING is returned even though the answer is
  // already out. Any other status would make the handler finish the same request again.
  OidWriterOf(OidWriterKind::Buffer)(context, NDIS_STATUS_SUCCESS, 0, card->FixedBlock, kFixedBlockSize);
  return NDIS_STATUS_PENDING;
}

// 0xFF030009 answers as the query of OID_TALVEX_INFRASTRUCTURE does, whichever part holds it.
NDIS_STATUS infrastructureQuery(CardContext* card, OidAnswerWriter, void* context) {
  // The row's own writer is looked up and passed on, not the one this getter received, so the
  // answer has the form that row asks for. If no part lists the code, the query is not supported.
  for (const OidTable* table : kPartOidTables)
    for (ULONG i = 0; i < table->QueryCount; ++i)
      if (table->Queries[i].Oid == OID_TALVEX_INFRASTRUCTURE)
        return table->Queries[i].Getter(card, OidWriterOf(table->Queries[i].Writer), context);
  return NDIS_STATUS_NOT_SUPPORTED;
}

// Listed codes without an answer: completed through the query completion with a status and
// BytesNeeded.
template <NDIS_STATUS Status, ULONG Needed>
NDIS_STATUS completeWith(CardContext*, OidAnswerWriter, void* context) {
  // The counters are filled before OidSlotComplete, since the request and its pointers are no
  // longer the driver's after that call. PENDING then keeps the handler from touching them.
  RadioAdapter* adapter = adapterOf(context);
  *adapter->PendingNeeded = Needed;
  *adapter->PendingDone = 0;
  OidSlotComplete(adapter, Status);
  return NDIS_STATUS_PENDING;
}

// ---- OID_802_11_CONFIGURATION ----------------------------------------------------------------

constexpr ULONG kConfigurationSize = sizeof(NDIS_802_11_CONFIGURATION);
// configurationAnswer stores its fields at the fixed offsets 0, 4, 8 and 12. These checks stop the
// build if the structure's layout no longer agrees with them.
static_assert(kConfigurationSize == 32);
static_assert(offsetof(NDIS_802_11_CONFIGURATION, BeaconPeriod) == 4 &&
              offsetof(NDIS_802_11_CONFIGURATION, ATIMWindow) == 8 &&
              offsetof(NDIS_802_11_CONFIGURATION, DSConfig) == 12);

// The radio's own values until a configuration set is taken.
constexpr ULONG kRadioBeaconPeriod = 100;
constexpr ULONG kRadioAtimWindow = 0;

// The channel comes from the readings; the beacon period and the ATIM window are what the
// radio took. The frequency-hopping part is left as it is.
void configurationAnswer(void* context, NDIS_STATUS status, ULONG channel, const void*, ULONG) {
  RadioAdapter* adapter = adapterOf(context);
  // This runs as the completion of the channel query, possibly after the handler has returned, so
  // it first makes sure that the adapter is valid and a request is still pending. The room is not
  // tested again, because configuration() has turned away short buffers.
  if (adapter == nullptr || !OidIsPending(adapter)) return;
  CardContext* card = adapter->Card;
  *adapter->PendingNeeded = kConfigurationSize;
  if (status == NDIS_STATUS_SUCCESS) {
    UCHAR* out = bufferOf(adapter);
    OidStoreLe32(out, kConfigurationSize);
    OidStoreLe32(out + 4, card->ConfigurationTaken ? card->BeaconPeriod : kRadioBeaconPeriod);
    OidStoreLe32(out + 8, card->ConfigurationTaken ? card->AtimWindow : kRadioAtimWindow);
    // The readings give a channel number while this field is in kHz: channel 11 becomes 2462000,
    // and an unknown channel becomes 0.
    OidStoreLe32(out + 12, OidChannelToKhz(channel));
    *adapter->PendingDone = kConfigurationSize;
  }
  OidSlotComplete(adapter, status);
}

NDIS_STATUS configuration(CardContext* card, OidAnswerWriter, void* context) {
  RadioAdapter* adapter = adapterOf(context);
  // The length is checked before the radio is asked, so a short buffer is answered at once and
  // configurationAnswer can rely on all 32 bytes being there.
  if (adapter->PendingLength < kConfigurationSize) {
    *adapter->PendingNeeded = kConfigurationSize;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  return QueryChannel(card, configurationAnswer, adapter);
}

// ---- OID_TALVEX_TAGGED_PARAM -----------------------------------------------------------------

NDIS_STATUS taggedQuery(CardContext* card, OidAnswerWriter, void* context) {
  RadioAdapter* adapter = adapterOf(context);
  UCHAR* record = bufferOf(adapter);
  if (adapter->PendingLength < kTaggedHeaderSize) {
    *adapter->PendingNeeded = kTaggedHeaderSize;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  OidStoreLe32(record + 4, 0);
  // The tag was read from the first word of the buffer when the request was recorded. For any tag
  // but the channel the record gets 1 at offset 4 and a length of 0 at offset 8, so the caller
  // finds the refusal in the record as well as in the status.
  if (adapter->PendingValues[0] != kTagChannel) {
    OidStoreLe32(record + 4, 1);
    OidStoreLe32(record + 8, 0);
    *adapter->PendingNeeded = kTaggedHeaderSize;
    return NDIS_STATUS_INVALID_DATA;
  }
  // The header alone is not enough, since the Tagged writer stores the channel byte right after
  // it. Room beyond that byte is optional: the writer zero-fills as much of the rest as fits.
  if (adapter->PendingLength < kTaggedHeaderSize + 1) {
    *adapter->PendingNeeded = kTaggedHeaderSize + 1;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  return QueryChannel(card, OidWriterOf(OidWriterKind::Tagged), adapter);
}

// ---- OID_TALVEX_DEVICE_TUNNEL ----------------------------------------------------------------

void tunnelReplied(void* context, NDIS_STATUS status, const OidReply* reply, ULONG) {
  RadioAdapter* adapter = adapterOf(context);
  if (adapter == nullptr) return;
  CardContext* card = adapter->Card;
  ULONG length = 0;
  if (status == NDIS_STATUS_SUCCESS && reply && reply->Data) {
    // The reply is cut to the size of the card's tunnel buffer before the copy. On failure, or
    // without data, the length stays 0, so the stored reply length never refers to an earlier
    // exchange.
    length = reply->Length < kTunnelBufferSize ? reply->Length : kTunnelBufferSize;
    NdisMoveMemory(card->Tunnel, reply->Data, length);
  }
  card->TunnelReplyLength = length;
  // The writer checks whether a request is still pending and compares the reply with the caller's
  // buffer. A reply longer than that buffer therefore ends as BUFFER_TOO_SHORT with the full
  // length as needed.
  OidWriterOf(OidWriterKind::Buffer)(adapter, status, 0, card->Tunnel, length);
}

NDIS_STATUS tunnelQuery(CardContext* card, OidAnswerWriter writer, void* context) {
  RadioAdapter* adapter = adapterOf(context);
  // Refused by a plain return, so the handler finishes the request. From here on the request ends
  // through a writer, and the function returns PENDING on every path.
  if (!OidFromService(adapter)) return NDIS_STATUS_NOT_ACCEPTED;
  if (adapter->PendingLength < kTunnelMinimum || card->Tunnel == nullptr) {
    writer(context, NDIS_STATUS_NOT_ACCEPTED, 0, nullptr, 0);
    return NDIS_STATUS_PENDING;
  }
  const ULONG n = adapter->PendingLength < kTunnelBufferSize ? adapter->PendingLength : kTunnelBufferSize;
  // The caller's buffer is both the request and the place for the reply. The request is copied to
  // the card's tunnel buffer, at most kTunnelBufferSize bytes of it, and sent from there.
  NdisMoveMemory(card->Tunnel, adapter->PendingBuffer, n);
  NDIS_STATUS status = CardRequestOid(&card->Requests, kCardGet, DOT11_OID_RAW_TUNNEL, card->Tunnel,
                                      static_cast<uint16_t>(n), tunnelReplied, adapter);
  // A status other than PENDING is answered here through the row's writer; otherwise tunnelReplied
  // answers when the radio does.
  if (status != NDIS_STATUS_PENDING) writer(context, status, 0, nullptr, 0);
  return NDIS_STATUS_PENDING;
}

// ---- OID_TALVEX_MEMORY_ACCESS ----------------------------------------------------------------

NDIS_STATUS memoryRead(CardContext* card, OidAnswerWriter, void* context) {
  RadioAdapter* adapter = adapterOf(context);
  if (!OidFromService(adapter)) return NDIS_STATUS_NOT_ACCEPTED;
  if (adapter->PendingLength < sizeof(MemoryAccessHeader)) {
    *adapter->PendingNeeded = sizeof(MemoryAccessHeader);
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  // The buffer starts with three words, address, length and mode, and the data read is returned
  // over them. A caller asking for 64 bytes must therefore supply a buffer of at least 64, not
  // just the header.
  const ULONG address = adapter->PendingValues[0], length = adapter->PendingValues[1], mode = adapter->PendingValues[2];
  *adapter->PendingNeeded = length;
  if (adapter->PendingLength < length) return NDIS_STATUS_BUFFER_TOO_SHORT;
  if (card->Transport == nullptr) return NDIS_STATUS_FAILURE;
  // This mode is carried out within the call and ends with a plain status, so neither the timer
  // nor MemoryAccessState is involved.
  if (mode == HOSTBUS_ACCESS_NOW) {
    if (HostBusMemoryAccess(card->Transport, TRUE, adapter->PendingBuffer, address, length, mode) !=
        NDIS_STATUS_SUCCESS)
      return NDIS_STATUS_FAILURE;
    *adapter->PendingDone = length;
    return NDIS_STATUS_SUCCESS;
  }
  if (mode != HOSTBUS_ACCESS_DEFERRED && mode != HOSTBUS_ACCESS_WAKE) return NDIS_STATUS_INVALID_DATA;
  // Left for the next interrupt work (the transport records the read and, in mode 1, wakes
  // the radio), bounded by the timer.
  adapter->MemoryAccessAddress = address;
  adapter->MemoryAccessLength = length;
  RadioTimerArm(&adapter->MemoryAccessTimer, kMemoryAccessBoundMs);
  __atomic_store_n(&adapter->MemoryAccessState, kMemoryAccessRead, __ATOMIC_RELEASE);
  if (HostBusMemoryAccess(card->Transport, TRUE, adapter->PendingBuffer, address, length, mode) !=
      NDIS_STATUS_PENDING) {
    LONG state;
    // The transport did not take the read, so it has to be withdrawn. If the claim fails, the
    // timer or the interrupt work already holds the access and ends the request; returning a
    // failure then would end it twice.
    if (!OidMemoryAccessClaim(adapter, &state)) return NDIS_STATUS_PENDING;  // the interrupt work has it
    return NDIS_STATUS_FAILURE;
  }
  return NDIS_STATUS_PENDING;
}

// ---- The rows --------------------------------------------------------------------------------

constexpr OidQueryRow kQueryRows[] = {
    {OID_GEN_SUPPORTED_LIST, supportedList, OidWriterKind::Buffer, sizeof kOidSupportedList},
    {OID_GEN_HARDWARE_STATUS, constant<0>, OidWriterKind::U32, 4},
    {OID_GEN_MEDIA_SUPPORTED, constant<0>, OidWriterKind::U32, 4},
    {OID_GEN_MEDIA_IN_USE, constant<0>, OidWriterKind::U32, 4},
    {OID_GEN_MAXIMUM_LOOKAHEAD, constant<1500>, OidWriterKind::U32, 4},
    {OID_GEN_MAXIMUM_FRAME_SIZE, constant<1500>, OidWriterKind::U32, 4},
    {OID_GEN_LINK_SPEED, linkSpeed, OidWriterKind::U32, 4},
    {OID_GEN_TRANSMIT_BUFFER_SPACE, constant<32 * 1500>, OidWriterKind::U32, 4},
    {OID_GEN_RECEIVE_BUFFER_SPACE, constant<8 * 1500>, OidWriterKind::U32, 4},
    {OID_GEN_TRANSMIT_BLOCK_SIZE, constant<1514>, OidWriterKind::U32, 4},
    {OID_GEN_RECEIVE_BLOCK_SIZE, constant<1514>, OidWriterKind::U32, 4},
    {OID_GEN_VENDOR_ID, vendorId, OidWriterKind::Buffer, 4},
    {OID_GEN_VENDOR_DESCRIPTION, vendorDescription, OidWriterKind::Buffer, 0},
    {OID_GEN_CURRENT_LOOKAHEAD, lookahead, OidWriterKind::U32, 4},
    {OID_GEN_DRIVER_VERSION, driverVersion, OidWriterKind::U16, 2},
    {OID_GEN_MAXIMUM_TOTAL_SIZE, constant<1514>, OidWriterKind::U32, 4},
    {OID_GEN_MAC_OPTIONS, constant<13>, OidWriterKind::U32, 4},
    {OID_GEN_MAXIMUM_SEND_PACKETS, constant<32>, OidWriterKind::U32, 4},
    {OID_GEN_VENDOR_DRIVER_VERSION, constant<0x00030039>, OidWriterKind::U32, 4},
    {OID_GEN_SUPPORTED_GUIDS, supportedGuids, OidWriterKind::Buffer, 28},
    {OID_GEN_MEDIA_CAPABILITIES, constant<3>, OidWriterKind::U32, 4},
    {OID_GEN_PHYSICAL_MEDIUM, constant<0>, OidWriterKind::U32, 4},
    {OID_802_3_MAXIMUM_LIST_SIZE, constant<32>, OidWriterKind::U32, 4},
    {OID_802_3_MAC_OPTIONS, constant<0>, OidWriterKind::U32, 4},
    {OID_PNP_QUERY_POWER, queryPower, OidWriterKind::U32, 4},
    {OID_802_11_MEDIA_STREAM_MODE, mediaStreamMode, OidWriterKind::U32, 4},
    {OID_802_11_CAPABILITY, capability, OidWriterKind::Buffer, 128},
    {OID_802_11_CONFIGURATION, configuration, OidWriterKind::StatusOnly, kConfigurationSize},
    {OID_TALVEX_TAGGED_PARAM, taggedQuery, OidWriterKind::Tagged, kTaggedHeaderSize},
    {OID_TALVEX_TAGGED_PARAM_QUERY, taggedQuery, OidWriterKind::Tagged, kTaggedHeaderSize},
    {OID_TALVEX_DEVICE_TUNNEL, tunnelQuery, OidWriterKind::Buffer, kTunnelMinimum},
    {OID_TALVEX_MEMORY_ACCESS, memoryRead, OidWriterKind::Buffer, sizeof(MemoryAccessHeader)},
    {OID_TALVEX_BUILD_DATE, buildDate, OidWriterKind::Buffer, 22},
    {OID_TALVEX_CCX_VENDOR_ID, ccxVendorId, OidWriterKind::Buffer, 4},
    {OID_TALVEX_MFG_BLOCK, mfgBlock, OidWriterKind::Buffer, kFixedBlockSize},
    {OID_TALVEX_INFRASTRUCTURE_QUERY, infrastructureQuery, OidWriterKind::Byte, 1},
    {0xFF030024, constant<0>, OidWriterKind::U32, 4},
    {0xFF03002A, constant<2>, OidWriterKind::U32, 4},
    {0xFF03002B, constant<268>, OidWriterKind::U32, 4},
    {0xFF030011, completeWith<NDIS_STATUS_FAILURE, 2>, OidWriterKind::StatusOnly, 2},
    {0xFF030028, completeWith<NDIS_STATUS_FAILURE, 1>, OidWriterKind::StatusOnly, 1},
    {0xFF020197, completeWith<NDIS_STATUS_FAILURE, 0>, OidWriterKind::StatusOnly, 0},
    {0xFF030039, completeWith<NDIS_STATUS_NOT_SUPPORTED, 0>, OidWriterKind::StatusOnly, 0},
    {0xFF03003A, completeWith<NDIS_STATUS_NOT_SUPPORTED, 0>, OidWriterKind::StatusOnly, 0},
    {0xFF03003B, completeWith<NDIS_STATUS_NOT_SUPPORTED, 0>, OidWriterKind::StatusOnly, 0},
    {OID_TALVEX_INTERFACE_VERSION, constant<0x03000001>, OidWriterKind::U32, 4},
};

}  // namespace

const OidQueryRow* OidEngineQueryRows(ULONG* count) {
  *count = sizeof kQueryRows / sizeof kQueryRows[0];
  return kQueryRows;
}

// ---- The handler -----------------------------------------------------------------------------

NDIS_STATUS MiniportQueryInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written,
                                     PULONG needed) {
  RadioAdapter* adapter = OidAdapterOf(context);
  if (adapter == nullptr || adapter->Card == nullptr) return NDIS_STATUS_FAILURE;
  CardContext* card = adapter->Card;
  // These refusals come before the slot is taken, so there is nothing to clear on the way out.
  if (card->ResetRunning) return NDIS_STATUS_FAILURE;
  if (card->Removed) {
    if (written) *written = 0;
    if (needed) *needed = length;
    return NDIS_STATUS_ADAPTER_REMOVED;
  }
  if ((length != 0 && buffer == nullptr) || written == nullptr || needed == nullptr) return NDIS_STATUS_INVALID_DATA;
  // The first test is a quick refusal; the atomic claim in OidSlotRecord is what decides between
  // two requests arriving together. The refused request gets its own counters set, and the pending
  // one is left as it was.
  if (OidIsPending(adapter) || !OidSlotRecord(adapter, oid, buffer, length, written, needed, FALSE)) {
    *written = 0;
    *needed = length;
    return NDIS_STATUS_ADAPTER_NOT_READY;
  }

  if (const OidQueryRow* row = OidFindQueryRow(oid)) {
    NDIS_STATUS status = row->Getter(card, OidWriterOf(row->Writer), adapter);
    // After PENDING neither the slot nor the counters may be touched: the request may already have
    // completed, and the slot may hold the next one.
    if (status == NDIS_STATUS_PENDING) return status;
    if (status != NDIS_STATUS_SUCCESS) {
      *written = 0;
      // OidSlotRecord set the count to 0, so a nonzero value here is the getter's own and is kept.
      // For link speed with a 2-byte buffer that is 4. When tunnelQuery refuses a caller it leaves
      // 0, and the row's kTunnelMinimum is used; a row without a size gives 4.
      if (*needed == 0) *needed = row->FailNeeded ? row->FailNeeded : 4;
    }
    OidSlotClear(adapter);
    return status;
  }

  // Only a code without a query row gets this far. One that the catalogue marks as refused for
  // queries ends here; one the catalogue does not know goes on to the set engine.
  const OidCatalogueEntry* entry = OidCatalogueFind(oid);
  if (entry && (entry->Direction & kOidQueryRefused)) {
    *written = 0;
    *needed = 4;
    OidSlotClear(adapter);
    return NDIS_STATUS_NOT_SUPPORTED;
  }

  // No answer of its own: the set engine carries the query out and completes it as a query.
  adapter->PendingQuery = TRUE;
  OidSlotClear(adapter);
  NDIS_STATUS status = MiniportSetInformation(context, oid, buffer, length, written, needed);
  // With PENDING the flag is left to OidSlotComplete, which resets it. On an immediate status no
  // completion follows, so it is reset here, or the next set would be completed as a query.
  if (status != NDIS_STATUS_PENDING) adapter->PendingQuery = FALSE;
  return status;
}
