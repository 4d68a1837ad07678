// How long a profile change takes from WYS_ChangeProfile to the SSID, the last OID the
// radio receives from ApplyProfile, with the service in a device host on the test radio and
// the device's virtual clock; beside it the baseline: as many OID round trips through
// "WYS1:" (the OID as control code, as the loop-back channel sends them) from a client as
// the radio counted sets in one change. Every wait is bounded and fails the benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvtest/words.h"
#include "plat/byteorder.h"
#include "plat/ndis_status.h"
#include "plat/time.h"
#include "wys/api_request.h"
#include "wys/guid_text.h"
#include "wys/options.h"
#include "wys/profile.h"
#include "wys/radio_oids.h"
#include "wys/service_codes.h"

namespace {

using Bytes = std::vector<BYTE>;

struct Bench {
  kvtest::TempDevice device;
  wystest::DeviceHost host;
  HANDLE h = INVALID_HANDLE_VALUE;
  WYS_Profile profile{};
};

// The longest a step may take in real time before the benchmark gives up.
constexpr auto kStepBound = std::chrono::seconds(30);
// How far the device clock moves after a link comes up (below the connect timer's 10 s, so
// that no change is timed out however many run).
constexpr ULONGLONG kSettleMs = 1000;
// How far the device clock moves each time a wait for the radio looks and finds nothing yet.
constexpr ULONGLONG kPollStepMs = 100;

// Spins (without sleeping, so that the time measured is the work's) until cond holds; false
// after kStepBound. Each look that fails moves the device clock on by kPollStepMs: the
// service sleeps on the device clock on its way (binding TCP/IP), and the device's time
// costs nothing.
template <typename F>
bool SpinUntil(F cond) {
  const auto end = std::chrono::steady_clock::now() + kStepBound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    plat::clock::Advance(kPollStepMs);
  }
  return true;
}

Bench* g_bench = nullptr;

DWORD Api(HANDLE h, DWORD function, const Bytes& data, Bytes* answer = nullptr, DWORD outputLength = 24) {
  Bytes in = kvtest::Words({0, function, 0, 0, DWORD(data.size())}, data);
  in.resize(data.size() + WYS_API_REQUEST_OVERHEAD, 0);
  Bytes out(outputLength, 0);
  auto o = wystest::Control(h, IOCTL_WYS_API_CALL, in.data(), DWORD(in.size()), out.data(), outputLength);
  if (answer) *answer = out;
  return o.ok ? 0 : o.error;
}

DWORD SetCount() {
  Bytes out(65536);
  if (!wystest::Radio(TRD_SETS, nullptr, 0, out.data(), DWORD(out.size()))) return 0;
  return plat::LoadLe32(out.data());
}

// Whether the radio took an SSID since its log was cleared.
bool SsidSent() {
  Bytes out(65536);
  if (!wystest::Radio(TRD_SETS, nullptr, 0, out.data(), DWORD(out.size()))) return false;
  const DWORD n = plat::LoadLe32(out.data());
  for (DWORD i = 0; i < n && 12 + 8 * i <= out.size(); ++i)
    if (plat::LoadLe32(out.data() + 4 + 8 * i) == OID_802_11_SSID) return true;
  return false;
}

bool SetUp(Bench* b);

// Starts the device host and stores the profile; a failure leaves no host behind.
bool Start() {
  auto* b = new Bench();
  if (SetUp(b)) {
    g_bench = b;
    return true;
  }
  if (b->h != INVALID_HANDLE_VALUE) CECloseHandle(b->h);
  b->host.Stop();
  delete b;
  return false;
}

bool SetUp(Bench* b) {
  std::string error;
  if (!b->host.Start({}, &error) || !b->host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND)) {
    std::fprintf(stderr, "the device host did not start: %s\n", error.c_str());
    return false;
  }
  b->h = wystest::OpenService();
  if (!kvtest::WaitUntil([&] { return Api(b->h, WYS_API_GET_OPTIONS, {}, nullptr, 300) == 0; })) return false;
  // Profile roaming off, so that the profile is applied without a country from the air.
  Bytes answer;
  Api(b->h, WYS_API_GET_OPTIONS, {}, &answer, DWORD(24 + sizeof(WYS_Options)));
  WYS_Options options;
  std::memcpy(&options, answer.data() + WYS_API_DATA_OFFSET, sizeof(options));
  options.dwProfileRoaming = 0;
  const BYTE* o = reinterpret_cast<const BYTE*>(&options);
  Api(b->h, WYS_API_SET_OPTIONS, Bytes(o, o + sizeof(options)));
  if (auto d = wys::NewDefaultProfile(0)) b->profile = *d;
  const std::u16string name = u"Bench";
  std::memcpy(b->profile.pszName, name.data(), name.size() * 2);
  std::memcpy(b->profile.pszSSID, name.data(), name.size() * 2);
  wys::MakeGuidText(b->profile.pszProfileID, WYS_GUID_TEXT_LEN);
  b->profile.dwFlags |= WYS_PROFILE_FLAG_ENABLED;
  const BYTE* p = reinterpret_cast<const BYTE*>(&b->profile);
  return Api(b->h, WYS_API_SET_PROFILE, Bytes(p, p + sizeof(b->profile))) == 0;
}

