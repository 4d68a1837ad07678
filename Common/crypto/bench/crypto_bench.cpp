// Speed of the primitives that matter for the suite, beside OpenSSL and zlib:
// PBKDF2-HMAC-SHA1 as for a WPA key, AES-128-ECB over one stored profile record, CRC-32
// (beside a copy of the same bytes that takes memcpy's vector loop).
// Each of ours runs with the processor's instructions (arg 1) and portable (arg 0).
// The run's context names the processor and the instructions the library found on it
// (cpu_model, cpu_crypto), and each CRC-32 row the form it ran in: a figure is the
// processor's as much as the code's.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kvcrypto/crypto.h"
#include "kvtest/bench.h"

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
KV_BENCHMARK(BM_Pbkdf2Sha1_4096_Ours)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_Pbkdf2Sha1_4096_OpenSsl(benchmark::State& state) {
  uint8_t out[32];
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC_SHA1("password", 8, reinterpret_cast<const unsigned char*>("IEEE"), 4, 4096,
                           32, out);
    benchmark::DoNotOptimize(out);
  }
}
KV_BENCHMARK(BM_Pbkdf2Sha1_4096_OpenSsl)->Unit(benchmark::kMicrosecond);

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
KV_BENCHMARK(BM_AesEcb_Record_Ours)->Arg(1)->Arg(0);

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
KV_BENCHMARK(BM_AesEcb_Record_OpenSsl);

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
KV_BENCHMARK(BM_AesEcb_RecordWithKeySetup_Ours)->Arg(1)->Arg(0);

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
KV_BENCHMARK(BM_AesEcb_RecordWithKeySetup_OpenSsl);

std::string CpuModel();

// Arg 512, 256, 128: carry-less multiplication on registers of at most that many bits, 0:
// tables. Each form runs where the processor has it, whatever wider one it has too (so the
// 256-bit form is measured on a processor with AVX-512 as well); a processor without it runs
// the next narrower form. The row's label names the form that ran and the processor it ran on,
// with or without AVX-512: a figure of the 256-bit form taken here on a processor with AVX-512
// is not one from a processor without it.
void BM_Crc32_64K_Ours(benchmark::State& state) {
  AccelScope accel(state.range(0) != 0);
  kvcrypto::SetVectorBits(unsigned(state.range(0)));
  const auto buf = Pattern(kCrcSize);
  for (auto _ : state) benchmark::DoNotOptimize(kvcrypto::Crc32(buf.data(), buf.size()));
  state.SetLabel(std::string("form ") + kvcrypto::Crc32FormName(kvcrypto::Crc32FormFor(kCrcSize)) + " on " +
                 CpuModel() + (kvcrypto::DetectedCpuFeatures().vpclmul512 ? " with AVX-512" : " without AVX-512"));
  kvcrypto::SetVectorBits(512);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCrcSize));
}
KV_BENCHMARK(BM_Crc32_64K_Ours)->Arg(512)->Arg(256)->Arg(128)->Arg(0);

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
KV_BENCHMARK(BM_Copy_64K_Memcpy2K);

void BM_Memcpy_64K_RepMovsbMisaligned(benchmark::State& state) {
  CopyBuffers b;
  for (auto _ : state) {
    std::memcpy(b.dst() + 16, b.src(), kCrcSize);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCrcSize));
}
KV_BENCHMARK(BM_Memcpy_64K_RepMovsbMisaligned);

void BM_Crc32_64K_Zlib(benchmark::State& state) {
  const auto buf = Pattern(kCrcSize);
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, buf.data(), uInt(buf.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCrcSize));
}
KV_BENCHMARK(BM_Crc32_64K_Zlib);

// The processor as the system reports it: its name, family and model ("" when it does not).
std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, name, family, model;
  // The value of a "key : value" line of the first processor.
  const auto value = [&line](const char* key, std::string* out) {
    if (!out->empty() || line.rfind(key, 0) != 0) return;
    const size_t colon = line.find(':');
    const size_t start = colon == std::string::npos ? std::string::npos : line.find_first_not_of(' ', colon + 1);
    if (start != std::string::npos) *out = line.substr(start);
  };
  while (std::getline(in, line) && !line.empty()) {
    value("model name", &name);
    value("cpu family", &family);
    if (line.rfind("model\t", 0) == 0) value("model", &model);
  }
  if (!family.empty()) name += " (family " + family + ", model " + model + ")";
  return name;
}

// The instructions the library found on this processor (and the system lets it use).
std::string CryptoFeatures() {
  const kvcrypto::CpuFeatures& f = kvcrypto::DetectedCpuFeatures();
  const std::pair<bool, const char*> named[] = {{f.aes, "aes-ni"},
                                                {f.sha, "sha-ni"},
                                                {f.pclmul, "pclmulqdq"},
                                                {f.vpclmul256, "vpclmulqdq-avx2"},
                                                {f.vpclmul512, "vpclmulqdq-avx512"}};
  std::string out;
  for (const auto& [has, name] : named)
    if (has) out += std::string(out.empty() ? "" : " ") + name;
  if (!f.vpclmul512) out += std::string(out.empty() ? "" : ", ") + "no avx-512";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("cpu_model", CpuModel());
  benchmark::AddCustomContext("cpu_crypto", CryptoFeatures());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
