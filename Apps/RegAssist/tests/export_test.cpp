// The export: the bytes it writes, what it leaves out, what it refuses, and how it treats
// the output file.
#include <algorithm>
#include <cstdio>

#include "exporter.h"
#include "regassist_test_support.h"

namespace regassist_test {
namespace {

using ExportTest = RegAssistTest;
using regassist::ExportKeyTree;

// The path lies in the root folder of the device, the folder that RootEntries lists, so the tests
// can also spot files left beside it.
constexpr char16_t kOut[] = u"\\export.reg";

// Compares the whole file with a stored fixture. The tree that CreateExportTree builds and
// export_tree.reg describe the same keys, so a change to one needs the other changed too.
TEST_F(ExportTest, WritesTheTreeByteForByte) {
  CreateExportTree();
  ASSERT_TRUE(ExportKeyTree(kOut, kExportTreeKeyPath)) << GetLastError();
  // Success has to set the last error as well, not leave an older code standing.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(ReadDeviceFile(kOut), ReadFixture("export_tree.reg"));
}

TEST_F(ExportTest, BinaryLinesHoldTwentyFiveBytes) {
  // The example of a 30-byte value 01..1e, written out by hand: three lines.
  std::vector<BYTE> bytes;
  // The byte at index 25 is 0x1a, so it opens the second data line, and the remaining 5 bytes end
  // the value without a trailing comma.
  for (BYTE b = 1; b <= 30; ++b) bytes.push_back(b);
  SetValue(u"Software\\Bin", u"N", REG_BINARY, bytes);
  ASSERT_TRUE(ExportKeyTree(kOut, u"HKEY_LOCAL_MACHINE\\Software\\Bin"));
  EXPECT_EQ(ReadDeviceFile(kOut),
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Bin]\n"
            "\"N\"=hex:\\\n"
            "      01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,19,\\\n"
            "      1a,1b,1c,1d,1e\n"
            "\n");
}

// The lookup ignores letter case, while the file repeats the caller's spelling. The name below
// that path, Sub, comes from the registry. The top key has no values and still gets its section
// line.
TEST_F(ExportTest, KeyPathIsWrittenAsTheCallerSpelledIt) {
  SetValue(u"Software\\Spelling\\Sub", u"v", REG_DWORD, Dword(1));
  ASSERT_TRUE(ExportKeyTree(kOut, u"hkey_local_machine\\SOFTWARE\\spelling"));
  EXPECT_EQ(ReadDeviceFile(kOut),
            "REGEDIT4\n\n"
            "[hkey_local_machine\\SOFTWARE\\spelling]\n\n"
            "[hkey_local_machine\\SOFTWARE\\spelling\\Sub]\n"
            "\"v\"=dword:00000001\n\n");
}

// None of these paths is an error: the export succeeds and writes a file that holds no key.
TEST_F(ExportTest, MissingKeyOrUnknownRootGivesTheHeaderAlone) {
  SetValue(u"Software\\Present", u"v", REG_DWORD, Dword(1));
  // In turn: a key that does not exist, a key that exists under another root, a root outside the
  // four, a short root name, a root name with one character too many, and an empty name inside the
  // path.
  for (const char16_t* key : {u"HKEY_LOCAL_MACHINE\\Software\\Absent", u"HKEY_CURRENT_USER\\Software\\Present",
                              u"HKEY_CURRENT_CONFIG\\Software\\Present", u"HKLM\\Software\\Present",
                              u"HKEY_LOCAL_MACHINEX\\Software", u"HKEY_LOCAL_MACHINE\\Software\\\\Present"}) {
    SCOPED_TRACE(plat::ToUtf8(key));
    ASSERT_TRUE(ExportKeyTree(kOut, key)) << GetLastError();
    EXPECT_EQ(ReadDeviceFile(kOut), "REGEDIT4\n\n");
  }
}

// An empty key path in SetValue stands for HKEY_LOCAL_MACHINE itself. The comparison covers the
// whole file, so the test needs a registry with nothing else below that root.
TEST_F(ExportTest, WholeRootKeyIsExported) {
  SetValue(u"", u"RootValue", REG_DWORD, Dword(5));
  SetValue(u"Only", u"v", REG_SZ, Sz(u"x"));
  ASSERT_TRUE(ExportKeyTree(kOut, u"HKEY_LOCAL_MACHINE"));
  EXPECT_EQ(ReadDeviceFile(kOut),
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE]\n\"RootValue\"=dword:00000005\n\n"
            "[HKEY_LOCAL_MACHINE\\Only]\n\"v\"=\"x\"\n\n");
}

