// The Pocket PC screen as the shell lays it out, worked through live windows under Xvfb with X
// events only: a full-screen window made as the configuration editor's Manage Profiles makes
// itself (full screen without a menu bar, then a menu bar anyway, the Done button) fits the
// work area between the task bar and its menu bar; the bar shows the menu it was given and a
// tap opens it above the bar; the input panel's button brings the panel up and the window,
// whose program hands the setting change to the shell, fits above it.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "kvwin/driver.h"
#include "kvwin/shell.h"
#include "plat/aygshell.h"
#include "plat/modules.h"
#include "plat/sysinfo.h"
#include "win_fixture.h"

namespace {

std::atomic<int> g_lastCommand{0};
HMODULE g_shell = nullptr;

LRESULT CALLBACK ManageProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND) g_lastCommand = LOWORD(wp);
  if (m == WM_SETTINGCHANGE) {
    auto handle = reinterpret_cast<decltype(&SHHandleWMSettingChange)>(GetProcAddress(g_shell, "SHHandleWMSettingChange"));
    SHACTIVATEINFO info{};
    info.cbSize = sizeof info;
    handle(h, wp, lp, &info);
    return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

class ShellLiveTest : public wtest::WinTest {
 protected:
  void TearDown() override {
    kvwin::StopLiveWindows();
    if (window_) loop_.Run([&] { DestroyWindow(window_); });
    loop_.Quit();
    if (g_shell) FreeLibrary(g_shell);
    g_shell = nullptr;
    x_.Close();
    xvfb_.Stop();
    WinTest::TearDown();
  }
  // The X pixel of a point of a top-level window's picture (its caption bar included).
  static int Px(LONG v) { return kvtest::ScaledPixel(v, kScale); }
  kvtest::XWindowId Live(HWND top) { return x_.WaitViewable([&] { return kvwin::LiveWindowOf(top); }); }
  RECT Rect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
  }

  static constexpr int kScale = 2;
  wtest::LoopThread loop_;
  HWND window_ = nullptr;
  kvtest::Xvfb xvfb_;
  kvtest::XClient x_;
};

