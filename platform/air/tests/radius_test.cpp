// 802.1X through the air to a RADIUS server on loopback. A real FreeRADIUS (started here as
// an unprivileged foreground process; the tests skip when it is not installed) judges EAP-MD5,
// GTC, EAP-TLS, PEAP and TTLS; a server written in the test hands over MPPE keys that must key the link, sends
// forged answers that must be ignored, or never answers (the conversation ends after the
// retransmissions, on the device clock).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "eap_air_fixture.h"
#include "kvtest/freeradius.h"
#include "plat/air_eap_peer.h"
#include "plat/air_radius.h"
#include "plat/air_radius_client.h"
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
using plat::airauth::PeerState;

namespace aa = plat::airauth;
namespace rd = plat::airauth::radius;

const Mac kAp = {0x02, 0x00, 0x00, 0x00, 0x05, 0x01};
const char kSecret[] = "Air-Shared-1";

// A UDP socket on a free loopback port: the server side written in the test.
class TestServer {
 public:
  TestServer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n), 0);
    port_ = ntohs(a.sin_port);
  }
  ~TestServer() { close(fd_); }
  uint16_t port() const { return port_; }
  // The next request (real time, bounded: the access point sends at once).
  std::optional<Bytes> receive(int timeoutMs = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    uint8_t buffer[4096];
    socklen_t n = sizeof from_;
    ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from_), &n);
    if (got <= 0) return std::nullopt;
    return Bytes(buffer, buffer + got);
  }
  void answer(const Bytes& bytes) {
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from_), sizeof from_);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  sockaddr_in from_{};
};

// The server's login line for user after offset `from` of its log: "Login OK: [alice] ...",
// "Login incorrect (why): [bob] ..." ("" when there is none).
std::string loginLine(const std::string& log, size_t from, const std::string& user) {
  for (size_t at = log.find("Login ", from); at != std::string::npos; at = log.find("Login ", at + 1)) {
    std::string line = log.substr(at, log.find('\n', at) - at);
    if (line.find("[" + user + "]") != std::string::npos) return line;
  }
  return "";
}

class AirRadius : public EapAirFixture {
 protected:
  AirState air(uint16_t port, const std::string& secret = kSecret) {
    AccessPoint ap = Ap(MacText(kAp), "CORP", Security::Wpa2);
    ap.server = "radius:127.0.0.1:" + std::to_string(port);
    ap.radiusSecret = secret;
    ap.dhcp.enabled = false;
    AirState state;
    state.accessPoints.push_back(ap);
    return state;
  }
};

// The access point's setting is checked: loopback only, with a secret.
TEST(AirRadiusSettings, ServerSettingIsCheckedWhenTheDescriptionIsRead) {
  RadiusSettings s;
  std::string error;
  EXPECT_TRUE(ParseRadiusServer("radius:127.0.0.1:1812", &s, &error));
  EXPECT_EQ(s.port, 1812);
  for (const char* bad : {"radius:10.0.0.1:1812", "radius:127.0.0.1", "radius:127.0.0.1:0", "radius:127.0.0.1:70000",
                          "radius:localhost:1812", "radius:127.0.0.1:18x2"})
    EXPECT_FALSE(ParseRadiusServer(bad, &s, &error)) << bad;

  AirState state;
  AccessPoint ap = Ap(MacText(kAp), "CORP", Security::Wpa2);
  ap.server = "radius:127.0.0.1:1812";
  state.accessPoints.push_back(ap);
  std::string text = FormatDescription(state);
  AirState parsed;
  EXPECT_FALSE(ParseDescription(text, &parsed, &error));
  EXPECT_NE(error.find("radius-secret"), std::string::npos) << error;
  state.accessPoints[0].radiusSecret = kSecret;
  ASSERT_TRUE(ParseDescription(FormatDescription(state), &parsed, &error)) << error;
  EXPECT_EQ(parsed.accessPoints[0].radiusSecret, kSecret);
  state.accessPoints[0].server = "radius:192.168.1.1:1812";
  EXPECT_FALSE(ParseDescription(FormatDescription(state), &parsed, &error));
  EXPECT_NE(error.find("loopback"), std::string::npos) << error;
}

