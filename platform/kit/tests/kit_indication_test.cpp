// The adapter's media-specific indications on a connected port: MIC failures (the failure
// report to the access point, the statuses, countermeasures) and PMKID candidate lists, and
// records that are short, unknown or lie about their lengths.
#include <gtest/gtest.h>

#include <algorithm>

#include "kit_bench_fixture.h"
#include "kit_test_fixture.h"
#include "plat/ackit_system.h"
#include "plat/ndis_80211.h"
#include "plat/ndis_host.h"
#include "plat/ndis_status.h"

namespace {

using kittest::Bytes;
using kittest::KitAir;
using plat::air::Security;

void put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i)));
}

// {status type 0, requests {u32 length, BSSID, 2 bytes, u32 flags}...}.
Bytes authentication(std::initializer_list<std::pair<uint32_t, uint32_t>> requests) {
  Bytes r;
  put32(&r, Ndis802_11StatusType_Authentication);
  for (auto [length, flags] : requests) {
    const size_t start = r.size();
    put32(&r, length);
    r.insert(r.end(), {0x02, 0, 0, 0, 0, 0x01, 0, 0});
    put32(&r, flags);
    while (r.size() - start < length && length < 64) r.push_back(0);
  }
  return r;
}

// {status type 2, version 1, count, candidates {BSSID, 2 bytes, u32 flags}}.
Bytes candidates(uint32_t count, std::initializer_list<std::pair<uint8_t, bool>> entries) {
  Bytes r;
  put32(&r, Ndis802_11StatusType_PMKID_CandidateList);
  put32(&r, 1);
  put32(&r, count);
  for (auto [last, preauth] : entries) {
    r.insert(r.end(), {0x02, 0, 0, 0, 0, last, 0, 0});
    put32(&r, preauth ? NDIS_802_11_PMKID_CANDIDATE_PREAUTH_ENABLED : 0);
  }
  return r;
}

class KitIndications : public KitAir {
 protected:
  void connect() {
    startPsk(Security::Wpa2Psk, "indication phrase", "indication phrase");
    ASSERT_TRUE(waitFor([&] { return connected(); }));
  }
  void indicate(const Bytes& record) {
    adapter_->miniport()->IndicateStatus(NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, record);
    plat::ndis::WaitIdle();  // the port has it queued before anything asked after this
  }
  std::vector<plat::kit::PmkidCandidate> pmkidCandidates() {
    std::vector<plat::kit::PmkidCandidate> out;
    EXPECT_EQ(plat::kit::PortPmkidCandidates(service_->port(), &out), AC_OK);
    return out;
  }
  uint32_t reports() {
    return adapter_->locked([&] { return air_->station().micFailureReports; });
  }
};

// A MIC failure the adapter reports sends the failure report, signed, to the access point
// (which takes it) and reports the first failure; one under the group key says so in the
// report; the second within 60 s starts the countermeasures.
TEST_F(KitIndications, MicFailuresAreReportedToTheAccessPoint) {
  connect();
  indicate(authentication({{16, NDIS_802_11_AUTH_REQUEST_PAIRWISE_ERROR}}));
  ASSERT_TRUE(waitFor([&] { return service_->sawStatus(AC_PORT_STATUS_RSN_FIRST_MIC_FAILURE) && reports() == 1; }));
  EXPECT_EQ(service_->state(), uint32_t(AC_PORT_STATE_AUTHENTICATED));
  indicate(authentication({{16, NDIS_802_11_AUTH_REQUEST_GROUP_ERROR}}));
  ASSERT_TRUE(waitFor([&] { return service_->sawStatus(AC_PORT_STATUS_RSN_COUNTERMEASURES_START) && reports() == 2; }));
  EXPECT_EQ(service_->state(), uint32_t(AC_PORT_STATE_UNAUTHENTICATED));
  const auto view = adapter_->locked([&] { return air_->station(); });
  EXPECT_EQ(view.groupMicFailureReports, 1u);
  EXPECT_EQ(view.micMismatches, 0u);
}

