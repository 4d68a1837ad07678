// The editor's start on a device with the suite's own radio, timed until "Config Editor"
// shows, beside the bare calls the start makes in the same run.
//   - EditorStart: WinMain on a thread of this process (the services API not yet loaded in
//     the process, as in the program) until the main dialog is visible; closing it and the
//     end of the entry are not timed.
//   - EditorStart_Baseline_BareCalls: what the start asks of the services API and nothing
//     else: loading "WYSAPI.DLL" (which opens the service's device), WYS_InitAPI,
//     WYS_IsKovaneDisabled, WYS_GetRadioCaps, WYS_GetOptions, unloading.
// Everything runs on the device's virtual clock (nothing here waits on it); times are real.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "editor_fixture.h"
#include "plat/modules.h"
#include "radio_scenario.h"
#include "wysapi/access_codes.h"

namespace {

struct Bench {
  kvtest::TempDevice device;
  ownradio::RadioScenario radio;
};
Bench* g_bench = nullptr;

void EditorStart(benchmark::State& state) {
  for (auto _ : state) {
    edtest::EditorRun run;
    HWND main = nullptr;
    while (!(main = kvwin::FindTopLevel(u"Config Editor"))) {
    }
    state.PauseTiming();
    PostMessageW(main, WM_CLOSE, 0, 0);
    if (run.Join() != 0) state.SkipWithError("the editor did not end with 0");
    state.ResumeTiming();
  }
}

void EditorStart_Baseline_BareCalls(benchmark::State& state) {
  const std::u16string code = wysapi::ClientAccessCode();
  for (auto _ : state) {
    HMODULE m = LoadLibraryW(u"WYSAPI.DLL");
    if (!m) {
      state.SkipWithError("WYSAPI did not load");
      break;
    }
    reinterpret_cast<PFN_WYS_InitAPI>(GetProcAddress(m, "WYS_InitAPI"))(code.c_str());
    DWORD disabled = 0;
    reinterpret_cast<PFN_WYS_IsKovaneDisabled>(GetProcAddress(m, "WYS_IsKovaneDisabled"))(0, &disabled);
    WYS_RadioCaps caps{};
    reinterpret_cast<PFN_WYS_GetRadioCaps>(GetProcAddress(m, "WYS_GetRadioCaps"))(0, &caps);
    WYS_Options options{};
    options.dwVersion = WYS_OPTIONS_VERSION;
    if (reinterpret_cast<PFN_WYS_GetOptions>(GetProcAddress(m, "WYS_GetOptions"))(&options) != 0)
      state.SkipWithError("WYS_GetOptions failed");
    FreeLibrary(m);
  }
}

BENCHMARK(EditorStart)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EditorStart_Baseline_BareCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_bench = new Bench();
  std::string error;
  int status = 0;
  if (g_bench->radio.Start(ownradio::ScenarioAir(), &error)) {
    // The process holds no services API of its own while it measures: each start loads it.
    g_bench->radio.api().Unload();
    benchmark::RunSpecifiedBenchmarks();
  } else {
    std::fprintf(stderr, "the device did not start: %s\n", error.c_str());
    status = 1;
  }
  benchmark::Shutdown();
  if (!g_bench->radio.Stop()) status = 1;
  delete g_bench;
  return status;
}
