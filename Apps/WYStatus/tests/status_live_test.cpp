// WYStatus with live windows under Xvfb: the list shown in an X window, a page opened by a
// click on its row and closed by a click on the back button, both through X events.
#include <unistd.h>

#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "status_fixture.h"

namespace statustest {
namespace {

class StatusLiveTest : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::UseClock(kvtest::ClockMode::Virtual); }
  void TearDown() override {
    kvwin::StopLiveWindows();
    program_.Stop();
    kvwin::EndThreadWindows();
    x_.Close();
    xvfb_.Stop();
  }
  // A click (button down and up) at a point of the main dialog, in the X window.
  void XClick(kvtest::XWindowId w, POINT at, int scale) {
    x_.Click(w, kvtest::ScaledPixel(at.x, scale), kvtest::ScaledPixel(at.y, scale));
  }
  POINT InMain(HWND control, RECT part) {
    RECT c{}, m{};
    GetWindowRect(control, &c);
    GetWindowRect(program_.main(), &m);
    return POINT{c.left - m.left + (part.left + part.right) / 2, c.top - m.top + (part.top + part.bottom) / 2};
  }

  kvtest::TempDevice device_;
  StatusProgram program_;
  kvtest::Xvfb xvfb_;
  kvtest::XClient x_;
};

TEST_F(StatusLiveTest, APageOpenedAndClosedByClicks) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live windows are not tested";
  ASSERT_TRUE(xvfb_.Start() && x_.Connect(xvfb_)) << "Xvfb did not start: " << xvfb_.error();
  ASSERT_NE(program_.Start(), nullptr);
  const int scale = 2;
  ASSERT_TRUE(kvwin::StartLiveWindows(xvfb_.display().c_str(), scale, xvfb_.authority().c_str()));
  const kvtest::XWindowId w = x_.WaitViewable([&] { return kvwin::LiveWindowOf(program_.main()); });
  ASSERT_NE(w, 0u);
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
