// ApplyOptions over the service's TALVEX radio table: what it sends, what it announces, when
// it sends the device command, and when it disconnects the current profile.
#include <gtest/gtest.h>

#include <cstring>

#include "plat/ndis.h"
#include "plat/registry.h"
#include "radio_state_fixture.h"
#include "wys/radio_oids.h"
#include "wysrv/cm_parts.h"
#include "wysrv/radio_state.h"

namespace rstest {
namespace {

constexpr DWORD kBand = OID_TALVEX_BAND;
constexpr DWORD kTime = OID_TALVEX_NETWORK_TIME;
constexpr DWORD kMode = OID_TALVEX_80211D_MODE;
constexpr DWORD kCountry = OID_TALVEX_SET_COUNTRY_CODE;
constexpr DWORD kCommand = OID_TALVEX_DEVICE_TUNNEL;
constexpr DWORD kApCountry = OID_TALVEX_COUNTRY_CODE;
constexpr DWORD kFrequencies = OID_TALVEX_FREQUENCY_LIST;

// One call as the test expects it: a set with its data word (or bytes), or a query.
struct Expected {
  bool set;
  DWORD oid;
  Bytes data;  // empty: not compared
};
Expected S(DWORD oid, Bytes data = {}) { return {true, oid, std::move(data)}; }
Expected Q(DWORD oid) { return {false, oid, {}}; }

void ExpectCalls(const std::vector<OidCall>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "call " << i);
    EXPECT_EQ(got[i].set, want[i].set);
    EXPECT_EQ(got[i].oid, want[i].oid);
    if (!want[i].data.empty()) {
      EXPECT_EQ(got[i].data, want[i].data);
    }
  }
}

bool Sent(const std::vector<OidCall>& calls, DWORD oid) {
  for (const OidCall& c : calls)
    if (c.set && c.oid == oid) return true;
  return false;
}

Bytes Narrow(const char* text, size_t n) { return Bytes(text, text + n); }

void SetCountry(WYS_Options& o, const char16_t* code) {
  std::memset(o.pszCountryCode, 0, sizeof(o.pszCountryCode));
  for (size_t i = 0; code[i] && i + 1 < WYS_COUNTRY_CODE_LEN; ++i) o.pszCountryCode[i] = code[i];
}

DWORD NetworkTimeValue() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\PCCARD\\TALVEX1\\Parms", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return 0xFFFFFFFFu;
  DWORD value = 0xFFFFFFFFu, size = sizeof(value);
  RegQueryValueExW(key, u"NetworkTime", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return value;
}

class ApplyOptionsTest : public RadioStateFixture {
 protected:
  void SetUp() override {
    RadioStateFixture::SetUp();
    InstallRadioStateParts();  // forgets the last applied options
    // The access point announces "US" with one 2.4 GHz channel.
    channel_.Answer(kApCountry, Narrow("US\0\0", 4));
    channel_.Answer(kFrequencies, Word(2412000));
  }
  void TearDown() override {
    WysSetCmParts(nullptr);
    RadioStateFixture::TearDown();
  }

  // Applies and returns the calls it made and the texts it posted.
  BOOL Apply(BOOL forced, BOOL announce) {
    channel_.Clear();
    TakeTexts();
    const BOOL disconnected = ApplyOptions(ctx_.get(), forced, announce);
    calls_ = channel_.Calls();
    texts_ = TakeTexts();
    return disconnected;
  }

  std::vector<OidCall> calls_;
  std::vector<std::u16string> texts_;
};

// The defaults have 802.11d on: switching it on (from nothing applied) announces it, sends the
// mode 0 then 1, the device command, and acquires the access point's country.
TEST_F(ApplyOptionsTest, TurningOn80211dAnnouncesAndSendsModesZeroThenOne) {
  EXPECT_FALSE(Apply(FALSE, FALSE));
  ExpectCalls(calls_, {S(kBand, Word(TALVEX_BAND_24GHZ)), S(kTime, Word(1)), S(kMode, Word(0)), S(kMode, Word(1)),
                       S(kCommand), Q(kApCountry), Q(kFrequencies)});
  EXPECT_EQ(texts_, (std::vector<std::u16string>{u"Match Country with AP mode is on.", u"Country code acquired: US."}));
  EXPECT_EQ(NetworkTimeValue(), 1u);
  WYS_Options last;
  GetLastAppliedOptions(&last);
  EXPECT_EQ(last.b802_11d, 1u);
}

TEST_F(ApplyOptionsTest, UnchangedOptionsWithoutAnnouncementPostNothingButStillAcquire) {
  Apply(FALSE, FALSE);
  EXPECT_FALSE(Apply(FALSE, FALSE));
  ExpectCalls(calls_, {S(kBand), S(kTime), S(kMode, Word(0)), S(kMode, Word(1)), Q(kApCountry), Q(kFrequencies)});
  // The acquisition's own text only.
  EXPECT_EQ(texts_, (std::vector<std::u16string>{u"Country code acquired: US."}));

  // Announced: the texts, still no device command. Forced: the device command, no texts.
  Apply(FALSE, TRUE);
  EXPECT_FALSE(Sent(calls_, kCommand));
  EXPECT_EQ(texts_, (std::vector<std::u16string>{u"Match Country with AP mode is on.", u"Country code acquired: US."}));
  Apply(TRUE, FALSE);
  EXPECT_TRUE(Sent(calls_, kCommand));
  EXPECT_EQ(texts_, (std::vector<std::u16string>{u"Country code acquired: US."}));
}

