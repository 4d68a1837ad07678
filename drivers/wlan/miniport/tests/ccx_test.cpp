// The CCX controls as the radio receives them: the mixed cell with the privacy entries read
// back, the network-EAP bits, the rogue reports by code, fast roaming and the roam mode with
// the current association's bytes.
#include "talvex/ccx.h"
#include "association_fixture.h"
#include "kvtest/wait.h"
#include "plat/byteorder.h"
#include "plat/gcc_false_positive.h"
#include "talvex/association.h"

namespace assoctest {
namespace {

using plat::air::AirState;

Bytes Word(uint32_t v) {
  Bytes b(4, 0);
  plat::StoreLe32(b.data(), v);
  return b;
}

class Ccx : public AssociationTest {
 protected:
  void SetUp() override {
    AssociationTest::SetUp();
    AirState air;
    air.accessPoints.push_back(Ap("02:00:00:00:05:01", "CCX-NET"));
    start(air);
  }
  RowResult ccx(ULONG oid, const Bytes& value) { return set(kCcxOidTable, oid, value); }
};

TEST_F(Ccx, MixedCellOnTwiceSendsItTwiceAndOffReadsThePrivacyEntries) {
  ASSERT_EQ(ccx(OID_TALVEX_CCX_MIXED_CELL, Word(1)).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(card()->MixedCellChanged, 1u);
  EXPECT_EQ(stored(DOT11_OID_MIXED_CELL), Word(1));
  ULONG before = requests();
  ASSERT_EQ(ccx(0xFF01C102, Word(1)).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(requests() - before, 1u);  // the flag only: no privacy list while on
  EXPECT_EQ(card()->MixedCellChanged, 0u);
  EXPECT_EQ(card()->MixedCellState, kMixedCellOn);

  // The radio holds two privacy entries (rogue code 5 puts them there).
  const uint8_t first[6] = {2, 0, 0, 0, 9, 1}, second[6] = {2, 0, 0, 0, 9, 2};
  Done d1, d2;
  SetRogueStatus(card(), 5, first, &Done::Complete, &d1);
  ASSERT_EQ(wait(d1), NDIS_STATUS_SUCCESS);
  SetRogueStatus(card(), 5, second, &Done::Complete, &d2);
  ASSERT_EQ(wait(d2), NDIS_STATUS_SUCCESS);

  // Off after on: the list is read (two entries); the changed flag holds them back.
  before = requests();
  ASSERT_EQ(ccx(OID_TALVEX_CCX_MIXED_CELL, Word(0)).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(requests() - before, 2u);
  EXPECT_EQ(stored(DOT11_OID_MIXED_CELL), Word(0));
  EXPECT_EQ(card()->MixedCellState, kMixedCellOffAfterOn);
  EXPECT_EQ(card()->PrivacyEntryCount, 2u);
  EXPECT_EQ(Bytes(card()->PrivacyEntries, card()->PrivacyEntries + 6), Bytes(first, first + 6));

  // Off again: the state is off (not "off after on"), the list is read again, nothing is sent
  // back.
  before = requests();
  ASSERT_EQ(ccx(OID_TALVEX_CCX_MIXED_CELL, Word(0)).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(requests() - before, 2u);
  EXPECT_EQ(card()->MixedCellState, kMixedCellOff);
  EXPECT_EQ(stored(DOT11_OID_PRIVACY_ENTRY).size(), 2 * kPrivacyEntrySize);

  EXPECT_EQ(ccx(OID_TALVEX_CCX_MIXED_CELL, Word(2)).status, NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(ccx(OID_TALVEX_CCX_MIXED_CELL, Bytes{1, 0}).status, NDIS_STATUS_INVALID_LENGTH);
  ULONG value = 9;
  ASSERT_EQ(queryValue(kCcxOidTable, OID_TALVEX_CCX_MIXED_CELL, &value), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(value, 0u);
}

// The entries go back to the radio when the authentication mode clears the changed flag while
// the list is being read after the mixed cell went off.
TEST_F(Ccx, PrivacyEntriesGoBackWhenTheChangeWasTakenMeanwhile) {
  const uint8_t first[6] = {2, 0, 0, 0, 9, 1}, second[6] = {2, 0, 0, 0, 9, 2};
  for (const uint8_t* address : {first, second}) {
    Done d;
    SetRogueStatus(card(), 5, address, &Done::Complete, &d);
    ASSERT_EQ(wait(d), NDIS_STATUS_SUCCESS);
  }
  ASSERT_EQ(ccx(OID_TALVEX_CCX_MIXED_CELL, Word(1)).status, NDIS_STATUS_SUCCESS);
  card_->StartTimer();  // the card's delayed replies follow the device clock
  card_->FaultNextReply(plat::card::ReplyFault::Delay, DOT11_OID_PRIVACY_LIST, 500);
  const ULONG before = requests();
  Done& off = newDone();
  ASSERT_EQ(SetMixedCell(card(), 0, &Done::Complete, &off), NDIS_STATUS_PENDING);
  Done& auth = newDone();
  ASSERT_EQ(SetAuthenticationMode(card(), 1, &Done::Complete, &auth), NDIS_STATUS_PENDING);
  EXPECT_EQ(card()->MixedCellChanged, 0u);
  // The delayed list comes back once the device clock has moved on.
  ASSERT_TRUE(kvtest::WaitUntil([&] { return auth.done.load() && off.done.load(); }, 3000));
  EXPECT_EQ(auth.status.load(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(off.status.load(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(requests() - before, 5u);  // the flag, the mode, the list, the two entries
  EXPECT_EQ(card()->PrivacyEntryCount, 0u);
  EXPECT_EQ(card()->PrivacyEntryNext, 2u);
  const Bytes back = stored(DOT11_OID_PRIVACY_ENTRY);
  ASSERT_EQ(back.size(), 4 * kPrivacyEntrySize);
  EXPECT_EQ(Bytes(back.begin() + 24, back.begin() + 30), Bytes(first, first + 6));
  EXPECT_EQ(Bytes(back.begin() + 36, back.begin() + 42), Bytes(second, second + 6));
}

TEST_F(Ccx, MixedCellFlagTheRadioRefusesIsIgnored) {
  card_->RefuseValue(DOT11_OID_MIXED_CELL, true);
  EXPECT_EQ(ccx(OID_TALVEX_CCX_MIXED_CELL, Word(1)).status, NDIS_STATUS_SUCCESS);
  // The list that the radio refuses to give ends the sequence with its failure.
  card_->FaultNextReply(plat::card::ReplyFault::Corrupt, DOT11_OID_PRIVACY_LIST);
  EXPECT_EQ(ccx(OID_TALVEX_CCX_MIXED_CELL, Word(0)).status, NDIS_STATUS_FAILURE);
}

TEST_F(Ccx, NetworkEapSetsItsAlgorithmBits) {
  struct Case {
    ULONG value;
    NDIS_STATUS status;
    ULONG bits;
    ULONG query;
  };
  const Case cases[] = {{1, NDIS_STATUS_SUCCESS, 0x4, 1},
                        {0, NDIS_STATUS_SUCCESS, 0x1, 0},
                        {2, NDIS_STATUS_INVALID_DATA, 0x1, 0},
                        {1, NDIS_STATUS_SUCCESS, 0x4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ccx(0xFF01C103, Word(c.value)).status, c.status);
    EXPECT_EQ(card()->AuthAlgorithmBits, c.bits);
    EXPECT_EQ(stored(DOT11_OID_AUTH_ALGORITHMS), Word(c.bits));
    ULONG value = 9;
    ASSERT_EQ(queryValue(kCcxOidTable, OID_TALVEX_CCX_NETWORK_EAP, &value), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(value, c.query);
  }
}

Bytes RogueStatus(ULONG version, ULONG code, const Bytes& address, ULONG length = kRogueStatusSize) {
  Bytes b(12, 0);
  plat::StoreLe32(b.data(), length);
  plat::StoreLe32(b.data() + 4, version);
  plat::StoreLe32(b.data() + 8, code);
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
  b.insert(b.end(), address.begin(), address.end());
  KV_GCC_FALSE_POSITIVE_END
  return b;
}

TEST_F(Ccx, RogueStatusCodesReachTheRadioAsTheirRecords) {
  const Bytes ap = {0x02, 0x00, 0x00, 0x00, 0x05, 0x77};
  struct Case {
    ULONG code;
    uint32_t oid;
    uint16_t value;
  };
  const Case cases[] = {{1, DOT11_OID_ROGUE_REPORT, 2},
                        {2, DOT11_OID_ROGUE_REPORT, 3},
                        {3, DOT11_OID_ROGUE_REPORT, 4},
                        {4, DOT11_OID_ROGUE_RESET, 0},
                        {5, DOT11_OID_PRIVACY_ENTRY, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    RowResult r = ccx(OID_TALVEX_CCX_ROGUE_STATUS, RogueStatus(1, c.code, ap));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.needed, kRogueStatusSize);
    Bytes record(kRogueRecordSize, 0);
    std::copy(ap.begin(), ap.end(), record.begin());
    plat::StoreLe16(record.data() + kRogueRecordValue, c.value);
    EXPECT_EQ(stored(c.oid), record);
  }
}

TEST_F(Ccx, RogueStatusChecksVersionAddressCodeAndLengths) {
  const Bytes ap = {0x02, 0x00, 0x00, 0x00, 0x05, 0x77};
  const ULONG before = requests();
  struct Case {
    Bytes buffer;
    NDIS_STATUS status;
    ULONG needed;
  };
  const Case cases[] = {
      {RogueStatus(2, 1, ap), NDIS_STATUS_INVALID_DATA, 18},
      {RogueStatus(1, 1, Bytes(6, 0)), NDIS_STATUS_SUCCESS, 18},  // no access point: nothing sent
      {RogueStatus(1, 0, ap), NDIS_STATUS_INVALID_DATA, 18},
      {RogueStatus(1, 6, ap), NDIS_STATUS_INVALID_DATA, 18},
      {RogueStatus(1, 1, Bytes(3, 7)), NDIS_STATUS_INVALID_LENGTH, 18},  // address cut short
      {RogueStatus(1, 1, ap, 40), NDIS_STATUS_INVALID_LENGTH, 40},       // length beyond the buffer
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    RowResult r = ccx(OID_TALVEX_CCX_ROGUE_STATUS, cases[i].buffer);
    EXPECT_EQ(r.status, cases[i].status);
    EXPECT_EQ(r.needed, cases[i].needed);
  }
  EXPECT_EQ(requests(), before);
}

TEST_F(Ccx, FastRoamAndRoamMode) {
  ASSERT_EQ(ccx(OID_TALVEX_CCX_FAST_ROAM, Word(1)).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(stored(DOT11_OID_FAST_ROAM), Word(1));
  EXPECT_EQ(ccx(OID_TALVEX_CCX_FAST_ROAM, Word(2)).status, NDIS_STATUS_INVALID_DATA);

  const uint8_t association[22] = {0x02, 0, 0, 0, 5, 1, 0xAA, 0xBB, 0xCC};
  std::copy(std::begin(association), std::end(association), card()->Link.CurrentAssociation);
  ASSERT_EQ(ccx(OID_TALVEX_CCX_ROAM_MODE, Word(1)).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(stored(DOT11_OID_ROAM_START), Bytes(association, association + 8));
  ASSERT_EQ(ccx(OID_TALVEX_CCX_ROAM_MODE, Word(0)).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(stored(DOT11_OID_ROAM_STOP), Bytes(association, association + 8));
  const ULONG before = requests();
  EXPECT_EQ(ccx(OID_TALVEX_CCX_ROAM_MODE, Word(2)).status, NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(requests(), before);
}

}  // namespace
}  // namespace assoctest
