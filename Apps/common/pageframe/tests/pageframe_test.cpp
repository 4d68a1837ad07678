// The page frame worked through the test driver with dummy pages: the numbered rows, the
// keys and taps that open them, the slides, the back and cancel commands, WM_PAGE_SHOW to
// the main dialog, a reset, help, and the layouts of the device kinds.
#include <cstring>
#include <functional>

#include "frame_fixture.h"
#include "kvwin/shell.h"
#include "plat/device.h"
#include "plat/kernel.h"
#include "plat/metrics.h"
#include "plat/sysinfo.h"

namespace frametest {
namespace {

using RowTexts = std::vector<std::u16string>;

TEST_F(FrameTest, RowsAreNumberedInTheCreatorsOrderWithQuitLast) {
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(Rows(), (RowTexts{u"1) Alpha", u"2) Bravo", u"3) Charlie", u"4) Delta", u"5) Echo", u"6) Quit"}));
  EXPECT_EQ(Title(), u"Frame Test");
  EXPECT_EQ(kvwin::Read(main_).text, u"Frame Test");
  EXPECT_EQ(Frame()->size, PAGE_FRAME_SIZE);
  EXPECT_EQ(Frame()->rowCount, 6u);
  EXPECT_EQ(Frame()->quitRow, 5);
  EXPECT_EQ(Current(), -1);
  EXPECT_FALSE(kvwin::Read(Back()).visible);
  EXPECT_TRUE(kvwin::Read(List()).focused);
  // Row 0 has the focus, nothing is selected or marked.
  auto rows = kvwin::Read(List()).rows;
  EXPECT_EQ(rows[0].state & (LVIS_FOCUSED | LVIS_SELECTED), static_cast<UINT>(LVIS_FOCUSED));
  EXPECT_EQ(SendMessageW(List(), LVM_GETSELECTIONMARK, 0, 0), -1);
  for (int row = 0; row < 5; ++row) EXPECT_FALSE(IsWindowVisible(PageOfRow(row))) << row;
}

// Characters typed into the list: a digit opens its row, '6', 'Q' and 'q' end the frame with
// 0, '0' and '7' do nothing.
TEST_F(FrameTest, TypedCharactersOpenRowsOrEnd) {
  struct Case {
    char16_t key;
    int opens;  // the row opened, -1 none
    bool ends;
  };
  const Case cases[] = {{u'1', 0, false}, {u'2', 1, false}, {u'3', 2, false}, {u'4', 3, false}, {u'5', 4, false},
                        {u'0', -1, false}, {u'7', -1, false}, {u'6', -1, true}, {u'Q', -1, true}, {u'q', -1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(std::u16string(1, c.key)));
    ClearSeen();
    ASSERT_NE(Start(), nullptr);
    kvwin::Type(std::u16string(1, c.key));
    if (c.ends) {
      ASSERT_TRUE(Ended());
      EXPECT_EQ(Join(), 0);
      continue;
    }
    Settle();
    if (c.opens < 0) {
      EXPECT_EQ(Current(), -1);
      EXPECT_TRUE(Seen().empty());
      EXPECT_EQ(Title(), u"Frame Test");
    } else {
      EXPECT_EQ(Current(), c.opens);
      EXPECT_EQ(Title(), Rows()[static_cast<size_t>(c.opens)]);
      EXPECT_EQ(Seen(), std::vector<std::string>{"show " + Narrow(g_titles[static_cast<size_t>(c.opens)]) + " 0"});
      EXPECT_TRUE(IsWindowVisible(PageOfRow(c.opens)));
      EXPECT_TRUE(kvwin::Read(Back()).visible);
      EXPECT_FALSE(kvwin::Read(List()).visible);
    }
    PostMessageW(main_, WM_PAGE_FRAME_CLOSE, 0, 0);
    EXPECT_EQ(Join(), 0);
    kvwin::EndThreadWindows();
  }
}

// A slide runs five frames of 15 ms on the device clock: the page comes in from the right,
// a fifth wider each frame, and hears WM_PAGE_SHOW only at the end.
TEST_F(FrameTest, APageSlidesInOverFiveFramesOfFifteenMilliseconds) {
  ASSERT_NE(Start(), nullptr);
  RECT client{};
  GetClientRect(main_, &client);
  const int w = client.right;
  kvwin::Type(u"2");
  HWND page = PageOfRow(1);
  for (int k = 0; k < PAGE_FRAME_SLIDE_FRAMES; ++k) {
    SCOPED_TRACE(k);
    RECT r{};
    GetWindowRect(page, &r);
    POINT tl{r.left, r.top};
    ScreenToClient(main_, &tl);
    EXPECT_EQ(tl.x, w - k * w / 5);
    EXPECT_EQ(r.right - r.left, k * w / 5);
    EXPECT_TRUE(PageFrameSliding());
    EXPECT_TRUE(Seen().empty());
    kvwin::AdvanceClock(PAGE_FRAME_SLIDE_MS);
  }
  EXPECT_FALSE(PageFrameSliding());
  EXPECT_EQ(Seen(), std::vector<std::string>{"show Bravo 0"});
  RECT r{};
  GetWindowRect(page, &r);
  EXPECT_EQ(r.right - r.left, w);
  EXPECT_EQ(r.bottom - r.top, client.bottom - PAGE_FRAME_BAND);
  EXPECT_EQ(kvwin::Read(GetDlgItem(page, 2002)).visible, true) << "the page's controls are shown again";
  // And out again: WM_PAGE_HIDE at the end of five frames.
  kvwin::Key(VK_ESCAPE);
  EXPECT_EQ(Seen().size(), 1u);
  kvwin::AdvanceClock(4 * PAGE_FRAME_SLIDE_MS);
  EXPECT_EQ(Seen().size(), 1u);
  kvwin::AdvanceClock(PAGE_FRAME_SLIDE_MS);
  EXPECT_EQ(Seen().back(), "hide Bravo");
  EXPECT_FALSE(IsWindowVisible(page));
  EXPECT_TRUE(kvwin::Read(List()).visible);
  EXPECT_TRUE(kvwin::Read(List()).focused);
  EXPECT_EQ(Title(), u"Frame Test");
}

// Enter opens the marked row and nothing without a mark; a tap on a row marks and opens it
// at once; a tap below the rows deselects everything and opens nothing.
TEST_F(FrameTest, EnterAndTapsOpenTheMarkedOrTappedRow) {
  ASSERT_NE(Start(), nullptr);
  kvwin::Key(VK_RETURN);
  Settle();
  EXPECT_EQ(Current(), -1);
  EXPECT_TRUE(Seen().empty());

  RECT row{};
  row.left = LVIR_BOUNDS;
  SendMessageW(List(), LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&row));
  RECT lr{};
  GetWindowRect(List(), &lr);
  RECT mr{};
  GetWindowRect(main_, &mr);
  // Below the last row, inside the list.
  SetItemStateForTest(1);
  kvwin::TapAt(main_, POINT{lr.left - mr.left + 20, lr.bottom - mr.top - 4});
  Settle();
  EXPECT_EQ(Current(), -1);
  EXPECT_EQ(SendMessageW(List(), LVM_GETSELECTIONMARK, 0, 0), -1);
  for (const auto& r : kvwin::Read(List()).rows) EXPECT_EQ(r.state & LVIS_SELECTED, 0u);
  EXPECT_TRUE(Seen().empty());

