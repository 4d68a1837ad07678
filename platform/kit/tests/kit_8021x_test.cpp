// 802.1X through the kit: the access point's authentication server judges the station's
// side of each method as the kit runs it, asking the test service for what it needs.
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include "kit_test_fixture.h"
#include "plat/device.h"
#include "test_certs.h"

namespace {

using namespace plat::air;
using kittest::KitAir;
using kittest::Profile;

// The test CA: a root and the server's certificate it signs.
struct Pki {
  Bytes root, server;
  Pki() {
    EVP_PKEY* rootKey = kvcerts::TestKey(70);
    kvcerts::CertRecipe r;
    r.subject = {{{"O", "Kovane Test"}}, {{"CN", "Kovane Kit Root"}}};
    r.key = rootKey;
    r.ca = true;
    root = kvcerts::MakeCert(r);
    kvcerts::CertRecipe s;
    s.subject = {{{"O", "Kovane Test"}}, {{"CN", "radius.kit.test"}}};
    s.issuer = r.subject;
    s.key = kvcerts::TestKey(71);
    s.issuerKey = rootKey;
    s.serial = 2;
    server = kvcerts::MakeCert(s);
  }
};

const Pki& pki() {
  static Pki p;
  return p;
}

void writePem(const std::filesystem::path& file, const std::vector<Bytes>& certs, EVP_PKEY* key = nullptr) {
  BIO* bio = BIO_new_file(file.c_str(), "w");
  ASSERT_NE(bio, nullptr);
  for (auto& der : certs) {
    X509* x = kvcerts::Decode(der);
    PEM_write_bio_X509(bio, x);
    X509_free(x);
  }
  if (key) PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  BIO_free(bio);
}

class Kit8021x : public KitAir {
 protected:
  // One WPA2 802.1X access point "CORP" with the server "radius".
  AirState corp() {
    auto root = plat::DeviceRoot();
    writePem(root / "radius-chain.pem", {pki().server});
    writePem(root / "radius-key.pem", {}, kvcerts::TestKey(71));
    AirState air;
    AccessPoint ap = airtest::Ap("02:00:00:00:02:01", "CORP", Security::Wpa2);
    ap.server = "radius";
    ap.dhcp.enabled = false;
    air.accessPoints = {ap};
    ServerConfig s;
    s.name = "radius";
    s.accounts = {{"alice",
                   "Secret-1",
                   "KOVANE",
                   "",
                   "",
                   {"md5", "gtc", "leap", "ttls", "peap", "mschapv2", "fast", "pap", "chap", "mschap"}}};
    s.chain = {"radius-chain.pem"};
    s.key = (root / "radius-key.pem").string();
    s.pacs = {{"4b56414944", "Kovane air", "", 3600}};
    air.servers = {s};
    return air;
  }

  // The kit's port started for 802.1X and the station joined.
  void run(const Profile& profile) {
    bring(corp());
    service_->profile = profile;
    ASSERT_EQ(service_->start8021x(), AC_OK);
    join("CORP", 8, 3);
  }

  static Profile alice(uint32_t method, uint32_t inner = 0, uint32_t ttls = 0) {
    Profile p;
    p.outerIdentity = "KOVANE\\alice";
    p.innerIdentity = "alice@KOVANE";
    p.password = "Secret-1";
    p.method = method;
    p.innerMethod = inner;
    p.ttlsMethod = ttls;
    return p;
  }

  bool failed() {
    for (auto& n : service_->notes())
      if (n.kind == AC_PORT_CHANGE_STATE && n.state == AC_PORT_STATE_UNAUTHENTICATED) return true;
    return false;
  }
};

struct MethodCase {
  const char* name;
  Profile profile;
};

// Each method with the right password authenticates, keys the link and passes data; with a
// wrong one the port fails with the credentials status and asks for a retry password.
TEST_F(Kit8021x, EachMethodWithRightAndWrongPassword) {
  const MethodCase cases[] = {
      {"PEAP/MS-CHAPv2", alice(25, 26)},
      {"PEAP/GTC", alice(25, 6)},
      {"TTLS/MS-CHAPv2", alice(21, 0, AC_TTLS_MSCHAPv2)},
      {"TTLS/PAP", alice(21, 0, AC_TTLS_PAP)},
      {"TTLS/CHAP", alice(21, 0, AC_TTLS_CHAP)},
      {"TTLS/EAP-MD5", alice(21, 0, AC_TTLS_EAP)},
      {"LEAP", alice(17)},
      {"EAP-MD5", alice(4)},
      {"EAP-GTC", alice(6)},
      {"EAP-MS-CHAPv2", alice(26)},
  };
  for (const MethodCase& c : cases) {
    for (bool right : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (right ? ", right password" : ", wrong password"));
      TearDown();
      SetUp();
      Profile p = c.profile;
      if (!right) p.password = "wrong-one";
      run(p);
      if (right) {
        ASSERT_TRUE(waitFor([&] { return connected(); }, 5000)) << ::testing::PrintToString(service_->statuses());
        EXPECT_TRUE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
        EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_EAP_SUCCESS));
      } else {
        ASSERT_TRUE(waitFor([&] { return failed(); }));
        EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_ERR_CLIENT_GENERIC_REJECTED))
            << ::testing::PrintToString(service_->statuses());
        EXPECT_TRUE(service_->sawRequest(AC_TOKEN_PASSWORD_RETRY));
        EXPECT_FALSE(adapter_->locked([&] { return air_->station().authorized; }));
      }
    }
  }
}

// EAP-FAST: the first exchange provisions a PAC that the service saves; after the access
// point lets the station go, the next exchange uses the PAC and authenticates.
TEST_F(Kit8021x, FastProvisionsThenUsesThePac) {
  run(alice(43, 26));
  ASSERT_TRUE(waitFor([&] { return service_->pacSaves > 0 && failed(); }));
  EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_EAP_FAST_PROVISIONING_SUCCESS));
  ASSERT_EQ(service_->pacs.size(), 1u);
  EXPECT_EQ(service_->pacs.begin()->first, Bytes({0x4B, 0x56, 0x41, 0x49, 0x44}));
  ASSERT_TRUE(waitFor([&] { return !card_->associated(); }));
  // The connection manager starts again and the station rejoins.
  ASSERT_EQ(acPortStartAuth(service_->port()), AC_OK);
  join("CORP", 8, 3);
  ASSERT_TRUE(waitFor([&] { return connected(); }, 5000)) << ::testing::PrintToString(service_->statuses());
  EXPECT_TRUE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
  EXPECT_EQ(service_->pacSaves, 1);
}

// Server verification: a certificate whose name is not the profile's is refused.
TEST_F(Kit8021x, ServerWithTheWrongNameIsRefused) {
  Profile p = alice(25, 26);
  p.validateServer = true;
  p.serverName = "other.kit.test";
  run(p);
  ASSERT_TRUE(waitFor([&] { return failed(); }));
  EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_ERR_SERVER_TLS_CERTIFICATE_REJECTED));
  EXPECT_TRUE(service_->sawRequest(AC_TOKEN_SERVER_VERIFY));
}

}  // namespace
