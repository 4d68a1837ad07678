// The profile operations against the real services API and core service: the two-call
// enumeration, attribute changes with the database stamp, deletion, the access lock, export
// and import of profiles and options, persistence, and the selection with its polls on the
// device clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kapi_profile_builder.h"
#include "kapi_service_fixture.h"
#include "kapi_wysapi_client.h"
#include "kvtest/wait.h"
#include "modules/test_radio_codes.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/ndis_status.h"
#include "plat/time.h"

namespace {

using namespace kapitest;

// The field is cleared whole first, so the text ends in a zero and no old text stays behind it.
// The text must be shorter than N units: a text that filled the field would leave no room for that
// zero.
template <size_t N>
void SetText(WCHAR (&field)[N], const std::u16string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), text.size() * 2);
}

// Every field but the version and the type starts at zero, so a test sets only what it is about.
// The record must be plain data, since it is cleared bytewise.
template <typename Record>
Record Header(DWORD type) {
  Record r;
  std::memset(&r, 0, sizeof r);
  r.dwVersion = 1;
  r.dwType = type;
  return r;
}

// A row holds copies, so it outlives the enumeration buffer it was read from.
struct Listed {
  std::u16string guid, name;
  DWORD priority, status, adapter;
};

// Holds one command session and a second, direct client of the same service. Tests act through the
// session and check the outcome through the client, or use the client to play another program. The
// session carries state between calls: the room asked for by the last size query and the stamp of
// the last enumeration. The order of the helper calls therefore matters.
class ProfileOperationsTest : public KapiServiceTest {
 protected:
  void SetUp() override { StartWith(false); }
  // Kept apart from SetUp so that a derived fixture can start the host with the radio on. An
  // ASSERT here leaves only this function, so it has to stay the last thing SetUp does.
  void StartWith(bool radio) {
    kapi::ForgetAllSessions(true);
    std::string error;
    wystest::HostOptions options;
    options.radio = radio;
    ASSERT_TRUE(host.Start(options, &error)) << error;
    session_ = Open(COMMAND_MODE);
    ASSERT_TRUE(wysapi_.Load());
    ASSERT_TRUE(wysapi_.WaitForStore());
  }
  // The client and the session are let go before the base fixture tears down, and the close itself
  // must succeed. A test that closed session_ on its own would fail here.
  void TearDown() override {
    wysapi_.Release();
    EXPECT_EQ(CloseKovaneAPI(session_), DWORD(KAPI_SUCCESS));
    KapiServiceTest::TearDown();
  }

  DWORD Command(DWORD id, void* in, DWORD inLength, void* out = nullptr, DWORD outLength = 0) {
    return CommandKovaneAPI(session_, id, in, inLength, out, outLength, nullptr);
  }
  // Takes the length from the record's type, so the two cannot disagree. Only for commands that
  // give nothing back.
  template <typename Record>
  DWORD Command(DWORD id, Record& in) {
    return Command(id, &in, sizeof in);
  }
  // Expects a failure with the index's text.
  void ExpectRefused(DWORD result, DWORD index) {
    // The command is usually written as the argument, so it has run before the text is read. The
    // text is the session's last error, so no other command on the session may come between the
    // failure and this check.
    EXPECT_EQ(result, DWORD(KAPI_FAILURE));
    EXPECT_EQ(LastErrorText(session_), TextOf(index));
  }

  // Returns the GUID text the service gave the new profile. The name serves as SSID too. A failure
  // is reported with EXPECT, because ASSERT cannot be used in a function that returns a value.
  std::u16string AddProfile(const std::u16string& name) {
    ProfileDesc d;
    d.name = name;
    d.ssid = name;
    std::vector<BYTE> record = EncodeProfile(d, 6);
    KAPI_AddedWLANProfileParams_1 out{};
    EXPECT_EQ(Command(ADD_WLAN_PROFILE, record.data(), DWORD(record.size()), &out, sizeof out), DWORD(KAPI_SUCCESS));
    return out.pszProfileID;
  }

