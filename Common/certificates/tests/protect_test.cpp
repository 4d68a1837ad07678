// Record protection and the record CRC: block spans, the key setting, the CRC field rules,
// and the whole write/read cycle of a protected record, checked against OpenSSL and zlib.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "cm/protect.h"
#include "kvcrypto/codec.h"
#include "kvtest/kvtest.h"
#include "plat/byteorder.h"
#include "plat/device.h"
#include "plat/errors.h"

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 29 + seed);
  return v;
}

std::vector<uint8_t> KeyBytes(const char* hex) {
  std::vector<uint8_t> k(16);
  EXPECT_TRUE(kvcrypto::HexDecode(hex, k.data(), 16));
  return k;
}

// AES-128-ECB by OpenSSL, the independent reference for what protection must produce.
std::vector<uint8_t> ReferenceEcb(const std::vector<uint8_t>& key, const uint8_t* in, size_t n) {
  std::vector<uint8_t> out(n + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &len, in, int(n));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(len));
  return out;
}

// Bitwise CRC-32 written straight from the definition, independent of the library.
DWORD ReferenceCrc(const uint8_t* p, size_t n) {
  DWORD c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

class RecordProtection : public ::testing::Test {
 protected:
  kvtest::TempDevice device_;
};

TEST_F(RecordProtection, DefaultKeyKnownAnswer) {
  // AES-128 of 00..0F under the default record key, fixed once: records already stored
  // under it stay readable only while this holds.
  auto buf = Pattern(16, 0);
  for (int i = 0; i < 16; ++i) buf[i] = uint8_t(i);
  ASSERT_EQ(ProtectRecord(buf.data(), 16), 0u);
  EXPECT_EQ(kvcrypto::ToHex(buf.data(), 16, false), "cc9f882b8ad356c8b7a5ecb989e52577");
  ASSERT_EQ(UnprotectRecord(buf.data(), 16), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(buf[i], i);
}

TEST_F(RecordProtection, LengthZeroOrNegativeChangesNothing) {
  for (int length : {0, -1, -16, INT32_MIN}) {
    auto buf = Pattern(32);
    EXPECT_EQ(ProtectRecord(buf.data(), length), 0u) << length;
    EXPECT_EQ(buf, Pattern(32)) << length;
    EXPECT_EQ(UnprotectRecord(buf.data(), length), 0u) << length;
    EXPECT_EQ(buf, Pattern(32)) << length;
  }
  EXPECT_EQ(ProtectRecord(nullptr, 0), 0u);
}

// Spans: length 1 encrypts one whole block; 6700 bytes from offset 16 of a certificate
// record touch 419 blocks, bytes 16 to 6719, and nothing else.
TEST_F(RecordProtection, WholeBlocksPastTheLength) {
  const auto key = KeyBytes(CM_RECORD_KEY_DEFAULT);
  struct Case {
    size_t offset;
    int length;
    size_t touched;
  };
  for (Case c : {Case{0, 1, 16}, Case{0, 15, 16}, Case{0, 16, 16}, Case{0, 17, 32},
                 Case{16, 6700, 6704}, Case{16, 604, 608}}) {
    SCOPED_TRACE(c.length);
    const auto plain = Pattern(6732 + 32);
    auto buf = plain;
    ASSERT_EQ(ProtectRecord(buf.data() + c.offset, c.length), 0u);
    EXPECT_EQ(RoundUpToBlock(DWORD(c.length)), c.touched);
    // Exactly the rounded span changed, to the AES-128-ECB of the plain span.
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.offset, plain.begin()));
    EXPECT_TRUE(std::equal(buf.begin() + c.offset + c.touched, buf.end(),
                           plain.begin() + c.offset + c.touched));
    const auto expected = ReferenceEcb(key, plain.data() + c.offset, c.touched);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buf.begin() + c.offset));
    ASSERT_EQ(UnprotectRecord(buf.data() + c.offset, c.length), 0u);
    EXPECT_EQ(buf, plain);
  }
}

