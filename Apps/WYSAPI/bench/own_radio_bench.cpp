// The suite on its own radio, timed from a client of the services API: the core service and
// the radio driver TALVEX10 on the card in a device host on the virtual clock, an air of 32 open
// and 2 WPA2-PSK access points. Each measurement stands beside a baseline in the same run:
//   - WYS_ChangeProfile until the media connect reached the service (the profile's OIDs, the
//     radio's join and link report), beside as many single-OID round trips client - service -
//     driver - card (WYS_GetRSSI) as the profile change sends OIDs; between two changes (not
//     timed) the service reaches STATE_CONNECTED (the open network needs no authentication),
//     so that it applies the next change at once instead of parking it;
//   - WYS_ChangeProfile until a WPA2-PSK profile is authenticated (the join, the service's kit
//     glue starting the port with the derived key, the four-way handshake over the air, the
//     port's authenticated state back in the service), alternating between two WPA2-PSK access
//     points, beside the open profile change above; the device clock's time of each change is
//     reported as a counter;
//   - a scan of the 32 access points until the service's network list holds them all
//     (WYS_SetScan, the driver's scan and BSS list, the service's list), beside reading the
//     list the driver already holds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/air.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/hostcontrol.h"
#include "plat/time.h"
#include "wys/service_codes.h"
#include "wysapi/access_codes.h"
#include "wysapi_client.h"

namespace {

constexpr int kAccessPoints = 32;
constexpr char kPassphrase[] = "correct horse battery";
// The OIDs an open infrastructure profile sends on TALVEX10 (802.11d off, the country, the
// scan frequencies, transmit power, power mode, infrastructure mode, the fast-roaming enable,
// authentication mode, fast roaming, encryption status, the SSID).
constexpr int kOidsPerChange = 11;

struct Bench {
  kvtest::TempDevice device;
  wystest::DeviceHost host;
  wysapitest::WysApi api;
  WYS_ProfileId profiles[2] = {};
  WYS_ProfileId pskProfiles[2] = {};
};

Bench* g_bench = nullptr;

bool Fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return false;
}

WYS_ProfileId StoreProfile(wysapitest::WysApi& api, const std::string& ssid, bool psk = false) {
  WYS_Profile p{};
  p.dwVersion = WYS_PROFILE_VERSION;
  api.InitProfile(&p);
  std::memset(p.pszName, 0, sizeof p.pszName);
  std::memset(p.pszSSID, 0, sizeof p.pszSSID);
  for (size_t i = 0; i < ssid.size(); ++i) p.pszName[i] = p.pszSSID[i] = char16_t(ssid[i]);
  p.dwFlags |= WYS_PROFILE_FLAG_ENABLED;
  if (psk) {
    p.dwSecurityMode = WYS_SECURITY_WPA2_PSK;
    p.dwAuthentication = WYS_AUTH_NONE;
    p.dwEncryption = WYS_ENCRYPTION_AES;
    std::memset(p.pszPassphrase, 0, sizeof p.pszPassphrase);
    for (size_t i = 0; kPassphrase[i]; ++i) p.pszPassphrase[i] = char16_t(kPassphrase[i]);
  }
  api.SetProfile(&p);
  WYS_ProfileId id{};
  std::memcpy(id.pszProfileID, p.pszProfileID, sizeof id.pszProfileID);
  return id;
}

std::string Ssid(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "KV-BENCH-%02d", i);
  return text;
}

std::string PskSsid(int i) { return "KV-BENCH-PSK-" + std::to_string(i); }

bool Start() {
  auto* b = new Bench();
  std::string error;
  const bool air = plat::air::ChangeAir(
      [](plat::air::AirState& a, std::string*) {
        a.accessPoints.clear();
        for (int i = 0; i < kAccessPoints; ++i) {
          plat::air::AccessPoint ap;
          ap.bssid = {0x02, 0, 0, 0, 0x0B, uint8_t(i)};
          ap.ssid = Ssid(i);
          ap.channel = 1 + i % 11;
          ap.rssi = -40 - i;
          a.accessPoints.push_back(ap);
        }
        for (int i = 0; i < 2; ++i) {
          plat::air::AccessPoint ap;
          ap.bssid = {0x02, 0, 0, 0, 0x0C, uint8_t(i)};
          ap.ssid = PskSsid(i);
          ap.security = plat::air::Security::Wpa2Psk;
          ap.passphrase = kPassphrase;
          ap.channel = 1 + 5 * i;
          ap.rssi = -50;
          a.accessPoints.push_back(ap);
        }
        return true;
      },
      &error);
  if (!air) return Fail("the air: " + error);
  namespace control = plat::devices::control;
  control::Configuration config;
  if (!control::LoadConfiguration(control::ConfigurationDir() / "TALVEX10.kvdev", &config, &error) ||
      !control::WriteConfiguration(config, true, nullptr, &error))
    return Fail("the driver's configuration: " + error);
  wystest::HostOptions options;
  options.radio = false;
  if (!b->host.Start(options, &error) || !b->host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND))
    return Fail("the device host did not start: " + error + "\n" + b->host.HostLog());
  if (!b->api.Load(&error)) return Fail(error);
  if (b->api.InitAPI(wysapi::ClientAccessCode().c_str()) != 0 || !wysapitest::WaitForStore(b->api))
    return Fail("the service's store does not answer");
  WYS_Options o{};
  o.dwVersion = WYS_OPTIONS_VERSION;
  b->api.GetOptions(&o);
  o.dwProfileRoaming = 0;
  if (b->api.SetOptions(&o) != 0) return Fail("options refused");
  b->profiles[0] = StoreProfile(b->api, Ssid(0));
  b->profiles[1] = StoreProfile(b->api, Ssid(1));
  b->pskProfiles[0] = StoreProfile(b->api, PskSsid(0), true);
  b->pskProfiles[1] = StoreProfile(b->api, PskSsid(1), true);
  g_bench = b;
  return true;
}

