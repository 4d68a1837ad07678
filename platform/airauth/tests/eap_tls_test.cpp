// The TLS-based methods' framing (fragments, lengths, acknowledgements), the methods at
// small fragment sizes, and the server's keys against an EAP-TLS peer written here directly
// on OpenSSL, whose MSK and EMSK the test derives itself with OpenSSL's TLS 1.2 PRF.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>

#include <cstring>

#include "airauth_fixture.h"
#include "plat/air_eap_tls.h"

namespace {

using namespace plat::airauth;
using airtest::PeerFor;
using airtest::Pki;
using airtest::Relay;
using airtest::ServerConfig;

Bytes Seq(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 1);
  return b;
}

// Writes what it is given: it neither sets the length flag for a length nor checks the length
// against the body. That freedom lets the malformed cases below be built. A length of 20 goes out
// as 0, 0, 0, 20.
Bytes Frame(uint8_t flags, std::optional<uint32_t> length, const Bytes& body) {
  Bytes out;
  out.reserve(5 + body.size());
  out.push_back(flags);
  if (length) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(*length >> s));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(EapTlsFraming, FragmentsReassembleAtEverySize) {
  // Fragment and message sizes meet below, at and just above each other: 1024 bytes in fragments
  // of 1024 need one packet, 1025 need two. Fragments of 1 byte turn 3000 bytes into 3000 packets.
  for (size_t fragment : {1u, 7u, 253u, 1024u, 4000u}) {
    for (size_t size : {1u, 253u, 1024u, 1025u, 3000u}) {
      SCOPED_TRACE(std::to_string(fragment) + " / " + std::to_string(size));
      const Bytes message = Seq(size);
      EapTlsFragmenter out(fragment);
      EapTlsReassembler in;
      out.Load(message);
      size_t packets = 0;
      for (;;) {
        Bytes data = out.Next(1);
        ++packets;
        // The argument of Next is the version, and it has to stand in the flags of each packet,
        // not just the first.
        ASSERT_EQ(data[0] & EAPTLS_VERSION_MASK, 1);
        const bool first = packets == 1;
        const bool more = (data[0] & EAPTLS_MORE) != 0;
        // L on the first of several fragments only; never more than `fragment` TLS bytes.
        EXPECT_EQ((data[0] & EAPTLS_LENGTH) != 0, first && size > fragment);
        // The flags byte and, where present, the four length bytes don't count towards the
        // fragment size.
        EXPECT_LE(data.size() - 1 - ((data[0] & EAPTLS_LENGTH) ? 4 : 0), fragment);
        auto r = in.Add(data);
        if (!more) {
          ASSERT_EQ(r, EapTlsReassembler::Result::Message);
          break;
        }
        ASSERT_EQ(r, EapTlsReassembler::Result::NeedMore);
        // pending() must agree with the more flag: true as long as another packet is to follow,
        // false after the last.
        ASSERT_TRUE(out.pending());
      }
      EXPECT_FALSE(out.pending());
      // Division rounded up: 1025 bytes at 1024 give (1025 + 1023) / 1024 = 2, and an exact fit
      // gets no empty extra packet.
      EXPECT_EQ(packets, (size + fragment - 1) / fragment);
      EXPECT_EQ(in.Take(), message);
    }
  }
}

