// The debug log's cost per line: OutputDebugStringW and OutputDebugStringA of a usual line
// beside a bare append of the same bytes to a file kept open (the least a line that must be
// in the file at once can cost); and a device setting looked up, as every local time stamp
// does, beside a bare stat of the settings file (the least a look that sees every change of
// the file can cost).
//
//   plat_core_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/device.h"

namespace {

// A device of its own for the whole run, removed at exit, with a dozen settings.
class BenchDevice : public kvtest::TempDevice {
 public:
  BenchDevice() {
    for (int i = 0; i < 12; ++i) plat::SetDeviceSetting("Setting" + std::to_string(i), std::to_string(i * 1000));
    plat::SetDeviceSetting("TimeZoneBiasMinutes", "-60");
  }
};

BenchDevice& device() {
  static BenchDevice d;
  return d;
}

constexpr char16_t kWide[] = u"WYSRV: queue 3 code 1 length 260 profile {6F9619FF-8B86-D011-B42D-00C04FC964FF}\r\n";
constexpr char kNarrow[] = "WYSRV: queue 3 code 1 length 260 profile {6F9619FF-8B86-D011-B42D-00C04FC964FF}\r\n";

void BM_DebugLineW(benchmark::State& state) {
  device();
  for (auto _ : state) OutputDebugStringW(kWide);
}
KV_BENCHMARK(BM_DebugLineW);

void BM_DebugLineA(benchmark::State& state) {
  device();
  for (auto _ : state) OutputDebugStringA(kNarrow);
}
KV_BENCHMARK(BM_DebugLineA);

void BM_DebugLine_Baseline_BareWrite(benchmark::State& state) {
  const std::string path = (device().root() / "bare.log").string();
  const int fd = ::open(path.c_str(), O_CREAT | O_APPEND | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("cannot open the file");
    return;
  }
  const size_t size = std::strlen(kNarrow);
  for (auto _ : state) {
    if (::write(fd, kNarrow, size) != ssize_t(size)) state.SkipWithError("write failed");
  }
  ::close(fd);
}
KV_BENCHMARK(BM_DebugLine_Baseline_BareWrite);

void BM_DeviceSetting(benchmark::State& state) {
  device();
  for (auto _ : state) benchmark::DoNotOptimize(plat::GetDeviceSetting("TimeZoneBiasMinutes", "0"));
}
KV_BENCHMARK(BM_DeviceSetting);

void BM_DeviceSetting_Baseline_Stat(benchmark::State& state) {
  const std::string path = (device().root() / "settings.ini").string();
  for (auto _ : state) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) state.SkipWithError("no settings file");
    benchmark::DoNotOptimize(st.st_ino);
  }
}
KV_BENCHMARK(BM_DeviceSetting_Baseline_Stat);

}  // namespace

BENCHMARK_MAIN();
