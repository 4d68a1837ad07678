// The protocol driver "AEG0:" in a real device host: loaded by the host from the entry it
// writes, reachable from this process through the host's socket.
#include <gtest/gtest.h>

#include <cstring>

#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "plat/ackit_driver.h"
#include "plat/files.h"

namespace {

TEST(KitHost, DeviceHostLoadsTheDriver) {
  kvtest::TempDevice device;
  kvtest::Host host;
  std::string error;
  ASSERT_TRUE(host.Start({}, &error)) << error;
  EXPECT_TRUE(host.Loaded("AEG0:"));
  HANDLE h = CreateFileW(u"AEG0:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // No radio driver is installed for the card: the list is empty (one NUL).
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(h, AEGIS_IOCTL_GET_ADAPTERS, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(returned, 2u);
  char16_t list[64] = {u'x'};
  ASSERT_TRUE(DeviceIoControl(h, AEGIS_IOCTL_GET_ADAPTERS, nullptr, 0, list, sizeof list, &returned, nullptr));
  EXPECT_EQ(returned, 2u);
  EXPECT_EQ(list[0], u'\0');
  // An OID of an adapter that is not bound, and a request that is no request.
  uint8_t query[4 + 18] = {};
  std::memcpy(query + 4, u"PCI\\None", 18);
  uint8_t answer[8];
  EXPECT_FALSE(
      DeviceIoControl(h, AEGIS_IOCTL_QUERY_OID, query, sizeof query, answer, sizeof answer, &returned, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeviceIoControl(h, AEGIS_IOCTL_QUERY_OID, query, 3, answer, sizeof answer, &returned, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(DeviceIoControl(h, 0x1234, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
  CloseHandle(h);
  EXPECT_TRUE(host.Stop());
}

}  // namespace
