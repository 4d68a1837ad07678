// The suite on its own radio, timed from a client of the services API: the core service and
// the radio driver TALVEX10 on the card in a device host on the virtual clock, an air of 32 open
// and 2 WPA2-PSK access points. Each measurement stands beside a baseline in the same run:
//   - WYS_ChangeProfile until the media connect reached the service (the profile's OIDs, the
//     radio's join and link report), beside single-OID round trips client - service - driver -
//     card (WYS_GetRSSI) making as many requests of the driver as the profile change makes
//     (both counted by the NDIS wrapper, the counter "oids"); between two changes (not timed)
//     the service reaches STATE_CONNECTED (the open network needs no authentication), so that
//     it applies the next change at once instead of parking it;
//   - WYS_ChangeProfile until a WPA2-PSK profile is authenticated (the join, the service's kit
//     glue starting the port with the derived key, the four-way handshake over the air, the
//     port's authenticated state back in the service), alternating between two WPA2-PSK access
//     points, from a service connected to the other one (set up first, not timed), beside the
//     open profile change above; the device clock's time of each change is reported as a
//     counter;
//   - a scan of the 32 access points until the service's network list holds them all
//     (WYS_SetScan, the driver's scan and BSS list, the service's list), beside reading the
//     list the driver already holds.
// Every benchmark sets up the state it measures from, so each runs alone, in any order and
// repeated; the messages the service takes are counted per step (the tests' sink holds 512),
// and every wait is bounded and fails the benchmark with a message.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kvtest/bench.h"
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

// How often the service took the message since the sink was last emptied.
int Messages(Bench& b, DWORD code) {
  int n = 0;
  for (auto& m : b.host.ServiceMessages()) n += m.first == WYS_QUEUE_CM && m.second == code;
  return n;
}

// The requests the NDIS wrapper has handed the radio driver so far; -1 when unknown.
long DriverRequests() {
  std::string answer;
  if (plat::devices::SendHardwareCommand("counters", &answer) != ERROR_SUCCESS) return -1;
  const size_t at = answer.find(" requests ");
  return at == std::string::npos ? -1 : std::stol(answer.substr(at + 10));
}

// Brings the service to STATE_CONNECTED on the profile (an open network connects once
// associated, a pre-shared key once its handshake is done), so that the next change applies
// at once instead of waiting behind a profile being joined.
bool ConnectTo(Bench& b, const WYS_ProfileId& id) {
  b.host.ClearMessages();
  return b.api.ChangeProfile(0, &id) == 0 && kvtest::WaitUntil([&] { return Messages(b, WYS_EVENT_AUTH) > 0; }, 60000);
}

// One open profile change from a connected service, until the media connect reached the
// service; *requests gets the driver's requests in between. The timer pauses around what is
// not measured when state is given.
bool ChangeToAssociated(Bench& b, const WYS_ProfileId& id, benchmark::State* state, long* requests,
                        std::string* why) {
  if (state) state->PauseTiming();
  b.host.ClearMessages();
  const long before = DriverRequests();
  if (state) state->ResumeTiming();
  if (b.api.ChangeProfile(0, &id) != 0) {
    *why = "change refused";
    return false;
  }
  if (!kvtest::WaitUntil([&] { return Messages(b, WYS_EVENT_MEDIA_CONNECT) > 0; }, 30000)) {
    *why = "no media connect";
    return false;
  }
  if (state) state->PauseTiming();
  *requests = DriverRequests() - before;
  // Connected before the next change, so that it applies at once.
  const bool connected = kvtest::WaitUntil([&] { return Messages(b, WYS_EVENT_AUTH) > 0; }, 30000);
  if (state) state->ResumeTiming();
  if (!connected) *why = "not connected";
  return connected;
}

