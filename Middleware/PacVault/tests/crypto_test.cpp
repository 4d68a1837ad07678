// The store's cryptography against published vectors (FIPS 180, RFC 2202, NIST SP 800-38A)
// and against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

#include "pac_file_gen.h"
#include "pacvault/pss_crypto.h"

namespace {

using pvtest::Bytes;
using pvtest::FromHex;
using pvtest::FromText;

// Checks the digest, MAC and decryption functions against known answers, turning the results into
// lower-case hex so that a mismatch prints readably. Hashing is driven both through buffer lists
// and through the simpler calls, which have to agree however the input is cut. The AES tests add
// the edges: a partial last block, an initialisation vector that must survive, and refused key
// lengths. The tests share no state, so their order does not matter.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  // High nibble first, so the byte 0x3f becomes "3f" and the text is twice as long as the input.
  for (size_t i = 0; i < n; ++i) s += {digits[p[i] >> 4], digits[p[i] & 15]};
  return s;
}

// Published SHA-1 digests, each message fed in two pieces through the buffer list.
TEST(PssCrypto, Sha1PublishedDigests) {
  const std::string million(1000000, 'a');
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 20));
    // The cut falls at a different place in each case: the empty message gives two zero-length
    // parts, "abc" gives 1 and 2 bytes, and the million gives 500000 twice. As 500000 is 7812
    // blocks of 64 plus 32 bytes, the second part starts in the middle of a block there.
    const size_t half = c.message.size() / 2;
    const BYTE* parts[] = {reinterpret_cast<const BYTE*>(c.message.data()),
                           reinterpret_cast<const BYTE*>(c.message.data()) + half};
    const size_t lengths[] = {half, c.message.size() - half};
    BYTE digest[20];
    CryptoSha1Vector(2, parts, lengths, digest);
    EXPECT_EQ(Hex(digest, 20), c.digest);

    // The same two parts through the stepwise calls, which must reach the digest that the one-shot
    // call gave.
    CryptoSha1Context ctx;
    CryptoSha1Init(&ctx);
    CryptoSha1Update(&ctx, parts[0], lengths[0]);
    CryptoSha1Update(&ctx, parts[1], lengths[1]);
    CryptoSha1Final(digest, &ctx);
    EXPECT_EQ(Hex(digest, 20), c.digest);
  }
}

