// The readings' getters against the simulated card: values from the radio's MIB, failed
// device requests, no sequence free, and the card-level helpers (BSS list, access point read,
// counter refresh). Getters are called through the rows of kReadingsOidTable with a writer
// that records the answer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "frame_fixture.h"
#include "kvtest/wait.h"
#include "talvex/readings.h"

namespace {

// Each test puts driver state behind card() or the simulated radio behind card_ into a known
// condition, then calls a getter and compares the answer with what the driver cached. query()
// finds the table row, passes recordAnswer with an Answer owned by the test, and blocks until done
// is set. The status therefore arrives through the writer, while the getter itself is expected to
// return pending. Tests that need a link call join() first, and replies are made to fail by arming
// a fault just before the query that should meet it.
constexpr uint8_t kTestBssid[6] = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x01};  // the fixed test air's access point

// What a writer was given; the bytes are copied at once, as the engine's writers copy them.
struct Answer {
  // Set last by recordAnswer and polled by query(), so once it reads true the plain fields below
  // are complete.
  std::atomic<bool> done{false};
  NDIS_STATUS status = 0;
  ULONG value = 0;
  std::vector<uint8_t> bytes;
  // Points into this object's own copy, so it stays usable after the writer returns, for as long
  // as the Answer lives.
  const void* data = nullptr;  // bytes.data()
  ULONG count = 0;
  // Must be set before the getter runs, because recordAnswer multiplies count by it to size the
  // copy.
  ULONG unit = 1;  // bytes per counted entry
};

void recordAnswer(void* context, NDIS_STATUS status, ULONG value, const void* data, ULONG count) {
  auto* a = static_cast<Answer*>(context);
  a->status = status;
  a->value = value;
  // The count is in entries, not bytes: 64 entries with a unit of 4 copy 256 bytes. A null data
  // pointer leaves bytes empty, as with single-value answers.
  if (data) a->bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count * a->unit);
  a->data = a->bytes.data();
  a->count = count;
  // Has to stay the last store: the waiting test reads the other fields as soon as it sees this
  // one.
  a->done = true;
}

// Linear search by OID; gives null for an OID without a query row, which query() turns into a test
// failure.
const OidQueryRow* queryRow(NDIS_OID oid) {
  for (ULONG i = 0; i < kReadingsOidTable.QueryCount; ++i)
    if (kReadingsOidTable.Queries[i].Oid == oid) return &kReadingsOidTable.Queries[i];
  return nullptr;
}

class ReadingsCardTest : public frametest::FrameTest {
 protected:
  // A fatal failure here keeps the test body from running, so the tests use card() without
  // checking it again.
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
    ASSERT_NE(card(), nullptr);
  }

  // Runs the row's getter and waits for its writer.
  void query(NDIS_OID oid, Answer* answer) {
    const OidQueryRow* row = queryRow(oid);
    ASSERT_NE(row, nullptr) << std::hex << oid;
    // The row's writer kind decides the entry size: 6 bytes for an address, 4 for a ULONG,
    // otherwise single bytes. This comes before the getter call because the writer may run before
    // that call returns.
    answer->unit = row->Writer == OidWriterKind::AddressList ? 6 : row->Writer == OidWriterKind::U32List ? 4 : 1;
    // Pending is expected even for cached answers and failures; the real outcome is in
    // answer->status.
    EXPECT_EQ(row->Getter(card(), recordAnswer, answer), NDIS_STATUS_PENDING);
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return answer->done.load(); }, 20000));
  }

  // The radio joins the fixed test air's network; the card is told it is associated with it.
  void join() {
    std::vector<uint8_t> ssid(DOT11_SSID_RECORD_SIZE, 0);
    // The record starts with the length, 11, followed by the 11 letters; the rest stays zero.
    ssid[0] = 11;
    std::memcpy(ssid.data() + 1, "KOVANE-TEST", 11);
    ASSERT_EQ(request(kCardSet, DOT11_OID_SSID, &ssid, uint16_t(ssid.size())), NDIS_STATUS_SUCCESS);
    // The BSSID follows the SSID, as the driver sends them; the radio associates after it.
    std::vector<uint8_t> anyBssid(6, 0);
    ASSERT_EQ(request(kCardSet, DOT11_OID_BSSID, &anyBssid, 6), NDIS_STATUS_SUCCESS);
    associate();
  }
  void associate() {
    // Writes the driver's link state directly instead of waiting for the radio's link report, so
    // that report can still arrive after join() has returned.
    card()->DisconnectIndicated = FALSE;
    std::memcpy(card()->Link.CurrentAssociation, kTestBssid, 6);
  }

  // Takes every free sequence of the card's pool (given back by release()).
  void exhaustSequences() {
    while (CardSequence* seq = CardSequenceAllocate(&card()->Requests, nullptr, nullptr)) taken_.push_back(seq);
    // An empty list would mean the pool was never drained by this test, and the failures expected
    // afterwards would prove nothing.
    ASSERT_FALSE(taken_.empty());
  }
  // Clearing the list makes a second call harmless: a test may release early and TearDown() will
  // not free the same sequences again.
  void release() {
    for (CardSequence* seq : taken_) CardSequenceFree(seq);
    taken_.clear();
  }
  void TearDown() override {
    // Goes before the base class teardown, since the sequences belong to the pool inside the card.
    release();
    FrameTest::TearDown();
  }

  std::vector<CardSequence*> taken_;
};

