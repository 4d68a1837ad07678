// Export and import through the service, in the device's file system: profiles one by one
// and as a set (which asks the connection manager to join the profile the file marked
// current), the options, and the statuses of every failure.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>

#include "handler_test_support.h"
#include "plat/device.h"
#include "plat/files.h"
#include "wys/export_files.h"
#include "wys/profile_store.h"
#include "wys/service_codes.h"

namespace {

using htest::Api;
using htest::ApiResult;
using htest::Bytes;
using htest::BytesOf;
using htest::GuidOf;
using htest::IdRecord;
using htest::Text;

// Writes text.size() + 1 characters, the last a terminator, and has no way to check the room in
// the target. Each text given here must therefore be shorter than the record's field; an empty one
// writes just the terminator.
void SetText(WCHAR* to, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) to[i] = text[i];
  to[text.size()] = 0;
}

// Builds the record that both export and import take. The tests use mode 0 for a single profile, 1
// for importing a folder and 2 for the whole set. The GUID text matters for exporting one profile,
// so the other requests leave it empty.
WYS_ProfileFileRequest ProfileRequest(DWORD mode, std::u16string_view dir, std::u16string_view name,
                                      std::u16string_view guid = u"") {
  WYS_ProfileFileRequest r{};
  r.dwMode = mode;
  SetText(r.pszProfileID, guid);
  SetText(r.pszDirectory, dir);
  SetText(r.pszFileName, name);
  return r;
}

// An options request carries no mode and no GUID. An empty name leaves the choice of file name to
// the service.
WYS_OptionsFileRequest OptionsRequest(std::u16string_view dir, std::u16string_view name) {
  WYS_OptionsFileRequest r{};
  SetText(r.pszDirectory, dir);
  SetText(r.pszFileName, name);
  return r;
}

// Goes round the service: the device path is turned into a host path and the file is read as raw
// bytes. The result is nullopt when the path does not resolve or the file cannot be opened. An
// existing empty file gives an empty string, so testing the optional for truth tests only that the
// file is there.
std::optional<std::string> ReadDeviceFile(const std::u16string& path) {
  auto host = plat::ResolvePlatformPath(path.c_str(), false);
  if (!host) return std::nullopt;
  std::ifstream in(*host, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces a file of the same name because of CREATE_ALWAYS. A write that reports success but
// stores fewer bytes than asked counts as a failure, and the handle is closed before the result is
// formed, so it is released in both cases.
bool WriteDeviceFile(const std::u16string& path, const std::string& text) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == text.size();
}

// SetUp only makes the export folder; the service starts in Begin. That gap lets a test prepare
// files or profiles on the device before the service runs, as the set import test does with a
// store of its own.
class FileTest : public htest::HandlerTest {
 protected:
  void SetUp() override { CreateDirectoryW(u"\\Export", nullptr); }
  void Begin() {
    ASSERT_NO_FATAL_FAILURE(Start());
    h_ = Open();
    ASSERT_NE(h_, INVALID_HANDLE_VALUE);
  }
  // Once the connection manager took a disconnect posted now, it has taken every event
  // posted before it.
  void Settle() {
    // Counted before the disconnect is posted, so that an earlier disconnect cannot satisfy the
    // wait: with 1 already taken, the wait is for the second.
    const int n = CountEvents(WYS_QUEUE_CM, WYS_EVENT_CM_DISCONNECT_PROFILE);
    ASSERT_EQ(Api(h_, WYS_API_DISCONNECT).status, 0u);
    ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CM, WYS_EVENT_CM_DISCONNECT_PROFILE, n + 1));
  }
  // Keeps the order in which the service lists the profiles, so a comparison with a vector checks
  // order as well as content.
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> names;
    for (const WYS_ProfileId& row : ProfileList(h_)) names.push_back(Text(row.pszName, 64));
    return names;
  }
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// The round trip is export, delete, import, then a comparison of the answer and the registry with
// what went in.
TEST_F(FileTest, AProfileGoesToItsFileAndComesBackAsANewProfile) {
  Begin();
  WYS_Profile p = AddProfile(h_, u"Travel", u"hotel");
  const std::u16string guid = GuidOf(p);
  // With an empty file name the service names the file itself, from KAPI_PROFILE_ and the GUID
  // text; the read below depends on that name.
  EXPECT_EQ(Api(h_, WYS_API_EXPORT_PROFILE, BytesOf(ProfileRequest(0, u"\\Export", u"", guid))).status, 0u);
  std::optional<std::string> text = ReadDeviceFile(u"\\Export\\KAPI_PROFILE_" + guid + u".reg");
  ASSERT_TRUE(text);
  // Searching backwards from position 0 can match only at the very start, so this is a test for
  // the prefix.
  EXPECT_EQ(text->rfind("REGEDIT4", 0), 0u);

  // The profile has to be gone before the import, otherwise the list could not show that the file
  // brought it back.
  EXPECT_EQ(Api(h_, WYS_API_DELETE_PROFILE, IdRecord(guid)).status, 0u);
  EXPECT_TRUE(ProfileList(h_).empty());
  // The public API's number for the import does the same.
  WYS_ProfileFileRequest import = ProfileRequest(0, u"\\Export", u"KAPI_PROFILE_" + guid + u".reg");
  EXPECT_EQ(Api(h_, WYS_API_IMPORT_PROFILE_ALT, BytesOf(import)).status, 0u);
  std::vector<WYS_ProfileId> rows = ProfileList(h_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Text(rows[0].pszName, 64), u"Travel");
  const std::u16string fresh = Text(rows[0].pszProfileID, 40);
  // An import gives the profile a new GUID, so everything after this line must look it up by the
  // fresh text and not by the exported one.
  EXPECT_NE(fresh, guid);
  ApiResult back = Api(h_, WYS_API_GET_PROFILE, IdRecord(fresh), 2288);
  ASSERT_EQ(back.status, 0u);
  EXPECT_EQ(Text(back.DataAs<WYS_Profile>().pszSSID, 33), u"hotel");
  // Compares the registry with the profile as the service returns it, so an import that changed
  // only the list in memory would fail here.
  EXPECT_EQ(htest::RegistryValues(htest::ProfileKey(fresh)), htest::StoredProfileValues(back.DataAs<WYS_Profile>()));
  // Only a set import asks for a connection.
  Settle();
  EXPECT_EQ(CountEvents(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT), 0);
}