TEST(EapTlsFraming, MalformedLengthsAreRefused) {
  using R = EapTlsReassembler::Result;
  const Bytes ten = Seq(10);
  struct Case {
    const char* name;
    // All packets but the last must yield NeedMore; only the last result is compared with the
    // expected one. A declared length covers the whole message: two fragments of 10 satisfy 20,
    // overrun 15 and fall short of 30.
    std::vector<Bytes> packets;
    R last;
  } cases[] = {
      {"whole message", {Frame(0, std::nullopt, ten)}, R::Message},
      {"whole message with its length", {Frame(EAPTLS_LENGTH, 10, ten)}, R::Message},
      {"an acknowledgement", {Bytes{0}}, R::Message},
      {"two fragments",
       {Frame(EAPTLS_LENGTH | EAPTLS_MORE, 20, ten), Frame(0, std::nullopt, ten)},
       R::Message},
      {"length repeated on the last fragment",
       {Frame(EAPTLS_LENGTH | EAPTLS_MORE, 20, ten), Frame(EAPTLS_LENGTH, 20, ten)},
       R::Message},
      {"no flags byte", {Bytes{}}, R::Error},
      {"length field cut", {Bytes{EAPTLS_LENGTH, 0, 0, 1}}, R::Error},
      {"length beyond the bound", {Frame(EAPTLS_LENGTH | EAPTLS_MORE, kMaxTlsMessage + 1, ten)}, R::Error},
      {"length 4 GiB", {Frame(EAPTLS_LENGTH | EAPTLS_MORE, 0xffffffffu, ten)}, R::Error},
      {"whole message longer than its length", {Frame(EAPTLS_LENGTH, 5, ten)}, R::Error},
      {"whole message shorter than its length", {Frame(EAPTLS_LENGTH, 11, ten)}, R::Error},
      {"fragments past the declared length",
       {Frame(EAPTLS_LENGTH | EAPTLS_MORE, 15, ten), Frame(0, std::nullopt, ten)},
       R::Error},
      {"last fragment short of the declared length",
       {Frame(EAPTLS_LENGTH | EAPTLS_MORE, 30, ten), Frame(0, std::nullopt, ten)},
       R::Error},
      {"another length later",
       {Frame(EAPTLS_LENGTH | EAPTLS_MORE, 20, ten), Frame(EAPTLS_LENGTH, 21, ten)},
       R::Error},
      {"a fragment with more and nothing in it", {Frame(EAPTLS_LENGTH | EAPTLS_MORE, 20, {})}, R::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EapTlsReassembler in;
    // Starting at Error keeps a row without packets from passing as a message.
    R r = R::Error;
    for (size_t i = 0; i < c.packets.size(); ++i) {
      r = in.Add(c.packets[i]);
      if (i + 1 < c.packets.size()) {
        ASSERT_EQ(r, R::NeedMore);
      }
    }
    EXPECT_EQ(r, c.last);
    // A lone flags byte is a message with no content and is left out. Each packet in the other
    // accepted rows carries 10 bytes, so two fragments must yield 20.
    if (r == R::Message && c.packets.back().size() > 1) {
      EXPECT_EQ(in.Take().size(), c.packets.size() * 10);
    }
  }
  // Without a length the collected fragments stop at the bound.
  EapTlsReassembler bounded(25);
  // With a bound of 25, 10 and then 20 collected bytes still fit; the third fragment would make 30
  // and is refused, even though it is the last.
  EXPECT_EQ(bounded.Add(Frame(EAPTLS_MORE, std::nullopt, ten)), R::NeedMore);
  EXPECT_EQ(bounded.Add(Frame(EAPTLS_MORE, std::nullopt, ten)), R::NeedMore);
  EXPECT_EQ(bounded.Add(Frame(0, std::nullopt, ten)), R::Error);
}

// What a received packet asks of its receiver, with a message of ours (25 bytes, fragments
// of 10) waiting or not: the answer carries the receiver's version in its flags.
TEST(EapTlsFraming, EachPacketIsAnsweredOrHandedOver) {
  using K = EapTlsReassembler::Step::Kind;
  // Received bytes are 0x16 and ours 0x17, so the result shows which side's data was handed back.
  const Bytes ten(10, 0x16);
  struct Case {
    const char* name;
    std::vector<Bytes> packets;  // the last one is judged
    bool oursWaiting;
    K kind;
    Bytes data;
  };
  // The expected first fragment of our 25 bytes: length, more and version 1 in the flags, the
  // total length, then the first 10 bytes.
  Bytes firstOfOurs{uint8_t(EAPTLS_LENGTH | EAPTLS_MORE | 1), 0, 0, 0, 25};
  firstOfOurs.insert(firstOfOurs.end(), 10, 0x17);
  // For Message the data is the reassembled content, for Answer the packet to send back. A
  // fragment with more is acknowledged by a bare flags byte even while ours waits; only an empty
  // packet releases our next fragment.
  const Case cases[] = {
      {"a whole message", {Frame(0, std::nullopt, ten)}, false, K::Message, ten},
      {"a fragment with more", {Frame(EAPTLS_LENGTH | EAPTLS_MORE, 20, ten)}, true, K::Answer, {1}},
      {"the last fragment", {Frame(EAPTLS_LENGTH | EAPTLS_MORE, 20, ten), Frame(0, std::nullopt, ten)}, false,
       K::Message, Bytes(20, 0x16)},
      {"an acknowledgement with ours waiting", {Frame(0, std::nullopt, {})}, true, K::Answer, firstOfOurs},
      {"an acknowledgement with nothing waiting", {Frame(0, std::nullopt, {})}, false, K::Idle, {}},
      {"a bare start", {Frame(EAPTLS_START, std::nullopt, {})}, false, K::Idle, {}},
      {"malformed", {Bytes{}}, true, K::Error, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EapTlsReassembler in;
    EapTlsFragmenter ours(10);
    if (c.oursWaiting) ours.Load(Bytes(25, 0x17));
    EapTlsReassembler::Step step;
    // The fragmenter is passed in because an acknowledgement draws the next packet from it. Only
    // the step of the last packet is kept for the checks.
    for (const Bytes& p : c.packets) step = in.Receive(p, ours, 1);
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(step.data, c.data);
  }
}

// Every method with both ends cutting TLS into small fragments; the MSKs agree.
TEST(EapTlsMethods, SmallFragmentsBothWays) {
  const airtest::TestPki& pki = Pki();
  struct Case {
    const char* name;
    uint8_t method;
    uint8_t inner;
    TtlsInner ttls;
  } cases[] = {
      {"EAP-TLS", EAP_TYPE_TLS, 0, TtlsInner::Pap},
      {"PEAP/MS-CHAPv2", EAP_TYPE_PEAP, EAP_TYPE_MSCHAPV2, TtlsInner::Pap},
      {"TTLS/MS-CHAPv2", EAP_TYPE_TTLS, 0, TtlsInner::MsChapV2},
  };
  for (size_t fragment : {300u, 700u}) {
    AuthServerConfig config = ServerConfig();
    config.fragmentSize = fragment;
    AuthServer server(config);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(fragment));
      PeerConfig p = PeerFor(c.method);
      // Zero leaves the inner method as PeerFor set it.
      if (c.inner) p.innerMethod = c.inner;
      p.ttlsInner = c.ttls;
      // The leaf comes first, then its issuer. Every row gets the client certificate, though only
      // EAP-TLS is set up here to identify the user by it.
      p.clientChain = {pki.alice, pki.intermediate};
      p.clientKey = pki.aliceKey;
      p.fragmentSize = fragment;
      auto session = server.Open();
      EapPeer peer(p);
      std::vector<Bytes> seen;
      auto r = Relay(*session, peer, &seen);
      ASSERT_EQ(r.last.outcome, AuthOutcome::Success) << AuthFailureName(r.last.failure);
      EXPECT_EQ(r.last.msk, peer.msk());
      // The size is checked first, as two empty EMSKs would also compare equal.
      ASSERT_EQ(r.last.emsk.size(), 64u);
      EXPECT_EQ(r.last.emsk, peer.emsk());
      // The allowance is 4 bytes of EAP header, 1 of type, 1 of flags and 4 of length: at a
      // fragment size of 300 no packet may exceed 310 bytes, in either direction.
      for (const Bytes& packet : seen) EXPECT_LE(packet.size(), 4 + 1 + 1 + 4 + fragment);
    }
  }
}

