// MD5 (RFC 1321): compression function and streaming interface.
#include "kvcrypto/md5.h"

#include "internal.h"
#include "kvcrypto/wipe.h"
#include "plat/byteorder.h"

namespace kvcrypto {
namespace detail {
namespace {

// One additive constant per step, indexed directly by the step number i in Md5Compress.
constexpr uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};
// Rotation amounts: the row is the round (i / 16) and the column the step within its group of
// four. Step 17 takes row 1, column 1 and rotates by 9.
constexpr int kMd5S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

void Md5Compress(uint32_t state[4], const uint8_t* blocks, size_t nblocks) {
  for (; nblocks != 0; --nblocks, blocks += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = plat::LoadLe32(blocks + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      switch (i / 16) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        // Each round reads all sixteen message words once, in its own order. Here the index moves
        // on by 5 modulo 16, so step 17 reads x[(85 + 1) % 16] = x[6].
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
      }
      const uint32_t t = d;
      d = c;
      c = b;
      // b still holds its old value here, and a is not replaced until the next line, so the sum
      // uses the values from before the step.
      b = b + Rotl(a + f + kMd5K[i] + x[g], kMd5S[i / 16][i % 4]);
      a = t;
    }
    // Adding the result to the block's starting state chains this block to the ones before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}

}  // namespace detail

Md5::Md5() { Reset(); }

Md5::~Md5() { SecureWipe(this, sizeof(*this)); }

void Md5::Reset() {
  h_[0] = 0x67452301;
  h_[1] = 0xEFCDAB89;
  h_[2] = 0x98BADCFE;
  h_[3] = 0x10325476;
  total_ = 0;
  used_ = 0;
}

void Md5::Update(const void* data, size_t len) {
  detail::HashUpdate(detail::Md5Compress, h_, buf_, &used_, &total_,
                     static_cast<const uint8_t*>(data), len);
}

void Md5::Final(uint8_t out[16]) {
  // HashPad leaves the finished chaining words in h_. MD5 writes both the bit length and the
  // digest words little-endian, hence false here and StoreLe32 below.
  detail::HashPad(detail::Md5Compress, h_, buf_, used_, total_, false);
  for (int i = 0; i < 4; ++i) plat::StoreLe32(out + 4 * i, h_[i]);
  // Reset does not touch buf_, so the buffered end of the message is cleared separately before the
  // object is ready for another message.
  SecureWipe(buf_, sizeof(buf_));
  Reset();
}

void Md5Digest(const void* data, size_t len, uint8_t out[16]) {
  Md5 h;
  h.Update(data, len);
  h.Final(out);
}

}  // namespace kvcrypto
