// Speed of the primitives that matter for the suite, beside OpenSSL and zlib:
// PBKDF2-HMAC-SHA1 as for a WPA key, AES-128-ECB over one stored profile record, CRC-32
// (beside a copy of the same bytes).
// Each of ours runs with the processor's instructions (arg 1) and portable (arg 0).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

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

// Arg 2: 512-bit carry-less multiplication where the processor has it, 1: 128-bit, 0: tables.
void BM_Crc32_64K_Ours(benchmark::State& state) {
  AccelScope accel(state.range(0) != 0);
  kvcrypto::SetWideVectors(state.range(0) == 2);
  const auto buf = Pattern(kCrcSize);
  for (auto _ : state) benchmark::DoNotOptimize(kvcrypto::Crc32(buf.data(), buf.size()));
  kvcrypto::SetWideVectors(true);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCrcSize));
}
BENCHMARK(BM_Crc32_64K_Ours)->Arg(2)->Arg(1)->Arg(0);

// The baseline of CRC-32: a copy of the same 64 KiB.
void BM_Memcpy_64K(benchmark::State& state) {
  const auto buf = Pattern(kCrcSize);
  std::vector<uint8_t> to(kCrcSize);
  for (auto _ : state) {
    std::memcpy(to.data(), buf.data(), buf.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCrcSize));
}
BENCHMARK(BM_Memcpy_64K);

void BM_Crc32_64K_Zlib(benchmark::State& state) {
  const auto buf = Pattern(kCrcSize);
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, buf.data(), uInt(buf.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCrcSize));
}
BENCHMARK(BM_Crc32_64K_Zlib);

}  // namespace

BENCHMARK_MAIN();
