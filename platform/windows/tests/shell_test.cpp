// The shell calls of the core library with real processes: programs started by their
// platform names (ShellExecuteExW, CreateProcessW), the help viewer recording its topic and
// showing the file when it exists, the task bar with the notification icons of every process,
// hot keys and window rectangles seen from other processes.
#include <fstream>
#include <string>

#include "kvwin/shell.h"
#include "plat/device.h"
#include "plat/kernel.h"
#include "plat/metrics.h"
#include "plat/shellapi.h"
#include "win_fixture.h"

using namespace wtest;

namespace {

class ShellTest : public WinTest {
 protected:
  // The help viewer's record, one line a start.
  std::vector<std::string> HelpLog() {
    std::ifstream f(device_.root() / "run" / "help" / "requests.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
  }
  void WriteDeviceFile(const std::string& relative) {
    auto p = device_.root() / "fs" / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "<html>help</html>";
  }
};

TEST_F(ShellTest, ShellExecuteStartsAProgramByItsPlatformNameOrSaysWhyNot) {
  struct Case {
    const char16_t* file;
    const char16_t* verb;
    bool ok;
    uintptr_t instApp;
    DWORD error;
  };
  const Case cases[] = {
      {u"peghelp.exe", nullptr, true, 33, 0},
      {u"\\Windows\\PEGHELP.EXE", u"open", true, 33, 0},
      {u"NoSuchProgram.exe", nullptr, false, SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {u"peghelp.exe", u"print", false, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.file));
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    sei.fMask = SEE_MASK_NOCLOSEPROCESS;
    sei.lpVerb = c.verb;
    sei.lpFile = c.file;
    sei.lpParameters = u"file:\\Windows\\Help\\Editor.htm#Options";
    sei.nShow = SW_SHOWNORMAL;
    EXPECT_EQ(ShellExecuteExW(&sei), c.ok ? TRUE : FALSE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sei.hInstApp), c.instApp);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(sei.hProcess, nullptr);
      continue;
    }
    ASSERT_NE(sei.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(sei.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(sei.hProcess);
  }
  EXPECT_EQ(HelpLog(), (std::vector<std::string>{"file:\\Windows\\Help\\Editor.htm#Options\tmissing",
                                                 "file:\\Windows\\Help\\Editor.htm#Options\tmissing"}));
  // Every start that reached the program's lookup is recorded: the file as given, the
  // parameters, started or missing.
  std::ifstream f(device_.root() / "run" / "shell" / "launches.log");
  std::vector<std::string> launches;
  for (std::string l; std::getline(f, l);) launches.push_back(l);
  const std::string topic = "file:\\Windows\\Help\\Editor.htm#Options";
  EXPECT_EQ(launches, (std::vector<std::string>{"peghelp.exe\t" + topic + "\tstarted",
                                                "\\Windows\\PEGHELP.EXE\t" + topic + "\tstarted",
                                                "NoSuchProgram.exe\t" + topic + "\tmissing"}));
}

// The help viewer started as the status program starts it (CreateProcessW with the topic
// as its command line): the file shown in the browser when it exists on the device; a path
// that climbs out of the device's files counts as missing.
TEST_F(ShellTest, HelpViewerRecordsItsTopicAndShowsAFileThatExists) {
  WriteDeviceFile("Windows/KovaneHelp/Status.htm");
  WriteDeviceFile("../outside.htm");
  ASSERT_TRUE(plat::SetDeviceSetting("HelpBrowser", "true"));
  const char16_t* topics[] = {u"KovaneHelp\\status.htm#signal", u"file:\\Windows\\KovaneHelp\\Gone.htm",
                              u"file:\\..\\outside.htm"};
  for (const char16_t* t : topics) {
    std::u16string line = t;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(
        CreateProcessW(u"peghelp.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  auto shown = std::filesystem::canonical(device_.root() / "fs" / "Windows" / "KovaneHelp" / "Status.htm");
  EXPECT_EQ(HelpLog(), (std::vector<std::string>{"KovaneHelp\\status.htm#signal\tshown " + shown.string(),
                                                 "file:\\Windows\\KovaneHelp\\Gone.htm\tmissing",
                                                 "file:\\..\\outside.htm\tmissing"}));
}

TEST_F(ShellTest, TrayIconsAreAddedModifiedTappedAndDeleted) {
  static std::vector<std::pair<WPARAM, LPARAM>> taps;
  taps.clear();
  LoopThread loop;
  HWND w = loop.Run([] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == WM_APP + 1) taps.emplace_back(wp, lp);
      return DefWindowProcW(h, m, wp, lp);
    };
    wc.lpszClassName = u"TrayOwner";
    RegisterClassW(&wc);
    return CreateWindowExW(0, u"TrayOwner", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  });
  NOTIFYICONDATAW n{};
  n.cbSize = sizeof n;
  n.hWnd = w;
  n.uID = 9;
  n.uFlags = NIF_MESSAGE | NIF_ICON;
  n.uCallbackMessage = WM_APP + 1;
  n.hIcon = reinterpret_cast<HICON>(0x10);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &n));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &n));  // the same window and id again
  n.uFlags = NIF_ICON;
  n.hIcon = reinterpret_cast<HICON>(0x20);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &n));
  auto icons = kvwin::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].icon, reinterpret_cast<HICON>(0x20));
  EXPECT_EQ(icons[0].callbackMessage, static_cast<UINT>(WM_APP + 1));
  EXPECT_TRUE(kvwin::TapTrayIcon(w, 9));
  EXPECT_EQ(taps, (std::vector<std::pair<WPARAM, LPARAM>>{{9, WM_LBUTTONDOWN}, {9, WM_LBUTTONUP}}));
  EXPECT_FALSE(kvwin::TapTrayIcon(w, 8));
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &n));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &n));
  EXPECT_TRUE(kvwin::TrayIcons().empty());
  n.hWnd = reinterpret_cast<HWND>(0x7777);
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &n));  // not a window
  loop.Run([&] { DestroyWindow(w); });
}

