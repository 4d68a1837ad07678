// The radio keeps its link by itself, and the access points act as real ones do when links
// break: after a deauthentication, a lost link, its network out of range and back, or a
// refused join, the radio joins again without a new SSID from the host; TKIP countermeasures
// of an access point after two Michael MIC failure reports; an authenticator that stalls
// after message 1 of the four-way handshake, and an 802.1X authenticator that stalls after
// the identity.
#include <algorithm>
#include <functional>
#include <string>

#include "plat/byteorder.h"
#include "plat/time.h"
#include "station.h"

namespace {

using namespace plat::air;
using airtest::AirFixture;
using airtest::Ap;
using airtest::Bytes;
using airtest::Pmk;

constexpr char kBssid[] = "02:00:00:00:0C:01";
constexpr char kSsid[] = "KEEP";
constexpr char kPassphrase[] = "keep the link up";

Mac MacOf(const char* text) {
  Mac m{};
  ParseMac(text, &m);
  return m;
}

class AirLinkKeeping : public AirFixture {
 protected:
  // One access point of the given security; the station joins it (and runs the handshake).
  void join(Security security, Cipher cipher = Cipher::Ccmp) {
    AirState air;
    AccessPoint ap = Ap(kBssid, kSsid, security);
    ap.cipher = cipher;
    ap.passphrase = kPassphrase;
    ap.dhcp.enabled = false;
    air.accessPoints = {ap};
    start(air);
    auto& st = *station_;
    if (security == Security::Wpa2Psk) {
      st.setAuth(9);
      st.setPrivacy(cipher == Cipher::Tkip ? 2 : 3);
    }
    st.setSsid(kSsid);
    ASSERT_TRUE(card_->associated());
    if (security == Security::Wpa2Psk) {
      ASSERT_EQ(st.answerKeys(Pmk(kPassphrase, kSsid)), 2);
    }
    ASSERT_TRUE(air_->station().authorized);
  }
  // Association responses the radio reported (their status codes, in order).
  std::vector<uint16_t> associationStatuses() {
    std::vector<uint16_t> out;
    for (auto& t : station_->traps(DOT11_OID_ASSOCIATE))
      if (plat::LoadLe16(t.data.data() + 10) == 5) out.push_back(plat::LoadLe16(t.data.data() + 16));
    return out;
  }
  // The rate of the last link-state trap (0: link lost).
  uint32_t lastLinkRate() {
    auto traps = station_->traps(DOT11_OID_LINK_STATE);
    return traps.empty() ? 0xFFFFFFFF : plat::LoadLe32(traps.back().data.data());
  }
};

// The link breaks in each way the air can break it; the radio, which still has its SSID,
// associates again by itself: soon after the access point sent it away or its link was lost,
// at once when its network comes back in range. The access point then runs a new handshake.
TEST_F(AirLinkKeeping, TheRadioJoinsItsNetworkAgainByItself) {
  struct Case {
    const char* name;
    std::function<void(SimAir&)> breakIt;  // the link breaks
    std::function<void()> mendIt;          // the network is back (nothing: it never went)
    ULONGLONG rejoinMs;                    // when the radio is back after the break (or after the mend)
  };
  std::string error;
  const Case cases[] = {
      {"deauthentication, reason 2", [](SimAir& a) { std::string e; a.Event("deauthenticate 2", &e); }, nullptr, 100},
      {"link lost", [](SimAir& a) { std::string e; a.Event("drop-link", &e); }, nullptr, 100},
      {"the access point out of range",
       [&](SimAir&) { ASSERT_TRUE(SetApInRange(MacOf(kBssid), false, &error)) << error; },
       [&] { ASSERT_TRUE(SetApInRange(MacOf(kBssid), true, &error)) << error; }, 0},
      {"its network out of range",
       [&](SimAir&) { ASSERT_TRUE(SetNetworkInRange(kSsid, false, &error)) << error; },
       [&] { ASSERT_TRUE(SetNetworkInRange(kSsid, true, &error)) << error; }, 0},
      {"the station out of range", [&](SimAir&) { ASSERT_TRUE(SetInRange(false, &error)) << error; },
       [&] { ASSERT_TRUE(SetInRange(true, &error)) << error; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    join(Security::Wpa2Psk);
    auto& st = *station_;
    st.forget();
    const StationView before = air_->station();
    EXPECT_EQ(before.joins, 1u);
    const ULONGLONG brokeAt = plat::clock::NowMs();
    c.breakIt(*air_);
    st.collect();
    EXPECT_FALSE(card_->associated());
    EXPECT_EQ(lastLinkRate(), 0u);
    if (c.mendIt) {
      // Out of range for a while: the radio keeps looking, in vain.
      serviceAt(1000);
      serviceAt(1000);
      EXPECT_FALSE(card_->associated());
      c.mendIt();
      st.collect();
    } else {
      serviceAt(c.rejoinMs - 1);
      EXPECT_FALSE(card_->associated()) << "too early";
      serviceAt(1);
    }
    EXPECT_TRUE(card_->associated());
    EXPECT_NE(lastLinkRate(), 0u);
    EXPECT_EQ(associationStatuses(), std::vector<uint16_t>{0});
    // A new four-way handshake, and the link is authorized again.
    EXPECT_EQ(st.answerKeys(Pmk(kPassphrase, kSsid)), 2);
    EXPECT_TRUE(air_->station().authorized);
    EXPECT_TRUE(st.dataRoundTrip());
    // The air counts what happened, even what happened at device time 0.
    const StationView after = air_->station();
    EXPECT_EQ(after.joins, 2u);
    const bool sentAway = std::string(c.name).rfind("deauthentication", 0) == 0;
    EXPECT_EQ(after.deauths, sentAway ? 1u : 0u);
    if (sentAway) {
      EXPECT_EQ(after.lastDeauthMs, brokeAt);
    }
  }
}

// An access point that refuses the station: the radio tries again every second, and joins
// once it is taken. A radio the host sent no SSID, or whose radio is switched off, stays.
TEST_F(AirLinkKeeping, ARefusedRadioTriesAgainEverySecond) {
  join(Security::Open);
  auto& st = *station_;
  std::string error;
  ASSERT_TRUE(RefuseAssociation(MacOf(kBssid), 17, &error)) << error;
  std::string e;
  air_->Event("deauthenticate 3", &e);
  serviceAt(100);
  st.forget();
  for (int second = 1; second <= 3; ++second) {
    serviceAt(999);
    EXPECT_TRUE(associationStatuses().size() == size_t(second - 1)) << second;
    serviceAt(1);
    EXPECT_EQ(associationStatuses(), std::vector<uint16_t>(size_t(second), 17)) << second;
  }
  ASSERT_TRUE(RefuseAssociation(MacOf(kBssid), 0, &error)) << error;
  st.forget();
  serviceAt(1000);
  EXPECT_TRUE(card_->associated());
  EXPECT_EQ(associationStatuses(), std::vector<uint16_t>{0});

  // Switched off, the radio does not look.
  ASSERT_TRUE(SetRadioSwitch(true, &error)) << error;
  EXPECT_FALSE(card_->associated());
  st.forget();
  serviceAt(5000);
  EXPECT_TRUE(associationStatuses().empty());
}

// TKIP countermeasures: a second Michael MIC failure report within 60 s makes the access point
// deauthenticate the station (reason 14) and refuse TKIP associations for 60 s of the device
// clock; two reports further apart, and reports on a CCMP network, do not.
TEST_F(AirLinkKeeping, TwoMichaelReportsWithinSixtySecondsStartTheCountermeasures) {
  const uint16_t report = kKeyInfoRequest | kKeyInfoError | kKeyInfoMic | kKeyInfoSecure | kKeyInfoPairwise;
  struct Case {
    const char* name;
    Cipher cipher;
    ULONGLONG gapMs;  // between the two reports
    bool countermeasures;
  };
  const Case cases[] = {
      {"TKIP, 59.999 s apart", Cipher::Tkip, 59999, true},
      {"TKIP, 60 s apart", Cipher::Tkip, 60000, false},
      {"CCMP, 1 s apart", Cipher::Ccmp, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    join(Security::Wpa2Psk, c.cipher);
    auto& st = *station_;
    const int version = c.cipher == Cipher::Tkip ? 1 : 2;
    st.sendKeyRequest(report, 1, true, version);
    ASSERT_EQ(air_->station().micFailureReports, 1u);
    serviceAt(c.gapMs);
    ASSERT_TRUE(card_->associated());
    const size_t statuses = associationStatuses().size();  // (the reports go to the access point joined)
    st.sendKeyRequest(report, 2, true, version);
    EXPECT_EQ(air_->station().micFailureReports, 2u);
    if (!c.countermeasures) {
      EXPECT_TRUE(card_->associated());
      EXPECT_TRUE(st.traps(DOT11_OID_DEAUTHENTICATE).empty());
      EXPECT_EQ(air_->station().countermeasures, 0u);
      continue;
    }
    auto deauth = st.traps(DOT11_OID_DEAUTHENTICATE);
    ASSERT_EQ(deauth.size(), 1u);
    EXPECT_EQ(plat::LoadLe16(deauth[0].data.data() + 16), 14);
    EXPECT_EQ(air_->station().countermeasures, 1u);
    // The radio tries again every second; the access point refuses it for 60 s, to the
    // millisecond (the host's SSID makes the radio try at once).
    EXPECT_EQ(statuses, 1u);
    st.forget();
    serviceAt(100);
    EXPECT_EQ(associationStatuses(), std::vector<uint16_t>{1});
    for (int i = 0; i < 59; ++i) serviceAt(1000);  // 59.1 s
    serviceAt(899);                                // 59.999 s
    st.setSsid(kSsid);
    EXPECT_FALSE(card_->associated());
    EXPECT_EQ(associationStatuses(), std::vector<uint16_t>(61, 1));
    serviceAt(1);  // 60 s
    st.setSsid(kSsid);
    EXPECT_TRUE(card_->associated());
    EXPECT_EQ(associationStatuses().back(), 0u);
    EXPECT_EQ(st.answerKeys(Pmk(kPassphrase, kSsid)), 2);
    EXPECT_TRUE(air_->station().authorized);
  }
}

// A PSK access point with the stall fault sends message 1 once and then nothing: no retries,
// no deauthentication, whatever the station does. Without the fault it sends message 1 four
// times, a second apart, then deauthenticates with reason 15.
TEST_F(AirLinkKeeping, AStallingAuthenticatorSendsMessageOneOnce) {
  for (bool stall : {true, false}) {
    SCOPED_TRACE(stall ? "stalls" : "retries");
    TearDown();
    AirState air;
    AccessPoint ap = Ap(kBssid, kSsid, Security::Wpa2Psk);
    ap.passphrase = kPassphrase;
    ap.dhcp.enabled = false;
    ap.handshakeStall = stall;
    air.accessPoints = {ap};
    start(air);
    auto& st = *station_;
    st.setAuth(9);
    st.setPrivacy(3);
    st.setSsid(kSsid);
    ASSERT_TRUE(card_->associated());
    // The station's answers are wrong (a wrong pass phrase): the access point sends message 1
    // again, unless it stalls.
    int messages = st.answerKeys(Pmk("a wrong pass phrase", kSsid), false);
    for (int i = 0; i < 4; ++i) {
      serviceAt(1000);
      messages += st.answerKeys(Pmk("a wrong pass phrase", kSsid), false);
    }
    if (stall) serviceAt(60000);
    EXPECT_EQ(messages, stall ? 1 : 4);
    EXPECT_EQ(st.traps(DOT11_OID_DEAUTHENTICATE).size(), stall ? 0u : 1u);
    EXPECT_EQ(air_->station().handshakeRetries, stall ? 0u : 3u);
    EXPECT_FALSE(air_->station().authorized);
  }
  // The fault through the description.
  std::string error;
  ASSERT_TRUE(SetHandshakeStall(MacOf(kBssid), true, &error)) << error;
  EXPECT_TRUE(air_->state().accessPoints.at(0).handshakeStall);
}

}  // namespace
