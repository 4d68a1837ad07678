// WYLaunch with live windows under Xvfb: the task bar and the launcher in this process, its
// tray icon clicked in the task bar's X window opens the menu shown in an X window of its own,
// and Exit clicked there ends it.
#include <unistd.h>

#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "kvwin/shell.h"
#include "launch_fixture.h"

namespace launchtest {
namespace {

class LaunchLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    ClearSettings();
    SetDword(wylaunch::kSettingsKey, u"SuppressExitDlg", 1);
  }
  void TearDown() override {
    kvwin::StopLiveWindows();
    program_.Stop();
    if (HWND bar = FindWindowW(u"HHTaskBar", nullptr)) PostMessageW(bar, WM_CLOSE, 0, 0);
    if (taskBar_.joinable()) taskBar_.join();
    kvwin::EndThreadWindows();
    x_.Close();
    xvfb_.Stop();
  }
  // A click (button down and up) at a point of a window, in its X window.
  void XClick(kvtest::XWindowId w, POINT at, int scale) {
    x_.Click(w, kvtest::ScaledPixel(at.x, scale), kvtest::ScaledPixel(at.y, scale));
  }

  kvtest::TempDevice device_;
  LaunchProgram program_;
  std::thread taskBar_;
  kvtest::Xvfb xvfb_;
  kvtest::XClient x_;
};

TEST_F(LaunchLiveTest, TrayIconClickedOpensTheMenu) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live windows are not tested";
  ASSERT_TRUE(xvfb_.Start() && x_.Connect(xvfb_)) << "Xvfb did not start: " << xvfb_.error();
  taskBar_ = std::thread([] { kvwin::shell::RunTaskBar(); });
  ASSERT_TRUE(kvtest::WaitUntil([] { return FindWindowW(u"HHTaskBar", nullptr) != nullptr; }, 10000));
  HWND bar = FindWindowW(u"HHTaskBar", nullptr);
  ASSERT_NE(program_.Start(), nullptr);
  const int scale = 2;
  ASSERT_TRUE(kvwin::StartLiveWindows(xvfb_.display().c_str(), scale, xvfb_.authority().c_str()));
  const kvtest::XWindowId barWindow = x_.WaitViewable([&] { return kvwin::LiveWindowOf(bar); });
  ASSERT_NE(barWindow, 0u);
  RECT icon{};
  ASSERT_TRUE(kvwin::shell::TaskBarIconRect(bar, 0, &icon));
  XClick(barWindow, POINT{(icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2}, scale);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::MenuWindow() != nullptr; }));
  HWND menu = kvwin::MenuWindow();
  const kvtest::XWindowId menuWindow = x_.WaitViewable([&] { return kvwin::LiveWindowOf(menu); });
  EXPECT_NE(menuWindow, 0u);
  // Exit, the menu's last item, clicked in the menu's X window.
  RECT mr{};
  GetWindowRect(menu, &mr);
  XClick(menuWindow, POINT{(mr.right - mr.left) / 2, mr.bottom - mr.top - 4}, scale);
  EXPECT_EQ(program_.Join(), 0);
  EXPECT_TRUE(kvwin::TrayIcons().empty());
}

}  // namespace
}  // namespace launchtest
