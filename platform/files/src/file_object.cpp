// File handles: opening with dispositions and share modes (CreateFileW), and the file's
// stream operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal.h"
#include "plat/mapping.h"

namespace plat::fsi {
namespace {

BOOL accessDenied() {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

// An open file of the device.
class FileObject final : public StreamObject, public HostFileSource {
 public:
  FileObject(int fd, bool read, bool write, fs::path deleteOnClose)
      : fd_(fd), read_(read), write_(write), deleteOnClose_(std::move(deleteOnClose)) {}

  // The descriptor (and with it the open's share state) goes with the last reference, so
  // a call still running on another thread never sees it reused.
  ~FileObject() override {
    ::close(fd_);
    if (!deleteOnClose_.empty()) ::unlink(deleteOnClose_.c_str());
  }

  HandleKind kind() const override { return HandleKind::File; }

  // Read-only file mappings map the file through a descriptor of their own.
  int duplicateHostFd() const override { return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); }

  BOOL Read(void* buffer, DWORD size, DWORD* done) override {
    if (!read_) return accessDenied();
    auto* p = static_cast<char*>(buffer);
    DWORD total = 0;
    while (total < size) {
      ssize_t n = ::read(fd_, p + total, size - total);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *done = total;
        return FailErrno(errno);
      }
      if (n == 0) break;
      total += static_cast<DWORD>(n);
    }
    *done = total;
    return TRUE;
  }

  BOOL Write(const void* buffer, DWORD size, DWORD* done) override {
    if (!write_) return accessDenied();
    auto* p = static_cast<const char*>(buffer);
    DWORD total = 0;
    while (total < size) {
      ssize_t n = ::write(fd_, p + total, size - total);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *done = total;
        return FailErrno(n < 0 ? errno : ENOSPC);
      }
      total += static_cast<DWORD>(n);
    }
    *done = total;
    return TRUE;
  }

  BOOL Seek(LONGLONG distance, DWORD method, ULONGLONG* position) override {
    LONGLONG base = 0;
    if (method == FILE_CURRENT) {
      base = ::lseek(fd_, 0, SEEK_CUR);
    } else if (method == FILE_END) {
      struct stat st {};
      base = ::fstat(fd_, &st) == 0 ? st.st_size : -1;
    } else if (method != FILE_BEGIN) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (base < 0) return FailErrno(errno);
    LONGLONG target = 0;
    if (__builtin_add_overflow(base, distance, &target)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (target < 0) {
      SetLastError(ERROR_NEGATIVE_SEEK);
      return FALSE;
    }
    if (::lseek(fd_, target, SEEK_SET) < 0) return FailErrno(errno);
    *position = static_cast<ULONGLONG>(target);
    return TRUE;
  }

  BOOL Size(ULONGLONG* size) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return FailErrno(errno);
    *size = static_cast<ULONGLONG>(st.st_size);
    return TRUE;
  }

  BOOL SetEnd() override {
    if (!write_) return accessDenied();
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(fd_, at) != 0) return FailErrno(errno);
    return TRUE;
  }

  BOOL Flush() override {
    if (!write_) return accessDenied();
    if (::fsync(fd_) != 0) return FailErrno(errno);
    return TRUE;
  }

  int fd() const { return fd_; }

 private:
  const int fd_;
  const bool read_;
  const bool write_;
  const fs::path deleteOnClose_;
};

// Opens an existing entry read-write when the host allows it (the share state needs a
// readable descriptor; the handle's own access is checked by the handle), else read-only.
// flags carry O_NONBLOCK, so that a FIFO in the file's place is opened (and then refused)
// instead of waiting for a writer for ever.
int openExisting(const fs::path& p, int flags, bool write) {
  int fd = ::open(p.c_str(), flags | O_RDWR);
  if (fd < 0 && errno == EACCES && !write) fd = ::open(p.c_str(), flags | O_RDONLY);
  return fd;
}

std::optional<Opened> fail(DWORD error) {
  SetLastError(error);
  return std::nullopt;
}

constexpr int kOpenAttempts = 8;

}  // namespace

