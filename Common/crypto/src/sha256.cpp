// SHA-256: the portable compression function, the run-time choice of implementation and
// the streaming interface.
#include "kvcrypto/sha256.h"

#include "internal.h"
#include "kvcrypto/wipe.h"
#include "plat/byteorder.h"
#include "sha256_k.h"

namespace kvcrypto {
namespace detail {

void Sha256CompressPortable(uint32_t state[8], const uint8_t* blocks, size_t nblocks) {
  for (; nblocks != 0; --nblocks, blocks += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = plat::LoadBe32(blocks + 4 * i);
    // Each new word depends on four earlier ones, so the array must be filled in order: w[16]
    // takes w[0], w[1] through s0, w[9], and w[14] through s1.
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
      // Bitwise choice: where a bit of e is 1 the result takes the bit of f, otherwise that of g.
      const uint32_t ch = (e & f) ^ (~e & g);
      const uint32_t t1 = h + s1 + ch + kSha256K[i] + w[i];
      const uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
      const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      const uint32_t t2 = s0 + maj;
      // The words move down one place from h upwards, so each is copied before it is overwritten.
      // t1 enters twice, once into the new e and once into the new a.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Feeds the block's starting state forward into the result. With nblocks at zero the state
    // stays as it was.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

CompressFn SelectSha256Compress() {
#if KVCRYPTO_X86
  // Asked on each call, so successive pieces of one message may go through different forms. That
  // works because both take and leave state as the words a to h in order.
  if (UseShaNi()) return Sha256CompressShaNi;
#endif
  return Sha256CompressPortable;
}

}  // namespace detail

Sha256::Sha256() { Reset(); }

// Wipes the whole object, including any unfinished block still in buf_.
Sha256::~Sha256() { SecureWipe(this, sizeof(*this)); }

void Sha256::Reset() {
  static constexpr uint32_t kInit[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                        0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
  for (int i = 0; i < 8; ++i) h_[i] = kInit[i];
  total_ = 0;
  used_ = 0;
}

void Sha256::Update(const void* data, size_t len) {
  detail::HashUpdate(detail::SelectSha256Compress(), h_, buf_, &used_, &total_,
                     static_cast<const uint8_t*>(data), len);
}

void Sha256::Final(uint8_t out[32]) {
  // Completes the message in h_ with a big-endian bit length. The digest has to be stored before
  // Reset puts the initial words back.
  detail::HashPad(detail::SelectSha256Compress(), h_, buf_, used_, total_, true);
  for (int i = 0; i < 8; ++i) plat::StoreBe32(out + 4 * i, h_[i]);
  // buf_ is outside what Reset clears, so it needs its own wipe.
  SecureWipe(buf_, sizeof(buf_));
  Reset();
}

void Sha256Digest(const void* data, size_t len, uint8_t out[32]) {
  Sha256 h;
  h.Update(data, len);
  h.Final(out);
}

}  // namespace kvcrypto
