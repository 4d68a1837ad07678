// The bytes of the log memory as other programs read them: header words, entry offsets,
// the mapping's size and the names of the shared objects.
#include <cstring>

#include "log_test_support.h"
#include "plat/byteorder.h"

using namespace logtest;

static_assert(sizeof(WYS_LogEntry) == 260);
static_assert(sizeof(WYS_LogRing) == 12 + 252 * 260);
static_assert(offsetof(WYS_LogRing, Entries[251]) == 12 + 251 * 260);
static_assert(WYS_LOG_RING_SIZE == 65532);

namespace {

DWORD WordAt(const BYTE* base, size_t offset) { return plat::LoadLe32(base + offset); }

std::u16string TextAt(const BYTE* base, size_t offset) {
  std::u16string s;
  for (size_t i = 0; i < 128; i++) {
    char16_t c = plat::LoadLe16(base + offset + 2 * i);
    if (!c) break;
    s += c;
  }
  return s;
}

}  // namespace

TEST_F(LogTest, FreshLogBytesFollowTheLayout) {
  ASSERT_TRUE(LogInit());
  ASSERT_TRUE(LogWriteEntry(WYS_LOG_FLAG_SHOW | WYS_LOG_FLAG_POPUP, u"second"));

  Owned mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, u"WYS_LOG_MEMORY"));
  ASSERT_NE(mapping.get(), nullptr);
  // The mapping has the log size at start-up, and no more.
  void* whole = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 65536);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 65537), nullptr);

  const BYTE* b = static_cast<const BYTE*>(whole);
  EXPECT_EQ(WordAt(b, 0), 12u);
  EXPECT_EQ(WordAt(b, 4), 0u);  // oldest
  EXPECT_EQ(WordAt(b, 8), 1u);  // newest
  EXPECT_EQ(WordAt(b, 12), 1u);
  EXPECT_EQ(Unstamped(TextAt(b, 16)), u"Log Initialized");
  EXPECT_TRUE(IsStamped(TextAt(b, 16)));
  EXPECT_EQ(WordAt(b, 12 + 260), 3u);
  EXPECT_EQ(TextAt(b, 12 + 260 + 4), u"second");
  // Untouched slots and the bytes beyond the ring are zero.
  for (size_t off = 12 + 2 * 260; off < 65536; off += 4) ASSERT_EQ(WordAt(b, off), 0u) << off;
  UnmapViewOfFile(whole);

  // The other two objects exist under their names.
  Owned mutex(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"WYS_LOG_MUTEX"));
  Owned event(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"WYS_LOG_READEVENT"));
  EXPECT_NE(mutex.get(), nullptr);
  EXPECT_NE(event.get(), nullptr);
}

TEST_F(LogTest, CloseRemovesTheObjects) {
  ASSERT_TRUE(LogInit());
  LogClose();
  EXPECT_FALSE(LogIsOpen());
  SetLastError(0);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"WYS_LOG_MEMORY"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"WYS_LOG_MUTEX"), nullptr);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"WYS_LOG_READEVENT"), nullptr);
}
