// File mappings: page-file mappings shared across processes (names, exact sizes, zero
// fill, lifetime through views) and read-only mappings of files.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "kernel_fixture.h"

using namespace ktest;

namespace {

constexpr DWORD kSize = 10000;  // deliberately not a multiple of the page size

// A file handle as the file area provides them.
class HostFile : public plat::HandleObject, public plat::HostFileSource {
 public:
  // Takes ownership of fd: the destructor closes it, so a test that wraps a descriptor must not
  // close it too.
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile() override { ::close(fd_); }
  plat::HandleKind kind() const override { return plat::HandleKind::File; }
  // Each call hands out a new descriptor for the same open file, which stays usable after this
  // object has closed fd_. The caller has to close it.
  int duplicateHostFd() const override { return ::dup(fd_); }

 private:
  int fd_;
};

// Counts the entries of the directory that holds the backing files. With the error code passed in,
// a directory that does not exist yet counts as zero instead of throwing. Tests compare counts
// taken before and after a step, not absolute numbers.
size_t backingFiles() {
  size_t n = 0;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(plat::DeviceRoot() / "run" / "kobj", ec)) {
    (void)e;
    ++n;
  }
  return n;
}

}  // namespace

// Opens both objects by name and creates neither, so the parent must hold them before it starts
// this child. Exit codes 3 and 4 tell a failed open from a failed map.
KV_CHILD(mapping_writer) {
  HANDLE m = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"shm");
  HANDLE done = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"written");
  if (!m || !done) return 3;
  // A length of 0 maps from the offset to the end: 10000 - 5000 leaves 5000 bytes, so p[0] is byte
  // 5000 of the mapping and the loop below ends exactly at its last byte.
  auto* p = static_cast<unsigned char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 5000, 0));
  if (!p) return 4;
  for (int i = 0; i < 5000; ++i) p[i] = static_cast<unsigned char>(i * 7);
  FlushViewOfFile(p, 0);
  UnmapViewOfFile(p);
  CloseHandle(m);
  // The view and the mapping handle are gone by now, so what the parent reads has outlived this
  // process's use of the mapping.
  SetEvent(done);
  return 0;
}

TEST_F(KernelTest, MappingWrittenByOneProcessIsReadByAnother) {
  Owned m(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, u"shm"));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  Owned written(CreateEventW(nullptr, TRUE, FALSE, u"written"));
  EXPECT_EQ(kvtest::RunChild("mapping_writer"), 0);
  // The child has already exited, so no waiting is needed. The event is manual-reset and the
  // parent's handle keeps it alive, so the signal is still there.
  ASSERT_EQ(WaitForSingleObject(written, 0), WAIT_OBJECT_0);
  auto* p = static_cast<unsigned char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(p, nullptr);
  bool zeros = true;
  // The child's view began at byte 5000, so the first half must still hold the zeros of a new
  // mapping.
  for (DWORD i = 0; i < 5000; ++i) zeros = zeros && p[i] == 0;
  EXPECT_TRUE(zeros);
  bool pattern = true;
  // The cast wraps as in the child: for i = 37, 259 becomes 3.
  for (DWORD i = 0; i < 5000; ++i) pattern = pattern && p[5000 + i] == static_cast<unsigned char>(i * 7);
  EXPECT_TRUE(pattern);
  EXPECT_TRUE(UnmapViewOfFile(p));
}

