// A full PEAP/MS-CHAPv2 connect through the kit on the virtual clock: the port's 802.1X
// exchange over the protocol driver and an NDIS adapter that carries the station's card, the
// TLS tunnel on OpenSSL, the inner MS-CHAPv2, the four-way handshake and the keys through the
// key OID. Against the air's own server and against a real FreeRADIUS behind the access
// point's RADIUS client, beside the bare TLS 1.2 handshake of OpenSSL's own client and server
// in one process with the same certificates (the server's chain and key, the client checking
// it against the same root). The kit's cost over TLS is the ratio of the connect through the
// air's server (both ends in this process) to the bare handshake; the open network's join
// through the same radio, adapter and port is the part of the connect that is no exchange,
// and the same PEAP/MS-CHAPv2 exchange between the air's server and the station's side in
// one thread (no kit, no threads, no radio) is the exchange's own work.
// The connect's baseline is the three together in one row: the exchange in one thread, the
// four-way and group-key handshakes' cryptography of both ends and the open join; the connect
// over it is what the kit, its threads and the radio add to the work the protocol must do.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "bare_tls_handshake.h"
#include "handshake_crypto.h"
#include "kit_8021x_air.h"
#include "kit_bench_fixture.h"
#include "kit_bench_shape.h"
#include "kvtest/freeradius.h"
#include "kvtest/busy.h"
#include "kvtest/kvtest.h"
#include "plat/air_auth_server.h"
#include "plat/air_eap_peer.h"
#include "plat/device.h"
#include "plat/time.h"

namespace {

using kittest::pki;

using kitbench::OnDevice;
using kitbench::Shape;

// The process's thread switches so far (every thread's voluntary and involuntary ones): a
// connect's hand-offs between threads, each a sleep and a wake-up, show as switches.
double Switches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_nvcsw + u.ru_nivcsw);
}

void BM_OpenSslHandshakeAlone(benchmark::State& state) {
  airbench::BareTlsHandshake tls({pki().server}, kvcerts::TestKey(71, 2048), pki().root);
  for (auto _ : state)
    if (!tls.Run()) state.SkipWithError("handshake failed");
}
BENCHMARK(BM_OpenSslHandshakeAlone)->Apply(Shape);

// The connect's exchange with no kit, no NDIS, no radio and no thread hand-offs: the air's
// authentication server and the station's side of PEAP/MS-CHAPv2 (plat::airauth::EapPeer, set
// up as the kit sets it up for the connect's profile) relaying their packets in one thread,
// with the server's chain, key and account as the air has them.
class OneThreadExchange {
 public:
  OneThreadExchange() : server_(Config()) {}
  // One exchange to its end; the PMK both ends agreed on, empty when it failed.
  plat::airauth::Bytes Run() {
    using namespace plat::airauth;
    PeerConfig peerConfig;
    peerConfig.method = EAP_TYPE_PEAP;
    peerConfig.innerMethod = EAP_TYPE_MSCHAPV2;
    peerConfig.outerIdentity = "anonymous";
    peerConfig.innerIdentity = "alice";
    peerConfig.password = "Secret-1";
    peerConfig.verifyServer = [](const ServerCertInfo&) { return true; };  // as the service answers
    auto session = server_.Open();
    EapPeer peer(std::move(peerConfig));
    std::vector<Bytes> toStation = session->Start().packets;
    AuthOutcome outcome = AuthOutcome::Pending;
    for (int round = 0; round < 64 && !toStation.empty(); ++round) {
      std::vector<Bytes> toServer;
      for (const Bytes& p : toStation)
        for (Bytes& answer : peer.Feed(p)) toServer.push_back(std::move(answer));
      toStation.clear();
      for (const Bytes& p : toServer) {
        AuthStep step = session->Feed(p);
        if (step.outcome != AuthOutcome::Pending) outcome = step.outcome;
        for (Bytes& q : step.packets) toStation.push_back(std::move(q));
      }
    }
    if (outcome != AuthOutcome::Success || peer.state() != PeerState::Success) return {};
    return peer.pmk();
  }

 private:
  static plat::airauth::AuthServerConfig Config() {
    using namespace plat::airauth;
    AuthServerConfig config;
    Account alice;
    alice.user = "alice";
    alice.password = "Secret-1";
    alice.methods = {AuthMethod::Peap, AuthMethod::MsChapV2};
    config.accounts = {alice};
    config.chain = {pki().server};
    unsigned char* der = nullptr;
    const int n = i2d_PrivateKey(kvcerts::TestKey(71, 2048), &der);
    if (n > 0) config.serverKey.assign(der, der + n);
    OPENSSL_free(der);
    config.clientRoots = {pki().root};
    config.clientCrls = {pki().crl};
    return config;
  }
  plat::airauth::AuthServer server_;
};

// The floor of the connect's exchange: the exchange alone, in one thread.
void BM_PeapExchangeOneThread(benchmark::State& state) {
  OneThreadExchange exchange;
  for (auto _ : state) {
    const auto pmk = exchange.Run();
    if (pmk.empty()) {
      state.SkipWithError("the exchange failed");
      break;
    }
    benchmark::DoNotOptimize(pmk.data());
  }
}
BENCHMARK(BM_PeapExchangeOneThread)->Apply(Shape);

