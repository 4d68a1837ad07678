// IsBadReadPtr / IsBadWritePtr / IsBadStringPtrW / CopyReadableBytes(ProbingWritable)
// against mappings of known protection.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "plat/memprobe.h"

namespace {

// Five pages: read-write, inaccessible, read-only, not mapped at all, read-write.
class ProbePages : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 5 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    base_ = static_cast<char*>(p);
    // The pattern has to be written while all five pages are still writable; after the next calls
    // a store into the second page would fault. Tests recompute it from the offset to see whether
    // a byte changed.
    for (std::size_t i = 0; i < 5 * page_; ++i) base_[i] = char(i * 7 + 1);
    ASSERT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
    ASSERT_EQ(mprotect(base_ + 2 * page_, page_, PROT_READ), 0);
    // Leaves a real hole, unlike the second page, which stays mapped but without access.
    ASSERT_EQ(munmap(base_ + 3 * page_, page_), 0);
  }
  // One call covers the whole range, as munmap accepts a range with unmapped pages in it.
  void TearDown() override { munmap(base_, 5 * page_); }

  std::size_t page_ = 0;
  char* base_ = nullptr;
};

TEST_F(ProbePages, ReadAndWriteChecks) {
  // Offsets count from base_. The row at page_ - 4 with length 8 has four good bytes and four bad
  // ones. The row across the hole has a readable first and last byte, so testing just the two ends
  // would miss it. A length of 0 is fine even at an inaccessible address.
  struct {
    const char* name;
    std::size_t offset, length;
    bool badRead, badWrite;
  } cases[] = {
      {"inside the writable page", 10, 100, false, false},
      {"the whole writable page", 0, page_, false, false},
      {"runs into the inaccessible page", page_ - 4, 8, true, true},
      {"inside the inaccessible page", page_ + 1, 1, true, true},
      {"inside the read-only page", 2 * page_, page_, false, true},
      {"spans all three", 0, 3 * page_, true, true},
      {"runs into the unmapped page", 2 * page_ + 8, page_, true, true},
      {"inside the unmapped page", 3 * page_ + 8, 8, true, true},
      {"across the unmapped page", 2 * page_, 3 * page_, true, true},
      {"the writable page after the hole", 4 * page_, page_, false, false},
      {"zero length anywhere", page_ + 1, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsBadReadPtr(base_ + c.offset, c.length), c.badRead ? TRUE : FALSE);
    EXPECT_EQ(IsBadWritePtr(base_ + c.offset, c.length), c.badWrite ? TRUE : FALSE);
    // The checked copy refuses exactly what the read check refuses, and copies the rest.
    std::vector<char> copy(c.length + 1, 0);
    EXPECT_EQ(CopyReadableBytes(copy.data(), base_ + c.offset, c.length), c.badRead ? FALSE : TRUE);
    // Reading the range here is allowed only when the row says it is readable; otherwise the test
    // itself would fault.
    if (!c.badRead) {
      EXPECT_EQ(std::memcmp(copy.data(), base_ + c.offset, c.length), 0);
    }
    // The copy with the output's write check: the range as the output of a readable
    // source, and as source and output at once. The output keeps its bytes.
    const char source[16] = "source";
    std::vector<char> into(sizeof source, 0);
    // The last two arguments are merely probed: the data goes to into, and the probed range
    // decides whether the call succeeds.
    EXPECT_EQ(CopyReadableBytesProbingWritable(into.data(), source, sizeof source, base_ + c.offset, c.length),
              c.badWrite ? FALSE : TRUE);
    if (!c.badWrite) {
      EXPECT_EQ(std::memcmp(into.data(), source, sizeof source), 0);
    }
    EXPECT_EQ(CopyReadableBytesProbingWritable(copy.data(), base_ + c.offset, c.length, base_ + c.offset, c.length),
              c.badRead || c.badWrite ? FALSE : TRUE);
    // The write checks must leave the contents alone, so the pattern from SetUp still has to
    // match, counted from the start of the mapping.
    if (!c.badWrite) {
      for (std::size_t i = 0; i < c.length; ++i) ASSERT_EQ(base_[c.offset + i], char((c.offset + i) * 7 + 1)) << i;
    }
  }
}

