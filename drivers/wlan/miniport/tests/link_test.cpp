// Traps of the simulated radio to the driver's indications, link state, association data,
// statistics and event history; the link hold-off on the device clock; the network time.
#include <gtest/gtest.h>

#include <cstring>

#include "datapath_fixture.h"
#include "kvtest/wait.h"
#include "plat/gcc_false_positive.h"
#include "plat/ndis_80211.h"
#include "plat/radio_hostif.h"
#include "plat/time.h"
#include "talvex/link.h"
#include "talvex/oid_engine.h"

namespace datatest {
namespace {

const Bytes kAp = {0x02, 0x44, 0x54, 0x00, 0x00, 0x01};

// Spells a value out low byte first, whatever the host's order, so expected indications can be
// compared byte for byte: le32(0x106) gives 06 01 00 00.
Bytes le32(ULONG v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A link report: rate, words 1-8, flags.
Bytes linkReport(ULONG rate, ULONG flags = 0, ULONG networkTime = 0) {
  Bytes d(DOT11_LINK_TRAP_FIXED, 0);
  LinkStore32(d.data() + LINK_TRAP_RATE, rate);
  // Words 1 to 8 sit at byte offsets 4 to 32 and hold 0x101 to 0x108, so a test can tell from a
  // stored value which word it came from: 0x106 is word 6.
  for (ULONG w = 1; w <= 8; ++w) LinkStore32(d.data() + 4 * w, 0x100 + w);
  // Stored after the loop because it replaces the pattern in word 4. By default that word is
  // therefore 0, not 0x104.
  LinkStore32(d.data() + LINK_TRAP_NETWORK_TIME, networkTime);
  LinkStore32(d.data() + LINK_TRAP_FLAGS, flags);
  return d;
}

// An association trap: peer, kind, status, body.
constexpr int kBodySize = 1 << 20;  // the body length field says the body's size
// Builds the header with kAp as the peer and appends the body. Passing bodyLength makes the length
// field disagree with the bytes that really follow. The default lies outside the 16-bit field's
// range, so it cannot be mistaken for a length under test.
Bytes assocTrap(uint16_t kind, uint16_t status, const Bytes& body, int bodyLength = kBodySize) {
  Bytes d(ASSOC_TRAP_BODY, 0);
  std::memcpy(d.data(), kAp.data(), 6);
  LinkStore16(d.data() + ASSOC_TRAP_KIND, kind);
  LinkStore16(d.data() + ASSOC_TRAP_STATUS, status);
  // The cast lets a negative length through as its 16-bit pattern: -2 is sent as 0xFFFE.
  LinkStore16(d.data() + ASSOC_TRAP_BODY_LENGTH, uint16_t(bodyLength == kBodySize ? int(body.size()) : bodyLength));
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
  d.insert(d.end(), body.begin(), body.end());
  KV_GCC_FALSE_POSITIVE_END
  return d;
}

// Returns the newest entry, or the one `back` places before it. The result refers to a slot of the
// ring, so its contents change once the ring comes round to that slot again.
const EventHistoryEntry& lastEvent(CardContext* c, ULONG back = 0) {
  const EventHistory& h = c->Link.Events;
  // Next is the slot to be written next. Adding two ring lengths keeps the unsigned sum from going
  // below zero: with 32 entries, Next 0 and back 0 give 63 % 32 = 31, the last slot.
  return h.Entries[(h.Next + 2 * kEventHistoryEntries - 1 - back) % kEventHistoryEntries];
}

class Traps : public DataPathTest {
 protected:
  // The base fixture has to be set up before add(). The test bodies use card(), adapter() and
  // trap() from their first lines.
  void SetUp() override {
    DataPathTest::SetUp();
    add();
  }
};

// ---- Indications ---------------------------------------------------------------------------

TEST_F(Traps, MicFailuresAreIndicatedWithTheKeyKindOfTheTrap) {
  join();
  // Drops what joining indicated, so that the count below covers the two MIC failures alone.
  protocol_->clear();
  card_->MicFailure();      // pairwise
  card_->MicFailure(true);  // group
  // The assertion must hold before records[0] and records[1] are read, as both indexes rely on two
  // indications having arrived.
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock(
      [&] { return protocol_->count(NDIS_STATUS_MEDIA_SPECIFIC_INDICATION) == 2; }, 10000));
  auto records = protocol_->statuses(NDIS_STATUS_MEDIA_SPECIFIC_INDICATION);
  // The 16 counts the request alone, not the status type before it: 4 bytes of length, 6 of
  // address, 2 of padding and 4 of flags.
  const Bytes head = cat({le32(Ndis802_11StatusType_Authentication), le32(16), kAp, {0, 0}});
  EXPECT_EQ(records[0].data, cat({head, le32(NDIS_802_11_AUTH_REQUEST_PAIRWISE_ERROR)}));
  EXPECT_EQ(records[1].data, cat({head, le32(NDIS_802_11_AUTH_REQUEST_GROUP_ERROR)}));
  settle();
  // The history keeps the same order as the indications: one entry back is the pairwise failure
  // with flags 6, and the newest is the group failure with flags 14.
  EXPECT_EQ(lastEvent(card(), 1).Code, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION);
  EXPECT_EQ(lastEvent(card(), 1).Argument1, 6u);
  EXPECT_EQ(lastEvent(card()).Argument1, 14u);
  // A trap without the key kind: the card's group-key flag decides.
  protocol_->clear();
  // The data is the peer address and nothing more. The group failure reported earlier does not
  // carry over: the result is pairwise again.
  trap(DOT11_OID_MIC_FAILURE, kAp);
  ASSERT_EQ(protocol_->statuses(NDIS_STATUS_MEDIA_SPECIFIC_INDICATION).size(), 1u);
  EXPECT_EQ(protocol_->statuses(NDIS_STATUS_MEDIA_SPECIFIC_INDICATION)[0].data,
            cat({head, le32(NDIS_802_11_AUTH_REQUEST_PAIRWISE_ERROR)}));
}

TEST_F(Traps, PmkidCandidatesAreIndicatedAsACandidateList) {
  const Bytes a = {2, 1, 1, 1, 1, 1}, b = {2, 2, 2, 2, 2, 2};
  card_->PmkidCandidates({{{2, 1, 1, 1, 1, 1}, true}, {{2, 2, 2, 2, 2, 2}, false}});
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock(
      [&] { return protocol_->count(NDIS_STATUS_MEDIA_SPECIFIC_INDICATION) == 1; }, 10000));
  // After the type come version 1 and the number of candidates. Each candidate is a padded address
  // and a flags word, 1 for the first one sent with true and 0 for the one sent with false.
  const Bytes expected =
      cat({le32(Ndis802_11StatusType_PMKID_CandidateList), le32(1), le32(2), a, {0, 0}, le32(1), b, {0, 0}, le32(0)});
  // 12 bytes of type, version and count, then two candidates of 12 bytes each.
  EXPECT_EQ(expected.size(), 36u);
  EXPECT_EQ(protocol_->statuses(NDIS_STATUS_MEDIA_SPECIFIC_INDICATION)[0].data, expected);

