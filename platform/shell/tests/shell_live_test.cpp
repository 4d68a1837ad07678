// The Pocket PC screen as the shell lays it out, worked through live windows under Xvfb with X
// events only: a full-screen window made as the configuration editor's Manage Profiles makes
// itself (full screen without a menu bar, then a menu bar anyway, the Done button) fits the
// work area between the task bar and its menu bar, its title and "ok" in the task bar beside
// the bar's icons; the menu bar shows the menu it was given and a tap opens it above the bar;
// the input panel's button brings the panel up and the window, whose program hands the setting
// change to the shell, fits above it; the panel's keys type into the window's edit.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "kvwin/driver.h"
#include "kvwin/shell.h"
#include "plat/device.h"
#include "plat/aygshell.h"
#include "plat/modules.h"
#include "plat/shellapi.h"
#include "plat/sysinfo.h"
#include "win_fixture.h"

namespace {

std::atomic<int> g_lastCommand{0};
std::atomic<int> g_iconTaps{0};
HMODULE g_shell = nullptr;
constexpr UINT kIconMessage = WM_APP + 1;

LRESULT CALLBACK ManageProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND) g_lastCommand = LOWORD(wp);
  if (m == kIconMessage && lp == WM_LBUTTONDOWN) ++g_iconTaps;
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
    if (taskBar_) barLoop_.Run([&] { DestroyWindow(taskBar_); });
    barLoop_.Quit();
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

  // Starts Xvfb and loads the shell module with the process's input panel docked above the
  // menu bar and down (other tests move it); the device's task bar on a thread of its own.
  void StartScreen() {
    ASSERT_TRUE(xvfb_.Start() && x_.Connect(xvfb_)) << "Xvfb did not start: " << xvfb_.error();
    g_shell = LoadLibraryW(u"AYGSHELL.DLL");
    ASSERT_NE(g_shell, nullptr);
    SIPINFO docked{};
    docked.cbSize = sizeof docked;
    docked.fdwFlags = SIPF_DOCKED;
    docked.rcSipRect = RECT{0, 320 - 26 - 80, 240, 320 - 26};
    ASSERT_TRUE(SystemParametersInfoW(SPI_SETSIPINFO, 0, &docked, 0));
    taskBar_ = barLoop_.Run([] { return kvwin::shell::CreateTaskBar(); });
    ASSERT_NE(taskBar_, nullptr);
  }
  // A full-screen window as Manage Profiles makes itself: full screen without a menu bar,
  // then the menu bar of `menu` (0: an empty one) anyway, the Done button; on it an edit with
  // the focus when `edit`.
  HWND MakeFullScreen(UINT menu, HWND* bar, HWND* edit = nullptr) {
    auto initDialog = reinterpret_cast<decltype(&SHInitDialog)>(GetProcAddress(g_shell, "SHInitDialog"));
    auto createMenuBar = reinterpret_cast<decltype(&SHCreateMenuBar)>(GetProcAddress(g_shell, "SHCreateMenuBar"));
    auto doneButton = reinterpret_cast<decltype(&SHDoneButton)>(GetProcAddress(g_shell, "SHDoneButton"));
    window_ = loop_.Run([&] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = ManageProc;
      wc.lpszClassName = u"ManageTest";
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
      RegisterClassW(&wc);
      HWND w = CreateWindowExW(0, u"ManageTest", u"Manage", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 0, 0,
                               240, 294, nullptr, nullptr, nullptr, nullptr);
      SHINITDLGINFO init{SHIDIM_FLAGS, w, SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_FULLSCREENNOMENUBAR};
      EXPECT_TRUE(initDialog(&init));
      SHMENUBARINFO mb{};
      mb.cbSize = 36;
      mb.hwndParent = w;
      mb.dwFlags = menu ? SHCMBF_HMENU : SHCMBF_EMPTYBAR;
      mb.nToolBarId = menu;
      EXPECT_TRUE(createMenuBar(&mb));
      *bar = mb.hwndMB;
      EXPECT_TRUE(doneButton(w, SHDB_SHOW));
      if (edit) {
        *edit = CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 200, 20, w, nullptr,
                                nullptr, nullptr);
        SetFocus(*edit);
      }
      return w;
    });
    return window_;
  }

  static constexpr int kScale = 2;
  wtest::LoopThread loop_, barLoop_;
  HWND window_ = nullptr, taskBar_ = nullptr;
  kvtest::Xvfb xvfb_;
  kvtest::XClient x_;
};

