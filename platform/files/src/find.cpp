// Find handles: FindFirstFileW, FindNextFileW, FindClose.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "internal.h"
#include "plat/device.h"

using namespace plat::fsi;

namespace {

// A search: the matching entries, taken when the search starts.
class FindObject final : public plat::HandleObject {
 public:
  explicit FindObject(std::vector<WIN32_FIND_DATAW> entries) : entries_(std::move(entries)) {}
  plat::HandleKind kind() const override { return plat::HandleKind::Find; }

  // Copies out the entry at the cursor and moves on, both under the lock, so threads sharing one
  // handle each get a different record. Once the entries run out it returns false on every call
  // and leaves out untouched.
  bool next(WIN32_FIND_DATAW* out) {
    std::lock_guard<std::mutex> g(lock_);
    if (next_ >= entries_.size()) return false;
    *out = entries_[next_++];
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<WIN32_FIND_DATAW> entries_;
  // Index of the record the next call hands out; guarded by lock_ and never moved back.
  size_t next_ = 0;
};

HANDLE fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Fills a find record for the entry name of dir; false for entries that cannot be listed
// (a link leading out of the device's file system, or to nothing).
bool describe(const fs::path& dir, const std::string& name, const std::u16string& wide, const fs::path& root,
              WIN32_FIND_DATAW* out) {
  // A refused link sets the last error, but an entry left out of the listing is no failure of the
  // search, so the value found here is put back after the probing.
  DWORD saved = GetLastError();
  auto target = FollowInside(dir / name, root);
  EntryInfo info;
  bool ok = target && QueryEntry(*target, &info);
  SetLastError(saved);
  if (!ok) return false;
  std::memset(out, 0, sizeof *out);
  out->dwFileAttributes = info.attributes;
  out->ftCreationTime = info.created;
  out->ftLastAccessTime = info.accessed;
  out->ftLastWriteTime = info.written;
  // The 64-bit size is split in two: 0x100000002 bytes gives high 1 and low 2.
  out->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  out->nFileSizeLow = static_cast<DWORD>(info.size);
  // The name is the one in the folder, even for a link, whose attributes, times and size come from
  // its target. The memset supplies the terminating zero; the caller must pass fewer than MAX_PATH
  // units.
  std::copy(wide.begin(), wide.end(), out->cFileName);
  return true;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (!lpFileName || !lpFindFileData) return fail(ERROR_INVALID_PARAMETER);
  std::u16string_view text(lpFileName);
  // Past this test the text holds at least one component, which back() and pop_back() below rely
  // on.
  if (text.empty() || isSeparator(text.back())) return fail(ERROR_FILE_NOT_FOUND);
  auto components = SplitPath(text);
  const std::u16string_view last = components.back();
  components.pop_back();
  if (DWORD bad = CheckComponent(last, true)) return fail(bad);

  auto dir = ResolveComponents(components, false);
  if (!dir) {
    // The folder is the last name ResolveComponents sees, so its absence comes back as a missing
    // file. For the search it is part of the path: "a\b\*" without b is ERROR_PATH_NOT_FOUND.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!fs::is_directory(dir->path)) return fail(ERROR_PATH_NOT_FOUND);

  // "*.*" is every name; "x.*" also takes "x" without an extension.
  std::u16string pattern = Fold(last);
  // Taken literally, "*.*" would demand a dot and miss a name such as "readme".
  if (pattern == u"*.*") pattern.resize(1);  // keeps the leading "*"
  // Stays empty, and is then not tried, for a pattern without the ".*" ending or consisting of
  // nothing else.
  std::u16string bare;
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, u".*") == 0)
    bare = pattern.substr(0, pattern.size() - 2);

  std::vector<std::pair<std::string, std::u16string>> names;
  if (DIR* d = ::opendir(dir->path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::u16string wide = plat::ToUtf16(n);
      if (wide.size() >= MAX_PATH) continue;
      std::u16string folded = Fold(wide);
      if (WildcardMatch(pattern, folded) || (!bare.empty() && WildcardMatch(bare, folded)))
        names.emplace_back(std::move(n), std::move(wide));
    }
    ::closedir(d);
  } else {
    return fail(Win32FromErrno(errno, ERROR_PATH_NOT_FOUND));
  }
  // readdir promises no order; sorting by host name makes the listing repeatable.
  std::sort(names.begin(), names.end());

  const fs::path root = plat::FileSystemRoot();
  std::vector<WIN32_FIND_DATAW> entries;
  for (auto& [name, wide] : names) {
    WIN32_FIND_DATAW data;
    if (describe(dir->path, name, wide, root, &data)) entries.push_back(data);
  }
  // The handheld platform's file systems answer a search without a match this way.
  if (entries.empty()) return fail(ERROR_NO_MORE_FILES);

  *lpFindFileData = entries.front();
  auto search = std::make_shared<FindObject>(std::move(entries));
  WIN32_FIND_DATAW skip;
  // The caller already has the first record, so the cursor steps past it and FindNextFileW starts
  // with the second.
  search->next(&skip);
  HANDLE h = plat::InsertHandle(search);
  if (!h) return INVALID_HANDLE_VALUE;
  SetLastError(NO_ERROR);
  return h;
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto search = plat::LookupHandleAs<FindObject>(hFindFile);
  if (!search) return FALSE;
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!search->next(lpFindFileData)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  // The lookup by type keeps this call from closing a handle of another kind, such as an open
  // file.
  if (!plat::LookupHandleAs<FindObject>(hFindFile)) return FALSE;
  return CloseHandle(hFindFile);
}
