// The scan lists from a client process, over the test radio's BSSID list: the network list
// with one entry per SSID and mode (the strongest), filtered by the options and cut to the
// caller's room; the access points of the current SSID; the public API's filtered lists.
#include <gtest/gtest.h>

#include <cstring>

#include "handler_test_support.h"
#include "plat/byteorder.h"
#include "wys/api_records.h"
#include "wys/service_codes.h"

namespace {

using htest::Api;
using htest::ApiResult;
using htest::Bss;
using htest::BssidList;
using htest::Bytes;
using htest::BytesOf;
using htest::EntryRssi;
using htest::EntrySsid;
using htest::Words;

// The idle profile, current while the connection manager has chosen nothing, has the SSID
// of the 32 characters U+0001 to U+0020.
std::string IdleSsid() {
  std::string s;
  for (char c = 1; c <= 32; ++c) s.push_back(c);
  return s;
}

class ScanListTest : public htest::HandlerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start());
    h_ = Open();
    ASSERT_NE(h_, INVALID_HANDLE_VALUE);
  }
  void Script(const std::vector<Bss>& entries) {
    ASSERT_TRUE(htest::SetReply(false, OID_802_11_BSSID_LIST, 0, BssidList(entries)));
  }
  void SetOptions(DWORD ap, DWORD adhoc, DWORD band) {
    WYS_Options o{};
    wys::FillDefaultOptions(&o);
    o.dwAPNetworks = ap;
    o.dwAdHocNetworks = adhoc;
    o.dwRFBand = band;
    ASSERT_EQ(Api(h_, WYS_API_SET_OPTIONS, BytesOf(o)).status, 0u);
  }
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

TEST_F(ScanListTest, TheNetworkListKeepsTheStrongestEntryOfEachNetwork) {
  SetOptions(1, 1, WYS_BAND_ALL);
  Script({{"home", 1, Ndis802_11DS, -60, 1},
          {"home", 1, Ndis802_11DS, -50, 2},
          {"office", 1, Ndis802_11OFDM24, -70, 3, 120},
          {"home", 0, Ndis802_11DS, -40, 4},
          {"office", 1, Ndis802_11OFDM24, -70, 5}});
  ApiResult r = Api(h_, WYS_API_GET_NETWORK_LIST, {}, 4096);
  ASSERT_EQ(r.status, 0u);
  const DWORD total = 3 * 104 + 24;
  EXPECT_EQ(r.Function(), 9u);
  EXPECT_EQ(r.TotalLength(), total);
  EXPECT_EQ(r.DataLength(), 3 * 104u);
  EXPECT_EQ(r.bytes, total + 24);
  EXPECT_EQ(EntrySsid(r, 0), "home");
  EXPECT_EQ(EntryRssi(r, 0), -50);  // the -50 access point took the first one's place
  EXPECT_EQ(r.Data()[9], 2);
  EXPECT_EQ(EntrySsid(r, 1), "office");
  EXPECT_EQ(r.Data()[104 + 9], 3);  // equal RSSI: the earlier one
  EXPECT_EQ(r.DataWord(104), 104u);  // its 120 bytes cut to 104, and its length word with them
  EXPECT_EQ(EntrySsid(r, 2), "home");
  EXPECT_EQ(EntryRssi(r, 2), -40);  // the ad-hoc network of the same SSID is another network
}

