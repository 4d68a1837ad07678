// Export and import together: what the export writes, the import reads back unchanged.
#include "exporter.h"
#include "importer.h"
#include "regassist_test_support.h"

namespace regassist_test {
namespace {

using RoundTripTest = RegAssistTest;

TEST_F(RoundTripTest, ExportedTreeImportsBackEqual) {
  CreateExportTree();
  ASSERT_TRUE(regassist::ExportKeyTree(u"\\first.reg", kExportTreeKeyPath));
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kExportTreeKeys[0]), ERROR_SUCCESS);

  ASSERT_TRUE(regassist::ImportFile(u"\\first.reg")) << GetLastError();
  for (const char16_t* key : kExportTreeKeys) EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, key));
  for (const char16_t* key : kExportTreeKeys) {
    DWORD exported = 0;
    for (const FixtureValue& v : kExportTreeValues) exported += v.exported && std::u16string_view(v.key) == key;
    EXPECT_EQ(ValueCount(key), exported) << plat::ToUtf8(key);
  }
  for (const FixtureValue& v : kExportTreeValues) {
    SCOPED_TRACE(plat::ToUtf8(std::u16string(v.key) + u" / " + v.name));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(GetValue(v.key, v.name, &type, &data), v.exported);
    if (!v.exported) continue;
    EXPECT_EQ(type, v.type);
    EXPECT_EQ(data, v.type == REG_SZ ? NormalizedSz(v.data) : v.data);
  }

  // A second export of the imported tree gives the same bytes again.
  ASSERT_TRUE(regassist::ExportKeyTree(u"\\second.reg", kExportTreeKeyPath));
  EXPECT_EQ(ReadDeviceFile(u"\\second.reg"), ReadDeviceFile(u"\\first.reg"));
}

TEST_F(RoundTripTest, ImportOverTheSameTreeChangesNothing) {
  CreateExportTree();
  ASSERT_TRUE(regassist::ExportKeyTree(u"\\tree.reg", kExportTreeKeyPath));
  // Importing over the tree normalises texts without a terminator, as any import does.
  ASSERT_TRUE(regassist::ImportFile(u"\\tree.reg"));
  const std::string settled = Dump();
  ASSERT_TRUE(regassist::ImportFile(u"\\tree.reg"));
  EXPECT_EQ(Dump(), settled);
}

TEST_F(RoundTripTest, FilesInTheServiceStyleImport) {
  // Upper-case hex digits, no empty line after a key's values, no final line feed.
  std::string file = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Ordane Technologies, Inc.\\Kovane\\WYSOptions]\n"
                     "\"OptionsInformation0\"=hex:\\\n";
  std::vector<BYTE> record(260);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<BYTE>(255 - i);
  for (size_t i = 0; i < record.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", record[i]);
    if (i % 25 == 0) file += "      ";
    file += byte;
    if (i + 1 < record.size()) file += (i % 25 == 24) ? ",\\\n" : ",";
  }
  WriteDeviceFile(u"\\KAPI_OPTIONS.reg", file);
  ASSERT_TRUE(regassist::ImportFile(u"\\KAPI_OPTIONS.reg")) << GetLastError();
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(
      GetValue(u"Software\\Ordane Technologies, Inc.\\Kovane\\WYSOptions", u"OptionsInformation0", &type, &data));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(data, record);
}

}  // namespace
}  // namespace regassist_test
