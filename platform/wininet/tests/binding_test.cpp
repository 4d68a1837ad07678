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

// Loads "wininet.dll" from the folder dir and checks that exactly `missing` (or nothing, for
// "-") is missing; 0 on success, else a number that tells the step that failed.
int Bind(const std::string& dir, const std::string& missing) {
  ::setenv("KOVANE_LIB_DIR", dir.c_str(), 1);
  HMODULE m = LoadLibraryW(u"wininet.dll");
  if (!m) return 2;
  for (const char* name : kBound) {
    SetLastError(0);
    bool found = GetProcAddress(m, name) != nullptr;
    bool gone = missing == name;
    if (found == gone) return 3;
    if (gone && GetLastError() != ERROR_PROC_NOT_FOUND) return 4;
  }
  return FreeLibrary(m) ? 0 : 6;
}

// Runs Bind for the full module (args[0] "-") or for every copy without an entry point,
// one after the other in this process (each copy is its own file, so each load is new).
KV_CHILD(bind_wininet) {
  if (args.at(0) == "-") return Bind(std::string(KV_BUILD_ROOT) + "/lib", "-");
  for (const char* name : kBound)
    if (int rc = Bind(std::string(KV_BUILD_ROOT) + "/lib-without-" + name, name)) return 10 * rc;
  return 0;
}

TEST(WininetBinding, EveryBoundEntryPointIsThere) { EXPECT_EQ(kvtest::RunChild("bind_wininet", {"-"}), 0); }

TEST(WininetBinding, EachEntryPointCanBeMissing) { EXPECT_EQ(kvtest::RunChild("bind_wininet", {"each"}), 0); }

}  // namespace
