// Install_Driver: the radio's keys and values, and a failure at any one write leaving the
// registry as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/registry.h"
#include "plat/device.h"
#include "plat/registry.h"
#include "talvex/install.h"

namespace {

// Every key below HKEY_LOCAL_MACHINE with its values (type and data), for comparing states.
using Snapshot = std::map<std::u16string, std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>>>;

// Adds the key at path and, by recursion, everything below it to out, under full paths. A key that
// does not open is left out, so a missing tree simply has no entry. Names must fit 255 characters
// and data 1024 bytes, since any enumeration error ends the loop.
void Walk(HKEY parent, const std::u16string& path, Snapshot* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  // Makes the entry even when the key has no values, so that an empty key left behind still makes
  // two snapshots differ.
  auto& values = (*out)[path];
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD nameChars = 256, type = 0;
    BYTE data[1024];
    DWORD size = sizeof data;
    if (RegEnumValueW(key, i, name, &nameChars, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    values[std::u16string(name, nameChars)] = {type, std::vector<BYTE>(data, data + size)};
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD nameChars = 256;
    if (RegEnumKeyExW(key, i, name, &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Paths are built from the root, so the recursion opens them from HKEY_LOCAL_MACHINE and not
    // from the key open here.
    Walk(HKEY_LOCAL_MACHINE, (path.empty() ? u"" : path + u"\\") + std::u16string(name, nameChars), out);
  }
  RegCloseKey(key);
}

// Covers only the two trees Install_Driver writes to; changes elsewhere in the registry would not
// show in a comparison.
Snapshot Registry() {
  Snapshot s;
  for (const char16_t* top : {u"Drivers", u"Comm"}) Walk(HKEY_LOCAL_MACHINE, top, &s);
  return s;
}

// Answers the raw data with its terminators, so expected texts must spell out their NULs. A
// missing key or value gives a marker text, which makes the comparison fail with a readable
// message.
std::u16string Text(const Snapshot& s, const std::u16string& key, const std::u16string& name) {
  auto k = s.find(key);
  if (k == s.end()) return u"<no key>";
  auto v = k->second.find(name);
  if (v == k->second.end()) return u"<no value>";
  return std::u16string(reinterpret_cast<const char16_t*>(v->second.second.data()), v->second.second.size() / 2);
}

// A missing key or value makes at() throw, which fails the test.
DWORD Number(const Snapshot& s, const std::u16string& key, const std::u16string& name) {
  auto& v = s.at(key).at(name);
  EXPECT_EQ(v.first, DWORD(REG_DWORD));
  DWORD n = 0;
  std::memcpy(&n, v.second.data(), 4);
  return n;
}

class InstallTest : public ::testing::Test {
 protected:
  // The fault function is global and outlives a test, while the lambdas set below capture locals
  // by reference. Clearing it here keeps a later call from using them after they are gone.
  void TearDown() override { talvex::SetInstallWriteFault({}); }
  kvtest::TempDevice device_;
};

TEST_F(InstallTest, WritesTheDeviceKeyAndTheDriversKeys) {
  WCHAR path[128];
  // Compares pointers: success answers the caller's own buffer.
  ASSERT_EQ(Install_Driver(u"Socket1", path, 128), path);
  EXPECT_EQ(std::u16string(path), u"Drivers\\PCMCIA\\Socket1");
  const Snapshot s = Registry();
  using namespace std::string_literals;
  // The s suffix keeps the written \0 in the string's length; a plain literal would be cut at it
  // and not match the stored data.
  EXPECT_EQ(Text(s, u"Drivers\\PCMCIA\\Socket1", u"Dll"), u"NDIS.DLL\0"s);
  EXPECT_EQ(Text(s, u"Drivers\\PCMCIA\\Socket1", u"Prefix"), u"NDS\0"s);
  EXPECT_EQ(Text(s, u"Drivers\\PCMCIA\\Socket1", u"Miniport"), u"TALVEX\0"s);
  for (const char16_t* key : {u"Comm\\TALVEX", u"Comm\\TALVEX1"}) {
    SCOPED_TRACE(plat::ToUtf8(key));
    EXPECT_EQ(Text(s, key, u"DisplayName"), u"Veltrano TALVEX Wireless LAN 802.11 Adapter\0"s);
    EXPECT_EQ(Text(s, key, u"Group"), u"NDIS\0"s);
    EXPECT_EQ(Text(s, key, u"ImagePath"), u"TALVEXICB.dll\0"s);
  }
  EXPECT_EQ(s.at(u"Comm\\TALVEX\\Linkage").at(u"Route").first, DWORD(REG_MULTI_SZ));
  EXPECT_EQ(Text(s, u"Comm\\TALVEX\\Linkage", u"Route"), u"TALVEX1\0\0"s);
  EXPECT_EQ(Text(s, u"Comm\\TALVEX1", u"TALVEXIOC"), u"TVX1:\0"s);
  EXPECT_EQ(Number(s, u"Comm\\TALVEX1\\Parms", u"BusNumber"), 0u);
  EXPECT_EQ(Number(s, u"Comm\\TALVEX1\\Parms", u"BusType"), 8u);
  EXPECT_EQ(Number(s, u"Comm\\TALVEX1\\Parms", u"InterruptNumber"), 10u);
  EXPECT_EQ(Number(s, u"Comm\\TALVEX1\\Parms", u"IoBaseAddress"), 0x300u);
  EXPECT_EQ(Number(s, u"Comm\\Cxport", u"NoIdleTimerReset"), 1u);
}

TEST_F(InstallTest, BadSocketNamesAndBuffersFail) {
  WCHAR path[200];
  const Snapshot before = Registry();
  // "Drivers\PCMCIA\" is 15 characters: a socket name of 112 makes 127, 113 is too long.
  EXPECT_EQ(Install_Driver(std::u16string(113, u'S').c_str(), path, 200), nullptr);
  EXPECT_EQ(Install_Driver(u"", path, 200), nullptr);
  EXPECT_EQ(Install_Driver(nullptr, path, 200), nullptr);
  EXPECT_EQ(Install_Driver(u"Socket1", path, 22), nullptr) << "no room for the path and its NUL";
  // Compared before the two calls that succeed, because those do write keys.
  EXPECT_EQ(Registry(), before);
  EXPECT_EQ(Install_Driver(std::u16string(112, u'S').c_str(), path, 200), path);
  // "Drivers\PCMCIA\Socket1" is 22 characters, so 23 is the smallest buffer that works and 22
  // above just fails.
  EXPECT_EQ(Install_Driver(u"Socket1", path, 23), path);
}

// A failure at each key and value in turn: nothing of this call stays, what was there before
// (a component's Comm\Cxport key, an older value) is as it was.
TEST_F(InstallTest, AFailureAtAnyWriteLeavesTheRegistryAsItWas) {
  // Record the writes of a good run, then start again from a registry with other values.
  std::vector<std::pair<std::u16string, std::u16string>> writes;
  // Answers false each time, so nothing fails and the run only lists its writes in order; opening
  // a key appears with an empty value name.
  talvex::SetInstallWriteFault([&](const std::u16string& key, const std::u16string& value) {
    writes.emplace_back(key, value);
    return false;
  });
  WCHAR recorded[128];
  ASSERT_NE(Install_Driver(u"Socket1", recorded, 128), nullptr);
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Drivers"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Comm"), ERROR_SUCCESS);
  // These two give the rollback something to preserve: a key that Install_Driver opens but did not
  // create, and a Group value that it overwrites and must put back.
  ASSERT_TRUE(kvtest::SetDword(u"Comm\\Cxport", u"Other", 5));
  ASSERT_TRUE(kvtest::SetText(u"Comm\\TALVEX", u"Group", u"OLD"));
  const Snapshot before = Registry();
  // Guards the loop's coverage: a key or value added to the plan in Install_Driver has to change
  // this count too.
  ASSERT_EQ(writes.size(), 24u);  // 8 key opens and 16 values
  for (const auto& [failKey, failValue] : writes) {
    SCOPED_TRACE(plat::ToUtf8(failKey) + " " + plat::ToUtf8(failValue));
    // The fault matches by name, so for a key that the plan opens twice both turns fail at the
    // first opening.
    talvex::SetInstallWriteFault(
        [&](const std::u16string& key, const std::u16string& value) { return key == failKey && value == failValue; });
    WCHAR path[128];
    EXPECT_EQ(Install_Driver(u"Socket1", path, 128), nullptr);
    // The equality also means that the next turn starts from the same registry.
    EXPECT_EQ(Registry(), before);
  }
}

}  // namespace
