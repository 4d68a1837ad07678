// Attributes and times of entries: GetFileAttributesW, GetFileAttributesExW,
// SetFileAttributesW.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "internal.h"
#include "plat/byteorder.h"

namespace plat::fsi {
namespace {

// Extended attribute holding the attributes the host's permissions cannot express, as a
// little-endian 32-bit word.
constexpr char kAttributeRecord[] = "user.kovane.attributes";
// These four bits have no counterpart in the host's permission bits, so the record is where they
// live, for files and folders alike.
constexpr DWORD kFlagBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;
// READONLY joins the set for folders, whose record keeps it; on a file the owner's write bit
// carries it instead.
constexpr DWORD kSettable = kFlagBits | FILE_ATTRIBUTE_READONLY;

// Only a value of exactly four bytes counts. A missing attribute or a failed call arrives as -1,
// and a value longer than the buffer also fails in the host call, so each of these reads as no
// record and the defaults apply.
std::optional<DWORD> decodeRecord(const unsigned char* b, ssize_t n) {
  if (n != 4) return std::nullopt;
  return plat::LoadLe32(b);
}

std::optional<DWORD> readRecord(const fs::path& p) {
  unsigned char b[4];
  return decodeRecord(b, ::getxattr(p.c_str(), kAttributeRecord, b, sizeof b));
}

std::optional<DWORD> readRecord(int fd) {
  unsigned char b[4];
  return decodeRecord(b, ::fgetxattr(fd, kAttributeRecord, b, sizeof b));
}

// Flags of 0 create the record or replace an existing one. On failure errno is left as the host
// set it, and SetFileAttributesW reads it.
bool writeRecord(const fs::path& p, DWORD v) {
  unsigned char b[4];
  plat::StoreLe32(b, v);
  return ::setxattr(p.c_str(), kAttributeRecord, b, sizeof b, 0) == 0;
}

// What an entry without a record reports (besides DIRECTORY and READONLY).
DWORD defaultFlags(bool directory) { return directory ? 0 : FILE_ATTRIBUTE_ARCHIVE; }

// A file with record 0x02 (HIDDEN) and mode 0444 gives 0x03. A writable file with record 0 gives 0
// and so reports NORMAL (0x80), while one without a record reports ARCHIVE (0x20).
DWORD compose(bool directory, mode_t mode, std::optional<DWORD> record) {
  DWORD a = 0;
  if (directory) {
    a = FILE_ATTRIBUTE_DIRECTORY | (record ? (*record & kSettable) : 0);
  } else {
    // Masking with kFlagBits drops any READONLY bit stored in a file's record, which leaves the
    // permission as its single source.
    a = record ? (*record & kFlagBits) : defaultFlags(false);
    if (!(mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  }
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

void fill(const struct statx& sx, std::optional<DWORD> record, EntryInfo* info) {
  const bool dir = S_ISDIR(sx.stx_mode);
  info->attributes = compose(dir, sx.stx_mode, record);
  info->size = dir ? 0 : sx.stx_size;
  info->accessed = ToFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  info->written = ToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  // The mask tells whether the host really supplied a birth time. The fallback reads
  // info->written, so that field must be filled first.
  info->created = (sx.stx_mask & STATX_BTIME) ? ToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : info->written;
}

}  // namespace

// Counts 100 ns steps since 1601 and splits the count into two 32-bit halves. Unix second 0 with
// 250 ns becomes 116444736000000000 + 2; the remaining 50 ns are dropped. A time before 1601
// becomes 0 instead of wrapping to a huge unsigned value.
FILETIME ToFileTime(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t kEpochDelta = 11644473600LL;  // 1601-01-01 to 1970-01-01 in seconds
  int64_t s = seconds + kEpochDelta;
  uint64_t t = s < 0 ? 0 : static_cast<uint64_t>(s) * 10000000ull + nanoseconds / 100;
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

bool QueryEntry(const fs::path& p, EntryInfo* info) {
  struct statx sx {};
  // Without AT_SYMLINK_NOFOLLOW this follows links, as getxattr does, so both halves of the answer
  // describe the same target.
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return FailErrno(errno);
  fill(sx, readRecord(p), info);
  return true;
}

bool QueryOpenFile(int fd, EntryInfo* info) {
  struct statx sx {};
  // AT_EMPTY_PATH with an empty name queries the descriptor itself, so the answer holds even after
  // the file was renamed or unlinked.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return FailErrno(errno);
  fill(sx, readRecord(fd), info);
  return true;
}

void ApplyCreationAttributes(const fs::path& p, DWORD attributes) {
  DWORD flags = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY);
  // A stored record replaces the default, so ARCHIVE must be added to keep it: HIDDEN (0x02) is
  // stored as 0x22. With none of the three flags no record is needed, because its absence already
  // reports ARCHIVE.
  if (flags) writeRecord(p, flags | FILE_ATTRIBUTE_ARCHIVE);
}

}  // namespace plat::fsi

using namespace plat::fsi;

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  auto r = Resolve(lpFileName, false);
  EntryInfo info;
  if (!r || !QueryEntry(r->path, &info)) return INVALID_FILE_ATTRIBUTES;
  return info.attributes;
}

BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
  if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto r = Resolve(lpFileName, false);
  EntryInfo info;
  if (!r || !QueryEntry(r->path, &info)) return FALSE;
  auto* out = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  out->dwFileAttributes = info.attributes;
  out->ftCreationTime = info.created;
  out->ftLastAccessTime = info.accessed;
  out->ftLastWriteTime = info.written;
  out->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  out->nFileSizeLow = static_cast<DWORD>(info.size);
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  auto r = Resolve(lpFileName, false);
  if (!r) return FALSE;
  struct stat st {};
  if (::stat(r->path.c_str(), &st) != 0) return FailErrno(errno);
  const bool dir = S_ISDIR(st.st_mode);
  // NORMAL and DIRECTORY lie outside the mask, so NORMAL alone yields 0 and clears everything.
  const DWORD wanted = dwFileAttributes & kSettable;

  // The record first: when the host cannot keep it, nothing has changed yet.
  const DWORD record = wanted & (dir ? kSettable : kFlagBits);
  if (!writeRecord(r->path, record)) {
    const int err = errno;
    // A host without extended attributes is tolerated when the wanted record equals what a missing
    // one reports: 0x20 for a file, 0 for a folder. ARCHIVE with READONLY on a file therefore
    // still succeeds through chmod.
    if (err != ENOTSUP || record != defaultFlags(dir)) {
      SetLastError(err == ENOTSUP ? ERROR_NOT_SUPPORTED : Win32FromErrno(err));
      return FALSE;
    }
  }
  if (!dir) {
    mode_t mode = st.st_mode & 07777;
    // Setting READONLY removes write permission for everyone, while clearing it gives back the
    // owner's alone: 0664 becomes 0444, then 0644.
    mode = (wanted & FILE_ATTRIBUTE_READONLY) ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (::chmod(r->path.c_str(), mode) != 0) return FailErrno(errno);
  }
  return TRUE;
}
