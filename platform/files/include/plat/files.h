// The device's file system: platform paths, file handles, directories, find handles, the
// C runtime's wide file functions, and the stream interface that device opens share with
// files.
//
// Paths. A platform path ("\Application\Pacstore\x.pcp"; "/" is accepted as a separator
// too; a path without a leading separator counts from the root as well) names an entry
// below <device root>/fs/. Every component is looked up without regard to letter case
// (with the platform's case table: ASCII, Latin-1 and the other letters of Windows-1252):
// an existing entry whose name differs only in case is used, and a new entry keeps the
// case it was given. When two entries differ only in case, the one spelled exactly as
// given wins, else the first in byte order. "." and empty components are skipped, ".."
// goes up one level.
//
// Paths never leave the device's file system:
//  - ".." above the root fails with ERROR_ACCESS_DENIED;
//  - a symbolic link (at any component) whose target lies outside <root>/fs fails with
//    ERROR_ACCESS_DENIED; links that stay inside are followed;
//  - a component holding a control character or one of < > : " | ? * fails with
//    ERROR_INVALID_NAME (wildcards are taken only by FindFirstFileW, in the last
//    component); a component longer than the host allows fails with
//    ERROR_FILENAME_EXCED_RANGE.
// A missing folder on the way fails with ERROR_PATH_NOT_FOUND (3), a missing last entry
// with ERROR_FILE_NOT_FOUND (2), as the original platform reports them.
//
// Share modes. Opens of the same file anywhere on the device (in any process) honour each
// other's access and share modes; a conflict fails with ERROR_SHARING_VIOLATION (32). The
// share state lives with the open file itself: every open holds shared OFD byte-range locks
// (fcntl F_OFD_SETLK) on a few bytes far beyond any real data (offset 2^63 - 2^32), one byte
// each for "reads", "writes", "denies read", "denies write" and "denies delete"; a new open
// probes the bytes that conflict with it (F_OFD_GETLK) while holding flock() on the file,
// so that check-and-take is atomic across processes. The kernel drops the locks when the
// last descriptor of the open goes, so a process that dies leaves no stale state. Deleting
// or renaming a file that is open without FILE_SHARE_DELETE fails with
// ERROR_SHARING_VIOLATION.
//
// Attributes. FILE_ATTRIBUTE_DIRECTORY from the entry's type; FILE_ATTRIBUTE_READONLY from
// the owner's write permission (on files; on folders it is only recorded); HIDDEN, SYSTEM,
// ARCHIVE and TEMPORARY are kept in the extended attribute "user.kovane.attributes". A file
// without that record reports FILE_ATTRIBUTE_ARCHIVE, a folder FILE_ATTRIBUTE_DIRECTORY;
// an entry with no attribute at all reports FILE_ATTRIBUTE_NORMAL.
//
// Device names. CreateFileW hands names of the device form (three letters, a digit, a
// colon: "XYZ1:", "nds0:") to the opener installed with plat::RegisterDeviceOpener. With
// no opener installed it fails with ERROR_FILE_NOT_FOUND, as the original answers for a
// device that is not loaded.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN

// ---- Constants -------------------------------------------------------------------------

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// ---- Records -----------------------------------------------------------------------------

// The handheld platform's find record: no short name; dwOID is the object store id (0).
typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwOID;
  WCHAR cFileName[MAX_PATH];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;
static_assert(offsetof(WIN32_FIND_DATAW, ftCreationTime) == 4);
static_assert(offsetof(WIN32_FIND_DATAW, nFileSizeHigh) == 28);
static_assert(offsetof(WIN32_FIND_DATAW, dwOID) == 36);
static_assert(offsetof(WIN32_FIND_DATAW, cFileName) == 40);
static_assert(sizeof(WIN32_FIND_DATAW) == 560);

typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0, GetFileExMaxInfoLevel } GET_FILEEX_INFO_LEVELS;

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;
static_assert(sizeof(WIN32_FILE_ATTRIBUTE_DATA) == 36);

