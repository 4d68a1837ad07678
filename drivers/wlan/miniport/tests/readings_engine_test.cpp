// The readings' rows through the query and set engines, as a protocol's NDIS requests reach
// them: the answers given at once (RSSI, transmit power, country code, the general and
// 802.11 statistics, the driver counters, the association information) and the stored
// setters read back, the current address only once the radio took it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame_fixture.h"
#include "kvtest/wait.h"
#include "talvex/link.h"
#include "talvex/readings.h"

namespace {

// One record serves queries and sets, because the two arms of the NDIS_REQUEST union have the same
// layout: BytesWritten of a query and BytesRead of a set share their place, and so does
// BytesNeeded.
struct Answer {
  NDIS_STATUS status = 0;
  ULONG done = 0;  // BytesWritten or BytesRead
  ULONG needed = 0;
  std::vector<uint8_t> data;
};

ULONG le32(const std::vector<uint8_t>& d, size_t offset = 0) {
  return ULONG(d[offset]) | ULONG(d[offset + 1]) << 8 | ULONG(d[offset + 2]) << 16 | ULONG(d[offset + 3]) << 24;
}
std::vector<uint8_t> u32(ULONG v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

class ReadingsEngineTest : public frametest::FrameTest {
 protected:
  // The order matters: the base fixture comes first, then the adapter is added, and only then can
  // the protocol have a binding. The ASSERTs stop a test here rather than let it send requests
  // through a null binding.
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
    ASSERT_NE(protocol_->binding(), nullptr);
  }

  // An NDIS request through the protocol's binding; a pended one is waited for until NDIS
  // hands it back (its status is then the pending one: the effects tell the outcome). The
  // request record is NDIS's until then, so it is not reused earlier.
  Answer request(bool set, NDIS_OID oid, std::vector<uint8_t> buffer) {
    request_ = NDIS_REQUEST{};
    // The bytes move into a member so that they live until a pended request is completed; a local
    // buffer would be tied to this call. An empty one is passed as a null pointer with length 0.
    buffer_ = std::move(buffer);
    request_.RequestType = set ? NdisRequestSetInformation : NdisRequestQueryInformation;
    request_.DATA.QUERY_INFORMATION.Oid = oid;
    request_.DATA.QUERY_INFORMATION.InformationBuffer = buffer_.empty() ? nullptr : buffer_.data();
    request_.DATA.QUERY_INFORMATION.InformationBufferLength = UINT(buffer_.size());
    NDIS_STATUS s = NDIS_STATUS_FAILURE;
    // The count is read before the request is sent. A completion can arrive on another thread
    // before NdisRequest returns, and a count taken afterwards would already include it, so the
    // wait would never see a change.
    const unsigned completed = protocol_->requestsCompleted();
    NdisRequest(&s, protocol_->binding(), &request_);
    if (s == NDIS_STATUS_PENDING) {
      EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return protocol_->requestsCompleted() != completed; }, 20000));
    }
    return {s, request_.DATA.QUERY_INFORMATION.BytesWritten, request_.DATA.QUERY_INFORMATION.BytesNeeded, buffer_};
  }
  // The 0xCC fill lets a test tell bytes the driver wrote from bytes it left alone.
  Answer query(NDIS_OID oid, size_t length) { return request(false, oid, std::vector<uint8_t>(length, 0xCC)); }
  Answer set(NDIS_OID oid, std::vector<uint8_t> buffer) { return request(true, oid, std::move(buffer)); }

  NDIS_REQUEST request_{};
  std::vector<uint8_t> buffer_;
};

TEST_F(ReadingsEngineTest, RssiIsTheCachedValue) {
  struct Case {
    LONG cached, answered;
  };
  // A cached 0 means there is no reading and is answered as -100, the bottom of the quality scale.
  // Other values pass through unchanged, and the cast to LONG restores their sign.
  for (const Case& c : {Case{0, -100}, Case{-48, -48}, Case{-90, -90}}) {
    SCOPED_TRACE(c.cached);
    card()->LastRssi = c.cached;
    Answer a = query(OID_802_11_RSSI, 4);
    ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.done, 4u);
    EXPECT_EQ(LONG(le32(a.data)), c.answered);
  }
  // One byte short of a ULONG: the query is refused and reports the size it needs.
  Answer shortBuffer = query(OID_802_11_RSSI, 3);
  EXPECT_EQ(shortBuffer.status, NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(shortBuffer.needed, 4u);
}

