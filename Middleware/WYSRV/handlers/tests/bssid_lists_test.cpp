// The BSSID list helpers in this process, over a scripted adapter channel: walking a list
// that the adapter answered (and not trusting it), one entry per network, and the two
// filters of the public API.
#include <gtest/gtest.h>

#include <cstring>

#include "handler_test_support.h"
#include "plat/byteorder.h"
#include "wysrv/bssid_lists.h"

namespace {

using htest::Bss;
using htest::BssidList;
using htest::Bytes;

// Answers every query of OID_802_11_BSSID_LIST with a fixed list (or a status).
class ListChannel : public wys::OidChannel {
 public:
  explicit ListChannel(Bytes list, DWORD status = 0) : list_(std::move(list)), status_(status) {}
  DWORD Query(DWORD oid, void* buffer, DWORD length, DWORD* done) override {
    ++queries;
    if (oid != OID_802_11_BSSID_LIST) return NDIS_STATUS_NOT_SUPPORTED;
    if (status_) return status_;
    if (list_.size() > length) {
      if (done) *done = DWORD(list_.size());
      return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    std::memcpy(buffer, list_.data(), list_.size());
    if (done) *done = DWORD(list_.size());
    return 0;
  }
  DWORD Set(DWORD, const void*, DWORD, DWORD*) override { return NDIS_STATUS_NOT_SUPPORTED; }
  int queries = 0;

 private:
  Bytes list_;
  DWORD status_;
};

NDIS_802_11_SSID Ssid(const std::string& s) {
  NDIS_802_11_SSID r{};
  r.SsidLength = ULONG(s.size());
  std::memcpy(r.Ssid, s.data(), s.size());
  return r;
}

// The SSIDs and RSSIs of a filtered list, in order.
std::vector<std::pair<std::string, LONG>> Entries(const BYTE* list, DWORD size) {
  std::vector<std::pair<std::string, LONG>> out;
  DWORD offsets[WYS_SCAN_MAX_ENTRIES];
  DWORD n = WalkBssidList(list, size, offsets);
  for (DWORD i = 0; i < n; ++i) {
    NDIS_WLAN_BSSID b;
    std::memcpy(&b, list + offsets[i], sizeof b);
    out.emplace_back(std::string(reinterpret_cast<const char*>(b.Ssid.Ssid), b.Ssid.SsidLength), b.Rssi);
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, LONG>>;

TEST(BssidWalk, StopsAtTheFirstEntryThatDoesNotFitAndAtTheLimit) {
  Bytes list = BssidList({{"a"}, {"b", 1, 1, -50, 2, 120}, {"c"}});
  DWORD offsets[WYS_SCAN_MAX_ENTRIES];
  EXPECT_EQ(WalkBssidList(list.data(), DWORD(list.size()), offsets), 3u);
  EXPECT_EQ(offsets[2], 4u + 104 + 120);
  // Cut short: the last entry does not lie inside the answered bytes.
  EXPECT_EQ(WalkBssidList(list.data(), DWORD(list.size()) - 1, offsets), 2u);
  // A length word below 104 ends the walk; one reaching past the list too.
  Bytes bad = list;
  plat::StoreLe32(bad.data() + 4 + 104, 100);
  EXPECT_EQ(WalkBssidList(bad.data(), DWORD(bad.size()), offsets), 1u);
  plat::StoreLe32(bad.data() + 4 + 104, 0xFFFFFFF0u);
  EXPECT_EQ(WalkBssidList(bad.data(), DWORD(bad.size()), offsets), 1u);
  // An item count larger than the entries present, and a list of 200 entries.
  plat::StoreLe32(list.data(), 1000);
  EXPECT_EQ(WalkBssidList(list.data(), DWORD(list.size()), offsets), 3u);
  std::vector<Bss> many(200, Bss{"x"});
  Bytes big = BssidList(many);
  EXPECT_EQ(WalkBssidList(big.data(), DWORD(big.size()), offsets), WYS_SCAN_MAX_ENTRIES);
}

TEST(BssidReduce, KeepsTheFirstPlaceOfANetworkWithItsStrongestEntry) {
  // Two access points of "home" (-60, then -50), one ad-hoc "home", "work", then a weaker
  // and an equally strong "work".
  Bytes list = BssidList({{"home", 1, 1, -60, 1},
                          {"work", 1, 1, -70, 2},
                          {"home", 1, 1, -50, 3},
                          {"home", 0, 1, -40, 4},
                          {"work", 1, 1, -80, 5},
                          {"work", 1, 1, -70, 6}});
  DWORD offsets[WYS_SCAN_MAX_ENTRIES];
  DWORD n = WalkBssidList(list.data(), DWORD(list.size()), offsets);
  n = ReduceToNetworks(list.data(), offsets, n);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(BssidEntryRssi(list.data() + offsets[0]), -50);  // "home" at the first place
  EXPECT_EQ(list[offsets[0] + 9], 3);                        // the -50 access point
  EXPECT_EQ(list[offsets[1] + 9], 2);                        // "work": the earlier of two -70
  EXPECT_EQ(BssidEntryMode(list.data() + offsets[2]), DWORD(Ndis802_11IBSS));
}

TEST(BssidDedupe, KeepsTheSurvivorsInTheirOwnOrder) {
  Bytes list = BssidList({{"a", 1, 1, -60}, {"b", 1, 1, -70}, {"a", 1, 1, -50}, {"b", 1, 1, -70}});
  EXPECT_EQ(DedupeBssidList(list.data(), DWORD(list.size())), 2u);
  EXPECT_EQ(BssidListCount(list.data()), 2u);
  EXPECT_EQ(Entries(list.data(), DWORD(list.size())), (Pairs{{"b", -70}, {"a", -50}}));
}

TEST(BssidFilter, ExclusionFlagsDropTheNamedKindsAfterDeduplication) {
  Bytes list = BssidList({{"infra-b", 1, Ndis802_11DS, -60},
                          {"infra-b", 1, Ndis802_11DS, -40},
                          {"adhoc-g", 0, Ndis802_11OFDM24, -50},
                          {"infra-a", 1, Ndis802_11OFDM5, -55},
                          {"infra-g", 1, Ndis802_11OFDM24, -65, 1, 140}});
  struct Case {
    DWORD flags;
    Pairs expected;
  } cases[] = {
      {0, {{"infra-b", -40}, {"adhoc-g", -50}, {"infra-a", -55}, {"infra-g", -65}}},
      {KAPI_SSID_FILTER_EXCLUDE_ADHOC, {{"infra-b", -40}, {"infra-a", -55}, {"infra-g", -65}}},
      {KAPI_SSID_FILTER_EXCLUDE_INFRASTRUCTURE, {{"adhoc-g", -50}}},
      {KAPI_SSID_FILTER_EXCLUDE_80211b, {{"adhoc-g", -50}, {"infra-a", -55}, {"infra-g", -65}}},
      {KAPI_SSID_FILTER_EXCLUDE_80211a, {{"infra-b", -40}, {"adhoc-g", -50}, {"infra-g", -65}}},
      {KAPI_SSID_FILTER_EXCLUDE_80211g, {{"infra-b", -40}, {"infra-a", -55}}},
      {KAPI_SSID_FILTER_EXCLUDE_ADHOC | KAPI_SSID_FILTER_EXCLUDE_INFRASTRUCTURE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ListChannel adapter(list);
    Bytes buffer(WYS_SCAN_LIST_SIZE, 0xCC);
    DWORD status = 1;
    DWORD bytes = GetFilteredBssidList(&status, buffer.data(), DWORD(buffer.size()), c.flags, &adapter);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(adapter.queries, 1);
    EXPECT_EQ(Entries(buffer.data(), DWORD(buffer.size())), c.expected);
    EXPECT_EQ(BssidListCount(buffer.data()), DWORD(c.expected.size()));
    if (c.expected.empty()) {
      EXPECT_EQ(bytes, 124u);
    }
  }
}

TEST(BssidFilter, AFailedQueryLeavesAnEmptyListAndItsStatus) {
  ListChannel adapter({}, NDIS_STATUS_ADAPTER_NOT_READY);
  Bytes buffer(WYS_SCAN_LIST_SIZE, 0xCC);
  DWORD status = 0;
  EXPECT_EQ(GetFilteredBssidList(&status, buffer.data(), DWORD(buffer.size()), 0, &adapter), 124u);
  EXPECT_EQ(status, DWORD(NDIS_STATUS_ADAPTER_NOT_READY));
  EXPECT_EQ(BssidListCount(buffer.data()), 0u);
  // Without an adapter channel at all.
  EXPECT_EQ(GetBssidListForSsid(&status, buffer.data(), DWORD(buffer.size()), Ssid("a"), 1, nullptr), 124u);
  EXPECT_EQ(status, WYS_STATUS_FAILURE);
  EXPECT_EQ(BssidListCount(buffer.data()), 0u);
}

TEST(BssidForSsid, KeepsEveryEntryOfThatSsidAndMode) {
  Bytes list = BssidList({{"net", 1, 1, -60, 1}, {"net", 0, 1, -50, 2}, {"other", 1, 1, -40, 3},
                          {"net", 1, 1, -70, 4}, {"ne", 1, 1, -20, 5}});
  ListChannel adapter(list);
  Bytes buffer(WYS_SCAN_LIST_SIZE, 0);
  DWORD status = 1;
  EXPECT_EQ(GetBssidListForSsid(&status, buffer.data(), DWORD(buffer.size()), Ssid("net"), 1, &adapter), 4u + 208);
  EXPECT_EQ(Entries(buffer.data(), DWORD(buffer.size())), (Pairs{{"net", -60}, {"net", -70}}));
  EXPECT_EQ(GetBssidListForSsid(&status, buffer.data(), DWORD(buffer.size()), Ssid("net"), 0, &adapter), 4u + 104);
  // An SSID record or entry longer than 32 bytes matches nothing.
  NDIS_802_11_SSID tooLong = Ssid("net");
  tooLong.SsidLength = 40;
  EXPECT_EQ(GetBssidListForSsid(&status, buffer.data(), DWORD(buffer.size()), tooLong, 1, &adapter), 124u);
}

}  // namespace
