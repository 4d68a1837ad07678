// 802.1X through the kit: the access point's authentication server judges the station's
// side of each method as the kit runs it, asking the test service for what it needs.
#include <gtest/gtest.h>

#include "kit_8021x_air.h"
#include "kit_test_fixture.h"
#include "kvtest/freeradius.h"
#include "kvtest/wait.h"
#include "plat/ackit_test.h"
#include "plat/device.h"
#include "plat/time.h"
#include "plat/wincrypt.h"
#include "test_certs.h"

namespace {

using namespace plat::air;
using kittest::KitAir;
using kittest::pki;
using kittest::Profile;

class Kit8021x : public KitAir {
 protected:
  // The 802.1X air "CORP" (kit_8021x_air.h), whose server also provisions a PAC.
  AirState corp() {
    AirState air = kittest::CorpAir();
    air.servers[0].pacs = {{"4b56414944", "Kovane air", "", 3600}};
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

  // EAP-FAST: the provisioning exchange gives the service a PAC and ends (a server may
  // also let the station in with it); the kit and the service then start anew, with the
  // PAC the service kept, and the station joins again to use it.
  void fastRestart(const Profile& p, kvtest::FreeRadius* radius) {
    ASSERT_TRUE(waitFor([&] { return service_->pacSaves > 0 && (failed() || connected()); }))
        << ::testing::PrintToString(service_->statuses())
        << (radius && radius->WaitForLog("Login ", 5000) ? radius->Log() : "");
    EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_EAP_FAST_PROVISIONING_SUCCESS) || connected());
    auto pacs = service_->pacs;
    ASSERT_EQ(pacs.size(), 1u);
    ASSERT_TRUE(waitFor([&] { return !card_->associated(); })) << "the access point lets the station go";
    service_.reset();
    service_ = std::make_unique<kittest::Service>();
    ASSERT_EQ(service_->start(), AC_OK);
    ASSERT_EQ(service_->open(), AC_OK);
    service_->profile = p;
    service_->pacs = pacs;
    ASSERT_EQ(service_->start8021x(), AC_OK);
    join("CORP", 8, 3);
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

// A port that authenticated with a pre-shared key for an earlier profile runs 802.1X once it
// is given the 802.1X parameters: the old key does not leave it waiting for a four-way
// handshake.
TEST_F(Kit8021x, The8021xParametersReplaceAnEarlierPreSharedKey) {
  bring(corp());
  service_->profile = alice(25, 26);
  ASSERT_EQ(service_->startPsk("correct horse battery", "KV-WPA2"), AC_OK);
  ASSERT_EQ(acPortStopAuth(service_->port()), AC_OK);
  ASSERT_EQ(service_->start8021x(), AC_OK);
  join("CORP", 8, 3);
  ASSERT_TRUE(waitFor([&] { return connected(); }, 5000)) << ::testing::PrintToString(service_->statuses());
  EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_EAP_SUCCESS));
  EXPECT_TRUE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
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

// Adds a certificate to a store of the device; its reference (acCertGetUrl).
std::string addToStore(const char16_t* store, uint32_t kind, const Bytes& der) {
  HCERTSTORE s = CertOpenSystemStoreW(0, store);
  EXPECT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  CertCloseStore(s, 0);
  auto thumbprint = kvcerts::OpenSslSha1(der);
  char url[AC_CERT_URL_MAX];
  uint32_t n = sizeof url;
  EXPECT_EQ(acCertGetUrl(thumbprint.data(), 20, kind, url, &n), AC_OK);
  return std::string(url, n);
}

// Imports alice's certificate (or another one of her key) with its key into the device's
// "MY" store; its reference.
std::string importUserCert(const Bytes& cert = pki().alice) {
  Bytes pfx = kvcerts::MakePfx(kvcerts::TestKey(72, 2048), {cert}, "pfx-pass", false);
  CRYPT_DATA_BLOB blob{DWORD(pfx.size()), pfx.data()};
  HCERTSTORE imported = PFXImportCertStore(&blob, u"pfx-pass", CRYPT_EXPORTABLE);
  EXPECT_NE(imported, nullptr);
  if (!imported) return "";
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(imported, nullptr);
  HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
  EXPECT_TRUE(CertAddCertificateContextToStore(my, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  CertCloseStore(my, 0);
  CertFreeCertificateContext(c);
  CertCloseStore(imported, 0);
  auto thumbprint = kvcerts::OpenSslSha1(cert);
  char url[AC_CERT_URL_MAX];
  uint32_t n = sizeof url;
  EXPECT_EQ(acCertGetUrl(thumbprint.data(), 20, AC_CERT_STORE_USER_MY, url, &n), AC_OK);
  return std::string(url, n);
}

// TLS with the user certificate from the device's store, outside and inside a tunnel; without
// a certificate the server refuses the client.
TEST_F(Kit8021x, TlsWithTheUserCertificateFromTheStore) {
  struct Case {
    const char* name;
    uint32_t method, inner;
    bool certificate;
  };
  const Case cases[] = {
      {"EAP-TLS", 13, 0, true}, {"PEAP/TLS", 25, 13, true}, {"EAP-TLS without a certificate", 13, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    bring(corp());
    Profile p = alice(c.method, c.inner);
    p.password.clear();
    if (c.certificate) p.userCertRef = importUserCert();
    service_->profile = p;
    ASSERT_EQ(service_->start8021x(), AC_OK);
    join("CORP", 8, 3);
    if (c.certificate) {
      ASSERT_TRUE(waitFor([&] { return connected(); }, 5000)) << ::testing::PrintToString(service_->statuses());
      EXPECT_TRUE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
      EXPECT_FALSE(service_->sawRequest(AC_TOKEN_PASSWORD));
      for (auto& r : service_->requests())
        if (r.type == AC_TOKEN_USER_CERT) {
          EXPECT_EQ(r.word4, c.inner ? 1u : 0u);
        }
    } else {
      ASSERT_TRUE(waitFor([&] { return failed(); }));
      EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_ERR_CLIENT_TLS_CERTIFICATE_REJECTED))
          << ::testing::PrintToString(service_->statuses());
    }
  }
}

// The TLS-based methods through the kit against both back ends of the access point: the
// air's own server and a real FreeRADIUS behind its RADIUS client. One table, the same
// outcomes: accepted stations connect and pass data, refused ones fail with the status the
// kit gives for what they saw; FreeRADIUS's log shows its decisions.
TEST_F(Kit8021x, TlsMethodsAgainstBothServers) {
  const bool haveRadius = !kvtest::FreeRadius::Program().empty();
  if (!haveRadius) std::cout << "FreeRADIUS is not installed (package freeradius): the air's server only\n";
  const std::string radiusVersion = haveRadius ? kvtest::FreeRadius::Version() : "";
  struct Case {
    const char* name;
    uint32_t method, inner, ttls;
    const char* user;
    const char* password;
    bool certificate;   // alice's certificate from the store
    bool expired;       // one that expired a month ago
    bool revoked;       // one the authority's CRL lists
    bool foreignRoot;   // the profile trusts another authority for the server
    uint32_t status;    // AC_PORT_STATUS_EAP_SUCCESS when accepted
  };
  const Case cases[] = {
      {"EAP-TLS", 13, 0, 0, "alice", "", true, false, false, false, AC_PORT_STATUS_EAP_SUCCESS},
      {"PEAP/MS-CHAPv2", 25, 26, 0, "alice", "Secret-1", false, false, false, false, AC_PORT_STATUS_EAP_SUCCESS},
      {"PEAP/GTC", 25, 6, 0, "alice", "Secret-1", false, false, false, false, AC_PORT_STATUS_EAP_SUCCESS},
      {"TTLS/PAP", 21, 0, AC_TTLS_PAP, "alice", "Secret-1", false, false, false, false, AC_PORT_STATUS_EAP_SUCCESS},
      {"TTLS/MS-CHAPv2", 21, 0, AC_TTLS_MSCHAPv2, "alice", "Secret-1", false, false, false, false,
       AC_PORT_STATUS_EAP_SUCCESS},
      {"PEAP/MS-CHAPv2, wrong password", 25, 26, 0, "alice", "Secret-2", false, false, false, false,
       AC_PORT_STATUS_ERR_CLIENT_GENERIC_REJECTED},
      {"TTLS/PAP, wrong password", 21, 0, AC_TTLS_PAP, "alice", "Secret-2", false, false, false, false,
       AC_PORT_STATUS_ERR_CLIENT_GENERIC_REJECTED},
      {"TTLS/MS-CHAPv2, unknown user", 21, 0, AC_TTLS_MSCHAPv2, "mallory", "Secret-1", false, false, false, false,
       AC_PORT_STATUS_ERR_CLIENT_GENERIC_REJECTED},
      {"EAP-TLS, expired client certificate", 13, 0, 0, "alice", "", true, true, false, false,
       AC_PORT_STATUS_ERR_CLIENT_TLS_CERTIFICATE_REJECTED},
      {"EAP-TLS, revoked client certificate", 13, 0, 0, "alice", "", true, false, true, false,
       AC_PORT_STATUS_ERR_CLIENT_TLS_CERTIFICATE_REJECTED},
      {"PEAP, server of another authority", 25, 26, 0, "alice", "Secret-1", false, false, false, true,
       AC_PORT_STATUS_ERR_SERVER_TLS_CERTIFICATE_REJECTED},
      // EAP-FAST: server-authenticated provisioning, then a connect with the PAC after the
      // kit and the service started anew.
      {"EAP-FAST/MS-CHAPv2", 43, 26, 0, "alice", "Secret-1", false, false, false, false, AC_PORT_STATUS_EAP_SUCCESS},
      {"EAP-FAST/MS-CHAPv2, wrong password", 43, 26, 0, "alice", "Secret-2", false, false, false, false,
       AC_PORT_STATUS_ERR_CLIENT_GENERIC_REJECTED},
  };
  for (bool radius : {false, true}) {
    if (radius && !haveRadius) continue;
    for (const Case& c : cases) {
      if (radius && c.method == 43 && c.status == AC_PORT_STATUS_EAP_SUCCESS) {
        // FreeRADIUS 3.2 on OpenSSL 3 derives its EAP-FAST keys wrongly on TLS 1.2 (its
        // Crypto-Binding never verifies; the station refuses it), so no FAST exchange with it
        // can succeed. The wrong-password row still runs: it ends before the keys count.
        std::cout << c.name << ": skipped against FreeRADIUS " << radiusVersion
                  << " on OpenSSL 3: upstream FreeRADIUS issue #5706, \"EAP-FAST doesn't work with OpenSSL 3\" "
                     "(the server derives its EAP-FAST keys wrongly; a buffer it hands to EVP_sha256() stays "
                     "0xaa...)\n";
        continue;
      }
      SCOPED_TRACE(std::string(c.name) + (radius ? ", FreeRADIUS" : ", the air's server"));
      TearDown();
      SetUp();
      AirState air = corp();
      // Plain user names: FreeRADIUS's accounts carry no domain.
      air.servers[0].accounts[0].domain.clear();
      kvtest::FreeRadius server;
      if (radius) {
        auto dir = plat::DeviceRoot() / "freeradius";
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(kvcerts::WritePem(dir / "server.pem", {pki().server}, kvcerts::TestKey(71, 2048)));
        ASSERT_TRUE(kvcerts::WritePem(dir / "ca.pem", {pki().root}, nullptr, {pki().crl}));
        kvtest::FreeRadiusConfig config;
        config.secret = "Kit-Radius-1";
        config.accounts = {{"alice", "Secret-1"}};
        config.serverPem = (dir / "server.pem").string();
        config.caPem = (dir / "ca.pem").string();
        config.checkCrl = true;
        std::string error;
        ASSERT_TRUE(server.Start(dir.string(), config, &error)) << error;
        air.accessPoints[0].server = "radius:127.0.0.1:" + std::to_string(server.port());
        air.accessPoints[0].radiusSecret = config.secret;
      }
      bring(air);
      Profile p = alice(c.method, c.inner, c.ttls);
      p.outerIdentity = c.method == 13 ? c.user : "anonymous";
      p.innerIdentity = c.user;
      p.password = c.password;
      if (c.certificate) {
        Bytes cert = c.revoked ? pki().revoked : pki().alice;
        if (c.expired) {
          kvcerts::CertRecipe r;
          r.subject = {{{"O", "Kovane Test"}}, {{"CN", "alice"}}};
          r.issuer = {{{"O", "Kovane Test"}}, {{"CN", "Kovane Kit Root"}}};
          r.key = kvcerts::TestKey(72, 2048);
          r.issuerKey = kvcerts::TestKey(70, 2048);
          r.serial = 9;
          r.notBeforeDays = -400;  // valid for a year from then
          cert = kvcerts::MakeCert(r);
        }
        p.userCertRef = importUserCert(cert);
      }
      p.validateServer = true;
      p.serverName = "radius.kit.test";
      kvcerts::Chain other = kvcerts::MakeChain();
      p.serverCertRef = addToStore(u"ROOT", AC_CERT_STORE_USER_ROOT, c.foreignRoot ? other.root : pki().root);
      service_->profile = p;
      ASSERT_EQ(service_->start8021x(), AC_OK);
      join("CORP", 8, 3);
      if (c.method == 43 && c.status == AC_PORT_STATUS_EAP_SUCCESS) {
        ASSERT_NO_FATAL_FAILURE(fastRestart(p, radius ? &server : nullptr));
      }
      if (c.status == AC_PORT_STATUS_EAP_SUCCESS) {
        ASSERT_TRUE(waitFor([&] { return connected(); }, 5000))
            << ::testing::PrintToString(service_->statuses()) << (radius ? server.Log() : "");
        EXPECT_TRUE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
      } else {
        ASSERT_TRUE(waitFor([&] { return failed(); })) << ::testing::PrintToString(service_->statuses());
        EXPECT_FALSE(adapter_->locked([&] { return air_->station().authorized; }));
      }
      EXPECT_TRUE(service_->sawStatus(c.status)) << ::testing::PrintToString(service_->statuses());
      if (radius) {
        const std::string judged = c.foreignRoot ? "anonymous" : c.user;
        const bool ok = c.status == AC_PORT_STATUS_EAP_SUCCESS;
        EXPECT_TRUE(server.WaitForLog(std::string(ok ? "Login OK: [" : "Login incorrect") , 5000));
        const std::string log = server.Log();
        bool found = false;
        for (size_t at = log.find("Login "); at != std::string::npos; at = log.find("Login ", at + 1)) {
          const std::string line = log.substr(at, log.find('\n', at) - at);
          if (line.find("[" + judged + "]") != std::string::npos)
            found |= line.rfind(ok ? "Login OK: " : "Login incorrect", 0) == 0;
        }
        EXPECT_TRUE(found) << log;
        server.Stop();
      }
    }
  }
}

// Server verification against the device's certificate stores: the reference of the
// authority that issued the server's certificate matches; another authority's does not.
TEST_F(Kit8021x, ServerMatchedAgainstTheRootStore) {
  for (bool right : {true, false}) {
    SCOPED_TRACE(right ? "the issuing root" : "another root");
    TearDown();
    SetUp();
    Profile p = alice(25, 26);
    p.validateServer = true;
    p.serverName = "RADIUS.kit.test";  // letter case does not count
    kvcerts::Chain other = kvcerts::MakeChain();
    p.serverCertRef = addToStore(u"ROOT", AC_CERT_STORE_USER_ROOT, right ? pki().root : other.root);
    run(p);
    if (right) {
      EXPECT_TRUE(waitFor([&] { return connected(); }));
    } else {
      ASSERT_TRUE(waitFor([&] { return failed(); }));
      EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_ERR_SERVER_TLS_CERTIFICATE_REJECTED));
    }
  }
}