  // An entry in the trap takes 7 bytes, 6 of address and 1 of flags. entryBytes is what the trap
  // claims and entriesSent is what it carries; the smaller one wins. 70 claims ten entries but two
  // are there, 13 covers one whole entry and part of a second, and 280 claims forty, which the
  // indication's own limit cuts down.
  struct Case {
    const char* name;
    int16_t entryBytes;
    ULONG entriesSent;
    ULONG indicated;
  } cases[] = {
      {"count beyond the data", 70, 2, 2},
      {"negative count", -7, 2, 0},
      {"more than the indication holds", int16_t(7 * 40), 40, kPmkidCandidatesMax},
      {"partial entry", 13, 2, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    protocol_->clear();
    // A header of 4 bytes precedes the entries, with the claimed byte count in its first two.
    Bytes d(4, 0);
    LinkStore16(d.data(), uint16_t(k.entryBytes));
    // The last address byte is the entry's index, which lets the check below see which entries
    // were kept.
    for (ULONG i = 0; i < k.entriesSent; ++i) d.insert(d.end(), {2, 9, 9, 9, 9, uint8_t(i), 1});
    trap(DOT11_OID_PMKID_CANDIDATES, d);
    auto r = protocol_->statuses(NDIS_STATUS_MEDIA_SPECIFIC_INDICATION);
    // A list with no usable entry is still indicated, with a count of 0.
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].data.size(), (k.indicated + 1) * 12);
    EXPECT_EQ(LinkLoad32(r[0].data.data() + 8), k.indicated);
    if (k.indicated) {
      // Candidate n starts at byte 12 * n, counting from 1, and its last address byte is 5 further
      // on. For two candidates that is byte 29, which must hold index 1: entries are taken from
      // the front, in order.
      EXPECT_EQ(r[0].data[12 * k.indicated + 5], uint8_t(k.indicated - 1));
    }
  }
}

TEST_F(Traps, AConnectEndsTheMediaStreamMode) {
  // Switched on directly in the adapter, so the link report that follows is what ends it.
  adapter()->MediaStreamMode = TRUE;
  trap(DOT11_OID_LINK_STATE, linkReport(0x6C));
  auto all = protocol_->statuses();
  // Keeps the index all.size() - 2 from wrapping below zero.
  ASSERT_GE(all.size(), 2u);
  // The order matters here: the connect is indicated first, and the end of the stream mode follows
  // as the last status.
  EXPECT_EQ(all[all.size() - 2].status, NDIS_STATUS_MEDIA_CONNECT);
  EXPECT_EQ(all.back().status, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION);
  EXPECT_EQ(all.back().data, cat({le32(Ndis802_11StatusType_MediaStreamMode), le32(0)}));
  EXPECT_FALSE(adapter()->MediaStreamMode);
}

