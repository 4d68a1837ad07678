// Profile choice in the test's own process: the usability check and its reasons, the
// start-up profile, the candidate test, the scan list read for roaming, and the roaming
// iterator over scripted scan lists with its 4000 ms wait on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cm_fixture.h"
#include "kvtest/wait.h"
#include "plat/byteorder.h"
#include "plat/ndis.h"
#include "wys/api_records.h"
#include "wys/radio_oids.h"
#include "wysrv/bssid_lists.h"
#include "wysrv/cm_parts.h"
#include "wysrv/connection_manager.h"
#include "wysrv/profile_selection.h"
#include "wysrv/service_radio.h"

namespace {

using cmtest::Bss;
using cmtest::Bytes;
using cmtest::Word;

// Profiles are compared by the text of their ID, so a test can match a copy the service handed out
// against the one Add returned, whatever other fields have changed since.
std::u16string Guid(const WYS_Profile& p) { return cmtest::Text(p.pszProfileID, WYS_GUID_TEXT_LEN); }

// ---- The usability check on the TALVEX radio ---------------------------------------------------

class CheckProfileTest : public cmtest::CmFixture {};

// Each case starts from a fresh profile, and the table fixes which refusal wins when several
// apply. A profile both disabled and cancelled reports 4, not 5, and the untouched one gets as far
// as the country check and reports 8.
TEST_F(CheckProfileTest, ReasonsInOrder) {
  struct Case {
    const char* name;
    void (*change)(WYS_Profile&);
    BOOL usable;
    DWORD reason;
  };
  const Case cases[] = {
      {"disabled", [](WYS_Profile& p) { p.dwFlags &= ~WYS_PROFILE_FLAG_ENABLED; }, FALSE, 4},
      {"disabled and cancelled", [](WYS_Profile& p) { p.dwFlags = WYS_PROFILE_FLAG_CANCELLED; }, FALSE, 4},
      {"cancelled", [](WYS_Profile& p) { p.dwFlags |= WYS_PROFILE_FLAG_CANCELLED; }, FALSE, 5},
      {"802.11d on, no country acquired", [](WYS_Profile&) {}, FALSE, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WYS_Profile p = cmtest::NewProfile(u"P", u"Net");
    c.change(p);
    // 99 is none of the expected reasons, so a call that returns without writing the reason fails
    // the comparison below.
    DWORD reason = 99;
    EXPECT_EQ(CheckProfile(&p, &reason), c.usable);
    EXPECT_EQ(reason, c.reason);
  }
  DWORD reason = 99;
  // A null profile is refused with reason 0, the same reason a usable profile gets. Callers must
  // therefore go by the return value and not by the reason alone.
  EXPECT_FALSE(CheckProfile(nullptr, &reason));
  EXPECT_EQ(reason, 0u);
  // The idle profile passes while no country is acquired, the state in which the ordinary profile
  // above is refused with 8.
  WYS_Profile idle{};
  ASSERT_TRUE(Store().CopyIdleProfile(&idle));
  EXPECT_TRUE(CheckProfile(&idle, &reason));
  EXPECT_EQ(reason, 0u);

  // 802.11d off with a country the radio does not list: a regulatory refusal.
  SetOptions([](WYS_Options& o) { o.b802_11d = 0; });
  WYS_Profile p = cmtest::NewProfile(u"P", u"Net");
  EXPECT_FALSE(CheckProfile(&p, &reason));
  EXPECT_EQ(reason, 7u);
}

// The country list, country code and frequency list are all scripted before the bind and the
// acquisition run. The profile is built like the one refused with 8 in the previous test, so the
// acquired country is what makes it usable.
TEST_F(CheckProfileTest, UsableOnceTheRadioAcquiredTheCountry) {
  channel_.Answer(OID_TALVEX_COUNTRY_LIST, Bytes{0, 'U', 'S', 0});
  channel_.Answer(OID_TALVEX_COUNTRY_CODE, Bytes{'U', 'S', 0, 0});
  // One channel word followed by zeros up to 256 bytes, so the radio offers a single channel and
  // the band check further down has nothing else to match.
  Bytes channels = Word(2412000);
  channels.resize(256, 0);
  channel_.Answer(OID_TALVEX_FREQUENCY_LIST, channels);
  ServiceRadioOnBind(ctx_.get());
  ASSERT_EQ(ServiceRadioAcquireCountry(ctx_.get(), FALSE), 0u);
  WYS_Profile p = cmtest::NewProfile(u"P", u"Net");
  DWORD reason = 99;
  EXPECT_TRUE(CheckProfile(&p, &reason));
  EXPECT_EQ(reason, 0u);
  // A 5 GHz-only profile has no acquired channel in its band.
  p.dwBandMask = WYS_BAND_5GHZ;
  EXPECT_FALSE(CheckProfile(&p, &reason));
  EXPECT_EQ(reason, 7u) << "a country is acquired, so the refusal is regulatory";
}

TEST_F(CheckProfileTest, StartupProfileIsTheEnabledCurrentOne) {
  WYS_Profile none{};
  EXPECT_FALSE(GetStartupProfile(&none)) << "CurrentProfileUID is empty";
  const WYS_Profile p = Add(cmtest::NewProfile(u"Home", u"HomeNet"));
  ASSERT_TRUE(Store().SetCurrentProfile(&p));
  WYS_Profile out{};
  ASSERT_TRUE(GetStartupProfile(&out));
  EXPECT_EQ(Guid(out), Guid(p));
  {
    // The list lock spans both the lookup and the change, because FindProfileByGuid returns a
    // pointer to the store's own entry, which must stay valid until DisableProfile is done with
    // it.
    std::lock_guard<std::recursive_mutex> lock(Store().ListLock());
    Store().DisableProfile(Store().FindProfileByGuid(p.pszProfileID));
  }
  EXPECT_FALSE(GetStartupProfile(&out));
}

// ---- Candidates --------------------------------------------------------------------------------

bool g_cached = false;
// The answer comes from a global, so a case can switch it without installing the parts again.
BOOL Cached(const WYS_Profile*) { return g_cached ? TRUE : FALSE; }

class CandidateTest : public cmtest::CmFixture {
 protected:
  CandidateTest() : CmFixture(WYS_RADIO_TYPE_MORAVEL) {}
  // The base fixture is set up before the credential part is installed, and TearDown undoes the
  // two in reverse. Without the reset to null there, later tests in this process would still be
  // answered by Cached.
  void SetUp() override {
    CmFixture::SetUp();
    WysCmParts parts{};
    parts.HasCachedCredentials = Cached;
    WysSetCmParts(&parts);
  }
  void TearDown() override {
    WysSetCmParts(nullptr);
    CmFixture::TearDown();
  }
};

// The two ways of asking react to cached credentials in opposite directions. With the prompt flag
// a profile is a candidate only when something is cached; with WYS_CACHE_PROMPT_CONNECT it is one
// only when nothing is.
TEST_F(CandidateTest, CachedCredentialsAndTokenPasswords) {
  struct Case {
    const char* name;
    void (*change)(WYS_Profile&);
    bool cached;
    BOOL candidate;
  };
  const Case cases[] = {
      {"plain", [](WYS_Profile&) {}, false, TRUE},
      {"asks at run time, nothing cached", [](WYS_Profile& p) { p.dwFlags |= WYS_PROFILE_FLAG_PROMPT; }, false, FALSE},
      {"asks at run time, cached", [](WYS_Profile& p) { p.dwFlags |= WYS_PROFILE_FLAG_PROMPT; }, true, TRUE},
      {"asks at connect, cached", [](WYS_Profile& p) { p.dwCacheOpts = WYS_CACHE_PROMPT_CONNECT; }, true, FALSE},
      {"asks at connect, nothing cached", [](WYS_Profile& p) { p.dwCacheOpts = WYS_CACHE_PROMPT_CONNECT; }, false,
       TRUE},
      {"token password",
       [](WYS_Profile& p) {
         p.dwAuthentication = WYS_AUTH_EAP_GTC;
         p.dwTokenPassword = 1;
       },
       false, FALSE},
      {"disabled", [](WYS_Profile& p) { p.dwFlags &= ~WYS_PROFILE_FLAG_ENABLED; }, false, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_cached = c.cached;
    WYS_Profile p = cmtest::NewProfile(u"C", u"CNet");
    // Cleared before the change runs, so that only the case itself decides the cache option.
    p.dwCacheOpts = 0;
    c.change(p);
    EXPECT_EQ(IsProfileCandidate(&p), c.candidate);
  }
  g_cached = false;
}

// ---- Roaming --------------------------------------------------------------------------------------

class RoamingTest : public cmtest::CmFixture {
 protected:
  RoamingTest() : CmFixture(WYS_RADIO_TYPE_MORAVEL) {}
  void SetUp() override {
    CmFixture::SetUp();
    // The roaming position outlives a single call, so without this a test would continue the cycle
    // the previous one left half walked.
    ResetRoaming();
  }

  // The next choice, with the virtual clock moved on while it waits.
  WYS_Profile Next() {
    // The result of the wait is dropped. If no profile is given, out stays zeroed and the ID
    // comparison in the test fails. Steps of 1000 ms pass the 4000 ms scan wait in about four
    // moves of the clock.
    WYS_Profile out{};
    kvtest::RunAdvancing([&] { return NextProfileToTry(ctx_.get(), &out) ? 1u : 0u; }, 1000);
    return out;
  }
  int Scans() {
    int n = 0;
    // Only set requests count, since the set is what starts a scan. The total runs from the start
    // of the recording, so tests compare it with 1 and then 2, not with a difference.
    for (const auto& c : channel_.Calls()) n += c.set && c.oid == OID_802_11_BSSID_LIST_SCAN;
    return n;
  }
  // Profiles take their order from the sequence of adding, the first being 0, and the returned
  // copies keep that sequence. Name and SSID are the same text.
  std::vector<WYS_Profile> AddNetworks(std::initializer_list<const char16_t*> ssids) {
    std::vector<WYS_Profile> added;
    for (const char16_t* ssid : ssids) added.push_back(Add(cmtest::NewProfile(ssid, ssid)));
    return added;
  }
};

TEST_F(RoamingTest, SeenNetworksFirstThenTheOthersThenANewScan) {
  const auto p = AddNetworks({u"Alpha", u"Bravo", u"Charlie"});
  // The radio lists Charlie before Bravo, the reverse of the profile order. Bravo is still
  // expected first: the scan decides which profiles are seen, and the profile order decides among
  // them. Alpha, which is not listed, comes last.
  channel_.Answer(OID_802_11_BSSID_LIST, cmtest::BssidList({{"Charlie"}, {"Bravo"}, {"Bravo", 0}}));

  EXPECT_EQ(Guid(Next()), Guid(p[1]));
  EXPECT_EQ(Scans(), 1);
  EXPECT_EQ(Guid(Next()), Guid(p[2]));
  EXPECT_EQ(Guid(Next()), Guid(p[0]));
  EXPECT_EQ(Scans(), 1);
  // Every profile was given since the scan: the next choice scans again.
  EXPECT_EQ(Guid(Next()), Guid(p[1]));
  EXPECT_EQ(Scans(), 2);

  // The not-seen marks of the listed profiles.
  WYS_Profile listed{};
  ASSERT_TRUE(Store().CopyProfileByGuid(p[0].pszProfileID, &listed));
  // Alpha was missing from both scans and the value is still 1, so it is a mark and not a count of
  // misses.
  EXPECT_EQ(listed.dwNotSeen, 1u);
  ASSERT_TRUE(Store().CopyProfileByGuid(p[2].pszProfileID, &listed));
  EXPECT_EQ(listed.dwNotSeen, 0u);
}

TEST_F(RoamingTest, TheScanWaitsFourSecondsOnTheDeviceClock) {
  AddNetworks({u"Alpha"});
  channel_.Answer(OID_802_11_BSSID_LIST, cmtest::BssidList({{"Alpha"}}));
  // The clock moves in steps of 100 ms while the choice waits, and only while it waits; the
  // list is read no earlier than 4000 ms after the scan (and a step or so later at most). A new
  // device's clock may still read 0 when the scan goes out.
  WYS_Profile out{};
  kvtest::RunAdvancing([&] { return NextProfileToTry(ctx_.get(), &out) ? 1u : 0u; }, 100);
  // Optional values, because a time of 0 is valid and cannot stand for "not found". The loop keeps
  // the last match of each kind.
  std::optional<ULONGLONG> scanAt, readAt;
  for (const auto& c : channel_.Calls()) {
    if (c.set && c.oid == OID_802_11_BSSID_LIST_SCAN) scanAt = c.atMs;
    if (!c.set && c.oid == OID_802_11_BSSID_LIST) readAt = c.atMs;
  }
  ASSERT_TRUE(scanAt.has_value());
  ASSERT_TRUE(readAt.has_value());
  EXPECT_GE(*readAt - *scanAt, WYS_ROAMING_SCAN_WAIT_MS);
  // The times are unsigned, so a list read before the scan would wrap to a huge difference. That
  // passes the lower bound and is caught here.
  EXPECT_LT(*readAt - *scanAt, WYS_ROAMING_SCAN_WAIT_MS + 2000);
}

TEST_F(RoamingTest, ACycleWithoutCandidatesGivesTheFirstUsableProfile) {
  auto p = AddNetworks({u"Alpha", u"Bravo"});
  for (const auto& profile : p) {
    std::lock_guard<std::recursive_mutex> lock(Store().ListLock());
    Store().DisableProfile(Store().FindProfileByGuid(profile.pszProfileID));
  }
  channel_.Answer(OID_802_11_BSSID_LIST, cmtest::BssidList({{"Alpha"}}));
  WYS_Profile idle{};
  ASSERT_TRUE(Store().CopyIdleProfile(&idle));
  // Alpha is in the scan list but disabled, so neither seen nor unseen profiles yield a candidate
  // and the idle profile is what remains.
  EXPECT_EQ(Guid(Next()), Guid(idle));
  EXPECT_EQ(Scans(), 1) << "no second scan within the cycle";

  // With one candidate back, the fallback is that candidate.
  {
    std::lock_guard<std::recursive_mutex> lock(Store().ListLock());
    Store().EnableProfile(Store().FindProfileByGuid(p[1].pszProfileID));
  }
  EXPECT_EQ(Guid(Next()), Guid(p[1]));
}

TEST_F(RoamingTest, AFailedScanLeavesEveryProfileNotSeen) {
  const auto p = AddNetworks({u"Alpha", u"Bravo"});
  // It is the reading of the list that fails. With no list, no profile counts as seen, so both are
  // left to the second phase.
  channel_.Answer(OID_802_11_BSSID_LIST, {}, NDIS_STATUS_FAILURE);
  EXPECT_EQ(Guid(Next()), Guid(p[0])) << "phase 2 walks all candidates in order";
  EXPECT_EQ(Guid(Next()), Guid(p[1]));
}

TEST_F(RoamingTest, AGapInTheOrderEndsTheWalk) {
  const auto p = AddNetworks({u"Alpha", u"Bravo", u"Charlie"});
  {
    std::lock_guard<std::recursive_mutex> lock(Store().ListLock());
    // Written through the store's own entry, since a change to the copies in p would not reach the
    // walk. The orders become 0, 7 and 2.
    Store().FindProfileByGuid(p[1].pszProfileID)->dwOrder = 7;
  }
  channel_.Answer(OID_802_11_BSSID_LIST, cmtest::BssidList({{"Charlie"}}));
  // Charlie (order 2) lies beyond the gap at 1: only Alpha is ever given.
  EXPECT_EQ(Guid(Next()), Guid(p[0]));
  EXPECT_EQ(Guid(Next()), Guid(p[0]));
  EXPECT_EQ(Scans(), 2);
}

// A list is a four-byte count followed by entries, here 104 bytes each. Every case expects the
// entries that can be read within the answered bytes to be counted and the rest to be ignored, not
// the whole list to be refused.
TEST_F(RoamingTest, ScanListsAreCheckedAgainstTheBytesAnswered) {
  struct Case {
    const char* name;
    Bytes list;
    DWORD claimed;  // bytes answered (default: the list's size)
    DWORD ssids;
  };
  std::vector<Bss> many;
  // All 140 names differ, so merging duplicates removes none and the result of 128 comes from the
  // limit alone.
  for (int i = 0; i < 140; ++i) many.push_back({"net" + std::to_string(i)});
  Bytes forged = cmtest::BssidList({{"one"}, {"two"}});
  // The two bytes make the length 65535, while the whole list has 4 + 2 * 104 = 212 bytes. The
  // first entry still counts, giving 1.
  forged[4 + 104] = 0xFF;  // the second entry's length points past the list
  forged[4 + 105] = 0xFF;
  const Case cases[] = {
      {"duplicates count once per mode", cmtest::BssidList({{"a"}, {"a"}, {"a", 0}, {"b"}}), 0, 3},
      {"more than 128 entries", cmtest::BssidList(many), 0, 128},
      {"an entry longer than the list", forged, 0, 1},
      {"an SSID length over 32 is taken as 32", cmtest::BssidList({{"x", 1, 104, 200}}), 0, 1},
      {"an answer claiming more than it wrote", cmtest::BssidList({{"one"}, {"two"}}), 4 + 104, 1},
      {"a count beyond the entries",
       [] {
         Bytes l = cmtest::BssidList({{"one"}});
         // The count says 50 although one entry follows, so the reader must stop at the end of the
         // bytes and not trust the count.
         l[0] = 50;
         return l;
       }(),
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel_.Answer(OID_802_11_BSSID_LIST, c.list, 0, c.claimed ? c.claimed : 0xFFFFFFFFu);
    EXPECT_EQ(ReadScanSsids(), c.ssids);
  }
  // Freed only after the last case, as each of them reads into this buffer. The last scripted
  // answer still holds one entry, so the 0 comes from the missing buffer.
  FreeScanBuffer();
  EXPECT_EQ(ReadScanSsids(), 0u) << "no scan buffer";
}

// The lists of API functions 62 and 63 carry no SSID length beyond the SSID field.
TEST(ApiScanLists, SsidLengthsAreHeldToTheField) {
  cmtest::RecordingChannel adapter;
  adapter.Answer(OID_802_11_BSSID_LIST, cmtest::BssidList({{"long", 1, 104, 200}, {"ok", 0}}));
  Bytes list(WYS_SCAN_LIST_SIZE, 0);
  DWORD status = 1;
  // The count word and two entries of 104 bytes make 212. Status starts at 1 so that the 0
  // expected next must have been written by the call.
  EXPECT_EQ(GetFilteredBssidList(&status, list.data(), DWORD(list.size()), 0, &adapter), 4u + 208);
  EXPECT_EQ(status, 0u);
  // The SSID length lies 12 bytes into an entry. The first entry claimed 200 and must come out as
  // 32, the size of the field, while the second keeps its true length of 2.
  EXPECT_EQ(plat::LoadLe32(list.data() + 4 + 12), 32u);
  EXPECT_EQ(plat::LoadLe32(list.data() + 4 + 104 + 12), 2u);
  NDIS_802_11_SSID ssid{};
  // The filter SSID uses the reduced length: "long" and 28 zero bytes, which is what the first
  // entry holds once its length is cut to 32. One entry matches, giving 4 + 104 bytes.
  ssid.SsidLength = 32;
  std::memcpy(ssid.Ssid, "long", 4);
  EXPECT_EQ(GetBssidListForSsid(&status, list.data(), DWORD(list.size()), ssid, 1, &adapter), 4u + 104);
  EXPECT_EQ(plat::LoadLe32(list.data() + 4 + 12), 32u);
}

}  // namespace
