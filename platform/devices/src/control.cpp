// Starting, stopping and preparing a device's hosts.
#include "plat/hostcontrol.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "plat/device.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/kernel_diag.h"
#include "plat/registry.h"
#include "plat/time.h"
#include "plat/words.h"
#include "wlanpower.h"

extern char** environ;

namespace plat::devices::control {
namespace {

// The device time a starting host gets per step of the start's wait on a virtual clock.
constexpr ULONGLONG kStartStepMs = 10;
// Real time a start waits for the host to rest before such a step, at most.
constexpr DWORD kStartRestCapMs = 1000;

pid_t readPid(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return 0;
  return pid_t(pid);
}

// True while some process holds the role's lock.
bool lockHeld(HostRole role) {
  int fd = ::open(HostLockPath(role).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!held) ::flock(fd, LOCK_UN);
  ::close(fd);
  return held;
}

std::string logTail(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  std::string out;
  for (size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i) out += "\n  " + lines[i];
  return out;
}

}  // namespace

namespace {

// A program of the device: detached (its own session), its output appended to logPath.
bool spawnDetached(const std::vector<std::string>& args, const std::string& logPath, pid_t* child,
                   std::string* error) {
  const int rc = SpawnWithLog(args, logPath, SpawnOptions{}, child);
  if (rc != 0) {
    *error = "cannot start " + args[0] + ": " + std::strerror(rc);
    return false;
  }
  return true;
}

// Waits for files to appear in a folder (created or renamed into it), or for a child
// process to end, for at most a while.
class ReadyWatch {
 public:
  ReadyWatch(const std::filesystem::path& dir, pid_t child)
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), child_(int(::syscall(SYS_pidfd_open, child, 0))) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ReadyWatch() {
    if (fd_ >= 0) ::close(fd_);
    if (child_ >= 0) ::close(child_);
  }
  ReadyWatch(const ReadyWatch&) = delete;
  ReadyWatch& operator=(const ReadyWatch&) = delete;
  // True when the watch sees both: then a wait needs no looks in between.
  bool Complete() const { return fd_ >= 0 && child_ >= 0; }
  // True when something appeared or the child ended within ms (without a watch: sleeps ms
  // and answers false).
  bool Wait(int ms) {
    if (fd_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return false;
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {child_, POLLIN, 0}};
    if (::poll(p, child_ >= 0 ? 2 : 1, ms) <= 0) return false;
    alignas(inotify_event) char buf[4096];
    while (::read(fd_, buf, sizeof buf) > 0) {
    }
    return true;
  }

 private:
  int fd_;
  int child_;  // a pidfd: readable once the child has ended
};

// How long the start's wait looks at most before it looks again.
constexpr int kLookMs = 5;

}  // namespace

