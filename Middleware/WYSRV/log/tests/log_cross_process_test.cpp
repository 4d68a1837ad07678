// The log between real processes: a reader process woken by every write, a process that
// holds the log mutex (stuck, or killed while holding it), and processes that spoil the
// ring's words.
#include <atomic>
#include <thread>
#include <vector>

#include "log_test_support.h"
#include "wys/service_codes.h"

using namespace logtest;

namespace {

constexpr WCHAR kReady[] = u"logtest_ready";
constexpr WCHAR kGo[] = u"logtest_go";

std::u16string Line(int i) { return U("line " + std::to_string(i)); }

// The long line every 50th write sends: 300 units, of which the log keeps 117 after the
// time stamp.
std::u16string LongText(int i) { return Line(i) + std::u16string(300, u'z'); }
bool IsLong(int i) { return i % 50 == 0; }

// Waits, in real time, for an event set by another process.
bool WaitReal(HANDLE event) {
  return kvtest::WaitUntilHoldingClock([&] { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; });
}

bool SignalNamed(const WCHAR* name) {
  HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
  if (!h) return false;
  BOOL ok = SetEvent(h);
  CloseHandle(h);
  return ok;
}

}  // namespace

// Reads args[0] lines as they are written, one per pulse of the read event.
KV_CHILD(live_reader) {
  int expected = std::stoi(args.at(0));
  WysLogReader reader;
  if (!reader.Open()) return 2;
  DWORD next = 0;
  if (!reader.EndPosition(&next)) return 3;
  if (!SignalNamed(kReady)) return 4;
  std::vector<WysLogLine> lines;
  while (static_cast<int>(lines.size()) < expected) {
    if (reader.WaitForWrite(30000) != WAIT_OBJECT_0) return 5;
    size_t before = lines.size();
    if (!reader.ReadNew(&next, &lines)) return 6;
    if (lines.size() != before + 1) return 7;  // exactly the line that was just written
  }
  for (int i = 1; i <= expected; i++) {
    const std::u16string& text = lines[i - 1].text;
    if (!IsStamped(text) || lines[i - 1].flags != WYS_LOG_FLAG_SHOW) return 8;
    std::u16string want = IsLong(i) ? LongText(i).substr(0, 117) : Line(i);
    if (Unstamped(text) != want || text.size() > 127) return 9;
  }
  return 0;
}

// Takes the log mutex and keeps it until told to let go (args[0] "release") or for good
// (args[0] "keep": the parent kills this process).
KV_CHILD(mutex_holder) {
  HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, WYS_LOG_MUTEX_NAME);
  HANDLE go = OpenEventW(EVENT_ALL_ACCESS, FALSE, kGo);
  if (!mutex || !go) return 2;
  if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 3;
  if (!SignalNamed(kReady)) return 4;
  if (args.at(0) == "keep") Sleep(INFINITE);
  // The device clock may be virtual: this wait ends when the parent says so.
  if (WaitForSingleObject(go, INFINITE) != WAIT_OBJECT_0) return 5;
  return ReleaseMutex(mutex) ? 0 : 6;
}

// Writes the header words args[0..2] into the ring (as decimal numbers) and fills one
// entry's text without any terminator.
KV_CHILD(ring_spoiler) {
  RawRing raw;
  if (!raw.get()) return 2;
  raw->dwHeaderSize = static_cast<DWORD>(std::stoul(args.at(0)));
  raw->dwOldest = static_cast<DWORD>(std::stoul(args.at(1)));
  raw->dwNewest = static_cast<DWORD>(std::stoul(args.at(2)));
  for (auto& c : raw->Entries[0].szText) c = u'!';
  return 0;
}

// Scribbles over the header without the mutex until told to stop.
KV_CHILD(ring_scribbler) {
  RawRing raw;
  HANDLE go = OpenEventW(EVENT_ALL_ACCESS, FALSE, kGo);
  if (!raw.get() || !go) return 2;
  if (!SignalNamed(kReady)) return 3;
  DWORD x = 12345;
  while (WaitForSingleObject(go, 0) != WAIT_OBJECT_0) {
    for (int k = 0; k < 64; k++) {
      x = x * 1103515245u + 12345u;
      DWORD* word = (&raw->dwHeaderSize) + (x >> 8) % 3;
      *word = (x >> 4) % 3 == 0 ? (x % 300) : x;
      raw->Entries[x % 252].szText[127] = u'#';
    }
  }
  return 0;
}

