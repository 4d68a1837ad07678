// The C runtime's wide file functions and UTF-16LE line I/O.
#include <cerrno>
#include <cstring>

#include "files_fixture.h"

namespace fstest {
namespace {

using CrtTest = FilesTest;

// Takes one file through write, append, update and truncate, each time under a different spelling
// of its path, and checks the bytes on the host under the spelling that created it.
TEST_F(CrtTest, OpenModesOnPlatformPaths) {
  fs::create_directories(host("Logs"));
  FILE* f = _wfopen(u"\\LOGS\\Trace.txt", u"w");
  ASSERT_NE(f, nullptr);
  std::fputs("one\n", f);
  std::fclose(f);
  EXPECT_EQ(get("Logs/Trace.txt"), "one\n");

  // Append must find the existing file despite the other letter case; a second file would leave
  // "one\n" alone in the first.
  f = _wfopen(u"\\logs\\trace.TXT", u"ab");
  ASSERT_NE(f, nullptr);
  std::fputs("two\n", f);
  std::fclose(f);
  EXPECT_EQ(get("Logs/Trace.txt"), "one\ntwo\n");

  f = _wfopen(u"/logs/trace.txt", u"r+b");
  ASSERT_NE(f, nullptr);
  // Zero-filled, so the 4 bytes read are already terminated for the string comparison.
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, 4, f), 4u);
  EXPECT_STREQ(buf, "one\n");
  std::fclose(f);

  // Nothing is written here: opening with w+ alone must empty the file.
  f = _wfopen(u"\\logs\\trace.txt", u"w+");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(get("Logs/Trace.txt"), "");

  // The rows rely on trace.txt still existing, which is why "wx" expects EEXIST.
  struct Case {
    LPCWSTR path;
    LPCWSTR mode;
    int err;
  } failures[] = {
      {u"\\logs\\missing.txt", u"r", ENOENT},
      {u"\\nodir\\new.txt", u"w", ENOENT},
      {u"\\logs\\trace.txt", u"wx", EEXIST},
      {u"\\logs\\trace.txt", u"q", EINVAL},
      {u"\\logs\\trace.txt", u"r, ccs=UTF-16LE", EINVAL},
      {u"\\..\\escape.txt", u"w", EACCES},
      {u"\\logs", u"r", EACCES},
  };
  for (const auto& c : failures) {
    // Cleared for each row so that the previous row's errno cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(_wfopen(c.path, c.mode), nullptr) << plat::ToUtf8(c.path) << " " << plat::ToUtf8(c.mode);
    EXPECT_EQ(errno, c.err) << plat::ToUtf8(c.path) << " " << plat::ToUtf8(c.mode);
  }
  EXPECT_FALSE(fs::exists(dev_.root() / "escape.txt"));
}

TEST_F(CrtTest, StreamsTakePartInShareModes) {
  put("f.txt", "data");
  // Share mode 0 denies reading to others, so the stream open below must fail and report it
  // through both errno and the last error.
  HANDLE h = open(u"\\f.txt", GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  errno = 0;
  EXPECT_EQ(_wfopen(u"\\f.txt", u"r"), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(h);
  FILE* f = _wfopen(u"\\f.txt", u"r");
  ASSERT_NE(f, nullptr);
  // The stream shares read and write, not delete.
  h = open(u"\\f.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // Sharing nothing clashes with the read access that the stream already holds.
  EXPECT_EQ(open(u"\\f.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileW(u"\\f.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  std::fclose(f);
  // The same delete succeeds once fclose has given up the stream's share.
  EXPECT_TRUE(DeleteFileW(u"\\f.txt"));
}

TEST_F(CrtTest, RemoveAndRename) {
  put("a.txt", "A");
  put("b.txt", "B");
  errno = 0;
  // The target exists, so the rename is refused; a.txt must survive for the next rename to
  // succeed.
  EXPECT_EQ(_wrename(u"\\A.TXT", u"\\b.txt"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(_wrename(u"\\A.TXT", u"\\c.txt"), 0);
  EXPECT_EQ(get("c.txt"), "A");
  EXPECT_EQ(_wremove(u"\\C.txt"), 0);
  errno = 0;
  EXPECT_EQ(_wremove(u"\\c.txt"), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(CrtTest, WideLinesAreUtf16LittleEndian) {
  FILE* f = _wfopen(u"\\w.txt", u"wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(kv_fputws(u"line one\n", f), 0);
  EXPECT_EQ(kv_fputws(u"\u00e9t\u00e9 \u20ac\n", f), 0);
  EXPECT_EQ(kv_fputws(u"tail", f), 0);
  std::fclose(f);
  const std::string bytes = get("w.txt");
  ASSERT_GE(bytes.size(), 4u);
  // The explicit length 4 is needed because the literal contains zero bytes.
  EXPECT_EQ(bytes.substr(0, 4), std::string("l\0i\0", 4));
  // 9 + 6 + 4 = 19 units, 38 bytes: no byte order mark is added and "\n" is not expanded.
  EXPECT_EQ(bytes.size(), 2u * (9 + 6 + 4));

  f = _wfopen(u"\\w.txt", u"rb");
  ASSERT_NE(f, nullptr);
  WCHAR line[64];
  ASSERT_NE(kv_fgetws(line, 64, f), nullptr);
  EXPECT_EQ(std::u16string(line), u"line one\n");
  // A small buffer takes the line in pieces.
  ASSERT_NE(kv_fgetws(line, 4, f), nullptr);
  // A buffer of 4 holds 3 units and the terminator; the rest of the line stays in the stream for
  // the next call.
  EXPECT_EQ(std::u16string(line), u"\u00e9t\u00e9");
  ASSERT_NE(kv_fgetws(line, 64, f), nullptr);
  EXPECT_EQ(std::u16string(line), u" \u20ac\n");
  ASSERT_NE(kv_fgetws(line, 64, f), nullptr);
  // A last line without a newline is still returned; only the call after it yields null.
  EXPECT_EQ(std::u16string(line), u"tail");
  EXPECT_EQ(kv_fgetws(line, 64, f), nullptr);
  std::fclose(f);
}

}  // namespace
}  // namespace fstest
