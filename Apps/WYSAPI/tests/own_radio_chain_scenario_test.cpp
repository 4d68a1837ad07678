// PEAP on the own radio against a server whose certificate an intermediate authority issued:
// the server sends its certificate and the intermediate's (about 3 KB of handshake, more than
// two frames of the air), the device's "ROOT" store holds the root alone, and the station
// builds the chain itself. The exchange travels in the TLS-based methods' fragments, each
// acknowledged, and the air counts them. Everything runs on the device's virtual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit_glue_fixture.h"
#include "kvtest/registry.h"
#include "plat/air.h"
#include "plat/device.h"
#include "radio_scenario.h"
#include "test_certs.h"

namespace {

using namespace ownradio;

constexpr size_t npos = std::string::npos;

// A root, an intermediate it signs and the server's certificate ("radius.chain.test") the
// intermediate signs. The names carry organisational units as real authorities' names do,
// so that the server's two certificates come to about 3 KB.
struct ChainPki {
  kvcerts::Bytes root, intermediate, server;
  EVP_PKEY* serverKey = nullptr;
  ChainPki() {
    kvcerts::Name rootName = {{{"O", "Kovane Test"}}, {{"CN", "Kovane Chain Root"}}};
    kvcerts::Name midName = {{{"O", "Kovane Test"}}};
    for (const char* unit : {"Wireless Infrastructure Certification Services, Building Two",
                             "Issuing Authority for Authentication Servers of the Campus",
                             "Operated by the Network Security Group for All Sites",
                             "Certificates for RADIUS and EAP Servers of the Wireless LAN",
                             "Policy Identifier Kovane Test Policy Number Two, Version 3",
                             "Contact the Service Desk of the Kovane Test Infrastructure",
                             "Renewed Every Year in the Spring Maintenance Window Only",
                             "Located in the Second Data Centre of the Kovane Test Site"})
      midName.push_back({{"OU", unit}});
    midName.push_back({{"CN", "Kovane Chain Intermediate"}});
    kvcerts::Name serverName = midName;
    serverName.back() = {{"CN", "radius.chain.test"}};
    EVP_PKEY* rootKey = kvcerts::TestKey(90, 2048);
    EVP_PKEY* midKey = kvcerts::TestKey(91, 2048);
    serverKey = kvcerts::TestKey(92, 2048);
    kvcerts::CertRecipe r;
    r.subject = rootName;
    r.key = rootKey;
    r.ca = true;
    root = kvcerts::MakeCert(r);
    kvcerts::CertRecipe m;
    m.subject = midName;
    m.issuer = rootName;
    m.key = midKey;
    m.issuerKey = rootKey;
    m.ca = true;
    m.serial = 2;
    intermediate = kvcerts::MakeCert(m);
    kvcerts::CertRecipe s;
    s.subject = serverName;
    s.issuer = midName;
    s.key = serverKey;
    s.issuerKey = midKey;
    s.serial = 3;
    server = kvcerts::MakeCert(s);
  }
};

const ChainPki& chainPki() {
  static ChainPki p;
  return p;
}

// The scenario's "CORP" network (PEAP for alice, its lease), its server presenting `sent`
// (leaf first) with the server's key; the root alone is trusted.
plat::air::AirState ChainAir(const std::vector<kvcerts::Bytes>& sent) {
  plat::air::AirState air = kitglue::Corp();  // writes the kit authority's files ...
  const auto root = plat::DeviceRoot();
  // ... which the chain's take over.
  EXPECT_TRUE(kvcerts::WritePem((root / "radius-chain.pem").string(), sent));
  EXPECT_TRUE(kvcerts::WritePem((root / "radius-key.pem").string(), {}, chainPki().serverKey));
  kitglue::AddRoot(chainPki().root);
  for (auto& ap : air.accessPoints) {
    const plat::air::AccessPoint shaped = Ap(kCorpBssid, kCorpSsid, plat::air::Security::Wpa2, 1, -55, kCorpLease);
    ap.dhcp = shaped.dhcp;
    ap.channel = shaped.channel;
    ap.rssi = shaped.rssi;
  }
  return air;
}

// The air's count of the TLS-based methods' framing ("eap: ..." of its counters).
struct EapCounts {
  unsigned relayed = 0, fragmentsToStation = 0, acksToStation = 0, longestToStation = 0;
  unsigned fragmentsFromStation = 0, acksFromStation = 0, longestFromStation = 0;
};
bool ReadEapCounts(const std::string& status, EapCounts* c) {
  const size_t at = status.find("eap: ");
  if (at == npos) return false;
  return std::sscanf(status.c_str() + at,
                     "eap: %u relayed; to the station %u fragments, %u acknowledgements, longest %u bytes; "
                     "from the station %u fragments, %u acknowledgements, longest %u bytes",
                     &c->relayed, &c->fragmentsToStation, &c->acksToStation, &c->longestToStation,
                     &c->fragmentsFromStation, &c->acksFromStation, &c->longestFromStation) == 7;
}

class OwnRadioChain : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n", radio.Diagnostics().c_str());
    EXPECT_TRUE(radio.Stop());
  }
  std::string Air() {
    std::string status;
    return plat::air::AirStatus(&status) ? status : "no air";
  }
  // Alice's PEAP profile validating the server by the chain's root.
  WYS_ProfileId Connect() {
    WYS_Profile p = PeapProfile("Corp", kCorpSsid, "Secret-1");
    kitglue::SetText(p.pszServerCertHash, kitglue::HexThumbprint(chainPki().root));
    const WYS_ProfileId id = radio.Store(p);
    EXPECT_NE(id.pszProfileID[0], 0) << "the profile was refused";
    EXPECT_EQ(radio.Connect(id), 0u);
    return id;
  }

  kvtest::TempDevice device;
  RadioScenario radio;
};