// Records the port must not act on: nothing reported, nothing sent. A well-formed record
// after them still counts, so the port read past none of them.
TEST_F(KitIndications, MalformedOrForeignRecordsAreIgnored) {
  connect();
  struct Case {
    const char* name;
    Bytes record;
  };
  Bytes cutShort = authentication({{16, NDIS_802_11_AUTH_REQUEST_PAIRWISE_ERROR}});
  cutShort.pop_back();
  Bytes unknownType;
  put32(&unknownType, 7);
  put32(&unknownType, 16);
  const Case cases[] = {
      {"empty", {}},
      {"shorter than its type", {0, 0}},
      {"type only", authentication({})},
      {"request length zero", authentication({{0, NDIS_802_11_AUTH_REQUEST_PAIRWISE_ERROR}})},
      {"request length past the record", authentication({{64, NDIS_802_11_AUTH_REQUEST_PAIRWISE_ERROR}})},
      {"request cut short", cutShort},
      {"re-authentication request", authentication({{16, NDIS_802_11_AUTH_REQUEST_REAUTH}})},
      {"key update request", authentication({{16, NDIS_802_11_AUTH_REQUEST_KEYUPDATE}})},
      {"unknown status type", unknownType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    indicate(c.record);
  }
  // Two requests in one record: the second is a MIC failure.
  indicate(authentication({{16, NDIS_802_11_AUTH_REQUEST_REAUTH}, {16, NDIS_802_11_AUTH_REQUEST_PAIRWISE_ERROR}}));
  // The report goes out before the status, and reaches the access point after it: wait for
  // both, then for the adapter to be idle, so that a report sent for an earlier record would
  // have arrived too.
  ASSERT_TRUE(waitFor([&] { return service_->sawStatus(AC_PORT_STATUS_RSN_FIRST_MIC_FAILURE) && reports() >= 1; }));
  plat::ndis::WaitIdle();
  EXPECT_EQ(reports(), 1u);
  auto statuses = service_->statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), uint32_t(AC_PORT_STATUS_RSN_FIRST_MIC_FAILURE)), 1);
  EXPECT_FALSE(service_->sawStatus(AC_PORT_STATUS_RSN_COUNTERMEASURES_START));
}

// The port keeps the last candidate list: as many as the record holds, the
// pre-authentication flag of each; a new list replaces the old, an empty one clears it.
TEST_F(KitIndications, PmkidCandidatesAreKeptByThePort) {
  connect();
  EXPECT_TRUE(pmkidCandidates().empty());
  indicate(candidates(3, {{1, true}, {2, false}, {3, true}}));
  ASSERT_TRUE(waitFor([&] { return pmkidCandidates().size() == 3; }));
  auto list = pmkidCandidates();
  EXPECT_EQ(list[0].bssid[5], 1);
  EXPECT_TRUE(list[0].preauthentication);
  EXPECT_EQ(list[1].bssid[5], 2);
  EXPECT_FALSE(list[1].preauthentication);
  EXPECT_TRUE(list[2].preauthentication);
  // A count beyond the record: the entries it holds.
  indicate(candidates(1000, {{9, false}}));
  ASSERT_TRUE(waitFor([&] { return pmkidCandidates().size() == 1; }));
  EXPECT_EQ(pmkidCandidates()[0].bssid[5], 9);
  indicate(candidates(0, {}));
  ASSERT_TRUE(waitFor([&] { return pmkidCandidates().empty(); }));
  // A list too short for its header changes nothing.
  indicate(candidates(2, {{4, false}, {5, false}}));
  ASSERT_TRUE(waitFor([&] { return pmkidCandidates().size() == 2; }));
  indicate(Bytes{2, 0, 0, 0, 1, 0});
  EXPECT_EQ(pmkidCandidates().size(), 2u);
  std::vector<plat::kit::PmkidCandidate> none;
  EXPECT_EQ(plat::kit::PortPmkidCandidates(0x7777, &none), AC_ERR_NO_ITEM);
}

}  // namespace
