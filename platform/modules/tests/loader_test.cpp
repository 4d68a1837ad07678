// The module loader: platform names, DllMain's calls, exports, module names.
#include <dlfcn.h>

#include <cstdio>

#include "modules_fixture.h"

namespace modtest {
namespace {

using LoaderTest = ModulesTest;

std::string hex(HMODULE h) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", HandleToUlong(reinterpret_cast<HANDLE>(h)));
  return buf;
}

// True while the host still has the module's file loaded.
bool hostHasLoaded(const std::string& file) {
  void* dl = ::dlopen((plat::ModuleDir() / file).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (dl) ::dlclose(dl);
  return dl != nullptr;
}

TEST_F(LoaderTest, LoadsByPlatformNameWithoutRegardToCase) {
  HMODULE h = LoadLibraryW(u"KVTESTMOD.DLL");
  ASSERT_NE(h, nullptr) << GetLastError();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h) >> 32, 0u);
  EXPECT_EQ(LoadLibraryW(u"kvtestmod"), h);
  EXPECT_EQ(LoadLibraryW(u"\\Windows\\KvTestMod.dll"), h);
  EXPECT_EQ(GetModuleHandleW(u"kvtestmod.DLL"), h);
  // One attach, with the handle the caller got.
  EXPECT_EQ(log(), std::vector<std::string>{"KvTestMod attach " + hex(h)});

  // Three references: the third FreeLibrary detaches and unloads.
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_TRUE(hostHasLoaded("KvTestMod.so"));
  EXPECT_EQ(log().size(), 1u);
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(log(), (std::vector<std::string>{"KvTestMod attach " + hex(h), "KvTestMod detach " + hex(h)}));
  EXPECT_FALSE(hostHasLoaded("KvTestMod.so"));
  EXPECT_FALSE(FreeLibrary(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetModuleHandleW(u"KvTestMod"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(LoaderTest, ExportsAreTheModulesOwn) {
  HMODULE h = LoadLibraryW(u"KvTestMod.dll");
  ASSERT_NE(h, nullptr);
  using Add = int (*)(int, int);
  auto add = reinterpret_cast<Add>(GetProcAddress(h, "KvTestAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(reinterpret_cast<Add>(GetProcAddress(h, u"KvTestAdd")), add);
  EXPECT_EQ(reinterpret_cast<Add>(GetProcAddressW(h, u"KvTestAdd")), add);

  struct Case {
    const char* name;
    DWORD error;
  } missing[] = {
      {"KvNoSuchExport", ERROR_PROC_NOT_FOUND},
      {"malloc", ERROR_PROC_NOT_FOUND},  // the C library's, not the module's
      {reinterpret_cast<const char*>(1), ERROR_PROC_NOT_FOUND},  // an ordinal
  };
  for (const auto& c : missing) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(h, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(GetProcAddress(h, u"KvTestAdd\u00e9"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  // State lives as long as the module is loaded.
  auto counter = reinterpret_cast<int (*)()>(GetProcAddress(h, "KvTestCounter"));
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter(), 1);
  EXPECT_EQ(counter(), 2);
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(GetProcAddress(h, "KvTestAdd"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  h = LoadLibraryW(u"KvTestMod.dll");
  counter = reinterpret_cast<int (*)()>(GetProcAddress(h, "KvTestCounter"));
  EXPECT_EQ(counter(), 1);
  EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(LoaderTest, RefusedAttachFailsTheLoad) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"kvtestfail.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  EXPECT_EQ(log(), (std::vector<std::string>{"KvTestFail attach", "KvTestFail detach"}));
  EXPECT_FALSE(hostHasLoaded("KvTestFail.so"));
  EXPECT_EQ(GetModuleHandleW(u"KvTestFail"), nullptr);
}

TEST_F(LoaderTest, ModulesThatCannotBeLoaded) {
  struct Case {
    LPCWSTR name;
    DWORD error;
  } cases[] = {
      {u"NoSuchModule.dll", ERROR_MOD_NOT_FOUND},
      {u"", ERROR_MOD_NOT_FOUND},
      {u"\\Windows\\", ERROR_MOD_NOT_FOUND},
      {nullptr, ERROR_INVALID_PARAMETER},
      {u"Broken.dll", ERROR_BAD_EXE_FORMAT},
  };
  const auto lib = dev_.root() / "lib";
  std::filesystem::create_directories(lib);
  std::ofstream(lib / "Broken.so") << "not a library";
  ::setenv("KOVANE_LIB_DIR", lib.c_str(), 1);
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error) << (c.name ? plat::ToUtf8(c.name) : "(null)");
  }
  ::unsetenv("KOVANE_LIB_DIR");
}

TEST_F(LoaderTest, ModuleAndProgramNames) {
  HMODULE h = LoadLibraryW(u"KVTESTMOD");
  ASSERT_NE(h, nullptr);
  WCHAR name[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameW(h, name, MAX_PATH), 22u);
  EXPECT_EQ(std::u16string(name), u"\\Windows\\KvTestMod.dll");
  // Cut to the buffer.
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(h, name, 5), 5u);
  EXPECT_EQ(std::u16string(name), u"\\Win");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  const std::u16string program = u"\\Windows\\plat_modules_tests.exe";
  EXPECT_EQ(GetModuleFileNameW(nullptr, name, MAX_PATH), program.size());
  EXPECT_EQ(std::u16string(name), program);
  HMODULE self = GetModuleHandleW(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"PLAT_MODULES_TESTS.EXE"), self);
  EXPECT_EQ(GetModuleFileNameW(self, name, MAX_PATH), program.size());
  EXPECT_TRUE(FreeLibrary(self));
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(uintptr_t{0x1234}), name, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(h));
}

// Loads the recording module twice, frees it once, and leaves through exit().
KV_CHILD(load_and_exit) {
  HMODULE h = LoadLibraryW(u"KvTestMod.dll");
  if (!h || LoadLibraryW(u"kvtestmod") != h || !FreeLibrary(h)) return 1;
  std::exit(0);
}

TEST_F(LoaderTest, ModulesStillLoadedAtExitAreDetached) {
  ASSERT_EQ(kvtest::RunChild("load_and_exit"), 0);
  auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("KvTestMod attach ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("KvTestMod detach-at-exit ", 0), 0u);
}

}  // namespace
}  // namespace modtest