// The kit's own verdict on the server's chain (SERVER_VERIFY's word 2) follows the device's
// "ROOT" store as it is at each exchange: a root added or deleted between two exchanges of the
// same kit counts from the next one.
TEST_F(Kit8021x, ServerVerdictFollowsTheRootStoreBetweenExchanges) {
  run(alice(25, 26));
  auto verdicts = [&] {
    std::vector<uint32_t> out;
    for (const AC_TOKEN_REQUEST& r : service_->requests())
      if (r.type == AC_TOKEN_SERVER_VERIFY) out.push_back(r.word2);
    return out;
  };
  auto exchangeAgain = [&] {
    ASSERT_TRUE(waitFor([&] { return connected(); })) << ::testing::PrintToString(service_->statuses());
    adapter_->locked([&] {
      station_->setSsid("ELSEWHERE");
      return 0;
    });
    uint32_t link = 0;
    ASSERT_TRUE(waitFor([&] { return acPortGetLinkState(service_->port(), &link) == AC_OK && link == AC_PORT_LINK_DOWN; }));
    join("CORP", 8, 3);
  };
  ASSERT_TRUE(waitFor([&] { return verdicts().size() == 1; }));
  EXPECT_EQ(verdicts()[0], 0u) << "no root in the store";

  addToStore(u"ROOT", AC_CERT_STORE_USER_ROOT, pki().root);
  ASSERT_NO_FATAL_FAILURE(exchangeAgain());
  ASSERT_TRUE(waitFor([&] { return verdicts().size() == 2; }));
  EXPECT_EQ(verdicts()[1], 1u) << "the issuing root added";

  HCERTSTORE store = CertOpenSystemStoreW(0, u"ROOT");
  PCCERT_CONTEXT root = CertEnumCertificatesInStore(store, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(CertDeleteCertificateFromStore(root));
  CertCloseStore(store, 0);
  ASSERT_NO_FATAL_FAILURE(exchangeAgain());
  ASSERT_TRUE(waitFor([&] { return verdicts().size() == 3; }));
  EXPECT_EQ(verdicts()[2], 0u) << "the root deleted again";
  EXPECT_TRUE(waitFor([&] { return connected(); }));
}

TEST_F(Kit8021x, CertificateReferences) {
  bring(corp());
  auto thumbprint = kvcerts::OpenSslSha1(pki().root);
  char url[AC_CERT_URL_MAX];
  uint32_t n = sizeof url;
  EXPECT_EQ(acCertGetUrl(thumbprint.data(), 20, AC_CERT_STORE_USER_ROOT, url, &n), AC_ERR_NO_ITEM);
  std::string ref = addToStore(u"ROOT", AC_CERT_STORE_USER_ROOT, pki().root);
  EXPECT_EQ(ref.rfind("cert://ROOT/", 0), 0u) << ref;
  n = sizeof url;
  EXPECT_EQ(acCertGetUrl(thumbprint.data(), 20, AC_CERT_STORE_USER_MY, url, &n), AC_ERR_NO_ITEM);
  EXPECT_EQ(acCertGetUrl(thumbprint.data(), 20, 9, url, &n), AC_ERR_BAD_ARGUMENT);
  n = 8;
  EXPECT_EQ(acCertGetUrl(thumbprint.data(), 20, AC_CERT_STORE_USER_ROOT, url, &n), AC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, ref.size() + 1);
  // A reference that names no certificate with a key gives no user certificate.
  AC_CREDENTIAL c = nullptr;
  EXPECT_EQ(acCredCreateCertificate(ref.c_str(), 0, &c), AC_ERR_NO_ITEM);
  EXPECT_EQ(acCredCreateCertificate("cert://MY/../../x", 0, &c), AC_ERR_NO_ITEM);
}

// A deferred request left unanswered: after the kit's wait the port gives up on it, the
// service gets CANCELED with the same handle, and the handle is stale from then on.
TEST_F(Kit8021x, UnansweredDeferralIsCanceled) {
  run(alice(25, 26));
  service_->neverAnswer = {AC_TOKEN_PASSWORD};
  ASSERT_TRUE(waitFor([&] { return service_->sawRequest(AC_TOKEN_PASSWORD); }));
  uint32_t handle = 0;
  for (auto& r : service_->requests())
    if (r.type == AC_TOKEN_PASSWORD) handle = r.handle;
  EXPECT_FALSE(service_->sawRequest(AC_TOKEN_CANCELED));
  plat::clock::Advance(AC_TOKEN_DEFER_TIMEOUT_MS);
  ASSERT_TRUE(waitFor([&] { return service_->sawRequest(AC_TOKEN_CANCELED); }, 5000));
  AC_TOKEN_REQUEST canceled{};
  for (auto& r : service_->requests())
    if (r.type == AC_TOKEN_CANCELED) canceled = r;
  EXPECT_EQ(canceled.handle, handle);
  // The late answer finds a stale handle.
  AC_CREDENTIAL c = nullptr;
  ASSERT_EQ(acCredCreatePassword("Secret-1", 8, &c), AC_OK);
  EXPECT_EQ(acTokenAnswerPassword(handle, c), AC_ERR_NO_ITEM);
  EXPECT_EQ(acTokenComplete(handle), AC_ERR_NO_ITEM);
  acCredFreePassword(&c);
  EXPECT_EQ(c, nullptr);
}

// Handles are generation-checked: every handle of a finished exchange answers -21, also
// where a newer request took the same slot.
TEST_F(Kit8021x, StaleHandlesAnswerNoSuchItem) {
  run(alice(25, 26));
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  auto requests = service_->requests();
  ASSERT_GE(requests.size(), 4u);
  std::set<uint32_t> handles;
  for (auto& r : requests) {
    handles.insert(r.handle);
    char text[64];
    uint32_t n = sizeof text;
    uint32_t v;
    EXPECT_EQ(acTokenDefer(r.handle), AC_ERR_NO_ITEM);
    EXPECT_EQ(acTokenComplete(r.handle), AC_ERR_NO_ITEM);
    EXPECT_EQ(acTokenGetIdentityHint(r.handle, text, &n), AC_ERR_NO_ITEM);
    EXPECT_EQ(acTokenGetServerCertStatus(r.handle, &v), AC_ERR_NO_ITEM);
    EXPECT_EQ(acTokenSetServerVerified(r.handle, 1), AC_ERR_NO_ITEM);
  }
  EXPECT_EQ(handles.size(), requests.size()) << "a handle was given twice";
  EXPECT_EQ(acTokenComplete(0), AC_ERR_NO_ITEM);
}

// Settling a port waits until the work queued before it is done (the statuses it causes
// reported), and gives up after its bound while the port waits for a request's answer.
TEST_F(Kit8021x, SettleWaitsForQueuedWorkWithinItsBound) {
  run(alice(25, 26));
  service_->neverAnswer = {AC_TOKEN_PASSWORD};
  ASSERT_TRUE(waitFor([&] { return service_->sawRequest(AC_TOKEN_PASSWORD); }));
  const AC_PORT port = service_->port();
  ASSERT_EQ(plat::kit::test::Inject(port, plat::kit::test::Fault::WepTimeout), AC_OK);
  EXPECT_EQ(kvtest::RunAdvancing([&] { return DWORD(acPortSettle(port, 500)); }, 100), DWORD(AC_ERR_BUSY));
  EXPECT_FALSE(service_->sawStatus(AC_PORT_STATUS_WEP_TIMEOUT)) << "the port still waits";
  ASSERT_EQ(acPortStopAuth(port), AC_OK);
  // The clock stands still: only the port's work ends this wait.
  EXPECT_EQ(acPortSettle(port, 1000), AC_OK);
  EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_WEP_TIMEOUT));
  EXPECT_EQ(service_->state(), uint32_t(AC_PORT_STATE_STOPPED));
  EXPECT_EQ(acPortSettle(0x7777, 10), AC_ERR_NO_ITEM);
}