TEST_F(ReadingsCardTest, LinkStatusFromTheRadioLeavesTheCardStateAlone) {
  // A marker the query would have to overwrite if it touched the state.
  card()->CardState = 7;
  Answer before;
  query(OID_TALVEX_LINK_STATUS, &before);
  EXPECT_EQ(before.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(before.value, 5u);  // the radio's 1: not associated
  join();
  // The join's link report comes on its own; once it has set the state, the query must not.
  ASSERT_TRUE(kvtest::WaitUntil([&] { return card()->CardState == CARD_STATE_ASSOCIATED; }));
  // The marker is set again because the link report has just replaced it with the associated
  // state.
  card()->CardState = 7;
  Answer after;
  query(OID_TALVEX_LINK_STATUS, &after);
  EXPECT_EQ(after.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(after.value, 1u);  // the radio's 5: associated
  EXPECT_EQ(card()->CardState, 7u);

  // The fault hits the next reply for this OID, so it is armed immediately before the query meant
  // to fail.
  card_->FaultNextReply(plat::card::ReplyFault::Corrupt, DOT11_OID_ASSOCIATION_STATE);
  Answer failed;
  query(OID_TALVEX_LINK_STATUS, &failed);
  EXPECT_EQ(failed.status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(card()->CardState, 7u);
}

TEST_F(ReadingsCardTest, RateAndLinkSpeed) {
  Answer idle;
  query(OID_TALVEX_CURRENT_RATE, &idle);
  EXPECT_EQ(idle.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(idle.value, 0u);
  // Link speed is in units of 100 bit/s, so 20000 is 2 Mbit/s even though the rate is reported as
  // 0.
  EXPECT_EQ(card()->LinkSpeed, 20000u);

  join();
  Answer joined;
  query(OID_TALVEX_LINK_RATE, &joined);
  EXPECT_EQ(joined.status, NDIS_STATUS_SUCCESS);
  // Rates count 500 kbit/s steps: 0x6C is 108, or 54 Mbit/s, which as link speed is 108 * 5000 =
  // 540000.
  EXPECT_EQ(joined.value, 0x6Cu);
  EXPECT_EQ(card()->CurrentRate, 0x6Cu);
  EXPECT_EQ(card()->LinkSpeed, 540000u);

  // A failed read: rate unknown, 2 Mbit/s link speed, and still a success.
  card_->FaultNextReply(plat::card::ReplyFault::Corrupt, DOT11_OID_LINK_STATE);
  Answer failed;
  query(OID_TALVEX_CURRENT_RATE, &failed);
  EXPECT_EQ(failed.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(failed.value, 0u);
  EXPECT_EQ(card()->CurrentRate, 0u);
  EXPECT_EQ(card()->LinkSpeed, 20000u);
}

TEST_F(ReadingsCardTest, WithoutAFreeSequenceRatesAnswerTheDefaultAndOthersFail) {
  join();
  exhaustSequences();
  for (NDIS_OID oid : {OID_TALVEX_CURRENT_RATE, OID_TALVEX_LINK_RATE}) {
    SCOPED_TRACE(testing::Message() << std::hex << oid);
    Answer a;
    query(oid, &a);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    // 4 steps of 500 kbit/s are 2 Mbit/s. This differs from a corrupt reply, where the rate is
    // answered as 0.
    EXPECT_EQ(a.value, 4u);
  }
  // Signal quality belongs here because this is the card's first such query, which needs the radio
  // rather than the cached RSSI.
  for (NDIS_OID oid : {OID_TALVEX_LINK_STATUS, OID_TALVEX_SIGNAL_QUALITY, OID_802_11_NETWORK_TYPE_IN_USE,
                       OID_TALVEX_COUNTRY_LIST, OID_TALVEX_RADIO_STATE}) {
    SCOPED_TRACE(testing::Message() << std::hex << oid);
    Answer a;
    query(oid, &a);
    EXPECT_EQ(a.status, NDIS_STATUS_RESOURCES);
  }
  release();
  // With the sequences returned the same getter works again, so the earlier refusal left nothing
  // behind.
  Answer again;
  query(OID_TALVEX_RADIO_STATE, &again);
  EXPECT_EQ(again.status, NDIS_STATUS_SUCCESS);
}

TEST_F(ReadingsCardTest, SignalQualityAsksTheRadioOnTheFirstAndEverySixthQuery) {
  join();
  // Sampled after the join so that only requests caused by the queries are counted.
  const ULONG requestsBefore = card_->counters().requests;
  Answer first;
  query(OID_TALVEX_SIGNAL_QUALITY, &first);
  EXPECT_EQ(first.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(card()->LastRssi, -48);  // the test air's access point
  EXPECT_EQ(first.value, 15u);
  EXPECT_EQ(card_->counters().requests, requestsBefore + 1);

  // The next five answer the cached RSSI.
  card()->LastRssi = -75;
  // Alternates between the two OIDs to show that they share one countdown and one cached RSSI. The
  // planted -75 gives 7, where a fresh reading would give 15.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Answer cached;
    query(i % 2 ? OID_TALVEX_SIGNAL_QUALITY : OID_TALVEX_LINK_QUALITY, &cached);
    EXPECT_EQ(cached.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(cached.value, 7u);
  }
  EXPECT_EQ(card_->counters().requests, requestsBefore + 1);
  Answer sixth;
  query(OID_TALVEX_LINK_QUALITY, &sixth);
  // Back to 15 because this query went to the radio and replaced the planted RSSI.
  EXPECT_EQ(sixth.value, 15u);
  EXPECT_EQ(card()->Quality[0], 15);
  EXPECT_EQ(card()->Quality[1], 15);
  EXPECT_EQ(card_->counters().requests, requestsBefore + 2);
}

TEST_F(ReadingsCardTest, SignalQualityFailuresAndNoLink) {
  join();
  Answer good;
  query(OID_TALVEX_SIGNAL_QUALITY, &good);
  ASSERT_EQ(good.value, 15u);
  // Zero makes the next query ask the radio; otherwise it would be answered from the cache and
  // never meet the fault.
  card()->RssiReadCountdown = 0;
  card_->FaultNextReply(plat::card::ReplyFault::Corrupt, DOT11_OID_BSS_RECORD);
  Answer failed;
  query(OID_TALVEX_SIGNAL_QUALITY, &failed);
  EXPECT_EQ(failed.status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(card()->LastRssi, 0);
  EXPECT_EQ(card()->Quality[0], 15);  // kept

  // Without a link nothing is asked and the quality is 0.
  card()->DisconnectIndicated = TRUE;
  // Zero again, so that the missing request below is due to the absent link and not to the
  // countdown.
  card()->RssiReadCountdown = 0;
  const ULONG requests = card_->counters().requests;
  Answer none;
  query(OID_TALVEX_LINK_QUALITY, &none);
  EXPECT_EQ(none.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(none.value, 0u);
  EXPECT_EQ(card_->counters().requests, requests);
}

TEST_F(ReadingsCardTest, NetworkTypeInUse) {
  card()->NetworkTypeInUse = Ndis802_11DS;
  card()->DisconnectIndicated = TRUE;
  Answer idle;
  query(OID_802_11_NETWORK_TYPE_IN_USE, &idle);
  EXPECT_EQ(idle.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(idle.value, ULONG(Ndis802_11DS));

  // The radio's rate table is what the profile configuration reads into the card.
  std::vector<uint8_t> rates;
  ASSERT_EQ(request(kCardGet, DOT11_OID_SUPPORTED_RATES, &rates, 32), NDIS_STATUS_SUCCESS);
  // The copy is bounded by both the reply and the 32 bytes; a shorter reply leaves the remaining
  // rates as they were.
  std::memcpy(card()->SupportedRates, rates.data(), std::min<size_t>(rates.size(), 32));
  join();
  Answer joined;
  query(OID_802_11_NETWORK_TYPE_IN_USE, &joined);
  EXPECT_EQ(joined.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(joined.value, ULONG(Ndis802_11OFDM24));  // 2437 MHz with 54 Mbit/s
  EXPECT_EQ(card()->NetworkTypeInUse, ULONG(Ndis802_11OFDM24));

  // A failed read answers the cached type with success.
  card()->NetworkTypeInUse = Ndis802_11DS;
  // The cached type was just changed to differ from what the radio would yield, so the answer
  // reveals its source.
  card_->FaultNextReply(plat::card::ReplyFault::Corrupt, DOT11_OID_BSS_RECORD);
  Answer failed;
  query(OID_802_11_NETWORK_TYPE_IN_USE, &failed);
  EXPECT_EQ(failed.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(failed.value, ULONG(Ndis802_11DS));
}

TEST_F(ReadingsCardTest, CountryListEntriesAreShifted) {
  Answer a;
  query(OID_TALVEX_COUNTRY_LIST, &a);
  ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
  // The count is in bytes: six entries of 4 bytes each.
  ASSERT_EQ(a.count, 24u);  // the radio's six countries
  const auto* bytes = static_cast<const uint8_t*>(a.data);
  const uint8_t us[4] = {0, 'U', 'S', ' '};
  EXPECT_EQ(std::memcmp(bytes, us, 4), 0);
  for (ULONG i = 0; i < a.count; i += 4) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(card()->CountryListLength, 24u);

  card_->FaultNextReply(plat::card::ReplyFault::Corrupt, DOT11_OID_COUNTRY_LIST);
  Answer failed;
  query(OID_TALVEX_COUNTRY_LIST, &failed);
  EXPECT_EQ(failed.status, NDIS_STATUS_FAILURE);
  // A failed read drops the earlier length of 24 instead of keeping the old list.
  EXPECT_EQ(card()->CountryListLength, 0u);
}

TEST_F(ReadingsCardTest, RadioStateBits) {
  struct Case {
    const char* name;
    UCHAR enabled;
    bool switchedOff;
    // Bit 0 follows RadioEnabled and bit 1 is set while the switch is not off: enabled but
    // switched off gives 1, disabled with the switch on gives 2.
    ULONG bits;
  };
  for (const Case& c : {Case{"on", 1, false, 3}, Case{"switched off", 1, true, 1}, Case{"disabled", 0, false, 2},
                        Case{"both", 0, true, 0}}) {
    SCOPED_TRACE(c.name);
    card()->Derived.RadioEnabled = c.enabled;
    card_->SetRadioSwitch(c.switchedOff);
    Answer a;
    query(OID_TALVEX_RADIO_STATE, &a);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.value, c.bits);
    // The cached switch has the opposite sense to bit 1: it is 1 when the radio is switched off.
    EXPECT_EQ(card()->RadioSwitch, c.switchedOff ? 1u : 0u);
  }
  card_->FaultNextReply(plat::card::ReplyFault::Corrupt, DOT11_OID_RADIO_SWITCH);
  Answer failed;
  query(OID_TALVEX_RADIO_STATE, &failed);
  EXPECT_EQ(failed.status, NDIS_STATUS_FAILURE);
}

TEST_F(ReadingsCardTest, ChannelFrequencyAndTheirList) {
  struct Case {
    // A nonzero operating frequency wins over dsFreq, which is used only when the former is 0. For
    // example 2462 MHz gives (2462 - 2407) / 5 = 11 and 5180 MHz gives (5180 - 5000) / 5 = 36,
    // while 2484 MHz is the special case 14.
    ULONG operatingKhz, dsFreq, channel;
  };
  for (const Case& c :
       {Case{0, 2462000, 11}, Case{2484000, 2462000, 14}, Case{5180000, 2412000, 36}, Case{0, 5995000, 199}}) {
    SCOPED_TRACE(c.operatingKhz);
    card()->CurrentFrequencyKhz = c.operatingKhz;
    card()->Parms.DSFreq = c.dsFreq;
    Answer channel, frequency;
    query(OID_TALVEX_CHANNEL, &channel);
    query(OID_TALVEX_FREQUENCY, &frequency);  // the writer turns the channel into kHz
    EXPECT_EQ(channel.value, c.channel);
    // recordAnswer does no conversion, so the frequency row shows the getter's raw channel here.
    EXPECT_EQ(frequency.value, c.channel);
  }
  const USHORT list[] = {2412, 2437, 5180};
  std::memset(card()->ChannelList, 0, sizeof card()->ChannelList);
  std::memcpy(card()->ChannelList, list, sizeof list);
  // A stale value in an unused slot; the getter must overwrite it with 0, as checked at the end.
  card()->ChannelListKhz[3] = 99;
  Answer a;
  query(OID_TALVEX_FREQUENCY_LIST, &a);
  // The whole table is answered, not just the three filled entries.
  ASSERT_EQ(a.count, 64u);
  const auto* khz = static_cast<const ULONG*>(a.data);
  EXPECT_EQ(khz[0], 2412000u);
  EXPECT_EQ(khz[2], 5180000u);
  EXPECT_EQ(khz[3], 0u);
}

TEST_F(ReadingsCardTest, CurrentAccessPointRead) {
  struct Result {
    std::atomic<bool> done{false};
    NDIS_STATUS status = 0;
    uint8_t bssid[6] = {};
  };
  auto routine = [](void* context, NDIS_STATUS status, const UCHAR* bssid) {
    auto* r = static_cast<Result*>(context);
    r->status = status;
    // The address may be null, as when no access point could be read, and then the zeroed bssid
    // stays.
    if (bssid) std::memcpy(r->bssid, bssid, 6);
    r->done = true;
  };
  card()->DisconnectIndicated = TRUE;
  Result notReady;
  EXPECT_EQ(CardReadAccessPoint(card(), routine, &notReady), NDIS_STATUS_PENDING);
  // Checked without waiting: with no link the routine has already run when the call returns.
  EXPECT_TRUE(notReady.done);
  EXPECT_EQ(notReady.status, NDIS_STATUS_ADAPTER_NOT_READY);

  join();
  // Wipes the address that join() planted, so the final comparison proves that the read stored it.
  std::memset(card()->Link.CurrentAssociation, 0, 6);
  Result read;
  CardReadAccessPoint(card(), routine, &read);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return read.done.load(); }, 20000));
  EXPECT_EQ(read.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(read.bssid, kTestBssid, 6), 0);
  EXPECT_EQ(std::memcmp(card()->Link.CurrentAssociation, kTestBssid, 6), 0);
}

TEST_F(ReadingsCardTest, BssListOfTheCard) {
  ASSERT_NE(card()->BssList, nullptr);
  std::vector<uint8_t> record(64, 0);
  std::memcpy(record.data(), kTestBssid, 6);
  // The frequency is little-endian at offset 48: 2437 is 0x0985, stored as 0x85, 0x09.
  record[48] = uint8_t(2437 & 0xFF);
  record[49] = uint8_t(2437 >> 8);
  CardBssListClear(card());
  ASSERT_EQ(CardBssListAppend(card(), record.data(), ULONG(record.size())), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(CardBssListAppend(card(), record.data(), ULONG(record.size())), NDIS_STATUS_SUCCESS);
  ULONG items = 0;
  std::memcpy(&items, card()->BssList, 4);
  EXPECT_EQ(items, 2u);
  // A 4-byte item count, then 120 bytes for each of these records: 244 in total. The identical
  // record is stored twice, not merged.
  EXPECT_EQ(card()->BssListUsed, 4u + 2 * 120);
  // The list holds BSSIDListEntries (32) entries of 632 bytes and 124 more: fill it to the end.
  NDIS_STATUS s = NDIS_STATUS_SUCCESS;
  ULONG added = 2;
  while ((s = CardBssListAppend(card(), record.data(), ULONG(record.size()))) == NDIS_STATUS_SUCCESS) ++added;
  EXPECT_EQ(s, NDIS_STATUS_BUFFER_OVERFLOW);
  // With the 20348 bytes described above, (20348 - 4) / 120 gives 169 whole items; the 64 bytes
  // left over cannot take another.
  EXPECT_EQ(added, (card()->BssListSize - 4) / 120);
  CardBssListClear(card());
  // Appending after a clear must succeed and count from 1, even though the list had just been
  // full.
  ASSERT_EQ(CardBssListAppend(card(), record.data(), ULONG(record.size())), NDIS_STATUS_SUCCESS);
  std::memcpy(&items, card()->BssList, 4);
  EXPECT_EQ(items, 1u);
}

TEST_F(ReadingsCardTest, CounterBlockAndTrafficCounters) {
  DataPathCounters& d = card()->Data.Counters;
  // Each counter is given its own byte offset in the counter block as its value, so one loop can
  // check them all and a misplaced field shows up at once.
  d.FramesSent = 668;
  d.DirectedBytesSent = 696;
  d.MulticastBytesSent = 688;
  d.DirectedBytesReceived = 660;
  d.MulticastBytesReceived = 652;
  d.QueuedPerQueue[3] = 380;
  d.SendsCompleted = 400;
  d.SendFailures = 700;
  d.ReceiveDropped = 664;
  // Nonzero beforehand, so that the zeros expected after the refresh are not simply those of an
  // untouched card.
  card()->Counters.Cleared[1] = 0xDEAD;

  Answer traffic;
  query(OID_TALVEX_TRAFFIC_COUNTERS, &traffic);
  ASSERT_EQ(traffic.count, 176u);
  const auto* t = static_cast<const uint8_t*>(traffic.data);
  // Reads little-endian at any alignment; the top byte is widened first because shifting it as an
  // int could overflow into the sign.
  auto u32 = [](const uint8_t* p) { return ULONG(p[0] | p[1] << 8 | p[2] << 16 | ULONG(p[3]) << 24); };
  EXPECT_EQ(u32(t + 12), 696u);
  EXPECT_EQ(u32(t + 16), 688u);
  EXPECT_EQ(u32(t + 52), 660u);
  EXPECT_EQ(u32(t + 56), 652u);

  CardRefreshCounters(card());
  uint8_t block[728];
  std::memcpy(block, &card()->Counters, sizeof block);
  for (ULONG offset : {668u, 696u, 688u, 660u, 652u, 380u, 400u, 700u, 664u}) EXPECT_EQ(u32(block + offset), offset);
  for (ULONG offset : {352u, 356u, 360u}) EXPECT_EQ(u32(block + offset), 0u);
  uint8_t transport[96];
  // Taken right after the refresh, since the match holds only if the transport counters have not
  // moved in between. They occupy bytes 176 to 271 of the block.
  HostBusCopyCounters(card()->Transport, transport);
  EXPECT_EQ(std::memcmp(block + 176, transport, sizeof transport), 0);
}

}  // namespace
