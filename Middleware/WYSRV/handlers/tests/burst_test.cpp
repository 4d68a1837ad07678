// A burst of profile writes from one client with the device host and the client on one
// CPU: every write posts to the credential cache, whose thread gets the CPU only between
// calls; no write may fail because that thread lags behind.
#include <gtest/gtest.h>
#include <sched.h>

#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "handler_test_support.h"
#include "wys/service_codes.h"

namespace {

using htest::Api;
using htest::BytesOf;

// Pins every thread of a process to one CPU. False when one could not be pinned.
bool PinProcess(pid_t pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool ok = true;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ok = sched_setaffinity(pid_t(std::atoi(e->d_name)), sizeof set, &set) == 0 && ok;
  }
  closedir(d);
  return ok;
}

// A CPU this process may run on.
int SomeAllowedCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
    if (CPU_ISSET(cpu, &set)) return cpu;
  return -1;
}

class BurstTest : public htest::HandlerTest {
 protected:
  void TearDown() override {
    // Give the test process its CPUs back for the tests that follow.
    if (have_) sched_setaffinity(0, sizeof saved_, &saved_);
    htest::HandlerTest::TearDown();
  }
  cpu_set_t saved_{};
  bool have_ = false;
};

TEST_F(BurstTest, TwoHundredProfileWritesOnOneCpuAllSucceed) {
  ASSERT_NO_FATAL_FAILURE(Start());
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  have_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
  const int cpu = SomeAllowedCpu();
  ASSERT_GE(cpu, 0);
  ASSERT_TRUE(PinProcess(host_.pid(), cpu));
  ASSERT_TRUE(PinProcess(getpid(), cpu));

  // 30 profiles written, then rewritten in turn (the store holds at most 32).
  constexpr int kProfiles = 30;
  constexpr int kWrites = 200;
  std::vector<WYS_Profile> profiles;
  for (int i = 0; i < kProfiles; ++i)
    profiles.push_back(htest::NewProfile(u"Burst " + std::u16string(1, char16_t(u'A' + i)), u"burst"));
  int failed = 0;
  DWORD firstFailure = 0;
  for (int i = 0; i < kWrites; ++i) {
    WYS_Profile& p = profiles[i % kProfiles];
    p.dwLongPreamble = DWORD(i & 1);
    const DWORD status = Api(h, WYS_API_SET_PROFILE, BytesOf(p)).status;
    if (status != 0 && failed++ == 0) firstFailure = status;
  }
  EXPECT_EQ(failed, 0) << "first failure 0x" << std::hex << firstFailure;
  EXPECT_EQ(ProfileList(h).size(), size_t(kProfiles));
}

}  // namespace