  kvwin::TapAt(main_, POINT{lr.left - mr.left + row.left + 20, lr.top - mr.top + (row.top + row.bottom) / 2});
  Settle();
  EXPECT_EQ(Current(), 2);
  EXPECT_EQ(Seen(), std::vector<std::string>{"show Charlie 0"});
  // The opened row keeps the focus, not the selection, and no mark.
  auto rows = kvwin::Read(List()).rows;
  EXPECT_EQ(rows[2].state & (LVIS_FOCUSED | LVIS_SELECTED), static_cast<UINT>(LVIS_FOCUSED));
  EXPECT_EQ(SendMessageW(List(), LVM_GETSELECTIONMARK, 0, 0), -1);

  // Back, then arrows move the mark and Enter's key-up opens it.
  kvwin::Key(VK_ESCAPE);
  Settle();
  ClearSeen();
  kvwin::Key(VK_DOWN);
  kvwin::Key(VK_RETURN);
  Settle();
  ASSERT_EQ(Seen().size(), 1u);
  EXPECT_EQ(Current(), static_cast<LONG>(SendMessageW(List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)));
}

// A second open while a page is shown is ignored; WM_PAGE_SHOW to the main dialog for another
// page slides the first one out, then the new one in with the request's data; an unknown id
// does nothing.
TEST_F(FrameTest, ASecondOpenIsIgnoredAndPageShowSwitchesPages) {
  ASSERT_NE(Start(), nullptr);
  kvwin::Type(u"1");
  Settle();
  ASSERT_EQ(Current(), 0);
  SendMessageW(main_, WM_PAGE_SHOW, 99, 5);
  SendMessageW(main_, WM_PAGE_SHOW, 7, 5);  // no such page
  Settle();
  EXPECT_EQ(Current(), 0);
  // Sent while the first page is shown: slid out first.
  SendMessageW(main_, WM_PAGE_SHOW, 3, 42);
  Settle();
  Settle();
  EXPECT_EQ(Current(), 3);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"show Alpha 0", "hide Alpha", "show Delta 42"}));
  EXPECT_EQ(Title(), u"4) Delta");
  EXPECT_FALSE(IsWindowVisible(PageOfRow(0)));
  // A second request while a slide runs completes the running one first.
  ClearSeen();
  SendMessageW(main_, WM_PAGE_SHOW, 1, 7);
  SendMessageW(main_, WM_PAGE_SHOW, 4, 8);
  Settle();
  Settle();
  EXPECT_EQ(Current(), 4);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"hide Delta", "show Bravo 7", "hide Bravo", "show Echo 8"}));
}

