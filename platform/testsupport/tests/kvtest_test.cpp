// The test toolkit itself: registry values of every type, waiting on the real and the
// virtual device clock (in this process and in another), programs run to completion, and
// hosts started, found ready, stopped and reported.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/registry.h"
#include "kvtest/run.h"
#include "kvtest/wait.h"
#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/kernel_diag.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/time.h"

namespace {

using Clock = std::chrono::steady_clock;

long long RealMsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The type and bytes of a value below HKEY_LOCAL_MACHINE.
bool ReadValue(const std::u16string& key, const std::u16string& name, DWORD* type, std::vector<BYTE>* bytes) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  LONG rc = RegQueryValueExW(k, name.c_str(), nullptr, type, nullptr, &size);
  bytes->assign(size, 0);
  if (rc == ERROR_SUCCESS) rc = RegQueryValueExW(k, name.c_str(), nullptr, type, bytes->data(), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

std::vector<BYTE> Units(const std::u16string& text) {
  const auto* p = reinterpret_cast<const BYTE*>(text.data());
  return std::vector<BYTE>(p, p + text.size() * sizeof(char16_t));
}

TEST(RegistryValues, EachTypeIsWrittenAsTheRegistryKeepsIt) {
  kvtest::TempDevice device;
  struct Case {
    const char* what;
    kvtest::RegValue value;
    DWORD type;
    std::vector<BYTE> bytes;
  };
  const Case cases[] = {
      {"dword", DWORD(0x01020304), REG_DWORD, {0x04, 0x03, 0x02, 0x01}},
      {"text", std::u16string(u"ab"), REG_SZ, Units(std::u16string(u"ab\0", 3))},
      {"empty text", std::u16string(), REG_SZ, Units(std::u16string(u"\0", 1))},
      {"binary", std::vector<BYTE>{0, 0xFF, 7}, REG_BINARY, {0, 0xFF, 7}},
      {"multi-string", std::vector<std::u16string>{u"a", u"bc"}, REG_MULTI_SZ, Units(std::u16string(u"a\0bc\0\0", 6))},
      {"empty multi-string", std::vector<std::u16string>{}, REG_MULTI_SZ, Units(std::u16string(u"\0", 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string name = plat::ToUtf16(c.what);
    ASSERT_TRUE(kvtest::SetValue(u"Software\\KvTest\\Deep", name, c.value));
    DWORD type = 0;
    std::vector<BYTE> bytes;
    ASSERT_TRUE(ReadValue(u"Software\\KvTest\\Deep", name, &type, &bytes));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(bytes, c.bytes);
  }
  EXPECT_TRUE(kvtest::DeleteValue(u"Software\\KvTest\\Deep", u"dword"));
  DWORD type = 0;
  std::vector<BYTE> bytes;
  EXPECT_FALSE(ReadValue(u"Software\\KvTest\\Deep", u"dword", &type, &bytes));
  EXPECT_TRUE(kvtest::DeleteValue(u"Software\\KvTest\\Deep", u"dword"));
  EXPECT_TRUE(kvtest::DeleteValue(u"Software\\NoSuchKey", u"x"));
}

TEST(WaitUntil, OnTheVirtualClockSleepsEndAsTheWaitMovesTheClock) {
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    Sleep(3000);
    woke = true;
  });
  const ULONGLONG deviceStart = plat::clock::NowMs();
  // Real time alone does not end it; the waits that move the clock do.
  EXPECT_FALSE(kvtest::WaitUntilHoldingClock([&] { return woke.load(); }, 200));
  EXPECT_TRUE(kvtest::WaitUntil([&] { return woke.load(); }, 10000));
  sleeper.join();
  EXPECT_GE(plat::clock::NowMs() - deviceStart, 3000u);
  EXPECT_LT(plat::clock::NowMs() - deviceStart, 10000u);
}

KV_CHILD(sleep_on_device_clock) {
  Sleep(DWORD(std::stoul(args.at(0))));
  return 0;
}

TEST(WaitUntil, OnTheVirtualClockSleepsOfOtherProcessesEndToo) {
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  kvtest::Child child = kvtest::StartChild("sleep_on_device_clock", {"3000"});
  int status = -1;
  const ULONGLONG deviceStart = plat::clock::NowMs();
  EXPECT_TRUE(kvtest::WaitUntil([&] { return (status = child.waitFor(0)) >= 0; }, 60000));
  EXPECT_EQ(status, 0);
  EXPECT_GE(plat::clock::NowMs() - deviceStart, 3000u);
}

// A child's thread waits 100 ms of the device clock for another of its threads, which does
// `work` first; 0 when the wait saw the work done.
static int WaitsForItsWorker(const std::function<void()>& work) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread worker([&] {
    work();
    SetEvent(done);
  });
  const DWORD r = WaitForSingleObject(done, 100);
  worker.join();
  CloseHandle(done);
  return r == WAIT_OBJECT_0 ? 0 : 1;
}

// A process at work: the worker first needs 300 ms of processor time (a driver waiting for
// its card while its host starts).
KV_CHILD(waits_for_its_own_work) {
  return WaitsForItsWorker([] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
    }
  });
}

