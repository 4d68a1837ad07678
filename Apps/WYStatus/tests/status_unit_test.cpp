// WYStatus without the core service: the tables and row routines, and the program in this
// process with a shared log written here, versions records of the test's own, and every page
// in its unavailable state.
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "kvapps/version_key.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/kernel.h"
#include "plat/registry.h"
#include "status_fixture.h"
#include "wyslog/log_ring.h"

#if defined(__SANITIZE_ADDRESS__)
#define KV_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_UNDER_ASAN 1
#endif
#endif
#ifndef KV_UNDER_ASAN
#define KV_UNDER_ASAN 0
#endif
#if KV_UNDER_ASAN
// The address sanitizer's runtime (its header comes with some compilers only).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace statustest {
namespace {

using wystatus::ChannelFromFrequency;

// The bytes the process's allocator holds for live allocations now (freed ones, also those
// the address sanitizer keeps in quarantine, not counted).
size_t LiveHeapBytes() {
#if KV_UNDER_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Appends a line to the ring as the service's writer does: under the mutex, then the pulse
// (left out: a pulse given while no reader waited).
void AppendLine(WYS_LogRing* ring, HANDLE mutex, HANDLE event, DWORD flags, const std::u16string& text,
                bool pulse = true) {
  WaitForSingleObject(mutex, INFINITE);
  if (ring->dwNewest == WYS_LOG_EMPTY_INDEX) {
    ring->dwOldest = ring->dwNewest = 0;
  } else {
    ring->dwNewest = (ring->dwNewest + 1) % WYS_LOG_ENTRY_COUNT;
    if (ring->dwNewest == ring->dwOldest) ring->dwOldest = (ring->dwOldest + 1) % WYS_LOG_ENTRY_COUNT;
  }
  WYS_LogEntry& entry = ring->Entries[ring->dwNewest];
  entry.dwFlags = flags;
  std::memset(entry.szText, 0, sizeof(entry.szText));
  std::memcpy(entry.szText, text.data(), std::min<size_t>(text.size(), 128) * sizeof(WCHAR));
  ReleaseMutex(mutex);
  if (pulse) PulseEvent(event);
}

// The flood's line number n: its number first, filled up to 120 characters.
std::u16string FloodLine(unsigned n) {
  std::u16string line = plat::ToUtf16("flood " + std::to_string(n) + " ");
  line.resize(120, u'x');
  return line;
}
unsigned FloodNumber(const std::u16string& line) { return unsigned(std::strtoul(Narrow(line).c_str() + 6, nullptr, 10)); }

// A process of the device that writes the service's log as fast as it can, every line
// pulsed: the lines numbered args[0] to args[0] + args[1] - 1, in the ring the test made.
KV_CHILD(log_flood) {
  const unsigned first = unsigned(std::stoul(args.at(0))), count = unsigned(std::stoul(args.at(1)));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, WYS_LOG_MUTEX_NAME);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, WYS_LOG_READEVENT_NAME);
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, WYS_LOG_MEMORY_NAME);
  auto* ring = mapping ? static_cast<WYS_LogRing*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
  if (!mutex || !event || !ring) return 1;
  for (unsigned n = first; n < first + count; ++n) AppendLine(ring, mutex, event, WYS_LOG_FLAG_SHOW, FloodLine(n));
  return 0;
}

// ---- Tables ------------------------------------------------------------------------------------

// The country names of either table, looked up by code.
TEST(CountryNames, TablesAndLookups) {
  struct Case {
    bool secondRadio;
    const char16_t* code;
    const char16_t* name;  // nullptr: not found
  };
  const Case cases[] = {
      {true, u"IR", u"International"}, {false, u"IR", nullptr},      {false, u"DE", u"Germany"},
      {true, u"DE", u"Germany"},       {false, u"BY", u"Belarus"},   {true, u"BL", u"Belarus"},
      {true, u"BY", nullptr},          {false, u"IN", u"India "},    {false, u"GB", u"UK"},
      {true, u"GB", u"United Kingdom"}, {false, u"US", u"USA"},      {false, u"  ", nullptr},
      {false, u"de", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.code) + (c.secondRadio ? " table B" : " table A"));
    wystatus::SetCountryList(regulatory::BuildCountryList(c.secondRadio));
    std::u16string name;
    EXPECT_EQ(wystatus::LookupCountryName(c.code, &name) != FALSE, c.name != nullptr);
    if (c.name) {
      EXPECT_EQ(name, c.name);
    }
  }
  EXPECT_EQ(regulatory::BuildCountryList(false).size(), 109u);
  EXPECT_EQ(regulatory::BuildCountryList(true).size(), 74u);
  wystatus::SetCountryList({});
  std::u16string name;
  EXPECT_FALSE(wystatus::LookupCountryName(u"US", &name)) << "an empty list";
  EXPECT_FALSE(wystatus::LookupCountryName(nullptr, &name));
}

