// AES S-boxes and round tables, computed at compile time from the field arithmetic.
#pragma once

#include <cstdint>

namespace kvcrypto::detail {

// sbox and inv undo each other. te[k] and td[k] hold the words of te[0] and td[0] rotated right by
// 8*k bits.
struct AesTables {
  uint8_t sbox[256];
  uint8_t inv[256];
  uint32_t te[4][256];  // SubBytes + MixColumns, one table per byte position
  uint32_t td[4][256];  // InvSubBytes + InvMixColumns
};

// Multiplies by x in the AES field: 0x80 shifts out to 0x100 and is reduced to 0x1b.
constexpr uint8_t AesXtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Shift-and-add product: a doubles for each bit of b, so b = 3 gives a ^ AesXtime(a).
constexpr uint8_t AesMul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  while (b != 0) {
    if (b & 1) p ^= a;
    a = AesXtime(a);
    b >>= 1;
  }
  return p;
}

constexpr AesTables MakeAesTables() {
  AesTables t{};
  for (int x = 0; x < 256; ++x) {
    // Multiplicative inverse as x^254.
    uint8_t inv = 0;
    if (x != 0) {
      uint8_t r = 1, base = uint8_t(x);
      // Square-and-multiply over the bits of 254. Zero has no inverse and stays 0, which makes
      // sbox[0] 0x63.
      for (int e = 254; e != 0; e >>= 1) {
        if (e & 1) r = AesMul(r, base);
        base = AesMul(base, base);
      }
      inv = r;
    }
    uint8_t s = inv;
    for (int k = 1; k <= 4; ++k) s ^= uint8_t((inv << k) | (inv >> (8 - k)));
    s ^= 0x63;
    t.sbox[x] = s;
    t.inv[s] = uint8_t(x);
  }
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = t.sbox[x];
    // Column multiples 2, 1, 1, 3 from the top byte down: s = 0x63 gives 0xc66363a5.
    const uint32_t e = (uint32_t(AesMul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) |
                       AesMul(s, 3);
    const uint8_t i = t.inv[x];
    const uint32_t d = (uint32_t(AesMul(i, 14)) << 24) | (uint32_t(AesMul(i, 9)) << 16) |
                       (uint32_t(AesMul(i, 13)) << 8) | AesMul(i, 11);
    for (int k = 0; k < 4; ++k) {
      // k = 0 is separate because a shift by 32 is undefined and would not compile in a constant
      // expression.
      t.te[k][x] = k == 0 ? e : (e >> (8 * k)) | (e << (32 - 8 * k));
      t.td[k][x] = k == 0 ? d : (d >> (8 * k)) | (d << (32 - 8 * k));
    }
  }
  return t;
}

inline constexpr AesTables kAes = MakeAesTables();

}  // namespace kvcrypto::detail
