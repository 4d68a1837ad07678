// The identifier table as data and the structure type and version check.
#include <gtest/gtest.h>

#include <set>

#include "kapi/errors.h"
#include "kapi/identifiers.h"

namespace {

using namespace kapi;

// Walks the whole identifier table and checks that FindIdentifier leads back to each row, then
// drives CheckStructHeader with good and bad headers. The accepted versions are spelled out again
// here, so a change to the library's version table has to be made in this file too.
TEST(Identifiers, TableIsOrderedAndComplete) {
  auto rows = Identifiers();
  // 62 identifiers: every operation of the interface.
  EXPECT_EQ(rows.size(), 62u);
  // A strict rise also rules out two rows with the same identifier.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].id, rows[i].id) << rows[i].name;
  for (const KapiIdentifier& row : rows) {
    SCOPED_TRACE(row.name);
    // Compares addresses: the lookup must return the table's own row, not a copy or an equal one.
    EXPECT_EQ(FindIdentifier(row.id), &row);
    EXPECT_NE(row.handler, nullptr);
    // Inputs that carry a structure header are at least as long as it.
    if (row.input == InputKind::Versioned) {
      EXPECT_FALSE(row.versions.empty());
      for (const VersionLength& v : row.versions) EXPECT_GE(v.minInput, sizeof(KAPI_StructHeader)) << v.version;
    } else if (row.structType) {
      EXPECT_GE(row.minInput, sizeof(KAPI_StructHeader));
    }
  }
  // Besides the extremes these are near misses: 0x00010001 is a real operation, 0x00010000 just
  // below it is not.
  for (DWORD unknown : {0u, 0x00010000u, 0x00010003u, 0x00210001u, 0xFFFFFFFFu}) {
    EXPECT_EQ(FindIdentifier(unknown), nullptr) << unknown;
  }
}

TEST(Identifiers, VersionTableAcceptsTheListedVersions) {
  struct Case {
    DWORD type;
    std::set<DWORD> accepted;
  };
  const Case cases[] = {
      {KAPI_PROFILE_TYPE, {2, 3, 4, 6}},
      {KAPI_ACCESS_CONTROL_TYPE, {1, 2}},
      {KAPI_USER_CREDENTIAL_TYPE, {1, 2}},
      {KAPI_ADAPTER_NDIS_STAT_TYPE, {1}},
      {KAPI_PAC_TYPE, {1}},
      {KAPI_PAC_FILE_TYPE, {1}},
  };
  for (const Case& c : cases) {
    // Starts at 0 and runs well past the highest accepted version, so gaps such as profile version
    // 5 are covered.
    for (DWORD version = 0; version <= 40; ++version) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << " version " << version);
      KAPI_StructHeader h = {};
      h.dwType = c.type;
      h.dwVersion = version;
      EXPECT_EQ(CheckStructHeader(&h, c.type), c.accepted.count(version) ? kErrSuccess : kErrStructVersion);
    }
  }
  // Type 1, the profile, is left out because it accepts 2, 3, 4 and 6. A mask of 1 goes with
  // version 1 alone.
  for (DWORD type = 2; type <= KAPI_MAX_STRUCTURE_TYPE; ++type) {
    if (type != KAPI_ACCESS_CONTROL_TYPE && type != KAPI_USER_CREDENTIAL_TYPE) {
      EXPECT_EQ(VersionMask(type), 1u) << type;
    }
  }
  EXPECT_EQ(VersionMask(0), 0u);
  EXPECT_EQ(VersionMask(40), 0u);
}

TEST(Identifiers, TypeIsCheckedBeforeVersion) {
  KAPI_PACFile_1 record = {};
  // Type and version are both wrong at first, so the result shows which is tested first; each
  // later step mends one of them.
  record.dwType = KAPI_PAC_TYPE;
  record.dwVersion = 7;
  EXPECT_EQ(CheckStructHeader(&record, KAPI_PAC_FILE_TYPE), kErrStructType);
  record.dwType = KAPI_PAC_FILE_TYPE;
  EXPECT_EQ(CheckStructHeader(&record, KAPI_PAC_FILE_TYPE), kErrStructVersion);
  record.dwVersion = KAPI_PAC_FILE_1_VERSION;
  EXPECT_EQ(CheckStructHeader(&record, KAPI_PAC_FILE_TYPE), kErrSuccess);
}

}  // namespace
