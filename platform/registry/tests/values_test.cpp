// Values: types and exact bytes, the size protocol, names, enumeration, deletion.
#include <cstring>

#include "plat/device.h"
#include "regtest.h"

namespace {

using namespace regtest;

class Values : public RegistryTest {
 protected:
  void SetUp() override { key_ = Create(HKEY_LOCAL_MACHINE, u"Software\\Values"); }
  void TearDown() override { RegCloseKey(key_); }
  HKEY key_ = nullptr;
};

std::vector<BYTE> Bytes(std::initializer_list<int> b) {
  std::vector<BYTE> v;
  for (int x : b) v.push_back(static_cast<BYTE>(x));
  return v;
}

TEST_F(Values, EveryTypeKeepsExactlyItsBytes) {
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {u"none", REG_NONE, {}},
      {u"none with data", REG_NONE, Bytes({1, 2, 3})},
      {u"sz", REG_SZ, Sz(u"Connection Timeout.")},
      {u"empty sz", REG_SZ, {}},
      {u"sz odd bytes", REG_SZ, Bytes({'a', 0, 'b'})},  // stored as given, no terminator added
      {u"expand", REG_EXPAND_SZ, Sz(u"%Windows%\\x")},
      {u"binary", REG_BINARY, Payload(7, 9)},
      {u"binary zeros", REG_BINARY, std::vector<BYTE>(33, 0)},
      {u"empty binary", REG_BINARY, {}},
      {u"dword", REG_DWORD, Bytes({0x98, 0x3a, 0, 0})},
      {u"multi", REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})},
      {u"qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {u"custom type", 0x1234, Bytes({0xff})},
      {u"large", REG_BINARY, Payload(1, 1, 100000)},
  };
  for (const auto& c : cases) ASSERT_EQ(SetBytes(key_, c.name, c.type, c.data), ERROR_SUCCESS) << plat::ToUtf8(c.name);
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.name));
    DWORD type = 0xdead, size = 0;
    // Size only.
    ASSERT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.data.size());
    // Type only.
    type = 0xdead;
    EXPECT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    // Data.
    std::vector<BYTE> got;
    ASSERT_EQ(Get(key_, c.name, &got), ERROR_SUCCESS);
    EXPECT_EQ(got, c.data);
  }
}

TEST_F(Values, TheSizeProtocol) {
  std::vector<BYTE> value = Payload(3, 4);
  ASSERT_EQ(SetBytes(key_, u"ProfileInformation0", REG_BINARY, value), ERROR_SUCCESS);
  struct Case {
    DWORD buffer;
    LONG result;
  } cases[] = {{0, ERROR_MORE_DATA}, {1, ERROR_MORE_DATA}, {511, ERROR_MORE_DATA}, {512, ERROR_SUCCESS},
               {600, ERROR_SUCCESS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffer);
    std::vector<BYTE> buf(600, 0xCC);
    DWORD size = c.buffer, type = 0;
    EXPECT_EQ(RegQueryValueExW(key_, u"ProfileInformation0", nullptr, &type, buf.data(), &size), c.result);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.result));
    EXPECT_EQ(size, 512u) << "the size word always tells the true size";
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    if (c.result == ERROR_SUCCESS) {
      EXPECT_TRUE(std::equal(value.begin(), value.end(), buf.begin()));
      EXPECT_EQ(buf[512], 0xCC) << "nothing written past the value";
    } else {
      EXPECT_EQ(buf, std::vector<BYTE>(600, 0xCC)) << "nothing copied into a buffer that is too small";
    }
  }
}

