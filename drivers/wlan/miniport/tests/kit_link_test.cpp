// The supplicant kit over the radio driver: the kit's protocol "AEG0:" bound to the driver's
// adapter on the simulated card, a test service driving the kit. The four-way handshake runs
// over the driver's data path and the keys go through its key rows; what the air provokes
// (MIC failures, PMKID candidates) reaches the kit as the driver's indications; the network
// time is used only once the link is authenticated.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "association_fixture.h"
#include "kit_bench_fixture.h"
#include "kvtest/wait.h"
#include "plat/ackit_driver.h"
#include "plat/ackit_system.h"
#include "plat/byteorder.h"
#include "plat/ndis_host.h"
#include "talvex/link.h"
#include "talvex/privacy.h"

namespace {

using assoctest::Bytes;
using namespace plat::air;

constexpr uint8_t kStation[6] = {0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01};  // the simulated card's address
const char kPassphrase[] = "correct horse battery";
const char kSsid[] = "KIT-NET";
constexpr ULONG kNetworkTime = 1700000000;

Bytes le32(ULONG v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

class KitOnDriver : public assoctest::AssociationTest {
 protected:
  void TearDown() override {
    service_.reset();
    if (air_) air_->StopTimer();
    if (card_) card_->StopTimer();
    plat::kit::StopKitProtocol();
    AssociationTest::TearDown();
  }

  // The driver on a card hearing one access point of that security; the kit's protocol bound
  // to its adapter, the kit started and its port open.
  void bring(Security security, Cipher cipher = Cipher::Ccmp) {
    AirState air;
    AccessPoint ap = assoctest::Ap("02:00:00:00:0A:01", kSsid, security, -50);
    ap.passphrase = kPassphrase;
    ap.cipher = cipher;
    air.accessPoints.push_back(ap);
    start(air);
    // The air's retries and the card's statistics reports follow the device clock.
    air_->StartTimer();
    card_->StartTimer();
    // What the configuration would have read from the radio.
    std::memcpy(card()->PermanentMac, kStation, 6);
    std::memcpy(card()->CurrentMac, kStation, 6);
    ASSERT_TRUE(plat::kit::StartKitProtocol());
    ASSERT_TRUE(plat::ndis::WaitIdle());
    service_ = std::make_unique<kittest::Service>();
    ASSERT_EQ(service_->start(), AC_OK);
    ASSERT_EQ(service_->open(), AC_OK);
  }

  // The driver joins the network with the authentication mode and encryption of a profile.
  void join(ULONG authMode, ULONG encryption) {
    ASSERT_EQ(set(kAssociationOidTable, OID_802_11_AUTHENTICATION_MODE, le32(authMode)).status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(set(kPrivacyOidTable, OID_802_11_ENCRYPTION_STATUS, le32(encryption)).status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(set(kAssociationOidTable, OID_802_11_SSID, SsidBuffer(kSsid)).status, NDIS_STATUS_SUCCESS);
  }

  // WPA2-PSK (or WPA-PSK with TKIP) through the kit with a pass phrase.
  void connectPsk(Security security, const std::string& phrase, Cipher cipher = Cipher::Ccmp) {
    bring(security, cipher);
    ASSERT_EQ(service_->startPsk(phrase, kSsid), AC_OK);
    const bool rsn = security == Security::Wpa2Psk;
    join(rsn ? Ndis802_11AuthModeWPA2PSK : Ndis802_11AuthModeWPAPSK,
         cipher == Cipher::Ccmp ? Ndis802_11Encryption3Enabled : Ndis802_11Encryption2Enabled);
  }

  bool connected() { return service_->state() == AC_PORT_STATE_AUTHENTICATED && air_->station().keysPass; }
  bool waitFor(const std::function<bool()>& cond, int timeoutMs = 20000) { return kvtest::WaitUntil(cond, timeoutMs); }

  std::unique_ptr<kittest::Service> service_;
};

// The kit's handshake over the driver: the keys the kit hands the key rows are the access
// point's, for CCMP and for TKIP (whose MIC keys the driver puts in the radio's order).
TEST_F(KitOnDriver, PskHandshakeInstallsTheAccessPointsKeys) {
  struct Case {
    const char* name;
    Security security;
    Cipher cipher;
  };
  for (const Case& c :
       {Case{"WPA2-PSK CCMP", Security::Wpa2Psk, Cipher::Ccmp}, Case{"WPA-PSK TKIP", Security::WpaPsk, Cipher::Tkip}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    connectPsk(c.security, kPassphrase, c.cipher);
    ASSERT_TRUE(waitFor([&] { return connected(); }));
    EXPECT_TRUE(air_->station().authorized);
    EXPECT_EQ(air_->station().micMismatches, 0u);
    EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_GROUP_KEY));
  }
}

// A MIC failure the air provokes reaches the kit as the driver's indication: the kit sends
// the failure report to the access point (the pairwise bit as the driver's key kind says)
// and reports the failure; the second within 60 s starts the countermeasures, for which the
// kit, once its report is out, has the driver leave the access point.
TEST_F(KitOnDriver, MicFailuresFromTheDriverReachTheKit) {
  connectPsk(Security::Wpa2Psk, kPassphrase);
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  std::string answer;
  ASSERT_TRUE(air_->Event("mic-failure pairwise", &answer)) << answer;
  ASSERT_TRUE(waitFor([&] {
    return service_->sawStatus(AC_PORT_STATUS_RSN_FIRST_MIC_FAILURE) && air_->station().micFailureReports == 1;
  }));
  EXPECT_EQ(air_->station().groupMicFailureReports, 0u);
  EXPECT_EQ(service_->state(), uint32_t(AC_PORT_STATE_AUTHENTICATED));

  ASSERT_TRUE(air_->Event("mic-failure group", &answer)) << answer;
  ASSERT_TRUE(waitFor([&] {
    return service_->sawStatus(AC_PORT_STATUS_RSN_COUNTERMEASURES_START) && air_->station().micFailureReports == 2;
  }));
  EXPECT_EQ(air_->station().groupMicFailureReports, 1u);
  EXPECT_EQ(service_->state(), uint32_t(AC_PORT_STATE_UNAUTHENTICATED));
  EXPECT_EQ(air_->station().micMismatches, 0u);
  ASSERT_TRUE(waitFor([&] { return !air_->station().joined; }));
  EXPECT_TRUE(waitFor([&] { return service_->sawStatus(AC_PORT_STATUS_LINK_DOWN); }));
  EXPECT_EQ(air_->station().micFailureReports, 2u);
}

// PMKID candidates the radio hears are kept by the kit's port, flags and all.
TEST_F(KitOnDriver, PmkidCandidatesFromTheDriverAreKeptByThePort) {
  connectPsk(Security::Wpa2Psk, kPassphrase);
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  std::string answer;
  ASSERT_TRUE(air_->Event("pmkid 02:00:00:00:0A:02:1 02:00:00:00:0A:03", &answer)) << answer;
  std::vector<plat::kit::PmkidCandidate> list;
  ASSERT_TRUE(
      waitFor([&] { return plat::kit::PortPmkidCandidates(service_->port(), &list) == AC_OK && list.size() == 2; }));
  EXPECT_EQ(list[0].bssid[5], 0x02);
  EXPECT_TRUE(list[0].preauthentication);
  EXPECT_EQ(list[1].bssid[5], 0x03);
  EXPECT_FALSE(list[1].preauthentication);
}

// With the network time on, the clock takes the radio's network time only once the link is
// authenticated: an open link at link up; a WPA2-PSK link once the kit's pairwise key is in
// the radio (refused at link up, taken from the next statistics report); never while the
// handshake fails.
TEST_F(KitOnDriver, NetworkTimeOnlyOnceTheLinkIsAuthenticated) {
  struct Case {
    const char* name;
    Security security;
    const char* phrase;  // the kit's pass phrase (none: open)
    bool set;            // the clock is set in the end
  };
  const Case cases[] = {
      {"open", Security::Open, nullptr, true},
      {"WPA2-PSK", Security::Wpa2Psk, kPassphrase, true},
      {"WPA2-PSK with a wrong pass phrase", Security::Wpa2Psk, "not the pass phrase", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    bring(c.security);
    card_->SetNetworkTime(kNetworkTime);
    ASSERT_EQ(set(kLinkOidTable, OID_TALVEX_NETWORK_TIME, le32(1)).status, NDIS_STATUS_SUCCESS);
    CardContext* cc = card();
    if (c.phrase) {
      ASSERT_EQ(service_->startPsk(c.phrase, kSsid), AC_OK);
      join(Ndis802_11AuthModeWPA2PSK, Ndis802_11Encryption3Enabled);
    } else {
      join(Ndis802_11AuthModeOpen, Ndis802_11EncryptionDisabled);
    }
    if (c.security == Security::Open) {
      ASSERT_TRUE(waitFor([&] { return cc->Link.ClockSettings == 1; }));  // the link report's time
      EXPECT_EQ(cc->Link.ClockRefusals, 0u);
      continue;
    }
    if (!c.set) {
      // Link report and statistics reports come and go; the handshake never ends.
      ASSERT_TRUE(waitFor([&] { return cc->Link.ClockRefusals >= 3; }));
      EXPECT_EQ(cc->Link.ClockSettings, 0u);
      EXPECT_NE(service_->state(), uint32_t(AC_PORT_STATE_AUTHENTICATED));
      continue;
    }
    ASSERT_TRUE(waitFor([&] { return connected(); }));
    ASSERT_TRUE(waitFor([&] { return cc->Link.ClockSettings == 1; }, 10000));  // the next statistics report
    // The link report's time came before any key and was refused.
    EXPECT_GE(cc->Link.ClockRefusals, 1u);
    LARGE_INTEGER now{};
    NdisGetCurrentSystemTime(&now);
    const LONGLONG seconds = now.QuadPart / 10000000LL - 11644473600LL;
    EXPECT_GE(seconds, LONGLONG(kNetworkTime));
    EXPECT_LT(seconds, LONGLONG(kNetworkTime) + 60);
  }
}

}  // namespace
