// Opens and calls: the test driver loaded by a real device host from the registry, called
// from this process and from child processes.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "fixture.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/registry.h"

namespace {

using namespace devtest;
using plat::devices::HostRole;

// A client in another process: opens TST1:, checks that the driver sees this process as
// the caller and the handle value as the open id, and echoes a few buffers.
KV_CHILD(echo_client) {
  int calls = args.empty() ? 50 : std::stoi(args[0]);
  int threads = args.size() < 2 ? 1 : std::stoi(args[1]);
  HANDLE h = Open(u"TST1:");
  if (h == INVALID_HANDLE_VALUE) return 10;
  DWORD who[4] = {};
  DWORD got = 0;
  if (!DeviceIoControl(h, IOCTL_TST_CALLER, nullptr, 0, who, sizeof who, &got, nullptr)) return 11;
  if (who[0] != DWORD(::getpid()) || who[2] != HandleToUlong(h) || who[3] != 0) return 12;
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < calls; ++i) {
        uint8_t in[64], out[64] = {};
        for (int k = 0; k < 64; ++k) in[k] = uint8_t(::getpid() + t * 7 + i + k);
        DWORD n = 0;
        if (!DeviceIoControl(h, IOCTL_TST_ECHO, in, sizeof in, out, sizeof out, &n, nullptr) || n != 64 ||
            std::memcmp(in, out, 64) != 0)
          ++failures;
      }
    });
  }
  for (auto& t : pool) t.join();
  if (failures) return 13;
  return CloseHandle(h) ? 0 : 14;
}

// Opens TST1: and waits in IOCTL_TST_BLOCK until the call ends; exits with the reason.
KV_CHILD(blocker) {
  HANDLE h = Open(u"TST1:");
  if (h == INVALID_HANDLE_VALUE) return 10;
  DWORD why = 0, got = 0;
  if (!DeviceIoControl(h, IOCTL_TST_BLOCK, nullptr, 0, &why, sizeof why, &got, nullptr)) return 11;
  CloseHandle(h);
  return int(why);
}

class DevicesTest : public HostsTest {};