// Another program: a window at (10, 20) of 100 x 50 with a tray icon (id 7, the sample's icon
// 120) and the hot key Ctrl+K (id 1). A tap on the icon and the hot key each set a named event;
// WM_CLOSE ends it.
KV_CHILD(tray_program) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_APP + 1 && wp == 7 && lp == WM_LBUTTONDOWN)
      SetEvent(CreateEventW(nullptr, TRUE, FALSE, u"tray.tapped"));
    if (m == WM_HOTKEY && wp == 1 && lp == MAKELPARAM(MOD_CONTROL, 'K'))
      SetEvent(CreateEventW(nullptr, TRUE, FALSE, u"hotkey.pressed"));
    if (m == WM_CLOSE) PostQuitMessage(0);
    return DefWindowProcW(h, m, wp, lp);
  };
  wc.lpszClassName = u"TrayProgram";
  RegisterClassW(&wc);
  HWND w =
      CreateWindowExW(0, u"TrayProgram", u"Tray program", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  MoveWindow(w, 10, 20, 100, 50, FALSE);
  NOTIFYICONDATAW n{};
  n.cbSize = sizeof n;
  n.hWnd = w;
  n.uID = 7;
  n.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  n.uCallbackMessage = WM_APP + 1;
  n.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(120));
  std::u16string tip = u"Signal";
  std::copy(tip.begin(), tip.end(), n.szTip);
  if (!Shell_NotifyIconW(NIM_ADD, &n) || !RegisterHotKey(w, 1, MOD_CONTROL, 'K')) return 2;
  SetEvent(CreateEventW(nullptr, TRUE, FALSE, u"tray.ready"));
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  return 0;
}

bool Signalled(const char16_t* name) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, name);
  bool set = WaitForSingleObject(e, 0) == WAIT_OBJECT_0;
  CloseHandle(e);
  return set;
}