  // Not a mere look: the session remembers the size it was told, and a later data query is refused
  // when the list has outgrown it.
  DWORD BufferSize(DWORD id = ENUMERATE_PROFILES_WLAN_GET_BUFFER_SIZE) {
    DWORD size = 0;
    EXPECT_EQ(Command(id, nullptr, 0, &size, sizeof size), DWORD(KAPI_SUCCESS));
    return size;
  }
  // The enumeration as rows; the result of the data query.
  DWORD Enumerate(std::vector<Listed>* rows, DWORD outLength, DWORD id = ENUMERATE_PROFILES_WLAN_GET_PROFILES_DATA) {
    // The 16 bytes past outLength are not announced to the command. They keep the guard check
    // below inside the vector even when the list fills outLength exactly.
    std::vector<BYTE> out(outLength + 16, 0xCC);
    const DWORD result = Command(id, nullptr, 0, out.data(), outLength);
    // Cleared before the result is looked at, so a refused query leaves no rows of an earlier one.
    rows->clear();
    if (result != KAPI_SUCCESS) return result;
    KAPI_ProfileHeader_1 header;
    std::memcpy(&header, out.data(), sizeof header);
    // The list is a header of 142 bytes and then 500 bytes for each profile, its link and its
    // entry together. Two profiles fill 2 * 500 + 142 = 1142 bytes, and byte 1142 must still hold
    // the 0xCC pattern.
    EXPECT_EQ(header.dwBufferSizeFilled, header.numProfiles * 500u + 142);
    EXPECT_EQ(out[header.dwBufferSizeFilled], 0xCC);
    for (DWORD i = 0; i < header.numProfiles; ++i) {
      KAPI_ProfileLink_1 link;
      // The links follow the header without a gap, and each holds its entry's offset from the
      // start of the buffer, not an address. Offset 142 is not a multiple of four, so the records
      // are copied out instead of being read in place.
      std::memcpy(&link, out.data() + 142 + i * sizeof link, sizeof link);
      KAPI_WLANProfile_1 entry;
      EXPECT_LE(link.Pointer.pWLANProfile + sizeof entry, header.dwBufferSizeFilled);
      std::memcpy(&entry, out.data() + link.Pointer.pWLANProfile, sizeof entry);
      rows->push_back({entry.pszProfileID, entry.pszProfileName, entry.dwSSIDPriority, entry.dwProfileOperationalStatus,
                       entry.dwCurrentAdapterHandle});
    }
    return result;
  }
  // The full pair of calls: the size query runs first, as an argument of the data query. Besides
  // returning the rows this renews the session's stamp, which SetAttribute depends on.
  std::vector<Listed> Enumerate() {
    std::vector<Listed> rows;
    EXPECT_EQ(Enumerate(&rows, BufferSize()), DWORD(KAPI_SUCCESS));
    return rows;
  }
  // Takes plain numbers so that tests can pass values the service must refuse. The session must
  // have enumerated since the last change to the profile list, or the change is refused with text
  // 27.
  DWORD SetAttribute(const std::u16string& guid, DWORD priority, DWORD status) {
    auto a = Header<KAPI_WLANProfileAttribute_1>(KAPI_WLAN_PROFILE_ATTRIBUTE_TYPE);
    a.dwSSIDPriority = KAPI_SSID_PROFILE_PRIORITY(priority);
    a.dwOperationalStatus = KAPI_PROFILE_OPERATIONAL_STATUS(status);
    SetText(a.pszProfileID, guid);
    return Command(SET_PROFILE_ATTRIBUTE_WLAN_PROFILE, a);
  }
  // Passes the whole fixed-size field, zeroes included, not just the length of the text. Unlike
  // SetAttribute it needs no enumeration before it.
  DWORD Delete(const std::u16string& guid) {
    WCHAR text[KAPI_MAX_GUID_STRING_LENGTH] = {};
    SetText(text, guid);
    return Command(DELETE_WLAN_PROFILE, text, sizeof text);
  }
  // Reads the options first and writes them all back, so only the password changes. An empty
  // password lifts the lock. Callers wrap the call in ASSERT_NO_FATAL_FAILURE, since the ASSERT in
  // here does not end the test.
  void Lock(const std::u16string& password) {
    WYS_Options options = wysapi_.Options();
    SetText(options.pszLockPassword, password);
    ASSERT_EQ(wysapi_.SetOptions(options), 0u);
  }

  DWORD session_ = 0;
  WysApiClient wysapi_;
};

