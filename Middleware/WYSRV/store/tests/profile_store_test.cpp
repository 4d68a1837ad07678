// The profile list: orders, the limit, replacing, deleting, moving, flags, the stamp,
// GUID texts, the current and idle profiles, and the answers built from the list.
#include <cstring>

#include "plat/byteorder.h"
#include "store_test_support.h"
#include "wys/store_status.h"

namespace store_test {
namespace {

using ::testing::ElementsAre;

// Each test runs on the fixture's own device and stores. The first store() call builds the options
// store and then the profile store over the registry whose writes can be made to fail.
class ProfileStoreTest : public StoreTest {
 protected:
  // Loading here means each test body starts with a loaded list and need not do it itself.
  void SetUp() override { store().LoadProfileStore(); }
};

TEST_F(ProfileStoreTest, NewProfilesGoLastAndReplacementsKeepTheirPlace) {
  std::u16string a = Add(u"A");
  Add(u"B");
  Add(u"C");
  EXPECT_THAT(Names(), ElementsAre("A", "B", "C"));

  // Replacing keeps the listed order, GUID text and list position, whatever the caller sent.
  WYS_Profile changed = MakeProfile(u"A2", 7);
  // A's GUID text is what makes this a replacement. MakeProfile gave the record a fresh GUID text,
  // so without this line the list would grow to four.
  SetText(changed.pszProfileID, a);
  // Status starts at 1 so that the check for 0 proves the call wrote it.
  DWORD status = 1;
  ASSERT_TRUE(store().AddOrReplaceProfile(&changed, &status));
  EXPECT_EQ(status, 0u);
  EXPECT_THAT(Names(), ElementsAre("A2", "B", "C"));
  // The order 7 sent by the caller must not reach the registry: A2 is read back with order 0.
  EXPECT_EQ(StoredOrders(), (std::map<std::string, DWORD>{{"A2", 0}, {"B", 1}, {"C", 2}}));
}

TEST_F(ProfileStoreTest, ThirtyTwoProfilesAreTheLimit) {
  // Fills the list with P0 to P31. Add expects success for each, so a limit below 32 would already
  // fail here.
  for (int i = 0; i < 32; ++i) Add(Numbered(u"P", i));
  EXPECT_EQ(store().GetProfileCount(), 32u);

  WYS_Profile extra = MakeProfile(u"extra");
  // Starts as success, so the error code below must come from the refused call.
  DWORD status = 0;
  EXPECT_FALSE(store().AddOrReplaceProfile(&extra, &status));
  EXPECT_EQ(status, wys::kStatusUnsuccessful);
  EXPECT_EQ(store().GetProfileCount(), 32u);
  // The refused profile leaves no subkey behind: the registry and the list agree on 32.
  EXPECT_EQ(StoredProfileKeys().size(), 32u);

  // A listed profile can still be replaced.
  WYS_Profile first = *store().FindProfileByOrder(0);
  // The copy keeps the listed GUID text, so the call replaces a record instead of adding one and
  // the full list does not stand in the way.
  SetText(first.pszName, u"renamed");
  EXPECT_TRUE(store().AddOrReplaceProfile(&first, &status));
  EXPECT_EQ(status, 0u);
}

TEST_F(ProfileStoreTest, GuidTextsAreBracedAndCompareWithoutCase) {
  std::u16string guid = Add(u"A");
  std::u16string lower = guid;
  // Only the hex letters A to F change; adding 32 turns 'A' (65) into 'a' (97). Digits, hyphens
  // and braces stay as they are.
  for (auto& c : lower) c = (c >= u'A' && c <= u'F') ? char16_t(c + 32) : c;
  // Guards the checks below: a GUID text without hex letters would equal its lowered form and
  // prove nothing about letter case.
  ASSERT_NE(lower, guid);
  EXPECT_NE(store().FindProfileByGuid(lower.c_str()), nullptr);

  // A replacement named in other letter case is the same profile.
  WYS_Profile p = MakeProfile(u"A-lower");
  SetText(p.pszProfileID, lower);
  DWORD status = 1;
  EXPECT_TRUE(store().AddOrReplaceProfile(&p, &status));
  EXPECT_EQ(store().GetProfileCount(), 1u);
  // The listed spelling wins: after the replacement the record still carries the first GUID text,
  // not the lowered one that was sent.
  EXPECT_EQ(Text(store().FindProfileByOrder(0)->pszProfileID), guid);

  // Anything but a braced GUID text is refused and never reaches the registry.
  const char16_t* bad[] = {
      u"",
      u"..\\..\\Kovane\\WYSOptions",
      u"{12345678-1234-1234-1234-1234567890AB",     // no closing brace
      u"12345678-1234-1234-1234-1234567890AB",      // no braces
      u"{12345678-1234-1234-1234-1234567890AB}x",   // trailing text
      u"{12345678-1234-1234-1234-1234567890AG}",    // not hex
      u"{12345678\\1234-1234-1234-1234567890AB}",   // a separator
  };
  // Each text must be refused at three places: the checker, the add and the lookup. The add
  // reports the same status as the checker.
  for (const char16_t* text : bad) {
    SCOPED_TRACE(Narrow(text));
    EXPECT_EQ(wys::CheckProfileGuidText(text), wys::kStatusInvalidInput);
    WYS_Profile q = MakeProfile(u"bad");
    SetText(q.pszProfileID, text);
    status = 0;
    EXPECT_FALSE(store().AddOrReplaceProfile(&q, &status));
    EXPECT_EQ(status, wys::kStatusInvalidInput);
    EXPECT_EQ(store().FindProfileByGuid(text), nullptr);
  }
  // After seven refusals the list and the registry still hold just the one profile added at the
  // start.
  EXPECT_EQ(store().GetProfileCount(), 1u);
  EXPECT_EQ(StoredProfileKeys().size(), 1u);
  EXPECT_EQ(wys::CheckProfileGuidText(lower.c_str()), wys::kStatusSuccess);
}

TEST_F(ProfileStoreTest, DeleteClosesTheGap) {
  Add(u"A");
  std::u16string b = Add(u"B");
  Add(u"C");
  Add(u"D");
  // DeleteProfile wants the listed record itself, hence the lookup first; the unlisted record
  // further down is refused.
  ASSERT_TRUE(store().DeleteProfile(store().FindProfileByGuid(b.c_str())));
  EXPECT_THAT(Names(), ElementsAre("A", "C", "D"));
  // The orders are closed up in the registry as well: C goes from 2 to 1 and D from 3 to 2.
  EXPECT_EQ(StoredOrders(), (std::map<std::string, DWORD>{{"A", 0}, {"C", 1}, {"D", 2}}));
  // SnapshotKey is empty for a missing key and for one without values, so this proves that none of
  // B's values remain.
  EXPECT_TRUE(SnapshotKey(ProfileKey(b)).empty());
  // Not a listed record: nothing happens.
  WYS_Profile stray = MakeProfile(u"stray");
  EXPECT_FALSE(store().DeleteProfile(&stray));
  EXPECT_FALSE(store().DeleteProfile(nullptr));
}

TEST_F(ProfileStoreTest, MovesAndPriorities) {
  std::u16string a = Add(u"A"), b = Add(u"B"), c = Add(u"C"), d = Add(u"D");
  WYS_ProfileId id{};
  // Only the GUID text is filled in; the move finds the profile by it.
  SetText(id.pszProfileID, a);
  // Down means towards a higher order: A goes from 0 to 1 and trades places with B.
  EXPECT_TRUE(store().MoveProfileDown(&id));
  EXPECT_THAT(Names(), ElementsAre("B", "A", "C", "D"));
  SetText(id.pszProfileID, d);
  EXPECT_FALSE(store().MoveProfileDown(&id));  // the last one
  EXPECT_THAT(Names(), ElementsAre("B", "A", "C", "D"));

  // The number is the position the profile ends up at. B goes from 0 to 3, and A, C and D each
  // move up one; the next call puts B at 1 and pushes C and D back.
  EXPECT_TRUE(store().MoveProfileTo(store().FindProfileByGuid(b.c_str()), 3));
  EXPECT_THAT(Names(), ElementsAre("A", "C", "D", "B"));
  EXPECT_TRUE(store().MoveProfileTo(store().FindProfileByGuid(b.c_str()), 1));
  EXPECT_THAT(Names(), ElementsAre("A", "B", "C", "D"));
  // Four profiles have positions 0 to 3, so 4 is refused.
  EXPECT_FALSE(store().MoveProfileTo(store().FindProfileByGuid(b.c_str()), 4));

  // The rows run in turn on the same list, so each `after` builds on the row before it and rows
  // cannot be reordered freely. The first starts from A, B, C, D. Moves that lead nowhere still
  // answer TRUE; an unknown code or GUID answers FALSE and leaves the list alone.
  struct Case {
    std::u16string guid;
    DWORD code;
    BOOL result;
    std::vector<std::string> after;
  } cases[] = {
      {c, wys::kPriorityFirst, TRUE, {"C", "A", "B", "D"}},
      {c, wys::kPriorityUp, TRUE, {"C", "A", "B", "D"}},  // already first: no change
      {a, wys::kPriorityLast, TRUE, {"C", "B", "D", "A"}},
      {a, wys::kPriorityDown, TRUE, {"C", "B", "D", "A"}},  // already last: no change
      {d, wys::kPriorityUp, TRUE, {"C", "D", "B", "A"}},
      {d, wys::kPriorityDown, TRUE, {"C", "B", "D", "A"}},
      {d, wys::kPriorityNoChange, TRUE, {"C", "B", "D", "A"}},
      {d, 5, FALSE, {"C", "B", "D", "A"}},
      {u"{00000000-0000-0000-0000-000000000000}", wys::kPriorityFirst, FALSE, {"C", "B", "D", "A"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.code);
    EXPECT_EQ(store().SetProfilePriority(k.guid.c_str(), k.code), k.result);
    EXPECT_EQ(Names(), k.after);
  }
  // After the whole series the registry matches the final list, with orders 0 to 3 and no gaps.
  EXPECT_EQ(StoredOrders(),
            (std::map<std::string, DWORD>{{"C", 0}, {"B", 1}, {"D", 2}, {"A", 3}}));
}

TEST_F(ProfileStoreTest, FlagsAndOperationalStatus) {
  std::u16string a = Add(u"A");
  // p points at the listed record and shows changes made in memory, while `stored` is read back
  // from the registry. Comparing the two tells a saved flag from an unsaved one.
  WYS_Profile* p = store().FindProfileByGuid(a.c_str());
  WYS_Profile stored{};

  EXPECT_TRUE(store().SetProfileOperationalStatus(a.c_str(), wys::kOperationalDisable));
  EXPECT_EQ(p->dwFlags & WYS_PROFILE_FLAG_ENABLED, 0u);
  ASSERT_TRUE(ReadStored(a, &stored));
  EXPECT_EQ(stored.dwFlags & WYS_PROFILE_FLAG_ENABLED, 0u);
  EXPECT_TRUE(store().SetProfileOperationalStatus(a.c_str(), wys::kOperationalEnable));
  ASSERT_TRUE(ReadStored(a, &stored));
  EXPECT_EQ(stored.dwFlags & WYS_PROFILE_FLAG_ENABLED, WYS_PROFILE_FLAG_ENABLED);
  EXPECT_TRUE(store().SetProfileOperationalStatus(a.c_str(), wys::kOperationalNoChange));
  // A code other than the three used above is refused.
  EXPECT_FALSE(store().SetProfileOperationalStatus(a.c_str(), 3));

  // The cancelled flag lives in memory only.
  EXPECT_TRUE(store().SetProfileCancelledFlag(p));
  EXPECT_EQ(p->dwFlags & WYS_PROFILE_FLAG_CANCELLED, WYS_PROFILE_FLAG_CANCELLED);
  // Disabling saves the record while the cancelled bit is set in memory. The read-back therefore
  // shows that the bit is left out of the saved form, not merely that nothing was saved yet.
  EXPECT_TRUE(store().DisableProfile(p));
  ASSERT_TRUE(ReadStored(a, &stored));
  EXPECT_EQ(stored.dwFlags & WYS_PROFILE_FLAG_CANCELLED, 0u);
  EXPECT_TRUE(store().ClearProfileCancelledFlag(p));
  EXPECT_EQ(p->dwFlags & WYS_PROFILE_FLAG_CANCELLED, 0u);
}

TEST_F(ProfileStoreTest, EveryChangeRenewsTheStamp) {
  BYTE stamp[wys::kDatabaseStampBytes];
  store().GetDatabaseStamp(stamp);
  EXPECT_FALSE(store().IsStampStale(stamp));
  // A caller without a stamp counts as out of date.
  EXPECT_TRUE(store().IsStampStale(nullptr));
  std::u16string a = Add(u"A");
  Add(u"B");
  WYS_Profile* p = store().FindProfileByGuid(a.c_str());
  WYS_ProfileId id{};
  SetText(id.pszProfileID, a);

  // The steps depend on their order, so that each one really changes something. Adding C gives A,
  // B, C; the flag calls set before they clear and disable before they enable; moving A down gives
  // B, A, C; first priority brings back A, B, C; the last step deletes C at order 2.
  std::function<void()> changes[] = {
      [&] { Add(u"C"); },
      [&] { store().SetProfileCancelledFlag(p); },
      [&] { store().ClearProfileCancelledFlag(p); },
      [&] { store().DisableProfile(p); },
      [&] { store().EnableProfile(p); },
      [&] { store().MoveProfileDown(&id); },
      [&] { store().SetProfilePriority(a.c_str(), wys::kPriorityFirst); },
      [&] { store().DeleteProfile(store().FindProfileByOrder(2)); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    // A fresh stamp is taken before each step, so only that step can have made it stale.
    store().GetDatabaseStamp(stamp);
    changes[i]();
    EXPECT_TRUE(store().IsStampStale(stamp));
  }

  BYTE state[wys::kProfileDbStateSize];
  // The fill value shows afterwards which bytes the call left alone.
  std::memset(state, 0xEE, sizeof state);
  store().GetProfileDatabaseState(state);
  store().GetDatabaseStamp(stamp);
  // The 80-byte stamp at 136 ends at 216, where the profile count follows. It is 2 because the
  // steps above added C and deleted it again.
  EXPECT_EQ(std::memcmp(state + 136, stamp, 80), 0);
  EXPECT_EQ(plat::LoadLe32(state + 216), 2u);
  EXPECT_EQ(state[0], 0xEE);  // the rest is the caller's
}

TEST_F(ProfileStoreTest, EnumerationLayout) {
  std::u16string a = Add(u"Alpha");
  std::u16string b = Add(u"Beta");
  // With Beta disabled the two entries differ in the word that follows the enabled flag.
  store().DisableProfile(store().FindProfileByGuid(b.c_str()));
  const DWORD n = store().GetProfileCount();
  // The answer takes 358 bytes before the entries and 356 for each entry, 1070 for two. The 0xCC
  // fill exposes bytes that were not written.
  std::vector<BYTE> answer(358 + n * 356, 0xCC);
  // A buffer one byte short is refused before its first byte is touched.
  EXPECT_FALSE(store().FillProfileEnumeration(answer.data(), answer.size() - 1, n));
  EXPECT_EQ(answer[0], 0xCC);
  ASSERT_TRUE(store().FillProfileEnumeration(answer.data(), answer.size(), n));

  auto word = [&](size_t at) { return plat::LoadLe32(answer.data() + at); };
  auto text = [&](size_t at, size_t units) {
    std::u16string s;
    // Stops at the first 16-bit unit whose two bytes are both zero, or at the field's full width.
    for (size_t i = 0; i < units && (answer[at + 2 * i] | answer[at + 2 * i + 1]); ++i)
      s.push_back(char16_t(plat::LoadLe16(answer.data() + at + 2 * i)));
    return s;
  };
  // For two entries this is 854, which is less than the 1070 bytes of the whole answer.
  EXPECT_EQ(word(136), 2 * 356 + 142u);
  EXPECT_EQ(plat::LoadLe16(answer.data() + 140), 2);
  BYTE stamp[80];
  store().GetDatabaseStamp(stamp);
  EXPECT_EQ(std::memcmp(answer.data() + 278, stamp, 80), 0);
  // The first entry starts right where the stamp ends: 278 + 80 = 358.
  const size_t e0 = 358, e1 = 358 + 356;
  EXPECT_EQ(text(e0 + 136, 40), a);
  EXPECT_EQ(text(e0 + 216, 64), u"Alpha");
  EXPECT_EQ(word(e0 + 344), 0u);
  // This word follows the enabled flag: 1 for Alpha and 0 for the disabled Beta. The word before
  // it follows the list position.
  EXPECT_EQ(word(e0 + 348), 1u);
  EXPECT_EQ(word(e0 + 352), 1u);
  EXPECT_EQ(text(e1 + 136, 40), b);
  EXPECT_EQ(word(e1 + 344), 1u);
  EXPECT_EQ(word(e1 + 348), 0u);
  EXPECT_EQ(word(e1 + 352), 1u);
  // Every other byte is zero.
  std::vector<BYTE> masked = answer;
  // Blanks the fields already checked in a copy. Whatever is left must be zero, so a leftover 0xCC
  // makes the count below fall short.
  auto clear = [&](size_t at, size_t len) { std::memset(masked.data() + at, 0, len); };
  // Six bytes cover the 32-bit word at 136 and the 16-bit count at 140.
  clear(136, 6);
  clear(278, 80);
  for (size_t e : {e0, e1}) {
    clear(e + 136, 80);
    clear(e + 216, 128);
    // The three words at 344, 348 and 352 end at 356, the size of an entry.
    clear(e + 344, 12);
  }
  EXPECT_EQ(std::count(masked.begin(), masked.end(), 0), std::ptrdiff_t(masked.size()));
}

// Fixed regulatory data: the radio supports "US" and has acquired channel 1 only.
class FixedRadio : public wys::RegulatorySource {
 public:
  // Index 0 of the list stays zero and the letters begin at index 1. The one acquired channel is
  // given as its centre frequency in kHz.
  void GetRegulatoryState(wys::RegulatoryState* out) const override {
    *out = {};
    out->countryList[1] = 'U';
    out->countryList[2] = 'S';
    out->countryListBytes = 4;
    out->acquiredChannels[0] = 2412000;
  }
};

TEST_F(ProfileStoreTest, LoginRowsAndListRowsMarkProfilesNotUsableHere) {
  FixedRadio radio;
  store().SetRegulatorySource(&radio);
  WYS_Options options;
  // Read, change one field and write back, so the other options keep their values.
  store().Options().GetOptions(&options);
  options.b802_11d = 0;  // judged against the options' country "US"
  store().Options().SetOptions(options);

  Add(u"anywhere");  // country "  ": usable
  WYS_Profile de = MakeProfile(u"germany");
  // "DE" matches neither the radio's list nor the options' country, so this profile gets the mark.
  SetText(de.pszCountryCode, u"DE");
  store().AddOrReplaceProfile(&de, nullptr);

  DWORD count = 0;
  // Without rows the call only reports how many are needed.
  EXPECT_EQ(store().ListProfilesForLogin(nullptr, &count), wys::kStatusBufferTooSmall);
  EXPECT_EQ(count, 2u);
  WYS_LoginProfileRow rows[2];
  // Room for one of two rows is refused too, and count is raised to 2. The successful call below
  // relies on that value as its room.
  count = 1;
  EXPECT_EQ(store().ListProfilesForLogin(rows, &count), wys::kStatusBufferTooSmall);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(store().ListProfilesForLogin(rows, nullptr), wys::kStatusInvalidParameter);
  ASSERT_EQ(store().ListProfilesForLogin(rows, &count), wys::kStatusSuccess);
  EXPECT_EQ(Text(rows[0].pszName), u"anywhere");
  EXPECT_EQ(rows[0].dwFlags, WYS_PROFILE_FLAG_ENABLED);
  EXPECT_EQ(Text(rows[1].pszName), u"germany");
  EXPECT_EQ(rows[1].dwFlags, WYS_PROFILE_FLAG_ENABLED | WYS_PROFILE_FLAG_NOT_USABLE);

  WYS_ProfileId ids[3];
  // The pattern makes it visible that the third row is not written although the call offers room
  // for three.
  std::memset(ids, 0xAB, sizeof ids);
  EXPECT_EQ(store().FillProfileIdRows(ids, 3), 2u);
  EXPECT_EQ(ids[0].dwFlags, WYS_PROFILE_FLAG_ENABLED);
  EXPECT_EQ(ids[1].dwFlags, WYS_PROFILE_FLAG_ENABLED | WYS_PROFILE_FLAG_NOT_USABLE);
  EXPECT_EQ(ids[2].dwFlags, 0xABABABABu);  // beyond the count: untouched
  // The listed record never carries the row bit.
  EXPECT_EQ(store().FindProfileByOrder(1)->dwFlags & WYS_PROFILE_FLAG_NOT_USABLE, 0u);
}

TEST_F(ProfileStoreTest, CurrentAndIdleProfiles) {
  // Before anything is applied the idle profile is current.
  WYS_Profile current{}, idle{};
  ASSERT_TRUE(store().CopyIdleProfile(&idle));
  store().GetCurrentProfile(&current);
  EXPECT_TRUE(store().IsIdleProfile(&current));
  EXPECT_EQ(Text(idle.pszName), u"");
  std::u16string ssid = Text(idle.pszSSID);
  // Text stops at a zero unit, so a size of 32 also proves that there is none inside. It must hold
  // before the loop indexes the units.
  ASSERT_EQ(ssid.size(), 32u);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(ssid[i], char16_t(i + 1));
  EXPECT_EQ(Text(idle.pszCountryCode), u"  ");
  EXPECT_EQ(idle.dwBandMask, 7u);
  EXPECT_EQ(idle.dwPowerIndex, 2u);
  EXPECT_EQ(idle.dwChannel, 0u);
  EXPECT_EQ(store().GetProfileCount(), 0u);  // never listed
  EXPECT_TRUE(StoredProfileKeys().empty());  // never stored

  std::u16string a = Add(u"A");
  WYS_Profile* p = store().FindProfileByGuid(a.c_str());
  ASSERT_TRUE(store().SetCurrentProfile(p));
  EXPECT_TRUE(store().IsCurrentProfile(p));
  EXPECT_FALSE(store().IsIdleProfile(p));
  WCHAR uid[40];
  ASSERT_TRUE(store().ReadCurrentProfileUid(uid));
  EXPECT_EQ(Text(uid), a);
  // SnapshotKey upper-cases value names, so the lookups use capitals whatever case was stored.
  KeySnapshot profiles = SnapshotKey(wys::kProfilesKey);
  EXPECT_EQ(profiles["CURRENTPROFILEUID"].first, DWORD(REG_SZ));
  EXPECT_EQ(profiles["CURRENTPROFILEUID"].second.size(), 78u);  // 38 units and the NUL

  // Null means that no listed profile is current; the idle profile takes over again.
  ASSERT_TRUE(store().SetCurrentProfile(nullptr));
  store().GetCurrentProfile(&current);
  EXPECT_TRUE(store().IsIdleProfile(&current));
  EXPECT_FALSE(store().IsCurrentProfile(p));
  profiles = SnapshotKey(wys::kProfilesKey);
  // count is asked first because operator[] would create a missing entry, whose size 0 would pass
  // the next check.
  ASSERT_EQ(profiles.count("CURRENTPROFILEUID"), 1u);  // present but empty
  EXPECT_EQ(profiles["CURRENTPROFILEUID"].second.size(), 0u);
  EXPECT_FALSE(store().ReadCurrentProfileUid(uid));
  // The failed read still clears the buffer, which held A's GUID text from the earlier read.
  EXPECT_EQ(uid[0], 0);
}

// Naming the profile that is current already writes nothing: the key's change stamp stays.
TEST_F(ProfileStoreTest, CurrentProfileUidWrittenOnlyWhenItChanges) {
  const std::u16string a = Add(u"A"), b = Add(u"B");
  WYS_Profile* pa = store().FindProfileByGuid(a.c_str());
  WYS_Profile* pb = store().FindProfileByGuid(b.c_str());
  // Each step is judged against the one before: pa twice writes once, and so does null twice. The
  // last step returns to pa and must write again, since the value was emptied in between.
  struct Step {
    WYS_Profile* record;
    const char16_t* uid;  // what the value then names ("" for none)
    bool written;
  } steps[] = {
      {pa, a.c_str(), true}, {pa, a.c_str(), false}, {pb, b.c_str(), true},
      {nullptr, u"", true},  {nullptr, u"", false},  {pa, a.c_str(), true},
  };
  // The first step has no earlier stamp, so its stamp is compared with 0 and must differ.
  uint64_t before = 0;
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << n++);
    HKEY key = nullptr;
    ASSERT_TRUE(store().SetCurrentProfile(s.record));
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wys::kProfilesKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    uint64_t stamp = 0;
    ASSERT_EQ(plat::RegKeyChangeStamp(key, &stamp), ERROR_SUCCESS);
    RegCloseKey(key);
    // An unchanged stamp shows that nothing was written to the key during this step.
    EXPECT_EQ(stamp != before, s.written);
    before = stamp;
    WCHAR uid[40] = {};
    EXPECT_EQ(store().ReadCurrentProfileUid(uid), s.record != nullptr);
    EXPECT_EQ(Text(uid), s.uid);
  }
}

TEST_F(ProfileStoreTest, PredicatesByGuid) {
  WYS_Profile peap = MakeProfile(u"peap");
  peap.dwAuthentication = WYS_AUTH_PEAP;
  // PEAP with MSCHAPv2 inside logs on with a password, while EAP-TLS uses a certificate. Both run
  // over 802.1X, so only the password answer differs.
  peap.dwInnerMethod = WYS_INNER_MSCHAPV2;
  store().AddOrReplaceProfile(&peap, nullptr);
  WYS_Profile tls = MakeProfile(u"tls");
  tls.dwAuthentication = WYS_AUTH_EAP_TLS;
  store().AddOrReplaceProfile(&tls, nullptr);
  EXPECT_TRUE(store().ProfileUses8021x(peap.pszProfileID));
  EXPECT_TRUE(store().ProfileNeedsPassword(peap.pszProfileID));
  EXPECT_TRUE(store().ProfileUses8021x(tls.pszProfileID));
  EXPECT_FALSE(store().ProfileNeedsPassword(tls.pszProfileID));
  // A well-formed GUID text that is not listed answers false.
  EXPECT_FALSE(store().ProfileUses8021x(u"{00000000-0000-0000-0000-000000000000}"));
  WYS_Profile copy{};
  EXPECT_TRUE(store().CopyProfileByGuid(peap.pszProfileID, &copy));
  EXPECT_EQ(Text(copy.pszName), u"peap");
  EXPECT_FALSE(store().CopyProfileByGuid(u"x", &copy));
}

}  // namespace
}  // namespace store_test
