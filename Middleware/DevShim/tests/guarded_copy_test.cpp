// The shim's guarded copy (a caller's buffer is checked by copying it) and the touch that
// maps one page of a shared view for writing.
#include "guarded_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "plat/mapping.h"

namespace {

using devshim::GuardedCopy;
using devshim::GuardedTouchForWrite;

const size_t kPage = size_t(::sysconf(_SC_PAGESIZE));

// Three pages: readable and writable, read-only, no access; and a shared file mapping of two
// pages over a file of one page, whose second page raises SIGBUS when touched.
class GuardedCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pages_ = static_cast<BYTE*>(::mmap(nullptr, 3 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages_, MAP_FAILED);
    // Filled while the page is still writable: after the mprotect below, this memset would fault.
    std::memset(pages_ + kPage, 0x33, kPage);
    ASSERT_EQ(::mprotect(pages_ + kPage, kPage, PROT_READ), 0);
    ASSERT_EQ(::mprotect(pages_ + 2 * kPage, kPage, PROT_NONE), 0);
    fd_ = ::memfd_create("guarded-copy-test", 0);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(::ftruncate(fd_, off_t(kPage)), 0);
    // mmap accepts a length past the end of the file. The fault comes only when the second page is
    // accessed, so this succeeds and pastEnd() is a mapped address with nothing behind it.
    file_ = static_cast<BYTE*>(::mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
    ASSERT_NE(file_, MAP_FAILED);
  }
  // GoogleTest also runs this after a failed assertion in SetUp, so each resource is checked
  // first. Null and -1 mean it was never reached, MAP_FAILED that the mapping was refused.
  void TearDown() override {
    if (pages_ && pages_ != MAP_FAILED) ::munmap(pages_, 3 * kPage);
    if (file_ && file_ != MAP_FAILED) ::munmap(file_, 2 * kPage);
    if (fd_ >= 0) ::close(fd_);
  }
  BYTE* writable() const { return pages_; }
  BYTE* readOnly() const { return pages_ + kPage; }
  BYTE* noAccess() const { return pages_ + 2 * kPage; }
  BYTE* pastEnd() const { return file_ + kPage; }

  BYTE* pages_ = nullptr;
  BYTE* file_ = nullptr;
  int fd_ = -1;
};

TEST_F(GuardedCopyTest, CopiesWhatCanBeCopiedAndReportsTheRestWithoutFaulting) {
  // Starts as 0x22 so that bytes from the read-only page, 0x33, can be told apart from its own.
  std::vector<BYTE> mine(2 * kPage, 0x22);
  struct Case {
    const char* why;
    void* to;
    const void* from;
    size_t length;
    // The expected return value. It is false even when part of the range is accessible: in the
    // cases starting at kPage - 8, 8 of the 16 bytes are. A length of 0 succeeds even with null
    // pointers.
    bool copies;
  } cases[] = {
      {"between readable and writable memory", writable(), mine.data(), 64, true},
      {"out of a read-only page", mine.data(), readOnly(), 64, true},
      {"nothing", nullptr, nullptr, 0, true},
      {"out of a page without access", mine.data(), noAccess(), 4, false},
      {"out of a range that runs into a page without access", mine.data(), readOnly() + kPage - 8, 16, false},
      {"into a read-only page", readOnly(), mine.data(), 4, false},
      {"into a range that runs into a read-only page", writable() + kPage - 8, mine.data(), 16, false},
      {"into a page without access", noAccess(), mine.data(), 4, false},
      {"out of NULL", mine.data(), nullptr, 4, false},
      {"into NULL", nullptr, mine.data(), 4, false},
      {"out of a low address nothing is mapped at", mine.data(), reinterpret_cast<void*>(0x10), 4, false},
      {"out of a file mapping past its file's end", mine.data(), pastEnd(), 4, false},
      {"into a file mapping past its file's end", pastEnd(), mine.data(), 4, false},
      {"out of a range that wraps around", mine.data(), reinterpret_cast<void*>(~uintptr_t(0) - 2), 8, false},
  };
  // Twice: the second round meets the handlers installed.
  for (int round = 0; round < 2; ++round)
    for (auto& c : cases) EXPECT_EQ(GuardedCopy(c.to, c.from, c.length), c.copies) << c.why << ", round " << round;
  EXPECT_EQ(mine[63], 0x33) << "the read-only page was copied";
  // Shows that the second round copied too. In round 0 writable() receives 0x22 before mine
  // receives 0x33 from the read-only page; in round 1 the first case passes that 0x33 on.
  EXPECT_EQ(writable()[63], 0x33) << "and then copied on";
}

TEST_F(GuardedCopyTest, LivesBesideTheGuardOfCopiesThroughViews) {
  BYTE byte = 0;
  // Either guard may be installed first; each ends only its own copies.
  EXPECT_FALSE(GuardedCopy(&byte, pastEnd(), 1));
  EXPECT_FALSE(CopyViewBytes(&byte, pastEnd(), 1));
  EXPECT_FALSE(GuardedCopy(&byte, pastEnd(), 1));
  // A page without access raises SIGSEGV, not the SIGBUS of the file mapping, so both signals are
  // tried after the other guard has run.
  EXPECT_FALSE(GuardedCopy(&byte, noAccess(), 1));
  EXPECT_FALSE(CopyViewBytes(&byte, pastEnd(), 1));
  // The first page lies within the file, so a valid copy must still work after all the refused
  // ones.
  file_[0] = 7;
  EXPECT_TRUE(GuardedCopy(&byte, file_, 1));
  EXPECT_EQ(byte, 7);
}

// Resident kilobytes of the mapping that starts at `start`, from /proc/self/smaps.
long residentKb(const void* start) {
  char head[32];
  // The trailing dash makes the whole start address match, not just a prefix of a longer one.
  std::snprintf(head, sizeof head, "%lx-", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(start)));
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool in = false;
  while (std::getline(smaps, line)) {
    // Only a mapping's header line has a hex digit first and a dash before its first colon, as in
    // "7f00-7f01 r--p 0 00:01". Each header sets the flag anew, so the Rss of a later mapping is
    // not taken for this one.
    if (line.find('-') != std::string::npos && line.find(':') > line.find('-') && std::isxdigit(line[0]))
      in = line.compare(0, std::strlen(head), head) == 0;
    if (in && line.compare(0, 4, "Rss:") == 0) return std::atol(line.c_str() + 4);
  }
  // Differs from 0, which means mapped but with no page resident.
  return -1;
}