// Each case holds one thing the import could not read back as it was. The export must then fail as
// a whole, not leave the value out or write it changed.
TEST_F(ExportTest, ValuesThatDoNotReadBackAreRefusedAndTheOldFileKept) {
  struct Case {
    const char* what;
    std::u16string key;
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
  };
  // Starts at 13 characters and grows by 11 a step, so it stops at 266. Each key name is short,
  // which leaves the limit of 255 for the whole path as the one that is broken.
  const std::u16string deep = [] {
    std::u16string path = u"Software\\Deep";
    while (path.size() <= 260) path += u"\\0123456789";
    return path;
  }();
  // The sizes are chosen to pass one limit each. 6000 bytes are within kMaxHexBytes, but at two
  // digits and a comma each they take about 18000 characters, more than the 16383 of a line. The
  // name of 255 characters is one over kMaxValueNameChars.
  const Case cases[] = {
      {"text with a double quote", u"Software\\X", u"v", REG_SZ, Sz(u"say \"hi\"")},
      {"text with a line feed", u"Software\\X", u"v", REG_SZ, Sz(u"two\nlines")},
      {"text with a carriage return", u"Software\\X", u"v", REG_SZ, Sz(u"a\rb")},
      {"text outside the code page", u"Software\\X", u"v", REG_SZ, Sz(u"\u0416")},
      {"text longer than a line", u"Software\\X", u"v", REG_SZ, Sz(std::u16string(16400, u'a'))},
      {"name with a double quote", u"Software\\X", u"a\"b", REG_DWORD, Dword(1)},
      {"name with two backslashes", u"Software\\X", u"a\\\\b", REG_DWORD, Dword(1)},
      {"name of 255 characters", u"Software\\X", std::u16string(255, u'n'), REG_DWORD, Dword(1)},
      {"name outside the code page", u"Software\\X", u"\u4e2d", REG_DWORD, Dword(1)},
      {"binary longer than a line", u"Software\\X", u"b", REG_BINARY, std::vector<BYTE>(6000, 0xAB)},
      {"key name with a bracket", u"Software\\X\\a]b", u"v", REG_DWORD, Dword(1)},
      {"key name outside the code page", u"Software\\X\\\u0416", u"v", REG_DWORD, Dword(1)},
      {"key path longer than 255 characters", deep, u"v", REG_DWORD, Dword(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both trees are removed first, so that a bad value of the case before cannot cause the
    // refusal of this one.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\X");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Deep");
    // A value that can be exported stands beside most of the bad ones, so a refusal has to hold
    // even when part of the key could be written.
    SetValue(u"Software\\X", u"fine", REG_DWORD, Dword(2));
    SetValue(c.key, c.name, c.type, c.data);
    WriteDeviceFile(kOut, "old export");
    // Taken after the old file is written, so the list includes it and a leftover new file would
    // show as a difference.
    const auto before = RootEntries();
    // The deep case starts from a short key, so the path becomes too long during the walk down the
    // tree and not in the argument.
    const std::u16string top =
        c.key == deep ? u"HKEY_LOCAL_MACHINE\\Software\\Deep" : u"HKEY_LOCAL_MACHINE\\Software\\X";
    // Clears the code of the case before, which would otherwise satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(ExportKeyTree(kOut, top.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(ReadDeviceFile(kOut), "old export");
    EXPECT_EQ(RootEntries(), before);  // no new file left behind
  }
}

TEST_F(ExportTest, LongValuesWithinTheReadersLimitsAreWrittenWhole) {
  // Longer than the 255 characters and 4095-character lines older writers stopped at, and
  // within what the import reads.
  const std::u16string text(5000, u'\\');  // 10000 characters once doubled
  std::vector<BYTE> blob(4000);
  // 13 is odd, so the pattern repeats only after 256 bytes, and lost or shifted bytes would change
  // the end of the value.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<BYTE>(i * 13);
  SetValue(u"Software\\Long", u"text", REG_SZ, Sz(text));
  SetValue(u"Software\\Long", u"blob", REG_BINARY, blob);
  ASSERT_TRUE(ExportKeyTree(kOut, u"HKEY_LOCAL_MACHINE\\Software\\Long")) << GetLastError();
  const std::string file = ReadDeviceFile(kOut);
  EXPECT_NE(file.find("\"text\"=\"" + std::string(10000, '\\') + "\"\n"), std::string::npos);
  char tail[16];  // bytes 3997..3999 end the value's last line
  // With the pattern above this is ",f9,06,13" and a line feed, which fits the 16 bytes with room
  // to spare.
  std::snprintf(tail, sizeof tail, ",%02x,%02x,%02x\n", blob[3997], blob[3998], blob[3999]);
  EXPECT_NE(file.find(tail), std::string::npos);
  // 4000 bytes at 25 a line make 160 data lines. The line with the value's name before them has a
  // line feed of its own, which gives 166 in all.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2 + 1 + 1 + 1 + 160 + 1);  // header, key, text, blob, data, end
}

TEST_F(ExportTest, ReplacesAnOlderFileOnlyWhenComplete) {
  SetValue(u"Software\\R", u"v", REG_DWORD, Dword(0x1234));
  // Longer than the new export, so that writing over it in place would leave a tail behind.
  WriteDeviceFile(kOut, "an older export that is longer than the new one will be............");
  ASSERT_TRUE(ExportKeyTree(kOut, u"HKEY_LOCAL_MACHINE\\Software\\R"));
  EXPECT_EQ(ReadDeviceFile(kOut), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\R]\n\"v\"=dword:00001234\n\n");
  // The one entry shows that no temporary file is left after a success.
  EXPECT_EQ(RootEntries(), std::vector<std::string>{"export.reg"});

  // A file of another writer with the name the new file would take is left alone, and a
  // target name near the file system's limit is no obstacle.
  WriteDeviceFile(u"\\~regassist0.tmp", "someone else's");
  // The name has 254 characters, so a temporary name made by adding a suffix to it could pass a
  // file system limit of 255.
  const std::u16string longName = u"\\" + std::u16string(250, u'L') + u".reg";
  ASSERT_TRUE(ExportKeyTree(longName.c_str(), u"HKEY_LOCAL_MACHINE\\Software\\R")) << GetLastError();
  EXPECT_EQ(ReadDeviceFile(longName), ReadDeviceFile(kOut));
  EXPECT_EQ(ReadDeviceFile(u"\\~regassist0.tmp"), "someone else's");
  // The first export, the one with the long name and the other writer's file.
  EXPECT_EQ(RootEntries().size(), 3u);
}

// Covers null arguments, a folder that does not exist and paths that lead out of the device, each
// with its own error code.
TEST_F(ExportTest, BadArgumentsAndPathsAreRefused) {
  SetValue(u"Software\\P", u"v", REG_DWORD, Dword(1));
  const std::u16string key = u"HKEY_LOCAL_MACHINE\\Software\\P";
  SetLastError(0);
  EXPECT_FALSE(ExportKeyTree(nullptr, key.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ExportKeyTree(kOut, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // The missing folder must not be created; the export reports it.
  EXPECT_FALSE(ExportKeyTree(u"\\No Such Folder\\x.reg", key.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // Out of the device's file system: by "..", and through a link that points outside.
  const auto outside = device_.root() / "outside";
  // The folder lies beside the device's file system, and the link inside points to it. A check of
  // the path's text alone would not notice this way out.
  std::filesystem::create_directory(outside);
  std::filesystem::create_directory_symlink(outside, plat::FileSystemRoot() / "link");
  for (const char16_t* path : {u"\\..\\escape.reg", u"\\..\\..\\escape.reg", u"\\link\\escape.reg"}) {
    SCOPED_TRACE(plat::ToUtf8(path));
    // Needed in each round, because the code expected here is the same for all three paths.
    SetLastError(0);
    EXPECT_FALSE(ExportKeyTree(path, key.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  // Looks in the linked folder, in the device's root folder and in that folder's parent, so a file
  // written before the refusal would be found as well.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_FALSE(std::filesystem::exists(device_.root() / "escape.reg"));
  EXPECT_FALSE(std::filesystem::exists(device_.root().parent_path() / "escape.reg"));
}

// Registry calls that fail at a chosen point.
class FaultyRegistry : public regassist::RegistryOps {
 public:
  LONG enumValueError = ERROR_SUCCESS;  // answered by EnumValue when set
  std::u16string vanishing;            // a subkey name that OpenKey reports as gone

  LONG EnumValue(HKEY key, DWORD index, LPWSTR name, LPDWORD chars, LPDWORD type) override {
    // While the error is set each call fails, so an export stops at its first value enumeration.
    // Without it the call goes to the platform's registry.
    if (enumValueError != ERROR_SUCCESS) return enumValueError;
    return RegistryOps::EnumValue(key, index, name, chars, type);
  }
  LONG OpenKey(HKEY parent, LPCWSTR subKey, HKEY* result) override {
    // Compares the whole string, so it matches when a subkey is opened by its own name below its
    // parent. The enumeration still lists the name, as when a key is deleted between being listed
    // and being opened.
    if (!vanishing.empty() && vanishing == subKey) return ERROR_FILE_NOT_FOUND;
    return RegistryOps::OpenKey(parent, subKey, result);
  }
};

TEST_F(ExportTest, RegistryFailureFailsTheExport) {
  SetValue(u"Software\\F", u"v", REG_DWORD, Dword(1));
  FaultyRegistry faulty;
  faulty.enumValueError = ERROR_BUSY;
  SetLastError(0);
  EXPECT_FALSE(ExportKeyTree(kOut, u"HKEY_LOCAL_MACHINE\\Software\\F", faulty));
  // The registry's own code has to reach the caller, not a general one.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
  // There was no file before the call, so a failed export must not create one.
  EXPECT_FALSE(DeviceFileExists(kOut));
}

// A subkey that is gone when it is opened does not fail the export. The key before it and the key
// after it must both be in the file, which shows that the walk goes on.
TEST_F(ExportTest, SubkeyDeletedMeanwhileIsPassedOver) {
  SetValue(u"Software\\S\\One", u"v", REG_DWORD, Dword(1));
  SetValue(u"Software\\S\\Two", u"v", REG_DWORD, Dword(2));
  SetValue(u"Software\\S\\Three", u"v", REG_DWORD, Dword(3));
  FaultyRegistry faulty;
  faulty.vanishing = u"Two";
  ASSERT_TRUE(ExportKeyTree(kOut, u"HKEY_LOCAL_MACHINE\\Software\\S", faulty));
  EXPECT_EQ(ReadDeviceFile(kOut),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\S]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\S\\One]\n\"v\"=dword:00000001\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\S\\Three]\n\"v\"=dword:00000003\n\n");
}

}  // namespace
}  // namespace regassist_test
