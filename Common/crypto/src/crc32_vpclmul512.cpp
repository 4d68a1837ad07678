// CRC-32 by folding with 512-bit carry-less multiplication (VPCLMULQDQ on AVX-512): four
// 512-bit accumulators fold 256 bytes per step, are folded into one, whose four 128-bit
// lanes are folded into one remainder; the 128-bit form finishes from there. Each fold
// multiplies the two halves of a lane by x^(D+32) and x^(D-32) modulo the bit-reflected
// polynomial, D being the distance in bits the lane moves forward.
#include "internal.h"

#if KVCRYPTO_X86

#define KV_VPCLMUL_TARGET KV_TARGET("avx512f,vpclmulqdq,pclmul,sse4.1")

namespace kvcrypto::detail {
namespace {

// Low and high constants of a fold over D bits.
constexpr long long kFold2048Lo = 0x11542778a, kFold2048Hi = 0x1322d1430;
constexpr long long kFold512Lo = 0x154442bd4, kFold512Hi = 0x1c6e41596;
constexpr long long kFold384Lo = 0x03db1ecdc, kFold384Hi = 0x174359406;
constexpr long long kFold256Lo = 0x0f1da05aa, kFold256Hi = 0x15a546366;
constexpr long long kFold128Lo = 0x1751997d0, kFold128Hi = 0x0ccaa009e;

KV_VPCLMUL_TARGET inline __m512i Constants(long long lo, long long hi) {
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// x folded forward by k, combined with the data at its new place.
KV_VPCLMUL_TARGET inline __m512i Fold(__m512i x, __m512i k, __m512i data) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), data,
                                   0x96);
}

KV_VPCLMUL_TARGET inline __m512i Load(const uint8_t* p) { return _mm512_loadu_si512(p); }

KV_VPCLMUL_TARGET inline __m128i Fold128(__m128i x, long long lo, long long hi) {
  const __m128i k = _mm_set_epi64x(hi, lo);
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

}  // namespace

KV_VPCLMUL_TARGET uint32_t Crc32UpdateVpclmul512(uint32_t crc, const uint8_t* p, size_t len) {
  const __m512i k2048 = Constants(kFold2048Lo, kFold2048Hi);
  const __m512i k512 = Constants(kFold512Lo, kFold512Hi);
  __m512i x0 = _mm512_xor_si512(Load(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(crc))));
  __m512i x1 = Load(p + 64), x2 = Load(p + 128), x3 = Load(p + 192);
  p += 256;
  len -= 256;
  while (len >= 256) {
    x0 = Fold(x0, k2048, Load(p));
    x1 = Fold(x1, k2048, Load(p + 64));
    x2 = Fold(x2, k2048, Load(p + 128));
    x3 = Fold(x3, k2048, Load(p + 192));
    p += 256;
    len -= 256;
  }
  x0 = Fold(x0, k512, x1);
  x0 = Fold(x0, k512, x2);
  x0 = Fold(x0, k512, x3);
  while (len >= 64) {
    x0 = Fold(x0, k512, Load(p));
    p += 64;
    len -= 64;
  }
  // The four lanes into one: the first moves 384 bits forward, the second 256, the third 128.
  // (Through memory: GCC's lane-extract intrinsics warn of an undefined operand they leave.)
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, x0);
  __m128i r = lanes[3];
  r = _mm_xor_si128(r, Fold128(lanes[0], kFold384Lo, kFold384Hi));
  r = _mm_xor_si128(r, Fold128(lanes[1], kFold256Lo, kFold256Hi));
  r = _mm_xor_si128(r, Fold128(lanes[2], kFold128Lo, kFold128Hi));
  return Crc32FinishClmul(r, p, len);
}

}  // namespace kvcrypto::detail

#endif  // KVCRYPTO_X86
