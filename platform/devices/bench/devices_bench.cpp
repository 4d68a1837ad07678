// Round trips of DeviceIoControl from a client process to a real device host (the test
// driver's echo: the input comes back as the output), beside a bare Unix-socket
// request/response of the same sizes to a plain echo server in another process.
//
// Run from the build tree: build/bench/plat_devices_bench (kvhost and KvTestDrv.so are
// found in build/bin and build/lib).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "kvtest/bench.h"
#include "plat/byteorder.h"
#include "plat/hostcontrol.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "test_codes.h"
#include "wire.h"

namespace fs = std::filesystem;
using namespace plat::devices;

namespace {

fs::path g_root;
std::string g_barePath;
// Stays -1 until the fork, and is -1 again if the fork fails; tearDown signals the process only
// when this is positive.
pid_t g_bareServer = -1;
HANDLE g_device = INVALID_HANDLE_VALUE;

// Strips two levels from the running program's path: build/bench/plat_devices_bench gives build.
// If the link cannot be read the result is empty, and paths built on it become relative to the
// working directory.
fs::path buildDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return fs::path(std::string(buf, n > 0 ? size_t(n) : 0)).parent_path().parent_path();
}

void setString(HKEY k, const char16_t* name, const std::u16string& v) {
  // The byte count includes the terminating null, two bytes a character: "TST" is stored as 8
  // bytes.
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2));
}
void setDword(HKEY k, const char16_t* name, DWORD v) {
  RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// The plain server: one connection at a time, each request a 4-byte length and that many
// bytes, answered with the same.
[[noreturn]] void bareServer(int listenFd) {
  std::vector<uint8_t> buf;
  for (;;) {
    int fd = ::accept(listenFd, nullptr, nullptr);
    // _exit ends the forked child without running the exit handlers or flushing the stdio buffers
    // it inherited from the benchmark.
    if (fd < 0) _exit(0);
    for (;;) {
      uint8_t size[4];
      if (!wire::ReadFull(fd, size, 4)) break;
      uint32_t n = plat::LoadLe32(size);
      buf.resize(n);
      if (n && !wire::ReadFull(fd, buf.data(), n)) break;
      // The request's length bytes go back unchanged as the answer's header. With n of 0 only that
      // header is sent.
      iovec iov[2] = {{size, 4}, {buf.data(), n}};
      if (!wire::SendAll(fd, iov, n ? 2 : 1)) break;
    }
    ::close(fd);
  }
}

bool setUp() {
  char tmpl[] = "/tmp/kvbench.XXXXXX";
  if (!::mkdtemp(tmpl)) return false;
  g_root = tmpl;
  plat::SetDeviceRoot(g_root);

  // The bare server, in a process of its own as the host is.
  g_barePath = (g_root / "bare.sock").string();
  int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, g_barePath.c_str());
  // Listening starts before the fork, so a connection made before the child reaches accept waits
  // in the backlog instead of being refused. A failed socket call also ends here, as bind rejects
  // -1.
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 4) != 0) return false;
  g_bareServer = ::fork();
  // The child never returns from this call, so only the parent goes on to start the host and run
  // the benchmarks.
  if (g_bareServer == 0) bareServer(lfd);
  ::close(lfd);

  HKEY k = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\KvTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  // The entry must be complete before StartHost, because the host loads the drivers it finds in
  // the registry. Prefix TST and Index 1 form the name TST1: opened below.
  setString(k, u"Dll", u"KvTestDrv.dll");
  setString(k, u"Prefix", u"TST");
  setDword(k, u"Index", 1);
  RegCloseKey(k);
  pid_t pid = 0;
  std::string error;
  if (!control::StartHost(HostRole::Devices, buildDir() / "bin" / "kvhost", &pid, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  g_device = CreateFileW(u"TST1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  return g_device != INVALID_HANDLE_VALUE;
}

// Also runs after a setUp that stopped halfway, so each step has to cope with what was never
// started. The root directory goes last, once the processes using it have been told to stop.
void tearDown() {
  if (g_device != INVALID_HANDLE_VALUE) CloseHandle(g_device);
  control::StopHost(HostRole::Devices);
  // The test matters: kill with -1 would signal every process the user may signal.
  if (g_bareServer > 0) {
    ::kill(g_bareServer, SIGTERM);
    ::waitpid(g_bareServer, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(g_root, ec);
}

void BM_DeviceIoControl(benchmark::State& state) {
  const DWORD size = DWORD(state.range(0));
  std::vector<uint8_t> in(size, 0x5A), out(size);
  for (auto _ : state) {
    DWORD got = 0;
    // An empty transfer passes null pointers with zero lengths. A call that succeeds but returns
    // fewer bytes than were sent counts as a failure too.
    if (!DeviceIoControl(g_device, IOCTL_TST_ECHO, size ? in.data() : nullptr, size, size ? out.data() : nullptr,
                         size, &got, nullptr) ||
        got != size) {
      state.SkipWithError("DeviceIoControl failed");
      break;
    }
  }
  // Counts both directions: 4096 bytes in and out add 8192 per iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * size * 2);
}

void BM_BareSocket(benchmark::State& state) {
  const uint32_t size = uint32_t(state.range(0));
  // Connects once, outside the timed loop, so only the exchanges are measured. The bare server
  // handles one connection at a time, so this one must be closed before the next run can be
  // served.
  int fd = wire::ConnectUnix(g_barePath);
  if (fd < 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  std::vector<uint8_t> in(size, 0x5A), out(size);
  for (auto _ : state) {
    uint8_t header[4];
    // Written anew each round because the answer's header is read back into the same four bytes.
    plat::StoreLe32(header, size);
    iovec iov[2] = {{header, 4}, {in.data(), size}};
    if (!wire::SendAll(fd, iov, size ? 2 : 1) || !wire::ReadFull(fd, header, 4) ||
        (size && !wire::ReadFull(fd, out.data(), size))) {
      state.SkipWithError("socket failed");
      break;
    }
  }
  ::close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * size * 2);
}

// Size 0 shows the cost of the round trip alone. Real time is used because much of the work
// happens in the other process, which this process's CPU time would leave out.
KV_BENCHMARK(BM_DeviceIoControl)->Arg(0)->Arg(4096)->Arg(40960)->UseRealTime();
KV_BENCHMARK(BM_BareSocket)->Arg(0)->Arg(4096)->Arg(40960)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!setUp()) {
    std::fprintf(stderr, "plat_devices_bench: cannot start a device host\n");
    tearDown();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  tearDown();
  benchmark::Shutdown();
  return 0;
}
