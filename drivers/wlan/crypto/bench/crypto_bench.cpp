// The miniport's key-text path: an RC4 schedule from the cache beside computing it, and its
// SHA-256 beside the crypto library's.
#include <benchmark/benchmark.h>

#include <vector>

#include "kvcrypto/sha256.h"
#include "kvtest/bench.h"
#include "talvex/crypto.h"

namespace {

// Times two pairs of equivalent operations. Both schedule runs use the same key and vector, and
// both hash runs digest equal buffers of 64 and 4096 bytes, so the figures within a pair can be
// compared directly.
const uint8_t kVector[3] = {1, 2, 3};
const uint8_t kKey[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

void BM_Rc4ScheduleComputed(benchmark::State& state) {
  Rc4State s;
  for (auto _ : state) {
    Rc4Setup(&s, sizeof kKey, kKey, kVector);
    benchmark::DoNotOptimize(s);
  }
}
KV_BENCHMARK(BM_Rc4ScheduleComputed);

void BM_Rc4ScheduleFromCache(benchmark::State& state) {
  // Aligned because Rc4CacheInit refuses memory that is not aligned for 32-bit words.
  alignas(8) static uint8_t block[kRc4CacheCardBytes];
  Rc4CacheInit(block, sizeof block);
  Rc4State s;
  // This first lookup misses and stores the schedule, so the timed loop measures hits only.
  Rc4CacheLookup(block, sizeof kKey, kKey, kVector, &s);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Rc4CacheLookup(block, sizeof kKey, kKey, kVector, &s));
  }
}
KV_BENCHMARK(BM_Rc4ScheduleFromCache);

void BM_DriverSha256(benchmark::State& state) {
  std::vector<uint8_t> data(size_t(state.range(0)), 0x5A);
  uint8_t out[32];
  for (auto _ : state) {
    // A finished context takes no more input, so each pass starts anew and its time includes the
    // reset and the padding.
    Sha256Context ctx;
    Sha256Reset(&ctx);
    Sha256Input(&ctx, data.data(), data.size());
    Sha256Result(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
KV_BENCHMARK(BM_DriverSha256)->Arg(64)->Arg(4096);

void BM_LibrarySha256(benchmark::State& state) {
  std::vector<uint8_t> data(size_t(state.range(0)), 0x5A);
  uint8_t out[32];
  for (auto _ : state) {
    kvcrypto::Sha256Digest(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
KV_BENCHMARK(BM_LibrarySha256)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
