// The radio readings: getters of the query engine that read the card or ask the radio, and
// the card-level helpers other parts use (BSS list entries, the current access point read,
// the counter refresh).
//
// A getter that asks the radio runs a CardSequence; its writer waits in the card
// (ReadingWriter) until the sequence ends, which is safe because the engines keep one request
// pending per adapter. Values the steps compute go to ReadingValue, bytes to ReadingData and
// ReadingCount.
#include <algorithm>
#include <cstring>

#include "plat/radio_hostif.h"
#include "readings_internal.h"
#include "talvex/card_config.h"
#include "talvex/link.h"
#include "talvex/readings.h"

namespace {

// Answers OID queries either from values kept in CardContext or by a get sent to the radio. A row
// of kQueries leads to a query function, which answers at once or calls startReading; the step
// function then runs once to issue the get and again with the reply, and readingDone hands the
// result to the parked writer. The Reading fields exist once per card, so two readings must not
// overlap. The access point read near the end works the same way but has its own completion slot,
// and CardRefreshCounters copies the live data path counts into the block that the counter queries
// report.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The end of a reading's sequence: the waiting writer gets the status and what
// the steps left.
void readingDone(void* context, NDIS_STATUS status) {
  auto* card = static_cast<CardContext*>(context);
  auto writer = card->ReadingWriter;
  void* writerContext = card->ReadingContext;
  // The slot is emptied before the writer runs, so a writer that leads straight to another reading
  // can have its successor parked without this function wiping it afterwards.
  card->ReadingWriter = nullptr;
  // ReadingData is passed as a bare pointer; for the country list it points into the card's own
  // buffer, not at a copy made for this answer.
  if (writer) writer(writerContext, status, card->ReadingValue, card->ReadingData, card->ReadingCount);
}

// Starts a reading's sequence (Spare[0] = spare). No sequence free: the writer
// gets `noSequence` with `noSequenceValue` at once.
NDIS_STATUS startReading(CardContext* card, CardSequenceStep step, OidAnswerWriter writer, void* context,
                         ULONG_PTR spare = 0, NDIS_STATUS noSequence = NDIS_STATUS_RESOURCES,
                         ULONG noSequenceValue = 0) {
  // Allocation comes before any Reading field is touched, so the path without a sequence leaves
  // the card as it was.
  CardSequence* seq = CardSequenceAllocate(&card->Requests, readingDone, card);
  if (seq == nullptr) {
    writer(context, noSequence, noSequenceValue, nullptr, 0);
    // PENDING is returned here too, although the writer has already run. Callers learn the outcome
    // through the writer and must not take PENDING to mean that the answer is still to come.
    return NDIS_STATUS_PENDING;
  }
  // The writer and its context are parked before the first step runs, because a get that is
  // refused at once may end the sequence before step() returns. Clearing the value, data and count
  // keeps the last reading's result from being delivered with this one.
  card->ReadingWriter = writer;
  card->ReadingContext = context;
  card->ReadingValue = 0;
  card->ReadingData = nullptr;
  card->ReadingCount = 0;
  seq->Spare[0] = spare;
  // This first entry carries SUCCESS and no reply. The steps tell it from a real reply by the
  // sequence's phase, not by the status.
  step(seq, NDIS_STATUS_SUCCESS, nullptr);
  return NDIS_STATUS_PENDING;
}

CardContext* cardOf(CardSequence* seq) { return static_cast<CardContext*>(seq->Card); }

// A reply to the step just issued (re-entry with the step's result).
bool replyOf(CardSequence* seq, ULONG step, NDIS_STATUS status, const OidReply* reply) {
  // All four conditions must hold, so a false result can mean the first entry, another step, a
  // failed get or a missing reply. The caller then leaves status as it came and lets
  // CardSequenceNext deal with it. Steps that turn a failure into an answer test the phase
  // themselves instead.
  return seq->Phase == kCardPhaseWait && seq->Step == step && status == NDIS_STATUS_SUCCESS && reply != nullptr;
}

// The 60 bytes a BSS record get carries: the current access point, the u16 the
// radio keeps with it, zeros.
void bssRecordRequest(const CardContext* card, uint8_t request[DOT11_BSS_RECORD_QUERY_SIZE]) {
  std::memset(request, 0, DOT11_BSS_RECORD_QUERY_SIZE);
  // Eight bytes are the 6-byte address and the u16 behind it. accessPointStep refreshes just the
  // first 6 of them, so the u16 sent here is the one stored earlier.
  std::memcpy(request, card->Link.CurrentAssociation, 8);
}

// ---- Association state ----------------------------------------------------------------------

void linkStatusStep(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
  // The step functions here share one shape: enter with their own address, take up the reply, loop
  // on CardSequenceNext, leave. None returns early, which keeps Enter and Leave paired; a new step
  // should keep to that.
  CardSequenceEnter(seq, linkStatusStep);
  CardContext* card = cardOf(seq);
  if (replyOf(seq, 0, status, reply)) {
    // The length test comes before le32, which reads four bytes unchecked. A shorter reply becomes
    // a failure, and the writer then gets the 0 that startReading put in ReadingValue.
    if (reply->Data && reply->Length >= 4)
      card->ReadingValue = LinkStatusFromAssociationState(le32(reply->Data), CardAssociated(card));
    else
      status = NDIS_STATUS_FAILURE;
  }
  // The last argument of CardSequenceNext is the number of steps: 1 here, 2 in radioStateStep,
  // which issues steps 0 and 1.
  while (CardSequenceNext(seq, &status, 1))
    status = CardSequenceRequest(seq, kCardGet, DOT11_OID_ASSOCIATION_STATE, nullptr, 4);
  CardSequenceLeave(seq);
}

// ---- Rate -----------------------------------------------------------------------------------

void rateStep(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
  CardSequenceEnter(seq, rateStep);
  CardContext* card = cardOf(seq);
  // The phase is tested directly rather than through replyOf, because a failed read must enter
  // this branch as well to be turned into an answer.
  if (seq->Phase == kCardPhaseWait && seq->Step == 0) {
    if (status == NDIS_STATUS_SUCCESS && reply && reply->Data && reply->Length >= 4) {
      card->CurrentRate = le32(reply->Data);
      card->LinkSpeed = LinkSpeedFromRate(card->CurrentRate);
    } else if (status != NDIS_STATUS_PENDING) {
      // The rate stays unknown (0) and the link speed falls back to 2 Mbit/s.
      card->LinkSpeed = kDefaultLinkSpeed;
      // The failure is replaced by SUCCESS, so the query completes with rate 0 instead of an
      // error.
      status = NDIS_STATUS_SUCCESS;
    }
    // Serves both outcomes: the rate just stored, or the 0 written when the get was issued.
    card->ReadingValue = card->CurrentRate;
  }
  while (CardSequenceNext(seq, &status, 1)) {
    // Cleared before the request goes out, so a read that fails reports 0 and not the rate of an
    // earlier query.
    card->CurrentRate = 0;
    status = CardSequenceRequest(seq, kCardGet, DOT11_OID_LINK_STATE, nullptr, 4);
    if (status != NDIS_STATUS_PENDING) {
      // Refused at once: a failed read as well.
      card->LinkSpeed = kDefaultLinkSpeed;
      // This mirrors the failed-reply branch above, which is reached by re-entry in the wait
      // phase. Both places must give the same result: value 0, default link speed, status SUCCESS.
      card->ReadingValue = 0;
      status = NDIS_STATUS_SUCCESS;
    }
  }
  CardSequenceLeave(seq);
}

NDIS_STATUS queryRate(CardContext* card, OidAnswerWriter writer, void* context) {
  // The two fallbacks differ. With no sequence free the writer gets kDefaultRate with SUCCESS,
  // while a read that was started and failed gives 0 with SUCCESS. Three rows of kQueries share
  // this function and differ in OID and writer kind.
  return startReading(card, rateStep, writer, context, 0, NDIS_STATUS_SUCCESS, kDefaultRate);
}

// ---- RSSI and quality -----------------------------------------------------------------------

void storeQuality(CardContext* card) {
  // The quality is derived from LastRssi and the association state at the time of the call. Both
  // entries get the same number, so signal and link quality differ in their OID and index but not
  // in their value.
  const UCHAR q = SignalQualityFromRssi(card->LastRssi, CardAssociated(card));
  card->Quality[0] = q;
  card->Quality[1] = q;
}

// Asks the radio for the RSSI; the next five queries then answer the cached one.
void qualityStep(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
  CardSequenceEnter(seq, qualityStep);
  CardContext* card = cardOf(seq);
  // The countdown is set when the get is issued, before its outcome is known, so a failed read
  // also holds off the next one. From 5, the following five queries take it to 4, 3, 2, 1 and 0,
  // and the sixth asks the radio again. Signal and link quality queries draw on the same
  // countdown.
  if (seq->Phase == kCardPhaseIssue && seq->Step == 0) card->RssiReadCountdown = 5;
  if (seq->Phase == kCardPhaseWait && seq->Step == 0 && status != NDIS_STATUS_PENDING) {
    // The test is "greater than" because BSS_REC_RSSI is the index of the byte wanted: a reply of
    // exactly that length ends just before it.
    if (status == NDIS_STATUS_SUCCESS && reply && reply->Data && reply->Length > BSS_REC_RSSI) {
      // The cast restores the sign of the byte: 0xC4 is 196 unsigned and becomes -60.
      card->LastRssi = int8_t(reply->Data[BSS_REC_RSSI]);
      storeQuality(card);
      // Spare[0] holds the index that queryQuality passed as which, 0 or 1, and picks the entry to
      // answer.
      card->ReadingValue = card->Quality[seq->Spare[0]];
    } else {
      // 0 stands for "no reading": queryRssi answers -100 when it finds it.
      card->LastRssi = 0;
      // A reply that succeeded but was too short is turned into a failure; a real error code is
      // kept as it came.
      if (status == NDIS_STATUS_SUCCESS) status = NDIS_STATUS_FAILURE;
    }
  }
  while (CardSequenceNext(seq, &status, 1)) {
    uint8_t request[DOT11_BSS_RECORD_QUERY_SIZE];
    bssRecordRequest(card, request);
    status = CardSequenceRequest(seq, kCardGet, DOT11_OID_BSS_RECORD, request, sizeof request);
    if (status != NDIS_STATUS_PENDING) card->LastRssi = 0;  // refused at once: a failed read
  }
  CardSequenceLeave(seq);
}

// which: 0 signal quality, 1 link quality.
NDIS_STATUS queryQuality(CardContext* card, OidAnswerWriter writer, void* context, ULONG which) {
  // The association test comes before the countdown, so queries made without an access point do
  // not use up cached answers.
  if (!CardAssociated(card)) {
    // No access point to ask about: the quality of no signal.
    storeQuality(card);
    writer(context, NDIS_STATUS_SUCCESS, card->Quality[which], nullptr, 0);
    return NDIS_STATUS_PENDING;
  }
  // While the countdown runs, the radio is not asked: the quality is worked out again from the
  // stored RSSI and written at once.
  if (card->RssiReadCountdown > 0) {
    --card->RssiReadCountdown;
    storeQuality(card);
    writer(context, NDIS_STATUS_SUCCESS, card->Quality[which], nullptr, 0);
    return NDIS_STATUS_PENDING;
  }
  return startReading(card, qualityStep, writer, context, which);
}

NDIS_STATUS querySignalQuality(CardContext* card, OidAnswerWriter writer, void* context) {
  return queryQuality(card, writer, context, 0);
}
NDIS_STATUS queryLinkQuality(CardContext* card, OidAnswerWriter writer, void* context) {
  return queryQuality(card, writer, context, 1);
}

NDIS_STATUS queryRssi(CardContext* card, OidAnswerWriter, void* context) {
  // No get is sent from here. The value is whatever LastRssi holds, and a stored 0 is reported as
  // -100.
  const LONG rssi = card->LastRssi != 0 ? card->LastRssi : -100;
  // Functions that leave the writer parameter unnamed answer like this, through OidAnswerNow with
  // their own bytes and length, and return its status rather than a fixed PENDING.
  return OidAnswerNow(context, &rssi, sizeof rssi);
}

// ---- Network type in use --------------------------------------------------------------------

void networkTypeStep(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
  CardSequenceEnter(seq, networkTypeStep);
  CardContext* card = cardOf(seq);
  // Success and failure both enter here, since a failed read still has an answer: the type already
  // in the card.
  if (seq->Phase == kCardPhaseWait && seq->Step == 0 && status != NDIS_STATUS_PENDING) {
    // NetworkTypeOfRecord gets a bare pointer without a length, so a reply shorter than the full
    // record is left aside and the cached type stands.
    if (status == NDIS_STATUS_SUCCESS && reply && reply->Data && reply->Length >= DOT11_BSS_RECORD_QUERY_SIZE)
      card->NetworkTypeInUse = NetworkTypeOfRecord(reply->Data, card->SupportedRates, card->Link.ExtendedRates);
    // A failed read answers the cached type.
    status = NDIS_STATUS_SUCCESS;
    // Read after the optional update above, so it is the new type after a good record and the old
    // one otherwise.
    card->ReadingValue = card->NetworkTypeInUse;
  }
  while (CardSequenceNext(seq, &status, 1)) {
    uint8_t request[DOT11_BSS_RECORD_QUERY_SIZE];
    bssRecordRequest(card, request);
    status = CardSequenceRequest(seq, kCardGet, DOT11_OID_BSS_RECORD, request, sizeof request);
    if (status != NDIS_STATUS_PENDING) {
      // Refused at once: the cached type, as after a failed read.
      card->ReadingValue = card->NetworkTypeInUse;
      // Without this the refusal would reach the writer as an error, unlike a read that fails
      // later.
      status = NDIS_STATUS_SUCCESS;
    }
  }
  CardSequenceLeave(seq);
}

NDIS_STATUS queryNetworkTypeInUse(CardContext* card, OidAnswerWriter writer, void* context) {
  // Without an association there is no access point to name in the record request, so the stored
  // type is answered with no radio traffic.
  if (!CardAssociated(card)) {
    writer(context, NDIS_STATUS_SUCCESS, card->NetworkTypeInUse, nullptr, 0);
    return NDIS_STATUS_PENDING;
  }
  // The default arguments apply: with no sequence free the writer gets NDIS_STATUS_RESOURCES, not
  // the cached type that a failed read gives.
  return startReading(card, networkTypeStep, writer, context);
}

NDIS_STATUS queryNetworkTypesSupported(CardContext* card, OidAnswerWriter writer, void* context) {
  // The first word is the count and the types follow it. The cap of 3 keeps list[i + 1] inside the
  // four words however large NetworkTypeCount is.
  ULONG list[4] = {std::min<ULONG>(card->NetworkTypeCount, 3)};
  for (ULONG i = 0; i < list[0]; ++i) list[i + 1] = card->NetworkTypes[i];
  // The length is in bytes and includes the count word: two types give (2 + 1) * 4 = 12, none
  // gives 4. The array lives on the stack, so the writer has to be finished with it when it
  // returns.
  writer(context, NDIS_STATUS_SUCCESS, 0, list, (list[0] + 1) * 4);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS querySupportedRates(CardContext* card, OidAnswerWriter writer, void* context) {
  // The rates end at the first zero byte or after 16 entries. The bound is tested first, so a full
  // array without a zero is not read past its end.
  ULONG n = 0;
  while (n < 16 && card->SupportedRates[n] != 0) ++n;
  writer(context, NDIS_STATUS_SUCCESS, 0, card->SupportedRates, n);
  return NDIS_STATUS_PENDING;
}

// ---- Channels ---------------------------------------------------------------------------------

NDIS_STATUS queryFrequencyList(CardContext* card, OidAnswerWriter writer, void* context) {
  // The kHz list is rebuilt from ChannelList on each query, so it follows changes to that list
  // without anyone having to refresh it.
  ChannelListToKhz(card->ChannelList, card->ChannelListKhz);
  // The count passed is the fixed kChannelListEntries, however many channels are in use.
  writer(context, NDIS_STATUS_SUCCESS, 0, card->ChannelListKhz, kChannelListEntries);
  return NDIS_STATUS_PENDING;
}

// ---- Country list ---------------------------------------------------------------------------

void countryListStep(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
  CardSequenceEnter(seq, countryListStep);
  CardContext* card = cardOf(seq);
  if (replyOf(seq, 0, status, reply)) {
    // A reply longer than the buffer is cut to its size, and a reply without data counts as length
    // 0.
    const ULONG n = reply->Data ? std::min<ULONG>(reply->Length, kCountryBufferSize) : 0;
    if (n) std::memcpy(card->Country, reply->Data, n);
    // Shifts each 4-byte entry up by one and puts 0 in front: a b c d becomes 0 a b c, and d is
    // dropped. The moves go from the top down, so no byte is overwritten before it has been
    // copied. With n = 10 the entries at 0 and 4 are shifted and the last two bytes stay as
    // received.
    for (ULONG i = 0; i + 4 <= n; i += 4) {
      uint8_t* e = card->Country + i;
      e[3] = e[2];
      e[2] = e[1];
      e[1] = e[0];
      e[0] = 0;
    }
    card->CountryListLength = n;
    // Checks the first entry after the shift, where byte 0 is already 0; the other three being 0
    // means an empty list. The n < 4 test must come first, since the bytes may otherwise be left
    // from an earlier reply.
    if (n < 4 || (card->Country[1] == 0 && card->Country[2] == 0 && card->Country[3] == 0))
      status = NDIS_STATUS_FAILURE;
    // Points the answer at the card's buffer, which the next good reply overwrites.
    card->ReadingData = card->Country;
    card->ReadingCount = card->CountryListLength;
  }
  while (CardSequenceNext(seq, &status, 1)) {
    // Cleared before the get, so after a failed read the card does not keep the old length.
    card->CountryListLength = 0;
    // The cast keeps the low 16 bits, so kCountryBufferSize has to stay below 65536.
    status = CardSequenceRequest(seq, kCardGet, DOT11_OID_COUNTRY_LIST, nullptr, uint16_t(kCountryBufferSize));
  }
  CardSequenceLeave(seq);
}

NDIS_STATUS queryCountryList(CardContext* card, OidAnswerWriter writer, void* context) {
  // Checked before the sequence starts, because countryListStep copies into the buffer and reads
  // its bytes without a test of its own.
  if (card->Country == nullptr) {
    writer(context, NDIS_STATUS_RESOURCES, 0, nullptr, 0);
    return NDIS_STATUS_PENDING;
  }
  return startReading(card, countryListStep, writer, context);
}

// ---- Radio state ----------------------------------------------------------------------------

void radioStateStep(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
  CardSequenceEnter(seq, radioStateStep);
  CardContext* card = cardOf(seq);
  // The reply of step 1, the radio switch, is the one taken up here; a reply shorter than four
  // bytes makes the reading fail.
  if (replyOf(seq, 1, status, reply)) {
    if (reply->Data && reply->Length >= 4)
      card->RadioSwitch = le32(reply->Data);
    else
      status = NDIS_STATUS_FAILURE;
  }
  while (CardSequenceNext(seq, &status, 2)) {
    if (seq->Step == 0)
      status = CardSequenceRequest(seq, kCardGet, DOT11_OID_RADIO_DISABLE, nullptr, 4);
    else
      status = CardSequenceRequest(seq, kCardGet, DOT11_OID_RADIO_SWITCH, nullptr, 4);
  }
  // Two flags in one word: bit 0 is set when the radio is enabled in the settings, bit 1 when the
  // switch value is 0. Enabled with switch 0 gives 3, disabled with switch 1 gives 0. It is worked
  // out on each entry, so before step 1 has replied it rests on the RadioSwitch value kept from
  // earlier.
  card->ReadingValue = (card->Derived.RadioEnabled ? 1u : 0u) | (card->RadioSwitch == 0 ? 2u : 0u);
  CardSequenceLeave(seq);
}

NDIS_STATUS queryRadioState(CardContext* card, OidAnswerWriter writer, void* context) {
  return startReading(card, radioStateStep, writer, context);
}

// ---- Country code, power --------------------------------------------------------------------

NDIS_STATUS queryCountryCode(CardContext* card, OidAnswerWriter, void* context) {
  // With 802.11d mode at 1 the country comes from the statistics block, as a fixed four bytes. Any
  // other mode answers the stored code with its own length.
  if (card->Parms.Mode11d == 1) return OidAnswerNow(context, card->Link.Statistics + STATS_COUNTRY, 4);
  return OidAnswerNow(context, card->Link.CountryCode, card->Link.CountryCodeLength);
}

NDIS_STATUS queryTxPowerLevel(CardContext* card, OidAnswerWriter, void* context) {
  const ULONG power = CardStatistic(card, STATS_TX_POWER);
  // The conditional reduces any nonzero infrastructure setting to TRUE before it is passed on.
  const ULONG mw = TxPowerLevelMilliwatts(power, card->Derived.Infrastructure ? TRUE : FALSE);
  return OidAnswerNow(context, &mw, sizeof mw);
}

// ---- Statistics -----------------------------------------------------------------------------

// Writes a counter as the general statistics do: 8 bytes (high half 0) when the
// buffer holds 8, else 4; BytesWritten is 4 either way; below 4 bytes the
// buffer is too short.
NDIS_STATUS answerCounter(void* context, ULONGLONG value) {
  OidPendingView view{};
  // Eight bytes are written low byte first: 0x0102 gives 02 01 and six zeros. The OidAnswerNow
  // call below then supplies the low four bytes of the same value, so the first half agrees
  // whichever size the caller offered. A smaller buffer skips this block.
  if (OidPending(context, &view) && view.Buffer && view.Length >= 8) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
    std::memcpy(view.Buffer, bytes, 8);
  }
  // Keeps the low 32 bits: 0x100000005 is answered as 5 to a caller with a 4-byte buffer.
  const ULONG low = ULONG(value);
  return OidAnswerNow(context, &low, sizeof low);
}

// The general statistics by OID.
ULONGLONG counterOf(CardContext* card, NDIS_OID oid) {
  // Three sources feed the counters, and none is refreshed here. The data path counts are read
  // live, while the radio errors and the 802.11 statistics are as they were last stored;
  // queryDot11Statistics is one place that updates them.
  const DataPathCounters& c = card->Data.Counters;
  const DriverCounters& block = card->Counters;
  const NDIS_802_11_STATISTICS& s = card->Dot11Statistics;
  switch (oid) {
    case OID_GEN_XMIT_OK:
      return c.FramesSent;
    case OID_GEN_RCV_OK:
      return c.FramesReceived;
    case OID_GEN_XMIT_ERROR:
      return c.SendFailures;
    case OID_GEN_RCV_ERROR:
      return block.RadioReceiveErrors;
    case OID_GEN_RCV_NO_BUFFER:
      // Frames dropped on the receive path and those the radio had no buffer for are added
      // together. Widening the first operand makes the sum 64 bits wide: 0x80000000 twice gives
      // 0x100000000 rather than 0.
      return ULONGLONG(c.ReceiveDropped) + block.RadioReceiveNoBuffer;
    case OID_GEN_DIRECTED_BYTES_XMIT:
      return c.DirectedBytesSent;
    case OID_GEN_DIRECTED_FRAMES_XMIT:
      return c.DirectedFramesSent;
    case OID_GEN_MULTICAST_BYTES_XMIT:
      return c.MulticastBytesSent;
    case OID_GEN_MULTICAST_FRAMES_XMIT:
      return c.MulticastFramesSent;
    case OID_GEN_BROADCAST_BYTES_XMIT:
      return c.BroadcastBytesSent;
    case OID_GEN_BROADCAST_FRAMES_XMIT:
      return c.BroadcastFramesSent;
    case OID_GEN_DIRECTED_BYTES_RCV:
      return c.DirectedBytesReceived;
    case OID_GEN_DIRECTED_FRAMES_RCV:
      return c.DirectedFramesReceived;
    case OID_GEN_MULTICAST_BYTES_RCV:
      return c.MulticastBytesReceived;
    case OID_GEN_MULTICAST_FRAMES_RCV:
      return c.MulticastFramesReceived;
    case OID_GEN_BROADCAST_BYTES_RCV:
      return c.BroadcastBytesReceived;
    case OID_GEN_BROADCAST_FRAMES_RCV:
      return c.BroadcastFramesReceived;
    case OID_GEN_RCV_CRC_ERROR:
      return ULONGLONG(s.FCSErrorCount.QuadPart);
    case OID_802_3_XMIT_ONE_COLLISION:
      return ULONGLONG(s.RetryCount.QuadPart);
    case OID_802_3_XMIT_MORE_COLLISIONS:
      return ULONGLONG(s.MultipleRetryCount.QuadPart);
    default:  // OID_802_3_RCV_ERROR_ALIGNMENT
      // Any OID without a case ends here as well, so a counter row added to kQueries without its
      // case would compile and read as 0.
      return 0;
  }
}

// A query function is not told which OID it was called for, so the OID is a template argument and
// each counter row gets its own instance.
template <NDIS_OID Oid>
NDIS_STATUS queryCounter(CardContext* card, OidAnswerWriter, void* context) {
  return answerCounter(context, counterOf(card, Oid));
}

NDIS_STATUS queryDot11Statistics(CardContext* card, OidAnswerWriter, void* context) {
  // Refreshes the 802.11 statistics from the link's raw block, with the driver counters passed
  // along as a second output. The CRC and collision counters in counterOf read the same structure,
  // so this query also brings them up to date.
  Dot11StatisticsFromBlock(card->Link.Statistics, &card->Dot11Statistics, &card->Counters);
  return OidAnswerNow(context, &card->Dot11Statistics, sizeof card->Dot11Statistics);
}

NDIS_STATUS queryTrafficCounters(CardContext* card, OidAnswerWriter writer, void* context) {
  // The refresh has to come first: the record is built from card->Counters, which otherwise holds
  // the data path counts of the last refresh.
  CardRefreshCounters(card);
  const TrafficCountersRecord record = TrafficCountersFrom(card->Counters);
  // The record is a local, so it has to be used before the writer returns.
  writer(context, NDIS_STATUS_SUCCESS, 0, &record, sizeof record);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS queryDriverCounters(CardContext* card, OidAnswerWriter, void* context) {
  CardRefreshCounters(card);
  return OidAnswerNow(context, &card->Counters, sizeof card->Counters);
}

// The size of the association information the link part built: 40 + the request and
// response elements, never past its block.
ULONG AssociationInfoLength(const CardContext* card) {
  const uint8_t* block = card->Link.AssociationInfo;
  // The block is a byte array, so the two lengths are loaded by offset instead of through a
  // structure pointer. The sum is 64 bits wide so that it cannot wrap: 0xFFFFFFFF + 1 stays large
  // and is cut to the block size, where 32 bits would give 0. Ordinary lengths of 24 and 30 give
  // 40 + 24 + 30 = 94.
  const ULONGLONG elements =
      ULONGLONG(LinkLoad32(block + offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, RequestIELength))) +
      LinkLoad32(block + offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, ResponseIELength));
  return ULONG(std::min<ULONGLONG>(kAssociationInfoFixed + elements, kAssociationInfoSize));
}

