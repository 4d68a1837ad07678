// A full PEAP/MS-CHAPv2 connect through the kit on the virtual clock: the port's 802.1X
// exchange over the protocol driver and an NDIS adapter that carries the station's card, the
// TLS tunnel on OpenSSL, the inner MS-CHAPv2, the four-way handshake and the keys through the
// key OID. Against the air's own server and against a real FreeRADIUS behind the access
// point's RADIUS client, beside the bare TLS 1.2 handshake of OpenSSL's own client and server
// in one process with the same certificates (the server's chain and key, the client checking
// it against the same root). The kit's cost over TLS is the ratio of the connect through the
// air's server (both ends in this process) to the bare handshake.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "kit_8021x_air.h"
#include "kit_bench_fixture.h"
#include "kvtest/freeradius.h"
#include "kvtest/kvtest.h"
#include "plat/ackit_driver.h"
#include "plat/device.h"
#include "plat/ndis_host.h"
#include "plat/time.h"

namespace {

using kittest::pki;

// Seven repetitions of at least a second; real time, and the process's processor time over
// all its threads (the kit's port thread, NDIS, the air) as the CPU column. The machine is
// shared: compare the minimums.
void shape(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->MinTime(1.0)
      ->Repetitions(7)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

void setup() {
  static kvtest::TempDevice device;
  plat::clock::SetVirtual(true);
}

X509* Cert(const kvcerts::Bytes& der) {
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

void Pump(BIO* from, BIO* to) {
  char buffer[16384];
  int n;
  while ((n = BIO_read(from, buffer, sizeof buffer)) > 0) BIO_write(to, buffer, n);
}

void BM_OpenSslHandshakeAlone(benchmark::State& state) {
  SSL_CTX* serverCtx = SSL_CTX_new(TLS_server_method());
  SSL_CTX* clientCtx = SSL_CTX_new(TLS_client_method());
  X509* leaf = Cert(pki().server);
  X509* root = Cert(pki().root);
  SSL_CTX_use_certificate(serverCtx, leaf);
  SSL_CTX_use_PrivateKey(serverCtx, kvcerts::TestKey(71, 2048));
  X509_STORE_add_cert(SSL_CTX_get_cert_store(clientCtx), root);
  SSL_CTX_set_verify(clientCtx, SSL_VERIFY_PEER, nullptr);
  for (SSL_CTX* c : {serverCtx, clientCtx}) {
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
  }
  for (auto _ : state) {
    SSL* server = SSL_new(serverCtx);
    SSL* client = SSL_new(clientCtx);
    BIO *sin = BIO_new(BIO_s_mem()), *sout = BIO_new(BIO_s_mem());
    BIO *cin = BIO_new(BIO_s_mem()), *cout = BIO_new(BIO_s_mem());
    SSL_set_bio(server, sin, sout);
    SSL_set_bio(client, cin, cout);
    SSL_set_accept_state(server);
    SSL_set_connect_state(client);
    int done = 0;
    for (int round = 0; round < 10 && done != 2; ++round) {
      done = SSL_do_handshake(client) == 1 ? 1 : 0;
      Pump(cout, sin);
      done += SSL_do_handshake(server) == 1;
      Pump(sout, cin);
    }
    if (SSL_do_handshake(client) != 1) state.SkipWithError("handshake failed");
    SSL_free(server);
    SSL_free(client);
  }
  X509_free(leaf);
  X509_free(root);
  SSL_CTX_free(serverCtx);
  SSL_CTX_free(clientCtx);
}
BENCHMARK(BM_OpenSslHandshakeAlone)->Apply(shape);

// The connect, repeated: the port started for 802.1X, the station joins "CORP", the port
// authenticates and the access point takes the last key message; then the station leaves.
void Connects(benchmark::State& state, bool radius) {
  setup();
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
  plat::ndis::testmp::LoadDriver();
  plat::kit::StartKitProtocol();
  auto simAir = std::make_shared<plat::air::SimAir>(air);
  cardtest::FakeBus bus;
  plat::card::RadioCard card(simAir);
  card.Attach(&bus);
  airtest::Station station(card, bus);
  station.boot();
  {
    kittest::AirAdapter adapter(station, card, *simAir);
    adapter.add();
    plat::ndis::WaitIdle();
    kittest::Service service;
    service.profile.outerIdentity = "anonymous";
    service.profile.innerIdentity = "alice";
    service.profile.password = "Secret-1";
    service.profile.method = 25;
    service.profile.innerMethod = 26;
    if (service.start() != AC_OK || service.open() != AC_OK) {
      state.SkipWithError("the kit did not start");
      return;
    }
    // Bounded in real time: FreeRADIUS answers in real time; the device clock stands still.
    auto until = [&](const std::function<bool()>& cond) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < end) {
        adapter.pump();
        if (cond()) return true;
        std::this_thread::yield();
      }
      return false;
    };
    for (auto _ : state) {
      service.start8021x();
      adapter.locked([&] {
        station.setAuth(8);
        station.setPrivacy(3);
        station.setSsid("CORP");
        return 0;
      });
      if (!until([&] {
            return service.state() == AC_PORT_STATE_AUTHENTICATED &&
                   adapter.locked([&] { return simAir->station().authorized; });
          })) {
        state.SkipWithError("the kit did not authenticate");
        break;
      }
      adapter.locked([&] {
        station.setSsid("ELSEWHERE");
        return 0;
      });
      uint32_t link = 0;
      until([&] { return acPortGetLinkState(service.port(), &link) == AC_OK && link == AC_PORT_LINK_DOWN; });
      adapter.forget();
    }
    service.shutdown();
    adapter.remove();
  }
  plat::kit::StopKitProtocol();
  plat::ndis::testmp::UnloadDriver();
  card.Detach();
  server.Stop();
}

void BM_KitPeapConnectAirServer(benchmark::State& state) { Connects(state, false); }
BENCHMARK(BM_KitPeapConnectAirServer)->Apply(shape);

void BM_KitPeapConnectFreeRadius(benchmark::State& state) {
  if (kvtest::FreeRadius::Program().empty()) {
    state.SkipWithError("FreeRADIUS is not installed (package freeradius)");
    return;
  }
  Connects(state, true);
}
BENCHMARK(BM_KitPeapConnectFreeRadius)->Apply(shape);

}  // namespace

BENCHMARK_MAIN();
