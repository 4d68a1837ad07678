// The WYLaunch program as its own process on a device with the core service: the disabled
// check, the configuration library's item 11, the policy watcher, the single instance, the
// versions record, and the networking pop-up of another process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "kvapps/policy.h"
#include "kvapps/version_key.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "plat/device.h"
#include "plat/dialogs.h"
#include "plat/kernel.h"
#include "plat/registry.h"
#include "plat/threads.h"
#include "wylaunch/wylaunch.h"

namespace {

class LaunchProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    device_ = new kvtest::TempDevice();
    host_ = new wystest::DeviceHost();
    std::string error;
    ok_ = host_->Start(wystest::HostOptions{}, &error);
    error_ = error;
  }
  static void TearDownTestSuite() {
    if (host_) {
      EXPECT_TRUE(host_->Stop());
    }
    delete host_;
    delete device_;
  }
  void SetUp() override {
    ASSERT_TRUE(ok_) << error_;
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\KovaneTest\\hcqapi32");
  }
  void TearDown() override {
    for (auto& pi : started_) {
      if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 9);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    if (policy_) {
      ResetEvent(policy_);
      CloseHandle(policy_);
    }
    kvwin::EndThreadWindows();
  }

  PROCESS_INFORMATION Start() {
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessW(u"WYLaunch.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    started_.push_back(pi);
    return pi;
  }
  static long ExitCode(HANDLE process, int timeoutMs = 20000) {
    if (!kvtest::WaitUntil([&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, timeoutMs)) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<long>(code);
  }
  // The launcher's window (class and title) of a process, once it has put its icon up.
  static HWND LauncherOf(DWORD pid) {
    HWND found = nullptr;
    kvtest::WaitUntil([&] {
      for (const auto& t : kvwin::TrayIcons())
        if (t.pid == pid) found = t.owner;
      return found != nullptr;
    }, 20000);
    return found;
  }
  static bool HasIcon(DWORD pid) {
    for (const auto& t : kvwin::TrayIcons())
      if (t.pid == pid) return true;
    return false;
  }
  static bool HasWindow(DWORD pid, const std::u16string& cls) {
    for (const auto& w : kvwin::DeviceWindows())
      if (w.pid == pid && w.cls == cls) return true;
    return false;
  }
  void Disable() {
    policy_ = CreateEventW(nullptr, TRUE, FALSE, kvapps::kPolicyEventName);
    ASSERT_NE(policy_, nullptr);
    SetEvent(policy_);
  }
  static void SetItem11(DWORD value) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\KovaneTest\\hcqapi32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    &disposition);
    RegSetValueExW(key, u"Item11", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }

  static kvtest::TempDevice* device_;
  static wystest::DeviceHost* host_;
  static bool ok_;
  static std::string error_;
  std::vector<PROCESS_INFORMATION> started_;
  HANDLE policy_ = nullptr;
};
kvtest::TempDevice* LaunchProgramTest::device_ = nullptr;
wystest::DeviceHost* LaunchProgramTest::host_ = nullptr;
bool LaunchProgramTest::ok_ = false;
std::string LaunchProgramTest::error_;

TEST_F(LaunchProgramTest, DisabledBeforeStartEndsWithoutAWindow) {
  Disable();
  const PROCESS_INFORMATION pi = Start();
  EXPECT_EQ(ExitCode(pi.hProcess), 0);
  EXPECT_FALSE(HasIcon(pi.dwProcessId));
  EXPECT_EQ(FindWindowW(wylaunch::kLauncherClass, nullptr), nullptr);
}

TEST_F(LaunchProgramTest, ConfigurationItem11) {
  SetItem11(0);
  const PROCESS_INFORMATION kept = Start();
  EXPECT_EQ(ExitCode(kept.hProcess), 0);
  EXPECT_FALSE(HasIcon(kept.dwProcessId));
  SetItem11(1);
  const PROCESS_INFORMATION runs = Start();
  EXPECT_NE(LauncherOf(runs.dwProcessId), nullptr);
  Disable();
  EXPECT_EQ(ExitCode(runs.hProcess, 8000), 0);
}

// A second start pops up the first one's menu and ends with 0; the policy event set while
// the first runs ends it with 0 (not the still-active code) and takes its icon away. The
// versions record holds the file version.
TEST_F(LaunchProgramTest, SecondInstancePolicyAndVersionRecord) {
  const PROCESS_INFORMATION first = Start();
  ASSERT_NE(LauncherOf(first.dwProcessId), nullptr);
  EXPECT_FALSE(HasWindow(first.dwProcessId, u"Menu"));
  const PROCESS_INFORMATION second = Start();
  EXPECT_EQ(ExitCode(second.hProcess), 0);
  EXPECT_TRUE(kvtest::WaitUntil([&] { return HasWindow(first.dwProcessId, u"Menu"); }, 5000));
  EXPECT_EQ(WaitForSingleObject(first.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Ordane Technologies, Inc.\\Versions\\Kovane\\WYLaunch", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  WCHAR value[64] = {};
  DWORD type = 0, size = sizeof value;
  ASSERT_EQ(RegQueryValueExW(key, u"Version", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  WCHAR expected[64] = {};
  ASSERT_EQ(kvapps::GetFileVersionText(u"WYLaunch.exe", expected, 64), 0u);
  EXPECT_EQ(std::u16string(value), std::u16string(expected));

  Disable();
  EXPECT_EQ(ExitCode(first.hProcess, 8000), 0);
  EXPECT_FALSE(HasIcon(first.dwProcessId));
}

// The networking pop-up of another process (a message box of this one, titled as the
// platform's): closed within a 2-second tick, unless it asks "Save Password?". The title
// follows the platform type.
TEST_F(LaunchProgramTest, NetworkingPopUpClosedUnlessItAsksToSaveThePassword) {
  struct Case {
    const char* platform;
    const char16_t* title;
    const char16_t* text;
    bool closed;
  };
  const Case cases[] = {
      {"PocketPC", u"Pocket PC Networking", u"Connecting to the network", true},
      {"PocketPC", u"Pocket PC Networking", u"Save Password?", false},
      {"WINCE", u"Windows CE Networking", u"Connecting to the network", true},
      {"WINCE", u"Pocket PC Networking", u"Connecting to the network", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + (c.closed ? " closed" : " stays"));
    plat::SetDeviceSetting("PlatformType", c.platform);
    const PROCESS_INFORMATION launcher = Start();
    ASSERT_NE(LauncherOf(launcher.dwProcessId), nullptr);
    std::atomic<int> answer{-1};
    std::thread popup([&] {
      answer = MessageBoxW(nullptr, c.text, c.title, MB_OK);
      kvwin::EndThreadWindows();
    });
    ASSERT_TRUE(kvtest::WaitUntil([] { return kvwin::MessageBoxWindow() != nullptr; }, 5000));
    const bool closed = kvtest::WaitUntil([&] { return answer.load() == IDOK; }, 2100);
    EXPECT_EQ(closed, c.closed);
    if (!closed) kvwin::AnswerMessageBox(IDOK);
    popup.join();
    ResetEvent(policy_);
    Disable();
    EXPECT_EQ(ExitCode(launcher.hProcess, 8000), 0);
    ResetEvent(policy_);
    CloseHandle(policy_);
    policy_ = nullptr;
  }
  plat::SetDeviceSetting("PlatformType", "PocketPC");
}

}  // namespace
