// The connection manager's two per-event platform checks beside their bare platform calls:
// the network-policy check (open the named event, a zero wait, close) beside a zero wait on
// a handle held open, and the "Wifi" update that finds the bits already set (open the key,
// read, close) beside the same registry read done by hand.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "kvtest/bench.h"
#include "plat/device.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "wysrv/radio_state.h"
#include "wysrv/service_context.h"

namespace {

HANDLE g_policy = nullptr;
WYS_ServiceContext* g_ctx = nullptr;

void BM_IsNetworkPolicyActive(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(IsNetworkPolicyActive());
}
KV_BENCHMARK(BM_IsNetworkPolicyActive)->Unit(benchmark::kMicrosecond);

void BM_ZeroWaitOnHeldEvent(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(WaitForSingleObject(g_policy, 0));
}
KV_BENCHMARK(BM_ZeroWaitOnHeldEvent)->Unit(benchmark::kMicrosecond);

void BM_WirelessMgrSetWiFiUnchanged(benchmark::State& state) {
  for (auto _ : state) WirelessMgrSetWiFi(g_ctx, 0x11);
}
KV_BENCHMARK(BM_WirelessMgrSetWiFiUnchanged)->Unit(benchmark::kMicrosecond);

void BM_RegistryDwordRead(benchmark::State& state) {
  for (auto _ : state) {
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, WYS_WIFI_STATE_KEY, 0, KEY_ALL_ACCESS, &key);
    DWORD value = 0, type = 0, size = sizeof(value);
    RegQueryValueExW(key, WYS_WIFI_STATE_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    benchmark::DoNotOptimize(value);
  }
}
KV_BENCHMARK(BM_RegistryDwordRead)->Unit(benchmark::kMicrosecond);

bool SetUp() {
  g_policy = CreateEventW(nullptr, TRUE, FALSE, WYS_NETWORK_POLICY_EVENT);
  g_ctx = new WYS_ServiceContext();
  g_ctx->PlatformType = WYS_PLATFORM_POCKETPC;
  g_ctx->OsVersion = 0x501;
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, WYS_WIFI_STATE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      &disposition) != ERROR_SUCCESS)
    return false;
  const DWORD wifi = 0x13;
  const bool ok = RegSetValueExW(key, WYS_WIFI_STATE_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wifi),
                                 sizeof(wifi)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok && g_policy != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/wysrv-radiostate-bench-XXXXXX";
  char* dir = mkdtemp(tmpl);
  if (!dir) return 1;
  plat::SetDeviceRoot(dir);
  int rc = 1;
  if (SetUp()) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rc = 0;
  }
  if (g_policy) CloseHandle(g_policy);
  delete g_ctx;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
