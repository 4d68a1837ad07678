// Registry writes that fail: every write of an operation is made to fail in turn (once,
// and from then on), and the registry must still hold a whole record (old or new) that
// a restarted store reads, while the operation reports the failure.
#include "store_test_support.h"
#include "wys/store_status.h"

namespace store_test {
namespace {

using ::testing::ElementsAre;

class WriteFailureTest : public StoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { store().LoadProfileStore(); }
  bool andLater() const { return GetParam(); }

  // The profiles a freshly started service would list, by name in order.
  std::vector<std::string> ReloadedNames() {
    wys::OptionsStore options(&wys::DeviceRegistry());
    wys::ProfileStoreConfig config;
    config.registry = &wys::DeviceRegistry();
    wys::ProfileStore fresh(options, config);
    fresh.LoadProfileStore();
    std::vector<std::string> out;
    for (DWORD i = 0; i < fresh.GetProfileCount(); ++i)
      out.push_back(Narrow(Text(fresh.FindProfileByOrder(i)->pszName)));
    return out;
  }

  // Runs op with write n failing, for n = 1, 2, ... until op no longer meets a failure;
  // check(n, ok) runs after each failed attempt. Returns the number of writes op makes.
  int ForEachFailingWrite(const std::function<BOOL()>& op,
                          const std::function<void(int, BOOL)>& check) {
    for (int n = 1; n < 200; ++n) {
      registry_.FailWrite(n, andLater());
      BOOL ok = op();
      bool failed = registry_.failed();
      int writes = registry_.writes();
      registry_.FailWrite(0);
      if (!failed) {
        EXPECT_TRUE(ok);
        return writes;
      }
      SCOPED_TRACE("write " + std::to_string(n));
      check(n, ok);
      if (::testing::Test::HasFailure()) return -1;
    }
    ADD_FAILURE() << "the operation never finished";
    return -1;
  }
};

TEST_P(WriteFailureTest, ReplacingAProfileLeavesAWholeRecord) {
  std::u16string guid = Add(u"old");
  WYS_Profile next = *store().FindProfileByGuid(guid.c_str());
  SetText(next.pszName, u"new");
  WYS_Profile old = next;
  SetText(old.pszName, u"old");
  int writes = ForEachFailingWrite(
      [&] {
        DWORD status = 0;
        BOOL ok = store().AddOrReplaceProfile(&next, &status);
        EXPECT_EQ(status, ok ? 0u : wys::kStatusUnsuccessful);
        return ok;
      },
      [&](int, BOOL ok) {
        std::vector<std::string> reloaded = ReloadedNames();
        ASSERT_EQ(reloaded.size(), 1u);
        if (ok) {
          // Only the removal of the staged copy failed: the new record is in.
          EXPECT_THAT(Names(), ElementsAre("new"));
          EXPECT_EQ(reloaded[0], "new");
        } else {
          // The failed change is undone in memory; a once-failing write lets the old
          // record be put back, otherwise either whole record may be the one read.
          EXPECT_THAT(Names(), ElementsAre("old"));
          if (!andLater()) {
            EXPECT_EQ(reloaded[0], "old");
          }
          EXPECT_TRUE(reloaded[0] == "old" || reloaded[0] == "new");
        }
        // Back to the old record for the next round.
        ASSERT_TRUE(store().AddOrReplaceProfile(&old, nullptr));
        ASSERT_TRUE(store().StoreProfile(*store().FindProfileByGuid(guid.c_str())));
      });
  EXPECT_GE(writes, 16);  // key, five staged pieces, five live pieces, five removals
  EXPECT_THAT(Names(), ElementsAre("new"));
  EXPECT_THAT(ReloadedNames(), ElementsAre("new"));
  EXPECT_EQ(SnapshotKey(ProfileKey(guid)).size(), 5u);
}

TEST_P(WriteFailureTest, ANewProfileIsListedOnlyOnceStored) {
  Add(u"first");
  WYS_Profile p = MakeProfile(u"second");
  ForEachFailingWrite(
      [&] { return store().AddOrReplaceProfile(&p, nullptr); },
      [&](int, BOOL ok) {
        EXPECT_FALSE(ok);  // a new key has no clean-up step
        EXPECT_THAT(Names(), ElementsAre("first"));
        std::vector<std::string> reloaded = ReloadedNames();
        ASSERT_FALSE(reloaded.empty());
        EXPECT_EQ(reloaded[0], "first");
        if (!andLater()) {
          EXPECT_THAT(reloaded, ElementsAre("first"));
        }
        // What a failing registry could not remove goes now.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, ProfileKey(Text(p.pszProfileID)).c_str());
      });
  EXPECT_THAT(Names(), ElementsAre("first", "second"));
  EXPECT_THAT(ReloadedNames(), ElementsAre("first", "second"));
}

TEST_P(WriteFailureTest, AFailedMoveIsUndone) {
  std::u16string a = Add(u"A");
  Add(u"B");
  Add(u"C");
  ForEachFailingWrite(
      [&] { return store().SetProfilePriority(a.c_str(), wys::kPriorityLast); },
      [&](int, BOOL ok) {
        std::vector<std::string> reloaded = ReloadedNames();
        EXPECT_EQ(reloaded.size(), 3u);  // nothing lost
        if (ok) {
          // A clean-up step failed; every record was written.
          EXPECT_THAT(Names(), ElementsAre("B", "C", "A"));
          EXPECT_THAT(reloaded, ElementsAre("B", "C", "A"));
          ASSERT_TRUE(store().SetProfilePriority(a.c_str(), wys::kPriorityFirst));
        } else {
          EXPECT_THAT(Names(), ElementsAre("A", "B", "C"));
          if (!andLater()) {
            EXPECT_THAT(reloaded, ElementsAre("A", "B", "C"));
          }
        }
        // The stored orders of memory for the next round.
        for (DWORD i = 0; i < 3; ++i) ASSERT_TRUE(store().StoreProfile(*store().FindProfileByOrder(i)));
      });
  EXPECT_THAT(Names(), ElementsAre("B", "C", "A"));
  EXPECT_THAT(ReloadedNames(), ElementsAre("B", "C", "A"));
}

TEST_P(WriteFailureTest, AnUnfinishedWriteIsRepairedBeforeItsCopyIsReused) {
  std::u16string guid = Add(u"old");
  WYS_Profile record = *store().FindProfileByGuid(guid.c_str());
  auto named = [&](const char16_t* name) {
    WYS_Profile p = record;
    SetText(p.pszName, name);
    return p;
  };
  // What a write that stopped in its live step leaves: a whole staged copy ("middle")
  // and live pieces that no longer read.
  auto leaveUnfinishedWrite = [&] {
    WYS_Profile middle = named(u"middle");
    std::vector<BYTE> stored;
    ASSERT_TRUE(wys::BuildStoredProfile(middle, WYS_STORED_USE_REGISTRY, 0, &stored));
    WriteRawPieces(ProfileKey(guid), wys::kStagedProfilePiecePrefix, stored);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProfileKey(guid).c_str(), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    RegDeleteValueW(key, u"ProfileInformation3");
    RegCloseKey(key);
  };
  leaveUnfinishedWrite();
  WYS_Profile next = named(u"new");
  ForEachFailingWrite(
      [&] { return store().AddOrReplaceProfile(&next, nullptr); },
      [&](int, BOOL) {
        std::vector<std::string> reloaded = ReloadedNames();
        ASSERT_EQ(reloaded.size(), 1u);  // never lost
        EXPECT_TRUE(reloaded[0] == "middle" || reloaded[0] == "new" || reloaded[0] == "old")
            << reloaded[0];
        WYS_Profile old = named(u"old");
        ASSERT_TRUE(store().AddOrReplaceProfile(&old, nullptr));
        leaveUnfinishedWrite();
      });
  EXPECT_THAT(ReloadedNames(), ElementsAre("new"));
  EXPECT_EQ(SnapshotKey(ProfileKey(guid)).size(), 5u);
}

TEST_P(WriteFailureTest, DeletingKeepsTheProfileWhenItsKeyStays) {
  Add(u"A");
  std::u16string b = Add(u"B");
  registry_.FailWrite(1, andLater());
  EXPECT_FALSE(store().DeleteProfile(store().FindProfileByGuid(b.c_str())));
  registry_.FailWrite(0);
  EXPECT_THAT(Names(), ElementsAre("A", "B"));
  EXPECT_THAT(ReloadedNames(), ElementsAre("A", "B"));
}

TEST_P(WriteFailureTest, OptionsKeepTheirPreviousRecord) {
  WYS_Options before, changed;
  store().Options().GetOptions(&before);
  changed = before;
  changed.dwRFBand = WYS_BAND_ALL;
  changed.b802_11d = 0;
  ForEachFailingWrite(
      [&] { return store().Options().SetOptions(changed); },
      [&](int, BOOL ok) {
        EXPECT_FALSE(ok);
        WYS_Options now;
        store().Options().GetOptions(&now);
        EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0);
        wys::OptionsStore fresh(&wys::DeviceRegistry());
        fresh.LoadOptions();
        fresh.GetOptions(&now);
        EXPECT_EQ(now.dwRFBand, before.dwRFBand);
      });
  wys::OptionsStore fresh(&wys::DeviceRegistry());
  fresh.LoadOptions();
  WYS_Options now;
  fresh.GetOptions(&now);
  EXPECT_EQ(now.dwRFBand, WYS_BAND_ALL);
}

