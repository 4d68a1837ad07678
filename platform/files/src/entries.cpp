// Entries of the file system: DeleteFileW, MoveFileW, CopyFileW, CreateDirectoryW,
// RemoveDirectoryW.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "internal.h"

using namespace plat::fsi;

namespace {

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// True when another open of the regular file at p keeps it from being deleted or renamed;
// the check and the change it guards run under the file's share guard.
template <class Change>
BOOL changeUnlessDenied(const fs::path& p, Change change) {
  int fd = OpenForShareCheck(p);
  // Without a descriptor there is nothing to probe, so the change runs directly and its own system
  // call decides the result.
  if (fd < 0) return change();
  BOOL ok;
  {
    // The inner scope releases the guard before the descriptor it works on is closed.
    ShareGuard guard(fd);
    ok = DeleteDenied(fd) ? fail(ERROR_SHARING_VIOLATION) : change();
  }
  ::close(fd);
  return ok;
}

// Copies the bytes of one descriptor into another.
bool copyData(int from, int to) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // A write may take fewer bytes than offered. If 40000 of 65536 are taken, the next pass offers
    // the remaining 25536 from offset 40000.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(to, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write of zero bytes sets no errno, so one is supplied for CopyFileW, which reports the
        // failure from it.
        if (w == 0) errno = ENOSPC;
        return false;
      }
      off += w;
    }
  }
}

// Copies the attribute record and the permissions of one file to another.
void copyMetadata(int from, int to, const struct stat& st) {
  char rec[16];
  ssize_t n = ::fgetxattr(from, "user.kovane.attributes", rec, sizeof rec);
  // The record must be set before fchmod, because the host demands write permission on the file
  // for user attributes and a read-only source takes that away. A source without a record leaves
  // the copy without one, so the defaults apply to both.
  if (n > 0) ::fsetxattr(to, "user.kovane.attributes", rec, static_cast<size_t>(n), 0);
  ::fchmod(to, st.st_mode & 0700);
  // Writing data moves the modification time, so the times are set after copyData has finished.
  // They come from the fstat taken before the source was read.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(to, times);
}

}  // namespace

