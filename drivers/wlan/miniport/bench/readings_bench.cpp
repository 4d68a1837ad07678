// The readings' conversions: a full scan list (32 BSS records with their elements) converted
// into NDIS entries beside copying the same records, and the milliwatt to quarter-decibel
// conversion beside the floating-point formula.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kvtest/bench.h"
#include "talvex/readings_records.h"

namespace {

constexpr ULONG kEntries = 32;
constexpr ULONG kIeBytes = 200;
constexpr UCHAR kRates[kRateTableBytes] = {0x82, 0x84, 0x8B, 0x96, 12, 18, 24, 36, 48, 72, 96, 108};

std::vector<uint8_t> record(uint8_t n) {
  std::vector<uint8_t> r(64 + kIeBytes, 0x5A);
  r[5] = n;
  r[14] = 11;
  r[48] = uint8_t(2437 & 0xFF);
  r[49] = uint8_t(2437 >> 8);
  r[54] = 0x11;
  r[56] = 0xFF;
  r[58] = 0x0F;
  r[61] = 0x0F;
  r[62] = uint8_t(kIeBytes);
  r[63] = 0;
  return r;
}

std::vector<std::vector<uint8_t>> records() {
  std::vector<std::vector<uint8_t>> all;
  for (ULONG i = 0; i < kEntries; ++i) all.push_back(record(uint8_t(i)));
  return all;
}

// The card's BSS buffer: BSSIDListEntries x 632 + 124 bytes.
constexpr ULONG kBufferSize = kEntries * 632 + 124;

void BM_BssListConvert(benchmark::State& state) {
  const auto all = records();
  std::vector<uint8_t> buffer(kBufferSize);
  for (auto _ : state) {
    BssListCursor cursor{};
    for (const auto& r : all)
      benchmark::DoNotOptimize(BssEntryAppend(buffer.data(), kBufferSize, &cursor, r.data(), ULONG(r.size()), kRates));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
KV_BENCHMARK(BM_BssListConvert);

// Baseline: the same records copied into the same buffer, cleared first as the list is.
void BM_BssListCopy(benchmark::State& state) {
  const auto all = records();
  std::vector<uint8_t> buffer(kBufferSize);
  for (auto _ : state) {
    std::memset(buffer.data(), 0, kBufferSize);
    ULONG at = 4;
    for (const auto& r : all) {
      std::memcpy(buffer.data() + at, r.data(), r.size());
      at += ULONG(r.size());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
KV_BENCHMARK(BM_BssListCopy);

void BM_MilliwattsToQuarterDbm(benchmark::State& state) {
  ULONG mw = 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(MilliwattsToQuarterDbm(mw));
    mw = mw == 2000 ? 2 : mw + 1;
  }
}
KV_BENCHMARK(BM_MilliwattsToQuarterDbm);

// Baseline: 40 x log10(mw), rounded.
void BM_Log10QuarterDbm(benchmark::State& state) {
  ULONG mw = 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::lround(40.0 * std::log10(double(mw))));
    mw = mw == 2000 ? 2 : mw + 1;
  }
}
KV_BENCHMARK(BM_Log10QuarterDbm);

}  // namespace

BENCHMARK_MAIN();
