// The task bar as the top bar of the program in front: the title of the window in front, its
// caption's buttons when the window is a full-screen one (whose caption would otherwise lie
// over the bar) and their taps reaching it, the icons beside them still in sight and in reach,
// the bar stepping aside for a window that hides it; also with the window in another process.
#include <string>
#include <vector>

#include "kvwin/shell.h"
#include "plat/metrics.h"
#include "plat/shellapi.h"
#include "win_fixture.h"

using namespace wtest;

namespace {

using kvwin::CaptionButton;

// What the windows of the tests heard: the close request, the Done button's IDOK, the help
// request.
std::vector<std::string> g_heard;

LRESULT CALLBACK FrontProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CLOSE:
      g_heard.push_back("close");
      return 0;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) g_heard.push_back("ok");
      return 0;
    case WM_HELP:
      g_heard.push_back("help");
      return 0;
    case WM_APP + 1:
      if (lp == WM_LBUTTONDOWN) g_heard.push_back("icon");
      return 0;
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

constexpr DWORD kFullScreen = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
const RECT kWorkArea{0, 26, 240, 294};

class TaskBarTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    g_heard.clear();
    loop_.Run([] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = FrontProc;
      wc.lpszClassName = u"FrontTest";
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
      RegisterClassW(&wc);
    });
    bar_ = loop_.Run([] { return kvwin::shell::CreateTaskBar(); });
    ASSERT_NE(bar_, nullptr);
  }
  void TearDown() override {
    loop_.Run([&] {
      for (HWND w : made_)
        if (IsWindow(w)) DestroyWindow(w);
      DestroyWindow(bar_);
    });
    loop_.Quit();
    WinTest::TearDown();
  }
  HWND Make(const char16_t* title, DWORD style, RECT r, DWORD ex = 0) {
    HWND w = loop_.Run([&] {
      return CreateWindowExW(ex, u"FrontTest", title, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             nullptr, nullptr, nullptr, nullptr);
    });
    made_.push_back(w);
    return w;
  }
  // A tap on the task bar's button of the window in front, where the bar shows it.
  bool TapBarButton(CaptionButton which) {
    RECT r{};
    if (!kvwin::shell::TaskBarButtonRect(bar_, which, &r)) return false;
    kvwin::TapAt(bar_, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    return true;
  }
  LoopThread loop_;
  HWND bar_ = nullptr;
  std::vector<HWND> made_;
};

