// The radio, statistics and status exports against the scripted "WYS1:": the cached radio
// capabilities that size their requests, and the conversions of their answers.
#include <gtest/gtest.h>

#include <cstring>

#include "scripted_fixture.h"

namespace {

using namespace wysapitest;

template <typename T>
std::vector<BYTE> BytesOf(const T& v) {
  std::vector<BYTE> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

class RadioExports : public ScriptedTest {
 protected:
  // Scripts the capabilities with extra-data size G and statistics size S.
  void ScriptCaps(DWORD g, DWORD s) {
    WYS_RadioCaps caps{};
    caps.dwHardwareType = WYS_RADIO_HW_TALVEX;
    caps.dwExtraDataBytes = g;
    caps.dwStatisticsSize = s;
    ASSERT_TRUE(host.ApiReply(WYS_API_GET_RADIO_CAPS, BytesOf(caps)));
  }
  // Scripts a statistics answer of S bytes with the given words.
  void ScriptStatistics(DWORD s, DWORD rate, DWORD roaming, DWORD missed, DWORD retries) {
    std::vector<BYTE> data(s, 0);
    PutWord(data, 16, rate);
    PutWord(data, 40, roaming);
    PutWord(data, 44, missed);
    PutWord(data, 48, retries);
    data.resize(s);
    ASSERT_TRUE(host.ApiReply(WYS_API_GET_STATISTICS, data));
  }
};

TEST_F(RadioExports, CapabilitiesAreFetchedOnceAndSizeTheRequests) {
  InitLevel4();
  ScriptCaps(8, 1108);
  ASSERT_TRUE(host.Reply(IOCTL_WYS_API_CALL, TAD_ANY, 0, 24, TAD_MODE_NOW));
  const BYTE mac[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  ASSERT_EQ(api.SetMandatoryAP(5, mac), 0u);
  ASSERT_EQ(api.SetMandatoryAP(5, nullptr), 0u);
  ASSERT_EQ(api.SetVoiceMode(5, 0x1234), 0u);

  // One fetch, with the first caller's session.
  auto caps = ApiRequests(WYS_API_GET_RADIO_CAPS);
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_EQ(caps[0].Session(), 5u);
  EXPECT_EQ(caps[0].Capacity(), sizeof(WYS_RadioCaps));

  auto sets = ApiRequests(WYS_API_SET_MANDATORY_AP);
  ASSERT_EQ(sets.size(), 2u);
  std::vector<BYTE> expected(8, 0);
  expected.insert(expected.end(), mac, mac + 6);
  EXPECT_EQ(sets[0].Data(), expected);               // G zero bytes, then the address
  EXPECT_EQ(sets[1].Data(), std::vector<BYTE>(14, 0));  // no address: six zero bytes
  auto voice = ApiRequests(WYS_API_SET_VOICE_MODE);
  ASSERT_EQ(voice.size(), 1u);
  std::vector<BYTE> mode(8, 0);
  mode.insert(mode.end(), {0x34, 0x12, 0, 0});
  EXPECT_EQ(voice[0].Data(), mode);

  // The getters offer G + 4 and G + 6 bytes of room; the mandatory access point is asked
  // without the session.
  std::vector<BYTE> channel(12, 0);
  PutWord(channel, 0, 2437);
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_CHANNEL, channel));
  DWORD ch = 0;
  ASSERT_EQ(api.GetChannel(6, &ch), 0u);
  EXPECT_EQ(ch, 2437u);
  EXPECT_EQ(ApiRequests(WYS_API_GET_CHANNEL)[0].Capacity(), 12u);
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_MANDATORY_AP, {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0}));
  BYTE got[6] = {};
  ASSERT_EQ(api.GetMandatoryAP(42, got), 0u);
  EXPECT_EQ(got[5], 6);
  auto gets = ApiRequests(WYS_API_GET_MANDATORY_AP);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].Session(), 0u);
  EXPECT_EQ(gets[0].Capacity(), 14u);
  EXPECT_EQ(ApiRequests(WYS_API_GET_RADIO_CAPS).size(), 1u);
}

