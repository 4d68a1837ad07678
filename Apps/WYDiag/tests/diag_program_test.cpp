// The WYDiag program as its own process on a device with the core service: the disabled
// check at start, the policy watcher closing it, the single instance, and its versions record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kvapps/policy.h"
#include "kvapps/version_key.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "pageframe/pageframe.h"
#include "plat/kernel.h"
#include "plat/registry.h"
#include "plat/threads.h"

namespace {

class DiagProgramTest : public ::testing::Test {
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
  void SetUp() override { ASSERT_TRUE(ok_) << error_; }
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
  }

  HANDLE Start() {
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessW(u"WYDiag.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    started_.push_back(pi);
    return pi.hProcess;
  }
  // The exit code once the process has ended (the clock moving meanwhile), or -1.
  static long ExitCode(HANDLE process, int timeoutMs = 20000) {
    if (!kvtest::WaitUntil([&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, timeoutMs)) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<long>(code);
  }
  // A visible top-level window of the device with this title, or NULL.
  static HWND DeviceWindow(const std::u16string& title) {
    HWND found = nullptr;
    kvtest::WaitUntil([&] {
      for (const auto& w : kvwin::DeviceWindows())
        if (w.visible && w.title == title) found = w.hwnd;
      return found != nullptr;
    }, 20000);
    return found;
  }
  void Disable() {
    policy_ = CreateEventW(nullptr, TRUE, FALSE, kvapps::kPolicyEventName);
    ASSERT_NE(policy_, nullptr);
    SetEvent(policy_);
  }

  static kvtest::TempDevice* device_;
  static wystest::DeviceHost* host_;
  static bool ok_;
  static std::string error_;
  std::vector<PROCESS_INFORMATION> started_;
  HANDLE policy_ = nullptr;
};
kvtest::TempDevice* DiagProgramTest::device_ = nullptr;
wystest::DeviceHost* DiagProgramTest::host_ = nullptr;
bool DiagProgramTest::ok_ = false;
std::string DiagProgramTest::error_;

// Disabled before the start: the box, and the program ends with 0 once it is answered.
TEST_F(DiagProgramTest, DisabledBeforeStartShowsTheBoxAndEnds) {
  Disable();
  HANDLE program = Start();
  HWND box = DeviceWindow(u"Error");
  ASSERT_NE(box, nullptr);
  // The box's texts, read from its own process.
  std::vector<std::u16string> texts;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM p) -> BOOL {
        WCHAR t[256] = {};
        GetWindowTextW(child, t, 256);
        reinterpret_cast<std::vector<std::u16string>*>(p)->push_back(t);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Qorlat has disabled WLAN. Please contact the Administrator"),
            texts.end());
  EXPECT_EQ(FindWindowW(nullptr, u"Wireless Diagnostics"), nullptr);
  ASSERT_TRUE(PostMessageW(box, WM_COMMAND, IDOK, 0));
  EXPECT_EQ(ExitCode(program), 0);
}

// Disabled while running: the program ends at the watcher's next round, with 0, also with a
// page shown.
TEST_F(DiagProgramTest, DisabledWhileRunningEndsTheProgram) {
  HANDLE program = Start();
  HWND main = DeviceWindow(u"Wireless Diagnostics");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(PostMessageW(main, WM_PAGE_SHOW, 0, 0));
  Disable();
  EXPECT_EQ(ExitCode(program, 8000), 0);
}

// A second start brings the first one forward and ends with 0; the first keeps running. The
// versions record holds the program's file version with its NUL in the size.
TEST_F(DiagProgramTest, SecondInstanceAndVersionRecord) {
  HANDLE first = Start();
  HWND main = DeviceWindow(u"Wireless Diagnostics");
  ASSERT_NE(main, nullptr);
  HWND other = CreateWindowExW(0, u"STATIC", u"Other", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
  SetForegroundWindow(other);
  HANDLE second = Start();
  EXPECT_EQ(ExitCode(second), 0);
  EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(GetForegroundWindow(), main);
  DestroyWindow(other);
  kvwin::EndThreadWindows();

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Ordane Technologies, Inc.\\Versions\\Kovane\\WYDiag", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  WCHAR value[64] = {};
  DWORD type = 0, size = sizeof value;
  ASSERT_EQ(RegQueryValueExW(key, u"Version", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  WCHAR expected[64] = {};
  ASSERT_EQ(kvapps::GetFileVersionText(u"WYDiag.exe", expected, 64), 0u);
  EXPECT_EQ(std::u16string(value), std::u16string(expected));
  EXPECT_EQ(size, (std::char_traits<char16_t>::length(expected) + 1) * sizeof(WCHAR));
  ASSERT_TRUE(PostMessageW(main, WM_PAGE_FRAME_CLOSE, 0, 0));
  EXPECT_EQ(ExitCode(first), 0);
}

}  // namespace
