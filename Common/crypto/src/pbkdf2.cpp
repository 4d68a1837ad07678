// PBKDF2-HMAC-SHA1. The HMAC's inner and outer states are computed once per password;
// every iteration then costs exactly two compressions on prepared blocks.
#include "kvcrypto/pbkdf2.h"

#include <cstring>

#include "internal.h"
#include "kvcrypto/hmac.h"
#include "kvcrypto/wipe.h"
#include "plat/byteorder.h"

namespace kvcrypto {

using plat::LoadBe32;
using plat::StoreBe32;

void Pbkdf2HmacSha1(const void* password, size_t pwLen, const void* salt, size_t saltLen,
                    uint32_t iterations, uint8_t* out, size_t outLen) {
  if (iterations == 0) iterations = 1;
  const detail::CompressFn compress = detail::SelectSha1Compress();
  static constexpr uint32_t kInit[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                        0xC3D2E1F0};

  // Key blocks XOR ipad / opad, compressed once.
  uint8_t key[64] = {};
  if (pwLen > 64) {
    Sha1Digest(password, pwLen, key);
  } else if (pwLen != 0) {
    std::memcpy(key, password, pwLen);
  }
  uint8_t pad[64];
  uint32_t istate[5], ostate[5];
  for (int i = 0; i < 64; ++i) pad[i] = uint8_t(key[i] ^ 0x36);
  std::memcpy(istate, kInit, sizeof(istate));
  compress(istate, pad, 1);
  for (int i = 0; i < 64; ++i) pad[i] = uint8_t(key[i] ^ 0x5c);
  std::memcpy(ostate, kInit, sizeof(ostate));
  compress(ostate, pad, 1);

  // The one block of a 20-byte message that follows the 64-byte padded key: digest,
  // 0x80, zeros, and the bit length (64 + 20) * 8 = 672.
  uint8_t block[64] = {};
  block[20] = 0x80;
  block[62] = 0x02;
  block[63] = 0xA0;

  HmacSha1Ctx first(password, pwLen);
  uint32_t counter = 1;
  while (outLen != 0) {
    uint8_t ctr[4];
    StoreBe32(ctr, counter);
    first.Update(salt, saltLen);
    first.Update(ctr, 4);
    first.Final(block);  // U1

    uint32_t t[5];
    for (int i = 0; i < 5; ++i) t[i] = LoadBe32(block + 4 * i);
    for (uint32_t n = 1; n < iterations; ++n) {
      uint32_t s[5];
      std::memcpy(s, istate, sizeof(s));
      compress(s, block, 1);
      for (int i = 0; i < 5; ++i) StoreBe32(block + 4 * i, s[i]);
      std::memcpy(s, ostate, sizeof(s));
      compress(s, block, 1);
      for (int i = 0; i < 5; ++i) {
        StoreBe32(block + 4 * i, s[i]);
        t[i] ^= s[i];
      }
    }

    uint8_t tb[20];
    for (int i = 0; i < 5; ++i) StoreBe32(tb + 4 * i, t[i]);
    const size_t take = outLen < 20 ? outLen : 20;
    std::memcpy(out, tb, take);
    out += take;
    outLen -= take;
    ++counter;
    SecureWipe(tb, sizeof(tb));
    SecureWipe(t, sizeof(t));
  }
  SecureWipe(key, sizeof(key));
  SecureWipe(pad, sizeof(pad));
  SecureWipe(block, sizeof(block));
  SecureWipe(istate, sizeof(istate));
  SecureWipe(ostate, sizeof(ostate));
}

}  // namespace kvcrypto
