// CCX controls: mixed cell (with the radio's privacy entries), network EAP, rogue reports,
// fast roaming and roam mode, and their rows of the OID engines.
#include "talvex/ccx.h"

#include <cstring>

#include "plat/byteorder.h"
#include "talvex/oid_engine.h"

using plat::LoadLe16;
using plat::LoadLe32;
using plat::StoreLe16;
using plat::StoreLe32;

namespace {

CardContext* cardOf(CardSequence* seq) { return static_cast<CardContext*>(seq->Card); }

// Reports a result known at once through the completion and still returns NDIS_STATUS_PENDING, so
// the caller does not complete the request a second time. SetFastRoam with value 2, for example,
// gives NDIS_STATUS_INVALID_DATA to done and NDIS_STATUS_PENDING to its caller.
NDIS_STATUS finish(CardCompletion done, void* context, NDIS_STATUS status) {
  if (done) done(context, status);
  return NDIS_STATUS_PENDING;
}

// Mixed cell. Steps: 0 the flag (its failure ignored), 1 the privacy list when the flag is
// off, 2 one privacy entry back to the radio (repeated while entries are due).
constexpr ULONG kMixedCellSteps = 3;
// Entered once to start and again for each reply. In the wait phase it first digests the reply to
// the current step; the loop then runs further steps until one has to wait or the sequence ends.
void mixedCellStep(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
  CardSequenceEnter(seq, mixedCellStep);
  CardContext* card = cardOf(seq);
  if (seq->Phase == kCardPhaseWait) {
    if (seq->Step == 0) status = NDIS_STATUS_SUCCESS;
    // Spare[0] notes that step 1 really asked for the list; when mixed cell is on, the step
    // succeeds without a request and there is no reply to copy.
    if (seq->Step == 1 && status == NDIS_STATUS_SUCCESS && seq->Spare[0]) {
      // A missing reply counts as length 0 and a longer one is cut to kPrivacyListSize, so the
      // copy stays bounded. The entry count below rounds down: a reply of two and a half entries
      // counts as 2.
      const ULONG n = reply && reply->Data ? (reply->Length < kPrivacyListSize ? reply->Length : kPrivacyListSize) : 0;
      std::memset(card->PrivacyEntries, 0, sizeof card->PrivacyEntries);
      if (n) std::memcpy(card->PrivacyEntries, reply->Data, n);
      card->PrivacyEntryCount = n / kPrivacyEntrySize;
    }
    if (seq->Step == 2 && status == NDIS_STATUS_SUCCESS && seq->Spare[1]) {
      ++card->PrivacyEntryNext;
      --card->PrivacyEntryCount;
      seq->Step = 1;  // the next entry, if one is due
    }
  }
  while (CardSequenceNext(seq, &status, kMixedCellSteps)) {
    switch (seq->Step) {
      case 0: {
        // Both start from 0 on each run, so entries left by an earlier run are not taken for this
        // one's when step 1 skips the list.
        card->PrivacyEntryCount = 0;
        card->PrivacyEntryNext = 0;
        uint8_t data[4];
        StoreLe32(data, card->MixedCell);
        status = CardSequenceRequest(seq, kCardSet, DOT11_OID_MIXED_CELL, data, 4);
        // A flag request that fails at once is forgiven here, as one that fails later is in the
        // wait phase above.
        if (status != NDIS_STATUS_PENDING) status = NDIS_STATUS_SUCCESS;
        break;
      }
      case 1:
        seq->Spare[0] = card->MixedCell == 0;
        status = seq->Spare[0] ? CardSequenceRequest(seq, kCardGet, DOT11_OID_PRIVACY_LIST, nullptr, kPrivacyListSize)
                               : NDIS_STATUS_SUCCESS;
        break;
      case 2: {
        const bool due = card->PrivacyEntryCount > 0 && card->MixedCellChanged == 0 &&
                         card->MixedCellState == kMixedCellOffAfterOn &&
                         card->PrivacyEntryNext < kPrivacyListSize / kPrivacyEntrySize;
        seq->Spare[1] = due;
        status = due ? CardSequenceRequest(seq, kCardSet, DOT11_OID_PRIVACY_ENTRY,
                                           card->PrivacyEntries + card->PrivacyEntryNext * kPrivacyEntrySize,
                                           kPrivacyEntrySize)
                     : NDIS_STATUS_SUCCESS;
        break;
      }
    }
  }
  CardSequenceLeave(seq);
}

// Sends one 32-bit value in little-endian order whatever the host's: 1 goes out as the bytes 01 00
// 00 00.
NDIS_STATUS sendWord(CardContext* card, uint32_t oid, ULONG value, CardCompletion done, void* context) {
  uint8_t data[4];
  StoreLe32(data, value);
  return CardSingleRequest(&card->Requests, kCardSet, oid, data, 4, done, context);
}

// ---- Rows ----------------------------------------------------------------------------------------

NDIS_STATUS queryMixedCell(CardContext* card, OidAnswerWriter writer, void* context) {
  // Answered from the card's stored value without asking the radio; the writer has already run
  // when NDIS_STATUS_PENDING is returned.
  writer(context, NDIS_STATUS_SUCCESS, card->MixedCell, nullptr, 0);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS queryNetworkEap(CardContext* card, OidAnswerWriter writer, void* context) {
  // Network EAP is read as the absence of the open bit, which fits SetNetworkEap, where one bit
  // replaces the other. With neither bit set the answer is 1.
  writer(context, NDIS_STATUS_SUCCESS, (card->AuthAlgorithmBits & kAuthAlgorithmOpen) ? 0 : 1, nullptr, 0);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS setMixedCellRow(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  return SetMixedCell(card, args.Value, done, context);
}

NDIS_STATUS setNetworkEapRow(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  return SetNetworkEap(card, args.Value, done, context);
}

NDIS_STATUS setRogueStatusRow(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  // The record's own length must lie within the buffer, and the buffer must hold the record.
  *args.Needed = args.Value > kRogueStatusSize ? args.Value : kRogueStatusSize;
  // Must come before the reads at offsets 8 and 12. Statuses returned directly from this row,
  // unlike those of SetRogueStatus, leave done uncalled.
  if (args.Length < kRogueStatusSize || args.Value > args.Length) return NDIS_STATUS_INVALID_LENGTH;
  *args.Needed = args.Value;
  if (args.Value2 != kRogueStatusVersion) return NDIS_STATUS_INVALID_DATA;
  const UCHAR* address = args.Buffer + 12;
  bool none = true;
  for (int i = 0; i < 6; ++i) none = none && address[i] == 0;
  // An all-zero address is accepted without a device request, and before the code is looked at, so
  // a code out of range also succeeds with it.
  if (none) return NDIS_STATUS_SUCCESS;
  const ULONG code = LoadLe32(args.Buffer + 8);
  if (code < 1 || code > 5) return NDIS_STATUS_INVALID_DATA;
  return SetRogueStatus(card, code, address, done, context);
}

NDIS_STATUS setFastRoamRow(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  return SetFastRoam(card, args.Value, done, context);
}

NDIS_STATUS setRoamModeRow(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  return SetRoamMode(card, args.Value, done, context);
}

// Only mixed cell and network EAP can be queried here; rogue status, fast roaming and roam mode
// have set rows alone.
constexpr OidQueryRow kQueries[] = {
    {OID_TALVEX_CCX_MIXED_CELL, queryMixedCell, OidWriterKind::U32, 0},
    {OID_TALVEX_CCX_NETWORK_EAP, queryNetworkEap, OidWriterKind::U32, 0},
};

constexpr OidSetRow kSets[] = {
    {OID_TALVEX_CCX_MIXED_CELL, 0xFF01C102, 4, setMixedCellRow, OidSetCompletionKind::Generic},
    {OID_TALVEX_CCX_NETWORK_EAP, 0xFF01C103, 4, setNetworkEapRow, OidSetCompletionKind::Generic},
    {OID_TALVEX_CCX_ROGUE_STATUS, 0, 0, setRogueStatusRow, OidSetCompletionKind::Generic},
    {OID_TALVEX_CCX_FAST_ROAM, 0, 4, setFastRoamRow, OidSetCompletionKind::Generic},
    {OID_TALVEX_CCX_ROAM_MODE, 0, 4, setRoamModeRow, OidSetCompletionKind::Generic},
};

}  // namespace

// The row counts come from the array sizes, so a row added above is picked up without another
// change.
const OidTable kCcxOidTable{kQueries, sizeof kQueries / sizeof kQueries[0], kSets, sizeof kSets / sizeof kSets[0]};

NDIS_STATUS SetMixedCell(CardContext* card, ULONG value, CardCompletion done, void* context) {
  // Refused before any field changes, so a bad value leaves the stored state as it was.
  if (value > 1) return finish(done, context, NDIS_STATUS_INVALID_DATA);
  if (value == 1) {
    // Compares with the old MixedCell, so it must come before the assignment below; the same holds
    // in the other branch.
    card->MixedCellChanged = card->MixedCell == 0 ? 1 : 0;
    card->MixedCell = 1;
    card->MixedCellState = kMixedCellOn;
  } else {
    card->MixedCellChanged = card->MixedCell == 1 ? 1 : 0;
    card->MixedCell = 0;
    // The old state decides: the first 0 after a 1 gives kMixedCellOffAfterOn, and a second 0
    // gives kMixedCellOff.
    card->MixedCellState = card->MixedCellState == kMixedCellOn ? kMixedCellOffAfterOn : kMixedCellOff;
  }
  // The fields above must be set first, since mixedCellStep reads them from the card and gets no
  // value of its own.
  return CardSequenceStart(&card->Requests, mixedCellStep, done, context);
}

NDIS_STATUS SetNetworkEap(CardContext* card, ULONG value, CardCompletion done, void* context) {
  if (value > 1) return finish(done, context, NDIS_STATUS_INVALID_DATA);
  ULONG bits = card->AuthAlgorithmBits;
  // Exactly one of the two bits is set afterwards; the other algorithm bits pass through
  // unchanged.
  bits = value == 1 ? (bits | kAuthAlgorithmNetworkEap) & ~kAuthAlgorithmOpen
                    : (bits | kAuthAlgorithmOpen) & ~kAuthAlgorithmNetworkEap;
  // Stored before the radio answers, so queryNetworkEap reports the new choice at once.
  card->AuthAlgorithmBits = bits;
  return sendWord(card, DOT11_OID_AUTH_ALGORITHMS, bits, done, context);
}

NDIS_STATUS SetRogueStatus(CardContext* card, ULONG code, const UCHAR* address, CardCompletion done, void* context) {
  // Code: the device OID and the value it carries.
  static constexpr struct {
    uint32_t Oid;
    uint16_t Value;
  } kCodes[5] = {{DOT11_OID_ROGUE_REPORT, 2},
                 {DOT11_OID_ROGUE_REPORT, 3},
                 {DOT11_OID_ROGUE_REPORT, 4},
                 {DOT11_OID_ROGUE_RESET, 0},
                 {DOT11_OID_PRIVACY_ENTRY, 0}};
  // Checked here as well as in the row, because code - 1 indexes the table: code 2 picks index 1,
  // a rogue report with value 3.
  if (code < 1 || code > 5 || address == nullptr) return finish(done, context, NDIS_STATUS_INVALID_DATA);
  // Zeroed first, so the bytes outside the address and the value go out as 0.
  uint8_t record[kRogueRecordSize] = {};
  std::memcpy(record + kRogueRecordAddress, address, 6);
  StoreLe16(record + kRogueRecordValue, kCodes[code - 1].Value);
  return CardSingleRequest(&card->Requests, kCardSet, kCodes[code - 1].Oid, record, sizeof record, done, context);
}

NDIS_STATUS SetFastRoam(CardContext* card, ULONG value, CardCompletion done, void* context) {
  if (value > 1) return finish(done, context, NDIS_STATUS_INVALID_DATA);
  return sendWord(card, DOT11_OID_FAST_ROAM, value, done, context);
}

NDIS_STATUS SetRoamMode(CardContext* card, ULONG value, CardCompletion done, void* context) {
  if (value > 1) return finish(done, context, NDIS_STATUS_INVALID_DATA);
  // The value picks the OID and is not sent itself; start and stop both carry the 8 bytes of the
  // current association.
  return CardSingleRequest(&card->Requests, kCardSet, value ? DOT11_OID_ROAM_START : DOT11_OID_ROAM_STOP,
                           card->Link.CurrentAssociation, 8, done, context);
}
