// The shell's window helpers bound by name as the programs bind them: present (full-screen
// dialogs, the empty menu bar, the Done button, the input panel) and absent (the module
// does not load on a device without it).
#include "plat/aygshell.h"

#include <gtest/gtest.h>

#include "kvwin/driver.h"
#include "kvwin/shell.h"
#include "plat/device.h"
#include "plat/modules.h"
#include "plat/sysinfo.h"
#include "win_fixture.h"  // the window system tests' fixture: device, clock, loop thread

namespace {

class AygShellTest : public wtest::WinTest {
 protected:
  void TearDown() override {
    if (window_) loop_.Run([&] { DestroyWindow(window_); });
    loop_.Quit();
    if (module_) FreeLibrary(module_);
    WinTest::TearDown();
  }
  template <class F>
  F Bind(const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module_, name));
  }
  // A top-level window on a loop thread that counts the IDOK commands it gets.
  HWND MakeWindow() {
    window_ = loop_.Run([] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_COMMAND && LOWORD(wp) == IDOK) ++okCommands;
        return DefWindowProcW(h, m, wp, lp);
      };
      wc.lpszClassName = u"ShellTestWindow";
      RegisterClassW(&wc);
      return CreateWindowExW(0, u"ShellTestWindow", u"Options", WS_POPUP | WS_VISIBLE, 20, 40, 100, 100, nullptr,
                             nullptr, nullptr, nullptr);
    });
    return window_;
  }
  static inline int okCommands = 0;
  wtest::LoopThread loop_;
  HWND window_ = nullptr;
  HMODULE module_ = nullptr;
};

