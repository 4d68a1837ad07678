// The client reader: order and positions, wrap-around, and rings whose words another
// process has spoilt (the reader refuses them, the writer restarts them).
#include <vector>

#include "log_test_support.h"

using namespace logtest;

namespace {

std::u16string Line(int i) { return U("line " + std::to_string(i)); }

class ReaderTest : public LogTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LogInit());
    ASSERT_TRUE(reader_.Open()) << GetLastError();
  }
  void TearDown() override {
    reader_.Close();
    LogTest::TearDown();
  }
  std::vector<std::u16string> readNew(DWORD* next) {
    std::vector<WysLogLine> lines;
    EXPECT_TRUE(reader_.ReadNew(next, &lines)) << GetLastError();
    return Texts(lines);
  }
  // Fills slots with "slot N" texts and sets the header.
  void craft(DWORD oldest, DWORD newest) {
    RawRing raw;
    for (DWORD i = 0; i < WYS_LOG_ENTRY_COUNT; i++) raw.setText(i, WYS_LOG_FLAG_SHOW, U("slot " + std::to_string(i)));
    raw->dwHeaderSize = 12;
    raw->dwOldest = oldest;
    raw->dwNewest = newest;
  }
  WysLogReader reader_;
};

using V = std::vector<std::u16string>;

}  // namespace

TEST_F(LogTest, ReaderWithoutTheServicesLogFailsToOpen) {
  WysLogReader reader;
  SetLastError(0);
  EXPECT_FALSE(reader.Open());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(reader.IsOpen());
  std::vector<WysLogLine> lines;
  DWORD next = 0;
  EXPECT_FALSE(reader.ReadAll(&lines, &next));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The reader never creates the log memory: the service's start-up still makes a fresh one.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, WYS_LOG_MEMORY_NAME), nullptr);

  // Objects of the right names but a log memory too small for the ring are not used.
  Owned mutex(CreateMutexW(nullptr, FALSE, WYS_LOG_MUTEX_NAME));
  Owned small(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65531, WYS_LOG_MEMORY_NAME));
  ASSERT_NE(small.get(), nullptr);
  EXPECT_FALSE(reader.Open());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(reader.IsOpen());
}

TEST_F(ReaderTest, ReadsOnFromItsPosition) {
  for (int i = 1; i <= 4; i++) LogWriteEntry(WYS_LOG_FLAG_SHOW, Line(i).c_str());
  std::vector<WysLogLine> all;
  DWORD next = 99;
  ASSERT_TRUE(reader_.ReadAll(&all, &next));
  EXPECT_EQ(all.size(), 5u);
  EXPECT_EQ(next, 5u);

  EXPECT_EQ(readNew(&next), V{});  // up to date
  LogWriteEntry(WYS_LOG_FLAG_SHOW, Line(5).c_str());
  LogWriteEntry(WYS_LOG_FLAG_POPUP, Line(6).c_str());
  EXPECT_EQ(readNew(&next), (V{Line(5), Line(6)}));
  EXPECT_EQ(next, 7u);

  // A cleared ring: the remembered position is past the new newest; reading restarts.
  ASSERT_TRUE(LogClear());
  auto after = readNew(&next);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(Unstamped(after[0]), u"Log Initialized");
  EXPECT_EQ(next, 1u);

  // A position that is no slot at all reads from the oldest.
  DWORD bad = 4000;
  EXPECT_EQ(readNew(&bad).size(), 1u);
  EXPECT_EQ(bad, 1u);
}

