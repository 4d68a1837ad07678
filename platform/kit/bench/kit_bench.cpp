// A complete WPA2-PSK authentication through the kit: the service's PBKDF2, the join, the
// four-way handshake run by the kit's port thread over the protocol driver and an NDIS
// adapter that carries the station's card, the keys installed through the key OID; beside
// it the air's own association and handshake with the test station's supplicant (the
// baseline of the air's benchmark). The difference is what the kit, NDIS and the port's
// thread add.
// The PSK-specific part of a connect, against what it cannot do without:
//   - BM_KitPskSpecific_KeptKey: per iteration the station joins an open network of the same
//     air through the same card, adapter and port and leaves, then connects to the WPA2-PSK
//     network with the key the service kept (no PBKDF2) and leaves; the counters are the
//     process's processor time of each (open_cpu_ms, psk_cpu_ms) and their difference
//     (psk_specific_cpu_ms), the same in real time (open_ms, psk_ms, psk_specific_ms): the
//     start of the port's authentication, the four-way and group-key handshakes on the port's
//     thread, the two keys through the key OID and the port's state changes.
//   - BM_KitPskBaseline_FrameTripsAndCrypto: what that part cannot do without, per iteration:
//     the connect's EAPOL frames (four: a WPA2 access point hands the group key over in
//     message 3, so there is no group-key handshake; their sizes measured from one connect
//     first, shown in the label as access point's/station's) each taken the connect's way,
//     measured apart: the access point's from the air through the card, the adapter, NDIS and
//     the kit's protocol driver to a thread that stands where the port is, and the station's
//     answers from that thread back through the protocol driver, NDIS, the adapter and the
//     card to the air (counter trips_cpu_ms); and the four-way handshake's cryptography of
//     both ends computed bare in this thread (crypto_cpu_ms). The row's processor time is
//     their sum.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <vector>

#include "handshake_crypto.h"
#include "kit_bench_fixture.h"
#include "kit_bench_shape.h"
#include "kvtest/bench.h"
#include "kvtest/busy.h"
#include "kvtest/kvtest.h"
#include "plat/time.h"

