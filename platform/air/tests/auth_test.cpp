// 802.1X through the air with the description's authentication server: the station's
// supplicant is the reference peer, the access point relays to plat_airauth's server built
// from the [server] section (accounts, a certificate chain made by a test CA at set-up,
// PACs). Success leads to the four-way handshake and data through the key gate; a wrong
// password ends in EAP-Failure and deauthentication; the "stop answering" fault leaves the
// station without an outcome.
#include <openssl/bio.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "eap_air_fixture.h"
#include "plat/air_eap_peer.h"
#include "plat/byteorder.h"
#include "plat/device.h"
#include "plat/time.h"
#include "test_certs.h"

namespace {

using namespace plat::air;
using airtest::EapAirFixture;
using airtest::Ap;
using airtest::Bytes;
using plat::airauth::EapPeer;
using plat::airauth::PeerConfig;
using plat::airauth::PeerFailure;
using plat::airauth::PeerState;

namespace aa = plat::airauth;

// The test CA: a root, the server's leaf it signs, and user certificates.
struct Pki {
  Bytes root, server, alice, bob;
  Bytes aliceKey, bobKey;  // PKCS#8 DER

  static Bytes Cert(const char* cn, EVP_PKEY* key, EVP_PKEY* rootKey, long serial) {
    kvcerts::CertRecipe r;
    r.subject = {{{"O", "Kovane Test"}}, {{"CN", cn}}};
    r.issuer = {{{"O", "Kovane Test"}}, {{"CN", "Kovane Air Root"}}};
    r.key = key;
    r.issuerKey = rootKey;
    r.serial = serial;
    return kvcerts::MakeCert(r);
  }
  static Bytes Pkcs8(EVP_PKEY* key) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    Bytes out(size_t(i2d_PKCS8_PRIV_KEY_INFO(info, nullptr)));
    unsigned char* w = out.data();
    i2d_PKCS8_PRIV_KEY_INFO(info, &w);
    PKCS8_PRIV_KEY_INFO_free(info);
    return out;
  }
  Pki() {
    EVP_PKEY* rootKey = kvcerts::TestKey(60, 2048);
    kvcerts::CertRecipe r;
    r.subject = {{{"O", "Kovane Test"}}, {{"CN", "Kovane Air Root"}}};
    r.key = rootKey;
    r.ca = true;
    root = kvcerts::MakeCert(r);
    server = Cert("radius.air.test", kvcerts::TestKey(61, 2048), rootKey, 2);
    alice = Cert("alice", kvcerts::TestKey(62, 2048), rootKey, 3);
    bob = Cert("bob", kvcerts::TestKey(63, 2048), rootKey, 4);
    aliceKey = Pkcs8(kvcerts::TestKey(62, 2048));
    bobKey = Pkcs8(kvcerts::TestKey(63, 2048));
  }
};

const Pki& pki() {
  static Pki p;
  return p;
}

