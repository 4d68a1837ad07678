// The conversion of a scan-list answer into the public list (128 entries, the room the
// reported list size leaves) beside a bare copy of the same answer bytes into the same
// output, the least any conversion costs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kapi/status.h"
#include "kvtest/bench.h"
#include "plat/byteorder.h"

namespace {

constexpr DWORD kEntries = 128;

std::vector<BYTE> Answer() {
  std::vector<BYTE> answer(kapi::kScanListSize, 0);
  for (DWORD i = 0; i < kEntries; ++i) {
    BYTE* e = answer.data() + i * kapi::kScanEntrySize;
    plat::StoreLe32(e, kapi::kScanEntrySize);
    e[9] = BYTE(i);
    plat::StoreLe32(e + 12, 12);
    std::memcpy(e + 16, "network-0000", 12);
    plat::StoreLe32(e + 52, DWORD(-40 - LONG(i % 50)));
    plat::StoreLe32(e + 56, 1 + i % 3);
    plat::StoreLe32(e + 72, i % 2 ? 5180000 : 2437000);
    plat::StoreLe32(e + 92, 1);
  }
  return answer;
}

void BM_ConvertScanList(benchmark::State& state) {
  const std::vector<BYTE> answer = Answer();
  std::vector<BYTE> out(kEntries * sizeof(KAPI_SSIDInformation_1));
  for (auto _ : state) {
    DWORD n = kapi::ConvertScanList(answer, out.data(), DWORD(out.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
KV_BENCHMARK(BM_ConvertScanList)->Unit(benchmark::kMicrosecond);

void BM_CopyScanAnswer(benchmark::State& state) {
  const std::vector<BYTE> answer = Answer();
  std::vector<BYTE> out(kEntries * sizeof(KAPI_SSIDInformation_1));
  for (auto _ : state) {
    for (DWORD i = 0; i < kEntries; ++i)
      std::memcpy(out.data() + i * sizeof(KAPI_SSIDInformation_1), answer.data() + i * kapi::kScanEntrySize,
                  kapi::kScanEntrySize);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
KV_BENCHMARK(BM_CopyScanAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace
