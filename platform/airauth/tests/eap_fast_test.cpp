// EAP-FAST: the key schedule against T-PRF written here on OpenSSL's HMAC, the bounds of every
// TLV and PAC reader, and the server against a station written here on OpenSSL that uses a
// PAC (the ticket, the master secret from the PAC-Key) and derives every key itself.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>

#include <cstring>

#include "airauth_fixture.h"
#include "plat/air_eap_fast.h"
#include "plat/air_eap_tls.h"

namespace {

using namespace plat::airauth;
using airtest::PeerFor;
using airtest::Relay;
using airtest::RelayToStation;
using airtest::ServerConfig;

// One-shot HMAC-SHA1 from OpenSSL. The buffer holds the 20 bytes of a SHA-1 digest and n receives
// that length. Both RefTPrf and the Compound MAC checks rest on it, so neither borrows a result
// from the code under test.
Bytes Hmac(const Bytes& key, const Bytes& data) {
  unsigned char out[20];
  unsigned int n = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &n);
  return Bytes(out, out + n);
}

// T-PRF as RFC 4851 writes it: T1 = HMAC-SHA1(key, S + length + 0x01), Tn = HMAC-SHA1(key,
// Tn-1 + S + length + n), S = label + 0x00 + seed.
Bytes RefTPrf(const Bytes& key, const std::string& label, const Bytes& seed, size_t length) {
  Bytes s(label.begin(), label.end());
  s.push_back(0);
  s.insert(s.end(), seed.begin(), seed.end());
  Bytes out, t;
  // Each round adds 20 bytes, so 60 bytes take three rounds and 64 take four, with 16 bytes cut
  // off by the resize. The one-byte counter starts at 1 and would wrap after 255 rounds; the
  // longest output asked for here is 64 bytes.
  for (uint8_t n = 1; out.size() < length; ++n) {
    // t is still empty in the first round, which gives T1 its form without a preceding block.
    Bytes in = t;
    in.insert(in.end(), s.begin(), s.end());
    // The length mixed in is the total asked for, high byte first, not the size of this block.
    // Outputs of 20 and 21 bytes therefore differ from their first byte on, and a caller can't
    // take a short key as the prefix of a longer one.
    in.push_back(uint8_t(length >> 8));
    in.push_back(uint8_t(length));
    in.push_back(n);
    t = Hmac(key, in);
    out.insert(out.end(), t.begin(), t.end());
  }
  out.resize(length);
  return out;
}

// Test bytes that step by 3 modulo 256: Seq(32, 1) is 1, 4, 7 and so on. No value repeats within
// 256 bytes, so swapped halves or a wrong offset change the result, which a constant fill would
// hide.
Bytes Seq(size_t n, uint8_t start) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + i * 3);
  return b;
}

