// The diagnostic report, log clear and resize, the stored header text and the global
// credentials override against the real core service with the test radio: the report's text
// carries the adapter, versions, profiles, sessions and the shared log's status lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "kapi/diag_handlers.h"
#include "kapi_service_fixture.h"
#include "pac_file_gen.h"
#include "plat/files.h"
#include "plat/mapping.h"
#include "plat/sync.h"
#include "wys/profile.h"
#include "wys/service_codes.h"
#include "wyslog/log_reader.h"

namespace {

using namespace kapitest;

// Gives one char per UTF-16 unit, so lengths counted in units still hold afterwards. A unit of
// 0x80 or above becomes '?', and a surrogate pair becomes two of them.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

// The lines of a UTF-16LE text file of the device.
std::vector<std::string> FileLines(const std::u16string& path) {
  const pvtest::Bytes bytes = pvtest::ReadDeviceFile(path);
  std::u16string text;
  // Each unit is built low byte first: 4F 00 gives 'O'. The bound i + 1 < size drops an odd last
  // byte and yields nothing for an empty file. A byte-order mark is not skipped; it would show as
  // '?' at the head of the first line.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(char16_t(bytes[i] | bytes[i + 1] << 8));
  std::vector<std::string> lines;
  size_t start = 0;
  // A newline ends a line rather than separating two: "a\n" gives one line and "a\n\n" gives "a"
  // and an empty one. Text after the last newline is added below if there is some. Carriage
  // returns stay in the line.
  for (size_t nl; (nl = text.find(u'\n', start)) != std::u16string::npos; start = nl + 1)
    lines.push_back(Narrow(text.substr(start, nl - start)));
  if (start < text.size()) lines.push_back(Narrow(text.substr(start)));
  return lines;
}

// The service's log ring, written from this process as any process of the device can.
class Ring {
 public:
  Ring() {
    // CreateMutexW opens the mutex if the name exists and creates it otherwise, without taking
    // ownership. OpenFileMappingW opens but does not create, so a Ring has to be built after the
    // fixture has started the service.
    mutex_ = CreateMutexW(nullptr, FALSE, WYS_LOG_MUTEX_NAME);
    mapping_ = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, WYS_LOG_MEMORY_NAME);
    if (mapping_)
      ring_ = static_cast<WYS_LogRing*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, WYS_LOG_RING_SIZE));
  }
  ~Ring() {
    if (ring_) UnmapViewOfFile(ring_);
    if (mapping_) CloseHandle(mapping_);
    if (mutex_) CloseHandle(mutex_);
  }
  // Append and SetIndexes dereference ring_ without a check, so a test asserts this before it uses
  // the ring.
  bool ok() const { return ring_ && mutex_; }
  // Appends a line as the service's writer does.
  void Append(DWORD flags, const std::u16string& text) {
    Hold([&] {
      // An empty ring is marked by the index value and not by a count, so the first line sets both
      // indexes to 0. Later lines move newest on by one, modulo the entry count. When newest
      // catches up with oldest the ring is full, and oldest moves on too: with oldest 0 and newest
      // at the last slot, newest becomes 0 and oldest 1.
      if (ring_->dwNewest == WYS_LOG_EMPTY_INDEX) {
        ring_->dwOldest = ring_->dwNewest = 0;
      } else {
        ring_->dwNewest = (ring_->dwNewest + 1) % WYS_LOG_ENTRY_COUNT;
        if (ring_->dwNewest == ring_->dwOldest) ring_->dwOldest = (ring_->dwOldest + 1) % WYS_LOG_ENTRY_COUNT;
      }
      WYS_LogEntry& e = ring_->Entries[ring_->dwNewest];
      // Clearing the slot removes the line it held before and supplies the terminator, since the
      // copy below stops one unit short of the text field and cuts longer text.
      std::memset(&e, 0, sizeof e);
      e.dwFlags = flags;
      std::memcpy(e.szText, text.data(), std::min<size_t>(text.size(), WYS_LOG_TEXT_CHARS - 1) * 2);
    });
  }
  void SetIndexes(DWORD oldest, DWORD newest) {
    Hold([&] {
      ring_->dwOldest = oldest;
      ring_->dwNewest = newest;
    });
  }

 private:
  template <typename F>
  void Hold(F f) {
    // ASSERT_EQ returns from Hold alone: after a five-second time-out the test is marked failed
    // and f is not run, but the caller goes on. The macro also needs a function returning void, so
    // f hands nothing back.
    ASSERT_EQ(WaitForSingleObject(mutex_, 5000), WAIT_OBJECT_0);
    f();
    ReleaseMutex(mutex_);
  }
  HANDLE mutex_ = nullptr;
  HANDLE mapping_ = nullptr;
  WYS_LogRing* ring_ = nullptr;
};

