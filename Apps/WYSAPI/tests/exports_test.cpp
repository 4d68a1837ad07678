// What the profile, options, connection, pass-through and local exports send and how they
// read the answers, against the scripted "WYS1:" (which records every request byte).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "plat/device.h"
#include "plat/files.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "scripted_fixture.h"
#include "wys/export_files.h"

namespace {

using namespace wysapitest;

// Takes the raw memory image of a value, padding included, so it suits only trivially copyable
// records such as the ones sent to the service.
template <typename T>
std::vector<BYTE> BytesOf(const T& v) {
  std::vector<BYTE> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// The only API request recorded, checked for its header.
Recorded OnlyRequest(DWORD function, DWORD session = 0) {
  auto all = Requests();
  EXPECT_EQ(all.size(), 1u);
  // EXPECT_EQ lets the helper run on, so an empty recording has to return here before all[0] is
  // read. With several requests the count fails, but the first one is still examined.
  if (all.empty()) return {};
  EXPECT_EQ(all[0].code, IOCTL_WYS_API_CALL);
  EXPECT_EQ(all[0].Function(), function);
  EXPECT_EQ(all[0].Session(), session);
  EXPECT_EQ(all[0].Word(8), 0u);   // reserved
  EXPECT_EQ(all[0].Word(12), 0u);  // total length: not sent
  // The input is a 24-byte header followed by the data, so a request carrying one 4-byte word is
  // 28 bytes long.
  EXPECT_EQ(all[0].inputLength, all[0].DataLength() + 24);
  return all[0];
}

class Exports : public ScriptedTest {
 protected:
  // The base fixture has to be up before InitLevel4 opens the gates for the calls under test. The
  // tests count requests from zero afterwards, so neither step may leave one in the recording.
  void SetUp() override {
    ScriptedTest::SetUp();
    InitLevel4();
  }
};

TEST_F(Exports, GetProfileNamesTheProfileByItsGuidTextAndTakesTheWholeAnswer) {
  WYS_Profile p = TestProfile(u"Office");
  p.dwFlags = 0x1234;  // the rest of the record does not matter
  WYS_Profile stored = TestProfile(u"Stored");
  stored.dwChannel = 2437;
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_PROFILE, BytesOf(stored)));
  ASSERT_EQ(api.GetProfile(&p), 0u);
  // Comparing the whole record shows that nothing of the caller's survives, including the 0x1234
  // put into dwFlags.
  EXPECT_EQ(std::memcmp(&p, &stored, sizeof p), 0);

  Recorded r = OnlyRequest(WYS_API_GET_PROFILE);
  // Question and answer differ in size: only the short id record is sent, while the capacity asks
  // for a full profile.
  EXPECT_EQ(r.DataLength(), sizeof(WYS_ProfileId));
  EXPECT_EQ(r.Capacity(), sizeof(WYS_Profile));
  WYS_ProfileId id;
  ASSERT_EQ(r.Data().size(), sizeof id);
  std::memcpy(&id, r.Data().data(), sizeof id);
  EXPECT_EQ(std::u16string(id.pszProfileID), kTestGuid);
  EXPECT_EQ(std::u16string(id.pszName), u"Office");
  // The caller's flags were 0x1234, so a zero here shows that only the GUID text and the name are
  // taken from the profile.
  EXPECT_EQ(id.dwFlags, 0u);
}