// The position the reader handed out still lies in the live range, but the line before it
// is no longer the one read there: the ring was made anew (the log of a service started
// again while readers kept its memory) or a ring's worth of lines or more overran it. The
// read starts at the oldest line instead of skipping what came first.
TEST_F(ReaderTest, APositionWhoseLastLineWasReplacedRestartsAtTheOldest) {
  struct Case {
    const char* what;
    bool madeAnew;
    int written;   // lines written after the reader's read (and after the new start)
    V expected;    // without the time stamps
  };
  auto lines = [](int from, int to) {
    V v;
    for (int i = from; i <= to; i++) v.push_back(U("later " + std::to_string(i)));
    return v;
  };
  V anew{u"Log Initialized"};
  for (auto& l : lines(1, 6)) anew.push_back(l);
  const Case cases[] = {
      {"a few lines written since", false, 3, lines(1, 3)},
      {"the ring made anew past the position", true, 6, anew},
      {"exactly a ring's worth written since", false, 252, lines(1, 252)},
      {"more than a ring's worth written since", false, 300, lines(49, 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(LogClear());
    for (int i = 1; i <= 4; i++) LogWriteEntry(WYS_LOG_FLAG_SHOW, Line(i).c_str());
    std::vector<WysLogLine> all;
    DWORD next = 0;
    ASSERT_TRUE(reader_.ReadAll(&all, &next));
    ASSERT_EQ(next, 5u);
    if (c.madeAnew) {
      LogClose();
      ASSERT_TRUE(LogInit());
    }
    for (int i = 1; i <= c.written; i++) LogWriteEntry(WYS_LOG_FLAG_SHOW, U("later " + std::to_string(i)).c_str());
    V got = readNew(&next);
    for (auto& l : got) l = IsStamped(l) ? Unstamped(l) : l;
    EXPECT_EQ(got, c.expected);
    DWORD end = 0;
    ASSERT_TRUE(reader_.EndPosition(&end));
    EXPECT_EQ(next, end);
    EXPECT_EQ(readNew(&next), V{}) << "up to date afterwards";
  }
}

TEST_F(ReaderTest, FullRingUpToDateReadsNothing) {
  for (int i = 1; i <= 300; i++) LogWriteEntry(WYS_LOG_FLAG_SHOW, Line(i).c_str());
  std::vector<WysLogLine> all;
  DWORD next = 0;
  ASSERT_TRUE(reader_.ReadAll(&all, &next));
  ASSERT_EQ(all.size(), 252u);
  EXPECT_EQ(all.front().text, Line(49));
  EXPECT_EQ(all.back().text, Line(300));
  EXPECT_EQ(next, reader_.LastOldest());  // a full ring's end is its oldest slot
  EXPECT_EQ(readNew(&next), V{});
  LogWriteEntry(WYS_LOG_FLAG_SHOW, Line(301).c_str());
  EXPECT_EQ(readNew(&next), V{Line(301)});

  DWORD end = 0;
  ASSERT_TRUE(reader_.EndPosition(&end));
  EXPECT_EQ(end, next);
}

TEST_F(ReaderTest, WrapAroundFollowsTheIndexes) {
  craft(250, 1);
  std::vector<WysLogLine> all;
  DWORD next = 0;
  ASSERT_TRUE(reader_.ReadAll(&all, &next));
  EXPECT_EQ(Texts(all), (V{u"slot 250", u"slot 251", u"slot 0", u"slot 1"}));
  EXPECT_EQ(next, 2u);

  struct Case {
    DWORD from;
    V expected;
    DWORD next;
  };
  const Case cases[] = {
      {251, {u"slot 251", u"slot 0", u"slot 1"}, 2},
      {1, {u"slot 1"}, 2},
      {2, {}, 2},                                                    // up to date
      {100, {u"slot 250", u"slot 251", u"slot 0", u"slot 1"}, 2},  // outside: from the oldest
      {249, {u"slot 250", u"slot 251", u"slot 0", u"slot 1"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    DWORD pos = c.from;
    EXPECT_EQ(readNew(&pos), c.expected);
    EXPECT_EQ(pos, c.next);
  }
}

TEST_F(ReaderTest, EmptyRingReadsNothingAndStartsAtSlotZero) {
  craft(WYS_LOG_EMPTY_INDEX, WYS_LOG_EMPTY_INDEX);
  std::vector<WysLogLine> all;
  DWORD next = 77;
  ASSERT_TRUE(reader_.ReadAll(&all, &next));
  EXPECT_TRUE(all.empty());
  EXPECT_EQ(next, 0u);
  LogWriteEntry(WYS_LOG_FLAG_SHOW, u"first");
  EXPECT_EQ(readNew(&next), V{u"first"});
}

TEST_F(ReaderTest, UnterminatedTextsAreCutAt127Units) {
  ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, u"x"));
  {
    RawRing raw;
    for (auto& c : raw->Entries[1].szText) c = u'q';
  }
  std::vector<WysLogLine> all;
  DWORD next = 0;
  ASSERT_TRUE(reader_.ReadAll(&all, &next));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].text, std::u16string(127, u'q'));
}

TEST_F(ReaderTest, SpoiltHeadersAreRefusedByReadersAndRestartedByTheWriter) {
  struct Case {
    const char* what;
    DWORD headerSize, oldest, newest;
  };
  const Case cases[] = {
      {"header size 0", 0, 0, 3},
      {"header size 13", 13, 0, 3},
      {"oldest past the ring", 12, 252, 0},
      {"newest past the ring", 12, 0, 252},
      {"huge indexes", 12, 0x80000000u, 0x7FFFFFFFu},
      {"only oldest empty", 12, WYS_LOG_EMPTY_INDEX, 3},
      {"only newest empty", 12, 3, WYS_LOG_EMPTY_INDEX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(LogClear());
    {
      RawRing raw;
      raw->dwHeaderSize = c.headerSize;
      raw->dwOldest = c.oldest;
      raw->dwNewest = c.newest;
    }
    std::vector<WysLogLine> lines;
    DWORD next = 5;
    SetLastError(0);
    EXPECT_FALSE(reader_.ReadAll(&lines, &next));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_FALSE(reader_.ReadNew(&next, &lines));
    EXPECT_FALSE(reader_.EndPosition(&next));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(next, 5u);

    DWORD repaired = LogGetCounters().Repaired;
    ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, u"after"));
    EXPECT_EQ(LogGetCounters().Repaired, repaired + 1);
    ASSERT_TRUE(reader_.ReadAll(&lines, &next));
    EXPECT_EQ(Texts(lines), V{u"after"});
    EXPECT_EQ(next, 1u);
    RawRing raw;
    EXPECT_EQ(raw->dwHeaderSize, 12u);
  }
}