// The shared log's lines as a reader sees them.
std::vector<WysLogLine> LogLines() {
  WysLogReader reader;
  std::vector<WysLogLine> lines;
  DWORD next = 0;
  // A ring that cannot be opened or read gives no lines, just as an empty log does.
  if (!reader.Open() || !reader.ReadAll(&lines, &next)) lines.clear();
  return lines;
}
// Looks for a part of a line, because the service's lines may carry other text around the message.
// The log is read anew at each call, so this can serve as a condition to poll.
bool LogHas(const std::u16string& text) {
  for (const WysLogLine& l : LogLines())
    if (l.text.find(text) != std::u16string::npos) return true;
  return false;
}

class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The report test expects exactly two open contexts, numbered 1 and 2, so no session of an
    // earlier test in this process may remain.
    kapi::ForgetAllSessions(true);
    std::string error;
    wystest::HostOptions options;  // with the test radio as the adapter
    ASSERT_TRUE(host.Start(options, &error)) << error;
    // The report test asks for the adapter's data early in its body, so the bind message is
    // awaited before a session is opened.
    ASSERT_TRUE(host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND));
    ASSERT_EQ(OpenKovaneAPI(&command_, COMMAND_MODE, u"diag test"), DWORD(KAPI_SUCCESS));
  }
  void TearDown() override {
    kapi::ForgetAllSessions(true);
    if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s\n", host.HostLog().c_str());
    EXPECT_TRUE(host.Stop()) << host.HostLog();
  }

  // Returns 0 on success, else the last-error index found by matching the session's error text
  // against the table. The search starts at 1, so a success text after a failure gives 0xFFFF, as
  // an unknown text does. Reading the text consumes it, so a second read would not show the same
  // reason.
  DWORD Run(DWORD handle, DWORD id, const void* in, DWORD inLength) {
    if (CommandKovaneAPI(handle, id, const_cast<void*>(in), inLength, nullptr, 0, nullptr) == KAPI_SUCCESS) return 0;
    char16_t text[KAPI_ERROR_TEXT_LEN / 2] = {};
    CommandKovaneAPI(handle, ERROR_INFO_GET_LAST_ERROR, nullptr, 0, text, sizeof text, nullptr);
    for (DWORD i = 1; i < kapi::kErrorTextCount; ++i)
      if (std::u16string(text) == kapi::ErrorText(i)) return i;
    return 0xFFFF;
  }
  DWORD Save(DWORD id, const std::u16string& path) {
    // The length is in bytes and counts the terminator: the 16 units of \Temp\report.txt make (16
    // + 1) * 2 = 34.
    return Run(command_, id, path.c_str(), DWORD(path.size() + 1) * 2);
  }
  DWORD SetLogSize(DWORD size) { return Run(command_, KOVANE_DIAG_LOG_SET_SIZE, &size, 4); }

  kvtest::TempDevice device;
  wystest::DeviceHost host;
  DWORD command_ = 0;
};