// A caller below level 3 makes the one fetch fail (it is refused by the library itself):
// G and S stay 0 for the life of the process, even after the level is raised.
TEST_F(RadioExports, AFailedFetchIsNotRepeated) {
  ASSERT_EQ(api.InitAPI(nullptr), 0u);
  ScriptCaps(8, 1108);
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_CHANNEL, {11, 0, 0, 0}));
  DWORD ch = 0;
  ASSERT_EQ(api.GetChannel(0, &ch), 0u);
  EXPECT_EQ(ch, 11u);
  EXPECT_EQ(ApiRequests(WYS_API_GET_RADIO_CAPS).size(), 0u);
  EXPECT_EQ(ApiRequests(WYS_API_GET_CHANNEL)[0].Capacity(), 4u);

  InitLevel4();
  ASSERT_EQ(api.GetChannel(0, &ch), 0u);
  ASSERT_TRUE(host.Reply(IOCTL_WYS_API_CALL, WYS_API_SET_MANDATORY_AP, 0, 24, TAD_MODE_NOW));
  ASSERT_EQ(api.SetMandatoryAP(0, nullptr), 0u);
  EXPECT_EQ(ApiRequests(WYS_API_GET_RADIO_CAPS).size(), 0u);
  EXPECT_EQ(ApiRequests(WYS_API_GET_CHANNEL)[1].Capacity(), 4u);
  EXPECT_EQ(ApiRequests(WYS_API_SET_MANDATORY_AP)[0].DataLength(), 6u);
}

// A fetch made while the device host was away found no service: it is made again once the
// host is back, and the statistics are sized by its answer.
TEST_F(RadioExports, AFetchThatFoundNoServiceIsMadeAgain) {
  InitLevel4();
  ASSERT_TRUE(host.Stop());
  WYS_Statistics s{};
  EXPECT_EQ(api.GetStatistics(0, &s), WYS_ERROR_SERVICE_OPEN);
  std::string error;
  ASSERT_TRUE(host.Start(&error)) << error;
  ScriptCaps(0, 1108);
  ScriptStatistics(1108, 54, 3, 7, 12);
  ASSERT_EQ(api.GetStatistics(0, &s), 0u);
  EXPECT_EQ(s.dwCurrentRate, 54u);
  EXPECT_EQ(ApiRequests(WYS_API_GET_RADIO_CAPS).size(), 1u);
  EXPECT_EQ(ApiRequests(WYS_API_GET_STATISTICS)[0].Capacity(), 1108u);
}

TEST_F(RadioExports, StatisticsConversions) {
  InitLevel4();
  ScriptCaps(0, 1108);
  ScriptStatistics(1108, 54, 3, 7, 12);
  DWORD rate = 0, roaming = 0, missed = 0, retries = 0;
  ASSERT_EQ(api.GetCurrentDataRate(2, &rate), 0u);
  EXPECT_EQ(rate, 54000u);  // whole Mbit/s x 1000
  ASSERT_EQ(api.GetRoamingCount(2, &roaming), 0u);
  EXPECT_EQ(roaming, 3u);
  ASSERT_EQ(api.GetMissedBeacons(2, &missed), 0u);
  EXPECT_EQ(missed, 7u);
  ASSERT_EQ(api.GetPercentTransmitRetries(2, &retries), 0u);
  EXPECT_EQ(retries, 12u);
  WYS_Statistics s;
  std::memset(&s, 0xCC, sizeof s);
  ASSERT_EQ(api.GetStatistics(2, &s), 0u);
  EXPECT_EQ(s.dwCurrentRate, 54u);
  EXPECT_EQ(s.dwRetryPercent, 12u);
  EXPECT_EQ(s.dwReserved84, 0u);
  for (auto& r : ApiRequests(WYS_API_GET_STATISTICS)) {
    EXPECT_EQ(r.Capacity(), 1108u);
    EXPECT_EQ(r.Session(), 2u);
    EXPECT_EQ(r.DataLength(), 0u);
  }
  // A failure is the service's status and leaves the output as it was.
  ASSERT_TRUE(host.ApiFailure(WYS_API_GET_STATISTICS, WYS_ERROR_NO_WLAN_CONNECTION));
  rate = 1;
  EXPECT_EQ(api.GetCurrentDataRate(2, &rate), WYS_ERROR_NO_WLAN_CONNECTION);
  EXPECT_EQ(rate, 1u);
}

