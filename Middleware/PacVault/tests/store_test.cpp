// The PAC table and its files, in the test's own process on a temporary device: names,
// protected files and their check value, loading, failed writes and deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cm/protect.h"
#include "kvtest/kvtest.h"
#include "pac_file_gen.h"
#include "pacvault/pac_store.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/files.h"

namespace {

using namespace pvtest;

class PacStore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PSS_InitializePACstore()); }

  DWORD Insert(PSS_PacRecord r) { return InsertPACinStore(&r, TRUE); }
  const PSS_PacRecord* Find(const PSS_PacRecord& r) {
    const PSS_PacDescriptor d = DescriptorOf(r);
    PSS_PacRecord* found = nullptr;
    findThisPac(&d, &found);
    return found;
  }
  static std::u16string PathOf(const PSS_PacRecord& r) { return GetPacFileName(&r, true); }
  // The files of the store folder, by name.
  static std::vector<std::u16string> Files() {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(u"\\Application\\Pacstore\\*", &data);
    while (h != INVALID_HANDLE_VALUE) {
      names.push_back(data.cFileName);
      if (!FindNextFileW(h, &data)) {
        FindClose(h);
        h = INVALID_HANDLE_VALUE;
      }
    }
    return names;
  }

  kvtest::TempDevice device_;
};

// Names hold the whole A-ID and I-ID as hexadecimal: PACs that differ only after the 16th
// A-ID byte get two files, and no byte of an I-ID reaches the path as a character.
TEST_F(PacStore, FileNamesAreHexOfTheWholeIdentity) {
  const PSS_PacRecord a = MakeRecord("0123456789abcdef-server-one", "user");
  const PSS_PacRecord b = MakeRecord("0123456789abcdef-server-two", "user");
  const PSS_PacRecord evil = MakeRecord("aid", "..\\..\\x:*?");
  EXPECT_NE(GetPacFileName(&a, false), GetPacFileName(&b, false));
  EXPECT_EQ(GetPacFileName(&evil, false), u"616964_2E2E5C2E2E5C783A2A3F");
  EXPECT_EQ(PathOf(evil), u"\\Application\\Pacstore\\616964_2E2E5C2E2E5C783A2A3F.pcp");
  // The same bytes split differently between A-ID and I-ID are two names.
  EXPECT_NE(GetPacFileName(&a, false), GetPacFileName(&evil, false));
  const PSS_PacRecord abC = MakeRecord("ab", "c"), aBc = MakeRecord("a", "bc");
  EXPECT_NE(GetPacFileName(&abC, false), GetPacFileName(&aBc, false));

  for (const auto* r : {&a, &b, &evil}) EXPECT_EQ(Insert(*r), 0u);
  EXPECT_EQ(Files().size(), 3u);
  ASSERT_TRUE(PSS_InitializePACstore());
  EXPECT_EQ(g_NumberOfPacs, 3);
  for (const auto* r : {&a, &b, &evil}) EXPECT_NE(Find(*r), nullptr);
}

// A file holds the protected record, its CRC over all 636 bytes; the table keeps it plain.
TEST_F(PacStore, FilesAreProtectedWithAWholeRecordCrc) {
  const PSS_PacRecord r = MakeRecord("aid-1", "iid-1", 0x42);
  ASSERT_EQ(Insert(r), 0u);
  Bytes file = ReadDeviceFile(PathOf(r));
  ASSERT_EQ(file.size(), 636u);
  PSS_PacRecord stored;
  std::memcpy(&stored, file.data(), sizeof stored);
  EXPECT_EQ(stored.dwMarker, UCS_PROTECTED_MARKER);
  EXPECT_EQ(stored.dwVersion, 1u);
  EXPECT_NE(std::memcmp(stored.PacKey, r.PacKey, 32), 0);  // not in the clear
  const DWORD crc = stored.dwCRC;
  stored.dwCRC = 0;
  EXPECT_EQ(crc, Crc32(&stored, sizeof stored));
  const PSS_PacRecord* held = Find(r);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->dwMarker, UCS_PLAIN_MARKER);
  EXPECT_EQ(std::memcmp(held->PacKey, r.PacKey, 32), 0);
}

