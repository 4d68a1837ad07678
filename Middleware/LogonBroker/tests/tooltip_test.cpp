// The tip window on its own thread, made over a window of a thread of the test: the timers
// on the device clock, its size from its text (wrapped words), a tap (which also reaches the
// control under the tip), and suspension.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "logonbroker/tooltip.h"
#include "plat/gdi.h"
#include "plat/metrics.h"
#include "plat/threads.h"
#include "win_fixture.h"

namespace {

// The width and height of a text in the tip's font.
SIZE Extent(const std::u16string& text) {
  HDC dc = GetDC(nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -PWD_TIP_POINTS * GetDeviceCaps(dc, LOGPIXELSY) / 72;
  lf.lfWeight = FW_NORMAL;
  std::memcpy(lf.lfFaceName, u"Tahoma", sizeof(u"Tahoma"));
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE s{};
  GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &s);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return s;
}

class ToolTipTest : public wtest::WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    owner_ = loop_.Run([] {
      return CreateWindowExW(0, u"STATIC", u"owner", WS_POPUP | WS_VISIBLE, 0, 0, 240, 200, nullptr, nullptr, nullptr,
                             nullptr);
    });
    ASSERT_NE(owner_, nullptr);
    // The owner's controls come before its tip, which then lies above them.
    loop_.Run([&] { MakeControls(); });
    tip_ = loop_.Run([&] { return new CToolTipWindow(nullptr, owner_); });
    ASSERT_NE(tip_->Window(), nullptr);
  }
  void TearDown() override {
    loop_.Run([&] {
      delete tip_;
      DestroyWindow(owner_);
    });
    WinTest::TearDown();
  }
  // Where the tip is, in the owner's client coordinates, and whether it shows.
  RECT Place() {
    RECT r{};
    GetWindowRect(tip_->Window(), &r);
    MapWindowPoints(nullptr, owner_, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  bool Visible() { return IsWindowVisible(tip_->Window()) != FALSE; }
  // The owner with the tip over it, for a person to look at (KV_SNAPSHOT_DIR).
  void Snap(const RECT&) {
    if (const char* keep = std::getenv("KV_SNAPSHOT_DIR"); keep && *keep)
      for (int scale : {1, 3})
        kvwin::Snapshot(owner_, scale, std::string(keep) + "/tip-wrapped@" + std::to_string(scale) + "x.png");
  }
  void Show(const std::u16string& text, int x, int y) {
    loop_.Run([&] { tip_->Show(text.c_str(), x, y); });
  }
  virtual void MakeControls() {}

  wtest::LoopThread loop_;
  HWND owner_ = nullptr;
  CToolTipWindow* tip_ = nullptr;
};

// One second after Show the tip shows at its point, sized to its text and 4 borders; three
// seconds later it hides.
TEST_F(ToolTipTest, ShowsAfterOneSecondForThreeSeconds) {
  const std::u16string text = u"Submits the entered credentials.";
  Show(text, 35, 180);
  WCHAR name[64] = {}, cls[64] = {};
  GetWindowTextW(tip_->Window(), name, 64);
  GetClassNameW(tip_->Window(), cls, 64);
  EXPECT_EQ(std::u16string(name), u"KovaneToolTipInstance");
  EXPECT_EQ(std::u16string(cls), u"KovaneToolTip");
  kvwin::AdvanceClock(999);
  EXPECT_FALSE(Visible());
  kvwin::AdvanceClock(1);
  ASSERT_TRUE(Visible());
  const RECT r = Place();
  const SIZE s = Extent(text);
  EXPECT_EQ(r.left, 35);
  EXPECT_EQ(r.top, 180);
  EXPECT_EQ(r.right - r.left, s.cx + 4);
  EXPECT_EQ(r.bottom - r.top, s.cy + 4);
  kvwin::AdvanceClock(2999);
  EXPECT_TRUE(Visible());
  kvwin::AdvanceClock(1);
  EXPECT_FALSE(Visible());
}

// A text wider than the room right of its point is wrapped word by word into lines that fit
// the room; a word wider than the room stands on a line of its own.
TEST_F(ToolTipTest, LongTextsWrapAndAWideWordKeepsItsOwnLine) {
  const int lineHeight = Extent(u"Ag").cy;
  const std::u16string wide = u"Antidisestablishmentarianism";
  // The room right of a point is the owner's width less 2 borders.
  auto room = [](int x) { return 240 - 2 - x; };

  Show(u"Short tip", 10, 10);
  kvwin::AdvanceClock(1000);
  ASSERT_TRUE(Visible());
  RECT r = Place();
  EXPECT_EQ(r.right - r.left, Extent(u"Short tip").cx + 4);
  EXPECT_EQ(r.bottom - r.top, lineHeight + 4) << "one line";

  const std::u16string longText = u"Logs off the current user from all wireless profiles";
  ASSERT_GT(Extent(longText).cx, room(140));
  Show(longText, 140, 10);
  kvwin::AdvanceClock(1000);
  r = Place();
  EXPECT_LE(r.right - r.left - 4, room(140)) << "every line fits the room";
  EXPECT_GE(r.bottom - r.top - 4, 2 * lineHeight);
  EXPECT_EQ((r.bottom - r.top - 4) % lineHeight, 0) << "whole lines";

  ASSERT_GT(Extent(wide).cx, room(150));
  Show(u"a " + wide + u" b", 150, 10);
  kvwin::AdvanceClock(1000);
  r = Place();
  EXPECT_EQ(r.right - r.left, Extent(wide + u" ").cx + 4) << "the wide word's line is the widest";
  EXPECT_EQ(r.bottom - r.top, 3 * lineHeight + 4) << "\"a\", the word, \"b\"";
  Snap(r);
}

// A tap on the tip hides it at once; Hide before the second passes keeps it hidden.
TEST_F(ToolTipTest, ATapOrHideEndsIt) {
  Show(u"Tap me", 20, 20);
  kvwin::AdvanceClock(1000);
  ASSERT_TRUE(Visible());
  kvwin::Click(tip_->Window());
  EXPECT_FALSE(Visible());
  kvwin::AdvanceClock(5000);
  EXPECT_FALSE(Visible());
  Show(u"Hidden before it shows", 20, 20);
  kvwin::AdvanceClock(500);
  loop_.Run([&] { tip_->Hide(); });
  kvwin::AdvanceClock(2000);
  EXPECT_FALSE(Visible());
}

// Controls of the owner that the tip lies over: a tap on the tip closes it and reaches the
// control under it as if the tip were not there (the focus moves, a box is checked), except
// a disabled one, which takes no taps.
class ToolTipOverControlsTest : public ToolTipTest {
 protected:
  static constexpr int kRowHeight = 20;
  void MakeControls() override {
    auto make = [&](LPCWSTR cls, DWORD style, int row) {
      return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 10, 10 + row * 30, 200, kRowHeight, owner_,
                             nullptr, nullptr, nullptr);
    };
    typed_ = make(u"EDIT", 0, 0);
    edit_ = make(u"EDIT", 0, 1);
    box_ = make(u"BUTTON", BS_AUTOCHECKBOX, 2);
    disabled_ = make(u"EDIT", WS_DISABLED, 3);
    SetFocus(typed_);
  }
  HWND typed_ = nullptr, edit_ = nullptr, box_ = nullptr, disabled_ = nullptr;
};

