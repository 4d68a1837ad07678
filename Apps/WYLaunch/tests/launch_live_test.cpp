// WYLaunch with live windows under Xvfb: the task bar and the launcher in this process, its
// tray icon clicked in the task bar's X window opens the menu shown in an X window of its own,
// and Exit clicked there ends it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "kvwin/shell.h"
#include "launch_fixture.h"
#include "plat/gcc_false_positive.h"

// After GoogleTest, whose names the X headers' macros (None, True, ...) would hit.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

extern char** environ;

namespace launchtest {
namespace {

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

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
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }
  bool StartXvfb() {
    for (int n = 400 + getpid() % 300, tries = 0; tries < 20; ++n, ++tries) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
      KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: literal joined to a moved string
      display_ = ":" + std::to_string(n);
      KV_GCC_FALSE_POSITIVE_END
      std::vector<std::string> args = {"Xvfb", display_, "-screen", "0", "800x600x24", "-nolisten", "tcp"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
      const int rc = posix_spawnp(&xvfb_, "Xvfb", &fa, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&fa);
      if (rc != 0) return false;
      if (kvtest::WaitUntilHoldingClock([&] { return (x_ = XOpenDisplay(display_.c_str())) != nullptr; }, 10000))
        return true;
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
      xvfb_ = -1;
    }
    return false;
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
  pid_t xvfb_ = -1;
  Display* x_ = nullptr;
};

TEST_F(LaunchLiveTest, TrayIconClickedOpensTheMenu) {
  if (!OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live windows are not tested";
  ASSERT_TRUE(StartXvfb()) << "Xvfb did not start";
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