int Messages(Bench& b, DWORD code) {
  int n = 0;
  for (auto& m : b.host.ServiceMessages()) n += m.first == WYS_QUEUE_CM && m.second == code;
  return n;
}

// Brings the service to STATE_CONNECTED on the profile (an open network connects once
// associated), so that the next change applies at once instead of waiting behind a profile
// being joined.
bool ConnectTo(Bench& b, const WYS_ProfileId& id) {
  const int authenticated = Messages(b, WYS_EVENT_AUTH);
  return b.api.ChangeProfile(0, &id) == 0 &&
         kvtest::WaitUntil([&] { return Messages(b, WYS_EVENT_AUTH) > authenticated; }, 30000);
}

// From WYS_ChangeProfile to the media connect in the service, alternating between two networks.
void BM_ChangeProfileToAssociated(benchmark::State& state) {
  Bench& b = *g_bench;
  if (!ConnectTo(b, b.profiles[1])) state.SkipWithError("the first profile did not connect");
  int next = 0;
  for (auto _ : state) {
    const int connects = Messages(b, WYS_EVENT_MEDIA_CONNECT);
    const int authenticated = Messages(b, WYS_EVENT_AUTH);
    if (b.api.ChangeProfile(0, &b.profiles[next]) != 0) state.SkipWithError("change refused");
    if (!kvtest::WaitUntil([&] { return Messages(b, WYS_EVENT_MEDIA_CONNECT) > connects; }, 30000))
      state.SkipWithError("no connect");
    state.PauseTiming();
    if (!kvtest::WaitUntil([&] { return Messages(b, WYS_EVENT_AUTH) > authenticated; }, 30000))
      state.SkipWithError("not connected");
    state.ResumeTiming();
    next ^= 1;
  }
  state.counters["oids"] = kOidsPerChange;
}

// From WYS_ChangeProfile to the service's authenticated state on a WPA2-PSK access point,
// alternating between two. Once connected the service applies the next change at once.
void BM_ChangeProfileToAuthenticated(benchmark::State& state) {
  Bench& b = *g_bench;
  int next = 0;
  double deviceMs = 0;
  for (auto _ : state) {
    const int authenticated = Messages(b, WYS_EVENT_AUTH);
    const ULONGLONG start = plat::clock::NowMs();
    if (b.api.ChangeProfile(0, &b.pskProfiles[next]) != 0) {
      state.SkipWithError("change refused");
      break;
    }
    if (!kvtest::WaitUntil([&] { return Messages(b, WYS_EVENT_AUTH) > authenticated; }, 60000)) {
      state.SkipWithError("not authenticated");
      break;
    }
    deviceMs += double(plat::clock::NowMs() - start);
    next ^= 1;
  }
  state.counters["device_ms"] = benchmark::Counter(deviceMs, benchmark::Counter::kAvgIterations);
}

// Baseline: as many OID round trips as a profile change sends, each a query of the services
// API through the service and the driver to the card.
void BM_SameNumberOfOidRoundTrips(benchmark::State& state) {
  Bench& b = *g_bench;
  for (auto _ : state) {
    for (int i = 0; i < kOidsPerChange; ++i) {
      LONG rssi = 0;
      if (b.api.GetRSSI(0, &rssi) != 0) state.SkipWithError("RSSI query failed");
    }
  }
  state.counters["oids"] = kOidsPerChange;
}

DWORD ListedNetworks(Bench& b) {
  static std::vector<BYTE> buffer(64 * WYSAPI_SCAN_ENTRY_SIZE);
  DWORD size = DWORD(buffer.size());
  if (b.api.GetNetworkList(0, buffer.data(), &size) != 0) return 0;
  return size / WYSAPI_SCAN_ENTRY_SIZE;
}

// A scan until the service's network list holds the 32 networks.
void BM_ScanToNetworkList(benchmark::State& state) {
  Bench& b = *g_bench;
  for (auto _ : state) {
    if (b.api.SetScan(0) != 0) state.SkipWithError("scan refused");
    if (!kvtest::WaitUntil([&] { return ListedNetworks(b) >= kAccessPoints; }, 30000))
      state.SkipWithError("the list does not hold the 32 networks");
  }
}

// Baseline: the service's network list read from the list the driver already holds.
void BM_NetworkListOnly(benchmark::State& state) {
  Bench& b = *g_bench;
  b.api.SetScan(0);
  kvtest::WaitUntil([&] { return ListedNetworks(b) >= kAccessPoints; }, 30000);
  for (auto _ : state)
    if (ListedNetworks(b) < kAccessPoints) state.SkipWithError("the list does not hold the 32 networks");
}

BENCHMARK(BM_ChangeProfileToAssociated)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ChangeProfileToAuthenticated)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_SameNumberOfOidRoundTrips)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);
BENCHMARK(BM_ScanToNetworkList)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);
BENCHMARK(BM_NetworkListOnly)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!Start()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_bench->api.Unload();
  g_bench->host.Stop();
  delete g_bench;
  return 0;
}
