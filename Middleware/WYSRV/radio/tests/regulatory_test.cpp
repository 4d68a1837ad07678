// The radio's regulatory data: the country list read at a bind, the access point's country
// code acquired with its channels, and what the usability test then decides with them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "radio_fixture.h"
#include "wys/options.h"
#include "wys/radio_oids.h"
#include "wys/radio_regulatory.h"

namespace {

using radiotest::Bytes;
using radiotest::OidAnswer;
using radiotest::TalvexTest;

Bytes CountryList(std::initializer_list<const char*> codes) {
  Bytes b;
  for (const char* c : codes) b.insert(b.end(), {0, BYTE(c[0]), BYTE(c[1]), 0});
  return b;
}

Bytes Khz(std::initializer_list<DWORD> khz) {
  Bytes b;
  for (DWORD f : khz) {
    Bytes w = radiotest::Word(f);
    b.insert(b.end(), w.begin(), w.end());
  }
  return b;
}

class Regulatory : public TalvexTest {
 protected:
  wys::RegulatoryState Snapshot() const {
    wys::RegulatoryState s;
    state.GetRegulatoryState(&s);
    return s;
  }
  // A wait that counts instead of sleeping.
  std::function<void(DWORD)> Counter() {
    return [this](DWORD ms) { waits.push_back(ms); };
  }

