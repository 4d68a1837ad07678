// SHA-1 and SHA-256 compression with the processor's SHA extensions. Compiled for those
// instructions through target attributes; called only when the processor has them.
#include "internal.h"

#if KVCRYPTO_X86
#include <immintrin.h>

#include <utility>

#include "sha256_k.h"

// Set per function, so the instructions are enabled just for the code marked with it. The inline
// helpers need it as well as the two entry points.
#define KV_SHA_TARGET KV_TARGET("sha,sse4.1,ssse3")

namespace kvcrypto::detail {
namespace {

// Four SHA-1 rounds (group I of 20), with the message schedule for later groups. The
// message words rotate through m[0..3]; e[0] and e[1] alternate as the fifth state word.
template <int I>
KV_SHA_TARGET inline void Sha1Group(__m128i& abcd, __m128i (&e)[2], __m128i (&m)[4]) {
  // The first group adds the state's own fifth word directly. Later groups have to derive it from
  // the a of four rounds earlier, which sha1nexte does by rotating the saved abcd's top word and
  // adding it to the message.
  if constexpr (I == 0) {
    e[0] = _mm_add_epi32(e[0], m[0]);
    e[1] = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e[0], 0);
  } else {
    e[I % 2] = _mm_sha1nexte_epu32(e[I % 2], m[I % 4]);
    e[(I + 1) % 2] = abcd;
    if constexpr (I >= 3 && I <= 18) m[(I + 1) % 4] = _mm_sha1msg2_epu32(m[(I + 1) % 4], m[I % 4]);
    // I / 5 picks the round function and constant, which change every 20 rounds: group 7 covers
    // rounds 28 to 31 and uses number 1.
    abcd = _mm_sha1rnds4_epu32(abcd, e[I % 2], I / 5);
  }
  if constexpr (I >= 1 && I <= 16) m[(I + 3) % 4] = _mm_sha1msg1_epu32(m[(I + 3) % 4], m[I % 4]);
  if constexpr (I >= 2 && I <= 17) m[(I + 2) % 4] = _mm_xor_si128(m[(I + 2) % 4], m[I % 4]);
}

// The comma fold runs the groups strictly in increasing order, which the shared schedule in m
// depends on.
template <int... I>
KV_SHA_TARGET inline void Sha1Groups(__m128i& abcd, __m128i (&e)[2], __m128i (&m)[4],
                                     std::integer_sequence<int, I...>) {
  (Sha1Group<I>(abcd, e, m), ...);
}

// Four SHA-256 rounds (group I of 16) with the message schedule.
template <int I>
KV_SHA_TARGET inline void Sha256Group(__m128i& s0, __m128i& s1, __m128i (&m)[4]) {
  // This is an aligned load, so kSha256K must sit on a 16-byte boundary.
  __m128i msg = _mm_add_epi32(m[I % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * I)));
  // Two rounds return the new ABEF, while the old ABEF serves as the new CDGH. The variables thus
  // swap roles here and swap back at the second call, so the group ends with s0 as ABEF again.
  s1 = _mm_sha256rnds2_epu32(s1, s0, msg);
  if constexpr (I >= 3 && I <= 14) {
    // Picks the words seven places back. For group 4, built during group 3, this is w[9] to w[12],
    // taken across m[2] and m[3]. It must be added before msg2 completes the words.
    const __m128i tmp = _mm_alignr_epi8(m[I % 4], m[(I + 3) % 4], 4);
    m[(I + 1) % 4] = _mm_add_epi32(m[(I + 1) % 4], tmp);
    m[(I + 1) % 4] = _mm_sha256msg2_epu32(m[(I + 1) % 4], m[I % 4]);
  }
  // The instruction reads its two round inputs from the low half, so the upper two sums are moved
  // down.
  msg = _mm_shuffle_epi32(msg, 0x0E);
  s0 = _mm_sha256rnds2_epu32(s0, s1, msg);
  if constexpr (I >= 1 && I <= 12) m[(I + 3) % 4] = _mm_sha256msg1_epu32(m[(I + 3) % 4], m[I % 4]);
}

template <int... I>
KV_SHA_TARGET inline void Sha256Groups(__m128i& s0, __m128i& s1, __m128i (&m)[4],
                                       std::integer_sequence<int, I...>) {
  (Sha256Group<I>(s0, s1, m), ...);
}

}  // namespace

KV_SHA_TARGET void Sha1CompressShaNi(uint32_t state[5], const uint8_t* blocks, size_t nblocks) {
  // Reverses all 16 bytes, which both converts the words from big-endian and puts the first word
  // in the top lane, where the SHA-1 instructions expect it.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  for (; nblocks != 0; --nblocks, blocks += 64) {
    const __m128i abcdSave = abcd;
    const __m128i eSave = e0;
    __m128i m[4];
    for (int i = 0; i < 4; ++i) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), mask);
    }
    __m128i e[2] = {e0, _mm_setzero_si128()};
    Sha1Groups(abcd, e, m, std::make_integer_sequence<int, 20>());
    // e[0] holds abcd from before the last four rounds. This call rotates its top word into the
    // final e and adds the block's starting e in one step.
    e0 = _mm_sha1nexte_epu32(e[0], eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

KV_SHA_TARGET void Sha256CompressShaNi(uint32_t state[8], const uint8_t* blocks, size_t nblocks) {
  // Unlike the SHA-1 mask, this reverses bytes within each word and keeps the words in order.
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The instructions want the state as ABEF and CDGH, so the two halves are regrouped here once
  // and put back after the last block.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i s0 = _mm_alignr_epi8(tmp, s1, 8);   // ABEF
  s1 = _mm_blend_epi16(s1, tmp, 0xF0);        // CDGH
  for (; nblocks != 0; --nblocks, blocks += 64) {
    const __m128i s0Save = s0;
    const __m128i s1Save = s1;
    __m128i m[4];
    for (int i = 0; i < 4; ++i) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), mask);
    }
    Sha256Groups(s0, s1, m, std::make_integer_sequence<int, 16>());
    s0 = _mm_add_epi32(s0, s0Save);
    s1 = _mm_add_epi32(s1, s1Save);
  }
  tmp = _mm_shuffle_epi32(s0, 0x1B);       // FEBA
  s1 = _mm_shuffle_epi32(s1, 0xB1);        // DCHG
  s0 = _mm_blend_epi16(tmp, s1, 0xF0);     // DCBA
  s1 = _mm_alignr_epi8(s1, tmp, 8);        // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), s0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), s1);
}

}  // namespace kvcrypto::detail

#endif  // KVCRYPTO_X86
