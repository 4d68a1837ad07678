// Platform paths -> host paths below <device root>/fs, with case-insensitive lookup and no
// way out of the device's file system.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal.h"
#include "plat/device.h"

namespace plat {

std::filesystem::path FileSystemRoot() {
  namespace fs = std::filesystem;
  fs::path root = DeviceRoot() / "fs";
  MakePrivateDir(root);
  std::error_code ec;
  // IsWithin compares text and FollowInside hands it resolved targets, so links in the root's own
  // path are resolved here too; otherwise a target inside the root could look like one outside.
  fs::path canon = fs::canonical(root, ec);
  return ec ? root : canon;
}

std::optional<std::filesystem::path> ResolvePlatformPath(LPCWSTR path, bool forCreate) {
  auto r = fsi::Resolve(path, forCreate);
  if (!r) return std::nullopt;
  return r->path;
}

}  // namespace plat

namespace plat::fsi {
namespace {
constexpr int kMaxLinkHops = 40;
}  // namespace

// Only link targets are tested against root; the starting p must already lie inside it.
std::optional<fs::path> FollowInside(fs::path p, const fs::path& root) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    // A path that lstat cannot find also ends the walk, so a dangling link yields the place it
    // points to.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
    // Removes ".." and resolves links before the textual test below, and accepts a tail that does
    // not exist.
    p = fs::weakly_canonical(p, ec);
    if (ec || !IsWithin(p, root)) break;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return std::nullopt;
}

bool IsWithin(const fs::path& p, const fs::path& root) {
  const std::string& a = p.native();
  const std::string& r = root.native();
  if (a.size() < r.size() || a.compare(0, r.size(), r) != 0) return false;
  // Keeps out a sibling sharing the prefix: with root /d/fs, /d/fs/a passes and /d/fs2 does not.
  return a.size() == r.size() || a[r.size()] == '/';
}

std::optional<std::string> FindEntry(const fs::path& dir, const std::string& name) {
  struct stat st {};
  // lstat, not stat, so that a dangling link still counts as an entry.
  if (::lstat((dir / name).c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::u16string want = Fold(ToUtf16(name));
  std::optional<std::string> best;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (Fold(ToUtf16(n)) != want) continue;
    // Several host names can fold alike and readdir has no fixed order, so the smallest wins:
    // "README" before "Readme".
    if (!best || n < *best) best = std::string(n);
  }
  ::closedir(d);
  return best;
}

std::optional<Resolved> ResolveComponents(const std::vector<std::u16string_view>& components, bool mayBeMissing) {
  // Apply "." and ".." first, as the platform does, and check every name.
  std::vector<std::string> names;
  for (auto c : components) {
    if (c == u".") continue;
    if (c == u"..") {
      // Climbing above the root is an error, not ignored: "a\..\.." fails here.
      if (names.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
      }
      // Works on the text alone, so "x\..\b" resolves even when x does not exist.
      names.pop_back();
      continue;
    }
    if (DWORD bad = CheckComponent(c, false)) {
      SetLastError(bad);
      return std::nullopt;
    }
    names.push_back(ToUtf8(c));
  }

  const fs::path root = FileSystemRoot();
  Resolved r;
  // Reached by "\" or "a\..", for instance.
  if (names.empty()) {
    r.path = root;
    r.entry = root;
    r.parent = root;
    r.exists = true;
    r.isRoot = true;
    return r;
  }

  fs::path cur = root;
  for (size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    auto entry = FindEntry(cur, names[i]);
    if (!entry) {
      if (!last) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
      }
      if (!mayBeMissing) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
      }
      r.parent = cur;
      r.path = cur / names[i];
      r.entry = r.path;
      r.name = names[i];
      return r;
    }
    // cur stays inside root because each step adds a single name and passes any link through
    // FollowInside before going deeper.
    auto next = FollowInside(cur / *entry, root);
    if (!next) return std::nullopt;
    struct stat st {};
    const bool present = ::stat(next->c_str(), &st) == 0;
    if (!last) {
      if (!present || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
      }
      cur = *next;
      continue;
    }
    // With mayBeMissing, a dangling last link goes on and resolves to its target, with exists
    // false.
    if (!present && !mayBeMissing) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return std::nullopt;
    }
    r.path = *next;
    r.entry = cur / *entry;
    // For a link, path and parent describe the target while entry stays at the link: "a\l" leading
    // to "b\f" gives parent b.
    r.parent = next->parent_path();
    r.name = names[i];
    r.exists = present;
    // A link can lead back to the root itself, which OpenHostFile must still recognise and refuse.
    r.isRoot = *next == root;
  }
  return r;
}

std::optional<Resolved> Resolve(LPCWSTR path, bool mayBeMissing) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  std::u16string_view text(path);
  // Empty text is an error, unlike "\", which names the root.
  if (text.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  return ResolveComponents(SplitPath(text), mayBeMissing);
}

}  // namespace plat::fsi
