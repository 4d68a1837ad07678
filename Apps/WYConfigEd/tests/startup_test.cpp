// The editor's start against a device with the suite's own radio: the main dialog on both
// platform paths, the version value, the radio's capabilities, the start-up failures, the
// access password, the policy event, the command line and the main dialog's buttons.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "editor_fixture.h"
#include "editor_state.h"
#include "kvwin/shell.h"
#include "options_model.h"
#include "kvtest/registry.h"
#include "plat/device.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "resource_ids.h"
#include "wysapi/access_codes.h"

using namespace edtest;
using wyconfiged::Editor;

namespace {

// Device settings for one test, put back to the device's defaults afterwards.
class DeviceSettings {
 public:
  DeviceSettings(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (auto& [name, value] : values) {
      EXPECT_TRUE(plat::SetDeviceSetting(name, value));
      names_.push_back(name);
    }
  }
  ~DeviceSettings() {
    static const std::map<std::string, std::string> defaults = {
        {"PlatformType", "PocketPC"}, {"OsMajor", "5"},        {"OsMinor", "1"},
        {"AygShell", "1"},            {"ScreenWidth", "240"},  {"ScreenHeight", "320"},
        {WYSAPI_ACCESS_CODE_4_SETTING, WYSAPI_ACCESS_CODE_4_DEFAULT}};
    for (const auto& name : names_) plat::SetDeviceSetting(name, defaults.at(name));
  }

 private:
  std::vector<std::string> names_;
};

class EditorStart : public EditorDeviceTest {};

// The policy component's event, set by the test and reset again.
class PolicyEvent {
 public:
  PolicyEvent() : event_(CreateEventW(nullptr, TRUE, FALSE, u"QRLT_ENABLE")) {}
  ~PolicyEvent() {
    ResetEvent(event_);
    CloseHandle(event_);
  }
  void Set() { SetEvent(event_); }