// The connect, repeated: the port started for 802.1X, the station joins "CORP", the port
// authenticates and the access point takes the last key message; then the station leaves.
void Connects(benchmark::State& state, bool radius) {
  OnDevice();
  plat::air::AirState air = kittest::CorpAir();
  air.servers[0].accounts[0].domain.clear();
  kvtest::FreeRadius server;
  if (radius) {
    const auto dir = plat::DeviceRoot() / "freeradius-bench";
    std::filesystem::create_directories(dir);
    kvcerts::WritePem((dir / "server.pem").string(), {pki().server}, kvcerts::TestKey(71, 2048));
    kvcerts::WritePem((dir / "ca.pem").string(), {pki().root}, nullptr, {pki().crl});
    kvtest::FreeRadiusConfig config;
    config.secret = "Bench-Radius-1";
    config.accounts = {{"alice", "Secret-1"}};
    config.serverPem = (dir / "server.pem").string();
    config.caPem = (dir / "ca.pem").string();
    config.checkCrl = true;
    std::string error;
    if (!server.Start(dir.string(), config, &error)) {
      state.SkipWithError(("FreeRADIUS: " + error).c_str());
      return;
    }
    air.accessPoints[0].server = "radius:127.0.0.1:" + std::to_string(server.port());
    air.accessPoints[0].radiusSecret = config.secret;
  }
  kittest::Profile profile;
  profile.outerIdentity = "anonymous";
  profile.innerIdentity = "alice";
  profile.password = "Secret-1";
  profile.method = 25;
  profile.innerMethod = 26;
  {
    kittest::BenchRig rig(air, profile);
    if (!rig.ready()) {
      state.SkipWithError("the kit did not start");
      return;
    }
    const double switches = Switches();
    for (auto _ : state) {
      rig.service().start8021x();
      const bool connected = rig.Connect(
          "CORP",
          [&] {
            rig.station().setAuth(8);
            rig.station().setPrivacy(3);
          },
          [&] { return rig.air().station().authorized; });
      if (!connected) {
        state.SkipWithError("the kit did not authenticate");
        break;
      }
      rig.Leave();
    }
    state.counters["switches"] = benchmark::Counter(Switches() - switches, benchmark::Counter::kAvgIterations);
  }
  server.Stop();
}

// What the connect costs without its 802.1X exchange: the station joins an open network of the
// same air through the same card, NDIS adapter and port (the link comes up at the port) and
// leaves again. The PEAP connect less this is what the exchange costs through the kit.
void BM_KitJoinOpenNetwork(benchmark::State& state) {
  OnDevice();
  plat::air::AirState air = kittest::CorpAir();
  plat::air::AccessPoint open = airtest::Ap("02:00:00:00:02:02", "OPEN", plat::air::Security::Open);
  open.dhcp.enabled = false;
  air.accessPoints.push_back(open);
  kittest::BenchRig rig(air, kittest::Profile{});
  if (!rig.ready()) {
    state.SkipWithError("the kit did not start");
    return;
  }
  const double switches = Switches();
  for (auto _ : state) {
    rig.adapter().locked([&] {
      rig.station().setAuth(1);
      rig.station().setPrivacy(0);
      rig.station().setSsid("OPEN");
      return 0;
    });
    uint32_t link = 0;
    if (!rig.Until([&] { return acPortGetLinkState(rig.service().port(), &link) == AC_OK && link == AC_PORT_LINK_UP; })) {
      state.SkipWithError("the link did not come up");
      break;
    }
    rig.Leave();
  }
  state.counters["switches"] = benchmark::Counter(Switches() - switches, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KitJoinOpenNetwork)->Apply(Shape);

// The baseline of the connect: the work the connect cannot do without, each part done the
// cheapest way, in one iteration: the PEAP/MS-CHAPv2 exchange in one thread (as above), the
// cryptography of the four-way and group-key handshakes of both ends under the PMK it gave,
// and the open network's join through the same radio, adapter and port (as above) with the
// leave after it, which the connect's round makes too.
void BM_PeapConnectBaseline_ExchangeHandshakesJoin(benchmark::State& state) {
  OnDevice();
  plat::air::AirState air = kittest::CorpAir();
  plat::air::AccessPoint open = airtest::Ap("02:00:00:00:02:02", "OPEN", plat::air::Security::Open);
  open.dhcp.enabled = false;
  air.accessPoints.push_back(open);
  kittest::BenchRig rig(air, kittest::Profile{});
  if (!rig.ready()) {
    state.SkipWithError("the kit did not start");
    return;
  }
  OneThreadExchange exchange;
  for (auto _ : state) {
    const auto pmk = exchange.Run();
    if (pmk.size() < 32 || !kitbench::HandshakeCryptographyBothEnds(pmk.data())) {
      state.SkipWithError("the exchange or a handshake check failed");
      break;
    }
    rig.adapter().locked([&] {
      rig.station().setAuth(1);
      rig.station().setPrivacy(0);
      rig.station().setSsid("OPEN");
      return 0;
    });
    uint32_t link = 0;
    if (!rig.Until([&] { return acPortGetLinkState(rig.service().port(), &link) == AC_OK && link == AC_PORT_LINK_UP; })) {
      state.SkipWithError("the link did not come up");
      break;
    }
    rig.Leave();
  }
}
BENCHMARK(BM_PeapConnectBaseline_ExchangeHandshakesJoin)->Apply(Shape);

void BM_KitPeapConnectAirServer(benchmark::State& state) { Connects(state, false); }
BENCHMARK(BM_KitPeapConnectAirServer)->Apply(Shape);

void BM_KitPeapConnectFreeRadius(benchmark::State& state) {
  if (kvtest::FreeRadius::Program().empty()) {
    state.SkipWithError("FreeRADIUS is not installed (package freeradius)");
    return;
  }
  Connects(state, true);
}
BENCHMARK(BM_KitPeapConnectFreeRadius)->Apply(Shape);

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