// --- The server against a peer written on OpenSSL in this test ----------------------------


X509* Cert(const Bytes& der) {
  // d2i_X509 moves the pointer it is given, hence the local copy. The caller owns the certificate
  // and has to free it.
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// An EAP-TLS station made of OpenSSL and the RFC's framing, unfragmented.
struct OpenSslStation : airtest::RawTlsClient {
  EapTlsReassembler reassembly;
  Bytes pending;  // what is still to be sent, in fragments of 1000

  OpenSslStation() {
    const airtest::TestPki& pki = Pki();
    X509* leaf = Cert(pki.alice);
    X509* mid = Cert(pki.intermediate);
    X509* root = Cert(pki.root);
    const unsigned char* k = pki.aliceKey.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &k, static_cast<long>(pki.aliceKey.size()));
    SSL_CTX_use_certificate(ctx, leaf);
    // Sent along with the leaf. The add1 call takes its own reference, as do the calls for the
    // leaf, the key and the root, so all four can be freed below.
    SSL_CTX_add1_chain_cert(ctx, mid);
    SSL_CTX_use_PrivateKey(ctx, key);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), root);
    // With the root as trust anchor, a server chain that doesn't verify ends the handshake, so the
    // key comparison is never reached.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // The test derives its keys with the TLS 1.2 PRF; TLS 1.3 has another key schedule and would
    // make the comparison meaningless.
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    X509_free(leaf);
    X509_free(mid);
    X509_free(root);
    EVP_PKEY_free(key);
    Open();
  }

  Bytes Answer(const Bytes& request) {
    auto eap = DecodeEap(request);
    if (!eap || eap->code != EapCode::Request) return {};
    if (eap->type == EAP_TYPE_IDENTITY) return EncodeEap({EapCode::Response, eap->identifier, EAP_TYPE_IDENTITY, {'K', 'O', 'V', 'A', 'N', 'E', '\\', 'a', 'l', 'i', 'c', 'e'}});
    if (eap->type != EAP_TYPE_TLS) return EncodeEap({EapCode::Response, eap->identifier, EAP_TYPE_NAK, {EAP_TYPE_TLS}});
    // A fragment with more to come is acknowledged by an empty response, and the TLS engine sees
    // nothing until the message is whole.
    if (reassembly.Add(eap->data) == EapTlsReassembler::Result::NeedMore)
      return EncodeEap({EapCode::Response, eap->identifier, EAP_TYPE_TLS, {0}});
    Bytes records = reassembly.Take();
    // An empty packet has three meanings here: the start, an acknowledgement that calls for the
    // rest of pending, or, with neither, nothing to do but answer with an empty response.
    if (records.empty() && pending.empty() && !(reassembly.flags() & EAPTLS_START))
      return EncodeEap({EapCode::Response, eap->identifier, EAP_TYPE_TLS, {0}});
    if (!records.empty()) BIO_write(in, records.data(), static_cast<int>(records.size()));
    // The handshake moves on only when the last flight has been sent in full; otherwise Drain
    // would overwrite the fragments still waiting.
    if (pending.empty()) {
      SSL_do_handshake(ssl);
      pending = Drain();
    }
    // Send from what is pending: at most 1000 bytes now, the rest after the server's ack.
    Bytes data;
    // A flight of 2500 bytes goes out as 1000 with length and more, 1000 with more alone, and 500
    // with no flags. sentTotal at 0 marks the first fragment, the only one that carries the total.
    if (pending.size() > 1000) {
      data = {uint8_t(sentTotal == 0 ? EAPTLS_LENGTH | EAPTLS_MORE : EAPTLS_MORE)};
      if (sentTotal == 0) {
        total = pending.size();
        for (int s = 24; s >= 0; s -= 8) data.push_back(uint8_t(total >> s));
      }
      data.insert(data.end(), pending.begin(), pending.begin() + 1000);
      pending.erase(pending.begin(), pending.begin() + 1000);
      sentTotal += 1000;
    } else {
      data = {0};
      data.insert(data.end(), pending.begin(), pending.end());
      pending.clear();
      // Back to 0, so that the next long flight again begins with its length.
      sentTotal = 0;
    }
    return EncodeEap({EapCode::Response, eap->identifier, EAP_TYPE_TLS, data});
  }
  size_t sentTotal = 0, total = 0;
};

