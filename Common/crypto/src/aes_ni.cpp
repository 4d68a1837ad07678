// AES-128 with the processor's AES instructions. Independent blocks (ECB, CBC decryption)
// run eight or four at a time so the instruction latencies overlap.
#include "internal.h"

#if KVCRYPTO_X86
#include <immintrin.h>

#define KV_AES_TARGET KV_TARGET("aes,sse4.1")

namespace kvcrypto::detail {
namespace {

// The eleven AES-128 round keys in order of use: k[0] is XORed in first and k[10] belongs to the
// last round.
struct RoundKeys {
  __m128i k[11];
};

// Reads 176 bytes with aligned loads, so rk must sit on a 16-byte boundary; a misaligned schedule
// can fault.
KV_AES_TARGET inline RoundKeys LoadKeys(const uint8_t* rk) {
  RoundKeys r;
  for (int i = 0; i < 11; ++i) r.k[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(rk + 16 * i));
  return r;
}

// Unaligned load, as message buffers and IVs carry no alignment requirement, unlike the key
// schedule.
KV_AES_TARGET inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
KV_AES_TARGET inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Takes all N blocks through one round before starting the next. The blocks don't depend on each
// other, so the processor can start one aesenc while earlier ones are still in flight.
template <int N>
KV_AES_TARGET inline void Encrypt(const RoundKeys& r, __m128i (&b)[N]) {
  for (int j = 0; j < N; ++j) b[j] = _mm_xor_si128(b[j], r.k[0]);
  for (int i = 1; i < 10; ++i) {
    for (int j = 0; j < N; ++j) b[j] = _mm_aesenc_si128(b[j], r.k[i]);
  }
  for (int j = 0; j < N; ++j) b[j] = _mm_aesenclast_si128(b[j], r.k[10]);
}

// Same shape as Encrypt, but aesdec needs its own schedule: the encryption keys in reverse order,
// with InvMixColumns applied to k[1] to k[9]. Passing the encryption schedule gives wrong
// plaintext without any error.
template <int N>
KV_AES_TARGET inline void Decrypt(const RoundKeys& r, __m128i (&b)[N]) {
  for (int j = 0; j < N; ++j) b[j] = _mm_xor_si128(b[j], r.k[0]);
  for (int i = 1; i < 10; ++i) {
    for (int j = 0; j < N; ++j) b[j] = _mm_aesdec_si128(b[j], r.k[i]);
  }
  for (int j = 0; j < N; ++j) b[j] = _mm_aesdeclast_si128(b[j], r.k[10]);
}

template <bool kEncrypt>
KV_AES_TARGET inline void Ecb(const uint8_t* rk, const uint8_t* in, uint8_t* out, size_t nblocks) {
  const RoundKeys r = LoadKeys(rk);
  while (nblocks >= 8) {
    __m128i b[8];
    // All eight blocks are loaded before any is stored, so out may equal in.
    for (int j = 0; j < 8; ++j) b[j] = Load(in + 16 * j);
    if constexpr (kEncrypt) Encrypt(r, b); else Decrypt(r, b);
    for (int j = 0; j < 8; ++j) Store(out + 16 * j, b[j]);
    in += 128;
    out += 128;
    nblocks -= 8;
  }
  // The remaining 0 to 7 blocks go singly: 19 blocks make two passes of eight and three of one.
  for (; nblocks != 0; --nblocks, in += 16, out += 16) {
    __m128i b[1] = {Load(in)};
    if constexpr (kEncrypt) Encrypt(r, b); else Decrypt(r, b);
    Store(out, b[0]);
  }
}

}  // namespace

KV_AES_TARGET void AesNiEncryptEcb(const uint8_t* rk, const uint8_t* in, uint8_t* out,
                                   size_t nblocks) {
  Ecb<true>(rk, in, out, nblocks);
}

KV_AES_TARGET void AesNiDecryptEcb(const uint8_t* rk, const uint8_t* in, uint8_t* out,
                                   size_t nblocks) {
  Ecb<false>(rk, in, out, nblocks);
}

KV_AES_TARGET void AesNiEncryptCbc(const uint8_t* rk, const uint8_t iv[16], const uint8_t* in,
                                   uint8_t* out, size_t nblocks) {
  const RoundKeys r = LoadKeys(rk);
  __m128i chain = Load(iv);
  for (; nblocks != 0; --nblocks, in += 16, out += 16) {
    // Each input is mixed with the previous ciphertext, so the blocks form a chain and can't be
    // run in parallel.
    __m128i b[1] = {_mm_xor_si128(Load(in), chain)};
    Encrypt(r, b);
    chain = b[0];
    Store(out, chain);
  }
}

KV_AES_TARGET void AesNiDecryptCbc(const uint8_t* rk, const uint8_t iv[16], const uint8_t* in,
                                   uint8_t* out, size_t nblocks) {
  const RoundKeys r = LoadKeys(rk);
  __m128i chain = Load(iv);
  while (nblocks >= 4) {
    __m128i c[4], b[4];
    // c keeps the ciphertext because Decrypt overwrites b, and because the stores below overwrite
    // the input when out equals in.
    for (int j = 0; j < 4; ++j) b[j] = c[j] = Load(in + 16 * j);
    Decrypt(r, b);
    Store(out, _mm_xor_si128(b[0], chain));
    for (int j = 1; j < 4; ++j) Store(out + 16 * j, _mm_xor_si128(b[j], c[j - 1]));
    // The last ciphertext of this group unmasks the first block of the next group or of the
    // single-block loop.
    chain = c[3];
    in += 64;
    out += 64;
    nblocks -= 4;
  }
  for (; nblocks != 0; --nblocks, in += 16, out += 16) {
    const __m128i c = Load(in);
    __m128i b[1] = {c};
    Decrypt(r, b);
    Store(out, _mm_xor_si128(b[0], chain));
    chain = c;
  }
}

}  // namespace kvcrypto::detail

#endif  // KVCRYPTO_X86