TEST_F(ShellLiveTest, AFullScreenWindowFitsTheWorkAreaAndItsMenuBarOpensItsMenu) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live windows are not tested";
  StartScreen();
  if (HasFatalFailure()) return;
  HWND bar = nullptr;
  MakeFullScreen(200, &bar);
  // The window's icon in the task bar.
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = window_;
  icon.uID = 1;
  icon.uFlags = NIF_MESSAGE | NIF_ICON;
  icon.uCallbackMessage = kIconMessage;
  icon.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(120));
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &icon));
  ASSERT_NE(bar, nullptr);
  // The window lies in the work area, from the task bar down to the bar's top.
  const RECT w = Rect(window_), b = Rect(bar);
  EXPECT_EQ(w.top, 26);
  EXPECT_EQ(b.top, 320 - 26);
  EXPECT_EQ(w.bottom, b.top) << "the menu bar lies over the window";
  EXPECT_EQ(kvwin::shell::MenuBarOf(window_), bar);

  ASSERT_TRUE(kvwin::StartLiveWindows(xvfb_.display().c_str(), kScale, xvfb_.authority().c_str()));
  const kvtest::XWindowId wx = Live(window_), bx = Live(bar), tx = Live(taskBar_);
  ASSERT_NE(wx, 0u);
  ASSERT_NE(bx, 0u);
  ASSERT_NE(tx, 0u);
  // On the X screen: the task bar across the top, the window below it where it is, ending
  // where the menu bar begins; nothing below the screen.
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(x_.Place(tx, &x, &y) && x_.Size(tx, &width, &height));
  EXPECT_EQ(y + height, 26 * kScale);
  ASSERT_TRUE(x_.Place(wx, &x, &y) && x_.Size(wx, &width, &height));
  EXPECT_EQ(y, 26 * kScale) << "the window's caption bar lies over the task bar";
  EXPECT_EQ(y + height, b.top * kScale);
  // The task bar shows the window's title and "ok" with the icon beside them, in sight: the
  // screen's pixels there are the icon's.
  EXPECT_EQ(kvwin::shell::TaskBarShows().title, u"Manage");
  RECT iconSpot{};
  ASSERT_TRUE(kvwin::shell::TaskBarIconRect(taskBar_, 0, &iconSpot));
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  const kvtest::XWindowId root = x_.Root();
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock(
      [&] { return x_.Pixel(root, Px(iconSpot.left + 7), Px(iconSpot.top + 7)) == 0x00FF00; }))
      << "the icon's green centre";
  EXPECT_EQ(x_.Pixel(root, Px(iconSpot.left + 2), Px(iconSpot.top + 2)), 0xFF0000u) << "the icon's red edge";
  x_.Click(tx, Px((iconSpot.left + iconSpot.right) / 2), Px((iconSpot.top + iconSpot.bottom) / 2));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return g_iconTaps == 1; }));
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
  EXPECT_EQ(x_.Pixel(root, Px(si.rcSipRect.left + 1), Px(si.rcSipRect.top)), rgb(GetSysColor(COLOR_BTNSHADOW)));
  EXPECT_EQ(x_.Pixel(root, Px(si.rcSipRect.left + 1), Px(si.rcSipRect.top + 1)), rgb(GetSysColor(COLOR_BTNFACE)));
  x_.Click(bx, Px((sipButton.left + sipButton.right) / 2), Px(13));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return Rect(window_).bottom == b.top; }));

  // The window's "ok" (the Done button), tapped in the task bar.
  g_lastCommand = 0;
  ASSERT_TRUE(kvwin::HasCaptionButton(window_, kvwin::CaptionButton::Done));
  RECT ok{};
  ASSERT_TRUE(kvwin::shell::TaskBarButtonRect(taskBar_, kvwin::CaptionButton::Done, &ok));
  x_.Click(tx, Px((ok.left + ok.right) / 2), Px((ok.top + ok.bottom) / 2));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return g_lastCommand == IDOK; }));
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &icon));

  // The screen a person sees, as snapshots draw it: the task bar with the window's title and
  // buttons, the window's client area in the work area, the menu bar with its buttons below.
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

// The input panel a program asks for is a keyboard: its keys, clicked in its X window, type
// into the focused edit of the window in front; put down, it goes from the screen and the
// window, whose program hands the change to the shell, grows back to its menu bar.
TEST_F(ShellLiveTest, TheInputPanelsKeysTypeIntoTheFocusedEdit) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live windows are not tested";
  StartScreen();
  if (HasFatalFailure()) return;
  HWND bar = nullptr, edit = nullptr;
  MakeFullScreen(0, &bar, &edit);
  auto sipPreference = reinterpret_cast<decltype(&SHSipPreference)>(GetProcAddress(g_shell, "SHSipPreference"));
  loop_.Run([&] { sipPreference(window_, SIP_UP); });
  SIPINFO si{};
  si.cbSize = sizeof si;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSIPINFO, 0, &si, 0));
  ASSERT_TRUE(si.fdwFlags & SIPF_ON);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return Rect(window_).bottom == si.rcSipRect.top; }));

  ASSERT_TRUE(kvwin::StartLiveWindows(xvfb_.display().c_str(), kScale, xvfb_.authority().c_str()));
  ASSERT_NE(Live(window_), 0u);
  const kvtest::XWindowId panel = x_.WaitViewable([&] { return x_.Named("Input Panel"); });
  ASSERT_NE(panel, 0u);
  int x = 0, y = 0;
  ASSERT_TRUE(x_.Place(panel, &x, &y));
  EXPECT_EQ(y, si.rcSipRect.top * kScale);
  std::map<std::u16string, RECT> keys;
  for (const auto& k : kvwin::InputPanelKeys()) keys[k.name] = k.rect;
  for (const char16_t* name : {u"a", u"b", u"c", u"Space", u"1"}) {
    const RECT k = keys[name];
    x_.Click(panel, Px((k.left + k.right) / 2 - si.rcSipRect.left), Px((k.top + k.bottom) / 2 - si.rcSipRect.top));
  }
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(edit).text == u"abc 1"; }))
      << plat::ToUtf8(kvwin::Read(edit).text);

  loop_.Run([&] { sipPreference(window_, SIP_DOWN); });
  RECT b = Rect(bar);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return Rect(window_).bottom == b.top; }));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return x_.Named("Input Panel") == 0; }));
}

}  // namespace
