// The TLS-based methods on the own radio end to end, through the services API, against both
// back ends of the 802.1X access point: the air's own server and a real FreeRADIUS behind the
// access point's RADIUS client (its description chooses: server=radius:127.0.0.1:PORT and
// its secret). One table, one device for all of it: accepted profiles connect and lease the
// network's address; refused ones fail with the connection manager's lines, the same for both
// back ends. FreeRADIUS's own log shows its decisions; without the package its half is
// skipped with a message. Everything runs on the device's virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "kit_glue_fixture.h"
#include "kvtest/freeradius.h"
#include "kvtest/wait.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/wincrypt.h"
#include "radio_scenario.h"
#include "test_certs.h"
#include "wys/service_codes.h"

namespace {

using namespace ownradio;
using kitglue::HexThumbprint;
using kitglue::pki;
using kitglue::SetText;
using Bytes = std::vector<uint8_t>;

constexpr char kRadiusSecret[] = "Scenario-Radius-1";

// Imports a certificate of alice's key, with the key, into the device's "MY" store.
void ImportUserCert(const Bytes& cert) {
  Bytes pfx = kvcerts::MakePfx(kvcerts::TestKey(72, 2048), {cert}, "pfx-pass", false);
  CRYPT_DATA_BLOB blob{DWORD(pfx.size()), pfx.data()};
  HCERTSTORE imported = PFXImportCertStore(&blob, u"pfx-pass", CRYPT_EXPORTABLE);
  ASSERT_NE(imported, nullptr);
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(imported, nullptr);
  HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
  EXPECT_TRUE(CertAddCertificateContextToStore(my, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  CertCloseStore(my, 0);
  CertFreeCertificateContext(c);
  CertCloseStore(imported, 0);
}

// Alice's certificate that expired a month ago (issued by the test authority, her key).
Bytes ExpiredAlice() {
  kvcerts::CertRecipe r;
  r.subject = {{{"O", "Kovane Test"}}, {{"CN", "alice"}}};
  r.issuer = {{{"O", "Kovane Test"}}, {{"CN", "Kovane Kit Root"}}};
  r.key = kvcerts::TestKey(72, 2048);
  r.issuerKey = kvcerts::TestKey(70, 2048);
  r.serial = 9;
  r.notBeforeDays = -400;  // valid for a year from then
  return kvcerts::MakeCert(r);
}

enum class ClientCert { None, Valid, Expired, Revoked };

struct Case {
  const char* name;
  DWORD authentication, inner;
  const char16_t* user;
  const char16_t* password;
  ClientCert cert;
  bool foreignRoot;  // the profile trusts another authority for the server
  bool accepted;
  // The connection manager's lines of a refused attempt, from its association on (the kit's
  // "State:" texts left aside: they come from the kit's own thread).
  std::vector<std::u16string> refused;
};

const std::vector<std::u16string> kInvalidCredentials = {u"Associated.", u"Credentials required.",
                                                         u"Authentication failed.", u"Invalid credentials."};
// (A refused certificate has no line of its own: the manager goes on to disconnect.)
const std::vector<std::u16string> kCertificateRefused = {u"Associated.", u"Credentials required.",
                                                         u"Authentication failed.", u"Disconnected."};

class OwnRadioTlsMethods : public ::testing::Test {
 protected:
  // The profile of a case, named for the case and its back end.
  static WYS_Profile ProfileOf(const Case& c, const std::string& name, const Bytes& foreignRoot) {
    WYS_Profile p = kitglue::AliceProfile(c.authentication, c.inner);
    SetText(p.pszName, std::u16string(name.begin(), name.end()));
    SetText(p.pszIdentity, c.user);
    SetText(p.pszDomain, u"");  // FreeRADIUS's accounts carry no domain
    SetText(p.pszUserPwd, c.password);
    p.dwValidateServer = 1;
    SetText(p.pszServerCertHash, HexThumbprint(c.foreignRoot ? foreignRoot : pki().root));
    switch (c.cert) {
      case ClientCert::None:
        break;
      case ClientCert::Valid:
        SetText(p.pszUserCertHash, HexThumbprint(pki().alice));
        break;
      case ClientCert::Expired:
        SetText(p.pszUserCertHash, HexThumbprint(ExpiredAlice()));
        break;
      case ClientCert::Revoked:
        SetText(p.pszUserCertHash, HexThumbprint(pki().revoked));
        break;
    }
    return p;
  }

  // The lines of the attempt of the profile `name` from its association to its failure's
  // last line (the line after "Authentication failed."); empty while it has not failed.
  std::vector<std::u16string> FailedAttempt(const std::string& name) {
    const std::u16string using_ = u"Using profile " + std::u16string(name.begin(), name.end()) + u".";
    const auto& log = radio.Log();
    auto at = std::find(log.begin(), log.end(), using_);
    if (at != log.end()) at = std::find(at, log.end(), u"Associated.");
    std::vector<std::u16string> lines;
    for (; at != log.end(); ++at) {
      if (at->rfind(u"State: ", 0) == 0) continue;
      lines.push_back(*at);
      if (lines.size() >= 2 && lines[lines.size() - 2] == u"Authentication failed.") return lines;
    }
    return {};
  }

  std::u16string CurrentProfileName() {
    WYS_Profile current{};
    current.dwVersion = WYS_PROFILE_VERSION;
    if (radio.api().GetCurrentProfile(0, &current) != 0) return u"";
    return std::u16string(current.pszName);
  }

  std::string Air() {
    std::string status;
    return plat::air::AirStatus(&status) ? status : "no air";
  }

  kvtest::TempDevice device;
  RadioScenario radio;
};

TEST_F(OwnRadioTlsMethods, EachCaseGivesTheSameOutcomeOnBothBackEnds) {
  const Case cases[] = {
      {"EAP-TLS", WYS_AUTH_EAP_TLS, 0, u"alice", u"", ClientCert::Valid, false, true, {}},
      {"PEAP/MS-CHAPv2", WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2, u"alice", u"Secret-1", ClientCert::None, false, true, {}},
      {"PEAP/GTC", WYS_AUTH_PEAP, WYS_INNER_GTC, u"alice", u"Secret-1", ClientCert::None, false, true, {}},
      {"TTLS/PAP", WYS_AUTH_EAP_TTLS, WYS_TTLS_INNER_PAP, u"alice", u"Secret-1", ClientCert::None, false, true, {}},
      {"TTLS/MS-CHAPv2", WYS_AUTH_EAP_TTLS, WYS_TTLS_INNER_MSCHAPV2, u"alice", u"Secret-1", ClientCert::None, false,
       true, {}},
      {"PEAP/MS-CHAPv2, wrong password", WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2, u"alice", u"Secret-2", ClientCert::None,
       false, false, kInvalidCredentials},
      {"TTLS/MS-CHAPv2, unknown user", WYS_AUTH_EAP_TTLS, WYS_TTLS_INNER_MSCHAPV2, u"mallory", u"Secret-1",
       ClientCert::None, false, false, kInvalidCredentials},
      {"PEAP, server of another authority", WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2, u"alice", u"Secret-1",
       ClientCert::None, true, false, kCertificateRefused},
      {"EAP-TLS, expired client certificate", WYS_AUTH_EAP_TLS, 0, u"alice", u"", ClientCert::Expired, false, false,
       kCertificateRefused},
      {"EAP-TLS, revoked client certificate", WYS_AUTH_EAP_TLS, 0, u"alice", u"", ClientCert::Revoked, false, false,
       kCertificateRefused},
  };

  plat::air::AirState air = ScenarioAir();
  // Plain user names on both back ends.
  for (auto& a : air.servers[0].accounts) a.domain.clear();
  std::string error;
  ASSERT_TRUE(radio.Start(air, &error)) << error;
  ImportUserCert(pki().alice);
  ImportUserCert(ExpiredAlice());
  ImportUserCert(pki().revoked);
  const Bytes foreignRoot = kvcerts::MakeChain().root;
  kitglue::AddRoot(foreignRoot);
  // Each case starts from the open network, so its profile joins "CORP" afresh and its method
  // runs (a profile changed on a link the access point has authorized keeps that link).
  const WYS_ProfileId open = radio.Store(OpenProfile("Open", kOpenSsid));
  ASSERT_NE(open.pszProfileID[0], 0) << "the profile was refused";

  const bool haveRadius = !kvtest::FreeRadius::Program().empty();
  kvtest::FreeRadius server;
  std::map<std::string, std::vector<std::u16string>> seen;  // case -> the air's server's lines
  int row = 0;
  for (bool radius : {false, true}) {
    if (radius) {
      if (!haveRadius) {
        std::cout << "FreeRADIUS is not installed (package freeradius): its half of the table is skipped\n";
        break;
      }
      // FreeRADIUS in a folder of the device with the authority's server certificate, its root
      // and CRL, and alice's account; the access point relays to it.
      const auto dir = plat::DeviceRoot() / "freeradius";
      std::filesystem::create_directories(dir);
      ASSERT_TRUE(kvcerts::WritePem((dir / "server.pem").string(), {pki().server}, kvcerts::TestKey(71, 2048)));
      ASSERT_TRUE(kvcerts::WritePem((dir / "ca.pem").string(), {pki().root}, nullptr, {pki().crl}));
      kvtest::FreeRadiusConfig config;
      config.secret = kRadiusSecret;
      config.accounts = {{"alice", "Secret-1"}};
      config.serverPem = (dir / "server.pem").string();
      config.caPem = (dir / "ca.pem").string();
      config.checkCrl = true;
      ASSERT_TRUE(server.Start(dir.string(), config, &error)) << error;
      const std::string backEnd = "radius:127.0.0.1:" + std::to_string(server.port());
      ASSERT_TRUE(plat::air::ChangeAir(
          [&](plat::air::AirState& a, std::string*) {
            for (auto& ap : a.accessPoints)
              if (ap.ssid == kCorpSsid) {
                ap.server = backEnd;
                ap.radiusSecret = kRadiusSecret;
              }
            return true;
          },
          &error))
          << error;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (radius ? ", FreeRADIUS" : ", the air's server"));
      const std::string name = "Case" + std::to_string(++row);
      ASSERT_EQ(radio.Connect(open), 0u);
      ASSERT_TRUE(radio.WaitFor(
          [&] {
            return radio.Authenticated() && CurrentProfileName() == u"Open" &&
                   Air().find("associated with 02:00:00:00:0A:01") != std::string::npos;
          },
          60000))
          << Air();
      const size_t radiusLogBefore = radius ? server.Log().size() : 0;
      const WYS_ProfileId id = radio.Store(ProfileOf(c, name, foreignRoot));
      ASSERT_NE(id.pszProfileID[0], 0) << "the profile was refused";
      ASSERT_EQ(radio.Connect(id), 0u);
      const std::u16string wide(name.begin(), name.end());
      if (c.accepted) {
        ASSERT_TRUE(radio.WaitFor(
            [&] { return radio.Authenticated() && CurrentProfileName() == wide && radio.IpAddress() == kCorpLease; },
            60000))
            << Air() << "\n"
            << radio.Diagnostics() << (radius ? server.Log() : "");
        EXPECT_NE(Air().find("\"CORP\", authorized, keys pass"), std::string::npos) << Air();
        // Joined afresh: the profile's own association.
        const auto& log = radio.Log();
        const auto using_ = std::find(log.begin(), log.end(), u"Using profile " + wide + u".");
        EXPECT_NE(std::find(using_, log.end(), u"Associated."), log.end());
      } else {
        std::vector<std::u16string> lines;
        ASSERT_TRUE(radio.WaitFor([&] { return !(lines = FailedAttempt(name)).empty(); }, 60000))
            << Air() << "\n"
            << radio.Diagnostics();
        EXPECT_EQ(lines, c.refused) << radio.Diagnostics();
        EXPECT_FALSE(radio.Authenticated() && CurrentProfileName() == wide);
        if (!radius)
          seen[c.name] = lines;
        else
          EXPECT_EQ(lines, seen[c.name]) << "the two back ends differ";
      }
      if (radius) {
        // FreeRADIUS judged the user the case names.
        const std::u16string wideUser = c.user;
        const std::string user(wideUser.begin(), wideUser.end());
        const std::string verdict = c.accepted ? "Login OK: [" : "Login incorrect";
        std::string log;
        auto judged = [&] {
          log = server.Log().substr(radiusLogBefore);
          for (size_t at = log.find("Login "); at != std::string::npos; at = log.find("Login ", at + 1)) {
            const std::string line = log.substr(at, log.find('\n', at) - at);
            if (line.find("[" + user) != std::string::npos && line.rfind(verdict, 0) == 0) return true;
          }
          return false;
        };
        // FreeRADIUS logs in real time, after its answer went out.
        EXPECT_TRUE(kvtest::WaitUntilHoldingClock(judged, 10000)) << log;
      }
    }
  }
  EXPECT_TRUE(radio.Stop());
  server.Stop();
}

}  // namespace
