// The device root, device settings, and the process's debug output.
#include "plat/device.h"
#include "plat/settings_scope.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace plat {
namespace {

std::mutex g_rootLock;
std::atomic<uint64_t> g_rootGeneration{0};
fs::path g_root;
std::string g_deviceId;
std::string g_rootProblem;  // why the root asked for was refused; empty when it is in use

// Where a refused root leaves the process: a path below a character device, where nothing can
// be made or opened, so every facility fails as on a device that cannot be reached.
const char kRefusedRoot[] = "/dev/null/kovane-device-root-refused";

fs::path defaultRoot() {
  if (const char* env = std::getenv("KOVANE_DEVICE"); env && *env) return fs::path(env);
  if (const char* st = std::getenv("XDG_STATE_HOME"); st && *st) return fs::path(st) / "kovane" / "device";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".local" / "state" / "kovane" / "device";
}

// FNV-1a over the canonical root path: short, stable and distinct per device.
std::string idOf(const fs::path& root) {
  std::string s = root.string();
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

void prepare(const fs::path& root) {
  MakePrivateDir(root);
  MakePrivateDir(root / "fs");
  MakePrivateDir(root / "run");
}

std::string userText(uid_t uid) {
  std::string text = "user " + std::to_string(uid);
  passwd entry{}, *found = nullptr;
  char buf[1024];
  if (::getpwuid_r(uid, &entry, buf, sizeof buf, &found) == 0 && found && found->pw_name)
    text += std::string(" (") + found->pw_name + ")";
  return text;
}

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

// What makes a folder of the device (the root or a folder the suite makes in it) unsafe for
// `user`: another owner, write permission for its group or others, or not a folder of its
// own (a link or anything else). Empty when it is safe or does not exist.
std::string deviceFolderProblem(const fs::path& dir, uid_t user) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return errno == ENOENT ? "" : dir.string() + " cannot be examined";
  if (S_ISLNK(st.st_mode)) return dir.string() + " is a symbolic link, not a folder";
  if (!S_ISDIR(st.st_mode)) return dir.string() + " is not a folder";
  if (st.st_uid != user)
    return dir.string() + " belongs to " + userText(st.st_uid) + ", not to " + userText(user) +
           " who runs this program";
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return dir.string() + " can be written by " + ((st.st_mode & S_IWOTH) ? "other users" : "its group") +
           " (mode " + modeText(st.st_mode) + ")";
  return "";
}

// What makes a folder above the device root (or one that holds a name on the way to it)
// unsafe: someone other than root and `user` owns it (and could move the root away), or
// others may write to it without the sticky bit (which keeps them from renaming what they do
// not own, as in /tmp).
std::string folderAboveProblem(const fs::path& dir, uid_t user) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return "";
  if (st.st_uid != 0 && st.st_uid != user)
    return dir.string() + ", a folder above it, belongs to " + userText(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
    return dir.string() + ", a folder above it, can be written by " +
           ((st.st_mode & S_IWOTH) ? "other users" : "its group") + " (mode " + modeText(st.st_mode) + ")";
  return "";
}

// Follows the path given for a device root one name at a time, as the system resolves it:
// every folder that holds a name on the way must be safe as a folder above the root
// (folderAboveProblem), and every symbolic link met (at the path's end too) must be the
// user's own or root's: a link of another user can be pointed elsewhere at any time (in a
// shared sticky folder, its owner may replace it), and the device would follow it. The
// folders the path leads to are checked by rootProblem. Empty when the path may be followed.
std::string pathProblem(const fs::path& given, uid_t user) {
  std::vector<std::string> names;  // still to follow, the next at the back
  auto push = [&names](const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path.relative_path()) parts.push_back(part.string());
    names.insert(names.end(), parts.rbegin(), parts.rend());
  };
  push(given);
  fs::path at = "/";  // where the names followed so far lead: a folder, never a link
  int links = 0;
  while (!names.empty()) {
    const std::string name = names.back();
    names.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      at = at.parent_path();
      continue;
    }
    if (std::string problem = folderAboveProblem(at, user); !problem.empty()) return problem;
    const fs::path next = at / name;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return errno == ENOENT ? "" : next.string() + " cannot be examined";
    if (!S_ISLNK(st.st_mode)) {
      at = next;
      continue;
    }
    if (st.st_uid != user && st.st_uid != 0)
      return next.string() + " is a symbolic link that belongs to " + userText(st.st_uid) + ", not to " +
             userText(user) + " who runs this program";
    if (++links > 40) return next.string() + " leads through too many symbolic links";
    char target[4096];
    const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
    if (n <= 0) return next.string() + " cannot be examined";
    const fs::path to(std::string(target, static_cast<size_t>(n)));
    if (to.is_absolute()) at = "/";
    push(to);
  }
  return "";
}