TEST_F(AygShellTest, AbsentOnADeviceWithoutTheShellHelpers) {
  ASSERT_TRUE(plat::SetDeviceSetting("AygShell", "0"));
  EXPECT_EQ(LoadLibraryW(u"AYGSHELL.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
}

// The calls in the order the programs make them on a Pocket PC: a full-screen dialog with an
// empty menu bar, the input panel forced down and read, the Done button shown and tapped.
TEST_F(AygShellTest, PresentTheProgramsFullScreenSequenceWorks) {
  module_ = LoadLibraryW(u"AYGSHELL.DLL");
  ASSERT_NE(module_, nullptr);
  for (const char* name : {"SHRecognizeGesture", "SHInitDialog", "SHSipPreference", "SHSipInfo", "SHCreateMenuBar",
                           "SHFullScreen", "SHDoneButton"})
    EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
  auto initDialog = Bind<BOOL (*)(PSHINITDLGINFO)>("SHInitDialog");
  auto createMenuBar = Bind<BOOL (*)(SHMENUBARINFO*)>("SHCreateMenuBar");
  auto sipPreference = Bind<BOOL (*)(HWND, SIPSTATE)>("SHSipPreference");
  auto sipInfo = Bind<BOOL (*)(UINT, UINT, PVOID, UINT)>("SHSipInfo");
  auto doneButton = Bind<BOOL (*)(HWND, DWORD)>("SHDoneButton");
  auto fullScreen = Bind<BOOL (*)(HWND, DWORD)>("SHFullScreen");

  HWND w = MakeWindow();
  loop_.Run([&] {
    SHINITDLGINFO init{SHIDIM_FLAGS, w, SHIDIF_SIZEDLGFULLSCREEN};
    EXPECT_TRUE(initDialog(&init));
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 26);           // below the task bar
    EXPECT_EQ(r.right, 240);        // the screen's width
    EXPECT_EQ(r.bottom, 320 - 26);  // above the menu bar
    SHMENUBARINFO mb{};
    mb.cbSize = 36;  // the handheld's record size
    mb.hwndParent = w;
    mb.dwFlags = SHCMBF_EMPTYBAR;
    EXPECT_TRUE(createMenuBar(&mb));
    ASSERT_TRUE(IsWindow(mb.hwndMB));
    WCHAR cls[32];
    GetClassNameW(mb.hwndMB, cls, 32);
    EXPECT_EQ(std::u16string(cls), u"menu_worker");
    EXPECT_EQ(GetWindow(mb.hwndMB, GW_OWNER), w);
    GetWindowRect(mb.hwndMB, &r);
    EXPECT_EQ(r.top, 320 - 26);
    mb.dwFlags = SHCMBF_HMENU;  // a bar from a menu resource that is not there
    mb.nToolBarId = 999;
    EXPECT_FALSE(createMenuBar(&mb));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));

    // The input panel: up takes its room off the visible desktop, forced down gives it back.
    SIPINFO si{};
    si.cbSize = 48;
    EXPECT_TRUE(sipPreference(w, SIP_UP));
    EXPECT_TRUE(sipInfo(SPI_GETSIPINFO, 0, &si, 0));
    EXPECT_EQ(si.fdwFlags & (SIPF_ON | SIPF_DOCKED), static_cast<DWORD>(SIPF_ON | SIPF_DOCKED));
    EXPECT_EQ(si.rcVisibleDesktop.bottom, si.rcSipRect.top);
    EXPECT_TRUE(sipPreference(w, SIP_FORCEDOWN));
    EXPECT_TRUE(sipInfo(SPI_GETSIPINFO, 0, &si, 0));
    EXPECT_EQ(si.fdwFlags & SIPF_ON, 0u);
    EXPECT_EQ(si.rcVisibleDesktop.top, 26);
    EXPECT_EQ(si.rcVisibleDesktop.bottom, 320);
    // The panel moved down and written back is what the next reading sees.
    si.rcSipRect.top += 26;
    si.rcSipRect.bottom += 26;
    EXPECT_TRUE(sipInfo(SPI_SETSIPINFO, 0, &si, 0));
    SIPINFO again{};
    again.cbSize = 48;
    EXPECT_TRUE(SystemParametersInfoW(SPI_GETSIPINFO, 0, &again, 0));
    EXPECT_EQ(again.rcSipRect.bottom, 320);
    again.cbSize = 8;
    EXPECT_FALSE(sipInfo(SPI_GETSIPINFO, 0, &again, 0));
    EXPECT_FALSE(sipInfo(SPI_GETWORKAREA, 0, &again, 0));

    EXPECT_TRUE(fullScreen(w, SHFS_HIDESTARTICON));
    EXPECT_TRUE(fullScreen(w, SHFS_SHOWSIPBUTTON | SHFS_SHOWTASKBAR));
    EXPECT_EQ(kvwin::shell::FullScreenState(w),
              static_cast<DWORD>(SHFS_HIDESTARTICON | SHFS_SHOWSIPBUTTON | SHFS_SHOWTASKBAR));
    EXPECT_TRUE(fullScreen(w, SHFS_SHOWSTARTICON));
    EXPECT_EQ(kvwin::shell::FullScreenState(w) & (SHFS_HIDESTARTICON | SHFS_SHOWSTARTICON),
              static_cast<DWORD>(SHFS_SHOWSTARTICON));
    EXPECT_FALSE(fullScreen(nullptr, SHFS_SHOWTASKBAR));
  });
  okCommands = 0;
  EXPECT_FALSE(kvwin::TapDoneButton(w));  // not shown yet
  loop_.Run([&] { EXPECT_TRUE(doneButton(w, SHDB_SHOW)); });
  EXPECT_TRUE(kvwin::TapDoneButton(w));
  EXPECT_EQ(okCommands, 1);
  loop_.Run([&] { doneButton(w, SHDB_HIDE); });
  EXPECT_FALSE(kvwin::TapDoneButton(w));
}

