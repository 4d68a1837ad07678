// The module "WININET.DLL" by its platform name, and test copies that lack one entry point
// each, for the callers' "missing entry point" paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kvtest/kvtest.h"
#include "plat/modules.h"

namespace {

const char* const kBound[] = {"InternetOpenW",       "HttpQueryInfoW",   "InternetConnectW",
                              "HttpOpenRequestW",    "HttpSendRequestW", "InternetSetOptionW",
                              "InternetCloseHandle", "InternetErrorDlg", "InternetReadFile"};

// Loads "WININET.DLL" from the folder args[0] and checks that exactly args[1] (or nothing,
// for "-") is missing. Exit 0 on success.
KV_CHILD(bind_wininet) {
  ::setenv("KOVANE_LIB_DIR", args.at(0).c_str(), 1);
  HMODULE m = LoadLibraryW(u"wininet.dll");
  if (!m) return 2;
  for (const char* name : kBound) {
    SetLastError(0);
    bool found = GetProcAddress(m, name) != nullptr;
    bool missing = args.at(1) == name;
    if (found == missing) return 3;
    if (missing && GetLastError() != ERROR_PROC_NOT_FOUND) return 4;
  }
  return FreeLibrary(m) ? 0 : 6;
}

TEST(WininetBinding, AllNineEntryPointsAreThere) {
  EXPECT_EQ(kvtest::RunChild("bind_wininet", {std::string(KV_BUILD_ROOT) + "/lib", "-"}), 0);
}

TEST(WininetBinding, EachEntryPointCanBeMissing) {
  for (const char* name : kBound) {
    SCOPED_TRACE(name);
    EXPECT_EQ(kvtest::RunChild("bind_wininet", {std::string(KV_BUILD_ROOT) + "/lib-without-" + name, name}), 0);
  }
}

}  // namespace
