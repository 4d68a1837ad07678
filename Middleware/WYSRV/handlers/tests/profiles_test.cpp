// The profile and options store through the API: a profile's life (written, listed,
// reordered, asked to be joined, replaced, deleted) with the registry holding exactly the
// stored form at every step; the options; the limit of 32 profiles; the public API's view of
// the database (stamp, enumeration, attributes).
#include <gtest/gtest.h>

#include <cstring>

#include "handler_test_support.h"
#include "plat/byteorder.h"
#include "service_fixture.h"
#include "wys/profile_store.h"
#include "wys/store_keys.h"
#include "wys/stored_record.h"
#include "wys/credentials.h"
#include "wys/api_records.h"
#include "wys/service_codes.h"

namespace {

using htest::Api;
using htest::ApiResult;
using htest::Bytes;
using htest::BytesOf;
using htest::GuidOf;
using htest::IdRecord;
using htest::ProfileKey;
using htest::RegistryValues;
using htest::StoredProfileValues;
using htest::Text;
using htest::WordAt;
using htest::Words;

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class ProfileTest : public htest::HandlerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start());
    h_ = Open();
    ASSERT_NE(h_, INVALID_HANDLE_VALUE);
  }

  // The listed profile of a GUID text (function 0).
  WYS_Profile Listed(const std::u16string& guid) {
    ApiResult r = Api(h_, WYS_API_GET_PROFILE, IdRecord(guid), 2288);
    EXPECT_EQ(r.status, 0u);
    return r.DataAs<WYS_Profile>();
  }

  // The names of the list, in order.
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> names;
    for (const WYS_ProfileId& row : ProfileList(h_)) names.push_back(Text(row.pszName, 64));
    return names;
  }

  // Every listed profile's key holds exactly its stored form, and the Profiles key has no
  // other subkey.
  void ExpectRegistryHoldsTheList() {
    std::vector<WYS_ProfileId> rows = ProfileList(h_);
    for (const WYS_ProfileId& row : rows) {
      const std::u16string guid = Text(row.pszProfileID, 40);
      SCOPED_TRACE(Narrow(guid));
      WYS_Profile listed = Listed(guid);
      EXPECT_EQ(RegistryValues(ProfileKey(guid)), StoredProfileValues(listed));
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wys::kProfilesKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD subkeys = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
    EXPECT_EQ(subkeys, DWORD(rows.size()));
  }

  HANDLE h_ = INVALID_HANDLE_VALUE;
};

