// The module "Crypt32.DLL" by its platform name, and test copies that lack one entry point
// each, for the callers' "missing entry point" paths.
#include <gtest/gtest.h>

#include <string>

#include "kvtest/binding.h"
#include "kvtest/kvtest.h"

namespace {

const std::vector<std::string> kBound = {"PFXIsPFXBlob", "PFXVerifyPassword", "PFXImportCertStore",
                                         "PFXExportCertStoreEx"};

// Each copy is its own file, so each load in the child is new; everything else stays.
KV_CHILD(bind_crypt32) {
  return kvtest::CheckEveryBinding(KV_BUILD_ROOT, u"Crypt32.DLL", kBound, args.at(0) == "-", "CertOpenSystemStoreW");
}

TEST(Crypt32Binding, EveryBoundEntryPointIsThere) { EXPECT_EQ(kvtest::RunChild("bind_crypt32", {"-"}), 0); }

TEST(Crypt32Binding, EachEntryPointCanBeMissing) { EXPECT_EQ(kvtest::RunChild("bind_crypt32", {"each"}), 0); }

}  // namespace
