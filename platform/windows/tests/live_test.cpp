// The live window under Xvfb: the sample dialog shown in an X11 window, tapped and typed
// into through X events, which reach the program as the test driver's actions.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo.h>

#include <algorithm>
#include <filesystem>

#include "plat/gcc_false_positive.h"
#include "plat/metrics.h"
#include "sample_dialog.h"
#include "win_fixture.h"
// After GoogleTest, whose names the X headers' macros (None, True, ...) would hit.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// clang-format on

extern char** environ;

using namespace wtest;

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

class LiveTest : public WinTest {
 protected:
  void TearDown() override {
    kvwin::StopLiveWindows();
    if (program_) {
      if (IsWindow(dlg_)) PostMessageW(dlg_, WM_COMMAND, IDCANCEL, 0);
      program_->Join();
    }
    if (x_) XCloseDisplay(x_);
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
    WinTest::TearDown();
  }
  // Starts Xvfb on a display of its own; false when it does not come up.
  bool StartXvfb() {
    for (int n = 100 + getpid() % 300, tries = 0; tries < 20; ++n, ++tries) {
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
      int rc = posix_spawnp(&xvfb_, "Xvfb", &fa, nullptr, argv.data(), environ);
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
  unsigned long XPixel(Window w, int x, int y) {
    XImage* img = XGetImage(x_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return ~0ul;
    unsigned long v = XGetPixel(img, 0, 0) & 0xFFFFFF;
    XDestroyImage(img);
    return v;
  }
  // A control's centre in the X window, below the caption bar drawn above the dialog.
  POINT Centre(int id) {
    RECT r{}, d{};
    GetWindowRect(GetDlgItem(dlg_, id), &r);
    GetWindowRect(dlg_, &d);
    return POINT{(r.left + r.right) / 2 - d.left, (r.top + r.bottom) / 2 - d.top + GetSystemMetrics(SM_CYCAPTION)};
  }
  void XTap(Window w, POINT at, int scale) {
    XEvent ev{};
    ev.xbutton.type = ButtonPress;
    ev.xbutton.display = x_;
    ev.xbutton.window = w;
    ev.xbutton.root = DefaultRootWindow(x_);
    ev.xbutton.x = at.x * scale + scale / 2;
    ev.xbutton.y = at.y * scale + scale / 2;
    ev.xbutton.button = Button1;
    ev.xbutton.same_screen = True;
    XSendEvent(x_, w, False, ButtonPressMask, &ev);
    XFlush(x_);
  }
  void XKey(Window w, KeySym sym) {
    XEvent ev{};
    ev.xkey.type = KeyPress;
    ev.xkey.display = x_;
    ev.xkey.window = w;
    ev.xkey.root = DefaultRootWindow(x_);
    ev.xkey.keycode = XKeysymToKeycode(x_, sym);
    ev.xkey.same_screen = True;
    XSendEvent(x_, w, False, KeyPressMask, &ev);
    XFlush(x_);
  }

  std::string display_;
  pid_t xvfb_ = -1;
  Display* x_ = nullptr;
  std::unique_ptr<sample::Program> program_;
  HWND dlg_ = nullptr;
};

TEST_F(LiveTest, TheSampleDialogIsShownInAnXWindowAndWorkedThroughIt) {
  if (!OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live window is not tested";
  ASSERT_TRUE(StartXvfb()) << "Xvfb did not start";
  program_ = std::make_unique<sample::Program>();
  program_->Start();
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::FindTopLevel(u"Sample") != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  dlg_ = kvwin::FindTopLevel(u"Sample");

  const int scale = 2;
  ASSERT_TRUE(kvwin::StartLiveWindows(display_.c_str(), scale));
  Window w = 0;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (w = kvwin::LiveWindowOf(dlg_)) != 0; }));
  // The X window shows the dialog: the owner-drawn button in red.
  POINT owner = Centre(1042);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return XPixel(w, owner.x * scale, owner.y * scale) == 0xFF0000; }));

  // A tap on the check box in the X window checks it, as the driver's tap does.
  XTap(w, Centre(1010), scale);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(GetDlgItem(dlg_, 1010)).check == BST_CHECKED; }));
  auto cmds = program_->LogOf("cmd 1010");
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "cmd 1010 BN_CLICKED"), cmds.end());

  // Keys typed into the X window reach the focused edit.
  XTap(w, Centre(1001), scale);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Focus() == GetDlgItem(dlg_, 1001); }));
  XKey(w, XK_o);
  XKey(w, XK_k);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(GetDlgItem(dlg_, 1001)).text == u"ok"; }));
  // The picture follows: the pushed-in state shows once the owner button is held down.
  SendMessageW(GetDlgItem(dlg_, 1042), BM_SETSTATE, TRUE, 0);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return XPixel(w, owner.x * scale, owner.y * scale) == 0x0000FF; }));
  SendMessageW(GetDlgItem(dlg_, 1042), BM_SETSTATE, FALSE, 0);
  // The caption bar above the dialog shows the close button once the dialog has one, and a
  // tap on it closes (the sample only records the close here).
  SetWindowLongW(dlg_, GWL_STYLE, GetWindowLongW(dlg_, GWL_STYLE) | WS_SYSMENU);
  const POINT cross{240 - 2 - 11, 2 + 11};
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return XPixel(w, cross.x * scale, cross.y * scale) == 0xFFFFFF; }));
  program_->ignoreClose = true;
  program_->ClearLog();
  XTap(w, cross, scale);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !program_->LogOf("close").empty(); }));
  EXPECT_EQ(program_->LogOf("close"), (std::vector<std::string>{"close 0"}));
  program_->ignoreClose = false;
  // KV_SNAPSHOT_DIR keeps what the X server shows, read back from it.
  if (const char* keep = std::getenv("KV_SNAPSHOT_DIR")) {
    EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return XPixel(w, owner.x * scale, owner.y * scale) == 0xFF0000; }));
    XWindowAttributes a{};
    XGetWindowAttributes(x_, w, &a);
    XImage* img = XGetImage(x_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
    auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
    int stride = cairo_image_surface_get_stride(s) / 4;
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) data[y * stride + x] = static_cast<uint32_t>(XGetPixel(img, x, y));
    cairo_surface_mark_dirty(s);
    cairo_surface_write_to_png(s, (std::filesystem::path(keep) / "live-x11.png").c_str());
    cairo_surface_destroy(s);
    XDestroyImage(img);
  }
}

}  // namespace
