// The live window under Xvfb: the sample dialog shown in an X11 window, tapped and typed
// into through X events, which reach the program as the test driver's actions.
#include <unistd.h>

#include <cairo.h>

#include <algorithm>
#include <filesystem>

#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "plat/metrics.h"
#include "sample_dialog.h"
#include "win_fixture.h"
// X11/keysym.h only names the keys.
#include <X11/keysym.h>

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
    x_.Close();
    xvfb_.Stop();
    WinTest::TearDown();
  }
  // A control's centre in the X window, below the caption bar drawn above the dialog.
  POINT Centre(int id) {
    RECT r{}, d{};
    GetWindowRect(GetDlgItem(dlg_, id), &r);
    GetWindowRect(dlg_, &d);
    return POINT{(r.left + r.right) / 2 - d.left, (r.top + r.bottom) / 2 - d.top + GetSystemMetrics(SM_CYCAPTION)};
  }
  void XTap(kvtest::XWindowId w, POINT at, int scale) {
    x_.Press(w, kvtest::ScaledPixel(at.x, scale), kvtest::ScaledPixel(at.y, scale));
  }

  kvtest::Xvfb xvfb_;
  kvtest::XClient x_;
  std::unique_ptr<sample::Program> program_;
  HWND dlg_ = nullptr;
};

TEST_F(LiveTest, TheSampleDialogIsShownInAnXWindowAndWorkedThroughIt) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live window is not tested";
  ASSERT_TRUE(xvfb_.Start() && x_.Connect(xvfb_.display())) << "Xvfb did not start: " << xvfb_.error();
  program_ = std::make_unique<sample::Program>();
  program_->Start();
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::FindTopLevel(u"Sample") != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  dlg_ = kvwin::FindTopLevel(u"Sample");

  const int scale = 2;
  ASSERT_TRUE(kvwin::StartLiveWindows(xvfb_.display().c_str(), scale));
  const kvtest::XWindowId w = x_.WaitViewable([&] { return kvwin::LiveWindowOf(dlg_); });
  ASSERT_NE(w, 0u);
  // The X window shows the dialog: the owner-drawn button in red.
  POINT owner = Centre(1042);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return x_.Pixel(w, owner.x * scale, owner.y * scale) == 0xFF0000; }));

  // A tap on the check box in the X window checks it, as the driver's tap does.
  XTap(w, Centre(1010), scale);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(GetDlgItem(dlg_, 1010)).check == BST_CHECKED; }));
  auto cmds = program_->LogOf("cmd 1010");
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "cmd 1010 BN_CLICKED"), cmds.end());

  // Keys typed into the X window reach the focused edit.
  XTap(w, Centre(1001), scale);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Focus() == GetDlgItem(dlg_, 1001); }));
  x_.Keys(w, {XK_o, XK_k});
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(GetDlgItem(dlg_, 1001)).text == u"ok"; }));
  // The picture follows: the pushed-in state shows once the owner button is held down.
  SendMessageW(GetDlgItem(dlg_, 1042), BM_SETSTATE, TRUE, 0);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return x_.Pixel(w, owner.x * scale, owner.y * scale) == 0x0000FF; }));
  SendMessageW(GetDlgItem(dlg_, 1042), BM_SETSTATE, FALSE, 0);
  // The caption bar above the dialog shows the close button once the dialog has one, and a
  // tap on it closes (the sample only records the close here).
  SetWindowLongW(dlg_, GWL_STYLE, GetWindowLongW(dlg_, GWL_STYLE) | WS_SYSMENU);
  const POINT cross{240 - 2 - 11, 2 + 11};
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return x_.Pixel(w, cross.x * scale, cross.y * scale) == 0xFFFFFF; }));
  program_->ignoreClose = true;
  program_->ClearLog();
  XTap(w, cross, scale);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !program_->LogOf("close").empty(); }));
  EXPECT_EQ(program_->LogOf("close"), (std::vector<std::string>{"close 0"}));
  program_->ignoreClose = false;
  // The whole window reads back from the X server (the caption bar and the dialog below it,
  // at 2x); KV_SNAPSHOT_DIR keeps it.
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return x_.Pixel(w, owner.x * scale, owner.y * scale) == 0xFF0000; }));
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(x_.Pixels(w, &pixels, &width, &height));
  RECT d{};
  GetWindowRect(dlg_, &d);
  EXPECT_EQ(width, (d.right - d.left) * scale);
  EXPECT_EQ(height, (d.bottom - d.top + GetSystemMetrics(SM_CYCAPTION)) * scale);
  EXPECT_EQ(pixels[size_t(owner.y * scale) * size_t(width) + size_t(owner.x * scale)] & 0xFFFFFF, 0xFF0000u);
  if (const char* keep = std::getenv("KV_SNAPSHOT_DIR")) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
    int stride = cairo_image_surface_get_stride(s) / 4;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) data[y * stride + x] = pixels[size_t(y) * size_t(width) + x];
    cairo_surface_mark_dirty(s);
    cairo_surface_write_to_png(s, (std::filesystem::path(keep) / "live-x11.png").c_str());
    cairo_surface_destroy(s);
  }
}

}  // namespace