TEST(FastKeys, KeyScheduleIsTheTPrfOfTheRfc) {
  const Bytes key = Seq(32, 1), seed = Seq(64, 9);
  // The lengths sit around the 20-byte HMAC block: part of one, exactly one, one byte into the
  // second. 48, 60 and 64 are the sizes used below for the master secret, an IMCK and the MSK or
  // EMSK.
  for (size_t length : {1u, 20u, 21u, 48u, 60u, 64u}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(fast::TPrf(key, "some label", seed, length), RefTPrf(key, "some label", seed, length));
    // With an empty seed, S still ends in the zero byte after the label; dropping that byte would
    // change every output.
    EXPECT_EQ(fast::TPrf(key, "some label", {}, length), RefTPrf(key, "some label", {}, length));
  }
  // The PAC's master secret: server random first.
  const Bytes serverRandom = Seq(32, 100), clientRandom = Seq(32, 200);
  Bytes randoms = serverRandom;
  randoms.insert(randoms.end(), clientRandom.begin(), clientRandom.end());
  EXPECT_EQ(fast::MasterFromPacKey(key, serverRandom, clientRandom),
            RefTPrf(key, "PAC to master secret label hash", randoms, 48));

  // Two inner methods: each IMCK from the previous S-IMCK; MSK and EMSK from the last.
  const Bytes sessionKeySeed = Seq(40, 7), isk1 = Seq(32, 50), isk2(32, 0);
  fast::KeySchedule keys(sessionKeySeed);
  // The session key seed stands in as the S-IMCK before the first method. The loop then feeds each
  // new simck into the next round, so an error in the first method carries through to the second.
  Bytes simck = sessionKeySeed, cmk;
  for (const Bytes& isk : {isk1, isk2}) {
    keys.AddInnerMethod(isk);
    Bytes imck = RefTPrf(simck, "Inner Methods Compound Keys", isk, 60);
    // The 60 bytes split into 40 for the S-IMCK, which keys the next step, and 20 for the CMK,
    // which keys only the Compound MAC.
    simck.assign(imck.begin(), imck.begin() + 40);
    cmk.assign(imck.begin() + 40, imck.end());
    EXPECT_EQ(keys.simck(), simck);
    EXPECT_EQ(keys.cmk(), cmk);
  }
  EXPECT_EQ(keys.Msk(), RefTPrf(simck, "Session Key Generating Function", {}, 64));
  EXPECT_EQ(keys.Emsk(), RefTPrf(simck, "Extended Session Key Generating Function", {}, 64));

  // MS-CHAPv2's ISK: the send key first.
  Bytes msk = Seq(64, 3);
  Bytes isk = fast::MsChapV2Isk(msk);
  EXPECT_EQ(Bytes(isk.begin(), isk.begin() + 16), Bytes(msk.begin() + 16, msk.begin() + 32));
  EXPECT_EQ(Bytes(isk.begin() + 16, isk.end()), Bytes(msk.begin(), msk.begin() + 16));

  // The Compound MAC covers the whole TLV with the MAC zeroed.
  const Bytes nonce = Seq(32, 11);
  Bytes tlv = fast::BuildCryptoBinding(cmk, 1, nonce);
  // 60 bytes are a 4-byte header and a 56-byte value: 4 bytes of reserved, versions and subtype, a
  // 32-byte nonce and a 20-byte MAC. The MAC thus starts at 4 + 4 + 32 = 40, where the zeroing
  // below begins.
  ASSERT_EQ(tlv.size(), 60u);
  Bytes zeroed = tlv;
  std::fill(zeroed.begin() + 40, zeroed.end(), 0);
  EXPECT_EQ(Bytes(tlv.begin() + 40, tlv.end()), Hmac(cmk, zeroed));
  // 0x80 0x0C is type 12 with the mandatory bit, and 0x0038 is the 56 bytes of value. Then come
  // the reserved byte, the two version bytes and subtype 1, as passed to BuildCryptoBinding.
  EXPECT_EQ(Bytes(tlv.begin(), tlv.begin() + 8), (Bytes{0x80, 0x0C, 0x00, 0x38, 0, 1, 1, 1}));
}