  wys::RadioRegulatoryState state;
  std::vector<DWORD> waits;
};

TEST_F(Regulatory, CountryListKeepsWholeEntriesInsideTheBuffer) {
  struct Case {
    const char* name;
    OidAnswer answer;
    BOOL ok;
    DWORD keptBytes;
  };
  Bytes three = CountryList({"US", "DE", "JP"});
  const Case cases[] = {
      {"three entries", OidAnswer{0, three, {}}, TRUE, 12},
      {"a partial entry is dropped", OidAnswer{0, three, 10}, TRUE, 8},
      {"a count beyond 2048 bytes", OidAnswer{0, three, 4096}, FALSE, 0},
      {"a failed read", OidAnswer{NDIS_STATUS_FAILURE, {}, {}}, FALSE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loopback.calls.clear();
    loopback.Answer(OID_TALVEX_COUNTRY_LIST, c.answer);
    EXPECT_EQ(state.ReadCountryList(ops, &radio), c.ok);
    ASSERT_EQ(loopback.calls.size(), 1u);
    EXPECT_EQ(loopback.calls[0].length, 2048u);
    wys::RegulatoryState s = Snapshot();
    EXPECT_EQ(s.countryListBytes, c.keptBytes);
    EXPECT_EQ(std::memcmp(s.countryList, three.data(), c.keptBytes), 0);
    for (size_t i = c.keptBytes; i < sizeof(s.countryList); ++i) ASSERT_EQ(s.countryList[i], 0) << i;
  }
  loopback.Answer(OID_TALVEX_COUNTRY_LIST, OidAnswer{0, three, {}});
  state.ReadCountryList(ops, &radio);
  state.ResetCountryList();
  EXPECT_EQ(Snapshot().countryListBytes, 0u);
}

TEST_F(Regulatory, AcquisitionRetriesEmptyAnswersThenKeepsCodeAndChannels) {
  loopback.Queue(OID_TALVEX_COUNTRY_CODE, OidAnswer{0, {0, 0, 0, 0}, {}});
  loopback.Queue(OID_TALVEX_COUNTRY_CODE, OidAnswer{0, {0, 0, 0, 0}, {}});
  loopback.Answer(OID_TALVEX_COUNTRY_CODE, OidAnswer{0, {'D', 'E', ' ', 0}, {}});
  loopback.Answer(OID_TALVEX_FREQUENCY_LIST, OidAnswer{0, Khz({2412000, 2437000, 5180000, 0, 2462000}), {}});
  EXPECT_EQ(state.AcquireCountryCode(ops, &radio, Counter()), 0u);
  EXPECT_EQ(waits, (std::vector<DWORD>{500, 500}));
  EXPECT_EQ(state.AcquiredCountryText(), "DE ");
  EXPECT_TRUE(state.HasAcquiredCountry());
  wys::RegulatoryState s = Snapshot();
  EXPECT_EQ(std::memcmp(s.acquiredCountry, "DE \0", 4), 0);
  EXPECT_EQ(s.acquiredChannels[0], 2412000u);
  EXPECT_EQ(s.acquiredChannels[2], 5180000u);
  EXPECT_EQ(s.acquiredChannels[3], 0u);
  EXPECT_EQ(s.acquiredChannels[4], 2462000u) << "kept as the radio gave it; readers stop at the 0";
  EXPECT_EQ(loopback.Oids(), (std::vector<DWORD>{OID_TALVEX_COUNTRY_CODE, OID_TALVEX_COUNTRY_CODE,
                                                 OID_TALVEX_COUNTRY_CODE, OID_TALVEX_FREQUENCY_LIST}));
  EXPECT_TRUE(adapter.calls.empty());
}

TEST_F(Regulatory, NoCodeAfterTwelveAnswersClearsWhatWasAcquired) {
  loopback.Answer(OID_TALVEX_COUNTRY_CODE, OidAnswer{0, {'F', 'R', 0, 0}, {}});
  loopback.Answer(OID_TALVEX_FREQUENCY_LIST, OidAnswer{0, Khz({2412000}), {}});
  ASSERT_EQ(state.AcquireCountryCode(ops, &radio, Counter()), 0u);

  loopback.calls.clear();
  waits.clear();
  loopback.Answer(OID_TALVEX_COUNTRY_CODE, OidAnswer{0, {0, 'X', 'Y', 0}, {}});
  EXPECT_EQ(state.AcquireCountryCode(ops, &radio, Counter()), 0xC0000001u);
  EXPECT_EQ(loopback.calls.size(), 12u);
  EXPECT_EQ(waits.size(), 11u);
  EXPECT_FALSE(state.HasAcquiredCountry());
  wys::RegulatoryState s = Snapshot();
  EXPECT_EQ(s.acquiredChannels[0], 0u);
}

TEST_F(Regulatory, AFailedOrForgedCountryAnswerStopsAtOnce) {
  struct Case {
    const char* name;
    OidAnswer answer;
  };
  const Case cases[] = {
      {"query fails", OidAnswer{NDIS_STATUS_FAILURE, {'U', 'S', 0, 0}, 0}},
      {"count beyond 4 bytes", OidAnswer{0, {'U', 'S', 0, 0}, 9}},
      {"answer longer than 4 bytes", OidAnswer{0, Bytes{'U', 'S', 'A', 'X', 'Y'}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loopback.calls.clear();
    waits.clear();
    loopback.Answer(OID_TALVEX_COUNTRY_CODE, c.answer);
    EXPECT_EQ(state.AcquireCountryCode(ops, &radio, Counter()), 0xC0000001u);
    EXPECT_EQ(loopback.calls.size(), 1u);
    EXPECT_TRUE(waits.empty());
    EXPECT_FALSE(state.HasAcquiredCountry());
  }
  radio.loopback = nullptr;
  EXPECT_EQ(state.AcquireCountryCode(ops, &radio, Counter()), 0xC0000001u);
}

TEST_F(Regulatory, OnlyTheBytesAndWordsTheRadioWroteAreKept) {
  // A two-byte code answer, and a channel list whose byte count ends inside its third word.
  loopback.Answer(OID_TALVEX_COUNTRY_CODE, OidAnswer{0, {'J', 'P'}, {}});
  loopback.Answer(OID_TALVEX_FREQUENCY_LIST, OidAnswer{0, Khz({2412000, 2417000, 2422000, 2427000}), 10});
  ASSERT_EQ(state.AcquireCountryCode(ops, &radio, Counter()), 0u);
  wys::RegulatoryState s = Snapshot();
  EXPECT_EQ(std::memcmp(s.acquiredCountry, "JP\0\0", 4), 0);
  EXPECT_EQ(s.acquiredChannels[1], 2417000u);
  EXPECT_EQ(s.acquiredChannels[2], 0u);

  // A forged channel count keeps the code and no channels.
  loopback.Answer(OID_TALVEX_FREQUENCY_LIST, OidAnswer{0, Khz({2412000}), 1000});
  ASSERT_EQ(state.AcquireCountryCode(ops, &radio, Counter()), 0u);
  s = Snapshot();
  EXPECT_EQ(s.acquiredChannels[0], 0u);
  EXPECT_EQ(state.AcquiredCountryText(), "JP");
  state.ClearAcquired();
  EXPECT_EQ(state.AcquiredCountryText(), "");
}

TEST_F(Regulatory, TheUsabilityTestReadsWhatTheRadioGave) {
  WYS_Options options{};
  options.b802_11d = 1;
  options.dwRFBand = WYS_BAND_ALL;
  std::memcpy(options.pszCountryCode, u"US", 6);
  WYS_Profile profile{};
  profile.dwOpMode = WYS_OPMODE_INFRASTRUCTURE;
  profile.dwBandMask = WYS_BAND_24GHZ;
  std::memcpy(profile.pszCountryCode, u"DE", 6);

  loopback.Answer(OID_TALVEX_COUNTRY_LIST, OidAnswer{0, CountryList({"US", "DE"}), {}});
  ASSERT_TRUE(state.ReadCountryList(ops, &radio));
  EXPECT_FALSE(wys::IsProfileUsableHere(&profile, options, Snapshot())) << "no country acquired yet";

  loopback.Answer(OID_TALVEX_COUNTRY_CODE, OidAnswer{0, {'D', 'E', 0, 0}, {}});
  loopback.Answer(OID_TALVEX_FREQUENCY_LIST, OidAnswer{0, Khz({2412000, 2437000}), {}});
  ASSERT_EQ(state.AcquireCountryCode(ops, &radio, Counter()), 0u);
  EXPECT_TRUE(wys::IsProfileUsableHere(&profile, options, Snapshot()));

  profile.dwBandMask = WYS_BAND_5GHZ;
  EXPECT_FALSE(wys::IsProfileUsableHere(&profile, options, Snapshot())) << "no 5 GHz channel acquired";

  wys::RadioRegulatoryState second(TRUE);
  wys::RegulatoryState s;
  second.GetRegulatoryState(&s);
  EXPECT_TRUE(wys::IsProfileUsableHere(&profile, options, s)) << "the second radio type passes every profile";
}

}  // namespace
