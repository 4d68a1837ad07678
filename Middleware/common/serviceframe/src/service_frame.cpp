// The shared frame of the services-host services: control codes, installation values and
// the version record.
#include "serviceframe/service_frame.h"

#include <cstring>
#include <string>
#include <vector>

#include "plat/errors.h"
#include "plat/memprobe.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/text.h"
#include "plat/wformat.h"

namespace svcframe {
namespace {

// Answers the control codes common to the services, and writes or removes the registry values that
// describe them. ServiceCode picks a helper per code and passes its result out through a pointer,
// while the return value only tells whether the code was known. Start and stop go through a scope
// object that holds the service's own lock while the state is read and changed. Installation and
// the version record work on the registry alone and touch no service state.
bool SetText(HKEY key, LPCWSTR name, const std::u16string& text) {
  // The size is in bytes and includes the terminator: a text of 3 characters is stored as (3 + 1)
  // * 2 = 8 bytes.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        DWORD((text.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

bool SetDword(HKEY key, LPCWSTR name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
}

// A u32 answer of a status code; 87 for a missing, short or unwritable output.
DWORD AnswerDword(DWORD value, BYTE* out, DWORD outLength, PDWORD returned) {
  // The length is tested before the pointer is probed, so a buffer shorter than 4 bytes is refused
  // without being touched.
  if (out == nullptr || outLength < sizeof(DWORD) || IsBadWritePtr(out, sizeof(DWORD))) return ERROR_INVALID_PARAMETER;
  std::memcpy(out, &value, sizeof value);
  if (returned != nullptr) {
    // The count is optional. The value is already in the output by now, so a bad count pointer
    // answers 87 with the output filled.
    if (IsBadWritePtr(returned, sizeof(DWORD))) return ERROR_INVALID_PARAMETER;
    *returned = sizeof value;
  }
  return 0;
}

// Holds the service's lock for a scope.
class Held {
 public:
  explicit Held(ServiceControl& s) : s_(s), failure_(s.Lock()) {}
  // Unlocks only what was really taken; after a failed Lock the caller returns the failure and the
  // service's lock is left alone.
  ~Held() {
    if (failure_ == 0) s_.Unlock();
  }
  DWORD failure() const { return failure_; }

 private:
  ServiceControl& s_;
  DWORD failure_;
};

DWORD Start(ServiceControl& s) {
  Held held(s);
  if (held.failure() != 0) return held.failure();
  // Runs before the state is read, so a change it makes to the state counts in the test below.
  s.BeforeStart();
  const DWORD state = s.State();
  // A service that is still shutting down is refused here as well, with the same code as a running
  // one.
  if (state != SERVICE_STATE_OFF && state != SERVICE_STATE_UNKNOWN) return ERROR_SERVICE_ALREADY_RUNNING;
  // The state turns on only after this succeeds, so a failed start can simply be tried again.
  if (const DWORD e = s.Starting(); e != 0) return e;
  s.SetState(SERVICE_STATE_ON);
  return 0;
}

DWORD Stop(ServiceControl& s) {
  Held held(s);
  if (held.failure() != 0) return held.failure();
  if (s.State() != SERVICE_STATE_ON) return ERROR_SERVICE_NOT_ACTIVE;
  // This code goes no further than shutting down; it never sets the off state that a later start
  // needs.
  s.SetState(SERVICE_STATE_SHUTTING_DOWN);
  return 0;
}

}  // namespace

BOOL Answer(DWORD result) {
  SetLastError(result);
  return result == 0 ? TRUE : FALSE;
}

DWORD InstallService(HMODULE module, const InstallValues& v) {
  HKEY services = nullptr, key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Services", 0, KEY_ALL_ACCESS, &services) != ERROR_SUCCESS) return 0xFFFFFFFFu;
  if (RegCreateKeyExW(services, v.name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    RegCloseKey(services);
    return 0xFFFFFFFFu;
  }
  WCHAR path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  // Keeps what follows the last backslash, so \Dir\a.dll becomes a.dll; a path without one is
  // stored whole.
  std::u16string dll(path, n);
  const size_t slash = dll.find_last_of(u'\\');
  if (slash != std::u16string::npos) dll.erase(0, slash + 1);
  // The chain stops at the first failed write. When the module path could not be read, n is 0 and
  // no value is written, although the key already exists.
  bool ok = n > 0 && SetText(key, u"DLL", dll) && SetText(key, u"Prefix", v.prefix) && SetDword(key, u"Index", v.index) &&
            SetDword(key, u"Context", v.context) && SetText(key, u"DisplayName", v.displayName);
  if (ok && v.description != nullptr) ok = SetText(key, u"Description", v.description);
  RegCloseKey(key);
  RegCloseKey(services);
  return ok ? 0 : 0xFFFFFFFFu;
}

DWORD UninstallService(const char16_t* name) {
  HKEY services = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Services", 0, KEY_ALL_ACCESS, &services) != ERROR_SUCCESS) return 0xFFFFFFFFu;
  const LONG e = RegDeleteKeyW(services, name);
  RegCloseKey(services);
  return e == ERROR_SUCCESS ? 0 : 0xFFFFFFFFu;
}

// The key is made last, after the version has been read, so a module without one leaves no empty
// key behind.
void WriteVersion(HMODULE module, const char16_t* versionsKey) {
  WCHAR path[MAX_PATH] = {};
  if (!GetModuleFileNameW(module, path, MAX_PATH)) return;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return;
  std::vector<BYTE> block(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT infoLength = 0;
  // The info pointer refers into block, which therefore has to outlive the formatting below.
  if (!GetFileVersionInfoW(path, 0, size, block.data()) ||
      !VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&info), &infoLength) || info == nullptr ||
      infoLength < sizeof(VS_FIXEDFILEINFO))
    return;
  // Each part is a 16-bit half of a DWORD, at most 65535, so the longest text is 4 * 5 digits, 3
  // dots and a terminator, 24 characters. A high DWORD of 0x00010002 gives "1.2".
  WCHAR text[48];
  swprintf(text, u"%d.%d.%d.%d", int(HIWORD(info->dwFileVersionMS)), int(LOWORD(info->dwFileVersionMS)),
           int(HIWORD(info->dwFileVersionLS)), int(LOWORD(info->dwFileVersionLS)));
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, versionsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExW(key, u"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 DWORD((lstrlenW(text) + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

bool ServiceCode(ServiceControl& s, DWORD code, BYTE* out, DWORD outLength, PDWORD returned, DWORD* answer) {
  switch (code) {
    case IOCTL_SERVICE_START:
      *answer = Start(s);
      return true;
    case IOCTL_SERVICE_STOP:
      *answer = Stop(s);
      return true;
    case IOCTL_SERVICE_REFRESH:
      *answer = ERROR_INVALID_PARAMETER;
      return true;
    case IOCTL_SERVICE_INSTALL:
      *answer = InstallService(s.Module(), s.Entry());
      return true;
    case IOCTL_SERVICE_UNINSTALL:
      *answer = UninstallService(s.Entry().name);
      return true;
    case IOCTL_SERVICE_CONTROL:
      *answer = 0;
      return true;
    // The state is read without taking the service's lock here, unlike in start and stop, so a
    // status query does not wait for a start in progress on that account.
    case IOCTL_SERVICE_STATUS:
      *answer = AnswerDword(s.State(), out, outLength, returned);
      return true;
    case IOCTL_SERVICE_QUERY_CAN_DEINIT:
      *answer = AnswerDword(1, out, outLength, returned);
      return true;
    default:
      return false;
  }
}

}  // namespace svcframe