BOOL DeleteFileW(LPCWSTR lpFileName) {
  auto r = Resolve(lpFileName, false);
  if (!r) return FALSE;
  struct stat st {};
  // lstat looks at the entry itself, so for a symbolic link the link is judged and unlinked, not
  // its target.
  if (r->isRoot || ::lstat(r->entry.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  // The host's unlink checks the folder's permissions and not the file's, so the read-only rule
  // has to be enforced here.
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return fail(ERROR_ACCESS_DENIED);
  return changeUnlessDenied(r->entry, [&]() -> BOOL {
    return ::unlink(r->entry.c_str()) == 0 ? TRUE : FailErrno(errno);
  });
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  auto from = Resolve(lpExistingFileName, false);
  if (!from) return FALSE;
  if (from->isRoot) return fail(ERROR_ACCESS_DENIED);
  auto dest = Resolve(lpNewFileName, true);
  if (!dest) return FALSE;
  if (dest->isRoot) return fail(ERROR_ALREADY_EXISTS);

  fs::path to = dest->path;
  if (dest->exists) {
    // The same entry under another letter case is a rename of its case.
    struct stat a {}, b {};
    // Device and inode show that both names reach one file, and the parent comparison rules out a
    // hard link in another folder. Renaming readme.txt to README.txt finds the existing entry,
    // passes this test, and gets a target path with the new spelling.
    const bool same = ::lstat(from->entry.c_str(), &a) == 0 && ::lstat(dest->entry.c_str(), &b) == 0 &&
                      a.st_ino == b.st_ino && a.st_dev == b.st_dev &&
                      from->entry.parent_path() == dest->entry.parent_path();
    if (!same) return fail(ERROR_ALREADY_EXISTS);
    // The entry already has exactly this spelling, so there is nothing to rename.
    if (dest->entry.filename() == dest->name) return TRUE;
    to = dest->entry.parent_path() / dest->name;
  }
  // A folder cannot move below itself.
  if (IsWithin(to, from->entry)) return fail(ERROR_ACCESS_DENIED);

  return changeUnlessDenied(from->entry, [&]() -> BOOL {
    // RENAME_NOREPLACE lets the kernel refuse an existing target, so an entry that appears after
    // the lookup above is not overwritten.
    if (::renameat2(AT_FDCWD, from->entry.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
    if (errno == EEXIST) return fail(ERROR_ALREADY_EXISTS);
    return FailErrno(errno, ERROR_PATH_NOT_FOUND);
  });
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  auto src = Resolve(lpExistingFileName, false);
  if (!src) return FALSE;
  OpenParams readSpec;
  readSpec.read = true;
  // FILE_SHARE_DELETE is left out, so DeleteFileW and MoveFileW refuse the source while the copy
  // is running.
  readSpec.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  auto in = OpenHostFile(*src, readSpec);
  if (!in) return FALSE;
  // Closes the source on each return path below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } inCloser{in->fd};

  auto dest = Resolve(lpNewFileName, true);
  if (!dest) return FALSE;
  if (dest->isRoot) return fail(ERROR_ACCESS_DENIED);
  struct stat srcSt {};
  if (::fstat(in->fd, &srcSt) != 0) return FailErrno(errno);
  if (dest->exists) {
    if (bFailIfExists) return fail(ERROR_FILE_EXISTS);
    struct stat st {};
    if (::stat(dest->path.c_str(), &st) != 0) return FailErrno(errno);
    // The final rename would replace a read-only file without complaint, since the host checks the
    // folder, so the permission is tested here.
    if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) return fail(ERROR_ACCESS_DENIED);
    // Also catches a source and destination that are two hard links to one file, which a
    // comparison of paths would miss.
    if (st.st_ino == srcSt.st_ino && st.st_dev == srcSt.st_dev) return fail(ERROR_SHARING_VIOLATION);
    int fd = OpenForShareCheck(dest->path);
    if (fd >= 0) {
      bool denied;
      {
        ShareGuard guard(fd);
        denied = ShareConflicts(fd, false, true, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
      }
      ::close(fd);
      if (denied) return fail(ERROR_SHARING_VIOLATION);
    }
  }

  // Write the whole copy beside the destination, then put it in place in one step.
  std::string tmpl = (dest->parent / ".kvcopy.XXXXXX").string();
  // mkostemp writes the chosen name over the X characters, so it needs a writable, terminated
  // buffer. The temporary file shares the destination's folder because a rename cannot cross file
  // systems.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int out = ::mkostemp(name.data(), O_CLOEXEC);
  if (out < 0) return FailErrno(errno, ERROR_PATH_NOT_FOUND);
  const char* tmp = name.data();
  bool ok = copyData(in->fd, out);
  // errno is saved after each step, because the close and unlink calls that follow may change it.
  int err = errno;
  if (ok) {
    copyMetadata(in->fd, out, srcSt);
    // The data reaches storage before the rename, so the final name is not given to a copy whose
    // contents could still be lost.
    ok = ::fsync(out) == 0;
    err = errno;
  }
  ::close(out);
  if (ok) {
    // With bFailIfExists a destination created during the copy makes the rename fail with EEXIST,
    // reported below as ERROR_FILE_EXISTS. Otherwise rename replaces the old file in one step.
    const int r = bFailIfExists ? ::renameat2(AT_FDCWD, tmp, AT_FDCWD, dest->path.c_str(), RENAME_NOREPLACE)
                                : ::rename(tmp, dest->path.c_str());
    ok = r == 0;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp);
    return err == EEXIST ? fail(ERROR_FILE_EXISTS) : FailErrno(err);
  }
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  auto r = Resolve(lpPathName, true);
  if (!r) return FALSE;
  // An existing file of that name gives the same error as an existing folder.
  if (r->exists) return fail(ERROR_ALREADY_EXISTS);
  if (::mkdir(r->path.c_str(), 0700) != 0) return FailErrno(errno, ERROR_PATH_NOT_FOUND);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  auto r = Resolve(lpPathName, false);
  if (!r) return FALSE;
  if (r->isRoot) return fail(ERROR_ACCESS_DENIED);
  struct stat st {};
  if (::lstat(r->entry.c_str(), &st) != 0) return FailErrno(errno);
  // Because of lstat, a symbolic link to a folder is not taken for a folder and ends here.
  if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
  // rmdir itself tests for emptiness. Hosts may report a folder with entries as EEXIST or
  // ENOTEMPTY, so both are folded into one error.
  if (::rmdir(r->entry.c_str()) != 0) return FailErrno(errno == EEXIST ? ENOTEMPTY : errno);
  return TRUE;
}