std::string hex(const std::array<uint8_t, 20>& bytes) {
  std::string s;
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

const Mac kAp1 = {0x02, 0x00, 0x00, 0x00, 0x02, 0x01};
const Mac kAp2 = {0x02, 0x00, 0x00, 0x00, 0x02, 0x02};

class AirAuth : public EapAirFixture {
 protected:
  // Two WPA2 access points of "CORP" (the second weaker), both with the server "radius".
  AirState corp(bool cckm = false, Cipher cipher = Cipher::Ccmp) {
    const Pki& p = pki();
    auto root = plat::DeviceRoot();
    EXPECT_TRUE(kvcerts::WritePem(root / "radius-chain.pem", {p.server}));
    EXPECT_TRUE(kvcerts::WritePem(root / "radius-key.pem", {}, kvcerts::TestKey(61, 2048)));
    EXPECT_TRUE(kvcerts::WritePem(root / "users-ca.pem", {p.root}));
    AirState air;
    for (const Mac& bssid : {kAp1, kAp2}) {
      AccessPoint ap = Ap(MacText(bssid), "CORP", Security::Wpa2);
      ap.cipher = cipher;
      ap.server = "radius";
      ap.cckm = cckm;
      ap.dhcp.enabled = false;
      ap.rssi = bssid == kAp1 ? -50 : -80;
      air.accessPoints.push_back(ap);
    }
    ServerConfig s;
    s.name = "radius";
    s.accounts = {{"alice", "Secret-1", "KOVANE", "alice", "", {"peap", "mschapv2", "tls", "fast"}},
                  {"bob", "Secret-2", "", "", hex(kvcerts::OpenSslSha1(p.bob)), {"tls"}}};
    s.chain = {"radius-chain.pem"};  // relative to the device root
    s.key = (root / "radius-key.pem").string();
    s.clientCas = {"users-ca.pem"};
    s.pacs = {{"4b56414944", "Kovane air", "", 3600}};
    air.servers = {s};
    return air;
  }

  static PeerConfig peer(uint8_t method, const std::string& password = "Secret-1") {
    PeerConfig c;
    c.method = method;
    c.outerIdentity = "KOVANE\\alice";
    c.password = password;
    c.trustedRoots = {pki().root};
    return c;
  }
};

struct MethodCase {
  const char* name;
  PeerConfig config;
};

// One success per method family: the PMK both sides derived drives the four-way handshake,
// and data passes the key gate.
TEST_F(AirAuth, EachMethodFamilyAuthenticatesAndKeysTheLink) {
  PeerConfig peap = peer(aa::EAP_TYPE_PEAP);
  peap.outerIdentity = "anonymous";
  peap.innerIdentity = "alice@KOVANE";
  PeerConfig tls = peer(aa::EAP_TYPE_TLS, "");
  tls.clientChain = {pki().alice};
  tls.clientKey = pki().aliceKey;
  PeerConfig tlsThumbprint = peer(aa::EAP_TYPE_TLS, "");
  tlsThumbprint.outerIdentity = "bob";
  tlsThumbprint.clientChain = {pki().bob};
  tlsThumbprint.clientKey = pki().bobKey;
  const MethodCase cases[] = {
      {"PEAP/MS-CHAPv2", peap},
      {"TLS, certificate by subject", tls},
      {"TLS, certificate by thumbprint", tlsThumbprint},
  };
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    join(corp());
    EapPeer supplicant(c.config);
    converse(supplicant);
    ASSERT_EQ(supplicant.state(), PeerState::Success) << int(supplicant.failure());
    ASSERT_TRUE(supplicant.serverCert());
    EXPECT_TRUE(supplicant.serverCert()->valid);
    EXPECT_EQ(supplicant.serverCert()->name, "radius.air.test");
    EXPECT_FALSE(station_->dataRoundTrip());
    EXPECT_EQ(station_->answerKeys(supplicant.pmk()), 2);
    EXPECT_TRUE(air_->station().authorized);
    EXPECT_TRUE(station_->dataRoundTrip());
  }
}

// EAP-FAST: the first exchange provisions a PAC and ends in EAP-Failure (the station is
// deauthenticated); the station comes back with the PAC and is authenticated by it.
TEST_F(AirAuth, FastProvisionsAPacThenUsesIt) {
  join(corp());
  PeerConfig c = peer(aa::EAP_TYPE_FAST);
  c.innerIdentity = "alice@KOVANE";
  EapPeer provisioning(c);
  converse(provisioning);
  ASSERT_EQ(provisioning.failure(), PeerFailure::Provisioned);
  ASSERT_TRUE(provisioning.provisionedPac());
  const aa::PacCredential pac = *provisioning.provisionedPac();
  EXPECT_EQ(pac.aid, Bytes({0x4B, 0x56, 0x41, 0x49, 0x44}));
  EXPECT_EQ(pac.aidInfo, "Kovane air");
  EXPECT_EQ(pac.lifetime, plat::clock::NowMs() / 1000 + 3600);
  EXPECT_FALSE(card_->associated());

  station_->forget();
  seen_ = 0;
  station_->setSsid("CORP");
  ASSERT_TRUE(card_->associated());
  c.pac = pac;
  EapPeer withPac(c);
  converse(withPac);
  ASSERT_EQ(withPac.state(), PeerState::Success) << int(withPac.failure());
  EXPECT_FALSE(withPac.serverCert()) << "a PAC needs no certificate";
  EXPECT_EQ(station_->answerKeys(withPac.pmk()), 2);
  EXPECT_TRUE(station_->dataRoundTrip());
}

