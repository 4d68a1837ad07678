// The module as its callers use it: loaded by its platform name, exports bound by name.
#include "plat/modules.h"
#include "regassist/regassist.h"
#include "regassist_test_support.h"

namespace regassist_test {
namespace {

using ModuleTest = RegAssistTest;

TEST_F(ModuleTest, ExportAndImportThroughTheLoadedModule) {
  HMODULE module = LoadLibraryW(REGASSIST_MODULE_NAME);
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(LoadLibraryW(u"\\Windows\\regassist.dll"), module);
  EXPECT_TRUE(FreeLibrary(module));
  auto exportTree = reinterpret_cast<PFN_fnExport>(GetProcAddress(module, REGASSIST_EXPORT_PROC));
  auto importFile = reinterpret_cast<PFN_fnImport>(GetProcAddress(module, REGASSIST_IMPORT_PROC));
  ASSERT_NE(exportTree, nullptr);
  ASSERT_NE(importFile, nullptr);

  CreateExportTree();
  ASSERT_TRUE(exportTree(u"\\module.reg", kExportTreeKeyPath)) << GetLastError();
  EXPECT_EQ(ReadDeviceFile(u"\\module.reg"), ReadFixture("export_tree.reg"));

  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kExportTreeKeys[0]), ERROR_SUCCESS);
  ASSERT_TRUE(importFile(u"\\module.reg")) << GetLastError();
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(GetValue(u"Software\\RegAssist Test\\Alpha\\Deep", u"Blob", &type, &data));
  EXPECT_EQ(data, (std::vector<BYTE>{1, 2, 3}));

  // A line the format does not allow is skipped; the rest of the file is imported.
  WriteDeviceFile(u"\\skip.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\M]\n\"v\"=dword:0x1\n\"w\"=dword:1A\n");
  SetLastError(1);
  ASSERT_TRUE(importFile(u"\\skip.reg")) << GetLastError();
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(GetValue(u"Software\\M", u"v", &type, &data));
  ASSERT_TRUE(GetValue(u"Software\\M", u"w", &type, &data));
  EXPECT_EQ(data, Dword(26));

  // Failures come back as FALSE with the reason in the caller's last error.
  WriteDeviceFile(u"\\bad.reg", "REGEDIT5\n[HKEY_LOCAL_MACHINE\\Software\\N]\n\"v\"=dword:1\n");
  SetLastError(0);
  EXPECT_FALSE(importFile(u"\\bad.reg"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\N"));
  SetLastError(0);
  EXPECT_FALSE(exportTree(nullptr, kExportTreeKeyPath));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(u"RegAssist"), nullptr);
}

}  // namespace
}  // namespace regassist_test