// The gesture recogniser, asked while a button-down is handled: a tap and hold is the
// context-menu gesture and takes the button-up; a plain tap is no gesture and its button-up
// follows.
TEST_F(AygShellTest, ATapAndHoldIsTheContextMenuGesture) {
  module_ = LoadLibraryW(u"AYGSHELL.DLL");
  ASSERT_NE(module_, nullptr);
  static decltype(&SHRecognizeGesture) recognise = nullptr;
  static std::vector<DWORD> answers;
  static int ups = 0;
  recognise = Bind<decltype(&SHRecognizeGesture)>("SHRecognizeGesture");
  ASSERT_NE(recognise, nullptr);
  answers.clear();
  ups = 0;
  window_ = loop_.Run([] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == WM_LBUTTONDOWN) {
        SHRGINFO info{sizeof(SHRGINFO), h, POINT{LOWORD(lp), HIWORD(lp)}, SHRG_RETURNCMD};
        answers.push_back(recognise(&info));
      }
      if (m == WM_LBUTTONUP) ++ups;
      return DefWindowProcW(h, m, wp, lp);
    };
    wc.lpszClassName = u"GestureWindow";
    RegisterClassW(&wc);
    return CreateWindowExW(0, u"GestureWindow", u"List", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr);
  });
  kvwin::TapAt(window_, POINT{10, 10});
  EXPECT_TRUE(kvwin::TapAndHold(window_, POINT{20, 20}));
  kvwin::TapAt(window_, POINT{30, 30});
  EXPECT_EQ(answers, (std::vector<DWORD>{0, GN_CONTEXTMENU, 0}));
  EXPECT_EQ(ups, 2);
  // Asked for a notification instead of the command, or with a short record: no gesture,
  // and the hold ends as a tap.
  SHRGINFO shortRecord{sizeof(SHRGINFO) - 1, window_, POINT{0, 0}, SHRG_RETURNCMD};
  EXPECT_EQ(recognise(&shortRecord), 0u);
  EXPECT_EQ(recognise(nullptr), 0u);
}

// The input panel a program asks for (SHSipPreference) is a keyboard that types into the
// program's focused edit; put down, it gives its room back to the window the shell sized,
// whose program hands the setting change to the shell.
TEST_F(AygShellTest, TheInputPanelAProgramAsksForTypesAndGivesItsRoomBack) {
  module_ = LoadLibraryW(u"AYGSHELL.DLL");
  ASSERT_NE(module_, nullptr);
  static decltype(&SHHandleWMSettingChange) handle = nullptr;
  handle = Bind<decltype(&SHHandleWMSettingChange)>("SHHandleWMSettingChange");
  auto initDialog = Bind<BOOL (*)(PSHINITDLGINFO)>("SHInitDialog");
  auto sipPreference = Bind<BOOL (*)(HWND, SIPSTATE)>("SHSipPreference");
  HWND edit = nullptr;
  window_ = loop_.Run([&] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == WM_SETTINGCHANGE) {
        SHACTIVATEINFO info{};
        info.cbSize = sizeof info;
        handle(h, wp, lp, &info);
        return 0;
      }
      return DefWindowProcW(h, m, wp, lp);
    };
    wc.lpszClassName = u"PingPage";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, u"PingPage", u"ICMP Ping", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 240, 320,
                             nullptr, nullptr, nullptr, nullptr);
    SHINITDLGINFO init{SHIDIM_FLAGS, w, SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_EMPTYMENU};
    EXPECT_TRUE(initDialog(&init));
    edit = CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 20, w, nullptr, nullptr, nullptr);
    SetFocus(edit);
    EXPECT_TRUE(sipPreference(w, SIP_UP));
    return w;
  });
  SIPINFO si{};
  si.cbSize = sizeof si;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSIPINFO, 0, &si, 0));
  ASSERT_TRUE(kvwin::WaitIdle());
  RECT r{};
  GetWindowRect(window_, &r);
  EXPECT_EQ(r.bottom, si.rcSipRect.top) << "the window ends where the panel begins";

  for (const char16_t* name : {u"a", u"b", u"c", u"Space", u"1"}) {
    for (const auto& k : kvwin::InputPanelKeys()) {
      if (k.name != name) continue;
      EXPECT_TRUE(kvwin::TapInputPanel(POINT{(k.rect.left + k.rect.right) / 2, (k.rect.top + k.rect.bottom) / 2}));
    }
  }
  EXPECT_EQ(kvwin::Read(edit).text, u"abc 1");

  loop_.Run([&] { EXPECT_TRUE(sipPreference(window_, SIP_DOWN)); });
  ASSERT_TRUE(kvwin::WaitIdle());
  GetWindowRect(window_, &r);
  EXPECT_EQ(r.bottom, 320 - 26) << "the window grows back to its menu bar";
  EXPECT_TRUE(kvwin::InputPanelKeys().empty());
}

}  // namespace
