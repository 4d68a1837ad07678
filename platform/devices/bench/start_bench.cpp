// A device start on the real clock, beside the same processes started with the same
// libraries and nothing else.
//
//   - BM_DeviceStart: `kvdevice start` on a device that `kvdevice create` made from the
//     build's configuration, until the command returns (both hosts ready, the task bar
//     started); the device is stopped between iterations (not timed). Counters: devices_ms
//     and services_ms, when each host's ready mark appeared after the command started.
//     The device host's start includes the core service's prescribed first wait (1.0 s,
//     wait_ms), which no start can be shorter than; rest_ms is the start without it.
//   - BM_SameProcessesAndLibraries (the baseline): a launcher with the device command's
//     libraries starts a process with the device host's libraries and waits until it has
//     loaded them, then one with the services host's, waits likewise, then one with the task
//     bar's, and returns. The library lists are read from a real start (/proc/PID/maps of each
//     process once ready, the command's from the loader); each process loads its list with
//     dlopen and does nothing else.
//
// The row's target: rest_ms within 2x of the baseline. Every configured entry must load:
// the benchmark fails when `kvdevice status` names one that did not (a build without the
// configured modules would start quickly and prove nothing).
//
// Run from the build tree after a full build: build/bench/plat_devices_start_bench.
#include <benchmark/benchmark.h>

#include "kvtest/bench.h"
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The core service's prescribed first wait, which every device start contains.
constexpr double kPrescribedWaitMs = 1000.0;

using Clock = std::chrono::steady_clock;

fs::path g_root;
fs::path g_lists;  // library lists: kvdevice.libs, devices.libs, services.libs, taskbar.libs
bool g_ready = false;

std::string selfExe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return std::string(buf, n > 0 ? size_t(n) : 0);
}

fs::path binDir() { return fs::path(selfExe()).parent_path().parent_path() / "bin"; }

// Runs a program to its end with stdout and stderr into `output`; its exit status, -1 when
// it could not start.
int run(const std::vector<std::string>& args, std::string* output = nullptr, const char* extraEnv = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  if (extraEnv) env.push_back(const_cast<char*>(extraEnv));
  env.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  ::close(fds[0]);
  if (output) *output = out;
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string kvdevice() { return (binDir() / "kvdevice").string(); }

int readPid(const fs::path& path) {
  std::ifstream in(path);
  int pid = 0;
  in >> pid;
  return pid;
}

// The shared libraries a running process has mapped, in the order they appear.
std::vector<std::string> mappedLibraries(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> libs;
  std::set<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    if (path.find(".so") == std::string::npos || path.find("/ld-linux") != std::string::npos) continue;
    if (seen.insert(path).second) libs.push_back(path);
  }
  return libs;
}

// The libraries the loader gives a program at its start (LD_TRACE_LOADED_OBJECTS).
std::vector<std::string> linkedLibraries(const std::string& program) {
  std::string out;
  run({program}, &out, "LD_TRACE_LOADED_OBJECTS=1");
  std::vector<std::string> libs;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    auto arrow = line.find("=> /");
    if (arrow == std::string::npos) continue;
    std::string path = line.substr(arrow + 3);
    path = path.substr(0, path.find(" ("));
    if (path.find("/ld-linux") == std::string::npos) libs.push_back(path);
  }
  return libs;
}

bool writeList(const fs::path& path, const std::vector<std::string>& libs) {
  std::ofstream out(path);
  for (auto& l : libs) out << l << "\n";
  return bool(out) && !libs.empty();
}

double msSince(Clock::time_point t0, const fs::path& file) {
  struct statx sx{};
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_MTIME, &sx) != 0) return -1;
  // The file's time is the wall clock's: convert through the offset between the clocks now.
  const auto wallNow = std::chrono::system_clock::now();
  const auto steadyNow = Clock::now();
  const auto mtime = std::chrono::system_clock::time_point(std::chrono::seconds(sx.stx_mtime.tv_sec)) +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(
                         std::chrono::nanoseconds(sx.stx_mtime.tv_nsec));
  const auto steadyOfFile = steadyNow - (wallNow - mtime);
  return std::chrono::duration<double, std::milli>(steadyOfFile - t0).count();
}

bool setUp() {
  char tmpl[] = "/tmp/kvstart.XXXXXX";
  if (!::mkdtemp(tmpl)) return false;
  g_root = tmpl;
  g_lists = g_root / "lists";
  fs::create_directory(g_lists);
  const fs::path device = g_root / "device";
  fs::create_directory(device);
  ::chmod(device.c_str(), 0700);
  std::string out;
  if (run({kvdevice(), "--device", device.string(), "create"}, &out) != 0) {
    std::fprintf(stderr, "kvdevice create failed: %s\n", out.c_str());
    return false;
  }
  if (run({kvdevice(), "--device", device.string(), "start"}, &out) != 0) {
    std::fprintf(stderr, "kvdevice start failed: %s\n", out.c_str());
    return false;
  }
  // Every configured entry loaded (a build without the configured modules proves nothing).
  std::string status;
  run({kvdevice(), "--device", device.string(), "status"}, &status);
  const bool complete = status.find("not loaded") == std::string::npos && status.find("failed") == std::string::npos;
  const int devices = readPid(device / "run" / "devices.pid");
  const int services = readPid(device / "run" / "services.pid");
  const int taskbar = readPid(device / "run" / "taskbar.pid");
  // The task bar has loaded its libraries once it shows its window; give it a moment.
  for (int i = 0; i < 100 && mappedLibraries(taskbar).size() < 3; ++i) ::usleep(10000);
  ::usleep(200000);
  bool ok = writeList(g_lists / "devices.libs", mappedLibraries(devices)) &&
            writeList(g_lists / "services.libs", mappedLibraries(services)) &&
            writeList(g_lists / "taskbar.libs", mappedLibraries(taskbar)) &&
            writeList(g_lists / "kvdevice.libs", linkedLibraries(kvdevice()));
  run({kvdevice(), "--device", device.string(), "stop"}, &out);
  if (!complete) std::fprintf(stderr, "plat_devices_start_bench: an entry did not load:\n%s\n", status.c_str());
  return ok && complete;
}

