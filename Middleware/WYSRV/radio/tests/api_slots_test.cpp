// The TALVEX API slots: the answers they build in the request's buffer, the OIDs they send
// to the adapter, and their statuses for short buffers, failed and forged answers.
#include <gtest/gtest.h>

#include <functional>

#include "plat/byteorder.h"
#include "wys/talvex_records.h"
#include "radio_fixture.h"
#include "wys/radio_oids.h"

namespace {

using radiotest::Bytes;
using radiotest::OidAnswer;
using radiotest::TalvexTest;
using radiotest::Word;
using radiotest::WordAt;

// Larger than every answer asked for here; the biggest, the country list, takes 24 + 2048 = 2072
// bytes.
constexpr DWORD kSlotSize = 40960;

// Gives each test one request buffer that is reused, so a new Request overwrites the previous
// answer. Checks on an answer must come before the next Request.
class ApiSlots : public TalvexTest {
 protected:
  ApiSlots() : buffer(kSlotSize, 0) {}

  // A request of API function `function` with `data`, as the services API sends it.
  wys::RadioRequest Request(DWORD function, const Bytes& data = {}) {
    // The filler marks untouched bytes, so a test can tell what a slot wrote from what it left
    // alone.
    std::fill(buffer.begin(), buffer.end(), 0x5C);
    // Five words make the 20-byte header: the function lies at offset 4, the total at 12, the data
    // length at 16. The data follows at 20.
    const DWORD header[5] = {0, function, 0, 0, DWORD(data.size())};
    std::memcpy(buffer.data(), header, sizeof(header));
    if (!data.empty()) std::memcpy(buffer.data() + 20, data.data(), data.size());
    wys::RadioRequest r;
    r.buffer = buffer.data();
    r.bufferSize = kSlotSize;
    // The sent length counts 24 bytes besides the data, four more than the header: a 4-byte
    // channel makes 28.
    r.inputLength = DWORD(24 + data.size());
    return r;
  }
  DWORD Header(size_t offset) const { return WordAt(buffer.data(), offset); }
  const BYTE* Data() const { return buffer.data() + 20; }