TEST(FastTlvs, EveryLengthIsCheckedBeforeUse) {
  struct Case {
    const char* what;
    Bytes wire;
    bool ok;
  };
  // An empty input is a valid, empty list. In the last row the first TLV is well formed with
  // length 0 and only the second claims 9 bytes with 1 left; the whole input must be refused, not
  // just its tail.
  const Case tlvs[] = {
      {"empty", {}, true},
      {"one, mandatory", {0x80, 0x03, 0x00, 0x02, 0x00, 0x01}, true},
      {"short header", {0x00, 0x03, 0x00}, false},
      {"length past the end", {0x00, 0x03, 0x00, 0x03, 0x00, 0x01}, false},
      {"second one cut", {0x00, 0x03, 0x00, 0x00, 0x00, 0x09, 0x01}, false},
  };
  for (const Case& c : tlvs) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fast::ParseTlvs(c.wire).has_value(), c.ok);
  }
  // Uses the table's second row by its index, so that row has to keep its place. Its type bytes
  // 0x80 0x03 must come back as type 3 with the mandatory bit split off.
  auto parsed = fast::ParseTlvs(tlvs[1].wire);
  ASSERT_TRUE(parsed && parsed->size() == 1);
  EXPECT_EQ((*parsed)[0].type, fast::TLV_RESULT);
  EXPECT_TRUE((*parsed)[0].mandatory);
  EXPECT_EQ(fast::Value16((*parsed)[0]), fast::RESULT_SUCCESS);

  // PACs: a whole one, and each field with a wrong length.
  PacCredential pac;
  pac.key = Bytes(32, 0x11);
  pac.opaque = Bytes(40, 0x22);
  pac.aid = {0x4B, 0x56};
  pac.aidInfo = "Kovane";
  pac.iid = "alice";
  // Four different bytes, so a writer and a reader that disagree on byte order can't agree on the
  // value.
  pac.lifetime = 0x01020304;
  pac.type = 1;
  const Bytes whole = fast::BuildPac(pac);
  auto back = fast::ParsePac(whole);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->key, pac.key);
  EXPECT_EQ(back->opaque, pac.opaque);
  EXPECT_EQ(back->aid, pac.aid);
  EXPECT_EQ(back->aidInfo, pac.aidInfo);
  EXPECT_EQ(back->iid, pac.iid);
  EXPECT_EQ(back->lifetime, pac.lifetime);
  EXPECT_EQ(back->type, 1);
  // Builds a PAC with a valid key and opaque part plus one field under test, placed inside
  // PAC-Info or beside it. Since the rest is valid, a refusal can only come from that field.
  auto pacWith = [](uint16_t type, const Bytes& value, bool inInfo) {
    Bytes out, info;
    fast::PutTlv(out, fast::PAC_KEY, Bytes(32, 1));
    fast::PutTlv(out, fast::PAC_OPAQUE, Bytes(8, 2));
    fast::PutTlv(inInfo ? info : out, type, value);
    // PAC-Info is written last because its header needs the length of the finished contents.
    if (inInfo) fast::PutTlv(out, fast::PAC_INFO, info);
    return out;
  };
  // Wrong sizes are refused inside PAC-Info, while a lifetime beside it leaves the PAC acceptable:
  // the parser need not find that field where it doesn't belong.
  const Case pacs[] = {
      {"PAC-Key of 31 bytes", [] {
         Bytes out;
         fast::PutTlv(out, fast::PAC_KEY, Bytes(31, 1));
         fast::PutTlv(out, fast::PAC_OPAQUE, Bytes(8, 2));
         return out;
       }(), false},
      {"no PAC-Opaque", [] {
         Bytes out;
         fast::PutTlv(out, fast::PAC_KEY, Bytes(32, 1));
         return out;
       }(), false},
      {"lifetime of 3 bytes", pacWith(fast::PAC_LIFETIME, {1, 2, 3}, true), false},
      {"type of 1 byte", pacWith(fast::PAC_TYPE, {1}, true), false},
      {"lifetime beside PAC-Info", pacWith(fast::PAC_LIFETIME, {0, 0, 0, 9}, false), true},
      {"PAC-Info running past its end", [&] {
         // The PAC ends with the A-ID's 4-byte header and 2 value bytes, so size - 3 is the low
         // byte of its length. It now claims 64 bytes where 2 remain, while the outer PAC-Info
         // length stays right; the bound has to be checked at the inner level too.
         Bytes out = pacWith(fast::PAC_A_ID, {1, 2}, true);
         out[out.size() - 3] = 0x40;  // the A-ID's length inside PAC-Info
         return out;
       }(), false},
      {"cut PAC", Bytes(whole.begin(), whole.end() - 1), false},
  };
  for (const Case& c : pacs) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fast::ParsePac(c.wire).has_value(), c.ok);
  }

  // The start's A-ID, the ticket's PAC-Opaque.
  EXPECT_EQ(fast::StartAuthorityId(Bytes{0, 4, 0, 2, 0xAA, 0xBB}), (Bytes{0xAA, 0xBB}));
  // Three ways to have no A-ID, all reported as empty bytes: a length of 3 with 2 bytes left, type
  // 5 instead of 4, and a header cut after the type.
  EXPECT_TRUE(fast::StartAuthorityId(Bytes{0, 4, 0, 3, 0xAA, 0xBB}).empty());
  EXPECT_TRUE(fast::StartAuthorityId(Bytes{0, 5, 0, 1, 0xAA}).empty());
  EXPECT_TRUE(fast::StartAuthorityId(Bytes{0, 4}).empty());
  EXPECT_EQ(fast::OpaqueOfTicket(fast::TicketOf(Bytes{1, 2, 3})), (Bytes{1, 2, 3}));
  // The ticket is type 2, a 16-bit length and the opaque bytes. The first input claims 4 bytes and
  // holds 3, the second is whole but has type 1.
  EXPECT_FALSE(fast::OpaqueOfTicket(Bytes{0, 2, 0, 4, 1, 2, 3}));
  EXPECT_FALSE(fast::OpaqueOfTicket(Bytes{0, 1, 0, 1, 1}));

  // Crypto-Binding: the right one, then each field wrong.
  const Bytes cmk(20, 5), nonce(32, 6);
  // Returns the first TLV by value, so it outlives the parsed list. It doesn't test the parse
  // result and so is meant only for the output of BuildCryptoBinding.
  auto bindingOf = [](const Bytes& tlv) { return (*fast::ParseTlvs(tlv))[0]; };
  const fast::Tlv good = bindingOf(fast::BuildCryptoBinding(cmk, 0, nonce));
  Bytes got;
  EXPECT_TRUE(fast::CheckCryptoBinding(cmk, good, 0, &got));
  EXPECT_EQ(got, nonce);
  EXPECT_FALSE(fast::CheckCryptoBinding(cmk, good, 1, nullptr)) << "subtype";
  EXPECT_FALSE(fast::CheckCryptoBinding(Bytes(20, 4), good, 0, nullptr)) << "another CMK";
  // Offsets count within the value, without the 4-byte header: 1 and 2 are the version bytes, 10
  // lies in the nonce (4 to 35) and 40 in the MAC (36 to 55). The MAC is not recomputed after the
  // flip, so each change also breaks it.
  for (size_t at : {1u, 2u, 10u, 40u}) {
    fast::Tlv bad = good;
    bad.value[at] ^= 1;
    EXPECT_FALSE(fast::CheckCryptoBinding(cmk, bad, 0, nullptr)) << at;
  }
  fast::Tlv shortOne = good;
  shortOne.value.pop_back();
  EXPECT_FALSE(fast::CheckCryptoBinding(cmk, shortOne, 0, nullptr));
}

