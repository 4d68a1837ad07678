// Loading the profile store from the registry: orders, the limit, rejected records,
// foreign subkeys, staged copies and the upgrade write.
#include "store_test_support.h"

namespace store_test {
namespace {

using ::testing::ElementsAre;

// Plants records in the registry, mostly with StoreRaw() and WriteRawPieces(), runs
// LoadProfileStore(), then compares the returned count and the listed names with what the keys
// hold afterwards. Loading may write as well as read, so snapshots, change stamps and the registry
// change counter separate records that were rewritten from those left alone. Restart() discards
// the store in memory, so the load after it sees only what reached the registry.
class ProfileLoadTest : public StoreTest {};

TEST_F(ProfileLoadTest, EmptyRegistryOpensAnEmptyStore) {
  // A return of 0 from the load is also the normal result for an empty registry, so
  // IsStoreLoaded() is what tells an empty store from one not yet loaded.
  EXPECT_FALSE(store().IsStoreLoaded());
  EXPECT_EQ(store().LoadProfileStore(), 0u);
  EXPECT_TRUE(store().IsStoreLoaded());
  EXPECT_EQ(store().GetProfileCount(), 0u);
}

TEST_F(ProfileLoadTest, OrdersAreRenumberedAndEqualOrdersKeepReadingOrder) {
  WYS_Profile a = MakeProfile(u"A"), b = MakeProfile(u"B"), c = MakeProfile(u"C");
  // C is written first but sorts last by its 9. A and B tie on 5 and stay in the order they were
  // read, so 5, 5, 9 become 0, 1, 2.
  StoreRaw(c, 9);
  StoreRaw(a, 5);
  StoreRaw(b, 5);
  EXPECT_EQ(store().LoadProfileStore(), 3u);
  EXPECT_THAT(Names(), ElementsAre("A", "B", "C"));
  // The new orders are stored.
  EXPECT_EQ(StoredOrders(), (std::map<std::string, DWORD>{{"A", 0}, {"B", 1}, {"C", 2}}));
  // The GUID text of a loaded profile is its subkey's name.
  EXPECT_EQ(Text(store().FindProfileByOrder(2)->pszProfileID), Text(c.pszProfileID));
}

TEST_F(ProfileLoadTest, ThirtyThreeStoredProfilesListThirtyTwo) {
  std::vector<std::u16string> guids;
  // i runs from 0 to 32, one profile more than the store lists. The one left out is guids[32],
  // which also has the highest order.
  for (int i = 0; i < 33; ++i) {
    WYS_Profile p = MakeProfile(Numbered(u"P", i));
    StoreRaw(p, DWORD(i));
    guids.push_back(Text(p.pszProfileID));
  }
  KeySnapshot last = SnapshotKey(ProfileKey(guids[32]));
  LogCapture log;
  EXPECT_EQ(store().LoadProfileStore(), 32u);
  EXPECT_EQ(store().FindProfileByGuid(guids[32].c_str()), nullptr);
  EXPECT_EQ(SnapshotKey(ProfileKey(guids[32])), last);  // left unread
  EXPECT_TRUE(log.Contains("limit"));
}

TEST_F(ProfileLoadTest, RejectedRecordIsSkippedLeftUntouchedAndLogged) {
  WYS_Profile good = MakeProfile(u"good"), bad = MakeProfile(u"bad"), old = MakeProfile(u"old");
  StoreRaw(good, 0);
  StoreRaw(bad, 1);
  StoreRaw(old, 2);
  // One byte of the encrypted body flipped in the third piece.
  std::u16string badKey = ProfileKey(Text(bad.pszProfileID));
  KeySnapshot before = SnapshotKey(badKey);
  std::vector<BYTE> piece = before["PROFILEINFORMATION2"].second;
  // Pieces hold 512 bytes, so this is byte 2 * 512 + 100 = 1124 of the stored record.
  piece[100] ^= 0x01;
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, badKey.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // Registry value names ignore case, so this replaces the value that the snapshot lists in upper
  // case.
  RegSetValueExW(key, u"ProfileInformation2", 0, REG_BINARY, piece.data(), DWORD(piece.size()));
  RegCloseKey(key);
  // A record of an unread version (3) and a subkey that is not a profile GUID.
  std::u16string oldKey = ProfileKey(Text(old.pszProfileID));
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, oldKey.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // Only piece 0 is replaced, by 12 bytes whose first word is the version; the record's other
  // pieces stay in the key.
  DWORD three[3] = {3, 0, 0};
  RegSetValueExW(key, u"ProfileInformation0", 0, REG_BINARY, reinterpret_cast<BYTE*>(three), 12);
  RegCloseKey(key);
  WriteRawPieces(ProfileKey(u"NotAProfile"), WYS_PROFILE_PIECE_PREFIX, {1, 2, 3, 4});

  // Taken after the damage is done, so equality below means the load neither repaired nor removed
  // anything.
  KeySnapshot badBefore = SnapshotKey(badKey), oldBefore = SnapshotKey(oldKey),
              foreignBefore = SnapshotKey(ProfileKey(u"NotAProfile"));
  LogCapture log;
  EXPECT_EQ(store().LoadProfileStore(), 1u);
  EXPECT_THAT(Names(), ElementsAre("good"));
  EXPECT_EQ(SnapshotKey(badKey), badBefore);
  EXPECT_EQ(SnapshotKey(oldKey), oldBefore);
  EXPECT_EQ(SnapshotKey(ProfileKey(u"NotAProfile")), foreignBefore);
  std::string badName = Narrow(Text(bad.pszProfileID));
  EXPECT_TRUE(log.Contains(badName + " not loaded (record checksum mismatch)")) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(log.Contains("NotAProfile"));
  // Log lines identify a profile by its subkey name; the display name must not appear, even for
  // the profile that loads.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("good"), std::string::npos);
}

TEST_F(ProfileLoadTest, CurrentFormsAreNotRewrittenOthersAre) {
  WYS_Profile same = MakeProfile(u"same"), setTag = MakeProfile(u"set"), extra = MakeProfile(u"extra");
  StoreRaw(same, 0);
  StoreRaw(setTag, 1, WYS_STORED_USE_PROFILE_SET);  // merged from a profile-set file
  StoreRaw(extra, 2);
  // A left-over sixth piece from an older, longer record.
  HKEY key;
  std::u16string extraKey = ProfileKey(Text(extra.pszProfileID));
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, extraKey.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  BYTE junk[8] = {};
  RegSetValueExW(key, u"ProfileInformation5", 0, REG_BINARY, junk, sizeof junk);
  RegCloseKey(key);

  // A rewrite with identical bytes would pass a content comparison, so the key's change stamp is
  // used to show that nothing was written. A key that cannot be opened gives 0.
  auto stampOf = [](const std::u16string& path) {
    HKEY k;
    uint64_t stamp = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
      plat::RegKeyChangeStamp(k, &stamp);
      RegCloseKey(k);
    }
    return stamp;
  };
  uint64_t sameStamp = stampOf(ProfileKey(Text(same.pszProfileID)));
  // Contents are compared for this one, because its tag has to change and the new bytes must
  // differ.
  std::vector<BYTE> setBefore = SnapshotKey(ProfileKey(Text(setTag.pszProfileID)))["PROFILEINFORMATION0"].second;