// The bar follows the window in front through the ways a window comes to the front or goes:
// shown, shown over another, hidden, retitled, destroyed; a dialog lower on the screen keeps
// its buttons in its own caption bar (only its title is the bar's); tool windows never count.
TEST_F(TaskBarTest, TheBarShowsTheWindowInFront) {
  HWND manage = nullptr, entry = nullptr, options = nullptr;
  struct Step {
    const char* what;
    std::function<void()> act;
    HWND* front;
    std::u16string title;
    std::vector<CaptionButton> buttons;
  };
  const Step steps[] = {
      {"nothing in front", [] {}, nullptr, u"", {}},
      {"a full-screen window shown", [&] { manage = Make(u"Manage Profiles", kFullScreen, kWorkArea); }, &manage,
       u"Manage Profiles", {CaptionButton::Close}},
      {"another over it, with the Done button",
       [&] {
         entry = Make(u"Profile Entry", kFullScreen & ~WS_VISIBLE, kWorkArea);
         kvwin::shell::SetDoneButton(entry, true);
         loop_.Run([&] { ShowWindow(entry, SW_SHOW); });
       },
       &entry, u"Profile Entry", {CaptionButton::Close, CaptionButton::Done}},
      {"a dialog with its own caption bar",
       [&] { options = Make(u"Options", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, RECT{40, 80, 200, 240}); },
       &options, u"Options", {}},
      {"the dialog hidden", [&] { loop_.Run([&] { ShowWindow(options, SW_HIDE); }); }, &entry, u"Profile Entry",
       {CaptionButton::Close, CaptionButton::Done}},
      {"a tool window shown",
       [&] { Make(u"Tool", WS_POPUP | WS_VISIBLE, RECT{0, 100, 50, 150}, WS_EX_TOOLWINDOW); }, &entry,
       u"Profile Entry", {CaptionButton::Close, CaptionButton::Done}},
      {"the window retitled", [&] { loop_.Run([&] { SetWindowTextW(entry, u"Profile 2"); }); }, &entry,
       u"Profile 2", {CaptionButton::Close, CaptionButton::Done}},
      {"the window destroyed", [&] { loop_.Run([&] { DestroyWindow(entry); }); }, &manage, u"Manage Profiles",
       {CaptionButton::Close}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    const kvwin::shell::TaskBarFront shown = kvwin::shell::TaskBarShows();
    EXPECT_EQ(shown.window, s.front ? *s.front : nullptr);
    EXPECT_EQ(shown.title, s.title);
    EXPECT_EQ(shown.buttons, s.buttons);
    EXPECT_FALSE(shown.hidden);
  }
}

// A tap on the bar's button reaches the window in front as its caption's button does: the
// close cross asks it to close, "ok" is IDOK, the help button is WM_HELP. A disabled window
// (a box over it) shows them greyed and ignores them.
TEST_F(TaskBarTest, ATapOnTheBarsButtonReachesTheWindowInFront) {
  HWND w = Make(u"Certificates", kFullScreen & ~WS_VISIBLE, kWorkArea, WS_EX_CONTEXTHELP);
  kvwin::shell::SetDoneButton(w, true);
  loop_.Run([&] { ShowWindow(w, SW_SHOW); });
  EXPECT_EQ(kvwin::shell::TaskBarShows().buttons,
            (std::vector<CaptionButton>{CaptionButton::Close, CaptionButton::Done, CaptionButton::Help}));
  const struct {
    CaptionButton button;
    const char* heard;
  } cases[] = {{CaptionButton::Close, "close"}, {CaptionButton::Done, "ok"}, {CaptionButton::Help, "help"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heard);
    g_heard.clear();
    ASSERT_TRUE(TapBarButton(c.button));
    EXPECT_EQ(g_heard, std::vector<std::string>{c.heard});
  }

  // Disabled: the buttons are drawn in the inactive caption's text colour and do nothing.
  loop_.Run([&] { EnableWindow(w, FALSE); });
  EXPECT_FALSE(kvwin::shell::TaskBarShows().enabled);
  RECT close{};
  ASSERT_TRUE(kvwin::shell::TaskBarButtonRect(bar_, CaptionButton::Close, &close));
  const kvwin::Image img = kvwin::Render(bar_, 1);
  EXPECT_EQ(img.Pixel(close.left, (close.top + close.bottom) / 2), GetSysColor(COLOR_INACTIVECAPTIONTEXT));
  g_heard.clear();
  for (const auto& c : cases) ASSERT_TRUE(TapBarButton(c.button));
  EXPECT_TRUE(g_heard.empty());
  loop_.Run([&] { EnableWindow(w, TRUE); });
  const kvwin::Image again = kvwin::Render(bar_, 1);
  EXPECT_EQ(again.Pixel(close.left, (close.top + close.bottom) / 2), GetSysColor(COLOR_CAPTIONTEXT));
}

// A full-screen window lies below the bar on the screen, without a caption bar of its own
// over the bar: the bar's icons stay in sight beside the window's buttons, and in reach.
TEST_F(TaskBarTest, AFullScreenWindowLeavesTheBarAndItsIconsInSight) {
  HWND w = Make(u"Manage Profiles", kFullScreen, kWorkArea);
  NOTIFYICONDATAW n{};
  n.cbSize = sizeof n;
  n.hWnd = w;
  n.uID = 3;
  n.uFlags = NIF_MESSAGE | NIF_ICON;
  n.uCallbackMessage = WM_APP + 1;
  n.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(120));  // the sample's: a red edge, a green centre
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &n));
  RECT icon{}, close{};
  ASSERT_TRUE(kvwin::shell::TaskBarIconRect(bar_, 0, &icon));
  ASSERT_TRUE(kvwin::shell::TaskBarButtonRect(bar_, CaptionButton::Close, &close));
  EXPECT_LE(icon.right, close.left) << "the icon lies left of the window's buttons";

  const kvwin::Image screen = kvwin::RenderScreen(w, 1);
  EXPECT_EQ(screen.Pixel(icon.left + 2, icon.top + 2), RGB(255, 0, 0));
  EXPECT_EQ(screen.Pixel(icon.left + 7, icon.top + 7), RGB(0, 255, 0));
  EXPECT_EQ(screen.Pixel(close.left, (close.top + close.bottom) / 2), GetSysColor(COLOR_CAPTIONTEXT));
  EXPECT_EQ(screen.Pixel(120, 25), GetSysColor(COLOR_ACTIVECAPTION)) << "the bar's last row";
  EXPECT_EQ(screen.Pixel(120, 26), GetSysColor(COLOR_WINDOW)) << "the window's first row";

  kvwin::TapAt(bar_, POINT{(icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2});
  EXPECT_EQ(g_heard, std::vector<std::string>{"icon"});
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &n));
}