namespace plat {

// ---- Streams: what file handles and device opens have in common --------------------------

// A handle that ReadFile, WriteFile, SetFilePointer, GetFileSize, SetEndOfFile,
// FlushFileBuffers and DeviceIoControl work on. Files are one kind; the device host adds
// device opens ("XYZ1:") as another. Every operation a kind does not offer fails with
// ERROR_INVALID_FUNCTION. Each returns TRUE on success, or FALSE with the last error set.
class StreamObject : public HandleObject {
 public:
  // Reads up to size bytes at the current position into buffer; *done receives the count
  // (0 at the end of the data).
  virtual BOOL Read(void* buffer, DWORD size, DWORD* done);
  // Writes size bytes at the current position; *done receives the count written.
  virtual BOOL Write(const void* buffer, DWORD size, DWORD* done);
  // Moves the position by distance from FILE_BEGIN, FILE_CURRENT or FILE_END and returns
  // the new position in *position. A position before the start fails with
  // ERROR_NEGATIVE_SEEK and leaves the position where it was.
  virtual BOOL Seek(LONGLONG distance, DWORD method, ULONGLONG* position);
  // The size of the data in *size.
  virtual BOOL Size(ULONGLONG* size);
  // Ends the data at the current position.
  virtual BOOL SetEnd();
  // Makes what was written durable.
  virtual BOOL Flush();
  // A control request with DeviceIoControl's arguments (returned may be NULL).
  virtual BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned);
};

// Opens a device by its name ("XYZ1:"). Returns the handle, or INVALID_HANDLE_VALUE (or
// NULL) with the last error set. access, share and flags are CreateFileW's arguments.
using DeviceOpener = std::function<HANDLE(LPCWSTR name, DWORD access, DWORD share, DWORD flags)>;

// Installs the process's device opener (an empty function removes it).
void RegisterDeviceOpener(DeviceOpener opener);

// True when name has the device form: three ASCII letters, a digit and a colon, nothing
// more ("XYZ1:", case-insensitive).
bool IsDeviceName(LPCWSTR name);

// Maps a platform path to the host path below <device root>/fs (see the top of this file).
// forCreate: the last component may be missing (its host path is returned with the case
// given); otherwise a missing last component fails with ERROR_FILE_NOT_FOUND. Returns
// nothing with the last error set on failure (NULL path: ERROR_INVALID_PARAMETER, empty
// path: ERROR_PATH_NOT_FOUND).
std::optional<std::filesystem::path> ResolvePlatformPath(LPCWSTR path, bool forCreate);

// The device's file system root on the host: <device root>/fs.
std::filesystem::path FileSystemRoot();

}  // namespace plat

// ---- Files ---------------------------------------------------------------------------------

// Opens or creates a file (or hands a device name to the device opener). dwDesiredAccess:
// GENERIC_READ / GENERIC_WRITE (GENERIC_ALL is both, 0 opens for attributes only).
// dwShareMode: FILE_SHARE_READ / WRITE / DELETE. Dispositions:
//   CREATE_NEW         fails with ERROR_FILE_EXISTS (80) when the file exists;
//   CREATE_ALWAYS      truncates an existing file and sets ERROR_ALREADY_EXISTS (183);
//   OPEN_EXISTING      fails with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND;
//   OPEN_ALWAYS        sets ERROR_ALREADY_EXISTS when the file existed;
//   TRUNCATE_EXISTING  needs GENERIC_WRITE (else ERROR_INVALID_PARAMETER).
// Otherwise success sets the last error to 0. Only regular files open: a folder, a FIFO, a
// socket or a device node in the file system fails with ERROR_ACCESS_DENIED, at once (the
// open never waits, a FIFO's for a writer included); neither can a read-only file be
// opened for writing. FILE_ATTRIBUTE_* of
// dwFlagsAndAttributes apply to a file being created; FILE_FLAG_DELETE_ON_CLOSE deletes
// the file when the handle closes; other flags are accepted and have no effect.
// Returns INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Reads at the handle's position. lpOverlapped must be NULL (ERROR_INVALID_PARAMETER).
// Reading at the end of a file succeeds with 0 bytes. Needs GENERIC_READ on files
// (ERROR_ACCESS_DENIED).
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
// Writes at the handle's position. lpOverlapped must be NULL. Needs GENERIC_WRITE on
// files. A full disk fails with ERROR_DISK_FULL after writing what fitted.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);

// Moves the position. Without lpDistanceToMoveHigh the distance is a signed 32-bit value
// and a result beyond 4 GB fails with ERROR_INVALID_PARAMETER; with it, the two form a
// signed 64-bit distance and *lpDistanceToMoveHigh receives the high part of the result.
// Returns the low part of the new position, or INVALID_SET_FILE_POINTER with the last
// error set (ERROR_NEGATIVE_SEEK for a position before the start, which leaves the
// position unchanged). A successful result whose low part is 0xFFFFFFFF sets the last
// error to NO_ERROR.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);

