// The programs' shared pieces: the platform probe, the versions record, the services table's
// layout, and the policy watcher.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "kvapps/policy.h"
#include "kvapps/services_table.h"
#include "kvapps/shell_record.h"
#include "kvapps/version_key.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "plat/device.h"
#include "plat/kernel.h"
#include "plat/registry.h"
#include "plat/time.h"

namespace {

class CommonTest : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::UseClock(kvtest::ClockMode::Virtual); }
  kvtest::TempDevice device_;
};

// The platform type from the platform text (upper-cased; "WINCE" wins over "POCKETPC"), the OS
// version as major x 256 + minor, and Pocket PC mode from both.
TEST_F(CommonTest, PlatformProbe) {
  struct Case {
    const char* text;
    const char* major;
    const char* minor;
    DWORD type;
    DWORD version;
    bool pocketPc;
  };
  const Case cases[] = {
      {"PocketPC", "5", "1", SHELL_PLATFORM_POCKETPC, 0x501, true},
      {"pocketpc", "4", "20", SHELL_PLATFORM_POCKETPC, 0x414, false},  // 1044: not above 1055
      {"PocketPC", "4", "32", SHELL_PLATFORM_POCKETPC, 0x420, true},
      {"WinCE PocketPC", "5", "0", SHELL_PLATFORM_WINCE, 0x500, false},
      {"Jupiter", "5", "0", SHELL_PLATFORM_OTHER, 0x500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    plat::SetDeviceSetting("PlatformType", c.text);
    plat::SetDeviceSetting("OsMajor", c.major);
    plat::SetDeviceSetting("OsMinor", c.minor);
    SHELL_RECORD shell{};
    kvapps::ProbePlatform(&shell);
    EXPECT_EQ(shell.platformType, c.type);
    EXPECT_EQ(shell.osVersion, c.version);
    EXPECT_EQ(kvapps::IsPocketPcMode(shell), c.pocketPc);
  }
}

// The shell helpers bound by name, SHFullScreen only when asked; none without the library.
TEST_F(CommonTest, ShellHelpersAreBoundByName) {
  SHELL_RECORD with{}, without{}, none{};
  kvapps::LoadShellHelpers(&with, true);
  kvapps::LoadShellHelpers(&without, false);
  ASSERT_NE(with.aygshell, nullptr);
  EXPECT_NE(with.SHInitDialog, nullptr);
  EXPECT_NE(with.SHCreateMenuBar, nullptr);
  EXPECT_NE(with.SHSipPreference, nullptr);
  EXPECT_NE(with.SHSipInfo, nullptr);
  EXPECT_NE(with.SHDoneButton, nullptr);
  EXPECT_NE(with.SHRecognizeGesture, nullptr);
  EXPECT_NE(with.SHFullScreen, nullptr);
  EXPECT_EQ(without.SHFullScreen, nullptr);
  FreeLibrary(with.aygshell);
  FreeLibrary(without.aygshell);
  plat::SetDeviceSetting("AygShell", "0");
  kvapps::LoadShellHelpers(&none, true);
  EXPECT_EQ(none.aygshell, nullptr);
  EXPECT_EQ(none.SHInitDialog, nullptr);
}

// "Version" holds the program's file version with its NUL counted in the size; a file's
// version as text, and the errors for a file that is not there.
TEST_F(CommonTest, VersionRecordAndFileVersions) {
  ASSERT_TRUE(kvapps::WriteVersionKey(u"Tester"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Ordane Technologies, Inc.\\Versions\\Kovane\\Tester", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  WCHAR value[64] = {};
  DWORD type = 0, size = sizeof(value);
  ASSERT_EQ(RegQueryValueExW(key, u"Version", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  WCHAR self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  WCHAR expected[64] = {};
  ASSERT_EQ(kvapps::GetFileVersionText(self, expected, 64), 0u);
  EXPECT_EQ(std::u16string(value), std::u16string(expected));
  EXPECT_EQ(size, (std::char_traits<char16_t>::length(expected) + 1) * sizeof(WCHAR)) << "the NUL is in the size";
  // Four numbers.
  int dots = 0;
  for (const WCHAR* p = value; *p; ++p) dots += *p == u'.';
  EXPECT_EQ(dots, 3);

  WCHAR text[16] = u"untouched";
  EXPECT_EQ(kvapps::GetFileVersionText(u"NoSuchModule.dll", text, 16), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(std::u16string(text), u"untouched");
}

// The table's slots carry the export names of their places; 0, 1, 12 and 32 carry none.
TEST_F(CommonTest, ServicesTableSlots) {
  using kvapps::kServicesApiExports;
  EXPECT_EQ(kServicesApiExports[0], nullptr);
  EXPECT_EQ(kServicesApiExports[1], nullptr);
  EXPECT_EQ(kServicesApiExports[12], nullptr);
  EXPECT_EQ(kServicesApiExports[32], nullptr);
  EXPECT_STREQ(kServicesApiExports[2], "WYS_NdisOid");
  EXPECT_STREQ(kServicesApiExports[11], "WYS_GetChannel");
  EXPECT_STREQ(kServicesApiExports[13], "WYS_GetCurrentDataRate");
  EXPECT_STREQ(kServicesApiExports[30], "WYS_InitAPI");
  EXPECT_STREQ(kServicesApiExports[31], "WYS_InitProfile");
  EXPECT_STREQ(kServicesApiExports[33], "WYS_SetChannel");
  EXPECT_STREQ(kServicesApiExports[40], "WYS_GetRadioCaps");
  EXPECT_STREQ(kServicesApiExports[42], "WYS_PropOID");
  // Without the core service the library does not load and the table stays empty.
  SERVICES_API_TABLE table;
  std::memset(&table, 0xAB, sizeof table);
  EXPECT_FALSE(kvapps::LoadServicesLibrary(&table));
  kvapps::BindServicesTable(&table, 42);
  const auto* slots = reinterpret_cast<void* const*>(&table);
  for (size_t i = 0; i < SERVICES_API_SLOTS; ++i) EXPECT_EQ(slots[i], nullptr) << i;
  EXPECT_FALSE(kvapps::RefuseStartWhenDisabled()) << "no library: the start goes on";
}

// The watcher posts its message once the event is set, at its next round; it never posts
// while the event is clear, and Stop ends it at any point of its wait.
TEST_F(CommonTest, PolicyWatcherPostsOnceTheEventIsSet) {
  std::atomic<int> posted{0};
  std::atomic<HWND> window{nullptr};
  std::thread ui([&] {
    HWND w = CreateWindowExW(0, u"STATIC", u"Watched", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    window = w;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      if (m.message == WM_APP + 5) ++posted;
      if (m.message == WM_APP + 6) break;
      DispatchMessageW(&m);
    }
    DestroyWindow(w);
    kvwin::EndThreadWindows();
  });
  ASSERT_TRUE(kvtest::WaitUntil([&] { return window.load() != nullptr; }, 5000));
  {
    kvapps::PolicyWatcher watcher;
    ASSERT_TRUE(watcher.Start([&] { return window.load(); }, WM_APP + 5));
    for (int i = 0; i < 3; ++i) plat::clock::Advance(2000);
    EXPECT_EQ(posted.load(), 0);
    HANDLE policy = CreateEventW(nullptr, TRUE, FALSE, kvapps::kPolicyEventName);
    ASSERT_NE(policy, nullptr);
    SetEvent(policy);
    EXPECT_TRUE(kvtest::WaitUntil([&] { return posted.load() == 1; }, 2500));
    plat::clock::Advance(5000);
    kvwin::WaitIdle();
    EXPECT_EQ(posted.load(), 1) << "once";
    CloseHandle(policy);
  }
  {
    kvapps::PolicyWatcher idle;
    ASSERT_TRUE(idle.Start([&] { return window.load(); }, WM_APP + 5));
    idle.Stop();
  }
  PostMessageW(window.load(), WM_APP + 6, 0, 0);
  ui.join();
}

}  // namespace
