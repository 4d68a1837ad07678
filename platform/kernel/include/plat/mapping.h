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
// PAGE_READWRITE or PAGE_READONLY. Named mappings share the namespace of events, mutexes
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
// ERROR_INVALID_PARAMETER. Returns NULL on failure.
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
// Unmaps a view by the address MapViewOfFile returned (else ERROR_INVALID_PARAMETER).
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);
// Writes a view's changes through to its backing store (size 0 = to the end of the view).
BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush);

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

}  // namespace plat

KV_EXPORTS_END
