// The names of a handle's pools: an open finds them free whatever other processes or its
// own stale handles did with names, nobody can take them in advance, and the service uses
// a pool only when the process of the open made it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "plat/device.h"
#include "shim_fixture.h"

namespace {

using namespace shimtest;

class ShimPoolNamesTest : public ShimTest {};

constexpr DWORD kIdStep = 4;

// The id the device host hands out next (it counts up in steps of 4): one past the id of
// a plain open made now.
DWORD NextOpenId() {
  HANDLE p = OpenPlain();
  if (p == INVALID_HANDLE_VALUE) return 0;
  DWORD id = HandleToUlong(p);
  CloseHandle(p);
  return id + kIdStep;
}

// Takes names and keeps them until the parent sets "squat_done". Arguments: the first
// open id (hex), how many ids from there on (for each, the names a handle of that id
// would have without a tag, "IRPS%08X" and "BUFS%08X", and with the tags 0 and all ones),
// and the event to set once it holds them.
KV_CHILD(pool_squatter) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"squat_done");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, plat::ToUtf16(args.at(2)).c_str());
  if (!done || !ready) return 3;
  DWORD id = DWORD(std::stoul(args.at(0), nullptr, 16));
  const int count = std::stoi(args.at(1));
  for (int i = 0; i < count; ++i, id += kIdStep) {
    for (const char16_t* format : {SHIM_IRP_POOL_FORMAT, SHIM_BUFFER_POOL_FORMAT}) {
      WCHAR bare[64];
      wsprintfW(bare, format, id);
      for (const std::u16string& name : {std::u16string(bare), PoolName(format, id, 0), PoolName(format, id, ~0ull)})
        if (!CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str())) return 4;
    }
  }
  SetEvent(ready);
  WaitForSingleObject(done, INFINITE);
  return 0;
}

// Runs squatters over `count` ids from `first` and waits until they hold the names. A
// process may hold only its share of the device's kernel objects, so the names are taken
// by as many processes as they need, 128 ids each.
class Squatter {
 public:
  Squatter(DWORD first, int count) {
    done_ = CreateEventW(nullptr, TRUE, FALSE, u"squat_done");
    for (int from = 0; from < count; from += kIdsPerSquatter) {
      const std::string ready = "squat_ready_" + std::to_string(from);
      ready_.push_back(CreateEventW(nullptr, TRUE, FALSE, plat::ToUtf16(ready).c_str()));
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", unsigned(first + DWORD(from) * kIdStep));
      children_.push_back(
          kvtest::StartChild("pool_squatter", {hex, std::to_string(std::min(kIdsPerSquatter, count - from)), ready}));
    }
  }
  ~Squatter() {
    SetEvent(done_);
    for (auto& child : children_) child.wait();
    CloseHandle(done_);
    for (HANDLE h : ready_) CloseHandle(h);
  }
  bool Ready() {
    for (HANDLE h : ready_)
      if (WaitForSingleObject(h, 60000) != WAIT_OBJECT_0) return false;
    return true;
  }

 private:
  static constexpr int kIdsPerSquatter = 128;
  HANDLE done_;
  std::vector<HANDLE> ready_;
  std::vector<kvtest::Child> children_;
};

// Echo through a handle: true when the service answered.
bool Serves(HANDLE h) {
  Call call;
  BYTE in[3] = {1, 2, 3}, out[3] = {};
  if (!Accepted(h, IOCTL_SHT_ECHO, in, 3, out, 3, call)) return false;
  return CEGetOverlappedResult(h, &call.ov, nullptr, FALSE) && out[0] == (1 ^ 0x5A) && out[2] == (3 ^ 0x5A);
}

TEST_F(ShimPoolNamesTest, NamesTakenInAdvanceNeverFailAnOpen) {
  for (int count : {16, 256}) {
    const DWORD first = NextOpenId();
    ASSERT_NE(first, 0u);
    Squatter squatter(first, count);
    ASSERT_TRUE(squatter.Ready()) << count;

    // Every open the squatter aimed at succeeds on its first device open.
    for (int i = 0; i < 3; ++i) {
      SetLastError(0);
      HANDLE h = OpenShim();
      ASSERT_NE(h, INVALID_HANDLE_VALUE) << count << " names taken: last error " << GetLastError();
      EXPECT_EQ(HandleToUlong(h), first + DWORD(i) * kIdStep) << "the device was opened more than once";
      EXPECT_TRUE(Serves(h)) << count;
      EXPECT_TRUE(CECloseHandle(h));
    }
    EXPECT_EQ(Stats().liveOpens, 1u) << "an open was left behind";
  }
}

int diskFull(int, uint64_t) { return ENOSPC; }

TEST_F(ShimPoolNamesTest, AFullDiskFailsTheOpenWithAClearError) {
  plat::ReserveStoreFn previous = plat::SetMappingReserveStep(diskFull);
  SetLastError(0);
  HANDLE h = OpenShim();
  DWORD error = GetLastError();
  plat::SetMappingReserveStep(previous);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, DWORD(ERROR_DISK_FULL));
  EXPECT_EQ(Stats().liveOpens, 1u) << "the open was not closed again";
  h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Serves(h));
  EXPECT_TRUE(CECloseHandle(h));
}