TEST_F(ReadingsEngineTest, TransmitPowerIsWhatTheRadioReports) {
  struct Case {
    ULONG dbm;
    UCHAR infrastructure;
    ULONG mw;
  };
  for (const Case& c : {Case{20, 1, 158}, Case{20, 0, 100}, Case{64, 1, 0}, Case{0, 1, 1}, Case{31, 1, 1995}}) {
    SCOPED_TRACE(testing::Message() << c.dbm << " " << int(c.infrastructure));
    // The level is written straight into the card's statistics block, in place of a report by the
    // radio. The answer combines it with the infrastructure flag at the time of the query: 20 dBm
    // gives 158 mW with the flag, 2 dB more, and 100 mW without it. 64 is out of range and gives
    // 0.
    LinkStore32(card()->Link.Statistics + STATS_TX_POWER, c.dbm);
    card()->Derived.Infrastructure = c.infrastructure;
    Answer a = query(OID_802_11_TX_POWER_LEVEL, 4);
    ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(le32(a.data), c.mw);
  }
}

TEST_F(ReadingsEngineTest, CountryCodeLearnedOrConfigured) {
  // The learned code takes four bytes and the configured one three, so the length alone already
  // shows which source was used.
  const uint8_t learned[4] = {'D', 'E', ' ', 0};
  std::memcpy(card()->Link.Statistics + STATS_COUNTRY, learned, 4);
  PVOID text = nullptr;
  ASSERT_EQ(NdisAllocateMemoryWithTag(&text, 3, kTagCountryCode), NDIS_STATUS_SUCCESS);
  std::memcpy(text, "GB ", 3);
  // The card's own pointer and lengths are kept and put back at the end, before the text is freed,
  // so the card never points to freed memory. The checks in between are EXPECTs for that reason:
  // an ASSERT would return early and skip the restoring lines.
  uint8_t* const before = card()->Link.CountryCode;
  const ULONG beforeLength = card()->Link.CountryCodeLength, beforeSize = card()->Link.CountryCodeSize;
  card()->Link.CountryCode = static_cast<uint8_t*>(text);
  card()->Link.CountryCodeLength = 3;
  card()->Link.CountryCodeSize = 3;

  // Mode11d 1 selects the code from the statistics block. Modes 0 and 2 both answer with the
  // configured text.
  card()->Parms.Mode11d = 1;
  Answer a = query(OID_TALVEX_COUNTRY_CODE, 8);
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.done, 4u);
  EXPECT_EQ(std::memcmp(a.data.data(), learned, 4), 0);
  for (ULONG mode : {0u, 2u}) {
    SCOPED_TRACE(mode);
    card()->Parms.Mode11d = mode;
    a = query(OID_TALVEX_COUNTRY_CODE, 8);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.done, 3u);
    EXPECT_EQ(std::memcmp(a.data.data(), "GB ", 3), 0);
  }
  // The loop left the mode at 2, so the size asked for is that of the configured text, 3, not the
  // 4 of the learned code.
  a = query(OID_TALVEX_COUNTRY_CODE, 2);
  EXPECT_EQ(a.status, NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(a.needed, 3u);

  card()->Link.CountryCode = before;
  card()->Link.CountryCodeLength = beforeLength;
  card()->Link.CountryCodeSize = beforeSize;
  NdisFreeMemory(text, 3, 0);
}