// ---- Link ----------------------------------------------------------------------------------

TEST_F(Traps, LinkReportsSetTheLinkStateAndTheEventHistory) {
  trap(DOT11_OID_LINK_STATE, linkReport(0x6C, LINK_FLAG_QOS | LINK_FLAG_2));
  CardContext* c = card();
  // The rate counts units of 500 kbit/s and LinkSpeed units of 100 bit/s: 0x6C is 108, so 108 *
  // 5000 = 540000, or 54 Mbit/s.
  EXPECT_EQ(c->LinkSpeed, 540000u);
  EXPECT_EQ(c->CardState, CARD_STATE_ASSOCIATED);
  EXPECT_EQ(c->Refusal & kCardRefuseLinkDown, 0u);
  EXPECT_EQ(c->Link.LinkValues[0], 0x106u);
  EXPECT_EQ(c->Link.LinkValues[1], 0x107u);
  EXPECT_EQ(c->Link.LinkValues[2], 0x108u);
  EXPECT_TRUE(c->Link.LinkFlag2);
  EXPECT_TRUE(adapter()->Qos);
  EXPECT_EQ(lastEvent(c).Category, EVENT_CATEGORY_MEDIA);  // the connect
  EXPECT_EQ(lastEvent(c).Argument1, 1u);                   // connect again
  // One link report writes two entries, the link-up and then the media connect, so the link-up is
  // one place back.
  const EventHistoryEntry& up = lastEvent(c, 1);
  EXPECT_EQ(up.Category, EVENT_CATEGORY_LINK);
  EXPECT_EQ(up.Code, EVENT_LINK_UP);
  EXPECT_EQ(up.Argument1, 0x105u);
  EXPECT_EQ(up.Argument2, 0u);  // word 4: the network time, none
  EXPECT_EQ(up.Argument3, ULONG(LINK_FLAG_QOS | LINK_FLAG_2));

  // Rate 0 reports the link as lost. The card state, the refusal bit and the QoS flag change at
  // once, while the disconnect indication is held back by the countdown checked below.
  trap(DOT11_OID_LINK_STATE, linkReport(0));
  EXPECT_EQ(c->LinkSpeed, 20000u);
  EXPECT_EQ(c->CardState, CARD_STATE_NOT_ASSOCIATED);
  EXPECT_NE(c->Refusal & kCardRefuseLinkDown, 0u);
  EXPECT_FALSE(adapter()->Qos);
  // Without a link the first value returns to the configured DSFreq instead of keeping the 0x106
  // of the last report.
  EXPECT_EQ(c->Link.LinkValues[0], c->Parms.DSFreq);
  EXPECT_EQ(c->LinkLossHoldOff, LONG(kLinkLossHoldOffSeconds));
  // The loss is the newest entry, with no media entry after it, because no disconnect has been
  // indicated yet. Its arguments are words 1, 3 and 2, in that order.
  const EventHistoryEntry& lost = lastEvent(c);
  EXPECT_EQ(lost.Code, EVENT_LINK_LOST);
  EXPECT_EQ(lost.Argument1, 0x101u);
  EXPECT_EQ(lost.Argument2, 0x103u);
  EXPECT_EQ(lost.Argument3, 0x102u);
  // A report shorter than its fixed part changes nothing.
  const ULONG total = c->Link.Events.Total;
  // One byte too short. The 0x6C filling would read as a nonzero rate, so a handler that skipped
  // the length check would bring the link up and fail the state check below.
  trap(DOT11_OID_LINK_STATE, Bytes(DOT11_LINK_TRAP_FIXED - 1, 0x6C));
  EXPECT_EQ(c->Link.Events.Total, total);
  EXPECT_EQ(c->CardState, CARD_STATE_NOT_ASSOCIATED);
}