TEST(Channels, FromCentreFrequencies) {
  struct Case {
    DWORD kHz;
    bool found;
    DWORD channel;
  };
  const Case cases[] = {{2412000, true, 1},   {2437000, true, 6},    {2472000, true, 13}, {2484000, true, 14},
                        {2475000, false, 0},  {2400000, false, 0},   {4910000, true, 238}, {4920000, true, 240},
                        {4999999, true, 255}, {5000000, true, 0},    {5180000, true, 36}, {5745000, true, 149},
                        {0, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kHz);
    DWORD channel = 999;
    EXPECT_EQ(ChannelFromFrequency(c.kHz, &channel), c.found);
    if (c.found) {
      EXPECT_EQ(channel, c.channel);
    }
  }
}

TEST(Ipv4Rows, AddressesFallbacksKeysAndMultiStrings) {
  struct Address {
    const char* text;
    bool usable;
  };
  const Address addresses[] = {{"192.168.10.20", true}, {"", false},          {"0.0.0.0", false},
                               {"127.0.0.1", false},     {"256.1.1.1", false}, {"1.2.3", false},
                               {"10.0.0.255", true},     {"abc", false}};
  for (const Address& a : addresses) EXPECT_EQ(wystatus::IsUsableAddress(a.text), a.usable) << a.text;
  EXPECT_FALSE(wystatus::IsUsableAddress(nullptr));
  EXPECT_EQ(wystatus::AddressRowText("10.1.1.1", u"0.0.0.0"), u"10.1.1.1");
  EXPECT_EQ(wystatus::AddressRowText("0.0.0.0", u"0.0.0.0"), u"0.0.0.0");
  EXPECT_EQ(wystatus::AddressRowText("", u"192.168.1.1"), u"192.168.1.1");
  EXPECT_EQ(wystatus::AddressRowText("", u""), u"");
  EXPECT_EQ(wystatus::AddressRowText("", u"x.1"), u"") << "a registry entry that does not begin with 1 to 9";
  EXPECT_EQ(wystatus::AddressRowText("", u"0.1.2.3"), u"");
  EXPECT_EQ(wystatus::TcpipKeyOf(u"PCCARD\\TALVEX1"), u"COMM\\PCCARD\\TALVEX1\\Parms\\Tcpip");
  EXPECT_EQ(wystatus::TcpipKeyOf(u"PCI\\TALVEX1"), u"COMM\\PCCARD\\TALVEX1\\Parms\\Tcpip");
  EXPECT_EQ(wystatus::TcpipKeyOf(u"TALVEX1"), u"COMM\\TALVEX1\\Parms\\Tcpip");

  // Multi-strings are read within the bytes answered, terminated or not.
  auto bytes = [](const std::u16string& s) {
    std::vector<BYTE> b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
  };
  using V = std::vector<std::u16string>;
  auto full = bytes(std::u16string(u"1.1.1.1\0" u"2.2.2.2\0\0", 17));
  EXPECT_EQ(wystatus::SplitMultiString(full.data(), static_cast<DWORD>(full.size())), (V{u"1.1.1.1", u"2.2.2.2"}));
  auto cut = bytes(u"1.1.1.1");
  EXPECT_EQ(wystatus::SplitMultiString(cut.data(), static_cast<DWORD>(cut.size())), (V{u"1.1.1.1"}));
  EXPECT_EQ(wystatus::SplitMultiString(cut.data(), 5), (V{u"1."})) << "an odd size stops at the last whole unit";
  EXPECT_TRUE(wystatus::SplitMultiString(cut.data(), 0).empty());
}