TEST_F(ScanListTest, TheNetworkListIsCutToTheCallersRoom) {
  SetOptions(1, 1, WYS_BAND_ALL);
  Script({{"a"}, {"b"}, {"c"}, {"d"}, {"e"}});
  const DWORD total = 5 * 104 + 24;
  // Too little room for one entry: the size first.
  ApiResult size = Api(h_, WYS_API_GET_NETWORK_LIST, {}, 24);
  EXPECT_EQ(size.status, WYS_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(size.bytes, total);
  EXPECT_EQ(Api(h_, WYS_API_GET_NETWORK_LIST, {}, 127).status, WYS_STATUS_BUFFER_TOO_SMALL);
  // Room for one: one entry, the total telling the whole size.
  ApiResult one = Api(h_, WYS_API_GET_NETWORK_LIST, {}, 128);
  ASSERT_EQ(one.status, 0u);
  EXPECT_EQ(one.TotalLength(), 544u);
  EXPECT_EQ(one.DataLength(), 104u);
  EXPECT_EQ(one.bytes, 568u);
  EXPECT_EQ(EntrySsid(one, 0), "a");
  // Room for two and a half: two.
  ApiResult two = Api(h_, WYS_API_GET_NETWORK_LIST, {}, 24 + 260);
  ASSERT_EQ(two.status, 0u);
  EXPECT_EQ(two.DataLength(), 208u);
  EXPECT_EQ(Bytes(two.answer.begin() + 24 + 208, two.answer.end()), Bytes(52, 0));
  // Asked again with the total: all five.
  ApiResult all = Api(h_, WYS_API_GET_NETWORK_LIST, {}, total);
  ASSERT_EQ(all.status, 0u);
  EXPECT_EQ(all.DataLength(), 5 * 104u);
  EXPECT_EQ(EntrySsid(all, 4), "e");
}

TEST_F(ScanListTest, TheOptionsChooseTheNetworksShown) {
  Script({{"infra-b", 1, Ndis802_11DS},
          {"infra-a", 1, Ndis802_11OFDM5},
          {"infra-g", 1, Ndis802_11OFDM24},
          {"adhoc-b", 0, Ndis802_11DS},
          {"auto", 2, Ndis802_11DS},
          {"fh", 1, Ndis802_11FH}});
  struct Case {
    DWORD ap, adhoc, band;
    std::vector<std::string> shown;
  } cases[] = {
      {1, 1, WYS_BAND_ALL, {"infra-b", "infra-a", "infra-g", "adhoc-b"}},
      {1, 0, WYS_BAND_ALL, {"infra-b", "infra-a", "infra-g"}},
      {0, 1, WYS_BAND_ALL, {"adhoc-b"}},
      {1, 1, WYS_BAND_24GHZ, {"infra-b", "adhoc-b"}},
      {1, 1, WYS_BAND_5GHZ, {"infra-a"}},
      {1, 1, WYS_BAND_24GHZ_ALT, {"infra-g"}},
      {0, 0, WYS_BAND_ALL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ap << c.adhoc << c.band);
    SetOptions(c.ap, c.adhoc, c.band);
    ApiResult r = Api(h_, WYS_API_GET_NETWORK_LIST, {}, 4096);
    ASSERT_EQ(r.status, 0u);
    std::vector<std::string> shown;
    for (DWORD i = 0; i < r.DataLength() / 104; ++i) shown.push_back(EntrySsid(r, i));
    EXPECT_EQ(shown, c.shown);
    if (c.shown.empty()) {
      EXPECT_EQ(r.TotalLength(), 24u);
      EXPECT_EQ(r.bytes, 48u);
    }
  }
}

TEST_F(ScanListTest, AccessPointsAndPeersOfTheCurrentSsid) {
  const std::string idle = IdleSsid();
  Script({{idle, 1, Ndis802_11DS, -60, 1},
          {"other", 1, Ndis802_11DS, -50, 2},
          {idle, 1, Ndis802_11OFDM24, -55, 3},
          {idle, 0, Ndis802_11DS, -40, 4}});
  // The current profile is infrastructure: its access points, every one of them.
  ApiResult aps = Api(h_, WYS_API_GET_AP_LIST, {}, 4096);
  ASSERT_EQ(aps.status, 0u);
  EXPECT_EQ(aps.Function(), 10u);
  ASSERT_EQ(aps.DataLength(), 208u);
  EXPECT_EQ(aps.Data()[9], 1);
  EXPECT_EQ(aps.Data()[104 + 9], 3);
  // Its peers are not asked for.
  EXPECT_EQ(Api(h_, WYS_API_GET_PEER_LIST, {}, 4096).status, WYS_STATUS_FAILURE);

  // The public API's list of that SSID in a mode (SSID length 0: the current profile's).
  DWORD session = htest::OpenSession(h_, WYS_SESSION_MODE_STAT, u"Lists");
  ASSERT_NE(session, 0u);
  ApiResult current = Api(h_, WYS_API_GET_AP_PEER_LIST, Words({1, 0}, Bytes(32)), WYS_SCAN_ANSWER_SIZE, session);
  ASSERT_EQ(current.status, 0u);
  EXPECT_EQ(current.Session(), session);
  EXPECT_EQ(current.Function(), 63u);
  EXPECT_EQ(current.TotalLength(), 2 * 104u + 24);
  EXPECT_EQ(current.bytes, 2 * 104u + 24);
  Bytes other(32, 0);
  std::memcpy(other.data(), "other", 5);
  ApiResult named = Api(h_, WYS_API_GET_AP_PEER_LIST, Words({1, 5}, other), WYS_SCAN_ANSWER_SIZE);
  ASSERT_EQ(named.status, 0u);
  EXPECT_EQ(named.DataLength(), 104u);
  EXPECT_EQ(EntrySsid(named, 0), "other");
  EXPECT_EQ(Api(h_, WYS_API_GET_AP_PEER_LIST, Words({0, 5}, other), WYS_SCAN_ANSWER_SIZE).DataLength(), 0u);
}

TEST_F(ScanListTest, TheFilteredListOfThePublicApi) {
  Script({{"b", 1, Ndis802_11DS, -70}, {"b", 1, Ndis802_11DS, -65}, {"a", 1, Ndis802_11OFDM5, -60},
          {"g", 0, Ndis802_11OFDM24, -50}});
  struct Case {
    DWORD flags;
    std::vector<std::string> shown;
  } cases[] = {
      {0, {"b", "a", "g"}},
      {KAPI_SSID_FILTER_EXCLUDE_ADHOC, {"b", "a"}},
      {KAPI_SSID_FILTER_EXCLUDE_80211b | KAPI_SSID_FILTER_EXCLUDE_80211a, {"g"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ApiResult r = Api(h_, WYS_API_GET_SSID_LIST, Words({c.flags}), WYS_SCAN_ANSWER_SIZE);
    ASSERT_EQ(r.status, 0u);
    std::vector<std::string> shown;
    for (DWORD i = 0; i < r.DataLength() / 104; ++i) shown.push_back(EntrySsid(r, i));
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(r.bytes, r.DataLength() + 24);
  }
  ApiResult r = Api(h_, WYS_API_GET_SSID_LIST, Words({0}), WYS_SCAN_ANSWER_SIZE);
  EXPECT_EQ(EntryRssi(r, 0), -65);
}

TEST_F(ScanListTest, AFailedOrMalformedListIsAnsweredEmpty) {
  // The radio refuses the query: an empty list, answered with success.
  ASSERT_TRUE(htest::SetReply(false, OID_802_11_BSSID_LIST, NDIS_STATUS_FAILURE));
  for (DWORD f : {WYS_API_GET_NETWORK_LIST, WYS_API_GET_AP_LIST}) {
    ApiResult r = Api(h_, f, {}, 24);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.TotalLength(), 24u);
  }
  EXPECT_EQ(Api(h_, WYS_API_GET_SSID_LIST, Words({0}), WYS_SCAN_ANSWER_SIZE).TotalLength(), 24u);
  // A list whose count claims more entries than it carries, with an entry whose length
  // reaches past the answer: only the whole entries before it are shown.
  Bytes list = BssidList({{"one"}, {"two"}, {"three"}});
  DWORD claims = 50, tooLong = 5000;
  plat::StoreLe32(list.data(), claims);
  plat::StoreLe32(list.data() + 4 + 208, tooLong);
  ASSERT_TRUE(htest::SetReply(false, OID_802_11_BSSID_LIST, 0, list));
  ApiResult r = Api(h_, WYS_API_GET_NETWORK_LIST, {}, 4096);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.DataLength(), 208u);
  EXPECT_EQ(Api(h_, WYS_API_GET_SSID_LIST, Words({0}), WYS_SCAN_ANSWER_SIZE).DataLength(), 208u);
}

TEST_F(ScanListTest, AScanGoesToTheRadio) {
  ASSERT_TRUE(htest::SetReply(true, OID_802_11_BSSID_LIST_SCAN, 0));
  EXPECT_EQ(Api(h_, WYS_API_SET_SCAN).status, 0u);
  auto sets = htest::RadioSets();
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.back(), std::make_pair(DWORD(OID_802_11_BSSID_LIST_SCAN), 0u));
  // The radio's refusal is the answer.
  ASSERT_TRUE(htest::SetReply(true, OID_802_11_BSSID_LIST_SCAN, NDIS_STATUS_ADAPTER_NOT_READY));
  EXPECT_EQ(Api(h_, WYS_API_SET_SCAN).status, DWORD(NDIS_STATUS_ADAPTER_NOT_READY));
}

}  // namespace
