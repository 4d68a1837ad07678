// The shell calls of the core library with real processes: programs started by their
// platform names (ShellExecuteExW, CreateProcessW), the help viewer recording its topic and
// showing the file when it exists, and the task bar's notification icons.
#include <fstream>
#include <string>

#include "plat/device.h"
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

}  // namespace