TEST_F(Exports, RecordsWithTheWrongVersionOrNoneAreRefusedWithoutTraffic) {
  WYS_Profile p = TestProfile();
  p.dwVersion = 7;
  WYS_Options o{};
  o.dwVersion = 1;
  WYS_ProfileId id{};
  // A wrong version gives WYS_STATUS_INVALID_INPUT, while the null pointers below give
  // WYSAPI_STATUS_INVALID_PARAMETER. The two codes are distinct and callers can tell them apart.
  EXPECT_EQ(api.GetProfile(&p), WYS_STATUS_INVALID_INPUT);
  EXPECT_EQ(api.SetProfile(&p), WYS_STATUS_INVALID_INPUT);
  EXPECT_EQ(api.InitProfile(&p), WYS_STATUS_INVALID_INPUT);  // checked although overwritten
  EXPECT_EQ(api.GetCurrentProfile(0, &p), WYS_STATUS_INVALID_INPUT);
  EXPECT_EQ(api.SetOptions(&o), WYS_STATUS_INVALID_INPUT);
  EXPECT_EQ(api.GetOptions(&o), WYS_STATUS_INVALID_INPUT);
  // GetProfile, InitProfile and GetCurrentProfile would have replaced the record, so the old
  // version word shows that a refused call leaves it alone.
  EXPECT_EQ(p.dwVersion, 7u);
  // The calls run while this array is being initialised, in the order written. The loop below only
  // looks at the statuses they returned.
  const struct {
    const char* what;
    DWORD status;
  } nulls[] = {
      {"GetProfile", api.GetProfile(nullptr)},
      {"SetProfile", api.SetProfile(nullptr)},
      {"GetProfileList", api.GetProfileList(nullptr, nullptr)},
      {"SetOptions", api.SetOptions(nullptr)},
      {"GetOptions", api.GetOptions(nullptr)},
      {"DeleteProfile", api.DeleteProfile(nullptr)},
      {"InitProfile", api.InitProfile(nullptr)},
      {"ChangeProfile", api.ChangeProfile(0, nullptr)},
      {"GetCurrentProfile", api.GetCurrentProfile(0, nullptr)},
      {"MoveProfileDown", api.MoveProfileDown(nullptr)},
      {"ImportProfile", api.ImportProfile(nullptr)},
      {"ImportOptions", api.ImportOptions(0, nullptr)},
      {"GetNetworkList", api.GetNetworkList(0, nullptr, nullptr)},
      {"GetAPList", api.GetAPList(0, nullptr, nullptr)},
      {"GetPeerList", api.GetPeerList(0, nullptr, nullptr)},
      {"GetService", api.GetService(nullptr)},
      {"SetUserCredentials", api.SetUserCredentials(0, nullptr)},
      {"GetAPAddress", api.GetAPAddress(0, nullptr)},
      {"GetNetworkStatus", api.GetNetworkStatus(0, nullptr)},
      {"ExportOptions", api.ExportOptions(0, nullptr)},
      {"ExportProfile", api.ExportProfile(&id, 0, nullptr)},
  };
  for (auto& n : nulls) EXPECT_EQ(n.status, WYSAPI_STATUS_INVALID_PARAMETER) << n.what;
  // Covers both groups, the wrong versions and the null pointers, since nothing resets the
  // recording in between.
  EXPECT_EQ(Requests().size(), 0u);
}

TEST_F(Exports, RecordsGoToTheServiceByteForByte) {
  WYS_Profile p = TestProfile();
  // A different value at neighbouring offsets makes a shifted, dropped or zeroed field show up;
  // byte 8 is 56 and byte 37 wraps to 3. The version word is written after the fill, because the
  // pattern would otherwise fail the version check.
  for (size_t i = 8; i < sizeof p; ++i) reinterpret_cast<BYTE*>(&p)[i] = BYTE(i * 7);
  p.dwVersion = WYS_PROFILE_VERSION;
  WYS_Options o;
  for (size_t i = 0; i < sizeof o; ++i) reinterpret_cast<BYTE*>(&o)[i] = BYTE(i * 3);
  o.dwVersion = WYS_OPTIONS_VERSION;
  BYTE creds[WYSAPI_CREDENTIALS_SIZE];
  for (size_t i = 0; i < sizeof creds; ++i) creds[i] = BYTE(i);
  WYS_ProfileId id = {};
  std::memcpy(id.pszProfileID, kTestGuid, sizeof kTestGuid);
  id.dwFlags = 5;
  ASSERT_TRUE(host.Reply(IOCTL_WYS_API_CALL, TAD_ANY, 0, 24, TAD_MODE_NOW));

  struct Case {
    const char* what;
    std::function<DWORD()> call;
    DWORD function;
    DWORD session;
    std::vector<BYTE> data;
  };
  // The expected bytes are copied now, but the lambdas hold references and run later. InitProfile
  // has to stay last because it overwrites p, which SetProfile must still send with the pattern.
  // Two rows do not send the argument as given: SetService turns 7 into 1, and InitProfile sends a
  // block of 0xFF instead of the caller's record. The channel 0x0A0B0C0D goes out low byte first.
  const Case cases[] = {
      {"SetProfile", [&] { return api.SetProfile(&p); }, WYS_API_SET_PROFILE, 0, BytesOf(p)},
      {"SetOptions", [&] { return api.SetOptions(&o); }, WYS_API_SET_OPTIONS, 0, BytesOf(o)},
      {"DeleteProfile", [&] { return api.DeleteProfile(&id); }, WYS_API_DELETE_PROFILE, 0, BytesOf(id)},
      {"ChangeProfile", [&] { return api.ChangeProfile(17, &id); }, WYS_API_CHANGE_PROFILE, 17, BytesOf(id)},
      {"MoveProfileDown", [&] { return api.MoveProfileDown(&id); }, WYS_API_MOVE_PROFILE_DOWN, 0, BytesOf(id)},
      {"SetUserCredentials",
       [&] { return api.SetUserCredentials(9, reinterpret_cast<const WYS_Credentials*>(creds)); },
       WYS_API_SET_USER_CREDENTIALS, 9, std::vector<BYTE>(creds, creds + sizeof creds)},
      {"SetService 7", [&] { return api.SetService(7); }, WYS_API_SET_SERVICE, 0, {1, 0, 0, 0}},
      {"SetService 0", [&] { return api.SetService(0); }, WYS_API_SET_SERVICE, 0, {0, 0, 0, 0}},
      {"SetScan", [&] { return api.SetScan(3); }, WYS_API_SET_SCAN, 3, {}},
      {"DHCPRenew", [&] { return api.DHCPRenew(4); }, WYS_API_DHCP_RENEW, 4, {}},
      {"Disconnect", [&] { return api.Disconnect(5); }, WYS_API_DISCONNECT, 5, {}},
      {"SetChannel", [&] { return api.SetChannel(6, 0x0A0B0C0D); }, WYS_API_SET_CHANNEL, 6, {0x0D, 0x0C, 0x0B, 0x0A}},
      {"InitProfile", [&] { return api.InitProfile(&p); }, WYS_API_INIT_PROFILE, 0, Bytes(WYS_PROFILE_SIZE, 0xFF)},
  };
  for (const Case& c : cases) {
    // Clears the previous case's request and replies, so that OnlyRequest finds exactly one.
    host.Reset();
    ASSERT_TRUE(host.Reply(IOCTL_WYS_API_CALL, TAD_ANY, 0, 24, TAD_MODE_NOW, BytesOf(p)));
    SCOPED_TRACE(c.what);
    // This is the one case that needs a body in its answer; for the others a successful status is
    // enough.
    if (std::string(c.what) == "InitProfile") {
      // Answered with a profile record.
      WYS_Profile fresh = TestProfile(u"Default");
      std::vector<BYTE> answer(20, 0);
      // The answer is laid out by hand: 20 bytes of header whose last word, at offset 16, gives
      // the record's length, then the record itself from offset 20.
      PutWord(answer, 16, sizeof fresh);
      auto body = BytesOf(fresh);
      answer.insert(answer.end(), body.begin(), body.end());
      ASSERT_TRUE(host.Reply(IOCTL_WYS_API_CALL, TAD_ANY, 0, 2312, TAD_MODE_NOW, answer));
      EXPECT_EQ(c.call(), 0u);
      EXPECT_EQ(std::u16string(p.pszName), u"Default");
    } else {
      EXPECT_EQ(c.call(), 0u);
    }
    // The session numbers differ between the cases that take one, so a number that is dropped or
    // fixed shows up here.
    Recorded r = OnlyRequest(c.function, c.session);
    EXPECT_EQ(r.Data(), c.data);
  }
}