TEST_F(ProfileOperationsTest, TheEnumerationIsSizedByItsBufferSizeQuery) {
  // Nothing asked before and nothing stored: the header alone.
  std::vector<Listed> rows;
  EXPECT_EQ(Enumerate(&rows, 142), DWORD(KAPI_SUCCESS));
  EXPECT_TRUE(rows.empty());
  // A profile, but this session asked for room for none.
  const std::u16string first = AddProfile(u"First");
  // One profile takes 642 bytes, so 2000 would do: the refusal comes from the room the session
  // asked for, not from the buffer's length. The temporary vector lives until the whole expression
  // is done.
  ExpectRefused(Command(ENUMERATE_PROFILES_ALL_GET_PROFILES_DATA, nullptr, 0, std::vector<BYTE>(2000).data(), 2000),
                25);

  const std::u16string second = AddProfile(u"Second");
  EXPECT_EQ(BufferSize(ENUMERATE_PROFILES_ALL_GET_BUFFER_SIZE), 2 * 500u + 142);
  ExpectRefused(Enumerate(&rows, 2 * 500 + 141), 25);
  // One byte less was refused just before, and this call succeeds without a new size query: the
  // refusal did not use up the size asked for.
  ASSERT_EQ(Enumerate(&rows, 2 * 500 + 142, ENUMERATE_PROFILES_ALL_GET_PROFILES_DATA), DWORD(KAPI_SUCCESS));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].guid, first);
  EXPECT_EQ(rows[0].name, u"First");
  EXPECT_EQ(rows[1].guid, second);
  EXPECT_EQ(rows[1].name, u"Second");
  for (DWORD i = 0; i < 2; ++i) {
    // Priorities count from zero in the order the profiles were added.
    EXPECT_EQ(rows[i].priority, i);
    EXPECT_EQ(rows[i].status, DWORD(KAPI_ENABLE));
    EXPECT_EQ(rows[i].adapter, 1u);
  }
  // A profile added after the size was asked for does not fit the room kept for it.
  AddProfile(u"Third");
  // The buffer would hold 32 profiles (32 * 500 + 142 = 16142). Three need 1642 bytes, but the
  // session last asked when two needed 1142.
  ExpectRefused(Enumerate(&rows, 16142), 25);
  EXPECT_EQ(Enumerate().size(), 3u);

  // The size query serves statistics sessions too.
  DWORD stat = Open(STAT_MODE);
  DWORD size = 0;
  EXPECT_EQ(CommandKovaneAPI(stat, ENUMERATE_PROFILES_WLAN_GET_BUFFER_SIZE, nullptr, 0, &size, 4, nullptr),
            DWORD(KAPI_SUCCESS));
  EXPECT_EQ(size, 3 * 500u + 142);
  EXPECT_EQ(CloseKovaneAPI(stat), DWORD(KAPI_SUCCESS));
}

TEST_F(ProfileOperationsTest, AttributeChangesCarryTheStampOfTheLastEnumeration) {
  const std::u16string a = AddProfile(u"A"), b = AddProfile(u"B"), c = AddProfile(u"C");
  ASSERT_EQ(Enumerate().size(), 3u);
  // Moving C to the top turns the order A, B, C into C, A, B: the others move down and keep their
  // order, as the rows below show.
  ASSERT_EQ(SetAttribute(c, KAPI_SSID_PRIORITY_HIGHEST, KAPI_OP_STATUS_NO_CHANGE), DWORD(KAPI_SUCCESS));
  // Each change renews the stamp: the next one needs a new enumeration.
  ExpectRefused(SetAttribute(a, KAPI_SSID_PRIORITY_NO_CHANGE, KAPI_OP_STATUS_PROFILE_DISABLE), 27);
  ASSERT_EQ(Enumerate().size(), 3u);
  ASSERT_EQ(SetAttribute(a, KAPI_SSID_PRIORITY_NO_CHANGE, KAPI_OP_STATUS_PROFILE_DISABLE), DWORD(KAPI_SUCCESS));
  std::vector<Listed> rows = Enumerate();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].guid, c);
  EXPECT_EQ(rows[0].priority, 0u);
  EXPECT_EQ(rows[1].guid, a);
  EXPECT_EQ(rows[1].status, DWORD(KAPI_DISABLE));
  EXPECT_EQ(rows[2].guid, b);

  // The enumeration above has renewed the stamp, so these refusals are about the values: an
  // unknown priority, an unknown status and an unknown GUID.
  ExpectRefused(SetAttribute(b, 5, 0), 28);
  ExpectRefused(SetAttribute(b, 0, 3), 28);
  ExpectRefused(SetAttribute(u"{00000000-0000-0000-0000-000000000001}", 1, 0), 8);
  EXPECT_EQ(Enumerate()[0].guid, c) << "refused changes change nothing";
  // Another program changes the profile list: this session's stamp is stale.
  WYS_Profile other;
  // Written through the direct client, so the session does not take part in the change and learns
  // of it only by the next enumeration.
  ASSERT_EQ(wysapi_.InitProfile(&other), 0u);
  ASSERT_EQ(wysapi_.SetProfile(other), 0u);
  ExpectRefused(SetAttribute(b, KAPI_SSID_PRIORITY_HIGHEST, 0), 27);
  EXPECT_EQ(Enumerate().size(), 4u);
  EXPECT_EQ(SetAttribute(b, KAPI_SSID_PRIORITY_HIGHEST, 0), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(Enumerate()[0].guid, b);
}

