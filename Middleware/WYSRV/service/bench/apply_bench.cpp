// How long a profile change takes from WYS_ChangeProfile to the SSID, the last OID the
// radio receives from ApplyProfile, with the service in a device host on the test radio and
// the device's virtual clock; beside it the baseline: as many OID round trips through
// "WYS1:" (the OID as control code, as the loop-back channel sends them) from a client.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvtest/words.h"
#include "plat/byteorder.h"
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
  int binds = 1;
  DWORD setsPerApply = 0;
};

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

bool Start() {
  auto* b = new Bench();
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
  if (Api(b->h, WYS_API_SET_PROFILE, Bytes(p, p + sizeof(b->profile))) != 0) return false;
  g_bench = b;
  return true;
}

// Back to waiting for a bind, so that the next change applies at once.
void Rebind(Bench& b) {
  wystest::Radio(TRD_REMOVE);
  b.host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_UNBIND, b.binds);
  wystest::Radio(TRD_ADD);
  ++b.binds;
  b.host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND, b.binds);
  wystest::Radio(TRD_CLEAR_LOG);
}

void BM_ChangeProfileToSsid(benchmark::State& state) {
  Bench& b = *g_bench;
  WYS_ProfileId id{};
  std::memcpy(id.pszProfileID, b.profile.pszProfileID, sizeof(id.pszProfileID));
  const BYTE* raw = reinterpret_cast<const BYTE*>(&id);
  const Bytes request(raw, raw + sizeof(id));
  for (auto _ : state) {
    state.PauseTiming();
    Rebind(b);
    state.ResumeTiming();
    if (Api(b.h, WYS_API_CHANGE_PROFILE, request) != 0) state.SkipWithError("change refused");
    while (!SsidSent()) {
    }
  }
  b.setsPerApply = SetCount();
  state.counters["oids"] = double(b.setsPerApply);
}

// The baseline: as many single-OID round trips through "WYS1:" as one profile change sends,
// each waited for, with the same polling of the radio at the end.
void BM_SameNumberOfOidRoundTrips(benchmark::State& state) {
  Bench& b = *g_bench;
  const DWORD n = b.setsPerApply ? b.setsPerApply : 11;
  const DWORD value = 0;
  for (auto _ : state) {
    state.PauseTiming();
    wystest::Radio(TRD_CLEAR_LOG);
    state.ResumeTiming();
    for (DWORD i = 0; i < n; ++i) {
      // The test radio answers the set (with "not supported") as ApplyProfile's sets are
      // answered: the round trip is the same.
      wystest::Control(b.h, OID_802_11_POWER_MODE, &value, sizeof(value), nullptr, 0);
    }
    while (SetCount() < n) {
    }
  }
  state.counters["oids"] = double(n);
}

BENCHMARK(BM_ChangeProfileToSsid)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_SameNumberOfOidRoundTrips)->Unit(benchmark::kMicrosecond)->Iterations(50);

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
