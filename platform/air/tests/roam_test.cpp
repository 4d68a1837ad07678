// Roaming between two access points of one network when the signal falls, and the air's
// events and changes reaching a running card: deauthentication, link loss, MIC failure,
// PMKID candidates, the country, the radio switch, access points that come and go.
#include "plat/byteorder.h"
#include "station.h"

namespace {

using namespace plat::air;
using airtest::AirFixture;
using airtest::Ap;
using airtest::Bytes;
using airtest::Pmk;

class AirRoam : public AirFixture {};

TEST_F(AirRoam, MovesToTheStrongerAccessPointWhenTheSignalFalls) {
  AirState air;
  AccessPoint a = Ap("02:00:00:00:03:01", "ROAM", Security::Wpa2Psk),
              b = Ap("02:00:00:00:03:02", "ROAM", Security::Wpa2Psk);
  a.passphrase = b.passphrase = "roaming pass phrase";
  a.channel = 1;
  a.rssi = -50;
  b.channel = 11;
  b.rssi = -70;
  a.dhcp.enabled = b.dhcp.enabled = false;
  air.accessPoints = {b, a};
  start(air);
  auto& st = *station_;
  const Bytes pmk = Pmk("roaming pass phrase", "ROAM");
  st.setAuth(9);
  st.setPrivacy(3);
  st.setSsid("ROAM");
  EXPECT_EQ(st.bssid(), a.bssid);  // the stronger one
  ASSERT_EQ(st.answerKeys(pmk), 2);
  ASSERT_TRUE(st.dataRoundTrip());

  std::string error;
  st.clear();
  ASSERT_TRUE(SetSignal(a.bssid, -85, &error)) << error;
  auto re = st.traps(DOT11_OID_REASSOCIATE);
  ASSERT_EQ(re.size(), 2u);
  EXPECT_EQ(plat::LoadLe16(re[0].data.data() + ASSOC_TRAP_KIND), 3);
  EXPECT_EQ(Bytes(re[0].data.begin(), re[0].data.begin() + 6), Bytes(b.bssid.begin(), b.bssid.end()));
  // The request names the access point the station leaves.
  EXPECT_EQ(Bytes(re[0].data.begin() + ASSOC_TRAP_BODY + 4, re[0].data.begin() + ASSOC_TRAP_BODY + 10),
            Bytes(a.bssid.begin(), a.bssid.end()));
  EXPECT_EQ(plat::LoadLe16(re[1].data.data() + ASSOC_TRAP_STATUS), 0);
  EXPECT_TRUE(st.traps(DOT11_OID_DISASSOCIATE).empty());
  EXPECT_EQ(st.bssid(), b.bssid);
  // The new access point holds new keys: no data until its handshake is done.
  EXPECT_FALSE(st.dataRoundTrip());
  ASSERT_EQ(st.answerKeys(pmk), 2);
  EXPECT_EQ(air_->station().bssid, b.bssid);
  EXPECT_TRUE(st.dataRoundTrip());

  // A weak signal with nothing stronger around: the station stays.
  st.clear();
  ASSERT_TRUE(SetSignal(b.bssid, -80, &error)) << error;
  EXPECT_TRUE(st.traps(DOT11_OID_REASSOCIATE).empty());
  EXPECT_TRUE(card_->associated());
  // Out of range: the link is lost.
  ASSERT_TRUE(SetInRange(false, &error)) << error;
  EXPECT_FALSE(card_->associated());
  ASSERT_EQ(st.traps(DOT11_OID_LINK_STATE).size(), 1u);
  EXPECT_EQ(plat::LoadLe32(st.traps(DOT11_OID_LINK_STATE)[0].data.data()), 0u);
}

class AirEvents : public AirFixture {
 protected:
  void SetUp() override {
    AirFixture::SetUp();
    AirState air;
    AccessPoint ap = Ap("02:00:00:00:04:01", "EVENTS");
    ap.country = "DE";
    air.accessPoints = {ap};
    start(air);
    station_->setSsid("EVENTS");
    ASSERT_TRUE(card_->associated());
    station_->clear();
  }
  uint16_t reason(uint32_t oid) {
    auto t = station_->traps(oid);
    return t.empty() ? 0xFFFF : plat::LoadLe16(t.back().data.data() + 16);
  }
};

TEST_F(AirEvents, EventsComeToTheCardAsTheRadiosTraps) {
  auto& st = *station_;
  std::string error;
  const Bytes bssid = {0x02, 0, 0, 0, 0x04, 0x01};
  ASSERT_TRUE(SendMicFailure(&error)) << error;
  ASSERT_EQ(st.traps(DOT11_OID_MIC_FAILURE).size(), 1u);
  Bytes mic = bssid;
  mic.insert(mic.end(), {0, 0});  // a pairwise key, padding
  EXPECT_EQ(st.traps(DOT11_OID_MIC_FAILURE)[0].data, mic);
  // Under the group key: the trap's key kind says so.
  ASSERT_TRUE(SendMicFailure(&error, true)) << error;
  ASSERT_EQ(st.traps(DOT11_OID_MIC_FAILURE).size(), 2u);
  mic[6] = 1;
  EXPECT_EQ(st.traps(DOT11_OID_MIC_FAILURE)[1].data, mic);
  std::string answer;
  EXPECT_FALSE(air_->Event("mic-failure broadcast", &answer));
  EXPECT_EQ(answer, "mic-failure takes pairwise or group");

  Mac other;
  ParseMac("02:00:00:00:04:02", &other);
  ASSERT_TRUE(OfferPmkidCandidates({{other, true}}, &error)) << error;
  auto pmkid = st.traps(DOT11_OID_PMKID_CANDIDATES);
  ASSERT_EQ(pmkid.size(), 1u);
  EXPECT_EQ(plat::LoadLe16(pmkid[0].data.data()), 7);
  EXPECT_EQ(pmkid[0].data[4 + 6], 1);

  ASSERT_TRUE(ReportCountry("JP", &error)) << error;
  EXPECT_EQ(st.traps(DOT11_OID_COUNTRY_REPORT).back().data, (Bytes{'J', 'P', ' ', 0}));
  EXPECT_FALSE(ReportCountry("jp", &error));

  ASSERT_TRUE(Deauthenticate(3, &error)) << error;
  EXPECT_EQ(reason(DOT11_OID_DEAUTHENTICATE), 3);
  EXPECT_FALSE(card_->associated());
  st.setSsid("EVENTS");
  // The network's country element is what 802.11d reports on joining.
  EXPECT_EQ(st.traps(DOT11_OID_COUNTRY_REPORT).back().data, (Bytes{'D', 'E', ' ', 0}));

  st.clear();
  ASSERT_TRUE(DropLink(&error)) << error;
  EXPECT_EQ(reason(DOT11_OID_DISASSOCIATE), 4);
  EXPECT_FALSE(card_->associated());
}

TEST_F(AirEvents, ChangesOfTheAirReachTheRunningCard) {
  auto& st = *station_;
  std::string error;
  ASSERT_TRUE(SetRadioSwitch(true, &error)) << error;
  ASSERT_EQ(st.traps(DOT11_OID_RADIO_OFF).size(), 1u);
  EXPECT_EQ(st.traps(DOT11_OID_RADIO_OFF)[0].data, cardtest::Word(1));
  EXPECT_FALSE(card_->associated());
  ASSERT_TRUE(SetRadioSwitch(false, &error)) << error;
  EXPECT_TRUE(card_->associated());  // the SSID it was given joins again

  Mac bssid;
  ParseMac("02:00:00:00:04:01", &bssid);
  st.clear();
  ASSERT_TRUE(RemoveAccessPoint(bssid, &error)) << error;
  EXPECT_FALSE(card_->associated());
  EXPECT_EQ(st.traps(DOT11_OID_DISASSOCIATE).size(), 1u);
  EXPECT_FALSE(RemoveAccessPoint(bssid, &error));
  EXPECT_NE(error.find("no access point"), std::string::npos);
  // A network that appears is joined without anything asked of the card.
  ASSERT_TRUE(AddAccessPoint(Ap("02:00:00:00:04:09", "EVENTS"), &error)) << error;
  EXPECT_TRUE(card_->associated());
  EXPECT_EQ(air_->station().bssid, (Mac{0x02, 0, 0, 0, 0x04, 0x09}));
}

}  // namespace