TEST_F(ProfileTest, AProfileIsWrittenListedReorderedJoinedReplacedAndDeleted) {
  WYS_Profile a = AddProfile(h_, u"Alpha", u"alpha");
  WYS_Profile b = AddProfile(h_, u"Beta", u"beta");
  WYS_Profile c = AddProfile(h_, u"Gamma", u"gamma");
  EXPECT_EQ(a.dwOrder, 0u);
  EXPECT_EQ(c.dwOrder, 2u);
  ExpectRegistryHoldsTheList();

  // Listed in order, each row with its name, GUID text and flags; no access point country
  // is known yet, so every row is marked not usable here.
  std::vector<WYS_ProfileId> rows = ProfileList(h_);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Alpha", u"Beta", u"Gamma"}));
  EXPECT_EQ(Text(rows[1].pszProfileID, 40), GuidOf(b));
  for (const WYS_ProfileId& row : rows) EXPECT_EQ(row.dwFlags, WYS_PROFILE_FLAG_ENABLED | WYS_PROFILE_FLAG_NOT_USABLE);

  // Reordered: Alpha one place down; the last one has nowhere to go.
  EXPECT_EQ(Api(h_, WYS_API_MOVE_PROFILE_DOWN, IdRecord(GuidOf(a))).status, 0u);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Beta", u"Alpha", u"Gamma"}));
  EXPECT_EQ(Api(h_, WYS_API_MOVE_PROFILE_DOWN, IdRecord(GuidOf(c))).status, 0u);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Beta", u"Alpha", u"Gamma"}));
  ExpectRegistryHoldsTheList();

  // Joined: the connection manager is asked to make Beta current, by its listed GUID text
  // (the request may spell it in another letter case).
  std::u16string lower = GuidOf(b);
  for (auto& ch : lower) ch = char16_t(std::tolower(int(ch)));
  EXPECT_EQ(Api(h_, WYS_API_CHANGE_PROFILE, IdRecord(lower)).status, 0u);
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT));
  EXPECT_EQ(LastEvent(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT).profile, Narrow(GuidOf(b)));
  EXPECT_EQ(LastEvent(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT).length, 80u);

  // Replaced: the credential cache forgets Beta first, the record keeps its place.
  WYS_Profile renamed = b;
  std::memcpy(renamed.pszName, u"Beta 2", sizeof(u"Beta 2"));
  renamed.dwOrder = 7;  // the store keeps the listed order
  EXPECT_EQ(Api(h_, WYS_API_SET_PROFILE, BytesOf(renamed)).status, 0u);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Beta 2", u"Alpha", u"Gamma"}));
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CCM, CCM_EVENT_DELETE_PROFILE, 4));
  EXPECT_EQ(LastEvent(WYS_QUEUE_CCM, CCM_EVENT_DELETE_PROFILE).profile, Narrow(GuidOf(b)));
  ExpectRegistryHoldsTheList();

  // Deleted: its key goes, the others close the gap.
  EXPECT_EQ(Api(h_, WYS_API_DELETE_PROFILE, IdRecord(GuidOf(a))).status, 0u);
  EXPECT_FALSE(htest::KeyExists(ProfileKey(GuidOf(a))));
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Beta 2", u"Gamma"}));
  EXPECT_EQ(Listed(GuidOf(c)).dwOrder, 1u);
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CCM, CCM_EVENT_DELETE_PROFILE, 5));
  EXPECT_EQ(LastEvent(WYS_QUEUE_CCM, CCM_EVENT_DELETE_PROFILE).profile, Narrow(GuidOf(a)));
  ExpectRegistryHoldsTheList();
  // Not the current profile: no disconnect was asked for (by the time the connection
  // manager took a later event).
  EXPECT_EQ(Api(h_, WYS_API_CHANGE_PROFILE, IdRecord(GuidOf(c))).status, 0u);
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT, 2));
  EXPECT_EQ(CountEvents(WYS_QUEUE_CM, WYS_EVENT_CM_DISCONNECT_PROFILE), 0);
  // Gone for every per-profile function.
  EXPECT_EQ(Api(h_, WYS_API_GET_PROFILE, IdRecord(GuidOf(a)), 2288).status, WYS_STATUS_FAILURE);
  EXPECT_EQ(Api(h_, WYS_API_DELETE_PROFILE, IdRecord(GuidOf(a))).status, WYS_ERROR_INVALID_PROFILE_GUID);
  EXPECT_EQ(Api(h_, WYS_API_CHANGE_PROFILE, IdRecord(GuidOf(a))).status, WYS_ERROR_INVALID_PROFILE_GUID);
}

TEST_F(ProfileTest, BadRecordsChangeNothing) {
  WYS_Profile a = AddProfile(h_, u"Alpha", u"alpha");
  const auto before = RegistryValues(ProfileKey(GuidOf(a)));
  // The idle profile is the current one: a client that writes it back does not list it.
  ApiResult current = Api(h_, WYS_API_GET_CURRENT_PROFILE, {}, 2288);
  ASSERT_EQ(current.status, 0u);
  WYS_Profile idle = current.DataAs<WYS_Profile>();
  EXPECT_EQ(Api(h_, WYS_API_SET_PROFILE, BytesOf(idle)).status, WYS_STATUS_INVALID_INPUT);
  // A GUID text without its closing brace, or unterminated.
  WYS_Profile bad = a;
  bad.pszProfileID[37] = u'x';
  EXPECT_EQ(Api(h_, WYS_API_SET_PROFILE, BytesOf(bad)).status, WYS_STATUS_INVALID_INPUT);
  for (auto& ch : bad.pszProfileID) ch = u'{';
  EXPECT_EQ(Api(h_, WYS_API_SET_PROFILE, BytesOf(bad)).status, WYS_STATUS_INVALID_INPUT);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Alpha"}));
  EXPECT_EQ(RegistryValues(ProfileKey(GuidOf(a))), before);
  // Nothing was posted for them: once the credential cache took a later event, it has taken
  // only the one of the good record.
  EXPECT_EQ(Api(h_, WYS_API_SET_USER_CREDENTIALS, Bytes(596)).status, 0u);
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CCM, CCM_EVENT_SET_CREDENTIALS));
  EXPECT_EQ(CountEvents(WYS_QUEUE_CCM, CCM_EVENT_DELETE_PROFILE), 1);
}