// The Versions page's order: labels holding "Kovane Build" first (among themselves by code
// units), then by code units, upper case before lower case.
TEST(VersionOrder, KovaneBuildFirstThenCodeUnits) {
  std::vector<std::u16string> labels = {u"WYStatus:", u"wysrv:", u"TALVEX10", u"WYSAPI:", u"Kovane Build:",
                                        u"A Kovane Build:", u"CertKeeper:"};
  std::sort(labels.begin(), labels.end(),
            [](const auto& a, const auto& b) { return wystatus::CompareVersionLabels(a, b) < 0; });
  EXPECT_EQ(labels, (std::vector<std::u16string>{u"A Kovane Build:", u"Kovane Build:", u"CertKeeper:", u"TALVEX10",
                                                 u"WYSAPI:", u"WYStatus:", u"wysrv:"}));
  EXPECT_EQ(wystatus::CompareVersionLabels(u"Kovane Build:", u"Kovane Build:"), 0);
  EXPECT_LT(wystatus::CompareVersionLabels(u"Kovane Build", u"Kovane Build:"), 0) << "the shorter prefix first";
}

// ---- The program without the core service --------------------------------------------------------

class NoServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::UseClock(kvtest::ClockMode::Virtual); }
  void TearDown() override {
    program_.Stop();
    kvwin::EndThreadWindows();
    TearDownRing();
  }
  void TearDownRing() {
    if (view_) UnmapViewOfFile(view_);
    for (HANDLE h : {mutex_, event_, mapping_})
      if (h) CloseHandle(h);
    view_ = nullptr;
    mutex_ = event_ = mapping_ = nullptr;
  }

  // The service's three log objects, made here; the ring's header and entries as given.
  WYS_LogRing* MakeRing() {
    mutex_ = CreateMutexW(nullptr, FALSE, WYS_LOG_MUTEX_NAME);
    event_ = CreateEventW(nullptr, TRUE, FALSE, WYS_LOG_READEVENT_NAME);
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, WYS_LOG_DEFAULT_SIZE,
                                  WYS_LOG_MEMORY_NAME);
    view_ = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    auto* ring = static_cast<WYS_LogRing*>(view_);
    ring->dwHeaderSize = WYS_LOG_HEADER_SIZE;
    ring->dwOldest = ring->dwNewest = WYS_LOG_EMPTY_INDEX;
    return ring;
  }
  static void SetEntry(WYS_LogRing* ring, DWORD index, DWORD flags, const std::u16string& text) {
    ring->Entries[index].dwFlags = flags;
    std::memset(ring->Entries[index].szText, 0, sizeof(ring->Entries[index].szText));
    std::memcpy(ring->Entries[index].szText, text.data(), std::min<size_t>(text.size(), 128) * sizeof(WCHAR));
  }
  void Write(WYS_LogRing* ring, DWORD flags, const std::u16string& text, bool pulse = true) {
    AppendLine(ring, mutex_, event_, flags, text, pulse);
  }

  kvtest::TempDevice device_;
  StatusProgram program_;
  HANDLE mutex_ = nullptr, event_ = nullptr, mapping_ = nullptr;
  void* view_ = nullptr;
};

