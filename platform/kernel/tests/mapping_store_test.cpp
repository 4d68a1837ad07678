// The store behind page-file mappings: reserved whole at creation (a full disk fails the
// create instead of faulting a view later), the creator each mapping records, copies
// that survive another process shrinking the store, and stores (and queue rings) that
// another process replaced, refused without waiting.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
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

// A new store of kStoreSize bytes (named, or nameless for a null name), its backing file and
// a view of the whole of it.
struct ViewedStore {
  Owned mapping;
  std::filesystem::path file;
  BYTE* view = nullptr;
};
void MakeViewedStore(const char16_t* name, ViewedStore* s) {
  auto before = backingFiles();
  s->mapping.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kStoreSize, name));
  ASSERT_TRUE(s->mapping.get());
  s->file = newBackingFile(before);
  ASSERT_FALSE(s->file.empty());
  s->view = static_cast<BYTE*>(MapViewOfFile(s->mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_TRUE(s->view);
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
  ViewedStore store;
  ASSERT_NO_FATAL_FAILURE(MakeViewedStore(u"guarded", &store));
  const Owned& m = store.mapping;
  const auto& file = store.file;
  BYTE* const view = store.view;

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

// ---- Copies through a view whose store shrinks ----

TEST_F(MappingStoreTest, CopiesThroughAViewFailInsteadOfFaultingOnAShrunkStore) {
  ViewedStore store;
  ASSERT_NO_FATAL_FAILURE(MakeViewedStore(nullptr, &store));
  const auto& file = store.file;
  BYTE* const view = store.view;
  std::memcpy(view + 70000, "view", 4);
  char got[4] = {};
  ASSERT_TRUE(CopyViewBytes(got, view + 70000, 4));
  EXPECT_EQ(std::memcmp(got, "view", 4), 0);
  ASSERT_TRUE(CopyViewBytes(view + kStoreSize - 4, "copy", 4));
  EXPECT_EQ(std::memcmp(view + kStoreSize - 4, "copy", 4), 0);

  // The store now ends 10 bytes into the view's second page.
  ASSERT_EQ(::truncate(file.c_str(), 4096 + 10), 0);
  std::vector<BYTE> mine(16384, 0xEE);
  const BYTE text[16] = "answer";
  struct Case {
    const char* what;
    void* to;
    const void* from;
    size_t length;
    bool copied;
  } cases[] = {
      {"a read of the first page", mine.data(), view, 4096, true},
      {"a read of the page that holds the new end", mine.data(), view + 4096, 64, true},
      {"a read of a page past the new end", mine.data(), view + 8192, 4, false},
      {"a read that runs into a page past the new end", mine.data(), view + 4000, 8192, false},
      {"a write of the first page", view + 16, text, sizeof text, true},
      {"a write of a page past the new end", view + 70000, text, sizeof text, false},
      {"a write that runs into a page past the new end", view + 8190, text, sizeof text, false},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CopyViewBytes(c.to, c.from, c.length) != FALSE, c.copied) << c.what;
    if (!c.copied) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_HANDLE_EOF)) << c.what;
    }
  }
  // Past the end within the last page reads as zeros.
  EXPECT_EQ(mine[10], 0);
  EXPECT_EQ(std::memcmp(view + 16, "answer", 6), 0);
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4096 + 10);
  EXPECT_FALSE(CopyViewBytes(nullptr, view, 1));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(CopyViewBytes(nullptr, nullptr, 0));
  ASSERT_TRUE(UnmapViewOfFile(view));
}

// In a process of its own: a handler for SIGBUS set first (args[0] "handler": it ends the
// process with 42) or none, a copy through a view of a shrunk store (which must fail, 10
// otherwise), then a plain touch of the lost page, which must still reach that handler or
// end the process.
KV_CHILD(shrunk_view_toucher) {
  if (args.at(0) == "handler") {
    struct sigaction action{};
    action.sa_handler = [](int) { ::_exit(42); };
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, nullptr) != 0) return 11;
  }
  HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 4096, nullptr);
  auto* view = m ? static_cast<volatile BYTE*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
  if (!view) return 12;
  // The view's backing file, from this process's own list of mappings.
  std::string file;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; file.empty() && std::getline(maps, line);)
    if (std::stoull(line.substr(0, line.find('-')), nullptr, 16) == reinterpret_cast<uintptr_t>(view) &&
        line.find("/run/kobj/m") != std::string::npos)
      file = line.substr(line.find('/'));
  if (file.empty()) return 13;
  if (::truncate(file.c_str(), 4096) != 0) return 14;
  BYTE got = 0;
  if (CopyViewBytes(&got, const_cast<BYTE*>(view) + 8192, 1)) return 10;
  view[8192] = 1;  // not a guarded copy: the process's own fault
  return 0;
}

TEST_F(MappingStoreTest, AFaultOutsideACopyThroughAViewIsNotSwallowed) {
  struct Case {
    const char* handler;
    bool (*expected)(int status);
  } cases[] = {
      {"handler", [](int status) { return status == 42; }},
      // The default action (or the sanitizer's report): never a normal end.
      {"none", [](int status) { return status != 0 && (status < 10 || status > 14); }},
  };
  for (const Case& c : cases) {
    kvtest::Child child = kvtest::StartChild("shrunk_view_toucher", {c.handler});
    int status = child.waitFor(60000);
    if (status == -1) child.kill();
    EXPECT_TRUE(c.expected(status)) << c.handler << ": status " << status;
  }
}

// ---- Stores that another process of the owner replaced ----

namespace fs = std::filesystem;

// What is put where a store's backing file was: a FIFO (whose open for reading would wait
// for a writer for ever), a link to a file of the right size, a directory, or a regular
// file of another size, the file itself opened to others, or (for a queue, whose ring is
// known by its inode) another file of the same size.
enum class Stand { Fifo, Link, Directory, Shorter, Longer, OpenToOthers, SameSize };