TEST_F(ToolTipOverControlsTest, ATapOnTheTipReachesTheControlUnderIt) {
  struct Case {
    const char* what;
    HWND under;  // NULL: the owner's empty room below the rows
    bool takesFocus;
    UINT check;  // the box's state after the tap
  };
  const Case cases[] = {
      {"an edit", edit_, true, BST_UNCHECKED},
      {"a check box", box_, true, BST_CHECKED},
      {"a disabled edit", disabled_, false, BST_UNCHECKED},
      {"no control", nullptr, false, BST_UNCHECKED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loop_.Run([&] {
      SetFocus(typed_);
      SendMessageW(box_, BM_SETCHECK, BST_UNCHECKED, 0);
    });
    HWND under = c.under != nullptr ? c.under : owner_;
    RECT r{10, 160, 210, 160 + kRowHeight};
    if (c.under != nullptr) {
      GetWindowRect(under, &r);
      MapWindowPoints(nullptr, owner_, reinterpret_cast<POINT*>(&r), 2);
    }
    // The tip of the field above, shown over the middle of this one.
    Show(u"The tip of the field above", r.left + 5, r.top + 2);
    kvwin::AdvanceClock(1000);
    ASSERT_TRUE(Visible());
    const POINT tap{r.left + 20, (r.top + r.bottom) / 2};
    ASSERT_EQ(kvwin::ChildAt(owner_, tap), tip_->Window()) << "the tip lies over the point";
    kvwin::TapAt(owner_, tap);
    EXPECT_FALSE(Visible()) << "the tap closes the tip";
    EXPECT_EQ(kvwin::Focus(), c.takesFocus ? under : typed_);
    EXPECT_EQ(SendMessageW(box_, BM_GETCHECK, 0, 0), LRESULT(c.check));
    // What is typed next goes where the focus is.
    kvwin::Type(u"x");
    EXPECT_EQ(kvwin::Read(typed_).text, c.takesFocus ? u"" : u"x");
    if (c.takesFocus && under != box_) {
      EXPECT_EQ(kvwin::Read(under).text, u"x");
    }
    loop_.Run([&] {
      SetWindowTextW(typed_, u"");
      SetWindowTextW(edit_, u"");
    });
  }
}

// Suspended, the tip's thread takes no timer; resumed, it shows. The driver's advance may wait
// for the suspended thread or not (a thread stops where it next enters or leaves a wait), so it
// runs beside the test, and what is checked is the tip itself.
TEST_F(ToolTipTest, ASuspendedTipWaitsForItsResume) {
  Show(u"Later", 20, 20);
  tip_->Suspend(0);
  auto advanced = std::async(std::launch::async, [&] { kvwin::AdvanceClock(1000); });
  advanced.wait_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Visible()) << "the suspended thread does not take its tick";
  tip_->Suspend(1);
  advanced.get();
  kvwin::WaitIdle();
  EXPECT_TRUE(Visible());
}

}  // namespace