int SpawnWithLog(const std::vector<std::string>& args, const std::string& logPath, const SpawnOptions& options,
                 pid_t* child) {
  if (args.empty()) return EINVAL;
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (options.descriptor3 >= 0) posix_spawn_file_actions_adddup2(&actions, options.descriptor3, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A host starts hosts from a thread that blocks its stop signals and ignores SIGPIPE: the
  // program gets neither.
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.ownSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  const int rc = options.searchPath ? ::posix_spawnp(child, argv[0], &actions, &attr, argv.data(), environ)
                                    : ::posix_spawn(child, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

pid_t RunningHost(HostRole role) { return lockHeld(role) ? readPid(HostLockPath(role)) : 0; }

bool StartHost(HostRole role, const std::filesystem::path& program, pid_t* pid, std::string* error, int timeoutMs) {
  if (pid_t running = RunningHost(role)) {
    *pid = running;
    return true;
  }
  MakePrivateDir(DeviceRoot() / "run");
  std::string logPath = (DeviceRoot() / "run" / (std::string(RoleName(role)) + ".log")).string();
  pid_t child = -1;
  if (!spawnDetached({program.string(), "--device", DeviceRoot().string(), "--role", RoleName(role)}, logPath, &child,
                     error))
    return false;

  // The host renames its ready mark into the run folder: a watch on the folder (and on the
  // child's end) wakes this wait as soon as that happens. On the real clock it needs no looks
  // in between: it sleeps until the mark, the child's end or the deadline.
  ReadyWatch ready(DeviceRoot() / "run", child);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (readPid(HostPidPath(role)) == child) {
      *pid = child;
      return true;
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      *error = std::string("the ") + RoleName(role) + " host ended at start; its log " + logPath +
               " says:" + logTail(logPath);
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      *error = std::string("the ") + RoleName(role) + " host did not become ready; its log says:" + logTail(logPath);
      return false;
    }
    // On a virtual clock nothing else moves the device's time while the host starts: its
    // start-up sleeps end as the clock goes on in small steps, one per look that found
    // nothing new, each taken once the host and the device rest (or have worked for a second
    // of real time), so that a driver's short waits never pass while the host is only short
    // of processor time.
    if (plat::clock::IsVirtual() || !ready.Complete()) {
      if (!ready.Wait(kLookMs) && plat::clock::IsVirtual()) {
        plat::kernel::WaitForDeviceRest(kStartRestCapMs, child);
        plat::clock::Advance(kStartStepMs);
      }
    } else {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ready.Wait(int(std::clamp<long long>(left.count() + 1, 1, timeoutMs)));
    }
  }
}

bool StopHost(HostRole role, int timeoutMs) {
  pid_t pid = RunningHost(role);
  if (pid == 0) return false;
  ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (lockHeld(role)) {
    // A host started by this process is our child: reap it so that it does not linger.
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A host this process started is its child: collect it (it is ending, if not gone).
  int status = 0;
  ::waitpid(pid, &status, 0);
  return true;
}

namespace {

std::filesystem::path taskBarPidPath() { return DeviceRoot() / "run" / "taskbar.pid"; }

// The pid file's process when it is still the task bar program (a pid used again by another
// program does not count).
pid_t taskBarProcess() {
  pid_t pid = readPid(taskBarPidPath().string());
  if (pid <= 0) return 0;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec || exe.filename() != "kvtaskbar") return 0;
  return pid;
}

}  // namespace

pid_t RunningTaskBar() { return taskBarProcess(); }

bool StartTaskBar(const std::filesystem::path& program, pid_t* pid, std::string* error) {
  if (pid_t running = taskBarProcess()) {
    *pid = running;
    return true;
  }
  MakePrivateDir(DeviceRoot() / "run");
  std::string logPath = (DeviceRoot() / "run" / "taskbar.log").string();
  pid_t child = -1;
  if (!spawnDetached({program.string(), "--device", DeviceRoot().string()}, logPath, &child, error)) return false;
  const std::string tmp = taskBarPidPath().string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << child << "\n";
  }
  ::chmod(tmp.c_str(), 0600);
  std::filesystem::rename(tmp, taskBarPidPath());
  *pid = child;
  return true;
}

bool StopTaskBar(int timeoutMs) {
  pid_t pid = taskBarProcess();
  if (pid == 0) return false;
  ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);  // a task bar this process started is its child
    if (::kill(pid, 0) != 0 && errno == ESRCH) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::error_code ec;
  std::filesystem::remove(taskBarPidPath(), ec);
  return true;
}

const std::vector<DefaultEntry>& DefaultEntries() {
  static const std::vector<DefaultEntry> entries = {
      // The WLAN adapter's power device "WLP1:"; "InitialState" is its remembered power
      // state, which the public API also writes.
      {u"Drivers\\BuiltIn\\WLAN",
       {{u"Dll", power::kWlanPowerModule, 0},
        {u"Prefix", u"WLP", 0},
        {u"Index", nullptr, 1},
        {u"Order", nullptr, 10},
        {u"PowerManaged", nullptr, 1}}},
  };
  return entries;
}

bool WriteDefaults(std::vector<std::string>* added, std::string* error) {
  Configuration config;
  for (const auto& e : DefaultEntries()) {
    for (const auto& v : e.values) {
      ConfigValue c;
      c.key = e.key;
      c.name = v.name;
      c.isText = v.text != nullptr;
      if (v.text) c.text = v.text;
      c.number = v.number;
      config.values.push_back(std::move(c));
    }
  }
  return WriteConfiguration(config, false, added, error);
}

namespace {

// A key path "HKLM\X" or "HKEY_LOCAL_MACHINE\X" without its root; false for another root.
bool machineKey(const std::string& path, std::u16string* key) {
  for (const char* root : {"HKLM\\", "HKEY_LOCAL_MACHINE\\"}) {
    size_t n = std::strlen(root);
    if (path.size() > n && strncasecmp(path.c_str(), root, n) == 0) {
      *key = ToUtf16(path.substr(n));
      return true;
    }
  }
  return false;
}

bool parseNumber(const std::string& text, DWORD* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || text[0] == '-' || v > 0xFFFFFFFFull) return false;
  *value = DWORD(v);
  return true;
}

