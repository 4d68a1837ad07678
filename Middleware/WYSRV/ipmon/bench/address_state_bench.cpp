// The adapter's address state as the IP monitor and the IP timer read it (the adapter list
// asked for its size, then read, then searched by name), beside a single read of the list
// into a buffer large enough: what the size-first protocol costs on top of the IP model.
// Four adapters are bound; the service's is the last.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kvtest/bench.h"
#include "plat/device.h"
#include "plat/iphlp.h"
#include "plat/iphlp_model.h"
#include "plat/registry.h"
#include "wysrv/ip_address.h"
#include "wysrv/ip_monitor.h"

namespace {

constexpr char16_t kAdapter[] = u"PCCARD\\TALVEX1";

void BM_AdapterAddressState(benchmark::State& state) {
  char text[16];
  for (auto _ : state) {
    const DWORD s = GetAdapterAddressState(kAdapter, text, sizeof(text));
    if (s != WYS_IP_STATE_VALID) state.SkipWithError("the adapter's address is not valid");
    benchmark::DoNotOptimize(s);
  }
}
KV_BENCHMARK(BM_AdapterAddressState)->Unit(benchmark::kMicrosecond);

void BM_AdapterListOnce(benchmark::State& state) {
  std::vector<BYTE> buffer(64 * 1024);
  for (auto _ : state) {
    ULONG size = ULONG(buffer.size());
    const DWORD rc = GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
    if (rc != NO_ERROR) state.SkipWithError("GetAdaptersInfo failed");
    benchmark::DoNotOptimize(buffer.data());
  }
}
KV_BENCHMARK(BM_AdapterListOnce)->Unit(benchmark::kMicrosecond);

bool BindStatic(const std::u16string& adapter, const std::u16string& address, BYTE last) {
  HKEY key = nullptr;
  const std::u16string path = u"Comm\\" + adapter + u"\\Parms\\Tcpip";
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const DWORD dhcp = 0;
  RegSetValueExW(key, u"EnableDHCP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dhcp), sizeof(dhcp));
  const std::u16string ip = address + u'\0' + u'\0';
  const std::u16string mask = std::u16string(u"255.255.255.0") + u'\0' + u'\0';
  RegSetValueExW(key, u"IPAddress", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(ip.data()), DWORD(ip.size() * 2));
  RegSetValueExW(key, u"SubnetMask", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(mask.data()),
                 DWORD(mask.size() * 2));
  RegCloseKey(key);
  const BYTE mac[6] = {0x00, 0x4B, 0x56, 0x00, 0x00, last};
  return plat::iphlp::BindInterface(adapter, u"Adapter", mac, sizeof(mac)) == ERROR_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/wysrv-ipmon-bench-XXXXXX";
  char* dir = mkdtemp(tmpl);
  if (!dir) return 1;
  plat::SetDeviceRoot(dir);
  int rc = 1;
  if (BindStatic(u"LOOP1", u"10.0.1.1", 1) && BindStatic(u"USB\\RNDIS1", u"10.0.2.1", 2) &&
      BindStatic(u"PCI\\ETH1", u"10.0.3.1", 3) && BindStatic(kAdapter, u"10.0.4.1", 4)) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rc = 0;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
