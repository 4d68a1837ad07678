// A test certificate authority made at set-up (root, intermediate, the server's leaf, user
// certificates, and a foreign root), a server configured with it, and a loop that relays
// packets between a server session and a reference peer as an access point does.
#pragma once

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <functional>
#include <string>
#include <vector>

#include "plat/air_auth_server.h"
#include "plat/air_eap_peer.h"
#include "test_certs.h"

namespace airtest {

using plat::airauth::Bytes;

inline Bytes Pkcs8(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  int n = i2d_PKCS8_PRIV_KEY_INFO(info, nullptr);
  Bytes out(static_cast<size_t>(n));
  unsigned char* w = out.data();
  i2d_PKCS8_PRIV_KEY_INFO(info, &w);
  PKCS8_PRIV_KEY_INFO_free(info);
  return out;
}

struct TestPki {
  Bytes root, intermediate, server, alice, bob, foreignRoot, foreignAlice;
  Bytes serverKey, aliceKey, bobKey, foreignAliceKey;

  static Bytes Make(kvcerts::Name subject, kvcerts::Name issuer, EVP_PKEY* key, EVP_PKEY* issuerKey, bool ca,
                    long serial) {
    kvcerts::CertRecipe r;
    r.subject = std::move(subject);
    r.issuer = std::move(issuer);
    r.key = key;
    r.issuerKey = issuerKey;
    r.ca = ca;
    r.serial = serial;
    return kvcerts::MakeCert(r);
  }

  TestPki() {
    EVP_PKEY* rootKey = kvcerts::TestKey(40, 2048);
    EVP_PKEY* midKey = kvcerts::TestKey(41, 2048);
    EVP_PKEY* foreignKey = kvcerts::TestKey(45, 2048);
    kvcerts::Name rootName{{{"O", "Kovane Test"}}, {{"CN", "Kovane Test Root"}}};
    kvcerts::Name midName{{{"O", "Kovane Test"}}, {{"CN", "Kovane Test Issuing CA"}}};
    kvcerts::Name foreignName{{{"O", "Elsewhere"}}, {{"CN", "Foreign Root"}}};
    auto user = [](const char* cn) { return kvcerts::Name{{{"O", "Kovane Test"}}, {{"CN", cn}}}; };
    root = Make(rootName, {}, rootKey, nullptr, true, 1);
    intermediate = Make(midName, rootName, midKey, rootKey, true, 2);
    server = Make(user("radius.kovane.test"), midName, kvcerts::TestKey(42, 2048), midKey, false, 3);
    alice = Make(user("alice"), midName, kvcerts::TestKey(43, 2048), midKey, false, 4);
    bob = Make(user("bob"), midName, kvcerts::TestKey(44, 2048), midKey, false, 5);
    foreignRoot = Make(foreignName, {}, foreignKey, nullptr, true, 6);
    foreignAlice = Make(user("alice"), foreignName, kvcerts::TestKey(46, 2048), foreignKey, false, 7);
    serverKey = Pkcs8(kvcerts::TestKey(42, 2048));
    aliceKey = Pkcs8(kvcerts::TestKey(43, 2048));
    bobKey = Pkcs8(kvcerts::TestKey(44, 2048));
    foreignAliceKey = Pkcs8(kvcerts::TestKey(46, 2048));
  }
};

inline const TestPki& Pki() {
  static TestPki pki;
  return pki;
}

inline std::vector<plat::airauth::AuthMethod> AllMethods() {
  using M = plat::airauth::AuthMethod;
  return {M::Peap, M::Ttls, M::Fast, M::Tls, M::Leap, M::MsChapV2, M::Gtc, M::Md5, M::Pap, M::Chap, M::MsChap};
}

inline plat::airauth::AuthServerConfig ServerConfig(uint64_t* clock = nullptr) {
  const TestPki& pki = Pki();
  plat::airauth::AuthServerConfig c;
  c.accounts.push_back({"alice", "Secret-1", "KOVANE", "alice", {}, AllMethods()});
  c.chain = {pki.server, pki.intermediate};
  c.serverKey = pki.serverKey;
  c.clientRoots = {pki.root};
  c.pac.aid = {0x4B, 0x56, 0x41, 0x49, 0x44};
  c.pac.aidInfo = "Kovane test server";
  c.pac.lifetimeSeconds = 3600;
  if (clock) c.clock = [clock] { return *clock; };
  return c;
}

inline plat::airauth::PeerConfig PeerFor(uint8_t method, std::string password = "Secret-1") {
  plat::airauth::PeerConfig p;
  p.method = method;
  p.outerIdentity = "KOVANE\\alice";
  p.innerIdentity = "alice@KOVANE";
  p.password = std::move(password);
  p.trustedRoots = {Pki().root};
  return p;
}

struct Result {
  plat::airauth::AuthStep last;  // the server's last step
  int rounds = 0;
};

// Relays between the session and the peer until both are done or nobody has anything to say.
// `seen`, when given, collects every packet that crossed the air.
inline Result Relay(plat::airauth::AuthSession& session, plat::airauth::EapPeer& peer,
                    std::vector<Bytes>* seen = nullptr) {
  Result r;
  std::vector<Bytes> toStation = session.Start().packets;
  while (!toStation.empty() && r.rounds < 64) {
    ++r.rounds;
    std::vector<Bytes> toServer;
    for (const Bytes& p : toStation) {
      if (seen) seen->push_back(p);
      for (Bytes& answer : peer.Feed(p)) toServer.push_back(std::move(answer));
    }
    if (seen) seen->insert(seen->end(), toServer.begin(), toServer.end());
    toStation.clear();
    for (const Bytes& p : toServer) {
      plat::airauth::AuthStep step = session.Feed(p);
      for (const Bytes& q : step.packets) toStation.push_back(q);
      if (step.outcome != plat::airauth::AuthOutcome::Pending || !step.packets.empty()) r.last = std::move(step);
    }
  }
  return r;
}

// TLS 1.2's PRF on the digest, from OpenSSL's own KDF: the reference the tests check keys
// against.
inline Bytes Tls12Prf(const char* digest, const Bytes& secret, const std::string& label, const Bytes& seed, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  Bytes labelSeed(label.begin(), label.end());
  labelSeed.insert(labelSeed.end(), seed.begin(), seed.end());
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, labelSeed.data(), labelSeed.size()),
      OSSL_PARAM_construct_end(),
  };
  Bytes out(length);
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

