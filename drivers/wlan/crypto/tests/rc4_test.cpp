// RC4 over the WEP seed, the cache of key schedules (its layout, buckets and eviction) and
// the WEP-style decryption of key texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvcrypto/crc32.h"
#include "kvcrypto/rc4.h"
#include "talvex/crypto.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Keystream(const uint8_t vector[3], const Bytes& key, size_t n) {
  Rc4State s;
  Rc4Setup(&s, key.size(), key.data(), vector);
  Bytes out(n);
  for (auto& b : out) b = Rc4NextByte(&s);
  return out;
}

// RFC 6229: the seed vector + key is the RFC's key.
TEST(DriverRc4, Rfc6229KeystreamsFromTheWepSeed) {
  const uint8_t vector[3] = {0x01, 0x02, 0x03};
  struct Case {
    Bytes key;
    Bytes first16;
  } cases[] = {
      {{0x04, 0x05}, {0xb2, 0x39, 0x63, 0x05, 0xf0, 0x3d, 0xc0, 0x27, 0xcc, 0xc3, 0x52, 0x4a, 0x0a, 0x11, 0x18, 0xa8}},
      {{0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10},
       {0x9a, 0xc7, 0xcc, 0x9a, 0x60, 0x9d, 0x1e, 0xf7, 0xb2, 0x93, 0x28, 0x99, 0xcd, 0xe4, 0x1b, 0x97}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.size());
    EXPECT_EQ(Keystream(vector, c.key, 16), c.first16);
  }
  Rc4State s;
  Rc4Setup(&s, 2, cases[0].key.data(), vector);
  EXPECT_EQ(s.KeyLength, 2);
  EXPECT_EQ(std::memcmp(s.Vector, vector, 3), 0);
  EXPECT_EQ(s.I, 0);
  EXPECT_EQ(s.J, 0);
}

TEST(DriverRc4Cache, LayoutOfTheCardsBlock) {
  alignas(8) uint8_t block[kRc4CacheCardBytes];
  std::memset(block, 0xEE, sizeof block);
  ASSERT_EQ(Rc4CacheInit(block, sizeof block), 9);
  uint32_t bucketsAt;
  uint16_t buckets, entries;
  std::memcpy(&bucketsAt, block + 8, 4);
  std::memcpy(&buckets, block + 12, 2);
  std::memcpy(&entries, block + 14, 2);
  EXPECT_EQ(bucketsAt, 1040u + 9 * 296);
  EXPECT_EQ(buckets, 36);
  EXPECT_EQ(entries, 9);
  uint32_t table[256];
  Crc32BuildTable(table);
  EXPECT_EQ(std::memcmp(block + 16, table, sizeof table), 0);
  EXPECT_EQ(Rc4CacheCrcTable(block), reinterpret_cast<const uint32_t*>(block + 16));
  // Every bucket starts empty (its head links to itself); nothing is written past them.
  for (uint32_t k = 0; k < 36; ++k) {
    uint32_t head[2];
    std::memcpy(head, block + bucketsAt + 8 * k, 8);
    EXPECT_EQ(head[0], bucketsAt + 8 * k);
    EXPECT_EQ(head[1], bucketsAt + 8 * k);
  }
  for (size_t at = bucketsAt + 36 * 8; at < sizeof block; ++at) EXPECT_EQ(block[at], 0xEE);

  struct Size {
    size_t bytes;
    int entries;
  } sizes[] = {{1039, 0}, {1040 + 327, 0}, {1040 + 328, 1}, {1040 + 10 * 328, 10}, {1040 + 300 * 328, 255}};
  std::vector<uint8_t> big(1040 + 300 * 328 + 8);
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.bytes);
    EXPECT_EQ(Rc4CacheInit(big.data(), s.bytes), s.entries);
  }
  EXPECT_EQ(Rc4CacheInit(big.data() + 1, 4000), 0) << "unaligned memory";
}

