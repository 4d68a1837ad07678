// WYDiag, timed: Known APs' fetch of 32 access points (the refresh without the scan's pause:
// the two-call fetch, the rows written and sorted, asked of the page's thread) beside the bare
// two-call WYS_GetAPList made from here, against the scripted "WYS1:".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "diag_fixture.h"
#include "kvtest/bench.h"
#include "scripted_host.h"
#include "wysapi/wysapi.h"

namespace {

constexpr int kAccessPoints = 32;
constexpr UINT kScanPauseTimer = 0x5CA;  // the page's timer that ends the scan's pause

struct Bench {
  kvtest::TempDevice device;
  wysapitest::ScriptedHost host;
  diagtest::DiagProgram program;
};
Bench* g_bench = nullptr;

bool Start(std::string* error) {
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  g_bench = new Bench();
  if (!g_bench->host.Start(error)) return false;
  std::vector<BYTE> list;
  for (int i = 0; i < kAccessPoints; ++i) {
    std::vector<BYTE> e(WYS_SCAN_ENTRY_SIZE, 0);
    wysapitest::PutWord(e, 0, WYS_SCAN_ENTRY_SIZE);
    const BYTE mac[6] = {0x02, 0, 0, 0, 0x0C, static_cast<BYTE>(i)};
    std::memcpy(e.data() + 4, mac, 6);
    const LONG rssi = -40 - i;
    const ULONG khz = 2412000 + static_cast<ULONG>(i % 11) * 5000;
    std::memcpy(e.data() + 52, &rssi, 4);
    std::memcpy(e.data() + 72, &khz, 4);
    list.insert(list.end(), e.begin(), e.end());
  }
  if (!g_bench->host.ApiReply(WYS_API_GET_AP_LIST, list, TAD_MODE_SIZED) ||
      !g_bench->host.ApiReply(WYS_API_SET_SCAN, {})) {
    *error = "the scripted answers";
    return false;
  }
  if (!g_bench->program.Start()) {
    *error = "WYDiag did not start";
    return false;
  }
  g_bench->program.Open(wydiag::kKnownApsPage);
  kvwin::AdvanceClock(4000);
  HWND list_ = diagtest::DiagProgram::Control(wydiag::kKnownApsPage, wydiag::IDC_APS_LIST);
  if (kvwin::Read(list_).rows.size() != kAccessPoints) {
    *error = "Known APs did not list the access points";
    return false;
  }
  return true;
}

// Refresh and the end of the scan's pause, on the page's own thread.
void KnownApsFetch32(benchmark::State& state) {
  HWND page = diagtest::DiagProgram::Page(wydiag::kKnownApsPage);
  for (auto _ : state) {
    SendMessageW(page, WM_COMMAND, wydiag::IDC_APS_REFRESH, 0);
    SendMessageW(page, WM_TIMER, kScanPauseTimer, 0);
  }
}

// Baseline: the size, then the list, through the services API from this thread.
void KnownApsFetch32_Baseline_BareGetAPList(benchmark::State& state) {
  SERVICES_API_TABLE& api = wydiag::ServicesTable();
  std::vector<BYTE> buffer;
  for (auto _ : state) {
    DWORD size = 0;
    api.GetAPList(0, nullptr, &size);
    buffer.assign(size, 0);
    benchmark::DoNotOptimize(api.GetAPList(0, buffer.data(), &size));
  }
}

KV_BENCHMARK(KnownApsFetch32)->Unit(benchmark::kMicrosecond)->UseRealTime();
KV_BENCHMARK(KnownApsFetch32_Baseline_BareGetAPList)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int status = 0;
  std::string error;
  if (Start(&error)) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    std::fprintf(stderr, "%s\n", error.c_str());
    status = 1;
  }
  benchmark::Shutdown();
  g_bench->program.Stop();
  kvwin::EndThreadWindows();
  if (!g_bench->host.Stop()) status = 1;
  delete g_bench;
  return status;
}