TEST(EapTlsKeys, ServerKeysAreTheExporterOfTheRfc) {
  AuthServer server(ServerConfig());
  auto session = server.Open();
  OpenSslStation station;
  const AuthStep last = airtest::RelayToStation(*session, station, 40);
  ASSERT_EQ(last.outcome, AuthOutcome::Success) << AuthFailureName(last.failure);
  ASSERT_EQ(SSL_is_init_finished(station.ssl), 1);
  EXPECT_EQ(SSL_version(station.ssl), TLS1_2_VERSION);
  // OpenSSL's verification of the server chain against the test root.
  EXPECT_EQ(SSL_get_verify_result(station.ssl), X509_V_OK);

  // The client random goes first here, the reverse of the key block's order; swapped halves would
  // give other keys.
  Bytes master(48), random(64);
  ASSERT_EQ(SSL_SESSION_get_master_key(SSL_get_session(station.ssl), master.data(), master.size()), 48u);
  SSL_get_client_random(station.ssl, random.data(), 32);
  SSL_get_server_random(station.ssl, random.data() + 32, 32);
  // The PRF of TLS 1.2 runs on the cipher suite's hash.
  const EVP_MD* md = SSL_CIPHER_get_handshake_digest(SSL_get_current_cipher(station.ssl));
  // Checked before the digest's name is read from it for the PRF.
  ASSERT_NE(md, nullptr);
  // 128 bytes in one run: the first 64 are the MSK, the next 64 the EMSK, and the PMK is the first
  // 32 bytes of the MSK.
  const Bytes keys = airtest::Tls12Prf(EVP_MD_get0_name(md), master, "client EAP encryption", random, 128);
  EXPECT_EQ(last.msk, Bytes(keys.begin(), keys.begin() + 64));
  EXPECT_EQ(last.emsk, Bytes(keys.begin() + 64, keys.end()));
  EXPECT_EQ(last.pmk, Bytes(keys.begin(), keys.begin() + 32));
}

}  // namespace
