// Processes: starting the device's programs by platform name, process handles, exit codes
// and termination.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "kernel_fixture.h"

using namespace ktest;

// Runs real child processes to check how programs are started, waited for, ended and asked for
// their exit codes. The KV_CHILD bodies run inside a started child and their return value becomes
// its exit code, while the TEST_F bodies act as the parent and compare that code. Where the two
// sides must meet, they share a named event: the parent creates it before starting the child,
// because the child merely opens it.
KV_CHILD(proc_exit) {
  // Tells the parent it runs on the same device, then ends with the code in args[0].
  if (HANDLE ev = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"cp_ready")) SetEvent(ev);
  return args.empty() ? 0 : std::atoi(args[0].c_str());
}

KV_CHILD(proc_args) {
  // Exits 0 when its arguments are exactly "one", "two words", "quo\"te".
  return args == std::vector<std::string>{"one", "two words", "quo\"te"} ? 0 : 1;
}

KV_CHILD(proc_exit_call) {
  // Ends through exit() after the parent let it go.
  HANDLE go = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"go");
  // A missing event or a time-out ends with 3, so the parent's check for 260 fails instead of
  // hanging.
  if (!go || WaitForSingleObject(go, 30000) != WAIT_OBJECT_0) return 3;
  // 260 needs more than the eight bits a host wait status keeps (260 & 0xFF is 4), so a shortened
  // code shows.
  std::exit(260);
}

KV_CHILD(proc_linger) {
  Sleep(INFINITE);
  return 0;
}

KV_CHILD(proc_terminate_self) {
  TerminateProcess(GetCurrentProcess(), 33);
  // Reached only if TerminateProcess returns, which turns the expected 33 into 1.
  return 1;
}

TEST_F(KernelTest, CreateProcessStartsProgramByPlatformName) {
  Owned ready(CreateEventW(nullptr, TRUE, FALSE, u"cp_ready"));
  // The program is named separately here, so the command line starts straight with the arguments;
  // with a null name its first word is the program.
  std::u16string cmd = u"--kv-child=proc_exit 7";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(u"\\Windows\\PLAT_KERNEL_TESTS.exe", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, nullptr, &pi))
      << GetLastError();
  Owned hp(pi.hProcess), ht(pi.hThread);
  EXPECT_NE(pi.dwProcessId, 0u);
  EXPECT_EQ(pi.dwThreadId, pi.dwProcessId);
  EXPECT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);  // same device
  EXPECT_EQ(WaitForSingleObject(hp, 30000), WAIT_OBJECT_0);
  // No time is allowed: once the process handle is signalled, its main thread's handle must be
  // too.
  EXPECT_EQ(WaitForSingleObject(ht, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(hp, &code));
  EXPECT_EQ(code, 7u);
  ASSERT_TRUE(GetExitCodeThread(ht, &code));
  EXPECT_EQ(code, 7u);
}

TEST_F(KernelTest, CreateProcessFromCommandLineSplitsArguments) {
  // After C++ unescaping the tail reads one "two words" quo\"te: plain quotes group words and a
  // backslash keeps a quote, giving three arguments.
  std::u16string cmd = u"plat_kernel_tests --kv-child=proc_args one \"two words\" quo\\\"te";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  Owned hp(pi.hProcess), ht(pi.hThread);
  ASSERT_EQ(WaitForSingleObject(hp, 30000), WAIT_OBJECT_0);
  // The call below is unchecked, so a start value of 99 keeps its failure from passing as exit
  // code 0.
  DWORD code = 99;
  GetExitCodeProcess(hp, &code);
  EXPECT_EQ(code, 0u);
}

TEST_F(KernelTest, CreateProcessErrors) {
  PROCESS_INFORMATION pi{};
  SetLastError(0);
  EXPECT_FALSE(CreateProcessW(u"nohelp.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CreateProcessW(u"..\\..\\bin\\sh", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CreateProcessW(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // This name starts a program when given without the flag, so the refusal comes from
  // CREATE_SUSPENDED.
  EXPECT_FALSE(CreateProcessW(u"plat_kernel_tests", nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                              nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST_F(KernelTest, OpenProcessWaitsForAnyProcessAndReadsItsExitCode) {
  Owned go(CreateEventW(nullptr, TRUE, FALSE, u"go"));
  kvtest::Child child = kvtest::StartChild("proc_exit_call");
  Owned hp(OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(child.pid())));
  ASSERT_NE(hp.get(), nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(hp, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(hp, 0), WAIT_TIMEOUT);
  Owned ev(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // ev is never set, so only the process at index 1 can end the wait, giving WAIT_OBJECT_0 + 1.
  HANDLE hs[2] = {ev, hp};
  DWORD r = 0;
  std::thread t([&] { r = WaitForMultipleObjects(2, hs, FALSE, 30000); });
  // The child is let go only once the thread is waiting on hp, so its end has to wake a blocked
  // wait.
  ASSERT_TRUE(WaitersReach(hp, 1));
  SetEvent(go);
  t.join();
  EXPECT_EQ(r, WAIT_OBJECT_0 + 1);
  ASSERT_TRUE(GetExitCodeProcess(hp, &code));
  EXPECT_EQ(code, 260u);  // the full code given to exit()
  EXPECT_EQ(child.wait(), 260 & 0xFF);
}

TEST_F(KernelTest, TerminateProcessEndsItWithTheCode) {
  kvtest::Child child = kvtest::StartChild("proc_linger");
  Owned hp(OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(child.pid())));
  ASSERT_NE(hp.get(), nullptr);
  ASSERT_TRUE(TerminateProcess(hp, 1234));
  EXPECT_EQ(WaitForSingleObject(hp, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(hp, &code);
  EXPECT_EQ(code, 1234u);
  // The host sees a kill by signal, 128 + 9 = 137, so 1234 cannot have come from the wait status.
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(hp, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(KernelTest, TerminateCurrentProcess) { EXPECT_EQ(kvtest::RunChild("proc_terminate_self"), 33); }

// The process id is kept after its first look-up: a forked child must see its own.
TEST_F(KernelTest, ProcessIdOfAForkedChildIsItsOwn) {
  // Looked up before the fork so that the child inherits an id already kept.
  const DWORD parent = GetCurrentProcessId();
  ASSERT_EQ(parent, static_cast<DWORD>(::getpid()));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const DWORD own = GetCurrentProcessId();
    // _exit skips the exit handlers and buffered output copied from the test process.
    _exit(own == static_cast<DWORD>(::getpid()) && own != parent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(GetCurrentProcessId(), parent);
}

TEST_F(KernelTest, ProcessIdsAndBadArguments) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
  EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(::gettid()));
  SetLastError(0);
  // Far above the largest process id Linux hands out, yet still positive as a pid_t.
  EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, 0x7FFFFFF0u), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A valid handle of the wrong kind must be refused just like a bad one.
  Owned ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_FALSE(GetExitCodeProcess(ev, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(TerminateProcess(ev, 0));
}
