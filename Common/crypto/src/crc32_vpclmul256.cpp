// CRC-32 by folding with 256-bit carry-less multiplication (VPCLMULQDQ on AVX2 registers, for
// processors that have it without AVX-512): four 256-bit accumulators fold 128 bytes per step,
// are folded into one, whose two 128-bit lanes are folded into one remainder; the 128-bit form
// finishes from there. Each fold multiplies the two halves of a lane by x^(D+32) and x^(D-32)
// modulo the bit-reflected polynomial, D being the distance in bits the lane moves forward.
#include "internal.h"

#if KVCRYPTO_X86

#define KV_VPCLMUL256_TARGET KV_TARGET("avx2,vpclmulqdq,pclmul,sse4.1")

namespace kvcrypto::detail {
namespace {

// Low and high constants of a fold over D bits.
constexpr long long kFold1024Lo = 0x1e88ef372, kFold1024Hi = 0x14a7fe880;
constexpr long long kFold256Lo = 0x0f1da05aa, kFold256Hi = 0x15a546366;
constexpr long long kFold128Lo = 0x1751997d0, kFold128Hi = 0x0ccaa009e;

KV_VPCLMUL256_TARGET inline __m256i Constants(long long lo, long long hi) { return _mm256_set_epi64x(hi, lo, hi, lo); }

// x folded forward by k, combined with the data at its new place.
KV_VPCLMUL256_TARGET inline __m256i Fold(__m256i x, __m256i k, __m256i data) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)),
                          data);
}

KV_VPCLMUL256_TARGET inline __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

KV_VPCLMUL256_TARGET uint32_t Crc32UpdateVpclmul256(uint32_t crc, const uint8_t* p, size_t len) {
  const __m256i k1024 = Constants(kFold1024Lo, kFold1024Hi);
  const __m256i k256 = Constants(kFold256Lo, kFold256Hi);
  __m256i x0 = _mm256_xor_si256(Load(p), _mm256_setr_epi32(int(crc), 0, 0, 0, 0, 0, 0, 0));
  __m256i x1 = Load(p + 32), x2 = Load(p + 64), x3 = Load(p + 96);
  p += 128;
  len -= 128;
  while (len >= 128) {
    x0 = Fold(x0, k1024, Load(p));
    x1 = Fold(x1, k1024, Load(p + 32));
    x2 = Fold(x2, k1024, Load(p + 64));
    x3 = Fold(x3, k1024, Load(p + 96));
    p += 128;
    len -= 128;
  }
  x0 = Fold(x0, k256, x1);
  x0 = Fold(x0, k256, x2);
  x0 = Fold(x0, k256, x3);
  while (len >= 32) {
    x0 = Fold(x0, k256, Load(p));
    p += 32;
    len -= 32;
  }
  // The two lanes into one: the first moves 128 bits forward onto the second.
  const __m128i first = _mm256_castsi256_si128(x0);
  const __m128i second = _mm256_extracti128_si256(x0, 1);
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  const __m128i r = _mm_xor_si128(
      second, _mm_xor_si128(_mm_clmulepi64_si128(first, k128, 0x00), _mm_clmulepi64_si128(first, k128, 0x11)));
  return Crc32FinishClmul(r, p, len);
}

}  // namespace kvcrypto::detail

#endif  // KVCRYPTO_X86