TEST_F(DiagTest, ReportCarriesAdapterVersionsProfilesSessionsAndTheLogsStatusLines) {
  DWORD watcher = 0;
  ASSERT_EQ(OpenKovaneAPI(&watcher, STAT_MODE, u"a watcher whose name is longer than thirty units"),
            DWORD(KAPI_SUCCESS));
  // One profile in the service's store.
  WYS_Profile profile{};
  // The profile's ID is not set here. The expected lines below take it from this same record after
  // InitProfile and SetProfile have run.
  profile.dwVersion = WYS_PROFILE_VERSION;
  ASSERT_EQ(kapi::WysApi().InitProfile(&profile), 0u);
  std::memcpy(profile.pszName, u"Office", 12);
  std::memcpy(profile.pszSSID, u"CORP", 8);
  ASSERT_EQ(kapi::WysApi().SetProfile(&profile), 0u);
  WYS_AdapterInfo info{};
  ASSERT_EQ(kapi::WysApi().GetAdapterInfo(command_, &info), 0u);

  // The log: cleared, then lines of our own among the service's.
  ASSERT_EQ(Run(command_, KOVANE_DIAG_LOG_CLEAR, nullptr, 0), 0u);
  Ring ring;
  ASSERT_TRUE(ring.ok());
  const std::u16string longLine(100, u'L');
  // Two of these three lines carry the status flag and are expected in the report; the extra popup
  // flag does not keep a line out.
  ring.Append(WYS_LOG_FLAG_SHOW, u"first status line");
  ring.Append(0, u"a line the status page does not show");
  ring.Append(WYS_LOG_FLAG_SHOW | WYS_LOG_FLAG_POPUP, longLine);

  // Saving does not create folders: a missing one is refused with index 7.
  ASSERT_TRUE(CreateDirectoryW(u"\\Temp", nullptr));
  ASSERT_EQ(Save(KOVANE_DIAG_LOG_SAVE, u"\\Temp\\report.txt"), 0u);
  const std::vector<std::string> lines = FileLines(u"\\Temp\\report.txt");
  ASSERT_GT(lines.size(), 10u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("Ordane Wireless Kovane Log - TIME [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << lines[0];
  char mac[64];
  std::snprintf(mac, sizeof mac, "    MAC Address: Mac Addr = %02x-%02x-%02x-%02x-%02x-%02x", info.MacAddress[0],
                info.MacAddress[1], info.MacAddress[2], info.MacAddress[3], info.MacAddress[4], info.MacAddress[5]);
  std::vector<std::string> expected = {"", "*****Kovane Adapters ****",      "    Adapter Type: WireLess LAN", mac,
                                       "", "***** Kovane Version Info *****"};
  ASSERT_GE(lines.size(), 1 + expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + expected.size()), expected);
  // Ten version rows of four lines each.
  size_t at = 1 + expected.size();
  for (int i = 0; i < 10; ++i, at += 4) {
    SCOPED_TRACE(i);
    ASSERT_LT(at + 3, lines.size());
    EXPECT_EQ(lines[at].rfind("    PathFromRoot: Kovane", 0), 0u) << lines[at];
    EXPECT_EQ(lines[at + 1].rfind("    Friendly Name: ", 0), 0u);
    EXPECT_TRUE(std::regex_match(lines[at + 2], std::regex("    Version String: [0-9.]+"))) << lines[at + 2];
    EXPECT_EQ(lines[at + 3], "");
  }
  // After the loop the position is one past the last row, so three back is that row's second line:
  // 47 - 3 = 44.
  EXPECT_EQ(lines[at - 3], "    Friendly Name: Kovane Public API");
  char pid[32];
  // Both sessions were opened by this process, so the same line is expected under both contexts.
  std::snprintf(pid, sizeof pid, "    Process ID: 0x%x", unsigned(getpid()));
  expected = {
      "***** Kovane Profile Info *****",
      "    Profile Number: 1",
      "    Profile ID: " + Narrow(profile.pszProfileID),
      "    Friendly Name: Office",
      "",
      "***** Kovane API Context Info *****",
      "    Open Context No: 1",
      pid,
      "    Friendly Name: a watcher whose name is longer",  // cut to 30 units
      "    Access Type: Stat Mode Only",
      "",
      "    Open Context No: 2",
      pid,
      "    Friendly Name: diag test",
      "    Access Type: Command and Stat Mode",
      "",
      "***** Kovane Log File Info *****",
  };
  ASSERT_GE(lines.size(), at + expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + at, lines.begin() + at + expected.size()), expected);
  // The status lines in order: the clear's own line, then ours; the line without the status
  // flag is left out and the long one is cut to 64 units.
  const std::vector<std::string> log(lines.begin() + at + expected.size(), lines.end());
  // The count is exact: a further status line logged by the service between the clear and the save
  // would fail here.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0].ends_with("Log Initialized")) << log[0];
  EXPECT_EQ(log[1], "first status line");
  EXPECT_EQ(log[2], std::string(64, 'L'));
  EXPECT_EQ(CloseKovaneAPI(watcher), DWORD(KAPI_SUCCESS));
}