TEST_F(ProfileOperationsTest, DeleteRemovesTheProfileOnce) {
  const std::u16string keep = AddProfile(u"Keep"), gone = AddProfile(u"Gone");
  EXPECT_EQ(Delete(gone), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(wysapi_.ProfileGuids(), std::vector<std::u16string>{keep});
  ExpectRefused(Delete(gone), 8);
}

TEST_F(ProfileOperationsTest, ALockedDatabaseRefusesEveryChangeButEnumerates) {
  const std::u16string guid = AddProfile(u"Locked");
  // Shows the list can be read before the lock, to compare with the same call under the lock.
  ASSERT_EQ(Enumerate().size(), 1u);
  ASSERT_NO_FATAL_FAILURE(Lock(u"secret"));

  auto attribute = Header<KAPI_WLANProfileAttribute_1>(KAPI_WLAN_PROFILE_ATTRIBUTE_TYPE);
  SetText(attribute.pszProfileID, guid);
  WCHAR guidText[KAPI_MAX_GUID_STRING_LENGTH] = {};
  SetText(guidText, guid);
  auto select = Header<KAPI_SelectAndConnectParams_1>(KAPI_SELECT_AND_CONNECT_TYPE);
  SetText(select.pszProfileID, guid);
  auto exportProfile = Header<KAPI_ExportProfile_1>(KAPI_EXPORT_PROFILE_TYPE);
  SetText(exportProfile.pszFilePath, u"\\Temp");
  auto importProfile = Header<KAPI_ImportProfile_1>(KAPI_IMPORT_PROFILE_TYPE);
  auto exportOptions = Header<KAPI_ExportOptions_1>(KAPI_EXPORT_OPTIONS_TYPE);
  auto importOptions = Header<KAPI_ImportOptions_1>(KAPI_IMPORT_OPTIONS_TYPE);
  std::vector<BYTE> profile = EncodeProfile(ProfileDesc{}, 4);
  KAPI_AddedWLANProfileParams_1 added{};
  // Each row points at the locals declared above, which must stay alive until the loop has run.
  struct Change {
    const char* what;
    DWORD id;
    void* in;
    DWORD inLength;
    void* out;
    DWORD outLength;
  };
  const Change changes[] = {
      {"attribute", SET_PROFILE_ATTRIBUTE_WLAN_PROFILE, &attribute, sizeof attribute, nullptr, 0},
      {"delete", DELETE_WLAN_PROFILE, guidText, sizeof guidText, nullptr, 0},
      {"select", SELECT_AND_CONNECT_WLAN_PROFILE, &select, sizeof select, nullptr, 0},
      {"cancel persistence", CANCEL_CONNECTION_PERSISTENCE, nullptr, 0, nullptr, 0},
      {"export profiles", DATA_EXPORT_OPERATION_WLAN_PROFILE, &exportProfile, sizeof exportProfile, nullptr, 0},
      {"import profiles", DATA_IMPORT_OPERATION_WLAN_PROFILE, &importProfile, sizeof importProfile, nullptr, 0},
      {"export options", DATA_EXPORT_OPERATION_WLAN_OPTIONS, &exportOptions, sizeof exportOptions, nullptr, 0},
      {"import options", DATA_IMPORT_OPERATION_WLAN_OPTIONS, &importOptions, sizeof importOptions, nullptr, 0},
      {"add", ADD_WLAN_PROFILE, profile.data(), DWORD(profile.size()), &added, sizeof added},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // The lock must answer before anything else is checked. Some records are incomplete, such as
    // the import without a path, and without a radio the selection and the cancelling would
    // otherwise be refused with text 19.
    ExpectRefused(Command(c.id, c.in, c.inLength, c.out, c.outLength), 32);
  }
  EXPECT_EQ(wysapi_.ProfileGuids(), std::vector<std::u16string>{guid});
  EXPECT_EQ(Enumerate().size(), 1u);

  // The deletion refused above now succeeds with the same GUID, so the lock alone stood in its
  // way.
  ASSERT_NO_FATAL_FAILURE(Lock(u""));
  EXPECT_EQ(Delete(guid), DWORD(KAPI_SUCCESS));
}

TEST_F(ProfileOperationsTest, ProfilesAndOptionsGoToFilesAndComeBack) {
  // The device path \Temp lies below this root on the machine running the tests, and the export
  // needs the directory.
  std::filesystem::create_directories(plat::FileSystemRoot() / "Temp");
  const std::u16string guid = AddProfile(u"Travel");
  auto exported = Header<KAPI_ExportProfile_1>(KAPI_EXPORT_PROFILE_TYPE);
  exported.dwFlag = KAPI_SINGLE_PROFILE;
  SetText(exported.pszProfileID, guid);
  SetText(exported.pszFilePath, u"\\Temp");
  SetText(exported.pszFileName, u"travel.reg");
  ASSERT_EQ(Command(DATA_EXPORT_OPERATION_WLAN_PROFILE, exported), DWORD(KAPI_SUCCESS))
      << plat::ToUtf8(LastErrorText(session_));
  // With the profile gone, the row found after the import can only come from the file.
  ASSERT_EQ(Delete(guid), DWORD(KAPI_SUCCESS));

  auto imported = Header<KAPI_ImportProfile_1>(KAPI_IMPORT_PROFILE_TYPE);
  imported.dwFlag = KAPI_SINGLE_PROFILE;
  SetText(imported.pszFilePath, u"\\Temp");
  SetText(imported.pszFileName, u"travel.reg");
  ASSERT_EQ(Command(DATA_IMPORT_OPERATION_WLAN_PROFILE, imported), DWORD(KAPI_SUCCESS))
      << plat::ToUtf8(LastErrorText(session_));
  std::vector<Listed> rows = Enumerate();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, u"Travel");

  // A file that is not there.
  SetText(imported.pszFileName, u"missing.reg");
  ExpectRefused(Command(DATA_IMPORT_OPERATION_WLAN_PROFILE, imported), 7);

  // The options: exported, changed, imported back.
  auto exportOptions = Header<KAPI_ExportOptions_1>(KAPI_EXPORT_OPTIONS_TYPE);
  SetText(exportOptions.pszFilePath, u"\\Temp");
  SetText(exportOptions.pszFileName, u"options.reg");
  ASSERT_EQ(Command(DATA_EXPORT_OPERATION_WLAN_OPTIONS, exportOptions), DWORD(KAPI_SUCCESS))
      << plat::ToUtf8(LastErrorText(session_));
  WYS_Options options = wysapi_.Options();
  const DWORD before = options.bAutoTimeConfig;
  // Flipped whatever it was, so the import has something to undo and the last check cannot pass by
  // chance.
  options.bAutoTimeConfig = before ? 0 : 1;
  ASSERT_EQ(wysapi_.SetOptions(options), 0u);
  auto importOptions = Header<KAPI_ImportOptions_1>(KAPI_IMPORT_OPTIONS_TYPE);
  // Nothing else sets the import's file name, so this one copy, starting at the path, has to carry
  // the name as well. It relies on both records laying out these fields alike.
  std::memcpy(&importOptions.pszFilePath, &exportOptions.pszFilePath, 1024);
  ASSERT_EQ(Command(DATA_IMPORT_OPERATION_WLAN_OPTIONS, importOptions), DWORD(KAPI_SUCCESS))
      << plat::ToUtf8(LastErrorText(session_));
  EXPECT_EQ(wysapi_.Options().bAutoTimeConfig, before);
}

