// File mappings: shared memory backed by the page file (named or unnamed, visible to every
// process of the device), and read-only views of files.
#pragma once

#include "plat/types.h"

KV_EXPORTS_BEGIN

#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define SEC_COMMIT 0x08000000u

#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

// hFile INVALID_HANDLE_VALUE: a zero-filled shared memory object of exactly the size given
// by the two size words (not 0, else ERROR_INVALID_PARAMETER), with flProtect
// PAGE_READWRITE or PAGE_READONLY. Its whole store is reserved at creation, so touching a
// view never meets a full disk: a store that cannot be reserved fails with
// ERROR_DISK_FULL. Named mappings share the namespace of events, mutexes
// and semaphores; an existing name gives its mapping (size ignored) with
// ERROR_ALREADY_EXISTS. The mapping lives while a handle or a view of it exists in any
// process.
// Any other hFile must be a file handle (see plat::HostFileSource) and flProtect
// PAGE_READONLY: the mapping shows the file (size 0 = the whole file; a larger size than
// the file fails with ERROR_INVALID_PARAMETER). File mappings belong to the calling process;
// a name on them is refused with ERROR_NOT_SUPPORTED.
HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName);
// Opens a named mapping (ERROR_FILE_NOT_FOUND, or ERROR_INVALID_HANDLE for another kind).
HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// Maps a view: FILE_MAP_READ, FILE_MAP_WRITE or FILE_MAP_ALL_ACCESS (write access on a
// read-only mapping: ERROR_ACCESS_DENIED); the offset may be any value below the size;
// dwNumberOfBytesToMap 0 maps the rest of the mapping; a view past the end fails with
// ERROR_INVALID_PARAMETER. A page-file mapping whose store is no longer the regular file
// of its size that it was made with fails with ERROR_INVALID_HANDLE. Returns NULL on
// failure.
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
// Unmaps a view by the address MapViewOfFile returned (else ERROR_INVALID_PARAMETER).
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);
// Writes a view's changes through to its backing store (size 0 = to the end of the view).
BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush);

// The process id of the process that created the named or unnamed page-file mapping
// behind hFileMappingObject, in *lpProcessId: 0 once that process has ended. FALSE with
// ERROR_INVALID_HANDLE for any other handle, ERROR_INVALID_PARAMETER for a NULL pointer.
KV_EXPORT BOOL GetFileMappingCreator(HANDLE hFileMappingObject, LPDWORD lpProcessId);

// Guarded copies between a page-file mapping's store and private memory, without a view:
// another process that shrinks the store (its backing file) makes a copy fail with
// ERROR_HANDLE_EOF instead of faulting. Offset and length must lie within the mapping's
// size (else ERROR_INVALID_PARAMETER); writing needs FILE_MAP_WRITE access on a
// PAGE_READWRITE mapping (else ERROR_ACCESS_DENIED); any other handle fails with
// ERROR_INVALID_HANDLE, and so does a store that another process replaced (a FIFO, a link,
// a file of another size when the handle first copies): the store is opened without
// following links and without waiting, so no copy ever blocks on what another process put
// there.
KV_EXPORT BOOL ReadFileMappingBytes(HANDLE hFileMappingObject, ULONGLONG offset, LPVOID lpBuffer, SIZE_T length);
KV_EXPORT BOOL WriteFileMappingBytes(HANDLE hFileMappingObject, ULONGLONG offset, LPCVOID lpBuffer, SIZE_T length);

// A copy into or out of a view of a page-file mapping that survives the store shrinking
// under it: like memcpy, but a page of the view that another process took away by
// truncating the store (a plain copy would die of SIGBUS) fails the copy with
// ERROR_HANDLE_EOF and the process goes on. No system call on the way. Bytes of the last
// page past the store's new end read as zeros, and writes to them are lost. The ranges may
// not overlap; the side that is not a view must be the caller's own memory. A fault of any
// other kind, or outside both ranges, is the process's as before.
KV_EXPORT BOOL CopyViewBytes(LPVOID lpTo, LPCVOID lpFrom, SIZE_T length);

#define CreateFileMapping CreateFileMappingW
#define OpenFileMapping OpenFileMappingW

namespace plat {

// Implemented by the handle objects of files so that a file handle can be mapped: returns
// a new host descriptor of the open file (the caller closes it), or -1 with the last error
// set.
class HostFileSource {
 public:
  virtual ~HostFileSource() = default;
  virtual int duplicateHostFd() const = 0;
};

// The step that reserves a new page-file mapping's store (the whole of `size` bytes of the
// backing file open on fd): 0, or an errno value (ENOSPC for a full disk). The default is
// posix_fallocate; tests put in one that fails to see how callers meet a full disk.
using ReserveStoreFn = int (*)(int fd, uint64_t size);
// Replaces the step for the calling process (nullptr: the default) and returns the previous
// one.
KV_EXPORT ReserveStoreFn SetMappingReserveStep(ReserveStoreFn step);

}  // namespace plat

KV_EXPORTS_END