 private:
  HANDLE event_;
};

TEST_F(EditorStart, TheMainDialogOnBothPlatformPaths) {
  struct Case {
    const char* what;
    const char* platform;
    const char* major;
    const char* minor;
    const char* shell;
    bool pocketPc;
    const char* width = "240";
    const char* height = "320";
  };
  // The OS version is compared as major x 256 + minor with 0x420: 4.20 (0x414) takes the
  // plain form, 4.32 (0x420) and 5.1 the Pocket PC form.
  const std::vector<Case> cases = {
      {"Pocket PC 5.1 with the shell helpers", "PocketPC", "5", "1", "1", true},
      {"Pocket PC 4.32", "PocketPC", "4", "32", "1", true},
      {"Pocket PC 4.20", "PocketPC", "4", "20", "1", false},
      {"Pocket PC without the shell helpers", "PocketPC", "5", "1", "0", false},
      {"plain Windows CE", "WinCE", "5", "0", "1", false},
      {"another platform", "Desktop", "5", "1", "1", false},
      {"Pocket PC on a 160 x 160 screen", "PocketPC", "5", "1", "1", true, "160", "160"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceSettings settings{{"PlatformType", c.platform}, {"OsMajor", c.major},   {"OsMinor", c.minor},
                            {"AygShell", c.shell},        {"ScreenWidth", c.width}, {"ScreenHeight", c.height}};
    EditorRun run;
    HWND dlg = WaitWindow(u"Config Editor");
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(Editor().mainWindow, dlg);
    for (auto [id, text] : {std::pair{1001, u"Find WLANs"}, std::pair{1000, u"Manage Profiles"},
                            std::pair{1002, u"Options"}}) {
      kvwin::ControlInfo b = kvwin::Read(GetDlgItem(dlg, id));
      EXPECT_EQ(b.text, text);
      EXPECT_TRUE(b.visible && b.enabled);
    }
    RECT r{};
    GetWindowRect(dlg, &r);
    EXPECT_EQ(kvwin::shell::HasDoneButton(dlg), c.pocketPc);
    if (c.pocketPc) {
      // Sized to the visible desktop, less the menu bar.
      EXPECT_EQ(r.right - r.left, std::atoi(c.width));
      EXPECT_GT(r.bottom - r.top, std::atoi(c.height) / 2);
      EXPECT_LT(r.bottom - r.top, std::atoi(c.height));
      EXPECT_TRUE(kvwin::TapDoneButton(dlg));
    } else {
      EXPECT_EQ(r.right - r.left, 200);
      EXPECT_EQ(r.bottom - r.top, 132);
      EXPECT_TRUE(kvwin::TapCaptionButton(dlg, kvwin::CaptionButton::Close));
    }
    EXPECT_EQ(run.Join(), 0);
  }
}

// The version value "a.b.c.d" with its terminator, (n + 1) x 2 bytes; the radio
// capabilities snapshot is the radio's (TALVEX: the country table, "USA" first).
TEST_F(EditorStart, TheVersionValueAndTheRadiosCapabilities) {
  const std::u16string key = u"Software\\Ordane Technologies, Inc.\\Versions\\Kovane\\WYConfigEd";
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
    RegDeleteValueW(k, u"Version");
    RegCloseKey(k);
  }
  EditorRun run;
  HWND dlg = WaitWindow(u"Config Editor");
  ASSERT_NE(dlg, nullptr);

  WCHAR path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  DWORD handle = 0;
  std::vector<BYTE> block(GetFileVersionInfoSizeW(path, &handle));
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, static_cast<DWORD>(block.size()), block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  const std::string expected = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                               std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                               std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                               std::to_string(LOWORD(fixed->dwFileVersionLS));
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
  WCHAR text[64] = {};
  DWORD type = 0, size = sizeof text;
  ASSERT_EQ(RegQueryValueExW(k, u"Version", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_EQ(plat::ToUtf8(text), expected);
  EXPECT_EQ(size, (expected.size() + 1) * 2) << "the text and its terminator";

  WYS_RadioCaps caps{};
  ASSERT_EQ(api().GetRadioCaps(0, &caps), 0u);
  EXPECT_EQ(std::memcmp(&Editor().radioCaps, &caps, sizeof caps), 0);
  EXPECT_EQ(Editor().radioCaps.dwHardwareType, WYS_RADIO_HW_TALVEX);
  ASSERT_FALSE(Editor().countries.empty());
  EXPECT_STREQ(Editor().countries[0].name, "USA");
  EXPECT_EQ(std::string(Editor().countries[0].code, 2), "US");
  EXPECT_EQ(Editor().countries.size(), 109u);
  // The options model holds the service's options.
  ASSERT_NE(Editor().optionsModel, nullptr);
  EXPECT_EQ(Editor().optionsModel->Record()->dwVersion, WYS_OPTIONS_VERSION);
  EXPECT_EQ(std::u16string(Editor().optionsModel->Record()->pszCountryCode), u"US");
  EXPECT_TRUE(Editor().optionsModel->FiveGhzAllowed());
  EXPECT_FALSE(Editor().optionsModel->HasPassword());

  PostMessageW(dlg, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.Join(), 0);
}

TEST_F(EditorStart, DisableElevenATakesFiveGigahertzAway) {
  const std::u16string key = u"SOFTWARE\\Ordane Technologies, Inc.\\KOVANE\\Operating Variance";
  ASSERT_TRUE(kvtest::SetDword(key, u"Disable11a", 1));
  EditorRun run;
  HWND dlg = WaitWindow(u"Config Editor");
  ASSERT_NE(dlg, nullptr);
  EXPECT_FALSE(Editor().optionsModel->FiveGhzAllowed());
  PostMessageW(dlg, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.Join(), 0);
  ASSERT_TRUE(kvtest::DeleteValue(key, u"Disable11a"));
}

// Start-up failures in this process, each with its box read back and its exit code.
TEST_F(EditorStart, StartUpFailures) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::u16string caption, text;
    UINT icon;
    int exitCode;
  };
  std::unique_ptr<DeviceSettings> settings;
  std::unique_ptr<PolicyEvent> policy;
  const std::vector<Case> cases = {
      {"an access code that matches nothing",
       [&] { settings.reset(new DeviceSettings{{WYSAPI_ACCESS_CODE_4_SETTING, "not a code"}}); }, u"Error",
       u"WYSAPI Error\nDLL Initialization", MB_ICONHAND, 0},
      {"the suite disabled before the start",
       [&] {
         policy = std::make_unique<PolicyEvent>();
         policy->Set();
       },
       u"Adapter Status", u"QRLT has disabled WLAN. Please contact the Administrator", MB_ICONASTERISK, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    EditorRun run;
    Box b = WaitBox();
    EXPECT_EQ(b.caption, c.caption);
    EXPECT_EQ(b.text, c.text);
    EXPECT_EQ(b.icon, c.icon);
    EXPECT_TRUE(Answer(IDOK));
    EXPECT_EQ(run.Join(), c.exitCode);
    EXPECT_EQ(kvwin::FindTopLevel(u"Config Editor"), nullptr);
    settings.reset();
    policy.reset();
  }
  // The test's own client presents the right code again.
  ASSERT_EQ(api().InitAPI(wysapi::ClientAccessCode().c_str()), 0u);
}

// The access password "secret": wrong and empty entries are refused and the prompt stays;
// the password passes; 63 characters pass typed exactly and as a 64-character entry;
// closing the prompt ends the editor with 0. The password never reaches the debug output.
TEST_F(EditorStart, TheAccessPassword) {
  ASSERT_TRUE(SetPassword(u"secret"));
  {
    EditorRun run;
    HWND prompt = WaitWindow(u"Config Editor");
    ASSERT_NE(prompt, nullptr);
    ASSERT_NE(GetDlgItem(prompt, wyconfiged::IDC_PASSWORD), nullptr) << "the prompt comes first";
    EXPECT_TRUE(kvwin::Read(GetDlgItem(prompt, wyconfiged::IDC_PASSWORD)).style & ES_PASSWORD);
    for (const std::u16string& wrong : {std::u16string(u"secre"), std::u16string()}) {
      SCOPED_TRACE(std::string(wrong.begin(), wrong.end()));
      SetDlgItemTextW(prompt, wyconfiged::IDC_PASSWORD, u"");
      kvwin::Click(GetDlgItem(prompt, wyconfiged::IDC_PASSWORD));
      kvwin::Type(wrong);
      kvwin::Key(VK_RETURN);
      Box b = WaitBox();
      EXPECT_EQ(b.caption, u"Error");
      EXPECT_EQ(b.text, u"Incorrect Password");
      EXPECT_TRUE(Answer(IDOK));
      EXPECT_TRUE(IsWindowVisible(prompt));
      EXPECT_FALSE(run.Ended());
    }
    SetDlgItemTextW(prompt, wyconfiged::IDC_PASSWORD, u"");
    kvwin::Click(GetDlgItem(prompt, wyconfiged::IDC_PASSWORD));
    kvwin::Type(u"secret");
    kvwin::Click(GetDlgItem(prompt, IDOK));
    HWND main = nullptr;
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
      main = kvwin::FindTopLevel(u"Config Editor");
      return main && GetDlgItem(main, wyconfiged::IDC_FIND_WLANS);
    }));
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(run.Join(), 0);
  }
  const std::u16string p63 = u"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!";
  ASSERT_EQ(p63.size(), 63u);
  ASSERT_TRUE(SetPassword(p63));
  for (const std::u16string& entry : {p63, p63 + u"?"}) {
    SCOPED_TRACE(entry.size());
    EditorRun run;
    HWND prompt = WaitWindow(u"Config Editor");
    ASSERT_NE(GetDlgItem(prompt, wyconfiged::IDC_PASSWORD), nullptr);
    kvwin::Type(entry);
    kvwin::Key(VK_RETURN);
    HWND main = nullptr;
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
      main = kvwin::FindTopLevel(u"Config Editor");
      return main && GetDlgItem(main, wyconfiged::IDC_FIND_WLANS);
    }));
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(run.Join(), 0);
  }
  {
    EditorRun run;
    HWND prompt = WaitWindow(u"Config Editor");
    ASSERT_NE(GetDlgItem(prompt, wyconfiged::IDC_PASSWORD), nullptr);
    EXPECT_TRUE(kvwin::TapCaptionButton(prompt, kvwin::CaptionButton::Close));
    EXPECT_EQ(run.Join(), 0);
    EXPECT_EQ(kvwin::FindTopLevel(u"Config Editor"), nullptr) << "no main dialog after a closed prompt";
  }
  ASSERT_TRUE(SetPassword(u""));
  std::ifstream log(plat::DebugLogPath());
  const std::string debug((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(debug.find("secret"), std::string::npos);
  EXPECT_EQ(debug.find("0123456789abcdef"), std::string::npos);
}

// "QRLT_ENABLE" set while the editor runs: at the next 2-second round of the device clock the
// policy watch hands the close to the editor's window thread, which destroys the window the
// editor recorded as its main window; the editor ends with 0.
TEST_F(EditorStart, ThePolicyEventClosesTheMainWindow) {
  struct Case {
    const char* what;
    std::u16string commandLine;
    std::u16string title;
  };
  const std::vector<Case> cases = {
      {"the main dialog", u"", u"Config Editor"},
      {"a window the command line opened", u"-I OPTIONS", u"Options"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PolicyEvent policy;
    EditorRun run(c.commandLine);
    HWND window = WaitWindow(c.title);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Editor().mainWindow, window);
    policy.Set();
    kvwin::AdvanceClock(1900);
    kvwin::WaitIdle();
    EXPECT_TRUE(IsWindow(window)) << "not before the round ends";
    kvwin::AdvanceClock(100);
    EXPECT_TRUE(WaitGone(window));
    EXPECT_EQ(run.Join(), 0);
  }
}

// The command line's edge cases and the window each opens, which records itself as the main
// window; Find WLANs closed with 1000 goes on to Manage Profiles.
TEST_F(EditorStart, TheCommandLineOpensItsWindow) {
  struct Case {
    std::u16string line;
    std::u16string title;
  };
  const std::vector<Case> cases = {
      {u"-I FIND", u"Find WLANs"},           {u"/i manage", u"Manage Profiles"}, {u"-IOPTIONS", u"Options"},
      {u"-I FIND MANAGE", u"Manage Profiles"}, {u"-I OPTIONS FIND", u"Options"},  {u"-I FIND -X", u"Config Editor"},
      {u"-X -I FIND", u"Config Editor"},     {u"", u"Config Editor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    EditorRun run(c.line);
    HWND window = WaitWindow(c.title);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Editor().mainWindow, window);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(run.Join(), 0);
  }
  EditorRun run(u"-I FIND");
  HWND find = WaitWindow(u"Find WLANs");
  ASSERT_NE(find, nullptr);
  PostMessageW(find, WM_CLOSE, 1000, 0);
  HWND manage = WaitWindow(u"Manage Profiles");
  ASSERT_NE(manage, nullptr);
  EXPECT_EQ(Editor().mainWindow, find) << "the first window stays the recorded one";
  PostMessageW(manage, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.Join(), 0);
}

// The main dialog's buttons: each window runs with the buttons disabled; afterwards the
// buttons are enabled and the focus is on the button pressed (on "Find WLANs" when Find
// WLANs led to Manage Profiles).
TEST_F(EditorStart, TheMainDialogsButtonsOpenTheirWindows) {
  EditorRun run;
  HWND dlg = WaitWindow(u"Config Editor");
  ASSERT_NE(dlg, nullptr);
  struct Case {
    int button;
    std::u16string title;
    WPARAM close;
    std::u16string next;
    int focus;
    DWORD busy;
  };
  const std::vector<Case> cases = {
      {1001, u"Find WLANs", 0, u"", 1001, wyconfiged::kBusyFindWlans},
      {1000, u"Manage Profiles", 0, u"", 1000, wyconfiged::kBusyManageProfiles},
      {1002, u"Options", 0, u"", 1002, wyconfiged::kBusyOptions},
      {1001, u"Find WLANs", 1000, u"Manage Profiles", 1001, wyconfiged::kBusyFindWlans},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.title.begin(), c.title.end()));
    kvwin::Click(GetDlgItem(dlg, c.button));
    HWND window = WaitWindow(c.title);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Editor().busyFlags, c.busy);
    for (int id : {1001, 1000, 1002}) EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, id)));
    EXPECT_EQ(Editor().mainWindow, dlg);
    PostMessageW(window, WM_CLOSE, c.close, 0);
    if (!c.next.empty()) {
      HWND next = WaitWindow(c.next);
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(Editor().busyFlags, wyconfiged::kBusyManageProfiles);
      PostMessageW(next, WM_CLOSE, 0, 0);
    }
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return IsWindowEnabled(GetDlgItem(dlg, 1001)) != 0; }));
    kvwin::WaitIdle();
    for (int id : {1001, 1000, 1002}) EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, id)));
    EXPECT_EQ(kvwin::Focus(), GetDlgItem(dlg, c.focus));
    EXPECT_EQ(Editor().busyFlags, 0u);
  }
  PostMessageW(dlg, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.Join(), 0);
}

}  // namespace
