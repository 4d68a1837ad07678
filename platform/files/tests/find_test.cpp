// Find handles: wildcards, records, the end of a search and its errors.
#include <vector>

#include "files_fixture.h"

namespace fstest {
namespace {

using FindTest = FilesTest;

// Every name a search returns, in order; empty with the error in *error when it fails.
std::vector<std::string> findAll(LPCWSTR pattern, DWORD* error = nullptr) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(pattern, &data);
  // A failed search gives no handle, so there is nothing to close on this path.
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return names;
  }
  // FindFirstFileW already delivers the first record, so it is stored before FindNextFileW
  // overwrites data; a plain while loop would lose the first match.
  do names.push_back(plat::ToUtf8(data.cFileName));
  while (FindNextFileW(h, &data));
  // The last error must be read before any other call can change it. The extra FindNextFileW then
  // checks that a finished search stays finished.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_FALSE(FindNextFileW(h, &data));
  EXPECT_TRUE(FindClose(h));
  return names;
}

using Names = std::vector<std::string>;

// The expected lists are in byte order, upper case before lower, so "README" and "Sub" come ahead
// of "beta.TXT". The comparison covers order and count as well as names. "README" has no dot, yet
// "*.*" and "readme.*" must both match it.
TEST_F(FindTest, WildcardsMatchWithoutRegardToCase) {
  put("Alpha.txt", "12345");
  put("beta.TXT", "");
  put("gamma.doc", "");
  put("README", "");
  // This also creates the folder Sub, which is listed as an entry of the root; inner.txt must show
  // up only when \sub itself is searched.
  put("Sub/inner.txt", "");
  struct Case {
    LPCWSTR pattern;
    Names names;
  } cases[] = {
      {u"\\*", {"Alpha.txt", "README", "Sub", "beta.TXT", "gamma.doc"}},
      {u"*.*", {"Alpha.txt", "README", "Sub", "beta.TXT", "gamma.doc"}},
      {u"\\*.txt", {"Alpha.txt", "beta.TXT"}},
      {u"\\?ETA.*", {"beta.TXT"}},
      {u"\\readme.*", {"README"}},
      {u"\\*a*", {"Alpha.txt", "README", "beta.TXT", "gamma.doc"}},
      {u"\\a*T", {"Alpha.txt"}},
      {u"\\*.d?c", {"gamma.doc"}},
      {u"\\ALPHA.TXT", {"Alpha.txt"}},
      {u"\\sub\\*", {"inner.txt"}},
      {u"/SUB/*.TXT", {"inner.txt"}},
      {u"\\sub\\..\\g*", {"gamma.doc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(findAll(c.pattern), c.names) << plat::ToUtf8(c.pattern);
}

TEST_F(FindTest, RecordsDescribeTheEntries) {
  put("Alpha.txt", "12345");
  fs::create_directories(host("Sub"));
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u"\\alpha.txt", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"Alpha.txt");
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  // The time depends on when the test runs, so it is only checked for being filled in.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  EXPECT_TRUE(FindClose(h));
  h = FindFirstFileW(u"\\s*", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  // A find handle is also closed by CloseHandle.
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FindTest, FailuresAndTheirErrors) {
  put("dir/a.txt", "");
  fs::create_directories(host("empty"));
  fs::create_directories(dev_.root() / "outside");
  // The link's target lies beside "fs" under the device root, so it exists on the host but is
  // outside the platform's file system.
  fs::create_symlink(dev_.root() / "outside", host("dir/out"));
  struct Case {
    LPCWSTR pattern;
    // An existing folder without a match gives ERROR_NO_MORE_FILES, while a missing folder, or a
    // file used as one, gives ERROR_PATH_NOT_FOUND.
    DWORD error;
  } cases[] = {
      {u"\\dir\\*.doc", ERROR_NO_MORE_FILES},
      {u"\\empty\\*", ERROR_NO_MORE_FILES},
      {u"\\nodir\\*", ERROR_PATH_NOT_FOUND},
      {u"\\dir\\a.txt\\*", ERROR_PATH_NOT_FOUND},
      {u"\\..\\*", ERROR_ACCESS_DENIED},
      {u"\\dir\\out\\*", ERROR_ACCESS_DENIED},
      {u"\\dir\\", ERROR_FILE_NOT_FOUND},
      {u"\\dir\\a|*", ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    // Reset for each case, so a search that unexpectedly succeeds leaves 0 and fails the second
    // check too.
    DWORD error = 0;
    EXPECT_TRUE(findAll(c.pattern, &error).empty()) << plat::ToUtf8(c.pattern);
    EXPECT_EQ(error, c.error) << plat::ToUtf8(c.pattern);
  }
  // A link leading out of the device is not listed.
  EXPECT_EQ(findAll(u"\\dir\\*"), Names{"a.txt"});

  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW(nullptr, &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Only find handles are find handles.
  HANDLE file = open(u"\\dir\\a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FindNextFileW(file, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The refused FindClose must leave the file handle open; it is still closed by CloseHandle
  // below, as TearDown compares handle counts.
  EXPECT_FALSE(FindClose(file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(file);
}

}  // namespace
}  // namespace fstest
