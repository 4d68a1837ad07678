// GetVersionExW and SystemParametersInfoW, answered from device settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/sysinfo.h"

namespace {

// Queries the OS version and system parameters, first with defaults and then after device settings
// replace them. Version calls depend on the size field that the caller fills in beforehand;
// parameter calls take the size of the buffer in bytes. Actions without a built-in answer go to a
// handler that can be installed and removed.
TEST(Version, DefaultsAndSizeCheck) {
  kvtest::TempDevice device;
  OSVERSIONINFOW v;
  // Filled with a nonzero pattern so that a field the call leaves unwritten shows up in the
  // checks.
  std::memset(&v, 0xAB, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwMajorVersion, 5u);
  EXPECT_EQ(v.dwMinorVersion, 1u);
  EXPECT_EQ(v.dwBuildNumber, 1700u);
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_CE));
  EXPECT_EQ(v.szCSDVersion[0], 0);
  // The last unit of the array; zero here means the call cleared it beyond the first NUL.
  EXPECT_EQ(v.szCSDVersion[127], 0);

  OSVERSIONINFOEXW ex;
  std::memset(&ex, 0xAB, sizeof ex);
  // This size tells the call that the larger structure lies behind the cast pointer, so the
  // service pack fields get filled as well.
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 5u);
  EXPECT_EQ(ex.wServicePackMajor, 0);
  EXPECT_EQ(ex.wReserved, 0);

  // The size must match a known structure exactly: one byte more than the smaller one is refused
  // too.
  for (DWORD size : {0u, 100u, static_cast<DWORD>(sizeof v) + 1}) {
    v.dwOSVersionInfoSize = size;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExW(&v));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  }
  SetLastError(0);
  EXPECT_FALSE(GetVersionExW(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Version, DeviceSettingsOverride) {
  kvtest::TempDevice device;
  ASSERT_TRUE(plat::SetDeviceSetting("OsMajor", "6"));
  ASSERT_TRUE(plat::SetDeviceSetting("OsMinor", "0"));
  // A hexadecimal setting is understood, and the build number compares equal to 0x1234.
  ASSERT_TRUE(plat::SetDeviceSetting("OsBuild", "0x1234"));
  // Longer than the 128 units of szCSDVersion, which hold 127 characters and the NUL.
  ASSERT_TRUE(plat::SetDeviceSetting("OsCSDVersion", std::string(200, 'S')));
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwMajorVersion, 6u);
  EXPECT_EQ(v.dwMinorVersion, 0u);
  EXPECT_EQ(v.dwBuildNumber, 0x1234u);
  EXPECT_EQ(std::u16string(v.szCSDVersion), std::u16string(127, u'S')) << "cut to fit with its NUL";
}

TEST(SystemParameters, PlatformTypeAndOemInfo) {
  kvtest::TempDevice device;
  WCHAR buf[128];
  std::memset(buf, 0, sizeof buf);
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETPLATFORMTYPE, sizeof buf, buf, 0));
  EXPECT_EQ(std::u16string(buf), u"PocketPC");
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETOEMINFO, sizeof buf, buf, 0));
  EXPECT_EQ(std::u16string(buf), u"Kovane Simulated Handheld");

  ASSERT_TRUE(plat::SetDeviceSetting("PlatformType", "CEDevice"));
  // Eight characters and the NUL are 9 units, or 18 bytes. With 17, as tried next, the call fails.
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETPLATFORMTYPE, 18, buf, 0)) << "exactly the text and its NUL";
  EXPECT_EQ(std::u16string(buf), u"CEDevice");
  SetLastError(0);
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETPLATFORMTYPE, 17, buf, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  SetLastError(0);
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETOEMINFO, 256, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Stands in for a real handler: it answers action 48 with a recognisable value and refuses the
// rest.
BOOL FakeWorkArea(UINT action, UINT, PVOID out, UINT) {
  if (action != 48) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<int*>(out) = 240;
  return TRUE;
}

TEST(SystemParameters, OtherActionsGoToTheInstalledHandler) {
  int value = 0;
  SetLastError(0);
  // Before a handler is installed, the same action fails as an invalid parameter.
  EXPECT_FALSE(SystemParametersInfoW(48, 0, &value, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  plat::SetSystemParametersHandler(FakeWorkArea);
  EXPECT_TRUE(SystemParametersInfoW(48, 0, &value, 0));
  EXPECT_EQ(value, 240);
  EXPECT_FALSE(SystemParametersInfoW(49, 0, &value, 0));
  // The handler outlasts a single call, so it is taken out again; the last check shows that the
  // action then fails as before.
  plat::SetSystemParametersHandler(nullptr);
  EXPECT_FALSE(SystemParametersInfoW(48, 0, &value, 0));
}

}  // namespace