bool loadFile(const std::filesystem::path& file, Configuration* out, std::string* error) {
  std::ifstream in(file);
  if (!in) {
    *error = "cannot read " + file.string();
    return false;
  }
  Configuration got;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::vector<std::string> w;
    auto fail = [&](const std::string& why) {
      *error = file.string() + ":" + std::to_string(number) + ": " + why;
      return false;
    };
    if (!plat::SplitQuotedWords(line, &w)) return fail("unterminated quote");
    if (w.empty() || w[0][0] == '#') continue;
    if (w[0] == "folder" || w[0] == "file") {
      // A folder or file of the device's file system: a platform path from its root.
      if (w.size() != (w[0] == "folder" ? 2u : 3u)) return fail("expected \"folder PATH\" or \"file PATH SOURCE\"");
      std::u16string path = ToUtf16(w[1]);
      if (path.size() < 2 || path[0] != u'\\' || path.find(u'/') != std::u16string::npos ||
          path.find(u"\\..") != std::u16string::npos)
        return fail("'" + w[1] + "' is not a path from the device's root (\\Folder\\Name, no '..')");
      if (w[0] == "folder") {
        got.folders.push_back(std::move(path));
        continue;
      }
      // The source lies beside the configuration file, in it or a folder below it.
      const std::filesystem::path source(w[2]);
      bool inside = !source.empty() && source.is_relative();
      for (const auto& part : source)
        if (part == "..") inside = false;
      if (!inside) return fail("the source '" + w[2] + "' must be a path below the configuration's folder");
      got.files.push_back({std::move(path), (file.parent_path() / source).lexically_normal()});
      continue;
    }
    ConfigValue v;
    if (w.size() < 3 || !machineKey(w[1], &v.key)) return fail("expected a key below HKLM\\ and a value name");
    v.name = ToUtf16(w[2]);
    if (w[0] == "coldboot" && w.size() == 3) {
      got.coldBoot.push_back(std::move(v));
    } else if (w[0] == "set" && w.size() == 5 && w[3] == "sz") {
      v.isText = true;
      v.text = ToUtf16(w[4]);
      got.values.push_back(std::move(v));
    } else if (w[0] == "set" && w.size() >= 5 && w[3] == "multi_sz") {
      v.isText = v.isMulti = true;
      for (size_t i = 4; i < w.size(); ++i) {
        if (w[i].empty()) return fail("a multi-string holds no empty string");
        v.text += ToUtf16(w[i]);
        v.text.push_back(u'\0');
      }
      got.values.push_back(std::move(v));
    } else if (w[0] == "set" && w.size() == 5 && w[3] == "dword") {
      if (!parseNumber(w[4], &v.number)) return fail("not a 32-bit number: " + w[4]);
      got.values.push_back(std::move(v));
    } else {
      return fail("expected \"set KEY NAME sz|dword|multi_sz VALUE\", \"coldboot KEY NAME\", \"folder PATH\" or "
                  "\"file PATH SOURCE\"");
    }
  }
  out->values.insert(out->values.end(), got.values.begin(), got.values.end());
  out->coldBoot.insert(out->coldBoot.end(), got.coldBoot.begin(), got.coldBoot.end());
  out->folders.insert(out->folders.end(), got.folders.begin(), got.folders.end());
  out->files.insert(out->files.end(), got.files.begin(), got.files.end());
  return true;
}

}  // namespace

std::filesystem::path ConfigurationDir() {
  const char* dir = std::getenv("KV_DEVICE_CONFIG");
  if (dir && *dir) return dir;
  return (ProgramDir() / ".." / "share" / "kovane" / "device.d").lexically_normal();
}

bool LoadConfiguration(const std::filesystem::path& fileOrDir, Configuration* out, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(fileOrDir, ec)) return loadFile(fileOrDir, out, error);
  std::vector<std::filesystem::path> files;
  for (auto& entry : std::filesystem::directory_iterator(fileOrDir, ec))
    if (entry.path().extension() == ".kvdev") files.push_back(entry.path());
  if (ec) {
    *error = "cannot read the folder " + fileOrDir.string();
    return false;
  }
  std::sort(files.begin(), files.end());
  for (auto& f : files)
    if (!loadFile(f, out, error)) return false;
  return true;
}

