// The device host's memory per connected client: services-API clients beside bare device
// clients, from a device host with the core service (WYSRV as "WYS1:") and the test radio.
//
// Each row starts N client processes (this program again) that each make one call and then
// stay connected, idle, until the row lets them go:
//   ServicesClient: loads "WYSAPI.DLL" (which opens "WYS1:" through the request shim),
//     selects its access level and makes one services call (the log size through
//     WYS_PropOID), so the host has attached to its pools;
//   BareClient: opens "WYS1:" with CreateFileW and makes one bare DeviceIoControl (refused
//     by the service at its first check).
// The host's /proc/PID/smaps_rollup is read before the clients start, once all of them are
// idle, and again once they have left. Counters, per client (kB): rss_kb (resident),
// private_kb (private clean and dirty), pss_kb (proportional share); and the host's growth
// in percent with the clients, and what remains of it after they left (back_pct: 0 when
// everything came back).
//
//   wysapi_host_memory_bench [--clients=N]    (default 64)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devshim/shim_wire.h"
#include "host_fixture.h"
#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/files.h"
#include "wys/service_codes.h"
#include "wysapi/access_codes.h"
#include "wysapi_client.h"

namespace {

int g_clients = 64;
pid_t g_host = 0;

struct Memory {
  double rss = 0, pss = 0, priv = 0;
};

// The host's figures from /proc/PID/smaps_rollup (kB).
Memory hostMemory(pid_t pid) {
  Memory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  auto field = [&line](const char* name, double* to) {
    const size_t n = std::strlen(name);
    if (line.compare(0, n, name) == 0) *to += std::strtod(line.c_str() + n, nullptr);
  };
  while (std::getline(in, line)) {
    field("Rss:", &m.rss);
    field("Pss:", &m.pss);
    field("Private_Clean:", &m.priv);
    field("Private_Dirty:", &m.priv);
  }
  return m;
}

// A field of /proc/PID/status (a count).
size_t statusField(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t n = std::strlen(name);
  while (std::getline(in, line))
    if (line.compare(0, n, name) == 0) return std::stoul(line.substr(n));
  return 0;
}

// Waits until the host's threads are back to `threads` or fewer (idle workers end after a
// second), then a little longer for the joins and trims that follow.
void settle(pid_t host, size_t threads) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end && statusField(host, "Threads:") > threads)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Tells the parent that the client is idle (one byte on `ready`), then waits until the
// parent closes `go`.
int idle(int ready, int go) {
  char c = 1;
  if (::write(ready, &c, 1) != 1) return 3;
  ::close(ready);
  while (::read(go, &c, 1) < 0 && errno == EINTR) {
  }
  return 0;
}

KV_CHILD(services_client) {
  wysapitest::WysApi api;
  std::string error;
  if (!api.Load(&error) || api.InitAPI(wysapi::ClientAccessCode().c_str()) != 0) return 2;
  DWORD size = 0;
  if (api.PropOID(0, WYS_API_GET_LOG_SIZE, nullptr, 0, &size, sizeof size) != 0) return 2;
  int r = idle(std::atoi(args.at(0).c_str()), std::atoi(args.at(1).c_str()));
  api.Unload();
  return r;
}

KV_CHILD(bare_client) {
  HANDLE h = CreateFileW(u"WYS1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 2;
  BYTE in[sizeof(SHIM_WIRE_REF)] = {};
  DWORD n = 0;
  DeviceIoControl(h, IOCTL_WYS_API_CALL, in, sizeof in, nullptr, 0, &n, nullptr);
  int r = idle(std::atoi(args.at(0).c_str()), std::atoi(args.at(1).c_str()));
  CloseHandle(h);
  return r;
}

void measure(benchmark::State& state, const char* child) {
  for (auto _ : state) {
    const size_t threads = statusField(g_host, "Threads:");
    settle(g_host, threads);
    const Memory before = hostMemory(g_host);
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    // The clients hold only their ends: closing `go` lets them go.
    ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(go[1], F_SETFD, FD_CLOEXEC);
    std::vector<kvtest::Child> clients;
    for (int i = 0; i < g_clients; ++i)
      clients.push_back(kvtest::StartChild(child, {std::to_string(ready[1]), std::to_string(go[0])}));
    ::close(ready[1]);
    ::close(go[0]);
    int idleClients = 0;
    char c;
    while (idleClients < g_clients && ::read(ready[0], &c, 1) == 1) ++idleClients;
    ::close(ready[0]);
    settle(g_host, threads);
    const Memory with = hostMemory(g_host);
    ::close(go[1]);
    bool ok = idleClients == g_clients;
    for (auto& client : clients) ok = client.wait() == 0 && ok;
    settle(g_host, threads);
    const Memory after = hostMemory(g_host);
    if (!ok) {
      state.SkipWithError("a client failed");
      return;
    }
    const double n = g_clients;
    state.counters["clients"] = n;
    state.counters["rss_kb"] = (with.rss - before.rss) / n;
    state.counters["private_kb"] = (with.priv - before.priv) / n;
    state.counters["pss_kb"] = (with.pss - before.pss) / n;
    state.counters["host_kb"] = before.rss;
    state.counters["growth_pct"] = 100.0 * (with.rss - before.rss) / before.rss;
    state.counters["back_pct"] = 100.0 * (after.rss - before.rss) / before.rss;
  }
}

void BM_HostMemory_ServicesClient(benchmark::State& state) { measure(state, "services_client"); }
void BM_HostMemory_BareClient(benchmark::State& state) { measure(state, "bare_client"); }

KV_BENCHMARK(BM_HostMemory_ServicesClient)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
KV_BENCHMARK(BM_HostMemory_BareClient)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("KV_BUILD_DIR")) {
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    ::setenv("KV_BUILD_DIR", self.parent_path().parent_path().c_str(), 1);
  }
  int child = kvtest::MaybeRunChild(argc, argv);
  if (child >= 0) return child;
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--clients=", 10) == 0) g_clients = std::clamp(std::atoi(argv[i] + 10), 1, 200);
  kvtest::TempDevice device;
  wystest::DeviceHost host;
  std::string error;
  wystest::HostOptions options;
  options.clock = kvtest::ClockMode::Real;
  if (!host.Start(options, &error)) {
    std::fprintf(stderr, "wysapi_host_memory_bench: %s\n", error.c_str());
    return 1;
  }
  if (!host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND)) {
    std::fprintf(stderr, "wysapi_host_memory_bench: the service did not bind the radio\n");
    return 1;
  }
  g_host = host.pid();
  {
    // One services call from this process first, so the figures leave out what the host
    // sets up once.
    wysapitest::WysApi api;
    DWORD size = 0;
    if (!api.Load(&error) || api.InitAPI(wysapi::ClientAccessCode().c_str()) != 0 ||
        api.PropOID(0, WYS_API_GET_LOG_SIZE, nullptr, 0, &size, sizeof size) != 0) {
      std::fprintf(stderr, "wysapi_host_memory_bench: the first services call failed\n");
      return 1;
    }
    api.Unload();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  host.Stop();
  return 0;
}
