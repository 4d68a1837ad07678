// WYStatus with live windows under Xvfb: the list shown in an X window, a page opened by a
// click on its row and closed by a click on the back button, both through X events.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "plat/gcc_false_positive.h"
#include "status_fixture.h"

// After GoogleTest, whose names the X headers' macros (None, True, ...) would hit.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

extern char** environ;

namespace statustest {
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

class StatusLiveTest : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::UseClock(kvtest::ClockMode::Virtual); }
  void TearDown() override {
    kvwin::StopLiveWindows();
    program_.Stop();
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
  POINT InMain(HWND control, RECT part) {
    RECT c{}, m{};
    GetWindowRect(control, &c);
    GetWindowRect(program_.main(), &m);
    return POINT{c.left - m.left + (part.left + part.right) / 2, c.top - m.top + (part.top + part.bottom) / 2};
  }

  kvtest::TempDevice device_;
  StatusProgram program_;
  std::string display_;
  pid_t xvfb_ = -1;
  Display* x_ = nullptr;
};

TEST_F(StatusLiveTest, APageOpenedAndClosedByClicks) {
  if (!OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live windows are not tested";
  ASSERT_TRUE(StartXvfb()) << "Xvfb did not start";
  ASSERT_NE(program_.Start(), nullptr);
  const int scale = 2;
  ASSERT_TRUE(kvwin::StartLiveWindows(display_.c_str(), scale));
  Window w = 0;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (w = kvwin::LiveWindowOf(program_.main())) != 0; }));
  HWND list = GetDlgItem(program_.main(), IDC_PAGE_LIST);
  RECT row{};
  row.left = LVIR_LABEL;
  SendMessageW(list, LVM_GETITEMRECT, 4, reinterpret_cast<LPARAM>(&row));
  XClick(w, InMain(list, row), scale);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return PageFrameSliding() || wystatus::FrameHost().frame->currentRow == 4; }));
  kvwin::AdvanceClock(100);
  EXPECT_EQ(wystatus::FrameHost().frame->currentRow, 4);
  EXPECT_EQ(kvwin::Read(GetDlgItem(program_.main(), IDC_PAGE_TITLE)).text, u"5) Versions");
  HWND back = GetDlgItem(program_.main(), IDC_PAGE_BACK);
  RECT all{};
  GetClientRect(back, &all);
  XClick(w, InMain(back, all), scale);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return PageFrameSliding() || wystatus::FrameHost().frame->currentRow == -1; }));
  kvwin::AdvanceClock(100);
  EXPECT_EQ(wystatus::FrameHost().frame->currentRow, -1);
  EXPECT_TRUE(kvwin::Read(list).visible);
}

}  // namespace
}  // namespace statustest