bool WriteConfiguration(const Configuration& config, bool replace, std::vector<std::string>* added,
                        std::string* error) {
  for (const auto& v : config.values) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, v.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
      *error = "cannot create registry key " + ToUtf8(v.key) + " (error " + std::to_string(rc) + ")";
      return false;
    }
    DWORD type = 0, size = 0;
    if (!replace && RegQueryValueExW(key, v.name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      RegCloseKey(key);
      continue;
    }
    if (v.isMulti) {
      // The strings, each with its NUL, and the NUL that ends the list.
      rc = RegSetValueExW(key, v.name.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                          DWORD((v.text.size() + 1) * sizeof(char16_t)));
    } else if (v.isText) {
      rc = RegSetValueExW(key, v.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                          DWORD((v.text.size() + 1) * sizeof(char16_t)));
    } else {
      rc = RegSetValueExW(key, v.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.number), sizeof(DWORD));
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
      *error = "cannot write registry value " + ToUtf8(v.key) + "\\" + ToUtf8(v.name) + " (error " +
               std::to_string(rc) + ")";
      return false;
    }
    if (added) added->push_back(ToUtf8(v.key) + "\\" + ToUtf8(v.name));
  }
  return true;
}

namespace {

bool isFolder(const std::u16string& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Makes a folder of the device's file system with the folders above it that are missing.
bool makeDeviceFolder(const std::u16string& path, std::vector<std::string>* made, std::string* error) {
  for (size_t at = path.find(u'\\', 1);; at = path.find(u'\\', at + 1)) {
    const std::u16string part = path.substr(0, at);
    if (!isFolder(part)) {
      if (!CreateDirectoryW(part.c_str(), nullptr) && !isFolder(part)) {
        *error = "cannot make the folder " + ToUtf8(part) + " (error " + std::to_string(GetLastError()) + ")";
        return false;
      }
      if (made) made->push_back("folder " + ToUtf8(part));
    }
    if (at == std::u16string::npos) return true;
  }
}

}  // namespace

bool WriteNewDeviceFile(const std::u16string& path, const std::vector<uint8_t>& data, bool* written,
                        std::string* error) {
  *written = false;
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const size_t slash = path.rfind(u'\\');
  if (slash != std::u16string::npos && slash > 0 && !makeDeviceFolder(path.substr(0, slash), nullptr, error))
    return false;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Another process made it meanwhile: it stays as that process wrote it.
    if (GetLastError() == ERROR_FILE_EXISTS) return true;
    *error = "cannot make " + ToUtf8(path) + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  DWORD done = 0;
  bool ok = data.size() <= 0xFFFFFFFFu &&
            (data.empty() || WriteFile(h, data.data(), DWORD(data.size()), &done, nullptr)) && done == data.size() &&
            FlushFileBuffers(h);
  ok = CloseHandle(h) && ok;
  if (!ok) {
    // No half-written file stays behind.
    DeleteFileW(path.c_str());
    *error = "cannot write " + ToUtf8(path);
    return false;
  }
  *written = true;
  return true;
}

bool InstallFiles(const Configuration& config, std::vector<std::string>* made, std::string* error) {
  for (const auto& folder : config.folders)
    if (!makeDeviceFolder(folder, made, error)) return false;
  for (const auto& file : config.files) {
    if (GetFileAttributesW(file.path.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    std::ifstream in(file.source, std::ios::binary);
    std::vector<uint8_t> data;
    if (in) data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
      *error = "cannot read " + file.source.string();
      return false;
    }
    bool written = false;
    if (!WriteNewDeviceFile(file.path, data, &written, error)) return false;
    if (written && made) made->push_back("file " + ToUtf8(file.path));
  }
  return true;
}

void ClearForColdBoot(const Configuration& config, std::vector<std::string>* cleared) {
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(DeviceRoot() / "run", ec)) {
    std::filesystem::remove_all(entry.path(), ec);
    cleared->push_back("run/" + entry.path().filename().string());
  }
  for (const auto& v : config.coldBoot) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, v.key.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) continue;
    if (RegDeleteValueW(key, v.name.c_str()) == ERROR_SUCCESS)
      cleared->push_back(ToUtf8(v.key) + "\\" + ToUtf8(v.name));
    RegCloseKey(key);
  }
}

}  // namespace plat::devices::control