TEST_F(FileTest, ASetImportReplacesEveryProfileAndJoinsTheOneMarkedCurrent) {
  // A set file made by a store of this device whose current profile is "Home".
  {
    // This store works on the device's own profiles while no service is running. The block ends,
    // and the store with it, before Begin starts the service.
    wys::OptionsStore options;
    wys::ProfileStore store(options);
    store.LoadProfileStore();
    WYS_Profile home = htest::NewProfile(u"Home", u"home");
    WYS_Profile cafe = htest::NewProfile(u"Cafe", u"cafe");
    // Cafe goes in before Home and the import keeps that order. The name check and the use of row
    // 1 for Home further down rely on it.
    ASSERT_TRUE(store.AddOrReplaceProfile(&cafe, nullptr));
    ASSERT_TRUE(store.AddOrReplaceProfile(&home, nullptr));
    // Reads the stored record back into the same variable, so that the profile made current is the
    // one the store holds.
    ASSERT_TRUE(store.CopyProfileByGuid(home.pszProfileID, &home));
    store.SetCurrentProfile(&home);
    ASSERT_EQ(wys::ExportProfiles(store, ProfileRequest(2, u"\\Export", u"set.reg")), wys::kFileOk);
    // Deleting has to wait until the file is written. With both profiles removed, the Cafe and
    // Home seen later can come only from the import. Each lookup is made just before its own
    // delete, so no result is used after the list has changed.
    ASSERT_TRUE(store.DeleteProfile(store.FindProfileByGuid(home.pszProfileID)));
    ASSERT_TRUE(store.DeleteProfile(store.FindProfileByGuid(cafe.pszProfileID)));
  }
  Begin();
  // A profile the set does not contain. The import must drop it from the list and remove its
  // registry key too.
  WYS_Profile old = AddProfile(h_, u"Old", u"old");
  EXPECT_EQ(Api(h_, WYS_API_IMPORT_PROFILE, BytesOf(ProfileRequest(2, u"\\Export", u"set.reg"))).status, 0u);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Cafe", u"Home"}));
  EXPECT_FALSE(htest::KeyExists(htest::ProfileKey(GuidOf(old))));
  // The connection manager is asked to join Home by its new GUID text.
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT));
  EXPECT_EQ(LastEvent(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT).profile,
            [&] {
              // The expected GUID is read after the import because the import assigns new ones.
              // GUID text is plain ASCII, so narrowing it character by character loses nothing.
              std::u16string g = Text(ProfileList(h_)[1].pszProfileID, 40);
              return std::string(g.begin(), g.end());
            }());

  // A set import of a file without a mark joins nothing.
  EXPECT_EQ(Api(h_, WYS_API_EXPORT_PROFILE_ALT, BytesOf(ProfileRequest(2, u"\\Export", u"plain.reg"))).status, 0u);
  EXPECT_EQ(Api(h_, WYS_API_IMPORT_PROFILE, BytesOf(ProfileRequest(2, u"\\Export", u"plain.reg"))).status, 0u);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Cafe", u"Home"}));
  Settle();
  // The one event is from the first import. Had the unmarked file asked for a connection too, the
  // count would be 2 after Settle.
  EXPECT_EQ(CountEvents(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT), 1);
}