namespace {

const char kPassphrase[] = "benchmark pass phrase";

using kitbench::OnDevice;
using kitbench::Shape;

plat::air::AirState air() {
  plat::air::AirState a;
  plat::air::AccessPoint ap = airtest::Ap("02:00:00:00:0B:01", "BENCH", plat::air::Security::Wpa2Psk);
  ap.passphrase = kPassphrase;
  ap.dhcp.enabled = false;
  a.accessPoints = {ap};
  return a;
}

// The same air with an open network beside the pass-phrase one.
plat::air::AirState airWithOpen() {
  plat::air::AirState a = air();
  plat::air::AccessPoint open = airtest::Ap("02:00:00:00:0B:02", "OPEN", plat::air::Security::Open);
  open.dhcp.enabled = false;
  a.accessPoints.push_back(open);
  return a;
}

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
double RealMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void BM_AirOnlyWpa2PskAssociationAndHandshake(benchmark::State& state) {
  OnDevice();
  auto simAir = std::make_shared<plat::air::SimAir>(air());
  cardtest::FakeBus bus;
  plat::card::RadioCard card(simAir);
  card.Attach(&bus);
  airtest::Station station(card, bus);
  station.boot();
  station.setAuth(9);
  station.setPrivacy(3);
  for (auto _ : state) {
    station.setSsid("BENCH");
    int answered = station.answerKeys(airtest::Pmk(kPassphrase, "BENCH"));
    if (answered != 2 || !simAir->station().keysPass) {
      state.SkipWithError("the handshake did not complete");
      break;
    }
    station.setSsid("ELSEWHERE");
    station.forget();
  }
  card.Detach();
}
KV_BENCHMARK(BM_AirOnlyWpa2PskAssociationAndHandshake)->Apply(Shape);

void BM_KitWpa2PskAuthentication(benchmark::State& state) {
  OnDevice();
  kittest::BenchRig rig(air(), kittest::Profile{});
  if (!rig.ready()) {
    state.SkipWithError("the kit did not start");
    return;
  }
  for (auto _ : state) {
    rig.service().startPsk(kPassphrase, "BENCH");
    if (!rig.ConnectAndLeave("BENCH", 9, 3, [&] { return rig.air().station().keysPass; })) {
      state.SkipWithError("the kit did not authenticate");
      break;
    }
  }
}
KV_BENCHMARK(BM_KitWpa2PskAuthentication)->Apply(Shape);

void BM_KitPskSpecific_KeptKey(benchmark::State& state) {
  OnDevice();
  kittest::BenchRig rig(airWithOpen(), kittest::Profile{});
  if (!rig.ready()) {
    state.SkipWithError("the kit did not start");
    return;
  }
  uint8_t psk[32];
  plat::air::PassphraseToPmk(kPassphrase, "BENCH", psk);
  double openCpu = 0, pskCpu = 0, openReal = 0, pskReal = 0;
  for (auto _ : state) {
    double cpu = ProcessCpuMs(), real = RealMs();
    if (!rig.JoinOpenAndLeave("OPEN")) {
      state.SkipWithError("the link did not come up");
      break;
    }
    openCpu += ProcessCpuMs() - cpu;
    openReal += RealMs() - real;
    cpu = ProcessCpuMs();
    real = RealMs();
    rig.service().startPskKey(psk);
    if (!rig.ConnectAndLeave("BENCH", 9, 3, [&] { return rig.air().station().keysPass; })) {
      state.SkipWithError("the kit did not authenticate");
      break;
    }
    pskCpu += ProcessCpuMs() - cpu;
    pskReal += RealMs() - real;
  }
  const auto perIteration = benchmark::Counter::kAvgIterations;
  state.counters["open_cpu_ms"] = benchmark::Counter(openCpu, perIteration);
  state.counters["psk_cpu_ms"] = benchmark::Counter(pskCpu, perIteration);
  state.counters["psk_specific_cpu_ms"] = benchmark::Counter(pskCpu - openCpu, perIteration);
  state.counters["open_ms"] = benchmark::Counter(openReal, perIteration);
  state.counters["psk_ms"] = benchmark::Counter(pskReal, perIteration);
  state.counters["psk_specific_ms"] = benchmark::Counter(pskReal - openReal, perIteration);
}
KV_BENCHMARK(BM_KitPskSpecific_KeptKey)->Apply(Shape);

void BM_KitPskBaseline_FrameTripsAndCrypto(benchmark::State& state) {
  OnDevice();
  static const kittest::HandshakeFrameSizes sizes = kittest::MeasureHandshakeFrames(air(), "BENCH", kPassphrase);
  if (sizes.down.empty()) {
    state.SkipWithError("the connect that gives the frames' sizes failed");
    return;
  }
  kittest::FrameRig rig(airWithOpen(), "OPEN");
  if (!rig.ready()) {
    state.SkipWithError("the frames' rig did not start");
    return;
  }
  uint8_t pmk[32];
  plat::air::PassphraseToPmk(kPassphrase, "BENCH", pmk);
  double tripsCpu = 0, cryptoCpu = 0;
  for (auto _ : state) {
    const double cpu = ProcessCpuMs();
    if (!rig.Exchange(sizes.down, sizes.up)) {
      state.SkipWithError("a frame did not come back");
      break;
    }
    tripsCpu += ProcessCpuMs() - cpu;
    const double crypto = ThreadCpuMs();
    if (!kitbench::HandshakeCryptographyBothEnds(pmk, false)) {
      state.SkipWithError("a handshake check failed");
      break;
    }
    cryptoCpu += ThreadCpuMs() - crypto;
  }
  const auto perIteration = benchmark::Counter::kAvgIterations;
  state.counters["trips_cpu_ms"] = benchmark::Counter(tripsCpu, perIteration);
  state.counters["crypto_cpu_ms"] = benchmark::Counter(cryptoCpu, perIteration);
  state.counters["frames"] = double(sizes.down.size() + sizes.up.size());
  std::string label = "frames of";
  // Appended piece by piece: GCC 12 at -O3 reports the temporaries of a concatenation here as
  // overlapping copies (-Wrestrict, a false report of the compiler).
  for (size_t i = 0; i < sizes.down.size(); ++i) {
    label += ' ';
    label += std::to_string(sizes.down[i]);
    label += '/';
    label += std::to_string(sizes.up[i]);
  }
  state.SetLabel(label + " bytes");
}
KV_BENCHMARK(BM_KitPskBaseline_FrameTripsAndCrypto)->Apply(Shape);

}  // namespace

// --kv_busy (or --kv_busy_nice=N) runs every case with every processor kept busy by
// spinning processes of this program's own (kvtest/busy.h), for the figures under load.
int main(int argc, char** argv) {
  std::optional<kvtest::BusyLoad> busy = kvtest::BusyLoad::FromCommandLine(&argc, argv);
  if (busy) benchmark::AddCustomContext("busy_load", busy->Describe());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