TEST_F(AirAuth, WrongPasswordEndsInEapFailureThenDeauthentication) {
  join(corp());
  PeerConfig c = peer(aa::EAP_TYPE_PEAP, "Secret-9");
  c.innerIdentity = "alice@KOVANE";
  EapPeer supplicant(c);
  converse(supplicant);
  EXPECT_EQ(supplicant.state(), PeerState::Failure);
  EXPECT_EQ(supplicant.failure(), PeerFailure::Credentials);
  auto eap = station_->eapPackets();
  ASSERT_FALSE(eap.empty());
  EXPECT_EQ(eap.back()[0], 4);  // EAP-Failure
  auto deauth = station_->traps(DOT11_OID_DEAUTHENTICATE);
  ASSERT_EQ(deauth.size(), 1u);
  EXPECT_EQ(plat::LoadLe16(deauth[0].data.data() + 16), 23);
  EXPECT_FALSE(card_->associated());
  EXPECT_FALSE(station_->dataRoundTrip());
}

// The fault reaches the server: it answers nothing through any of its access points, and
// the station reaches no outcome (no success, no failure, no deauthentication).
TEST_F(AirAuth, AServerThatStopsAnsweringGivesNoOutcome) {
  join(corp());
  std::string error;
  ASSERT_TRUE(SetEapSilent(kAp2, true, &error)) << error;
  seen_ = station_->eapPackets().size();  // the identity request from before the fault
  station_->sendEap({}, true);            // EAPOL-Start at the access point that has no fault itself
  PeerConfig c = peer(aa::EAP_TYPE_PEAP);
  c.innerIdentity = "alice@KOVANE";
  EapPeer supplicant(c);
  converse(supplicant);
  EXPECT_EQ(station_->eapPackets().size(), seen_);
  for (int i = 0; i < 5; ++i) serviceAt(10000);
  EXPECT_EQ(supplicant.state(), PeerState::Running);
  EXPECT_TRUE(card_->associated());
  EXPECT_TRUE(station_->traps(DOT11_OID_DEAUTHENTICATE).empty());
  EXPECT_FALSE(air_->station().authorized);
  // Answering again: a new EAPOL-Start begins a conversation that succeeds.
  ASSERT_TRUE(SetEapSilent(kAp2, false, &error)) << error;
  station_->sendEap({}, true);
  converse(supplicant);
  EXPECT_EQ(supplicant.state(), PeerState::Success) << int(supplicant.failure());
}

