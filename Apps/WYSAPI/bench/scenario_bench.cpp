// The connection manager end to end on the suite's own radio, timed from a client of the
// services API: a device host with the core service and TALVEX10 on the card, the device's
// air, everything on the device's virtual clock (the waits move it on), times in real time.
//   - WYS_ChangeProfile on the open network "KV-OPEN" until the radio adapter holds the
//     network's DHCP lease in the device's IP model, as a client sees it: the profile's OIDs,
//     the radio's join, the link report to the service, the service's connection and the lease
//     over the air. Every iteration is a full connection: the iterations alternate with a
//     second open network that leases another address ("KV-OPEN-B", not timed), so the adapter
//     holds the other address when a change to "KV-OPEN" starts. The device clock's time of a
//     connection is the counter device_ms.
//     Baseline: as many services-API round trips as the profile change sends OIDs to the radio,
//     each through the service and the driver to the card and back (WYS_GetRSSI), and nothing
//     else: what the connection costs in client - service - driver - card messages alone.
//   - Link loss and roam: two access points of one SSID, the service connected through one.
//     Each cycle the air takes the joined access point away; the radio loses the link and joins
//     the other, the driver reports the link back within its link-loss hold-off (so no media
//     disconnect), the service takes the media connect and is connected through the other access
//     point; then the lost access point comes back on the air for the next cycle. 1000 cycles,
//     reported per second, with the device host's resident set size (VmRSS) before and after and
//     the real time the air's two description changes take (air_change_ms: each rewrites and
//     syncs the description file and reloads the host's air).
//   host_cpu_ms: the device host's processor time per iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "modules/test_sink_log.h"
#include "plat/air.h"
#include "plat/handles.h"
#include "plat/mapping.h"
#include "plat/ndis_80211.h"
#include "plat/ndis_oids.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "radio_scenario.h"
#include "wys/service_codes.h"

namespace {

using namespace ownradio;

// A second open network with a lease of its own.
constexpr char kOpenBSsid[] = "KV-OPEN-B";
constexpr char kOpenBBssid[] = "02:00:00:00:0A:11";
constexpr char kOpenBLease[] = "192.168.11.20";
// One network of two access points (one DHCP server: the same lease through either).
constexpr char kRoamSsid[] = "KV-ROAM";
constexpr char kRoamBssid[2][18] = {"02:00:00:00:0B:01", "02:00:00:00:0B:02"};
constexpr char kRoamLease[] = "192.168.50.20";
// The OIDs an open infrastructure profile sends on TALVEX10 (802.11d off, the country, the
// scan frequencies, transmit power, power mode, infrastructure mode, the fast-roaming enable,
// authentication mode, fast roaming, encryption status, the SSID).
constexpr int kOidsPerChange = 11;
constexpr int kRoamCycles = 1000;

plat::air::AccessPoint RoamAp(int i) {
  // Equal signals: the radio stays with the access point it joined until that one goes.
  return Ap(kRoamBssid[i], kRoamSsid, plat::air::Security::Open, i == 0 ? 1 : 11, -50, kRoamLease);
}

plat::air::AirState BenchAir() {
  plat::air::AirState air;
  air.accessPoints.push_back(Ap(kOpenBssid, kOpenSsid, plat::air::Security::Open, 6, -45, kOpenLease));
  air.accessPoints.push_back(Ap(kOpenBBssid, kOpenBSsid, plat::air::Security::Open, 6, -45, kOpenBLease));
  air.accessPoints.push_back(RoamAp(0));
  return air;
}

// The tests' message sink keeps at most TSK_CAPACITY messages; the benchmarks empty it before
// each step and count what the service took since.
class Sink {
 public:
  bool Open() {
    mutex_ = CreateMutexW(nullptr, FALSE, TSK_MUTEX);
    mapping_ = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, TSK_MAPPING);
    if (mapping_) log_ = static_cast<TskLog*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TskLog)));
    return mutex_ && log_;
  }
  ~Sink() {
    if (log_) UnmapViewOfFile(log_);
    if (mapping_) CloseHandle(mapping_);
    if (mutex_) CloseHandle(mutex_);
  }
  void Clear() {
    WaitForSingleObject(mutex_, INFINITE);
    log_->count = 0;
    log_->dropped = 0;
    ReleaseMutex(mutex_);
  }
  // The connection manager's events since Clear, for a failure's message.
  std::string Codes() {
    std::string out = "events";
    WaitForSingleObject(mutex_, INFINITE);
    for (DWORD i = 0; i < log_->count && i < TSK_CAPACITY; ++i)
      if (log_->messages[i].kind == WYS_QUEUE_CM) {
        out += ' ';
        out += std::to_string(log_->messages[i].code);
      }
    ReleaseMutex(mutex_);
    return out;
  }
  // How many times the connection manager took the event since Clear; -1 when messages were
  // lost past the capacity.
  int Count(DWORD code) {
    WaitForSingleObject(mutex_, INFINITE);
    int n = log_->dropped ? -1 : 0;
    for (DWORD i = 0; n >= 0 && i < log_->count && i < TSK_CAPACITY; ++i)
      n += log_->messages[i].kind == WYS_QUEUE_CM && log_->messages[i].code == code;
    ReleaseMutex(mutex_);
    return n;
  }

 private:
  HANDLE mutex_ = nullptr;
  HANDLE mapping_ = nullptr;
  TskLog* log_ = nullptr;
};