// The cancel command on a page only goes back to the list; a second one ends with 0. The
// back button goes back too, and Enter does only while the back button has the focus.
TEST_F(FrameTest, CancelGoesBackThenEnds) {
  ASSERT_NE(Start(), nullptr);
  kvwin::Type(u"2");
  Settle();
  kvwin::Key(VK_RETURN);  // the focus is on the page: Enter does not go back
  Settle();
  EXPECT_EQ(Current(), 1);
  kvwin::Click(Back());
  Settle();
  EXPECT_EQ(Current(), -1);
  kvwin::Type(u"2");
  Settle();
  SetFocusForTest(Back());
  kvwin::Key(VK_RETURN);
  Settle();
  EXPECT_EQ(Current(), -1);
  kvwin::Type(u"3");
  Settle();
  SendMessageW(main_, WM_COMMAND, IDCANCEL, 0);
  Settle();
  EXPECT_EQ(Current(), -1);
  EXPECT_FALSE(done_);
  SendMessageW(main_, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(Ended());
  EXPECT_EQ(Join(), 0);
}

// A page whose dialog cannot be made has no row but uses up its number; a title longer than
// 250 characters is shown as its first 255 characters without a number.
TEST_F(FrameTest, AFailedPageUsesUpItsNumberAndLongTitlesAreNotNumbered) {
  const std::u16string longTitle(260, u'x'), limit(250, u'y');
  g_titles = {u"Alpha", u"Bravo", u"Charlie", longTitle, limit};
  g_dialogs = {201, 999, 201, 201, 201};
  ASSERT_NE(Start(), nullptr);
  const RowTexts rows = Rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], u"1) Alpha");
  EXPECT_EQ(rows[1], u"3) Charlie");
  EXPECT_EQ(rows[2], longTitle.substr(0, 255));
  EXPECT_EQ(rows[3], u"5) " + limit);
  EXPECT_EQ(rows[4], u"6) Quit");
  EXPECT_EQ(Frame()->rowOfPage[1], -1);
  EXPECT_EQ(Frame()->pageWindows[1], 0u);
  kvwin::Type(u"2");
  Settle();
  EXPECT_EQ(Current(), -1);
  kvwin::Type(u"3");
  Settle();
  EXPECT_EQ(Current(), 2);
  EXPECT_EQ(Seen(), std::vector<std::string>{"show Charlie 0"});
}