// The waits that move the clock, each holding it while the device works.
struct ClockMover {
  const char* name;
  bool (*wait)(const std::function<bool()>& cond, int worker);
};
const ClockMover kClockMovers[] = {
    {"WaitUntil", [](const std::function<bool()>& cond, int) { return kvtest::WaitUntil(cond, 60000); }},
    {"WaitUntilResting",
     [](const std::function<bool()>& cond, int worker) { return kvtest::WaitUntilResting(cond, worker, 60000); }},
};

// Starts the child on a virtual clock and waits for it with each wait that moves the clock:
// the child's own 100-ms wait must see its worker done.
static void ExpectTheChildsWaitSawItsWorker(const char* childName, const char* whatWentWrong) {
  for (const ClockMover& mover : kClockMovers) {
    SCOPED_TRACE(mover.name);
    kvtest::TempDevice device;
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    kvtest::Child child = kvtest::StartChild(childName);
    int status = -1;
    EXPECT_TRUE(mover.wait([&] { return (status = child.waitFor(0)) >= 0; }, child.pid()));
    EXPECT_EQ(status, 0) << whatWentWrong;
  }
}

TEST(WaitUntil, TheClockHoldsWhileAProcessOfTheDeviceWorks) {
  ExpectTheChildsWaitSawItsWorker("waits_for_its_own_work", "the child's 100 ms passed while it was at work");
}

// The same with the work done by the disk: the worker thread waits 300 ms in a state the
// kernel shows as D (a vfork parent waits for its child uninterruptibly, as a thread in an
// fsync waits for the disk).
KV_CHILD(waits_for_its_disk) {
  return WaitsForItsWorker([] {
    const pid_t child = vfork();
    if (child == 0) {
      const timespec pause{0, 300 * 1000 * 1000};
      nanosleep(&pause, nullptr);
      _exit(0);
    }
    if (child > 0) waitpid(child, nullptr, 0);
  });
}

TEST(WaitUntil, TheClockHoldsWhileAProcessOfTheDeviceWaitsForTheDisk) {
  ExpectTheChildsWaitSawItsWorker("waits_for_its_disk", "the child's 100 ms passed while it waited for the disk");
}

// A thread that never stops working holds the clock only for a while: the wait's time-out
// still passes on the device clock.
TEST(WaitUntil, ASpinningThreadCannotHoldTheClockForEver) {
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    while (!stop.load()) {
    }
  });
  const ULONGLONG start = plat::clock::NowMs();
  EXPECT_FALSE(kvtest::WaitUntil([] { return false; }, 10));
  stop = true;
  spinner.join();
  EXPECT_EQ(plat::clock::NowMs() - start, 10u);
}

