// A client that shrinks its own pools (truncates their backing files) under the service:
// the service refuses what it cannot read, drops what it cannot write, and goes on serving
// every other client; the device host never goes down for it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "shim_fixture.h"

namespace {

using namespace shimtest;

class ShimShrunkPoolsTest : public ShimTest {};

// The backing files of this process's views of its pools, by pool size.
std::map<uint64_t, std::string> PoolFiles() {
  std::map<uint64_t, std::string> files;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    size_t at = line.find("/run/kobj/m");
    if (at == std::string::npos) continue;
    size_t start = line.rfind(' ', at);
    std::string path = line.substr(start + 1);
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 &&
        (st.st_size == SHIM_IRP_POOL_SIZE || st.st_size == SHIM_BUFFER_POOL_SIZE))
      files[uint64_t(st.st_size)] = path;
  }
  return files;
}

// Opens through the shim, shrinks the pools named by args[0] ("irps", "bufs", "both") to
// args[1] bytes, and makes a call whose service side meets the shrunk pools on the way in
// (args[2] "receive": the service reads the request) or on the way out ("complete": the
// service writes the answer of a request it holds). Exit 0 when the call fails cleanly
// (receive) or the completion is done (complete).
KV_CHILD(pool_shrinker) {
  const std::string which = args.at(0), path = args.at(2);
  const off_t shrunk = off_t(std::stol(args.at(1)));
  HANDLE h = OpenShim();
  if (h == INVALID_HANDLE_VALUE) return 10;
  PoolView pools(h);
  auto files = PoolFiles();
  if (!pools.ok() || files.size() != 2) return 11;
  auto shrink = [&] {
    if (which != "bufs" && ::truncate(files[SHIM_IRP_POOL_SIZE].c_str(), shrunk) != 0) return false;
    if (which != "irps" && ::truncate(files[SHIM_BUFFER_POOL_SIZE].c_str(), shrunk) != 0) return false;
    return true;
  };
  // The shim's own cleanup touches the pools again: give them their size back first.
  auto restore = [&] {
    ::truncate(files[SHIM_IRP_POOL_SIZE].c_str(), SHIM_IRP_POOL_SIZE);
    ::truncate(files[SHIM_BUFFER_POOL_SIZE].c_str(), SHIM_BUFFER_POOL_SIZE);
  };
  int rc = 0;
  if (path == "receive") {
    // An honest request written by hand, so that nothing of this process touches the
    // shrunk pools; then the real device call.
    PSHIM_IRP irp = pools.irp(0);
    irp->Magic = SHIM_IRP_MAGIC_IN_USE;
    irp->SystemBuffer = ShimSlotRef(7);
    irp->Status = SHIM_STATUS_PENDING;
    std::u16string name = ApiEventName(1);
    std::memcpy(irp->EventName, name.c_str(), name.size() * sizeof(char16_t));
    irp->StackLocation = ShimStackRef(0);
    irp->Stack.MajorFunction = SHIM_MJ_DEVICE_CONTROL;
    irp->Stack.Length = 4;
    irp->Stack.InputLength = 4;
    irp->Stack.IoControlCode = IOCTL_SHT_ECHO;
    std::memcpy(pools.slot(7), "\x01\x02\x03\x04", 4);
    if (!shrink()) return 12;
    const ULONGLONG tag = PoolTagOf(h);
    SHIM_WIRE_REF ref{SHIM_WIRE_MAGIC, HandleToUlong(h), 0, 1, DWORD(tag), DWORD(tag >> 32)};
    DWORD n = 0;
    SetLastError(0);
    BOOL ok = DeviceIoControl(h, IOCTL_SHT_ECHO, &ref, sizeof ref, nullptr, 0, &n, nullptr);
    if (ok || GetLastError() != ERROR_INVALID_PARAMETER) rc = 20;
  } else {
    Call call;
    DWORD tag = 7, out = 0;
    if (!Accepted(h, IOCTL_SHT_PEND, &tag, 4, &out, 4, call)) return 13;
    if (!shrink()) return 12;
    if (Release(1) != 1) rc = 21;
  }
  restore();
  CECloseHandle(h);
  return rc;
}

TEST_F(ShimShrunkPoolsTest, TheServiceSurvivesAClientThatShrinksItsPools) {
  struct Case {
    const char* pools;
    const char* size;
    const char* path;
  } cases[] = {
      {"irps", "0", "receive"},     {"bufs", "0", "receive"},     {"bufs", "4096", "receive"},
      {"both", "0", "receive"},     {"irps", "0", "complete"},    {"bufs", "0", "complete"},
      {"both", "100", "complete"},
  };
  for (auto& c : cases) {
    const std::string what = std::string(c.pools) + " shrunk to " + c.size + " before the " + c.path;
    EXPECT_EQ(kvtest::RunChild("pool_shrinker", {c.pools, c.size, c.path}), 0) << what;
    int status = 0;
    ASSERT_EQ(::waitpid(host_.pid(), &status, WNOHANG), 0) << what << ": the device host ended";
    // Another client is served at once.
    HANDLE h = OpenShim();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << what;
    Call call;
    BYTE in = 9, out = 0;
    ASSERT_TRUE(Accepted(h, IOCTL_SHT_ECHO, &in, 1, &out, 1, call)) << what;
    EXPECT_TRUE(CEGetOverlappedResult(h, &call.ov, nullptr, FALSE)) << what;
    EXPECT_EQ(out, 9 ^ 0x5A) << what;
    EXPECT_TRUE(CECloseHandle(h)) << what;
  }
}

}  // namespace