TEST_F(ShellLiveTest, AFullScreenWindowFitsTheWorkAreaAndItsMenuBarOpensItsMenu) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live windows are not tested";
  ASSERT_TRUE(xvfb_.Start() && x_.Connect(xvfb_)) << "Xvfb did not start: " << xvfb_.error();
  g_shell = LoadLibraryW(u"AYGSHELL.DLL");
  ASSERT_NE(g_shell, nullptr);
  // The process's input panel, docked above the menu bar and down (other tests move it).
  SIPINFO docked{};
  docked.cbSize = sizeof docked;
  docked.fdwFlags = SIPF_DOCKED;
  docked.rcSipRect = RECT{0, 320 - 26 - 80, 240, 320 - 26};
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETSIPINFO, 0, &docked, 0));
  auto initDialog = reinterpret_cast<decltype(&SHInitDialog)>(GetProcAddress(g_shell, "SHInitDialog"));
  auto createMenuBar = reinterpret_cast<decltype(&SHCreateMenuBar)>(GetProcAddress(g_shell, "SHCreateMenuBar"));
  auto doneButton = reinterpret_cast<decltype(&SHDoneButton)>(GetProcAddress(g_shell, "SHDoneButton"));
  HWND bar = nullptr;
  window_ = loop_.Run([&] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ManageProc;
    wc.lpszClassName = u"ManageTest";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, u"ManageTest", u"Manage", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 0, 0, 240,
                             294, nullptr, nullptr, nullptr, nullptr);
    SHINITDLGINFO init{SHIDIM_FLAGS, w, SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_FULLSCREENNOMENUBAR};
    EXPECT_TRUE(initDialog(&init));
    SHMENUBARINFO mb{};
    mb.cbSize = 36;
    mb.hwndParent = w;
    mb.dwFlags = SHCMBF_HMENU;
    mb.nToolBarId = 200;
    EXPECT_TRUE(createMenuBar(&mb));
    bar = mb.hwndMB;
    EXPECT_TRUE(doneButton(w, SHDB_SHOW));
    return w;
  });
  ASSERT_NE(bar, nullptr);
  // The window lies in the work area, from the task bar down to the bar's top.
  const RECT w = Rect(window_), b = Rect(bar);
  EXPECT_EQ(w.top, 26);
  EXPECT_EQ(b.top, 320 - 26);
  EXPECT_EQ(w.bottom, b.top) << "the menu bar lies over the window";
  EXPECT_EQ(kvwin::shell::MenuBarOf(window_), bar);

  ASSERT_TRUE(kvwin::StartLiveWindows(xvfb_.display().c_str(), kScale, xvfb_.authority().c_str()));
  const kvtest::XWindowId wx = Live(window_), bx = Live(bar);
  ASSERT_NE(wx, 0u);
  ASSERT_NE(bx, 0u);
  // On the X screen: the caption bar in the task bar's strip, the client area where the
  // window is, ending where the menu bar begins; nothing below the screen.
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(x_.Place(wx, &x, &y) && x_.Size(wx, &width, &height));
  EXPECT_EQ(y, 0);
  EXPECT_EQ(y + height, b.top * kScale);
  ASSERT_TRUE(x_.Place(bx, &x, &y) && x_.Size(bx, &width, &height));
  EXPECT_EQ(y, b.top * kScale);
  EXPECT_EQ(y + height, 320 * kScale);

  // The bar's "Tools" opens its menu above the bar; "Export" picked in it reaches the window.
  RECT tools{};
  ASSERT_TRUE(kvwin::shell::MenuBarButtonRect(bar, 0, &tools));
  x_.Click(bx, Px((tools.left + tools.right) / 2), Px((tools.top + tools.bottom) / 2));
  HWND menu = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (menu = kvwin::MenuWindow()) != nullptr; }));
  const RECT m = Rect(menu);
  EXPECT_EQ(m.bottom, b.top);
  EXPECT_GE(m.left, 0);
  EXPECT_LE(m.right, 240);
  std::vector<std::u16string> texts;
  for (auto& [text, id] : kvwin::MenuItemsShown()) texts.push_back(text);
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"&Add", u"&Edit", u"", u"E&xport"}));
  const kvtest::XWindowId mx = Live(menu);
  ASSERT_NE(mx, 0u);
  g_lastCommand = 0;
  x_.Click(mx, Px(20), Px(3 * 20 + 10));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return g_lastCommand == 40013; }));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::MenuWindow() == nullptr; }));

  // "Scan", a command of the bar itself, goes straight to the window.
  RECT scan{};
  ASSERT_TRUE(kvwin::shell::MenuBarButtonRect(bar, 1, &scan));
  EXPECT_GE(scan.left, tools.right);
  g_lastCommand = 0;
  x_.Click(bx, Px((scan.left + scan.right) / 2), Px(13));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return g_lastCommand == 40020; }));

  // The input panel's button: the panel comes up above the bar, and the window, whose
  // program hands the change to the shell, ends where the panel begins; a second tap puts
  // both back.
  RECT sipButton{};
  ASSERT_TRUE(kvwin::shell::MenuBarButtonRect(bar, -1, &sipButton));
  x_.Click(bx, Px((sipButton.left + sipButton.right) / 2), Px(13));
  SIPINFO si{};
  si.cbSize = sizeof si;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    SystemParametersInfoW(SPI_GETSIPINFO, 0, &si, 0);
    return (si.fdwFlags & SIPF_ON) && Rect(window_).bottom == si.rcSipRect.top;
  })) << Rect(window_).bottom;
  EXPECT_EQ(si.rcSipRect.bottom, b.top);
  // The presenter draws the panel where it lies: its shadow line along the top, the face
  // below it.
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  const auto rgb = [](COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); };
  const kvtest::XWindowId root = x_.Root();
  EXPECT_EQ(x_.Pixel(root, Px(si.rcSipRect.left + 1), Px(si.rcSipRect.top)), rgb(GetSysColor(COLOR_BTNSHADOW)));
  EXPECT_EQ(x_.Pixel(root, Px(si.rcSipRect.left + 1), Px(si.rcSipRect.top + 1)), rgb(GetSysColor(COLOR_BTNFACE)));
  x_.Click(bx, Px((sipButton.left + sipButton.right) / 2), Px(13));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return Rect(window_).bottom == b.top; }));

  // The caption's "ok" (the Done button), tapped in the caption bar over the task bar.
  g_lastCommand = 0;
  ASSERT_TRUE(kvwin::HasCaptionButton(window_, kvwin::CaptionButton::Done));
  const int cross = 240 - 2 - 11, ok = 240 - 2 - 22 - 2 - 15;
  (void)cross;
  x_.Click(wx, Px(ok), Px(13));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return g_lastCommand == IDOK; }));

  // The screen a person sees, as snapshots draw it: the window's caption bar over the task
  // bar, its client area in the work area, the menu bar with its buttons below it.
  const kvwin::Image screen = kvwin::RenderScreen(window_, 1);
  ASSERT_EQ(screen.width, 240);
  ASSERT_EQ(screen.height, 320);
  EXPECT_EQ(screen.Pixel(100, 13), GetSysColor(COLOR_ACTIVECAPTION));
  EXPECT_EQ(screen.Pixel(100, 150), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(screen.Pixel(200, 310), GetSysColor(COLOR_BTNFACE));
  if (const char* keep = std::getenv("KV_SNAPSHOT_DIR"))
    for (int scale : {1, 3})
      kvwin::Snapshot(window_, scale, std::string(keep) + "/pocketpc-screen@" + std::to_string(scale) + "x.png");
}

}  // namespace
