// One request through the shim (CEDeviceIoControl and CEGetOverlappedResult) beside a bare
// DeviceIoControl on the same device, with empty and 4 KiB payloads. The device is the
// shim's test driver in a real device host: both paths cross the same socket.
//
//   devshim_bench [--benchmark_repetitions=N ...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "devshim/devshim.h"
#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/files.h"
#include "plat/handles.h"
#include "plat/sync.h"
#include "plat/wformat.h"
#include "shim_host.h"

namespace {

// Both handles are opened in main before the benchmarks run and closed after them, because the
// benchmark functions receive nothing but their state.
HANDLE g_shim = INVALID_HANDLE_VALUE;
HANDLE g_plain = INVALID_HANDLE_VALUE;

void BM_ShimRoundTrip(benchmark::State& state) {
  const DWORD size = DWORD(state.range(0));
  std::vector<BYTE> in(size, 0x33), out(size);
  WCHAR name[1024];
  // The service refuses an event name that doesn't carry the caller's process id. Process 0x1234
  // gives IOCTLAPI0000123400000001, 24 units and so below the limit of 32.
  wsprintfW(name, u"IOCTLAPI%08X%08X", DWORD(::getpid()), 1u);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name);
  SHIM_OVERLAPPED ov{};
  ov.hEvent = HandleToUlong(event);
  for (int i = 0; name[i]; ++i) ov.EventName[i] = name[i];
  for (auto _ : state) {
    // The event is manual-reset and stays set after a round, so it is cleared before the next
    // request can set it.
    ResetEvent(event);
    CEDeviceIoControl(g_shim, IOCTL_SHT_ECHO, size ? in.data() : nullptr, size, size ? out.data() : nullptr, size,
                      nullptr, &ov);
    // The call returns FALSE even when accepted, so the last error decides. Collecting also frees
    // the record; without it the handle's 8 records would be used up after eight rounds.
    if (GetLastError() != ERROR_IO_PENDING || !CEGetOverlappedResult(g_shim, &ov, nullptr, TRUE)) {
      state.SkipWithError("shim call failed");
      break;
    }
  }
  CloseHandle(event);
  // Counts the payload once per round, although it travels both ways.
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void BM_PlainDeviceIoControl(benchmark::State& state) {
  const DWORD size = DWORD(state.range(0));
  std::vector<BYTE> in(size, 0x33), out(size);
  for (auto _ : state) {
    DWORD n = 0;
    // This call is synchronous: its return value settles the round, with no event and nothing to
    // collect.
    if (!DeviceIoControl(g_plain, IOCTL_SHT_PLAIN_ECHO, size ? in.data() : nullptr, size, size ? out.data() : nullptr,
                         size, &n, nullptr)) {
      state.SkipWithError("device call failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// Wall-clock time is used because much of a round is spent waiting for the device host, which this
// thread's CPU time would miss.
KV_BENCHMARK(BM_ShimRoundTrip)->Arg(0)->Arg(4096)->ReportAggregatesOnly(true)->UseRealTime();
KV_BENCHMARK(BM_PlainDeviceIoControl)->Arg(0)->Arg(4096)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kvtest::TempDevice device;
  // The programs of the build sit in bin/ beside this program's bench/.
  char self[4096];
  // readlink adds no terminating zero, so the path is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0 && !std::getenv("KV_BUILD_DIR"))
    ::setenv("KV_BUILD_DIR", std::filesystem::path(std::string(self, size_t(n))).parent_path().parent_path().c_str(), 1);
  kvtest::Host host;
  kvtest::HostOptions options;
  options.entries = {shimtest::TestDriverEntry()};
  options.clock = kvtest::ClockMode::Real;
  std::string error;
  if (!host.Start(options, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  WCHAR code[SHIM_OPEN_KEY_UNITS];
  ShimGetOpenGateCode(code);
  g_shim = CECreateFile(u"SHT1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr, code);
  g_plain = shimtest::OpenPlain();
  if (g_shim == INVALID_HANDLE_VALUE || g_plain == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open SHT1:\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The shim handle needs its own close, which also drops its pools. It waits for the service to
  // close the open, so the host stops only afterwards.
  CECloseHandle(g_shim);
  CloseHandle(g_plain);
  host.Stop();
  return 0;
}
