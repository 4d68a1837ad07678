// The connection manager end to end on the suite's own radio, timed from a client of the
// services API: a device host with the core service and TALVEX10 on the card, the device's
// air, everything on the device's virtual clock (the waits move it on), times in real time.
//   - WYS_ChangeProfile on the open network "KV-OPEN" until the radio adapter holds the
//     network's DHCP lease in the device's IP model, as a client sees it: the profile's OIDs,
//     the radio's join, the link report to the service, the service's connection and the lease
//     over the air. Every iteration is a full connection: the iterations alternate with a
//     second open network that leases another address ("KV-OPEN-B", not timed), so the adapter
//     holds the other address when a change to "KV-OPEN" starts. The device clock's time of a
//     connection is the counter device_ms; the device host's processor time per connection
//     host_cpu_ms; the requests the NDIS wrapper handed the driver meanwhile, oids.
//     Baseline: services-API round trips making as many requests of the driver as the profile
//     change makes (counted by a change made first), each through the service and the driver
//     to the card and back (WYS_GetRSSI), and nothing else: what the connection costs in
//     client - service - driver - card messages alone.
//   - WYS_ChangeProfile to the WPA2-PSK network "KV-WPA2" from the open one until the service
//     is connected and the adapter holds the network's lease: the join, the four-way
//     handshake with the access point of the air over the driver (a WPA2 access point hands
//     the group key over in message 3, so a connect has four EAPOL frames, two from the
//     access point and two answers, and no group-key handshake), the keys, the
//     lease. host_cpu_ms is the processor time of every process of the device (its hosts),
//     client_cpu_ms this process's (its polling included). Two connects:
//     WYS_ChangeProfile_Psk_KeptKey: the service keeps the key of the network it derived
//     last, so coming back to it derives no key (and the access point derives its own once,
//     when the air is set up). WYS_ChangeProfile_Psk_NewKey: the same connect after a visit
//     to a second pass-phrase network ("KV-WPA2-B", not timed), so the service derives the
//     station's key (one PBKDF2 run of 4096 rounds of HMAC-SHA1).
//     Their floors, in processor time in the same run (the counter host_cpu_ms):
//     WYS_ChangeProfile_Psk_Baseline_KeptKeyFloor is the least a kept-key connect can cost:
//     an open profile change to its lease measured as the PSK connect is (the device's
//     processes, from the other open network: the same join, OIDs, connection state and
//     lease), plus the cryptography of the four-way handshake of both ends computed bare in
//     this thread (two PTKs, the four messages signed and checked, the group key wrapped and
//     unwrapped in message 3); what the handshake's four EAPOL frames and two key OIDs cost
//     in crossing the driver and the processes is left out of the floor.
//     WYS_ChangeProfile_Psk_Baseline_NewKeyFloor is that plus one PBKDF2 run (the station's
//     key). WYS_ChangeProfile_Psk_KeptKey_Specific takes the open change and the kept-key
//     connect in each iteration, one after the other, and reports the connect less the
//     change (psk_specific_cpu_ms, and psk_specific_host_switches of the device host): the
//     part a pass phrase adds. Each step is counted until the device rests (the service goes
//     on a moment after the client sees the lease), so no step's tail lands in the next.
//     Its baseline is measured in the same iteration, on the open link between the two
//     steps (baseline_cpu_ms, trips_host_switches; specific_per_baseline is the ratio of the
//     sums): the four-way handshake's cryptography of both ends and its frames' trips on the
//     device host's own path, as WYS_ChangeProfile_Psk_Baseline_HostFrameTripsAndCrypto
//     measures them alone. The trips go through the frame probe "FRP1:" (frame_probe.h),
//     which the device host loads beside the service: a protocol of its own on the radio's
//     adapter sends frames of the access point's messages' sizes (measured by the probe in a
//     connect) from its thread through NDIS, TALVEX10 and the card to the air, which sends
//     them back (the open link passes data, and the air answers each frame), through the
//     card, the driver's receive and NDIS to the probe's protocol, which hands each to its
//     thread through a kernel event as the kit's protocol hands a key message to the port's
//     thread; ten exchanges per device call, less a call of none.
//   - Link loss and roam: two access points of one SSID, the service connected through one.
//     Each cycle the air takes the joined access point away; the radio loses the link and joins
//     the other, the driver reports the link back within its link-loss hold-off (so no media
//     disconnect), the service takes the media connect and is connected through the other access
//     point; then the lost access point comes back on the air for the next cycle. 1000 cycles,
//     reported per second, with the device host's resident set size (VmRSS) before and after and
//     the real time the air's two description changes take (air_change_ms: each rewrites and
//     syncs the description file and reloads the host's air). Its set-up puts the air back as
//     it was, so it repeats in one process.
// Processor times are the processes' processor clocks (ended threads included).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame_probe.h"
#include "kvcrypto/pbkdf2.h"
#include "kvtest/bench.h"
#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "modules/test_sink_log.h"
#include "plat/air.h"
#include "plat/air_crypto.h"
#include "plat/byteorder.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/files.h"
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
// A second pass-phrase network: visited between two connects, it takes the kept key's place.
constexpr char kPskBSsid[] = "KV-WPA2-B";
constexpr char kPskBBssid[] = "02:00:00:00:0C:11";
constexpr char kPskBLease[] = "192.168.12.20";
constexpr char kPskBPassphrase[] = "another pass phrase";
// One network of two access points (one DHCP server: the same lease through either).
constexpr char kRoamSsid[] = "KV-ROAM";
constexpr char kRoamBssid[2][18] = {"02:00:00:00:0B:01", "02:00:00:00:0B:02"};
constexpr char kRoamLease[] = "192.168.50.20";
constexpr int kRoamCycles = 1000;

