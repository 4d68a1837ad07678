// Names: case folding, wildcards, component checks and the errno -> last error mapping.
#include <cerrno>

#include "internal.h"
#include "plat/device.h"

namespace plat::fsi {

// One unit always becomes one unit, so folding keeps the length of a name. Units outside the
// ranges and cases below come back unchanged.
char16_t FoldCase(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
  // Capitals here sit 0x20 below their small letters: 0xC9 becomes 0xE9. 0xD7 is the
  // multiplication sign and has no case.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  switch (c) {
    case 0x0152: return 0x0153;  // OE ligature
    case 0x0160: return 0x0161;  // S with caron
    case 0x017D: return 0x017E;  // Z with caron
    case 0x0178: return 0x00FF;  // Y with diaeresis
    default: return c;
  }
}

std::u16string Fold(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

bool SameNameNoCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return Fold(ToUtf16(a)) == Fold(ToUtf16(b));
}

// The pattern must cover the whole name. An empty name matches only an empty pattern or one made
// up of '*'.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  // Iterative matcher with one backtracking point for the last '*' seen.
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      // The '*' takes nothing at first; both positions are kept for a retry.
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      // On a mismatch the last '*' swallows one more unit and matching resumes behind it. With
      // "*ab" on "aab", 'b' fails against the second 'a', starN becomes 1, and "ab" then matches
      // the rest.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

DWORD CheckComponent(std::u16string_view component, bool allowWildcards) {
  for (char16_t c : component) {
    if (c < 0x20) return ERROR_INVALID_NAME;
    switch (c) {
      case u'<': case u'>': case u':': case u'"': case u'|':
        return ERROR_INVALID_NAME;
      case u'*': case u'?':
        if (!allowWildcards) return ERROR_INVALID_NAME;
        break;
      default:
        break;
    }
  }
  // The limit counts UTF-8 bytes, as host file systems commonly do, not UTF-16 units: 200 times
  // U+00E9 is 400 bytes and is refused.
  if (ToUtf8(component).size() > 255) return ERROR_FILENAME_EXCED_RANGE;
  return 0;
}

DWORD Win32FromErrno(int err, DWORD notFound) {
  switch (err) {
    // Even errno 0 gives an error code, so a reported failure never carries a success value.
    case 0: return ERROR_GEN_FAILURE;
    case ENOENT: return notFound;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EISDIR: case ELOOP: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: case EDQUOT: case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY: return ERROR_BUSY;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

BOOL FailErrno(int err, DWORD notFound) {
  SetLastError(Win32FromErrno(err, notFound));
  return FALSE;
}

// The views point into the text of path, which must outlive them. "\a//b\" gives "a" and "b".
std::vector<std::u16string_view> SplitPath(std::u16string_view path) {
  std::vector<std::u16string_view> out;
  size_t start = 0;
  // Runs one step past the end so that the last component is closed like the others.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'\\' || path[i] == u'/') {
      if (i > start) out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace plat::fsi
