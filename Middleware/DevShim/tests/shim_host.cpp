#include "shim_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "plat/device.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/registry.h"

extern char** environ;

namespace shimtest {
namespace {

bool setString(HKEY key, const char16_t* name, const std::u16string& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        DWORD((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

bool setDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
         ERROR_SUCCESS;
}

}  // namespace

bool RegisterTestDriver() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\ShimTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = setString(key, u"Dll", u"ShimTestDrv.dll") && setString(key, u"Prefix", u"SHT") &&
            setDword(key, u"Index", 1) && setDword(key, u"Order", 10);
  RegCloseKey(key);
  return ok;
}

bool DeviceHost::Start(const std::filesystem::path& program, std::string* error) {
  plat::MakePrivateDir(plat::DeviceRoot() / "run");
  std::string exe = program.string();
  std::string device = plat::DeviceRoot().string();
  std::string log = (plat::DeviceRoot() / "run" / "devices.log").string();
  std::vector<std::string> args = {exe, "--device", device, "--role", "devices"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    *error = "cannot start " + exe;
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    HANDLE h = OpenPlain();
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return true;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = "the device host ended at start; see " + log;
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      Stop();
      *error = "SHT1: did not appear; see " + log;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool DeviceHost::Stop() {
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

HANDLE OpenPlain() {
  return CreateFileW(u"SHT1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

ShtStats Stats() {
  ShtStats s{};
  HANDLE h = OpenPlain();
  if (h == INVALID_HANDLE_VALUE) return s;
  DWORD got = 0;
  if (!DeviceIoControl(h, IOCTL_SHT_STATS, nullptr, 0, &s, sizeof s, &got, nullptr)) s = ShtStats{};
  CloseHandle(h);
  return s;
}

DWORD Release(DWORD count, DWORD status) {
  HANDLE h = OpenPlain();
  if (h == INVALID_HANDLE_VALUE) return 0;
  DWORD args[2] = {count, status};
  DWORD n = 0, got = 0;
  DeviceIoControl(h, IOCTL_SHT_RELEASE, args, sizeof args, &n, sizeof n, &got, nullptr);
  CloseHandle(h);
  return n;
}

}  // namespace shimtest
