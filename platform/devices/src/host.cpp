// A host process's life: one host of a role per device, its socket, loading, serving, and
// the orderly stop on SIGTERM.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "host.h"
#include "keeper.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/kernel_host.h"
#include "power_manager.h"
#include "server.h"
#include "wlanpower.h"

namespace plat::devices {
namespace {

void say(HostRole role, const std::string& text) {
  std::fprintf(stderr, "kvhost[%s]: %s\n", RoleName(role), text.c_str());
  std::fflush(stderr);
}

// Writes the pid file in one step, so that a reader never sees it half-written.
bool writePidFile(const std::string& path) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << ::getpid() << "\n";
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

HostHooks& hooks() {
  static auto* h = new HostHooks;
  return *h;
}

// The host serves bursts of clients on a pool of workers that grows and shrinks. With the
// allocator's defaults every new worker may get an arena of its own (up to eight per
// processor), each arena keeps free memory of up to its trim threshold that trimming does
// not give back, and both thresholds rise with the largest block freed so far, so that the
// connections' receive buffers (64 KiB and up) come to live in the arenas too: after each
// burst the host kept a little more. A few arenas and fixed thresholds keep what it holds
// after any number of bursts close to what it held before the first: blocks of 64 KiB and
// more (a connection's buffers) are mapped for themselves and go back to the system when
// freed, an arena keeps at most 128 KiB free at its end, and the trim after the workers of
// a burst end gives back the free pages inside the arenas.
constexpr int kArenas = 4;
constexpr int kMapFrom = 64 * 1024;
constexpr int kKeepAtEnd = 128 * 1024;

void tuneAllocator() {
  ::mallopt(M_ARENA_MAX, kArenas);
  ::mallopt(M_MMAP_THRESHOLD, kMapFrom);
  ::mallopt(M_TRIM_THRESHOLD, kKeepAtEnd);
}

}  // namespace

HostSettings ReadHostSettings() {
  HostSettings s;
  ServerLimits& limits = s.limits;
  limits.maxThreads = std::clamp<DWORD>(GetDeviceSettingDword("DeviceHostMaxThreads", 64), 4, kMaxWorkers);
  limits.helloTimeoutMs = std::clamp<DWORD>(GetDeviceSettingDword("DeviceHostHelloTimeoutMs", 10000), 100, 600000);
  limits.requestTimeoutMs = std::clamp<DWORD>(GetDeviceSettingDword("DeviceHostRequestTimeoutMs", 30000), 100, 600000);
  limits.maxConnectionsPerClient =
      std::clamp<DWORD>(GetDeviceSettingDword("DeviceHostMaxConnectionsPerClient", 256), 4, 65536);
  // At least one answer of the largest size always fits.
  limits.maxQueuedPerClient = std::clamp<DWORD>(GetDeviceSettingDword("DeviceHostMaxQueuedBytesPerClient", 64u << 20),
                                                wire::kMaxBuffer + wire::kResponseHeaderSize, 1u << 30);
  // At least the largest request is always taken (once no other large one is being received).
  limits.maxRequestBytes = std::clamp<DWORD>(GetDeviceSettingDword("DeviceHostMaxRequestBytes", 128u << 20),
                                             DWORD(kLargestRequestBuffer), 1u << 30);
  s.maxOpensPerClient =
      std::clamp<DWORD>(GetDeviceSettingDword("DeviceHostMaxOpensPerClient", kDefaultMaxOpensPerClient), 1, 1u << 20);
  return s;
}

void SetHostHooks(HostHooks h) { hooks() = std::move(h); }
const HostHooks& CurrentHostHooks() { return hooks(); }

int RunHost(HostRole role) {
  tuneAllocator();
  // Signals that end the host are taken synchronously by this thread; every thread the host
  // starts inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // Whatever the host and its drivers create is the owner's alone.
  ::umask(077);

  MakePrivateDir(DeviceRoot() / "run");
  const std::string lockPath = HostLockPath(role);
  int lockFd = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    say(role, "another host of this role runs for device " + DeviceRoot().string());
    if (lockFd >= 0) ::close(lockFd);
    return 1;
  }
  // The lock file names the process that holds it, for the device command's stop.
  {
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lockFd, 0) != 0 || ::pwrite(lockFd, pid.data(), pid.size(), 0) != ssize_t(pid.size()))
      say(role, "cannot write " + lockPath);
  }
  // The kernel keeps the device's hosts served whatever the device's other processes take,
  // and a host clears at once what an ended process left.
  if (!plat::kernel::RegisterDeviceHost(RoleName(role), lockFd))
    say(role, "cannot register with the device's kernel (error " + std::to_string(GetLastError()) + ")");
  const std::string pidPath = HostPidPath(role);
  ::unlink(pidPath.c_str());

  if (role == HostRole::Devices) RegisterBuiltinDriver(power::kWlanPowerModule, power::WlanPowerEntries());

  const HostSettings settings = ReadHostSettings();
  Host host(role);
  host.SetMaxOpensPerClient(settings.maxOpensPerClient);
  Server server(host, settings.limits);
  std::unique_ptr<PowerManager> power;
  if (role == HostRole::Devices) {
    power = std::make_unique<PowerManager>(host, [&server](const std::vector<uint8_t>& r) { server.Broadcast(r); });
    host.SetPowerManager(power.get());
  }
  // The socket serves from the start, so a driver's own threads can open devices that
  // loaded before it while later ones still load.
  if (!server.Start(HostSocketPath(role))) {
    ::close(lockFd);
    return 1;
  }
  // The device's hardware comes up while the drivers load (a driver that waits, such as the
  // core service's first wait, no longer holds back the radio card's boot), and the host is
  // ready once both are done.
  std::thread attaching;
  if (role == HostRole::Devices && CurrentHostHooks().attaching) attaching = std::thread(CurrentHostHooks().attaching);
  host.LoadAll();
  if (attaching.joinable()) attaching.join();
  if (role == HostRole::Devices && CurrentHostHooks().started) CurrentHostHooks().started();
  if (!writePidFile(pidPath)) say(role, "cannot write " + pidPath);
  say(role, "ready (pid " + std::to_string(::getpid()) + ")");
  // While the device is kept, this host starts the other one again when it is lost.
  HostKeeper keeper(role);
  if (!keeper.Start()) say(role, "cannot watch the other host: it is not started again when it is lost");

  int sig = 0;
  while (sigwait(&stopSignals, &sig) != 0) {
  }
  say(role, "stopping (signal " + std::to_string(sig) + ")");
  // A host that stops starts nothing again; taking the ready mark away tells the other host
  // that this one was stopped rather than lost.
  keeper.Stop();
  ::unlink(pidPath.c_str());
  server.Stop();
  host.CloseAllOpens();
  if (role == HostRole::Devices && CurrentHostHooks().stopping) CurrentHostHooks().stopping();
  host.UnloadAll();
  host.SetPowerManager(nullptr);
  say(role, "stopped");
  ::close(lockFd);
  return 0;
}

}  // namespace plat::devices