TEST_F(FileTest, OptionsGoToTheirFileAndComeBack) {
  Begin();
  WYS_Options saved{};
  wys::FillDefaultOptions(&saved);
  saved.dwRFBand = WYS_BAND_ALL;
  saved.b802_11d = 0;
  // The size of the literal includes its terminator: three characters, 6 bytes.
  std::memcpy(saved.pszCountryCode, u"FR", sizeof(u"FR"));
  ASSERT_EQ(Api(h_, WYS_API_SET_OPTIONS, BytesOf(saved)).status, 0u);
  EXPECT_EQ(Api(h_, WYS_API_EXPORT_OPTIONS, BytesOf(OptionsRequest(u"\\Export", u""))).status, 0u);
  EXPECT_TRUE(ReadDeviceFile(u"\\Export\\KAPI_OPTIONS.reg"));

  WYS_Options other = saved;
  // Band and country now differ from the exported values, so an import that did nothing would fail
  // the memory comparison below.
  other.dwRFBand = WYS_BAND_24GHZ_ONLY;
  std::memcpy(other.pszCountryCode, u"JP", sizeof(u"JP"));
  ASSERT_EQ(Api(h_, WYS_API_SET_OPTIONS, BytesOf(other)).status, 0u);
  // Two options writes post two events. Waiting for both gives a known base, so that the third can
  // be put down to the import.
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS, 2));
  const int applied = 2;

  EXPECT_EQ(Api(h_, WYS_API_IMPORT_OPTIONS_ALT, BytesOf(OptionsRequest(u"\\Export", u"KAPI_OPTIONS.reg"))).status, 0u);
  ApiResult now = Api(h_, WYS_API_GET_OPTIONS, {}, 300);
  ASSERT_EQ(now.status, 0u);
  // Only the first WYS_OPTIONS_KEPT_SIZE bytes are compared; whatever follows them in the record
  // is not part of this check.
  EXPECT_EQ(std::memcmp(now.Data(), &saved, WYS_OPTIONS_KEPT_SIZE), 0);
  // The connection manager applies the imported options.
  EXPECT_TRUE(WaitForEvent(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS, applied + 1));
}