// Stop and close release a deferred request at once: no wait for the answer, no CANCELED,
// and its handle is stale.
TEST_F(Kit8021x, StopAndCloseReleaseADeferredRequest) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "stop");
    TearDown();
    SetUp();
    run(alice(25, 26));
    service_->neverAnswer = {AC_TOKEN_PASSWORD};
    ASSERT_TRUE(waitFor([&] { return service_->sawRequest(AC_TOKEN_PASSWORD); }));
    uint32_t handle = service_->requests().back().handle;
    const ULONGLONG before = plat::clock::NowMs();
    if (close) {
      AC_PORT port = service_->port();
      ASSERT_EQ(acClosePort(&port), AC_OK);
      EXPECT_EQ(port, 0u);
      uint32_t state;
      EXPECT_EQ(acPortGetState(service_->port(), &state), AC_ERR_NO_ITEM);
    } else {
      ASSERT_EQ(acPortStopAuth(service_->port()), AC_OK);
      ASSERT_TRUE(waitFor([&] { return service_->state() == AC_PORT_STATE_STOPPED; }, 1000));
    }
    EXPECT_LT(plat::clock::NowMs() - before, 1000u);
    EXPECT_EQ(acTokenComplete(handle), AC_ERR_NO_ITEM);
    EXPECT_FALSE(service_->sawRequest(AC_TOKEN_CANCELED));
  }
}