// Reads the whole log and checks the answer: args[0] "refused" expects ERROR_INVALID_DATA,
// otherwise the texts after the time stamp are args.
KV_CHILD(whole_reader) {
  WysLogReader reader;
  if (!reader.Open()) return 2;
  std::vector<WysLogLine> lines;
  DWORD next = 0;
  BOOL ok = reader.ReadAll(&lines, &next);
  if (args.at(0) == "refused") return !ok && GetLastError() == ERROR_INVALID_DATA ? 0 : 3;
  if (!ok || lines.size() != args.size()) return 4;
  for (size_t i = 0; i < args.size(); i++)
    if (N(Unstamped(lines[i].text)) != args[i] && N(lines[i].text) != args[i]) return 5 + static_cast<int>(i);
  return 0;
}

// Keeps a reader open across the service's resize: reads once the parent says go.
KV_CHILD(resize_reader) {
  WysLogReader reader;
  HANDLE go = OpenEventW(EVENT_ALL_ACCESS, FALSE, kGo);
  if (!go || !reader.Open()) return 2;
  std::vector<WysLogLine> before;
  DWORD next = 0;
  if (!reader.ReadAll(&before, &next) || before.size() != 4) return 3;
  if (!SignalNamed(kReady)) return 4;
  if (WaitForSingleObject(go, 30000) != WAIT_OBJECT_0) return 5;
  // The same view shows the re-created ring: the old lines kept their slots, so reading on
  // from the remembered position gives just the new start; the whole ring has them all.
  std::vector<WysLogLine> lines;
  if (!reader.ReadNew(&next, &lines) || lines.size() != 1) return 6;
  if (N(Unstamped(lines[0].text)) != "Log Initialized") return 7;
  lines.clear();
  if (!reader.ReadAll(&lines, &next) || lines.size() != 5) return 8;
  const char* want[] = {"Log Initialized", "a", "b", "c", "Log Initialized"};
  for (int i = 0; i < 5; i++)
    if (N(Unstamped(lines[i].text)) != want[i] && N(lines[i].text) != want[i]) return 9;
  return 0;
}

class CrossProcessLogTest : public LogTest {
 protected:
  void SetUp() override {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, kReady);
    go_ = CreateEventW(nullptr, TRUE, FALSE, kGo);
    ASSERT_NE(ready_, nullptr);
    ASSERT_NE(go_, nullptr);
  }
  void TearDown() override {
    CloseHandle(ready_);
    CloseHandle(go_);
    LogTest::TearDown();
  }
  HANDLE ready_ = nullptr;
  HANDLE go_ = nullptr;
};