TEST_F(Exports, FixedAnswersReplaceTheCallersRecordOnlyWhenWhole) {
  WYS_Options o{};
  o.dwVersion = WYS_OPTIONS_VERSION;
  WYS_Options stored{};
  stored.dwVersion = WYS_OPTIONS_VERSION;
  stored.dwRFBand = 7;
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_OPTIONS, BytesOf(stored)));
  ASSERT_EQ(api.GetOptions(&o), 0u);
  EXPECT_EQ(o.dwRFBand, 7u);
  // OnlyRequest works here because this is still the first request of the test; the later parts
  // have to filter by function.
  EXPECT_EQ(OnlyRequest(WYS_API_GET_OPTIONS).Capacity(), sizeof(WYS_Options));

  // The current profile replaces the caller's record.
  WYS_Profile p = TestProfile(u"Mine");
  WYS_Profile current = TestProfile(u"Current");
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_CURRENT_PROFILE, BytesOf(current)));
  ASSERT_EQ(api.GetCurrentProfile(3, &p), 0u);
  EXPECT_EQ(std::u16string(p.pszName), u"Current");
  EXPECT_EQ(ApiRequests(WYS_API_GET_CURRENT_PROFILE)[0].Capacity(), sizeof(WYS_Profile));
  // Only the session in the header says which adapter is meant, so the caller's record is checked
  // for its version but not sent.
  EXPECT_EQ(ApiRequests(WYS_API_GET_CURRENT_PROFILE)[0].DataLength(), 0u);
  host.Reset();

  // An answer that claims success with less than a record leaves the caller's record alone.
  p = TestProfile(u"Mine");
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_CURRENT_PROFILE, Bytes(100, 0xEE)));
  // The service reported success, so this status is produced by the library itself when it finds
  // 100 bytes where a whole record is due.
  EXPECT_EQ(api.GetCurrentProfile(3, &p), WYS_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::u16string(p.pszName), u"Mine");
  // A failure is passed on unchanged and leaves it alone too.
  ASSERT_TRUE(host.ApiFailure(WYS_API_GET_CURRENT_PROFILE, WYS_ERROR_ADAPTER_NOT_AVAILABLE));
  EXPECT_EQ(api.GetCurrentProfile(3, &p), WYS_ERROR_ADAPTER_NOT_AVAILABLE);
  EXPECT_EQ(std::u16string(p.pszName), u"Mine");
  auto requests = ApiRequests(WYS_API_GET_CURRENT_PROFILE);
  // Counted since the reset above: one request for the short answer and one for the failure, so
  // neither is retried.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Session(), 3u);

  // The service state is the answer's first byte.
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_SERVICE, {1, 2, 0, 0}));
  DWORD enabled = 99;
  ASSERT_EQ(api.GetService(&enabled), 0u);
  // Read as a whole word the answer would be 0x0201, or 513. The value 1 shows that only the first
  // byte counts.
  EXPECT_EQ(enabled, 1u);
  EXPECT_EQ(ApiRequests(WYS_API_GET_SERVICE)[0].Capacity(), 4u);
}