NDIS_STATUS queryAssociationInformation(CardContext* card, OidAnswerWriter writer, void* context) {
  writer(context, NDIS_STATUS_SUCCESS, 0, card->Link.AssociationInfo, AssociationInfoLength(card));
  return NDIS_STATUS_PENDING;
}

// ---- Values the small setters keep ----------------------------------------------------------

NDIS_STATUS queryPacketFilter(CardContext* card, OidAnswerWriter writer, void* context) {
  writer(context, NDIS_STATUS_SUCCESS, card->Data.PacketFilter, nullptr, 0);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS queryMulticastList(CardContext* card, OidAnswerWriter writer, void* context) {
  writer(context, NDIS_STATUS_SUCCESS, 0, card->Data.Multicast, card->Data.MulticastCount);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS queryMediaConnectStatus(CardContext* card, OidAnswerWriter writer, void* context) {
  // These are the NDIS media states, where 0 is connected and 1 disconnected. Card states other
  // than CARD_STATE_ASSOCIATED report disconnected.
  writer(context, NDIS_STATUS_SUCCESS, card->CardState == CARD_STATE_ASSOCIATED ? 0 : 1, nullptr, 0);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS queryCckmState(CardContext* card, OidAnswerWriter writer, void* context) {
  writer(context, NDIS_STATUS_SUCCESS, card->CckmEnabled ? 1 : 0, nullptr, 0);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS queryLinkStatus(CardContext* card, OidAnswerWriter writer, void* context) {
  return startReading(card, linkStatusStep, writer, context);
}

// ---- Values read from the radio as they are ------------------------------------------------

// One get of a u32 device OID (Spare[0]) answered unchanged.
void radioWordStep(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
  // One step function serves several device OIDs, because the OID to ask for travels in Spare[0],
  // which startReading fills before the first step.
  CardSequenceEnter(seq, radioWordStep);
  CardContext* card = cardOf(seq);
  if (replyOf(seq, 0, status, reply)) {
    if (reply->Data && reply->Length >= 4)
      card->ReadingValue = le32(reply->Data);
    else
      status = NDIS_STATUS_FAILURE;
  }
  while (CardSequenceNext(seq, &status, 1))
    status = CardSequenceRequest(seq, kCardGet, uint32_t(seq->Spare[0]), nullptr, 4);
  CardSequenceLeave(seq);
}

template <uint32_t DeviceOid>
NDIS_STATUS queryRadioWord(CardContext* card, OidAnswerWriter writer, void* context) {
  // The device OID is a template argument here and goes on as the spare value, so a further plain
  // radio word needs just a row in kQueries. A failed read is reported as an error, with no cached
  // value in its place.
  return startReading(card, radioWordStep, writer, context, DeviceOid);
}

// ---- Addresses and modes -------------------------------------------------------------------

NDIS_STATUS queryPermanentAddress(CardContext* card, OidAnswerWriter writer, void* context) {
  writer(context, NDIS_STATUS_SUCCESS, 0, card->PermanentMac, 6);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS queryCurrentAddress(CardContext* card, OidAnswerWriter writer, void* context) {
  writer(context, NDIS_STATUS_SUCCESS, 0, card->CurrentMac, 6);
  return NDIS_STATUS_PENDING;
}

// The infrastructure mode the radio took (the association part keeps it), else the configured.
ULONG infrastructureMode(const CardContext* card) {
  // Both mode queries below go through this function, so the full mode and the yes/no form cannot
  // disagree.
  return card->AcceptedValuesSet ? card->AcceptedInfrastructureMode : card->Derived.Infrastructure;
}

NDIS_STATUS queryInfrastructureMode(CardContext* card, OidAnswerWriter writer, void* context) {
  writer(context, NDIS_STATUS_SUCCESS, infrastructureMode(card), nullptr, 0);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS queryInfrastructure(CardContext* card, OidAnswerWriter writer, void* context) {
  // IBSS and any other mode that is not infrastructure give 0.
  writer(context, NDIS_STATUS_SUCCESS, infrastructureMode(card) == Ndis802_11Infrastructure ? 1 : 0, nullptr, 0);
  return NDIS_STATUS_PENDING;
}

// ---- Values of the card's settings ---------------------------------------------------------

// A u32 the card keeps, answered through the writer.
template <ULONG (*Field)(const CardContext*)>
NDIS_STATUS queryCardWord(CardContext* card, OidAnswerWriter writer, void* context) {
  // Field is an accessor fixed at compile time; a further setting takes one small function below
  // and one row in kQueries.
  writer(context, NDIS_STATUS_SUCCESS, Field(card), nullptr, 0);
  return NDIS_STATUS_PENDING;
}
// The radio's own settings answer what the radio took (the registry-value queries below answer
// the values configured).
ULONG fragThreshold(const CardContext* c) { return RadioValue(c, &c->Radio.FragThresh, c->Parms.FragThresh); }
ULONG rtsThreshold(const CardContext* c) { return RadioValue(c, &c->Radio.RTSThresh, c->Parms.RTSThresh); }
ULONG powerMode(const CardContext* c) { return RadioValue(c, &c->Radio.PowerMode, c->Derived.PowerMode); }
// The accessors without RadioValue return the stored setting directly, with no check of what the
// radio accepted.
ULONG band(const CardContext* c) { return c->Parms.Band; }
ULONG mode11d(const CardContext* c) { return c->Parms.Mode11d; }
ULONG bandPreference(const CardContext* c) { return c->Parms.BandPreference; }
ULONG wwrMode(const CardContext* c) { return c->Parms.WWRMode; }
ULONG configProfile(const CardContext* c) { return c->Parms.ConfigProfile; }
ULONG optionBitsA(const CardContext* c) { return c->OptionBitsA; }
ULONG optionBitsB(const CardContext* c) { return c->OptionBitsB; }
ULONG nitroMode(const CardContext* c) { return c->Parms.NitroMode; }
ULONG nitroTime(const CardContext* c) { return c->Parms.NitroTime; }
ULONG mediaFree(const CardContext* c) { return RadioValue(c, &c->Radio.MediaFree, c->Parms.MediaFree); }
// Reduced to 0 or 1, so the amount held in TxPowerBoost does not show in the answer.
ULONG txPowerPlus(const CardContext* c) { return RadioValue(c, &c->Radio.TxPowerPlus, c->TxPowerBoost) ? 1 : 0; }

NDIS_STATUS queryScanFrequencies(CardContext* card, OidAnswerWriter writer, void* context) {
  // sizeof gives the full byte count as long as ScanFrequencies is an array inside the card;
  // changed to a pointer, it would give the pointer's size.
  writer(context, NDIS_STATUS_SUCCESS, 0, card->ScanFrequencies, sizeof card->ScanFrequencies);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS queryDiagBlock(CardContext* card, OidAnswerWriter writer, void* context) {
  // The first four bytes are cleared in the card itself before each answer, and the rest goes out
  // as it stands.
  std::memset(card->DiagBlock, 0, 4);
  writer(context, NDIS_STATUS_SUCCESS, 0, card->DiagBlock, sizeof card->DiagBlock);
  return NDIS_STATUS_PENDING;
}

// ---- The table ------------------------------------------------------------------------------

constexpr ULONG kTrafficCountersAlias = 0xFF030018;
// A second OID number for the link rate; its row has the same function, writer kind and size as
// OID_TALVEX_LINK_RATE.
constexpr ULONG kLinkRateAlias = 0xFF03000F;

// The writer kind sets the form of the answer, so one function can serve several OIDs: queryRate
// is written as Rate and as U16, QueryChannel as Byte and as Frequency. Functions that answer
// through OidAnswerNow do not call the writer they are handed, so for them the form is fixed in
// the function body.
constexpr OidQueryRow kQueries[] = {
    {OID_GEN_CURRENT_PACKET_FILTER, queryPacketFilter, OidWriterKind::U32, 0},
    {OID_GEN_MEDIA_CONNECT_STATUS, queryMediaConnectStatus, OidWriterKind::U32, 0},
    {OID_802_3_MULTICAST_LIST, queryMulticastList, OidWriterKind::AddressList, 0},
    {OID_GEN_XMIT_OK, queryCounter<OID_GEN_XMIT_OK>, OidWriterKind::U32, 0},
    {OID_GEN_RCV_OK, queryCounter<OID_GEN_RCV_OK>, OidWriterKind::U32, 0},
    {OID_GEN_XMIT_ERROR, queryCounter<OID_GEN_XMIT_ERROR>, OidWriterKind::U32, 0},
    {OID_GEN_RCV_ERROR, queryCounter<OID_GEN_RCV_ERROR>, OidWriterKind::U32, 0},
    {OID_GEN_RCV_NO_BUFFER, queryCounter<OID_GEN_RCV_NO_BUFFER>, OidWriterKind::U32, 0},
    {OID_GEN_DIRECTED_BYTES_XMIT, queryCounter<OID_GEN_DIRECTED_BYTES_XMIT>, OidWriterKind::U32, 0},
    {OID_GEN_DIRECTED_FRAMES_XMIT, queryCounter<OID_GEN_DIRECTED_FRAMES_XMIT>, OidWriterKind::U32, 0},
    {OID_GEN_MULTICAST_BYTES_XMIT, queryCounter<OID_GEN_MULTICAST_BYTES_XMIT>, OidWriterKind::U32, 0},
    {OID_GEN_MULTICAST_FRAMES_XMIT, queryCounter<OID_GEN_MULTICAST_FRAMES_XMIT>, OidWriterKind::U32, 0},
    {OID_GEN_BROADCAST_BYTES_XMIT, queryCounter<OID_GEN_BROADCAST_BYTES_XMIT>, OidWriterKind::U32, 0},
    {OID_GEN_BROADCAST_FRAMES_XMIT, queryCounter<OID_GEN_BROADCAST_FRAMES_XMIT>, OidWriterKind::U32, 0},
    {OID_GEN_DIRECTED_BYTES_RCV, queryCounter<OID_GEN_DIRECTED_BYTES_RCV>, OidWriterKind::U32, 0},
    {OID_GEN_DIRECTED_FRAMES_RCV, queryCounter<OID_GEN_DIRECTED_FRAMES_RCV>, OidWriterKind::U32, 0},
    {OID_GEN_MULTICAST_BYTES_RCV, queryCounter<OID_GEN_MULTICAST_BYTES_RCV>, OidWriterKind::U32, 0},
    {OID_GEN_MULTICAST_FRAMES_RCV, queryCounter<OID_GEN_MULTICAST_FRAMES_RCV>, OidWriterKind::U32, 0},
    {OID_GEN_BROADCAST_BYTES_RCV, queryCounter<OID_GEN_BROADCAST_BYTES_RCV>, OidWriterKind::U32, 0},
    {OID_GEN_BROADCAST_FRAMES_RCV, queryCounter<OID_GEN_BROADCAST_FRAMES_RCV>, OidWriterKind::U32, 0},
    {OID_GEN_RCV_CRC_ERROR, queryCounter<OID_GEN_RCV_CRC_ERROR>, OidWriterKind::U32, 0},
    {OID_802_3_RCV_ERROR_ALIGNMENT, queryCounter<OID_802_3_RCV_ERROR_ALIGNMENT>, OidWriterKind::U32, 0},
    {OID_802_3_XMIT_ONE_COLLISION, queryCounter<OID_802_3_XMIT_ONE_COLLISION>, OidWriterKind::U32, 0},
    {OID_802_3_XMIT_MORE_COLLISIONS, queryCounter<OID_802_3_XMIT_MORE_COLLISIONS>, OidWriterKind::U32, 0},
    {OID_802_11_NETWORK_TYPES_SUPPORTED, queryNetworkTypesSupported, OidWriterKind::Buffer, 0},
    {OID_802_11_NETWORK_TYPE_IN_USE, queryNetworkTypeInUse, OidWriterKind::U32, 0},
    {OID_802_11_TX_POWER_LEVEL, queryTxPowerLevel, OidWriterKind::U32, 0},
    {OID_802_11_RSSI, queryRssi, OidWriterKind::U32, 0},
    {OID_802_11_SUPPORTED_RATES, querySupportedRates, OidWriterKind::ByteList, 0},
    {OID_802_11_STATISTICS, queryDot11Statistics, OidWriterKind::Buffer, sizeof(NDIS_802_11_STATISTICS)},
    {OID_802_11_ASSOCIATION_INFORMATION, queryAssociationInformation, OidWriterKind::Buffer, 0},
    {OID_TALVEX_LINK_STATUS, queryLinkStatus, OidWriterKind::U16, 2},
    {OID_TALVEX_FREQUENCY_LIST, queryFrequencyList, OidWriterKind::U32List, 256},
    {OID_TALVEX_CURRENT_RATE, queryRate, OidWriterKind::Rate, 2},
    {OID_TALVEX_LINK_RATE, queryRate, OidWriterKind::U16, 2},
    {kLinkRateAlias, queryRate, OidWriterKind::U16, 2},
    {OID_TALVEX_SIGNAL_QUALITY, querySignalQuality, OidWriterKind::Byte, 1},
    {OID_TALVEX_LINK_QUALITY, queryLinkQuality, OidWriterKind::Byte, 1},
    {OID_TALVEX_CHANNEL, QueryChannel, OidWriterKind::Byte, 1},
    {OID_TALVEX_FREQUENCY, QueryChannel, OidWriterKind::Frequency, 0},
    {OID_TALVEX_COUNTRY_CODE, queryCountryCode, OidWriterKind::Buffer, 0},
    {OID_TALVEX_COUNTRY_LIST, queryCountryList, OidWriterKind::Buffer, 0},
    {OID_TALVEX_RADIO_STATE, queryRadioState, OidWriterKind::U32, 0},
    {OID_TALVEX_TRAFFIC_COUNTERS, queryTrafficCounters, OidWriterKind::Counters, sizeof(TrafficCountersRecord)},
    {kTrafficCountersAlias, queryTrafficCounters, OidWriterKind::Counters, sizeof(TrafficCountersRecord)},
    {OID_TALVEX_DRIVER_COUNTERS, queryDriverCounters, OidWriterKind::Buffer, sizeof(DriverCounters)},
    {OID_TALVEX_CCKM_STATE, queryCckmState, OidWriterKind::U32, 0},
    {OID_TALVEX_NITRO_TIME_QUERY, queryCardWord<nitroTime>, OidWriterKind::U32, 0},
    {OID_802_3_PERMANENT_ADDRESS, queryPermanentAddress, OidWriterKind::Address, 6},
    {OID_802_3_CURRENT_ADDRESS, queryCurrentAddress, OidWriterKind::Address, 6},
    {OID_802_11_INFRASTRUCTURE_MODE, queryInfrastructureMode, OidWriterKind::U32, 0},
    {OID_TALVEX_INFRASTRUCTURE, queryInfrastructure, OidWriterKind::Byte, 1},
    {OID_802_11_FRAGMENTATION_THRESHOLD, queryCardWord<fragThreshold>, OidWriterKind::U32, 0},
    {OID_802_11_RTS_THRESHOLD, queryCardWord<rtsThreshold>, OidWriterKind::U32, 0},
    {OID_802_11_POWER_MODE, queryCardWord<powerMode>, OidWriterKind::U32, 0},
    {OID_TALVEX_BAND_QUERY, queryCardWord<band>, OidWriterKind::U32, 0},
    {OID_TALVEX_80211D_MODE_QUERY, queryCardWord<mode11d>, OidWriterKind::U32, 0},
    {OID_TALVEX_BAND_PREFERENCE_QUERY, queryCardWord<bandPreference>, OidWriterKind::U32, 0},
    {OID_TALVEX_WWR_MODE_QUERY, queryCardWord<wwrMode>, OidWriterKind::U32, 0},
    {OID_TALVEX_CONFIG_PROFILE_QUERY, queryCardWord<configProfile>, OidWriterKind::U32, 0},
    {OID_TALVEX_OPTION_BITS_A_QUERY, queryCardWord<optionBitsA>, OidWriterKind::U32, 0},
    {OID_TALVEX_OPTION_BITS_B_QUERY, queryCardWord<optionBitsB>, OidWriterKind::U32, 0},
    {OID_TALVEX_NITRO_MODE_QUERY, queryCardWord<nitroMode>, OidWriterKind::U32, 0},
    {OID_TALVEX_MEDIA_FREE, queryCardWord<mediaFree>, OidWriterKind::U32, 0},
    {OID_TALVEX_TX_POWER_PLUS, queryCardWord<txPowerPlus>, OidWriterKind::U32, 0},
    {OID_TALVEX_SCAN_FREQUENCIES, queryScanFrequencies, OidWriterKind::Buffer, DOT11_SCAN_FREQUENCIES_SIZE},
    {OID_TALVEX_DIAG_BLOCK, queryDiagBlock, OidWriterKind::Buffer, 260},
    {OID_TALVEX_REGULATORY_MODE_QUERY, queryRadioWord<DOT11_OID_REGULATORY_MODE>, OidWriterKind::U32, 0},
    {OID_TALVEX_PHY_READING, queryRadioWord<DOT11_OID_PHY_READING>, OidWriterKind::U32, 0},
    {OID_TALVEX_DEVICE_VALUE_15, queryRadioWord<DOT11_OID_DEVICE_VALUE_15>, OidWriterKind::U32, 0},
};

}  // namespace

// The query rows are counted here, whereas the set rows come from outside this file with a count
// of their own, which has to match them.
const OidTable kReadingsOidTable{kQueries, ULONG(std::size(kQueries)), kReadingsSetRows, kReadingsSetRowCount};

// ---- Shared with the other parts ------------------------------------------------------------

NDIS_STATUS QueryChannel(CardContext* card, OidAnswerWriter writer, void* context) {
  // The operating frequency while the radio reports one, else the configured
  // one.
  const ULONG khz = card->CurrentFrequencyKhz != 0 ? card->CurrentFrequencyKhz : card->Parms.DSFreq;
  // A null writer is tolerated: nothing is answered and PENDING is still returned. By the 802.11
  // channel numbering, 2437000 kHz is channel 6.
  if (writer) writer(context, NDIS_STATUS_SUCCESS, FrequencyToChannel(khz), nullptr, 0);
  return NDIS_STATUS_PENDING;
}

// Resets the three cursor values and leaves the buffer, its contents and BssListSize alone, so the
// next append starts again in the same memory.
void CardBssListClear(CardContext* card) {
  card->BssListUsed = 0;
  card->BssListWrite = 0;
  card->BssListFree = 0;
}

NDIS_STATUS CardBssListAppend(CardContext* card, const uint8_t* record, ULONG recordLength) {
  if (card->BssList == nullptr) return NDIS_STATUS_RESOURCES;
  // The braces fill the cursor by position, in the order used, free, write; the copy back below
  // relies on the same order.
  BssListCursor cursor{card->BssListUsed, card->BssListFree, card->BssListWrite};
  const NDIS_STATUS status =
      BssEntryAppend(card->BssList, card->BssListSize, &cursor, record, recordLength, card->SupportedRates);
  // The cursor is stored back whatever the status, so after a failed append the card holds the
  // values as BssEntryAppend left them.
  card->BssListUsed = cursor.Used;
  card->BssListFree = cursor.Free;
  card->BssListWrite = cursor.Write;
  return status;
}

namespace {

void accessPointStep(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
  CardSequenceEnter(seq, accessPointStep);
  CardContext* card = cardOf(seq);
  if (replyOf(seq, 0, status, reply)) {
    if (reply->Data && reply->Length >= 6)
      std::memcpy(card->Link.CurrentAssociation, reply->Data, 6);
    else
      status = NDIS_STATUS_FAILURE;
  }
  while (CardSequenceNext(seq, &status, 1)) status = CardSequenceRequest(seq, kCardGet, DOT11_OID_BSSID, nullptr, 6);
  CardSequenceLeave(seq);
}

void accessPointDone(void* context, NDIS_STATUS status) {
  auto* card = static_cast<CardContext*>(context);
  AccessPointCompletion routine = card->AccessPointRoutine;
  void* routineContext = card->AccessPointContext;
  // A non-null routine marks a read in progress, so the slot is cleared before the call. The
  // routine can then start another read from inside its own completion.
  card->AccessPointRoutine = nullptr;
  // On success the routine gets a pointer to the address inside the card, not a copy, so a later
  // read changes what it points at. On failure it gets null, even though the card still holds the
  // earlier address.
  if (routine) routine(routineContext, status, status == NDIS_STATUS_SUCCESS ? card->Link.CurrentAssociation : nullptr);
}

}  // namespace

NDIS_STATUS CardReadAccessPoint(CardContext* card, AccessPointCompletion routine, void* context) {
  if (!CardAssociated(card)) {
    // The early exits call the routine directly and without a null test, so the caller must pass a
    // real one. It may also run before this function returns.
    routine(context, NDIS_STATUS_ADAPTER_NOT_READY, nullptr);
    return NDIS_STATUS_PENDING;
  }
  // One read at a time: a second caller is told at once rather than replacing
  // the first.
  if (card->AccessPointRoutine != nullptr) {
    routine(context, NDIS_STATUS_RESOURCES, nullptr);
    return NDIS_STATUS_PENDING;
  }
  CardSequence* seq = CardSequenceAllocate(&card->Requests, accessPointDone, card);
  if (seq == nullptr) {
    // The same status as for a read already in progress, so the caller cannot tell the two apart
    // from it.
    routine(context, NDIS_STATUS_RESOURCES, nullptr);
    return NDIS_STATUS_PENDING;
  }
  // The slot is taken once the sequence is certain, so a failed allocation does not leave it
  // marked busy. It is filled before the first step because a refused get may complete at once.
  card->AccessPointRoutine = routine;
  card->AccessPointContext = context;
  accessPointStep(seq, NDIS_STATUS_SUCCESS, nullptr);
  return NDIS_STATUS_PENDING;
}

void CardRefreshCounters(CardContext* card) {
  const DataPathCounters& d = card->Data.Counters;
  DriverCounters& c = card->Counters;
  // The values are assigned, not added, so refreshing twice in a row does not count anything
  // twice. The data path keeps its own totals, which are not reset.
  for (ULONG i = 0; i < kSendQueueCount; ++i) c.QueuedFrames[i] = d.QueuedPerQueue[i];
  for (ULONG i = 0; i < kIpPrecedences; ++i) c.PacketsByPrecedence[i] = d.QueuedPerPrecedence[i];
  // The names do not match one to one: SendCompletions takes SendsCompleted here, and FreedFrames
  // takes FreedWithPacket below. The radio's receive error and no-buffer counts are not touched.
  c.SendCompletions = d.SendsCompleted;
  c.SendFailures = d.SendFailures;
  c.FramesSent = d.FramesSent;
  c.BroadcastFramesSent = d.BroadcastFramesSent;
  c.BroadcastBytesSent = d.BroadcastBytesSent;
  c.MulticastFramesSent = d.MulticastFramesSent;
  c.MulticastBytesSent = d.MulticastBytesSent;
  c.DirectedFramesSent = d.DirectedFramesSent;
  c.DirectedBytesSent = d.DirectedBytesSent;
  c.FramesReceived = d.FramesReceived;
  c.BroadcastFramesReceived = d.BroadcastFramesReceived;
  c.BroadcastBytesReceived = d.BroadcastBytesReceived;
  c.MulticastFramesReceived = d.MulticastFramesReceived;
  c.MulticastBytesReceived = d.MulticastBytesReceived;
  c.DirectedFramesReceived = d.DirectedFramesReceived;
  c.DirectedBytesReceived = d.DirectedBytesReceived;
  c.ReceiveDropped = d.ReceiveDropped;
  c.ReceiveIndications = d.ReceiveIndications;
  c.PacketsIndicated = d.PacketsIndicated;
  c.ReceivePending = d.ReceivePending;
  c.FreedFrames = d.FreedWithPacket;
  // Without a transport the transport counters keep whatever an earlier refresh stored.
  if (card->Transport) HostBusCopyCounters(card->Transport, &card->Counters.Transport);
  // Zeroed on each refresh, so a query that refreshes first reports this part as zeros.
  std::memset(card->Counters.Cleared, 0, sizeof card->Counters.Cleared);
}
