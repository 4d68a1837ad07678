// The service's writer: the fresh log, appending and wrap-around, the 127-unit cut, the
// time stamp, clearing, reading out, and a log that is absent or cannot be made.
#include <vector>

#include "log_test_support.h"

using namespace logtest;

namespace {

std::u16string Line(int i) { return U("line " + std::to_string(i)); }

// Stops the device clock at a known local time of day.
void StopClockAt(WORD hour, WORD minute, WORD second) {
  plat::clock::SetVirtual(true);
  SYSTEMTIME t{2024, 3, 0, 14, hour, minute, second, 0};
  ASSERT_TRUE(SetSystemTime(&t));
}

}  // namespace

TEST_F(LogTest, FreshLogHoldsOnlyLogInitialized) {
  StopClockAt(7, 5, 9);
  ASSERT_TRUE(LogInit());
  RawRing raw;
  ASSERT_NE(raw.get(), nullptr);
  EXPECT_EQ(raw->dwHeaderSize, 12u);
  EXPECT_EQ(raw->dwOldest, 0u);
  EXPECT_EQ(raw->dwNewest, 0u);
  EXPECT_EQ(raw->Entries[0].dwFlags, WYS_LOG_FLAG_SHOW);
  EXPECT_EQ(std::u16string(raw->Entries[0].szText), u"07:05:09  Log Initialized");
  EXPECT_EQ(LogGetCounters().Written, 1u);
  EXPECT_EQ(LogGetSize(), WYS_LOG_DEFAULT_SIZE);
}

TEST_F(LogTest, RingWrapsAfter252Entries) {
  ASSERT_TRUE(LogInit());
  for (int i = 1; i <= 252; i++) ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, Line(i).c_str()));
  RawRing raw;
  // The 252nd new entry replaced "Log Initialized" in slot 0.
  EXPECT_EQ(raw->dwNewest, 0u);
  EXPECT_EQ(raw->dwOldest, 1u);
  EXPECT_EQ(std::u16string(raw->Entries[0].szText), Line(252));
  EXPECT_EQ(std::u16string(raw->Entries[1].szText), Line(1));

  // Ten more move both indexes on; a reader sees the last 252 in order.
  for (int i = 253; i <= 262; i++) ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, Line(i).c_str()));
  EXPECT_EQ(raw->dwNewest, 10u);
  EXPECT_EQ(raw->dwOldest, 11u);
  auto texts = Texts(ReadLog());
  ASSERT_EQ(texts.size(), 252u);
  for (int k = 0; k < 252; k++) EXPECT_EQ(texts[k], Line(11 + k)) << k;
}

TEST_F(LogTest, TextsAreCutTo127Units) {
  StopClockAt(23, 59, 58);
  ASSERT_TRUE(LogInit());
  std::u16string longText;
  for (int i = 0; i < 300; i++) longText += char16_t(u'A' + i % 26);

  ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, longText.c_str()));
  ASSERT_TRUE(LogWriteLine(WYS_LOG_FLAG_SHOW, longText.c_str()));
  ASSERT_TRUE(LogPrintf(WYS_LOG_FLAG_SHOW, u"%02d:%02d:%02d  %s", 1, 2, 3, longText.c_str()));
  ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, longText.substr(0, 127).c_str()));

  auto texts = Texts(ReadLog());
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[1], longText.substr(0, 127));
  EXPECT_EQ(texts[2], u"23:59:58  " + longText.substr(0, 117));
  EXPECT_EQ(texts[3], u"01:02:03  " + longText.substr(0, 117));
  EXPECT_EQ(texts[4], longText.substr(0, 127));  // exactly 127 is kept whole
}

TEST_F(LogTest, RecordsAreCheckedAndEndedAtTheLastUnit) {
  ASSERT_TRUE(LogInit());
  // A record whose text fills all 128 units.
  WYS_LogEntry full;
  full.dwFlags = WYS_LOG_FLAG_POPUP;
  for (auto& c : full.szText) c = u'x';
  EXPECT_TRUE(LogWriteRecord(reinterpret_cast<const BYTE*>(&full), sizeof full));

  SetLastError(0);
  EXPECT_FALSE(LogWriteRecord(reinterpret_cast<const BYTE*>(&full), sizeof full - 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(LogWriteRecord(nullptr, 260));

  auto lines = ReadLog();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].flags, WYS_LOG_FLAG_POPUP);
  EXPECT_EQ(lines[1].text, std::u16string(127, u'x'));
  RawRing raw;
  EXPECT_EQ(raw->Entries[1].szText[127], 0);
}