// From WYS_ChangeProfile to the media connect in the service, alternating between two networks.
void BM_ChangeProfileToAssociated(benchmark::State& state) {
  Bench& b = *g_bench;
  if (!ConnectTo(b, b.profiles[1])) return state.SkipWithError("the first profile did not connect");
  int next = 0;
  long requests = 0, total = 0;
  std::string why;
  for (auto _ : state) {
    if (!ChangeToAssociated(b, b.profiles[next], &state, &requests, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    total += requests;
    next ^= 1;
  }
  state.counters["oids"] = benchmark::Counter(double(total), benchmark::Counter::kAvgIterations);
}

// From WYS_ChangeProfile to the service's authenticated state on a WPA2-PSK access point,
// alternating between two, from a service connected to the other one. Once connected the
// service applies the next change at once.
void BM_ChangeProfileToAuthenticated(benchmark::State& state) {
  Bench& b = *g_bench;
  if (!ConnectTo(b, b.pskProfiles[1])) return state.SkipWithError("the first pre-shared-key profile did not connect");
  int next = 0;
  double deviceMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.host.ClearMessages();
    state.ResumeTiming();
    const ULONGLONG start = plat::clock::NowMs();
    if (b.api.ChangeProfile(0, &b.pskProfiles[next]) != 0) {
      state.SkipWithError("change refused");
      break;
    }
    if (!kvtest::WaitUntil([&] { return Messages(b, WYS_EVENT_AUTH) > 0; }, 60000)) {
      state.SkipWithError("not authenticated");
      break;
    }
    deviceMs += double(plat::clock::NowMs() - start);
    next ^= 1;
  }
  state.counters["device_ms"] = benchmark::Counter(deviceMs, benchmark::Counter::kAvgIterations);
}

// Baseline: as many requests of the driver as a profile change makes (counted by one change
// made first, not timed), as services-API queries through the service and the driver to the
// card (WYS_GetRSSI).
void BM_SameNumberOfOidRoundTrips(benchmark::State& state) {
  Bench& b = *g_bench;
  long perChange = 0;
  std::string why;
  if (!ConnectTo(b, b.profiles[1]) || !ChangeToAssociated(b, b.profiles[0], nullptr, &perChange, &why))
    return state.SkipWithError(("the change to count: " + why).c_str());
  // What one query makes of the driver.
  constexpr int kProbe = 10;
  const long before = DriverRequests();
  for (int i = 0; i < kProbe; ++i) {
    LONG rssi = 0;
    if (b.api.GetRSSI(0, &rssi) != 0) return state.SkipWithError("RSSI query failed");
  }
  const long perQuery = (DriverRequests() - before) / kProbe;
  if (perChange <= 0 || perQuery <= 0) return state.SkipWithError("the driver's requests cannot be counted");
  const long calls = (perChange + perQuery / 2) / perQuery;
  for (auto _ : state) {
    for (long i = 0; i < calls; ++i) {
      LONG rssi = 0;
      if (b.api.GetRSSI(0, &rssi) != 0) {
        state.SkipWithError("RSSI query failed");
        return;
      }
    }
  }
  state.counters["oids"] = double(calls * perQuery);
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
    if (b.api.SetScan(0) != 0) {
      state.SkipWithError("scan refused");
      break;
    }
    if (!kvtest::WaitUntil([&] { return ListedNetworks(b) >= kAccessPoints; }, 30000)) {
      state.SkipWithError("the list does not hold the 32 networks");
      break;
    }
  }
}

// Baseline: the service's network list read from the list the driver already holds.
void BM_NetworkListOnly(benchmark::State& state) {
  Bench& b = *g_bench;
  if (b.api.SetScan(0) != 0 || !kvtest::WaitUntil([&] { return ListedNetworks(b) >= kAccessPoints; }, 30000))
    return state.SkipWithError("the scan did not list the 32 networks");
  for (auto _ : state) {
    if (ListedNetworks(b) < kAccessPoints) {
      state.SkipWithError("the list does not hold the 32 networks");
      break;
    }
  }
}

KV_BENCHMARK(BM_ChangeProfileToAssociated)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(10);
KV_BENCHMARK(BM_ChangeProfileToAuthenticated)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(10);
KV_BENCHMARK(BM_SameNumberOfOidRoundTrips)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);
KV_BENCHMARK(BM_ScanToNetworkList)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);
KV_BENCHMARK(BM_NetworkListOnly)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);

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