TEST_F(ProfileTest, TheThirtyThirdProfileIsRefusedAndNotStored) {
  for (int i = 0; i < 32; ++i) {
    WYS_Profile p = htest::NewProfile(u"P" + std::u16string(1, char16_t(u'A' + i)), u"ssid");
    ASSERT_EQ(Api(h_, WYS_API_SET_PROFILE, BytesOf(p)).status, 0u) << i;
  }
  WYS_Profile extra = htest::NewProfile(u"Extra", u"extra");
  EXPECT_EQ(Api(h_, WYS_API_SET_PROFILE, BytesOf(extra)).status, WYS_STATUS_FAILURE);
  EXPECT_FALSE(htest::KeyExists(ProfileKey(GuidOf(extra))));
  EXPECT_EQ(ProfileList(h_).size(), 32u);
  // The list of 32 in two calls: 32 * 212 + 24 bytes.
  ApiResult size = Api(h_, WYS_API_GET_PROFILE_LIST, {}, 24);
  EXPECT_EQ(size.status, WYS_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(size.bytes, 32u * 212 + 24);
}

// The list is written where the request lay: its answer keeps nothing of the request's own
// bytes (an empty list is the 24-byte header with zero words; the reserved word and the four
// bytes after the rows are zero).
TEST_F(ProfileTest, TheListAnswerHoldsNothingOfTheRequest) {
  ApiResult empty = Api(h_, WYS_API_GET_PROFILE_LIST, Bytes(8, 0xAB), 24);
  ASSERT_EQ(empty.status, 0u);
  EXPECT_EQ(empty.bytes, 24u + 24u);
  EXPECT_EQ(empty.answer, Words({0, WYS_API_GET_PROFILE_LIST, 0, 24, 0, 0}));

  for (const char16_t* name : {u"Alpha", u"Beta", u"Gamma"}) AddProfile(h_, name, u"ssid");
  ApiResult list = Api(h_, WYS_API_GET_PROFILE_LIST, Bytes(8, 0xAB), 3 * 212 + 24);
  ASSERT_EQ(list.status, 0u);
  EXPECT_EQ(list.TotalLength(), 3u * 212 + 24);
  EXPECT_EQ(list.DataLength(), 3u * 212);
  EXPECT_EQ(WordAt(list.answer, WYS_API_RESERVED_OFFSET), 0u);
  EXPECT_EQ(WordAt(list.answer, 3 * 212 + 20), 0u);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Alpha", u"Beta", u"Gamma"}));
}

TEST_F(ProfileTest, OptionsAreReadAndWritten) {
  ApiResult first = Api(h_, WYS_API_GET_OPTIONS, {}, 300);
  ASSERT_EQ(first.status, 0u);
  WYS_Options defaults{};
  wys::FillDefaultOptions(&defaults);
  EXPECT_EQ(std::memcmp(first.Data(), &defaults, WYS_OPTIONS_KEPT_SIZE), 0);

  WYS_Options options = defaults;
  options.dwProfileRoaming = 0;
  options.dwRFBand = WYS_BAND_ALL;
  options.b802_11d = 0;
  options.bIPManagement = 0;
  std::memcpy(options.pszCountryCode, u"DE", sizeof(u"DE"));
  std::memcpy(options.pszLockPassword, u"open sesame", sizeof(u"open sesame"));
  EXPECT_EQ(Api(h_, WYS_API_SET_OPTIONS, BytesOf(options)).status, 0u);
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS));

  ApiResult read = Api(h_, WYS_API_GET_OPTIONS, {}, 300);
  ASSERT_EQ(read.status, 0u);
  EXPECT_EQ(read.TotalLength(), 300u);
  EXPECT_EQ(std::memcmp(read.Data(), &options, WYS_OPTIONS_KEPT_SIZE), 0);
  // The registry holds the stored form of the options in force.
  std::vector<BYTE> stored;
  ASSERT_TRUE(wys::BuildStoredOptions(read.DataAs<WYS_Options>(), &stored));
  EXPECT_EQ(RegistryValues(wys::kOptionsKey), (std::map<std::u16string, Bytes>{{u"OptionsInformation0", stored}}));
}