TEST(RoundUp, Multiples) {
  EXPECT_EQ(RoundUpToBlock(0), 0u);
  EXPECT_EQ(RoundUpToBlock(1), 16u);
  EXPECT_EQ(RoundUpToBlock(16), 16u);
  EXPECT_EQ(RoundUpToBlock(6700), 6704u);
  EXPECT_EQ(RoundUpToBlock(604), 608u);
}

TEST_F(RecordProtection, KeyComesFromTheDeviceSetting) {
  const char* other = "00112233445566778899AABBCCDDEEFF";
  ASSERT_TRUE(plat::SetDeviceSetting(CM_RECORD_KEY_SETTING, other));
  const auto plain = Pattern(48);
  auto buf = plain;
  ASSERT_EQ(ProtectRecord(buf.data(), 48), 0u);
  EXPECT_EQ(buf, ReferenceEcb(KeyBytes(other), plain.data(), 48));
  ASSERT_EQ(UnprotectRecord(buf.data(), 48), 0u);
  EXPECT_EQ(buf, plain);
}

// A key setting that is not 32 hexadecimal digits is a clear failure that leaves the
// record untouched, never protection under some other key.
TEST_F(RecordProtection, MalformedKeySettingFailsUntouched) {
  for (const char* bad : {"", "5d3f80c41e27b96a0f4c8d2e73a1b65", "5d3f80c41e27b96a0f4c8d2e73a1b6590",
                          "zz3f80c41e27b96a0f4c8d2e73a1b659", "5d3f80c4 1e27b96a0f4c8d2e73a1b659",
                          " 5d3f80c41e27b96a0f4c8d2e73a1b659"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(plat::SetDeviceSetting(CM_RECORD_KEY_SETTING, bad));
    auto buf = Pattern(32);
    SetLastError(0);
    EXPECT_EQ(ProtectRecord(buf.data(), 20), DWORD(ERROR_INVALID_DATA));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
    EXPECT_EQ(UnprotectRecord(buf.data(), 20), DWORD(ERROR_INVALID_DATA));
    EXPECT_EQ(buf, Pattern(32));
    BYTE key[16];
    std::memset(key, 0x77, sizeof(key));
    EXPECT_EQ(LoadRecordProtectionKey(key), FALSE);
    EXPECT_EQ(key[0], 0);
  }
  EXPECT_EQ(ProtectRecord(nullptr, 16), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(RecordCrc, Crc32CheckValueAndReference) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0), 0u);
  const auto data = Pattern(1000);
  for (size_t n : {1u, 7u, 63u, 64u, 65u, 1000u}) {
    EXPECT_EQ(Crc32(data.data(), DWORD(n)), ReferenceCrc(data.data(), n)) << n;
  }
}

TEST(RecordCrc, SetStoresLittleEndianOverTheZeroedField) {
  auto rec = Pattern(636);
  const DWORD crc = SetRecordCrc(rec.data(), 636);
  EXPECT_EQ(plat::LoadLe32(rec.data() + 8), crc);
  auto zeroed = rec;
  plat::StoreLe32(zeroed.data() + 8, 0);
  EXPECT_EQ(crc, ReferenceCrc(zeroed.data(), 636));
  // A length shorter than the field: the CRC covers only those bytes, still stored at 8.
  auto pac = Pattern(636, 7);
  const DWORD crc4 = SetRecordCrc(pac.data(), 4);
  EXPECT_EQ(crc4, ReferenceCrc(pac.data(), 4));
  EXPECT_EQ(plat::LoadLe32(pac.data() + 8), crc4);
}

TEST(RecordCrc, CheckLeavesTheFieldZeroEitherWay) {
  auto rec = Pattern(100);
  SetRecordCrc(rec.data(), 100);
  auto good = rec;
  EXPECT_EQ(CheckRecordCrc(good.data(), 100), TRUE);
  EXPECT_EQ(plat::LoadLe32(good.data() + 8), 0u);

  struct Fault {
    const char* what;
    size_t at;
  };
  for (Fault f : {Fault{"body byte", 50}, Fault{"first byte", 0}, Fault{"crc field", 9},
                  Fault{"last byte", 99}}) {
    auto bad = rec;
    bad[f.at] ^= 0x01;
    EXPECT_EQ(CheckRecordCrc(bad.data(), 100), FALSE) << f.what;
    EXPECT_EQ(plat::LoadLe32(bad.data() + 8), 0u) << f.what;
  }
  // Checked over a different length than it was set with: a mismatch.
  auto other = rec;
  EXPECT_EQ(CheckRecordCrc(other.data(), 99), FALSE);
}

