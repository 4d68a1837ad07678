// Lifetimes: closing with calls in flight, clients that exit or die, loading order and
// failures, stopping and restarting the host, and the owner check.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "plat/hostcontrol.h"
#include "fixture.h"
#include "plat/device.h"
#include "plat/devices.h"

namespace {

using namespace devtest;
using plat::devices::HostRole;

// Opens TST1:, prints nothing, and waits in IOCTL_TST_BLOCK (the test kills it there).
KV_CHILD(block_forever) {
  HANDLE h = Open(u"TST1:");
  if (h == INVALID_HANDLE_VALUE) return 10;
  DWORD why = 0, got = 0;
  DeviceIoControl(h, IOCTL_TST_BLOCK, nullptr, 0, &why, sizeof why, &got, nullptr);
  return 20;
}

// Opens TST1: twice and ends without closing anything.
KV_CHILD(exit_with_opens) {
  HANDLE a = Open(u"TST1:");
  HANDLE b = Open(u"TST1:");
  return a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE ? 0 : 10;
}

// Becomes another user and tries to open TST1:; exits with the last error. With "attached"
// it takes the device root before it changes user (so the host's own check must refuse it);
// else it takes it as the other user, who may not use a root that is not theirs.
KV_CHILD(other_user_open) {
  const bool attached = args.at(0) == "attached";
  if (attached && !plat::DeviceRootProblem().empty()) return 102;
  if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 100;
  if (!attached && plat::DeviceRootProblem().empty()) return 103;
  HANDLE h = Open(u"TST1:");
  if (h != INVALID_HANDLE_VALUE) return 101;
  return int(GetLastError());
}

// A driver that lives in the host program itself: echo, and a flag that Deinit ran.
std::atomic<bool> g_builtinDeinit{false};
DWORD_PTR BIN_Init(DWORD_PTR) { return 0x1000; }
BOOL BIN_Deinit(DWORD_PTR) {
  g_builtinDeinit = true;
  return TRUE;
}
BOOL BIN_IOControl(DWORD_PTR, DWORD, PBYTE in, DWORD inLen, PBYTE out, DWORD outLen, PDWORD actual) {
  DWORD n = inLen < outLen ? inLen : outLen;
  if (n) std::memcpy(out, in, n);
  if (actual) *actual = n;
  return TRUE;
}

// A host run by the test program, with a built-in table registered before it starts.
// Exits with 0 when the host stopped cleanly and Deinit ran.
KV_CHILD(builtin_host) {
  StreamDriverEntries e;
  e.Init = BIN_Init;
  e.Deinit = BIN_Deinit;
  e.IOControl = BIN_IOControl;
  if (!plat::devices::RegisterBuiltinDriver(u"TestBuiltin.dll", e)) return 10;
  if (plat::devices::RegisterBuiltinDriver(u"TESTBUILTIN.DLL", e)) return 11;  // names ignore case
  int rc = plat::devices::RunHost(HostRole::Devices);
  return rc == 0 && g_builtinDeinit ? 0 : 12;
}

TEST(BuiltinDriver, LoadsFromItsTableInAHostProgram) {
  kvtest::TempDevice device;
  ASSERT_TRUE(kvtest::SetText(u"Drivers\\BuiltIn\\Builtin", u"Dll", u"TestBuiltin.dll"));
  ASSERT_TRUE(kvtest::SetText(u"Drivers\\BuiltIn\\Builtin", u"Prefix", u"BIN"));
  kvtest::Child host = kvtest::StartChild("builtin_host");
  ASSERT_TRUE(kvtest::WaitUntil([] { return std::filesystem::exists(plat::devices::HostPidPath(HostRole::Devices)); }));
  HANDLE h = Open(u"BIN1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  char in[3] = {'a', 'b', 'c'}, out[3] = {};
  DWORD n = 0;
  EXPECT_TRUE(DeviceIoControl(h, 1, in, 3, out, 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::memcmp(in, out, 3), 0);
  EXPECT_TRUE(CloseHandle(h));
  ::kill(host.pid(), SIGTERM);
  EXPECT_EQ(host.wait(), 0);
}

class LifetimeTest : public HostsTest {};

TEST_F(LifetimeTest, CloseWaitsForCallsInFlightAndEndsWaitingCalls) {
  HANDLE h = Open(u"TST1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD id = HandleToUlong(h);
  HANDLE watch = Open(u"TST1:");
  DWORD why = 0;
  std::thread blocked([&] {
    DWORD got = 0;
    DeviceIoControl(h, IOCTL_TST_BLOCK, nullptr, 0, &why, sizeof why, &got, nullptr);
  });
  ASSERT_TRUE(kvtest::WaitUntil([&] { return Counts(watch).blocked == 1; }));
  // The driver's PreClose ends the waiting call; Close runs only after it has returned.
  EXPECT_TRUE(CloseHandle(h));
  auto log = DriverLog();
  int pre = LogIndex(log, "preclose " + std::to_string(id));
  int ret = LogIndex(log, "block-return " + std::to_string(id));
  int close = LogIndex(log, "close " + std::to_string(id));
  ASSERT_GE(pre, 0);
  ASSERT_GE(ret, 0);
  ASSERT_GE(close, 0);
  EXPECT_LT(pre, ret);
  EXPECT_LT(ret, close);
  blocked.join();
  EXPECT_EQ(why, 2u);
  // The handle is gone.
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_TST_ECHO, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(h));
  CloseHandle(watch);
}

TEST_F(LifetimeTest, ClientKilledMidCallHasItsOpenClosed) {
  HANDLE watch = Open(u"TST1:");
  ASSERT_NE(watch, INVALID_HANDLE_VALUE);
  kvtest::Child child = kvtest::StartChild("block_forever");
  ASSERT_TRUE(kvtest::WaitUntil([&] { return Counts(watch).blocked == 1; }));
  TstCounts before = Counts(watch);
  EXPECT_EQ(before.liveOpens, 2u);
  child.kill(SIGKILL);
  // The host sees the process go, ends the waiting call, and closes the open.
  ASSERT_TRUE(kvtest::WaitUntil([&] { return Counts(watch).liveOpens == 1; }));
  TstCounts after = Counts(watch);
  EXPECT_EQ(after.blocked, 0u);
  EXPECT_EQ(after.closes, before.closes + 1);
  EXPECT_EQ(after.preCloses, before.preCloses + 1);
  plat::devices::HostStatus st;
  ASSERT_TRUE(plat::devices::QueryHostStatus(HostRole::Devices, &st));
  for (auto& e : st.entries) {
    if (e.name == "TST1:") {
      EXPECT_EQ(e.opens, 1u);
    }
  }
  CloseHandle(watch);
}

TEST_F(LifetimeTest, ClientThatExitsHasItsOpensClosed) {
  HANDLE watch = Open(u"TST1:");
  ASSERT_NE(watch, INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvtest::RunChild("exit_with_opens"), 0);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return Counts(watch).liveOpens == 1; }));
  EXPECT_EQ(Counts(watch).closes, 2u);
  CloseHandle(watch);
}

