// CertKeeper in live windows under Xvfb: a PAC file imported by taps and typing sent as X
// events, which reach the program as the test driver's actions.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "ck_fixture.h"
#include "kvtest/wait.h"
#include "plat/gcc_false_positive.h"
#include "plat/metrics.h"
#include "pac_file_gen.h"
// After GoogleTest, whose names the X headers' macros (None, True, ...) would hit.
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on

extern char** environ;

namespace {

using namespace cktest;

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

class LiveTest : public CertKeeperTest {
 protected:
  void TearDown() override {
    kvwin::StopLiveWindows();
    program_.reset();
    if (x_) XCloseDisplay(x_);
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
    CertKeeperTest::TearDown();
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
  // The live X window of a top-level window, once drawn.
  Window Live(HWND top) {
    Window w = 0;
    kvtest::WaitUntilHoldingClock([&] { return (w = kvwin::LiveWindowOf(top)) != 0; });
    // Events sent before the X server has mapped the window are lost: wait until it shows.
    kvtest::WaitUntilHoldingClock([&] {
      XWindowAttributes a{};
      return w != 0 && XGetWindowAttributes(x_, w, &a) && a.map_state == IsViewable;
    });
    return w;
  }
  // A tap in the X window on the centre of a control of its top-level window.
  void Tap(HWND top, HWND control) {
    RECT r{}, t{};
    GetWindowRect(control, &r);
    GetWindowRect(top, &t);
    // A captioned window's live picture has the caption bar above the window.
    const bool captioned = (static_cast<DWORD>(GetWindowLongW(top, GWL_STYLE)) & WS_CAPTION) == WS_CAPTION;
    const int bar = captioned ? GetSystemMetrics(SM_CYCAPTION) : 0;
    const int x = (r.left + r.right) / 2 - t.left, y = (r.top + r.bottom) / 2 - t.top + bar;
    Window w = Live(top);
    ASSERT_NE(w, 0u);
    XEvent ev{};
    ev.xbutton.type = ButtonPress;
    ev.xbutton.display = x_;
    ev.xbutton.window = w;
    ev.xbutton.root = DefaultRootWindow(x_);
    ev.xbutton.x = x * kScale + kScale / 2;
    ev.xbutton.y = y * kScale + kScale / 2;
    ev.xbutton.button = Button1;
    ev.xbutton.same_screen = True;
    XSendEvent(x_, w, False, ButtonPressMask, &ev);
    XFlush(x_);
  }
  void Keys(HWND top, const std::vector<KeySym>& keys) {
    Window w = Live(top);
    ASSERT_NE(w, 0u);
    for (KeySym sym : keys) {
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
  }

  static constexpr int kScale = 2;
  std::string display_;
  pid_t xvfb_ = -1;
  Display* x_ = nullptr;
  std::unique_ptr<Program> program_;
};

TEST_F(LiveTest, APacFileIsImportedByTapsAndTypingInLiveWindows) {
  if (!OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live windows are not tested";
  pvtest::PacFields f;
  f.aid = pvtest::FromHex("0102");
  f.iid = pvtest::FromText("live");
  f.aidInfo = pvtest::FromText("Live");
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\live.pac", pvtest::SealPacFile(pvtest::PacTlv(f))));
  ASSERT_TRUE(StartXvfb()) << "Xvfb did not start";
  program_ = std::make_unique<Program>(u"I PAC");
  HWND main = WaitForWindow(u"PAC Manager");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(kvwin::StartLiveWindows(display_.c_str(), kScale));

  // Import, the file's name typed into the open-file dialog, Enter.
  Tap(main, GetDlgItem(App().buttonBar, IDC_IMPORT_BUTTON));
  HWND open = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (open = kvwin::OpenDialogWindow()) != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  Keys(open, {XK_l, XK_i, XK_v, XK_e, XK_period, XK_p, XK_a, XK_c});
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock(
      [&] { return kvwin::Read(GetDlgItem(open, 0x480)).text == u"live.pac"; }));
  Keys(open, {XK_Return});
  // The password dialog: the default password applies; a tap on OK.
  HWND pw = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (pw = kvwin::FindTopLevel(u"Import PAC")) != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_EQ(kvwin::Read(GetDlgItem(pw, IDC_PASSWORD)).text, u"Using Default");
  Tap(pw, GetDlgItem(pw, IDOK));
  // The result's box, answered with a tap on OK.
  HWND box = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (box = kvwin::MessageBoxWindow()) != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_EQ(kvwin::MessageBoxText(box), u"Imported PAC:\nA-ID: Live [0102]\nI-ID: live");
  Tap(box, GetDlgItem(box, IDOK));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::MessageBoxWindow() == nullptr; }));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(PacTree()).tree.size() == 2; }));
  EXPECT_EQ(kvwin::Read(PacTree()).tree[0].text, u"Live [0102]");
  EXPECT_EQ(Pacs().size(), 1u);
  kvwin::StopLiveWindows();
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(program_->WaitEnded());
}

}  // namespace
