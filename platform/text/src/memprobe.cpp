// IsBadReadPtr / IsBadWritePtr / IsBadStringPtrW: memory checks answered by the kernel
// without touching the memory (see plat/memprobe.h for the limits).
#include "plat/memprobe.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>

#include "plat/threads.h"

namespace {

enum class Access { Read, Write };

uintptr_t pageSize() {
  static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

uintptr_t nextPage(uintptr_t addr) { return (addr / pageSize() + 1) * pageSize(); }

// Whether /proc/self/maps shows [start, end) covered by mappings with the access.
bool mapsAllow(uintptr_t start, uintptr_t end, Access access) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  uintptr_t cursor = start;
  while (std::getline(maps, line)) {
    unsigned long lo = 0, hi = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
    if (hi <= cursor) continue;
    if (lo > cursor) return false;  // a hole in the range
    if (perms[access == Access::Read ? 0 : 1] == '-') return false;
    cursor = hi;
    if (cursor >= end) return true;
  }
  return false;
}

// Reads one byte of every page of [start, end) through process_vm_readv on this process.
// 1: all readable, 0: some page is not, -1: the call is not available here.
int vmReadable(uintptr_t start, uintptr_t end) {
  constexpr int kBatch = 256;
  char scratch[kBatch];
  iovec remote[kBatch];
  uintptr_t addr = start;
  while (addr < end) {
    int n = 0;
    for (; n < kBatch && addr < end; ++n, addr = nextPage(addr)) remote[n] = {reinterpret_cast<void*>(addr), 1};
    iovec local{scratch, static_cast<std::size_t>(n)};
    ssize_t r = process_vm_readv(pid_t(GetCurrentProcessId()), &local, 1, remote, static_cast<unsigned long>(n), 0);
    if (r < 0) return errno == EFAULT ? 0 : -1;
    if (r < n) return 0;
  }
  return 1;
}

bool readable(uintptr_t start, uintptr_t end) {
  int r = vmReadable(start, end);
  return r < 0 ? mapsAllow(start, end, Access::Read) : r == 1;
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Whether every page of [start, end) may be written. The kernel prepares the pages for
// writing without writing to them (MADV_POPULATE_WRITE), which fails for a hole or a page
// without write access; where the kernel does not know that request (or refuses it for the
// kind of mapping) the mappings list answers.
bool writable(uintptr_t start, uintptr_t end) {
  const uintptr_t first = start / pageSize() * pageSize();
  const uintptr_t last = end % pageSize() ? nextPage(end) : end;
  if (madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0) return true;
  if (errno == EINVAL) return mapsAllow(start, end, Access::Write);
  return false;
}

// The range [lp, lp + size) when it is not NULL and does not wrap; false otherwise.
bool rangeOf(const void* lp, UINT_PTR size, uintptr_t* start, uintptr_t* end) {
  *start = reinterpret_cast<uintptr_t>(lp);
  return lp != nullptr && !__builtin_add_overflow(*start, size, end);
}

}  // namespace

BOOL IsBadReadPtr(const void* lp, UINT_PTR ucb) {
  if (ucb == 0) return FALSE;
  uintptr_t start, end;
  if (!rangeOf(lp, ucb, &start, &end)) return TRUE;
  return readable(start, end) ? FALSE : TRUE;
}

BOOL IsBadWritePtr(LPVOID lp, UINT_PTR ucb) {
  if (ucb == 0) return FALSE;
  uintptr_t start, end;
  if (!rangeOf(lp, ucb, &start, &end)) return TRUE;
  return writable(start, end) ? FALSE : TRUE;
}

BOOL CopyReadableBytes(void* lpDest, const void* lpSource, UINT_PTR ucb) {
  if (ucb == 0) return TRUE;
  uintptr_t start, end;
  if (!rangeOf(lpSource, ucb, &start, &end)) return FALSE;
  iovec local{lpDest, ucb};
  iovec remote{const_cast<void*>(lpSource), ucb};
  ssize_t r = process_vm_readv(pid_t(GetCurrentProcessId()), &local, 1, &remote, 1, 0);
  if (r >= 0) return static_cast<UINT_PTR>(r) == ucb ? TRUE : FALSE;
  if (errno == EFAULT) return FALSE;
  // The call is not available here: check, then copy.
  if (!readable(start, end)) return FALSE;
  std::memcpy(lpDest, lpSource, ucb);
  return TRUE;
}

BOOL CopyReadableBytesProbingWritable(void* lpDest, const void* lpSource, UINT_PTR ucb, LPVOID lpOut,
                                      UINT_PTR ucbOut) {
  if (ucbOut == 0) return CopyReadableBytes(lpDest, lpSource, ucb);
  uintptr_t start, end;
  if (!rangeOf(lpOut, ucbOut, &start, &end) || (ucb && !rangeOf(lpSource, ucb, &start, &end))) return FALSE;
  // The kernel reads the source and the output range, and writes them to the destination
  // and to the output range itself: a byte that cannot be written fails the copy.
  iovec local[2], remote[2];
  unsigned long n = 0;
  if (ucb) {
    local[n] = {lpDest, ucb};
    remote[n] = {const_cast<void*>(lpSource), ucb};
    ++n;
  }
  local[n] = {lpOut, ucbOut};
  remote[n] = {lpOut, ucbOut};
  ++n;
  ssize_t r = process_vm_readv(pid_t(GetCurrentProcessId()), local, n, remote, n, 0);
  if (r >= 0) return static_cast<UINT_PTR>(r) == ucb + ucbOut ? TRUE : FALSE;
  if (errno == EFAULT) return FALSE;
  // The call is not available here: one check after the other.
  if (IsBadWritePtr(lpOut, ucbOut)) return FALSE;
  return CopyReadableBytes(lpDest, lpSource, ucb);
}

BOOL IsBadStringPtrW(LPCWSTR lpsz, UINT_PTR ucchMax) {
  if (ucchMax == 0) return FALSE;
  if (!lpsz) return TRUE;
  uintptr_t checkedEnd = reinterpret_cast<uintptr_t>(lpsz);
  for (UINT_PTR i = 0; i < ucchMax; ++i) {
    uintptr_t addr = reinterpret_cast<uintptr_t>(lpsz + i);
    if (addr < reinterpret_cast<uintptr_t>(lpsz)) return TRUE;  // wrapped around
    if (addr + sizeof(WCHAR) > checkedEnd) {
      // Probe up to the end of the page holding the unit's last byte, one page at a time.
      uintptr_t probeEnd = nextPage(addr + sizeof(WCHAR) - 1);
      if (!readable(addr, probeEnd)) return TRUE;
      checkedEnd = probeEnd;
    }
    if (lpsz[i] == 0) return FALSE;
  }
  return FALSE;
}