  Bytes buffer;
};

// ---- Adapter queries answered as fixed-size data ----

struct QueryCase {
  // One row drives the same checks for each query slot. The request's function and the answer's
  // function are separate because most of these slots do not echo the number they were asked with.
  const char* name;
  std::function<void(const WYS_RadioOps&, wys::RadioContext*, wys::RadioRequest*, DWORD)> call;
  DWORD function;  // the request's function number
  DWORD oid;
  DWORD dataSize;
  DWORD answerFunction;  // what the answer's function field says
};

// Only the channel query keeps its own number, 21, in the answer; the other four answer as
// function 14.
const QueryCase kQueries[] = {
    {"country code (66)", [](auto& o, auto* r, auto* q, DWORD n) { o.Ral_ApiGetCountryCode(r, q, n); }, 66,
     OID_TALVEX_COUNTRY_CODE, 4, 14},
    {"country list (67)", [](auto& o, auto* r, auto* q, DWORD n) { o.Ral_ApiGetCountryList(r, q, n); }, 67,
     OID_TALVEX_COUNTRY_LIST, 2048, 14},
    {"channel (21)", [](auto& o, auto* r, auto* q, DWORD n) { o.Ral_ApiGetChannel(r, q, n); }, 21,
     OID_TALVEX_CHANNEL, 4, 21},
    {"RSSI (75)", [](auto& o, auto* r, auto* q, DWORD n) { o.Ral_ApiGetRssi(r, q, n); }, 75, OID_802_11_RSSI, 4, 14},
    {"transmit retries (76)", [](auto& o, auto* r, auto* q, DWORD n) { o.Ral_ApiGetRetries(r, q, n); }, 76,
     OID_802_11_STATISTICS, 104, 14},
};

TEST_F(ApiSlots, QueriesAnswerTheAdaptersDataUnderTheirHeader) {
  for (const QueryCase& c : kQueries) {
    SCOPED_TRACE(c.name);
    adapter.calls.clear();
    Bytes answer(c.dataSize);
    // Neighbouring bytes differ (1, 8, 15, ...), so data copied to a shifted place would fail the
    // comparison.
    for (DWORD i = 0; i < c.dataSize; ++i) answer[i] = BYTE(i * 7 + 1);
    adapter.Answer(c.oid, OidAnswer{0, answer, {}});
    wys::RadioRequest r = Request(c.function);
    // The output size passed is exactly the total needed, 28 for a 4-byte answer, so this is also
    // the smallest output that succeeds.
    const DWORD total = 24 + c.dataSize;
    c.call(ops, &radio, &r, total);
    EXPECT_EQ(r.status, 0u);
    // The request reports only the data bytes, 4 for the country code, while the header's total at
    // offset 12 says 28.
    EXPECT_EQ(r.information, c.dataSize) << "the bytes the adapter wrote";
    ASSERT_EQ(adapter.calls.size(), 1u);
    EXPECT_FALSE(adapter.calls[0].set);
    EXPECT_EQ(adapter.calls[0].oid, c.oid);
    EXPECT_EQ(adapter.calls[0].length, c.dataSize);
    EXPECT_EQ(Header(4), c.answerFunction);
    EXPECT_EQ(Header(12), total);
    EXPECT_EQ(Header(16), c.dataSize);
    EXPECT_EQ(std::memcmp(Data(), answer.data(), c.dataSize), 0);
    // The total has four bytes beyond header and data; the first of them must still hold the
    // filler.
    EXPECT_EQ(buffer[20 + c.dataSize], 0x5C) << "nothing written past the data";
    // These slots go to the adapter channel alone.
    EXPECT_TRUE(loopback.calls.empty());
  }
}

// A size or buffer problem must be found before the adapter is asked, so the adapter is given a
// good answer that must stay unused.
TEST_F(ApiSlots, QueriesRefuseShortOutputsAndMissingBuffersWithoutAsking) {
  for (const QueryCase& c : kQueries) {
    SCOPED_TRACE(c.name);
    adapter.calls.clear();
    adapter.Answer(c.oid, OidAnswer{0, Bytes(c.dataSize, 1), {}});
    wys::RadioRequest r = Request(c.function);
    // One byte less than the total: 27 for a 4-byte answer, which must report 28 as needed.
    c.call(ops, &radio, &r, 24 + c.dataSize - 1);
    EXPECT_EQ(r.status, 0xC0000023u);
    EXPECT_EQ(r.information, 24 + c.dataSize) << "the total needed";

    // A default request carries no buffer, which gives a different status from a short output and
    // no size.
    wys::RadioRequest none;
    c.call(ops, &radio, &none, 24 + c.dataSize);
    EXPECT_EQ(none.status, 0xC0010015u);
    EXPECT_EQ(none.information, 0u);
    // The calls were cleared at the start of the row, so this covers both refusals above.
    EXPECT_TRUE(adapter.calls.empty());
  }
}

TEST_F(ApiSlots, QueriesPassFailuresOnAndRefuseForgedCounts) {
  struct Bad {
    const char* name;
    OidAnswer answer;
    DWORD status, information;
  };
  for (const QueryCase& c : kQueries) {
    // Built per query because the sizes depend on it. In the second row the fake channel itself
    // turns the 8 extra bytes into a too-short status, so a 4-byte query reports 12 needed. In the
    // third an explicit count switches that check off: the adapter claims success with 104 bytes
    // for a 4-byte buffer, and the slot must refuse it.
    const Bad bad[] = {
        {"adapter not ready", OidAnswer{0xC0010011, {}, 0}, 0xC0010011, 0},
        {"buffer too short: bytes needed", OidAnswer{0, Bytes(c.dataSize + 8, 1), {}}, NDIS_STATUS_BUFFER_TOO_SHORT,
         c.dataSize + 8},
        {"forged byte count", OidAnswer{0, Bytes(c.dataSize, 9), c.dataSize + 100}, 0xC0000001, 0},
    };
    for (const Bad& b : bad) {
      SCOPED_TRACE(std::string(c.name) + ": " + b.name);
      adapter.Answer(c.oid, b.answer);
      wys::RadioRequest r = Request(c.function);
      c.call(ops, &radio, &r, 24 + c.dataSize);
      EXPECT_EQ(r.status, b.status);
      EXPECT_EQ(r.information, b.information);
    }
    SCOPED_TRACE(std::string(c.name) + ": no adapter");
    // A radio without an adapter must fail instead of calling through the null pointer. The
    // pointer is put back below because the next query needs it.
    radio.adapter = nullptr;
    wys::RadioRequest r = Request(c.function);
    c.call(ops, &radio, &r, 24 + c.dataSize);
    EXPECT_EQ(r.status, 0xC0000001u);
    radio.adapter = &adapter;
  }
}

// ---- Capabilities ----

TEST_F(ApiSlots, CapsLearnTheStatisticsSizeOnce) {
  // A zero-length query answers the size the driver needs.
  adapter.Answer(OID_TALVEX_RADIO_STATISTICS, OidAnswer{0, Bytes(1536, 0), {}});
  // The 1536-byte answer does not fit a query of length 0, so the fake channel reports too short
  // with 1536 as the bytes needed, and that count is what is learned.
  wys::RadioRequest r = Request(64);
  ops.Ral_GetCaps(&radio, &r, 176);
  EXPECT_EQ(r.status, 0u);
  // Here the whole answer is reported, 24 + 152 = 176, not just the data as the adapter queries
  // do.
  EXPECT_EQ(r.information, 176u);
  EXPECT_EQ(Header(4), 64u);
  EXPECT_EQ(Header(12), 176u);
  EXPECT_EQ(Header(16), 152u);
  WYS_RadioCaps expected;
  // The expected record is built with the learned size, so the comparison also covers where that
  // size is stored.
  wys::FillTalvexCaps(&expected, 1536);
  EXPECT_EQ(std::memcmp(Data(), &expected, sizeof(expected)), 0);
  ASSERT_EQ(adapter.calls.size(), 1u);
  EXPECT_EQ(adapter.calls[0].oid, OID_TALVEX_RADIO_STATISTICS);
  EXPECT_EQ(adapter.calls[0].length, 0u);
  // The size is kept in the radio context, which outlives the request; the statistics slot uses it
  // too.
  EXPECT_EQ(radio.statisticsSize.load(), 1536u);

  r = Request(64);
  ops.Ral_GetCaps(&radio, &r, 500);
  // The word at offset 116 of the capabilities is the statistics size. It must still be there
  // although this second request asks nothing.
  EXPECT_EQ(WordAt(Data(), 116), 1536u);
  EXPECT_EQ(adapter.calls.size(), 1u) << "the kept size is not asked again";
}

// A size that cannot be used must not be kept, or later calls would never ask for the right one.
// The capabilities then carry 0 in its place.
TEST_F(ApiSlots, CapsKeepAskingWhileTheSizeIsUnusable) {
  struct Case {
    const char* name;
    OidAnswer answer;
  };
  // The third size would wrap if the 24 extra bytes were added in 32 bits: 0xFFFFFFF0 + 24 gives
  // 8. The last row succeeds but names no size at all.
  const Case cases[] = {
      {"no adapter answer", OidAnswer{NDIS_STATUS_FAILURE, {}, {}}},
      {"a size too small to hold the words read", OidAnswer{0, Bytes(64, 0), {}}},
      {"a size no request can carry", OidAnswer{NDIS_STATUS_BUFFER_TOO_SHORT, {}, 0xFFFFFFF0u}},
      {"success of a zero-length query", OidAnswer{0, {}, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adapter.calls.clear();
    adapter.Answer(OID_TALVEX_RADIO_STATISTICS, c.answer);
    // The second call shows that nothing was kept: both must reach the adapter, which makes two
    // recorded calls per case.
    for (int call = 0; call < 2; ++call) {
      wys::RadioRequest r = Request(64);
      ops.Ral_GetCaps(&radio, &r, 176);
      EXPECT_EQ(r.status, 0u) << "the capabilities are answered anyway";
      EXPECT_EQ(WordAt(Data(), 116), 0u);
    }
    EXPECT_EQ(adapter.calls.size(), 2u);
  }
  // Having no adapter is treated like an unusable size, and the capabilities still succeed.
  radio.adapter = nullptr;
  wys::RadioRequest r = Request(64);
  ops.Ral_GetCaps(&radio, &r, 176);
  EXPECT_EQ(r.status, 0u);
}

TEST_F(ApiSlots, CapsNeedTheirWholeAnswer) {
  wys::RadioRequest r = Request(64);
  // One byte under the total. The refusal comes before the size query, so the adapter sees no
  // call.
  ops.Ral_GetCaps(&radio, &r, 175);
  EXPECT_EQ(r.status, 0xC0000023u);
  EXPECT_EQ(r.information, 176u);
  wys::RadioRequest none;
  ops.Ral_GetCaps(&radio, &none, 176);
  EXPECT_EQ(none.status, 0xC0010015u);
  EXPECT_TRUE(adapter.calls.empty());
}

// ---- Statistics ----

Bytes StatisticsBlock(DWORD bytes) {
  // The filler is nonzero so that raw bytes left behind in the answer can be seen.
  Bytes b(bytes, 0x11);
  // Writes a word only if it lies wholly inside the block. A block of 1000 bytes therefore lacks
  // word 276, which ends at byte 1108.
  auto put = [&](DWORD word, DWORD v) {
    if ((word + 1) * 4 <= bytes) plat::StoreLe32(b.data() + word * 4, v);
  };
  // Negative levels are stored as two's complement words and read back through LONG.
  put(0, DWORD(-58));
  put(2, 22);
  put(3, 6);
  put(24, 90);
  put(25, 10);
  put(68, 3);
  put(73, 5);
  put(276, DWORD(-92));
  return b;
}

TEST_F(ApiSlots, StatisticsAnswerTheConvertedRecord) {
  adapter.Answer(OID_TALVEX_RADIO_STATISTICS, OidAnswer{0, StatisticsBlock(1536), {}});
  wys::RadioRequest r = Request(14);
  // The data part of the output, 1536 bytes, is the length the adapter must be asked with.
  const DWORD output = 24 + 1536;
  ops.Ral_ApiGetStatistics(&radio, &r, output);
  EXPECT_EQ(r.status, 0u);
  // Like the capabilities, this slot reports the header and data together, 1560 bytes.
  EXPECT_EQ(r.information, output);
  EXPECT_EQ(Header(4), 14u);
  EXPECT_EQ(Header(12), output);
  EXPECT_EQ(Header(16), 1536u);
  ASSERT_EQ(adapter.calls.size(), 1u);
  EXPECT_EQ(adapter.calls[0].length, 1536u);
  // The words move to new places in the record: the 11 is half of the 22 in word 2, the 3 comes
  // from word 68, and below the 10 comes from word 25.
  EXPECT_EQ(WordAt(Data(), 16), 11u);
  EXPECT_EQ(WordAt(Data(), 32), 3u);
  EXPECT_EQ(WordAt(Data(), 40), 5u);  // the roaming count: the radio's reassociations
  EXPECT_EQ(WordAt(Data(), 44), 6u);
  EXPECT_EQ(WordAt(Data(), 48), 10u);
  EXPECT_EQ(LONG(WordAt(Data(), 52)), -58);
  EXPECT_EQ(LONG(WordAt(Data(), 56)), -92);
  // The 0x11 filler would show here if any of the raw block stayed behind the record. ASSERT stops
  // at the first such byte rather than listing hundreds.
  for (DWORD i = 84; i < 1536; ++i) ASSERT_EQ(Data()[i], 0) << "the raw block is cleared, byte " << i;
}

TEST_F(ApiSlots, StatisticsFailuresAreNeverReportedAsSuccess) {
  struct Case {
    const char* name;
    OidAnswer answer;
    DWORD output;
    DWORD status, information;
  };
  // In the first case 1200 data bytes are offered and 1536 needed, so the total reported is 1560.
  // The 1000-byte block succeeds at the adapter but ends before word 276. The count of 5000
  // exceeds the 1536 bytes offered, and the last size would wrap to 8 with 24 added. Only the
  // first case names a size to retry with.
  const Case cases[] = {
      {"the driver needs a bigger buffer: the total", OidAnswer{0, StatisticsBlock(1536), {}}, 24 + 1200, 0xC0000023,
       24 + 1536},
      {"a block too short for the words read", OidAnswer{0, StatisticsBlock(1000), {}}, 24 + 1536, 0xC0000001, 0},
      {"a forged byte count", OidAnswer{0, StatisticsBlock(1536), 5000}, 24 + 1536, 0xC0000001, 0},
      {"an adapter failure", OidAnswer{0xC0010011, {}, 0}, 24 + 1536, 0xC0010011, 0},
      {"a needed size no request can carry", OidAnswer{NDIS_STATUS_BUFFER_TOO_SHORT, {}, 0xFFFFFFF0u}, 24 + 1536,
       0xC0000001, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adapter.Answer(OID_TALVEX_RADIO_STATISTICS, c.answer);
    wys::RadioRequest r = Request(14);
    ops.Ral_ApiGetStatistics(&radio, &r, c.output);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.information, c.information);
  }
}

// An output that cannot hold the words the conversion reads is refused without asking the adapter.
// The size reported is the known minimum until the real one has been learned.
TEST_F(ApiSlots, StatisticsTooSmallForTheWordsReadNeedTheKnownSize) {
  wys::RadioRequest r = Request(14);
  ops.Ral_ApiGetStatistics(&radio, &r, 24);
  EXPECT_EQ(r.status, 0xC0000023u);
  EXPECT_EQ(r.information, 24 + wys::kTalvexStatisticsMinimum) << "size not learned yet";
  // Set directly, as a capabilities request would leave it; from now on the needed total is 1560.
  radio.statisticsSize = 1536;
  r = Request(14);
  ops.Ral_ApiGetStatistics(&radio, &r, 100);
  EXPECT_EQ(r.status, 0xC0000023u);
  EXPECT_EQ(r.information, 24u + 1536u);
  EXPECT_TRUE(adapter.calls.empty());
  wys::RadioRequest none;
  ops.Ral_ApiGetStatistics(&radio, &none, 2000);
  EXPECT_EQ(none.status, 0xC0010015u);
}

// ---- Sets ----

TEST_F(ApiSlots, SetChannelSendsTheFourDataBytes) {
  wys::RadioRequest r = Request(20, Word(11));
  ops.Ral_ApiSetChannel(&radio, &r);
  EXPECT_EQ(r.status, 0u);
  // Only the data counts here, not the header.
  EXPECT_EQ(r.information, 4u) << "the bytes the adapter read";
  ASSERT_EQ(adapter.calls.size(), 1u);
  EXPECT_TRUE(adapter.calls[0].set);
  EXPECT_EQ(adapter.calls[0].oid, OID_TALVEX_SET_CHANNEL);
  EXPECT_EQ(adapter.calls[0].data, Word(11));

  // The fake channel now refuses this OID, and the slot must hand that status back unchanged.
  adapter.SetStatus(OID_TALVEX_SET_CHANNEL, NDIS_STATUS_INVALID_DATA);
  r = Request(20, Word(99));
  ops.Ral_ApiSetChannel(&radio, &r);
  EXPECT_EQ(r.status, NDIS_STATUS_INVALID_DATA) << "the driver's refusal is passed on";
}

TEST_F(ApiSlots, SetsRefuseDataLengthsOutsideTheRequest) {
  struct Case {
    const char* name;
    DWORD dataLengthWord;
    DWORD sentData;
  };
  // A length of 64 fits the 40960-byte buffer but not the 6 bytes sent, so the sent length has to
  // be the limit. The second would pass a 32-bit sum, since 20 + 0xFFFFFFF0 wraps to 4.
  const Case cases[] = {
      {"length beyond what was sent", 64, 6},
      {"length beyond the buffer", 0xFFFFFFF0u, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wys::RadioRequest r = Request(17, Bytes(c.sentData, 0xAB));
    // Request writes a true data length, so the false one must be stored after it, and again for
    // the second slot.
    plat::StoreLe32(buffer.data() + 16, c.dataLengthWord);
    ops.Ral_ApiSetMandatoryAp(&radio, &r);
    EXPECT_EQ(r.status, 0xC0010015u);
    r = Request(20, Bytes(c.sentData, 0xAB));
    plat::StoreLe32(buffer.data() + 16, c.dataLengthWord);
    ops.Ral_ApiSetChannel(&radio, &r);
    EXPECT_EQ(r.status, 0xC0010015u);
  }
  // The length is truthful this time, but a channel needs four bytes and only two are sent.
  wys::RadioRequest shortChannel = Request(20, Bytes(2, 1));
  ops.Ral_ApiSetChannel(&radio, &shortChannel);
  EXPECT_EQ(shortChannel.status, 0xC0010015u);
  wys::RadioRequest none;
  ops.Ral_ApiSetChannel(&radio, &none);
  EXPECT_EQ(none.status, 0xC0010015u);
  ops.Ral_ApiSetMandatoryAp(&radio, &none);
  EXPECT_EQ(none.status, 0xC0010015u);
  EXPECT_TRUE(adapter.calls.empty()) << "nothing reaches the radio";
}

TEST_F(ApiSlots, SetMandatoryApSendsTheAddressThenTheDeviceCommand) {
  const Bytes address = {0x00, 0x40, 0x96, 0x12, 0x34, 0x56};
  wys::RadioRequest r = Request(17, address);
  ops.Ral_ApiSetMandatoryAp(&radio, &r);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.information, 6u);
  // The address must go first and the device command second; the calls are checked by position.
  ASSERT_EQ(adapter.calls.size(), 2u);
  EXPECT_EQ(adapter.calls[0].oid, OID_TALVEX_MANDATORY_BSSID);
  EXPECT_EQ(adapter.calls[0].data, address);
  EXPECT_EQ(adapter.calls[1].oid, OID_TALVEX_DEVICE_TUNNEL);
  EXPECT_EQ(adapter.calls[1].data, Bytes(TALVEX_DEVICE_COMMAND, TALVEX_DEVICE_COMMAND + 16));

  // Function 18: the handler's zeroed request with 6 data bytes clears the access point.
  adapter.calls.clear();
  // With the device command failing, only the address set decides the request's status.
  adapter.SetStatus(OID_TALVEX_DEVICE_TUNNEL, NDIS_STATUS_FAILURE);
  // 30 bytes are the 24 plus the 6 of an address. Setting the low byte of the length word at
  // offset 16 is enough, since the rest is zero, and the address sent is then six zeros.
  std::vector<BYTE> cleared(30, 0);
  cleared[16] = 6;
  wys::RadioRequest clear{cleared.data(), 30, 30};
  ops.Ral_ApiSetMandatoryAp(&radio, &clear);
  EXPECT_EQ(clear.status, 0u) << "the device command's status is not the request's";
  ASSERT_EQ(adapter.calls.size(), 2u);
  EXPECT_EQ(adapter.calls[0].data, Bytes(6, 0));
}

TEST_F(ApiSlots, GetMandatoryApFillsTheSixBytesTheHandlerPrepared) {
  adapter.Answer(OID_TALVEX_MANDATORY_BSSID, OidAnswer{0, {1, 2, 3, 4, 5, 6}, {}});
  wys::RadioRequest r = Request(19);
  // The caller prepares this header, with total 30 and data length 6, and it must read the same
  // after the call. The fixed-size queries instead write their own.
  const DWORD header[5] = {0, 19, 0, 30, 6};
  std::memcpy(buffer.data(), header, sizeof(header));
  ops.Ral_ApiGetMandatoryAp(&radio, &r);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.information, 6u);
  EXPECT_EQ(Header(4), 19u) << "the handler's function number stays";
  EXPECT_EQ(Header(12), 30u);
  EXPECT_EQ(Bytes(Data(), Data() + 6), Bytes({1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(adapter.calls.size(), 1u);
  EXPECT_EQ(adapter.calls[0].length, 6u);

  // After the 20-byte header only 4 bytes remain, too few for an address of 6.
  std::vector<BYTE> tiny(24, 0);
  wys::RadioRequest small{tiny.data(), 24, 24};
  ops.Ral_ApiGetMandatoryAp(&radio, &small);
  EXPECT_EQ(small.status, 0xC0010015u) << "a buffer without room for the address";
}

// Both slots answer not supported with no bytes, whatever the request holds, and neither channel
// is used.
TEST_F(ApiSlots, VoiceModeAndCountrySupersetAreNotSupported) {
  wys::RadioRequest r = Request(77, Word(1));
  ops.Ral_ApiSetVoiceMode(&radio, &r);
  EXPECT_EQ(r.status, 0xC00000BBu);
  EXPECT_EQ(r.information, 0u);
  r = Request(68);
  ops.Ral_ApiGetCountrySuperset(&radio, &r, 2072);
  EXPECT_EQ(r.status, 0xC00000BBu);
  EXPECT_TRUE(adapter.calls.empty());
  EXPECT_TRUE(loopback.calls.empty());
}

}  // namespace