TEST_F(LifetimeTest, StopClosesOpensThenDeinitsAndStaleHandlesFail) {
  HANDLE h = Open(u"TST1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD id = HandleToUlong(h);
  pid_t pid = HostPid(HostRole::Devices);
  ASSERT_GT(pid, 0);
  StopHost(HostRole::Devices);
  EXPECT_EQ(HostPid(HostRole::Devices), 0);
  EXPECT_FALSE(std::filesystem::exists(plat::devices::HostSocketPath(HostRole::Devices)));
  EXPECT_FALSE(std::filesystem::exists(plat::devices::HostPidPath(HostRole::Devices)));
  auto log = DriverLog();
  int close = LogIndex(log, "close " + std::to_string(id));
  int deinit = LogIndex(log, "deinit Drivers\\BuiltIn\\KvTest");
  ASSERT_GE(close, 0);
  ASSERT_GE(deinit, 0);
  EXPECT_LT(close, deinit);

  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_TST_ECHO, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DEV_NOT_EXIST));
  EXPECT_EQ(Open(u"TST1:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

  // A new host: the old handle stays dead, new opens work and get new ids.
  StartHost(HostRole::Devices);
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_TST_ECHO, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DEV_NOT_EXIST));
  HANDLE fresh = Open(u"TST1:");
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  EXPECT_NE(HandleToUlong(fresh), id);
  EXPECT_TRUE(CloseHandle(h));  // its open went with the old host
  EXPECT_TRUE(CloseHandle(fresh));
}

class LoadingTest : public HostsTest {
 protected:
  void Prepare() override {
    // Loaded before KvTest (order 20): no Index, so it takes the first free one.
    AddTestDriver(u"Early", u"TST", 0xFFFFFFFFu, 5);
    AddTestDriver(u"Failing", u"TST", 7, 30);
    ASSERT_TRUE(kvtest::SetDword(u"Drivers\\BuiltIn\\Failing", u"FailInit", 1));
    ASSERT_TRUE(kvtest::SetText(u"Drivers\\BuiltIn\\Missing", u"Dll", u"NoSuchModule.dll"));
    ASSERT_TRUE(kvtest::SetText(u"Drivers\\BuiltIn\\Missing", u"Prefix", u"MIS"));
    ASSERT_TRUE(kvtest::SetText(u"Drivers\\BuiltIn\\BadPrefix", u"Dll", u"KvTestDrv.dll"));
    ASSERT_TRUE(kvtest::SetText(u"Drivers\\BuiltIn\\BadPrefix", u"Prefix", u"T1"));
  }
};