// The two-call size protocol of the profile list.
TEST_F(Exports, ProfileListSizeProtocol) {
  // A size query of three profiles: the service needs 3 x 212 + 24.
  ASSERT_TRUE(host.ApiFailure(WYS_API_GET_PROFILE_LIST, WYS_STATUS_BUFFER_TOO_SMALL, 660));
  // An odd starting value that must not matter: without a buffer the request offers a capacity of
  // 0, whatever the size says.
  DWORD size = 777;
  EXPECT_EQ(api.GetProfileList(nullptr, &size), WYS_STATUS_BUFFER_TOO_SMALL);
  // The service counts its header in the size it needs and the library takes it off again: 660 -
  // 24 = 636, which is three rows of 212.
  EXPECT_EQ(size, 636u);
  EXPECT_EQ(ApiRequests(WYS_API_GET_PROFILE_LIST).back().Capacity(), 0u);

  // Asked again with room: the rows arrive and the size is left as passed.
  std::vector<BYTE> rows(636);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = BYTE(i);
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_PROFILE_LIST, rows));
  std::vector<BYTE> buffer(1000, 0xCC);
  size = 1000;
  ASSERT_EQ(api.GetProfileList(reinterpret_cast<WYS_ProfileId*>(buffer.data()), &size), 0u);
  EXPECT_EQ(size, 1000u);
  EXPECT_TRUE(std::equal(rows.begin(), rows.end(), buffer.begin()));
  // The first byte after the 636 answered still holds the filler, so the copy stops at the
  // answer's length and not at the buffer's.
  EXPECT_EQ(buffer[636], 0xCC);
  EXPECT_EQ(ApiRequests(WYS_API_GET_PROFILE_LIST).back().Capacity(), 1000u);

  // An empty list asked without a buffer.
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_PROFILE_LIST, {}));
  size = 50;
  // The service answers success with no data, and the library turns that into its own status so
  // that a size query is not mistaken for a filled list.
  EXPECT_EQ(api.GetProfileList(nullptr, &size), WYS_ERROR_EMPTY_LIST);
  EXPECT_EQ(size, 0u);

  // A buffer larger than one request can carry is offered what one answer can hold.
  std::vector<BYTE> big(100000);
  size = DWORD(big.size());
  // With a buffer given, the call succeeds, where the bufferless one above ended in
  // WYS_ERROR_EMPTY_LIST.
  ASSERT_EQ(api.GetProfileList(reinterpret_cast<WYS_ProfileId*>(big.data()), &size), 0u);
  // One request carries at most 40960 bytes including the 24-byte header, which leaves 40936 for
  // rows. The caller's size still stays at 100000.
  EXPECT_EQ(ApiRequests(WYS_API_GET_PROFILE_LIST).back().Capacity(), 40960u - 24u);
  EXPECT_EQ(size, 100000u);
}

