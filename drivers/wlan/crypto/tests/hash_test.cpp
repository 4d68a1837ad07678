// SHA-256, HMAC-SHA-256, the "PTKName" derivation, MD5 and CRC-32 of the miniport against
// published vectors and OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "talvex/crypto.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits for each byte. An odd digit at the end is dropped, and std::stoul throws on a
// pair that does not start with a hex digit.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The digits are lower case because the results are compared as text with the lower-case vectors
// below.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Hashes data in calls of at most piece bytes, the last one shorter if needed. Empty data makes no
// Sha256Input call at all, so the result then comes from a context that was only reset. A piece of
// 0 would never end the loop.
std::string Sha256Hex(const Bytes& data, size_t piece) {
  Sha256Context ctx;
  EXPECT_EQ(Sha256Reset(&ctx), kShaSuccess);
  for (size_t at = 0; at < data.size(); at += piece)
    EXPECT_EQ(Sha256Input(&ctx, data.data() + at, std::min(piece, data.size() - at)), kShaSuccess);
  uint8_t out[32];
  EXPECT_EQ(Sha256Result(&ctx, out), kShaSuccess);
  return Hex(out, 32);
}

TEST(DriverSha256, FipsVectorsInAnyPieces) {
  struct Case {
    Bytes data;
    const char* digest;
  } cases[] = {
      {Text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // The sizes around 64 reach the different paths of Sha256Input: 63 keeps leaving a part block
    // to be topped up, 64 goes straight from the caller's memory, and 65 leaves one byte over, so
    // that later calls do both. The largest size gives each message in a single call.
    for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(1000000)}) {
      // Spares the long message a million one-byte calls; the short messages still cover that
      // size.
      if (c.data.size() > 100000 && piece == 1) continue;
      SCOPED_TRACE(testing::Message() << c.data.size() << " bytes in pieces of " << piece);
      EXPECT_EQ(Sha256Hex(c.data, piece), c.digest);
    }
  }
}

TEST(DriverSha256, TheResultIsTakenOnceAndInputAfterItIsRefusedForGood) {
  Sha256Context ctx;
  ASSERT_EQ(Sha256Reset(&ctx), kShaSuccess);
  const Bytes abc = Text("abc");
  ASSERT_EQ(Sha256Input(&ctx, abc.data(), abc.size()), kShaSuccess);
  uint8_t first[32], second[32];
  ASSERT_EQ(Sha256Result(&ctx, first), kShaSuccess);
  // The second call must read the finished hash again, not pad it a second time.
  ASSERT_EQ(Sha256Result(&ctx, second), kShaSuccess);
  EXPECT_EQ(Hex(first, 32), Hex(second, 32));
  EXPECT_EQ(Sha256Input(&ctx, abc.data(), abc.size()), kShaStateError);
  // Repeated because the first refusal comes from the finished state and this one from the error
  // stored by it.
  EXPECT_EQ(Sha256Input(&ctx, abc.data(), abc.size()), kShaStateError);
  // Even the digest that could be read before is withheld once the error is stored.
  EXPECT_EQ(Sha256Result(&ctx, second), kShaStateError);
  // Null arguments.
  EXPECT_EQ(Sha256Reset(nullptr), kShaNull);
  EXPECT_EQ(Sha256Input(nullptr, abc.data(), 3), kShaNull);
  // Clears the stored error; otherwise the null input below would answer kShaStateError, as that
  // is what a corrupted context returns for input with a valid pointer and what Sha256Result
  // returns.
  ASSERT_EQ(Sha256Reset(&ctx), kShaSuccess);
  EXPECT_EQ(Sha256Input(&ctx, nullptr, 3), kShaNull);
  EXPECT_EQ(Sha256Result(&ctx, nullptr), kShaNull);
  EXPECT_EQ(HmacSha256Reset(nullptr, abc.data(), 3), kShaNull);
}