// Checks a device root as ssh checks its own folders: the folders above it, the root itself,
// and those of the folders the suite makes in it that exist. Empty when the root may be used.
std::string rootProblem(const fs::path& root) {
  const uid_t user = ::geteuid();
  std::string problem;
  for (fs::path above = root.parent_path(); problem.empty(); above = above.parent_path()) {
    problem = folderAboveProblem(above, user);
    if (above == above.parent_path()) break;
  }
  if (problem.empty()) problem = deviceFolderProblem(root, user);
  for (const char* sub : {"fs", "run", "run/kobj", "run/debug"}) {
    if (!problem.empty()) break;
    problem = deviceFolderProblem(root / sub, user);
  }
  return problem;
}

void setRootLocked(const fs::path& root) {
  std::error_code ec;
  fs::path abs = fs::absolute(root, ec);
  if (ec) abs = root;
  fs::path canon = fs::weakly_canonical(abs, ec);
  if (ec) canon = abs.lexically_normal();
  // Nothing is made in a root another user could reach, or that a path another user could
  // change leads to: it is checked before and after its folders are made (a folder someone
  // else made first in their place is found then).
  const uid_t user = ::geteuid();
  std::string problem = pathProblem(abs, user);
  if (problem.empty()) problem = rootProblem(canon);
  if (problem.empty()) {
    prepare(canon);
    problem = pathProblem(abs, user);
    if (problem.empty()) problem = rootProblem(canon);
  }
  if (problem.empty()) {
    g_root = canon;
    g_rootProblem.clear();
  } else {
    g_root = kRefusedRoot;
    g_rootProblem = "the device root " + abs.lexically_normal().string() + " is refused: " + problem +
                    "; a device root must belong to the user who runs the device and no other user may "
                    "write to it (make a private one, for example with mktemp -d)";
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, g_rootProblem.c_str());
  }
  g_deviceId = idOf(g_root);
  g_rootGeneration.fetch_add(1, std::memory_order_release);
}

fs::path settingsPath() { return DeviceRoot() / "settings.ini"; }

std::vector<std::pair<std::string, std::string>> readSettings() {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in(settingsPath());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

// Settings this process wrote: a scope of reads (DeviceSettingsBatch) looks at the file again
// after one.
std::atomic<uint64_t> g_settingsWrites{0};

// The calling thread's scope of reads: how deeply nested, and what its first look found.
struct SettingsBatch {
  int depth = 0;
  bool looked = false;
  bool missing = false;       // there was no settings file
  uint64_t generation = 0;    // of the device root looked at
  uint64_t writes = 0;        // g_settingsWrites then
};
thread_local SettingsBatch t_settingsBatch;

// Looks a name up in the settings as read last, kept while the file is the same: every
// writer replaces the file (a new inode), so its identity, size and time tell a change. Only
// the value found is copied. Never destroyed: settings may still be read from other threads
// while the process exits. Inside a scope of reads the file is looked at by the scope's first
// read only (see DeviceSettingsBatch).
bool lookUpSetting(std::string_view name, std::string* value) {
  struct Kept {
    std::mutex lock;
    uint64_t rootGeneration = 0;
    std::string path;  // the settings file of the device root of rootGeneration
    std::string readFrom;
    struct stat seen {};
    std::vector<std::pair<std::string, std::string>> settings;
  };
  static Kept* kept = new Kept;
  std::lock_guard<std::mutex> g(kept->lock);
  const uint64_t generation = DeviceRootGeneration();
  if (kept->path.empty() || kept->rootGeneration != generation) {
    kept->path = settingsPath().native();
    kept->rootGeneration = generation;
  }
  SettingsBatch& batch = t_settingsBatch;
  const uint64_t writes = g_settingsWrites.load(std::memory_order_acquire);
  if (batch.depth > 0 && batch.looked && batch.generation == generation && batch.writes == writes &&
      (batch.missing || kept->readFrom == kept->path)) {
    if (batch.missing) return false;
  } else {
    struct stat st {};
    const bool present = ::stat(kept->path.c_str(), &st) == 0;
    if (batch.depth > 0) {
      batch.looked = true;
      batch.missing = !present;
      batch.generation = generation;
      batch.writes = writes;
    }
    if (!present) return false;
    const struct stat& seen = kept->seen;
    if (kept->readFrom != kept->path || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev ||
        st.st_size != seen.st_size || st.st_mtim.tv_sec != seen.st_mtim.tv_sec ||
        st.st_mtim.tv_nsec != seen.st_mtim.tv_nsec) {
      kept->settings = readSettings();
      kept->readFrom = kept->path;
      kept->seen = st;
    }
  }
  for (const auto& [k, v] : kept->settings) {
    if (k == name) {
      *value = v;
      return true;
    }
  }
  return false;
}

}  // namespace

