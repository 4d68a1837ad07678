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
// The connect's floor is the same work with the hand-offs the kit's design asks for: every
// message of the authenticator handed to a port thread and its answer handed back, every
// token request handed to a service thread and its answer back; the connect over the floor
// is what the kit, NDIS and the radio add beyond those hand-offs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bare_tls_handshake.h"
#include "handshake_crypto.h"
#include "kit_8021x_air.h"
#include "kit_bench_fixture.h"
#include "kit_bench_shape.h"
#include "kvtest/freeradius.h"
#include "kvtest/bench.h"
#include "kvtest/busy.h"
#include "kvtest/kvtest.h"
#include "plat/air_auth_server.h"
#include "plat/air_eap_peer.h"
#include "plat/device.h"
#include "plat/sync.h"
#include "plat/time.h"

namespace {

using kittest::pki;

using kitbench::OnDevice;
using kitbench::Shape;

// The process's thread switches so far (every thread's voluntary and involuntary ones): a
// connect's hand-offs between threads, each a sleep and a wake-up, show as switches.
double Switches(int who = RUSAGE_SELF) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_nvcsw + u.ru_nivcsw);
}

double CpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Who switches and who works, per iteration: the process's thread switches and those of the
// driving thread (the radio's side: the air with its server, the card, the adapter's
// indications), of the service's thread (token requests) and of the port's thread (the rest),
// and the processor time of each of the three (ms). The service's figures are read from the
// thread itself (as of its last piece of work).
struct ThreadAccount {
  struct Reading {
    double switches, driverSwitches, serviceSwitches, cpu, driverCpu, serviceCpu;
  };
  static Reading Now(double serviceSwitches, double serviceCpuMs) {
    return {Switches(), Switches(RUSAGE_THREAD), serviceSwitches, CpuMs(CLOCK_PROCESS_CPUTIME_ID),
            CpuMs(CLOCK_THREAD_CPUTIME_ID), serviceCpuMs};
  }
  static void Report(benchmark::State& state, const Reading& a, const Reading& b) {
    const auto perIteration = [](double v) { return benchmark::Counter(v, benchmark::Counter::kAvgIterations); };
    const double all = b.switches - a.switches, driver = b.driverSwitches - a.driverSwitches,
                 service = b.serviceSwitches - a.serviceSwitches;
    state.counters["switches"] = perIteration(all);
    state.counters["sw_driver"] = perIteration(driver);
    state.counters["sw_service"] = perIteration(service);
    state.counters["sw_port"] = perIteration(all - driver - service);
    const double cpu = b.cpu - a.cpu, driverCpu = b.driverCpu - a.driverCpu, serviceCpu = b.serviceCpu - a.serviceCpu;
    state.counters["ms_driver"] = perIteration(driverCpu);
    state.counters["ms_service"] = perIteration(serviceCpu);
    state.counters["ms_port"] = perIteration(cpu - driverCpu - serviceCpu);
  }
};

void BM_OpenSslHandshakeAlone(benchmark::State& state) {
  airbench::BareTlsHandshake tls({pki().server}, kvcerts::TestKey(71, 2048), pki().root);
  for (auto _ : state)
    if (!tls.Run()) state.SkipWithError("handshake failed");
}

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

 public:
  plat::airauth::AuthServer& server() { return server_; }
};

// The same exchange with the hand-offs the kit's design asks for and nothing else of the kit:
// the air's server on the calling thread (the radio's side), the station's side on a port
// thread that sleeps on a kernel event as the kit's port does, and a service thread that
// answers the port's token requests, six a connect as the connect asks them (identity, outer
// and inner method, inner identity, password, the server's verification). Each message of the
// server goes to the port thread and its answer comes back (two switches), each token request
// goes to the service thread and back (two more); kExtraRounds more messages of the server
// (the start, the four-way handshake's messages 1 and 3) are handed over and answered, the
// first of them carrying both ends' handshake cryptography.
class ThreadedExchange {
 public:
  static constexpr int kTokens = 6;
  static constexpr int kExtraRounds = 3;