TEST_F(KernelTest, ViewsOfOneMappingShareBytesAtAnyOffset) {
  Owned m(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, nullptr));
  auto* whole = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  // Offset 4097 is one byte past a 4096-byte boundary, so the returned pointer cannot simply be
  // the start of a page.
  auto* part = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 4097, 10));
  ASSERT_TRUE(whole && part);
  std::memcpy(part, "0123456789", 10);
  EXPECT_EQ(std::memcmp(whole + 4097, "0123456789", 10), 0);
  // Flushing accepts an address inside a view, not just its base.
  EXPECT_TRUE(FlushViewOfFile(part + 3, 2));
  EXPECT_TRUE(UnmapViewOfFile(part));
  EXPECT_TRUE(UnmapViewOfFile(whole));
  // The address no longer belongs to a view, so a second unmap must report an error.
  EXPECT_FALSE(UnmapViewOfFile(whole));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(KernelTest, MappingHasExactlyItsSize) {
  Owned m(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, u"sized"));
  struct Case {
    DWORD offset;
    SIZE_T bytes;
    bool ok;
  };
  // Offset plus length may reach 10000 but not pass it: 9999 + 1 fits, 9999 + 2 does not. Length 0
  // means the rest, which is one byte at 9999 and nothing at 10000, and an empty view is refused.
  for (Case c : {Case{0, kSize, true}, Case{0, kSize + 1, false}, Case{kSize - 1, 0, true}, Case{kSize - 1, 1, true},
                 Case{kSize - 1, 2, false}, Case{kSize, 0, false}}) {
    // Cleared so that an error left by an earlier round cannot satisfy the check below.
    SetLastError(0);
    void* p = MapViewOfFile(m, FILE_MAP_READ, 0, c.offset, c.bytes);
    EXPECT_EQ(p != nullptr, c.ok) << c.offset << "+" << c.bytes;
    if (p) {
      UnmapViewOfFile(p);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
  // A create of the existing name gets that mapping, with its own size.
  Owned again(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 2 * kSize, u"sized"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Offset 10000 would lie inside the 20000 bytes just requested, so the refusal shows that the
  // first size still holds.
  EXPECT_EQ(MapViewOfFile(again, FILE_MAP_READ, 0, kSize, 0), nullptr);
}

TEST_F(KernelTest, MappingLivesWhileAViewExists) {
  size_t files = backingFiles();
  HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"viewed");
  auto* p = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(p, nullptr);
  std::strcpy(p, "kept");
  EXPECT_EQ(backingFiles(), files + 1);
  // From here the view p alone keeps the name, the bytes and the backing file alive.
  CloseHandle(m);
  Owned again(OpenFileMappingW(FILE_MAP_READ, FALSE, u"viewed"));
  ASSERT_NE(again.get(), nullptr);
  auto* q = static_cast<char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
  EXPECT_STREQ(q, "kept");
  UnmapViewOfFile(q);
  again.reset();
  // This must come after q and again are released: p is then the last reference, and dropping it
  // removes both the name and the backing file.
  UnmapViewOfFile(p);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"viewed"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(backingFiles(), files);
}

TEST_F(KernelTest, MappingAccessRules) {
  Owned ro(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 100, u"ro"));
  ASSERT_NE(ro.get(), nullptr);
  SetLastError(0);
  EXPECT_EQ(MapViewOfFile(ro, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // All access includes writing, so a read-only mapping refuses it as well.
  EXPECT_EQ(MapViewOfFile(ro, FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);
  void* r = MapViewOfFile(ro, FILE_MAP_READ, 0, 0, 0);
  EXPECT_NE(r, nullptr);
  UnmapViewOfFile(r);
  // A private copy may be written without touching the mapping.
  auto* c = static_cast<char*>(MapViewOfFile(ro, FILE_MAP_COPY, 0, 0, 0));
  ASSERT_NE(c, nullptr);
  c[0] = 'x';
  auto* r2 = static_cast<char*>(MapViewOfFile(ro, FILE_MAP_READ, 0, 0, 0));
  // This view was made after the write to c, and still reads the original zero.
  EXPECT_EQ(r2[0], 0);
  UnmapViewOfFile(c);
  UnmapViewOfFile(r2);

  Owned rw(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, u"rw"));
  Owned readOnly(OpenFileMappingW(FILE_MAP_READ, FALSE, u"rw"));
  // The mapping itself is writable; the limit comes from the access this handle was opened with.
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(MapViewOfFile(rw, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  Owned ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(MapViewOfFile(ev, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(KernelTest, MappingCreateArguments) {
  struct Case {
    DWORD protect, high, low;
    DWORD error;
  };
  // With no file behind the mapping there is no length to fall back on, so size 0 is an error
  // here, unlike in a mapping of a file.
  for (Case c : {Case{PAGE_READWRITE, 0, 0, ERROR_INVALID_PARAMETER}, Case{PAGE_NOACCESS, 0, 10, ERROR_INVALID_PARAMETER},
                 Case{PAGE_WRITECOPY, 0, 10, ERROR_INVALID_PARAMETER}}) {
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, c.protect, c.high, c.low, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  Owned commit(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0, 10, nullptr));
  EXPECT_NE(commit.get(), nullptr);
}

TEST_F(KernelTest, ReadOnlyMappingOfAFile) {
  std::string path = (device_.root() / "file.bin").string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::string content(6000, 'a');
  // A distinct last byte, beyond the first 4096, shows that the view reaches the very end of the
  // file.
  content[5999] = 'z';
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  Owned file(plat::InsertHandle(std::make_shared<HostFile>(fd)));

  // Size 0 takes the file's length, 6000 bytes, which is why a view at offset 6000 fails below.
  Owned m(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  ASSERT_NE(m.get(), nullptr);
  auto* p = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 6000), content);
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 6000, 0), nullptr);
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The view outlives the handles.
  m.reset();
  file.reset();
  EXPECT_EQ(p[5999], 'z');
  EXPECT_TRUE(UnmapViewOfFile(p));
}

TEST_F(KernelTest, FileMappingErrors) {
  std::string path = (device_.root() / "small.bin").string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  Owned file(plat::InsertHandle(std::make_shared<HostFile>(fd)));
  Owned ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  struct Case {
    const char* what;
    HANDLE h;
    DWORD protect, size;
    LPCWSTR name;
    DWORD error;
  };
  // The handles are borrowed from file and ev, which still close them. The file holds 3 bytes, so
  // a size of 4 is one too many.
  const Case cases[] = {
      {"named", file, PAGE_READONLY, 0, u"named", ERROR_NOT_SUPPORTED},
      {"writable", file, PAGE_READWRITE, 0, nullptr, ERROR_INVALID_PARAMETER},
      {"larger than the file", file, PAGE_READONLY, 4, nullptr, ERROR_INVALID_PARAMETER},
      {"not a file", ev, PAGE_READONLY, 0, nullptr, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingW(c.h, nullptr, c.protect, 0, c.size, c.name), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  Owned part(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 2, nullptr));
  ASSERT_NE(part.get(), nullptr);
  // The file has a third byte, but the mapping was made with 2, and that is the limit for its
  // views.
  EXPECT_EQ(MapViewOfFile(part, FILE_MAP_READ, 0, 0, 3), nullptr);
}
