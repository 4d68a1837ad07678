// Starting, stopping and preparing a device's hosts.
#include "plat/hostcontrol.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "plat/device.h"
#include "plat/errors.h"
#include "plat/registry.h"
#include "wlanpower.h"

extern char** environ;

namespace plat::devices::control {
namespace {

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

pid_t RunningHost(HostRole role) { return lockHeld(role) ? readPid(HostLockPath(role)) : 0; }

bool StartHost(HostRole role, const std::filesystem::path& program, pid_t* pid, std::string* error, int timeoutMs) {
  if (pid_t running = RunningHost(role)) {
    *pid = running;
    return true;
  }
  MakePrivateDir(DeviceRoot() / "run");
  std::string logPath = (DeviceRoot() / "run" / (std::string(RoleName(role)) + ".log")).string();
  std::string exe = program.string();
  std::string device = DeviceRoot().string();
  std::vector<std::string> args = {exe, "--device", device, "--role", RoleName(role)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t child = -1;
  int rc = ::posix_spawn(&child, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *error = "cannot start " + exe + ": " + std::strerror(rc);
    return false;
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (readPid(HostPidPath(role)) == child) {
      *pid = child;
      return true;
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      *error = std::string("the ") + RoleName(role) + " host ended at start; its log " + logPath + " says:" +
               logTail(logPath);
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      *error = std::string("the ") + RoleName(role) + " host did not become ready; its log says:" + logTail(logPath);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
      // The core service "WYS1:"; the host sends control code 4 after loading it.
      {u"Drivers\\BuiltIn\\WYSRV",
       {{u"Dll", u"WYSRV.DLL", 0},
        {u"Prefix", u"WYS", 0},
        {u"Index", nullptr, 1},
        {u"Order", nullptr, 30},
        {u"PostInitIoctl", nullptr, 4}}},
  };
  return entries;
}

bool WriteDefaults(std::vector<std::string>* added, std::string* error) {
  for (const auto& e : DefaultEntries()) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, e.key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
      *error = "cannot create registry key " + ToUtf8(e.key) + " (error " + std::to_string(rc) + ")";
      return false;
    }
    for (const auto& v : e.values) {
      DWORD type = 0, size = 0;
      if (RegQueryValueExW(key, v.name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) continue;
      if (v.text) {
        std::u16string t(v.text);
        rc = RegSetValueExW(key, v.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(t.c_str()),
                            DWORD((t.size() + 1) * sizeof(char16_t)));
      } else {
        rc = RegSetValueExW(key, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.number), sizeof(DWORD));
      }
      if (rc != ERROR_SUCCESS) {
        RegCloseKey(key);
        *error = "cannot write registry value " + ToUtf8(e.key) + "\\" + ToUtf8(v.name) + " (error " +
                 std::to_string(rc) + ")";
        return false;
      }
      added->push_back(ToUtf8(e.key) + "\\" + ToUtf8(v.name));
    }
    RegCloseKey(key);
  }
  return true;
}

const std::vector<ColdBootValue>& ColdBootValues() {
  static const std::vector<ColdBootValue> values = {
      // The core service's marker of its first start after a cold boot.
      {u"Software\\Ordane Technologies, Inc.\\WYSRV", u"WYSWarmBoot"},
  };
  return values;
}

void ClearForColdBoot(std::vector<std::string>* cleared) {
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(DeviceRoot() / "run", ec)) {
    std::filesystem::remove_all(entry.path(), ec);
    cleared->push_back("run/" + entry.path().filename().string());
  }
  for (const auto& v : ColdBootValues()) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, v.key, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) continue;
    if (RegDeleteValueW(key, v.value) == ERROR_SUCCESS) cleared->push_back(ToUtf8(v.key) + "\\" + ToUtf8(v.value));
    RegCloseKey(key);
  }
}

}  // namespace plat::devices::control