std::optional<Opened> OpenHostFile(const Resolved& where, const OpenParams& params) {
  const DWORD disp = params.disposition;
  if (disp == CREATE_NEW && where.exists) return fail(ERROR_FILE_EXISTS);
  if (where.isRoot) return fail(ERROR_ACCESS_DENIED);
  const bool mayCreate = disp == CREATE_NEW || disp == CREATE_ALWAYS || disp == OPEN_ALWAYS;
  const bool truncates = disp == CREATE_ALWAYS || disp == TRUNCATE_EXISTING;
  // An open for attributes only neither checks nor records share modes.
  const bool takesPart = params.read || params.write;
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | (params.append ? O_APPEND : 0);
  const mode_t createMode = (params.attributes & FILE_ATTRIBUTE_READONLY) ? 0400 : 0600;

  // A few rounds, for another process creating, deleting or replacing the same name
  // between our steps.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd = -1;
    bool created = false;
    if (mayCreate) {
      fd = ::open(where.path.c_str(), flags | O_RDWR | O_CREAT | O_EXCL, createMode);
      if (fd >= 0) {
        created = true;
      } else if (errno != EEXIST) {
        return fail(Win32FromErrno(errno, ERROR_PATH_NOT_FOUND));
      } else if (disp == CREATE_NEW) {
        return fail(ERROR_FILE_EXISTS);
      }
    }
    if (fd < 0) {
      fd = openExisting(where.path, flags, params.write);
      if (fd < 0) {
        if (errno == ENOENT && mayCreate) continue;
        return fail(Win32FromErrno(errno));
      }
    }

    // Only regular files: a directory, FIFO, socket or device node in the file's place is
    // refused with ERROR_ACCESS_DENIED (the platform's answer for a folder opened as a
    // file). The open did not wait; the file's own reads and writes may.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
      ::close(fd);
      return fail(ERROR_ACCESS_DENIED);
    }
    // A read-only file opens for reading only (the handle that creates one may write).
    if (!created && (params.write || truncates) && !(st.st_mode & S_IWUSR)) {
      ::close(fd);
      return fail(ERROR_ACCESS_DENIED);
    }

    DWORD error = 0;
    bool replaced = false;
    {
      ShareGuard guard(fd);
      struct stat now {};
      if (::stat(where.path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
        replaced = true;
      } else if (takesPart && ShareConflicts(fd, params.read, params.write, params.share)) {
        error = ERROR_SHARING_VIOLATION;
      } else if (takesPart && !TakeShare(fd, params.read, params.write, params.share)) {
        error = GetLastError();
      } else if (!created && truncates && ::ftruncate(fd, 0) != 0) {
        error = Win32FromErrno(errno);
      }
    }
    if (replaced || error) {
      ::close(fd);
      if (created && error && error != ERROR_SHARING_VIOLATION) ::unlink(where.path.c_str());
      if (replaced) continue;
      return fail(error);
    }
    if (created) ApplyCreationAttributes(where.path, params.attributes);
    return Opened{fd, !created};
  }
  return fail(ERROR_SHARING_VIOLATION);
}

}  // namespace plat::fsi

using namespace plat::fsi;

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  if (plat::IsDeviceName(lpFileName))
    return OpenDevice(lpFileName, dwDesiredAccess, dwShareMode, dwFlagsAndAttributes);
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  OpenParams params;
  params.read = (dwDesiredAccess & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL)) != 0;
  params.write = (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  params.share = dwShareMode;
  params.disposition = dwCreationDisposition;
  params.attributes = dwFlagsAndAttributes & 0xFFFFu;
  if (dwCreationDisposition == TRUNCATE_EXISTING && !params.write) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool mayCreate = dwCreationDisposition == CREATE_NEW || dwCreationDisposition == CREATE_ALWAYS ||
                         dwCreationDisposition == OPEN_ALWAYS;
  auto where = Resolve(lpFileName, mayCreate);
  if (!where) return INVALID_HANDLE_VALUE;
  auto opened = OpenHostFile(*where, params);
  if (!opened) return INVALID_HANDLE_VALUE;

  fs::path deleteOnClose = (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) ? where->path : fs::path();
  HANDLE h = plat::InsertHandle(std::make_shared<FileObject>(opened->fd, params.read, params.write, deleteOnClose));
  if (!h) return INVALID_HANDLE_VALUE;
  const bool reportExisting =
      opened->existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : NO_ERROR);
  return h;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
  auto f = plat::LookupHandleAs<FileObject>(hFile);
  if (!f) return FALSE;
  EntryInfo info;
  if (!QueryOpenFile(f->fd(), &info)) return FALSE;
  if (lpCreationTime) *lpCreationTime = info.created;
  if (lpLastAccessTime) *lpLastAccessTime = info.accessed;
  if (lpLastWriteTime) *lpLastWriteTime = info.written;
  return TRUE;
}