// Without a statistics size the answer holds no statistics: the getters say so and read
// nothing beyond it.
TEST_F(RadioExports, StatisticsWithoutASizeReadNothing) {
  InitLevel4();
  ScriptCaps(0, 0);
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_STATISTICS, {}));
  DWORD rate = 5;
  EXPECT_EQ(api.GetCurrentDataRate(0, &rate), WYS_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(rate, 5u);
  WYS_Statistics s;
  std::memset(&s, 0xCC, sizeof s);
  EXPECT_EQ(api.GetStatistics(0, &s), WYS_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(s.dwCurrentRate, 0xCCCCCCCCu);
  EXPECT_EQ(ApiRequests(WYS_API_GET_STATISTICS)[0].Capacity(), 0u);
  // A service that answers "too small" (the size it needs) has its status passed on.
  ASSERT_TRUE(host.ApiFailure(WYS_API_GET_STATISTICS, WYS_STATUS_BUFFER_TOO_SMALL, 1132));
  EXPECT_EQ(api.GetMissedBeacons(0, &rate), WYS_STATUS_BUFFER_TOO_SMALL);
}

TEST_F(RadioExports, SignalFromRssi) {
  ASSERT_EQ(api.InitAPI(nullptr), 0u);  // init-gated: level 1 is enough
  const std::pair<LONG, DWORD> cases[] = {{-81, 1}, {-80, 2}, {-61, 3}, {-51, 4}, {-50, 5}, {-20, 5}};
  for (auto [rssi, quality] : cases) {
    std::vector<BYTE> data;
    PutWord(data, 0, DWORD(rssi));
    ASSERT_TRUE(host.ApiReply(WYS_API_GET_RSSI, data));
    LONG got = 0;
    ASSERT_EQ(api.GetRSSI(0, &got), 0u);
    EXPECT_EQ(got, rssi);
    DWORD q = 0;
    ASSERT_EQ(api.GetSignalQuality(0, &q), 0u);
    EXPECT_EQ(q, quality) << rssi;
  }
  EXPECT_EQ(ApiRequests(WYS_API_GET_RSSI)[0].Capacity(), 4u);
  ASSERT_TRUE(host.ApiFailure(WYS_API_GET_RSSI, WYS_ERROR_ADAPTER_NOT_AVAILABLE));
  DWORD q = 9;
  EXPECT_EQ(api.GetSignalQuality(0, &q), WYS_ERROR_ADAPTER_NOT_AVAILABLE);
  EXPECT_EQ(q, 9u);
}

TEST_F(RadioExports, TransmitRetriesAdapterInfoAndCapabilities) {
  InitLevel4();
  std::vector<BYTE> retries(104, 0);
  PutWord(retries, 32, 5);
  PutWord(retries, 36, 9);
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_TRANSMIT_RETRIES, retries));
  DWORD two[2] = {};
  ASSERT_EQ(api.GetTransmitRetries(0, two), 0u);
  EXPECT_EQ(two[0], 5u);
  EXPECT_EQ(two[1], 9u);
  EXPECT_EQ(ApiRequests(WYS_API_GET_TRANSMIT_RETRIES)[0].Capacity(), 104u);

  std::vector<BYTE> info(200);
  for (size_t i = 0; i < info.size(); ++i) info[i] = BYTE(i);
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_ADAPTER_INFO, info));
  BYTE got[200] = {};
  ASSERT_EQ(api.GetAdapterInfo(0, reinterpret_cast<WYS_AdapterInfo*>(got)), 0u);
  EXPECT_EQ(std::vector<BYTE>(got, got + 200), info);

  ScriptCaps(3, 4);
  WYS_RadioCaps caps{};
  ASSERT_EQ(api.GetRadioCaps(0, &caps), 0u);
  EXPECT_EQ(caps.dwHardwareType, WYS_RADIO_HW_TALVEX);
  EXPECT_EQ(caps.dwExtraDataBytes, 3u);

  const struct {
    const char* what;
    DWORD status;
  } nulls[] = {
      {"GetStatistics", api.GetStatistics(0, nullptr)},
      {"GetCurrentDataRate", api.GetCurrentDataRate(0, nullptr)},
      {"GetRoamingCount", api.GetRoamingCount(0, nullptr)},
      {"GetMissedBeacons", api.GetMissedBeacons(0, nullptr)},
      {"GetPercentTransmitRetries", api.GetPercentTransmitRetries(0, nullptr)},
      {"GetMandatoryAP", api.GetMandatoryAP(0, nullptr)},
      {"GetChannel", api.GetChannel(0, nullptr)},
      {"GetAdapterInfo", api.GetAdapterInfo(0, nullptr)},
      {"GetRadioCaps", api.GetRadioCaps(0, nullptr)},
      {"GetCountryCode", api.GetCountryCode(0, nullptr)},
      {"GetRSSI", api.GetRSSI(0, nullptr)},
      {"GetSignalQuality", api.GetSignalQuality(0, nullptr)},
      {"GetTransmitRetries", api.GetTransmitRetries(0, nullptr)},
  };
  for (auto& n : nulls) EXPECT_EQ(n.status, WYSAPI_STATUS_INVALID_PARAMETER) << n.what;
}

