// Share modes between opens of the same file, in one process and across processes.
#include <chrono>
#include <thread>
#include <vector>

#include "files_fixture.h"

namespace fstest {
namespace {

using ShareTest = FilesTest;

constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;
constexpr DWORD SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// One pair of opens, the second tried while the first is still held. For example, in {W, SR, R,
// SR, false} the first open shares reading, which the second wants, but the second does not share
// the writing the first already has, so it fails. The rows with access 0 show that an open asking
// for neither reading nor writing conflicts with nothing, even with share 0 on either side.
struct ShareCase {
  DWORD access1, share1, access2, share2;
  bool secondOpens;
};

// The rules: the second open's access must be shared by the first, and the first open's
// access must be shared by the second.
const ShareCase kShareCases[] = {
    {R, SR, R, SR, true},      {R, SR, W, SRW, false},   {R, 0, R, SRW, false},
    {W, SR, R, SRW, true},     {W, SR, R, SR, false},    {W, SRW, W, SRW, true},
    {RW, SRW, RW, SRW, true},  {RW, SW, R, SRW, false},  {RW, SR, R, SRW, true},
    {RW, SR, RW, SRW, false},  {RW, SRW, R, SR, false},  {R, SRW, RW, SR, true},
    {0, 0, RW, SRW, true},     {RW, 0, 0, 0, true},
};

// Opens path with the given access and share and reports the result as an exit code:
// 0 when it opened, else the last error.
KV_CHILD(try_open) {
  // Arguments arrive as text: the path in UTF-8, access and share as decimal numbers, which is the
  // base std::stoul assumes.
  HANDLE h = CreateFileW(plat::ToUtf16(args.at(0)).c_str(), std::stoul(args.at(1)), std::stoul(args.at(2)), nullptr,
                         OPEN_EXISTING, 0, nullptr);
  // The error doubles as the exit code, which works for the expected ERROR_SHARING_VIOLATION
  // because its value, 32, fits in the eight bits a POSIX exit status keeps.
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  CloseHandle(h);
  return 0;
}

// Holds path open without sharing until told to go (or killed), after saying it holds it.
KV_CHILD(hold_open) {
  HANDLE h = CreateFileW(plat::ToUtf16(args.at(0)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return 100;
  // The marker is created only after the file is held, so whoever sees \ready can rely on the hold
  // being in place.
  HANDLE ready = CreateFileW(u"\\ready", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  CloseHandle(ready);
  // The limit lets a child whose parent never creates \go end by itself. It is longer than the 30
  // seconds waitForEntry allows the parent.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (GetFileAttributesW(u"\\go") == INVALID_FILE_ATTRIBUTES && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The held handle is deliberately still open here: AProcessThatLeavesReleasesItsOpens checks
  // that leaving the process releases it.
  return 0;
}

// Takes the file without sharing many times over; while it holds it, it puts a marker that
// must not exist yet. Exit code 1 when two holders ever overlapped.
KV_CHILD(contend) {
  int held = 0;
  // Refused attempts count towards the 200, so a child may finish with fewer than 40 holds and
  // still return 0.
  for (int i = 0; i < 200 && held < 40; ++i) {
    HANDLE h = CreateFileW(u"\\contended.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // Losing the race is expected and simply retried; another error ends the child with its own
      // code, so it is not mistaken for an overlap.
      if (GetLastError() != ERROR_SHARING_VIOLATION) return 2;
      continue;
    }
    ++held;
    // CREATE_NEW fails when the marker exists, which here means that another process is between
    // its open and its close of the contended file.
    HANDLE marker = CreateFileW(u"\\holder", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (marker == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(marker);
    // The marker must be gone before the contended file is closed; otherwise the next holder could
    // find it and report an overlap that never happened.
    if (!DeleteFileW(u"\\holder")) return 3;
    CloseHandle(h);
  }
  return 0;
}

// Polls until the entry exists and gives up after 30 seconds, so a child that failed to start its
// work fails the test instead of hanging it.
bool waitForEntry(LPCWSTR path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(ShareTest, SecondOpenInTheSameProcessFollowsTheRules) {
  put("f.txt", "data");
  for (const auto& c : kShareCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2);
    HANDLE first = open(u"\\f.txt", c.access1, c.share1, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // The other spelling checks that share modes belong to the file and not to the name it was
    // opened by.
    HANDLE second = open(u"\\F.TXT", c.access2, c.share2, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
    if (second == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    } else {
      CloseHandle(second);
    }
    CloseHandle(first);
  }
  // Closing releases everything.
  HANDLE a = open(u"\\f.txt", RW, 0, OPEN_EXISTING);
  // Both opens share nothing, so the second can succeed only if closing the first removed its
  // hold.
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  CloseHandle(a);
  HANDLE b = open(u"\\f.txt", RW, 0, OPEN_EXISTING);
  EXPECT_NE(b, INVALID_HANDLE_VALUE);
  CloseHandle(b);
}

TEST_F(ShareTest, ConflictingOpenNeverTruncates) {
  put("f.txt", "data");
  HANDLE first = open(u"\\f.txt", R, SR, OPEN_EXISTING);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // Each of these dispositions empties the file when it succeeds, so the share check has to come
  // before the truncation; the content is compared once the first handle is closed.
  for (DWORD d : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(open(u"\\f.txt", W, SRW, d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  CloseHandle(first);
  EXPECT_EQ(get("f.txt"), "data");
}

TEST_F(ShareTest, DeleteAndRenameNeedShareDelete) {
  put("f.txt", "data");
  HANDLE h = open(u"\\f.txt", R, SRW, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileW(u"\\f.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileW(u"\\f.txt", u"\\g.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // _wremove returns 0 on success, so any other value is the expected refusal.
  EXPECT_FALSE(_wremove(u"\\f.txt") == 0);
  CloseHandle(h);
  EXPECT_TRUE(fs::exists(host("f.txt")));

  h = open(u"\\f.txt", R, SRW | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // With FILE_SHARE_DELETE both calls go through while h is open, and the delete uses the file's
  // new name. That the file is gone is only checked after h is closed.
  EXPECT_TRUE(MoveFileW(u"\\f.txt", u"\\g.txt"));
  EXPECT_TRUE(DeleteFileW(u"\\g.txt"));
  CloseHandle(h);
  EXPECT_FALSE(fs::exists(host("g.txt")));
}

TEST_F(ShareTest, OpensInAnotherProcessFollowTheSameRules) {
  put("Shared.txt", "data");
  for (const auto& c : kShareCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2);
    HANDLE first = open(u"\\shared.txt", c.access1, c.share1, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // Numbers are passed in decimal to suit try_open, and the path in another case to show that
    // the processes agree on the file and not on its spelling.
    int rc = kvtest::RunChild("try_open", {"\\SHARED.TXT", std::to_string(c.access2), std::to_string(c.share2)});
    EXPECT_EQ(rc, c.secondOpens ? 0 : ERROR_SHARING_VIOLATION);
    CloseHandle(first);
  }
}

TEST_F(ShareTest, AProcessThatDiesReleasesItsOpens) {
  put("held.txt", "data");
  kvtest::Child child = kvtest::StartChild("hold_open", {"\\held.txt"});
  // Without this wait the opens below could run before the child holds the file, and succeed.
  ASSERT_TRUE(waitForEntry(u"\\ready"));
  EXPECT_EQ(open(u"\\held.txt", R, SRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileW(u"\\held.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // Signal 9 cannot be caught, so the child runs no cleanup of its own. The open that follows does
  // not retry, so the hold must already be gone by then.
  child.kill(9);
  HANDLE h = open(u"\\held.txt", RW, 0, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(ShareTest, AProcessThatLeavesReleasesItsOpens) {
  put("held.txt", "data");
  kvtest::Child child = kvtest::StartChild("hold_open", {"\\held.txt"});
  ASSERT_TRUE(waitForEntry(u"\\ready"));
  EXPECT_EQ(open(u"\\held.txt", R, SRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // Creating \go ends the child's loop. The file is opened again only after wait(), since the
  // child keeps its hold until it exits.
  HANDLE go = open(u"\\go", W, 0, CREATE_NEW);
  CloseHandle(go);
  EXPECT_EQ(child.wait(), 0);
  HANDLE h = open(u"\\held.txt", RW, 0, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(ShareTest, ProcessesRacingForAFileNeverBothGetIt) {
  put("contended.txt", "data");
  std::vector<kvtest::Child> children;
  // All four are started before the first is waited for; waiting inside this loop would run them
  // one after another with no race.
  for (int i = 0; i < 4; ++i) children.push_back(kvtest::StartChild("contend"));
  for (auto& c : children) EXPECT_EQ(c.wait(), 0);
}

}  // namespace
}  // namespace fstest