TEST_F(DevicesTest, DriverLoadsFromTheRegistryAndServesOpens) {
  HANDLE h = Open(u"TST1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD id = HandleToUlong(h);
  EXPECT_GE(id, plat::kFirstDeviceHandle);
  EXPECT_LE(id, 0x5FFFFFFFu);  // the device host's share of the device-wide ids

  TstCounts c = Counts(h);
  EXPECT_EQ(c.inits, 1u);
  EXPECT_EQ(c.postInits, 1u);    // sent once after Init...
  EXPECT_EQ(c.postInitOk, 1u);   // ...by the host, with the device context
  EXPECT_EQ(c.liveOpens, 1u);
  EXPECT_EQ(c.lastAccess, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(c.lastShare, DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE));
  auto log = DriverLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "init Drivers\\BuiltIn\\KvTest");  // Init gets its registry key path

  // Names are matched without regard to case; each open has an id of its own.
  HANDLE h2 = Open(u"tst1:");
  ASSERT_NE(h2, INVALID_HANDLE_VALUE);
  EXPECT_NE(h2, h);
  EXPECT_EQ(Counts(h).liveOpens, 2u);
  EXPECT_TRUE(CloseHandle(h2));
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(DevicesTest, CallerIdentityIsTheClientProcessAndItsOpenId) {
  HANDLE h = Open(u"TST1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD who[4] = {};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_TST_CALLER, nullptr, 0, who, sizeof who, &got, nullptr));
  EXPECT_EQ(got, sizeof who);
  EXPECT_EQ(who[0], DWORD(::getpid()));
  EXPECT_EQ(who[1], DWORD(::geteuid()));
  EXPECT_EQ(who[2], HandleToUlong(h));
  EXPECT_EQ(who[3], 0u);
  CloseHandle(h);
  EXPECT_EQ(kvtest::RunChild("echo_client", {"5"}), 0);
}

TEST_F(DevicesTest, DeviceThatIsNotLoadedFailsWithFileNotFound) {
  SetLastError(0);
  EXPECT_EQ(Open(u"XYZ1:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Open(u"TST2:"), INVALID_HANDLE_VALUE);  // the prefix is there, the index is not
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(DevicesTest, NullBuffersReachTheDriverAsNull) {
  HANDLE h = Open(u"TST1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint8_t in[8] = {0x11, 2, 3, 4, 5, 6, 7, 8};
  uint8_t out[8] = {0x5A, 0, 0, 0, 0, 0, 0, 0};
  uint8_t empty = 0;
  DWORD returned = 0;
  struct Case {
    const char* what;
    void* in;
    DWORD inLen;
    void* out;
    DWORD outLen;
    DWORD* returned;
    TstProbe expect;  // inNull, outNull, actualNull, inLen, outLen, firstIn, firstOut
  };
  const Case cases[] = {
      {"both NULL", nullptr, 0, nullptr, 0, &returned, {0, 1, 1, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0}},
      {"NULL with lengths", nullptr, 8, nullptr, 8, &returned, {0, 1, 1, 0, 8, 8, 0xFFFFFFFF, 0xFFFFFFFF, 0}},
      {"empty, not NULL", &empty, 0, &empty, 0, &returned, {0, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0}},
      {"data both ways", in, 8, out, 8, &returned, {0, 0, 0, 0, 8, 8, 0x11, 0x5A, 0}},
      {"no bytes-returned pointer", in, 8, nullptr, 0, nullptr, {0, 0, 1, 1, 8, 0, 0x11, 0xFFFFFFFF, 0xFFFFFFFF}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_TST_PROBE, c.in, c.inLen, c.out, c.outLen, c.returned, nullptr)) << c.what;
    TstProbe p{};
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_TST_LAST_PROBE, nullptr, 0, &p, sizeof p, &got, nullptr));
    EXPECT_EQ(p.inNull, c.expect.inNull) << c.what;
    EXPECT_EQ(p.outNull, c.expect.outNull) << c.what;
    EXPECT_EQ(p.actualNull, c.expect.actualNull) << c.what;
    EXPECT_EQ(p.inLen, c.expect.inLen) << c.what;
    EXPECT_EQ(p.outLen, c.expect.outLen) << c.what;
    EXPECT_EQ(p.firstIn, c.expect.firstIn) << c.what;
    EXPECT_EQ(p.firstOut, c.expect.firstOut) << c.what;  // the output buffer's content arrives
    EXPECT_EQ(p.actualIn, c.expect.actualIn) << c.what;
  }
  CloseHandle(h);
}

TEST_F(DevicesTest, FailureCarriesLastErrorAndByteCount) {
  HANDLE h = Open(u"TST1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD args[2] = {1234, 7};
  uint8_t out[16] = {};
  DWORD returned = 0;
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_TST_FAIL, args, sizeof args, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_EQ(returned, 7u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], i < 7 ? 0xEE : 0) << i;

  // The entry starts with the caller's last error as its own: one that fails without
  // setting it leaves the caller's.
  SetLastError(4321);
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_TST_KEEP_ERROR, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), 4321u);

  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(h, 0x12345678, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
  CloseHandle(h);
}

TEST_F(DevicesTest, ReadWriteAndSeekReachTheirEntries) {
  HANDLE h = Open(u"TST1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint8_t buf[5] = {1, 2, 3, 4, 5};
  DWORD done = 0;
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));
  EXPECT_EQ(done, 5u);
  // The driver inverts what arrived: the buffer travelled both ways.
  EXPECT_EQ(buf[0], 0xFE);
  EXPECT_EQ(buf[4], 0xFA);
  ASSERT_TRUE(WriteFile(h, buf, 3, &done, nullptr));
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(Counts(h).writeBytes, 3u);

  DWORD seeksBefore = Counts(h).seeks;
  LONG high = 0;
  EXPECT_EQ(SetFilePointer(h, 42, &high, FILE_END), 42u + 2000u);  // amount and type reached the driver
  EXPECT_EQ(Counts(h).seeks, seeksBefore + 1);
  high = -1;  // with the high part, -1 is a 64-bit -1
  SetLastError(0);
  EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
  CloseHandle(h);

  // A service without read, write or seek entries refuses them.
  HANDLE s = Open(u"TSV1:");
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_FALSE(ReadFile(s, buf, sizeof buf, &done, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
  CloseHandle(s);
}

TEST_F(DevicesTest, BlockingCallDoesNotHoldUpOtherCalls) {
  HANDLE h = Open(u"TST1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD why = 0;
  std::thread blocked([&] {
    DWORD got = 0;
    DeviceIoControl(h, IOCTL_TST_BLOCK, nullptr, 0, &why, sizeof why, &got, nullptr);
  });
  ASSERT_TRUE(kvtest::WaitUntil([&] { return Counts(h).blocked == 1; }));
  // The same open, another open of this process, and other processes all get through.
  uint8_t in[4] = {1, 2, 3, 4}, out[4] = {};
  DWORD n = 0;
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_TST_ECHO, in, 4, out, 4, &n, nullptr));
  HANDLE other = Open(u"TST1:");
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeviceIoControl(other, IOCTL_TST_ECHO, in, 4, out, 4, &n, nullptr));
  EXPECT_EQ(kvtest::RunChild("echo_client", {"20", "2"}), 0);
  EXPECT_EQ(Counts(h).blocked, 1u);
  EXPECT_TRUE(DeviceIoControl(other, IOCTL_TST_RELEASE, nullptr, 0, nullptr, 0, nullptr, nullptr));
  blocked.join();
  EXPECT_EQ(why, 1u);
  CloseHandle(other);
  CloseHandle(h);
}

TEST_F(DevicesTest, ManyBlockedCallsGrowThePool) {
  // More calls wait at once than the pool starts with; a fast call still gets through.
  constexpr int kBlocked = 12;
  std::vector<kvtest::Child> children;
  for (int i = 0; i < kBlocked; ++i) children.push_back(kvtest::StartChild("blocker"));
  HANDLE h = Open(u"TST1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return Counts(h).blocked == kBlocked; }));
  EXPECT_EQ(kvtest::RunChild("echo_client", {"10"}), 0);
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_TST_RELEASE, nullptr, 0, nullptr, 0, nullptr, nullptr));
  for (auto& c : children) EXPECT_EQ(c.wait(), 1);
  CloseHandle(h);
}

