// The name fold, the text forms of paths and values, and the subtree dump.
#include "plat/device.h"
#include "regtest.h"

namespace {

using namespace regtest;

// Checks how the registry turns names, paths and values into other text, always against literal
// expected results. Three tests are tables run through the plat conversion calls without a device:
// single units and whole names under the case fold, path strings split into a root handle and a
// subkey, and raw value bytes rendered as text. The last test uses the RegistryTest fixture,
// builds a small tree through the API and compares the whole dump, which puts full root names and
// formatted values together.
TEST(RegFold, TableOfUnits) {
  struct Case {
    char16_t in, out;
  } cases[] = {
      {u'a', u'A'},       {u'z', u'Z'},       {u'A', u'A'},       {u'0', u'0'},       {u'_', u'_'},
      {u'{', u'{'},       {0xE0, 0xC0},       {0xFE, 0xDE},       {0xF7, 0xF7},       {0xFF, 0x178},
      {0xDF, 0xDF},       {0xB5, 0xB5},       {0x101, 0x100},     {0x100, 0x100},     {0x131, 0x131},
      {0x138, 0x138},     {0x13A, 0x139},     {0x148, 0x147},     {0x149, 0x149},     {0x14B, 0x14A},
      {0x177, 0x176},     {0x17A, 0x179},     {0x17E, 0x17D},     {0x17F, 0x17F},     {0x3B1, 0x391},
      {0x3C2, 0x3A3},     {0x3C3, 0x3A3},     {0x3CB, 0x3AB},     {0x430, 0x410},     {0x44F, 0x42F},
      {0x450, 0x400},     {0x45F, 0x40F},     {0x4E00, 0x4E00},   {0xD800, 0xD800},
  };
  // The fold maps one unit to one unit. 0xFF leaves the Latin-1 range for 0x178, while 0xDF, 0x131
  // and 0x149 stay as they are. 0x3C2 and 0x3C3 both become 0x3A3, so names that differ only in
  // these count as equal.
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<int>(plat::RegFoldChar(c.in)), static_cast<int>(c.out)) << std::hex << int(c.in);
  EXPECT_TRUE(plat::RegNamesEqual(u"{6b29FC40-ca47}", u"{6B29fc40-CA47}"));
  EXPECT_FALSE(plat::RegNamesEqual(u"abc", u"abcd"));
  // The sharp s is not expanded, so this six-unit name cannot match the seven units of STRASSE.
  EXPECT_FALSE(plat::RegNamesEqual(u"stra\u00dfe", u"STRASSE"));
  EXPECT_EQ(plat::RegFoldName(u"Ordane Technologies, Inc."), u"ORDANE TECHNOLOGIES, INC.");
}

TEST(RegText, ParsePaths) {
  struct Case {
    const char16_t* path;
    bool ok;
    HKEY root;
    const char16_t* sub;
  } cases[] = {
      {u"HKLM\\Software\\X", true, HKEY_LOCAL_MACHINE, u"Software\\X"},
      {u"hkey_local_machine\\Software\\X\\", true, HKEY_LOCAL_MACHINE, u"Software\\X"},
      {u"HKCU", true, HKEY_CURRENT_USER, u""},
      {u"HKCR\\\\A", true, HKEY_CLASSES_ROOT, u"A"},
      {u"HKU\\A", true, HKEY_USERS, u"A"},
      {u"HKEY_USERS\\A", true, HKEY_USERS, u"A"},
      {u"HKLMX\\A", false, nullptr, u""},
      {u"Software\\X", false, nullptr, u""},
      {u"", false, nullptr, u""},
  };
  for (const auto& c : cases) {
    HKEY root = nullptr;
    std::u16string sub;
    // The root must end at a backslash or at the end of the text, which is why HKLMX fails.
    // Doubled and trailing backslashes are dropped from the subkey.
    EXPECT_EQ(plat::ParseRegistryPath(c.path, &root, &sub), c.ok) << plat::ToUtf8(c.path);
    if (c.ok) {
      EXPECT_EQ(root, c.root);
      EXPECT_EQ(sub, c.sub);
    }
  }
  EXPECT_EQ(plat::RegRootName(HKEY_LOCAL_MACHINE), u"HKEY_LOCAL_MACHINE");
  EXPECT_EQ(plat::RegRootName(nullptr), u"");
}