TEST_F(ApplyOptionsTest, TurningOff80211dSendsTheCountryAndAnnouncesIt) {
  Apply(FALSE, FALSE);
  SetOptions([](WYS_Options& o) {
    o.b802_11d = 0;
    o.bAutoTimeConfig = 0;
    SetCountry(o, u"DE");
  });
  EXPECT_FALSE(Apply(FALSE, FALSE));
  ExpectCalls(calls_, {S(kBand), S(kTime, Word(0)), S(kMode, Word(0)), S(kCountry, Narrow("DE", 2)), S(kCommand),
                       Q(kApCountry), Q(kFrequencies)});
  EXPECT_EQ(texts_, (std::vector<std::u16string>{u"Match Country with AP mode is off.", u"Country code is set to: DE.",
                                                 u"Country code acquired: US."}));
  EXPECT_EQ(NetworkTimeValue(), 0u);
}

// What counts as a change: the 802.11d setting, the country while 802.11d is off, the band.
TEST_F(ApplyOptionsTest, DeviceCommandOnlyWhenTheRadiosSettingsChanged) {
  struct Step {
    const char* what;
    void (*change)(WYS_Options&);
    bool command;
  };
  const Step steps[] = {
      {"first apply", [](WYS_Options&) {}, true},
      {"country with 802.11d on", [](WYS_Options& o) { SetCountry(o, u"FR"); }, false},
      {"automatic time", [](WYS_Options& o) { o.bAutoTimeConfig = 0; }, false},
      {"IP management", [](WYS_Options& o) { o.bIPManagement = 0; }, false},
      {"profile roaming", [](WYS_Options& o) { o.dwProfileRoaming = 0; }, false},
      {"band", [](WYS_Options& o) { o.dwRFBand = 7; }, true},
      {"802.11d off", [](WYS_Options& o) { o.b802_11d = 0; }, true},
      {"country with 802.11d off", [](WYS_Options& o) { SetCountry(o, u"DE"); }, true},
      {"the same country again", [](WYS_Options&) {}, false},
      {"802.11d on again", [](WYS_Options& o) { o.b802_11d = 1; }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    SetOptions(step.change);
    Apply(FALSE, FALSE);
    EXPECT_EQ(Sent(calls_, kCommand), step.command);
    EXPECT_TRUE(!calls_.empty() && calls_.back().oid == kFrequencies);  // acquired every time
  }
}

// When the options changed, a current profile that no longer fits is disconnected, unless it
// fails only for regulatory reasons (7, 8) while profile roaming is off.
TEST_F(ApplyOptionsTest, CurrentProfileThatNoLongerFitsIsDisconnected) {
  struct Case {
    const char* what;
    bool enabled;
    bool d80211;
    bool apAnswers;  // the access point's country comes (else the query fails)
    bool roaming;
    bool disconnect;
  };
  const Case cases[] = {
      {"fits", true, true, true, true, false},
      {"disabled (reason 4), roaming off", false, true, true, false, true},
      {"no country acquired (reason 8), roaming on", true, true, false, true, true},
      {"no country acquired (reason 8), roaming off", true, true, false, false, false},
      {"country not supported (reason 7), roaming on", true, false, true, true, true},
      {"country not supported (reason 7), roaming off", true, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallRadioStateParts();  // nothing applied yet: the options count as changed
    channel_.Answer(kApCountry, Narrow("US\0\0", 4), c.apAnswers ? 0 : NDIS_STATUS_FAILURE);
    static bool d80211, roaming;
    d80211 = c.d80211;
    roaming = c.roaming;
    SetOptions([](WYS_Options& o) {
      o.b802_11d = d80211 ? 1 : 0;
      o.dwProfileRoaming = roaming ? WYS_OPTIONS_PROFILE_ROAMING : 0;
    });
    AddCurrentProfile(c.enabled);
    EXPECT_EQ(Apply(FALSE, FALSE), c.disconnect ? TRUE : FALSE);
    EXPECT_EQ(Sent(calls_, OID_802_11_DISASSOCIATE), c.disconnect);
    // Unchanged options leave even an unfit profile alone.
    EXPECT_FALSE(Apply(FALSE, FALSE));
    EXPECT_FALSE(Sent(calls_, OID_802_11_DISASSOCIATE));
  }
}

TEST_F(ApplyOptionsTest, NetworkTimeNeedsAnAdapterName) {
  std::memset(ctx_->AdapterName, 0, sizeof(ctx_->AdapterName));
  channel_.Clear();
  EXPECT_EQ(SetNetworkTime(ctx_.get(), TRUE), 0xC0000001u);
  EXPECT_TRUE(channel_.Calls().empty());
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\Parms", 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST_F(ApplyOptionsTest, CountryCodeTextIsCutToThreeNarrowCharacters) {
  channel_.Clear();
  EXPECT_TRUE(SetCountryCodeText(u"GBR"));
  EXPECT_TRUE(SetCountryCodeText(u"  "));
  // The TALVEX radio takes the first two letters.
  ExpectCalls(channel_.Calls(), {S(kCountry, Narrow("GB", 2)), S(kCountry, Narrow("  ", 2))});
}

}  // namespace
}  // namespace rstest