// --- The server against a station written here on OpenSSL ----------------------------------


Bytes Tlv16(uint16_t type, uint16_t value) {
  // The shift binds tighter than the OR, so the first byte is the mandatory bit plus the type's
  // high byte. Tlv16(3, 1) gives 80 03 00 02 00 01, the mandatory Result TLV of the parser test
  // above.
  Bytes out{uint8_t(0x80 | type >> 8), uint8_t(type), 0, 2, uint8_t(value >> 8), uint8_t(value)};
  return out;
}

// A station that uses a PAC: OpenSSL with the PAC-Opaque as its ticket and the master secret
// from the PAC-Key (T-PRF of this file), MS-CHAPv2 inside, every key derived here.
struct PacStation : airtest::RawTlsClient {
  PacCredential pac;
  bool anonymous;
  bool challengesFromKeys = false;
  Bytes authChallenge, peerChallenge;
  std::array<uint8_t, 24> nt{};
  Bytes simck, cmk, msk, emsk;
  bool serverBindingValid = false;

  // OpenSSL calls this once the server's random is known and takes the 48 bytes as the session's
  // master secret; returning 1 says that a secret was supplied. The server random goes first, as
  // in MasterFromPacKey; the other order would give both ends different Finished messages.
  static int Secret(SSL* s, void* secret, int* length, STACK_OF(SSL_CIPHER)*, const SSL_CIPHER**, void* arg) {
    auto* self = static_cast<PacStation*>(arg);
    Bytes randoms(64);
    SSL_get_server_random(s, randoms.data(), 32);
    SSL_get_client_random(s, randoms.data() + 32, 32);
    Bytes master = RefTPrf(self->pac.key, "PAC to master secret label hash", randoms, 48);
    std::memcpy(secret, master.data(), 48);
    *length = 48;
    return 1;
  }

