// What a WPA2-PSK association costs: the whole join (scan of the air, association, the link
// traps through the card's rings) and the four-way handshake between the access point and a
// test station, both deriving the PMK from the pass phrase, on the virtual device clock;
// beside it the two PBKDF2 runs alone, which a join cannot avoid. The difference is what the
// air, the card and the handshake's messages add.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/air_crypto.h"
#include "plat/device.h"
#include "plat/time.h"
#include "station.h"

namespace {

// A device of the benchmark's own, on the virtual clock.
void setup() {
  static kvtest::TempDevice device;
  plat::clock::SetVirtual(true);
}

const char kPassphrase[] = "benchmark pass phrase";

void BM_TwoPbkdf2Runs(benchmark::State& state) {
  uint8_t pmk[32];
  for (auto _ : state) {
    plat::air::PassphraseToPmk(kPassphrase, "BENCH", pmk);
    plat::air::PassphraseToPmk(kPassphrase, "BENCH", pmk);
    benchmark::DoNotOptimize(pmk);
  }
}
KV_BENCHMARK(BM_TwoPbkdf2Runs)->Unit(benchmark::kMillisecond);

void BM_Wpa2PskAssociationAndHandshake(benchmark::State& state) {
  setup();
  plat::air::AirState air;
  plat::air::AccessPoint ap = airtest::Ap("02:00:00:00:0B:01", "BENCH", plat::air::Security::Wpa2Psk);
  ap.passphrase = kPassphrase;
  ap.dhcp.enabled = false;
  air.accessPoints = {ap};
  auto simAir = std::make_shared<plat::air::SimAir>(air);
  cardtest::FakeBus bus;
  plat::card::RadioCard card(simAir);
  card.Attach(&bus);
  airtest::Station station(card, bus);
  station.boot();
  station.setAuth(9);
  station.setPrivacy(3);
  for (auto _ : state) {
    station.setSsid("BENCH");
    // The station derives its PMK from the pass phrase as a supplicant does, each time.
    int answered = station.answerKeys(airtest::Pmk(kPassphrase, "BENCH"));
    if (answered != 2 || !simAir->station().keysPass) {
      state.SkipWithError("the handshake did not complete");
      break;
    }
    station.setSsid("ELSEWHERE");  // leaves the network for the next round
    station.forget();
  }
  card.Detach();
}
KV_BENCHMARK(BM_Wpa2PskAssociationAndHandshake)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
