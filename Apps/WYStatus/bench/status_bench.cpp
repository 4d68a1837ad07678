// WYStatus on the own radio, timed: one refresh of the Signal Strength page (the services
// calls of a connected refresh and the ten rows written, asked of the page's thread) beside
// the same services calls made bare from here, and the page drawn at 3x.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "radio_scenario.h"
#include "status_fixture.h"

namespace {

using namespace ownradio;
using statustest::kSignal;

struct Bench {
  kvtest::TempDevice device;
  RadioScenario radio;
  statustest::StatusProgram program;
};
Bench* g_bench = nullptr;

bool Start(std::string* error) {
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  g_bench = new Bench();
  if (!g_bench->radio.Start(ScenarioAir(), error)) return false;
  const WYS_ProfileId id = g_bench->radio.Store(OpenProfile("Office", kOpenSsid));
  if (!id.pszProfileID[0] || g_bench->radio.Connect(id) != 0 ||
      !g_bench->radio.WaitFor([] { return g_bench->radio.Authenticated() && g_bench->radio.IpAddress() == kOpenLease; },
                              30000)) {
    *error = "the open network was not joined";
    return false;
  }
  if (!g_bench->program.Start()) {
    *error = "WYStatus did not start";
    return false;
  }
  g_bench->program.Open(kSignal);
  kvwin::AdvanceClock(60);
  return g_bench->program.Value(kSignal, u"Status:") == u"Associated";
}

// One refresh as the page's timer makes it, on the page's own thread.
void SignalPageRefresh(benchmark::State& state) {
  HWND page = g_bench->program.Page(kSignal);
  for (auto _ : state) SendMessageW(page, WM_TIMER, wystatus::kSignalTimer, 0);
}

// Baseline: the services calls of a connected refresh, made bare from this thread.
void SignalPageRefresh_Baseline_BareCalls(benchmark::State& state) {
  auto& api = g_bench->radio.api();
  for (auto _ : state) {
    DWORD associated = 0, quality = 0;
    WYS_Statistics statistics{};
    BYTE ap[6] = {};
    benchmark::DoNotOptimize(api.GetNetworkStatus(0, &associated));
    benchmark::DoNotOptimize(api.GetSignalQuality(0, &quality));
    benchmark::DoNotOptimize(api.GetStatistics(0, &statistics));
    benchmark::DoNotOptimize(api.GetAPAddress(0, ap));
  }
}

// The main dialog with the Signal Strength page drawn at 3x.
void SignalPageDrawnAt3x(benchmark::State& state) {
  HWND main = g_bench->program.main();
  for (auto _ : state) benchmark::DoNotOptimize(kvwin::Render(main, 3).width);
}

BENCHMARK(SignalPageRefresh)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(SignalPageRefresh_Baseline_BareCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(SignalPageDrawnAt3x)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int status = 0;
  std::string error;
  if (Start(&error)) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    std::fprintf(stderr, "%s\n%s\n", error.c_str(), g_bench->radio.Diagnostics().c_str());
    status = 1;
  }
  benchmark::Shutdown();
  g_bench->program.Stop();
  kvwin::EndThreadWindows();
  if (!g_bench->radio.Stop()) status = 1;
  delete g_bench;
  return status;
}
