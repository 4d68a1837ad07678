// The C runtime's wide file functions on platform paths, and UTF-16LE line I/O.
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "internal.h"

using namespace plat::fsi;

namespace {

// Several platform errors share one errno value, so the mapping cannot be reversed; codes not
// listed become EIO.
int errnoFromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_NAME: case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    default: return EIO;
  }
}

// Reports the last error through errno as well.
template <class T>
T failC(T result) {
  // Reads the last error, so nothing that could change it may run between the failing call and
  // this one.
  errno = errnoFromWin32(GetLastError());
  return result;
}

FILE* invalid() {
  SetLastError(ERROR_INVALID_PARAMETER);
  errno = EINVAL;
  return nullptr;
}

}  // namespace

FILE* _wfopen(const WCHAR* filename, const WCHAR* mode) {
  // The test for an empty mode must come before m[0] is read below.
  if (!filename || !mode || !*mode) return invalid();
  std::u16string_view m(mode);
  const char16_t kindOf = m[0];
  if (kindOf != u'r' && kindOf != u'w' && kindOf != u'a') return invalid();
  bool plus = false, exclusive = false;
  // Modifiers may come in any order and may repeat, so "wb+" and "w+b" mean the same. An x is
  // accepted only with w.
  for (char16_t c : m.substr(1)) {
    if (c == u'+') plus = true;
    else if (c == u'x' && kindOf == u'w') exclusive = true;
    else if (c != u'b' && c != u't') return invalid();  // "ccs=" encodings among them
  }

  OpenParams params;
  params.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  params.read = kindOf == u'r' || plus;
  params.write = kindOf != u'r' || plus;
  params.append = kindOf == u'a';
  // "r" maps to OPEN_EXISTING, "a" to OPEN_ALWAYS, "wx" to CREATE_NEW and plain "w" to
  // CREATE_ALWAYS.
  params.disposition = kindOf == u'r' ? OPEN_EXISTING : kindOf == u'a' ? OPEN_ALWAYS : exclusive ? CREATE_NEW : CREATE_ALWAYS;
  auto where = Resolve(filename, kindOf != u'r');
  if (!where) return failC<FILE*>(nullptr);
  auto opened = OpenHostFile(*where, params);
  if (!opened) return failC<FILE*>(nullptr);

  // Only the kind and the plus go to fdopen. Creation, truncation and exclusiveness are decided by
  // the open above, and fdopen does not truncate for "w".
  std::string cmode(1, static_cast<char>(kindOf));
  if (plus) cmode += '+';
  // On success the stream owns the descriptor and fclose closes it; on failure it must be closed
  // here.
  FILE* f = ::fdopen(opened->fd, cmode.c_str());
  if (!f) {
    // close may overwrite errno, so the cause is saved first.
    int err = errno;
    ::close(opened->fd);
    errno = err;
    SetLastError(Win32FromErrno(err));
    return nullptr;
  }
  SetLastError(NO_ERROR);
  return f;
}

int _wremove(const WCHAR* path) { return DeleteFileW(path) ? 0 : failC(-1); }

int _wrename(const WCHAR* oldname, const WCHAR* newname) { return MoveFileW(oldname, newname) ? 0 : failC(-1); }

// The stream stays locked for the whole line, so other threads using it cannot take bytes from the
// middle of a code unit.
WCHAR* kv_fgetws(WCHAR* buffer, int n, FILE* stream) {
  if (!buffer || n <= 0 || !stream) {
    errno = EINVAL;
    return nullptr;
  }
  int count = 0;
  ::flockfile(stream);
  while (count < n - 1) {
    int lo = ::getc_unlocked(stream);
    if (lo == EOF) break;
    int hi = ::getc_unlocked(stream);
    if (hi == EOF) break;  // a lone last byte is not a code unit
    // The low byte comes first: 0x41 0x00 gives 0x0041. The newline test looks at the whole unit,
    // so the bytes 0x05 0x0A give 0x0A05 and do not end the line.
    const WCHAR c = static_cast<WCHAR>(lo | (hi << 8));
    buffer[count++] = c;
    if (c == u'\n') break;
  }
  const bool error = ::ferror_unlocked(stream);
  ::funlockfile(stream);
  // With n equal to 1 nothing is read and an empty string is returned. A stream error discards
  // even units already read, and on a NULL return the buffer has not been terminated.
  if (error || (count == 0 && n > 1)) return nullptr;
  buffer[count] = 0;
  return buffer;
}

int kv_fputws(const WCHAR* text, FILE* stream) {
  if (!text || !stream) {
    errno = EINVAL;
    return -1;
  }
  int result = 0;
  ::flockfile(stream);
  for (const WCHAR* p = text; *p; ++p) {
    // The first failing byte ends the loop, so part of the text may already have gone to the
    // stream when -1 is returned.
    if (::putc_unlocked(*p & 0xFF, stream) == EOF || ::putc_unlocked(*p >> 8, stream) == EOF) {
      result = -1;
      break;
    }
  }
  ::funlockfile(stream);
  return result;
}
