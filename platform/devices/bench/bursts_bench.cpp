// The device host's resident memory after repeated bursts of 64 client processes.
//
// A real device host (kvhost) with the test driver "TST1:". One burst: 64 client processes
// (this program started again) wait at a common start line, then each opens "TST1:" on four
// threads, makes eight echo calls of 0 to 200,000 bytes on each, and exits. After each burst
// the benchmark waits until the host is at rest again (its pool of workers back to what it
// was before the burst: idle workers end after a second) and reads the host's VmRSS.
// Counters: the RSS after the host started and served one call (rss_start_kb, the baseline),
// after 1, 20 and (with --bursts=100) 100 bursts, and each one's growth over the baseline in
// percent. The row's target: within 10 % of the baseline after any number of bursts.
//
// A burst and the rest after it take about a second and a half (ten times that on a loaded
// machine), so the program runs 20 bursts unless told otherwise; the row's figure after 100
// bursts comes from
//   build/bench/plat_devices_bursts_bench --bursts=100
// A brief pass (--benchmark_min_time below a second, as scripts/bench.sh runs every program,
// repeated when asked) makes 3 bursts a run unless --bursts says otherwise: it shows that the
// program runs and what one burst leaves, not the figure after 20.
// The host's lines "burst N: ..." on standard error show every burst.
//
// Run from the build tree: build/bench/plat_devices_bursts_bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/bench.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/hostcontrol.h"
#include "plat/registry.h"
#include "test_codes.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace plat::devices;

namespace {

constexpr int kClients = 64;
constexpr int kThreadsPerClient = 4;
constexpr int kCallsPerThread = 8;
int g_bursts = 20;
constexpr int kBriefBursts = 3;

fs::path buildDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return fs::path(std::string(buf, n > 0 ? size_t(n) : 0)).parent_path().parent_path();
}

std::string selfExe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return std::string(buf, n > 0 ? size_t(n) : 0);
}

// A field of /proc/PID/status in kB (or a count), 0 when it cannot be read.
size_t statusField(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t len = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, len, field) == 0) return std::stoul(line.substr(len));
  return 0;
}

void setString(HKEY k, const char16_t* name, const std::u16string& v) {
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2));
}
void setDword(HKEY k, const char16_t* name, DWORD v) {
  RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// A client: waits at the start line (its end of the pipe closes), then opens the device on
// several threads and echoes buffers of several sizes on each.
int clientMain(int startFd) {
  char c;
  while (::read(startFd, &c, 1) < 0 && errno == EINTR) {
  }
  ::close(startFd);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreadsPerClient; ++t)
    threads.emplace_back([&failures, t] {
      HANDLE h = CreateFileW(u"TST1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        ++failures;
        return;
      }
      static const DWORD sizes[] = {0, 24, 4096, 40960, 200000};
      std::vector<uint8_t> in(200000, uint8_t(t)), out(200000);
      for (int i = 0; i < kCallsPerThread; ++i) {
        const DWORD size = sizes[(i + t) % std::size(sizes)];
        DWORD got = 0;
        if (!DeviceIoControl(h, IOCTL_TST_ECHO, in.data(), size, out.data(), size, &got, nullptr) || got != size)
          ++failures;
      }
      CloseHandle(h);
    });
  for (auto& th : threads) th.join();
  return failures ? 1 : 0;
}

struct Device {
  fs::path root;
  pid_t host = 0;
};

bool startDevice(Device* d) {
  char tmpl[] = "/tmp/kvbursts.XXXXXX";
  if (!::mkdtemp(tmpl)) return false;
  d->root = tmpl;
  plat::SetDeviceRoot(d->root);
  HKEY k = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\KvTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  setString(k, u"Dll", u"KvTestDrv.dll");
  setString(k, u"Prefix", u"TST");
  setDword(k, u"Index", 1);
  RegCloseKey(k);
  std::string error;
  if (!control::StartHost(HostRole::Devices, buildDir() / "bin" / "kvhost", &d->host, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  return true;
}

void stopDevice(Device* d) {
  control::StopHost(HostRole::Devices);
  std::error_code ec;
  fs::remove_all(d->root, ec);
}

// One call from this process, so the host has served a client before the first figure.
bool oneCall() {
  HANDLE h = CreateFileW(u"TST1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  uint8_t in[4] = {1, 2, 3, 4}, out[4] = {};
  DWORD got = 0;
  bool ok = DeviceIoControl(h, IOCTL_TST_ECHO, in, 4, out, 4, &got, nullptr);
  CloseHandle(h);
  return ok;
}

// Waits (bounded) until the host's threads are back to `threads` or fewer and stay there.
void settle(pid_t host, size_t threads) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end && statusField(host, "Threads:") > threads)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The event thread joins ended workers and trims after the last one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// One burst; false when a client failed.
bool burst() {
  int fds[2];
  if (::pipe2(fds, 0) != 0) return false;
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);  // the clients hold only the reading end
  const std::string exe = selfExe();
  const std::string arg = "--burst-client=" + std::to_string(fds[0]);
  std::vector<pid_t> pids;
  for (int i = 0; i < kClients; ++i) {
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) == 0) pids.push_back(pid);
  }
  ::close(fds[0]);
  ::close(fds[1]);  // the start line
  bool ok = pids.size() == size_t(kClients);
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
  }
  return ok;
}

void BM_HostRssAfterBursts(benchmark::State& state) {
  for (auto _ : state) {
    Device d;
    if (!startDevice(&d) || !oneCall()) {
      stopDevice(&d);
      state.SkipWithError("cannot start a device host");
      return;
    }
    const size_t threads = statusField(d.host, "Threads:");
    settle(d.host, threads);
    const double start = double(statusField(d.host, "VmRSS:"));
    state.counters["rss_start_kb"] = start;
    state.counters["threads"] = double(threads);
    for (int b = 1; b <= g_bursts; ++b) {
      if (!burst()) {
        state.SkipWithError("a client failed");
        break;
      }
      settle(d.host, threads);
      const double rss = double(statusField(d.host, "VmRSS:"));
      std::fprintf(stderr, "burst %d: %.0f kB (%+.1f %%) threads %zu\n", b, rss, 100.0 * (rss - start) / start,
                   statusField(d.host, "Threads:"));
      if (b == 1 || b == 20 || b == 100) {
        state.counters["rss_" + std::to_string(b) + "_kb"] = rss;
        state.counters["growth_" + std::to_string(b) + "_pct"] = 100.0 * (rss - start) / start;
      }
    }
    stopDevice(&d);
  }
}

KV_BENCHMARK(BM_HostRssAfterBursts)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], "--burst-client=", 15) == 0) return clientMain(std::atoi(argv[1] + 15));
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0 && std::atof(argv[i] + 21) < 1.0)
      g_bursts = kBriefBursts;
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--bursts=", 9) == 0) g_bursts = std::max(1, std::atoi(argv[i] + 9));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
