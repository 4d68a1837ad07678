// Speed of the primitives that matter for the suite, beside OpenSSL and zlib:
// PBKDF2-HMAC-SHA1 as for a WPA key, AES-128-ECB over one stored profile record, CRC-32
// (beside a copy of the same bytes that takes memcpy's vector loop).
// Each of ours runs with the processor's instructions (arg 1) and portable (arg 0).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kvcrypto/crypto.h"

namespace {

constexpr size_t kRecordSize = 2192;
constexpr size_t kCrcSize = 64 * 1024;

class AccelScope {
 public:
  explicit AccelScope(bool on) { kvcrypto::SetAcceleration(on); }
  ~AccelScope() { kvcrypto::SetAcceleration(true); }
};

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 131 + 7);
  return v;
}

void BM_Pbkdf2Sha1_4096_Ours(benchmark::State& state) {
  AccelScope accel(state.range(0) != 0);
  uint8_t out[32];
  for (auto _ : state) {
    kvcrypto::Pbkdf2HmacSha1("password", 8, "IEEE", 4, 4096, out, 32);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Pbkdf2Sha1_4096_Ours)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_Pbkdf2Sha1_4096_OpenSsl(benchmark::State& state) {
  uint8_t out[32];
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC_SHA1("password", 8, reinterpret_cast<const unsigned char*>("IEEE"), 4, 4096,
                           32, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Pbkdf2Sha1_4096_OpenSsl)->Unit(benchmark::kMicrosecond);

void BM_AesEcb_Record_Ours(benchmark::State& state) {
  AccelScope accel(state.range(0) != 0);
  const auto key = Pattern(16);
  auto buf = Pattern(kRecordSize);
  kvcrypto::Aes128 aes(key.data());
  for (auto _ : state) {
    aes.EncryptEcb(buf.data(), buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecordSize));
}
BENCHMARK(BM_AesEcb_Record_Ours)->Arg(1)->Arg(0);

void BM_AesEcb_Record_OpenSsl(benchmark::State& state) {
  const auto key = Pattern(16);
  auto buf = Pattern(kRecordSize);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    int len = 0;
    EVP_EncryptUpdate(ctx, buf.data(), &len, buf.data(), int(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecordSize));
}
BENCHMARK(BM_AesEcb_Record_OpenSsl);

// The same with the key schedule built per record, as record protection does.
void BM_AesEcb_RecordWithKeySetup_Ours(benchmark::State& state) {
  AccelScope accel(state.range(0) != 0);
  const auto key = Pattern(16);
  auto buf = Pattern(kRecordSize);
  for (auto _ : state) {
    kvcrypto::Aes128 aes(key.data());
    aes.EncryptEcb(buf.data(), buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecordSize));
}
BENCHMARK(BM_AesEcb_RecordWithKeySetup_Ours)->Arg(1)->Arg(0);

void BM_AesEcb_RecordWithKeySetup_OpenSsl(benchmark::State& state) {
  const auto key = Pattern(16);
  auto buf = Pattern(kRecordSize);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, buf.data(), &len, buf.data(), int(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecordSize));
}
BENCHMARK(BM_AesEcb_RecordWithKeySetup_OpenSsl);

// Arg 512, 256, 128: carry-less multiplication on registers of at most that many bits (each
// where the processor has it: without AVX-512 the 512 row runs the 256-bit form), 0: tables.
void BM_Crc32_64K_Ours(benchmark::State& state) {
  AccelScope accel(state.range(0) != 0);
  kvcrypto::SetVectorBits(unsigned(state.range(0)));
  const auto buf = Pattern(kCrcSize);
  for (auto _ : state) benchmark::DoNotOptimize(kvcrypto::Crc32(buf.data(), buf.size()));
  kvcrypto::SetVectorBits(512);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCrcSize));
}
BENCHMARK(BM_Crc32_64K_Ours)->Arg(512)->Arg(256)->Arg(128)->Arg(0);

// The baseline of CRC-32: a copy of the same 64 KiB at the speed of the memory system, so the
// ratio shows what the CRC costs over reading the bytes. BM_Copy_64K_Memcpy2K copies it with
// memcpy in pieces of 2 KiB between 64-byte aligned buffers: each piece stays below glibc's
// threshold for "rep movsb" (2112 bytes on processors with fast short "rep movsb", more on
// others; `ld.so --list-tunables` shows it), so memcpy takes its vector loop whatever the
// alignment. One memcpy of the whole 64 KiB takes the "rep movsb" path, which on some
// processors (AMD's among them) runs about 20 times slower when the destination lies 16 bytes
// off the source's 32-byte alignment (BM_Memcpy_64K_RepMovsbMisaligned, shown beside, not a
// baseline: where two heap blocks fall decides it, as it did for the copy this row used to
// be measured against).
struct CopyBuffers {
  std::vector<uint8_t> from = Pattern(kCrcSize + 128), to = std::vector<uint8_t>(kCrcSize + 128);
  uint8_t* src() { return Aligned(from.data()); }
  uint8_t* dst() { return Aligned(to.data()); }
  static uint8_t* Aligned(uint8_t* p) { return p + (64 - reinterpret_cast<uintptr_t>(p) % 64) % 64; }
};

void BM_Copy_64K_Memcpy2K(benchmark::State& state) {
  CopyBuffers b;
  constexpr size_t kPiece = 2048;
  for (auto _ : state) {
    for (size_t at = 0; at < kCrcSize; at += kPiece) std::memcpy(b.dst() + at, b.src() + at, kPiece);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCrcSize));
}
BENCHMARK(BM_Copy_64K_Memcpy2K);

void BM_Memcpy_64K_RepMovsbMisaligned(benchmark::State& state) {
  CopyBuffers b;
  for (auto _ : state) {
    std::memcpy(b.dst() + 16, b.src(), kCrcSize);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCrcSize));
}
BENCHMARK(BM_Memcpy_64K_RepMovsbMisaligned);

void BM_Crc32_64K_Zlib(benchmark::State& state) {
  const auto buf = Pattern(kCrcSize);
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, buf.data(), uInt(buf.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCrcSize));
}
BENCHMARK(BM_Crc32_64K_Zlib);

}  // namespace

BENCHMARK_MAIN();
