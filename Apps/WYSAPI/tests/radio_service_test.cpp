// The radio, statistics and status exports end to end: the library loaded in this process,
// the real core service in a device host, and the test radio scripted to answer the radio
// driver's OIDs. Each test checks what the caller receives (converted as the export
// documents) and, for the sets, the bytes the radio received.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <vector>

#include "export_calls.h"
#include "host_fixture.h"
#include "kvtest/words.h"
#include "plat/byteorder.h"
#include "plat/ndis_80211.h"
#include "plat/ndis_oids.h"
#include "plat/ndis_status.h"
#include "service_fixture.h"
#include "wys/radio_oids.h"
#include "wys/talvex_records.h"
#include "wysapi_client.h"
#include "wys/service_codes.h"

namespace {

using namespace wysapitest;
using Bytes = std::vector<BYTE>;

using kvtest::Words;
using kvtest::WordAt;

void PutWord(Bytes& b, size_t offset, DWORD v) { plat::StoreLe32(b.data() + offset, v); }

// Reply modes of the test radio.
constexpr DWORD kAnswerNow = 0;
constexpr DWORD kPend = 2;

// The test radio answers the next requests of an OID.
bool RadioReply(bool set, DWORD oid, DWORD status, const Bytes& data = {}, DWORD mode = kAnswerNow) {
  auto in = Words({set ? 1u : 0u, oid, status, mode, 0}, data);
  return wystest::Radio(TRD_SET_REPLY, in.data(), DWORD(in.size()));
}

// The sets the radio received, as (OID, data length).
std::vector<std::pair<DWORD, DWORD>> RadioSets() {
  Bytes out(16384);
  std::vector<std::pair<DWORD, DWORD>> sets;
  if (!wystest::Radio(TRD_SETS, nullptr, 0, out.data(), DWORD(out.size()))) return sets;
  const DWORD n = WordAt(out, 0);
  for (DWORD i = 0; i < n && 12 + 8 * i <= out.size(); ++i) sets.emplace_back(WordAt(out, 4 + 8 * i), WordAt(out, 8 + 8 * i));
  return sets;
}

// A set as the radio received it while it was held pended.
struct HeldSet {
  DWORD oid = 0;
  DWORD bufferLength = 0;
  Bytes data;
};

// Runs `call` (an export that makes the service set `oid`) on another thread while the
// radio holds that set pended: captures the set's bytes, completes it with success and
// returns the export's status. The capture's OID is 0 when nothing was pended in time.
DWORD CallHoldingSet(DWORD oid, const std::function<DWORD()>& call, HeldSet* held) {
  if (!RadioReply(true, oid, NDIS_STATUS_SUCCESS, {}, kPend)) return 0xFFFFFFFF;
  auto result = std::async(std::launch::async, call);
  Bytes out(4096);
  const bool pended = kvtest::WaitUntil([&] {
    std::fill(out.begin(), out.end(), 0);
    return wystest::Radio(TRD_PENDING, nullptr, 0, out.data(), DWORD(out.size())) && WordAt(out, 0) != 0;
  });
  if (pended && WordAt(out, 4) == 1) {
    held->oid = WordAt(out, 8);
    held->bufferLength = WordAt(out, 12);
    held->data.assign(out.begin() + 16, out.begin() + 16 + std::min<size_t>(held->bufferLength, out.size() - 16));
  }
  if (pended) {
    const Bytes ok = Words({NDIS_STATUS_SUCCESS});
    wystest::Radio(TRD_COMPLETE_PENDING, ok.data(), DWORD(ok.size()));
  }
  const DWORD status = result.get();
  RadioReply(true, oid, NDIS_STATUS_SUCCESS);  // later sets answer at once again
  return status;
}

// A statistics block of the radio's driver: `bytes` long, with the words the service's
// conversion reads.
struct StatWords {
  LONG rssi;
  DWORD twiceRate;
  DWORD missedBeacons;
  DWORD txOk;
  DWORD txRetried;
  DWORD associations;
  LONG noise;
};

Bytes StatisticsBlock(DWORD bytes, const StatWords& w) {
  Bytes block(bytes, 0);
  PutWord(block, 4 * wys::kTalvexStatWordRssi, DWORD(w.rssi));
  PutWord(block, 4 * wys::kTalvexStatWordRate, w.twiceRate);
  PutWord(block, 4 * wys::kTalvexStatWordMissedBeacons, w.missedBeacons);
  PutWord(block, 4 * wys::kTalvexStatWordTxOk, w.txOk);
  PutWord(block, 4 * wys::kTalvexStatWordTxRetried, w.txRetried);
  PutWord(block, 4 * wys::kTalvexStatWordAssociations, w.associations);
  PutWord(block, 4 * wys::kTalvexStatWordNoise, DWORD(w.noise));
  return block;
}

class RadioServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.Start({}, &error)) << error;
    ASSERT_TRUE(host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND));
    ASSERT_TRUE(api.Load(&error)) << error;
  }
  void TearDown() override {
    api.Unload();
    if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s\n", host.HostLog().c_str());
    EXPECT_TRUE(host.Stop()) << host.HostLog();
  }
  void InitLevel4() { ASSERT_EQ(api.InitAPI(ClientCode().c_str()), 0u); }

  kvtest::TempDevice device;
  wystest::DeviceHost host;
  WysApi api;
};

