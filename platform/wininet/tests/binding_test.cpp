// The module "WININET.DLL" by its platform name, and test copies that lack one entry point
// each, for the callers' "missing entry point" paths.
#include <gtest/gtest.h>

#include <string>

#include "kvtest/binding.h"
#include "kvtest/kvtest.h"

namespace {

const std::vector<std::string> kBound = {"InternetOpenW",       "HttpQueryInfoW",   "InternetConnectW",
                                         "HttpOpenRequestW",    "HttpSendRequestW", "InternetSetOptionW",
                                         "InternetCloseHandle", "InternetErrorDlg", "InternetReadFile"};

// Each copy is its own file, so each load in the child is new.
KV_CHILD(bind_wininet) { return kvtest::CheckEveryBinding(KV_BUILD_ROOT, u"wininet.dll", kBound, args.at(0) == "-"); }

TEST(WininetBinding, EveryBoundEntryPointIsThere) { EXPECT_EQ(kvtest::RunChild("bind_wininet", {"-"}), 0); }

TEST(WininetBinding, EachEntryPointCanBeMissing) { EXPECT_EQ(kvtest::RunChild("bind_wininet", {"each"}), 0); }

}  // namespace
