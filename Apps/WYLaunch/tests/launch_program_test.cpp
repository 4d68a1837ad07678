// The WYLaunch program as its own process on a device with the core service: the disabled
// check, the configuration library's item 11, the policy watcher, the single instance, the
// versions record, and the networking pop-up of another process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "plat/device.h"
#include "plat/time.h"
#include "plat/dialogs.h"
#include "plat/kernel.h"
#include "plat/registry.h"
#include "plat/threads.h"
#include "program_process.h"
#include "wylaunch/wylaunch.h"

namespace {

class LaunchProgramTest : public kvappstest::ProgramProcessTest {
 protected:
  LaunchProgramTest() : ProgramProcessTest(u"WYLaunch") {}
  void SetUp() override {
    ProgramProcessTest::SetUp();
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\KovaneTest\\hcqapi32");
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
  static void SetItem11(DWORD value) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\KovaneTest\\hcqapi32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    &disposition);
    RegSetValueExW(key, u"Item11", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
};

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
  ExpectEndsOnceDisabled(runs.hProcess);
}

// A second start pops up the first one's menu and ends with 0; the policy event set while
// the first runs ends it with 0 (not the still-active code) and takes its icon away. The
// versions record holds the file version.
TEST_F(LaunchProgramTest, SecondInstancePolicyAndVersionRecord) {
  const PROCESS_INFORMATION first = Start();
  ASSERT_NE(LauncherOf(first.dwProcessId), nullptr);
  EXPECT_FALSE(HasWindow(first.dwProcessId, u"Menu"));
  ExpectSecondStartEnds(first.hProcess);
  EXPECT_TRUE(kvtest::WaitUntil([&] { return HasWindow(first.dwProcessId, u"Menu"); }, 5000));
  ExpectVersionRecord();

  ExpectEndsOnceDisabled(first.hProcess);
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
    // The clock moves only while the launcher rests, so a slow launcher never misses its tick;
    // a box that stays is watched through two ticks.
    const ULONGLONG shown = plat::clock::NowMs();
    const bool closed = kvtest::WaitUntilResting([&] { return answer.load() == IDOK; },
                                                 static_cast<int>(launcher.dwProcessId), c.closed ? 20000 : 4100);
    EXPECT_EQ(closed, c.closed);
    if (closed) {
      EXPECT_LE(plat::clock::NowMs() - shown, 3000u) << "closed at the launcher's next 2-second tick";
    }
    if (!closed) kvwin::AnswerMessageBox(IDOK);
    popup.join();
    ExpectEndsOnceDisabled(launcher.hProcess);
    Enable();
  }
  plat::SetDeviceSetting("PlatformType", "PocketPC");
}

}  // namespace
