// What an open costs the service's process: only the pages of its pools that its calls
// used, and no private copy of a slot once its requests are over.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "shim_fixture.h"

namespace {

using namespace shimtest;

class ShimHostMemoryTest : public ShimTest {};

const DWORD kPage = DWORD(::sysconf(_SC_PAGESIZE));
const long kPageKb = long(kPage / 1024);

// The file behind this process's mapping that starts at `start` (from /proc/self/maps).
std::string mappedFile(const void* start) {
  char head[32];
  std::snprintf(head, sizeof head, "%lx-", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(start)));
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.compare(0, std::strlen(head), head) == 0) {
      size_t slash = line.find('/');
      return slash == std::string::npos ? std::string() : line.substr(slash);
    }
  return {};
}

// Resident kilobytes of process `pid`'s mappings of `file`; -1 when it maps none.
long residentKb(pid_t pid, const std::string& file) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  bool in = false, found = false;
  long kb = 0;
  while (std::getline(smaps, line)) {
    const size_t dash = line.find('-');
    if (dash != std::string::npos && dash < line.find(' ') && std::isxdigit(static_cast<unsigned char>(line[0]))) {
      const size_t slash = line.find('/');
      in = slash != std::string::npos && line.substr(slash) == file;
      found = found || in;
    } else if (in && line.compare(0, 4, "Rss:") == 0) {
      kb += std::atol(line.c_str() + 4);
    }
  }
  return found ? kb : -1;
}

bool echo(HANDLE h, DWORD length) {
  std::vector<BYTE> in(length, 0x33), out(length);
  Call call;
  if (!Accepted(h, IOCTL_SHT_ECHO, in.data(), length, out.data(), length, call)) return false;
  DWORD bytes = 0;
  return CEGetOverlappedResult(h, &call.ov, &bytes, FALSE) && bytes == length && out[length - 1] == (0x33 ^ 0x5A);
}

TEST_F(ShimHostMemoryTest, AnOpenKeepsInTheHostOnlyThePagesOfItsSlotPoolThatItsCallsUsed) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  PoolView pool(h);
  ASSERT_TRUE(pool.ok());
  const std::string file = mappedFile(pool.buffers());
  ASSERT_FALSE(file.empty());
  const pid_t host = host_.pid();

  // Calls one after the other use one slot (the one the last call gave back). A slot is
  // 40960 bytes, ten pages of 4096.
  struct Step {
    DWORD length;
    long residentKb;  // of the slot pool in the host after the call
  } steps[] = {
      {24, kPageKb},                                  // the first page of the slot
      {24, kPageKb},                                  // the same again
      {3 * kPage, 3 * kPageKb},                       // three pages of it
      {100, 3 * kPageKb},                             // within them
      {SHIM_MAX_TRANSFER, SHIM_MAX_TRANSFER / 1024},  // the whole slot
      {24, SHIM_MAX_TRANSFER / 1024},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(echo(h, s.length)) << s.length;
    EXPECT_EQ(residentKb(host, file), s.residentKb) << "after a call of " << s.length << " bytes";
  }
  EXPECT_TRUE(CECloseHandle(h));
  EXPECT_EQ(residentKb(host, file), -1) << "the host let the pool go with the open";
}

TEST_F(ShimHostMemoryTest, PrivateCopiesOfSlotsFollowTheRequestsInFlightNotTheOpens) {
  constexpr int kOpens = 12;
  std::vector<HANDLE> opens;
  std::vector<std::unique_ptr<Call>> calls;
  for (int i = 0; i < kOpens; ++i) {
    HANDLE h = OpenShim();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    opens.push_back(h);
    DWORD tag = DWORD(i);
    DWORD answer = 0;
    calls.push_back(std::make_unique<Call>());
    ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND, &tag, sizeof tag, &answer, sizeof answer, *calls.back()));
  }
  ShtStats held = Stats();
  EXPECT_EQ(held.heldRecords, DWORD(kOpens));
  EXPECT_GE(held.slotCopies, DWORD(kOpens)) << "each request in flight has its copy";

  EXPECT_EQ(Release(0), DWORD(kOpens));
  for (int i = 0; i < kOpens; ++i) {
    DWORD bytes = 0;
    EXPECT_TRUE(CEGetOverlappedResult(opens[i], &calls[i]->ov, &bytes, TRUE)) << i;
  }
  // Idle opens after their requests: the copies went back, all but the few kept for the
  // next requests.
  ShtStats idle = Stats();
  EXPECT_EQ(idle.heldRecords, 0u);
  EXPECT_LE(idle.slotCopies, 8u);
  for (int round = 0; round < 3; ++round)
    for (HANDLE h : opens) ASSERT_TRUE(echo(h, 100));
  EXPECT_LE(Stats().slotCopies, 8u) << "calls one after the other share the copies";
  for (HANDLE h : opens) EXPECT_TRUE(CECloseHandle(h));
  EXPECT_LE(Stats().slotCopies, 8u);
}

}  // namespace