bool MakePrivateDir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  if (dir.has_parent_path() && dir.parent_path() != dir && !fs::exists(dir.parent_path(), ec)) {
    if (!MakePrivateDir(dir.parent_path())) return false;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return true;
}

const fs::path& DeviceRoot() {
  std::lock_guard<std::mutex> g(g_rootLock);
  if (g_root.empty()) setRootLocked(defaultRoot());
  return g_root;
}

uint64_t DeviceRootGeneration() { return g_rootGeneration.load(std::memory_order_acquire); }

bool SetDeviceRoot(const fs::path& root) {
  std::lock_guard<std::mutex> g(g_rootLock);
  setRootLocked(root);
  // The children see the root asked for (and refuse it themselves when it is refused).
  ::setenv("KOVANE_DEVICE", g_rootProblem.empty() ? g_root.c_str() : root.c_str(), 1);
  return g_rootProblem.empty();
}

std::string DeviceRootProblem() {
  DeviceRoot();
  std::lock_guard<std::mutex> g(g_rootLock);
  return g_rootProblem;
}

int TakeDeviceArgument(int argc, char** argv) {
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--device" && i + 1 < argc) {
      SetDeviceRoot(argv[++i]);
      continue;
    }
    if (a.rfind("--device=", 0) == 0) {
      SetDeviceRoot(std::string(a.substr(9)));
      continue;
    }
    argv[out++] = argv[i];
  }
  if (out < argc) argv[out] = nullptr;
  return out;
}

const std::string& DeviceId() {
  DeviceRoot();
  std::lock_guard<std::mutex> g(g_rootLock);
  return g_deviceId;
}

std::string GetDeviceSetting(std::string_view name, std::string_view defaultValue) {
  std::string value;
  if (lookUpSetting(name, &value)) return value;
  return std::string(defaultValue);
}

DWORD GetDeviceSettingDword(std::string_view name, DWORD defaultValue) {
  std::string v = GetDeviceSetting(name, "");
  if (v.empty()) return defaultValue;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v.c_str(), &end, 0);
  if (end == v.c_str() || *end != '\0' || n > 0xFFFFFFFFull) return defaultValue;
  return static_cast<DWORD>(n);
}

