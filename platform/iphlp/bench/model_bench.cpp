// The IP model's calls a connect makes, each beside the registry or memory work it cannot do
// without, in the same run:
// - a rebind of a DHCP adapter that gets the lease it holds (the connect's rebind), and one that
//   gets another address each time (a store, a notification and the lease's values written),
//   beside reading the adapter's TCP/IP key (what every bind reads) and beside writing the
//   six lease values as one group;
// - GetAdaptersInfo of two adapters while nothing changes, beside copying two adapter records.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/iphlp.h"
#include "plat/iphlp_model.h"
#include "plat/kernel.h"
#include "plat/registry.h"

namespace {

const std::u16string kWlan = u"PCI\\TALVEX1";
const std::u16string kWired = u"ETH1";
const char16_t* kWlanKey = u"Comm\\PCI\\TALVEX1\\Parms\\Tcpip";
const BYTE kMac[6] = {0x00, 0x4B, 0x56, 0x00, 0x00, 0x01};

plat::iphlp::Lease leaseOf(const std::string& ip) {
  plat::iphlp::Lease l;
  l.ip = ip;
  l.mask = "255.255.255.0";
  l.gateway = "192.168.1.1";
  l.dns = {"192.168.1.2"};
  return l;
}

void BM_RebindSameLease(benchmark::State& state) {
  kvtest::TempDevice device;
  plat::iphlp::SetLeaseSource([](const std::u16string&, const BYTE*) { return leaseOf("192.168.1.50"); });
  for (auto _ : state)
    if (plat::iphlp::BindInterface(kWlan, u"Radio", kMac, 6) != ERROR_SUCCESS) state.SkipWithError("bind failed");
  plat::iphlp::SetLeaseSource(nullptr);
}

void BM_RebindNewLease(benchmark::State& state) {
  kvtest::TempDevice device;
  unsigned n = 0;
  plat::iphlp::SetLeaseSource(
      [&n](const std::u16string&, const BYTE*) { return leaseOf("192.168.1." + std::to_string(50 + (n++ & 1))); });
  HANDLE change = nullptr;
  if (NotifyAddrChange(&change, nullptr) != NO_ERROR) state.SkipWithError("no notification");
  for (auto _ : state)
    if (plat::iphlp::BindInterface(kWlan, u"Radio", kMac, 6) != ERROR_SUCCESS) state.SkipWithError("bind failed");
  plat::iphlp::SetLeaseSource(nullptr);
  CloseHandle(change);
}

// Baseline: what every bind reads of the adapter's TCP/IP key.
void BM_Baseline_TcpipKeyRead(benchmark::State& state) {
  kvtest::TempDevice device;
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWlanKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  DWORD one = 1;
  RegSetValueExW(key, u"EnableDHCP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
  RegCloseKey(key);
  for (auto _ : state) {
    DWORD v = 0, size = sizeof(v), type = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWlanKey, 0, KEY_READ, &key) != ERROR_SUCCESS ||
        RegQueryValueExW(key, u"EnableDHCP", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS)
      state.SkipWithError("read failed");
    RegCloseKey(key);
    benchmark::DoNotOptimize(v);
  }
}

// Baseline: the six lease values of a new address written as one group.
void BM_Baseline_LeaseValuesWritten(benchmark::State& state) {
  kvtest::TempDevice device;
  unsigned n = 0;
  auto multi = [](const std::u16string& text) {
    std::u16string data = text;
    data.push_back(u'\0');
    data.push_back(u'\0');
    return data;
  };
  for (auto _ : state) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWlanKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    plat::RegWriteGroup group(plat::RegRecord::ConnectionState);
    const std::u16string ip = plat::ToUtf16("192.168.1." + std::to_string(50 + (n++ & 1)));
    const std::pair<const char16_t*, std::u16string> values[] = {
        {u"DhcpIPAddress", multi(ip)},        {u"DhcpSubnetMask", multi(u"255.255.255.0")},
        {u"DhcpDefaultGateway", multi(u"192.168.1.1")}, {u"DhcpDNS", multi(u"192.168.1.2")},
        {u"DhcpWINS", multi(u"")},             {u"DhcpServer", multi(u"192.168.1.1")},
    };
    for (const auto& [name, data] : values)
      RegSetValueExW(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                     static_cast<DWORD>(data.size() * 2));
    group.End();
    RegCloseKey(key);
  }
}

void BM_GetAdaptersInfo(benchmark::State& state) {
  kvtest::TempDevice device;
  plat::iphlp::OfferLease(kWlan, "192.168.1.50", "255.255.255.0", "192.168.1.1", {"192.168.1.2"});
  plat::iphlp::OfferLease(kWired, "10.0.0.5", "255.255.255.0", "10.0.0.1", {"10.0.0.2"});
  if (plat::iphlp::BindInterface(kWlan, u"Radio", kMac, 6) != ERROR_SUCCESS ||
      plat::iphlp::BindInterface(kWired, u"Wired", nullptr, 0) != ERROR_SUCCESS)
    state.SkipWithError("bind failed");
  std::vector<BYTE> buffer(4 * sizeof(IP_ADAPTER_INFO));
  for (auto _ : state) {
    ULONG size = static_cast<ULONG>(buffer.size());
    if (GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size) != NO_ERROR)
      state.SkipWithError("no adapters");
    benchmark::DoNotOptimize(buffer.data());
  }
}

// Baseline: the two adapter records copied into the caller's buffer.
void BM_Baseline_AdapterRecordsCopied(benchmark::State& state) {
  std::vector<BYTE> from(2 * sizeof(IP_ADAPTER_INFO), 1), buffer(4 * sizeof(IP_ADAPTER_INFO));
  for (auto _ : state) {
    std::memcpy(buffer.data(), from.data(), from.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

KV_BENCHMARK(BM_Baseline_TcpipKeyRead)->Unit(benchmark::kMicrosecond);
KV_BENCHMARK(BM_RebindSameLease)->Unit(benchmark::kMicrosecond);
KV_BENCHMARK(BM_Baseline_LeaseValuesWritten)->Unit(benchmark::kMicrosecond);
KV_BENCHMARK(BM_RebindNewLease)->Unit(benchmark::kMicrosecond);
KV_BENCHMARK(BM_Baseline_AdapterRecordsCopied)->Unit(benchmark::kMicrosecond);
KV_BENCHMARK(BM_GetAdaptersInfo)->Unit(benchmark::kMicrosecond);