plat::air::AccessPoint RoamAp(int i) {
  // Equal signals: the radio stays with the access point it joined until that one goes.
  return Ap(kRoamBssid[i], kRoamSsid, plat::air::Security::Open, i == 0 ? 1 : 11, -50, kRoamLease);
}

plat::air::AirState BenchAir() {
  plat::air::AirState air;
  air.accessPoints.push_back(Ap(kOpenBssid, kOpenSsid, plat::air::Security::Open, 6, -45, kOpenLease));
  air.accessPoints.push_back(Ap(kOpenBBssid, kOpenBSsid, plat::air::Security::Open, 6, -45, kOpenBLease));
  auto psk = Ap(kPskBssid, kPskSsid, plat::air::Security::Wpa2Psk, 11, -45, kPskLease);
  psk.passphrase = kPskPassphrase;
  air.accessPoints.push_back(psk);
  auto pskB = Ap(kPskBBssid, kPskBSsid, plat::air::Security::Wpa2Psk, 1, -45, kPskBLease);
  pskB.passphrase = kPskBPassphrase;
  air.accessPoints.push_back(pskB);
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
  WYS_ProfileId open, openB, psk, pskB, roam;
  HANDLE probe = INVALID_HANDLE_VALUE;  // "FRP1:" in the device host
  ~Bench() {
    if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
  }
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
  // The frame probe, loaded by the device host beside the service (see frame_probe.h).
  if (!kvtest::WriteEntry({u"Drivers\\BuiltIn\\WysFrameProbe", u"WysFrameProbe.dll", u"FRP", 1, 40, {}}))
    return Fail("the frame probe's entry was not written");
  if (!b->radio.Start(BenchAir(), &error)) return Fail("the device did not start: " + error);
  if (!b->sink.Open()) return Fail("the message sink's mapping is missing");
  b->probe = CreateFileW(u"FRP1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (b->probe == INVALID_HANDLE_VALUE) return Fail("the frame probe \"FRP1:\" is not there");
  b->open = b->radio.Store(OpenProfile("Open", kOpenSsid));
  b->openB = b->radio.Store(OpenProfile("Open B", kOpenBSsid));
  b->psk = b->radio.Store(PskProfile("Psk", kPskSsid, kPskPassphrase));
  b->pskB = b->radio.Store(PskProfile("Psk B", kPskBSsid, kPskBPassphrase));
  b->roam = b->radio.Store(OpenProfile("Roam", kRoamSsid));
  if (!b->open.pszProfileID[0] || !b->openB.pszProfileID[0] || !b->psk.pszProfileID[0] || !b->pskB.pszProfileID[0] ||
      !b->roam.pszProfileID[0])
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

// A process's processor time in ms, its ended threads' included (a sum over the threads
// that are left would lose the time of a thread that ended meanwhile).
double ProcessorMs(pid_t pid) {
  clockid_t clock{};
  timespec t{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0) return 0;
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double ThreadProcessorMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The processor time of every process of the device: its hosts.
double DeviceProcessorMs(Bench& b) {
  double ms = ProcessorMs(b.radio.host().pid());
  std::ifstream lock(plat::devices::HostLockPath(plat::devices::HostRole::Services));
  pid_t services = 0;
  if (lock >> services && services > 0 && ::kill(services, 0) == 0) ms += ProcessorMs(services);
  return ms;
}

// Waits (in real time, the device clock held) until no thread of the device's hosts runs, so
// that what a step set going is counted with it and not with the next one: the service goes
// on a moment after a client sees the lease (the address change, the status texts). False
// when the device did not come to rest within 2 s of real time.
bool DeviceRests(Bench& b) {
  std::ifstream lock(plat::devices::HostLockPath(plat::devices::HostRole::Services));
  pid_t services = 0;
  if (!(lock >> services) || services <= 0) services = 0;
  return kvtest::WaitUntilHoldingClock(
      [&] { return !kvtest::ProcessRuns(b.radio.host().pid()) && (!services || !kvtest::ProcessRuns(services)); },
      2000);
}

// The thread switches of a process's threads that are alive (voluntary and involuntary), from
// /proc: the hand-offs between its threads, each a sleep and a wake-up.
double ProcessSwitches(pid_t pid) {
  double n = 0;
  std::error_code ec;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        n += std::stod(line.substr(line.find(':') + 1));
  }
  return n;
}

// The requests the NDIS wrapper has handed the radio driver so far; -1 when unknown.
long DriverRequests() {
  std::string answer;
  if (plat::devices::SendHardwareCommand("counters", &answer) != ERROR_SUCCESS) return -1;
  const size_t at = answer.find(" requests ");
  return at == std::string::npos ? -1 : std::stol(answer.substr(at + 10));
}

// Changes to the profile and waits until the service is connected again (an open network
// connects once associated) and the adapter holds the lease; at once when it is connected
// there already (each network leases an address of its own).
bool ConnectTo(Bench& b, const WYS_ProfileId& id, const char* lease) {
  if (b.radio.Authenticated() && b.radio.IpAddress() == lease) return true;
  b.sink.Clear();
  return b.radio.Connect(id) == 0 &&
         kvtest::WaitUntil([&] { return b.sink.Count(WYS_EVENT_AUTH) > 0 && b.radio.IpAddress() == lease; }, 60000);
}

// One open profile change from the other open network (connected first, not timed) to the
// lease; adds the device clock's time, the time to the media connect, the device host's
// processor time and the driver's requests. The timer pauses around what is not measured when
// state is given.
struct ChangeFigures {
  double deviceMs = 0, connectMs = 0, hostMs = 0;
  long requests = 0;
};
bool ChangeToOpen(Bench& b, benchmark::State* state, ChangeFigures* f, std::string* why) {
  if (state) state->PauseTiming();
  const bool ready = ConnectTo(b, b.openB, kOpenBLease);
  b.sink.Clear();
  const long requestsBefore = DriverRequests();
  if (state) state->ResumeTiming();
  if (!ready) {
    *why = "the other open network did not connect";
    return false;
  }
  const ULONGLONG start = plat::clock::NowMs();
  const double hostStart = ProcessorMs(b.radio.host().pid());
  if (b.radio.Connect(b.open) != 0) {
    *why = "WYS_ChangeProfile refused";
    return false;
  }
  ULONGLONG connected = 0;  // when the service had taken the media connect
  if (!kvtest::WaitUntil(
          [&] {
            if (!connected && b.sink.Count(WYS_EVENT_MEDIA_CONNECT) > 0) connected = plat::clock::NowMs();
            return b.radio.IpAddress() == kOpenLease;
          },
          60000)) {
    *why = "no lease: " + b.radio.IpAddress();
    return false;
  }
  f->deviceMs += double(plat::clock::NowMs() - start);
  f->connectMs += double((connected ? connected : plat::clock::NowMs()) - start);
  f->hostMs += ProcessorMs(b.radio.host().pid()) - hostStart;
  if (state) state->PauseTiming();
  f->requests += DriverRequests() - requestsBefore;
  // Connected before the next change, so that the service applies it at once.
  const bool done = kvtest::WaitUntil([&] { return b.sink.Count(WYS_EVENT_AUTH) > 0; }, 60000);
  if (state) state->ResumeTiming();
  if (!done) *why = "the service did not connect";
  return done;
}

void WYS_ChangeProfile(benchmark::State& state) {
  Bench& b = *g_bench;
  ChangeFigures f;
  std::string why;
  for (auto _ : state) {
    if (!ChangeToOpen(b, &state, &f, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
  }
  state.counters["device_ms"] = benchmark::Counter(f.deviceMs, benchmark::Counter::kAvgIterations);
  state.counters["device_ms_to_media_connect"] = benchmark::Counter(f.connectMs, benchmark::Counter::kAvgIterations);
  state.counters["host_cpu_ms"] = benchmark::Counter(f.hostMs, benchmark::Counter::kAvgIterations);
  state.counters["oids"] = benchmark::Counter(double(f.requests), benchmark::Counter::kAvgIterations);
}

// Baseline: services-API round trips to the card making as many requests of the driver as one
// profile change makes (counted by one change made first, not timed).
void WYS_ChangeProfile_Baseline_OidRoundTrips(benchmark::State& state) {
  Bench& b = *g_bench;
  ChangeFigures f;
  std::string why;
  if (!ChangeToOpen(b, nullptr, &f, &why)) return state.SkipWithError(("the change to count: " + why).c_str());
  constexpr int kProbe = 10;
  const long before = DriverRequests();
  for (int i = 0; i < kProbe; ++i) {
    LONG rssi = 0;
    if (b.radio.api().GetRSSI(0, &rssi) != 0) return state.SkipWithError("WYS_GetRSSI failed");
  }
  const long perQuery = (DriverRequests() - before) / kProbe;
  if (f.requests <= 0 || perQuery <= 0) return state.SkipWithError("the driver's requests cannot be counted");
  const long calls = (f.requests + perQuery / 2) / perQuery;
  for (auto _ : state) {
    for (long i = 0; i < calls; ++i) {
      LONG rssi = 0;
      if (b.radio.api().GetRSSI(0, &rssi) != 0) {
        state.SkipWithError("WYS_GetRSSI failed");
        return;
      }
    }
  }
  state.counters["oids"] = double(calls * perQuery);
}

// A WPA2-PSK connect from the open network (connected first, not timed): the processor time
// of the device's processes per connect. With newKey the second pass-phrase network is joined
// before the open one (not timed), so the key the service kept is that network's.
void PskConnects(benchmark::State& state, bool newKey) {
  Bench& b = *g_bench;
  double hostMs = 0, clientMs = 0, deviceMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool visited = !newKey || ConnectTo(b, b.pskB, kPskBLease);
    const bool ready = visited && ConnectTo(b, b.open, kOpenLease);
    b.sink.Clear();
    state.ResumeTiming();
    if (!ready) {
      state.SkipWithError(visited ? "the open network did not connect" : "the second pass-phrase network did not connect");
      break;
    }
    const double hostStart = DeviceProcessorMs(b);
    const double clientStart = ThreadProcessorMs();
    const ULONGLONG start = plat::clock::NowMs();
    if (b.radio.Connect(b.psk) != 0) {
      state.SkipWithError("WYS_ChangeProfile refused");
      break;
    }
    if (!kvtest::WaitUntil([&] { return b.sink.Count(WYS_EVENT_AUTH) > 0 && b.radio.IpAddress() == kPskLease; },
                           60000)) {
      state.SkipWithError(("not connected: " + b.sink.Codes()).c_str());
      break;
    }
    hostMs += DeviceProcessorMs(b) - hostStart;
    clientMs += ThreadProcessorMs() - clientStart;
    deviceMs += double(plat::clock::NowMs() - start);
  }
  state.counters["host_cpu_ms"] = benchmark::Counter(hostMs, benchmark::Counter::kAvgIterations);
  state.counters["client_cpu_ms"] = benchmark::Counter(clientMs, benchmark::Counter::kAvgIterations);
  state.counters["device_ms"] = benchmark::Counter(deviceMs, benchmark::Counter::kAvgIterations);
}
void WYS_ChangeProfile_Psk_KeptKey(benchmark::State& state) { PskConnects(state, false); }
void WYS_ChangeProfile_Psk_NewKey(benchmark::State& state) { PskConnects(state, true); }

bool HandshakeCryptographyBothEnds(const uint8_t pmk[32], bool groupKeyHandshake = false);

// The test network's PMK from its pass phrase, and the handshake's cryptography run once
// untimed with it: its first use sets the cryptography up (a few milliseconds once per
// process), which no timed row should count.
void KeptKeyReady(uint8_t pmk[32]) {
  kvcrypto::Pbkdf2HmacSha1(kPskPassphrase, std::strlen(kPskPassphrase), kPskSsid, std::strlen(kPskSsid), 4096, pmk,
                           32);
  HandshakeCryptographyBothEnds(pmk);
}

// The baseline of the handshake's frames on the device host's own path, through the frame
// probe: on the associated open link, frames of the sizes of the four-way handshake's
// messages go from the probe's thread through NDIS, TALVEX10 and the card to the air and come
// back from it through the card, the driver's receive and NDIS to the probe's protocol, which
// hands each to its thread through a kernel event, as the kit's protocol hands a key message
// to the port's thread. An exchange is two rounds (messages 1 and 2, then 3 and 4: two frames
// down and two up); both directions of a round take the size of the access point's message
// (messages 1 and 3 as the probe measured them in a connect; the station's answers are
// within 22 bytes of them).
struct HostFrames {
  uint8_t station[6]{}, ap[6]{};
  std::vector<DWORD> sizes;  // the access point's messages of one connect
};

std::vector<DWORD> TakeEapolSizes(Bench& b) {
  BYTE out[4 * (kFrpMaxSeen + 1)] = {};
  DWORD returned = 0;
  std::vector<DWORD> sizes;
  if (!DeviceIoControl(b.probe, FRP_IOCTL_TAKE_EAPOL_SIZES, nullptr, 0, out, sizeof out, &returned, nullptr) ||
      returned < 4)
    return sizes;
  const DWORD n = plat::LoadLe32(out);
  for (DWORD i = 0; i < n && 4 + i * 4 + 4 <= returned; ++i) sizes.push_back(plat::LoadLe32(out + 4 + i * 4));
  return sizes;
}

// Measures the sizes of the access point's EAPOL frames in one kept-key connect and leaves
// the station on the open network "KV-OPEN"; false with *why.
bool PrepareHostFrames(Bench& b, HostFrames* f, std::string* why) {
  if (!ConnectTo(b, b.open, kOpenLease)) {
    *why = "the open network did not connect";
    return false;
  }
  TakeEapolSizes(b);
  if (!ConnectTo(b, b.psk, kPskLease)) {
    *why = "the pass-phrase network did not connect";
    return false;
  }
  f->sizes = TakeEapolSizes(b);
  if (f->sizes.size() != 2) {
    *why = "the connect's EAPOL frames from the access point: " + std::to_string(f->sizes.size()) + ", not 2";
    return false;
  }
  if (!ConnectTo(b, b.open, kOpenLease)) {
    *why = "the open network did not connect again";
    return false;
  }
  DWORD returned = 0;
  NDIS_802_11_MAC_ADDRESS bssid{};
  if (b.radio.api().NdisOid(0, OID_802_3_CURRENT_ADDRESS, 0, f->station, sizeof f->station, &returned) != 0 ||
      b.radio.api().NdisOid(0, OID_802_11_BSSID, 0, &bssid, sizeof bssid, &returned) != 0) {
    *why = "the addresses of the link cannot be read";
    return false;
  }
  std::memcpy(f->ap, bssid, 6);
  return true;
}

// Runs `exchanges` exchanges through the probe; false when the probe failed.
bool ProbeExchanges(Bench& b, const HostFrames& f, DWORD exchanges) {
  BYTE in[20 + 4 * kFrpMaxRounds] = {};
  const DWORD rounds = DWORD(std::min<size_t>(f.sizes.size(), kFrpMaxRounds));
  std::memcpy(in, f.station, 6);
  std::memcpy(in + 6, f.ap, 6);
  plat::StoreLe32(in + 12, exchanges);
  plat::StoreLe32(in + 16, rounds);
  for (DWORD i = 0; i < rounds; ++i) plat::StoreLe32(in + 20 + 4 * i, f.sizes[i]);
  BYTE out[4] = {};
  DWORD returned = 0;
  return DeviceIoControl(b.probe, FRP_IOCTL_EXCHANGE, in, 20 + 4 * rounds, out, sizeof out, &returned, nullptr) &&
         returned == 4 && plat::LoadLe32(out) == exchanges;
}

// The frames' trips of one exchange in the device's processor time and the host's switches:
// a call of kTripsPerCall exchanges less a call of none (the device call itself), divided.
constexpr DWORD kTripsPerCall = 10;
struct TripFigures {
  double cpuMs = 0, switches = 0;
};
bool HostFrameTrips(Bench& b, const HostFrames& f, TripFigures* t) {
  const pid_t host = b.radio.host().pid();
  DeviceRests(b);
  double cpu = DeviceProcessorMs(b), switches = ProcessSwitches(host);
  if (!ProbeExchanges(b, f, 0)) return false;
  const double emptyCpu = DeviceProcessorMs(b) - cpu, emptySwitches = ProcessSwitches(host) - switches;
  cpu = DeviceProcessorMs(b);
  switches = ProcessSwitches(host);
  if (!ProbeExchanges(b, f, kTripsPerCall)) return false;
  t->cpuMs += (DeviceProcessorMs(b) - cpu - emptyCpu) / kTripsPerCall;
  t->switches += (ProcessSwitches(host) - switches - emptySwitches) / kTripsPerCall;
  return true;
}

// The PSK-specific part's baseline on the device host's own path: per iteration the handshake
// frames' trips (trips_cpu_ms, trips_host_switches; see HostFrames) and the four-way
// handshake's cryptography of both ends computed bare in this thread (crypto_cpu_ms);
// host_cpu_ms is their sum.
void WYS_ChangeProfile_Psk_Baseline_HostFrameTripsAndCrypto(benchmark::State& state) {
  Bench& b = *g_bench;
  HostFrames f;
  std::string why;
  if (!PrepareHostFrames(b, &f, &why)) return state.SkipWithError(why.c_str());
  uint8_t pmk[32];
  KeptKeyReady(pmk);
  TripFigures t;
  double cryptoMs = 0;
  for (auto _ : state) {
    if (!HostFrameTrips(b, f, &t)) {
      state.SkipWithError("a probe frame did not come back");
      break;
    }
    const double start = ThreadProcessorMs();
    if (!HandshakeCryptographyBothEnds(pmk)) {
      state.SkipWithError("a handshake check failed");
      break;
    }
    cryptoMs += ThreadProcessorMs() - start;
  }
  const auto perIteration = benchmark::Counter::kAvgIterations;
  state.counters["trips_cpu_ms"] = benchmark::Counter(t.cpuMs, perIteration);
  state.counters["trips_host_switches"] = benchmark::Counter(t.switches, perIteration);
  state.counters["crypto_cpu_ms"] = benchmark::Counter(cryptoMs, perIteration);
  state.counters["host_cpu_ms"] = benchmark::Counter(t.cpuMs + cryptoMs, perIteration);
  state.SetLabel("frames of " + std::to_string(f.sizes[0]) + " and " + std::to_string(f.sizes[1]) + " bytes");
}

// The PSK-specific part of a kept-key connect, as a difference in the same iteration: an open
// profile change from the other open network to its lease (as in the floors), then the
// WPA2-PSK connect from that open network to its lease, each timed by the processor time of
// the device's processes; psk_specific_cpu_ms is the second less the first (the same join,
// OIDs, connection state and lease on both sides, so what is left is the port's start, the
// four-way handshake's frames and work, the keys through the key OID and what the service
// does with the port's states).
void WYS_ChangeProfile_Psk_KeptKey_Specific(benchmark::State& state) {
  Bench& b = *g_bench;
  HostFrames frames;
  std::string why;
  if (!PrepareHostFrames(b, &frames, &why)) return state.SkipWithError(why.c_str());
  uint8_t pmk[32];
  KeptKeyReady(pmk);
  TripFigures trips;
  double cryptoMs = 0;
  double openMs = 0, pskMs = 0, toConnect = 0, toAuth = 0, toLease = 0, openSwitches = 0, pskSwitches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = ConnectTo(b, b.openB, kOpenBLease);
    b.sink.Clear();
    state.ResumeTiming();
    if (!ready) {
      state.SkipWithError("the other open network did not connect");
      break;
    }
    DeviceRests(b);
    double start = DeviceProcessorMs(b);
    double switchesStart = ProcessSwitches(b.radio.host().pid());
    if (b.radio.Connect(b.open) != 0 ||
        !kvtest::WaitUntil([&] { return b.sink.Count(WYS_EVENT_AUTH) > 0 && b.radio.IpAddress() == kOpenLease; },
                           60000)) {
      state.SkipWithError(("the open network did not connect: " + b.sink.Codes()).c_str());
      break;
    }
    DeviceRests(b);
    openMs += DeviceProcessorMs(b) - start;
    openSwitches += ProcessSwitches(b.radio.host().pid()) - switchesStart;
    // The baseline of the same iteration, on the open link now up.
    const double cryptoStart = ThreadProcessorMs();
    if (!HandshakeCryptographyBothEnds(pmk)) {
      state.SkipWithError("a handshake check failed");
      break;
    }
    cryptoMs += ThreadProcessorMs() - cryptoStart;
    if (!HostFrameTrips(b, frames, &trips)) {
      state.SkipWithError("a probe frame did not come back");
      break;
    }
    b.sink.Clear();
    DeviceRests(b);
    start = DeviceProcessorMs(b);
    switchesStart = ProcessSwitches(b.radio.host().pid());
    const ULONGLONG clockStart = plat::clock::NowMs();
    ULONGLONG connected = 0, authenticated = 0;  // on the device clock
    if (b.radio.Connect(b.psk) != 0 || !kvtest::WaitUntil(
                                           [&] {
                                             if (!connected && b.sink.Count(WYS_EVENT_MEDIA_CONNECT) > 0)
                                               connected = plat::clock::NowMs();
                                             if (!authenticated && b.sink.Count(WYS_EVENT_AUTH) > 0)
                                               authenticated = plat::clock::NowMs();
                                             return authenticated && b.radio.IpAddress() == kPskLease;
                                           },
                                           60000)) {
      state.SkipWithError(("not connected: " + b.sink.Codes()).c_str());
      break;
    }
    DeviceRests(b);
    pskMs += DeviceProcessorMs(b) - start;
    pskSwitches += ProcessSwitches(b.radio.host().pid()) - switchesStart;
    const ULONGLONG end = plat::clock::NowMs();
    toConnect += double((connected ? connected : end) - clockStart);
    toAuth += double(authenticated - clockStart);
    toLease += double(end - clockStart);
  }
  state.counters["psk_device_ms_to_media_connect"] = benchmark::Counter(toConnect, benchmark::Counter::kAvgIterations);
  state.counters["psk_device_ms_to_auth"] = benchmark::Counter(toAuth, benchmark::Counter::kAvgIterations);
  state.counters["psk_device_ms"] = benchmark::Counter(toLease, benchmark::Counter::kAvgIterations);
  state.counters["open_cpu_ms"] = benchmark::Counter(openMs, benchmark::Counter::kAvgIterations);
  state.counters["psk_cpu_ms"] = benchmark::Counter(pskMs, benchmark::Counter::kAvgIterations);
  state.counters["psk_specific_cpu_ms"] = benchmark::Counter(pskMs - openMs, benchmark::Counter::kAvgIterations);
  state.counters["open_host_switches"] = benchmark::Counter(openSwitches, benchmark::Counter::kAvgIterations);
  state.counters["psk_host_switches"] = benchmark::Counter(pskSwitches, benchmark::Counter::kAvgIterations);
  state.counters["psk_specific_host_switches"] =
      benchmark::Counter(pskSwitches - openSwitches, benchmark::Counter::kAvgIterations);
  state.counters["baseline_cpu_ms"] = benchmark::Counter(trips.cpuMs + cryptoMs, benchmark::Counter::kAvgIterations);
  state.counters["trips_host_switches"] = benchmark::Counter(trips.switches, benchmark::Counter::kAvgIterations);
  if (trips.cpuMs + cryptoMs > 0) state.counters["specific_per_baseline"] = (pskMs - openMs) / (trips.cpuMs + cryptoMs);
}

// The cryptography of the four-way handshake of a WPA2-PSK (CCMP) link, both ends, with the
// PMK already derived: each end's PTK, messages 1 to 4 built and signed by their sender and
// checked by their receiver, the group key wrapped by the access point and unwrapped by the
// station in message 3. A WPA2 access point hands the group key over in message 3, so a
// connect has no group-key handshake (four EAPOL frames); with groupKeyHandshake the two
// messages of one are added (a WPA access point's). False when a check failed.
bool HandshakeCryptographyBothEnds(const uint8_t pmk[32], bool groupKeyHandshake) {
  using namespace plat::air;
  static const uint8_t aa[6] = {2, 0, 0, 0, 0x0A, 2}, spa[6] = {2, 0, 0, 0, 0, 1};
  std::array<uint8_t, 32> anonce{}, snonce{};
  anonce.fill(0x5A);
  snonce.fill(0xA5);
  const Ptk ap = DerivePtk(pmk, aa, spa, anonce.data(), snonce.data(), 16);
  const Ptk sta = DerivePtk(pmk, aa, spa, anonce.data(), snonce.data(), 16);
  const Bytes gtk(16, 0x3C), rsnElement(22, 0x30);
  bool ok = true;
  // One message: built by its sender (its key data wrapped under the sender's KEK when it
  // carries the group key) and signed with the sender's KCK unless it is message 1; checked
  // with the receiver's KCK and its key data unwrapped with the receiver's KEK.
  const auto message = [&](uint16_t info, const std::array<uint8_t, 32>& nonce, const Ptk& from, const Ptk& to,
                           bool groupKey) {
    EapolKey k;
    k.info = uint16_t(info | 2);  // descriptor version 2: HMAC-SHA1 and AES key wrap
    k.keyLength = 16;
    k.replay = 1;
    k.nonce = nonce;
    if (groupKey) {
      Bytes plain = rsnElement;
      plain.insert(plain.end(), gtk.begin(), gtk.end());
      plain.resize((plain.size() + 7) / 8 * 8, 0xDD);
      ok = AesKeyWrap(from.kek.data(), plain, &k.data) && ok;
    } else if (info & kKeyInfoPairwise) {
      k.data = rsnElement;
    }
    Bytes frame = BuildEapolKey(k);
    if (!(info & kKeyInfoMic)) return;
    ok = SignEapolKey(from.kck.data(), &frame) && CheckEapolKeyMic(to.kck.data(), frame.data(), frame.size()) && ok;
    if (groupKey) {
      Bytes plain;
      ok = AesKeyUnwrap(to.kek.data(), k.data, &plain) && ok;
    }
  };
  const std::array<uint8_t, 32> none{};
  message(kKeyInfoPairwise | kKeyInfoAck, anonce, ap, sta, false);
  message(kKeyInfoPairwise | kKeyInfoMic, snonce, sta, ap, false);
  message(kKeyInfoPairwise | kKeyInfoInstall | kKeyInfoAck | kKeyInfoMic | kKeyInfoSecure | kKeyInfoEncryptedData,
          anonce, ap, sta, true);
  message(kKeyInfoPairwise | kKeyInfoMic | kKeyInfoSecure, none, sta, ap, false);
  if (groupKeyHandshake) {
    message(kKeyInfoAck | kKeyInfoMic | kKeyInfoSecure | kKeyInfoEncryptedData, none, ap, sta, true);
    message(kKeyInfoMic | kKeyInfoSecure, none, sta, ap, false);
  }
  return ok;
}

// The floors of the two PSK connects (see the head of the file): per iteration an open
// profile change measured as the PSK connect is, the handshakes' cryptography of both ends
// and, with newKey, one PBKDF2 run; host_cpu_ms is their sum.
void PskFloor(benchmark::State& state, bool newKey) {
  Bench& b = *g_bench;
  double openMs = 0, handshakeMs = 0, pbkdf2Ms = 0;
  uint8_t pmk[32];
  KeptKeyReady(pmk);
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = ConnectTo(b, b.openB, kOpenBLease);
    b.sink.Clear();
    state.ResumeTiming();
    if (!ready) {
      state.SkipWithError("the other open network did not connect");
      break;
    }
    const double deviceStart = DeviceProcessorMs(b);
    if (b.radio.Connect(b.open) != 0) {
      state.SkipWithError("WYS_ChangeProfile refused");
      break;
    }
    if (!kvtest::WaitUntil([&] { return b.sink.Count(WYS_EVENT_AUTH) > 0 && b.radio.IpAddress() == kOpenLease; },
                           60000)) {
      state.SkipWithError(("the open network did not connect: " + b.sink.Codes()).c_str());
      break;
    }
    openMs += DeviceProcessorMs(b) - deviceStart;
    const double cryptoStart = ThreadProcessorMs();
    if (!HandshakeCryptographyBothEnds(pmk)) {
      state.SkipWithError("a handshake check failed");
      break;
    }
    handshakeMs += ThreadProcessorMs() - cryptoStart;
    if (newKey) {
      const double start = ThreadProcessorMs();
      kvcrypto::Pbkdf2HmacSha1(kPskPassphrase, std::strlen(kPskPassphrase), kPskSsid, std::strlen(kPskSsid), 4096,
                               pmk, sizeof pmk);
      benchmark::DoNotOptimize(pmk);
      pbkdf2Ms += ThreadProcessorMs() - start;
    }
  }
  state.counters["host_cpu_ms"] =
      benchmark::Counter(openMs + handshakeMs + pbkdf2Ms, benchmark::Counter::kAvgIterations);
  state.counters["open_connect_cpu_ms"] = benchmark::Counter(openMs, benchmark::Counter::kAvgIterations);
  state.counters["handshake_crypto_ms"] = benchmark::Counter(handshakeMs, benchmark::Counter::kAvgIterations);
  state.counters["pbkdf2_ms"] = benchmark::Counter(pbkdf2Ms, benchmark::Counter::kAvgIterations);
}
void WYS_ChangeProfile_Psk_Baseline_KeptKeyFloor(benchmark::State& state) { PskFloor(state, false); }
void WYS_ChangeProfile_Psk_Baseline_NewKeyFloor(benchmark::State& state) { PskFloor(state, true); }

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
  // The air as it was at the start (a run before may have left either access point of the
  // network on it), with the service on another network meanwhile; then the network's second
  // access point joins the air once the service is connected through the first.
  const bool reset = ConnectTo(b, b.openB, kOpenBLease) &&
                     plat::air::ChangeAir(
                         [](plat::air::AirState& a, std::string*) {
                           a.accessPoints = BenchAir().accessPoints;
                           return true;
                         },
                         &error);
  if (!reset || !ConnectTo(b, b.roam, kRoamLease) || JoinedBssid(b) != kRoamBssid[0] ||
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

KV_BENCHMARK(WYS_ChangeProfile)->Unit(benchmark::kMillisecond)->UseRealTime();
KV_BENCHMARK(WYS_ChangeProfile_Baseline_OidRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();
KV_BENCHMARK(WYS_ChangeProfile_Psk_KeptKey)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
KV_BENCHMARK(WYS_ChangeProfile_Psk_Baseline_KeptKeyFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
KV_BENCHMARK(WYS_ChangeProfile_Psk_Baseline_HostFrameTripsAndCrypto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
KV_BENCHMARK(WYS_ChangeProfile_Psk_KeptKey_Specific)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
KV_BENCHMARK(WYS_ChangeProfile_Psk_NewKey)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
KV_BENCHMARK(WYS_ChangeProfile_Psk_Baseline_NewKeyFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
KV_BENCHMARK(WYS_LinkLossAndRoam)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRoamCycles);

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
  if (g_bench->probe != INVALID_HANDLE_VALUE) CloseHandle(g_bench->probe);  // before its host ends
  g_bench->probe = INVALID_HANDLE_VALUE;
  if (!g_bench->radio.Stop()) {
    std::fprintf(stderr, "the device host did not end cleanly\n%s\n", g_bench->radio.host().HostLog().c_str());
    status = 1;
  }
  delete g_bench;
  return status;
}
