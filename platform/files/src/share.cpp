// Share modes across every process of the device, kept as OFD byte-range locks on the open
// file itself (see plat/files.h for the scheme).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "internal.h"

namespace plat::fsi {
namespace {

// The bytes of the share state, far beyond any real data of a file on the device.
constexpr off_t kShareBase = 0x7FFFFFFF00000000LL;
enum ShareByte : off_t {
  kReads = 0,        // the open reads
  kWrites = 1,       // the open writes
  kDeniesRead = 2,   // the open does not share read
  kDeniesWrite = 3,  // the open does not share write
  kDeniesDelete = 4, // the open does not share delete
};

// True when another open description holds a lock on the byte.
bool held(int fd, ShareByte which) {
  struct flock q {};
  q.l_type = F_WRLCK;
  q.l_whence = SEEK_SET;
  q.l_start = kShareBase + which;
  q.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &q) != 0) return false;
  return q.l_type != F_UNLCK;
}

bool take(int fd, ShareByte which) {
  struct flock l {};
  l.l_type = F_RDLCK;
  l.l_whence = SEEK_SET;
  l.l_start = kShareBase + which;
  l.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

}  // namespace

ShareGuard::ShareGuard(int fd) : fd_(fd) {
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

ShareGuard::~ShareGuard() { ::flock(fd_, LOCK_UN); }

bool ShareConflicts(int fd, bool read, bool write, DWORD share) {
  if (read && held(fd, kDeniesRead)) return true;
  if (write && held(fd, kDeniesWrite)) return true;
  if (!(share & FILE_SHARE_READ) && held(fd, kReads)) return true;
  if (!(share & FILE_SHARE_WRITE) && held(fd, kWrites)) return true;
  return false;
}

bool TakeShare(int fd, bool read, bool write, DWORD share) {
  bool ok = true;
  if (read) ok = ok && take(fd, kReads);
  if (write) ok = ok && take(fd, kWrites);
  if (!(share & FILE_SHARE_READ)) ok = ok && take(fd, kDeniesRead);
  if (!(share & FILE_SHARE_WRITE)) ok = ok && take(fd, kDeniesWrite);
  if (!(share & FILE_SHARE_DELETE)) ok = ok && take(fd, kDeniesDelete);
  if (!ok) FailErrno(errno);
  return ok;
}

bool DeleteDenied(int fd) { return held(fd, kDeniesDelete); }

int OpenForShareCheck(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace plat::fsi