// The cycle of a certificate record (6732 bytes, marker at 12, protected part 16..6715):
// protect when not yet protected, switch the marker, set the CRC over the protected
// bytes; reading checks the CRC and unprotects. It comes back byte for byte but for the
// CRC field, which reads 0.
TEST_F(RecordProtection, ProtectedRecordRoundTrip) {
  constexpr size_t kSize = 6732;
  auto rec = Pattern(kSize);
  plat::StoreLe32(rec.data(), 1);
  plat::StoreLe32(rec.data() + CM_RECORD_CRC_OFFSET, 0);
  plat::StoreLe32(rec.data() + CM_RECORD_MARKER_OFFSET, UCS_PLAIN_MARKER);
  const auto plain = rec;

  ASSERT_NE(plat::LoadLe32(rec.data() + CM_RECORD_MARKER_OFFSET), UCS_PROTECTED_MARKER);
  ASSERT_EQ(ProtectRecord(rec.data() + 16, 6700), 0u);
  plat::StoreLe32(rec.data() + CM_RECORD_MARKER_OFFSET, UCS_PROTECTED_MARKER);
  const DWORD crc = SetRecordCrc(rec.data(), kSize);

  // What is written: bytes 16..6719 differ from the plain content, the CRC matches.
  size_t same = 0;
  for (size_t i = 16; i < 6720; ++i) same += rec[i] == plain[i];
  EXPECT_LT(same, 6704u / 64);
  EXPECT_TRUE(std::equal(rec.begin() + 6720, rec.end(), plain.begin() + 6720));
  auto zeroed = rec;
  plat::StoreLe32(zeroed.data() + 8, 0);
  EXPECT_EQ(crc, ReferenceCrc(zeroed.data(), kSize));

  ASSERT_EQ(CheckRecordCrc(rec.data(), kSize), TRUE);
  ASSERT_EQ(plat::LoadLe32(rec.data() + CM_RECORD_MARKER_OFFSET), UCS_PROTECTED_MARKER);
  ASSERT_EQ(UnprotectRecord(rec.data() + 16, 6700), 0u);
  plat::StoreLe32(rec.data() + CM_RECORD_MARKER_OFFSET, UCS_PLAIN_MARKER);
  EXPECT_EQ(rec, plain);
}

TEST_F(RecordProtection, ThreadsOnSeparateBuffers) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 25; ++round) {
        auto buf = Pattern(640, uint8_t(t + round));
        const auto plain = buf;
        ProtectRecord(buf.data(), 630);
        if (buf == plain) ++failures[t];
        UnprotectRecord(buf.data(), 630);
        if (buf != plain) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace

// A record protected by another process of the device, with a key set on the device,
// is read here: every program takes the key from the same setting.
KV_CHILD(protect_to_file) {
  auto rec = Pattern(64, 3);
  if (ProtectRecord(rec.data() + 16, 40) != 0) return 2;
  std::ofstream(plat::DeviceRoot() / "record.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(rec.data()), std::streamsize(rec.size()));
  return 0;
}

namespace {

TEST_F(RecordProtection, AnotherProcessUsesTheSameKey) {
  ASSERT_TRUE(plat::SetDeviceSetting(CM_RECORD_KEY_SETTING, "0f0e0d0c0b0a09080706050403020100"));
  ASSERT_EQ(kvtest::RunChild("protect_to_file"), 0);
  std::vector<uint8_t> rec(64);
  std::ifstream(plat::DeviceRoot() / "record.bin", std::ios::binary)
      .read(reinterpret_cast<char*>(rec.data()), 64);
  EXPECT_NE(rec, Pattern(64, 3));
  ASSERT_EQ(UnprotectRecord(rec.data() + 16, 40), 0u);
  EXPECT_EQ(rec, Pattern(64, 3));
}

}  // namespace
