// Find WLANs' fill of 32 networks, beside the bare calls it makes, in the same run, against
// the scripted services device (a list of 32 entries the air cannot be made to give).
//   - FindWlansFill: FillNetworkList on a Find WLANs dialog of this thread: the list emptied,
//     WYS_GetNetworkList's size query and fetch, 32 rows with their cells and icons.
//   - FindWlansFill_Baseline_BareCalls: WYS_GetNetworkList's size query and fetch alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "editor_state.h"
#include "find_wlans.h"
#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "plat/threads.h"
#include "resource_ids.h"
#include "scripted_host.h"
#include "startup.h"

namespace {

constexpr int kNetworks = 32;
HWND g_dlg = nullptr;

std::vector<BYTE> Networks() {
  std::vector<BYTE> bytes(kNetworks * sizeof(NDIS_WLAN_BSSID));
  for (int i = 0; i < kNetworks; ++i) {
    NDIS_WLAN_BSSID e{};
    e.Length = sizeof e;
    const std::string ssid = "NETWORK-" + std::to_string(100 + i);
    e.Ssid.SsidLength = static_cast<ULONG>(ssid.size());
    std::memcpy(e.Ssid.Ssid, ssid.data(), ssid.size());
    e.Privacy = static_cast<ULONG>(i % 2);
    e.Rssi = -40 - i * 2;
    e.NetworkTypeInUse = i % 3 == 0 ? Ndis802_11OFDM5 : Ndis802_11OFDM24;
    e.Configuration.DSConfig = i % 3 == 0 ? 5180000u : 2412000u + static_cast<ULONG>(i % 11) * 5000u;
    e.InfrastructureMode = i % 4 == 0 ? Ndis802_11IBSS : Ndis802_11Infrastructure;
    std::memcpy(bytes.data() + static_cast<size_t>(i) * sizeof e, &e, sizeof e);
  }
  return bytes;
}

void FindWlansFill(benchmark::State& state) {
  HWND list = GetDlgItem(g_dlg, wyconfiged::IDC_NETWORK_LIST);
  for (auto _ : state) wyconfiged::FillNetworkList(g_dlg);
  if (SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) != kNetworks) state.SkipWithError("the list does not hold 32 rows");
}

void FindWlansFill_Baseline_BareCalls(benchmark::State& state) {
  auto getList = wyconfiged::ServicesEntry<PFN_WYS_GetNetworkList>("WYS_GetNetworkList");
  std::vector<BYTE> buffer;
  for (auto _ : state) {
    DWORD size = 0;
    if (getList(0, nullptr, &size) != 0xC0000023) {
      state.SkipWithError("the size query failed");
      break;
    }
    buffer.assign(size, 0);
    DWORD second = size;
    if (getList(0, buffer.data(), &second) != 0) {
      state.SkipWithError("the fetch failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}

KV_BENCHMARK(FindWlansFill)->Unit(benchmark::kMicrosecond)->UseRealTime();
KV_BENCHMARK(FindWlansFill_Baseline_BareCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  int status = 0;
  {
    kvtest::TempDevice device;
    wysapitest::ScriptedHost host;
    std::string error;
    if (!host.Start(&error) || !host.ApiReply(WYS_API_GET_NETWORK_LIST, Networks(), TAD_MODE_SIZED)) {
      std::fprintf(stderr, "the scripted device did not start: %s\n", error.c_str());
      return 1;
    }
    // The editor's state as the start makes it, and the window's dialog on this thread (its
    // own scan request is never taken: this thread runs no message loop while it measures).
    wyconfiged::EditorState& e = wyconfiged::Editor();
    e.instance = GetModuleHandleW(nullptr);
    e.uiThread = GetCurrentThreadId();
    if (LoadServicesApi() != 1) {
      std::fprintf(stderr, "the services API did not bind\n");
      status = 1;
    } else {
      g_dlg = CreateDialogParamW(e.instance, MAKEINTRESOURCEW(wyconfiged::IDD_FIND_WLANS), nullptr, FindWLANsDialog, 0);
      if (!g_dlg) {
        std::fprintf(stderr, "the dialog did not open\n");
        status = 1;
      } else {
        benchmark::RunSpecifiedBenchmarks();
        DestroyWindow(g_dlg);
      }
      FreeServicesApi();
    }
    kvwin::EndThreadWindows();
    benchmark::Shutdown();
    if (!host.Stop()) status = 1;
  }
  return status;
}
