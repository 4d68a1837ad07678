// The authentication server against the reference peer: every method with right and wrong
// answers, identities, methods an account may not use, certificates both ways, EAP-FAST
// PACs, and the fault hook.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <algorithm>

#include "airauth_fixture.h"

namespace {

using namespace plat::airauth;
using airtest::PeerFor;
using airtest::Pki;
using airtest::Relay;
using airtest::ServerConfig;

// One row of the password tests. PeerForCase turns it into a station configuration, and name only
// labels the failing row in the trace.
struct MethodCase {
  const char* name;
  uint8_t method;
  // Zero leaves the inner method that PeerFor chose; only a nonzero value replaces it.
  uint8_t inner;
  // PeerForCase copies this into the configuration for every row, so rows that are not TTLS hold
  // Pap to fill the field.
  TtlsInner ttls;
};

// Shared by the right-password, wrong-password and off-the-air tests. A row with a tunnel method
// other than PEAP or TTLS would also need the method checks in PeerForCase and in those tests
// extended, because they name the two explicitly.
const MethodCase kPasswordMethods[] = {
    {"MD5", EAP_TYPE_MD5, 0, TtlsInner::Pap},
    {"GTC", EAP_TYPE_GTC, 0, TtlsInner::Pap},
    {"LEAP", EAP_TYPE_LEAP, 0, TtlsInner::Pap},
    {"MS-CHAPv2", EAP_TYPE_MSCHAPV2, 0, TtlsInner::Pap},
    {"PEAP/MS-CHAPv2", EAP_TYPE_PEAP, EAP_TYPE_MSCHAPV2, TtlsInner::Pap},
    {"PEAP/GTC", EAP_TYPE_PEAP, EAP_TYPE_GTC, TtlsInner::Pap},
    {"TTLS/PAP", EAP_TYPE_TTLS, 0, TtlsInner::Pap},
    {"TTLS/CHAP", EAP_TYPE_TTLS, 0, TtlsInner::Chap},
    {"TTLS/MS-CHAP", EAP_TYPE_TTLS, 0, TtlsInner::MsChap},
    {"TTLS/MS-CHAPv2", EAP_TYPE_TTLS, 0, TtlsInner::MsChapV2},
    {"TTLS/EAP-MD5", EAP_TYPE_TTLS, 0, TtlsInner::Eap},
};

PeerConfig PeerForCase(const MethodCase& c, const std::string& password) {
  PeerConfig p = PeerFor(c.method, password);
  if (c.inner) p.innerMethod = c.inner;
  p.ttlsInner = c.ttls;
  // The tunnel methods get an outer name that differs from the account's. The success test can
  // then tell that the identity reported by the server came from inside the tunnel and not from
  // the first answer.
  if (c.method == EAP_TYPE_PEAP || c.method == EAP_TYPE_TTLS) p.outerIdentity = "anonymous@kovane";
  return p;
}

TEST(AuthMethods, RightPasswordSucceedsWithTheSamePmkOnBothSides) {
  // One server handles all rows, while each row opens its own session and peer, so no exchange
  // state passes from one method to the next.
  AuthServer server(ServerConfig());
  Bytes previous;
  for (const MethodCase& c : kPasswordMethods) {
    SCOPED_TRACE(c.name);
    auto session = server.Open();
    EapPeer peer(PeerForCase(c, "Secret-1"));
    auto r = Relay(*session, peer);
    // ASSERT leaves the whole test, so the rows after a failing one are not run. The checks below
    // need a finished exchange and would only add noise.
    ASSERT_EQ(r.last.outcome, AuthOutcome::Success) << AuthFailureName(r.last.failure);
    ASSERT_EQ(peer.state(), PeerState::Success) << int(peer.failure());
    ASSERT_EQ(r.last.pmk.size(), kPmkSize);
    // Each side derives its keys by itself, so equality here shows that both ended with the same
    // secret and not merely that both reported success.
    EXPECT_EQ(r.last.pmk, peer.pmk());
    EXPECT_EQ(r.last.msk, peer.msk());
    // With a tunnel the server must report the inner name, not "anonymous@kovane". Without one it
    // reports the identity in the form the station sent it.
    EXPECT_EQ(r.last.identity,
              c.method == EAP_TYPE_PEAP || c.method == EAP_TYPE_TTLS ? "alice@KOVANE" : "KOVANE\\alice");
    // Compares with the row just before, not with all earlier ones. For the first row previous is
    // still empty, and the size check above already makes the two differ.
    EXPECT_NE(r.last.pmk, previous) << "each method and exchange has its own key";
    previous = r.last.pmk;
    ASSERT_FALSE(r.last.packets.empty());
    if (c.method != EAP_TYPE_LEAP) {  // LEAP ends with the server's answer to the station's challenge
      // Byte 1 of an EAP packet is its identifier. It is copied from the packet under test, so the
      // comparison checks the code, the length and the absence of further data, but not which
      // identifier the server chose.
      const Bytes success = EncodeEap({EapCode::Success, r.last.packets.back()[1], 0, {}});
      EXPECT_EQ(r.last.packets.back(), success) << "ends with EAP-Success";
    }
  }
}

// Runs the same rows with a password the account does not have. Server and station must both put
// the failure down to the credentials, whether the check happened in a tunnel or in the open.
TEST(AuthMethods, WrongPasswordFailsAsAServerDoes) {
  AuthServer server(ServerConfig());
  for (const MethodCase& c : kPasswordMethods) {
    SCOPED_TRACE(c.name);
    auto session = server.Open();
    EapPeer peer(PeerForCase(c, "Secret-2"));
    auto r = Relay(*session, peer);
    EXPECT_EQ(r.last.outcome, AuthOutcome::Failure);
    EXPECT_EQ(r.last.failure, AuthFailure::BadCredentials) << AuthFailureName(r.last.failure);
    // A refused station must leave no key behind in the server's result.
    EXPECT_TRUE(r.last.pmk.empty());
    ASSERT_FALSE(r.last.packets.empty());
    // Byte 0 is the EAP code. LEAP is not exempt here as it is in the success test: a refusal ends
    // in EAP-Failure for each row.
    EXPECT_EQ(r.last.packets.back()[0], uint8_t(EapCode::Failure));
    EXPECT_EQ(peer.state(), PeerState::Failure);
    EXPECT_EQ(peer.failure(), PeerFailure::Credentials);
  }
}

// Inside a tunnel even PAP and GTC keep the password off the air.
TEST(AuthMethods, TunnelsKeepThePasswordOffTheAir) {
  AuthServer server(ServerConfig());
  const std::string password = "Secret-1";
  for (const MethodCase& c : kPasswordMethods) {
    if (c.method != EAP_TYPE_PEAP && c.method != EAP_TYPE_TTLS) continue;
    SCOPED_TRACE(c.name);
    auto session = server.Open();
    EapPeer peer(PeerForCase(c, password));
    std::vector<Bytes> seen;
    // Success is required first. An exchange that broke off before the password was sent would
    // pass the search below without showing anything.
    ASSERT_EQ(Relay(*session, peer, &seen).last.outcome, AuthOutcome::Success);
    // The third argument of Relay collects the packets exchanged. The search looks for the
    // password as one unbroken run of bytes within a single packet, so a password split over two
    // packets would go unnoticed.
    for (const Bytes& packet : seen)
      EXPECT_EQ(std::search(packet.begin(), packet.end(), password.begin(), password.end()), packet.end());
  }
  // Outside a tunnel GTC sends it as it is: the check above would see it.
  auto session = server.Open();
  // No password is passed, so this control depends on PeerFor's default being the same "Secret-1"
  // that is searched for.
  EapPeer peer(PeerFor(EAP_TYPE_GTC));
  std::vector<Bytes> seen;
  Relay(*session, peer, &seen);
  bool found = false;
  for (const Bytes& packet : seen)
    found |= std::search(packet.begin(), packet.end(), password.begin(), password.end()) != packet.end();
  // If this fails, the search or the packet capture no longer works, and the tunnel results above
  // prove nothing.
  EXPECT_TRUE(found);
}

TEST(AuthMethods, MsChapV2RetryWithANewPassword) {
  AuthServer server(ServerConfig());
  // PEAP is run as well, so that the retry is also exercised inside the tunnel.
  for (uint8_t method : {EAP_TYPE_MSCHAPV2, EAP_TYPE_PEAP}) {
    SCOPED_TRACE(int(method));
    auto session = server.Open();
    PeerConfig p = PeerFor(method, "Secret-2");
    // The first answer uses the wrong password and the retry takes the next one from this list,
    // which is right. Hence one retry and a success.
    p.retryPasswords = {"Secret-1"};
    EapPeer peer(p);
    auto r = Relay(*session, peer);
    EXPECT_EQ(r.last.outcome, AuthOutcome::Success);
    EXPECT_EQ(peer.retries(), 1);
    EXPECT_EQ(r.last.pmk, peer.pmk());
  }
  // The server allows one retry: a second wrong answer ends it.
  auto session = server.Open();
  PeerConfig p = PeerFor(EAP_TYPE_MSCHAPV2, "Secret-2");
  // The right password comes third. A server that granted a second retry would let this station
  // in, so the failure together with a retry count of 1 pins down the limit.
  p.retryPasswords = {"Secret-3", "Secret-1"};
  EapPeer peer(p);
  EXPECT_EQ(Relay(*session, peer).last.failure, AuthFailure::BadCredentials);
  EXPECT_EQ(peer.retries(), 1);
}

TEST(AuthMethods, ExpiredPasswordChangedInTheExchange) {
  for (uint8_t method : {EAP_TYPE_MSCHAPV2, EAP_TYPE_PEAP}) {
    SCOPED_TRACE(int(method));
    // Built anew for each method, because the successful change below alters the server's account
    // and the next method must start with the old, expired password.
    AuthServerConfig config = ServerConfig();
    config.accounts[0].passwordExpired = true;
    AuthServer server(config);
    {  // A station without a new password cannot go on.
      // This attempt comes first and must leave the account as it was: the station below still
      // signs in with the old password on the same server.
      auto session = server.Open();
      EapPeer peer(PeerFor(method));
      EXPECT_EQ(Relay(*session, peer).last.failure, AuthFailure::PasswordExpired);
      EXPECT_EQ(peer.failure(), PeerFailure::PasswordExpired);
    }
    PeerConfig p = PeerFor(method);
    // The station still proves itself with the old password and supplies this one when told that
    // the old one has expired.
    p.newPassword = "Secret-9";
    auto session = server.Open();
    EapPeer peer(p);
    auto r = Relay(*session, peer);
    ASSERT_EQ(r.last.outcome, AuthOutcome::Success) << AuthFailureName(r.last.failure);
    EXPECT_TRUE(peer.passwordChanged());
    EXPECT_EQ(r.last.pmk, peer.pmk());
    // The change is kept in the server's own accounts and the expired mark is cleared. The loop
    // below depends on both, since it signs in through new sessions.
    EXPECT_EQ(server.accounts()[0].password, "Secret-9");
    EXPECT_FALSE(server.accounts()[0].passwordExpired);
    // The new password is the one from now on.
    for (const char* password : {"Secret-9", "Secret-1"}) {
      // A new session on the same server, so the result shows the stored password and not
      // something remembered by the exchange that changed it.
      auto next = server.Open();
      EapPeer again(PeerFor(method, password));
      EXPECT_EQ(Relay(*next, again).last.outcome,
                std::string(password) == "Secret-9" ? AuthOutcome::Success : AuthOutcome::Failure);
    }
  }
}

// The new password travels in a block encrypted under the old one. The samples include a single
// character, plain ASCII and text with two-byte and four-byte UTF-8 sequences, and each must come
// back byte for byte.
TEST(AuthMethods, PasswordBlockRoundTrip) {
  for (const char* password : {"n", "Secret-9", "p\xC3\xA4ssw\xC3\xB6rd \xF0\x9F\x94\x91", ""}) {
    SCOPED_TRACE(password);
    Bytes block = EncryptNewPassword(password, "Secret-1");
    // The size is fixed whatever the password's length: 512 bytes for the padded password and 4
    // for its length.
    ASSERT_EQ(block.size(), 516u);
    EXPECT_EQ(DecryptNewPassword(block, "Secret-1"), std::optional<std::string>(password));
    // With the wrong old password the result may be nothing at all or some other text. Only
    // getting the real password back counts as an error.
    EXPECT_NE(DecryptNewPassword(block, "Secret-2"), std::optional<std::string>(password));
  }
  // One byte less than the fixed 516 must be refused with an empty optional.
  EXPECT_FALSE(DecryptNewPassword(Bytes(515, 0), "Secret-1"));
}

TEST(AuthIdentity, UnknownUserAndDomain) {
  AuthServer server(ServerConfig());
  struct Case {
    const char* name;
    uint8_t method;
    std::string outer, inner;
    // The server records UnknownIdentity in each case, but the station learns only what its method
    // can tell it, so the expected reason on its side differs from row to row.
    PeerFailure seen;
  } cases[] = {
      {"unknown user, LEAP", EAP_TYPE_LEAP, "mallory", "", PeerFailure::Credentials},
      {"other domain, MD5", EAP_TYPE_MD5, "OTHER\\alice", "", PeerFailure::Credentials},
      {"unknown user, MS-CHAPv2", EAP_TYPE_MSCHAPV2, "mallory", "", PeerFailure::Credentials},
      {"unknown user, TLS", EAP_TYPE_TLS, "mallory", "", PeerFailure::ClientCertRejected},
      {"unknown inner user, PEAP", EAP_TYPE_PEAP, "anonymous", "mallory@KOVANE", PeerFailure::IdentityRejected},
      {"unknown inner user, TTLS", EAP_TYPE_TTLS, "anonymous", "mallory", PeerFailure::Credentials},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = server.Open();
    PeerConfig p = PeerFor(c.method);
    p.outerIdentity = c.outer;
    // Empty for the rows without a tunnel. In the two tunnel rows the outer name is harmless and
    // the unknown user is named here, so the refusal has to come from the inner identity.
    p.innerIdentity = c.inner;
    EapPeer peer(p);
    auto r = Relay(*session, peer);
    EXPECT_EQ(r.last.failure, AuthFailure::UnknownIdentity) << AuthFailureName(r.last.failure);
    EXPECT_EQ(peer.failure(), c.seen);
  }
  // The whole identity names the account, in either form and any letter case: an account
  // with a domain is not found by its user name alone. An account may list further
  // identities, each whole.
  AuthServerConfig listing = ServerConfig();
  listing.accounts[0].identities = {"alice.k@example.org"};
  AuthServer withList(listing);
  // The first two rows are the same account in both notations with the letter case changed.
  // "alice" and "alice.k" fail because a part of an identity is not enough, and "alice@OTHER"
  // fails because the domain counts too.
  const struct {
    const char* identity;
    bool known;
  } identities[] = {
      {"ALICE@kovane", true},       {"kovane\\Alice", true}, {"alice", false},
      {"alice@OTHER", false},       {"alice.k@example.org", true}, {"ALICE.K@EXAMPLE.ORG", true},
      {"alice.k", false},
  };
  for (const auto& c : identities) {
    SCOPED_TRACE(c.identity);
    auto session = withList.Open();
    // MD5 has no tunnel, so the outer identity set on the next line is the name the server has to
    // look up.
    PeerConfig p = PeerFor(EAP_TYPE_MD5);
    p.outerIdentity = c.identity;
    EapPeer peer(p);
    auto r = Relay(*session, peer);
    EXPECT_EQ(r.last.outcome, c.known ? AuthOutcome::Success : AuthOutcome::Failure);
    if (!c.known) {
      EXPECT_EQ(r.last.failure, AuthFailure::UnknownIdentity) << AuthFailureName(r.last.failure);
    }
  }
}

// The account's list applies to the outer and the inner method alike. PEAP with inner GTC shows
// this: PEAP itself is listed, and the refusal comes from the GTC inside it.
TEST(AuthIdentity, MethodNotAllowedForTheAccount) {
  AuthServerConfig config = ServerConfig();
  config.accounts[0].methods = {AuthMethod::Peap, AuthMethod::MsChapV2};
  AuthServer server(config);
  struct Case {
    const char* name;
    uint8_t method, inner;
    TtlsInner ttls;
  } cases[] = {
      {"MD5", EAP_TYPE_MD5, 0, TtlsInner::Pap},
      {"LEAP", EAP_TYPE_LEAP, 0, TtlsInner::Pap},
      {"PEAP with inner GTC", EAP_TYPE_PEAP, EAP_TYPE_GTC, TtlsInner::Pap},
      {"TTLS/MS-CHAPv2", EAP_TYPE_TTLS, 0, TtlsInner::MsChapV2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = server.Open();
    // Builds a MethodCase in place so that PeerForCase can be reused. The password is right, so
    // only the method can be the reason for the refusal.
    PeerConfig p = PeerForCase({c.name, c.method, c.inner, c.ttls}, "Secret-1");
    EapPeer peer(p);
    auto r = Relay(*session, peer);
    EXPECT_EQ(r.last.failure, AuthFailure::MethodRejected) << AuthFailureName(r.last.failure);
    EXPECT_EQ(peer.state(), PeerState::Failure);
  }
  // The allowed pair still works, with the server proposing it and no Nak needed.
  auto session = server.Open();
  EapPeer peer(PeerFor(EAP_TYPE_PEAP));
  EXPECT_EQ(Relay(*session, peer).last.outcome, AuthOutcome::Success);
}

// The station sees the server's chain and OpenSSL verifies it against the test CA; a
// station that trusts another root refuses the server, which answers with EAP-Failure.
TEST(ServerCertificate, PresentedAndVerifiable) {
  const airtest::TestPki& pki = Pki();
  AuthServer server(ServerConfig());
  for (uint8_t method : {EAP_TYPE_PEAP, EAP_TYPE_TTLS, EAP_TYPE_TLS, EAP_TYPE_FAST}) {
    SCOPED_TRACE(int(method));
    auto session = server.Open();
    PeerConfig p = PeerFor(method);
    // Every method gets the client certificate, so that EAP-TLS can finish in the same loop as the
    // others.
    p.clientChain = {pki.alice, pki.intermediate};
    p.clientKey = pki.aliceKey;
    EapPeer peer(p);
    auto r = Relay(*session, peer);
    // A FAST station without a PAC ends with Provisioned, which is reported in the failure field
    // even though the exchange did what it was meant to do. The other three must end with no
    // failure.
    EXPECT_EQ(r.last.failure, method == EAP_TYPE_FAST ? AuthFailure::Provisioned : AuthFailure::None);
    ASSERT_TRUE(peer.serverCert());
    const ServerCertInfo& seen = *peer.serverCert();
    // The leaf comes first, then the intermediate. The root is not sent, so the station has to
    // hold it already.
    ASSERT_EQ(seen.chain, (std::vector<Bytes>{pki.server, pki.intermediate}));
    EXPECT_TRUE(seen.valid);
    EXPECT_EQ(seen.status, X509_V_OK);
    EXPECT_EQ(seen.name, "radius.kovane.test");
  }
  // OpenSSL by itself.
  X509_STORE* store = X509_STORE_new();
  X509* root = kvcerts::Decode(pki.root);
  X509* mid = kvcerts::Decode(pki.intermediate);
  X509* leaf = kvcerts::Decode(server.chain()[0]);
  // The store takes its own reference to the root, so the X509_free further down is still needed
  // for ours.
  X509_STORE_add_cert(store, root);
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  // Pushing does not take a reference, and sk_X509_free releases just the stack. That is why mid
  // is freed on its own below.
  sk_X509_push(untrusted, mid);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // The context borrows the store, the leaf and the stack without owning them, so it has to be
  // freed before any of them.
  X509_STORE_CTX_init(ctx, store, leaf, untrusted);
  EXPECT_EQ(X509_verify_cert(ctx), 1);
  X509_STORE_CTX_free(ctx);
  sk_X509_free(untrusted);
  X509_free(leaf);
  X509_free(mid);
  X509_free(root);
  X509_STORE_free(store);

  auto session = server.Open();
  PeerConfig p = PeerFor(EAP_TYPE_PEAP);
  // Replaces the trusted roots with one that did not issue this chain. The server and its
  // certificate stay as they were in the loop above.
  p.trustedRoots = {pki.foreignRoot};
  EapPeer peer(p);
  auto r = Relay(*session, peer);
  EXPECT_FALSE(peer.serverCert()->valid);
  // The chain can be followed up to the intermediate, but its issuer is not among the station's
  // roots. The certificate is still recorded, with the reason it was refused.
  EXPECT_EQ(peer.serverCert()->status, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  EXPECT_EQ(peer.failure(), PeerFailure::ServerCertRejected);
  EXPECT_EQ(r.last.failure, AuthFailure::ServerCertRejected);
  EXPECT_EQ(r.last.packets.back()[0], uint8_t(EapCode::Failure));
}

// A server that shows a valid chain but lacks its key cannot finish the tunnel.
TEST(ServerCertificate, ChainWithoutItsKeyIsNotEnough) {
  AuthServerConfig config = ServerConfig();
  // The chain is still the server's, but the private key belongs to another certificate. The
  // station can verify the chain, yet the server cannot prove that it holds the matching key.
  config.serverKey = Pki().bobKey;
  AuthServer server(config);
  auto session = server.Open();
  EapPeer peer(PeerFor(EAP_TYPE_PEAP));
  auto r = Relay(*session, peer);
  EXPECT_EQ(r.last.outcome, AuthOutcome::Failure);
  EXPECT_NE(peer.state(), PeerState::Success);
}

TEST(ClientCertificate, SubjectOrThumbprintAcceptedAnotherRefused) {
  const airtest::TestPki& pki = Pki();
  struct Case {
    const char* name;
    // May be the bare common name or the whole subject in RFC 2253 form; the first two rows use
    // one each. The thumbprint rows leave it empty, so that the thumbprint alone decides.
    std::string subject;
    bool byThumbprint;
    uint8_t method;
    Bytes cert, key;
    bool accepted;
  } cases[] = {
      {"common name", "alice", false, EAP_TYPE_TLS, pki.alice, pki.aliceKey, true},
      {"RFC 2253 subject", "CN=alice,O=Kovane Test", false, EAP_TYPE_TLS, pki.alice, pki.aliceKey, true},
      {"thumbprint", "", true, EAP_TYPE_TLS, pki.alice, pki.aliceKey, true},
      {"another user's certificate", "alice", false, EAP_TYPE_TLS, pki.bob, pki.bobKey, false},
      {"another certificate, thumbprint", "", true, EAP_TYPE_TLS, pki.bob, pki.bobKey, false},
      {"the subject from an untrusted CA", "alice", false, EAP_TYPE_TLS, pki.foreignAlice, pki.foreignAliceKey, false},
      {"the certificate without its key", "alice", false, EAP_TYPE_TLS, pki.alice, pki.bobKey, false},
      {"PEAP with inner TLS", "alice", false, EAP_TYPE_PEAP, pki.alice, pki.aliceKey, true},
      {"PEAP with inner TLS, another", "alice", false, EAP_TYPE_PEAP, pki.bob, pki.bobKey, false},
      {"FAST with inner TLS", "", true, EAP_TYPE_FAST, pki.alice, pki.aliceKey, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthServerConfig config = ServerConfig();
    config.accounts[0].certSubject = c.subject;
    // The thumbprint is that of alice's certificate whichever one the station presents, so the row
    // with bob's has to fail. OpenSSL computes it independently of the server under test.
    if (c.byThumbprint) {
      auto sha1 = kvcerts::OpenSslSha1(pki.alice);
      config.accounts[0].certThumbprint.assign(sha1.begin(), sha1.end());
    }
    AuthServer server(config);
    PeerConfig p = PeerFor(c.method);
    // Set for each row, though it matters only where TLS runs inside PEAP or FAST.
    p.innerMethod = EAP_TYPE_TLS;
    p.provisionMode = 2;
    // The intermediate goes along with the client's certificate, so that the server can build the
    // path to its root.
    p.clientChain = {c.cert, pki.intermediate};
    p.clientKey = c.key;
    // EAP-FAST: the certificate proves the user in the provisioning exchange.
    auto session = server.Open();
    EapPeer peer(p);
    auto r = Relay(*session, peer);
    // A successful FAST exchange here hands out a PAC and reports Provisioned in place of Success,
    // so the outcome and key checks below do not apply.
    if (c.method == EAP_TYPE_FAST) {
      EXPECT_EQ(r.last.failure, c.accepted ? AuthFailure::Provisioned : AuthFailure::ClientCertRejected);
      continue;
    }
    EXPECT_EQ(r.last.outcome, c.accepted ? AuthOutcome::Success : AuthOutcome::Failure);
    if (c.accepted) {
      EXPECT_EQ(r.last.pmk, peer.pmk());
    } else {
      EXPECT_EQ(r.last.failure, AuthFailure::ClientCertRejected);
      EXPECT_EQ(peer.failure(), PeerFailure::ClientCertRejected);
    }
  }
}

class FastPac : public ::testing::Test {
 protected:
  // The test clock. The server gets its address, so a test that moves now_ forward moves the
  // server's time too. It stays declared above server_, because members are initialised in that
  // order.
  uint64_t now_ = 1000;
  AuthServer server_{ServerConfig(&now_)};

  // Runs an exchange without a PAC and returns the one the station received. Both sides end with
  // Provisioned, not with success, so a second exchange through Use is needed to sign in. The
  // checks are EXPECT because ASSERT cannot be used in a function that returns a value; if no PAC
  // came, an empty one is returned and the test goes on.
  PacCredential Provision(uint8_t mode) {
    auto session = server_.Open();
    PeerConfig p = PeerFor(EAP_TYPE_FAST);
    p.provisionMode = mode;
    EapPeer peer(p);
    auto r = Relay(*session, peer);
    EXPECT_EQ(r.last.failure, AuthFailure::Provisioned);
    EXPECT_EQ(peer.failure(), PeerFailure::Provisioned);
    EXPECT_TRUE(peer.provisionedPac());
    return peer.provisionedPac().value_or(PacCredential{});
  }

  // Signs in with a PAC in a fresh session on the shared server. A caller can pass its own
  // configuration to change the password, the inner identity or the PAC request; its pac field is
  // overwritten.
  AuthStep Use(const PacCredential& pac, PeerConfig p = PeerFor(EAP_TYPE_FAST)) {
    // The copy has to come before anything else, because RefreshOnRequest passes *lastRefresh_
    // itself, and that member is overwritten at the end of this method.
    p.pac = pac;
    auto session = server_.Open();
    EapPeer peer(p);
    auto r = Relay(*session, peer);
    if (r.last.outcome == AuthOutcome::Success) {
      EXPECT_EQ(r.last.pmk, peer.pmk());
    }
    // The peer is gone when the method returns, so what the tests want to know about it is kept in
    // these two members. Each call replaces both, so read them before the next one.
    lastPeerFailure_ = peer.failure();
    lastRefresh_ = peer.provisionedPac();
    return r.last;
  }

  PeerFailure lastPeerFailure_ = PeerFailure::None;
  std::optional<PacCredential> lastRefresh_;
};

TEST_F(FastPac, ProvisionedThenUsed) {
  // The same checks are run for both provisioning modes: the resulting PAC must be equally usable.
  for (uint8_t mode : {1, 2}) {
    SCOPED_TRACE(int(mode));
    PacCredential pac = Provision(mode);
    EXPECT_EQ(pac.key.size(), kPacKeySize);
    EXPECT_EQ(pac.aid, (Bytes{0x4B, 0x56, 0x41, 0x49, 0x44}));
    EXPECT_EQ(pac.aidInfo, "Kovane test server");
    EXPECT_EQ(pac.iid, "alice@KOVANE");
    // The lifetime is a point in time, not a duration: with the clock at 1000 it is 4600.
    EXPECT_EQ(pac.lifetime, now_ + 3600);
    EXPECT_EQ(pac.type, 1);
    EXPECT_LE(pac.opaque.size(), 320u);
    // The same PAC is used again just below, so signing in once must not use it up.
    AuthStep used = Use(pac);
    EXPECT_EQ(used.outcome, AuthOutcome::Success) << AuthFailureName(used.failure);
    // A wrong password inside the PAC's tunnel still fails.
    EXPECT_EQ(Use(pac, PeerFor(EAP_TYPE_FAST, "Secret-2")).failure, AuthFailure::BadCredentials);
  }
}

TEST_F(FastPac, RefreshOnRequest) {
  PacCredential pac = Provision(2);
  PeerConfig p = PeerFor(EAP_TYPE_FAST);
  // Asks for a new PAC within an ordinary sign-in. Unlike in Provision, the exchange itself
  // succeeds and the PAC comes on top.
  p.requestPacType = 1;
  EXPECT_EQ(Use(pac, p).outcome, AuthOutcome::Success);
  ASSERT_TRUE(lastRefresh_);
  // A refresh has to bring a new key, not the old PAC sent again.
  EXPECT_NE(lastRefresh_->key, pac.key);
  EXPECT_EQ(Use(*lastRefresh_).outcome, AuthOutcome::Success);
}

TEST_F(FastPac, ExpiredUnknownOrDamagedRefused) {
  PacCredential pac = Provision(2);
  PacCredential damaged = pac;
  // Flips a single bit in the part that the station only carries and hands back, so the server
  // must notice the change itself.
  damaged.opaque[20] ^= 1;
  PacCredential wrongKey = pac;
  // Here the opaque part is untouched and only the station's copy of the key is wrong, so the two
  // sides cannot agree on the tunnel.
  wrongKey.key[0] ^= 1;
  AuthServer other(ServerConfig(&now_));  // its own PAC seal key
  auto session = other.Open();
  PeerConfig p = PeerFor(EAP_TYPE_FAST);
  p.pac = pac;
  EapPeer peer(p);
  EXPECT_EQ(Relay(*session, peer).last.failure, AuthFailure::InvalidPac);
  EXPECT_EQ(peer.failure(), PeerFailure::InvalidPac);

  EXPECT_EQ(Use(damaged).failure, AuthFailure::InvalidPac);
  EXPECT_EQ(lastPeerFailure_, PeerFailure::InvalidPac);
  EXPECT_NE(Use(wrongKey).outcome, AuthOutcome::Success) << "the PAC-Key is proven, not only the opaque";
  PeerConfig bob = PeerFor(EAP_TYPE_FAST);
  // The PAC was issued to alice. It opens the tunnel, but the name given inside it does not match.
  bob.innerIdentity = "bob@KOVANE";
  EXPECT_EQ(Use(pac, bob).failure, AuthFailure::InvalidPac) << "a PAC belongs to its I-ID";

  // The clock goes from 1000 to 4599, one second before the lifetime of 4600. One more second
  // reaches 4600 and the PAC is refused, so the end time itself is already too late.
  now_ += 3599;
  EXPECT_EQ(Use(pac).outcome, AuthOutcome::Success);
  now_ += 1;
  EXPECT_EQ(Use(pac).failure, AuthFailure::InvalidPac);
  EXPECT_EQ(lastPeerFailure_, PeerFailure::InvalidPac);
}

TEST_F(FastPac, UnauthenticatedProvisioningOnlyWithMsChapV2) {
  auto session = server_.Open();
  PeerConfig p = PeerFor(EAP_TYPE_FAST);
  p.provisionMode = 1;
  // The same mode succeeds in ProvisionedThenUsed with PeerFor's own inner method, so this change
  // alone causes the refusal.
  p.innerMethod = EAP_TYPE_GTC;
  EapPeer peer(p);
  EXPECT_EQ(Relay(*session, peer).last.failure, AuthFailure::MethodRejected);
  // The refusal has to come before a PAC is handed out, not after.
  EXPECT_FALSE(peer.provisionedPac());
}

TEST(FaultHook, StopAnswering) {
  AuthServer server(ServerConfig());
  server.SetAnswering(false);
  // The session is opened while the server is silent: Open still returns one, and only the packets
  // are held back.
  auto silent = server.Open();
  EXPECT_TRUE(silent->Start().packets.empty());

  server.SetAnswering(true);
  auto session = server.Open();
  EapPeer peer(PeerFor(EAP_TYPE_PEAP));
  // The exchange is driven by hand here and not through Relay, because the server has to fall
  // silent between two particular packets.
  std::vector<Bytes> toStation = session->Start().packets;
  std::vector<Bytes> answer = peer.Feed(toStation.at(0));  // the identity
  server.SetAnswering(false);
  AuthStep step = session->Feed(answer.at(0));
  EXPECT_TRUE(step.packets.empty());
  // Silence is not a failure: the session stays open and waits.
  EXPECT_EQ(step.outcome, AuthOutcome::Pending);
  // Answering again, the station's retransmission goes on where it stopped.
  server.SetAnswering(true);
  // The very same bytes are fed again, so the answer ignored above must not have been counted as
  // received; otherwise its identifier would now be out of date.
  step = session->Feed(answer.at(0));
  EXPECT_EQ(step.packets.size(), 1u);
}

TEST(Protocol, StaleOrMalformedPacketsAreDropped) {
  AuthServer server(ServerConfig());
  auto session = server.Open();
  Bytes request = session->Start().packets.at(0);
  // Byte 1 is the identifier that an answer must repeat.
  const uint8_t id = request[1];
  EXPECT_TRUE(session->Feed(EncodeEap({EapCode::Response, uint8_t(id + 1), EAP_TYPE_IDENTITY, {'a'}})).packets.empty());
  // The length field claims 99 bytes while the packet has 5.
  EXPECT_TRUE(session->Feed(Bytes{2, id, 0, 99, 1}).packets.empty());
  EXPECT_TRUE(session->Feed(Bytes{}).packets.empty());
  // The identifier is still the first one, so this also shows that the three dropped packets did
  // not disturb the session. The bare name matches no account in the identity test above, yet the
  // server goes on to propose a method and does not refuse at this point.
  AuthStep step = session->Feed(EncodeEap({EapCode::Response, id, EAP_TYPE_IDENTITY, {'a', 'l', 'i', 'c', 'e'}}));
  EXPECT_EQ(step.packets.size(), 1u);
  EXPECT_EQ(step.outcome, AuthOutcome::Pending);
  // An answer of the wrong method ends it.
  auto next = DecodeEap(step.packets[0]);
  step = session->Feed(EncodeEap({EapCode::Response, next->identifier, EAP_TYPE_GTC, {'x'}}));
  EXPECT_EQ(step.failure, AuthFailure::Protocol);
  // Once the session has failed, even a repeat of the last answer draws no packet.
  EXPECT_TRUE(session->Feed(EncodeEap({EapCode::Response, next->identifier, EAP_TYPE_GTC, {'x'}})).packets.empty());
}

}  // namespace