// The task bar shows another program's icon, a tap on it reaches that program, its hot key
// wins over the focus window here, and its window's rectangle is seen from here; all of it
// goes when the program is killed.
TEST_F(ShellTest, TheTaskBarHotKeysAndRectanglesReachAcrossProcesses) {
  auto child = kvtest::StartChild("tray_program");
  kvtest::WaitUntilHoldingClock([] { return Signalled(u"tray.ready"); });
  HWND program = FindWindowW(u"TrayProgram", nullptr);
  ASSERT_NE(program, nullptr);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(program, &r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 110);
  EXPECT_EQ(r.bottom, 70);

  auto icons = kvwin::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].owner, program);
  EXPECT_EQ(icons[0].pid, static_cast<DWORD>(child.pid()));
  EXPECT_EQ(icons[0].tip, u"Signal");
  EXPECT_EQ(icons[0].icon, nullptr);  // the handle is the other program's
  EXPECT_EQ(icons[0].picture.size(), 256u);

  // The task bar across the top of the screen, with the icon at its right end.
  LoopThread loop;
  HWND bar = loop.Run([] { return kvwin::shell::CreateTaskBar(); });
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(FindWindowW(u"HHTaskBar", nullptr), bar);
  EXPECT_EQ(loop.Run([] { return kvwin::shell::CreateTaskBar(); }), nullptr);  // one a device
  ASSERT_TRUE(GetWindowRect(bar, &r));
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(r.bottom, 26);
  RECT spot{};
  ASSERT_TRUE(kvwin::shell::TaskBarIconRect(bar, 0, &spot));
  EXPECT_EQ(spot.right, GetSystemMetrics(SM_CXSCREEN) - 4);
  EXPECT_FALSE(kvwin::shell::TaskBarIconRect(bar, 1, &spot));
  kvwin::Image img = kvwin::Render(bar, 1);
  EXPECT_EQ(img.Pixel(spot.left + 2, spot.top + 2), RGB(255, 0, 0));  // the icon's red edge
  EXPECT_EQ(img.Pixel(spot.left + 7, spot.top + 7), RGB(0, 255, 0));  // and its green centre
  EXPECT_EQ(img.Pixel(spot.left - 3, spot.top + 7), GetSysColor(COLOR_ACTIVECAPTION));  // the bar's face

  // A tap on the icon in the task bar reaches the other program.
  kvwin::TapAt(bar, POINT{spot.left + 8, spot.top + 8});
  kvtest::WaitUntilHoldingClock([] { return Signalled(u"tray.tapped"); });

  // Ctrl+K belongs to the other program, even with a window of this process in focus.
  EXPECT_TRUE(kvwin::KeyWith(MOD_CONTROL, 'K'));
  kvtest::WaitUntilHoldingClock([] { return Signalled(u"hotkey.pressed"); });
  EXPECT_FALSE(kvwin::KeyWith(MOD_CONTROL, 'L'));
  HWND mine = loop.Run(
      [] { return CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr); });
  // The last error is the loop thread's: read it there.
  EXPECT_EQ(loop.Run([&] { return RegisterHotKey(mine, 1, MOD_CONTROL, 'K') ? 0u : GetLastError(); }),
            static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));

  child.kill(9);
  child.wait();
  EXPECT_TRUE(kvwin::TrayIcons().empty());
  EXPECT_FALSE(GetWindowRect(program, &r));
  EXPECT_TRUE(loop.Run([&] { return RegisterHotKey(mine, 1, MOD_CONTROL, 'K'); }));  // free again
  EXPECT_FALSE(loop.Run([&] { return RegisterHotKey(mine, 1, MOD_ALT, 'K'); }));     // the id is taken
  EXPECT_TRUE(loop.Run([&] { return UnregisterHotKey(mine, 1); }));
  EXPECT_EQ(loop.Run([&] { return UnregisterHotKey(mine, 1) ? 0u : GetLastError(); }),
            static_cast<DWORD>(ERROR_HOTKEY_NOT_REGISTERED));
  loop.Run([&] {
    DestroyWindow(mine);
    DestroyWindow(bar);
    return 0;
  });
  EXPECT_EQ(FindWindowW(u"HHTaskBar", nullptr), nullptr);
}

}  // namespace