struct Bench {
  kvtest::TempDevice device;
  RadioScenario radio;
  Sink sink;
  WYS_ProfileId open, openB, roam;
};

Bench* g_bench = nullptr;

bool Fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return false;
}

bool Start() {
  auto* b = new Bench();
  g_bench = b;
  std::string error;
  if (!b->radio.Start(BenchAir(), &error)) return Fail("the device did not start: " + error);
  if (!b->sink.Open()) return Fail("the message sink's mapping is missing");
  b->open = b->radio.Store(OpenProfile("Open", kOpenSsid));
  b->openB = b->radio.Store(OpenProfile("Open B", kOpenBSsid));
  b->roam = b->radio.Store(OpenProfile("Roam", kRoamSsid));
  if (!b->open.pszProfileID[0] || !b->openB.pszProfileID[0] || !b->roam.pszProfileID[0])
    return Fail("a profile was refused");
  return true;
}

// The host process's resident set size in KB (0 when it cannot be read).
double ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  return 0;
}

// The host process's processor time (user and system) in ms.
double ProcessorMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) {
      system = std::stoull(field);
      break;
    }
  }
  return double(user + system) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Changes to the profile and waits until the service is connected again (an open network
// connects once associated) and the adapter holds the lease.
bool ConnectTo(Bench& b, const WYS_ProfileId& id, const char* lease) {
  b.sink.Clear();
  return b.radio.Connect(id) == 0 &&
         kvtest::WaitUntil([&] { return b.sink.Count(WYS_EVENT_AUTH) > 0 && b.radio.IpAddress() == lease; }, 60000);
}

void WYS_ChangeProfile(benchmark::State& state) {
  Bench& b = *g_bench;
  double deviceMs = 0, connectMs = 0, hostMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!ConnectTo(b, b.openB, kOpenBLease)) {
      state.SkipWithError("the other open network did not connect");
      break;
    }
    b.sink.Clear();
    state.ResumeTiming();
    const ULONGLONG start = plat::clock::NowMs();
    const double hostStart = ProcessorMs(b.radio.host().pid());
    if (b.radio.Connect(b.open) != 0) {
      state.SkipWithError("WYS_ChangeProfile refused");
      break;
    }
    ULONGLONG connected = 0;  // when the service had taken the media connect
    if (!kvtest::WaitUntil(
            [&] {
              if (!connected && b.sink.Count(WYS_EVENT_MEDIA_CONNECT) > 0) connected = plat::clock::NowMs();
              return b.radio.IpAddress() == kOpenLease;
            },
            60000)) {
      state.SkipWithError(("no lease: " + b.radio.IpAddress()).c_str());
      break;
    }
    deviceMs += double(plat::clock::NowMs() - start);
    connectMs += double((connected ? connected : plat::clock::NowMs()) - start);
    hostMs += ProcessorMs(b.radio.host().pid()) - hostStart;
    state.PauseTiming();
    // Connected before the next change, so that the service applies it at once.
    if (!kvtest::WaitUntil([&] { return b.sink.Count(WYS_EVENT_AUTH) > 0; }, 60000)) {
      state.SkipWithError("the service did not connect");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["device_ms"] = benchmark::Counter(deviceMs, benchmark::Counter::kAvgIterations);
  state.counters["device_ms_to_media_connect"] = benchmark::Counter(connectMs, benchmark::Counter::kAvgIterations);
  state.counters["host_cpu_ms"] = benchmark::Counter(hostMs, benchmark::Counter::kAvgIterations);
}

// Baseline: the profile change's number of OIDs as services-API round trips to the card.
void WYS_ChangeProfile_Baseline_OidRoundTrips(benchmark::State& state) {
  Bench& b = *g_bench;
  for (auto _ : state) {
    for (int i = 0; i < kOidsPerChange; ++i) {
      LONG rssi = 0;
      if (b.radio.api().GetRSSI(0, &rssi) != 0) {
        state.SkipWithError("WYS_GetRSSI failed");
        return;
      }
    }
  }
  state.counters["oids"] = kOidsPerChange;
}

// The access point the radio is joined with, as the driver reports it.
std::string JoinedBssid(Bench& b) {
  NDIS_802_11_MAC_ADDRESS mac{};
  DWORD returned = 0;
  if (b.radio.api().NdisOid(0, OID_802_11_BSSID, 0, &mac, sizeof mac, &returned) != 0) return "";
  plat::air::Mac m;
  std::memcpy(m.data(), mac, m.size());
  return plat::air::MacText(m);
}

void WYS_LinkLossAndRoam(benchmark::State& state) {
  Bench& b = *g_bench;
  std::string error;
  // The network's second access point joins the air once the service is connected through
  // the first.
  if (!ConnectTo(b, b.roam, kRoamLease) || JoinedBssid(b) != kRoamBssid[0] ||
      !plat::air::AddAccessPoint(RoamAp(1), &error)) {
    state.SkipWithError(("the roaming network did not connect: " + error).c_str());
    return;
  }
  const pid_t host = b.radio.host().pid();
  const double rssBefore = ResidentKb(host);
  const double cpuBefore = ProcessorMs(host);
  const ULONGLONG start = plat::clock::NowMs();
  int joined = 0, cycle = 0;
  double airSeconds = 0;  // real time in the air's two changes
  for (auto _ : state) {
    ++cycle;
    plat::air::Mac lost{};
    plat::air::ParseMac(kRoamBssid[joined], &lost);
    b.sink.Clear();
    auto changeStart = std::chrono::steady_clock::now();
    const bool removed = plat::air::RemoveAccessPoint(lost, &error);
    airSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - changeStart).count();
    if (!removed) {
      state.SkipWithError(("the air kept the access point: " + error).c_str());
      break;
    }
    // The radio is back within the driver's link-loss hold-off, so the service sees no media
    // disconnect: it takes the media connect and stays connected (an open network needs no
    // new authentication).
    const std::string other = kRoamBssid[joined ^ 1];
    if (!kvtest::WaitUntil(
            [&] {
              return b.sink.Count(WYS_EVENT_MEDIA_CONNECT) > 0 && JoinedBssid(b) == other && b.radio.Authenticated();
            },
            60000)) {
      std::string air;
      plat::air::AirStatus(&air);
      state.SkipWithError(("cycle " + std::to_string(cycle) + ": the service did not connect again; " +
                           b.sink.Codes() + "; joined " + JoinedBssid(b) + "; air: " + air)
                              .c_str());
      break;
    }
    joined ^= 1;
    changeStart = std::chrono::steady_clock::now();
    const bool added = plat::air::AddAccessPoint(RoamAp(1 - joined), &error);
    airSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - changeStart).count();
    if (!added) {
      state.SkipWithError(("the access point did not come back: " + error).c_str());
      break;
    }
  }
  const double rssAfter = ResidentKb(host);
  state.counters["host_cpu_ms"] = benchmark::Counter(ProcessorMs(host) - cpuBefore, benchmark::Counter::kAvgIterations);
  state.counters["cycles_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["device_ms"] = benchmark::Counter(double(plat::clock::NowMs() - start), benchmark::Counter::kAvgIterations);
  state.counters["air_change_ms"] = benchmark::Counter(airSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["rss_before_kb"] = rssBefore;
  state.counters["rss_after_kb"] = rssAfter;
  state.counters["growth_kb"] = rssAfter - rssBefore;
}

BENCHMARK(WYS_ChangeProfile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WYS_ChangeProfile_Baseline_OidRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WYS_LinkLossAndRoam)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRoamCycles);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int status = 0;
  if (Start()) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    std::fprintf(stderr, "%s\n", g_bench->radio.Diagnostics().c_str());
    status = 1;
  }
  benchmark::Shutdown();
  if (!g_bench->radio.Stop()) {
    std::fprintf(stderr, "the device host did not end cleanly\n%s\n", g_bench->radio.host().HostLog().c_str());
    status = 1;
  }
  delete g_bench;
  return status;
}