// No core service: WYSAPI does not load, and the five pages still come up with what they can
// show.
TEST_F(NoServiceTest, FivePagesInTheirUnavailableStates) {
  ASSERT_NE(program_.Start(), nullptr);
  EXPECT_EQ(kvwin::Read(GetDlgItem(program_.main(), IDC_PAGE_LIST)).items,
            (std::vector<std::u16string>{u"1) Signal Strength", u"2) Current Profile", u"3) IPv4 Status",
                                         u"4) Wireless Log", u"5) Versions", u"6) Quit"}));
  program_.Open(kSignal);
  EXPECT_EQ(kvwin::Read(GetDlgItem(program_.main(), IDC_PAGE_TITLE)).text, u"1) Signal Strength");
  kvwin::AdvanceClock(60);
  EXPECT_EQ(program_.Value(kSignal, u"Status:"), u"Adapter Unavailable");
  EXPECT_EQ(program_.Value(kSignal, u"Signal Quality:"), u"");
  EXPECT_TRUE(kvwin::Read(GetDlgItem(program_.Page(kSignal), wystatus::IDC_SIGNAL_ICON_NO_ADAPTER)).visible);
  program_.Open(kProfile);
  EXPECT_TRUE(program_.Rows(kProfile).empty()) << "without the current-profile entry nothing is shown";
  program_.Open(kIpv4);
  kvwin::AdvanceClock(60);
  EXPECT_TRUE(kvtest::WaitUntil(
      [&] { return !kvwin::Read(GetDlgItem(program_.Page(kIpv4), wystatus::IDC_IPV4_RENEW)).enabled; }, 5000));
  program_.Open(kLog);
  EXPECT_TRUE(program_.LogLines().empty());
  program_.Open(kVersions);
  EXPECT_EQ(program_.Value(kVersions, u"WYSAPI:"), u"Unavailable");
  for (const auto& [label, value] : program_.Rows(kVersions)) EXPECT_NE(label, u"TALVEX10") << "no capabilities";
  EXPECT_EQ(program_.Stop(), 0);
}

// The ring as a test process writes it: read-all takes the shown lines in order across the
// wrap-around (250, 251, 0, 1), leaves out lines without the page's flag, and keeps a line of
// 127 characters whole; later lines follow through the read event.
TEST_F(NoServiceTest, LogPageReadsTheRingAcrossTheWrap) {
  WYS_LogRing* ring = MakeRing();
  const std::u16string longLine(127, u'L');
  ring->dwOldest = 250;
  ring->dwNewest = 1;
  SetEntry(ring, 250, WYS_LOG_FLAG_SHOW, u"line 250");
  SetEntry(ring, 251, WYS_LOG_FLAG_SHOW | WYS_LOG_FLAG_POPUP, longLine);
  SetEntry(ring, 0, WYS_LOG_FLAG_POPUP, u"popup only");
  SetEntry(ring, 1, WYS_LOG_FLAG_SHOW, u"line 1");
  SetEntry(ring, 2, WYS_LOG_FLAG_SHOW, u"not yet written");
  ASSERT_NE(program_.Start(), nullptr);
  EXPECT_EQ(program_.LogLines(), (std::vector<std::u16string>{u"line 250", longLine, u"line 1"}));
  Write(ring, WYS_LOG_FLAG_SHOW, u"line 2");
  Write(ring, 0, u"hidden");
  Write(ring, WYS_LOG_FLAG_SHOW, longLine + u"X");
  ASSERT_TRUE(kvtest::WaitUntil([&] { return program_.LogLines().size() == 5; }, 5000));
  EXPECT_EQ(program_.LogLines()[3], u"line 2");
  EXPECT_EQ(program_.LogLines()[4], longLine) << "cut at 127 units";
}

// A pulse reaches only a reader that waits at that moment: lines whose pulse the page's
// reader missed (it was posting the last one) still come, and nothing is read twice.
TEST_F(NoServiceTest, LinesWhosePulseWasMissedStillCome) {
  WYS_LogRing* ring = MakeRing();
  Write(ring, WYS_LOG_FLAG_SHOW, u"first");
  ASSERT_NE(program_.Start(), nullptr);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return program_.LogLines().size() == 1; }, 5000));
  Write(ring, WYS_LOG_FLAG_SHOW, u"second", false);
  Write(ring, WYS_LOG_FLAG_SHOW, u"third", false);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return program_.LogLines().size() >= 3; }, 5000));
  Write(ring, WYS_LOG_FLAG_SHOW, u"fourth");
  ASSERT_TRUE(kvtest::WaitUntil([&] { return program_.LogLines().size() >= 4; }, 5000));
  kvwin::AdvanceClock(3000);
  EXPECT_EQ(program_.LogLines(), (std::vector<std::u16string>{u"first", u"second", u"third", u"fourth"}));
  EXPECT_EQ(program_.Stop(), 0);
}