TEST_F(LoadingTest, OrderIndexAndFailuresFollowTheRegistry) {
  auto log = DriverLog();
  int early = LogIndex(log, "init Drivers\\BuiltIn\\Early");
  int main = LogIndex(log, "init Drivers\\BuiltIn\\KvTest");
  ASSERT_GE(early, 0);
  ASSERT_GE(main, 0);
  EXPECT_LT(early, main);

  plat::devices::HostStatus st;
  ASSERT_TRUE(plat::devices::QueryHostStatus(HostRole::Devices, &st));
  std::map<std::string, plat::devices::EntryStatus> byKey;
  for (auto& e : st.entries) byKey[e.key] = e;
  EXPECT_EQ(byKey["Drivers\\BuiltIn\\Early"].name, "TST1:");
  // KvTest asks for index 1, which Early took first.
  EXPECT_FALSE(byKey["Drivers\\BuiltIn\\KvTest"].loaded);
  EXPECT_NE(byKey["Drivers\\BuiltIn\\KvTest"].problem.find("already in use"), std::string::npos);
  EXPECT_FALSE(byKey["Drivers\\BuiltIn\\Failing"].loaded);
  EXPECT_NE(byKey["Drivers\\BuiltIn\\Failing"].problem.find("Init failed"), std::string::npos);
  EXPECT_NE(byKey["Drivers\\BuiltIn\\Missing"].problem.find("cannot be loaded"), std::string::npos);
  EXPECT_NE(byKey["Drivers\\BuiltIn\\BadPrefix"].problem.find("three letters"), std::string::npos);
  EXPECT_EQ(byKey["Drivers\\BuiltIn\\WLAN"].name, "WLP1:");

  EXPECT_EQ(Open(u"TST7:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Open(u"MIS1:"), INVALID_HANDLE_VALUE);
  HANDLE h = Open(u"TST1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // KvTest's Init ran and was undone with Deinit when its name was taken.
  TstCounts c = Counts(h);
  EXPECT_EQ(c.inits, 2u);
  EXPECT_EQ(c.deinits, 1u);
  CloseHandle(h);
}

class UnloadOrderTest : public HostsTest {
 protected:
  void Prepare() override { AddTestDriver(u"Later", u"TST", 2, 40); }
};

TEST_F(UnloadOrderTest, StopDeinitsInReverseLoadOrder) {
  StopHost(HostRole::Devices);
  auto log = DriverLog();
  int initFirst = LogIndex(log, "init Drivers\\BuiltIn\\KvTest");
  int initLater = LogIndex(log, "init Drivers\\BuiltIn\\Later");
  int deinitLater = LogIndex(log, "deinit Drivers\\BuiltIn\\Later");
  int deinitFirst = LogIndex(log, "deinit Drivers\\BuiltIn\\KvTest");
  ASSERT_GE(initFirst, 0);
  ASSERT_GE(deinitFirst, 0);
  EXPECT_LT(initFirst, initLater);
  EXPECT_LT(initLater, deinitLater);
  EXPECT_LT(deinitLater, deinitFirst);
}

// Another user is refused even when the socket's file permissions would let it in: the
// host checks the peer's credentials, and a process that takes the device root as the other
// user refuses the root itself. Needs root to become another user.
TEST_F(LifetimeTest, OtherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  std::string run = (plat::DeviceRoot() / "run").string();
  std::string root = plat::DeviceRoot().string();
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(run.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(plat::devices::HostSocketPath(HostRole::Devices).c_str(), 0666), 0);
  ASSERT_EQ(::chmod(plat::devices::HostSocketPath(HostRole::Services).c_str(), 0666), 0);
  int attached = kvtest::RunChild("other_user_open", {"attached"});
  int attaching = kvtest::RunChild("other_user_open", {"attaching"});
  ::chmod(run.c_str(), 0700);
  ::chmod(root.c_str(), 0700);
  EXPECT_EQ(attached, int(ERROR_ACCESS_DENIED));
  EXPECT_EQ(attaching, int(ERROR_ACCESS_DENIED));
}

}  // namespace
