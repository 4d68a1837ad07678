// SHA-1: the portable compression function, the run-time choice of implementation and the
// streaming interface.
#include "kvcrypto/sha1.h"

#include "internal.h"
#include "kvcrypto/wipe.h"
#include "plat/byteorder.h"

namespace kvcrypto {
namespace detail {

void Sha1CompressPortable(uint32_t state[5], const uint8_t* blocks, size_t nblocks) {
  for (; nblocks != 0; --nblocks, blocks += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = plat::LoadBe32(blocks + 4 * i);
    // Extends the 16 message words to 80. For example w[16] is w[13] ^ w[8] ^ w[2] ^ w[0], rotated
    // left by one.
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        // Bitwise majority: a result bit is set when at least two of b, c and d have it set.
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      // t must be complete before the shifts below, because they overwrite e first and then each
      // word that fed it.
      const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = t;
    }
    // The working words are added to the state they started from, so the next block continues from
    // both.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

CompressFn SelectSha1Compress() {
#if KVCRYPTO_X86
  // The choice is made afresh on every call, so turning acceleration off affects the next Update
  // or Final, even in the middle of a message. Both forms therefore have to keep state in the same
  // word order.
  if (UseShaNi()) return Sha1CompressShaNi;
#endif
  return Sha1CompressPortable;
}

}  // namespace detail

Sha1::Sha1() { Reset(); }

// Covers the chaining words, the buffered input and the counters in one go.
Sha1::~Sha1() { SecureWipe(this, sizeof(*this)); }

void Sha1::Reset() {
  h_[0] = 0x67452301;
  h_[1] = 0xEFCDAB89;
  h_[2] = 0x98BADCFE;
  h_[3] = 0x10325476;
  h_[4] = 0xC3D2E1F0;
  total_ = 0;
  used_ = 0;
}

void Sha1::Update(const void* data, size_t len) {
  detail::HashUpdate(detail::SelectSha1Compress(), h_, buf_, &used_, &total_,
                     static_cast<const uint8_t*>(data), len);
}

void Sha1::Final(uint8_t out[20]) {
  // After padding, h_ holds the digest words; true selects the big-endian length that SHA-1 uses.
  detail::HashPad(detail::SelectSha1Compress(), h_, buf_, used_, total_, true);
  for (int i = 0; i < 5; ++i) plat::StoreBe32(out + 4 * i, h_[i]);
  // Reset leaves buf_ alone, so the message bytes in it are cleared here.
  SecureWipe(buf_, sizeof(buf_));
  Reset();
}

void Sha1Digest(const void* data, size_t len, uint8_t out[20]) {
  Sha1 h;
  h.Update(data, len);
  h.Final(out);
}

}  // namespace kvcrypto