// At load: a damaged file, wrong sizes, version 2 and lengths beyond their fields are
// refused (and stay on disk); a file whose CRC covers only the version word, as older stores
// wrote it, loads and is written in the whole-record form at its next write.
TEST_F(PacStore, LoadRefusesDamagedFilesAndTakesTheOlderCrcForm) {
  const PSS_PacRecord good = MakeRecord("good", "u");
  ASSERT_EQ(Insert(good), 0u);
  const Bytes pristine = ReadDeviceFile(PathOf(good));

  // Builds a file in the store's protected form with a chosen change and check value.
  auto protectedFile = [](PSS_PacRecord r, bool olderCrc) {
    r.dwCRC = 0;
    EXPECT_EQ(ProtectRecord(reinterpret_cast<BYTE*>(&r) + 16, 604), 0u);
    r.dwMarker = UCS_PROTECTED_MARKER;
    SetRecordCrc(&r, olderCrc ? 4 : 636);
    const BYTE* p = reinterpret_cast<const BYTE*>(&r);
    return Bytes(p, p + sizeof r);
  };
  Bytes damaged = pristine;
  damaged[300] ^= 0x01;
  PSS_PacRecord v2 = MakeRecord("v2", "u");
  v2.dwVersion = 2;
  PSS_PacRecord longAid = MakeRecord("long", "u");
  longAid.dwAIDlen = 1000;
  const PSS_PacRecord older = MakeRecord("older", "u");
  const struct {
    const char16_t* name;
    Bytes bytes;
    bool loads;
  } files[] = {
      {u"damaged.pcp", damaged, false},
      {u"short.pcp", Bytes(pristine.begin(), pristine.end() - 1), false},
      {u"long.pcp", Concat({pristine, {0}}), false},
      {u"v2.pcp", protectedFile(v2, false), false},
      {u"aidlen.pcp", protectedFile(longAid, false), false},
      {u"older.pcp", protectedFile(older, true), true},
  };
  ASSERT_TRUE(DeleteFileW(PathOf(good).c_str()));
  for (const auto& f : files)
    ASSERT_TRUE(WriteDeviceFile(std::u16string(u"\\Application\\Pacstore\\") + f.name, f.bytes));
  ASSERT_TRUE(PSS_InitializePACstore());
  EXPECT_EQ(g_NumberOfPacs, 1);
  EXPECT_NE(Find(older), nullptr);
  EXPECT_EQ(Files().size(), std::size(files));

  // The next write of the older PAC puts it under its own name in the whole-record form and
  // removes nothing else.
  PSS_PacRecord again = older;
  again.PacKey[0] ^= 0xFF;
  ASSERT_EQ(Insert(again), 0u);
  Bytes rewritten = ReadDeviceFile(PathOf(older));
  ASSERT_EQ(rewritten.size(), 636u);
  PSS_PacRecord check;
  std::memcpy(&check, rewritten.data(), sizeof check);
  EXPECT_TRUE(CheckRecordCrc(&check, 636));
}