// A device short of processor time: a thread of it works 400 ms of real time and then
// sleeps 100 ms of the device clock, over and over, so the clock moves by a quarter of real
// time. A wait of one second of the device clock takes about four seconds of real time, far
// past its real-time cap (set here to 200 ms past the bound), and still waits the whole
// second, as the clock keeps moving; 0 when it did.
KV_CHILD(wait_on_a_slow_clock) {
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop.load()) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
      while (!stop.load() && std::chrono::steady_clock::now() < until) {
      }
      if (!stop.load()) Sleep(100);
    }
  });
  const ULONGLONG start = plat::clock::NowMs();
  const bool met = kvtest::WaitUntil([] { return false; }, 1000);
  const ULONGLONG waited = plat::clock::NowMs() - start;
  stop = true;
  busy.join();
  std::fprintf(stderr, "waited %llu ms of the device clock\n", static_cast<unsigned long long>(waited));
  return !met && waited == 1000 ? 0 : 1;
}

TEST(WaitUntil, ASlowClockIsWaitedOutWhileItMoves) {
  ::setenv("KV_WAIT_REAL_CAP_EXTRA_MS", "200", 1);
  kvtest::Child child = kvtest::StartChild("wait_on_a_slow_clock");
  ::unsetenv("KV_WAIT_REAL_CAP_EXTRA_MS");
  EXPECT_EQ(child.wait(), 0) << "the wait gave up on real time while the device clock still moved";
}

// What a wait is for may come after the wait looked and before it moves the clock, from a
// thread that then ends and so looks at rest: the clock must not move on to the end of the
// next sleep (here another thread's 10 s) after it came. The condition below brings it
// about every time: its first look starts the thread, sees it finish and answers what it saw
// before.
TEST(WaitUntil, WhatComesWhileTheDeviceIsLookedAtHoldsTheClock) {
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  std::atomic<bool> slept{false};
  std::thread sleeper([&] {
    Sleep(10000);
    slept = true;
  });
  ASSERT_TRUE(plat::kernel::WaitForDeviceRest(10000));
  const ULONGLONG start = plat::clock::NowMs();
  std::atomic<bool> came{false};
  bool looked = false;
  EXPECT_TRUE(kvtest::WaitUntil(
      [&] {
        const bool seen = came.load();
        if (!looked) {
          looked = true;
          std::thread([&] { came = true; }).join();
        }
        return seen;
      },
      60000));
  EXPECT_LT(plat::clock::NowMs() - start, 10000u) << "the clock moved on after what the wait was for had come";
  EXPECT_TRUE(kvtest::WaitUntil([&] { return slept.load(); }, 20000));
  sleeper.join();
}

TEST(WaitUntil, FailsAtTheTimeOutAndMovesTheClockNoFurther) {
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  const ULONGLONG start = plat::clock::NowMs();
  int polls = 0;
  EXPECT_FALSE(kvtest::WaitUntil([&] { return ++polls < 0; }, 300));
  EXPECT_EQ(plat::clock::NowMs() - start, 300u);
  EXPECT_GT(polls, 1);
  // Zero looks once.
  polls = 0;
  EXPECT_FALSE(kvtest::WaitUntil([&] { return ++polls < 0; }, 0));
  EXPECT_EQ(polls, 1);
  EXPECT_EQ(plat::clock::NowMs() - start, 300u);
}

TEST(WaitUntil, OnTheRealClockWaitsRealTime) {
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Real);
  const auto realStart = Clock::now();
  EXPECT_FALSE(kvtest::WaitUntil([] { return false; }, 200));
  EXPECT_GE(RealMsSince(realStart), 200);
  std::atomic<bool> set{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    set = true;
  });
  EXPECT_TRUE(kvtest::WaitUntil([&] { return set.load(); }));
  setter.join();
}

// Past its bound a wait that holds the clock goes on while the device works (as on a loaded
// machine, where what it waits for is still on its way), and gives up once the device rests.
TEST(WaitUntil, HoldingTheClockOutwaitsADeviceAtWork) {
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(600)) {
    }
    done = true;
  });
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return done.load(); }, 100));
  worker.join();
  EXPECT_FALSE(kvtest::WaitUntilHoldingClock([] { return false; }, 100));
}

TEST(WaitUntil, HoldingTheClockLeavesAVirtualClockAlone) {
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  const ULONGLONG start = plat::clock::NowMs();
  EXPECT_FALSE(kvtest::WaitUntilHoldingClock([] { return false; }, 100));
  EXPECT_EQ(plat::clock::NowMs(), start);
}