constexpr ULONGLONG kMakersTag = 0x0123456789ABCDEFull;

// Makes the pools of another process's open (with a pool tag of its own choosing) and writes
// an honest echo request into them, naming the other process's event; keeps them until
// "maker_done" is set. Arguments: the open id (hex), the other process's id.
KV_CHILD(pool_maker) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"maker_done");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"maker_ready");
  DWORD id = DWORD(std::stoul(args.at(0), nullptr, 16));
  DWORD pid = DWORD(std::stoul(args.at(1)));
  HANDLE irps = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, SHIM_IRP_POOL_SIZE,
                                   PoolName(SHIM_IRP_POOL_FORMAT, id, kMakersTag).c_str());
  HANDLE bufs = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, SHIM_BUFFER_POOL_SIZE,
                                   PoolName(SHIM_BUFFER_POOL_FORMAT, id, kMakersTag).c_str());
  if (!done || !ready || !irps || !bufs) return 3;
  auto* irp = static_cast<PSHIM_IRP>(MapViewOfFile(irps, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  auto* slot = static_cast<BYTE*>(MapViewOfFile(bufs, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!irp || !slot) return 4;
  irp->Magic = SHIM_IRP_MAGIC_IN_USE;
  irp->SystemBuffer = ShimSlotRef(0);
  irp->Status = SHIM_STATUS_PENDING;
  std::u16string name = ApiEventName(1, pid);
  std::memcpy(irp->EventName, name.c_str(), name.size() * sizeof(char16_t));
  irp->StackLocation = ShimStackRef(0);
  irp->Stack.MajorFunction = SHIM_MJ_DEVICE_CONTROL;
  irp->Stack.Length = 4;
  irp->Stack.InputLength = 4;
  irp->Stack.IoControlCode = IOCTL_SHT_ECHO;
  std::memcpy(slot, "\x01\x02\x03\x04", 4);
  SetEvent(ready);
  WaitForSingleObject(done, INFINITE);
  return 0;
}

TEST_F(ShimPoolNamesTest, TheServiceRefusesPoolsThatAnotherProcessMade) {
  HANDLE h = OpenPlain();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"maker_done");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"maker_ready");
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", unsigned(HandleToUlong(h)));
  kvtest::Child maker = kvtest::StartChild("pool_maker", {hex, std::to_string(::getpid())});
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  Call mine(ApiEventName(1));

  SHIM_WIRE_REF ref{SHIM_WIRE_MAGIC, HandleToUlong(h), 0, 1, DWORD(kMakersTag), DWORD(kMakersTag >> 32)};
  DWORD n = 0;
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_SHT_ECHO, &ref, sizeof ref, nullptr, 0, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Stats().lastRefusal, DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(mine.Signalled());
  PoolView pools(PoolName(SHIM_IRP_POOL_FORMAT, HandleToUlong(h), kMakersTag),
                 PoolName(SHIM_BUFFER_POOL_FORMAT, HandleToUlong(h), kMakersTag));
  ASSERT_TRUE(pools.ok());
  EXPECT_EQ(pools.irp(0)->Status, SHIM_STATUS_PENDING);
  EXPECT_EQ(pools.irp(0)->Stack.Flags, 0);
  EXPECT_EQ(pools.slot(0)[0], 0x01);

  SetEvent(done);
  EXPECT_EQ(maker.wait(), 0);
  CloseHandle(done);
  CloseHandle(ready);
  EXPECT_TRUE(CloseHandle(h));
}

// A handle whose device went without CECloseHandle (closed directly, or its host ended)
// leaves the shim's context behind; a later open that receives the same handle value
// must not be refused for it.
TEST_F(ShimPoolNamesTest, AnOpenReplacesTheContextOfAGoneHandleWithTheSameValue) {
  // Ids enough below the stale one for the new host to start from.
  for (int i = 0; i < 20; ++i) CloseHandle(OpenPlain());
  HANDLE stale = OpenShim();
  ASSERT_NE(stale, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Serves(stale));
  ASSERT_TRUE(CloseHandle(stale));  // the device only: the shim still knows the value

  // A new host that hands out ids again from a little below the stale one.
  const DWORD id = HandleToUlong(stale);
  ASSERT_TRUE(host_.Stop());
  {
    std::ofstream ids(plat::DeviceRoot() / "run" / "devices.openids", std::ios::trunc);
    ids << std::hex << (id - 16 * kIdStep) << "\n";
  }
  std::string error;
  kvtest::HostOptions options;
  options.entries = {TestDriverEntry()};
  ASSERT_TRUE(host_.Start(options, &error)) << error;
  for (;;) {
    HANDLE p = OpenPlain();
    ASSERT_NE(p, INVALID_HANDLE_VALUE);
    DWORD got = HandleToUlong(p);
    CloseHandle(p);
    ASSERT_LT(got, id) << "the new host did not start below the stale id";
    if (got == id - kIdStep) break;
  }

  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "last error " << GetLastError();
  EXPECT_EQ(h, stale);
  EXPECT_TRUE(Serves(h));
  EXPECT_TRUE(CECloseHandle(h));
}

}  // namespace