TEST_F(GuardedCopyTest, ATouchMapsOnePageForWritingAndChangesNothing) {
  // A file whose every page exists, as a pool's store does.
  const size_t size = 32 * kPage;
  int fd = ::memfd_create("guarded-touch-test", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
  // Filling the file through a second mapping creates its pages while leaving view with none
  // resident.
  auto* writer = static_cast<BYTE*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(writer, MAP_FAILED);
  for (size_t i = 0; i < size; ++i) writer[i] = BYTE(i * 13);
  auto* view = static_cast<BYTE*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(view, MAP_FAILED);
  EXPECT_EQ(residentKb(view), 0);
  ASSERT_TRUE(GuardedTouchForWrite(view + 5 * kPage + 17));
  // On Linux a read fault may also map neighbouring pages that are already cached, while a write
  // fault maps just its own. With 4096-byte pages this expects 4.
  EXPECT_EQ(residentKb(view), long(kPage / 1024)) << "one page, not its neighbours";
  BYTE copy[64];
  ASSERT_TRUE(GuardedCopy(copy, view + 5 * kPage, sizeof copy));
  // The touched byte, at offset 17 of the page, is among the 64 compared. With 4096-byte pages it
  // must still be 17 * 13 = 221.
  for (size_t i = 0; i < sizeof copy; ++i) ASSERT_EQ(copy[i], BYTE((5 * kPage + i) * 13)) << i;
  EXPECT_EQ(residentKb(view), long(kPage / 1024));
  EXPECT_FALSE(GuardedTouchForWrite(pastEnd()));
  // Being readable is not enough: the touch must fail where a write would.
  EXPECT_FALSE(GuardedTouchForWrite(readOnly()));
  EXPECT_FALSE(GuardedTouchForWrite(nullptr));
  ::munmap(view, size);
  ::munmap(writer, size);
  ::close(fd);
}

}  // namespace