// A station's TLS client on OpenSSL itself, through memory BIOs, to check the server against
// OpenSSL: the test sets up the context, then Open() makes the connection.
struct RawTlsClient {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = nullptr;
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());

  RawTlsClient() = default;
  RawTlsClient(const RawTlsClient&) = delete;
  RawTlsClient& operator=(const RawTlsClient&) = delete;
  ~RawTlsClient() {
    if (ssl) {
      SSL_free(ssl);  // and both BIOs
    } else {
      BIO_free(in);
      BIO_free(out);
    }
    SSL_CTX_free(ctx);
  }
  // The connection on the context as set up so far, in the connecting state.
  void Open() {
    ssl = SSL_new(ctx);
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
  }
  // What the client wrote since the last call.
  Bytes Drain() {
    Bytes b(BIO_ctrl_pending(out));
    if (!b.empty()) BIO_read(out, b.data(), static_cast<int>(b.size()));
    return b;
  }
};

// Relays between the session and a station whose Answer(packet) gives its response (empty:
// none) for at most `rounds` rounds, until the session decides or `done` holds; the session's
// deciding step (Pending when it did not decide).
template <typename Station>
plat::airauth::AuthStep RelayToStation(plat::airauth::AuthSession& session, Station& station, int rounds,
                                       const std::function<bool()>& done = {}) {
  std::vector<Bytes> toStation = session.Start().packets;
  plat::airauth::AuthStep last;
  for (int round = 0; round < rounds && !toStation.empty() && last.outcome == plat::airauth::AuthOutcome::Pending;
       ++round) {
    std::vector<Bytes> next;
    for (const Bytes& p : toStation) {
      Bytes answer = station.Answer(p);
      if (answer.empty()) continue;
      plat::airauth::AuthStep step = session.Feed(answer);
      next.insert(next.end(), step.packets.begin(), step.packets.end());
      if (step.outcome != plat::airauth::AuthOutcome::Pending) last = step;
    }
    toStation = next;
    if (done && done()) break;
  }
  return last;
}

}  // namespace airtest
