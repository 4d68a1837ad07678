// File mappings. A page-file mapping is a Mapping object of the region whose bytes live in
// a backing file <root>/run/kobj/m<uid> (created zero-filled at the exact size with every
// block reserved, removed with the object); each view maps that file and holds a view Ref, so the mapping outlives
// its handles while views exist, in any process. A mapping of a file maps the file's own
// host descriptor and belongs to the calling process.
#include "plat/mapping.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "khandle.h"
#include "plat/errors.h"

namespace plat::kernel {
namespace {

class MappingHandle : public KHandle {
 public:
  MappingHandle(Region* r, const Opened& op, DWORD access)
      : KHandle(r, op.obj, op.gen, op.ref, plat::HandleKind::Mapping),
        uid(op.state.map.uid),
        size(op.state.map.size),
        protect(op.state.map.protect),
        access(access) {}
  ~MappingHandle() override {
    if (storeFd_ >= 0) ::close(storeFd_);
  }
  bool waitable() const override { return false; }

  // A descriptor of the backing file for guarded copies (opened once, kept with the
  // handle), or -1 with ERROR_INVALID_HANDLE. The open never waits: a store that is not a
  // regular file of the mapping's size is refused, and asked for again on the next copy.
  int storeFd() {
    std::lock_guard<std::mutex> g(storeLock_);
    if (storeFd_ < 0) {
      bool write = protect == PAGE_READWRITE && (access & FILE_MAP_WRITE);
      storeFd_ = region->openObjectFile('m', uid, write, size);
    }
    return storeFd_;
  }

  const uint64_t uid;
  const uint64_t size;
  const uint32_t protect;
  const DWORD access;  // FILE_MAP_* rights of this handle

