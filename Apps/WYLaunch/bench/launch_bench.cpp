// WYLaunch on the own radio, timed: one signal tick (its two services calls, the pop-up search
// and the icon changed in the device's table) beside the same two services calls made bare
// from here; and
// the menu of 20 links opened from a tray tap until shown beside a plain pop-up menu of 20
// text items opened the same way.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>

#include "kvtest/bench.h"
#include "launch_fixture.h"
#include "plat/hostcontrol.h"
#include "plat/resources.h"
#include "radio_scenario.h"

namespace {

using namespace ownradio;
using namespace launchtest;

// A window on its own thread whose context menu is a plain pop-up of 20 text items.
LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_CONTEXTMENU) {
    HMENU menu = CreatePopupMenu();
    for (UINT i = 0; i < 20; ++i) AppendMenuW(menu, MF_STRING, 300 + i, u"Wireless program");
    TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_BOTTOMALIGN, 240, 300, 0, h, nullptr);
    DestroyMenu(menu);
    return 0;
  }
  if (m == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(h, m, w, l);
}

struct Bench {
  kvtest::TempDevice device;
  RadioScenario radio;
  LaunchProgram program;
  std::thread plainThread;
  HWND plain = nullptr;
};
Bench* g_bench = nullptr;

bool Start(std::string* error) {
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  g_bench = new Bench();
  std::vector<std::string> added;
  if (!plat::devices::control::WriteDefaults(&added, error) || !g_bench->radio.Start(ScenarioAir(), error)) return false;
  const WYS_ProfileId id = g_bench->radio.Store(OpenProfile("Office", kOpenSsid));
  if (!id.pszProfileID[0] || g_bench->radio.Connect(id) != 0 ||
      !g_bench->radio.WaitFor([] { return g_bench->radio.Authenticated() && g_bench->radio.IpAddress() == kOpenLease; },
                              30000)) {
    *error = "the open network was not joined";
    return false;
  }
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, wylaunch::kLinksKey);
  for (int i = 0; i < 20; ++i) {
    const std::u16string name = u"link" + std::u16string(1, char16_t(u'a' + i));
    WriteLink({u"Tools", 1, name.c_str(), i, u"Wireless program", u"WYStatus.exe", u"", 110u + i % 6});
  }
  if (!g_bench->program.Start()) {
    *error = "WYLaunch did not start";
    return false;
  }
  std::atomic<HWND> plain{nullptr};
  g_bench->plainThread = std::thread([&plain] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = u"PlainMenuOwner";
    RegisterClassW(&wc);
    plain = CreateWindowExW(0, u"PlainMenuOwner", u"plain", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    kvwin::EndThreadWindows();
  });
  kvtest::WaitUntilHoldingClock([&] { return plain.load() != nullptr; }, 5000);
  g_bench->plain = plain;
  return kvtest::WaitUntil([] { return LaunchProgram::Picture() == 5; }, 10000);
}

// One tick of the signal thread with the icon changed: the picture is set back to 0 outside
// the timing, so every tick puts the quality's picture into the device's table.
void SignalTick(benchmark::State& state) {
  wylaunch::CLauncher* l = wylaunch::Launcher();
  for (auto _ : state) {
    state.PauseTiming();
    l->tray->Set(0);
    state.ResumeTiming();
    wylaunch::SignalTick(l);
  }
}

// The same tick with the picture already shown (no change in the device's table).
void SignalTick_PictureUnchanged(benchmark::State& state) {
  wylaunch::CLauncher* l = wylaunch::Launcher();
  for (auto _ : state) wylaunch::SignalTick(l);
}

// The tick's search for the networking pop-up alone (the device's window table).
void SignalTick_PopupSearchAlone(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FindWindowW(u"Dialog", wylaunch::NetworkingPopupTitle()));
}

// Baseline: the tick's own two services calls (network status, signal quality) made bare from
// this thread.
void SignalTick_Baseline_TwoBareCalls(benchmark::State& state) {
  auto& api = g_bench->radio.api();
  for (auto _ : state) {
    DWORD associated = 0, quality = 0;
    benchmark::DoNotOptimize(api.GetNetworkStatus(0, &associated));
    benchmark::DoNotOptimize(api.GetSignalQuality(0, &quality));
  }
}

// The launcher's menu of 20 links (owner-drawn, icons extracted from the program file) from a
// tap on its tray icon until it is shown and drawn.
void MenuOf20LinksFromATrayTap(benchmark::State& state) {
  const kvwin::TrayIcon icon = LaunchProgram::Icon();
  for (auto _ : state) {
    kvwin::TapTrayIcon(icon.owner, icon.id);
    benchmark::DoNotOptimize(kvwin::Render(kvwin::MenuWindow(), 1).width);
    state.PauseTiming();
    kvwin::CancelMenu();
    state.ResumeTiming();
  }
}

// Baseline: a plain pop-up menu of 20 text items, opened and drawn the same way.
void MenuOf20LinksFromATrayTap_Baseline_PlainMenu(benchmark::State& state) {
  for (auto _ : state) {
    kvwin::ContextMenu(g_bench->plain);
    benchmark::DoNotOptimize(kvwin::Render(kvwin::MenuWindow(), 1).width);
    state.PauseTiming();
    kvwin::CancelMenu();
    state.ResumeTiming();
  }
}

KV_BENCHMARK(SignalTick)->Unit(benchmark::kMicrosecond)->UseRealTime();
KV_BENCHMARK(SignalTick_PictureUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();
KV_BENCHMARK(SignalTick_PopupSearchAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();
KV_BENCHMARK(SignalTick_Baseline_TwoBareCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();
KV_BENCHMARK(MenuOf20LinksFromATrayTap)->Unit(benchmark::kMicrosecond)->UseRealTime();
KV_BENCHMARK(MenuOf20LinksFromATrayTap_Baseline_PlainMenu)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
  if (g_bench->plain) PostMessageW(g_bench->plain, WM_CLOSE, 0, 0);
  if (g_bench->plainThread.joinable()) g_bench->plainThread.join();
  kvwin::EndThreadWindows();
  if (!g_bench->radio.Stop()) status = 1;
  delete g_bench;
  return status;
}
