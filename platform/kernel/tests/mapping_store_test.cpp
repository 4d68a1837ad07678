// The store behind page-file mappings: reserved whole at creation (a full disk fails the
// create instead of faulting a view later), the creator each mapping records, and copies
// that survive another process shrinking the store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "kernel_fixture.h"
#include "plat/mapping.h"

using namespace ktest;

namespace {

constexpr DWORD kStoreSize = 3 * 65536 + 100;

std::set<std::filesystem::path> backingFiles() {
  std::set<std::filesystem::path> files;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(plat::DeviceRoot() / "run" / "kobj", ec)) files.insert(e.path());
  return files;
}

// The backing file that appeared since `before`, or an empty path.
std::filesystem::path newBackingFile(const std::set<std::filesystem::path>& before) {
  for (auto& p : backingFiles())
    if (!before.count(p)) return p;
  return {};
}

int failReserve(int, uint64_t) { return ENOSPC; }
int failOtherwise(int, uint64_t) { return EIO; }

class MappingStoreTest : public KernelTest {};

TEST_F(MappingStoreTest, EveryBlockOfANewStoreIsReserved) {
  for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"reserved"}) {
    auto before = backingFiles();
    Owned m(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kStoreSize, name));
    ASSERT_TRUE(m.get());
    auto file = newBackingFile(before);
    ASSERT_FALSE(file.empty());
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), kStoreSize);
    EXPECT_GE(uint64_t(st.st_blocks) * 512, uint64_t(kStoreSize)) << "the store is sparse";
  }
}

TEST_F(MappingStoreTest, AStoreThatCannotBeReservedFailsTheCreate) {
  struct Case {
    const char* what;
    plat::ReserveStoreFn step;
    DWORD error;
  } cases[] = {
      {"full disk", failReserve, ERROR_DISK_FULL},
      {"other failure", failOtherwise, ERROR_NOT_ENOUGH_MEMORY},
  };
  for (auto& c : cases) {
    auto before = backingFiles();
    plat::ReserveStoreFn previous = plat::SetMappingReserveStep(c.step);
    SetLastError(0);
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kStoreSize, u"full");
    DWORD error = GetLastError();
    plat::SetMappingReserveStep(previous);
    EXPECT_EQ(m, nullptr) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(backingFiles(), before) << c.what << ": a backing file was left behind";
    // The name was never taken.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"full"), nullptr) << c.what;
  }
  Owned m(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kStoreSize, u"full"));
  EXPECT_TRUE(m.get());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
}

// Creates a named mapping and keeps it until the parent sets "creator_done".
KV_CHILD(mapping_creator) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"creator_done");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"creator_ready");
  HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"created_by_child");
  if (!done || !ready || !m) return 3;
  SetEvent(ready);
  WaitForSingleObject(done, INFINITE);
  return 0;
}

TEST_F(MappingStoreTest, AMappingKnowsTheProcessThatCreatedIt) {
  Owned mine(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"created_here"));
  ASSERT_TRUE(mine.get());
  DWORD pid = 0;
  ASSERT_TRUE(GetFileMappingCreator(mine, &pid));
  EXPECT_EQ(pid, DWORD(::getpid()));

  Owned done(CreateEventW(nullptr, TRUE, FALSE, u"creator_done"));
  Owned ready(CreateEventW(nullptr, TRUE, FALSE, u"creator_ready"));
  kvtest::Child child = kvtest::StartChild("mapping_creator");
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  // Opening it (or creating it again) does not make this process its creator.
  Owned opened(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"created_by_child"));
  Owned again(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"created_by_child"));
  ASSERT_TRUE(opened.get());
  ASSERT_TRUE(again.get());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  for (HANDLE h : {opened.get(), again.get()}) {
    ASSERT_TRUE(GetFileMappingCreator(h, &pid));
    EXPECT_EQ(pid, DWORD(child.pid()));
  }
  SetEvent(done);
  EXPECT_EQ(child.wait(), 0);
  // A creator that has ended is no process.
  ASSERT_TRUE(GetFileMappingCreator(opened, &pid));
  EXPECT_EQ(pid, 0u);

  Owned event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_FALSE(GetFileMappingCreator(event, &pid));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(GetFileMappingCreator(mine, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(MappingStoreTest, GuardedCopiesSeeTheViewsAndSurviveAShrunkStore) {
  auto before = backingFiles();
  Owned m(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kStoreSize, u"guarded"));
  ASSERT_TRUE(m.get());
  auto file = newBackingFile(before);
  ASSERT_FALSE(file.empty());
  auto* view = static_cast<BYTE*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_TRUE(view);

  // Both directions meet the views' bytes.
  std::memcpy(view + 70000, "view", 4);
  char got[4] = {};
  ASSERT_TRUE(ReadFileMappingBytes(m, 70000, got, 4));
  EXPECT_EQ(std::memcmp(got, "view", 4), 0);
  ASSERT_TRUE(WriteFileMappingBytes(m, kStoreSize - 4, "copy", 4));
  EXPECT_EQ(std::memcmp(view + kStoreSize - 4, "copy", 4), 0);

  // Ranges outside the mapping, and handles that may not write.
  EXPECT_FALSE(ReadFileMappingBytes(m, kStoreSize - 3, got, 4));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(WriteFileMappingBytes(m, ULONGLONG(-1), "x", 1));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  Owned readOnly(OpenFileMappingW(FILE_MAP_READ, FALSE, u"guarded"));
  ASSERT_TRUE(readOnly.get());
  EXPECT_TRUE(ReadFileMappingBytes(readOnly, 70000, got, 4));
  EXPECT_FALSE(WriteFileMappingBytes(readOnly, 0, "x", 1));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  Owned event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_FALSE(ReadFileMappingBytes(event, 0, got, 1));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

  // Someone shrinks the store under the mapping: copies past its new end fail, nothing
  // faults, and the store keeps the size it was given.
  ASSERT_EQ(::truncate(file.c_str(), 4096), 0);
  std::vector<BYTE> big(8192);
  EXPECT_FALSE(ReadFileMappingBytes(m, 0, big.data(), big.size()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_HANDLE_EOF));
  EXPECT_FALSE(WriteFileMappingBytes(m, 70000, "late", 4));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_HANDLE_EOF));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4096);
  EXPECT_TRUE(ReadFileMappingBytes(m, 0, big.data(), 4096));
  ASSERT_TRUE(UnmapViewOfFile(view));
}

}  // namespace