// The three scan lists set the size to the length of what they answered.
TEST_F(Exports, ScanListsReportTheAnswersLength) {
  // The three exports have the same signature, so one function pointer type serves them all.
  struct List {
    const char* what;
    DWORD function;
    PFN_WYS_GetNetworkList call;
  };
  const List lists[] = {{"networks", WYS_API_GET_NETWORK_LIST, api.GetNetworkList},
                        {"access points", WYS_API_GET_AP_LIST, api.GetAPList},
                        {"peers", WYS_API_GET_PEER_LIST, api.GetPeerList}};
  for (const List& l : lists) {
    SCOPED_TRACE(l.what);
    ASSERT_TRUE(host.ApiFailure(l.function, WYS_STATUS_BUFFER_TOO_SMALL, 5 * 104 + 24));
    DWORD size = 0;
    EXPECT_EQ(l.call(11, nullptr, &size), WYS_STATUS_BUFFER_TOO_SMALL);
    // The service asked for 5 * 104 + 24 = 544 bytes, and without the header that is 520, room for
    // five entries.
    EXPECT_EQ(size, 520u);
    // With room for one entry the service answers one of five.
    ASSERT_TRUE(host.ApiReply(l.function, Bytes(104, 0x42)));
    // 128 bytes hold one entry of 104 but not two, which would take 208.
    std::vector<BYTE> buffer(128, 0);
    size = 128;
    ASSERT_EQ(l.call(11, buffer.data(), &size), 0u);
    // Unlike the profile list, which leaves the size as passed, a scan list lowers it from 128 to
    // the 104 bytes answered. Callers need this to know how many entries came back.
    EXPECT_EQ(size, 104u);
    EXPECT_EQ(buffer[103], 0x42);
    EXPECT_EQ(buffer[104], 0);
    auto requests = ApiRequests(l.function);
    EXPECT_EQ(requests.back().Session(), 11u);
    EXPECT_EQ(requests.back().Capacity(), 128u);
    // Nothing found.
    ASSERT_TRUE(host.ApiReply(l.function, {}));
    size = 9;
    EXPECT_EQ(l.call(11, nullptr, &size), WYS_ERROR_EMPTY_LIST);
    EXPECT_EQ(size, 0u);
    // Any other failure is the service's status.
    ASSERT_TRUE(host.ApiFailure(l.function, WYS_ERROR_SERVICE_DISABLED));
    size = 128;
    EXPECT_EQ(l.call(11, buffer.data(), &size), WYS_ERROR_SERVICE_DISABLED);
    // Only a "too small" answer or an empty list changes the size; with another failure the
    // caller's 128 stays.
    EXPECT_EQ(size, 128u);
  }
}

TEST_F(Exports, ImportsSendTheServicesImportRequests) {
  ASSERT_TRUE(host.Reply(IOCTL_WYS_API_CALL, TAD_ANY, 0, 24, TAD_MODE_NOW));
  // The export takes one path and splits it at the last backslash, since the request has separate
  // fields for directory and file name.
  ASSERT_EQ(api.ImportProfile(u"\\Windows\\Exports\\home.reg"), 0u);
  Recorded r = OnlyRequest(WYS_API_IMPORT_PROFILE);
  WYS_ProfileFileRequest p;
  ASSERT_EQ(r.Data().size(), sizeof p);
  std::memcpy(&p, r.Data().data(), sizeof p);
  EXPECT_EQ(p.dwMode, WYS_FILE_MODE_SINGLE);
  EXPECT_EQ(p.dwFileFormat, WYS_FILE_FORMAT_REGEDIT);
  EXPECT_EQ(std::u16string(p.pszDirectory), u"\\Windows\\Exports");
  EXPECT_EQ(std::u16string(p.pszFileName), u"home.reg");

  host.Reset();
  // Replaces the success reply dropped by the reset. The import has to hand this status back
  // unchanged.
  ASSERT_TRUE(host.Reply(IOCTL_WYS_API_CALL, TAD_ANY, WYS_ERROR_FILE_FORMAT, 0, TAD_MODE_NOW));
  EXPECT_EQ(api.ImportOptions(21, u"\\Windows\\opts.reg"), WYS_ERROR_FILE_FORMAT);
  r = OnlyRequest(WYS_API_IMPORT_OPTIONS, 21);
  WYS_OptionsFileRequest o;
  ASSERT_EQ(r.Data().size(), sizeof o);
  std::memcpy(&o, r.Data().data(), sizeof o);
  EXPECT_EQ(std::u16string(o.pszDirectory), u"\\Windows");
  EXPECT_EQ(std::u16string(o.pszFileName), u"opts.reg");

  // Paths the request records cannot hold are refused before anything is sent.
  host.Reset();
  // The directory is short, so it is the 256-character file name alone that does not fit its
  // field.
  const std::u16string longName = u"\\d\\" + std::u16string(256, u'n');
  EXPECT_EQ(api.ImportProfile(longName.c_str()), WYSAPI_STATUS_INVALID_PARAMETER);
  // Ends in a backslash, so the split leaves no file name. The empty path on the next line has
  // neither part.
  EXPECT_EQ(api.ImportOptions(0, u"\\Windows\\"), WYSAPI_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api.ImportProfile(u""), WYSAPI_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Requests().size(), 0u);
}