// The keys of 4, 20 and 25 bytes are filled up with zeros to the block, while those of 131 bytes
// are hashed down to 32 first. The last message is also longer than a block, so the inner hash
// runs over several.
TEST(DriverHmacSha256, Rfc4231Vectors) {
  struct Case {
    Bytes key;
    Bytes data;
    const char* mac;
  } cases[] = {
      {Bytes(20, 0x0b), Text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Text("Jefe"), Text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(131, 0xaa), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa),
       Text("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
            "be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mac);
    uint8_t out[32];
    ASSERT_EQ(HmacSha256(c.data.data(), c.data.size(), c.key.data(), c.key.size(), out), 0);
    EXPECT_EQ(Hex(out, 32), c.mac);
  }
}

// The derived station key for keys around the block size, against OpenSSL's HMAC.
TEST(DriverHmacSha256, PtkNameMatchesOpenSsl) {
  // 64 is the longest key used as it is and 65 the shortest that is hashed first, so an error of
  // one in that limit shows here.
  for (size_t keyLength : {16u, 32u, 64u, 65u, 80u}) {
    SCOPED_TRACE(keyLength);
    Bytes key(keyLength);
    // Gives every position its own value, so swapped or dropped key bytes change the MAC. The
    // values wrap at 256: i = 36 gives 255 and i = 37 gives 6.
    for (size_t i = 0; i < keyLength; ++i) key[i] = uint8_t(i * 7 + 3);
    unsigned char expected[32];
    unsigned int expectedLength = 0;
    // The length 7 leaves out the literal's terminating zero, as the driver's own label does.
    ASSERT_NE(HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>("PTKName"), 7,
                   expected, &expectedLength),
              nullptr);
    uint8_t full[32], derived[16];
    ASSERT_EQ(HmacSha256(reinterpret_cast<const uint8_t*>("PTKName"), 7, key.data(), key.size(), full), 0);
    EXPECT_EQ(Hex(full, 32), Hex(expected, 32));
    // Checked apart from the full MAC: the derived name must be its first 16 bytes, not the last.
    ASSERT_EQ(DerivePtkName(key.data(), key.size(), derived), 0);
    EXPECT_EQ(Hex(derived, 16), Hex(expected, 16));
  }
}

// The 62-character text leaves too little room in its block for the padding and the 8 length
// bytes, so a second block is needed; the 80-character one fills a block and starts another.
TEST(DriverMd5, Rfc1321SuiteInPieces) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    // 7 does not divide 64, so a piece straddles the block boundary in the longest text; 100
    // exceeds every text and gives it in one call.
    for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(100)}) {
      SCOPED_TRACE(testing::Message() << '"' << c.text << "\" in pieces of " << piece);
      Md5Context ctx{};
      // The start words are copied in by hand, and the braces above set the rest of the context to
      // zero.
      std::copy(std::begin(kMd5StartWords), std::end(kMd5StartWords), ctx.State);
      const Bytes data = Text(c.text);
      for (size_t at = 0; at < data.size(); at += piece)
        Md5Update(&ctx, data.data() + at, std::min(piece, data.size() - at));
      uint8_t out[16];
      Md5Final(out, &ctx);
      EXPECT_EQ(Hex(out, 16), c.digest);
      // An all-zero context to compare with: after Md5Final neither state nor message bytes may
      // remain.
      const Md5Context wiped{};
      EXPECT_EQ(std::memcmp(&ctx, &wiped, sizeof ctx), 0) << "the context is wiped";
    }
  }
}

TEST(DriverCrc32, TableAndBothConventions) {
  uint32_t table[256];
  Crc32BuildTable(table);
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 0x77073096u);
  // Index 128 has only its top bit set. Seven shifts bring it down to bit 0, and the eighth shifts
  // it out and leaves just the reflected polynomial.
  EXPECT_EQ(table[128], 0xEDB88320u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
  const Bytes abc = Text("abc");
  // Crc32Update inverts nothing itself, so the caller passes the all-ones start and complements
  // the result.
  EXPECT_EQ(~Crc32Update(table, 0xFFFFFFFF, abc.data(), abc.size()), 0x352441C2u);
  const Bytes check = Text("123456789");
  EXPECT_EQ(~Crc32Update(table, 0xFFFFFFFF, check.data(), check.size()), 0xCBF43926u);
  // From 0 without inversion: the register as it stands, and a run in two pieces is one run.
  const uint32_t whole = Crc32Update(table, 0, check.data(), check.size());
  EXPECT_EQ(whole, 0x2DFD2D88u);
  // The first call's return value is the second one's start, so 4 and 5 bytes must equal 9 at
  // once.
  EXPECT_EQ(Crc32Update(table, Crc32Update(table, 0, check.data(), 4), check.data() + 4, 5), whole);
  // With no bytes the register comes back unchanged.
  EXPECT_EQ(Crc32Update(table, 0x1234, check.data(), 0), 0x1234u);
}

}  // namespace
