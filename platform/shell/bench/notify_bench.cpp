// What a registry notification costs the process while another thread commits: 100 writes,
// one per millisecond of real time, with a notification on a value of a key that does not
// exist (as the service's cradle watch finds it on most devices), beside the same writes with
// no notification (the baseline). The counter watcher_cpu_us is the processor time of the
// process's other threads (the watcher's) over the 100 writes.
//
//   plat_shell_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/msgqueue.h"
#include "plat/regext.h"
#include "plat/registry.h"

namespace {

// A device of its own for the whole run, removed at exit.
kvtest::TempDevice& device() {
  static kvtest::TempDevice d;
  return d;
}

double cpuUs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

void commits(benchmark::State& state, bool watched) {
  device();
  MSGQUEUEOPTIONS o = {};
  o.dwSize = sizeof(o);
  o.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  o.cbMaxMessage = 4112;
  o.bReadAccess = TRUE;
  HANDLE reader = CreateMsgQueue(u"NotifyBenchQ", &o);
  HREGNOTIFY n = nullptr;
  if (watched && RegistryNotifyMsgQueue(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Cradled", u"NotifyBenchQ", 1,
                                        nullptr, &n) != S_OK) {
    state.SkipWithError("no notification");
    return;
  }
  HKEY k = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Bench\\Busy", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  double others = 0;
  DWORD v = 0;
  for (auto _ : state) {
    const double process0 = cpuUs(CLOCK_PROCESS_CPUTIME_ID), thread0 = cpuUs(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < 100; ++i) {
      ++v;
      if (RegSetValueExW(k, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) != ERROR_SUCCESS)
        state.SkipWithError("write failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    others += (cpuUs(CLOCK_PROCESS_CPUTIME_ID) - process0) - (cpuUs(CLOCK_THREAD_CPUTIME_ID) - thread0);
  }
  state.counters["watcher_cpu_us"] = others / double(state.iterations());
  RegCloseKey(k);
  if (n) RegistryCloseNotification(n);
  CloseMsgQueue(reader);
}

void BM_NotifyDuringCommits(benchmark::State& state) { commits(state, true); }
KV_BENCHMARK(BM_NotifyDuringCommits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_NotifyDuringCommits_Baseline_NoNotification(benchmark::State& state) { commits(state, false); }
KV_BENCHMARK(BM_NotifyDuringCommits_Baseline_NoNotification)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
