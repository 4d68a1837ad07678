// A complete WPA2-PSK authentication through the kit: the service's PBKDF2, the join, the
// four-way handshake run by the kit's port thread over the protocol driver and an NDIS
// adapter that carries the station's card, the keys installed through the key OID; beside
// it the air's own association and handshake with the test station's supplicant (the
// baseline of the air's benchmark). The difference is what the kit, NDIS and the port's
// thread add.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "kit_bench_fixture.h"
#include "kit_bench_shape.h"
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
BENCHMARK(BM_AirOnlyWpa2PskAssociationAndHandshake)->Apply(Shape);

void BM_KitWpa2PskAuthentication(benchmark::State& state) {
  OnDevice();
  kittest::BenchRig rig(air(), kittest::Profile{});
  if (!rig.ready()) {
    state.SkipWithError("the kit did not start");
    return;
  }
  auto wpa2Psk = [&] {
    rig.station().setAuth(9);
    rig.station().setPrivacy(3);
  };
  for (auto _ : state) {
    rig.service().startPsk(kPassphrase, "BENCH");
    if (!rig.Connect("BENCH", wpa2Psk, [&] { return rig.air().station().keysPass; })) {
      state.SkipWithError("the kit did not authenticate");
      break;
    }
    rig.Leave();
  }
}
BENCHMARK(BM_KitWpa2PskAuthentication)->Apply(Shape);

}  // namespace

BENCHMARK_MAIN();