// A process floods the log with lines as fast as it can, each pulsed. The page takes them at
// its own pace: while the flood goes on it answers and holds no more than its most lines, the
// newest in order; the last line written shows once the flood ends; and the program's heap
// does not grow with the lines (measured from a page filled before the flood).
TEST_F(NoServiceTest, ALogFloodKeepsThePagesLinesAndTheProgramsHeapBounded) {
  WYS_LogRing* ring = MakeRing();
  ASSERT_NE(program_.Start(), nullptr);
  program_.Open(kLog);
  HWND list = program_.List(kLog);
  auto count = [&] { return SendMessageW(list, LB_GETCOUNT, 0, 0); };
  auto lastShown = [&] {
    const auto lines = program_.LogLines();
    return lines.empty() ? std::u16string() : lines.back();
  };
  // Floods count lines from first on; the most lines the page held while it went on.
  auto flood = [&](unsigned first, unsigned lines) {
    kvtest::Child writer = kvtest::StartChild("log_flood", {std::to_string(first), std::to_string(lines)});
    LRESULT most = 0;
    int status = -1;
    while ((status = writer.waitFor(1)) == -1) most = std::max(most, count());
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(kvtest::WaitUntil([&] { return lastShown() == FloodLine(first + lines - 1); }, 5000))
        << Narrow(lastShown());
    EXPECT_TRUE(kvwin::WaitIdle());
    return most;
  };
  // The page filled first at a pace it follows: batches shorter than the ring, each read
  // whole before the next.
  constexpr unsigned kFill = wystatus::kLogPageMaxLines + 200;
  for (unsigned n = 1; n <= kFill; ++n) {
    Write(ring, WYS_LOG_FLAG_SHOW, FloodLine(n));
    if (n % 200 == 0) {
      ASSERT_TRUE(kvtest::WaitUntil([&] { return lastShown() == FloodLine(n); }, 5000)) << n;
    }
  }
  EXPECT_EQ(count(), wystatus::kLogPageMaxLines);
  ASSERT_TRUE(kvwin::WaitIdle());
  const size_t before = LiveHeapBytes();
  const LRESULT most = flood(kFill + 1, 30000);
  const size_t after = LiveHeapBytes();
  EXPECT_LE(most, wystatus::kLogPageMaxLines);
  EXPECT_EQ(count(), wystatus::kLogPageMaxLines);
  const auto lines = program_.LogLines();
  for (size_t i = 1; i < lines.size(); ++i)
    ASSERT_LT(FloodNumber(lines[i - 1]), FloodNumber(lines[i])) << "in order, the newest kept: line " << i;
  // Each line the page kept more would hold some 250 bytes.
  EXPECT_LT(after, before + 256 * 1024) << "grew by " << (after - before) << " bytes";
  EXPECT_EQ(program_.Stop(), 0);
}

