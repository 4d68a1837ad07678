// WYLaunch as its own process on a device that kvdevice made and started, as a person runs it:
// the device stopped with "kvdevice stop" under the running launcher (both hosts and the
// keeping end) and started again with "kvdevice start". While the device is gone the icon shows
// the unreadable picture; once the station is connected again the same launcher shows the
// connected picture again, as a launcher started afresh would. On the virtual clock, which only
// this test moves.
#include <gtest/gtest.h>

#include <vector>

#include "device_restart.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "plat/windows.h"
#include "wylaunch/wylaunch.h"

namespace launchtest {
namespace {

class LauncherThroughDeviceRestart : public kvappstest::DeviceRestartTest {
 protected:
  void EndTestParts() override { kvwin::EndThreadWindows(); }

  // The picture of the launcher process's icon (empty while it has none).
  std::vector<DWORD> LauncherPicture() const {
    for (const auto& t : kvwin::TrayIcons())
      if (t.pid == program_.dwProcessId) return t.picture;
    return {};
  }
  // The launcher's pictures as its icon shows them: made by an icon of this process.
  static std::vector<DWORD> Picture(int picture) {
    HWND owner = CreateWindowExW(0, u"STATIC", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    std::vector<DWORD> out;
    {
      wylaunch::CTrayIcon icon(owner, GetModuleHandleW(nullptr));
      if (icon.Add(picture))
        for (const auto& t : kvwin::TrayIcons())
          if (t.pid == GetCurrentProcessId()) out = t.picture;
    }
    DestroyWindow(owner);
    return out;
  }
};

TEST_F(LauncherThroughDeviceRestart, TheRunningLauncherShowsTheConnectionAgain) {
  const std::vector<DWORD> connected = Picture(5), unreadable = Picture(wylaunch::kPictureUnreadable);
  ASSERT_FALSE(connected.empty());
  ASSERT_FALSE(unreadable.empty());
  ASSERT_NE(connected, unreadable);
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(CreateProcessW(u"WYLaunch.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &program_));
  ASSERT_TRUE(kvtest::WaitUntil([&] { return LauncherPicture() == connected; })) << "connected before the stop";

  ASSERT_NO_FATAL_FAILURE(StopDevice());
  EXPECT_TRUE(kvtest::WaitUntil([&] { return LauncherPicture() == unreadable; })) << "the device gone";
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  ASSERT_TRUE(Connect());
  EXPECT_TRUE(kvtest::WaitUntil([&] { return LauncherPicture() == connected; })) << "connected again";
  EXPECT_NE(WaitForSingleObject(program_.hProcess, 0), WAIT_OBJECT_0) << "the same launcher";
}

}  // namespace
}  // namespace launchtest
