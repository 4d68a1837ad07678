// The RADIUS coder: RFC 2865's example exchange, Message-Authenticator and the MPPE key
// encryption against values computed here with OpenSSL's MD5 and HMAC, EAP-Message
// splitting, and the refusal of malformed packets and forged answers.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "plat/air_radius.h"

namespace {

namespace rd = plat::airauth::radius;
using plat::airauth::Bytes;
using plat::airauth::ByteView;

// Reads two hex digits per byte, so "c0a8" gives 0xc0, 0xa8. Spaces between pairs are skipped, and
// a single digit left at the end is dropped without an error.
Bytes hex(const char* text) {
  Bytes out;
  for (const char* p = text; p[0] && p[1]; p += 2) {
    while (*p == ' ') ++p;
    out.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return out;
}

// MD5 always yields 16 bytes, so the buffer is sized beforehand and the count in n goes unused.
Bytes md5(const Bytes& data) {
  Bytes out(16);
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr);
  return out;
}

// The order of the parts matters: the digests below are taken over exactly this concatenation.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// b must hold at least 16 bytes, since the copy does not look at its size.
rd::Authenticator authOf(const Bytes& b) {
  rd::Authenticator a{};
  std::memcpy(a.data(), b.data(), 16);
  return a;
}

// RFC 2865 section 7.1: nemo's Access-Request and the server's Access-Accept, secret "xyzzy5461".
const char kRfcRequest[] =
    "010000380f403f9473978057bd83d5cb98f4227a01066e656d6f02120dbe708d93d413ce3196e43f782a0aee0406c0a8011005060000"
    "0003";
const char kRfcAccept[] = "0200002686fe220e7624ba2a1005f6bf9b55e0b20606000000010f06000000000e06c0a80103";

TEST(RadiusCoder, ParsesTheRfcExampleAndChecksItsResponseAuthenticator) {
  Bytes request = hex(kRfcRequest);
  auto p = rd::ParsePacket(request);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->code, rd::AccessRequest);
  ASSERT_EQ(p->attributes.size(), 4u);
  EXPECT_EQ(p->attributes[0].type, rd::UserName);
  EXPECT_EQ(p->attributes[0].value, bytesOf("nemo"));
  EXPECT_EQ(p->attributes[2].value, hex("c0a80110"));  // NAS-IP-Address 192.168.1.16

  // The example predates Message-Authenticator: the Response Authenticator passes, then the
  // answer is refused for lacking one (every answer here must carry it).
  std::string why;
  Bytes accept = hex(kRfcAccept);
  // The request's authenticator goes into the check because the answer's own digest was computed
  // over it.
  EXPECT_FALSE(rd::CheckAnswer(accept, 0, p->authenticator, "xyzzy5461", &why));
  EXPECT_EQ(why, "no single Message-Authenticator");
  // One flipped bit in the last attribute's value leaves the lengths intact, so only the digest
  // can fail. The reported reason also shows that the Response Authenticator is judged before the
  // missing Message-Authenticator.
  accept.back() ^= 1;
  EXPECT_FALSE(rd::CheckAnswer(accept, 0, p->authenticator, "xyzzy5461", &why));
  EXPECT_EQ(why, "bad Response Authenticator");
  // The answer is decoded afresh because accept was altered above; here only the secret's last
  // character differs.
  EXPECT_FALSE(rd::CheckAnswer(hex(kRfcAccept), 0, p->authenticator, "xyzzy5460", &why));
  EXPECT_EQ(why, "bad Response Authenticator");
}

TEST(RadiusCoder, RequestCarriesAnHmacMd5MessageAuthenticator) {
  rd::Packet p;
  p.code = rd::AccessRequest;
  p.identifier = 7;
  p.authenticator = authOf(hex("00112233445566778899aabbccddeeff"));
  p.attributes.push_back({rd::UserName, bytesOf("alice")});
  rd::AddEapMessage(&p.attributes, hex("0201000a01616c696365"));
  auto bytes = rd::EncodeRequest(p, "testing123");
  ASSERT_TRUE(bytes);
  // A 20-byte header, then each attribute with its 2-byte type and length: 2+5 for the name, 2+10
  // for the EAP message, 2+16 for the Message-Authenticator that the encoder adds itself. That
  // makes 57.
  ASSERT_EQ(bytes->size(), 20u + 7 + 12 + 18);
  EXPECT_EQ((*bytes)[2] << 8 | (*bytes)[3], int(bytes->size()));
  // The last attribute is Message-Authenticator: HMAC-MD5 of the packet with it zeroed.
  size_t at = bytes->size() - 16;
  // With 57 bytes the digest starts at 41, its type byte is at 39 and its length byte at 40.
  ASSERT_EQ((*bytes)[at - 2], rd::MessageAuthenticator);
  // The HMAC is taken over a copy, so the encoded packet keeps its digest for the comparison.
  Bytes zeroed = *bytes;
  std::fill(zeroed.begin() + long(at), zeroed.end(), 0);
  Bytes mac(16);
  unsigned n = 0;
  HMAC(EVP_md5(), "testing123", 10, zeroed.data(), zeroed.size(), mac.data(), &n);
  EXPECT_EQ(Bytes(bytes->begin() + long(at), bytes->end()), mac);
}