// A reset hides the shown page at once, ends the page dialogs and fills the list anew from
// the page creator.
TEST_F(FrameTest, ResetRefillsTheList) {
  ASSERT_NE(Start(), nullptr);
  kvwin::Type(u"2");
  Settle();
  HWND old = PageOfRow(1);
  g_titles = {u"One", u"Two"};
  // The reset runs on the frame's thread, as the program's mode watcher runs it.
  ASSERT_TRUE(PostMessageW(PageOfRow(0), kResetMessage, 0, 0));
  kvwin::WaitIdle();
  EXPECT_EQ(Rows(), (RowTexts{u"1) One", u"2) Two", u"3) Quit"}));
  EXPECT_EQ(Current(), -1);
  EXPECT_FALSE(IsWindow(old));
  EXPECT_TRUE(kvwin::Read(List()).visible);
  EXPECT_EQ(Title(), u"Frame Test");
  EXPECT_EQ(Frame()->size, PAGE_FRAME_SIZE);
  kvwin::Type(u"2");
  Settle();
  EXPECT_EQ(Seen().back(), "show Two 0");
}

// Help asks the program's launcher for the shown page's id, or -1 on the list.
TEST_F(FrameTest, HelpAsksForTheShownPage) {
  ASSERT_NE(Start(), nullptr);
  SendMessageW(main_, WM_HELP, 0, 0);
  kvwin::Type(u"4");
  Settle();
  SendMessageW(main_, WM_HELP, 0, 0);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"help -1", "show Delta 0", "help 3"}));
}

// The policy watcher's close request ends the frame with 0 even while a page is shown.
TEST_F(FrameTest, TheCloseRequestEndsWithZeroOnAPage) {
  ASSERT_NE(Start(), nullptr);
  kvwin::Type(u"1");
  Settle();
  PostMessageW(main_, WM_PAGE_FRAME_CLOSE, 0, 0);
  ASSERT_TRUE(Ended());
  EXPECT_EQ(Join(), 0);
}

// Without a frame record the dialog ends with -1.
TEST_F(FrameTest, AHostWithoutAFrameEndsWithMinusOne) {
  INT_PTR result = 0;
  std::thread t([&] {
    result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_PAGE_FRAME), nullptr, PageFrameProc,
                             reinterpret_cast<LPARAM>(&host_));
    kvwin::EndThreadWindows();
  });
  t.join();
  EXPECT_EQ(result, -1);
}

