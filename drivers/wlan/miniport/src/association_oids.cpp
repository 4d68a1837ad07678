// The rows of association and scanning in the OID engines: the setters' set rows and the
// queries of the values they keep (SSID, BSSID, mandatory BSSID, the BSS list); the
// infrastructure queries are the readings'.
#include <cstring>

#include "plat/byteorder.h"
#include "plat/ndis_80211.h"
#include "talvex/association.h"
#include "talvex/oid_engine.h"

using plat::LoadLe16;
using plat::LoadLe32;
using plat::StoreLe16;
using plat::StoreLe32;

namespace {

constexpr NDIS_OID kBssidSetAlias = 0xFF030101;
constexpr NDIS_OID kSsidSetAlias = 0xFF030102;
constexpr NDIS_OID kInfrastructureSetAlias = 0xFF030108;
constexpr NDIS_OID kDisassociateSetAlias = 0xFF030115;
constexpr NDIS_OID kAuthenticationSetAlias = 0xFF030118;
constexpr NDIS_OID kScanSetAlias = 0xFF03011A;
constexpr NDIS_OID kNetworkTypeSetAlias = 0xFF030204;

// The SSID structure is read and written by hand as a 4-byte length followed by 32 name bytes; the
// assertion below stops the build if the platform's layout ever differs from that.
constexpr ULONG kSsidFixed = offsetof(NDIS_802_11_SSID, Ssid);
static_assert(kSsidFixed == 4 && sizeof(NDIS_802_11_SSID) == 36);

// ---- Queries -------------------------------------------------------------------------------------

NDIS_STATUS querySsid(CardContext* card, OidAnswerWriter, void* context) {
  // Has to run before the Accepted fields are read, so that whatever it changes in them is in this
  // answer.
  AcceptConfiguredValues(card);
  // The whole structure is answered whatever the name's length, so the buffer starts as zeros and
  // no stack bytes get out. A 5-byte SSID gives the length 05 00 00 00, the 5 name bytes and 27
  // zeros.
  uint8_t answer[sizeof(NDIS_802_11_SSID)] = {};
  StoreLe32(answer, card->AcceptedSsidLength);
  // Relies on AcceptedSsidLength being 32 at most, the room left after the length field.
  std::memcpy(answer + kSsidFixed, card->AcceptedSsid, card->AcceptedSsidLength);
  return OidAnswerNow(context, answer, sizeof answer);
}

// The access point in use: not associated, none; while a new association waits for its first
// 802.1X frame (deferred connect), the one before it.
NDIS_STATUS queryBssid(CardContext* card, OidAnswerWriter, void* context) {
  // resetLinkView sets this flag, so from the first step of CardConfigure the query is refused
  // until the flag is cleared again.
  if (card->DisconnectIndicated) return NDIS_STATUS_ADAPTER_NOT_READY;
  const uint8_t* record = card->Link.ConnectHold ? card->Link.FormerAssociation : card->Link.CurrentAssociation;
  return OidAnswerNow(context, record, 6);
}

// Unlike queryBssid this has no link check: the accepted address is answered while disconnected
// too.
NDIS_STATUS queryMandatoryBssid(CardContext* card, OidAnswerWriter, void* context) {
  return OidAnswerNow(context, card->AcceptedMandatoryBssid, 6);
}

// Completion of the fetch that queryBssidList starts: hands the list, or the failure status, to
// the writer kept in the card.
void bssListAnswered(void* context, NDIS_STATUS status, const uint8_t* list, ULONG length) {
  auto* card = static_cast<CardContext*>(context);
  OidAnswerWriter writer = card->BssListWriter;
  void* writerContext = card->BssListWriterContext;
  // The pair is taken out of the card before the writer runs, so a new list query made from inside
  // the writer can store its own pair without losing it here.
  card->BssListWriter = nullptr;
  card->BssListWriterContext = nullptr;
  if (writer) writer(writerContext, status, 0, list, length);
}

// The answer goes through the writer. The pair is stored before the fetch starts, so
// bssListAnswered finds it however early it runs. The card has one slot for it, which allows one
// list query at a time.
NDIS_STATUS queryBssidList(CardContext* card, OidAnswerWriter writer, void* context) {
  card->BssListWriter = writer;
  card->BssListWriterContext = context;
  return BssListFetch(card, bssListAnswered, card);
}

// ---- Sets ----------------------------------------------------------------------------------------

NDIS_STATUS setBssidRow(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  return SetBssid(card, args.Buffer, FALSE, done, context);
}

// Differs from setBssidRow in the flag alone: TRUE selects the mandatory address.
NDIS_STATUS setMandatoryBssidRow(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  return SetBssid(card, args.Buffer, TRUE, done, context);
}

NDIS_STATUS setSsidRow(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  const ULONG length = args.Value;
  // Checked before the sum below, which could otherwise wrap: a length of 0xFFFFFFFF plus 4 would
  // come out as 3 and pass as a short buffer.
  if (length > NDIS_802_11_LENGTH_SSID) {
    *args.Needed = sizeof(NDIS_802_11_SSID);
    return NDIS_STATUS_INVALID_LENGTH;
  }
  // The SSID bytes must lie within the buffer.
  *args.Needed = kSsidFixed + length;
  // The buffer may be shorter than the full 36-byte structure: a length of 8 needs 12 bytes, and a
  // length of 0 needs just the 4 of the length field.
  if (args.Length < kSsidFixed + length) return NDIS_STATUS_INVALID_LENGTH;
  return SetSsid(card, args.Buffer + kSsidFixed, length, FALSE, done, context);
}

// Reassociation goes through SetSsid with no name and the flag TRUE, so the value the caller sent
// is ignored.
NDIS_STATUS setReassociateRow(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  *args.Needed = 0;
  return SetSsid(card, nullptr, 0, TRUE, done, context);
}

NDIS_STATUS setInfrastructureModeRow(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  return SetInfrastructureMode(card, args.Value, done, context);
}

// Works on args.First, matching the length of 1 in its row, and refuses anything but 0 and 1 here;
// the 802.11 row passes its full value on unchecked.
NDIS_STATUS setInfrastructureRow(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  if (args.First > 1) return NDIS_STATUS_INVALID_DATA;
  return SetInfrastructureMode(card, args.First, done, context);
}

NDIS_STATUS setAuthenticationModeRow(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  return SetAuthenticationMode(card, args.Value, done, context);
}

NDIS_STATUS setDisassociateRow(CardContext* card, const OidSetArgs&, CardCompletion done, void* context) {
  return Disassociate(card, done, context);
}

// Takes nothing from the buffer. Its row is the one in this table with the Scan completion kind.
NDIS_STATUS setScanRow(CardContext* card, const OidSetArgs&, CardCompletion done, void* context) {
  return StartScan(card, done, context);
}

NDIS_STATUS setNetworkTypeRow(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  return SetNetworkType(card, args.Value, done, context);
}

NDIS_STATUS setDataRateRow(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  return SetDataRate(card, args.Value, done, context);
}

// Answers of a bare 6-byte address use the Address writer; the SSID structure and the BSS list use
// Buffer. Two OIDs share queryBssid and so give the same answer.
constexpr OidQueryRow kQueries[] = {
    {OID_802_11_SSID, querySsid, OidWriterKind::Buffer, 0},
    {OID_802_11_BSSID, queryBssid, OidWriterKind::Address, 0},
    {OID_TALVEX_BSSID, queryBssid, OidWriterKind::Address, 0},
    {OID_TALVEX_MANDATORY_BSSID, queryMandatoryBssid, OidWriterKind::Address, 0},
    {OID_802_11_BSSID_LIST, queryBssidList, OidWriterKind::Buffer, 0},
};

// The third column goes with what the setter reads: 6 for an address, 4 where args.Value is used,
// 1 for args.First, 0 where the buffer is ignored. Reassociate has 4 although its setter reads no
// value. A 0 in the second column means the row has no alias.
constexpr OidSetRow kSets[] = {
    {OID_802_11_BSSID, kBssidSetAlias, 6, setBssidRow, OidSetCompletionKind::Generic},
    {OID_TALVEX_MANDATORY_BSSID, 0, 6, setMandatoryBssidRow, OidSetCompletionKind::Generic},
    {OID_802_11_SSID, kSsidSetAlias, 4, setSsidRow, OidSetCompletionKind::Generic},
    {OID_TALVEX_REASSOCIATE, 0, 4, setReassociateRow, OidSetCompletionKind::Generic},
    {OID_802_11_INFRASTRUCTURE_MODE, kInfrastructureSetAlias, 4, setInfrastructureModeRow,
     OidSetCompletionKind::Generic},
    {OID_TALVEX_INFRASTRUCTURE, OID_TALVEX_INFRASTRUCTURE_ALT, 1, setInfrastructureRow, OidSetCompletionKind::Generic},
    {OID_802_11_AUTHENTICATION_MODE, kAuthenticationSetAlias, 4, setAuthenticationModeRow,
     OidSetCompletionKind::Generic},
    {OID_802_11_DISASSOCIATE, kDisassociateSetAlias, 0, setDisassociateRow, OidSetCompletionKind::Generic},
    {OID_802_11_BSSID_LIST_SCAN, kScanSetAlias, 0, setScanRow, OidSetCompletionKind::Scan},
    {OID_802_11_NETWORK_TYPE_IN_USE, kNetworkTypeSetAlias, 4, setNetworkTypeRow, OidSetCompletionKind::Generic},
    {OID_TALVEX_DATA_RATE, 0, 4, setDataRateRow, OidSetCompletionKind::Generic},
};

}  // namespace

const OidTable kAssociationOidTable{kQueries, sizeof kQueries / sizeof kQueries[0], kSets,
                                    sizeof kSets / sizeof kSets[0]};