TEST_F(DevicesTest, ManyConcurrentClients) {
  std::vector<kvtest::Child> children;
  for (int i = 0; i < 6; ++i) children.push_back(kvtest::StartChild("echo_client", {"100", "4"}));
  for (auto& c : children) EXPECT_EQ(c.wait(), 0);
  HANDLE h = Open(u"TST1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  TstCounts c = Counts(h);
  EXPECT_EQ(c.opens, 7u);
  EXPECT_EQ(c.closes, 6u);
  EXPECT_EQ(c.liveOpens, 1u);
  CloseHandle(h);
}

TEST_F(DevicesTest, HostsOwnProcessOpensItsDevices) {
  HANDLE h = Open(u"TST1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD result = 0, got = 0;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_TST_LOOPBACK, nullptr, 0, &result, sizeof result, &got, nullptr));
  EXPECT_EQ(result, 1u) << std::hex << result;
  TstCounts c = Counts(h);
  EXPECT_EQ(c.opens, 2u);  // this process's open and the host's own
  EXPECT_EQ(c.liveOpens, 1u);
  CloseHandle(h);
}

TEST_F(DevicesTest, OpenIdsAreUniqueAcrossTheDevice) {
  std::vector<HANDLE> handles;
  for (int i = 0; i < 4; ++i) {
    handles.push_back(Open(u"TST1:"));
    handles.push_back(Open(u"TSV1:"));
    handles.push_back(Open(u"WLP1:"));
  }
  std::set<DWORD> ids;
  for (HANDLE h : handles) {
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD id = HandleToUlong(h);
    EXPECT_GE(id, 0x40000000u);
    EXPECT_LE(id, 0x7FFFFFFFu);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), handles.size());
  for (HANDLE h : handles) CloseHandle(h);
}

}  // namespace