// The layouts, by the device's settings: the Pocket PC layout (full screen below the task
// bar, less the menu bar, the Done button), the plain layout with and without the task bar,
// and a small screen covered whole and topmost.
TEST_F(FrameTest, LayoutsFollowTheDevice) {
  struct Case {
    const char* what;
    const char* platform;
    int screenW, screenH;
    bool taskBar;
    RECT main;       // on the screen
    int backRight;   // the back button's right edge, in the dialog
    bool topmost;
    bool pocketPc;
  };
  const Case cases[] = {
      {"Pocket PC", "PocketPC", 240, 320, true, {0, 26, 240, 294}, 240, false, true},
      {"Pocket PC, 320 wide", "PocketPC", 320, 240, true, {0, 26, 320, 214}, 307, false, true},
      {"plain with the task bar", "Jupiter", 240, 320, true, {0, 26, 240, 320}, 232, false, false},
      {"plain without a task bar", "WinCE", 240, 320, false, {0, 0, 240, 320}, 232, false, false},
      {"a small screen", "Jupiter", 320, 200, true, {0, 0, 320, 200}, 312, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::SetDeviceSetting("PlatformType", c.platform);
    plat::SetDeviceSetting("ScreenWidth", std::to_string(c.screenW));
    plat::SetDeviceSetting("ScreenHeight", std::to_string(c.screenH));
    std::memset(&shell_, 0, sizeof shell_);
    kvapps::LoadShellHelpers(&shell_, true);
    kvapps::ProbePlatform(&shell_);
    ASSERT_EQ(kvapps::IsPocketPcMode(shell_), c.pocketPc);
    HWND taskBar = nullptr;
    std::thread bar;
    std::atomic<bool> barUp{false};
    std::atomic<DWORD> barThread{0};
    if (c.taskBar) {
      bar = std::thread([&] {
        taskBar = kvwin::shell::CreateTaskBar();
        barThread = GetCurrentThreadId();
        barUp = true;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        DestroyWindow(taskBar);
        kvwin::EndThreadWindows();
      });
      ASSERT_TRUE(kvtest::WaitUntil([&] { return barUp.load(); }, 5000));
    }
    ASSERT_NE(Start(), nullptr);
    RECT r{};
    GetWindowRect(main_, &r);
    EXPECT_EQ(r.left, c.main.left);
    EXPECT_EQ(r.top, c.main.top);
    EXPECT_EQ(r.right, c.main.right);
    EXPECT_EQ(r.bottom, c.main.bottom);
    RECT b{};
    GetWindowRect(Back(), &b);
    EXPECT_EQ(b.top, r.top);
    EXPECT_EQ(b.right - r.left, c.backRight);
    EXPECT_EQ((GetWindowLongW(main_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, c.topmost);
    EXPECT_EQ(kvwin::shell::HasDoneButton(main_), c.pocketPc);
    if (!c.pocketPc) {
      RECT l{};
      GetWindowRect(List(), &l);
      EXPECT_EQ(l.right, r.right - 8);
      EXPECT_EQ(l.bottom, r.bottom - 8);
    } else {
      EXPECT_EQ(kvwin::shell::FullScreenState(main_), static_cast<DWORD>(SHFS_SHOWTASKBAR));
    }
    PostMessageW(main_, WM_PAGE_FRAME_CLOSE, 0, 0);
    EXPECT_EQ(Join(), 0);
    if (bar.joinable()) {
      PostThreadMessageW(barThread.load(), WM_QUIT, 0, 0);
      bar.join();
    }
    FreeLibrary(shell_.aygshell);
    shell_.aygshell = nullptr;
  }
}


// In the Pocket PC layout the main dialog follows the input panel: while the panel is up it
// ends where the panel begins (the visible desktop), and gets its room back down to the menu
// bar when the panel goes down. The list of pages and the shown page follow it, and the page's
// list, which reaches down to the page's bottom edge, ends above the panel too, so every row
// stays reachable by scrolling; a page opened while the panel is up slides in at the smaller
// size.
TEST_F(FrameTest, ThePocketPcLayoutFollowsTheInputPanel) {
  plat::SetDeviceSetting("PlatformType", "PocketPC");
  kvapps::LoadShellHelpers(&shell_, true);
  kvapps::ProbePlatform(&shell_);
  ASSERT_TRUE(kvapps::IsPocketPcMode(shell_));
  g_titles = {u"Alpha", u"Bravo"};
  g_dialogs = {202, 202};
  ASSERT_NE(Start(), nullptr);
  SIPINFO si{};
  si.cbSize = sizeof si;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSIPINFO, 0, &si, 0));
  const LONG panelTop = si.rcSipRect.top;  // the panel lies above the menu bar
  ASSERT_EQ(si.rcSipRect.bottom, 294);
  auto bottomOf = [](HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r.bottom;
  };
  auto setPanel = [](DWORD on) {
    SipShowIM(on);
    kvwin::WaitIdle();
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    int shownRow;  // the page shown, -1: the list
    LONG bottom;   // where the main dialog, and what follows it, ends on the screen
  };
  const Step steps[] = {
      {"the list, the panel down", [] {}, -1, 294},
      {"the list, the panel up", [&] { setPanel(SIPF_ON); }, -1, panelTop},
      {"a page opened while the panel is up",
       [&] {
         kvwin::Type(u"1");
         Settle();
       },
       0, panelTop},
      {"the page, the panel down", [&] { setPanel(SIPF_OFF); }, 0, 294},
      {"the page, the panel up again", [&] { setPanel(SIPF_ON); }, 0, panelTop},
      {"back to the list", [&] {
         kvwin::Click(Back());
         Settle();
       },
       -1, panelTop},
      {"the list, the panel down again", [&] { setPanel(SIPF_OFF); }, -1, 294},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    st.act();
    ASSERT_EQ(Current(), st.shownRow);
    RECT m{};
    GetWindowRect(main_, &m);
    EXPECT_EQ(m.top, 26);
    EXPECT_EQ(m.bottom, st.bottom);
    if (st.shownRow < 0) {
      EXPECT_EQ(bottomOf(List()), st.bottom);
      continue;
    }
    HWND page = PageOfRow(st.shownRow);
    EXPECT_EQ(bottomOf(page), st.bottom);
    HWND list = GetDlgItem(page, 2003);
    EXPECT_EQ(bottomOf(list), st.bottom) << "the page's list ends above the panel";
  }
}

}  // namespace
}  // namespace frametest