TEST(RegText, FormatValues) {
  auto bytes = [](std::initializer_list<int> b) {
    std::vector<BYTE> v;
    for (int x : b) v.push_back(static_cast<BYTE>(x));
    return v;
  };
  struct Case {
    DWORD type;
    std::vector<BYTE> data;
    std::string text;
  } cases[] = {
      {REG_SZ, Sz(u"a\\b \"q\""), "sz:\"a\\\\b \\\"q\\\"\""},
      {REG_SZ, Sz(u"\u00e9\n"), "sz:\"\xC3\xA9\\x0a\""},
      {REG_SZ, Sz(u""), "sz:\"\""},
      {REG_SZ, {}, "sz:hex:"},
      {REG_SZ, bytes({'a', 0}), "sz:hex:61 00"},  // no terminator
      {REG_SZ, bytes({'a', 0, 0, 0, 'b', 0, 0, 0}), "sz:hex:61 00 00 00 62 00 00 00"},
      {REG_EXPAND_SZ, Sz(u"%X%"), "expand_sz:\"%X%\""},
      {REG_MULTI_SZ, bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}), "multi_sz:\"a\",\"b\""},
      {REG_MULTI_SZ, bytes({0, 0}), "multi_sz:"},
      {REG_MULTI_SZ, bytes({'a', 0, 0, 0}), "multi_sz:hex:61 00 00 00"},  // no final terminator
      {REG_DWORD, bytes({0x98, 0x3a, 0, 0}), "dword:0x00003a98 (15000)"},
      {REG_DWORD, bytes({1, 2}), "dword:hex:01 02"},
      {REG_BINARY, bytes({0, 0x7f, 0xff}), "binary:00 7f ff"},
      {REG_BINARY, {}, "binary:"},
      {REG_NONE, bytes({1}), "none:01"},
      {11, bytes({1, 2}), "type(11):hex:01 02"},
  };
  // Data that does not fit its type falls back to hex, so the text still shows the exact bytes: a
  // REG_DWORD of two bytes gives "dword:hex:01 02". A proper one is read little-endian, so 98 3a
  // 00 00 is 0x3a98, or 15000.
  for (const auto& c : cases)
    EXPECT_EQ(plat::FormatRegValue(c.type, c.data.data(), static_cast<DWORD>(c.data.size())), c.text);
}

TEST_F(RegistryTest, DumpShowsTheSubtreeInOrder) {
  HKEY app = Create(HKEY_LOCAL_MACHINE, u"Software\\App");
  EXPECT_EQ(SetBytes(app, u"Name", REG_SZ, Sz(u"Kovane")), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(app, u"Count", 42), ERROR_SUCCESS);
  // Creating A\Deep also creates A. B is made first and the dump lists it first, so subkeys come
  // in creation order and not by name.
  HKEY b = Create(app, u"B"), a = Create(app, u"A\\Deep");
  EXPECT_EQ(SetBytes(a, u"", REG_BINARY, {1, 2}), ERROR_SUCCESS);
  std::string text;
  ASSERT_EQ(plat::RegDumpTree(u"HKLM\\Software\\App", &text), ERROR_SUCCESS);
  EXPECT_EQ(text,
            "[HKEY_LOCAL_MACHINE\\Software\\App]\n"
            "\"Name\"=sz:\"Kovane\"\n"
            "\"Count\"=dword:0x0000002a (42)\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\App\\B]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\App\\A]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\App\\A\\Deep]\n"
            "\"\"=binary:01 02\n"
            "\n");
  text.clear();
  // An empty path dumps every root, beginning with HKEY_CLASSES_ROOT at offset 0.
  ASSERT_EQ(plat::RegDumpTree(u"", &text), ERROR_SUCCESS);
  EXPECT_EQ(text.find("[HKEY_CLASSES_ROOT]\n"), 0u);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\App\\A\\Deep]\n"), std::string::npos);
  EXPECT_NE(text.find("[HKEY_USERS]\n"), std::string::npos);
  // A known root with a missing key and an unknown root are different errors.
  EXPECT_EQ(plat::RegDumpTree(u"HKLM\\Missing", &text), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(plat::RegDumpTree(u"Nowhere\\X", &text), ERROR_BAD_PATHNAME);
  for (HKEY h : {app, a, b}) RegCloseKey(h);
}

}  // namespace