void tearDown() {
  std::error_code ec;
  if (!g_root.empty()) {
    std::string out;
    run({kvdevice(), "--device", (g_root / "device").string(), "stop"}, &out);
    fs::remove_all(g_root, ec);
  }
}

void BM_DeviceStart(benchmark::State& state) {
  if (!g_ready) return state.SkipWithError("set-up failed");
  const fs::path device = g_root / "device";
  double devicesMs = 0, servicesMs = 0;
  for (auto _ : state) {
    std::string out;
    const auto t0 = Clock::now();
    const int rc = run({kvdevice(), "--device", device.string(), "start"}, &out);
    const auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    devicesMs += msSince(t0, device / "run" / "devices.pid");
    servicesMs += msSince(t0, device / "run" / "services.pid");
    run({kvdevice(), "--device", device.string(), "stop"}, nullptr);
    if (rc != 0) {
      state.SkipWithError(("kvdevice start failed: " + out).c_str());
      break;
    }
  }
  const double n = double(state.iterations());
  state.counters["devices_ms"] = devicesMs / n;
  state.counters["services_ms"] = servicesMs / n;
  state.counters["wait_ms"] = kPrescribedWaitMs;
}

// Loads a list of libraries, one path a line.
void loadLibraries(const char* list) {
  std::ifstream in(list);
  std::string lib;
  while (std::getline(in, lib))
    if (!::dlopen(lib.c_str(), RTLD_LAZY | RTLD_GLOBAL)) std::fprintf(stderr, "dlopen %s: %s\n", lib.c_str(), dlerror());
}

// A baseline process: loads its list of libraries, says so on fd 3 (when open) and waits to
// be ended.
int loaderMain(const char* list) {
  loadLibraries(list);
  char one = 1;
  if (::write(3, &one, 1) == 1) ::close(3);
  ::pause();
  return 0;
}

// Starts this program as a baseline process with `list`; with `wait`, returns once it has
// loaded its libraries. Its pid goes to *pid.
bool startLoader(const fs::path& list, bool wait, pid_t* pid) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const std::string exe = selfExe(), l = list.string();
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("--load-libraries"), const_cast<char*>(l.c_str()),
                  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  int rc = ::posix_spawn(pid, exe.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  char c = 0;
  bool ok = rc == 0 && (!wait || ::read(fds[0], &c, 1) == 1);
  ::close(fds[0]);
  return ok;
}

// The launcher: with the device command's libraries loaded, starts the three processes as
// the command does and prints their pids.
int launcherMain() {
  const char* lists = std::getenv("KV_START_LISTS");
  if (!lists) return 2;
  // No mark of its own: its fd 3 is whatever the benchmark left open (the file of
  // --benchmark_out, which a mark would spoil).
  loadLibraries((fs::path(lists) / "kvdevice.libs").c_str());
  pid_t pids[3] = {};
  if (!startLoader(fs::path(lists) / "devices.libs", true, &pids[0]) ||
      !startLoader(fs::path(lists) / "services.libs", true, &pids[1]) ||
      !startLoader(fs::path(lists) / "taskbar.libs", false, &pids[2]))
    return 1;
  std::printf("%d %d %d\n", pids[0], pids[1], pids[2]);
  return 0;
}

void BM_SameProcessesAndLibraries(benchmark::State& state) {
  if (!g_ready) return state.SkipWithError("set-up failed");
  const std::string env = "KV_START_LISTS=" + g_lists.string();
  for (auto _ : state) {
    std::string out;
    const auto t0 = Clock::now();
    const int rc = run({selfExe(), "--launch"}, &out, env.c_str());
    const auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    std::istringstream pids(out);
    int pid;
    while (pids >> pid)
      if (pid > 0) ::kill(pid, SIGKILL);
    if (rc != 0) {
      state.SkipWithError("the baseline's launcher failed");
      break;
    }
  }
}

KV_BENCHMARK(BM_DeviceStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
KV_BENCHMARK(BM_SameProcessesAndLibraries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--load-libraries") == 0) return loaderMain(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--launch") == 0) return launcherMain();
  benchmark::Initialize(&argc, argv);
  g_ready = setUp();
  if (!g_ready) std::fprintf(stderr, "plat_devices_start_bench: cannot start a device\n");
  benchmark::RunSpecifiedBenchmarks();
  tearDown();
  benchmark::Shutdown();
  return g_ready ? 0 : 1;
}
