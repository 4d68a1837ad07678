// Deleting, moving, copying files; creating and removing folders.
#include <sys/stat.h>

#include "files_fixture.h"

namespace fstest {
namespace {

using EntriesTest = FilesTest;

// Must be read straight after the call under test, before another call can replace the value.
DWORD lastError() { return GetLastError(); }

// The rows run in order on one file: the fifth deletes it through another letter case, so the
// sixth, with the original spelling, must no longer find it. A missing name and a missing folder
// give different errors.
TEST_F(EntriesTest, DeleteFileResults) {
  put("dir/f.txt", "x");
  struct Case {
    LPCWSTR path;
    bool ok;
    DWORD error;
  } cases[] = {
      {u"\\dir\\missing.txt", false, ERROR_FILE_NOT_FOUND},
      {u"\\nodir\\f.txt", false, ERROR_PATH_NOT_FOUND},
      {u"\\dir", false, ERROR_ACCESS_DENIED},
      {u"\\", false, ERROR_ACCESS_DENIED},
      {u"\\DIR\\F.TXT", true, 0},
      {u"\\dir\\f.txt", false, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeleteFileW(c.path), c.ok ? TRUE : FALSE) << plat::ToUtf8(c.path);
    // The error is compared only for refused calls; the 0 in a successful row is a filler.
    if (!c.ok) {
      EXPECT_EQ(lastError(), c.error) << plat::ToUtf8(c.path);
    }
  }
  EXPECT_FALSE(fs::exists(host("dir/f.txt")));
  EXPECT_TRUE(fs::is_directory(host("dir")));
}

// Builds a small tree and takes it down again, so later steps depend on what the earlier ones
// created.
TEST_F(EntriesTest, CreateAndRemoveDirectories) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Top", nullptr));
  struct stat st {};
  ASSERT_EQ(::stat(host("Top").c_str(), &st), 0);
  // The mask drops the file type bits; what is left must grant access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(CreateDirectoryW(u"\\TOP", nullptr));
  EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(u"\\missing\\sub", nullptr));
  EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  ASSERT_TRUE(CreateDirectoryW(u"\\top\\Sub", nullptr));
  put("Top/file.txt", "x");
  // A file that has the name blocks the folder just as another folder does.
  EXPECT_FALSE(CreateDirectoryW(u"\\top\\FILE.txt", nullptr));
  EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  // The order matters: \top is refused while it still holds Sub and file.txt, and the last row
  // removes Sub. Once the file is deleted below, \top is empty and can go.
  struct Case {
    LPCWSTR path;
    bool ok;
    DWORD error;
  } removals[] = {
      {u"\\top", false, ERROR_DIR_NOT_EMPTY},
      {u"\\top\\file.txt", false, ERROR_DIRECTORY},
      {u"\\top\\none", false, ERROR_FILE_NOT_FOUND},
      {u"\\none\\none", false, ERROR_PATH_NOT_FOUND},
      {u"\\", false, ERROR_ACCESS_DENIED},
      {u"\\TOP\\SUB", true, 0},
  };
  for (const auto& c : removals) {
    EXPECT_EQ(RemoveDirectoryW(c.path), c.ok ? TRUE : FALSE) << plat::ToUtf8(c.path);
    if (!c.ok) {
      EXPECT_EQ(lastError(), c.error) << plat::ToUtf8(c.path);
    }
  }
  EXPECT_TRUE(DeleteFileW(u"\\top\\file.txt"));
  EXPECT_TRUE(RemoveDirectoryW(u"\\top"));
  EXPECT_FALSE(fs::exists(host("Top")));
}

TEST_F(EntriesTest, MoveFileRenamesAndRefusesToReplace) {
  put("a.txt", "A");
  put("b.txt", "B");
  fs::create_directories(host("Dir/Sub"));
  // The destination is matched without regard to case, so B.TXT collides with b.txt.
  EXPECT_FALSE(MoveFileW(u"\\a.txt", u"\\B.TXT"));
  EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(MoveFileW(u"\\missing.txt", u"\\c.txt"));
  EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(MoveFileW(u"\\a.txt", u"\\nodir\\c.txt"));
  EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // None of the three refused moves may have touched either file.
  EXPECT_EQ(get("a.txt"), "A");
  EXPECT_EQ(get("b.txt"), "B");

  // Into a folder, under a new name.
  ASSERT_TRUE(MoveFileW(u"\\A.TXT", u"\\dir\\Moved.txt"));
  EXPECT_EQ(get("Dir/Moved.txt"), "A");
  EXPECT_FALSE(fs::exists(host("a.txt")));
  // Only the letter case changes.
  ASSERT_TRUE(MoveFileW(u"\\dir\\moved.txt", u"\\DIR\\MOVED.TXT"));
  EXPECT_TRUE(fs::exists(host("Dir/MOVED.TXT")));
  EXPECT_FALSE(fs::exists(host("Dir/Moved.txt")));
  // Moving an entry onto its exact own name is a success that changes nothing.
  EXPECT_TRUE(MoveFileW(u"\\dir\\MOVED.TXT", u"\\dir\\MOVED.TXT"));
  // Folders move too, but not below themselves.
  EXPECT_FALSE(MoveFileW(u"\\dir", u"\\dir\\sub\\inner"));
  EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(MoveFileW(u"\\dir", u"\\Renamed"));
  EXPECT_EQ(get("Renamed/MOVED.TXT"), "A");
  EXPECT_TRUE(fs::is_directory(host("Renamed/Sub")));
}