  ThreadedExchange() : one_(), portWake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    port_ = std::thread([this] { PortThread(); });
    service_ = std::thread([this] { ServiceThread(); });
  }
  ~ThreadedExchange() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    SetEvent(portWake_);
    serviceCv_.notify_all();
    port_.join();
    service_.join();
    CloseHandle(portWake_);
  }
  ThreadedExchange(const ThreadedExchange&) = delete;
  ThreadedExchange& operator=(const ThreadedExchange&) = delete;

  // One exchange to its end and the extra rounds; false when the exchange or a check failed.
  bool Run() {
    using namespace plat::airauth;
    {
      std::lock_guard<std::mutex> lock(mu_);
      PeerConfig peerConfig;
      peerConfig.method = EAP_TYPE_PEAP;
      peerConfig.innerMethod = EAP_TYPE_MSCHAPV2;
      peerConfig.outerIdentity = "anonymous";
      peerConfig.innerIdentity = "alice";
      peerConfig.password = "Secret-1";
      peerConfig.verifyServer = [](const ServerCertInfo&) { return true; };
      peer_.emplace(std::move(peerConfig));
      tokensLeft_ = kTokens;
      handshakeOk_ = false;
    }
    auto session = one_.server().Open();
    std::vector<Bytes> toStation = session->Start().packets;
    AuthOutcome outcome = AuthOutcome::Pending;
    for (int round = 0; round < 64 && !toStation.empty(); ++round) {
      std::vector<Bytes> toServer = HandOver(std::move(toStation), false);
      toStation.clear();
      for (const Bytes& p : toServer) {
        AuthStep step = session->Feed(p);
        if (step.outcome != AuthOutcome::Pending) outcome = step.outcome;
        for (Bytes& q : step.packets) toStation.push_back(std::move(q));
      }
    }
    if (outcome != AuthOutcome::Success || peer_->state() != PeerState::Success) return false;
    pmk_ = peer_->pmk();
    if (pmk_.size() < 32) return false;
    for (int i = 0; i < kExtraRounds; ++i) HandOver({Bytes(1, uint8_t(i))}, i == 0);
    std::lock_guard<std::mutex> lock(mu_);
    return handshakeOk_;
  }

 private:
  using Bytes = plat::airauth::Bytes;

  // Hands the server's packets to the port thread and waits for its answers, as the driving
  // loop waits for the kit's next frame.
  std::vector<Bytes> HandOver(std::vector<Bytes> packets, bool handshake) {
    std::unique_lock<std::mutex> lock(mu_);
    inbox_ = std::move(packets);
    handshake_ = handshake;
    answered_ = false;
    lock.unlock();
    SetEvent(portWake_);
    lock.lock();
    driverCv_.wait(lock, [&] { return answered_; });
    return std::move(outbox_);
  }

  void PortThread() {
    for (;;) {
      WaitForSingleObject(portWake_, INFINITE);
      std::unique_lock<std::mutex> lock(mu_);
      if (stop_) return;
      if (inbox_.empty()) continue;
      std::vector<Bytes> in = std::move(inbox_);
      inbox_.clear();
      const bool handshake = handshake_;
      lock.unlock();
      std::vector<Bytes> out;
      if (handshake) {
        const bool ok = kitbench::HandshakeCryptographyBothEnds(pmk_.data());
        std::lock_guard<std::mutex> g(mu_);
        handshakeOk_ = ok;
      } else {
        for (const Bytes& p : in) {
          AskService();
          for (Bytes& answer : peer_->Feed(p)) out.push_back(std::move(answer));
        }
      }
      lock.lock();
      outbox_ = std::move(out);
      answered_ = true;
      lock.unlock();
      driverCv_.notify_one();
    }
  }

  // One token request while any is left: the service thread answers it, the port waits on its
  // event for the answer.
  void AskService() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (tokensLeft_ == 0) return;
      --tokensLeft_;
      tokenAsked_ = true;
      tokenDone_ = false;
    }
    serviceCv_.notify_one();
    for (;;) {
      WaitForSingleObject(portWake_, INFINITE);
      std::lock_guard<std::mutex> lock(mu_);
      if (tokenDone_ || stop_) return;
    }
  }

  void ServiceThread() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      serviceCv_.wait(lock, [&] { return stop_ || tokenAsked_; });
      if (stop_) return;
      tokenAsked_ = false;
      tokenDone_ = true;
      lock.unlock();
      SetEvent(portWake_);
      serviceSwitches_.store(Switches(RUSAGE_THREAD), std::memory_order_relaxed);
      serviceCpuMs_.store(CpuMs(CLOCK_THREAD_CPUTIME_ID), std::memory_order_relaxed);
      lock.lock();
    }
  }

 public:
  // The service thread's switches and processor time as of its last answer.
  ThreadAccount::Reading Reading() const {
    return ThreadAccount::Now(serviceSwitches_.load(std::memory_order_relaxed),
                              serviceCpuMs_.load(std::memory_order_relaxed));
  }

 private:
  std::atomic<double> serviceSwitches_{0}, serviceCpuMs_{0};

  OneThreadExchange one_;
  HANDLE portWake_;
  std::mutex mu_;
  std::condition_variable driverCv_, serviceCv_;
  std::optional<plat::airauth::EapPeer> peer_;
  std::vector<Bytes> inbox_, outbox_;
  Bytes pmk_;
  bool handshake_ = false, answered_ = false, handshakeOk_ = false;
  bool tokenAsked_ = false, tokenDone_ = false, stop_ = false;
  int tokensLeft_ = 0;
  std::thread port_, service_;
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
    const auto service = [&] {
      return ThreadAccount::Now(double(rig.service().workerSwitches()), double(rig.service().workerCpuNs()) / 1e6);
    };
    const ThreadAccount::Reading before = service();
    for (auto _ : state) {
      rig.service().start8021x();
      if (!rig.ConnectAndLeave("CORP", 8, 3, [&] { return rig.air().station().authorized; })) {
        state.SkipWithError("the kit did not authenticate");
        break;
      }
    }
    ThreadAccount::Report(state, before, service());
  }
  server.Stop();
}

