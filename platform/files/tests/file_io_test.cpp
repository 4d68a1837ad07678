// File handles: dispositions, reading, writing, positions, sizes, access rights, attributes,
// and entries that are not files.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "files_fixture.h"
#include "plat/mapping.h"

namespace fstest {
namespace {

using FileIoTest = FilesTest;

// Tries the five dispositions with the file missing and present, checking the handle, the last
// error and the bytes left on the host. A successful open can still report ERROR_ALREADY_EXISTS,
// so the error and the result are checked separately.
TEST_F(FileIoTest, DispositionsAndTheirLastErrors) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
    const char* contentAfter;  // nullptr: no file afterwards
  } cases[] = {
      {CREATE_NEW, false, true, 0, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, 0, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, 0, "old"},
      {OPEN_ALWAYS, false, true, 0, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << (c.exists ? " existing" : " missing"));
    // Every row starts from a known state: no file, or one holding "old".
    fs::remove(host("Data.bin"));
    if (c.exists) put("Data.bin", "old");
    // A marker value: the rows that expect 0 pass only if a successful open clears the last error
    // itself.
    SetLastError(12345);
    HANDLE h = open(u"\\Data.bin", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    // Read before anything else runs, since closing the handle or the next open could change it.
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    // The handle shares nothing, so leaving it open would make the next row's open fail for the
    // wrong reason.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    EXPECT_EQ(fs::exists(host("Data.bin")), c.contentAfter != nullptr);
    if (c.contentAfter) {
      // "old" against "" tells an open that keeps the content from one that empties it.
      EXPECT_EQ(get("Data.bin"), c.contentAfter);
    }
    // The same call in a folder that does not exist.
    EXPECT_EQ(open(u"\\NoFolder\\Data.bin", GENERIC_READ | GENERIC_WRITE, 0, c.disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  }
  // Arguments the call refuses.
  EXPECT_EQ(open(u"\\x", GENERIC_WRITE, 0, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The valid dispositions run from 1 to 5, so 0 and 6 are the values just outside.
  EXPECT_EQ(open(u"\\x", GENERIC_WRITE, 0, 6), INVALID_HANDLE_VALUE);
  put("x", "keep");
  // Truncating needs write access. The refusal has to come before the file is emptied, which the
  // content check confirms.
  EXPECT_EQ(open(u"\\x", GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(get("x"), "keep");
  // Folders are not opened as files.
  fs::create_directories(host("folder"));
  // The error is ERROR_ACCESS_DENIED even for CREATE_ALWAYS, which would replace a file of that
  // name.
  for (DWORD d : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS}) {
    EXPECT_EQ(open(u"\\folder", GENERIC_READ, 0, d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(open(u"\\", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
}

TEST_F(FileIoTest, ReadWriteAndPositions) {
  HANDLE h = open(u"\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(GetFileSize(h, nullptr), 11u);

  // The rows form a chain, each starting where the last success ended. With 11 bytes in the file,
  // -1 from the end gives 10; -11 from there and -12 from the end both land on -1 and fail; 20
  // past the end gives 31, which is allowed.
  struct Seek {
    LONG distance;
    DWORD method;
    DWORD result;  // INVALID_SET_FILE_POINTER: fails with ERROR_NEGATIVE_SEEK, position kept
  } seeks[] = {
      {6, FILE_BEGIN, 6}, {-3, FILE_CURRENT, 3}, {-1, FILE_END, 10}, {0, FILE_CURRENT, 10},
      {-11, FILE_CURRENT, INVALID_SET_FILE_POINTER}, {-12, FILE_END, INVALID_SET_FILE_POINTER},
      {20, FILE_END, 31}, {0, FILE_BEGIN, 0},
  };
  // The last good position, 11 at first because the write left it there.
  DWORD at = 11;
  for (const auto& s : seeks) {
    SetLastError(0);
    DWORD r = SetFilePointer(h, s.distance, nullptr, s.method);
    EXPECT_EQ(r, s.result) << s.distance << " from " << s.method;
    if (r == INVALID_SET_FILE_POINTER) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
      // A move by 0 reports the position without changing it, so this shows that the failed seek
      // left it at 10.
      EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), at);
    } else {
      at = r;
    }
  }
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  char buf[32] = {};
  ASSERT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  // 32 bytes were asked for and 5 arrive: a short read is a success. It also shows that the
  // earlier seek to 31 did not lengthen the file.
  EXPECT_EQ(std::string(buf, n), "world");
  // At the end: success with nothing read.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);

  // Ending the file at the position.
  ASSERT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
  // The file ends at the current position, 5, which cuts "hello world" to "hello".
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_EQ(get("f.bin"), "hello");
}

TEST_F(FileIoTest, PositionsAndSizesBeyondFourGigabytes) {
  HANDLE h = open(u"\\big.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LONG high = 1;
  // High 1 and low 0x40000000 make position 0x140000000, which is 5 GB. The call returns the low
  // half and writes the high half back through the pointer.
  EXPECT_EQ(SetFilePointer(h, 0x40000000, &high, FILE_BEGIN), 0x40000000u);
  EXPECT_EQ(high, 1);
  ASSERT_TRUE(SetEndOfFile(h));  // sparse on the host
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 0x40000000u);
  EXPECT_EQ(sizeHigh, 1u);
  // Without the high part a position beyond 4 GB cannot be told: it fails and stays put.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The same variable is input and output, so it has to be 0 again for this to be a move by 0. The
  // answer also proves that the refused call above did not move the position.
  high = 0;
  EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 0x40000000u);
  EXPECT_EQ(high, 1);
  // A negative 64-bit move.
  high = -2;
  // High -2 with low 0xC0000000 is -0x140000000, exactly the current position, so the move ends at
  // 0.
  EXPECT_EQ(SetFilePointer(h, static_cast<LONG>(0xC0000000u), &high, FILE_CURRENT), 0u);
  EXPECT_EQ(high, 0);
  // A real position whose low part looks like the failure value.
  high = 0;
  SetLastError(99);
  // With a high part of 0 the low -1 is not negative: the distance is 0xFFFFFFFF, one byte short
  // of 4 GB. The return value equals the failure code, and the last error, preset to 99, must
  // become NO_ERROR to mark success.
  EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN) , INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(high, 0);
  // Makes the size 0xFFFFFFFF as well, so GetFileSize faces the same ambiguity.
  ASSERT_TRUE(SetEndOfFile(h));
  SetLastError(99);
  EXPECT_EQ(GetFileSize(h, &sizeHigh), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(sizeHigh, 0u);
  CloseHandle(h);
}

TEST_F(FileIoTest, AccessRightsOfTheHandleAreEnforced) {
  put("f.txt", "data");
  // Both this handle and the next share reading and writing; otherwise the second open would be
  // refused.
  HANDLE r = open(u"\\f.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  HANDLE w = open(u"\\f.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  // An open that asks for no access is expected to succeed beside the other two even though it
  // shares nothing.
  HANDLE none = open(u"\\f.txt", 0, 0, OPEN_EXISTING);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  ASSERT_NE(none, INVALID_HANDLE_VALUE);
  char buf[8];
  // Starts at 7 so that the 0 checked below must come from the failed write.
  DWORD n = 7;
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(SetEndOfFile(r));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(ReadFile(w, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(ReadFile(none, buf, sizeof buf, &n, nullptr));
  // The size can be queried without read access.
  EXPECT_EQ(GetFileSize(none, nullptr), 4u);
  // No overlapped I/O on files; bad handles.
  OVERLAPPED ov{};
  // The handle is valid and may read, so the overlapped argument alone causes the refusal.
  EXPECT_FALSE(ReadFile(r, buf, sizeof buf, &n, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ReadFile(UlongToHandle(0x3FFFFFF0u), buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(r);
  CloseHandle(w);
  CloseHandle(none);
}

// Sets the attribute, checks that writing and deleting are refused while reading works, then
// clears it and deletes the file.
TEST_F(FileIoTest, ReadOnlyFilesOpenForReadingOnly) {
  put("ro.txt", "keep");
  ASSERT_TRUE(SetFileAttributesW(u"\\RO.TXT", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(u"\\ro.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  // CREATE_NEW is left out because it fails on any existing file, read-only or not.
  for (DWORD d : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(open(u"\\ro.txt", GENERIC_WRITE, 0, d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_FALSE(DeleteFileW(u"\\ro.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(get("ro.txt"), "keep");
  HANDLE h = open(u"\\ro.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(readAll(h), "keep");
  CloseHandle(h);
  ASSERT_TRUE(SetFileAttributesW(u"\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  // With no other attribute left the file reports FILE_ATTRIBUTE_NORMAL, which never appears
  // together with others.
  EXPECT_EQ(GetFileAttributesW(u"\\ro.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(u"\\ro.txt"));

  // A file created read-only can be written through the handle that creates it.
  h = open(u"\\new.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
  CloseHandle(h);
  EXPECT_EQ(get("new.txt"), "abc");
  // ARCHIVE was not asked for; a newly created file gets it in addition.
  EXPECT_EQ(GetFileAttributesW(u"\\new.txt"),
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
}

// Takes away the capability that lets root open a file for writing whatever its mode, so
// that this process meets a read-only entry as an owner who is not root does.
bool DropFileOverride() {
  // Pid 0 means the calling thread. Version 3 of the interface splits the capability sets over two
  // 32-bit elements, hence the array of 2 below.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // cap / 32 picks the element and cap % 32 the bit: CAP_DAC_OVERRIDE is 1, so bit 1 of data[0] is
  // cleared. Only the effective set changes, and that is the one the kernel consults for file
  // access.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Opens the platform path args[0] every way a caller can. Exit 0 when each open was
// refused with ERROR_ACCESS_DENIED without waiting; 3 when one still waits after 5 s.
KV_CHILD(open_non_file) {
  // Has to run before the thread starts: capset changes the calling thread alone, and a new thread
  // inherits the reduced set.
  if (!DropFileOverride()) return 2;
  const std::u16string path = plat::ToUtf16(args.at(0));
  // -1 means the opens are still running; 0 and 1 are the final verdicts.
  std::atomic<int> result{-1};
  // The opens run on their own thread because one that blocks cannot be interrupted here.
  // Capturing locals by reference works with detach since this function leaves through _Exit and
  // never returns.
  std::thread([&] {
    struct Way {
      DWORD access, disposition;
    } ways[] = {
        {GENERIC_READ, OPEN_EXISTING},  {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING}, {GENERIC_READ, OPEN_ALWAYS},
        {GENERIC_WRITE, CREATE_ALWAYS}, {0, OPEN_EXISTING},
    };
    int bad = 0;
    for (const Way& w : ways) {
      HANDLE h = CreateFileW(path.c_str(), w.access, FILE_SHARE_READ, nullptr, w.disposition, 0, nullptr);
      // A refusal with a different error counts as bad too. The last error is looked at only when
      // the open failed.
      if (h != INVALID_HANDLE_VALUE || GetLastError() != DWORD(ERROR_ACCESS_DENIED)) ++bad;
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    // The C runtime's open has to refuse the entry in the same way as CreateFileW.
    FILE* f = _wfopen(path.c_str(), u"rb");
    if (f || GetLastError() != DWORD(ERROR_ACCESS_DENIED)) ++bad;
    if (f) std::fclose(f);
    result = bad ? 1 : 0;
  }).detach();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (result < 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // _Exit ends the process without running destructors, even while the other thread still sits in
  // an open and uses path and result.
  std::_Exit(result < 0 ? 3 : result.load());
}

// A FIFO where a file is expected (any process of the owner can make one) is refused at
// once: an open for reading never waits for a writer, also when the FIFO's mode makes the
// open fall back to reading only.
TEST_F(FileIoTest, AFifoInAFilesPlaceIsRefusedWithoutWaiting) {
  fs::create_directories(host("certs"));
  struct Case {
    const char* name;
    mode_t mode;
  } cases[] = {{"pipe.cer", 0600}, {"readonly_pipe.cer", 0400}};
  for (const Case& c : cases) {
    ASSERT_EQ(::mkfifo(host(std::string("certs/") + c.name).c_str(), c.mode), 0) << c.name;
    // Run in a child so that the dropped capabilities and a possible hang stay out of the test
    // process.
    EXPECT_EQ(kvtest::RunChild("open_non_file", {std::string("\\certs\\") + c.name}), 0) << c.name;
    // CREATE_ALWAYS was among the attempts, so this checks that it did not replace the FIFO with a
    // file.
    EXPECT_TRUE(fs::is_fifo(host(std::string("certs/") + c.name))) << c.name << ": the entry was changed";
  }
}

TEST_F(FileIoTest, AttributesTimesAndSizes) {
  // Taken before the file exists, as the lower bound for its write time.
  const time_t before = std::time(nullptr);
  put("a.txt", "12345");
  fs::create_directories(host("Dir"));
  EXPECT_EQ(GetFileAttributesW(u"\\A.TXT"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesW(u"\\dir"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW(u"\\"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW(u"\\missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // Setting attributes replaces the whole set: the ARCHIVE seen above is gone afterwards.
  ASSERT_TRUE(SetFileAttributesW(u"\\a.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(GetFileAttributesW(u"\\a.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileAttributesW(u"\\dir", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW(u"\\dir"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_FALSE(SetFileAttributesW(u"\\missing", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(u"\\a.txt", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // GetFileExMaxInfoLevel merely marks the end of the valid levels and must be refused.
  EXPECT_FALSE(GetFileAttributesExW(u"\\a.txt", GetFileExMaxInfoLevel, &data));

  HANDLE h = open(u"\\a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME created{}, written{};
  ASSERT_TRUE(GetFileTime(h, &created, nullptr, &written));
  CloseHandle(h);
  // FILETIME counts 100 ns steps from 1601. Dividing by 10,000,000 gives seconds, and 11644473600
  // is the number of seconds from 1601 to 1970: 116444736000000000 becomes 0, the Unix epoch.
  auto unixOf = [](const FILETIME& t) {
    const uint64_t v = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<int64_t>(v / 10000000ull) - 11644473600LL;
  };
  // One second of slack on both sides allows for the rounding to whole seconds.
  EXPECT_GE(unixOf(written), before - 1);
  EXPECT_LE(unixOf(written), std::time(nullptr) + 1);
  EXPECT_LE(unixOf(created), unixOf(written));
  // The time read by name and the time read through the handle have to agree, down to the low
  // half.
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
}

// The file must be visible while the handle is open and gone as soon as it closes, without a call
// to DeleteFileW.
TEST_F(FileIoTest, DeleteOnCloseRemovesTheFile) {
  HANDLE h = open(u"\\tmp.bin", GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(fs::exists(host("tmp.bin")));
  CloseHandle(h);
  EXPECT_FALSE(fs::exists(host("tmp.bin")));
}

// A file handle backs a read-only mapping that shows the file's bytes.
TEST_F(FileIoTest, FileHandleBacksAReadOnlyMapping) {
  put("Application/fw.bin", "firmware image");
  HANDLE f = open(u"\\Application\\fw.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // A maximum size of 0 in both halves takes the file's own size.
  HANDLE m = CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(m, nullptr) << GetLastError();
  // Length 0 maps from the offset to the end of the mapping.
  const void* view = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  // The length 14 is given because the file's bytes carry no terminator.
  EXPECT_EQ(std::string(static_cast<const char*>(view), 14), "firmware image");
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_TRUE(CloseHandle(f));
}

}  // namespace
}  // namespace fstest
