// One PEAP/MS-CHAPv2 exchange between the server and the reference peer (TLS 1.2 on
// OpenSSL, the inner MS-CHAPv2 conversation, both MSKs), beside the bare MS-CHAPv2 response
// computation that a station makes in it, and the bare TLS handshake of OpenSSL alone.
#include <benchmark/benchmark.h>

#include "airauth_fixture.h"
#include "bare_tls_handshake.h"
#include "kvtest/bench.h"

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
KV_BENCHMARK(PeapMsChapV2Exchange)->Unit(benchmark::kMicrosecond);

void MsChapV2ResponseAlone(benchmark::State& state) {
  const Bytes auth(16, 0x5B), peer(16, 0x21);
  for (auto _ : state) {
    auto nt = MsChapV2NtResponse(auth, peer, "alice", "Secret-1");
    benchmark::DoNotOptimize(nt.data());
  }
}
KV_BENCHMARK(MsChapV2ResponseAlone)->Unit(benchmark::kMicrosecond);

// The bare TLS 1.2 handshake of OpenSSL's own client and server in one process, with the same
// chain and key and the client checking the chain against the same root: what the exchange
// above adds to TLS is the ratio of the two.
void OpenSslHandshakeAlone(benchmark::State& state) {
  const airtest::TestPki& pki = airtest::Pki();
  EVP_PKEY* key = kvcerts::TestKey(42, 2048);
  airbench::BareTlsHandshake tls({pki.server, pki.intermediate}, key, pki.root);
  for (auto _ : state)
    if (!tls.Run()) state.SkipWithError("handshake failed");
}
KV_BENCHMARK(OpenSslHandshakeAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