TEST(RunAdvancing, ACallThatWaitsOutADeviceTimeOutReturns) {
  kvtest::TempDevice device;
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(never, nullptr);
  const ULONGLONG start = plat::clock::NowMs();
  EXPECT_EQ(kvtest::RunAdvancing([&] { return WaitForSingleObject(never, 30000); }), DWORD(WAIT_TIMEOUT));
  EXPECT_TRUE(plat::clock::IsVirtual());
  EXPECT_GE(plat::clock::NowMs() - start, 30000u);
  CloseHandle(never);
}

// The call's 100-ms wait for a thread of this process that first needs 300 ms of processor
// time: the clock holds while that thread works, as it would for a thread of another process.
TEST(RunAdvancing, TheClockHoldsWhileAThreadOfTheCallWorks) {
  kvtest::TempDevice device;
  const DWORD missed = kvtest::RunAdvancing(
      [] {
        return DWORD(WaitsForItsWorker([] {
          const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
          while (std::chrono::steady_clock::now() < until) {
          }
        }));
      },
      1000);
  EXPECT_EQ(missed, 0u) << "the call's 100 ms passed while its worker was at work";
}

// A call that sleeps while the device rests gets to the sleep's end at once, not a step past it.
TEST(RunAdvancing, ASleepOfTheCallEndsAtItsOwnEnd) {
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  const ULONGLONG start = plat::clock::NowMs();
  kvtest::RunAdvancing(
      [] {
        Sleep(3000);
        return DWORD(0);
      },
      10000);
  EXPECT_EQ(plat::clock::NowMs() - start, 3000u);
}

