// Start-up settings, status texts, the adapter choice and the driver's registry entry.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/text.h"
#include "plat/wformat.h"
#include "wysrv/ndis_binding.h"
#include "wysrv/registration.h"
#include "wysrv/service_context.h"
#include "wysrv/service_settings.h"

namespace {

// A failed ASSERT here leaves only this helper, not the calling test, which then runs on without
// the value.
void SetString(const std::u16string& key, const char16_t* name, const std::u16string& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminator: "MYRADIO1" is stored as (8 + 1) x 2 = 18
  // bytes.
  ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           DWORD((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

void SetDword(const std::u16string& key, const char16_t* name, DWORD value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), ERROR_SUCCESS);
  RegCloseKey(k);
}

// Failures come back as marker texts, so that a caller can compare the result directly and tell a
// missing key from a missing value.
std::u16string ReadString(const std::u16string& key, const char16_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return u"<no key>";
  WCHAR buffer[256] = {};
  // The last unit is kept out of the size offered, 510 of 512 bytes. It stays zero, so the text
  // ends inside the buffer even if the stored value has no terminator.
  DWORD size = sizeof(buffer) - sizeof(WCHAR), type = 0;
  LONG e = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(k);
  // A value of another type counts as missing too.
  return e == ERROR_SUCCESS && type == REG_SZ ? std::u16string(buffer) : u"<no value>";
}

DWORD ReadDword(const std::u16string& key, const char16_t* name) {
  // The result of the read is not checked. A read that leaves v untouched gives this marker, which
  // cannot pass for an expected 0, 1 or 4.
  DWORD v = 0xDEADBEEF;
  ReadMachineDword(key.c_str(), name, &v);
  return v;
}

TEST(ServiceSettings, VersionKeyHoldsTheModulesFileVersion) {
  kvtest::TempDevice device;
  ASSERT_TRUE(WriteServiceVersion(nullptr, u"WYSRV"));
  // The test program is the module here; its version record is the build's.
  auto own = plat::OwnFileVersion();
  // The parts are dereferenced below, so the test has to stop here if there is no version record.
  ASSERT_TRUE(own.has_value());
  std::u16string expected =
      plat::FormatW(u"%d.%d.%d.%d", int((*own)[0]), int((*own)[1]), int((*own)[2]), int((*own)[3]));
  EXPECT_EQ(ReadString(std::u16string(WYS_KEY_VERSIONS) + u"\\WYSRV", u"Version"), expected);
}

// The four cases show that the Zephrad key alone decides: 2 when it is there, 1 when it is not,
// whether or not the Talvex key exists.
TEST(ServiceSettings, RadioTypeFollowsTheVersionsKeys) {
  struct Case {
    bool talvex, zephrad;
    DWORD expected;
  } cases[] = {{false, false, 1}, {true, false, 1}, {false, true, 2}, {true, true, 2}};
  for (const Case& c : cases) {
    // A new device for each case keeps the keys of one case from reaching the next.
    kvtest::TempDevice device;
    if (c.talvex) SetString(WYS_KEY_TALVEX_VERSION, u"Version", u"1.0.0.0");
    if (c.zephrad) SetString(WYS_KEY_ZEPHRAD_VERSION, u"Version", u"1.0.0.0");
    // The two flags are printed on failure, for example "01" for the case with only the Zephrad
    // key.
    EXPECT_EQ(DetectRadioType(), c.expected) << c.talvex << c.zephrad;
  }
}

// Covers the three states of "Secure": a missing value gives the same answer as 1, and only an
// explicit 0 turns pass-through on.
TEST(ServiceSettings, DesktopPassThroughOnlyWhenNotSecure) {
  kvtest::TempDevice device;
  EXPECT_EQ(DetectDesktopPassThrough(), 0u);
  SetDword(WYS_KEY_DTPT_NETWORK, u"Secure", 1);
  EXPECT_EQ(DetectDesktopPassThrough(), 0u);
  SetDword(WYS_KEY_DTPT_NETWORK, u"Secure", 0);
  EXPECT_EQ(DetectDesktopPassThrough(), 1u);
}

TEST(ServiceSettings, BindToIsTextOfAtMost64Bytes) {
  kvtest::TempDevice device;
  WCHAR name[WYS_NAME_CHARS];
  EXPECT_FALSE(ReadBindTo(name, WYS_NAME_CHARS));
  // The array was not initialised, so a zero here shows that the failed read itself left an empty
  // text.
  EXPECT_EQ(name[0], 0);
  SetString(WYS_KEY_SERVICE, WYS_VALUE_BIND_TO, u"MYRADIO1");
  ASSERT_TRUE(ReadBindTo(name, WYS_NAME_CHARS));
  EXPECT_EQ(std::u16string(name), u"MYRADIO1");
  // 31 characters and the terminator fill the 64 bytes; one more is too long.
  SetString(WYS_KEY_SERVICE, WYS_VALUE_BIND_TO, std::u16string(31, u'A'));
  EXPECT_TRUE(ReadBindTo(name, WYS_NAME_CHARS));
  // 32 characters and the terminator are 33 x 2 = 66 bytes, two over the limit.
  SetString(WYS_KEY_SERVICE, WYS_VALUE_BIND_TO, std::u16string(32, u'A'));
  EXPECT_FALSE(ReadBindTo(name, WYS_NAME_CHARS));
  // This replaces the text under the same name with a number, so the refusal that follows is about
  // the type and not the length.
  SetDword(WYS_KEY_SERVICE, WYS_VALUE_BIND_TO, 5);
  EXPECT_FALSE(ReadBindTo(name, WYS_NAME_CHARS));
}

// Each row gives a key, a value name, a default and a buffer size. A null key, a missing value, a
// wrong type and a short buffer all lead to the default, and a default that does not fit itself
// leaves an empty text.
TEST(ServiceSettings, ReadValueOrDefault) {
  kvtest::TempDevice device;
  SetString(WYS_KEY_SERVICE, u"Text", u"stored");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, WYS_KEY_SERVICE, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  struct Case {
    HKEY key;
    const char16_t* name;
    const char16_t* def;
    DWORD type;
    DWORD bufferBytes;
    const char16_t* expected;
  } cases[] = {
      {key, u"Text", u"def", REG_SZ, 64, u"stored"},
      {key, u"Missing", u"def", REG_SZ, 64, u"def"},
      {nullptr, u"Text", u"def", REG_SZ, 64, u"def"},
      {key, u"Text", u"def", REG_DWORD, 64, u"def"},   // other types are not read
      {key, u"Missing", u"default", REG_SZ, 14, u""},  // the default needs more than 2 x 7 bytes
      {key, u"Missing", u"default", REG_SZ, 16, u"default"},
      {key, u"Text", u"def", REG_SZ, 8, u"def"},  // too small for the stored text: the default
  };
  for (const Case& c : cases) {
    BYTE buffer[64];
    // The fill is not zero, so a result without a terminator shows up as extra 0xCCCC units in the
    // comparison instead of passing by luck.
    std::memset(buffer, 0xCC, sizeof(buffer));
    ReadRegistryValueOrDefault(c.key, c.name, c.def, c.type, buffer, c.bufferBytes);
    // The search for the terminator stops at the size given to the call, not at the 64 bytes of
    // the array: for 14 bytes it looks at 7 units.
    std::u16string got(reinterpret_cast<const char16_t*>(buffer),
                       wcsnlen(reinterpret_cast<const char16_t*>(buffer), c.bufferBytes / 2));
    EXPECT_EQ(got, c.expected) << plat::ToUtf8(c.name) << " " << c.bufferBytes;
  }
  RegCloseKey(key);
}

// A "BindTo" name equal to the instance wins over a prefix match, as the row with PCI\TALVEX1 on
// both sides shows. An empty "BindTo" matches nothing.
TEST(AdapterChoice, PrefixesAndBindTo) {
  struct Case {
    const char16_t* instance;
    const char16_t* bindTo;
    WysAdapterMatch expected;
  } cases[] = {
      {u"PCI\\TALVEX1", nullptr, WysAdapterMatch::Prefix},
      {u"pci\\talvex1", nullptr, WysAdapterMatch::Prefix},  // prefixes ignore case
      {u"PCI\\TALVEX", nullptr, WysAdapterMatch::None},     // the bare prefix is not an instance
      {u"PCCARD\\TALVEXMT2", nullptr, WysAdapterMatch::Prefix},
      {u"ZEPHRAD1", nullptr, WysAdapterMatch::Prefix},
      {u"PCCARD\\ZEPHRAD", nullptr, WysAdapterMatch::None},
      {u"PCCARD\\ZEPHRAD7", nullptr, WysAdapterMatch::Prefix},
      {u"NE20001", nullptr, WysAdapterMatch::None},
      {u"NE20001", u"NE20001", WysAdapterMatch::BindTo},
      {u"ne20001", u"NE20001", WysAdapterMatch::None},  // "BindTo" is exact
      {u"PCI\\TALVEX1", u"PCI\\TALVEX1", WysAdapterMatch::BindTo},
      {u"NE20001", u"", WysAdapterMatch::None},
  };
  for (const Case& c : cases) {
    std::u16string name(c.instance);
    // The length passed leaves out the terminator, so "ZEPHRAD1" is given as 8 units.
    EXPECT_EQ(MatchAdapterName(name.data(), name.size(), c.bindTo), c.expected) << plat::ToUtf8(name);
  }
}

// The steps build on each other: the entry is written, read back value by value, removed, and then
// removed once more.
TEST(Registration, WritesTheDriverEntry) {
  kvtest::TempDevice device;
  ASSERT_EQ(RegisterServiceDriver(), ERROR_SUCCESS);
  EXPECT_EQ(ReadString(WYS_DRIVER_KEY, u"Dll"), u"WYSRV.DLL");
  EXPECT_EQ(ReadString(WYS_DRIVER_KEY, u"Prefix"), u"WYS");
  EXPECT_EQ(ReadDword(WYS_DRIVER_KEY, u"Index"), 1u);
  EXPECT_EQ(ReadDword(WYS_DRIVER_KEY, u"PostInitIoctl"), 4u);
  EXPECT_EQ(ReadDword(WYS_DRIVER_KEY, u"Order"), WYS_DRIVER_ORDER);
  ASSERT_EQ(UnregisterServiceDriver(), ERROR_SUCCESS);
  // The marker for a missing key shows that the whole key is gone and not just its values.
  EXPECT_EQ(ReadString(WYS_DRIVER_KEY, u"Dll"), u"<no key>");
  // Removing an entry that is no longer there must also succeed, so that removal can be repeated.
  EXPECT_EQ(UnregisterServiceDriver(), ERROR_SUCCESS);
}

}  // namespace