TEST_F(Exports, OidPassThroughAnswersInPlace) {
  // A query whose answer is longer than the caller's buffer: 4 bytes come back, 6 reported.
  ASSERT_TRUE(host.OidReply(false, 0x0D010204, {1, 2, 3, 4, 5, 6}, 6));
  BYTE buffer[4] = {9, 9, 9, 9};
  DWORD returned = 0;
  ASSERT_EQ(api.Oid80211(0x0D010204, 0, buffer, sizeof buffer, &returned), 0u);
  // The reported length is the full answer, not the copied part, so a caller that sees 6 for a
  // 4-byte buffer knows that it was cut.
  EXPECT_EQ(returned, 6u);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[3], 4);
  auto all = Requests();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].code, IOCTL_WYS_QUERY_OID);
  // Three words, for context, OID and length, come before the data: 12 + 4 = 16 bytes. The output
  // has the same size because the answer uses the same layout.
  EXPECT_EQ(all[0].inputLength, 16u);
  EXPECT_EQ(all[0].outputLength, 16u);
  EXPECT_EQ(all[0].Word(0), 0u);  // context
  EXPECT_EQ(all[0].Word(4), 0x0D010204u);
  EXPECT_EQ(all[0].Word(8), 4u);
  // The caller's buffer travels with a query too, so its four bytes of 9 appear in the request.
  EXPECT_EQ(all[0].Word(12), 0x09090909u);

  // A set with the caller's context word; the answer comes back for a set as well.
  host.Reset();
  ASSERT_TRUE(host.OidReply(true, 0xFF000001, {0xAB, 0xCD}, 2));
  BYTE set[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The first argument is the context word that Oid80211 does not take and sends as 0. The 1 after
  // the OID selects a set instead of a query.
  ASSERT_EQ(api.NdisOid(0x55667788, 0xFF000001, 1, set, sizeof set, &returned), 0u);
  EXPECT_EQ(returned, 2u);
  EXPECT_EQ(set[0], 0xAB);
  EXPECT_EQ(set[1], 0xCD);
  EXPECT_EQ(set[2], 3);  // beyond the reported length: the caller's own bytes
  all = Requests();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].code, IOCTL_WYS_SET_OID);
  EXPECT_EQ(all[0].Word(0), 0x55667788u);

  // Failures: the service's status, the buffer untouched; a missing argument or length.
  ASSERT_TRUE(host.OidFailure(false, 0x0D010204, WYS_ERROR_NOT_ASSOCIATED));
  std::memset(buffer, 7, sizeof buffer);
  EXPECT_EQ(api.Oid80211(0x0D010204, 0, buffer, sizeof buffer, &returned), WYS_ERROR_NOT_ASSOCIATED);
  EXPECT_EQ(buffer[0], 7);
  // Three refusals in turn: a length of zero, no place for the returned length, and no buffer.
  EXPECT_EQ(api.NdisOid(0, 1, 0, buffer, 0, &returned), WYSAPI_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api.NdisOid(0, 1, 0, buffer, 4, nullptr), WYSAPI_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api.Oid80211(1, 0, nullptr, 4, &returned), WYSAPI_STATUS_INVALID_PARAMETER);
  // The data alone takes up the 40960 bytes of one request and leaves no room for the header.
  std::vector<BYTE> huge(40960);
  EXPECT_EQ(api.Oid80211(1, 0, huge.data(), DWORD(huge.size()), &returned), WYSAPI_STATUS_INVALID_PARAMETER);
}