// CCKM: after the first 802.1X exchange and four-way handshake the network keeps the
// station's base key; when the signal moves the station to the other access point, its
// reassociation proves the KRK and the response brings the keys: no new 802.1X exchange,
// and data passes the gate at the new access point.
TEST_F(AirAuth, CckmRoamNeedsNoNew8021xExchange) {
  const struct {
    const char* name;
    Cipher cipher;
    uint8_t mode;  // the card's authentication mode: 21 WPA2 with CCKM, 20 WPA with CCKM
  } cases[] = {{"WPA2/CCMP", Cipher::Ccmp, 21}, {"WPA/TKIP", Cipher::Tkip, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    seen_ = 0;
    AirState air = corp(true, c.cipher);
    if (c.mode == 20)
      for (auto& ap : air.accessPoints) ap.security = Security::Wpa;
    start(air);
    station_->setAuth(c.mode);
    station_->setPrivacy(c.cipher == Cipher::Ccmp ? 3 : 2);
    station_->setSsid("CORP");
    ASSERT_TRUE(card_->associated());
    PeerConfig p = peer(aa::EAP_TYPE_PEAP);
    p.innerIdentity = "alice@KOVANE";
    EapPeer supplicant(p);
    converse(supplicant);
    ASSERT_EQ(supplicant.state(), PeerState::Success);
    station_->setCckm(true);
    EXPECT_EQ(station_->answerKeys(supplicant.pmk()), c.mode == 21 ? 2 : 3);
    ASSERT_TRUE(station_->dataRoundTrip());
    const size_t eapBefore = station_->eapPackets().size();

    std::string error;
    ASSERT_TRUE(SetSignal(kAp1, -85, &error)) << error;
    ASSERT_TRUE(SetSignal(kAp2, -60, &error)) << error;
    ASSERT_EQ(air_->station().bssid, kAp2);
    EXPECT_EQ(station_->eapPackets().size(), eapBefore) << "no new 802.1X exchange";
    EXPECT_TRUE(air_->station().authorized);
    EXPECT_FALSE(station_->dataRoundTrip()) << "the old keys do not pass at the new access point";
    ASSERT_TRUE(station_->takeCckmResponse(air.accessPoints[1].securityElement()));
    EXPECT_TRUE(air_->station().keysPass);
    EXPECT_TRUE(station_->dataRoundTrip());
  }
}

// A reassociation without the CCKM element (here: the host took the KRK back from the radio)
// is authenticated in full at the new access point.
TEST_F(AirAuth, ARoamWithoutTheKrkRunsA8021xExchange) {
  AirState air = corp(true);
  start(air);
  station_->setAuth(21);
  station_->setPrivacy(3);
  station_->setSsid("CORP");
  PeerConfig p = peer(aa::EAP_TYPE_PEAP);
  p.innerIdentity = "alice@KOVANE";
  EapPeer supplicant(p);
  converse(supplicant);
  ASSERT_EQ(supplicant.state(), PeerState::Success);
  station_->setCckm(true);
  EXPECT_EQ(station_->answerKeys(supplicant.pmk()), 2);
  station_->installKey(kAp1.data(), 0, 7, {});  // the KRK removed
  const size_t eapBefore = station_->eapPackets().size();
  std::string error;
  ASSERT_TRUE(SetSignal(kAp1, -85, &error)) << error;
  ASSERT_TRUE(SetSignal(kAp2, -60, &error)) << error;
  ASSERT_EQ(air_->station().bssid, kAp2);
  EXPECT_FALSE(air_->station().authorized);
  auto eap = station_->eapPackets();
  ASSERT_EQ(eap.size(), eapBefore + 1);
  EXPECT_EQ(eap.back()[0], 1);  // Request
  EXPECT_EQ(eap.back()[4], 1);  // Identity
}

// ---- The PAC secret kept in the device root ----

// A description of one server (its PAC seal key is derived from the stored secret when the
// air is built).
AirState OneServer() {
  AirState air;
  ServerConfig s;
  s.name = "radius";
  s.accounts = {{"alice", "Secret-1", "", "", "", {"fast"}}};
  air.servers = {s};
  return air;
}

std::filesystem::path PacSecretPath() { return plat::DeviceRoot() / "air-pac-secret"; }

// Builds an air of OneServer() with its standard error in the file args[0]; exit 0 once built.
KV_CHILD(air_with_a_server) {
  std::FILE* log = std::freopen(args.at(0).c_str(), "w", stderr);
  if (!log) return 10;
  SimAir air(OneServer());
  return 0;
}

// Builds an air of OneServer() in a process that any write of a byte to a file kills (SIGXFSZ):
// it dies between making the secret's file and writing the secret. The air is built once
// without a server first, so that nothing else it writes comes after the limit.
KV_CHILD(air_killed_writing_the_secret) {
  { SimAir warm(AirState{}); }
  rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0 || ::setrlimit(RLIMIT_FSIZE, &none) != 0) return 10;
  SimAir air(OneServer());
  return 0;
}