// The records name no path or file, yet the text expected is the one for bad parameters: format
// and mode are checked before any file is touched.
TEST_F(ProfileOperationsTest, FileOperationsRefuseOtherFormatsAndModes) {
  auto exportProfile = Header<KAPI_ExportProfile_1>(KAPI_EXPORT_PROFILE_TYPE);
  auto importProfile = Header<KAPI_ImportProfile_1>(KAPI_IMPORT_PROFILE_TYPE);
  auto exportOptions = Header<KAPI_ExportOptions_1>(KAPI_EXPORT_OPTIONS_TYPE);
  auto importOptions = Header<KAPI_ImportOptions_1>(KAPI_IMPORT_OPTIONS_TYPE);
  exportProfile.dwOutputFormat = importProfile.dwOutputFormat = KAPI_XML_FILE;
  exportOptions.dwOutputFormat = importOptions.dwOutputFormat = KAPI_XML_FILE;
  ExpectRefused(Command(DATA_EXPORT_OPERATION_WLAN_PROFILE, exportProfile), 28);
  ExpectRefused(Command(DATA_IMPORT_OPERATION_WLAN_PROFILE, importProfile), 28);
  ExpectRefused(Command(DATA_EXPORT_OPERATION_WLAN_OPTIONS, exportOptions), 28);
  ExpectRefused(Command(DATA_IMPORT_OPERATION_WLAN_OPTIONS, importOptions), 28);
  // The format is made valid again so that only the mode is left to refuse.
  exportProfile.dwOutputFormat = importProfile.dwOutputFormat = KAPI_REG_FILE;
  exportProfile.dwFlag = importProfile.dwFlag = KAPI_PROF_EXP_IMP_OP_MODE(3);
  ExpectRefused(Command(DATA_EXPORT_OPERATION_WLAN_PROFILE, exportProfile), 28);
  ExpectRefused(Command(DATA_IMPORT_OPERATION_WLAN_PROFILE, importProfile), 28);
}

