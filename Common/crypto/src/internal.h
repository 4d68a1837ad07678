// Internal pieces of the crypto library shared between its source files: run-time choice
// of implementation and the raw compression functions.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KVCRYPTO_X86 1
#define KV_TARGET(t) __attribute__((target(t)))
#else
#define KVCRYPTO_X86 0
#define KV_TARGET(t)
#endif

namespace kvcrypto::detail {

// True when the accelerated form may be used now (the processor has it and acceleration
// has not been turned off).
bool UseAesNi();
bool UseShaNi();
bool UseClmul();
bool UseVpclmul512();
bool UseVpclmul256();

inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
inline uint32_t Rotr(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// Compression functions over nblocks consecutive 64-byte blocks.
using CompressFn = void (*)(uint32_t* state, const uint8_t* blocks, size_t nblocks);
void Sha1CompressPortable(uint32_t state[5], const uint8_t* blocks, size_t nblocks);
void Sha256CompressPortable(uint32_t state[8], const uint8_t* blocks, size_t nblocks);
void Md5Compress(uint32_t state[4], const uint8_t* blocks, size_t nblocks);
#if KVCRYPTO_X86
void Sha1CompressShaNi(uint32_t state[5], const uint8_t* blocks, size_t nblocks);
void Sha256CompressShaNi(uint32_t state[8], const uint8_t* blocks, size_t nblocks);
#endif
// The compression function to use now.
CompressFn SelectSha1Compress();
CompressFn SelectSha256Compress();

// AES with the processor's instructions. Round keys as Aes128 keeps them.
#if KVCRYPTO_X86
void AesNiEncryptEcb(const uint8_t* rk, const uint8_t* in, uint8_t* out, size_t nblocks);
void AesNiDecryptEcb(const uint8_t* rk, const uint8_t* in, uint8_t* out, size_t nblocks);
void AesNiEncryptCbc(const uint8_t* rk, const uint8_t iv[16], const uint8_t* in, uint8_t* out,
                     size_t nblocks);
void AesNiDecryptCbc(const uint8_t* rk, const uint8_t iv[16], const uint8_t* in, uint8_t* out,
                     size_t nblocks);
#endif

// CRC-32 register update with carry-less multiplication: 128-bit lanes (needs len >= 64),
// 256-bit lanes (needs len >= 128) or 512-bit lanes (needs len >= 256). Crc32FinishClmul folds
// the rest of the data into a 128-bit remainder 16 bytes at a time and reduces it to the
// register.
#if KVCRYPTO_X86
uint32_t Crc32UpdateClmul(uint32_t state, const uint8_t* data, size_t len);
uint32_t Crc32UpdateVpclmul256(uint32_t state, const uint8_t* data, size_t len);
uint32_t Crc32UpdateVpclmul512(uint32_t state, const uint8_t* data, size_t len);
uint32_t Crc32FinishClmul(__m128i remainder, const uint8_t* data, size_t len);
#endif
uint32_t Crc32UpdatePortable(uint32_t state, const uint8_t* data, size_t len);

// The Merkle-Damgard buffering shared by SHA-1, SHA-256 and MD5: fills buf/used with data,
// compressing full blocks through fn.
void HashUpdate(CompressFn fn, uint32_t* state, uint8_t* buf, size_t* used, uint64_t* total,
                const uint8_t* data, size_t len);
// Pads and compresses the last block(s); bigEndianLength selects the length encoding.
void HashPad(CompressFn fn, uint32_t* state, uint8_t* buf, size_t used, uint64_t total,
             bool bigEndianLength);

}  // namespace kvcrypto::detail