// A window in front that hides the task bar (SHFullScreen's SHFS_HIDETASKBAR) has the screen's
// top: the bar steps aside at its next look and comes back when the window shows it again.
TEST_F(TaskBarTest, AWindowThatHidesTheBarHasTheTopOfTheScreen) {
  constexpr DWORD kShowTaskBar = 0x0001, kHideTaskBar = 0x0002;  // SHFS_*
  HWND w = Make(u"Slides", WS_POPUP | WS_VISIBLE, RECT{0, 0, 240, 320});
  kvwin::shell::SetFullScreenState(w, kHideTaskBar);
  EXPECT_TRUE(kvwin::shell::TaskBarShows().hidden);
  kvwin::AdvanceClock(250);
  EXPECT_FALSE(IsWindowVisible(bar_));
  EXPECT_EQ(kvwin::RenderScreen(w, 1).Pixel(120, 10), GetSysColor(COLOR_WINDOW)) << "the window, no bar over it";
  kvwin::shell::SetFullScreenState(w, kShowTaskBar);
  EXPECT_FALSE(kvwin::shell::TaskBarShows().hidden);
  kvwin::AdvanceClock(250);
  EXPECT_TRUE(IsWindowVisible(bar_));
  EXPECT_EQ(kvwin::RenderScreen(w, 1).Pixel(120, 10), GetSysColor(COLOR_ACTIVECAPTION));
}

// Another program: a full-screen window "Remote Entry" with the Done button. Its IDOK sets the
// named event "front.ok"; closing it ends the program.
KV_CHILD(front_program) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_COMMAND && LOWORD(wp) == IDOK) SetEvent(CreateEventW(nullptr, TRUE, FALSE, u"front.ok"));
    if (m == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(h, m, wp, lp);
  };
  wc.lpszClassName = u"RemoteFront";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, u"RemoteFront", u"Remote Entry", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 26, 240, 268,
                           nullptr, nullptr, nullptr, nullptr);
  kvwin::shell::SetDoneButton(w, true);
  ShowWindow(w, SW_SHOW);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  return 0;
}

// The window in front may be another program's: the bar shows it, and its "ok" and close
// cross reach it there.
TEST_F(TaskBarTest, TheWindowInFrontOfAnotherProgramGetsItsTaps) {
  Make(u"Mine", kFullScreen, kWorkArea);
  auto child = kvtest::StartChild("front_program");
  HWND remote = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    remote = FindWindowW(u"RemoteFront", nullptr);
    return remote && kvwin::shell::TaskBarShows().window == remote;
  }));
  const kvwin::shell::TaskBarFront shown = kvwin::shell::TaskBarShows();
  EXPECT_EQ(shown.title, u"Remote Entry");
  EXPECT_EQ(shown.buttons, (std::vector<CaptionButton>{CaptionButton::Close, CaptionButton::Done}));
  ASSERT_TRUE(TapBarButton(CaptionButton::Done));
  HANDLE ok = CreateEventW(nullptr, TRUE, FALSE, u"front.ok");
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return WaitForSingleObject(ok, 0) == WAIT_OBJECT_0; }));
  CloseHandle(ok);
  ASSERT_TRUE(TapBarButton(CaptionButton::Close));
  EXPECT_EQ(child.waitFor(20000), 0);
  EXPECT_EQ(kvwin::shell::TaskBarShows().title, u"Mine");
}

}  // namespace