TEST_F(ProfileOperationsTest, SelectionAndPersistenceNeedTheAdapter) {
  const std::u16string guid = AddProfile(u"NoRadio");
  auto select = Header<KAPI_SelectAndConnectParams_1>(KAPI_SELECT_AND_CONNECT_TYPE);
  SetText(select.pszProfileID, guid);
  // Refused by the service at once: no polls.
  ExpectRefused(Command(SELECT_AND_CONNECT_WLAN_PROFILE, select), 19);
  ExpectRefused(Command(CANCEL_CONNECTION_PERSISTENCE, nullptr, 0), 19);
}

// The selection on the test radio, run on a thread of its own while the device clock moves
// on: every pause is a wait on that clock.
class SelectTest : public ProfileOperationsTest {
 protected:
  // Replaces the base SetUp instead of calling it, which would start a host without the radio.
  void SetUp() override { StartWith(true); }

  // Selects and connects the profile while the device clock moves; each look at the selection
  // first runs step (when given).
  DWORD SelectAdvancing(const std::u16string& guid, DWORD persistent, ULONGLONG* elapsedMs,
                        const std::function<void()>& step = {}) {
    auto select = Header<KAPI_SelectAndConnectParams_1>(KAPI_SELECT_AND_CONNECT_TYPE);
    SetText(select.pszProfileID, guid);
    select.bPersistent = persistent;
    // Tells the waiting thread that the command is over. The result itself is a plain variable, so
    // it is read only after the join.
    std::atomic<bool> done{false};
    DWORD result = 0;
    const ULONGLONG start = plat::clock::NowMs();
    // The command blocks until the selection ends, so it needs its own thread while this one moves
    // the clock. The thread works on locals by reference and must be joined before they go; the
    // wait is an EXPECT so that a timeout still reaches the join.
    std::thread worker([&] {
      result = Command(SELECT_AND_CONNECT_WLAN_PROFILE, select);
      done = true;
    });
    // The clock holds while the device host answers a poll, so a busy machine does not
    // stretch the selection's polls on the device clock.
    EXPECT_TRUE(kvtest::WaitUntilResting(
        [&] {
          // Runs on the test's own thread while the command is under way, and before the look at
          // done, so it runs at least once.
          if (step) step();
          return done.load();
        },
        host.pid(), 200000));
    worker.join();
    *elapsedMs = plat::clock::NowMs() - start;
    return result;
  }
  DWORD Roaming() { return wysapi_.Options().dwProfileRoaming & 1; }
  // The GUID texts of the connect requests the connection manager took, in order.
  std::vector<std::u16string> ConnectRequests() {
    std::vector<std::u16string> guids;
    for (const wystest::SinkEntry& m : host.Messages()) {
      if (m.kind != WYS_QUEUE_CM || m.code != WYS_EVENT_CM_CONNECT) continue;
      // The message data is UTF-16 text in bytes, two for each unit. A message of 78 bytes gives
      // 39 units, and cutting at the first zero leaves the 38 of a braced GUID.
      std::u16string guid(m.data.size() / 2, u'\0');
      std::memcpy(guid.data(), m.data.data(), guid.size() * 2);
      guids.push_back(guid.substr(0, guid.find(u'\0')));
    }
    return guids;
  }
};