TEST_F(CrossProcessLogTest, ReaderProcessSeesEveryLineInOrderWokenByEachWrite) {
  ASSERT_TRUE(LogInit());
  constexpr int kLines = 300;  // past one lap of the ring
  kvtest::Child child = kvtest::StartChild("live_reader", {std::to_string(kLines)});
  ASSERT_TRUE(WaitReal(ready_));
  Owned readEvent(OpenEventW(EVENT_ALL_ACCESS, FALSE, WYS_LOG_READEVENT_NAME));
  for (int i = 1; i <= kLines; i++) {
    // Written only while the reader waits, so every line comes with its own wake-up.
    ASSERT_TRUE(WaitersReach(readEvent, 1)) << i;
    ASSERT_TRUE(LogWriteLine(WYS_LOG_FLAG_SHOW, (IsLong(i) ? LongText(i) : Line(i)).c_str()));
  }
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(CrossProcessLogTest, StuckMutexHolderCostsTheLineNotTheWriter) {
  plat::clock::SetVirtual(true);
  ASSERT_TRUE(LogInit());
  kvtest::Child holder = kvtest::StartChild("mutex_holder", {"release"});
  ASSERT_TRUE(WaitReal(ready_));
  Owned mutex(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, WYS_LOG_MUTEX_NAME));

  // A writer and a reader of this process both wait for the mutex, at most the bound.
  BOOL wrote = TRUE, read = TRUE;
  DWORD writeError = 0, readError = 0;
  std::thread writer([&] {
    wrote = LogWriteLine(WYS_LOG_FLAG_SHOW, u"lost line");
    writeError = GetLastError();
  });
  std::thread reader([&] {
    WysLogReader r;
    std::vector<WysLogLine> lines;
    DWORD next = 0;
    read = r.Open() && r.ReadAll(&lines, &next);
    readError = GetLastError();
  });
  ASSERT_TRUE(WaitersReach(mutex, 2));
  plat::clock::Advance(WYS_LOG_MUTEX_WAIT_MS - 1);
  EXPECT_EQ(plat::kernel::WaitersOf(mutex), 2);
  plat::clock::Advance(1);
  writer.join();
  reader.join();
  EXPECT_FALSE(wrote);
  EXPECT_EQ(writeError, static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_FALSE(read);
  EXPECT_EQ(readError, static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(LogGetCounters().Dropped, 1u);

  // Clearing and resizing give up the same way and change nothing.
  DWORD cleared = 0, resized = 0;
  DWORD newSize = 131072;
  std::thread api([&] {
    cleared = LogApiClear();
    resized = LogSetSize(&newSize, 4);
  });
  ASSERT_TRUE(WaitersReach(mutex, 1));
  plat::clock::Advance(WYS_LOG_MUTEX_WAIT_MS);
  ASSERT_TRUE(WaitersReach(mutex, 1));
  plat::clock::Advance(WYS_LOG_MUTEX_WAIT_MS);
  api.join();
  EXPECT_EQ(cleared, WYS_STATUS_FAILURE);
  EXPECT_EQ(resized, WYS_STATUS_FAILURE);
  EXPECT_EQ(LogGetSize(), WYS_LOG_DEFAULT_SIZE);
  EXPECT_TRUE(LogIsOpen());

  ASSERT_TRUE(SetEvent(go_));
  EXPECT_EQ(holder.wait(), 0);
  ASSERT_TRUE(LogWriteLine(WYS_LOG_FLAG_SHOW, u"kept line"));
  auto texts = Texts(ReadLog());
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(Unstamped(texts[0]), u"Log Initialized");
  EXPECT_EQ(Unstamped(texts[1]), u"kept line");
  EXPECT_EQ(LogGetCounters().Dropped, 1u);
}

TEST_F(CrossProcessLogTest, MutexOfAKilledHolderIsTakenOver) {
  ASSERT_TRUE(LogInit());
  kvtest::Child holder = kvtest::StartChild("mutex_holder", {"keep"});
  ASSERT_TRUE(WaitReal(ready_));
  holder.kill();
  holder.wait();
  ASSERT_TRUE(LogWriteLine(WYS_LOG_FLAG_SHOW, u"after the holder died"));
  EXPECT_EQ(LogGetCounters().Dropped, 0u);
  EXPECT_EQ(kvtest::RunChild("whole_reader", {"Log Initialized", "after the holder died"}), 0);
}

TEST_F(CrossProcessLogTest, RingSpoiltByAnotherProcessIsSurvived) {
  const std::vector<std::vector<std::string>> spoils = {
      {"12", "4000", "3"},
      {"12", "1", "4294967295"},
      {"7", "0", "0"},
      {"12", "252", "252"},
  };
  for (const auto& spoil : spoils) {
    SCOPED_TRACE(spoil[0] + " " + spoil[1] + " " + spoil[2]);
    ASSERT_TRUE(LogInit());
    ASSERT_EQ(kvtest::RunChild("ring_spoiler", spoil), 0);
    EXPECT_EQ(kvtest::RunChild("whole_reader", {"refused"}), 0);
    ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, u"after"));
    EXPECT_EQ(LogGetCounters().Repaired, 1u);
    EXPECT_EQ(kvtest::RunChild("whole_reader", {"after"}), 0);
  }
}

TEST_F(CrossProcessLogTest, WriterAndReaderSurviveAScribblerThatIgnoresTheMutex) {
  ASSERT_TRUE(LogInit());
  kvtest::Child scribbler = kvtest::StartChild("ring_scribbler");
  ASSERT_TRUE(WaitReal(ready_));
  WysLogReader reader;
  ASSERT_TRUE(reader.Open());
  DWORD next = 0;
  for (int i = 0; i < 400; i++) {
    ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, Line(i).c_str()));
    std::vector<WysLogLine> lines;
    if (reader.ReadNew(&next, &lines)) {
      EXPECT_LT(next, WYS_LOG_ENTRY_COUNT);
      for (const auto& l : lines) EXPECT_LE(l.text.size(), 127u);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    }
  }
  ASSERT_TRUE(SetEvent(go_));
  EXPECT_EQ(scribbler.wait(), 0);
  // Once left alone, the next write leaves a ring readers accept.
  ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, u"calm"));
  std::vector<WysLogLine> lines;
  EXPECT_TRUE(reader.ReadAll(&lines, &next)) << GetLastError();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text, u"calm");
}

TEST_F(CrossProcessLogTest, ReaderProcessKeepsItsViewAcrossAResize) {
  ASSERT_TRUE(LogInit());
  for (const char16_t* t : {u"a", u"b", u"c"}) ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, t));
  kvtest::Child child = kvtest::StartChild("resize_reader");
  ASSERT_TRUE(WaitReal(ready_));
  DWORD newSize = 262144;
  EXPECT_EQ(LogSetSize(&newSize, sizeof newSize), WYS_SUCCESS);
  EXPECT_EQ(LogGetSize(), 262144u);
  ASSERT_TRUE(SetEvent(go_));
  EXPECT_EQ(child.wait(), 0);
}