  // With a PAC: the short handshake; without one: anonymous provisioning (ADH).
  explicit PacStation(std::optional<PacCredential> p) : pac(p.value_or(PacCredential{})), anonymous(!p) {
    // TLS 1.2 is pinned because KeyBlock repeats that version's PRF. Version and cipher are set
    // before Open, as an SSL takes its settings from the context when it is created.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    // A single suite is offered so that the 104 bytes of record keys, on which the offsets below
    // depend, are fixed. OpenSSL admits anonymous suites only at security level 0.
    SSL_CTX_set_cipher_list(ctx, anonymous ? "ADH-AES128-SHA:@SECLEVEL=0" : "AES128-SHA");
    Open();
    // Same layout that OpaqueOfTicket reads: type 2, then the length high byte first. An opaque
    // part of 40 bytes starts 0, 2, 0, 40.
    Bytes ticket{0, 2, uint8_t(pac.opaque.size() >> 8), uint8_t(pac.opaque.size())};
    ticket.insert(ticket.end(), pac.opaque.begin(), pac.opaque.end());
    if (!anonymous) SSL_set_session_ticket_ext(ssl, ticket.data(), static_cast<int>(ticket.size()));
    if (!anonymous) SSL_set_session_secret_cb(ssl, Secret, this);
  }

  // The response repeats the request's identifier. The flags byte holds the version alone, so the
  // records always go out as one unfragmented packet.
  Bytes Reply(uint8_t id, const Bytes& records) {
    Bytes data{fast::kVersion};
    data.insert(data.end(), records.begin(), records.end());
    return EncodeEap({EapCode::Response, id, EAP_TYPE_FAST, data});
  }

  // TLS 1.2's key block: PRF(master secret, "key expansion", server random + client random).
  Bytes KeyBlock(size_t length) {
    // Needs the handshake's master secret and both randoms, so it is called only from the inner
    // phase. A longer block of this PRF begins with the shorter one, so the 144 and 176 byte calls
    // agree on the seed's place.
    Bytes master(48), randoms(64);
    SSL_SESSION_get_master_key(SSL_get_session(ssl), master.data(), master.size());
    SSL_get_server_random(ssl, randoms.data(), 32);
    SSL_get_client_random(ssl, randoms.data() + 32, 32);
    return airtest::Tls12Prf("SHA256", master, "key expansion", randoms, length);
  }