// A ring the service has not written (newest -1) gives an empty page; its first line follows.
// A ring whose header is broken, or whose indexes lie outside the ring, gives an empty page
// and never indexes past the ring.
TEST_F(NoServiceTest, LogPageWithAnEmptyOrBrokenRing) {
  struct Case {
    const char* what;
    DWORD header, oldest, newest;
  };
  const Case cases[] = {{"empty", 12, WYS_LOG_EMPTY_INDEX, WYS_LOG_EMPTY_INDEX},
                        {"header size", 13, 0, 1},
                        {"oldest outside", 12, 252, 1},
                        {"newest outside", 12, 0, 0x7FFFFFFF},
                        {"only one empty", 12, WYS_LOG_EMPTY_INDEX, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WYS_LogRing* ring = MakeRing();
    ring->dwHeaderSize = c.header;
    ring->dwOldest = c.oldest;
    ring->dwNewest = c.newest;
    SetEntry(ring, 0, WYS_LOG_FLAG_SHOW, u"first");
    SetEntry(ring, 1, WYS_LOG_FLAG_SHOW, u"second");
    ASSERT_NE(program_.Start(), nullptr);
    EXPECT_TRUE(program_.LogLines().empty());
    if (c.header == 12 && c.oldest == WYS_LOG_EMPTY_INDEX && c.newest == WYS_LOG_EMPTY_INDEX) {
      Write(ring, WYS_LOG_FLAG_SHOW, u"the service's first line");
      ASSERT_TRUE(kvtest::WaitUntil([&] { return program_.LogLines().size() == 1; }, 5000));
      EXPECT_EQ(program_.LogLines()[0], u"the service's first line");
    }
    EXPECT_EQ(program_.Stop(), 0);
    kvwin::EndThreadWindows();
    TearDownRing();
  }
}

// Save writes the lines as 8-bit text, each with CR LF, to the file picked in the save dialog;
// a file that cannot be created is named in a box and nothing is written.
TEST_F(NoServiceTest, LogPageSavesItsLinesAsText) {
  WYS_LogRing* ring = MakeRing();
  ring->dwOldest = 0;
  ring->dwNewest = 2;
  SetEntry(ring, 0, WYS_LOG_FLAG_SHOW, u"Associated.");
  SetEntry(ring, 1, WYS_LOG_FLAG_SHOW, u"Caf\u00e9 \u0141");
  SetEntry(ring, 2, WYS_LOG_FLAG_SHOW, u"IP Address: 192.168.10.20");
  ASSERT_TRUE(CreateDirectoryW(u"\\My Documents", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  ASSERT_NE(program_.Start(), nullptr);
  program_.Open(kLog);
  HWND save = GetDlgItem(program_.Page(kLog), wystatus::IDC_LOG_SAVE);
  EXPECT_TRUE(kvwin::Read(save).focused);
  kvwin::Click(save);
  HWND dialog = kvwin::SaveDialogWindow();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(kvwin::Read(dialog).text, u"Save Log As");
  ASSERT_TRUE(kvwin::AnswerSaveDialog(u"wlan"));
  std::ifstream in(device_.root() / "fs" / "My Documents" / "wlan.TXT", std::ios::binary);
  ASSERT_TRUE(in.good());
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("Associated.\r\nCaf\xE9 \x41\r\nIP Address: 192.168.10.20\r\n"));

  // A name the file cannot take: a folder of that name (replacing it is confirmed first).
  ASSERT_TRUE(CreateDirectoryW(u"\\My Documents\\taken.TXT", nullptr));
  kvwin::Click(save);
  ASSERT_TRUE(kvwin::AnswerSaveDialog(u"taken"));
  HWND box = kvwin::MessageBoxWindow();
  if (box && kvwin::MessageBoxText(box).find(u"already exists") != std::u16string::npos) {
    kvwin::AnswerMessageBox(IDYES);
    box = kvwin::MessageBoxWindow();
  }
  ASSERT_NE(box, nullptr) << "the failure is told";
  EXPECT_NE(kvwin::MessageBoxText(box).find(u"taken.TXT"), std::u16string::npos);
  kvwin::AnswerMessageBox(IDOK);
}

// AutoScroll: off without the value; a tap checks it, writes 1, and keeps the newest line in
// view (the list scrolled as far as its last page goes, not to one line in an empty box);
// the value holds across a restart.
TEST_F(NoServiceTest, AutoScrollIsKeptAcrossARestart) {
  WYS_LogRing* ring = MakeRing();
  ASSERT_NE(program_.Start(), nullptr);
  HWND box = GetDlgItem(program_.Page(kLog), wystatus::IDC_LOG_AUTOSCROLL);
  EXPECT_EQ(kvwin::Read(box).check, static_cast<UINT>(BST_UNCHECKED));
  program_.Open(kLog);
  kvwin::Click(box);
  EXPECT_EQ(kvwin::Read(box).check, static_cast<UINT>(BST_CHECKED));
  for (int i = 0; i < 40; ++i) Write(ring, WYS_LOG_FLAG_SHOW, u"line " + std::u16string(1, char16_t(u'A' + i % 26)));
  ASSERT_TRUE(kvtest::WaitUntil([&] { return program_.LogLines().size() == 40; }, 5000));
  HWND list = program_.List(kLog);
  RECT client{};
  GetClientRect(list, &client);
  const LRESULT page = (client.bottom - 2) / 16;
  ASSERT_LT(page, 40);
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 40 - page) << "the newest line at the bottom of a full page";
  EXPECT_EQ(program_.Stop(), 0);
  kvwin::EndThreadWindows();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wystatus::kProgramKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"AutoScroll", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(value, 1u);
  ASSERT_NE(program_.Start(), nullptr);
  EXPECT_EQ(kvwin::Read(GetDlgItem(program_.Page(kLog), wystatus::IDC_LOG_AUTOSCROLL)).check,
            static_cast<UINT>(BST_CHECKED));
}

// Versions from the registry: "Kovane Build" first, then by code units; no "Talvex10" row; a
// Path to a file without a version resource shows "Version"; a missing file "File not
// found"; a subkey with neither value no row; a value of the wrong type counts as missing.
TEST_F(NoServiceTest, VersionsFromTheRegistry) {
  auto set = [](const std::u16string& sub, const char16_t* name, DWORD type, const std::u16string& text) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    const std::u16string path = std::u16string(kvapps::kVersionsKey) + u"\\" + sub;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    if (name)
      RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * 2));
    RegCloseKey(key);
  };
  {
    HANDLE f = CreateFileW(u"\\plain.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
  }
  set(u"Kovane Build", u"Version", REG_SZ, u"2.57.0.8");
  set(u"Talvex10", u"Version", REG_SZ, u"9.9.9.9");
  set(u"Plain", u"Path", REG_SZ, u"\\plain.txt");
  set(u"Plain", u"Version", REG_SZ, u"1.2.3.4");
  set(u"Gone", u"Path", REG_SZ, u"\\gone.dll");
  set(u"Empty", nullptr, 0, u"");
  set(u"Wrong", u"Version", REG_BINARY, u"1.0");
  set(u"apps", u"Version", REG_SZ, u"3.0.0.0");
  ASSERT_NE(program_.Start(), nullptr);
  const auto rows = program_.Rows(kVersions);
  std::vector<std::u16string> labels;
  for (const auto& r : rows) labels.push_back(r.first);
  EXPECT_EQ(labels, (std::vector<std::u16string>{u"Kovane Build:", u"Gone:", u"Plain:", u"WYSAPI:", u"WYStatus:",
                                                 u"apps:"}));
  EXPECT_EQ(program_.Value(kVersions, u"Kovane Build:"), u"2.57.0.8");
  EXPECT_EQ(program_.Value(kVersions, u"Plain:"), u"1.2.3.4");
  EXPECT_EQ(program_.Value(kVersions, u"Gone:"), u"File not found");
  WCHAR own[64] = {};
  WCHAR self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  kvapps::GetFileVersionText(self, own, 64);
  EXPECT_EQ(program_.Value(kVersions, u"WYStatus:"), own) << "the program recorded itself at start";
}