// The size's low part (high part in *lpFileSizeHigh when given), or INVALID_FILE_SIZE with
// the last error set; a true low part of 0xFFFFFFFF sets the last error to NO_ERROR.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// Ends the file at the current position (needs GENERIC_WRITE).
BOOL SetEndOfFile(HANDLE hFile);
// Writes the file's data to storage (needs GENERIC_WRITE).
BOOL FlushFileBuffers(HANDLE hFile);
// The file's creation, last access and last write times (each pointer may be NULL).
// Creation time is the host's birth time where it keeps one, else the last write time.
BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime);

// Sends a control request to the handle's stream (device opens); files answer
// ERROR_INVALID_FUNCTION, handles of other kinds ERROR_INVALID_HANDLE. lpOverlapped is not
// used, as on the original platform.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);

// ---- Entries -------------------------------------------------------------------------------

// Deletes a file. Missing: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND; a folder or a
// read-only file: ERROR_ACCESS_DENIED; open without FILE_SHARE_DELETE: ERROR_SHARING_VIOLATION.
BOOL DeleteFileW(LPCWSTR lpFileName);
// Renames or moves a file or folder. The destination must not exist (ERROR_ALREADY_EXISTS),
// except that a name may change only its letter case. A file open without
// FILE_SHARE_DELETE cannot move (ERROR_SHARING_VIOLATION); neither can a folder into
// itself (ERROR_ACCESS_DENIED).
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
// Copies a file with its attributes and last write time. An existing destination fails
// with ERROR_FILE_EXISTS when bFailIfExists, else is replaced whole: the copy is written
// beside it and renamed over it, so the old file stays intact until the new one is
// complete. A read-only destination fails with ERROR_ACCESS_DENIED.
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
// Creates a folder (owner-only). Exists: ERROR_ALREADY_EXISTS; parent missing:
// ERROR_PATH_NOT_FOUND.
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Removes an empty folder. Not empty: ERROR_DIR_NOT_EMPTY (145); a file: ERROR_DIRECTORY;
// the root: ERROR_ACCESS_DENIED.
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
// The entry's attributes (see the top of this file), or INVALID_FILE_ATTRIBUTES with
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND.
DWORD GetFileAttributesW(LPCWSTR lpFileName);
// Attributes, times and size of an entry (fInfoLevelId GetFileExInfoStandard).
BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation);
// Sets READONLY, HIDDEN, SYSTEM, ARCHIVE, TEMPORARY (NORMAL clears them all; DIRECTORY and
// other bits are ignored). Fails with ERROR_NOT_SUPPORTED when the host cannot record
// HIDDEN/SYSTEM/ARCHIVE/TEMPORARY changes.
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);

// ---- Find ----------------------------------------------------------------------------------

// Lists the entries of a folder whose names match the last component of lpFileName, with
// '*' (any run of characters) and '?' (one character), without regard to letter case;
// "*.*" matches every name, and a pattern ending in ".*" also matches names without an
// extension. "." and ".." are not listed; entries come in byte order of their names.
// The folder missing: ERROR_PATH_NOT_FOUND. No entry matching: INVALID_HANDLE_VALUE with
// ERROR_NO_MORE_FILES (18), as the handheld platform's file systems answer (the desktop
// platform answers ERROR_FILE_NOT_FOUND). The listing is taken when the search starts.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
// The next entry, or FALSE with ERROR_NO_MORE_FILES at the end.
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
// Ends a search (ERROR_INVALID_HANDLE for anything but a find handle).
BOOL FindClose(HANDLE hFindFile);

// ---- C runtime -----------------------------------------------------------------------------

// fopen on a platform path: mode "r", "w", "a", each optionally with "+" and "b"/"t"
// (binary either way; "ccs=" encodings are refused with EINVAL). The stream takes part in
// the share modes as an open sharing read and write. Returns NULL with errno (and the last
// error) set on failure. Use the C library's fread/fwrite/fclose on the result.
FILE* _wfopen(const WCHAR* filename, const WCHAR* mode);
// remove() and rename() on platform paths: 0, or -1 with errno set (rename does not
// replace an existing file: EEXIST).
int _wremove(const WCHAR* path);
int _wrename(const WCHAR* oldname, const WCHAR* newname);

// Reads UTF-16LE text: at most n - 1 code units, up to and including the first '\n', then
// a NUL. Returns buffer, or NULL at end of file with nothing read (or on an error). No
// carriage-return translation is done.
WCHAR* kv_fgetws(WCHAR* buffer, int n, FILE* stream);
// Writes text as UTF-16LE without its NUL. Returns 0, or -1 on failure.
int kv_fputws(const WCHAR* text, FILE* stream);

KV_EXPORTS_END