// Refused copies come first and must leave the destination's old bytes; successful ones follow,
// then copies blocked by attributes and by share modes.
TEST_F(EntriesTest, CopyFileKeepsOrReplacesTheDestinationWhole) {
  put("src.txt", "new content");
  put("dst.txt", "old");
  fs::create_directories(host("dir"));
  // Set before any copy so that the attribute check on Fresh.txt below has something unusual to
  // find.
  ASSERT_TRUE(SetFileAttributesW(u"\\src.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));

  // TRUE forbids replacing. The error is ERROR_FILE_EXISTS, not the ERROR_ALREADY_EXISTS that
  // MoveFileW gives for a taken name.
  EXPECT_FALSE(CopyFileW(u"\\src.txt", u"\\DST.TXT", TRUE));
  EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(get("dst.txt"), "old");
  EXPECT_FALSE(CopyFileW(u"\\missing.txt", u"\\x.txt", FALSE));
  EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CopyFileW(u"\\src.txt", u"\\nodir\\x.txt", FALSE));
  EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(CopyFileW(u"\\dir", u"\\x.txt", FALSE));
  EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(CopyFileW(u"\\src.txt", u"\\dir", FALSE));
  EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Source and destination are one file under two spellings. Emptying the destination before
  // reading the source would destroy it, hence the content check.
  EXPECT_FALSE(CopyFileW(u"\\src.txt", u"\\SRC.TXT", FALSE));
  EXPECT_EQ(get("src.txt"), "new content");

  ASSERT_TRUE(CopyFileW(u"\\src.txt", u"\\dst.txt", FALSE));
  EXPECT_EQ(get("dst.txt"), "new content");
  // The no-replace flag does not hinder a copy to a name that is still free.
  ASSERT_TRUE(CopyFileW(u"\\SRC.TXT", u"\\dir\\Fresh.txt", TRUE));
  EXPECT_EQ(get("dir/Fresh.txt"), "new content");
  EXPECT_EQ(GetFileAttributesW(u"\\dir\\fresh.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  // The copy carries the source's last write time, not the time of copying.
  EXPECT_EQ(fs::last_write_time(host("dir/Fresh.txt")), fs::last_write_time(host("src.txt")));

  // A read-only destination stays as it is.
  ASSERT_TRUE(SetFileAttributesW(u"\\dst.txt", FILE_ATTRIBUTE_READONLY));
  // The source changes so that a wrongly replaced destination would show "third" instead of "new
  // content".
  put("src.txt", "third");
  EXPECT_FALSE(CopyFileW(u"\\src.txt", u"\\dst.txt", FALSE));
  EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(get("dst.txt"), "new content");

  // A destination open without sharing write is not replaced; a source open without
  // sharing read is not read.
  ASSERT_TRUE(SetFileAttributesW(u"\\dst.txt", FILE_ATTRIBUTE_NORMAL));
  // Read-only was cleared just before, so a refusal here can only come from this handle, which
  // shares reading but not writing.
  HANDLE h = open(u"\\dst.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FALSE(CopyFileW(u"\\src.txt", u"\\dst.txt", FALSE));
  EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(h);
  // Share mode 0 on the source denies the read that the copy needs, although the destination is
  // free.
  h = open(u"\\src.txt", GENERIC_READ, 0, OPEN_EXISTING);
  EXPECT_FALSE(CopyFileW(u"\\src.txt", u"\\other.txt", FALSE));
  EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(h);

  // Nothing of the copies' scaffolding is left behind.
  for (const auto& e : fs::recursive_directory_iterator(host()))
    EXPECT_EQ(e.path().filename().string().rfind(".kvcopy", 0), std::string::npos) << e.path();
}

}  // namespace
}  // namespace fstest