// RFC 2202's HMAC-SHA1 cases, and a 65-byte key (one beyond the block): it equals HMAC under
// the key's SHA-1, and OpenSSL.
TEST(PssCrypto, HmacSha1Rfc2202AndLongKey) {
  Bytes key65(65);
  // Bytes 0 to 64, all different, so a key that is cut short or reordered changes the MAC.
  for (size_t i = 0; i < key65.size(); ++i) key65[i] = uint8_t(i);
  const struct {
    Bytes key;
    Bytes data;
    const char* mac;
  } cases[] = {
      {Bytes(20, 0x0b), FromText("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {FromText("Jefe"), FromText("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Bytes(80, 0xaa), FromText("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Bytes(80, 0xaa), FromText("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      {key65, FromText("Sample message for keylen=65"), "aef593f2da33875239517e6f4a487931e03df1cc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mac);
    BYTE mac[20];
    // A failed call would leave mac uninitialised, so the test stops here instead of comparing it.
    ASSERT_EQ(CryptoHmacSha1(c.key.data(), c.key.size(), c.data.data(), c.data.size(), mac), 0);
    EXPECT_EQ(Hex(mac, 20), c.mac);
    uint8_t reference[20];
    unsigned int n = 0;
    // OpenSSL computes the same MAC independently and sets n to the digest length, 20 for SHA-1.
    HMAC(EVP_sha1(), c.key.data(), int(c.key.size()), c.data.data(), c.data.size(), reference, &n);
    EXPECT_EQ(Hex(mac, 20), Hex(reference, n));
  }
  // HMAC replaces a key longer than the 64-byte block by its digest. Passing that 20-byte digest
  // as the key must therefore give the same MAC as passing all 65 bytes.
  BYTE hashedKey[20], viaHashedKey[20], viaLongKey[20];
  const BYTE* parts[] = {key65.data()};
  const size_t lengths[] = {key65.size()};
  CryptoSha1Vector(1, parts, lengths, hashedKey);
  const Bytes msg = FromText("any message");
  CryptoHmacSha1(hashedKey, 20, msg.data(), msg.size(), viaHashedKey);
  CryptoHmacSha1(key65.data(), key65.size(), msg.data(), msg.size(), viaLongKey);
  EXPECT_EQ(Hex(viaLongKey, 20), Hex(viaHashedKey, 20));
}

// The buffer list takes at most five buffers; with more the output is untouched.
TEST(PssCrypto, HmacVectorTakesAtMostFiveBuffers) {
  const std::string text = "what do ya want for nothing?";
  const BYTE* base = reinterpret_cast<const BYTE*>(text.data());
  // The offsets are running sums of the lengths 4, 4, 4, 8 and 8, which cover the 28 characters
  // exactly. The sixth pointer is one past the end, valid only because its length is 0.
  const BYTE* parts[6] = {base, base + 4, base + 8, base + 12, base + 20, base + 28};
  const size_t five[5] = {4, 4, 4, 8, 8};
  BYTE mac[20];
  ASSERT_EQ(CryptoHmacSha1Vector(reinterpret_cast<const BYTE*>("Jefe"), 4, 5, parts, five, mac), 0);
  EXPECT_EQ(Hex(mac, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");

  const size_t six[6] = {4, 4, 4, 8, 8, 0};
  // A known fill makes any write visible: twenty bytes of 0x77 print as forty '7' characters.
  std::memset(mac, 0x77, sizeof mac);
  EXPECT_EQ(CryptoHmacSha1Vector(reinterpret_cast<const BYTE*>("Jefe"), 4, 6, parts, six, mac), -1);
  EXPECT_EQ(Hex(mac, 20), std::string(40, '7'));
}

// SP 800-38A F.2.2 (CBC-AES128.Decrypt); a trailing partial block stays as it was and the
// initialisation vector is not changed.
TEST(PssCrypto, AesCbcDecryptSp800_38a) {
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes cipher = FromHex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  const std::string plain =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
  Bytes data = cipher;
  // The call gets this copy through a writable pointer, so comparing it with iv afterwards shows
  // whether the chaining overwrote it.
  Bytes ivCopy = iv;
  ASSERT_EQ(CryptoAesCbcDecrypt(key.data(), ivCopy.data(), data.data(), data.size()), 0);
  EXPECT_EQ(Hex(data.data(), data.size()), plain);
  EXPECT_EQ(ivCopy, iv);

  // 40 bytes are two full blocks and 8 bytes of a third.
  Bytes forty(cipher.begin(), cipher.begin() + 40);
  ASSERT_EQ(CryptoAesCbcDecrypt(key.data(), iv.data(), forty.data(), forty.size()), 0);
  // 32 bytes are 64 hex characters. A CBC block depends only on its own ciphertext and the block
  // before it, so cutting the input leaves the first two plaintext blocks unchanged.
  EXPECT_EQ(Hex(forty.data(), 32), plain.substr(0, 64));
  EXPECT_EQ(Bytes(forty.begin() + 32, forty.end()), Bytes(cipher.begin() + 32, cipher.begin() + 40));
}

// The decryption schedule takes 128-bit keys only; its block decryption is FIPS-197's.
TEST(PssCrypto, AesDecryptScheduleIs128BitOnly) {
  const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f");
  // 24 and 32 are valid AES key sizes but are refused here as well. The buffer holds only 16
  // bytes, so the refusal has to come before any key byte past them is read.
  for (size_t length : {0u, 15u, 24u, 32u}) EXPECT_EQ(CryptoAesDecryptInit(key.data(), length), nullptr) << length;
  CryptoAesDecryptSchedule* schedule = CryptoAesDecryptInit(key.data(), 16);
  // Stops the test before a null schedule could be dereferenced below.
  ASSERT_NE(schedule, nullptr);
  const Bytes cipher = FromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
  BYTE plain[16];
  CryptoAesDecrypt(schedule, cipher.data(), plain);
  // The plaintext is in the test's own array, so the schedule can be freed before the comparison.
  CryptoAesDecryptDeinit(schedule);
  EXPECT_EQ(Hex(plain, 16), "00112233445566778899aabbccddeeff");
}

}  // namespace