// The fixture is what it claims: the two certificates the server sends come to about 3 KB,
// more than two of the air's 1514-byte frames can carry.
TEST(ChainPkiTest, TheServersTwoCertificatesComeToAboutThreeKilobytes) {
  const ChainPki& pki = chainPki();
  const size_t sent = pki.server.size() + pki.intermediate.size();
  EXPECT_GE(sent, 2800u);
  EXPECT_LE(sent, 3600u);
}

// The server sends its certificate and the intermediate's: the station builds the chain to the
// root in "ROOT", PEAP/MS-CHAPv2 succeeds, the four-way handshake follows and "CORP" leases its
// address. The server's flight went out in several fragments, each acknowledged by the
// station, and no EAP packet was longer than a frame can carry.
TEST_F(OwnRadioChain, PeapWithAServerChainOfThreeCertificatesConnects) {
  std::string error;
  ASSERT_TRUE(radio.Start(ChainAir({chainPki().server, chainPki().intermediate}), &error)) << error;
  Connect();
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Authenticated(); }, 30000)) << Air();
  EXPECT_NE(Air().find("associated with 02:00:00:00:02:01 \"CORP\", authorized, keys pass"), npos) << Air();
  EXPECT_TRUE(radio.WaitFor([&] { return radio.IpAddress() == kCorpLease; })) << radio.IpAddress();
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Logged(u"State: Authenticated."); }));
  EXPECT_FALSE(radio.Logged(u"Authentication failed."));
  EXPECT_FALSE(radio.Logged(u"Authentication Timeout."));

  EapCounts c;
  std::string status;
  ASSERT_TRUE(plat::air::AirCounters(&status));
  ASSERT_TRUE(ReadEapCounts(status, &c)) << status;
  // About 3 KB in fragments of at most 1 KB: at least three carry the more-fragments flag,
  // and the station acknowledged each (its empty answer to the server's last flight is one
  // more).
  EXPECT_GE(c.fragmentsToStation, 3u) << status;
  EXPECT_GE(c.acksFromStation, c.fragmentsToStation) << status;
  // An EAP packet, its EAPOL header and the Ethernet header fit one 1514-byte frame.
  EXPECT_LE(c.longestToStation + 4 + 14, 1514u) << status;
  EXPECT_LE(c.longestFromStation + 4 + 14, 1514u) << status;
  EXPECT_GT(c.longestToStation, 1000u) << status;
}

// Without the intermediate (the server sends its own certificate alone) the station cannot
// reach the root it trusts: the server is refused and the attempt fails, never connected.
TEST_F(OwnRadioChain, WithoutTheIntermediateTheServerIsRefused) {
  std::string error;
  ASSERT_TRUE(radio.Start(ChainAir({chainPki().server}), &error)) << error;
  Connect();
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Logged(u"Authentication failed."); }, 30000)) << Air();
  EXPECT_FALSE(radio.Authenticated());
  EXPECT_FALSE(radio.Logged(u"State: Authenticated."));
  EXPECT_EQ(Air().find("authorized"), npos) << Air();
}

}  // namespace