TEST_F(Exports, AccessPointAddressAndNetworkStatus) {
  // A single scripted answer serves both calls below, because the network status is derived from
  // the same address query.
  ASSERT_TRUE(host.OidReply(false, WYSAPI_OID_802_11_BSSID, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 6));
  BYTE mac[6] = {};
  ASSERT_EQ(api.GetAPAddress(0, mac), 0u);
  EXPECT_EQ(mac[5], 0x55);
  DWORD associated = 7;
  ASSERT_EQ(api.GetNetworkStatus(0, &associated), 0u);
  // Any full address counts as associated; the address itself is not handed out by this export.
  EXPECT_EQ(associated, 1u);
  for (auto& r : Requests()) {
    EXPECT_EQ(r.code, IOCTL_WYS_QUERY_OID);
    EXPECT_EQ(r.Word(4), WYSAPI_OID_802_11_BSSID);
    EXPECT_EQ(r.Word(8), 6u);
  }
  // Not associated (the service's 5223, or the adapter's 0xC0010011) is an answer, not a
  // failure; other failures are.
  const struct {
    DWORD status;
    DWORD result;
  } cases[] = {{WYS_ERROR_NOT_ASSOCIATED, 0},
               {WYS_STATUS_ADAPTER_NOT_READY, 0},
               {WYS_ERROR_ADAPTER_NOT_AVAILABLE, WYS_ERROR_ADAPTER_NOT_AVAILABLE},
               {WYS_STATUS_FAILURE, WYS_STATUS_FAILURE}};
  for (auto c : cases) {
    ASSERT_TRUE(host.OidFailure(false, WYSAPI_OID_802_11_BSSID, c.status));
    // Starts from 7 so that the 0 expected below must have been written by the call, even when it
    // fails.
    associated = 7;
    EXPECT_EQ(api.GetNetworkStatus(0, &associated), c.result) << c.status;
    EXPECT_EQ(associated, 0u) << c.status;
    std::memset(mac, 0x66, sizeof mac);
    // The same failure reads differently here: GetAPAddress passes on the "not associated"
    // statuses that GetNetworkStatus turns into success with a 0. The filler in mac shows that no
    // address was written.
    EXPECT_EQ(api.GetAPAddress(0, mac), c.status);
    EXPECT_EQ(mac[0], 0x66);
  }
  // An answer shorter than an address is not an address.
  ASSERT_TRUE(host.OidReply(false, WYSAPI_OID_802_11_BSSID, {1, 2}, 2));
  // The service reported success with 2 bytes where 6 are needed, so the library supplies the
  // error. The buffer still holds the filler from the last pass of the loop.
  EXPECT_EQ(api.GetAPAddress(0, mac), WYS_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(mac[0], 0x66);
}

TEST_F(Exports, PropOidPassesAnyFunctionThrough) {
  ASSERT_TRUE(host.ApiReply(WYS_API_GET_VERSION_COUNT, {10, 0, 0, 0}));
  // Six bytes are deliberately not a whole number of words: the request must carry exactly that
  // length, without rounding.
  const BYTE in[6] = {1, 2, 3, 4, 5, 6};
  BYTE out[12];
  // The filler makes the zeros after the 4 answered bytes visible as written by the call, not left
  // over.
  std::memset(out, 0xEE, sizeof out);
  ASSERT_EQ(api.PropOID(77, WYS_API_GET_VERSION_COUNT, in, sizeof in, out, sizeof out), 0u);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[4], 0);  // beyond what the answer carries: zero
  EXPECT_EQ(out[11], 0);
  Recorded r = OnlyRequest(WYS_API_GET_VERSION_COUNT, 77);
  EXPECT_EQ(r.Data(), std::vector<BYTE>(in, in + sizeof in));
  EXPECT_EQ(r.Capacity(), sizeof out);

  // No input pointer with a length: zeros of that length. No output: nothing copied.
  host.Reset();
  ASSERT_TRUE(host.ApiReply(WYS_API_CLEAR_LOG, {}));
  ASSERT_EQ(api.PropOID(0, WYS_API_CLEAR_LOG, nullptr, 3, nullptr, 0), 0u);
  r = OnlyRequest(WYS_API_CLEAR_LOG);
  EXPECT_EQ(r.Data(), std::vector<BYTE>(3, 0));

  // The service's status unchanged, also "too small" (without the size it needed).
  ASSERT_TRUE(host.ApiFailure(WYS_API_GET_VERSION_TABLE, WYS_STATUS_BUFFER_TOO_SMALL, 5404));
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(api.PropOID(0, WYS_API_GET_VERSION_TABLE, nullptr, 0, out, sizeof out), WYS_STATUS_BUFFER_TOO_SMALL);
  // On success the rest of the output is zeroed, but on failure the whole buffer is left as it
  // was.
  EXPECT_EQ(out[0], 0xEE);
  // Lengths one request cannot carry.
  EXPECT_EQ(api.PropOID(0, 1, nullptr, 40937, nullptr, 0), WYSAPI_STATUS_INVALID_PARAMETER);
  // In 32 bits, 0xFFFFFFF0 plus the 24-byte header wraps round to 8, so the limit has to be
  // checked in a way that does not depend on that sum.
  EXPECT_EQ(api.PropOID(0, 1, nullptr, 0, out, 0xFFFFFFF0u), WYSAPI_STATUS_INVALID_PARAMETER);
}

TEST_F(Exports, ApiVersionIsTheLibrarysFileVersion) {
  WCHAR text[WYSAPI_VERSION_TEXT_UNITS];
  // Filled with a non-zero value so that the check of the last unit can tell a zeroed buffer from
  // an untouched one.
  std::memset(text, 0x77, sizeof text);
  ASSERT_EQ(api.GetAPIVersion(text), 0u);
  // The expected text is built from the version stored in the library file, its four numbers
  // joined by dots, so the test keeps working when that version changes.
  auto file = plat::ResolveBinaryName(u"WYSAPI.DLL");
  ASSERT_TRUE(file.has_value());
  auto version = plat::FileVersionOf(*file);
  ASSERT_TRUE(version.has_value());
  std::u16string expected = plat::ToUtf16(std::to_string((*version)[0]) + "." + std::to_string((*version)[1]) + "." +
                                          std::to_string((*version)[2]) + "." + std::to_string((*version)[3]));
  EXPECT_EQ(std::u16string(text), expected);
  EXPECT_EQ(text[WYSAPI_VERSION_TEXT_UNITS - 1], 0);  // zeroed first
}