TEST_F(Traps, TheDisconnectWaitsTenSecondsOfTheDeviceClock) {
  trap(DOT11_OID_LINK_STATE, linkReport(0x6C));
  ASSERT_EQ(protocol_->count(NDIS_STATUS_MEDIA_CONNECT), 1u);
  // An association request with 4 fixed bytes and one element gives the association block
  // contents, so that the clearing checked after the disconnect means something.
  trap(DOT11_OID_ASSOCIATE, assocTrap(3, 0, {1, 0, 10, 0, 0, 2, 'A', 'B'}));
  ASSERT_NE(LinkLoad32(card()->Link.AssociationInfo), 0u);

  // The hold-off of 10 acts on the tick after the one that brought it to 0: more than 10 s
  // after the link went, and at most a tick later.
  trap(DOT11_OID_LINK_STATE, linkReport(0));
  const ULONGLONG lost = plat::clock::NowMs();
  // The 12 s limit ends the loop if the disconnect never comes, and the checks below then fail
  // instead of the test hanging.
  while (protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT) == 0 && plat::clock::NowMs() - lost < 12000)
    plat::ndis::AdvanceClock(100);
  const ULONGLONG held = plat::clock::NowMs() - lost;
  EXPECT_GT(held, 10000u);
  EXPECT_LE(held, 11000u);
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT), 1u);
  EXPECT_TRUE(card()->DisconnectIndicated);
  // The disconnect cuts the block back to its fixed part; the element stored above no longer
  // counts.
  EXPECT_EQ(CardAssociationInfoLength(card()), kAssociationInfoFixed);
  EXPECT_EQ(LinkLoad32(card()->Link.AssociationInfo), 0u);  // cleared
  // The link back after the disconnect: a plain connect.
  trap(DOT11_OID_LINK_STATE, linkReport(0x6C));
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_CONNECT), 2u);
  // Two connects so far but one plain one: the first link-up of the test counted as a connect
  // again, as no disconnect had been indicated before it.
  EXPECT_EQ(adapter()->ConnectIndications, 1u);

  // Lost and back within the hold-off: no disconnect, one connect again.
  trap(DOT11_OID_LINK_STATE, linkReport(0));
  plat::ndis::AdvanceClock(5000);
  trap(DOT11_OID_LINK_STATE, linkReport(0x6C));
  // Brings the clock to 15 s after the loss, well past the time the hold-off would have run out
  // had the returning link not disarmed it.
  plat::ndis::AdvanceClock(10000);
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT), 1u);
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_CONNECT), 3u);
  EXPECT_EQ(adapter()->ConnectAgainIndications, 2u);
  EXPECT_EQ(card()->LinkLossHoldOff, kCountdownDisarmed);
  // Lost twice: the second report changes nothing (the hold-off runs on from the first).
  trap(DOT11_OID_LINK_STATE, linkReport(0));
  plat::ndis::AdvanceClock(5000);
  trap(DOT11_OID_LINK_STATE, linkReport(0));
  // Now 11 s after the first loss but 6 s after the second. A countdown restarted by the second
  // report would still be running, so the disconnect proves that it was not.
  plat::ndis::AdvanceClock(6000);
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT), 2u);
}

// ---- Association data ----------------------------------------------------------------------

TEST_F(Traps, AssociationFramesFillTheAssociationInformation) {
  // Request elements: a network name of 4 bytes and two rates, 10 bytes in all. The response
  // elements below take 7 bytes and include element 50, the extended rates.
  const Bytes requestIes = {0, 4, 'T', 'E', 'S', 'T', 1, 2, 0x82, 0x84};
  const Bytes responseIes = {1, 2, 0x82, 0x84, 50, 1, 0x6C};
  // Kind 3 is a request, whose elements start after 4 fixed bytes. Kind 5 in the next trap is a
  // response, with 6 fixed bytes: capabilities, status and association id.
  trap(DOT11_OID_ASSOCIATE, assocTrap(3, 0, cat({{0x31, 0x04, 0x0A, 0x00}, requestIes})));
  trap(DOT11_OID_ASSOCIATE, assocTrap(5, 0, cat({{0x11, 0x04, 0x00, 0x00, 0x01, 0xC0}, responseIes})));
  CardContext* c = card();
  const ULONG n = CardAssociationInfoLength(c);
  // 40 fixed bytes + 10 + 7 = 57.
  ASSERT_EQ(n, 40 + requestIes.size() + responseIes.size());
  // The request's fixed fields are marked as not available and stay zero although the frame
  // carried them. The response's mask 7 marks its three fields as valid. Request elements start at
  // offset 40 and response elements directly behind them, at 50.
  const Bytes expected = cat({le32(40),
                              {0, 0},        // available request fixed fields
                              {0, 0, 0, 0},  // capabilities, listen interval
                              kAp,
                              le32(ULONG(requestIes.size())),
                              le32(40),
                              {7, 0},
                              {0x11, 0x04, 0x00, 0x00, 0x01, 0xC0},
                              le32(ULONG(responseIes.size())),
                              le32(ULONG(40 + requestIes.size())),
                              requestIes,
                              responseIes});
  EXPECT_EQ(Bytes(c->Link.AssociationInfo, c->Link.AssociationInfo + n), expected);
  EXPECT_TRUE(c->Link.ExtendedRates);
  EXPECT_EQ(Bytes(c->Link.CurrentAssociation, c->Link.CurrentAssociation + 6), kAp);
  // Each trap moves the previous one to FormerAssociation, so the response is current and the
  // request before it is the former.
  EXPECT_EQ(LinkLoad16(c->Link.CurrentAssociation + ASSOC_TRAP_KIND), 5u);
  EXPECT_EQ(LinkLoad16(c->Link.FormerAssociation + ASSOC_TRAP_KIND), 3u);
  const EventHistoryEntry& e = lastEvent(c);
  EXPECT_EQ(e.Category, EVENT_CATEGORY_ASSOCIATION);
  EXPECT_EQ(e.Code, EVENT_ASSOCIATION_ASSOCIATE);
  EXPECT_EQ(e.Argument2, LinkLoad32(kAp.data()));
  // The last two address bytes, 00 01, read low byte first. Together with Argument2 the entry
  // holds the whole peer address.
  EXPECT_EQ(e.Argument3, 0x0100u);

  // A reassociation response is a response: the request elements stay.
  trap(DOT11_OID_REASSOCIATE, assocTrap(5, 0, {0x11, 0x04, 0x00, 0x00, 0x02, 0xC0, 1, 1, 0x82}));
  EXPECT_EQ(Bytes(c->Link.AssociationInfo + 40, c->Link.AssociationInfo + 40 + requestIes.size()), requestIes);
  // This response carries no element 50, so the flag left by the earlier response is cleared.
  EXPECT_FALSE(c->Link.ExtendedRates);
  EXPECT_EQ(lastEvent(c).Code, EVENT_ASSOCIATION_REASSOCIATE);
  // A reassociation request: 10 fixed bytes, then the elements.
  trap(DOT11_OID_REASSOCIATE, assocTrap(3, 0, cat({Bytes(10, 0xEE), {0, 1, 'X'}})));
  // A new request starts the block afresh: 40 fixed bytes and 3 of elements, with the earlier
  // response elements gone. The trap's kind tells request from response, while the OID sets the
  // request's fixed size, 4 bytes for an association and 10 here.
  EXPECT_EQ(CardAssociationInfoLength(c), 43u);
  EXPECT_EQ(Bytes(c->Link.AssociationInfo + 40, c->Link.AssociationInfo + 43), (Bytes{0, 1, 'X'}));
}

