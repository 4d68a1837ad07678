// AES-128: key schedule, the table-driven portable cipher, and the choice between it and
// the processor's AES instructions.
#include "kvcrypto/aes.h"

#include <cstring>

#include "aes_tables.h"
#include "internal.h"
#include "kvcrypto/wipe.h"
#include "plat/byteorder.h"

namespace kvcrypto {

using detail::kAes;
using plat::LoadBe32;
using plat::StoreBe32;

namespace {

// Passes each of the four bytes through the S-box and leaves it in its position; the rotation the
// key schedule also needs is done by the caller.
uint32_t SubWord(uint32_t w) {
  return (uint32_t(kAes.sbox[w >> 24]) << 24) | (uint32_t(kAes.sbox[(w >> 16) & 0xff]) << 16) |
         (uint32_t(kAes.sbox[(w >> 8) & 0xff]) << 8) | kAes.sbox[w & 0xff];
}

// InvMixColumns of one column, through the decryption tables (td[k][sbox[b]] is the
// InvMixColumns contribution of byte b).
uint32_t InvMixColumn(uint32_t w) {
  return kAes.td[0][kAes.sbox[w >> 24]] ^ kAes.td[1][kAes.sbox[(w >> 16) & 0xff]] ^
         kAes.td[2][kAes.sbox[(w >> 8) & 0xff]] ^ kAes.td[3][kAes.sbox[w & 0xff]];
}

// The state is four big-endian column words, and rk points to all 176 bytes of the schedule. Each
// te lookup does SubBytes and MixColumns for one byte, and the choice of source word does
// ShiftRows: row n of column c comes from column c + n modulo 4, so t1 reads s1, s2, s3, s0. The
// whole input is loaded before the first store, so in and out may be the same block.
void EncryptPortable(const uint8_t* rk, const uint8_t in[16], uint8_t out[16]) {
  const auto& te = kAes.te;
  uint32_t s0 = LoadBe32(in) ^ LoadBe32(rk), s1 = LoadBe32(in + 4) ^ LoadBe32(rk + 4);
  uint32_t s2 = LoadBe32(in + 8) ^ LoadBe32(rk + 8), s3 = LoadBe32(in + 12) ^ LoadBe32(rk + 12);
  for (int r = 1; r < 10; ++r) {
    const uint8_t* k = rk + 16 * r;
    const uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xff] ^ te[2][(s2 >> 8) & 0xff] ^
                        te[3][s3 & 0xff] ^ LoadBe32(k);
    const uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xff] ^ te[2][(s3 >> 8) & 0xff] ^
                        te[3][s0 & 0xff] ^ LoadBe32(k + 4);
    const uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xff] ^ te[2][(s0 >> 8) & 0xff] ^
                        te[3][s1 & 0xff] ^ LoadBe32(k + 8);
    const uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xff] ^ te[2][(s1 >> 8) & 0xff] ^
                        te[3][s2 & 0xff] ^ LoadBe32(k + 12);
    // Each new column depends on all four old ones, so the state is replaced only once t0 to t3
    // are complete.
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // The tenth round has no MixColumns, so it takes plain S-box bytes instead of te and the last
  // round key, at 10 * 16 = 160.
  const auto& sb = kAes.sbox;
  const uint8_t* k = rk + 160;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (uint32_t(sb[a >> 24]) << 24) | (uint32_t(sb[(b >> 16) & 0xff]) << 16) |
           (uint32_t(sb[(c >> 8) & 0xff]) << 8) | sb[d & 0xff];
  };
  StoreBe32(out, last(s0, s1, s2, s3) ^ LoadBe32(k));
  StoreBe32(out + 4, last(s1, s2, s3, s0) ^ LoadBe32(k + 4));
  StoreBe32(out + 8, last(s2, s3, s0, s1) ^ LoadBe32(k + 8));
  StoreBe32(out + 12, last(s3, s0, s1, s2) ^ LoadBe32(k + 12));
}

// Mirrors EncryptPortable with rows shifted the other way: row n of column c comes from column c -
// n modulo 4, so t0 reads s0, s3, s2, s1. rk must be the dec_ schedule, which is already in order
// of use and so is walked forwards.
void DecryptPortable(const uint8_t* rk, const uint8_t in[16], uint8_t out[16]) {
  const auto& td = kAes.td;
  uint32_t s0 = LoadBe32(in) ^ LoadBe32(rk), s1 = LoadBe32(in + 4) ^ LoadBe32(rk + 4);
  uint32_t s2 = LoadBe32(in + 8) ^ LoadBe32(rk + 8), s3 = LoadBe32(in + 12) ^ LoadBe32(rk + 12);
  for (int r = 1; r < 10; ++r) {
    const uint8_t* k = rk + 16 * r;
    const uint32_t t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xff] ^ td[2][(s2 >> 8) & 0xff] ^
                        td[3][s1 & 0xff] ^ LoadBe32(k);
    const uint32_t t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xff] ^ td[2][(s3 >> 8) & 0xff] ^
                        td[3][s2 & 0xff] ^ LoadBe32(k + 4);
    const uint32_t t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xff] ^ td[2][(s0 >> 8) & 0xff] ^
                        td[3][s3 & 0xff] ^ LoadBe32(k + 8);
    const uint32_t t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xff] ^ td[2][(s1 >> 8) & 0xff] ^
                        td[3][s0 & 0xff] ^ LoadBe32(k + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // The last round has no InvMixColumns, hence the bare inverse S-box.
  const auto& ib = kAes.inv;
  const uint8_t* k = rk + 160;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (uint32_t(ib[a >> 24]) << 24) | (uint32_t(ib[(b >> 16) & 0xff]) << 16) |
           (uint32_t(ib[(c >> 8) & 0xff]) << 8) | ib[d & 0xff];
  };
  StoreBe32(out, last(s0, s3, s2, s1) ^ LoadBe32(k));
  StoreBe32(out + 4, last(s1, s0, s3, s2) ^ LoadBe32(k + 4));
  StoreBe32(out + 8, last(s2, s1, s0, s3) ^ LoadBe32(k + 8));
  StoreBe32(out + 12, last(s3, s2, s1, s0) ^ LoadBe32(k + 12));
}