  ASSERT_EQ(store().LoadProfileStore(), 3u);
  EXPECT_EQ(stampOf(ProfileKey(Text(same.pszProfileID))), sameStamp);
  KeySnapshot set = SnapshotKey(ProfileKey(Text(setTag.pszProfileID)));
  EXPECT_NE(set["PROFILEINFORMATION0"].second, setBefore);
  std::vector<BYTE> stored(set["PROFILEINFORMATION0"].second);
  EXPECT_TRUE(wys::CheckProfileRecordTag(stored.data(), stored.size(), WYS_STORED_USE_SINGLE_FILE));
  KeySnapshot extraAfter = SnapshotKey(extraKey);
  // A profile record takes five pieces, 0 to 4, so piece 5 is surplus and the load removes it.
  EXPECT_EQ(extraAfter.size(), 5u);
  EXPECT_EQ(extraAfter.count("PROFILEINFORMATION5"), 0u);

  // A second load finds nothing to write.
  uint64_t before = plat::RegistryChangeCounter();
  // The counter is read before the restart, so a write made while the store is being set up would
  // count too.
  Restart();
  ASSERT_EQ(store().LoadProfileStore(), 3u);
  EXPECT_EQ(plat::RegistryChangeCounter(), before);
}

TEST_F(ProfileLoadTest, StagedCopyIsReadWhenLivePiecesDoNot) {
  WYS_Profile p = MakeProfile(u"staged");
  std::vector<BYTE> stored;
  ASSERT_TRUE(wys::BuildStoredProfile(p, WYS_STORED_USE_REGISTRY, 0, &stored));
  std::u16string path = ProfileKey(Text(p.pszProfileID));
  // Live pieces cut off after the second one: a write that stopped half-way.
  WriteRawPieces(path, wys::kStagedProfilePiecePrefix, stored);
  // 1024 bytes make two of the five pieces. The staged pieces have their own prefix and stay
  // beside these, so the complete copy is still there to fall back on.
  WriteRawPieces(path, WYS_PROFILE_PIECE_PREFIX, std::vector<BYTE>(stored.begin(), stored.begin() + 1024));
  LogCapture log;
  ASSERT_EQ(store().LoadProfileStore(), 1u);
  EXPECT_THAT(Names(), ElementsAre("staged"));
  EXPECT_TRUE(log.Contains("unfinished write"));
  // Written again: the key holds the five live pieces only.
  KeySnapshot after = SnapshotKey(path);
  EXPECT_EQ(after.size(), 5u);
  EXPECT_EQ(after.count("STAGEDPROFILEINFORMATION0"), 0u);
  WYS_Profile back{};
  // Decodes the live pieces from the registry, showing that the recovered profile was really
  // written back and not just listed from memory.
  EXPECT_TRUE(ReadStored(Text(p.pszProfileID), &back));
}

TEST_F(ProfileLoadTest, ProfilesSurviveARestart) {
  store().LoadProfileStore();
  WYS_Profile p = MakeProfile(u"kept");
  SetText(p.pszUserPwd, u"secret");
  p.dwAuthentication = WYS_AUTH_PEAP;
  store().AddOrReplaceProfile(&p, nullptr);
  // Set on the entry in memory, with another add before the restart. The flag must be clear after
  // the reload, so a cancellation lasts only until the next start.
  store().SetProfileCancelledFlag(store().FindProfileByOrder(0));
  Add(u"second");
  Restart();
  ASSERT_EQ(store().LoadProfileStore(), 2u);
  EXPECT_THAT(Names(), ElementsAre("kept", "second"));
  // The lookup uses the GUID from before the restart, which holds because the subkey name supplies
  // the GUID on loading.
  WYS_Profile* back = store().FindProfileByGuid(p.pszProfileID);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Text(back->pszUserPwd), u"secret");
  EXPECT_EQ(back->dwAuthentication, DWORD(WYS_AUTH_PEAP));
  EXPECT_EQ(back->dwFlags & WYS_PROFILE_FLAG_CANCELLED, 0u);
}

}  // namespace
}  // namespace store_test