  // The inner phase's answer to the server's TLVs.
  Bytes Inner(const Bytes& clear) {
    // Empty clear text parses to an empty list and leads to an empty answer, for which Answer
    // writes nothing into the tunnel.
    auto tlvs = fast::ParseTlvs(clear);
    if (!tlvs) return {};
    Bytes answer;
    for (const fast::Tlv& t : *tlvs) {
      if (t.type == fast::TLV_EAP_PAYLOAD) {
        auto p = DecodeEap(t.value);
        if (!p) return {};
        Bytes reply;
        if (p->type == EAP_TYPE_IDENTITY) {
          reply = EncodeEap({EapCode::Response, p->identifier, EAP_TYPE_IDENTITY, {'a', 'l', 'i', 'c', 'e', '@', 'K',
                                                                                    'O', 'V', 'A', 'N', 'E'}});
        } else if (p->type == EAP_TYPE_MSCHAPV2 && p->data.size() >= 21 && p->data[0] == MSCHAPV2_CHALLENGE) {
          // The challenge follows the opcode, the identifier, two length bytes and the value size,
          // 5 bytes in all; with its 16 bytes that makes the 21 required above.
          authChallenge.assign(p->data.begin() + 5, p->data.begin() + 21);
          peerChallenge = Seq(16, 77);
          if (anonymous) {
            // Both challenges: the 32 bytes after session_key_seed.
            Bytes block = KeyBlock(104 + 40 + 32);
            // 104 + 40 = 144 is where the challenges start: the server's at 144 to 159, the
            // station's own at 160 to 175. The server's is compared with the one it sent, the
            // station's is used without being chosen.
            challengesFromKeys = authChallenge == Bytes(block.begin() + 144, block.begin() + 160);
            peerChallenge.assign(block.begin() + 160, block.end());
          }
          // The hash takes the bare user name, although the name sent below carries the realm.
          nt = MsChapV2NtResponse(authChallenge, peerChallenge, "alice", "Secret-1");
          // The value size 49 is 16 bytes of peer challenge, 8 reserved, 24 of NT response and 1
          // of flags. The two zeros hold the place of the length.
          Bytes d{MSCHAPV2_RESPONSE, p->data[1], 0, 0, 49};
          d.insert(d.end(), peerChallenge.begin(), peerChallenge.end());
          d.insert(d.end(), 8, 0);
          d.insert(d.end(), nt.begin(), nt.end());
          d.push_back(0);
          for (char c : std::string("alice@KOVANE")) d.push_back(uint8_t(c));
          // The length counts the whole message from the opcode: 5 + 49 + 12 name bytes = 66. It
          // fits the low byte, so d[2] stays 0.
          d[3] = uint8_t(d.size());
          reply = EncodeEap({EapCode::Response, p->identifier, EAP_TYPE_MSCHAPV2, d});
        } else if (p->type == EAP_TYPE_MSCHAPV2 && !p->data.empty() && p->data[0] == MSCHAPV2_SUCCESS) {
          reply = EncodeEap({EapCode::Response, p->identifier, EAP_TYPE_MSCHAPV2, {MSCHAPV2_SUCCESS}});
        } else {
          reply = EncodeEap({EapCode::Response, p->identifier, EAP_TYPE_NAK, {EAP_TYPE_MSCHAPV2}});
        }
        answer.push_back(0x80);
        answer.push_back(fast::TLV_EAP_PAYLOAD);
        answer.push_back(uint8_t(reply.size() >> 8));
        answer.push_back(uint8_t(reply.size()));
        answer.insert(answer.end(), reply.begin(), reply.end());
      }
      if (t.type == fast::TLV_CRYPTO_BINDING && t.value.size() == 56) {
        // session_key_seed: the 40 bytes after AES128-SHA's 104 bytes of record keys in the
        // key block of TLS 1.2's PRF.
        Bytes block = KeyBlock(104 + 40);
        // The 104 bytes are 20 of MAC key, 16 of AES key and 16 of IV, for each of two directions.
        Bytes seed(block.begin() + 104, block.end());
        // The ISK: MS-CHAPv2's master send key, then its receive key.
        Bytes mschapMsk = MsChapV2Msk("Secret-1", nt);
        // Relies on nt from an earlier round, so the server's MS-CHAPv2 challenge must have been
        // answered before its Crypto-Binding arrives.
        Bytes isk(mschapMsk.begin() + 16, mschapMsk.begin() + 32);
        isk.insert(isk.end(), mschapMsk.begin(), mschapMsk.begin() + 16);
        Bytes imck = RefTPrf(seed, "Inner Methods Compound Keys", isk, 60);
        simck.assign(imck.begin(), imck.begin() + 40);
        cmk.assign(imck.begin() + 40, imck.end());
        // The parsed value lacks its header, yet the MAC covers it, so the four bytes are put back
        // before hashing.
        Bytes zeroed{0x80, 0x0C, 0x00, 0x38};
        zeroed.insert(zeroed.end(), t.value.begin(), t.value.end());
        std::fill(zeroed.end() - 20, zeroed.end(), 0);
        serverBindingValid = Hmac(cmk, zeroed) == Bytes(t.value.end() - 20, t.value.end());
        // Starts from the copy whose MAC is already zero. Subtype and nonce must be changed before
        // the MAC is computed, and the MAC written in last.
        Bytes response = zeroed;
        response[4 + 3] = 1;                               // subtype: response
        response[4 + 35] = uint8_t(response[4 + 35] + 1);  // the server's nonce plus 1
        Bytes mac = Hmac(cmk, response);
        std::copy(mac.begin(), mac.end(), response.end() - 20);
        Bytes intermediate = Tlv16(fast::TLV_INTERMEDIATE_RESULT, 1);
        answer.insert(answer.end(), intermediate.begin(), intermediate.end());
        answer.insert(answer.end(), response.begin(), response.end());
        Bytes result = Tlv16(fast::TLV_RESULT, 1);
        answer.insert(answer.end(), result.begin(), result.end());
        msk = RefTPrf(simck, "Session Key Generating Function", {}, 64);
        emsk = RefTPrf(simck, "Extended Session Key Generating Function", {}, 64);
      }
    }
    return answer;
  }