void Xor16(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) dst[i] = uint8_t(a[i] ^ b[i]);
}

}  // namespace

Aes128::Aes128(const uint8_t key[16]) {
  uint32_t w[44];
  for (int i = 0; i < 4; ++i) w[i] = LoadBe32(key + 4 * i);
  uint8_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    uint32_t t = w[i - 1];
    if (i % 4 == 0) {
      // Every fourth word is rotated left by one byte, substituted and given the round constant in
      // its top byte. This happens for i = 4, 8, ... 40, with constants 1, 2, 4 and so on up to
      // 0x80, then 0x1b and 0x36.
      t = SubWord((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
      rcon = detail::AesXtime(rcon);
    }
    w[i] = w[i - 4] ^ t;
  }
  for (int i = 0; i < 44; ++i) StoreBe32(enc_ + 4 * i, w[i]);
  // Equivalent inverse cipher: round keys in reverse order, the inner ones passed through
  // InvMixColumns (the form both the tables and the AESDEC instruction expect).
  for (int r = 0; r <= 10; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Round 0 of decryption takes w[40..43], the last encryption key, and round 10 takes
      // w[0..3], the cipher key itself.
      uint32_t v = w[4 * (10 - r) + c];
      if (r != 0 && r != 10) v = InvMixColumn(v);
      StoreBe32(dec_ + 16 * r + 4 * c, v);
    }
  }
  // w holds the raw key in its first four words and the rest of the schedule after it, so it must
  // not stay behind on the stack.
  SecureWipe(w, sizeof(w));
}

Aes128::~Aes128() {
  SecureWipe(enc_, sizeof(enc_));
  SecureWipe(dec_, sizeof(dec_));
}

// One block of ECB, so the choice of instructions or tables is made there; 16 always passes the
// length check, and the result can be ignored.
void Aes128::EncryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  EncryptEcb(in, out, 16);
}

void Aes128::DecryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  DecryptEcb(in, out, 16);
}

bool Aes128::EncryptEcb(const uint8_t* in, uint8_t* out, size_t len) const {
  // Checked before anything is written, so a refused call leaves out untouched. A length of 0
  // passes and answers true.
  if (len % 16 != 0) return false;
#if KVCRYPTO_X86
  // Asked on every call and not stored in the object; both forms read the same enc_.
  if (detail::UseAesNi()) {
    detail::AesNiEncryptEcb(enc_, in, out, len / 16);
    return true;
  }
#endif
  for (size_t off = 0; off < len; off += 16) EncryptPortable(enc_, in + off, out + off);
  return true;
}

bool Aes128::DecryptEcb(const uint8_t* in, uint8_t* out, size_t len) const {
  if (len % 16 != 0) return false;
#if KVCRYPTO_X86
  if (detail::UseAesNi()) {
    detail::AesNiDecryptEcb(dec_, in, out, len / 16);
    return true;
  }
#endif
  for (size_t off = 0; off < len; off += 16) DecryptPortable(dec_, in + off, out + off);
  return true;
}

bool Aes128::EncryptCbc(const uint8_t iv[16], const uint8_t* in, uint8_t* out,
                        size_t len) const {
  if (len % 16 != 0) return false;
#if KVCRYPTO_X86
  if (detail::UseAesNi()) {
    detail::AesNiEncryptCbc(enc_, iv, in, out, len / 16);
    return true;
  }
#endif
  uint8_t chain[16];
  // The chaining value lives in a local copy, so iv is not changed. To continue a message in
  // another call, the caller passes the last ciphertext block as the next iv.
  std::memcpy(chain, iv, 16);
  for (size_t off = 0; off < len; off += 16) {
    uint8_t x[16];
    Xor16(x, in + off, chain);
    EncryptPortable(enc_, x, out + off);
    std::memcpy(chain, out + off, 16);
  }
  return true;
}

bool Aes128::DecryptCbc(const uint8_t iv[16], const uint8_t* in, uint8_t* out,
                        size_t len) const {
  if (len % 16 != 0) return false;
#if KVCRYPTO_X86
  if (detail::UseAesNi()) {
    detail::AesNiDecryptCbc(dec_, iv, in, out, len / 16);
    return true;
  }
#endif
  uint8_t chain[16];
  std::memcpy(chain, iv, 16);
  for (size_t off = 0; off < len; off += 16) {
    uint8_t c[16], p[16];
    std::memcpy(c, in + off, 16);  // in may be out
    DecryptPortable(dec_, c, p);
    Xor16(out + off, p, chain);
    // The next block is XORed with this ciphertext, taken from the copy because out may already
    // have overwritten it in place.
    std::memcpy(chain, c, 16);
  }
  return true;
}

}  // namespace kvcrypto
