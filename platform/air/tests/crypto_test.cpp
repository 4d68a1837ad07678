// The key hierarchy against the published vectors of IEEE 802.11 (PMK, PRF, PTK), RFC 2202
// (the HMACs of the MIC), RFC 3394 (AES key wrap), and OpenSSL computing the same thing on
// its own.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "plat/air_crypto.h"
#include "station.h"

namespace {

using namespace plat::air;
using airtest::Hex;

TEST(AirCrypto, PmkFromPassPhraseMatchesThePublishedVectors) {
  struct Case {
    const char* passphrase;
    const char* ssid;
    const char* pmk;
  };
  const Case cases[] = {
      {"password", "IEEE", "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e"},
      {"ThisIsAPassword", "ThisIsASSID", "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ",
       "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passphrase);
    uint8_t pmk[32];
    ASSERT_TRUE(PassphraseToPmk(c.passphrase, c.ssid, pmk));
    EXPECT_EQ(Bytes(pmk, pmk + 32), Hex(c.pmk));
  }
  uint8_t pmk[32];
  EXPECT_FALSE(PassphraseToPmk("short", "IEEE", pmk));
  EXPECT_FALSE(PassphraseToPmk(std::string(64, 'a'), "IEEE", pmk));
  EXPECT_FALSE(PassphraseToPmk("pass\nphrase", "IEEE", pmk));
  EXPECT_FALSE(PassphraseToPmk("password", std::string(33, 's'), pmk));
}

TEST(AirCrypto, PrfAndPtkMatchThePublishedVectors) {
  Bytes key(20, 0x0B);
  const std::string data = "Hi There";
  EXPECT_EQ(Prf(key.data(), key.size(), "prefix", reinterpret_cast<const uint8_t*>(data.data()), data.size(), 64),
            Hex("bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee"
                "75df78c3d31e0f889f012120c0862beb67753e7439ae242edb8373698356cf5a"));
  // A key longer than the hash's block is hashed first, as in OpenSSL's HMAC.
  Bytes longKey(80, 0xAA);
  Bytes input(data.begin(), data.end());
  input.insert(input.begin(), {'p', 'r', 'e', 'f', 'i', 'x', 0});
  input.push_back(0);
  uint8_t expected[20];
  unsigned n = 0;
  HMAC(EVP_sha1(), longKey.data(), int(longKey.size()), input.data(), input.size(), expected, &n);
  EXPECT_EQ(Prf(longKey.data(), longKey.size(), "prefix", reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                20),
            Bytes(expected, expected + 20));
  // The sample pairwise key derivation (CCMP and TKIP lengths).
  Bytes pmk = Hex("0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af");
  Bytes aa = Hex("a0a1a1a3a4a5"), spa = Hex("b0b1b2b3b4b5");
  Bytes anonce = Hex("e0e1e2e3e4e5e6e7e8e9f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405");
  Bytes snonce = Hex("c0c1c2c3c4c5c6c7c8c9d0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5");
  Ptk ccmp = DerivePtk(pmk.data(), aa.data(), spa.data(), anonce.data(), snonce.data(), 16);
  EXPECT_EQ(ccmp.kck, Hex("379f9852d0199236b94e407ce4c00ec8"));
  EXPECT_EQ(ccmp.kek, Hex("47c9edc01c2c6e5b4910caddfb3e51a7"));
  EXPECT_EQ(ccmp.tk, Hex("b2360c79e9710fdd58bea93deaf06599"));
  // Either side derives the same key: the addresses and nonces are ordered, not placed.
  Ptk tkip = DerivePtk(pmk.data(), spa.data(), aa.data(), snonce.data(), anonce.data(), 32);
  EXPECT_EQ(tkip.kck, ccmp.kck);
  EXPECT_EQ(tkip.tk, Hex("b2360c79e9710fdd58bea93deaf06599db980afbc29c152855740a6ce5ae3827"));
}

TEST(AirCrypto, EapolMicIsTheHmacOfItsVersion) {
  // RFC 2202, HMAC-MD5 test case 1: a 16-byte key, as a KCK is.
  Bytes kck(16, 0x0B);
  const std::string hiThere = "Hi There";
  uint8_t mic[16];
  ASSERT_TRUE(EapolMic(1, kck.data(), reinterpret_cast<const uint8_t*>(hiThere.data()), hiThere.size(), mic));
  EXPECT_EQ(Bytes(mic, mic + 16), Hex("9294727a3638bb1c13f48ef8158bfc9d"));
  EXPECT_FALSE(EapolMic(3, kck.data(), mic, 16, mic));

  // A whole key message signed with version 2 (HMAC-SHA1-128) is OpenSSL's HMAC of the frame
  // with a zero MIC field, and any changed byte fails the check.
  EapolKey k;
  k.info = 2 | kKeyInfoPairwise | kKeyInfoMic;
  k.replay = 7;
  k.nonce.fill(0x5A);
  k.data = {0x30, 0x02, 0x01, 0x00};
  Bytes frame = BuildEapolKey(k);
  ASSERT_EQ(frame.size(), kEapolHeader + kKeyDescriptorFixed + 4);
  uint8_t digest[20];
  unsigned n = 0;
  HMAC(EVP_sha1(), kck.data(), 16, frame.data(), frame.size(), digest, &n);
  ASSERT_TRUE(SignEapolKey(kck.data(), &frame));
  EXPECT_EQ(Bytes(frame.begin() + kKeyMicOffset, frame.begin() + kKeyMicOffset + 16), Bytes(digest, digest + 16));
  EXPECT_TRUE(CheckEapolKeyMic(kck.data(), frame.data(), frame.size()));
  for (size_t at : {size_t(0), kEapolHeader + 5, kKeyMicOffset, frame.size() - 1}) {
    Bytes bad = frame;
    bad[at] ^= 1;
    EXPECT_FALSE(CheckEapolKeyMic(kck.data(), bad.data(), bad.size())) << at;
  }
  EapolKey back;
  ASSERT_TRUE(ParseEapolKey(frame.data(), frame.size(), &back));
  EXPECT_EQ(back.replay, 7u);
  EXPECT_EQ(back.info, k.info);
  EXPECT_EQ(back.data, k.data);
  // A key data length past the frame is refused.
  frame[kEapolHeader + 94] = 200;
  EXPECT_FALSE(ParseEapolKey(frame.data(), frame.size(), &back));
}

TEST(AirCrypto, KeyWrapsMatchRfc3394AndKnownRc4) {
  Bytes kek = Hex("000102030405060708090a0b0c0d0e0f");
  Bytes wrapped;
  ASSERT_TRUE(AesKeyWrap(kek.data(), Hex("00112233445566778899aabbccddeeff"), &wrapped));
  EXPECT_EQ(wrapped, Hex("1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"));
  Bytes plain;
  ASSERT_TRUE(AesKeyUnwrap(kek.data(), wrapped, &plain));
  EXPECT_EQ(plain, Hex("00112233445566778899aabbccddeeff"));
  wrapped[3] ^= 1;
  EXPECT_FALSE(AesKeyUnwrap(kek.data(), wrapped, &plain));  // the integrity check fails
  EXPECT_FALSE(AesKeyWrap(kek.data(), Bytes(12, 1), &wrapped));

  // RC4 with the key "Key" over "Plaintext".
  const std::string key = "Key";
  Bytes text = {'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'};
  Rc4(reinterpret_cast<const uint8_t*>(key.data()), key.size(), 0, text.data(), text.size());
  EXPECT_EQ(text, Hex("bbf316e8d940af0ad3"));
  // Skipping 256 bytes is the same key stream 256 bytes on.
  Bytes zeros(300, 0), skipped(44, 0);
  Rc4(kek.data(), kek.size(), 0, zeros.data(), zeros.size());
  Rc4(kek.data(), kek.size(), 256, skipped.data(), skipped.size());
  EXPECT_EQ(skipped, Bytes(zeros.begin() + 256, zeros.end()));
}

}  // namespace