TEST_F(Traps, AssociationTrapsAreBoundedByTheMessageAndTheBlock) {
  CardContext* c = card();
  // The cases run in order on one card and build on each other. The two false lengths yield no
  // elements and leave the 40 fixed bytes. The third overfills the block, and the last three must
  // then leave it full, so moving a case changes what it has to expect.
  struct Case {
    const char* name;
    Bytes trap;
    ULONG infoLength;  // after the trap
  } cases[] = {
      {"body longer than the message", assocTrap(3, 0, Bytes(8, 1), 9), 40},
      {"negative body length", assocTrap(3, 0, Bytes(8, 1), -2), 40},
      {"request elements beyond the block", assocTrap(3, 0, Bytes(4 + 300, 0xDD)), kAssociationInfoSize},
      {"response with no room left", assocTrap(5, 0, Bytes(6 + 50, 0xCC)), kAssociationInfoSize},
      {"response under 6 bytes", assocTrap(5, 0, Bytes(5, 0xCC)), kAssociationInfoSize},
      {"a trap shorter than its header", Bytes(kAp.begin(), kAp.end()), kAssociationInfoSize},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const ULONG total = c->Link.Events.Total;
    trap(DOT11_OID_ASSOCIATE, k.trap);
    EXPECT_EQ(CardAssociationInfoLength(c), k.infoLength);
    EXPECT_EQ(c->Link.Events.Total, total + 1);  // the event is written whatever the body
  }
  // The stored element length is the cut one, so offset plus length ends exactly at the block's
  // end, and the responses added no elements.
  auto* info = reinterpret_cast<NDIS_802_11_ASSOCIATION_INFORMATION*>(c->Link.AssociationInfo);
  EXPECT_EQ(info->RequestIELength, kAssociationInfoSize - 40);
  EXPECT_EQ(info->ResponseIELength, 0u);
}

