// CRC-32 by folding with carry-less multiplication: four 128-bit lanes fold 64 bytes per
// step, are folded into one, reduced to 64 and 32 bits, and a Barrett reduction gives the
// register. The constants are powers of x modulo the bit-reflected polynomial.
#include "internal.h"

#if KVCRYPTO_X86
#include <immintrin.h>

#define KV_CLMUL_TARGET KV_TARGET("pclmul,sse4.1")

namespace kvcrypto::detail {
namespace {

// x^(4*128+32) and x^(4*128-32) mod P (fold by 64 bytes), low and high halves.
constexpr long long kK1 = 0x154442bd4, kK2 = 0x1c6e41596;
// x^(128+32) and x^(128-32) mod P (fold by 16 bytes).
constexpr long long kK3 = 0x1751997d0, kK4 = 0x0ccaa009e;
// x^64 mod P (the last 32-bit fold).
constexpr long long kK5 = 0x163cd6124;
// The reflected polynomial and the Barrett constant.
constexpr long long kPoly = 0x1db710641, kMu = 0x1f7011641;

KV_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

KV_CLMUL_TARGET inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

KV_CLMUL_TARGET uint32_t Crc32UpdateClmul(uint32_t crc, const uint8_t* p, size_t len) {
  const __m128i k12 = _mm_set_epi64x(kK2, kK1);
  const __m128i k34 = _mm_set_epi64x(kK4, kK3);
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(int(crc)));
  __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
  p += 64;
  len -= 64;
  while (len >= 64) {
    x0 = _mm_xor_si128(Fold(x0, k12), Load(p));
    x1 = _mm_xor_si128(Fold(x1, k12), Load(p + 16));
    x2 = _mm_xor_si128(Fold(x2, k12), Load(p + 32));
    x3 = _mm_xor_si128(Fold(x3, k12), Load(p + 48));
    p += 64;
    len -= 64;
  }
  x0 = _mm_xor_si128(Fold(x0, k34), x1);
  x0 = _mm_xor_si128(Fold(x0, k34), x2);
  x0 = _mm_xor_si128(Fold(x0, k34), x3);
  return Crc32FinishClmul(x0, p, len);
}

KV_CLMUL_TARGET uint32_t Crc32FinishClmul(__m128i x0, const uint8_t* p, size_t len) {
  const __m128i k34 = _mm_set_epi64x(kK4, kK3);
  while (len >= 16) {
    x0 = _mm_xor_si128(Fold(x0, k34), Load(p));
    p += 16;
    len -= 16;
  }
  // 128 -> 64 bits (appending 32 zero bits), then 64 -> 32.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(k34, x0, 0x01));
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 4),
                     _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), _mm_set_epi64x(0, kK5), 0x00));
  // Barrett reduction.
  const __m128i pm = _mm_set_epi64x(kMu, kPoly);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), pm, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), pm, 0x00);
  x0 = _mm_xor_si128(x0, t);
  const uint32_t reg = uint32_t(_mm_extract_epi32(x0, 1));
  return Crc32UpdatePortable(reg, p, len);
}

}  // namespace kvcrypto::detail

#endif  // KVCRYPTO_X86