// A program run to completion: its exit status (128+signal when killed, -1 when it does not
// start), its standard output with or without its standard error, a name looked for on PATH.
TEST(RunProgram, AnswersTheStatusAndTheOutputAsTheRunAsks) {
  using kvtest::ErrorStream;
  const struct {
    const char* what;
    const char* script;
    ErrorStream errors;
    int code;
    const char* output;
  } cases[] = {
      {"both streams in the order written", "echo out; echo err >&2; echo more; exit 3", ErrorStream::Output, 3,
       "out\nerr\nmore\n"},
      {"errors to the test's own", "echo out; echo err >&2", ErrorStream::Own, 0, "out\n"},
      {"errors discarded", "echo out; echo err >&2; exit 1", ErrorStream::Discarded, 1, "out\n"},
      {"killed by a signal", "echo before; kill -TERM $$; echo after", ErrorStream::Output, 128 + SIGTERM,
       "before\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const kvtest::ProgramRun run = kvtest::RunProgram("sh", {"-c", c.script}, c.errors);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.output, c.output);
  }
  const kvtest::ProgramRun missing = kvtest::RunProgram("/nonexistent/kv-no-program", {"x"});
  EXPECT_EQ(missing.code, -1);
  EXPECT_EQ(missing.output, "");
}

TEST(Host, StartsReadyStopsCleanlyAndAnswersForItsDrivers) {
  kvtest::TempDevice device;
  kvtest::Host host;
  kvtest::HostOptions options;
  options.entries = {{u"Drivers\\BuiltIn\\KvTest", u"KvTestDrv.dll", u"TST", 1, 20, {}}};
  std::string error;
  ASSERT_TRUE(host.Start(options, &error)) << error;
  EXPECT_TRUE(plat::clock::IsVirtual());
  EXPECT_TRUE(host.running());
  EXPECT_GT(host.pid(), 0);
  EXPECT_TRUE(host.Loaded("TST1:"));
  EXPECT_FALSE(host.Loaded("TST2:"));
  HANDLE h = CreateFileW(u"TST1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  // The entry's values are in the registry as written.
  DWORD type = 0;
  std::vector<BYTE> bytes;
  ASSERT_TRUE(ReadValue(u"Drivers\\BuiltIn\\KvTest", u"Order", &type, &bytes));
  EXPECT_EQ(bytes, (std::vector<BYTE>{20, 0, 0, 0}));
  const pid_t pid = host.pid();
  EXPECT_TRUE(host.Stop());
  EXPECT_FALSE(host.running());
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_TRUE(host.Stop());  // none runs
}

TEST(Host, AProgramThatEndsAtStartIsReportedWithItsLog) {
  kvtest::TempDevice device;
  kvtest::Host host;
  kvtest::HostOptions options;
  options.program = "kvdevice";  // without a command it prints its usage and ends
  options.clock = kvtest::ClockMode::Real;
  std::string error;
  EXPECT_FALSE(host.Start(options, &error));
  EXPECT_NE(error.find("ended at start"), std::string::npos) << error;
  EXPECT_FALSE(host.running());
  EXPECT_FALSE(plat::clock::IsVirtual());
}

// A test program that starts Xvfb and dies without stopping it (killed, or crashed): the
// server's display, process and Xauthority file go in the file args[0] first.
KV_CHILD(xvfb_then_killed) {
  static kvtest::Xvfb xvfb;
  if (args.empty() || !xvfb.Start()) return 2;
  std::ofstream(args[0]) << xvfb.display() << " " << xvfb.pid() << " " << xvfb.authority() << "\n";
  ::kill(getpid(), SIGKILL);
  return 3;
}

TEST(Xvfb, TheServerEndsWithTheProcessThatStartedIt) {
  if (!kvtest::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb)";
  kvtest::TempDevice device;
  const std::string file = (device.root() / "display").string();
  // The orphaned server comes to this process (not to init), to be waited for here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto child = kvtest::StartChild("xvfb_then_killed", {file});
  const int status = child.waitFor(30000);
  std::string display, authority;
  pid_t server = 0;
  std::ifstream(file) >> display >> server >> authority;
  // The killed program left its Xauthority file and folder behind.
  if (!authority.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(authority).parent_path(), ec);
  }
  // The server ends once its starter is gone (a real-time bound: it is a process of the
  // host, not of the device).
  const bool gone = server > 0 && kvtest::WaitUntilHoldingClock([&] { return waitpid(server, nullptr, WNOHANG) == server; }, 20000);
  if (server > 0 && !gone) {
    ::kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(status, 128 + SIGKILL);
  ASSERT_GT(server, 0) << "no server was started (" << display << ")";
  EXPECT_TRUE(gone) << "Xvfb on " << display << " outlived the process that started it";
}

// A client of the display as any X program opens it, with XAUTHORITY set to args[1] (empty:
// no X authority at all): 0 when the server admits it, 3 when it does not.
KV_CHILD(x_client) {
  if (args.size() != 2) return 2;
  ::setenv("XAUTHORITY", args[1].c_str(), 1);
  return kvtest::PlainClientAdmitted(args[0]) ? 0 : 3;
}

// The test's server admits the holders of its cookie alone: a client without it is refused,
// one with it (another process, with XAUTHORITY) let in. The cookie lies in a folder and a
// file of the owner's alone, is new at every start and goes with the server.
TEST(Xvfb, TheServerAdmitsOnlyTheHoldersOfItsCookie) {
  if (!kvtest::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb)";
  kvtest::Xvfb xvfb;
  std::string before;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_TRUE(xvfb.Start()) << xvfb.error();
    const std::string authority = xvfb.authority();
    struct stat file {}, folder {};
    ASSERT_EQ(::lstat(authority.c_str(), &file), 0);
    ASSERT_EQ(::lstat(std::filesystem::path(authority).parent_path().c_str(), &folder), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    std::ifstream in(authority, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(bytes, before) << "a new start kept the cookie";
    before = bytes;
    EXPECT_EQ(kvtest::RunChild("x_client", {xvfb.display(), ""}), 3) << "a client without the cookie is let in";
    EXPECT_EQ(kvtest::RunChild("x_client", {xvfb.display(), authority}), 0);
    kvtest::XClient x;
    EXPECT_TRUE(x.Connect(xvfb)) << x.error();
    x.Close();
    xvfb.Stop();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(authority).parent_path()));
    EXPECT_EQ(xvfb.authority(), "");
  }
}

}  // namespace