TEST_F(Exports, KovaneDisabledObservesTheEventWithoutConsumingIt) {
  // Not initialised: no gate.
  api.Unload();
  std::string error;
  ASSERT_TRUE(api.Load(&error)) << error;
  DWORD disabled = 9;
  ASSERT_EQ(api.IsKovaneDisabled(0, &disabled), 0u);
  // The test has not created the event yet, and the answer is still a success with 0.
  EXPECT_EQ(disabled, 0u);

  // Created with manual reset and not set. An auto-reset event would be cleared by the first
  // successful wait, and the repeated calls below could not all see it set.
  HANDLE policy = CreateEventW(nullptr, TRUE, FALSE, u"QRLT_ENABLE");
  ASSERT_NE(policy, nullptr);
  ASSERT_TRUE(SetEvent(policy));
  for (int i = 0; i < 3; ++i) {
    disabled = 9;
    ASSERT_EQ(api.IsKovaneDisabled(0, &disabled), 0u);
    EXPECT_EQ(disabled, 1u) << i;
  }
  EXPECT_EQ(WaitForSingleObject(policy, 0), WAIT_OBJECT_0);  // still set
  // Once the event is reset the next call answers 0, so the state is read on every call and not
  // remembered.
  ASSERT_TRUE(ResetEvent(policy));
  ASSERT_EQ(api.IsKovaneDisabled(0, &disabled), 0u);
  EXPECT_EQ(disabled, 0u);
  CloseHandle(policy);
  EXPECT_EQ(Requests().size(), 0u);
}

// Creates the key if it is missing and otherwise opens it, then closes it whether or not the value
// could be written. The result is a bool so that a test can stop with ASSERT_TRUE.
bool WriteBinary(const char16_t* key, const char16_t* name, const std::vector<BYTE>& data) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = RegSetValueExW(k, name, 0, REG_BINARY, data.data(), DWORD(data.size())) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}

// Paths on the device lie below "fs" in the device root, so \options.reg is read as
// fs/options.reg. A missing file gives an empty string, which then fails the text checks.
std::string ReadDeviceFile(const char* relative) {
  std::ifstream in(plat::DeviceRoot() / "fs" / relative);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(Exports, LocalExportsWriteTheStoreFromTheRegistryWithoutTheService) {
  // The exports read the registry themselves, so the test places the values there and scripts no
  // reply from the service.
  ASSERT_TRUE(WriteBinary(u"Software\\Ordane Technologies, Inc.\\Kovane\\WYSOptions", u"OptionsInformation0", {1, 2, 3}));
  const std::u16string profileKey = std::u16string(u"Software\\Ordane Technologies, Inc.\\Profiles\\") + kTestGuid;
  ASSERT_TRUE(WriteBinary(profileKey.c_str(), u"ProfileInformation0", {0xAA, 0xBB}));

  ASSERT_EQ(api.ExportOptions(0, u"\\options.reg"), 0u);
  std::string text = ReadDeviceFile("options.reg");
  // Searching backwards from position 0 can match only at the start, so this checks that the file
  // begins with the header line.
  EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u) << text;
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Ordane Technologies, Inc.\\Kovane\\WYSOptions]"),
            std::string::npos);
  EXPECT_NE(text.find("\"OptionsInformation0\"=hex:"), std::string::npos);

  // Only the GUID text is filled in; the name and flags stay zero and are not needed to find the
  // profile's key.
  WYS_ProfileId id{};
  std::memcpy(id.pszProfileID, kTestGuid, sizeof kTestGuid);
  ASSERT_EQ(api.ExportProfile(&id, 0, u"\\one.reg"), 0u);
  text = ReadDeviceFile("one.reg");
  EXPECT_NE(text.find(plat::ToUtf8(u"[HKEY_LOCAL_MACHINE\\Software\\Ordane Technologies, Inc.\\Profiles\\" +
                                   std::u16string(kTestGuid) + u"]")),
            std::string::npos);
  // No id, or an empty GUID text: every profile.
  ASSERT_EQ(api.ExportProfile(nullptr, 0, u"\\all.reg"), 0u);
  EXPECT_NE(ReadDeviceFile("all.reg").find("[HKEY_LOCAL_MACHINE\\Software\\Ordane Technologies, Inc.\\Profiles]"),
            std::string::npos);
  // A GUID text that is not one, and a path that cannot be written.
  std::memcpy(id.pszProfileID, u"..\\..\\Kovane", 24);
  // The first 24 bytes, 12 characters, of the GUID text were replaced. The text becomes part of a
  // registry key path, so one that is not a GUID is refused before it is used.
  EXPECT_EQ(api.ExportProfile(&id, 0, u"\\bad.reg"), WYS_STATUS_INVALID_INPUT);
  const std::u16string tooLong = u"\\" + std::u16string(300, u'x');
  EXPECT_EQ(api.ExportOptions(0, tooLong.c_str()), WYS_STATUS_FAILURE);
  // Holds for the failed calls as well as the successful ones, although the library was
  // initialised and could have reached the service.
  EXPECT_EQ(Requests().size(), 0u);
}

}  // namespace