// A callback that neither defers nor completes its request is flagged in the kit's log,
// and the request ends unanswered.
TEST_F(Kit8021x, RequestNeitherDeferredNorCompletedIsFlagged) {
  run(alice(25, 26));
  service_->leaveOpen = {AC_TOKEN_SERVER_VERIFY};
  ASSERT_TRUE(waitFor([&] { return failed(); }));
  EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_ERR_SERVER_TLS_CERTIFICATE_REJECTED));
  bool flagged = false;
  for (auto& line : service_->logLines())
    flagged = flagged || line.find("SERVER_VERIFY) was neither completed nor deferred") != std::string::npos;
  EXPECT_TRUE(flagged);
}

// Password retry and change: a wrong password asks for a retry password that the next
// exchange uses; an expired password asks for a new one.
TEST_F(Kit8021x, RetryPasswordServesTheNextExchange) {
  Profile p = alice(25, 26);
  p.password = "wrong-one";
  p.retryPassword = "Secret-1";
  run(p);
  ASSERT_TRUE(waitFor([&] { return failed(); }));
  ASSERT_TRUE(waitFor([&] { return !card_->associated(); }));
  ASSERT_EQ(acPortStartAuth(service_->port()), AC_OK);
  join("CORP", 8, 3);
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  int passwords = 0;
  for (auto& r : service_->requests()) passwords += r.type == AC_TOKEN_PASSWORD;
  EXPECT_EQ(passwords, 1) << "the retry password served the second exchange";
}