TEST(RadiusCoder, AnswersAreCheckedByBothAuthenticators) {
  const std::string secret = "s3cret";
  rd::Authenticator request = authOf(hex("0f403f9473978057bd83d5cb98f4227a"));
  rd::Packet a;
  a.code = rd::AccessChallenge;
  a.identifier = 9;
  a.attributes.push_back({rd::State, bytesOf("round-1")});
  rd::AddEapMessage(&a.attributes, hex("010200060d20"));
  auto bytes = rd::EncodeAnswer(a, request, secret);
  ASSERT_TRUE(bytes);
  // The Response Authenticator as RFC 2865 computes it.
  Bytes withRequest = *bytes;
  // The digest covers the packet with the request's authenticator in bytes 4 to 19, the place the
  // result takes afterwards. The Message-Authenticator is hashed as sent, so it must be final
  // before this step.
  std::memcpy(withRequest.data() + 4, request.data(), 16);
  EXPECT_EQ(Bytes(bytes->begin() + 4, bytes->begin() + 20), md5(cat({withRequest, bytesOf(secret)})));

  std::string why;
  auto good = rd::CheckAnswer(*bytes, 9, request, secret, &why);
  ASSERT_TRUE(good) << why;
  EXPECT_EQ(rd::JoinEapMessage(good->attributes), hex("010200060d20"));

  // A Message-Authenticator under another key, with a Response Authenticator made right.
  Bytes forged = *rd::EncodeAnswer(a, request, "other");
  // The order counts: put the request's authenticator in place, hash with the right secret, then
  // overwrite it with the result. The first check then passes and only the inner HMAC, keyed with
  // "other", can fail.
  std::memcpy(forged.data() + 4, request.data(), 16);
  Bytes response = md5(cat({forged, bytesOf(secret)}));
  std::memcpy(forged.data() + 4, response.data(), 16);
  EXPECT_FALSE(rd::CheckAnswer(forged, 9, request, secret, &why));
  EXPECT_EQ(why, "bad Message-Authenticator");

  // The answer is otherwise valid; it carries identifier 9 while 10 is expected.
  EXPECT_FALSE(rd::CheckAnswer(*bytes, 10, request, secret, &why));
  EXPECT_EQ(why, "identifier of another request");
  rd::Authenticator other = request;
  other[0] ^= 1;
  EXPECT_FALSE(rd::CheckAnswer(*bytes, 9, other, secret, &why));
  EXPECT_EQ(why, "bad Response Authenticator");
}

TEST(RadiusCoder, EapMessageIsSplitAt253BytesAndJoinedBack) {
  Bytes eap(600);
  // The pieces start with different bytes (0, 235 and 214), so joining them in the wrong order
  // would show.
  for (size_t i = 0; i < eap.size(); ++i) eap[i] = uint8_t(i * 7);
  std::vector<rd::Attribute> attributes;
  rd::AddEapMessage(&attributes, eap);
  ASSERT_EQ(attributes.size(), 3u);
  // An attribute's length is one byte and counts its own 2-byte header, which leaves 255 - 2 = 253
  // for the value; 600 splits into 253 + 253 + 94.
  EXPECT_EQ(attributes[0].value.size(), 253u);
  EXPECT_EQ(attributes[1].value.size(), 253u);
  EXPECT_EQ(attributes[2].value.size(), 94u);
  attributes.insert(attributes.begin() + 1, rd::Attribute{rd::State, {1, 2}});  // others between are skipped
  EXPECT_EQ(rd::JoinEapMessage(attributes), eap);
  // A value over 253 bytes cannot be encoded.
  rd::Packet p;
  p.code = rd::AccessRequest;
  // Pushed directly, since AddEapMessage would split it; 254 + 2 = 256 does not fit the length
  // byte.
  p.attributes.push_back({rd::EapMessage, Bytes(254)});
  EXPECT_FALSE(rd::EncodeRequest(p, "x"));
}

