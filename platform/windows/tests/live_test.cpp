// The live window under Xvfb: the sample dialog shown in an X11 window, tapped and typed
// into through X events, which reach the program as the test driver's actions.
#include <unistd.h>

#include <cairo.h>

#include <algorithm>
#include <filesystem>

#include "kvtest/xvfb.h"
#include "plat/metrics.h"
#include "sample_dialog.h"
#include "win_fixture.h"
// After GoogleTest, whose names the X headers' macros (None, True, ...) would hit.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// clang-format on

using namespace wtest;

namespace {

class LiveTest : public WinTest {
 protected:
  void TearDown() override {
    kvwin::StopLiveWindows();
    if (program_) {
      if (IsWindow(dlg_)) PostMessageW(dlg_, WM_COMMAND, IDCANCEL, 0);
      program_->Join();
    }
    if (x_) XCloseDisplay(x_);
    xvfb_.Stop();
    WinTest::TearDown();
  }
  // Starts Xvfb and connects to it; false when it does not come up.
  bool StartXvfb() {
    if (!xvfb_.Start()) return false;
    display_ = xvfb_.display();
    return (x_ = XOpenDisplay(display_.c_str())) != nullptr;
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
  kvtest::Xvfb xvfb_;
  Display* x_ = nullptr;
  std::unique_ptr<sample::Program> program_;
  HWND dlg_ = nullptr;
};

TEST_F(LiveTest, TheSampleDialogIsShownInAnXWindowAndWorkedThroughIt) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live window is not tested";
  ASSERT_TRUE(StartXvfb()) << "Xvfb did not start: " << xvfb_.error();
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