TEST_F(SelectTest, WithoutMediaTheSelectionGivesUpAfterItsPolls) {
  const std::u16string guid = AddProfile(u"Quiet");
  ULONGLONG elapsed = 0;
  ExpectRefused(SelectAdvancing(guid, 0, &elapsed), 20);
  // Ten polls, each after a pause of two seconds of the device clock.
  EXPECT_GE(elapsed, 20000u);
  // The upper bound, twice the expected 20 seconds, catches a selection that polls for much longer
  // than it should.
  EXPECT_LT(elapsed, 40000u);
}

TEST_F(SelectTest, AFailedPersistentSelectionPutsTheOptionsBack) {
  // A profile that must authenticate: nothing authenticates on the test radio.
  ProfileDesc d;
  d.name = d.ssid = u"Pinned";
  d.securityMode = 2;  // WPA2 personal
  d.encryption = KAPI_ENCRYPTION_AES;
  d.passPhrase = u"correct horse battery";
  // Encoded here because AddProfile sets only a name and an SSID, no security.
  std::vector<BYTE> record = EncodeProfile(d, 6);
  KAPI_AddedWLANProfileParams_1 added{};
  ASSERT_EQ(Command(ADD_WLAN_PROFILE, record.data(), DWORD(record.size()), &added, sizeof added),
            DWORD(KAPI_SUCCESS));
  const std::u16string pinned = added.pszProfileID;
  ASSERT_EQ(Roaming(), 1u);
  // Requests from before the selection are counted, so that only new ones are taken for its own.
  const size_t requestsBefore = ConnectRequests().size();
  ULONGLONG elapsed = 0;
  // The link comes once the connection manager has taken the selection's connect, so it is
  // the selected profile's link, which then waits for an authentication that never comes.
  bool linked = false;
  auto linkAfterTheConnect = [&] {
    if (linked || ConnectRequests().size() == requestsBefore) return;
    DWORD connect = NDIS_STATUS_MEDIA_CONNECT;
    // Stays false if the radio did not take the status, so the next look tries again. Once it is
    // true, the link is not reported a second time.
    linked = wystest::Radio(TRD_INDICATE_STATUS, &connect, 4);
  };
  // Text 41 and not 20, the one for missing media: the link did come up, and the selection failed
  // at the later step.
  ExpectRefused(SelectAdvancing(pinned, 1, &elapsed, linkAfterTheConnect), 41);
  ASSERT_TRUE(linked);
  EXPECT_GE(elapsed, 16 * 2000u);  // one poll of the media at least, fifteen of the association
  EXPECT_EQ(Roaming(), 1u) << "the options as they were before the selection";
  // The selection reached the connection manager. The profile current before was the
  // service's idle profile, which is not listed: the service refuses to connect it again, so
  // no second request follows.
  const std::vector<std::u16string> requests = ConnectRequests();
  ASSERT_EQ(requests.size(), requestsBefore + 1);
  EXPECT_EQ(requests.back(), pinned);
}

}  // namespace