TEST_F(DiagTest, ReportOfAnEmptyOrSpoiltLogEndsWithItsHeading) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Temp", nullptr));
  Ring ring;
  ASSERT_TRUE(ring.ok());
  // The save must still succeed with indexes that cannot be followed. 4000000000 would be negative
  // as a signed 32-bit number, so it also catches a signed range check.
  const struct {
    const char* what;
    DWORD oldest, newest;
  } cases[] = {
      {"empty", WYS_LOG_EMPTY_INDEX, WYS_LOG_EMPTY_INDEX},
      {"newest index past the ring", 0, 252},
      {"oldest index past the ring", 4000000000u, 3},
      {"one index empty, the other not", WYS_LOG_EMPTY_INDEX, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ring.SetIndexes(c.oldest, c.newest);
    ASSERT_EQ(Save(KOVANE_DIAG_LOG_SAVE, u"\\Temp\\report.txt"), 0u);
    const std::vector<std::string> lines = FileLines(u"\\Temp\\report.txt");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "***** Kovane Log File Info *****");
  }
}

TEST_F(DiagTest, LogClearAndResize) {
  Ring ring;
  ASSERT_TRUE(ring.ok());
  ring.Append(WYS_LOG_FLAG_SHOW, u"before the clear");
  // Shows that the line was readable before the clear, so its absence afterwards means something.
  ASSERT_TRUE(LogHas(u"before the clear"));
  ASSERT_EQ(Run(command_, KOVANE_DIAG_LOG_CLEAR, nullptr, 0), 0u);
  std::vector<WysLogLine> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].text.ends_with(u"Log Initialized"));

  ring.Append(WYS_LOG_FLAG_SHOW, u"kept across the resize");
  // The order matters, because an accepted size becomes the floor for the next. 131072 is accepted
  // at first, but after 524288 the same value is refused with index 14.
  const struct {
    const char* what;
    DWORD size;
    DWORD index;
  } sizes[] = {
      {"above the largest size", 524289, 13},
      {"below the present size", 65535, 14},
      {"larger", 131072, 0},
      {"the largest", 524288, 0},
      {"smaller than the new size", 131072, 14},
  };
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(SetLogSize(s.size), s.index);
  }
  EXPECT_TRUE(LogHas(u"kept across the resize"));
  // Both are commands of a command session.
  DWORD stat = 0;
  ASSERT_EQ(OpenKovaneAPI(&stat, STAT_MODE, u"stat"), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(Run(stat, KOVANE_DIAG_LOG_CLEAR, nullptr, 0), 22u);
  // This size is above the largest and would give 13 in a command session; 22 shows that the
  // session's mode is checked first.
  const DWORD size = 600000;
  EXPECT_EQ(Run(stat, KOVANE_DIAG_LOG_SET_SIZE, &size, 4), 22u);
}

