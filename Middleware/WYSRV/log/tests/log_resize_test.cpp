// The log size of API functions 50 and 52: limits, statuses, the entries carried into the
// re-created log, and the mapping's size.
#include <vector>

#include "log_test_support.h"
#include "wys/service_codes.h"

using namespace logtest;

namespace {

std::u16string Line(int i) { return U("line " + std::to_string(i)); }

DWORD SetSize(DWORD size) { return LogSetSize(&size, sizeof size); }

// Whether the log memory maps with `size` bytes through a handle opened by name.
bool MapsWith(DWORD size) {
  Owned mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, WYS_LOG_MEMORY_NAME));
  if (!mapping.get()) return false;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
  if (view) UnmapViewOfFile(view);
  return view != nullptr;
}

}  // namespace

TEST_F(LogTest, SetSizeAnswersThePartsStatuses) {
  ASSERT_TRUE(LogInit());
  struct Case {
    DWORD size;
    DWORD status;
    DWORD sizeAfter;
  };
  // Applied in order: each row starts from the size the rows before left.
  const Case cases[] = {
      {65535, WYS_ERROR_LOG_SIZE_TOO_SMALL, 65536},
      {65536, WYS_SUCCESS, 65536},  // equal is accepted
      {524289, WYS_ERROR_LOG_SIZE_TOO_BIG, 65536},
      {0xFFFFFFFF, WYS_ERROR_LOG_SIZE_TOO_BIG, 65536},
      {131072, WYS_SUCCESS, 131072},
      {100000, WYS_ERROR_LOG_SIZE_TOO_SMALL, 131072},
      {524288, WYS_SUCCESS, 524288},
      {131072, WYS_ERROR_LOG_SIZE_TOO_SMALL, 524288},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(SetSize(c.size), c.status);
    EXPECT_EQ(LogGetSize(), c.sizeAfter);
  }

  // The size arrives as the request's data: four bytes, little-endian, not aligned.
  BYTE data[5] = {0xEE, 0x00, 0x00, 0x08, 0x00};  // 0x00080000 at offset 1
  EXPECT_EQ(LogSetSize(data + 1, 4), WYS_SUCCESS);
  EXPECT_EQ(LogSetSize(data + 1, 3), WYS_STATUS_INVALID_INPUT);
  EXPECT_EQ(LogSetSize(nullptr, 4), WYS_STATUS_INVALID_INPUT);

  // Start-up brings the size back to 65536.
  ASSERT_TRUE(LogInit());
  EXPECT_EQ(LogGetSize(), WYS_LOG_DEFAULT_SIZE);
}

TEST_F(LogTest, ResizeKeepsTheEntriesInOrderAndMarksTheRestart) {
  ASSERT_TRUE(LogInit());
  for (int i = 1; i <= 5; i++) ASSERT_TRUE(LogWriteEntry(i == 3 ? WYS_LOG_FLAG_POPUP : WYS_LOG_FLAG_SHOW, Line(i).c_str()));
  ASSERT_EQ(SetSize(131072), WYS_SUCCESS);

  auto lines = ReadLog();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(Unstamped(lines[0].text), u"Log Initialized");
  for (int i = 1; i <= 5; i++) EXPECT_EQ(lines[i].text, Line(i));
  EXPECT_EQ(lines[3].flags, WYS_LOG_FLAG_POPUP);
  EXPECT_EQ(Unstamped(lines[6].text), u"Log Initialized");
  // Nobody else held the log memory: it was made again with the new size.
  EXPECT_TRUE(MapsWith(131072));
}

TEST_F(LogTest, ResizeOfAFullWrappedRingKeepsTheNewest) {
  ASSERT_TRUE(LogInit());
  for (int i = 1; i <= 400; i++) ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, Line(i).c_str()));
  ASSERT_EQ(SetSize(524288), WYS_SUCCESS);
  auto lines = ReadLog();
  ASSERT_EQ(lines.size(), 252u);
  // 252 saved (149..400) plus the restart line: the oldest saved one made room.
  EXPECT_EQ(lines.front().text, Line(150));
  EXPECT_EQ(lines[250].text, Line(400));
  EXPECT_EQ(Unstamped(lines[251].text), u"Log Initialized");
}

TEST_F(LogTest, ResizeWhileAReaderHoldsTheLogMemory) {
  ASSERT_TRUE(LogInit());
  ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, u"kept"));
  WysLogReader reader;
  ASSERT_TRUE(reader.Open());
  ASSERT_EQ(SetSize(262144), WYS_SUCCESS);
  EXPECT_EQ(LogGetSize(), 262144u);
  // The reader's log memory lives on with its first size; the service uses its ring.
  EXPECT_TRUE(MapsWith(65536));
  EXPECT_FALSE(MapsWith(65537));
  ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW, u"written after"));
  std::vector<WysLogLine> lines;
  DWORD next = 0;
  ASSERT_TRUE(reader.ReadAll(&lines, &next));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].text, u"kept");
  EXPECT_EQ(lines[3].text, u"written after");

  // Once the reader lets go, the next resize makes the log memory with its size.
  reader.Close();
  ASSERT_EQ(SetSize(524288), WYS_SUCCESS);
  EXPECT_TRUE(MapsWith(524288));
  EXPECT_EQ(ReadLog().size(), 5u);
}

TEST_F(LogTest, ResizeWithoutALogCreatesIt) {
  ASSERT_EQ(SetSize(131072), WYS_SUCCESS);
  EXPECT_TRUE(LogIsOpen());
  auto lines = ReadLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Unstamped(lines[0].text), u"Log Initialized");
}
