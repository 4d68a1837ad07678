// WYLaunch with live windows under Xvfb: the task bar and the launcher in this process, its
// tray icon clicked in the task bar's X window opens the menu shown in an X window of its own,
// and Exit clicked there ends it.
#include <unistd.h>

#include "kvtest/xvfb.h"
#include "kvwin/shell.h"
#include "launch_fixture.h"

// After GoogleTest, whose names the X headers' macros (None, True, ...) would hit.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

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
    if (x_) XCloseDisplay(x_);
    xvfb_.Stop();
  }
  // Starts Xvfb and connects to it; false when it does not come up.
  bool StartXvfb() {
    if (!xvfb_.Start()) return false;
    display_ = xvfb_.display();
    return (x_ = XOpenDisplay(display_.c_str())) != nullptr;
  }
  // A click (button down and up) at a point of the main dialog, in the X window.
  void XClick(Window w, POINT at, int scale) {
    for (int type : {ButtonPress, ButtonRelease}) {
      XEvent ev{};
      ev.xbutton.type = type;
      ev.xbutton.display = x_;
      ev.xbutton.window = w;
      ev.xbutton.root = DefaultRootWindow(x_);
      ev.xbutton.x = at.x * scale + scale / 2;
      ev.xbutton.y = at.y * scale + scale / 2;
      ev.xbutton.button = Button1;
      ev.xbutton.same_screen = True;
      XSendEvent(x_, w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
    }
    XFlush(x_);
  }

  kvtest::TempDevice device_;
  LaunchProgram program_;
  std::thread taskBar_;
  std::string display_;
  kvtest::Xvfb xvfb_;
  Display* x_ = nullptr;
};

TEST_F(LaunchLiveTest, TrayIconClickedOpensTheMenu) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live windows are not tested";
  ASSERT_TRUE(StartXvfb()) << "Xvfb did not start: " << xvfb_.error();
  taskBar_ = std::thread([] { kvwin::shell::RunTaskBar(); });
  ASSERT_TRUE(kvtest::WaitUntil([] { return FindWindowW(u"HHTaskBar", nullptr) != nullptr; }, 10000));
  HWND bar = FindWindowW(u"HHTaskBar", nullptr);
  ASSERT_NE(program_.Start(), nullptr);
  const int scale = 2;
  ASSERT_TRUE(kvwin::StartLiveWindows(display_.c_str(), scale));
  Window barWindow = 0;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (barWindow = kvwin::LiveWindowOf(bar)) != 0; }));
  RECT icon{};
  ASSERT_TRUE(kvwin::shell::TaskBarIconRect(bar, 0, &icon));
  XClick(barWindow, POINT{(icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2}, scale);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::MenuWindow() != nullptr; }));
  HWND menu = kvwin::MenuWindow();
  Window menuWindow = 0;
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (menuWindow = kvwin::LiveWindowOf(menu)) != 0; }));
  // Exit, the menu's last item, clicked in the menu's X window.
  RECT mr{};
  GetWindowRect(menu, &mr);
  XClick(menuWindow, POINT{(mr.right - mr.left) / 2, mr.bottom - mr.top - 4}, scale);
  EXPECT_EQ(program_.Join(), 0);
  EXPECT_TRUE(kvwin::TrayIcons().empty());
}

}  // namespace
}  // namespace launchtest
