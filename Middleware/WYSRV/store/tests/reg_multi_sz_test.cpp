// REG_MULTI_SZ values sized up to the final empty text.
#include <gtest/gtest.h>

#include "kvtest/kvtest.h"
#include "wys/reg_multi_sz.h"

namespace {

TEST(RegSetMultiSz, SizeCountsUpToTheFinalEmptyText) {
  kvtest::TempDevice device;
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\Test\\Parms\\Tcpip", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size includes the final empty text and is two bytes a unit: two addresses of 9 units with
  // their zeros, plus 1, make 19 units or 38 bytes. "trailing" lies beyond that end and is not
  // stored.
  struct Case {
    const char16_t* list;
    size_t units;
    DWORD bytes;
  } cases[] = {
      {u"10.0.0.1\0" u"10.0.0.2\0\0" u"trailing", 19, 38},
      {u"a\0\0", 3, 6},
      {u"\0", 1, 2},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(wys::RegSetMultiSz(key, u"DNS", c.list), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // A null data pointer asks for type and size only.
    ASSERT_EQ(RegQueryValueExW(key, u"DNS", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
    EXPECT_EQ(size, c.bytes);
  }
  EXPECT_EQ(wys::RegSetMultiSz(key, u"DNS", nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

}  // namespace