TEST_F(ProbePages, StringChecks) {
  // Eight bytes hold four two-byte units, so text[4] would be the first unit in the inaccessible
  // page.
  auto* text = reinterpret_cast<WCHAR*>(base_ + page_ - 8);  // four units before the gap
  text[0] = u'a';
  text[1] = u'b';
  text[2] = u'c';
  text[3] = 0;
  EXPECT_FALSE(IsBadStringPtrW(text, 100)) << "the NUL comes before the gap";
  text[3] = u'd';
  EXPECT_TRUE(IsBadStringPtrW(text, 100)) << "runs into the gap without a NUL";
  EXPECT_FALSE(IsBadStringPtrW(text, 4)) << "the limit comes before the gap";
  // One more than the limit above: the fifth unit lies in the gap and no NUL comes before it.
  EXPECT_TRUE(IsBadStringPtrW(text, 5));
  EXPECT_TRUE(IsBadStringPtrW(reinterpret_cast<WCHAR*>(base_ + page_), 1));
  // A unit that straddles the edge of a readable page.
  auto* straddling = reinterpret_cast<WCHAR*>(base_ + page_ - 1);
  EXPECT_TRUE(IsBadStringPtrW(straddling, 1));
  EXPECT_FALSE(IsBadStringPtrW(reinterpret_cast<WCHAR*>(base_ + 2 * page_), 1)) << "read-only memory reads";
}

TEST(BadPointers, OrdinaryMemoryAndEdgeCases) {
  int onStack[4] = {};
  // Large enough to span many pages of the usual 4096 bytes.
  std::vector<char> onHeap(100000);
  static const char kReadOnly[] = "constant";
  EXPECT_FALSE(IsBadReadPtr(onStack, sizeof onStack));
  EXPECT_FALSE(IsBadWritePtr(onStack, sizeof onStack));
  EXPECT_FALSE(IsBadReadPtr(onHeap.data(), onHeap.size()));
  EXPECT_FALSE(IsBadWritePtr(onHeap.data(), onHeap.size()));
  EXPECT_FALSE(IsBadReadPtr(kReadOnly, sizeof kReadOnly));
  // The array is static and const, so it lives in read-only memory; the cast just satisfies the
  // parameter type.
  EXPECT_TRUE(IsBadWritePtr(const_cast<char*>(kReadOnly), sizeof kReadOnly));
  // The limit of 1000 goes far beyond the literal, so the check has to stop at the NUL.
  EXPECT_FALSE(IsBadStringPtrW(u"literal", 1000));

  EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
  EXPECT_TRUE(IsBadWritePtr(nullptr, 1));
  // With a length of 0 no byte is touched, so even null is not bad.
  EXPECT_FALSE(IsBadReadPtr(nullptr, 0));
  EXPECT_TRUE(IsBadStringPtrW(nullptr, 1));
  EXPECT_FALSE(IsBadStringPtrW(nullptr, 0));
  EXPECT_TRUE(IsBadReadPtr(reinterpret_cast<void*>(0x10), 4)) << "the zero page is never mapped";
  // Eleven bytes remain up to the top of the address space. Adding 100 wraps the end round to
  // address 89, below the start, which a plain comparison of ends would let through.
  auto* nearTop = reinterpret_cast<void*>(UINTPTR_MAX - 10);
  EXPECT_TRUE(IsBadReadPtr(nearTop, 100)) << "a range that wraps around";
  EXPECT_TRUE(IsBadWritePtr(nearTop, 100));

  char to[100];
  EXPECT_FALSE(CopyReadableBytes(to, nullptr, 1));
  EXPECT_TRUE(CopyReadableBytes(to, nullptr, 0));
  EXPECT_FALSE(CopyReadableBytes(to, reinterpret_cast<void*>(0x10), 4));
  EXPECT_FALSE(CopyReadableBytes(to, nearTop, 100));
  EXPECT_TRUE(CopyReadableBytes(to, kReadOnly, sizeof kReadOnly));
  // The copy took sizeof bytes, NUL included, so it can be read as a string.
  EXPECT_STREQ(to, kReadOnly);
}

}  // namespace
