// WYStatus on the own radio, timed: one refresh of the Signal Strength page (the services
// calls of a connected refresh and the ten rows written, asked of the page's thread) beside
// the same services calls made bare from here and beside the same calls made on a window
// thread of this benchmark asked the same way (the floor: what the hand-over to a window's
// thread and back costs), and the page drawn at 3x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <future>
#include <thread>

#include "radio_scenario.h"
#include "status_fixture.h"

namespace {

using namespace ownradio;
using statustest::kSignal;

// The four services calls of a connected refresh, through the program's own table.
void FourCalls(SERVICES_API_TABLE& table) {
  DWORD associated = 0, quality = 0;
  WYS_Statistics statistics{};
  BYTE ap[6] = {};
  benchmark::DoNotOptimize(table.GetNetworkStatus(0, &associated));
  benchmark::DoNotOptimize(table.GetSignalQuality(0, &quality));
  benchmark::DoNotOptimize(table.GetStatistics(0, &statistics));
  benchmark::DoNotOptimize(table.GetAPAddress(0, ap));
}

// A window on a thread of its own, waiting in GetMessageW as the page's thread does, whose
// WM_TIMER makes the four calls and nothing else.
class FloorWindow {
 public:
  bool Start() {
    std::promise<HWND> made;
    auto window = made.get_future();
    thread_ = std::thread([&made] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = u"KvStatusBenchFloor";
      RegisterClassW(&wc);
      made.set_value(CreateWindowExW(0, u"KvStatusBenchFloor", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                     nullptr, nullptr));
      MSG m;
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      kvwin::EndThreadWindows();
    });
    window_ = window.get();
    return window_ != nullptr;
  }
  void Stop() {
    if (!thread_.joinable()) return;
    if (window_) SendMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case WM_TIMER:
        FourCalls(wystatus::ServicesTable());
        return 0;
      case WM_CLOSE:
        DestroyWindow(h);
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(h, msg, wp, lp);
    }
  }

  std::thread thread_;
  HWND window_ = nullptr;
};

struct Bench {
  kvtest::TempDevice device;
  RadioScenario radio;
  statustest::StatusProgram program;
  FloorWindow floor;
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
  // The radio's first report after the connect: until then its statistics carry no rate, and
  // a refresh asks for the signal and the rate in two more calls (the page's view of a link
  // just up), which the four calls of the baselines do not make.
  if (!g_bench->radio.WaitFor(
          [] {
            WYS_Statistics statistics{};
            return g_bench->radio.Statistics(&statistics) && statistics.dwCurrentRate != 0;
          },
          10000)) {
    *error = "the radio reported no link statistics";
    return false;
  }
  if (!g_bench->program.Start()) {
    *error = "WYStatus did not start";
    return false;
  }
  g_bench->program.Open(kSignal);
  kvwin::AdvanceClock(60);
  if (g_bench->program.Value(kSignal, u"Status:") != u"Associated" ||
      g_bench->program.Value(kSignal, u"Transmit Rate:").empty()) {
    *error = "the Signal Strength page does not show the connection's statistics";
    return false;
  }
  if (!g_bench->floor.Start()) {
    *error = "the floor's window was not made";
    return false;
  }
  return true;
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

// Floor: the same calls on a window thread that waits in GetMessageW, asked by the same
// SendMessageW from this thread (the hand-over there and back, and the calls made from a
// thread that has just woken).
void SignalPageRefresh_Floor_CallsSentToAWindowThread(benchmark::State& state) {
  HWND floor = g_bench->floor.window();
  for (auto _ : state) SendMessageW(floor, WM_TIMER, wystatus::kSignalTimer, 0);
}

// The main dialog with the Signal Strength page drawn at 3x.
void SignalPageDrawnAt3x(benchmark::State& state) {
  HWND main = g_bench->program.main();
  for (auto _ : state) benchmark::DoNotOptimize(kvwin::Render(main, 3).width);
}

BENCHMARK(SignalPageRefresh)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(SignalPageRefresh_Baseline_BareCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(SignalPageRefresh_Floor_CallsSentToAWindowThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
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
  g_bench->floor.Stop();
  g_bench->program.Stop();
  kvwin::EndThreadWindows();
  if (!g_bench->radio.Stop()) status = 1;
  delete g_bench;
  return status;
}