bool SetDeviceSetting(std::string_view name, std::string_view value) {
  if (name.empty() || name.find_first_of("=\n\r") != std::string_view::npos ||
      value.find_first_of("\n\r") != std::string_view::npos)
    return false;
  fs::path path = settingsPath();
  // Serialise writers across processes, then replace the file atomically.
  int lockFd = ::open((path.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lockFd < 0) return false;
  ::flock(lockFd, LOCK_EX);
  auto settings = readSettings();
  bool found = false;
  for (auto& [k, v] : settings)
    if (k == name) {
      v = std::string(value);
      found = true;
    }
  if (!found) settings.emplace_back(std::string(name), std::string(value));
  std::string tmp = path.string() + ".tmp";
  bool ok = false;
  int fd = ::open(tmp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::string text;
    for (auto& [k, v] : settings) text += k + "=" + v + "\n";
    ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = (::fsync(fd) == 0) && ok;
    ::close(fd);
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  }
  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
  g_settingsWrites.fetch_add(1, std::memory_order_acq_rel);
  return ok;
}

DeviceSettingsBatch::DeviceSettingsBatch() {
  if (t_settingsBatch.depth++ == 0) t_settingsBatch.looked = false;
}

DeviceSettingsBatch::~DeviceSettingsBatch() {
  if (--t_settingsBatch.depth == 0) t_settingsBatch.looked = false;
}

namespace {

// Encodes UTF-16 as UTF-8 into out, which has room for 3 bytes per unit (a lone surrogate
// becomes U+FFFD); returns the bytes written.
size_t encodeUtf8(std::u16string_view text, char* out) {
  char* p = out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {  // two units in, four bytes out
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return static_cast<size_t>(p - out);
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  std::string out(text.size() * 3, '\0');
  out.resize(encodeUtf8(text, out.data()));
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    uint32_t c;
    size_t n;
    if (b < 0x80) { c = b; n = 1; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; }
    else { out += u'\uFFFD'; ++i; continue; }
    if (i + n > text.size()) { out += u'\uFFFD'; break; }
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      unsigned char cb = static_cast<unsigned char>(text[i + k]);
      if ((cb & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (cb & 0x3F);
    }
    if (!ok) { out += u'\uFFFD'; ++i; continue; }
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

namespace {
fs::path exeDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? fs::path(std::string(buf, n)).parent_path() : fs::current_path();
}
}  // namespace

fs::path ProgramDir() {
  if (const char* d = std::getenv("KOVANE_BIN_DIR"); d && *d) return d;
  return exeDir();
}

fs::path ModuleDir() {
  if (const char* d = std::getenv("KOVANE_LIB_DIR"); d && *d) return d;
  return exeDir().parent_path() / "lib";
}

fs::path DebugLogPath() {
  static std::string name = [] {
    char buf[256] = {};
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe = n > 0 ? fs::path(std::string(buf, n)).filename().string() : "process";
    return exe + "." + std::to_string(::getpid()) + ".log";
  }();
  fs::path dir = DeviceRoot() / "run" / "debug";
  MakePrivateDir(dir);
  return dir / name;
}

}  // namespace plat

namespace {

// Appends one line to the process's debug log: the text and a line end unless it has one,
// in one write, so the line is in the file when this returns. The log stays open between
// lines: opened again when the device root changes or the file was removed meanwhile.
void writeDebugLine(const char* text, size_t size) {
  struct DebugLog {
    std::mutex lock;
    int fd = -1;
    uint64_t generation = 0;  // of the device root the log was opened for
  };
  static DebugLog* log = new DebugLog;  // never destroyed: lines may come during exit
  std::lock_guard<std::mutex> g(log->lock);
  const uint64_t generation = plat::DeviceRootGeneration();
  struct stat st {};
  if (log->fd >= 0 && (log->generation != generation || ::fstat(log->fd, &st) != 0 || st.st_nlink == 0)) {
    ::close(log->fd);
    log->fd = -1;
  }
  if (log->fd < 0) {
    log->fd = ::open(plat::DebugLogPath().c_str(), O_CREAT | O_APPEND | O_WRONLY | O_CLOEXEC, 0600);
    if (log->fd < 0) return;
    log->generation = generation;
  }
  static const char kEnd = '\n';
  iovec parts[2] = {{const_cast<char*>(text), size}, {const_cast<char*>(&kEnd), 1}};
  const int count = size > 0 && text[size - 1] == '\n' ? 1 : 2;
  (void)!::writev(log->fd, parts, count);
}

}  // namespace

void OutputDebugStringA(LPCSTR lpOutputString) {
  if (!lpOutputString) return;
  writeDebugLine(lpOutputString, std::strlen(lpOutputString));
}

void OutputDebugStringW(LPCWSTR lpOutputString) {
  if (!lpOutputString) return;
  std::u16string_view s(lpOutputString);
  // Converted once, on the stack for the usual short line.
  char line[1024];
  if (s.size() <= sizeof line / 3) {
    writeDebugLine(line, plat::encodeUtf8(s, line));
    return;
  }
  const std::string text = plat::ToUtf8(s);
  writeDebugLine(text.data(), text.size());
}
