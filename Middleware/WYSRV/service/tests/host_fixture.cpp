#include "host_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "plat/byteorder.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/wformat.h"
#include "service_fixture.h"
#include "wysrv/registration.h"

extern char** environ;

namespace wystest {
namespace {

bool SetString(HKEY key, const char16_t* name, const std::u16string& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        DWORD((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

bool SetDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
}

bool RegisterRadio(const std::u16string& instance) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, TRD_DRIVER_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  bool ok = SetString(key, u"Dll", u"WysTestRadio.dll") && SetString(key, u"Prefix", u"TRD") &&
            SetDword(key, u"Index", 1) && SetDword(key, u"Order", 20) && SetString(key, u"Instance", instance);
  RegCloseKey(key);
  return ok;
}

// The pid the host wrote into its ready mark, 0 while there is none.
pid_t ReadyPid() {
  std::ifstream in(plat::devices::HostPidPath(plat::devices::HostRole::Devices));
  long pid = 0;
  return (in >> pid) && pid > 0 ? pid_t(pid) : 0;
}

HANDLE OpenPlain(const char16_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

std::atomic<DWORD> g_callNumber{0};

}  // namespace

bool DeviceHost::Start(const HostOptions& options, std::string* error) {
  if (RegisterServiceDriver() != ERROR_SUCCESS) {
    *error = "cannot write the service's registry entry";
    return false;
  }
  if (!options.postInit) {
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, WYS_DRIVER_KEY, 0, KEY_ALL_ACCESS, &key);
    RegDeleteValueW(key, u"PostInitIoctl");
    RegCloseKey(key);
  }
  if (options.radio && !RegisterRadio(options.instance)) {
    *error = "cannot write the test radio's registry entry";
    return false;
  }
  plat::MakePrivateDir(plat::DeviceRoot() / "run");
  std::string exe = kvtest::BuiltProgram(options.program).string();
  std::string device = plat::DeviceRoot().string();
  std::string log = (plat::DeviceRoot() / "run" / "devices.log").string();
  std::vector<std::string> args = {exe, "--device", device};
  if (std::string(options.program) == "kvhost") args.insert(args.end(), {"--role", "devices"});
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
  last_ = pid_;
  if (rc != 0) {
    pid_ = -1;
    *error = "cannot start " + exe;
    return false;
  }
  // The host marks itself ready once every driver has loaded and had its post-init code.
  // Waiting for that mark opens nothing: an open of "WYS1:" while the service binds would
  // leave the binding's status frames queued for the test's clients.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (ReadyPid() == pid_) {
      plat::devices::HostStatus status;
      if (plat::devices::QueryHostStatus(plat::devices::HostRole::Devices, &status))
        for (const auto& e : status.entries)
          if (e.name == "WYS1:" && e.loaded) return true;
      *error = "WYS1: did not load:\n" + HostLog();
      return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = "the device host ended at start:\n" + HostLog();
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      *error = "the device host did not get ready:\n" + HostLog();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool DeviceHost::Stop() {
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> DeviceHost::DebugLines() const {
  std::vector<std::string> lines;
  std::error_code ec;
  auto dir = plat::DeviceRoot() / "run" / "debug";
  std::string suffix = "." + std::to_string(last_) + ".log";
  for (auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  return lines;
}

std::vector<std::pair<DWORD, DWORD>> DeviceHost::ServiceMessages() const {
  std::vector<std::pair<DWORD, DWORD>> out;
  for (const std::string& line : DebugLines()) {
    unsigned kind = 0, code = 0, length = 0;
    if (std::sscanf(line.c_str(), "WYSRV: queue %u code %u length %u", &kind, &code, &length) == 3)
      out.emplace_back(kind, code);
  }
  return out;
}

bool DeviceHost::WaitForMessage(DWORD kind, DWORD code, int count, int timeoutMs) const {
  return WaitUntil(
      [&] {
        int n = 0;
        for (auto& m : ServiceMessages()) n += m.first == kind && m.second == code;
        return n >= count;
      },
      timeoutMs);
}

std::string DeviceHost::HostLog() const {
  std::ifstream in(plat::DeviceRoot() / "run" / "devices.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Radio(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength) {
  HANDLE h = OpenPlain(TRD_DEVICE);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h, code, const_cast<void*>(in), inLength, out, outLength, &got, nullptr);
  CloseHandle(h);
  return ok != FALSE;
}

HANDLE OpenService() {
  WCHAR code[SHIM_OPEN_KEY_UNITS];
  if (!ShimGetOpenGateCode(code)) return INVALID_HANDLE_VALUE;
  return CECreateFile(u"WYS1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr, code);
}

ShimCall::ShimCall() {
  WCHAR name[1024];
  wsprintfW(name, u"IOCTLAPI%08X%08X", DWORD(::getpid()), DWORD(++g_callNumber));
  event = CreateEventW(nullptr, TRUE, FALSE, name);
  ov = SHIM_OVERLAPPED{};
  ov.hEvent = HandleToUlong(event);
  for (size_t i = 0; i + 1 < SHIM_EVENT_NAME_UNITS && name[i]; ++i) ov.EventName[i] = name[i];
}

ShimCall::~ShimCall() {
  if (event) CloseHandle(event);
}

Outcome Control(HANDLE h, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength, DWORD timeoutMs) {
  ShimCall call;
  Outcome o;
  DWORD bytes = 0;
  CEDeviceIoControl(h, code, const_cast<void*>(in), inLength, out, outLength, &bytes, &call.ov);
  DWORD e = GetLastError();
  if (e != ERROR_IO_PENDING) {
    o.error = e;
    o.bytes = bytes;
    return o;
  }
  if (WaitForSingleObject(call.event, timeoutMs) != WAIT_OBJECT_0) {
    o.error = WAIT_TIMEOUT;
    CECancelIo(h, &call.ov);
    return o;
  }
  o.ok = CEGetOverlappedResult(h, &call.ov, &o.bytes, FALSE) != FALSE;
  if (!o.ok) o.error = GetLastError();
  return o;
}

std::vector<BYTE> OidRecord(DWORD oid, DWORD length, const void* data) {
  std::vector<BYTE> r(12 + length, 0);
  plat::StoreLe32(r.data() + 4, oid);
  plat::StoreLe32(r.data() + 8, length);
  if (data && length) std::memcpy(r.data() + 12, data, length);
  return r;
}

DWORD OidRecordLength(const std::vector<BYTE>& record) {
  return record.size() >= 12 ? plat::LoadLe32(record.data() + 8) : 0;
}

}  // namespace wystest
