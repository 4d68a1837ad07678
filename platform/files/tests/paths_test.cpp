// Platform paths: case-insensitive lookup, separators, and paths that would leave the
// device's file system.
#include <sys/stat.h>

#include "files_fixture.h"

namespace fstest {
namespace {

using PathsTest = FilesTest;

// Whatever the spelling, the result must be the host path as it is spelled on disk. The last
// spelling adds a doubled separator, a "." and an "Other\.." pair; no folder "Other" exists, so
// ".." has to cancel the name before it without that name being looked up.
TEST_F(PathsTest, LooksUpEveryComponentWithoutRegardToCase) {
  put("Application/PacStore/Entry.PCP", "pac");
  const fs::path want = host("Application/PacStore/Entry.PCP");
  for (LPCWSTR p : {u"\\Application\\PacStore\\Entry.PCP", u"\\APPLICATION\\pacstore\\entry.pcp",
                    u"application/PACSTORE/ENTRY.pcp", u"Application\\PacStore/entry.PCP",
                    u"\\\\Application\\.\\Other\\..\\PacStore\\Entry.pcp"}) {
    auto r = plat::ResolvePlatformPath(p, false);
    // This has to be an ASSERT because the next line dereferences the result.
    ASSERT_TRUE(r) << plat::ToUtf8(p) << " error " << GetLastError();
    EXPECT_EQ(*r, want) << plat::ToUtf8(p);
  }
  HANDLE h = open(u"\\application\\PACSTORE\\ENTRY.PCP", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(readAll(h), "pac");
  CloseHandle(h);
  // Letters beyond ASCII fold with the platform's table too.
  put("\xC3\x84rger.txt", "x");  // "Ärger.txt"
  // The stored name starts with a capital letter outside ASCII and the query with its small form,
  // so folding only A to Z would not find the file.
  EXPECT_NE(GetFileAttributesW(u"\\\u00e4RGER.TXT"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(PathsTest, NewNamesKeepTheCaseGivenUnderExistingFolders) {
  fs::create_directories(host("application"));
  // The existing folder is found under another case, but the new last component is created exactly
  // as given, here "NewDir".
  ASSERT_TRUE(CreateDirectoryW(u"\\APPLICATION\\NewDir", nullptr));
  HANDLE h = open(u"\\Application\\NEWDIR\\MiXeD.Txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // The host paths are compared by exact spelling, so these two checks need a host file system
  // that tells case apart: the first shows the new names kept their case, the second that no twin
  // of "application" was made.
  EXPECT_TRUE(fs::is_regular_file(host("application/NewDir/MiXeD.Txt")));
  EXPECT_FALSE(fs::exists(host("APPLICATION")));
  // Creating it again under another case finds the same file.
  h = open(u"\\application\\newdir\\mixed.txt", GENERIC_WRITE, 0, CREATE_NEW);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
}

TEST_F(PathsTest, ExactSpellingWinsOverOtherCases) {
  // Two host files that differ only in case. For a third spelling such as "A.txt" the tie goes to
  // "A.TXT", since the byte of 'A' sorts before that of 'a'.
  put("a.txt", "lower");
  put("A.TXT", "upper");
  EXPECT_EQ(*plat::ResolvePlatformPath(u"a.txt", false), host("a.txt"));
  EXPECT_EQ(*plat::ResolvePlatformPath(u"A.TXT", false), host("A.TXT"));
  // Neither spelled as given: the first in byte order.
  EXPECT_EQ(*plat::ResolvePlatformPath(u"A.txt", false), host("A.TXT"));
}

TEST_F(PathsTest, MissingFolderAndMissingFileHaveTheirOwnErrors) {
  fs::create_directories(host("dir"));
  struct Case {
    LPCWSTR path;
    bool forCreate;
    DWORD error;  // 0: resolves
  } cases[] = {
      {u"\\dir\\missing.txt", false, ERROR_FILE_NOT_FOUND},
      {u"\\dir\\missing.txt", true, 0},
      {u"\\nodir\\missing.txt", true, ERROR_PATH_NOT_FOUND},
      {u"\\nodir\\missing.txt", false, ERROR_PATH_NOT_FOUND},
      {u"", false, ERROR_PATH_NOT_FOUND},
      {nullptr, false, ERROR_INVALID_PARAMETER},
      {u"\\", false, 0},
  };
  put("file.txt", "");
  for (const auto& c : cases) {
    // Cleared so that an error left by the previous case cannot satisfy the check below.
    SetLastError(0);
    auto r = plat::ResolvePlatformPath(c.path, c.forCreate);
    const std::string what = c.path ? plat::ToUtf8(c.path) : "(null)";
    EXPECT_EQ(r.has_value(), c.error == 0) << what;
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error) << what;
    }
  }
  // A file used as a folder is a missing folder.
  EXPECT_EQ(GetFileAttributesW(u"\\file.txt\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(*plat::ResolvePlatformPath(u"\\", false), host());
}

// Paths that would leave <root>/fs, each tried through several functions.
TEST_F(PathsTest, PathsLeavingTheDeviceFileSystemAreRefused) {
  // This folder sits next to "fs" and the test itself can write to it, so host permissions do not
  // explain a refusal; it has to come from the path lookup.
  const fs::path outside = dev_.root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "secret";
  fs::create_directories(host("dir"));
  // A valid source for CopyFileW, so that a failed copy below is due to its destination.
  put("src.txt", "source");
  fs::create_symlink(outside, host("outdir"));                      // absolute, to a folder
  fs::create_symlink("../outside/secret.txt", host("outfile"));     // relative, to a file
  // Creating a file through this link would make outside/new.txt, which is why its absence is
  // checked after the loop.
  fs::create_symlink(outside / "new.txt", host("dangling"));        // to nothing, outside
  fs::create_symlink("../../outside", host("dir/up"));              // up and out

  struct Case {
    LPCWSTR path;
    // Well-formed paths that lead out give ERROR_ACCESS_DENIED; a name with a character that is
    // not allowed, such as ':', '|', '*' or a tab, gives ERROR_INVALID_NAME.
    DWORD error;
  } cases[] = {
      {u"\\..\\outside\\secret.txt", ERROR_ACCESS_DENIED},
      {u"dir\\..\\..\\outside\\secret.txt", ERROR_ACCESS_DENIED},
      {u"/../../../../etc/passwd", ERROR_ACCESS_DENIED},
      {u"\\outdir\\secret.txt", ERROR_ACCESS_DENIED},
      {u"\\OUTFILE", ERROR_ACCESS_DENIED},
      {u"\\dangling", ERROR_ACCESS_DENIED},
      {u"\\dir\\up\\secret.txt", ERROR_ACCESS_DENIED},
      {u"C:\\secret.txt", ERROR_INVALID_NAME},
      {u"\\dir\\a|b", ERROR_INVALID_NAME},
      {u"\\dir\\star*", ERROR_INVALID_NAME},
      {u"\\dir\\tab\t", ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    const std::string what = plat::ToUtf8(c.path);
    SetLastError(0);
    // Resolving for creation means that a missing last component is not by itself a reason to
    // fail.
    EXPECT_FALSE(plat::ResolvePlatformPath(c.path, true)) << what;
    EXPECT_EQ(GetLastError(), c.error) << what;
    // OPEN_ALWAYS with write access would create a missing file, so a path that slipped through
    // would leave a trace on the host.
    HANDLE h = open(c.path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << what;
    EXPECT_EQ(GetLastError(), c.error) << what;
    EXPECT_EQ(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES) << what;
    EXPECT_FALSE(DeleteFileW(c.path)) << what;
    EXPECT_FALSE(CopyFileW(u"\\src.txt", c.path, FALSE)) << what;
  }
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_EQ(std::ifstream(outside / "secret.txt").rdbuf()->sgetc(), 's');

  // A link that stays inside is followed.
  put("real/inside.txt", "in");
  // The relative target is resolved from the link's own folder, so it ends at real below the root.
  // The link's name is matched without regard to case like any other component.
  fs::create_symlink("real", host("inlink"));
  HANDLE h = open(u"\\INLINK\\inside.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(readAll(h), "in");
  CloseHandle(h);
  // ".." inside the device is fine.
  EXPECT_EQ(*plat::ResolvePlatformPath(u"\\real\\..\\real\\inside.txt", false), host("real/inside.txt"));
}

}  // namespace
}  // namespace fstest
