// A status text's cost on the posting thread: PostStatusTextF of a usual text (format, time
// stamp, hand-over to the poster, which here only copies the entry) beside the least such a
// line needs: the same text formatted and a 260-byte entry copied.
//
//   wysrv_log_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/text.h"
#include "wyslog/status_text.h"
#include "wys/service_codes.h"

namespace {

// A device of its own for the whole run, removed at exit.
kvtest::TempDevice& device() {
  static kvtest::TempDevice d;
  return d;
}

WYS_LogEntry g_received;

void BM_PostStatusTextF(benchmark::State& state) {
  device();
  LogSetPoster([](WYS_ServiceContext*, DWORD, DWORD, DWORD length, const void* data) -> DWORD {
    std::memcpy(&g_received, data, length < sizeof g_received ? length : sizeof g_received);
    return WYS_SUCCESS;
  });
  for (auto _ : state) {
    if (PostStatusTextF(nullptr, u"IP Address: %S", "192.168.107.23") != WYS_SUCCESS)
      state.SkipWithError("not posted");
    benchmark::DoNotOptimize(g_received);
  }
  LogSetPoster(nullptr);
}
KV_BENCHMARK(BM_PostStatusTextF);

void formatInto(WCHAR (&text)[256], LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  _vsnwprintf(text, 255, format, args);
  va_end(args);
  text[255] = 0;
}

void BM_PostStatusTextF_Baseline_FormatAndCopy(benchmark::State& state) {
  device();
  for (auto _ : state) {
    WCHAR text[256] = {};
    formatInto(text, u"IP Address: %S", "192.168.107.23");
    WYS_LogEntry entry{};
    std::memcpy(entry.szText, text, sizeof entry.szText - sizeof(WCHAR));
    std::memcpy(&g_received, &entry, sizeof entry);
    benchmark::DoNotOptimize(g_received);
  }
}
KV_BENCHMARK(BM_PostStatusTextF_Baseline_FormatAndCopy);

}  // namespace

BENCHMARK_MAIN();