// The statistics size is learned from the radio (a zero-length query answered with the
// size it needs) and reaches the library through the capabilities; the getters then read
// the service's conversion of the block.
TEST_F(RadioServiceTest, StatisticsGettersReadTheConvertedBlock) {
  constexpr DWORD kBlock = 1200;  // above the 1108 bytes the conversion reads
  InitLevel4();
  ASSERT_TRUE(RadioReply(false, OID_TALVEX_RADIO_STATISTICS, NDIS_STATUS_SUCCESS,
                         StatisticsBlock(kBlock, {-61, 108, 7, 300, 100, 4, -95})));
  WYS_RadioCaps caps{};
  ASSERT_EQ(api.GetRadioCaps(0, &caps), 0u);
  EXPECT_EQ(caps.dwHardwareType, WYS_RADIO_HW_TALVEX);
  EXPECT_EQ(caps.dwStatisticsSize, kBlock);

  DWORD rate = 0, roaming = 99, missed = 0, retries = 0;
  ASSERT_EQ(api.GetCurrentDataRate(0, &rate), 0u);
  EXPECT_EQ(rate, 54000u);  // 108 half-Mbit/s: 54 Mbit/s, in kbit/s
  ASSERT_EQ(api.GetRoamingCount(0, &roaming), 0u);
  EXPECT_EQ(roaming, 0u);  // the radio reports no roaming count
  ASSERT_EQ(api.GetMissedBeacons(0, &missed), 0u);
  EXPECT_EQ(missed, 7u);
  ASSERT_EQ(api.GetPercentTransmitRetries(0, &retries), 0u);
  EXPECT_EQ(retries, 25u);  // 100 of 400 frames

  WYS_Statistics s;
  std::memset(&s, 0xCC, sizeof s);
  ASSERT_EQ(api.GetStatistics(0, &s), 0u);
  EXPECT_EQ(s.dwCurrentRate, 54u);
  EXPECT_EQ(s.dwAssociationCount, 4u);
  EXPECT_EQ(s.dwRoamingCount, 0u);
  EXPECT_EQ(s.dwMissedBeacons, 7u);
  EXPECT_EQ(s.dwRetryPercent, 25u);
  EXPECT_EQ(s.lSignalLevel, -61);
  EXPECT_EQ(s.lNoiseLevel, -95);
  EXPECT_EQ(s.dwReserved84, 0u);

  // Retry percentages, including counters whose sum and product overflow 32 bits.
  const struct {
    DWORD ok, retried, percent;
  } percents[] = {{0, 0, 0}, {1, 0, 0}, {0, 5, 100}, {2, 1, 33}, {0xFFFFFFFF, 0xFFFFFFFF, 50}, {0x80000000, 0x80000000, 50}};
  for (auto& c : percents) {
    SCOPED_TRACE(testing::Message() << c.ok << " ok, " << c.retried << " retried");
    ASSERT_TRUE(RadioReply(false, OID_TALVEX_RADIO_STATISTICS, NDIS_STATUS_SUCCESS,
                           StatisticsBlock(kBlock, {-50, 2, 0, c.ok, c.retried, 0, -90})));
    DWORD p = 0xAAAA;
    ASSERT_EQ(api.GetPercentTransmitRetries(0, &p), 0u);
    EXPECT_EQ(p, c.percent);
    ASSERT_EQ(api.GetCurrentDataRate(0, &rate), 0u);
    EXPECT_EQ(rate, 1000u);
  }

  // A radio failure is passed on and leaves the outputs as they were.
  ASSERT_TRUE(RadioReply(false, OID_TALVEX_RADIO_STATISTICS, NDIS_STATUS_ADAPTER_NOT_READY));
  missed = 5;
  EXPECT_EQ(api.GetMissedBeacons(0, &missed), DWORD(NDIS_STATUS_ADAPTER_NOT_READY));
  EXPECT_EQ(missed, 5u);
  std::memset(&s, 0xCC, sizeof s);
  EXPECT_EQ(api.GetStatistics(0, &s), DWORD(NDIS_STATUS_ADAPTER_NOT_READY));
  EXPECT_EQ(s.dwCurrentRate, 0xCCCCCCCCu);

  // A block that has grown beyond the learned size: the service asks for a bigger buffer.
  ASSERT_TRUE(RadioReply(false, OID_TALVEX_RADIO_STATISTICS, NDIS_STATUS_SUCCESS,
                         StatisticsBlock(kBlock + 100, {-50, 2, 0, 0, 0, 0, -90})));
  rate = 3;
  EXPECT_EQ(api.GetCurrentDataRate(0, &rate), WYS_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(rate, 3u);
}

// A radio that gives no usable statistics size (here it does not know the OID at all)
// leaves the size 0: the getters answer "too small" and write nothing.
TEST_F(RadioServiceTest, StatisticsWithoutALearnedSizeWriteNothing) {
  InitLevel4();
  WYS_RadioCaps caps{};
  ASSERT_EQ(api.GetRadioCaps(0, &caps), 0u);
  EXPECT_EQ(caps.dwStatisticsSize, 0u);
  DWORD value = 17;
  EXPECT_EQ(api.GetCurrentDataRate(0, &value), WYS_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(api.GetMissedBeacons(0, &value), WYS_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(value, 17u);
  WYS_Statistics s;
  std::memset(&s, 0xCC, sizeof s);
  EXPECT_EQ(api.GetStatistics(0, &s), WYS_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(s.dwMissedBeacons, 0xCCCCCCCCu);
}

TEST_F(RadioServiceTest, ChannelGetAndSet) {
  InitLevel4();
  for (DWORD channel : {1u, 11u, 36u, 165u}) {
    ASSERT_TRUE(RadioReply(false, OID_TALVEX_CHANNEL, NDIS_STATUS_SUCCESS, Words({channel})));
    DWORD got = 0;
    ASSERT_EQ(api.GetChannel(0, &got), 0u);
    EXPECT_EQ(got, channel);
  }
  ASSERT_TRUE(RadioReply(false, OID_TALVEX_CHANNEL, NDIS_STATUS_ADAPTER_NOT_READY));
  DWORD got = 9;
  EXPECT_EQ(api.GetChannel(0, &got), DWORD(NDIS_STATUS_ADAPTER_NOT_READY));
  EXPECT_EQ(got, 9u);

  for (DWORD channel : {6u, 0x01020304u}) {
    HeldSet held;
    EXPECT_EQ(CallHoldingSet(OID_TALVEX_SET_CHANNEL, [&] { return api.SetChannel(0, channel); }, &held), 0u);
    EXPECT_EQ(held.oid, OID_TALVEX_SET_CHANNEL);
    EXPECT_EQ(held.bufferLength, 4u);
    EXPECT_EQ(held.data, Words({channel}));
  }
  // The radio's refusal of the set reaches the caller.
  ASSERT_TRUE(RadioReply(true, OID_TALVEX_SET_CHANNEL, NDIS_STATUS_FAILURE));
  EXPECT_EQ(api.SetChannel(0, 3), DWORD(NDIS_STATUS_FAILURE));
}

TEST_F(RadioServiceTest, MandatoryAccessPointGetAndSet) {
  InitLevel4();
  const Bytes bssid = {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  ASSERT_TRUE(RadioReply(false, OID_TALVEX_MANDATORY_BSSID, NDIS_STATUS_SUCCESS, bssid));
  BYTE got[6] = {};
  ASSERT_EQ(api.GetMandatoryAP(7, got), 0u);
  EXPECT_EQ(Bytes(got, got + 6), bssid);
  ASSERT_TRUE(RadioReply(false, OID_TALVEX_MANDATORY_BSSID, NDIS_STATUS_SUCCESS, Bytes(6, 0)));
  ASSERT_EQ(api.GetMandatoryAP(0, got), 0u);
  EXPECT_EQ(Bytes(got, got + 6), Bytes(6, 0));  // none

  // Set an address, then clear it: each set carries the six bytes and is followed by the
  // device command that makes the radio take them.
  const BYTE mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const struct {
    const BYTE* address;
    Bytes expected;
  } sets[] = {{mac, Bytes(mac, mac + 6)}, {nullptr, Bytes(6, 0)}};
  for (auto& c : sets) {
    SCOPED_TRACE(c.address ? "address" : "clear");
    const size_t before = RadioSets().size();
    HeldSet held;
    EXPECT_EQ(CallHoldingSet(OID_TALVEX_MANDATORY_BSSID, [&] { return api.SetMandatoryAP(0, c.address); }, &held),
              0u);
    EXPECT_EQ(held.oid, OID_TALVEX_MANDATORY_BSSID);
    EXPECT_EQ(held.data, c.expected);
    ASSERT_TRUE(kvtest::WaitUntil([&] { return RadioSets().size() >= before + 2; }));
    auto after = RadioSets();
    EXPECT_EQ(after[before], std::make_pair(OID_TALVEX_MANDATORY_BSSID, 6u));
    EXPECT_EQ(after[before + 1], std::make_pair(OID_TALVEX_DEVICE_TUNNEL, TALVEX_DEVICE_COMMAND_SIZE));
  }
  ASSERT_TRUE(RadioReply(true, OID_TALVEX_MANDATORY_BSSID, NDIS_STATUS_FAILURE));
  EXPECT_EQ(api.SetMandatoryAP(0, mac), DWORD(NDIS_STATUS_FAILURE));
}

TEST_F(RadioServiceTest, CountryCodeAndLists) {
  InitLevel4();
  ASSERT_TRUE(RadioReply(false, OID_TALVEX_COUNTRY_CODE, NDIS_STATUS_SUCCESS, {'F', 'I', 0, 0}));
  WCHAR code[3] = {1, 1, 1};
  ASSERT_EQ(api.GetCountryCode(0, code), 0u);
  EXPECT_EQ(std::u16string(code), u"FI");
  ASSERT_TRUE(RadioReply(false, OID_TALVEX_COUNTRY_CODE, NDIS_STATUS_SUCCESS, {0, 0, 0, 0}));
  ASSERT_EQ(api.GetCountryCode(0, code), 0u);
  EXPECT_EQ(code[0], 0);  // no country code yet
  ASSERT_TRUE(RadioReply(false, OID_TALVEX_COUNTRY_CODE, NDIS_STATUS_ADAPTER_NOT_READY));
  code[0] = u'X';
  EXPECT_EQ(api.GetCountryCode(0, code), DWORD(NDIS_STATUS_ADAPTER_NOT_READY));
  EXPECT_EQ(code[0], u'X');

  // The whole 2048-byte list: each byte widened, a terminator only when the caller has room.
  Bytes list(TALVEX_COUNTRY_LIST_SIZE, 0);
  const char entries[] = {0, 'U', 'S', 0, 0, 'D', 'E', 0, 0, 'J', 'P', 0};
  std::memcpy(list.data(), entries, sizeof entries);
  list[2046] = 'Z';
  list[2047] = 'Y';
  ASSERT_TRUE(RadioReply(false, OID_TALVEX_COUNTRY_LIST, NDIS_STATUS_SUCCESS, list));
  for (DWORD size : {2048u, 2049u, 4000u}) {
    SCOPED_TRACE(size);
    std::vector<WCHAR> out(4100, 0x7777);
    DWORD n = size;
    ASSERT_EQ(api.GetCountryCodeList(0, out.data(), &n), 0u);
    EXPECT_EQ(n, size);  // not updated
    for (size_t i = 0; i < sizeof entries; ++i) EXPECT_EQ(out[i], WCHAR(BYTE(entries[i]))) << i;
    EXPECT_EQ(out[2046], u'Z');
    EXPECT_EQ(out[2047], u'Y');
    EXPECT_EQ(out[2048], size > 2048 ? 0 : 0x7777);
    EXPECT_EQ(out[2049], 0x7777);
  }

  // A shorter list: the service answers the whole 2048 bytes, zero after the bytes the
  // radio returned, so the caller gets the entries followed by zeros (no shorter length).
  ASSERT_TRUE(RadioReply(false, OID_TALVEX_COUNTRY_LIST, NDIS_STATUS_SUCCESS, Bytes(entries, entries + 8)));
  {
    std::vector<WCHAR> out(2100, 0x7777);
    DWORD n = 2049;
    ASSERT_EQ(api.GetCountryCodeList(0, out.data(), &n), 0u);
    EXPECT_EQ(out[5], u'D');
    EXPECT_EQ(out[6], u'E');
    EXPECT_EQ(std::count(out.begin() + 8, out.begin() + 2049, WCHAR(0)), 2041);
    EXPECT_EQ(out[2049], 0x7777);
  }

  // The radio needs its whole list's room: a smaller capacity is refused by the service
  // as too small, and nothing is written.
  std::vector<WCHAR> small(100, 0x7777);
  DWORD n = 100;
  EXPECT_EQ(api.GetCountryCodeList(0, small.data(), &n), WYS_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(small[0], 0x7777);

  // The superset list is not an operation of this radio.
  std::vector<WCHAR> out(2048, 0x7777);
  n = 2048;
  EXPECT_EQ(api.GetSuperSetCountryCodeList(0, out.data(), &n), WYS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(out[0], 0x7777);

  ASSERT_TRUE(RadioReply(false, OID_TALVEX_COUNTRY_LIST, NDIS_STATUS_FAILURE));
  n = 2048;
  EXPECT_EQ(api.GetCountryCodeList(0, out.data(), &n), DWORD(NDIS_STATUS_FAILURE));
  EXPECT_EQ(out[0], 0x7777);
}

TEST_F(RadioServiceTest, RssiAndSignalQuality) {
  ASSERT_EQ(api.InitAPI(nullptr), 0u);  // both need only an initialised library
  const struct {
    LONG rssi;
    DWORD quality;
  } cases[] = {{-95, 1}, {-81, 1}, {-80, 2}, {-71, 2}, {-70, 3}, {-61, 3}, {-60, 4}, {-51, 4}, {-50, 5}, {-10, 5}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.rssi);
    ASSERT_TRUE(RadioReply(false, OID_802_11_RSSI, NDIS_STATUS_SUCCESS, Words({DWORD(c.rssi)})));
    LONG rssi = 0;
    ASSERT_EQ(api.GetRSSI(0, &rssi), 0u);
    EXPECT_EQ(rssi, c.rssi);
    DWORD quality = 0;
    ASSERT_EQ(api.GetSignalQuality(0, &quality), 0u);
    EXPECT_EQ(quality, c.quality);
  }
  ASSERT_TRUE(RadioReply(false, OID_802_11_RSSI, NDIS_STATUS_ADAPTER_NOT_READY));
  LONG rssi = 7;
  DWORD quality = 7;
  EXPECT_EQ(api.GetRSSI(0, &rssi), DWORD(NDIS_STATUS_ADAPTER_NOT_READY));
  EXPECT_EQ(api.GetSignalQuality(0, &quality), DWORD(NDIS_STATUS_ADAPTER_NOT_READY));
  EXPECT_EQ(rssi, 7);
  EXPECT_EQ(quality, 7u);
}

// The two words the export returns are those at offsets 32 and 36 of the radio's 802.11
// statistics record: the low and high halves of its 64-bit RetryCount.
TEST_F(RadioServiceTest, TransmitRetriesFromTheRadiosStatistics) {
  ASSERT_EQ(api.InitAPI(nullptr), 0u);
  NDIS_802_11_STATISTICS stats{};
  stats.Length = sizeof stats;
  stats.TransmittedFragmentCount.QuadPart = 1000;
  stats.FailedCount.QuadPart = 3;
  stats.RetryCount.QuadPart = (LONGLONG(5) << 32) | 12;
  stats.MultipleRetryCount.QuadPart = 4;
  Bytes record(sizeof stats);
  std::memcpy(record.data(), &stats, sizeof stats);
  ASSERT_TRUE(RadioReply(false, OID_802_11_STATISTICS, NDIS_STATUS_SUCCESS, record));
  DWORD retries[2] = {};
  ASSERT_EQ(api.GetTransmitRetries(0, retries), 0u);
  EXPECT_EQ(retries[0], 12u);
  EXPECT_EQ(retries[1], 5u);

  ASSERT_TRUE(RadioReply(false, OID_802_11_STATISTICS, NDIS_STATUS_ADAPTER_NOT_READY));
  retries[0] = retries[1] = 77;
  EXPECT_EQ(api.GetTransmitRetries(0, retries), DWORD(NDIS_STATUS_ADAPTER_NOT_READY));
  EXPECT_EQ(retries[0], 77u);
  EXPECT_EQ(retries[1], 77u);
}

}  // namespace
