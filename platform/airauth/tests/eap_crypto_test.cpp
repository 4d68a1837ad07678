// What both ends compute, against published vectors and OpenSSL, and the packet codec.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "plat/air_eap.h"

namespace {

using namespace plat::airauth;

Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

template <typename C>
Bytes B(const C& c) {
  return Bytes(std::begin(c), std::end(c));
}

// RFC 2759, section 9.2.
TEST(MsChapV2Vectors, Rfc2759) {
  const Bytes auth = Hex("5B5D7C7D7B3F2F3E3C2C602132262628");
  const Bytes peer = Hex("21402324255E262A28295F2B3A337C7E");
  EXPECT_EQ(B(NtPasswordHash("clientPass")), Hex("44EBBA8D5312B8D611474411F56989AE"));
  const auto nt = MsChapV2NtResponse(auth, peer, "User", "clientPass");
  EXPECT_EQ(B(nt), Hex("82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DF"));
  EXPECT_EQ(MsChapV2AuthenticatorResponse("clientPass", nt, peer, auth, "User"),
            "S=407A5589115FD0D6209F510FE9C04566932CDA56");
  // A different password gives another response: the server's judgement is real.
  EXPECT_NE(B(MsChapV2NtResponse(auth, peer, "User", "clientPasS")), B(nt));
}

// RFC 3079, section 3.5.3: the server's send start key of the same exchange; the
// MSK of EAP-MSCHAPv2 is the peer's send key, its receive key and 32 zero bytes.
TEST(MsChapV2Vectors, MskFromMasterKey) {
  const Bytes nt = Hex("82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DF");
  const Bytes msk = MsChapV2Msk("clientPass", nt);
  ASSERT_EQ(msk.size(), 64u);
  // The server's send key is the peer's receive key, the MSK's second 16 bytes.
  EXPECT_EQ(Bytes(msk.begin() + 16, msk.begin() + 32), Hex("8B7CDC149B993A1BA118CB153F56DCCB"));
  EXPECT_EQ(Bytes(msk.begin() + 32, msk.end()), Bytes(32, 0));
}

// IEEE 802.11i, the PRF test vector (key 0x0b * 20, "prefix", "Hi There").
TEST(PrfVectors, Ieee80211i) {
  const Bytes key(20, 0x0b);
  const std::string data = "Hi There";
  const Bytes out = Prf(key, "prefix", Bytes(data.begin(), data.end()), 64);
  EXPECT_EQ(out, Hex("bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee"
                     "75df78c3d31e0f889f012120c0862beb67753e7439ae242edb8373698356cf5a"));
}

// RFC 1994 / EAP-MD5: MD5 over identifier, secret and challenge, checked with OpenSSL.
TEST(ChapVectors, AgainstOpenSsl) {
  const Bytes challenge = Hex("00112233445566778899AABBCCDDEEFF");
  Bytes input{0x2A};
  const std::string secret = "Secret-1";
  input.insert(input.end(), secret.begin(), secret.end());
  input.insert(input.end(), challenge.begin(), challenge.end());
  Bytes md(16);
  unsigned int n = 0;
  EVP_Digest(input.data(), input.size(), md.data(), &n, EVP_md5(), nullptr);
  EXPECT_EQ(B(ChapMd5(0x2A, secret, challenge)), md);
}

TEST(EapCodec, RoundTripAndMalformed) {
  EapPacket p{EapCode::Request, 7, EAP_TYPE_PEAP, {1, 2, 3}};
  Bytes wire = EncodeEap(p);
  EXPECT_EQ(wire, (Bytes{1, 7, 0, 8, 25, 1, 2, 3}));
  auto back = DecodeEap(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->type, EAP_TYPE_PEAP);
  EXPECT_EQ(back->data, (Bytes{1, 2, 3}));
  EXPECT_EQ(EncodeEap({EapCode::Success, 9, 0, {}}), (Bytes{3, 9, 0, 4}));

  struct Bad {
    const char* what;
    Bytes wire;
  } bad[] = {
      {"short header", {1, 1, 0}},
      {"code 5", {5, 1, 0, 4}},
      {"length past the bytes", {1, 1, 0, 9, 1}},
      {"length below the header", {2, 1, 0, 3, 1}},
      {"request without type", {1, 1, 0, 4}},
      {"success with data", {3, 1, 0, 5, 0}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_FALSE(DecodeEap(b.wire));
  }
}

}  // namespace
