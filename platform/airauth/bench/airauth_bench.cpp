// One PEAP/MS-CHAPv2 exchange between the server and the reference peer (tunnel with the
// server's RSA key, sealed inner phase, both MSKs), beside the bare MS-CHAPv2 response
// computation that a station makes in it.
#include <benchmark/benchmark.h>

#include "airauth_fixture.h"

namespace {

using namespace plat::airauth;

void PeapMsChapV2Exchange(benchmark::State& state) {
  AuthServer server(airtest::ServerConfig());
  for (auto _ : state) {
    auto session = server.Open();
    EapPeer peer(airtest::PeerFor(EAP_TYPE_PEAP));
    auto r = airtest::Relay(*session, peer);
    if (r.last.outcome != AuthOutcome::Success) state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(r.last.pmk.data());
  }
}
BENCHMARK(PeapMsChapV2Exchange)->Unit(benchmark::kMicrosecond);

void MsChapV2ResponseAlone(benchmark::State& state) {
  const Bytes auth(16, 0x5B), peer(16, 0x21);
  for (auto _ : state) {
    auto nt = MsChapV2NtResponse(auth, peer, "alice", "Secret-1");
    benchmark::DoNotOptimize(nt.data());
  }
}
BENCHMARK(MsChapV2ResponseAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