// The air of the join, baseline and floor rows: the connect's air with an open network beside it.
plat::air::AirState AirWithOpenNetwork() {
  plat::air::AirState air = kittest::CorpAir();
  plat::air::AccessPoint open = airtest::Ap("02:00:00:00:02:02", "OPEN", plat::air::Security::Open);
  open.dhcp.enabled = false;
  air.accessPoints.push_back(open);
  return air;
}

// What the connect costs without its 802.1X exchange: the station joins an open network of the
// same air through the same card, NDIS adapter and port (the link comes up at the port) and
// leaves again. The PEAP connect less this is what the exchange costs through the kit.
void BM_KitJoinOpenNetwork(benchmark::State& state) {
  OnDevice();
  kittest::BenchRig rig(AirWithOpenNetwork(), kittest::Profile{});
  if (!rig.ready()) {
    state.SkipWithError("the kit did not start");
    return;
  }
  const double switches = Switches();
  for (auto _ : state) {
    if (!rig.JoinOpenAndLeave("OPEN")) {
      state.SkipWithError("the link did not come up");
      break;
    }
  }
  state.counters["switches"] = benchmark::Counter(Switches() - switches, benchmark::Counter::kAvgIterations);
}

// The baseline of the connect: the work the connect cannot do without, each part done the
// cheapest way, in one iteration: the PEAP/MS-CHAPv2 exchange in one thread (as above), the
// cryptography of the four-way and group-key handshakes of both ends under the PMK it gave,
// and the open network's join through the same radio, adapter and port (as above) with the
// leave after it, which the connect's round makes too.
void BM_PeapConnectBaseline_ExchangeHandshakesJoin(benchmark::State& state) {
  OnDevice();
  kittest::BenchRig rig(AirWithOpenNetwork(), kittest::Profile{});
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
    if (!rig.JoinOpenAndLeave("OPEN")) {
      state.SkipWithError("the link did not come up");
      break;
    }
  }
}

// The floor of the connect under the kit's design: the baseline's work with the hand-offs the
// design asks for (ThreadedExchange) in place of the exchange in one thread, and the same join.
void BM_PeapConnectFloor_HandOffsHandshakesJoin(benchmark::State& state) {
  OnDevice();
  kittest::BenchRig rig(AirWithOpenNetwork(), kittest::Profile{});
  if (!rig.ready()) {
    state.SkipWithError("the kit did not start");
    return;
  }
  ThreadedExchange exchange;
  const ThreadAccount::Reading before = exchange.Reading();
  for (auto _ : state) {
    if (!exchange.Run()) {
      state.SkipWithError("the exchange or a handshake check failed");
      break;
    }
    if (!rig.JoinOpenAndLeave("OPEN")) {
      state.SkipWithError("the link did not come up");
      break;
    }
  }
  ThreadAccount::Report(state, before, exchange.Reading());
}

void BM_KitPeapConnectAirServer(benchmark::State& state) { Connects(state, false); }

void BM_KitPeapConnectFreeRadius(benchmark::State& state) {
  if (kvtest::FreeRadius::Program().empty()) {
    state.SkipWithError("FreeRADIUS is not installed (package freeradius)");
    return;
  }
  Connects(state, true);
}

// --benchmark_repetitions=N, when given, for every case (seven otherwise).
int RepetitionsAsked(int argc, char** argv) {
  static const char kFlag[] = "--benchmark_repetitions=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) {
      const int n = std::atoi(argv[i] + sizeof kFlag - 1);
      if (n > 0) return n;
    }
  return 7;
}

void RegisterCases(int repetitions) {
  using Case = void (*)(benchmark::State&);
  static const std::pair<const char*, Case> kCases[] = {
      {"BM_OpenSslHandshakeAlone", BM_OpenSslHandshakeAlone},
      {"BM_PeapExchangeOneThread", BM_PeapExchangeOneThread},
      {"BM_KitJoinOpenNetwork", BM_KitJoinOpenNetwork},
      {"BM_PeapConnectBaseline_ExchangeHandshakesJoin", BM_PeapConnectBaseline_ExchangeHandshakesJoin},
      {"BM_PeapConnectFloor_HandOffsHandshakesJoin", BM_PeapConnectFloor_HandOffsHandshakesJoin},
      {"BM_KitPeapConnectAirServer", BM_KitPeapConnectAirServer},
      {"BM_KitPeapConnectFreeRadius", BM_KitPeapConnectFreeRadius},
  };
  for (const auto& [name, run] : kCases) Shape(kvtest::RegisterGuardedBenchmark(name, run), repetitions);
}

}  // namespace

// --kv_busy (or --kv_busy_nice=N) runs every case with every processor kept busy by
// spinning processes of this program's own (kvtest/busy.h), for the figures under load.
int main(int argc, char** argv) {
  std::optional<kvtest::BusyLoad> busy = kvtest::BusyLoad::FromCommandLine(&argc, argv);
  if (busy) benchmark::AddCustomContext("busy_load", busy->Describe());
  RegisterCases(RepetitionsAsked(argc, argv));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