// A write that fails leaves the table as it was and is reported: for a new PAC, for a
// replacement, and when the record key setting is malformed.
TEST_F(PacStore, FailedWriteLeavesTheTableAsItWas) {
  const PSS_PacRecord kept = MakeRecord("kept", "u", 0x01);
  ASSERT_EQ(Insert(kept), 0u);
  const Bytes keptFile = ReadDeviceFile(PathOf(kept));
  const PSS_PacRecord fresh = MakeRecord("fresh", "u");
  // A folder where the new file is written.
  ASSERT_TRUE(CreateDirectoryW((PathOf(fresh) + PSS_NEW_FILE_SUFFIX).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((PathOf(kept) + PSS_NEW_FILE_SUFFIX).c_str(), nullptr));
  EXPECT_EQ(Insert(fresh), PS_COULD_NOT_OPEN_FILE);
  PSS_PacRecord replacement = MakeRecord("kept", "u", 0x02);
  EXPECT_EQ(Insert(replacement), PS_COULD_NOT_OPEN_FILE);
  EXPECT_EQ(g_NumberOfPacs, 1);
  EXPECT_EQ(Find(fresh), nullptr);
  ASSERT_NE(Find(kept), nullptr);
  EXPECT_EQ(Find(kept)->PacKey[0], 0x01);
  EXPECT_EQ(ReadDeviceFile(PathOf(kept)), keptFile);

  ASSERT_TRUE(RemoveDirectoryW((PathOf(fresh) + PSS_NEW_FILE_SUFFIX).c_str()));
  ASSERT_TRUE(plat::SetDeviceSetting(CM_RECORD_KEY_SETTING, "not a key"));
  EXPECT_EQ(Insert(fresh), DWORD(ERROR_INVALID_DATA));
  EXPECT_EQ(g_NumberOfPacs, 1);
  EXPECT_FALSE(std::filesystem::exists(plat::DeviceRoot() / "fs/Application/Pacstore" /
                                       plat::ToUtf8(GetPacFileName(&fresh, false) + u".pcp")));
}

// Deleting removes the file, and a file of the older naming scheme only when it holds the
// same PAC and its name stays inside the store folder; a PAC whose file is gone is deleted.
TEST_F(PacStore, DeleteRemovesOnlyItsOwnFiles) {
  // Two PACs whose first 16 A-ID bytes agree share one name of the older scheme.
  const PSS_PacRecord a = MakeRecord("0123456789abcdef-a", "user");
  const PSS_PacRecord b = MakeRecord("0123456789abcdef-b", "user");
  ASSERT_EQ(Insert(a), 0u);
  ASSERT_EQ(Insert(b), 0u);
  std::u16string oldName;
  ASSERT_EQ(GetOldPacFileName(&a, &oldName), 0u);
  EXPECT_EQ(oldName, u"\\Application\\Pacstore\\30313233343536373839616263646566user.pcp");
  ASSERT_TRUE(CopyFileW(PathOf(b).c_str(), oldName.c_str(), FALSE));  // b's file under the shared old name
  PSS_PacDescriptor da = DescriptorOf(a);
  EXPECT_EQ(DeletePacFromStore(&da), 0u);
  EXPECT_NE(GetFileAttributesW(oldName.c_str()), INVALID_FILE_ATTRIBUTES);  // b's: kept
  PSS_PacDescriptor db = DescriptorOf(b);
  EXPECT_EQ(DeletePacFromStore(&db), 0u);
  EXPECT_EQ(GetFileAttributesW(oldName.c_str()), INVALID_FILE_ATTRIBUTES);  // b's: gone with b
  EXPECT_EQ(DeletePacFromStore(&db), PS_NOT_FOUND);

  // An I-ID whose older name would climb out of the folder: the file outside is never touched
  // although it holds that very PAC.
  const PSS_PacRecord climb = MakeRecord("0123456789abcdef", "/../../victim");
  ASSERT_EQ(Insert(climb), 0u);
  ASSERT_TRUE(CreateDirectoryW(u"\\Application\\Pacstore\\30313233343536373839616263646566", nullptr));
  ASSERT_TRUE(CopyFileW(PathOf(climb).c_str(), u"\\Application\\victim.pcp", FALSE));
  PSS_PacDescriptor dc = DescriptorOf(climb);
  EXPECT_EQ(DeletePacFromStore(&dc), 0u);
  EXPECT_NE(GetFileAttributesW(u"\\Application\\victim.pcp"), INVALID_FILE_ATTRIBUTES);

  // A PAC whose file is already gone is still deleted.
  const PSS_PacRecord gone = MakeRecord("gone", "u");
  ASSERT_EQ(Insert(gone), 0u);
  ASSERT_TRUE(DeleteFileW(PathOf(gone).c_str()));
  PSS_PacDescriptor dg = DescriptorOf(gone);
  EXPECT_EQ(DeletePacFromStore(&dg), 0u);
  EXPECT_EQ(g_NumberOfPacs, 0);
}

// A file of the older naming scheme and a file under the current name hold the same PAC:
// the current one is loaded, although the folder lists the older one after it. Writing the
// PAC again removes the older file.
TEST_F(PacStore, CurrentNameWinsOverOlderName) {
  const PSS_PacRecord before = MakeRecord("0123456789abcdef", "zz-user", 0x01);
  ASSERT_EQ(Insert(before), 0u);
  const Bytes olderBytes = ReadDeviceFile(PathOf(before));
  std::u16string oldName;
  ASSERT_EQ(GetOldPacFileName(&before, &oldName), 0u);
  ASSERT_TRUE(MoveFileW(PathOf(before).c_str(), oldName.c_str()));
  ASSERT_EQ(Insert(MakeRecord("0123456789abcdef", "zz-user", 0x02)), 0u);
  EXPECT_EQ(GetFileAttributesW(oldName.c_str()), INVALID_FILE_ATTRIBUTES);

  ASSERT_TRUE(WriteDeviceFile(oldName, olderBytes));
  ASSERT_TRUE(PSS_InitializePACstore());
  ASSERT_EQ(g_NumberOfPacs, 1);
  EXPECT_EQ(Find(before)->PacKey[0], 0x02);
}

// Writes cut short leave <name>.pcp.new files beside the PACs; the next load removes them,
// and only them: the finished files (a damaged one too) and other names stay.
TEST_F(PacStore, LoadRemovesUnfinishedWritesAndNothingElse) {
  const PSS_PacRecord kept = MakeRecord("kept", "user");
  ASSERT_EQ(Insert(kept), 0u);
  const Bytes finished = ReadDeviceFile(PathOf(kept));
  const std::u16string folder = std::u16string(PSS_STORE_FOLDER) + u"\\";
  // A new version of a stored PAC cut short, a whole record never acknowledged, an empty one.
  ASSERT_TRUE(WriteDeviceFile(PathOf(kept) + u".new", Bytes(100, 0x55)));
  ASSERT_TRUE(WriteDeviceFile(PathOf(MakeRecord("cut", "user")) + u".new", finished));
  ASSERT_TRUE(WriteDeviceFile(folder + u"empty.pcp.new", {}));
  // Not the store's unfinished writes.
  ASSERT_TRUE(WriteDeviceFile(folder + u"damaged.pcp", Bytes(10, 1)));
  ASSERT_TRUE(WriteDeviceFile(folder + u"notes.new", Bytes(3, 1)));
  ASSERT_TRUE(WriteDeviceFile(folder + u"x.pcp.new.keep", Bytes(3, 1)));
  ASSERT_TRUE(CreateDirectoryW((folder + u"folder.pcp.new").c_str(), nullptr));

  ASSERT_TRUE(PSS_InitializePACstore());
  std::vector<std::u16string> files = Files();
  std::sort(files.begin(), files.end());
  std::vector<std::u16string> expected = {GetPacFileName(&kept, false) + u".pcp", u"damaged.pcp", u"folder.pcp.new",
                                          u"notes.new", u"x.pcp.new.keep"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  EXPECT_EQ(ReadDeviceFile(PathOf(kept)), finished);
  EXPECT_EQ(g_NumberOfPacs, 1);
  EXPECT_NE(Find(kept), nullptr);
}

// A store folder that is a file: the load fails and the store stays not ready.
TEST_F(PacStore, StoreFolderThatIsAFileFailsTheLoad) {
  ASSERT_TRUE(RemoveDirectoryW(PSS_STORE_FOLDER));
  ASSERT_TRUE(WriteDeviceFile(PSS_STORE_FOLDER, {1}));
  EXPECT_FALSE(PSS_InitializePACstore());
  EXPECT_TRUE(PssStoreLoading());
}

}  // namespace