// FreeRADIUS judges EAP-MD5 and GTC relayed by the access point. These methods make no keys,
// so an accepted station gets EAP-Success and is then let go: the link cannot be keyed.
TEST_F(AirRadius, FreeRadiusAcceptsAndRejectsThroughTheAccessPoint) {
  if (kvtest::FreeRadius::Program().empty()) GTEST_SKIP() << "FreeRADIUS is not installed (package freeradius)";
  auto dir = plat::DeviceRoot() / "freeradius";
  std::filesystem::create_directories(dir);
  kvcerts::Chain chain = kvcerts::MakeChain();
  ASSERT_TRUE(kvcerts::WritePem((dir / "server.pem").string(), {chain.leaf, chain.intermediate}, kvcerts::TestKey(2)));
  ASSERT_TRUE(kvcerts::WritePem((dir / "ca.pem").string(), {chain.root}));
  kvtest::FreeRadius radius;
  kvtest::FreeRadiusConfig config;
  config.secret = kSecret;
  config.accounts = {{"alice", "Wonder-1"}, {"bob", "Builder-2"}};
  config.serverPem = (dir / "server.pem").string();
  config.caPem = (dir / "ca.pem").string();
  std::string error;
  ASSERT_TRUE(radius.Start(dir.string(), config, &error)) << error;

  struct Case {
    const char* name;
    uint8_t method;
    const char* user;
    const char* password;
    bool accepted;
  } cases[] = {
      {"MD5, right password", aa::EAP_TYPE_MD5, "alice", "Wonder-1", true},
      {"MD5, wrong password", aa::EAP_TYPE_MD5, "bob", "Builder-3", false},
      {"MD5, unknown user", aa::EAP_TYPE_MD5, "carol", "Wonder-1", false},
      {"GTC, right password", aa::EAP_TYPE_GTC, "bob", "Builder-2", true},
      {"GTC, wrong password", aa::EAP_TYPE_GTC, "alice", "wonder-1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    size_t logFrom = radius.Log().size();
    join(air(radius.port()));
    PeerConfig pc;
    pc.method = c.method;
    pc.outerIdentity = c.user;
    pc.password = c.password;
    EapPeer peer(pc);
    converse(peer, true);
    EXPECT_EQ(peer.state(), c.accepted ? PeerState::Success : PeerState::Failure);
    // No key came with the acceptance: the access point lets the station go either way.
    for (int i = 0; i < 20 && card_->associated(); ++i) serviceAt(0);
    EXPECT_FALSE(card_->associated());
    EXPECT_FALSE(air_->station().authorized);
    // The server's own log shows the decision (it writes the line as it answers).
    std::string line;
    for (int i = 0; i < 250 && line.empty(); ++i) {
      line = loginLine(radius.Log(), logFrom, c.user);
      if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(line.rfind(c.accepted ? "Login OK: " : "Login incorrect", 0), 0u) << line;
  }
  radius.Stop();
}

// The test authority of the TLS-based methods: a root, the server's certificate, alice's
// client certificate, and a foreign root with its own "server" (2048-bit keys: TLS refuses
// smaller ones at OpenSSL's default security level).
struct TlsPki {
  Bytes root, server, alice, foreignRoot, foreignServer, aliceKey;
  EVP_PKEY* serverKey = kvcerts::TestKey(81, 2048);
  EVP_PKEY* foreignServerKey = kvcerts::TestKey(84, 2048);

  static Bytes Cert(const char* cn, EVP_PKEY* key, EVP_PKEY* issuerKey, const kvcerts::Name& issuer, long serial) {
    kvcerts::CertRecipe r;
    r.subject = {{{"O", "Kovane Test"}}, {{"CN", cn}}};
    r.issuer = issuer;
    r.key = key;
    r.issuerKey = issuerKey;
    r.serial = serial;
    return kvcerts::MakeCert(r);
  }
  TlsPki() {
    const kvcerts::Name rootName{{{"O", "Kovane Test"}}, {{"CN", "Kovane Radius Root"}}};
    const kvcerts::Name foreignName{{{"O", "Elsewhere"}}, {{"CN", "Elsewhere Root"}}};
    kvcerts::CertRecipe r;
    r.subject = rootName;
    r.key = kvcerts::TestKey(80, 2048);
    r.ca = true;
    root = kvcerts::MakeCert(r);
    r.subject = foreignName;
    r.key = kvcerts::TestKey(83, 2048);
    foreignRoot = kvcerts::MakeCert(r);
    server = Cert("radius.kovane.test", serverKey, kvcerts::TestKey(80, 2048), rootName, 2);
    alice = Cert("alice", kvcerts::TestKey(82, 2048), kvcerts::TestKey(80, 2048), rootName, 3);
    foreignServer = Cert("radius.kovane.test", foreignServerKey, kvcerts::TestKey(83, 2048), foreignName, 4);
    EVP_PKEY* key = kvcerts::TestKey(82, 2048);
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    aliceKey.resize(size_t(i2d_PKCS8_PRIV_KEY_INFO(info, nullptr)));
    unsigned char* w = aliceKey.data();
    i2d_PKCS8_PRIV_KEY_INFO(info, &w);
    PKCS8_PRIV_KEY_INFO_free(info);
  }
};

// FreeRADIUS runs EAP-TLS, PEAP and TTLS with the station's peer through the access point:
// accepted stations key the link with the PMK their own MSK gives (so both ends derived the
// same keys), and the refusals end in EAP-Failure; the server's log shows each decision.
TEST_F(AirRadius, FreeRadiusRunsTheTlsMethods) {
  if (kvtest::FreeRadius::Program().empty()) GTEST_SKIP() << "FreeRADIUS is not installed (package freeradius)";
  const TlsPki pki;
  auto dir = plat::DeviceRoot() / "freeradius-tls";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(kvcerts::WritePem((dir / "server.pem").string(), {pki.server}, pki.serverKey));
  ASSERT_TRUE(kvcerts::WritePem((dir / "foreign.pem").string(), {pki.foreignServer}, pki.foreignServerKey));
  ASSERT_TRUE(kvcerts::WritePem((dir / "ca.pem").string(), {pki.root}));
  kvtest::FreeRadius radius;
  kvtest::FreeRadiusConfig config;
  config.secret = kSecret;
  config.accounts = {{"alice", "Wonder-1"}, {"bob", "Builder-2"}};
  config.serverPem = (dir / "server.pem").string();
  config.caPem = (dir / "ca.pem").string();
  std::string error;
  ASSERT_TRUE(radius.Start(dir.string(), config, &error)) << error;

  using aa::TtlsInner;
  struct Case {
    const char* name;
    uint8_t method;
    uint8_t inner;
    TtlsInner ttls;
    const char* user;  // the inner identity (EAP-TLS: the only one)
    const char* password;
    bool trustOurRoot;
    bool accepted;
  } cases[] = {
      {"EAP-TLS", aa::EAP_TYPE_TLS, 0, TtlsInner::Pap, "alice", "", true, true},
      {"PEAP/MS-CHAPv2", aa::EAP_TYPE_PEAP, aa::EAP_TYPE_MSCHAPV2, TtlsInner::Pap, "alice", "Wonder-1", true, true},
      {"PEAP/GTC", aa::EAP_TYPE_PEAP, aa::EAP_TYPE_GTC, TtlsInner::Pap, "bob", "Builder-2", true, true},
      {"PEAP/TLS", aa::EAP_TYPE_PEAP, aa::EAP_TYPE_TLS, TtlsInner::Pap, "alice", "", true, true},
      {"TTLS/PAP", aa::EAP_TYPE_TTLS, 0, TtlsInner::Pap, "alice", "Wonder-1", true, true},
      {"TTLS/CHAP", aa::EAP_TYPE_TTLS, 0, TtlsInner::Chap, "bob", "Builder-2", true, true},
      {"TTLS/MS-CHAP", aa::EAP_TYPE_TTLS, 0, TtlsInner::MsChap, "alice", "Wonder-1", true, true},
      {"TTLS/MS-CHAPv2", aa::EAP_TYPE_TTLS, 0, TtlsInner::MsChapV2, "bob", "Builder-2", true, true},
      {"TTLS/EAP-MD5", aa::EAP_TYPE_TTLS, 0, TtlsInner::Eap, "alice", "Wonder-1", true, true},
      {"PEAP/MS-CHAPv2, wrong password", aa::EAP_TYPE_PEAP, aa::EAP_TYPE_MSCHAPV2, TtlsInner::Pap, "alice", "Wonder-2", true, false},
      {"TTLS/PAP, wrong password", aa::EAP_TYPE_TTLS, 0, TtlsInner::Pap, "bob", "builder-2", true, false},
      {"PEAP/MS-CHAPv2, unknown user", aa::EAP_TYPE_PEAP, aa::EAP_TYPE_MSCHAPV2, TtlsInner::Pap, "carol", "Wonder-1", true, false},
      {"TTLS/MS-CHAPv2, unknown user", aa::EAP_TYPE_TTLS, 0, TtlsInner::MsChapV2, "carol", "Wonder-1", true, false},
      {"PEAP, server of another authority", aa::EAP_TYPE_PEAP, aa::EAP_TYPE_MSCHAPV2, TtlsInner::Pap, "alice", "Wonder-1", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    const size_t logFrom = radius.Log().size();
    join(air(radius.port()));
    PeerConfig pc;
    pc.method = c.method;
    if (c.inner) pc.innerMethod = c.inner;
    pc.ttlsInner = c.ttls;
    pc.outerIdentity = c.method == aa::EAP_TYPE_TLS ? c.user : "anonymous";
    pc.innerIdentity = c.user;
    pc.password = c.password;
    pc.trustedRoots = {c.trustOurRoot ? pki.root : pki.foreignRoot};
    pc.clientChain = {pki.alice};
    pc.clientKey = pki.aliceKey;
    EapPeer peer(pc);
    converse(peer, true);
    ASSERT_EQ(peer.state(), c.accepted ? PeerState::Success : PeerState::Failure)
        << int(peer.failure()) << "\n" << radius.Log().substr(logFrom);
    if (c.accepted) {
      ASSERT_EQ(peer.emsk().size(), 64u);
      // The MPPE keys FreeRADIUS derived reached the access point: our PMK answers its handshake.
      EXPECT_EQ(station_->answerKeys(peer.pmk()), 2);
      EXPECT_TRUE(air_->station().authorized);
    } else {
      EXPECT_EQ(peer.failure(), c.trustOurRoot ? aa::PeerFailure::Credentials : aa::PeerFailure::ServerCertRejected);
      for (int i = 0; i < 20 && card_->associated(); ++i) serviceAt(0);
      EXPECT_FALSE(air_->station().authorized);
    }
    // The server's own log shows the decision on the identity it judged (it writes the line
    // as it answers); a refused server certificate ends the outer exchange.
    const std::string judged = c.trustOurRoot ? c.user : "anonymous";
    std::string line;
    for (int i = 0; i < 250 && line.empty(); ++i) {
      line = loginLine(radius.Log(), logFrom, judged);
      if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(line.rfind(c.accepted ? "Login OK: " : "Login incorrect", 0), 0u) << line;
  }
  radius.Stop();
}

// A server written here: forged answers are ignored, and an Access-Accept's MPPE keys become
// the PMK of the four-way handshake.
TEST_F(AirRadius, AcceptedKeysBecomeThePmkAndForgedAnswersAreIgnored) {
  TestServer server;
  join(air(server.port()));
  auto identityRequest = station_->eapPackets();
  ASSERT_EQ(identityRequest.size(), 1u);
  ASSERT_EQ(identityRequest[0][4], aa::EAP_TYPE_IDENTITY);
  station_->sendEap({2, identityRequest[0][1], 0, 10, 1, 'a', 'l', 'i', 'c', 'e'});
  serviceAt(0);
  auto request = server.receive();
  ASSERT_TRUE(request);
  auto parsed = rd::ParsePacket(*request);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->code, rd::AccessRequest);
  auto text = [&](uint8_t type) {
    const rd::Attribute* a = rd::Find(parsed->attributes, type);
    return a ? std::string(a->value.begin(), a->value.end()) : std::string("(none)");
  };
  EXPECT_EQ(text(rd::UserName), "alice");
  EXPECT_EQ(text(rd::CalledStationId), "02-00-00-00-05-01:CORP");
  EXPECT_NE(text(rd::CallingStationId), "(none)");
  EXPECT_TRUE(rd::Find(parsed->attributes, rd::NasIdentifier));
  EXPECT_EQ(rd::JoinEapMessage(parsed->attributes), Bytes({2, identityRequest[0][1], 0, 10, 1, 'a', 'l', 'i', 'c', 'e'}));

  Bytes recv(32), send(32);
  for (size_t i = 0; i < 32; ++i) {
    recv[i] = uint8_t(0xA0 + i);
    send[i] = uint8_t(0x10 + i);
  }
  rd::Packet accept;
  accept.code = rd::AccessAccept;
  accept.identifier = parsed->identifier;
  rd::AddEapMessage(&accept.attributes, Bytes{3, identityRequest[0][1], 0, 4});
  accept.attributes.push_back(
      rd::MicrosoftAttribute(rd::kMsMppeRecvKey, rd::EncryptMppeKey(recv, 0x8001, kSecret, parsed->authenticator)));
  accept.attributes.push_back(
      rd::MicrosoftAttribute(rd::kMsMppeSendKey, rd::EncryptMppeKey(send, 0x8002, kSecret, parsed->authenticator)));
  // First under another secret: refused, nothing reaches the station.
  server.answer(*rd::EncodeAnswer(accept, parsed->authenticator, "not-the-secret"));
  for (int i = 0; i < 50 && station_->eapPackets().size() == 1; ++i) {
    serviceAt(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(station_->eapPackets().size(), 1u);
  // The answer comes on the RADIUS client's thread: a caller that runs the air's service
  // itself is told, and one service then hands the answer on.
  std::mutex wakeMu;
  std::condition_variable woken;
  int wakes = 0;
  air_->SetServerWake([&] {
    std::lock_guard<std::mutex> lock(wakeMu);
    ++wakes;
    woken.notify_all();
  });
  server.answer(*rd::EncodeAnswer(accept, parsed->authenticator, kSecret));
  {
    std::unique_lock<std::mutex> lock(wakeMu);
    EXPECT_TRUE(woken.wait_for(lock, std::chrono::seconds(10), [&] { return wakes > 0; }));
  }
  serviceAt(0);
  air_->SetServerWake(nullptr);
  EXPECT_EQ(station_->eapPackets().size(), 2u) << "handed on by the service after the wake";
  awaitAnswer(1);
  auto packets = station_->eapPackets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1][0], 3);  // EAP-Success
  EXPECT_EQ(station_->answerKeys(recv), 2);
  EXPECT_TRUE(air_->station().authorized);
  EXPECT_TRUE(station_->dataRoundTrip());
}

// A server that never answers: the request is sent three times, three seconds apart on the
// device clock, then the station gets EAP-Failure and is let go.
TEST_F(AirRadius, ServerThatNeverAnswersEndsInTheBoundedTimeOut) {
  TestServer server;
  join(air(server.port()));
  auto identityRequest = station_->eapPackets();
  ASSERT_EQ(identityRequest.size(), 1u);
  station_->sendEap({2, identityRequest[0][1], 0, 8, 1, 'b', 'o', 'b'});
  serviceAt(0);
  auto first = server.receive();
  ASSERT_TRUE(first);
  RadiusSettings defaults;
  for (int resend = 1; resend < defaults.attempts; ++resend) {
    serviceAt(defaults.retransmitMs - 1);
    EXPECT_FALSE(server.receive(50)) << "resent early";
    serviceAt(1);
    auto again = server.receive();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);  // the same request, identifier and authenticator
  }
  EXPECT_TRUE(card_->associated());
  serviceAt(defaults.retransmitMs - 1);
  EXPECT_TRUE(card_->associated());
  serviceAt(1);
  for (int i = 0; i < 20 && card_->associated(); ++i) serviceAt(0);
  auto packets = station_->eapPackets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1][0], 4);  // EAP-Failure
  EXPECT_FALSE(card_->associated());
  EXPECT_FALSE(server.receive(50));
}

}  // namespace
