// WYStatus with live windows under Xvfb: the list shown in an X window, a page opened by a
// click on its row and closed by a click on the back button, both through X events.
#include <unistd.h>

#include "kvtest/xvfb.h"
#include "status_fixture.h"

// After GoogleTest, whose names the X headers' macros (None, True, ...) would hit.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

namespace statustest {
namespace {

class StatusLiveTest : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::UseClock(kvtest::ClockMode::Virtual); }
  void TearDown() override {
    kvwin::StopLiveWindows();
    program_.Stop();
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
  POINT InMain(HWND control, RECT part) {
    RECT c{}, m{};
    GetWindowRect(control, &c);
    GetWindowRect(program_.main(), &m);
    return POINT{c.left - m.left + (part.left + part.right) / 2, c.top - m.top + (part.top + part.bottom) / 2};
  }

  kvtest::TempDevice device_;
  StatusProgram program_;
  std::string display_;
  kvtest::Xvfb xvfb_;
  Display* x_ = nullptr;
};

TEST_F(StatusLiveTest, APageOpenedAndClosedByClicks) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live windows are not tested";
  ASSERT_TRUE(StartXvfb()) << "Xvfb did not start: " << xvfb_.error();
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
