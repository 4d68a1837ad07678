// The editor's start on a device with the suite's own radio, as a person starts it: the program
// WYConfigEd started as a process of its own until its "Config Editor" window shows, beside a
// process that makes the same calls and nothing else, in the same run.
//   - EditorStart_Process: CreateProcessW of "WYConfigEd" until the device's window table
//     holds its visible "Config Editor" window; closing it and the process's end are not
//     timed. Everything of a cold start is in it: the process, its libraries, WinMain (the
//     mutex, the services API loaded and asked, the options, the policy watch) and the
//     main dialog.
//   - EditorStart_Baseline_ProcessMakingTheCalls: CreateProcessW of wyconfiged_start_probe,
//     linked as the program is, which loads "WYSAPI.DLL" (opening the service's device) and
//     makes the start's calls (WYS_InitAPI, WYS_IsKovaneDisabled, WYS_GetRadioCaps,
//     WYS_GetOptions), until it sets the event it was given; its end is not timed.
// Both waits look at what they wait for and yield the processor in between, so the program
// started has it when the benchmark is pinned to one CPU. The device runs on the virtual
// clock (nothing here waits on it); times are real.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "kvwin/driver.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "radio_scenario.h"

namespace {

constexpr char16_t kProbeDone[] = u"WYConfigEdStartProbeDone";
constexpr int kBoundMs = 30000;

struct Bench {
  kvtest::TempDevice device;
  ownradio::RadioScenario radio;
};
Bench* g_bench = nullptr;

// Yields until the condition holds; false when it did not within the bound (real time).
bool Until(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// A program of the build started by name with its command line; its process handle (NULL
// when it did not start) and id.
struct Started {
  HANDLE process = nullptr;
  DWORD pid = 0;
};
Started Start(const char16_t* program, std::u16string line) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return {};
  CloseHandle(pi.hThread);
  return {pi.hProcess, pi.dwProcessId};
}

// Waits for the process to end and closes its handle; its exit code (STILL_ACTIVE past the bound).
DWORD End(HANDLE process) {
  DWORD code = STILL_ACTIVE;
  if (WaitForSingleObject(process, kBoundMs) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
  if (code == STILL_ACTIVE) TerminateProcess(process, 9);
  CloseHandle(process);
  return code;
}

// The visible "Config Editor" window of the process, or NULL.
HWND EditorWindow(DWORD pid) {
  for (const auto& w : kvwin::DeviceWindows())
    if (w.pid == pid && w.visible && w.title == u"Config Editor") return w.hwnd;
  return nullptr;
}

void EditorStart_Process(benchmark::State& state) {
  for (auto _ : state) {
    const Started editor = Start(u"WYConfigEd", u"");
    if (!editor.process) {
      state.SkipWithError("WYConfigEd did not start");
      break;
    }
    HWND main = nullptr;
    const bool shown = Until([&] { return (main = EditorWindow(editor.pid)) != nullptr; });
    state.PauseTiming();
    if (main) PostMessageW(main, WM_CLOSE, 0, 0);
    const DWORD code = End(editor.process);
    state.ResumeTiming();
    if (!shown || code != 0) {
      state.SkipWithError(shown ? "the editor did not end with 0" : "the editor's window did not show");
      break;
    }
  }
}

void EditorStart_Baseline_ProcessMakingTheCalls(benchmark::State& state) {
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, kProbeDone);
  if (!done) return state.SkipWithError("no event for the probe");
  const std::u16string line = kProbeDone;
  for (auto _ : state) {
    const Started probe = Start(u"wyconfiged_start_probe", line);
    if (!probe.process) {
      state.SkipWithError("wyconfiged_start_probe did not start");
      break;
    }
    const bool called = Until([&] { return WaitForSingleObject(done, 0) == WAIT_OBJECT_0; });
    state.PauseTiming();
    const DWORD code = End(probe.process);
    state.ResumeTiming();
    if (!called || code != 0) {
      state.SkipWithError(called ? "a call of the probe failed" : "the probe did not make its calls");
      break;
    }
  }
  CloseHandle(done);
}

KV_BENCHMARK(EditorStart_Process)->Unit(benchmark::kMillisecond)->UseRealTime();
KV_BENCHMARK(EditorStart_Baseline_ProcessMakingTheCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The programs started are the build's (build/bin), not beside this benchmark.
  if (!std::getenv("KOVANE_BIN_DIR"))
    ::setenv("KOVANE_BIN_DIR", kvtest::BuiltProgram("WYConfigEd").parent_path().c_str(), 1);
  g_bench = new Bench();
  std::string error;
  int status = 0;
  if (g_bench->radio.Start(ownradio::ScenarioAir(), &error)) {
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