TEST_P(WriteFailureTest, ReplacingTheWholeSetKeepsTheOldSetOnFailure) {
  Add(u"A");
  Add(u"B");
  ForEachFailingWrite(
      [&] {
        std::vector<wys::ProfilePtr> set;
        for (const char16_t* name : {u"X", u"Y", u"Z"}) {
          wys::ProfilePtr p(new WYS_Profile(MakeProfile(name)));
          set.push_back(std::move(p));
        }
        return store().ReplaceAllProfiles(std::move(set));
      },
      [&](int, BOOL ok) {
        EXPECT_FALSE(ok);
        std::vector<std::string> reloaded = ReloadedNames();
        if (Names() == std::vector<std::string>{"A", "B"}) {
          // Nothing replaced: the old set is whole in the registry.
          EXPECT_EQ(std::count(reloaded.begin(), reloaded.end(), "A"), 1);
          EXPECT_EQ(std::count(reloaded.begin(), reloaded.end(), "B"), 1);
          if (!andLater()) {
            EXPECT_THAT(reloaded, ElementsAre("A", "B"));
          }
        } else {
          // Replaced, but an old key could not be deleted: the new set is whole.
          EXPECT_THAT(Names(), ElementsAre("X", "Y", "Z"));
          for (const char* n : {"X", "Y", "Z"})
            EXPECT_EQ(std::count(reloaded.begin(), reloaded.end(), n), 1);
        }
        // A fresh old set for the next round.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, wys::kProfilesKey);
        Restart();
        store().LoadProfileStore();
        Add(u"A");
        Add(u"B");
        ASSERT_THAT(Names(), ElementsAre("A", "B"));
      });
  EXPECT_THAT(Names(), ElementsAre("X", "Y", "Z"));
  EXPECT_THAT(ReloadedNames(), ElementsAre("X", "Y", "Z"));
}

INSTANTIATE_TEST_SUITE_P(FaultKinds, WriteFailureTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FromThenOn" : "Once"; });

}  // namespace
}  // namespace store_test