TEST_F(Values, MissingValuesAndBadArguments) {
  std::vector<BYTE> data;
  BYTE buf[8];
  DWORD size = 8, reserved = 0;
  EXPECT_EQ(Get(key_, u"absent", &data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegQueryValueExW(key_, u"absent", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key_, u"absent", &reserved, nullptr, buf, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(key_, u"x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(key_, u"x", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key_, u"absent"), ERROR_FILE_NOT_FOUND);
  std::u16string longest(16383, u'v'), tooLong(16384, u'v');
  EXPECT_EQ(SetDword(key_, longest.c_str(), 1), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(key_, tooLong.c_str(), 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Values, UnnamedValueIsNullOrEmptyName) {
  ASSERT_EQ(SetBytes(key_, nullptr, REG_SZ, Sz(u"dflt")), ERROR_SUCCESS);
  std::vector<BYTE> a, b;
  EXPECT_EQ(Get(key_, u"", &a), ERROR_SUCCESS);
  EXPECT_EQ(Get(key_, nullptr, &b), ERROR_SUCCESS);
  EXPECT_EQ(a, Sz(u"dflt"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(RegDeleteValueW(key_, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(Get(key_, u"", &a), ERROR_FILE_NOT_FOUND);
}

TEST_F(Values, NamesIgnoreCaseAndAReplacedValueKeepsItsPlaceAndName) {
  for (const char16_t* n : {u"Alpha", u"\u00c9t\u00e9", u"Gamma"}) ASSERT_EQ(SetDword(key_, n, 1), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key_, u"\u00e9T\u00c9", REG_SZ, Sz(u"replaced")), ERROR_SUCCESS);
  std::vector<BYTE> data;
  DWORD type = 0;
  ASSERT_EQ(Get(key_, u"\u00c9T\u00c9", &data, &type), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(data, Sz(u"replaced"));
  EXPECT_EQ(Get(key_, u"ALPHA", &data), ERROR_SUCCESS);
  EXPECT_EQ(Get(key_, u"alpha ", &data), ERROR_FILE_NOT_FOUND);

  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[32];
    DWORD cch = 32;
    LONG e = RegEnumValueW(key_, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (e != ERROR_SUCCESS) {
      EXPECT_EQ(e, ERROR_NO_MORE_ITEMS);
      break;
    }
    names.emplace_back(name, cch);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"\u00c9t\u00e9", u"Gamma"}));
}

TEST_F(Values, EnumerationGivesNamesTypesAndData) {
  ASSERT_EQ(SetBytes(key_, u"first", REG_SZ, Sz(u"one")), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key_, u"second", REG_BINARY, Payload(1, 1)), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key_, u"third", 3), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(key_, u"first"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key_, u"fourth", 4), ERROR_SUCCESS);

  WCHAR name[16];
  BYTE data[600];
  DWORD cch = 16, type = 0, cb = sizeof data;
  ASSERT_EQ(RegEnumValueW(key_, 0, name, &cch, nullptr, &type, data, &cb), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"second");
  EXPECT_EQ(cch, 6u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(cb, 512u);
  EXPECT_EQ(std::vector<BYTE>(data, data + 512), Payload(1, 1));

  // The name does not fit: its length (without terminator) comes back, nothing is copied.
  cch = 6;
  name[0] = u'#';
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &cch, nullptr, &type, data, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cch, 6u);
  EXPECT_EQ(name[0], u'#');
  // The data does not fit: name and type are given, the size needed too.
  cch = 16;
  cb = 100;
  type = 0;
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &cch, nullptr, &type, data, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(std::u16string(name), u"second");
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(cb, 512u);
  // Size only.
  cch = 16;
  cb = 0;
  EXPECT_EQ(RegEnumValueW(key_, 1, name, &cch, nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"third");
  EXPECT_EQ(cb, 4u);
  cch = 16;
  EXPECT_EQ(RegEnumValueW(key_, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"fourth");
  cch = 16;
  EXPECT_EQ(RegEnumValueW(key_, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

  DWORD reserved = 0;
  EXPECT_EQ(RegEnumValueW(key_, 0, nullptr, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumValueW(key_, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &cch, &reserved, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &cch, nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
}

// Names are kept unit for unit, whatever UTF-16 they hold.
TEST_F(Values, NamesKeepEveryUnit) {
  const std::u16string names[] = {u"lone \xD800 surrogate", u"pair \U0001F600", u"tab\tand\\backslash", u"\u00ff"};
  for (const auto& n : names) ASSERT_EQ(SetDword(key_, n.c_str(), 1), ERROR_SUCCESS);
  std::vector<BYTE> data;
  EXPECT_EQ(Get(key_, u"\u0178", &data), ERROR_SUCCESS) << "y with diaeresis folds to its capital";
  for (DWORD i = 0; i < 4; ++i) {
    WCHAR name[64];
    DWORD cch = 64;
    ASSERT_EQ(RegEnumValueW(key_, i, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, cch), names[i]);
  }
}

TEST_F(Values, DeletingAValueLeavesTheOthers) {
  for (const char16_t* n : {u"a", u"b", u"c"}) ASSERT_EQ(SetDword(key_, n, 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key_, u"B"), ERROR_SUCCESS);
  std::vector<BYTE> data;
  EXPECT_EQ(Get(key_, u"b", &data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Get(key_, u"a", &data), ERROR_SUCCESS);
  EXPECT_EQ(Get(key_, u"c", &data), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key_, u"b"), ERROR_FILE_NOT_FOUND);
  // A value created again comes last.
  ASSERT_EQ(SetDword(key_, u"b", 2), ERROR_SUCCESS);
  WCHAR name[4];
  DWORD cch = 4;
  ASSERT_EQ(RegEnumValueW(key_, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"b");
}

}  // namespace