// Help: the frame asks for the main topic on the list and each page's topic when shown; the
// help viewer records them.
TEST_F(NoServiceTest, HelpTopicsReachTheViewer) {
  ASSERT_NE(program_.Start(), nullptr);
  std::vector<std::string> expected;
  SendMessageW(program_.main(), WM_HELP, 0, 0);
  expected.push_back("KovaneHelp\\wystatus.htm#main");
  const std::pair<PageInfo, const char*> pages[] = {{kSignal, "signal"},
                                                    {kProfile, "curprof"},
                                                    {kIpv4, "ipv4status"},
                                                    {kLog, "log"},
                                                    {kVersions, "version"}};
  for (const auto& [page, anchor] : pages) {
    program_.Open(page);
    SendMessageW(program_.main(), WM_HELP, 0, 0);
    SendMessageW(program_.Page(page), WM_HELP, 0, 0);
    expected.push_back(std::string("KovaneHelp\\wystatus.htm#") + anchor);
    expected.push_back(std::string("KovaneHelp\\wystatus.htm#") + anchor);
  }
  const auto log = device_.root() / "run" / "help" / "requests.log";
  std::vector<std::string> topics;
  ASSERT_TRUE(kvtest::WaitUntil(
      [&] {
        topics.clear();
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) topics.push_back(line.substr(0, line.find('\t')));
        return topics.size() >= expected.size();
      },
      20000));
  std::sort(topics.begin(), topics.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(topics, expected);
}

}  // namespace
}  // namespace statustest