// Runs every failing request against one service holding a single profile, then checks that the
// list, the folder and the connection manager's events show no trace of them.
TEST_F(FileTest, FailuresAnswerTheirStatusAndChangeNothing) {
  Begin();
  WYS_Profile p = AddProfile(h_, u"Keep", u"keep");
  const std::u16string guid = GuidOf(p);
  CreateDirectoryW(u"\\Empty", nullptr);
  // The two files fail at different points. This one lacks the REGEDIT4 header and is refused for
  // its format; the next has the header but holds no profile, which gives the general failure
  // status.
  ASSERT_TRUE(WriteDeviceFile(u"\\Export\\notes.reg", "just some notes\n"));
  ASSERT_TRUE(WriteDeviceFile(u"\\Export\\broken.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Nothing]\n"));
  struct Case {
    const char* what;
    DWORD function;
    Bytes request;
    DWORD status;
  } cases[] = {
      {"export of a profile that is not listed", WYS_API_EXPORT_PROFILE,
       BytesOf(ProfileRequest(0, u"\\Export", u"x.reg", u"{00000000-0000-0000-0000-000000000000}")),
       WYS_ERROR_INVALID_PROFILE_GUID},
      {"export naming no GUID text", WYS_API_EXPORT_PROFILE,
       BytesOf(ProfileRequest(0, u"\\Export", u"x.reg", u"..\\..\\x")), WYS_STATUS_INVALID_INPUT},
      {"export into a missing folder", WYS_API_EXPORT_PROFILE,
       BytesOf(ProfileRequest(0, u"\\Missing", u"x.reg", guid)), WYS_ERROR_PATH_NOT_FOUND},
      {"export leaving the file system", WYS_API_EXPORT_PROFILE,
       BytesOf(ProfileRequest(0, u"\\..\\..\\..", u"escape.reg", guid)), WYS_ERROR_PATH_NOT_FOUND},
      {"export to a name that is not .reg", WYS_API_EXPORT_PROFILE,
       BytesOf(ProfileRequest(0, u"\\Export", u"x.txt", guid)), WYS_ERROR_PATH_NOT_FOUND},
      {"export in an unknown mode", WYS_API_EXPORT_PROFILE, BytesOf(ProfileRequest(7, u"\\Export", u"x.reg", guid)),
       WYS_STATUS_FAILURE},
      {"import of a missing file", WYS_API_IMPORT_PROFILE, BytesOf(ProfileRequest(0, u"\\Export", u"none.reg")),
       WYS_ERROR_PATH_NOT_FOUND},
      {"set import of a file that is not an export", WYS_API_IMPORT_PROFILE,
       BytesOf(ProfileRequest(2, u"\\Export", u"notes.reg")), WYS_ERROR_FILE_FORMAT},
      {"set import of an export without profiles", WYS_API_IMPORT_PROFILE,
       BytesOf(ProfileRequest(2, u"\\Export", u"broken.reg")), WYS_STATUS_FAILURE},
      {"import of a folder without a good file", WYS_API_IMPORT_PROFILE,
       BytesOf(ProfileRequest(1, u"\\Empty", u"")), WYS_ERROR_NO_VALID_FILES},
      {"import of a missing folder", WYS_API_IMPORT_PROFILE_ALT, BytesOf(ProfileRequest(1, u"\\Missing", u"")),
       WYS_ERROR_PATH_NOT_FOUND},
      {"options into a missing folder", WYS_API_EXPORT_OPTIONS_ALT, BytesOf(OptionsRequest(u"\\Missing", u"o.reg")),
       WYS_ERROR_PATH_NOT_FOUND},
      {"options from a missing file", WYS_API_IMPORT_OPTIONS, BytesOf(OptionsRequest(u"\\Export", u"none.reg")),
       WYS_ERROR_PATH_NOT_FOUND},
      {"options from a file that is not an export", WYS_API_IMPORT_OPTIONS,
       BytesOf(OptionsRequest(u"\\Export", u"notes.reg")), WYS_ERROR_FILE_FORMAT},
      {"a 512-byte request", WYS_API_IMPORT_PROFILE, Bytes(512), WYS_STATUS_INVALID_INPUT},
      {"a short options request", WYS_API_EXPORT_OPTIONS, Bytes(1027), WYS_STATUS_INVALID_INPUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ApiResult r = Api(h_, c.function, c.request);
    EXPECT_EQ(r.status, c.status);
    // A refused request must report no answer bytes as well as the right status.
    EXPECT_EQ(r.bytes, 0u);
  }
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Keep"}));
  // The refused exports with an otherwise usable folder and name all aim at x.reg, so its absence
  // shows that none of them left a file behind.
  EXPECT_FALSE(ReadDeviceFile(u"\\Export\\x.reg"));
  // With no profile there is nothing to export.
  EXPECT_EQ(Api(h_, WYS_API_DELETE_PROFILE, IdRecord(guid)).status, 0u);
  // Keep was deleted just above, so the set is empty; that has its own status and is not written
  // as an empty file.
  EXPECT_EQ(Api(h_, WYS_API_EXPORT_PROFILE, BytesOf(ProfileRequest(2, u"\\Export", u"all.reg"))).status,
            WYS_ERROR_NO_PROFILE);
  Settle();
  // None of them asked the connection manager for anything.
  EXPECT_EQ(CountEvents(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT), 0);
  // Both failed options imports are covered here: options must not reach the connection manager
  // unless the file was read.
  EXPECT_EQ(CountEvents(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS), 0);
}

}  // namespace
