// Internals shared by the sources of the file system area.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/files.h"

namespace plat::fsi {

namespace fs = std::filesystem;

// ---- Names (names.cpp) ---------------------------------------------------------------------

// One code unit folded to lower case with the platform's case table.
char16_t FoldCase(char16_t c);
std::u16string Fold(std::u16string_view text);
// True when two host names (UTF-8) are equal without regard to letter case.
bool SameNameNoCase(std::string_view a, std::string_view b);
// Matches a name against a pattern with '*' and '?' (both already folded).
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name);
// Checks one path component: 0 when it is acceptable, else ERROR_INVALID_NAME or
// ERROR_FILENAME_EXCED_RANGE. allowWildcards admits '*' and '?'.
DWORD CheckComponent(std::u16string_view component, bool allowWildcards);
// The last error that stands for a host errno. notFound is what ENOENT means in context.
DWORD Win32FromErrno(int err, DWORD notFound = ERROR_FILE_NOT_FOUND);
// Sets the last error from errno and returns FALSE.
BOOL FailErrno(int err, DWORD notFound = ERROR_FILE_NOT_FOUND);
// Splits a platform path at its separators ('\' and '/'), dropping empty components.
std::vector<std::u16string_view> SplitPath(std::u16string_view path);

// ---- Paths (paths.cpp) ---------------------------------------------------------------------

// Where a platform path lands on the host.
struct Resolved {
  fs::path path;      // the entry (links followed), or where it would be created
  fs::path entry;     // the entry itself in its folder (a link is not followed)
  fs::path parent;    // the folder that holds it
  std::string name;   // the last component as given (UTF-8); empty for the root
  bool exists = false;
  bool isRoot = false;
};

// Resolves a platform path (see plat/files.h). mayBeMissing: the last component need not
// exist. Fails with the last error set.
std::optional<Resolved> Resolve(LPCWSTR path, bool mayBeMissing);
// Same for a path already split into components ('.' and '..' not yet applied).
std::optional<Resolved> ResolveComponents(const std::vector<std::u16string_view>& components, bool mayBeMissing);
// The name of an existing entry of dir matching name without regard to case (an exact
// spelling first), or nothing.
std::optional<std::string> FindEntry(const fs::path& dir, const std::string& name);
// True when p is root or lies below it (both absolute and normal).
bool IsWithin(const fs::path& p, const fs::path& root);
// Follows p while it is a symbolic link, refusing any step that leaves root. Returns the
// final location (which may not exist), or nothing with ERROR_ACCESS_DENIED.
std::optional<fs::path> FollowInside(fs::path p, const fs::path& root);

// ---- Share modes (share.cpp) ---------------------------------------------------------------

// Holds flock(LOCK_EX) on an open file for the lifetime of the object: the share state of
// the file is checked and changed only under it.
class ShareGuard {
 public:
  explicit ShareGuard(int fd);
  ~ShareGuard();
  ShareGuard(const ShareGuard&) = delete;
  ShareGuard& operator=(const ShareGuard&) = delete;

 private:
  int fd_;
};

// Under a ShareGuard: true when another open of the file conflicts with an open for the
// given access and share mode.
bool ShareConflicts(int fd, bool read, bool write, DWORD share);
// Under a ShareGuard: records this open's access and share mode on fd (the fd must be open
// for reading). Returns false with the last error set.
bool TakeShare(int fd, bool read, bool write, DWORD share);
// Under a ShareGuard: true when an open of the file does not share delete.
bool DeleteDenied(int fd);
// Opens an existing regular file only to look at its share state (-1 when it cannot be).
int OpenForShareCheck(const fs::path& p);

// ---- Attributes and times (attributes.cpp) -----------------------------------------------

struct EntryInfo {
  DWORD attributes = 0;
  FILETIME created{};
  FILETIME accessed{};
  FILETIME written{};
  ULONGLONG size = 0;
};

FILETIME ToFileTime(int64_t seconds, uint32_t nanoseconds);
// Attributes, times and size of an existing entry (links followed). Sets the last error.
bool QueryEntry(const fs::path& p, EntryInfo* info);
bool QueryOpenFile(int fd, EntryInfo* info);
// Records the attributes a file is created with (best effort: the creation succeeds even
// when the host cannot keep HIDDEN/SYSTEM/TEMPORARY).
void ApplyCreationAttributes(const fs::path& p, DWORD attributes);

// ---- Opening files (file_object.cpp) -------------------------------------------------------

struct OpenParams {
  bool read = false;
  bool write = false;
  DWORD share = 0;
  DWORD disposition = OPEN_EXISTING;
  DWORD attributes = 0;
  bool append = false;
};

struct Opened {
  int fd = -1;
  bool existed = false;
};

// Opens or creates a regular file with the share-mode rules. The descriptor is close-on-
// exec and holds the open's share state. Fails with the last error set.
std::optional<Opened> OpenHostFile(const Resolved& where, const OpenParams& params);

}  // namespace plat::fsi

namespace plat::fsi {
// Hands a device name to the installed device opener (stream.cpp).
HANDLE OpenDevice(LPCWSTR name, DWORD access, DWORD share, DWORD flags);
}  // namespace plat::fsi
