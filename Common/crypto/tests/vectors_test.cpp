// Published test vectors for every primitive, on the accelerated and the portable path.
#include <cstring>
#include <string>

#include "kvcrypto/crypto.h"
#include "test_util.h"

namespace {

using namespace kvcrypto;
using kvcrypto_test::Hex;
using kvcrypto_test::ToHex;

// Checks the ciphers, hashes, MACs, key derivation, CRC and memory wipe against fixed expected
// values. Hex turns a fixture into bytes, the code under test runs on them, and ToHex turns the
// result back into text, so a failed comparison prints readable digits. Apart from Wipe, the
// suites derive from BothPaths, whose SetUp sets acceleration before the body runs; the tests
// build their objects in the body, after that setting is made. A null expected digest means that
// the row has no value for that algorithm, and the test skips it.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::vector<uint8_t> Fill(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }
// The bytes count up from `from`, and the cast wraps them modulo 256. Counting(1, 25) gives 0x01
// to 0x19, the 25-byte key of one HMAC row.
std::vector<uint8_t> Counting(uint8_t from, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(from + i);
  return v;
}

// The empty subclass gives the suite its own name; KV_BOTH_PATHS then instantiates it for false
// and true, so each TEST_P on it runs twice.
class Aes : public kvcrypto_test::BothPaths {};
KV_BOTH_PATHS(Aes);

TEST_P(Aes, Fips197AppendixC) {
  const auto key = Hex("000102030405060708090a0b0c0d0e0f");
  const auto pt = Hex("00112233445566778899aabbccddeeff");
  // The constructor takes a bare pointer without a length, so the fixture must supply all 16 key
  // bytes.
  Aes128 aes(key.data());
  uint8_t ct[16], back[16];
  aes.EncryptBlock(pt.data(), ct);
  EXPECT_EQ(ToHex(ct, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
  aes.DecryptBlock(ct, back);
  EXPECT_EQ(ToHex(back, 16), ToHex(pt));
}

// NIST SP 800-38A F.1.1/F.1.2 and F.2.1/F.2.2, all four blocks at once and in place.
TEST_P(Aes, Sp800_38aEcbAndCbc) {
  const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto pt = Hex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  const auto ecb = Hex(
      "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
      "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4");
  const auto cbc = Hex(
      "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7");
  const auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  Aes128 aes(key.data());

  // One buffer goes through all four calls, so each step depends on the one before: ECB decryption
  // has to bring back the plaintext that CBC encryption starts from. Source and destination are
  // the same pointer, so CBC decryption must keep each ciphertext block until it has been XORed
  // into the next plaintext block.
  std::vector<uint8_t> buf = pt;
  ASSERT_TRUE(aes.EncryptEcb(buf.data(), buf.data(), buf.size()));
  EXPECT_EQ(ToHex(buf), ToHex(ecb));
  ASSERT_TRUE(aes.DecryptEcb(buf.data(), buf.data(), buf.size()));
  EXPECT_EQ(ToHex(buf), ToHex(pt));

  // Encryption and decryption must start from the same vector. It is const here, so the running
  // chain value has to be kept elsewhere.
  ASSERT_TRUE(aes.EncryptCbc(iv.data(), buf.data(), buf.data(), buf.size()));
  EXPECT_EQ(ToHex(buf), ToHex(cbc));
  ASSERT_TRUE(aes.DecryptCbc(iv.data(), buf.data(), buf.data(), buf.size()));
  EXPECT_EQ(ToHex(buf), ToHex(pt));
}

TEST_P(Aes, LengthNotBlockMultipleIsRefusedUntouched) {
  const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  Aes128 aes(key.data());
  uint8_t iv[16] = {};
  // The lengths lie around one block and just under two. 17 and 31 contain a complete block, so
  // code that processed whole blocks before checking the remainder would change the first 16 bytes
  // and fail the comparison. The buffer is 32 bytes for every length, so a write past len shows
  // too.
  for (size_t len : {1u, 15u, 17u, 31u}) {
    std::vector<uint8_t> buf(32, 0x5a);
    EXPECT_FALSE(aes.EncryptEcb(buf.data(), buf.data(), len));
    EXPECT_FALSE(aes.DecryptEcb(buf.data(), buf.data(), len));
    EXPECT_FALSE(aes.EncryptCbc(iv, buf.data(), buf.data(), len));
    EXPECT_FALSE(aes.DecryptCbc(iv, buf.data(), buf.data(), len));
    EXPECT_EQ(buf, Fill(0x5a, 32)) << len;
  }
  uint8_t dummy[16] = {};
  // Zero is a multiple of 16, so an empty input succeeds instead of being refused.
  EXPECT_TRUE(aes.EncryptEcb(dummy, dummy, 0));
}

struct HashCase {
  std::string message;
  size_t repeat;
  const char* md5;
  const char* sha1;
  const char* sha256;
};

// The lengths exercise the padding. The 56-byte message has no room in its block for the 0x80 byte
// and the 8-byte length (56 + 9 = 65), so the padding spills into a second block. A million 'a'
// bytes make exactly 15625 blocks of 64, so there the padding fills a block of its own.
const HashCase kHashCases[] = {
    {"", 1, "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", 1, "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, nullptr,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
     "opqrsmnopqrstnopqrstu",
     1, nullptr, "a49b2446a02c645bf419f995b67091253a04a259",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a", 1000000, "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"a", 1, "0cc175b9c0f1b6a831c399e269772661", nullptr, nullptr},
    {"message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0", nullptr, nullptr},
    {"abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b", nullptr, nullptr},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1,
     "d174ab98d277d9f5a5611c2c9f419d9f", nullptr, nullptr},
    {"1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a", nullptr, nullptr},
};

// H needs a default constructor, Update, Final and a constant kDigestSize, which sizes the output.
// Each repeat is a separate Update: the million-byte row makes a million one-byte calls, and in
// the 80-byte row the seventh piece covers bytes 60 to 69 and so crosses the block edge at 64.
template <class H>
std::string HashRepeated(const HashCase& c) {
  H h;
  for (size_t i = 0; i < c.repeat; ++i) h.Update(c.message.data(), c.message.size());
  uint8_t out[H::kDigestSize];
  h.Final(out);
  return ToHex(out, sizeof(out));
}

class Hashes : public kvcrypto_test::BothPaths {};
KV_BOTH_PATHS(Hashes);

// RFC 1321 appendix A.5 and FIPS 180 examples, the million-'a' messages fed in pieces.
TEST_P(Hashes, PublishedDigests) {
  for (const HashCase& c : kHashCases) {
    SCOPED_TRACE(c.message.substr(0, 20) + " x" + std::to_string(c.repeat));
    // The null test has to come first, because comparing a std::string with a null char pointer is
    // undefined.
    if (c.md5 != nullptr) {
      EXPECT_EQ(HashRepeated<Md5>(c), c.md5);
    }
    if (c.sha1 != nullptr) {
      EXPECT_EQ(HashRepeated<Sha1>(c), c.sha1);
    }
    if (c.sha256 != nullptr) {
      EXPECT_EQ(HashRepeated<Sha256>(c), c.sha256);
    }
  }
}

// Final resets the object: a second message hashed with it gives its own digest.
TEST_P(Hashes, FinalStartsAFreshMessage) {
  Sha1 h;
  h.Update("garbage", 7);
  uint8_t out[20];
  // This digest is not compared; the first message only serves to leave state behind. If Final
  // kept any of it, the next digest would not be that of "abc" alone.
  h.Final(out);
  h.Update("abc", 3);
  h.Final(out);
  EXPECT_EQ(ToHex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The buffer has room for the longer digest. MD5 overwrites only the first 16 bytes, so the
  // second comparison stops there and ignores what SHA-256 left behind.
  uint8_t one[32];
  Sha256Digest("abc", 3, one);
  EXPECT_EQ(ToHex(one, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Md5Digest("abc", 3, one);
  EXPECT_EQ(ToHex(one, 16), "900150983cd24fb0d6963f7d28e17f72");
}

struct HmacCase {
  std::vector<uint8_t> key;
  std::vector<uint8_t> data;
  const char* sha1;    // RFC 2202
  const char* md5;     // RFC 2202
  const char* sha256;  // RFC 4231
};

class Hmac : public kvcrypto_test::BothPaths {};
KV_BOTH_PATHS(Hmac);

TEST_P(Hmac, Rfc2202AndRfc4231) {
  const std::string big1 = "Test Using Larger Than Block-Size Key - Hash Key First";
  const std::string big2 = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
  const std::string big3 =
      "This is a test using a larger than block-size key and a larger than block-size data. The "
      "key needs to be hashed before being used by the HMAC algorithm.";
  // HMAC pads a short key to the 64-byte block but hashes a longer one first: the keys of 4 to 25
  // bytes take the first route, those of 80 and 131 bytes the second. "Hi There" needs two rows
  // because the MD5 key has 16 bytes and the other has 20. The truncation rows hold the full MAC,
  // since the whole output is compared.
  const HmacCase cases[] = {
      {Fill(0x0b, 20), Bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00", nullptr,
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Fill(0x0b, 16), Bytes("Hi There"), nullptr, "9294727a3638bb1c13f48ef8158bfc9d", nullptr},
      {Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", "750c783e6ab0b503eaa86e310a5db738",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Fill(0xaa, 20), Fill(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3", nullptr,
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {Fill(0xaa, 16), Fill(0xdd, 50), nullptr, "56be34521d144c88dbb8c733f0e8b3f6", nullptr},
      {Counting(1, 25), Fill(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da",
       "697eaf0aca3a3aea3a75164746ffaa79",
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Fill(0x0c, 20), Bytes("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04",
       nullptr, nullptr},
      {Fill(0x0c, 16), Bytes("Test With Truncation"), nullptr, "56461ef2342edc00f9bab995690efd4c",
       nullptr},
      {Fill(0xaa, 80), Bytes(big1), "aa4ae5e15272d00e95705637ce8a3b55ed402112",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", nullptr},
      {Fill(0xaa, 80), Bytes(big2), "e8e99d0f45237d786d6bbaa7965c7808bbff1a91",
       "6f630fad67cda0ee1fb1f562db3aa53e", nullptr},
      {Fill(0xaa, 131), Bytes(big1), nullptr, nullptr,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Fill(0xaa, 131), Bytes(big3), nullptr, nullptr,
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  int n = 0;
  for (const HmacCase& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n++));
    // Sized for SHA-256; the shorter MACs fill the first 20 or 16 bytes, and each comparison gives
    // the length it covers.
    uint8_t out[32];
    if (c.sha1 != nullptr) {
      HmacSha1(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
      EXPECT_EQ(ToHex(out, 20), c.sha1);
    }
    if (c.md5 != nullptr) {
      HmacMd5(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
      EXPECT_EQ(ToHex(out, 16), c.md5);
    }
    if (c.sha256 != nullptr) {
      HmacSha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
      EXPECT_EQ(ToHex(out, 32), c.sha256);
    }
  }
}

// The incremental context gives the same MAC in pieces and is reusable after Final.
TEST_P(Hmac, IncrementalContextIsReusable) {
  // The context is keyed once, outside the loop. The second round passes only if Final returns to
  // the keyed state; a reset to the plain SHA-1 start would give a different MAC. The pieces of 11
  // and 17 bytes add up to the 28-byte message of the one-shot case, hence the same expected
  // value.
  HmacSha1Ctx h("Jefe", 4);
  for (int round = 0; round < 2; ++round) {
    h.Update("what do ya ", 11);
    h.Update("want for nothing?", 17);
    uint8_t out[20];
    h.Final(out);
    EXPECT_EQ(ToHex(out, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79") << round;
  }
  HmacSha256Ctx h256("Jefe", 4);
  h256.Update("what do ya want for nothing?", 28);
  uint8_t out[32];
  h256.Final(out);
  EXPECT_EQ(ToHex(out, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// std::string keeps the length with the bytes, so a password or salt may contain zero bytes.
struct PbkdfCase {
  std::string password;
  std::string salt;
  uint32_t iterations;
  const char* expected;
};

class Pbkdf2 : public kvcrypto_test::BothPaths {};
KV_BOTH_PATHS(Pbkdf2);

// RFC 6070 and the IEEE 802.11i pass-phrase-to-PSK vectors.
TEST_P(Pbkdf2, Rfc6070AndWpaVectors) {
  using namespace std::string_literals;
  // The s suffix keeps embedded zeros: "pass\0word"s has 9 bytes, where a plain literal would end
  // after 4.
  const PbkdfCase cases[] = {
      {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {"pass\0word"s, "sa\0lt"s, 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
      {"password", "IEEE", 4096, "f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91"},
      {"ThisIsAPassword", "ThisIsASSID", 4096,
       "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
      {std::string(32, 'a'), std::string(32, 'Z'), 4096,
       "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
  };
  for (const PbkdfCase& c : cases) {
    SCOPED_TRACE(c.password + "/" + c.salt);
    // Two hex digits stand for one byte, so the expected text sets the key length. 50 digits ask
    // for 25 bytes: one whole 20-byte SHA-1 block and 5 bytes of the next.
    std::vector<uint8_t> out(std::strlen(c.expected) / 2);
    Pbkdf2HmacSha1(c.password.data(), c.password.size(), c.salt.data(), c.salt.size(),
                   c.iterations, out.data(), out.size());
    EXPECT_EQ(ToHex(out), c.expected);
  }
}

class Rc4Test : public kvcrypto_test::BothPaths {};
KV_BOTH_PATHS(Rc4Test);

// RFC 6229 key streams at several offsets (reached with Skip), and the classic
// plaintext examples.
TEST_P(Rc4Test, Rfc6229KeyStreams) {
  struct Case {
    const char* key;
    size_t offset;
    const char* stream;
  };
  // Offsets 240 and 256 lie on either side of the point where RC4's 8-bit index wraps, so a Skip
  // that lost its place there would show.
  const Case cases[] = {
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
      {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
      {"0102030405060708", 0, "97ab8a1bf0afb96132f2f67258da15a8"},
      {"0102030405060708", 16, "8263efdb45c4a18684ef87e6b19e5b09"},
      {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "@" + std::to_string(c.offset));
    const auto key = Hex(c.key);
    // The cipher state moves on with every byte, so each row builds its own object. Skip must
    // leave the state alone for offset 0.
    Rc4 rc4(key.data(), key.size());
    rc4.Skip(c.offset);
    // RC4 XORs the key stream into its input, so zero input makes the output the key stream
    // itself.
    uint8_t zeros[16] = {}, out[16];
    rc4.Process(zeros, out, 16);
    EXPECT_EQ(ToHex(out, 16), c.stream);
  }
  struct Text {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  for (const Text& t : {Text{"Key", "Plaintext", "bbf316e8d940af0ad3"},
                        Text{"Wiki", "pedia", "1021bf0420"},
                        Text{"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"}}) {
    // strlen leaves the terminating NUL out of the key: "Wiki" is 4 bytes.
    Rc4 rc4(t.key, std::strlen(t.key));
    std::vector<uint8_t> buf = Bytes(t.plain);
    rc4.Process(buf.data(), buf.data(), buf.size());
    EXPECT_EQ(ToHex(buf), t.cipher);
  }
}

class Crc : public kvcrypto_test::BothPaths {};
KV_BOTH_PATHS(Crc);

// The check value of CRC-32, and the raw register form chained over pieces.
TEST_P(Crc, CheckValueAndRawRegister) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0), 0u);
  std::string big(1000, 'x');
  // Since 7 is odd, the low byte of i * 7 takes all 256 values before it repeats, so the pieces
  // have varied content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  // With the raw form the caller supplies the all-ones start and the final complement. The
  // register left after 100 bytes goes back in unchanged for the other 900; inverting it in
  // between would break the chain.
  uint32_t reg = 0xFFFFFFFFu;
  reg = Crc32Update(reg, big.data(), 100);
  reg = Crc32Update(reg, big.data() + 100, 900);
  EXPECT_EQ(~reg, Crc32(big.data(), big.size()));
  // No inversion inside Crc32Update: a zero register over zero bytes stays zero.
  const uint8_t zeros[128] = {};
  EXPECT_EQ(Crc32Update(0, zeros, sizeof(zeros)), 0u);
}

// A plain TEST, so it runs once and does not set acceleration.
TEST(Wipe, ClearsEveryByte) {
  uint8_t buf[37];
  std::memset(buf, 0xA5, sizeof(buf));
  // Clears indices 1 to 35. Bytes 0 and 36 are guards that must keep 0xA5, which catches a wipe
  // that is one byte too long at either end.
  SecureWipe(buf + 1, 35);
  EXPECT_EQ(buf[0], 0xA5);
  EXPECT_EQ(buf[36], 0xA5);
  for (int i = 1; i < 36; ++i) EXPECT_EQ(buf[i], 0) << i;
  // A null pointer with length 0 must be accepted; there is nothing to compare, so only a crash
  // would fail here.
  SecureWipe(nullptr, 0);
}

}  // namespace