TEST_F(DiagTest, FilesInFoldersThatDoNotExistAndTheHeaderText) {
  for (DWORD id : {DWORD(KOVANE_DIAG_LOG_SAVE), DWORD(SAVE_DATA_STRUCTURE_MODE_TEXT)}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Save(id, u"\\No Such Folder\\out.txt"), 7u);
    // A path without its terminator inside the input is refused.
    const std::u16string path = u"\\out.txt";
    // The 8 units are passed as 16 bytes. A terminator does follow in memory, but it lies outside
    // the stated length and must not count.
    EXPECT_EQ(Run(command_, id, path.data(), DWORD(path.size() * 2)), 28u);
  }
  ASSERT_EQ(Save(SAVE_DATA_STRUCTURE_MODE_TEXT, u"\\KovanePublicAPI.h"), 0u);
  const pvtest::Bytes written = pvtest::ReadDeviceFile(u"\\KovanePublicAPI.h");
  const std::string_view text = kapi::PublicHeaderText();
  EXPECT_EQ(written.size(), text.size()) << "one byte per character";
  // Compared inside EXPECT_TRUE, so a mismatch does not print the whole header twice.
  EXPECT_TRUE(std::string(written.begin(), written.end()) == text);
  // Writing again replaces the file.
  ASSERT_EQ(Save(SAVE_DATA_STRUCTURE_MODE_TEXT, u"\\KovanePublicAPI.h"), 0u);
  // Appending instead of replacing would double the size.
  EXPECT_EQ(pvtest::ReadDeviceFile(u"\\KovanePublicAPI.h").size(), text.size());
}

TEST_F(DiagTest, CredentialsOverrideAndReset) {
  KAPI_UserCredential_2 v2{};
  v2.dwVersion = 2;
  v2.dwType = KAPI_USER_CREDENTIAL_TYPE;
  // Ten bytes are the five units of the name; the terminator comes from the zeroed record.
  std::memcpy(v2.pszIdentity, u"alice", 10);
  std::memcpy(v2.pszUserPwd, u"pa55", 8);
  ASSERT_EQ(Run(command_, USER_CREDENTIAL_WLAN_OVERRIDE, &v2, sizeof v2), 0u);
  // Polled, as the line may reach the log after the command has returned.
  EXPECT_TRUE(kvtest::WaitUntil([] { return LogHas(u"User Credentials Overidden by Global Credentials"); }));
  ASSERT_EQ(Run(command_, USER_CREDENTIAL_WLAN_RESET, nullptr, 0), 0u);
  EXPECT_TRUE(kvtest::WaitUntil([] { return LogHas(u"User Credentials Override Terminated"); }));
  // Version 1 is converted; its password never reaches the log.
  KAPI_UserCredential_1 v1{};
  v1.dwVersion = 1;
  v1.dwType = KAPI_USER_CREDENTIAL_TYPE;
  std::memcpy(v1.pszIdentity, u"bob", 6);
  std::memcpy(v1.pszUserPwd, u"unguessable", 22);
  ASSERT_EQ(Run(command_, USER_CREDENTIAL_WLAN_OVERRIDE, &v1, sizeof v1), 0u);
  EXPECT_FALSE(LogHas(u"unguessable"));
  v1.dwVersion = 3;
  EXPECT_EQ(Run(command_, USER_CREDENTIAL_WLAN_OVERRIDE, &v1, sizeof v1), 38u);
  // The version is put back first, so the type is the one wrong field and 37 can be told from 38.
  v1.dwVersion = 1;
  v1.dwType = KAPI_ACCESS_CONTROL_TYPE;
  EXPECT_EQ(Run(command_, USER_CREDENTIAL_WLAN_OVERRIDE, &v1, sizeof v1), 37u);
}

}  // namespace