// PACs stay good across builds of the air (restarts of the device host), also after a
// process was killed while it made the secret: the secret is written whole before it has
// its name, so such a kill leaves no secret and the next start makes one. (An empty file
// left by the kill gave a new key at every start, so PACs stopped working.)
TEST_F(AirAuth, ThePacSecretOutlivesTheAirAndAKillWhileItIsMade) {
  ASSERT_EQ(kvtest::RunChild("air_killed_writing_the_secret"), 128 + SIGXFSZ);
  std::error_code ec;
  if (std::filesystem::exists(PacSecretPath(), ec)) {
    EXPECT_EQ(std::filesystem::file_size(PacSecretPath(), ec), 32u) << "the killed start left a secret cut short";
  }

  join(corp());
  PeerConfig c = peer(aa::EAP_TYPE_FAST);
  c.innerIdentity = "alice@KOVANE";
  EapPeer provisioning(c);
  converse(provisioning);
  ASSERT_TRUE(provisioning.provisionedPac());
  c.pac = *provisioning.provisionedPac();
  TearDown();
  join(corp());  // a new air, as after a restart: the secret is read again
  EapPeer withPac(c);
  converse(withPac);
  EXPECT_EQ(withPac.state(), PeerState::Success) << int(withPac.failure());
  EXPECT_FALSE(withPac.serverCert()) << "the PAC was refused and a full exchange ran";
  struct stat st {};
  ASSERT_EQ(::lstat(PacSecretPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

// Anything but a regular file of 32 bytes that only its owner can read, in the secret's
// place, is refused at once with a line that names it and says why, and is left as it is: a
// FIFO (which held the start until it failed), a link (to /dev/zero: an all-zero secret; to a
// good secret elsewhere), an empty, short or long file, a file others may read.
TEST_F(AirAuth, AnythingButItsOwnSecretFileIsRefusedWithALogLine) {
  const auto path = PacSecretPath();
  const auto elsewhere = plat::DeviceRoot() / "a-secret-elsewhere";
  auto writeBytes = [](const std::filesystem::path& p, size_t n, mode_t mode) {
    std::ofstream(p, std::ios::binary) << std::string(n, 'k');
    ::chmod(p.c_str(), mode);
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "it is a FIFO"},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }, "it is a symbolic link"},
      {"a link to a good secret",
       [&] {
         writeBytes(elsewhere, 32, 0600);
         std::filesystem::create_symlink(elsewhere, path);
       },
       "it is a symbolic link"},
      {"an empty file", [&] { writeBytes(path, 0, 0600); }, "it holds 0 bytes"},
      {"a short file", [&] { writeBytes(path, 5, 0600); }, "it holds 5 bytes"},
      {"a long file", [&] { writeBytes(path, 33, 0600); }, "it holds 33 bytes"},
      {"a file others may read", [&] { writeBytes(path, 32, 0644); }, "others may read or write it (mode 644)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    const auto log = plat::DeviceRoot() / "child.log";
    kvtest::Child child = kvtest::StartChild("air_with_a_server", {log.string()});
    // A start that waits on what it finds never ends: the bound only keeps the test from
    // waiting for ever.
    const int status = child.waitFor(60000);
    EXPECT_EQ(status, 0) << (status < 0 ? "the air's start is held" : "the child failed");
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("air: the PAC secret " + path.string() + " is not used: " + c.reason), std::string::npos)
        << text;
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    std::filesystem::remove(path);
    std::filesystem::remove(elsewhere);
  }
}

}  // namespace