  Bytes Answer(const Bytes& request) {
    auto eap = DecodeEap(request);
    if (!eap || eap->code != EapCode::Request) return {};
    if (eap->type == EAP_TYPE_IDENTITY)
      return EncodeEap({EapCode::Response, eap->identifier, EAP_TYPE_IDENTITY, {'a', 'n', 'o', 'n'}});
    if (eap->type != EAP_TYPE_FAST) return EncodeEap({EapCode::Response, eap->identifier, EAP_TYPE_NAK, {EAP_TYPE_FAST}});
    // A request with a length or more flag gets no answer, so this station works only while each
    // server flight fits one packet.
    if (eap->data.empty() || (eap->data[0] & (EAPTLS_LENGTH | EAPTLS_MORE))) return {};  // no fragments here
    if (eap->data[0] & EAPTLS_START) {
      SSL_do_handshake(ssl);
      return Reply(eap->identifier, Drain());
    }
    BIO_write(in, eap->data.data() + 1, static_cast<int>(eap->data.size() - 1));
    // Once the handshake is complete this call does nothing, so handshake and inner phase share
    // one path. SSL_read then yields any inner TLVs, even those that came with the last handshake
    // message.
    SSL_do_handshake(ssl);
    Bytes clear(4096);
    int n = SSL_read(ssl, clear.data(), static_cast<int>(clear.size()));
    clear.resize(n > 0 ? size_t(n) : 0);
    Bytes answer = Inner(clear);
    if (!answer.empty()) SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
    return Reply(eap->identifier, Drain());
  }
};

TEST(FastKeys, ServerKeysAgainstAStationOnOpenSsl) {
  uint64_t now = 1000;
  AuthServer server(ServerConfig(&now));
  PacCredential pac;
  {
    // The first session, run by the library's own peer, only obtains the PAC. The second goes to
    // the same server, so the station presents a PAC which that server issued.
    auto session = server.Open();
    EapPeer peer(PeerFor(EAP_TYPE_FAST));
    Relay(*session, peer);
    ASSERT_TRUE(peer.provisionedPac());
    pac = *peer.provisionedPac();
  }
  auto session = server.Open();
  PacStation station(pac);
  const AuthStep last = RelayToStation(*session, station, 20);
  ASSERT_EQ(last.outcome, AuthOutcome::Success) << AuthFailureName(last.failure);
  EXPECT_EQ(SSL_session_reused(station.ssl), 1) << "the PAC made the handshake short";
  EXPECT_TRUE(station.serverBindingValid) << "the server's Compound MAC";
  EXPECT_EQ(last.msk, station.msk);
  EXPECT_EQ(last.emsk, station.emsk);
}

// Anonymous provisioning: MS-CHAPv2's challenges are the 32 bytes of the key block after
// session_key_seed; the server takes the station's response to them and binds the tunnel.
TEST(FastKeys, AnonymousProvisioningTakesMsChapV2ChallengesFromTheKeyBlock) {
  AuthServer server(ServerConfig());
  auto session = server.Open();
  PacStation station(std::nullopt);
  // serverBindingValid turns true when Inner has checked the server's Compound MAC under keys
  // derived from the inner method.
  const AuthStep last = RelayToStation(*session, station, 20, [&] { return station.serverBindingValid; });
  // Only the absence of a failure is asserted, not success, as the exchange is judged up to the
  // binding.
  EXPECT_EQ(last.failure, AuthFailure::None) << AuthFailureName(last.failure);
  EXPECT_STREQ(SSL_get_cipher_name(station.ssl), "ADH-AES128-SHA");
  EXPECT_TRUE(station.challengesFromKeys) << "the server's challenge";
  EXPECT_TRUE(station.serverBindingValid) << "the response to the tunnel's challenges was taken";
}

}  // namespace
