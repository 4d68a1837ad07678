// WYStatus on the own radio, timed: one refresh of the Signal Strength page as its timer runs
// it (on the page's own thread: the services calls of a connected refresh and the ten rows
// written), beside the same four services calls made on that same thread and made bare from
// the benchmark's thread, and the page drawn at 3x. The page's thread times its own work: the
// benchmark posts the tick (or the calls) and waits for the page's thread to say it is done,
// so the hand-off between the two threads, which the program never makes (its timer fires on
// the page's thread), is in no figure.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "kvtest/bench.h"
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

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A subclass of the page that times, on the page's thread, what it is asked to do there: the
// page's own tick (WM_TIMER of the signal timer, handled by the page's procedure) or the four
// calls alone (kFourCalls). The benchmark's thread waits, blocked, for each to end.
constexpr UINT kFourCalls = WM_APP + 0x51;

class PageTimer {
 public:
  void Attach(HWND page) {
    self_ = this;
    page_ = page;
    original_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(page, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
  }
  void Detach() {
    if (page_ && original_) SetWindowLongPtrW(page_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
    page_ = nullptr;
    self_ = nullptr;
  }
  // Posts the message to the page and answers how long the page's thread took to handle it
  // (seconds; *cpu: its processor time meanwhile), or a negative number when it did not
  // within 10 s of real time.
  double Run(UINT msg, WPARAM wp, double* cpu) {
    std::unique_lock<std::mutex> g(lock_);
    const long want = done_ + 1;
    PostMessageW(page_, msg, wp, 0);
    if (!changed_.wait_for(g, std::chrono::seconds(10), [&] { return done_ >= want; })) return -1;
    *cpu = cpu_;
    return seconds_;
  }

 private:
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    PageTimer& t = *self_;
    const bool tick = msg == WM_TIMER && wp == wystatus::kSignalTimer;
    if (!tick && msg != kFourCalls) return CallWindowProcW(t.original_, h, msg, wp, lp);
    const double cpuStart = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    LRESULT r = 0;
    if (tick)
      r = CallWindowProcW(t.original_, h, msg, wp, lp);
    else
      FourCalls(wystatus::ServicesTable());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ThreadCpuSeconds() - cpuStart;
    {
      std::lock_guard<std::mutex> g(t.lock_);
      t.seconds_ = took;
      t.cpu_ = cpu;
      ++t.done_;
    }
    t.changed_.notify_all();
    return r;
  }

  static inline PageTimer* self_ = nullptr;
  HWND page_ = nullptr;
  WNDPROC original_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  long done_ = 0;
  double seconds_ = 0, cpu_ = 0;
};

struct Bench {
  kvtest::TempDevice device;
  RadioScenario radio;
  statustest::StatusProgram program;
  PageTimer timer;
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
  // The clock stays where it is from here: the page's own timer does not tick meanwhile.
  g_bench->timer.Attach(g_bench->program.Page(kSignal));
  return true;
}

// Runs the message on the page's thread per iteration, its time as the page's thread took it;
// thread_cpu_us: that thread's processor time for it.
void OnThePagesThread(benchmark::State& state, UINT msg, WPARAM wp) {
  double cpu = 0;
  for (auto _ : state) {
    double one = 0;
    const double took = g_bench->timer.Run(msg, wp, &one);
    if (took < 0) return state.SkipWithError("the page's thread did not answer");
    state.SetIterationTime(took);
    cpu += one;
  }
  state.counters["thread_cpu_us"] = benchmark::Counter(cpu * 1e6, benchmark::Counter::kAvgIterations);
}

// One refresh as the page's timer makes it, on the page's own thread.
void SignalPageRefresh(benchmark::State& state) { OnThePagesThread(state, WM_TIMER, wystatus::kSignalTimer); }

// Baseline: the services calls of a connected refresh, made on the page's thread the same way.
void SignalPageRefresh_Baseline_FourCallsOnThePagesThread(benchmark::State& state) {
  OnThePagesThread(state, kFourCalls, 0);
}

// Baseline: the same calls made bare from this thread.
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

KV_BENCHMARK(SignalPageRefresh)->Unit(benchmark::kMicrosecond)->UseManualTime();
KV_BENCHMARK(SignalPageRefresh_Baseline_FourCallsOnThePagesThread)->Unit(benchmark::kMicrosecond)->UseManualTime();
KV_BENCHMARK(SignalPageRefresh_Baseline_BareCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();
KV_BENCHMARK(SignalPageDrawnAt3x)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  g_bench->timer.Detach();
  g_bench->program.Stop();
  kvwin::EndThreadWindows();
  if (!g_bench->radio.Stop()) status = 1;
  delete g_bench;
  return status;
}