TEST_F(RadioExports, CountryCodesAreWidenedWithinBothBuffers) {
  InitLevel4();
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_COUNTRY_CODE, {'D', 'E', 0, 0}));
  WCHAR code[3] = {1, 1, 1};
  ASSERT_EQ(api.GetCountryCode(0, code), 0u);
  EXPECT_EQ(std::u16string(code), u"DE");
  EXPECT_EQ(ApiRequests(WYS_API_GET_COUNTRY_CODE)[0].Capacity(), 4u);

  std::vector<BYTE> list(2048, 0);
  const char* codes = "US\0\0DE\0\0JP\0\0";
  std::memcpy(list.data(), codes, 12);
  list[2047] = 'Z';
  for (DWORD function : {WYS_API_GET_COUNTRY_CODE_LIST, WYS_API_GET_SUPERSET_COUNTRY_CODE_LIST}) {
    SCOPED_TRACE(function);
    auto call = function == WYS_API_GET_COUNTRY_CODE_LIST ? api.GetCountryCodeList : api.GetSuperSetCountryCodeList;
    ASSERT_TRUE(host.ApiReply(function, list));
    std::vector<WCHAR> out(2100, 0x7777);
    DWORD size = 2048;
    ASSERT_EQ(call(0, out.data(), &size), 0u);
    EXPECT_EQ(size, 2048u);  // not updated
    EXPECT_EQ(out[0], u'U');
    EXPECT_EQ(out[4], u'D');
    EXPECT_EQ(out[2047], u'Z');
    EXPECT_EQ(out[2048], 0x7777);  // the caller's buffer holds `size` units: nothing beyond
    EXPECT_EQ(ApiRequests(function).back().Capacity(), 2048u);

    // A small size bounds the answer and the units written alike.
    std::fill(out.begin(), out.end(), 0x7777);
    size = 6;
    ASSERT_EQ(call(0, out.data(), &size), 0u);
    EXPECT_EQ(out[4], u'D');
    EXPECT_EQ(out[6], 0x7777);
    EXPECT_EQ(ApiRequests(function).back().Capacity(), 6u);

    // A short answer is terminated after its bytes.
    ASSERT_TRUE(host.ApiReply(function, {'U', 'S', 0, 0, 'F', 'R'}));
    std::fill(out.begin(), out.end(), 0x7777);
    size = 100;
    ASSERT_EQ(call(0, out.data(), &size), 0u);
    EXPECT_EQ(out[5], u'R');
    EXPECT_EQ(out[6], 0);
    EXPECT_EQ(out[7], 0x7777);

    size = 3;
    EXPECT_EQ(call(0, out.data(), &size), WYSAPI_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(call(0, nullptr, &size), WYSAPI_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(call(0, out.data(), nullptr), WYSAPI_STATUS_INVALID_PARAMETER);
  }
}

}  // namespace