TEST_F(ProfileTest, ThePublicViewOfTheDatabase) {
  WYS_Profile a = AddProfile(h_, u"Alpha", u"alpha");
  WYS_Profile b = AddProfile(h_, u"Beta", u"beta");
  ApiResult state = Api(h_, WYS_API_GET_PROFILE_DB_STATE, {}, 244);
  ASSERT_EQ(state.status, 0u);
  EXPECT_EQ(state.DataWord(216), 2u);
  const Bytes stamp(state.Data() + 136, state.Data() + 216);

  // The enumeration: count, the same stamp, one entry per profile in order.
  ApiResult en = Api(h_, WYS_API_ENUM_PROFILES, {}, 2 * 356 + 382);
  ASSERT_EQ(en.status, 0u);
  EXPECT_EQ(en.Data()[140], 2);
  EXPECT_EQ(Bytes(en.Data() + 278, en.Data() + 358), stamp);
  const BYTE* second = en.Data() + 358 + 356;
  EXPECT_EQ(Text(reinterpret_cast<const WCHAR*>(second + 136), 40), GuidOf(b));
  EXPECT_EQ(Text(reinterpret_cast<const WCHAR*>(second + 216), 64), u"Beta");

  auto attribute = [&](const Bytes& s, DWORD priority, DWORD operational, const std::u16string& guid) {
    Bytes r(WYS_ATTRIBUTE_REQUEST_SIZE, 0);
    std::memcpy(r.data() + WYS_ATTRIBUTE_STAMP_OFFSET, s.data(), 80);
    plat::StoreLe32(r.data() + WYS_ATTRIBUTE_PRIORITY_OFFSET, priority);
    plat::StoreLe32(r.data() + WYS_ATTRIBUTE_OPERATIONAL_OFFSET, operational);
    std::memcpy(r.data() + WYS_ATTRIBUTE_GUID_OFFSET, guid.data(), guid.size() * 2);
    return Api(h_, WYS_API_SET_PROFILE_ATTRIBUTE, r).status;
  };
  // An unknown code of either kind changes nothing, not even the valid other one.
  EXPECT_EQ(attribute(stamp, wys::kPriorityFirst, 3, GuidOf(b)), WYS_STATUS_INVALID_INPUT);
  EXPECT_EQ(attribute(stamp, 5, wys::kOperationalDisable, GuidOf(b)), WYS_STATUS_INVALID_INPUT);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Alpha", u"Beta"}));
  EXPECT_EQ(ProfileList(h_)[1].dwFlags & WYS_PROFILE_FLAG_ENABLED, WYS_PROFILE_FLAG_ENABLED);

  // Beta first and disabled, written.
  EXPECT_EQ(attribute(stamp, wys::kPriorityFirst, wys::kOperationalDisable, GuidOf(b)), 0u);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Beta", u"Alpha"}));
  EXPECT_EQ(ProfileList(h_)[0].dwFlags & WYS_PROFILE_FLAG_ENABLED, 0u);
  ExpectRegistryHoldsTheList();

  // A stamp taken before another client added a profile is stale: nothing changes.
  ApiResult now = Api(h_, WYS_API_GET_PROFILE_DB_STATE, {}, 244);
  const Bytes before(now.Data() + 136, now.Data() + 216);
  AddProfile(h_, u"Gamma", u"gamma");
  EXPECT_EQ(attribute(before, wys::kPriorityLast, wys::kOperationalEnable, GuidOf(b)), WYS_ERROR_STALE_DATA);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Beta", u"Alpha", u"Gamma"}));
  (void)a;
}

}  // namespace
