// The 802.1X access point relays EAP between the station's EAPOL frames and its
// authentication server: a test server behind the server interface answers the identity
// with success and a key (the four-way handshake then runs on it) or with failure (EAP-Failure,
// then deauthentication); a silent access point answers nothing.
#include "plat/byteorder.h"
#include "plat/gcc_false_positive.h"
#include "station.h"

namespace {

using namespace plat::air;
using airtest::AirFixture;
using airtest::Ap;
using airtest::Bytes;

// Asks for the identity; "alice" succeeds with a fixed key, anyone else fails.
class IdentityServer : public AuthServer {
 public:
  uint32_t Begin(const uint8_t*, const uint8_t*, const std::string& ssid, Answer* first) override {
    ssids.push_back(ssid);
    first->packets = {{1, 1, 0, 5, 1}};  // Request, identifier 1, Identity
    return ++conversations;
  }
  Answer Receive(uint32_t conversation, const uint8_t* p, size_t n) override {
    Answer a;
    if (conversation != conversations || n < 5 || p[0] != 2 || p[4] != 1) return a;  // not an identity response
    std::string identity(p + 5, p + n);
    if (identity == "alice") {
      a.packets = {{3, p[1], 0, 4}};
      a.outcome = Outcome::Success;
      a.key = Key();
    } else {
      a.packets = {{4, p[1], 0, 4}};
      a.outcome = Outcome::Failure;
    }
    return a;
  }
  void End(uint32_t) override { ++ended; }
  static Bytes Key() { return Bytes(64, 0x42); }
  uint32_t conversations = 0;
  int ended = 0;
  std::vector<std::string> ssids;
};

Bytes identityResponse(const std::string& identity) {
  Bytes p = {2, 1, 0, uint8_t(5 + identity.size()), 1};
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
  p.insert(p.end(), identity.begin(), identity.end());
  KV_GCC_FALSE_POSITIVE_END
  return p;
}

class AirRelay : public AirFixture {
 protected:
  void join(Security security) {
    AirState air;
    AccessPoint ap = Ap("02:00:00:00:01:01", "CORP", security);
    ap.server = "radius";
    ap.dhcp.enabled = false;
    air.accessPoints = {ap};
    start(air);
    server_ = std::make_shared<IdentityServer>();
    air_->SetAuthServer(server_);
    station_->setAuth(security == Security::Wpa2 ? 8 : 4);
    station_->setPrivacy(3);
    station_->setSsid("CORP");
    ASSERT_TRUE(card_->associated());
  }
  std::shared_ptr<IdentityServer> server_;
};

TEST_F(AirRelay, SuccessGivesThePmkOfTheFourWayHandshake) {
  for (Security security : {Security::Wpa2, Security::Wpa}) {
    SCOPED_TRACE(SecurityName(security));
    TearDown();
    join(security);
    auto& st = *station_;
    auto eap = st.eapPackets();
    ASSERT_EQ(eap.size(), 1u);
    EXPECT_EQ(eap[0], (Bytes{1, 1, 0, 5, 1}));
    EXPECT_EQ(server_->ssids, std::vector<std::string>{"CORP"});
    EXPECT_FALSE(st.dataRoundTrip());
    st.sendEap(identityResponse("alice"));
    eap = st.eapPackets();
    ASSERT_EQ(eap.size(), 2u);
    EXPECT_EQ(eap[1][0], 3);  // EAP-Success
    EXPECT_EQ(air_->station().eapRelayed, 1u);
    EXPECT_EQ(server_->ended, 1);
    // The first 32 bytes of the server's key are the PMK: the handshake passes with them.
    Bytes key = IdentityServer::Key();
    EXPECT_EQ(st.answerKeys(Bytes(key.begin(), key.begin() + 32)), security == Security::Wpa2 ? 2 : 3);
    EXPECT_TRUE(air_->station().authorized);
    EXPECT_TRUE(st.dataRoundTrip());
  }
}

TEST_F(AirRelay, FailureSendsEapFailureThenDeauthenticates) {
  join(Security::Wpa2);
  auto& st = *station_;
  st.sendEap(identityResponse("mallory"));
  auto eap = st.eapPackets();
  ASSERT_EQ(eap.size(), 2u);
  EXPECT_EQ(eap[1][0], 4);  // EAP-Failure
  auto deauth = st.traps(DOT11_OID_DEAUTHENTICATE);
  ASSERT_EQ(deauth.size(), 1u);
  EXPECT_EQ(plat::LoadLe16(deauth[0].data.data() + 16), 23);  // 802.1X authentication failed
  EXPECT_FALSE(card_->associated());
  EXPECT_FALSE(air_->station().joined);
}

TEST_F(AirRelay, ASilentAccessPointAnswersNoEap) {
  join(Security::Wpa2);
  auto& st = *station_;
  std::string error;
  ASSERT_TRUE(SetEapSilent(air_->station().bssid, true, &error)) << error;
  st.sendEap({}, true);  // EAPOL-Start
  st.sendEap(identityResponse("alice"));
  EXPECT_EQ(st.eapPackets().size(), 1u);  // only the request from before the fault
  EXPECT_EQ(air_->station().eapRelayed, 0u);
  EXPECT_FALSE(air_->station().authorized);
  // An EAPOL-Start once it answers again begins a new conversation.
  ASSERT_TRUE(SetEapSilent(air_->station().bssid, false, &error)) << error;
  st.sendEap({}, true);
  EXPECT_EQ(st.eapPackets().size(), 2u);
  EXPECT_EQ(server_->conversations, 2u);
}

}  // namespace
