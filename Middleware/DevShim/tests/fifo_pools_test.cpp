// A client that makes read-only pools of its own under its open's pool names and puts a
// FIFO where the request pool's backing file was: the service's copy from the pool never
// waits on the FIFO, so any number of such calls, from clients that then exit, leave the
// device host's workers free and a new client is served at once.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shim_fixture.h"

namespace {

using namespace shimtest;

class ShimFifoPoolsTest : public ShimTest {};

// The backing file behind a view this process maps, from its memory map.
std::string BackingFileOf(const void* view) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (std::stoull(line.substr(0, line.find('-')), nullptr, 16) != reinterpret_cast<uintptr_t>(view)) continue;
    size_t at = line.find('/');
    return at == std::string::npos ? std::string() : line.substr(at);
  }
  return {};
}

// Opens "SHT1:" args[0] times without the shim; for each open makes the two pools itself,
// read-only, puts a FIFO in place of the request pool's backing file and sends a device
// call naming a record there, each call on a thread of its own. Exit 0 when every call
// was refused with ERROR_INVALID_PARAMETER within a few seconds (the opens are closed);
// 1 when a call still waits (the process exits all the same, its calls in the host).
KV_CHILD(fifo_pools) {
  constexpr ULONGLONG kTag = 0x0123456789ABCDEFull;  // the attacker's own pools, its own tag
  const int count = std::stoi(args.at(0));
  std::vector<HANDLE> opens;
  for (int i = 0; i < count; ++i) {
    HANDLE h = CreateFileW(u"SHT1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 10;
    HANDLE irps = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, SHIM_IRP_POOL_SIZE,
                                     PoolName(SHIM_IRP_POOL_FORMAT, HandleToUlong(h), kTag).c_str());
    HANDLE bufs = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, SHIM_BUFFER_POOL_SIZE,
                                     PoolName(SHIM_BUFFER_POOL_FORMAT, HandleToUlong(h), kTag).c_str());
    if (!irps || !bufs) return 11;
    void* view = MapViewOfFile(irps, FILE_MAP_READ, 0, 0, 0);
    const std::string file = view ? BackingFileOf(view) : std::string();
    if (view) UnmapViewOfFile(view);
    if (file.empty() || ::unlink(file.c_str()) != 0 || ::mkfifo(file.c_str(), 0600) != 0) return 12;
    opens.push_back(h);
  }
  struct Result {
    std::atomic<int> done{0}, refused{0};
  };
  auto result = std::make_shared<Result>();
  for (HANDLE h : opens) {
    std::thread([h, result] {
      SHIM_WIRE_REF ref{SHIM_WIRE_MAGIC, HandleToUlong(h), 0, 1, DWORD(kTag), DWORD(kTag >> 32)};
      DWORD n = 0;
      SetLastError(0);
      BOOL ok = DeviceIoControl(h, IOCTL_SHT_ECHO, &ref, sizeof ref, nullptr, 0, &n, nullptr);
      if (!ok && GetLastError() == DWORD(ERROR_INVALID_PARAMETER)) ++result->refused;
      ++result->done;
    }).detach();
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (result->done < count && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (result->done < count) std::_Exit(1);
  for (HANDLE h : opens) CloseHandle(h);
  std::_Exit(result->refused == count ? 0 : 2);
}

// A new client through the shim, on a thread of its own: true when its echo came back
// within a few seconds.
bool NewClientServed() {
  auto done = std::make_shared<std::atomic<int>>(0);
  std::thread t([done] {
    HANDLE h = OpenShim();
    bool ok = h != INVALID_HANDLE_VALUE;
    if (ok) {
      Call call;
      BYTE in = 9, out = 0;
      ok = Accepted(h, IOCTL_SHT_ECHO, &in, 1, &out, 1, call) && call.Signalled(20000) &&
           CEGetOverlappedResult(h, &call.ov, nullptr, FALSE) && out == (9 ^ 0x5A);
      CECloseHandle(h);
    }
    *done = ok ? 1 : 2;
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (*done == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (*done == 0) {
    t.detach();  // stuck in the host; the test has failed already
    return false;
  }
  t.join();
  return *done == 1;
}

TEST_F(ShimFifoPoolsTest, AFifoInPlaceOfAPoolNeverHoldsAWorker) {
  // More calls than the host has workers (64), from attackers that each exit.
  for (int attacker = 0; attacker < 7; ++attacker) EXPECT_EQ(kvtest::RunChild("fifo_pools", {"10"}), 0) << attacker;
  int status = 0;
  ASSERT_EQ(::waitpid(host_.pid(), &status, WNOHANG), 0) << "the device host ended";
  EXPECT_TRUE(NewClientServed());
}

}  // namespace