// No secret reaches the kit's log or trace: not the password, not the PMK's bytes.
TEST_F(Kit8021x, NoSecretInLogOrTrace) {
  static std::vector<std::string>* lines = new std::vector<std::string>;
  static std::mutex* mu = new std::mutex;
  lines->clear();
  bring(corp());
  for (uint32_t level = 1; level <= 4; ++level) acLogSetLevel(level, 1);
  for (uint32_t category = 1; category <= 18; ++category) acDebugSetMask(category, 1);
  acDebugSetCallback([](const AC_DEBUG_RECORD* record, const char* text) {
    std::lock_guard<std::mutex> lock(*mu);
    lines->push_back(std::string(record->file) + ": " + text);
  });
  service_->profile = alice(25, 26);
  ASSERT_EQ(service_->start8021x(), AC_OK);
  join("CORP", 8, 3);
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  acDebugSetCallback(nullptr);
  std::vector<std::string> all = service_->logLines();
  {
    std::lock_guard<std::mutex> lock(*mu);
    all.insert(all.end(), lines->begin(), lines->end());
  }
  EXPECT_FALSE(all.empty());
  bool identity = false;
  for (auto& line : all) {
    EXPECT_EQ(line.find("Secret-1"), std::string::npos) << line;
    identity = identity || line.find("KOVANE\\alice") != std::string::npos;
  }
  EXPECT_TRUE(identity) << "identities may appear";
}

}  // namespace

namespace {

// Re-authentication while connected over 802.1X: the port re-authenticates; the access
// point does not begin a new exchange with a station it has authorized, so the port keeps
// its keys and is authenticated again.
TEST_F(Kit8021x, ReauthenticationWhileConnected) {
  run(alice(25, 26));
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  ASSERT_EQ(plat::kit::test::Inject(service_->port(), plat::kit::test::Fault::Reauthenticate), AC_OK);
  ASSERT_TRUE(waitFor([&] {
    auto notes = service_->notes();
    return notes.size() >= 2 && notes[notes.size() - 2].state == AC_PORT_STATE_REAUTHENTICATING &&
           notes.back().state == AC_PORT_STATE_AUTHENTICATED;
  }));
  EXPECT_TRUE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
}

}  // namespace