TEST_F(Traps, LeavingTrapsKeepTheReasonAndOtherTrapsTheirData) {
  CardContext* c = card();
  trap(DOT11_OID_DISASSOCIATE, assocTrap(0, 3, {}));
  EXPECT_EQ(c->Link.LeaveReason, 3u);
  EXPECT_EQ(lastEvent(c).Code, EVENT_ASSOCIATION_LEAVE);
  EXPECT_EQ(lastEvent(c).Argument1, 3u);
  trap(DOT11_OID_DEAUTHENTICATE, assocTrap(0, 4, {}));
  EXPECT_EQ(lastEvent(c).Argument1, 4u);
  // A deauthentication is entered in the history with its reason, but LeaveReason keeps the one
  // from the disassociation.
  EXPECT_EQ(c->Link.LeaveReason, 3u);
  trap(DOT11_OID_REGULATORY_INFO, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(Bytes(c->Link.Regulatory, c->Link.Regulatory + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  trap(DOT11_OID_COUNTRY_REPORT, {'D', 'E', ' ', 0});
  // The length includes the terminating zero byte.
  ASSERT_EQ(c->Link.CountryCodeLength, 4u);
  EXPECT_EQ(Bytes(c->Link.CountryCode, c->Link.CountryCode + 4), (Bytes{'D', 'E', ' ', 0}));
  const Bytes mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  trap(DOT11_OID_MAC_ADDRESS, mac);
  // A reported address replaces both the current and the permanent one.
  EXPECT_EQ(Bytes(c->CurrentMac, c->CurrentMac + 6), mac);
  EXPECT_EQ(Bytes(c->PermanentMac, c->PermanentMac + 6), mac);
}

// ---- Statistics ----------------------------------------------------------------------------

TEST_F(Traps, StatisticsReportsAreKeptAndGapsCounted) {
  CardContext* c = card();
  // A different fill for each report shows which one the block holds. The three fields are set
  // explicitly, since the fill would otherwise be read as a number or a network time, such as
  // 0x11111111.
  auto report = [](ULONG number, uint8_t fill) {
    Bytes d(DOT11_STATISTICS_TRAP_SIZE, fill);
    LinkStore32(d.data() + STATS_WORD, 1);
    LinkStore32(d.data() + STATS_REPORT_NUMBER, number);
    LinkStore32(d.data() + STATS_NETWORK_TIME, 0);
    return d;
  };
  const ULONG reports = c->Link.StatisticsReports;
  // Holds the number of the last report taken, despite its name, so the next report in sequence is
  // this value plus 1.
  const ULONG expected = c->Link.ExpectedReportNumber;
  const Bytes first = report(expected + 1, 0x11);
  trap(DOT11_OID_STATISTICS_TRAP, first);
  EXPECT_EQ(Bytes(c->Link.Statistics, c->Link.Statistics + first.size()), first);
  EXPECT_EQ(c->Link.StatisticsWord, 1u);
  EXPECT_EQ(c->Link.ReportGaps, 0u);
  trap(DOT11_OID_STATISTICS_TRAP, report(expected + 4, 0x22));  // two reports missed
  // Counts interruptions, not lost reports: numbers + 2 and + 3 are missing, yet the gap counts
  // once.
  EXPECT_EQ(c->Link.ReportGaps, 1u);
  EXPECT_EQ(c->Link.ExpectedReportNumber, expected + 4);
  trap(DOT11_OID_STATISTICS_TRAP, report(expected + 5, 0x33));
  EXPECT_EQ(c->Link.ReportGaps, 1u);
  EXPECT_EQ(c->Link.StatisticsReports, reports + 3);
  // A report longer than the block (more than the card's receive buffers carry) only counts
  // and stamps.
  Bytes big(kStatisticsBlockSize + 4, 0x44);
  LinkStore32(big.data() + STATS_REPORT_NUMBER, expected + 6);
  // Moves the clock on so that the new stamp can differ from the old one.
  plat::ndis::AdvanceClock(10);
  const ULONG stamp = c->LastStatisticsReport;
  // Handed straight to the trap handler, bypassing the receive buffers. Byte 100 must still hold
  // the 0x33 of the last report that fitted.
  CardHandleTrap(c, DOT11_OID_STATISTICS_TRAP, ULONG(big.size()), big.data(), kCardMessageTrap);
  EXPECT_EQ(c->Link.Statistics[100], 0x33);
  EXPECT_EQ(c->Link.StatisticsReports, reports + 4);
  EXPECT_NE(c->LastStatisticsReport, stamp);
  // Without reports the card tick counts missed ones.
  const ULONG missed = c->MissedReports;
  plat::ndis::AdvanceClock(7000);
  EXPECT_GT(c->MissedReports, missed);
}

// OID_802_11_RSSI answers the last RSSI: the signal of the network the link came up with,
// then the signal each statistics report carries while the link is up.
TEST_F(Traps, TheLastRssiFollowsTheLinkAndTheStatisticsReports) {
  CardContext* c = card();
  // Reads the card's last report number at the time of each call, so every report built here is
  // next in sequence.
  auto report = [&](LONG signal) {
    Bytes d(DOT11_STATISTICS_TRAP_SIZE, 0);
    LinkStore32(d.data() + STATS_WORD, ULONG(signal));
    LinkStore32(d.data() + STATS_REPORT_NUMBER, c->Link.ExpectedReportNumber + 1);
    return d;
  };
  Bytes up = linkReport(0x6C);
  Bytes bss(DOT11_BSS_RECORD_FIXED, 0);
  std::memcpy(bss.data(), kAp.data(), 6);
  // The signal is a signed byte: -61 is stored as 0xC3. The record follows the fixed part of the
  // link report.
  bss[BSS_REC_RSSI] = uint8_t(int8_t(-61));
  LinkStore16(bss.data() + BSS_REC_FREQUENCY, 2437);
  up.insert(up.end(), bss.begin(), bss.end());
  trap(DOT11_OID_LINK_STATE, up);
  EXPECT_EQ(c->LastRssi, -61);
  // The first case sets -70 and the others must leave it alone: 0 and 1 are not negative, and -200
  // does not fit in a signed byte, whose lowest value is -128.
  struct Case {
    const char* what;
    LONG signal;
    LONG rssi;
  } cases[] = {
      {"a report's signal", -70, -70},
      {"no signal in the report", 0, -70},
      {"a word that is no signal", 1, -70},
      {"out of the signed byte's range", -200, -70},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    trap(DOT11_OID_STATISTICS_TRAP, report(k.signal));
    EXPECT_EQ(c->LastRssi, k.rssi);
  }
  // Without a link the reports' noise floor is no RSSI.
  trap(DOT11_OID_LINK_STATE, linkReport(0));
  trap(DOT11_OID_STATISTICS_TRAP, report(-95));
  // Losing the link does not erase the last RSSI either; it keeps the value from when the link was
  // up.
  EXPECT_EQ(c->LastRssi, -70);
}

// ---- Event history -------------------------------------------------------------------------

TEST_F(Traps, TheEventHistoryWrapsAfter32Entries) {
  CardContext* c = card();
  const ULONG start = c->Link.Events.Total;
  const ULONG firstTick = c->Link.Events.FirstTick;
  ULONG ticks[40];
  // 40 entries overrun the ring by 8. Advancing the clock before each one gives them separate
  // ticks, and the multiples of i tell the arguments apart.
  for (ULONG i = 0; i < 40; ++i) {
    plat::ndis::AdvanceClock(1);
    ticks[i] = EventRingAdd(c, 9, 0x1000 + i, i, i * 2, i * 3);
  }
  const EventHistory& h = c->Link.Events;
  EXPECT_EQ(h.Total, start + 40);
  // The very first entry's tick, not the ring's oldest.
  EXPECT_EQ(h.FirstTick, start == 0 ? ticks[0] : firstTick);
  for (ULONG slot = 0; slot < kEventHistoryEntries; ++slot) {
    const EventHistoryEntry& e = h.Entries[slot];
    // Slot s holds the newest entry whose sequence number is s modulo 32.
    ULONG sequence = e.Sequence;
    EXPECT_EQ(sequence % kEventHistoryEntries, slot);
    // No slot may hold an entry older than the newest 32. With start 0 the ring holds sequences 8
    // to 39: slot 0 has 32 and slot 8 still has 8.
    EXPECT_GE(sequence + kEventHistoryEntries, start + 40);
    // The checks above do not stop the test when they fail, so this keeps i from wrapping and
    // indexing outside ticks.
    if (sequence < start) continue;
    const ULONG i = sequence - start;
    EXPECT_EQ(e.Tick, ticks[i]);
    EXPECT_EQ(e.Category, 9u);
    EXPECT_EQ(e.Code, 0x1000 + i);
    EXPECT_EQ(e.Argument3, i * 3);
    EXPECT_EQ(e.Zero, 0u);
  }
  // Sequence numbers start at 0, so the newest is one less than Total.
  EXPECT_EQ(lastEvent(c).Sequence, start + 39);
}

// ---- Network time --------------------------------------------------------------------------

TEST(NetworkTime, SecondsBecomeTheCalendarDate) {
  // Weekdays count from Sunday as 0. The last case is the largest 32-bit value, so the seconds
  // have to be handled as unsigned to get past 2038.
  struct Case {
    ULONG seconds;
    WORD year, month, day, weekday, hour, minute, second;
  } cases[] = {
      {0, 1970, 1, 1, 4, 0, 0, 0},
      {951782400, 2000, 2, 29, 2, 0, 0, 0},  // 2000 is a leap year
      {1700000000, 2023, 11, 14, 2, 22, 13, 20},
      {4107542400u, 2100, 3, 1, 1, 0, 0, 0},  // 2100 is not
      {4294967295u, 2106, 2, 7, 0, 6, 28, 15},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.seconds);
    SYSTEMTIME t;
    NetworkTimeToSystemTime(k.seconds, &t);
    EXPECT_EQ(t.wYear, k.year);
    EXPECT_EQ(t.wMonth, k.month);
    EXPECT_EQ(t.wDay, k.day);
    EXPECT_EQ(t.wDayOfWeek, k.weekday);
    EXPECT_EQ(t.wHour, k.hour);
    EXPECT_EQ(t.wMinute, k.minute);
    EXPECT_EQ(t.wSecond, k.second);
  }
}

class NetworkClock : public Traps {
 protected:
  // The device's date in seconds since 1970.
  static LONGLONG deviceSeconds() {
    LARGE_INTEGER now{};
    NdisGetCurrentSystemTime(&now);
    // System time counts 100 ns units from 1601, and 11644473600 s lie between that and 1970.
    return now.QuadPart / 10000000LL - 11644473600LL;
  }
  Bytes statistics(ULONG networkTime) {
    Bytes d(DOT11_STATISTICS_TRAP_SIZE, 0);
    // Numbers rise by one per report, from 1001. The signal word stays 0.
    LinkStore32(d.data() + STATS_REPORT_NUMBER, ++number_);
    LinkStore32(d.data() + STATS_NETWORK_TIME, networkTime);
    return d;
  }
  ULONG number_ = 1000;
};

TEST_F(NetworkClock, TheLinkSetsTheDeviceClockOnlyWhenAskedAndAuthenticated) {
  const ULONG t0 = 1700000000;
  CardContext* c = card();
  // Setting off: nothing changes.
  trap(DOT11_OID_LINK_STATE, linkReport(0x6C, 0, t0));
  // The reported time is remembered even while the setting is off; only the clock is left alone.
  EXPECT_EQ(c->Link.LatestNetworkTime, t0);
  EXPECT_EQ(c->Link.ClockSettings, 0u);
  EXPECT_NE(deviceSeconds(), LONGLONG(t0));

  // On, but the link waits for its handshake: not authenticated yet.
  c->Link.NetworkTimeSetting = 1;
  trap(DOT11_OID_LINK_STATE, linkReport(0x6C, LINK_FLAG_CONNECT_HOLD, t0));
  EXPECT_EQ(c->Link.ClockSettings, 0u);
  EXPECT_EQ(c->Link.ClockRefusals, 1u);
  // Once authenticated, the next report sets it.
  CardLinkAuthenticated(c);
  trap(DOT11_OID_STATISTICS_TRAP, statistics(t0));
  EXPECT_EQ(c->Link.ClockSettings, 1u);
  EXPECT_EQ(deviceSeconds(), LONGLONG(t0));
  SYSTEMTIME now;
  GetSystemTime(&now);
  // Network time comes in whole seconds, and the clock is set to the middle of the second.
  EXPECT_EQ(now.wMilliseconds, 500);

  // Within 900 s of the last setting a report does not set it; at 900 s it does.
  plat::ndis::AdvanceClock(899000);
  trap(DOT11_OID_STATISTICS_TRAP, statistics(t0 + 1000));
  EXPECT_EQ(c->Link.ClockSettings, 1u);
  plat::ndis::AdvanceClock(1000);
  trap(DOT11_OID_STATISTICS_TRAP, statistics(t0 + 1000));
  EXPECT_EQ(c->Link.ClockSettings, 2u);
  EXPECT_EQ(deviceSeconds(), LONGLONG(t0 + 1000));

  // A later time far from the clock is refused: the clock stays.
  plat::ndis::AdvanceClock(900000);
  trap(DOT11_OID_STATISTICS_TRAP, statistics(t0 + 86400 * 365));
  EXPECT_EQ(c->Link.ClockSettings, 2u);
  EXPECT_EQ(c->Link.ClockRefusals, 2u);
  EXPECT_EQ(deviceSeconds(), LONGLONG(t0 + 1000 + 900));
  // Link lost: no longer authenticated.
  trap(DOT11_OID_LINK_STATE, linkReport(0));
  // The offered time matches the clock and the interval has passed, which leaves the lost link as
  // the reason for refusing.
  EXPECT_FALSE(SetClockFromNetworkTime(c, t0 + 1900));
}

// ---- The link part's OID rows ----------------------------------------------------------------

TEST_F(Traps, TheLinkRowsAnswerTheirOids) {
  // Keyed by OID so that the checks do not depend on the order of the rows.
  std::map<ULONG, const OidQueryRow*> queries;
  for (ULONG i = 0; i < kLinkOidTable.QueryCount; ++i)
    queries[kLinkOidTable.Queries[i].Oid] = &kLinkOidTable.Queries[i];
  EXPECT_EQ(queries.count(OID_TALVEX_RADIO_STATISTICS), 1u);
  EXPECT_EQ(queries.count(OID_TALVEX_EVENT_HISTORY), 1u);
  EXPECT_EQ(queries.count(OID_TALVEX_NETWORK_TIME), 1u);
  ASSERT_EQ(kLinkOidTable.SetCount, 1u);
  const OidSetRow& set = kLinkOidTable.Sets[0];
  EXPECT_EQ(set.Oid, OID_TALVEX_NETWORK_TIME);
  EXPECT_EQ(set.Size, 4u);
  CardContext* c = card();
  // Only the lowest bit of the value counts: 7 switches the setting on, and 2 switches it off.
  struct Case {
    ULONG value;
    ULONG setting;
  } cases[] = {{1, 1}, {7, 1}, {0, 0}, {2, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    OidSetArgs args{};
    args.Adapter = adapter();
    args.Oid = OID_TALVEX_NETWORK_TIME;
    args.Value = k.value;
    EXPECT_EQ(set.Handler(c, args, nullptr, nullptr), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(c->Link.NetworkTimeSetting, k.setting);
  }
}

}  // namespace
}  // namespace datatest