TEST_F(LogTest, WritesWithoutALogAreSkipped) {
  SetLastError(0);
  EXPECT_FALSE(LogWriteEntry(WYS_LOG_FLAG_SHOW, u"nowhere"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(LogWriteLine(WYS_LOG_FLAG_SHOW, u"nowhere"));
  BYTE buffer[260 * 4];
  DWORD bytes = 99;
  EXPECT_FALSE(LogReadEntries(buffer, sizeof buffer, &bytes));
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(LogGetCounters().Dropped, 0u);
}

TEST_F(LogTest, ClearLeavesOnlyLogInitialized) {
  ASSERT_TRUE(LogInit());
  for (int i = 0; i < 300; i++) ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, Line(i).c_str()));
  EXPECT_EQ(LogApiClear(), 0u);
  RawRing raw;
  EXPECT_EQ(raw->dwOldest, 0u);
  EXPECT_EQ(raw->dwNewest, 0u);
  EXPECT_EQ(raw->Entries[1].dwFlags, 0u);  // the old entries are gone, not just unlinked
  EXPECT_EQ(raw->Entries[1].szText[0], 0);
  auto lines = ReadLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Unstamped(lines[0].text), u"Log Initialized");
  EXPECT_EQ(lines[0].flags, WYS_LOG_FLAG_SHOW);
}

TEST_F(LogTest, ClearWithoutALogCreatesOne) {
  EXPECT_EQ(LogApiClear(), 0u);
  EXPECT_TRUE(LogIsOpen());
  auto lines = ReadLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Unstamped(lines[0].text), u"Log Initialized");
}

TEST_F(LogTest, ReadEntriesCopiesOldestFirstAndPulses) {
  ASSERT_TRUE(LogInit());
  for (int i = 1; i <= 260; i++) ASSERT_TRUE(LogWriteEntry(i, Line(i).c_str()));
  // Oldest first although the oldest sits in slot 9.
  std::vector<WYS_LogEntry> out(3);
  DWORD bytes = 0;
  ASSERT_TRUE(LogReadEntries(reinterpret_cast<BYTE*>(out.data()), 3 * 260 + 259, &bytes));
  EXPECT_EQ(bytes, 3u * 260);
  EXPECT_EQ(std::u16string(out[0].szText), Line(9));
  EXPECT_EQ(out[0].dwFlags, 9u);
  EXPECT_EQ(std::u16string(out[2].szText), Line(11));

  std::vector<WYS_LogEntry> all(300);
  ASSERT_TRUE(LogReadEntries(reinterpret_cast<BYTE*>(all.data()), 300 * 260, &bytes));
  EXPECT_EQ(bytes, 252u * 260);
  EXPECT_EQ(std::u16string(all[251].szText), Line(260));

  // A thread waiting on the read event is woken by a read-out.
  Owned event(OpenEventW(EVENT_ALL_ACCESS, FALSE, WYS_LOG_READEVENT_NAME));
  DWORD woke = WAIT_FAILED;
  std::thread waiter([&] { woke = WaitForSingleObject(event, 20000); });
  ASSERT_TRUE(WaitersReach(event, 1));
  ASSERT_TRUE(LogReadEntries(reinterpret_cast<BYTE*>(out.data()), 260, &bytes));
  waiter.join();
  EXPECT_EQ(woke, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // pulsed, not left set
}

TEST_F(LogTest, InitEmptiesALogMemoryThatReadersKeptOpen) {
  ASSERT_TRUE(LogInit());
  ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, u"before"));
  WysLogReader reader;
  ASSERT_TRUE(reader.Open());
  // Start-up again (the service restarted) while a reader holds the objects.
  ASSERT_TRUE(LogInit());
  std::vector<WysLogLine> lines;
  DWORD next = 0;
  ASSERT_TRUE(reader.ReadAll(&lines, &next));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Unstamped(lines[0].text), u"Log Initialized");
  EXPECT_EQ(next, 1u);
}

TEST_F(LogTest, ObjectsSquattedByAnotherProgramLeaveNoLog) {
  struct Case {
    const char* what;
    bool takesMutexName;
    std::function<HANDLE()> squat;
  };
  const Case cases[] = {
      {"log memory smaller than the ring", false,
       [] { return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, WYS_LOG_MEMORY_NAME); }},
      {"read-only log memory", false,
       [] { return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 65536, WYS_LOG_MEMORY_NAME); }},
      {"an event under the mutex's name", true, [] { return CreateEventW(nullptr, TRUE, FALSE, WYS_LOG_MUTEX_NAME); }},
      {"a mutex under the event's name", false, [] { return CreateMutexW(nullptr, FALSE, WYS_LOG_READEVENT_NAME); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned squat(c.squat());
    ASSERT_NE(squat.get(), nullptr);
    EXPECT_FALSE(LogInit());
    EXPECT_FALSE(LogIsOpen());
    EXPECT_FALSE(LogWriteEntry(WYS_LOG_FLAG_SHOW, u"skipped"));
    // Nothing of ours is left behind to keep the names taken.
    if (!c.takesMutexName) {
      EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, WYS_LOG_MUTEX_NAME), nullptr);
    }
  }
  // Once the names are free the log can be made.
  EXPECT_TRUE(LogInit());
}