// Brings the service to a connected link, where a change applies at once (while it waits for
// a link, a change is parked until the link comes or the radio binds again): the radio reports
// the link up, the open profile's authentication is taken, and the device clock moves on
// until the connection manager has finished with it (binding TCP/IP waits on the device
// clock). The sink is emptied first, so that it never fills however often this runs.
bool Connect(Bench& b, std::string* why) {
  b.host.ClearMessages();
  const DWORD status = NDIS_STATUS_MEDIA_CONNECT;
  if (!wystest::Radio(TRD_INDICATE_STATUS, &status, sizeof(status)) ||
      !b.host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_AUTH, 1)) {
    *why = "the radio's link did not connect the service";
    return false;
  }
  if (!plat::clock::AdvanceSettled(kSettleMs)) {
    *why = "the service did not come to rest after the link came up";
    return false;
  }
  if (!wystest::Radio(TRD_CLEAR_LOG)) {
    *why = "the radio's log cannot be cleared";
    return false;
  }
  return true;
}

WYS_ProfileId IdOf(const WYS_Profile& p) {
  WYS_ProfileId id{};
  std::memcpy(id.pszProfileID, p.pszProfileID, sizeof(id.pszProfileID));
  return id;
}

// One change from a connected link to the SSID; *sets gets the sets the radio took. The untimed
// parts pause the benchmark's timer when state is given.
bool ChangeToSsid(Bench& b, benchmark::State* state, DWORD* sets, std::string* why) {
  if (state) state->PauseTiming();
  const bool connected = Connect(b, why);
  const WYS_ProfileId id = IdOf(b.profile);
  const BYTE* raw = reinterpret_cast<const BYTE*>(&id);
  if (state) state->ResumeTiming();
  if (!connected) return false;
  if (Api(b.h, WYS_API_CHANGE_PROFILE, Bytes(raw, raw + sizeof(id))) != 0) {
    *why = "WYS_ChangeProfile refused";
    return false;
  }
  if (!SpinUntil([] { return SsidSent(); })) {
    *why = "the radio got no SSID";
    return false;
  }
  if (sets) *sets = SetCount();
  return true;
}

void BM_ChangeProfileToSsid(benchmark::State& state) {
  Bench& b = *g_bench;
  DWORD sets = 0;
  std::string why;
  for (auto _ : state) {
    if (!ChangeToSsid(b, &state, &sets, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
  }
  state.counters["oids"] = double(sets);
}

// The baseline: as many single-OID round trips through "WYS1:" as one profile change sends
// (counted by a change made first, not timed), each waited for, with the same polling of the
// radio at the end.
void BM_SameNumberOfOidRoundTrips(benchmark::State& state) {
  Bench& b = *g_bench;
  DWORD n = 0;
  std::string why;
  if (!ChangeToSsid(b, nullptr, &n, &why) || n == 0) {
    state.SkipWithError(("the change to count: " + why).c_str());
    return;
  }
  const DWORD value = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool cleared = wystest::Radio(TRD_CLEAR_LOG);
    state.ResumeTiming();
    if (!cleared) {
      state.SkipWithError("the radio's log cannot be cleared");
      break;
    }
    for (DWORD i = 0; i < n; ++i) {
      // The test radio answers the set (with "not supported") as ApplyProfile's sets are
      // answered: the round trip is the same.
      wystest::Control(b.h, OID_802_11_POWER_MODE, &value, sizeof(value), nullptr, 0);
    }
    if (!SpinUntil([&] { return SetCount() >= n; })) {
      state.SkipWithError("the radio did not count the sets");
      break;
    }
  }
  state.counters["oids"] = double(n);
}

KV_BENCHMARK(BM_ChangeProfileToSsid)->Unit(benchmark::kMicrosecond)->Iterations(50);
KV_BENCHMARK(BM_SameNumberOfOidRoundTrips)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!Start()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CECloseHandle(g_bench->h);
  g_bench->host.Stop();
  delete g_bench;
  return 0;
}