struct Replacement {
  const char* what;
  Stand stand;
};

constexpr Replacement kReplacements[] = {
    {"a FIFO", Stand::Fifo},           {"a link to a file of the store's size", Stand::Link},
    {"a directory", Stand::Directory}, {"a shorter file", Stand::Shorter},
    {"a longer file", Stand::Longer},  {"the store opened to others", Stand::OpenToOthers},
};

constexpr Replacement kQueueReplacements[] = {
    {"another file of the ring's size", Stand::SameSize},
};

bool Replace(const fs::path& file, Stand stand, uint64_t size) {
  if (stand == Stand::OpenToOthers) return ::chmod(file.c_str(), 0644) == 0;
  if (::unlink(file.c_str()) != 0) return false;
  auto sized = [](const fs::path& p, uint64_t n) {
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::ftruncate(fd, off_t(n)) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  };
  switch (stand) {
    case Stand::Fifo:
      return ::mkfifo(file.c_str(), 0600) == 0;
    case Stand::Link: {
      fs::path target = file;
      target += ".target";
      return sized(target, size) && ::symlink(target.c_str(), file.c_str()) == 0;
    }
    case Stand::Directory:
      return ::mkdir(file.c_str(), 0700) == 0;
    case Stand::Shorter:
      return sized(file, size - 1);
    case Stand::Longer:
      return sized(file, size + 4096);
    case Stand::SameSize:
      return sized(file, size);
    case Stand::OpenToOthers:
      break;
  }
  return false;
}

void RemoveReplacement(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  fs::path target = file;
  target += ".target";
  fs::remove(target, ec);
}

// Runs call on a thread of its own: false when it has not returned within a few seconds.
// A call stuck opening the FIFO `fifo` is then let go (the FIFO opened for writing), so
// that the test goes on and reports it.
bool ReturnsPromptly(const std::function<void()>& call, const fs::path& fifo) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    call();
    done = true;
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bool prompt = done;
  while (!done) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  t.join();
  return prompt;
}

TEST_F(MappingStoreTest, AReplacedStoreIsRefusedWithoutWaiting) {
  for (const auto& r : kReplacements) {
    for (DWORD protect : {PAGE_READONLY, PAGE_READWRITE}) {
      const std::string what = std::string(r.what) + (protect == PAGE_READONLY ? ", read-only" : ", read-write");
      auto before = backingFiles();
      Owned m(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, protect, 0, kStoreSize, u"replaced"));
      ASSERT_TRUE(m.get()) << what;
      auto file = newBackingFile(before);
      ASSERT_FALSE(file.empty()) << what;
      ASSERT_TRUE(Replace(file, r.stand, kStoreSize)) << what << ": " << std::strerror(errno);
      // The service side's steps: open by name, copy, or map.
      Owned opened(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"replaced"));
      ASSERT_TRUE(opened.get()) << what;
      BOOL read = TRUE, wrote = TRUE;
      DWORD readError = 0, writeError = 0, mapError = 0;
      void* view = nullptr;
      const bool prompt = ReturnsPromptly(
          [&] {
            BYTE got[4];
            SetLastError(0);
            read = ReadFileMappingBytes(opened, 0, got, sizeof got);
            readError = GetLastError();
            if (protect == PAGE_READWRITE) {
              wrote = WriteFileMappingBytes(opened, 0, "data", 4);
              writeError = GetLastError();
            }
            view = MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 0);
            mapError = GetLastError();
          },
          file);
      EXPECT_TRUE(prompt) << what << ": a copy waited on the store";
      EXPECT_FALSE(read) << what;
      EXPECT_EQ(readError, DWORD(ERROR_INVALID_HANDLE)) << what;
      if (protect == PAGE_READWRITE) {
        EXPECT_FALSE(wrote) << what;
        EXPECT_EQ(writeError, DWORD(ERROR_INVALID_HANDLE)) << what;
      }
      EXPECT_EQ(view, nullptr) << what;
      EXPECT_EQ(mapError, DWORD(ERROR_INVALID_HANDLE)) << what;
      if (view) UnmapViewOfFile(view);
      opened.reset();
      m.reset();
      RemoveReplacement(file);
    }
  }
}

TEST_F(MappingStoreTest, AQueueWhoseRingWasReplacedDoesNotOpen) {
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  options.dwMaxMessages = 8;
  options.cbMaxMessage = 64;
  std::vector<Replacement> replacements(std::begin(kReplacements), std::end(kReplacements));
  replacements.insert(replacements.end(), std::begin(kQueueReplacements), std::end(kQueueReplacements));
  for (const auto& r : replacements) {
    auto before = backingFiles();
    options.bReadAccess = TRUE;
    Owned reader(CreateMsgQueue(u"replaced", &options));
    ASSERT_TRUE(reader.get()) << r.what;
    auto file = newBackingFile(before);
    ASSERT_FALSE(file.empty()) << r.what;
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << r.what;
    ASSERT_TRUE(Replace(file, r.stand, uint64_t(st.st_size))) << r.what;
    options.bReadAccess = FALSE;
    HANDLE writer = nullptr;
    DWORD error = 0;
    EXPECT_TRUE(ReturnsPromptly(
        [&] {
          writer = CreateMsgQueue(u"replaced", &options);
          error = GetLastError();
        },
        file))
        << r.what;
    EXPECT_EQ(writer, nullptr) << r.what;
    EXPECT_EQ(error, DWORD(ERROR_INVALID_HANDLE)) << r.what;
    if (writer) CloseHandle(writer);
    reader.reset();
    RemoveReplacement(file);
  }
}

}  // namespace