TEST(DriverRc4Cache, BucketNumbers) {
  struct Case {
    Bytes key;
    uint8_t vector[3];
    uint16_t buckets;
    uint16_t bucket;
  } cases[] = {
      // Key bytes from the last, XORed into bytes 0, 1, 0, ...: 0x0607; plus 0x30, 0x20, 0x10.
      {{0x01, 0x02, 0x03, 0x04, 0x05}, {0x10, 0x20, 0x30}, 36, 1639 % 36},
      // The sum wraps at 65536: 0xFFFF + 3 * 0xFF = 764.
      {{0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, 36, 764 % 36},
      {{0xAB}, {0x00, 0x00, 0x01}, 36, (0xAB + 1) % 36},
      {{}, {0x01, 0x02, 0x03}, 4, 6 % 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bucket);
    EXPECT_EQ(Rc4CacheBucket(c.key.size(), c.key.data(), c.vector, c.buckets), c.bucket);
  }
}

TEST(DriverRc4Cache, HitsMissesAndTheLeastRecentlyUsedGoesFirst) {
  alignas(8) uint8_t block[kRc4CacheCardBytes];
  ASSERT_EQ(Rc4CacheInit(block, sizeof block), 9);
  auto vectorOf = [](int n, uint8_t v[3]) {
    v[0] = uint8_t(n);
    v[1] = 0x42;
    v[2] = uint8_t(n * 3);
  };
  const Bytes key = {1, 2, 3, 4, 5};
  auto lookup = [&](int n) {
    uint8_t v[3];
    vectorOf(n, v);
    Rc4State got;
    int hit = Rc4CacheLookup(block, key.size(), key.data(), v, &got);
    // Whatever the cache did, the copy is the fresh schedule of the pair.
    Rc4State fresh;
    Rc4Setup(&fresh, key.size(), key.data(), v);
    EXPECT_EQ(std::memcmp(&got, &fresh, sizeof got), 0) << "pair " << n;
    return hit;
  };
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(lookup(n), 0) << n;
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(lookup(n), 1) << n;
  EXPECT_EQ(lookup(1), 1);   // pair 2 is now the least recently used
  EXPECT_EQ(lookup(10), 0);  // and makes room for pair 10
  EXPECT_EQ(lookup(2), 0);   // gone; it takes pair 3's entry
  EXPECT_EQ(lookup(3), 0);
  for (int n : {1, 10, 2, 3, 5, 6, 7, 8, 9}) EXPECT_EQ(lookup(n), 1) << n;
  // A different key with the same vector is another pair.
  uint8_t v[3];
  vectorOf(1, v);
  const Bytes other = {1, 2, 3, 4, 6};
  Rc4State s;
  EXPECT_EQ(Rc4CacheLookup(block, other.size(), other.data(), v, &s), 0);
  // Running the copy does not advance the cached schedule.
  for (int k = 0; k < 10; ++k) Rc4NextByte(&s);
  Rc4State again;
  EXPECT_EQ(Rc4CacheLookup(block, other.size(), other.data(), v, &again), 1);
  EXPECT_EQ(again.I, 0);
  EXPECT_EQ(again.J, 0);
}

// A key text enciphered as WEP does it: data then its check value, under RC4 of vector + key.
Bytes Encipher(const uint8_t vector[3], const Bytes& key, const Bytes& data, uint32_t check) {
  Bytes plain = data;
  for (int k = 0; k < 4; ++k) plain.push_back(uint8_t(check >> (8 * k)));
  Bytes seed(vector, vector + 3);
  seed.insert(seed.end(), key.begin(), key.end());
  kvcrypto::Rc4 rc4(seed.data(), seed.size());
  Bytes out(plain.size());
  rc4.Process(plain.data(), out.data(), plain.size());
  return out;
}

TEST(DriverWep, DecryptChecksTheValueInEitherCrcConvention) {
  alignas(8) uint8_t block[kRc4CacheCardBytes];
  ASSERT_EQ(Rc4CacheInit(block, sizeof block), 9);
  const uint8_t vector[3] = {0xA1, 0xB2, 0xC3};
  const Bytes key = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0};
  const Bytes data = {'s', 'e', 'c', 'r', 'e', 't', ' ', 'k', 'e', 'y', ' ', 't', 'e', 'x', 't'};
  struct Convention {
    const char* name;
    uint32_t start;
    uint32_t check;  // the check value the sender wrote
  } conventions[] = {
      // The key-text scrambler's: a CRC started at 0, complemented.
      {"from 0", 0, ~kvcrypto::Crc32Update(0, data.data(), data.size())},
      // IEEE 802.3's: started at 0xFFFFFFFF, complemented (the standard CRC-32).
      {"IEEE", 0xFFFFFFFF, kvcrypto::Crc32(data.data(), data.size())},
  };
  for (const Convention& c : conventions) {
    SCOPED_TRACE(c.name);
    Bytes in = Encipher(vector, key, data, c.check);
    Bytes out(data.size());
    uint32_t crc = c.start;
    EXPECT_EQ(WepStyleDecrypt(block, key.size(), key.data(), vector, in.size(), in.data(), out.data(), &crc, true), 1);
    EXPECT_EQ(out, data);
    EXPECT_EQ(crc, c.check);
    // The other convention's start value fails the check.
    crc = c.start ^ 0xFFFFFFFF;
    EXPECT_EQ(WepStyleDecrypt(block, key.size(), key.data(), vector, in.size(), in.data(), out.data(), &crc, true), 0);
    // So does any changed byte, of the data or of the check value.
    for (size_t at : {size_t(0), data.size() - 1, data.size(), in.size() - 1}) {
      Bytes bad = in;
      bad[at] ^= 0x01;
      crc = c.start;
      EXPECT_EQ(WepStyleDecrypt(block, key.size(), key.data(), vector, bad.size(), bad.data(), out.data(), &crc, true),
                0)
          << "byte " << at;
    }
  }
  // Without a check value: the data is deciphered, the CRC runs on, the answer is 1.
  Bytes in = Encipher(vector, key, data, 0);
  Bytes out(in.size());
  uint32_t crc = 0;
  EXPECT_EQ(WepStyleDecrypt(block, key.size(), key.data(), vector, data.size(), in.data(), out.data(), &crc, false), 1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + data.size()), data);
  EXPECT_EQ(crc, kvcrypto::Crc32Update(0, data.data(), data.size()));
  // Refused: no key, a key past 16 bytes, a check value that does not fit.
  const Bytes longKey(17, 1);
  EXPECT_EQ(WepStyleDecrypt(block, 0, key.data(), vector, in.size(), in.data(), out.data(), &crc, true), 0);
  EXPECT_EQ(
      WepStyleDecrypt(block, longKey.size(), longKey.data(), vector, in.size(), in.data(), out.data(), &crc, true), 0);
  EXPECT_EQ(WepStyleDecrypt(block, key.size(), key.data(), vector, 3, in.data(), out.data(), &crc, true), 0);
}

}  // namespace