 private:
  std::mutex storeLock_;
  int storeFd_ = -1;
};

int reserveWithFallocate(int fd, uint64_t size) { return ::posix_fallocate(fd, 0, static_cast<off_t>(size)); }

std::atomic<plat::ReserveStoreFn> g_reserveStep{&reserveWithFallocate};

class FileMappingHandle : public plat::HandleObject {
 public:
  FileMappingHandle(int fd, uint64_t size) : fd(fd), size(size) {}
  ~FileMappingHandle() override { ::close(fd); }
  plat::HandleKind kind() const override { return plat::HandleKind::Mapping; }
  const int fd;
  const uint64_t size;
};

struct View {
  void* mapBase;
  size_t mapLen;
  Region* region;  // null for views of files
  uint32_t ref;
};

std::mutex g_viewsLock;
std::map<uintptr_t, View>& views() {
  static auto* m = new std::map<uintptr_t, View>;
  return *m;
}

uint64_t pageSize() {
  static const uint64_t p = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return p;
}

// Checks the range of a view: answers its length, or 0 with the last error set.
uint64_t viewLength(uint64_t total, uint64_t offset, SIZE_T bytes) {
  if (offset >= total || (bytes != 0 && bytes > total - offset)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return bytes == 0 ? total - offset : bytes;
}

LPVOID mapRange(int fd, uint64_t offset, uint64_t length, bool write, bool copy, Region* r, uint32_t ref) {
  uint64_t start = offset & ~(pageSize() - 1);
  uint64_t delta = offset - start;
  size_t mapLen = static_cast<size_t>(length + delta);
  int prot = PROT_READ | ((write || copy) ? PROT_WRITE : 0);
  void* base = ::mmap(nullptr, mapLen, prot, copy ? MAP_PRIVATE : MAP_SHARED, fd, static_cast<off_t>(start));
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto addr = reinterpret_cast<uintptr_t>(base) + delta;
  std::lock_guard<std::mutex> lk(g_viewsLock);
  views()[addr] = View{base, mapLen, r, ref};
  return reinterpret_cast<LPVOID>(addr);
}

HANDLE createFileBacked(HANDLE hFile, DWORD flProtect, uint64_t size, std::u16string_view name) {
  if (!name.empty()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if ((flProtect & 0xFF) != PAGE_READONLY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto obj = plat::LookupHandle(hFile);
  auto* src = dynamic_cast<plat::HostFileSource*>(obj.get());
  if (!src) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  int fd = src->duplicateHostFd();
  if (fd < 0) return nullptr;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || size > static_cast<uint64_t>(st.st_size) || (size == 0 && st.st_size == 0)) {
    ::close(fd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return plat::InsertHandle(std::make_shared<FileMappingHandle>(fd, size ? size : static_cast<uint64_t>(st.st_size)));
}

}  // namespace
}  // namespace plat::kernel

using namespace plat::kernel;

HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCWSTR lpName) {
  std::u16string_view name;
  if (!CheckName(lpName, &name)) return nullptr;
  uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  if (hFile != INVALID_HANDLE_VALUE) return createFileBacked(hFile, flProtect, size, name);
  DWORD protect = flProtect & 0xFF;
  if ((protect != PAGE_READWRITE && protect != PAGE_READONLY) || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Region* r = CurrentRegion();
  if (!r) return nullptr;
  // The backing file exists before the object can be found by name.
  uint64_t uid = r->newUid();
  std::string path = r->objectFile('m', uid).string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Every block reserved now: a view of a sparse file on a full disk would fault (SIGBUS)
  // at the first touch of a page that has no block.
  int reserved = ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? g_reserveStep.load()(fd, size) : errno;
  ::close(fd);
  if (reserved != 0) {
    ::unlink(path.c_str());
    SetLastError(reserved == ENOSPC || reserved == EDQUOT || reserved == EFBIG ? ERROR_DISK_FULL
                                                                                : ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Opened op;
  bool ok = CreateOrOpen(*r, ObjType::Mapping, Ns::Sync, name,
                         [&](Object& o) {
                           o.u.map.uid = uid;
                           o.u.map.size = size;
                           o.u.map.protect = protect;
                         },
                         0, 0, &op);
  if (!ok || op.existed) ::unlink(path.c_str());
  if (!ok) return nullptr;
  HANDLE h = Publish(std::make_shared<MappingHandle>(r, op, FILE_MAP_ALL_ACCESS));
  if (h) SetLastError(op.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
  Region* r = CurrentRegion();
  if (!r) return nullptr;
  Opened op;
  if (!OpenNamed(*r, ObjType::Mapping, Ns::Sync, lpName, 0, 0, &op)) return nullptr;
  return Publish(std::make_shared<MappingHandle>(r, op, dwDesiredAccess ? dwDesiredAccess : FILE_MAP_ALL_ACCESS));
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
  bool copy = dwDesiredAccess == FILE_MAP_COPY;
  bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  if (!copy && !(dwDesiredAccess & (FILE_MAP_READ | FILE_MAP_WRITE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  auto obj = plat::LookupHandle(hFileMappingObject);
  if (!obj) return nullptr;
  if (auto f = std::dynamic_pointer_cast<FileMappingHandle>(obj)) {
    if (write) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    uint64_t len = viewLength(f->size, offset, dwNumberOfBytesToMap);
    return len ? mapRange(f->fd, offset, len, false, copy, nullptr, kNone) : nullptr;
  }
  auto m = std::dynamic_pointer_cast<MappingHandle>(obj);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A copy-on-write view is private to this process and allowed on any mapping.
  if (write && (m->protect == PAGE_READONLY || !(m->access & FILE_MAP_WRITE))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t len = viewLength(m->size, offset, dwNumberOfBytesToMap);
  if (!len) return nullptr;
  Region& r = *m->region;
  uint32_t ref;
  {
    Guard g(r);
    if (!r.isLive(m->obj, m->gen, ObjType::Mapping)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    ref = r.addRef(m->obj, kRefView, 0, 0);
  }
  if (ref == kNone) return nullptr;
  // A store that is not what the mapping made (another size, a FIFO, a link) is not mapped.
  int fd = r.openObjectFile('m', m->uid, write, m->size);
  LPVOID p = fd >= 0 ? mapRange(fd, offset, len, write, copy, &r, ref) : nullptr;
  if (fd >= 0) ::close(fd);
  if (!p) {
    Guard g(r);
    r.dropRef(ref, g);
  }
  return p;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  View v{};
  {
    std::lock_guard<std::mutex> lk(g_viewsLock);
    auto it = views().find(reinterpret_cast<uintptr_t>(lpBaseAddress));
    if (it == views().end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    v = it->second;
    views().erase(it);
  }
  ::munmap(v.mapBase, v.mapLen);
  if (v.region) {
    Guard g(*v.region);
    v.region->dropRef(v.ref, g);
  }
  return TRUE;
}

BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
  auto addr = reinterpret_cast<uintptr_t>(lpBaseAddress);
  uintptr_t start, end;
  {
    std::lock_guard<std::mutex> lk(g_viewsLock);
    auto it = views().upper_bound(addr);
    if (it == views().begin()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    --it;
    const View& v = it->second;
    uintptr_t viewEnd = reinterpret_cast<uintptr_t>(v.mapBase) + v.mapLen;
    if (addr >= viewEnd) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    end = dwNumberOfBytesToFlush == 0 || dwNumberOfBytesToFlush > viewEnd - addr ? viewEnd : addr + dwNumberOfBytesToFlush;
    start = addr & ~(pageSize() - 1);
  }
  if (::msync(reinterpret_cast<void*>(start), end - start, MS_SYNC) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

namespace {

// The page-file mapping behind a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<MappingHandle> pageFileMapping(HANDLE h) {
  auto m = std::dynamic_pointer_cast<MappingHandle>(plat::LookupHandle(h));
  if (!m) SetLastError(ERROR_INVALID_HANDLE);
  return m;
}

bool inMapping(const MappingHandle& m, ULONGLONG offset, SIZE_T length) {
  if (offset > m.size || length > m.size - offset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace

BOOL GetFileMappingCreator(HANDLE hFileMappingObject, LPDWORD lpProcessId) {
  if (!lpProcessId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto m = pageFileMapping(hFileMappingObject);
  if (!m) return FALSE;
  int32_t pid = 0;
  uint64_t start = 0;
  {
    Region& r = *m->region;
    Guard g(r);
    if (!r.isLive(m->obj, m->gen, ObjType::Mapping)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    pid = r.obj(m->obj).creatorPid;
    start = r.obj(m->obj).creatorStart;
  }
  // A process id that another process has taken since is not the creator.
  *lpProcessId = pid > 0 && ProcessStartTime(pid) == start ? static_cast<DWORD>(pid) : 0;
  return TRUE;
}

BOOL ReadFileMappingBytes(HANDLE hFileMappingObject, ULONGLONG offset, LPVOID lpBuffer, SIZE_T length) {
  auto m = pageFileMapping(hFileMappingObject);
  if (!m || !inMapping(*m, offset, length)) return FALSE;
  int fd = m->storeFd();
  if (fd < 0) return FALSE;
  auto* to = static_cast<uint8_t*>(lpBuffer);
  while (length > 0) {
    ssize_t n = ::pread(fd, to, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetLastError(n == 0 ? ERROR_HANDLE_EOF : ERROR_READ_FAULT);
      return FALSE;
    }
    to += n;
    offset += static_cast<ULONGLONG>(n);
    length -= static_cast<SIZE_T>(n);
  }
  return TRUE;
}

BOOL WriteFileMappingBytes(HANDLE hFileMappingObject, ULONGLONG offset, LPCVOID lpBuffer, SIZE_T length) {
  auto m = pageFileMapping(hFileMappingObject);
  if (!m || !inMapping(*m, offset, length)) return FALSE;
  if (m->protect != PAGE_READWRITE || !(m->access & FILE_MAP_WRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  int fd = m->storeFd();
  if (fd < 0) return FALSE;
  // Never past the store's end: a shrunk store stays as its owner made it.
  struct stat st{};
  if (::fstat(fd, &st) != 0 || offset + length > static_cast<uint64_t>(st.st_size)) {
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  const auto* from = static_cast<const uint8_t*>(lpBuffer);
  while (length > 0) {
    ssize_t n = ::pwrite(fd, from, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetLastError(n == 0 ? ERROR_HANDLE_EOF : ERROR_WRITE_FAULT);
      return FALSE;
    }
    from += n;
    offset += static_cast<ULONGLONG>(n);
    length -= static_cast<SIZE_T>(n);
  }
  return TRUE;
}

plat::ReserveStoreFn plat::SetMappingReserveStep(plat::ReserveStoreFn step) {
  return g_reserveStep.exchange(step ? step : &reserveWithFallocate);
}

// ---- Copies through views that survive a shrunk store ----
//
// A view's page past the end of a store that another process truncated raises SIGBUS when
// touched. A copy through a view announces its two ranges in a thread-local record; the
// process's SIGBUS handler (installed at the first such copy) jumps back out of a copy
// that faulted inside them, and hands every other SIGBUS to the handler there was before.

namespace {

struct ViewCopy {
  sigjmp_buf jump;
  uintptr_t to;
  uintptr_t from;
  uintptr_t length;
};

// initial-exec: the handler reads it without a TLS allocation.
__attribute__((tls_model("initial-exec"))) thread_local ViewCopy* volatile t_viewCopy = nullptr;

struct sigaction g_previousBusAction{};

bool within(uintptr_t at, uintptr_t start, uintptr_t length) { return at - start < length; }

void onBusError(int sig, siginfo_t* info, void* context) {
  ViewCopy* copy = t_viewCopy;
  const auto at = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
  if (copy && info && info->si_code > 0 &&
      (within(at, copy->to, copy->length) || within(at, copy->from, copy->length))) {
    t_viewCopy = nullptr;
    siglongjmp(copy->jump, 1);
  }
  const struct sigaction& before = g_previousBusAction;
  if (before.sa_flags & SA_SIGINFO) {
    if (before.sa_sigaction) before.sa_sigaction(sig, info, context);
    return;
  }
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
    return;
  }
  const bool sent = !info || info->si_code <= 0;  // kill() and the like, not a fault
  if (sent && before.sa_handler == SIG_IGN) return;
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGBUS, &fallback, nullptr);
  // A fault runs its instruction again and ends the process; a sent signal is sent again.
  if (sent) ::raise(SIGBUS);
}

bool busGuardInstalled() {
  static const bool installed = [] {
    struct sigaction action{};
    action.sa_sigaction = onBusError;
    // No mask change on the way in, so the jump out leaves SIGBUS unblocked.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &g_previousBusAction) == 0;
  }();
  return installed;
}

}  // namespace

BOOL CopyViewBytes(LPVOID lpTo, LPCVOID lpFrom, SIZE_T length) {
  if (length == 0) return TRUE;
  if (!lpTo || !lpFrom) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!busGuardInstalled()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  ViewCopy copy;
  copy.to = reinterpret_cast<uintptr_t>(lpTo);
  copy.from = reinterpret_cast<uintptr_t>(lpFrom);
  copy.length = length;
  ViewCopy* const outer = t_viewCopy;
  if (sigsetjmp(copy.jump, 0) != 0) {
    t_viewCopy = outer;
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  t_viewCopy = &copy;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(lpTo, lpFrom, length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_viewCopy = outer;
  return TRUE;
}