TEST_F(ReadingsEngineTest, GeneralStatisticsAnswerFourOrEightBytes) {
  DataPathCounters& c = card()->Data.Counters;
  c.FramesSent = 0x11111111;
  c.FramesReceived = 2;
  c.SendFailures = 3;
  c.DirectedBytesSent = 4;
  c.BroadcastFramesReceived = 5;
  c.ReceiveDropped = 6;
  struct Case {
    NDIS_OID oid;
    ULONG value;
  };
  // The alignment error count has no counter set above and is answered as 0. The other rows each
  // have their own value, so a mixed-up mapping shows.
  const Case cases[] = {{OID_GEN_XMIT_OK, 0x11111111},     {OID_GEN_RCV_OK, 2},
                        {OID_GEN_XMIT_ERROR, 3},           {OID_GEN_DIRECTED_BYTES_XMIT, 4},
                        {OID_GEN_BROADCAST_FRAMES_RCV, 5}, {OID_802_3_RCV_ERROR_ALIGNMENT, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.oid);
    // A buffer of eight bytes is filled completely, with a zero high half, yet the reported length
    // stays 4. A caller that reads a 64-bit number thus gets the right one, and one that goes by
    // the length reads the low word.
    Answer eight = query(k.oid, 8);
    ASSERT_EQ(eight.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(eight.done, 4u);
    EXPECT_EQ(le32(eight.data), k.value);
    EXPECT_EQ(le32(eight.data, 4), 0u);  // high half written
    // Six bytes cannot hold the wide form, so just the low four are written and the rest keeps its
    // fill.
    Answer six = query(k.oid, 6);
    ASSERT_EQ(six.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(six.done, 4u);
    EXPECT_EQ(le32(six.data), k.value);
    EXPECT_EQ(six.data[4], 0xCC);  // untouched
    Answer three = query(k.oid, 3);
    EXPECT_EQ(three.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(three.needed, 4u);
  }
}

TEST_F(ReadingsEngineTest, Dot11StatisticsFeedTheReceiveAndCollisionCounters) {
  uint8_t* block = card()->Link.Statistics;
  LinkStore32(block + STATS_RETRY, 916);
  LinkStore32(block + STATS_MULTIPLE_RETRY, 920);
  LinkStore32(block + STATS_FCS_ERROR, 1076);
  // 36 frames the radio had no buffer for and 4 the driver dropped: OID_GEN_RCV_NO_BUFFER answers
  // their sum, 40.
  LinkStore32(block + STATS_RX_NO_BUFFER, 36);
  LinkStore32(block + STATS_RX_ERROR, 940);
  card()->Data.Counters.ReceiveDropped = 4;
  // Before a statistics query the counters from the block are not known yet.
  EXPECT_EQ(le32(query(OID_GEN_RCV_ERROR, 4).data), 0u);

  // This query does more than answer: it copies the block's error and retry counts to where the
  // general OIDs read them. It has to run before the table below, whose rows would otherwise not
  // show the block's values.
  Answer stats = query(OID_802_11_STATISTICS, 104);
  ASSERT_EQ(stats.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(stats.done, 104u);
  EXPECT_EQ(le32(stats.data), 104u);
  EXPECT_EQ(le32(stats.data, offsetof(NDIS_802_11_STATISTICS, RetryCount)), 916u);
  EXPECT_EQ(query(OID_802_11_STATISTICS, 103).needed, 104u);

  struct Case {
    NDIS_OID oid;
    ULONG value;
  };
  for (const Case& k :
       {Case{OID_GEN_RCV_ERROR, 940}, Case{OID_GEN_RCV_NO_BUFFER, 40}, Case{OID_GEN_RCV_CRC_ERROR, 1076},
        Case{OID_802_3_XMIT_ONE_COLLISION, 916}, Case{OID_802_3_XMIT_MORE_COLLISIONS, 920}}) {
    SCOPED_TRACE(testing::Message() << std::hex << k.oid);
    Answer a = query(k.oid, 8);
    ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(le32(a.data), k.value);
  }
}

TEST_F(ReadingsEngineTest, DriverCountersAndAssociationInformation) {
  // The value equals the offset it is expected at in the 728-byte record, so a shifted layout is
  // easy to recognise. The 7 placed in Cleared[0] must not show up in the answer: the word at 352
  // is expected to be 0.
  card()->Data.Counters.DirectedFramesReceived = 656;
  card()->Counters.Cleared[0] = 7;
  Answer counters = query(OID_TALVEX_DRIVER_COUNTERS, 728);
  ASSERT_EQ(counters.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(counters.done, 728u);
  EXPECT_EQ(le32(counters.data, 656), 656u);
  EXPECT_EQ(le32(counters.data, 352), 0u);
  EXPECT_EQ(query(OID_TALVEX_DRIVER_COUNTERS, 727).needed, 728u);

  uint8_t* info = card()->Link.AssociationInfo;
  struct Case {
    ULONG request, response, size;
  };
  // The size is 40 fixed bytes plus both element lengths, held to 320: 40 + 10 + 20 = 70 and 40 +
  // 200 + 80 = 320. In the last row the two lengths add up to 0x10 in 32 bits, which would give a
  // small and wrong size of 56. The limit must hold despite that wrap, so 320 is expected.
  for (const Case& c : {Case{0, 0, 40}, Case{10, 20, 70}, Case{200, 80, 320}, Case{0xFFFFFFF0, 0x20, 320}}) {
    SCOPED_TRACE(c.request);
    LinkStore32(info + offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, RequestIELength), c.request);
    LinkStore32(info + offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, ResponseIELength), c.response);
    Answer a = query(OID_802_11_ASSOCIATION_INFORMATION, 400);
    ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.done, c.size);
    // One byte less than the computed size is refused, and the size needed follows the lengths now
    // in the record rather than a constant.
    Answer tooShort = query(OID_802_11_ASSOCIATION_INFORMATION, c.size - 1);
    EXPECT_EQ(tooShort.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(tooShort.needed, c.size);
  }
}

TEST_F(ReadingsEngineTest, StoredSettersReadBack) {
  EXPECT_EQ(set(OID_GEN_CURRENT_PACKET_FILTER, u32(0x0B)).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(le32(query(OID_GEN_CURRENT_PACKET_FILTER, 4).data), 0x0Bu);
  // 0x2B is the accepted 0x0B plus 0x20, the promiscuous bit. The whole value is refused, not
  // reduced to the allowed bits, and the old filter stays.
  Answer refused = set(OID_GEN_CURRENT_PACKET_FILTER, u32(0x2B));
  EXPECT_EQ(refused.status, NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(le32(query(OID_GEN_CURRENT_PACKET_FILTER, 4).data), 0x0Bu);

  // 32 addresses of 6 bytes fill the table exactly. With 33 the set is refused, reports the size
  // of one address as needed, and leaves the stored list as it was.
  std::vector<uint8_t> list(32 * 6);
  for (size_t i = 0; i < list.size(); ++i) list[i] = uint8_t(i);
  Answer full = set(OID_802_3_MULTICAST_LIST, list);
  EXPECT_EQ(full.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(full.done, 192u);
  Answer readBack = query(OID_802_3_MULTICAST_LIST, 192);
  EXPECT_EQ(readBack.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(readBack.done, 192u);
  EXPECT_EQ(readBack.data, list);
  EXPECT_EQ(le32(query(OID_802_3_MAXIMUM_LIST_SIZE, 4).data), 32u);
  Answer tooMany = set(OID_802_3_MULTICAST_LIST, std::vector<uint8_t>(33 * 6));
  EXPECT_EQ(tooMany.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(tooMany.needed, 6u);
  EXPECT_EQ(query(OID_802_3_MULTICAST_LIST, 192).data, list);

  // The limit is 5000, and a refused 5001 must leave the 2500. The value is set through one OID
  // and read through another.
  EXPECT_EQ(set(OID_TALVEX_NITRO_TIME, u32(2500)).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(set(OID_TALVEX_NITRO_TIME, u32(5001)).status, NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(le32(query(OID_TALVEX_NITRO_TIME_QUERY, 4).data), 2500u);

  EXPECT_EQ(le32(query(OID_TALVEX_CCKM_STATE, 4).data), 0u);
  EXPECT_EQ(set(OID_TALVEX_CCKM_ENABLE, u32(1)).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(le32(query(OID_TALVEX_CCKM_STATE, 4).data), 1u);
  EXPECT_EQ(set(OID_TALVEX_CCKM_ENABLE, u32(2)).status, NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(le32(query(OID_TALVEX_CCKM_STATE, 4).data), 1u);

  // Three UTF-16 characters in six bytes: the set reports the bytes it read, while the stored
  // length counts characters.
  const std::vector<uint8_t> name = {'P', 0, 'D', 0, 'A', 0};
  Answer named = set(OID_GEN_MACHINE_NAME, name);
  EXPECT_EQ(named.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(named.done, 6u);
  EXPECT_EQ(card()->Derived.StationNameLength, 3);
  // An empty name reaches the driver as a null buffer of length 0. It is refused and the earlier
  // name stays.
  EXPECT_EQ(set(OID_GEN_MACHINE_NAME, {}).status, NDIS_STATUS_RESOURCES);
  EXPECT_EQ(card()->Derived.StationNameLength, 3);
}

TEST_F(ReadingsEngineTest, CurrentAddressChangesOnceTheRadioTookIt) {
  std::vector<uint8_t> original = query(OID_802_3_CURRENT_ADDRESS, 6).data;
  EXPECT_EQ(query(OID_802_3_PERMANENT_ADDRESS, 6).data, original);
  const std::vector<uint8_t> wanted = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

  // From here the simulated radio refuses the address. The query must go on answering the old one,
  // although the wanted address is already stored in ConfiguredMac.
  card_->RefuseValue(DOT11_OID_MAC_ADDRESS, true);
  // The radio answers on the interrupt thread: the request may end before NdisRequest returns.
  Answer refused = set(OID_802_3_CURRENT_ADDRESS, wanted);
  EXPECT_TRUE(refused.status == NDIS_STATUS_PENDING || refused.status == NDIS_STATUS_FAILURE) << refused.status;
  EXPECT_EQ(query(OID_802_3_CURRENT_ADDRESS, 6).data, original);
  EXPECT_EQ(std::memcmp(card()->ConfiguredMac, wanted.data(), 6), 0);  // kept for the next configuration

  card_->RefuseValue(DOT11_OID_MAC_ADDRESS, false);
  Answer taken = set(OID_802_3_CURRENT_ADDRESS, wanted);
  EXPECT_TRUE(taken.status == NDIS_STATUS_PENDING || taken.status == NDIS_STATUS_SUCCESS) << taken.status;
  // request() has waited for the completion of a pended set, so the new address must be visible at
  // once. The permanent address does not follow it.
  EXPECT_EQ(query(OID_802_3_CURRENT_ADDRESS, 6).data, wanted);
  EXPECT_EQ(query(OID_802_3_PERMANENT_ADDRESS, 6).data, original);
  std::vector<uint8_t> radio;
  // The class name is needed because this fixture's own request() hides the base one. The base
  // call asks the radio itself, which proves that the address reached it and not just the driver's
  // copy.
  ASSERT_EQ(FrameTest::request(kCardGet, DOT11_OID_MAC_ADDRESS, &radio, 6), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(radio, wanted);
}

// The radio's thresholds and power mode: a set the radio refuses is kept for the next
// configuration, and the query goes on answering what the radio holds.
TEST_F(ReadingsEngineTest, RadioSettingsAnswerWhatTheRadioTook) {
  struct Case {
    NDIS_OID oid;
    uint32_t deviceOid;
    ULONG wanted;
  };
  const Case cases[] = {
      {OID_802_11_FRAGMENTATION_THRESHOLD, DOT11_OID_FRAG_THRESHOLD, 1000},
      {OID_802_11_RTS_THRESHOLD, DOT11_OID_RTS_THRESHOLD, 500},
      {OID_802_11_POWER_MODE, DOT11_OID_POWER_MODE, 2},
  };
  // An answer of fewer than four bytes gives 0 instead of a read past the end of the vector.
  auto word = [](const std::vector<uint8_t>& d) {
    ULONG v = 0;
    if (d.size() >= 4) std::memcpy(&v, d.data(), 4);
    return v;
  };
  auto bytes = [](ULONG v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.oid);
    const ULONG before = word(query(c.oid, 4).data);
    // The wanted value must differ from the current one, or a refused set and an accepted one
    // would look the same.
    ASSERT_NE(before, c.wanted);
    // The same value is sent twice, first refused and then accepted, so the radio's answer is the
    // one thing that changes between the two queries.
    card_->RefuseValue(c.deviceOid, true);
    Answer refused = set(c.oid, bytes(c.wanted));
    EXPECT_TRUE(refused.status == NDIS_STATUS_PENDING || refused.status == NDIS_STATUS_FAILURE) << refused.status;
    EXPECT_EQ(word(query(c.oid, 4).data), before);
    card_->RefuseValue(c.deviceOid, false);
    Answer taken = set(c.oid, bytes(c.wanted));
    EXPECT_TRUE(taken.status == NDIS_STATUS_PENDING || taken.status == NDIS_STATUS_SUCCESS) << taken.status;
    EXPECT_EQ(word(query(c.oid, 4).data), c.wanted);
  }
}

}  // namespace