// RFC 2548 section 2.4.2, computed here: b(1) = MD5(S + R + A), c(i) = p(i) xor b(i),
// b(i) = MD5(S + c(i-1)); the plain text is the key's length, the key, zero padding.
TEST(RadiusCoder, MppeKeysDecryptAsRfc2548Encrypts) {
  const std::string secret = "radius-secret";
  Bytes requestBytes = hex("a1a2a3a4a5a6a7a8a9aaabacadaeafb0");
  rd::Authenticator request = authOf(requestBytes);
  Bytes key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0x40 + i);
  Bytes salt = hex("8123");
  // The braces make one byte of value 32, the key's length, whereas Bytes(32) would be 32 zero
  // bytes. 1 + 32 = 33 bytes are then padded to 48, three cipher blocks.
  Bytes plain = cat({Bytes{32}, key});
  plain.resize(48, 0);
  Bytes value = salt;
  Bytes b = md5(cat({bytesOf(secret), requestBytes, salt}));
  for (size_t block = 0; block < 3; ++block) {
    Bytes c(16);
    for (size_t i = 0; i < 16; ++i) c[i] = plain[block * 16 + i] ^ b[i];
    value.insert(value.end(), c.begin(), c.end());
    // Chains on the cipher text, not the plain text, so a decoder can rebuild each pad from the
    // received value alone.
    b = md5(cat({bytesOf(secret), c}));
  }
  auto decrypted = rd::DecryptMppeKey(value, secret, request);
  ASSERT_TRUE(decrypted);
  EXPECT_EQ(*decrypted, key);
  // The salt is passed as 0x0123 but comes out as 0x8123: the encoder sets the top bit itself.
  EXPECT_EQ(rd::EncryptMppeKey(key, 0x0123, secret, request), value);
  // A wrong secret garbles the length byte too, so the result may be empty or other bytes; either
  // one passes.
  EXPECT_NE(rd::DecryptMppeKey(value, "other", request), std::optional<Bytes>(key));

  // The vendor attribute around it is found again.
  std::vector<rd::Attribute> attributes = {rd::MicrosoftAttribute(rd::kMsMppeRecvKey, value)};
  EXPECT_EQ(rd::FindMicrosoft(attributes, rd::kMsMppeRecvKey), std::optional<Bytes>(value));
  EXPECT_FALSE(rd::FindMicrosoft(attributes, rd::kMsMppeSendKey));

  // Except for the empty one, these cases derive from well-formed values, each breaking one rule.
  // The last is patched below by its index 4, so keep its position when adding cases.
  struct Case {
    const char* name;
    Bytes value;
  } bad[] = {
      {"empty", {}},
      {"salt only", salt},
      {"not whole blocks", Bytes(value.begin(), value.end() - 1)},
      {"salt's top bit clear", cat({hex("0123"), Bytes(value.begin() + 2, value.end())})},
      // One block whose length byte is changed below to claim 16 bytes of a 15-byte room.
      {"length past the data", rd::EncryptMppeKey(Bytes(15, 1), 0x0001, secret, request)},
  };
  {
    // The salt is read back from the value, because the encoder changed 0x0001 by setting its top
    // bit.
    Bytes first = md5(cat({bytesOf(secret), requestBytes, Bytes(bad[4].value.begin(), bad[4].value.begin() + 2)}));
    // Byte 2 is the first cipher byte, after the salt. Storing 16 ^ pad there makes it decrypt to
    // 16, while a 16-byte block has only 15 bytes left after the length.
    bad[4].value[2] = uint8_t(16 ^ first[0]);
  }
  for (auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(rd::DecryptMppeKey(c.value, secret, request));
  }
}

TEST(RadiusCoder, MalformedAttributesAndPacketsAreRefused) {
  // The length byte counts the type and itself, so 2 is the smallest valid length and means an
  // empty value.
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
  } attributes[] = {
      {"none", {}, true},
      {"empty value", {1, 2}, true},
      {"header cut", {1}, false},
      {"length below the header", {1, 1, 0}, false},
      {"length zero", {1, 0}, false},
      {"past the end", {1, 5, 'a', 'b'}, false},
      {"second cut", {1, 3, 'a', 79}, false},
  };
  for (auto& c : attributes) {
    SCOPED_TRACE(c.name);
    // An empty list is a successful parse, so the test looks at whether a result exists, not at
    // how many attributes it has.
    EXPECT_EQ(bool(rd::ParseAttributes(c.bytes)), c.ok);
  }
  Bytes request = hex(kRfcRequest);
  Bytes padded = cat({request, Bytes{0xff, 0xff}});  // bytes past the length are padding
  ASSERT_TRUE(rd::ParsePacket(padded));
  EXPECT_EQ(rd::ParsePacket(padded)->attributes.size(), 4u);
  Bytes shortLength = request;
  // The length field is big-endian and the request is shorter than 256 bytes, so changing its low
  // byte is enough. 19 is one less than the header.
  shortLength[3] = 19;
  Bytes longLength = request;
  longLength[3] = uint8_t(request.size() + 1);
  Bytes cutAttribute = request;
  // All the bytes are still there, but the packet now ends one byte before its last attribute
  // does.
  cutAttribute[3] = uint8_t(request.size() - 1);
  for (const Bytes& b : {Bytes(request.begin(), request.begin() + 19), shortLength, longLength, cutAttribute})
    EXPECT_FALSE(rd::ParsePacket(b));
}

}  // namespace
