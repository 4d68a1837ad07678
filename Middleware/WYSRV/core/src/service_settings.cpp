// Start-up settings of the service and its status texts.
#include "wysrv/service_settings.h"

#include <cstring>
#include <vector>

#include "plat/device.h"
#include "plat/modules.h"
#include "plat/sysinfo.h"
#include "plat/text.h"
#include "plat/wformat.h"
#include "wys/service_codes.h"

namespace {

// Existence means the key opens for reading, so a key that access rights deny counts as absent.
bool MachineKeyExists(LPCWSTR subKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace

BOOL WriteServiceVersion(HMODULE module, LPCWSTR program) {
  WCHAR path[MAX_PATH] = {};
  if (!GetModuleFileNameW(module, path, MAX_PATH)) {
    OutputDebugStringW(u"WYSRV: Unable to GetModuleFileName\r\n");
    return FALSE;
  }
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) {
    OutputDebugStringW(u"WYSRV: Unable to GetFileVersionInfoSize\r\n");
    return FALSE;
  }
  std::vector<BYTE> block(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT infoLen = 0;
  // On success info points into block, so block must stay alive until the numbers have been
  // formatted.
  if (!GetFileVersionInfoW(path, 0, size, block.data()) ||
      !VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&info), &infoLen) || !info ||
      infoLen < sizeof(VS_FIXEDFILEINFO))
    return FALSE;
  WCHAR text[48];
  swprintf(text, sizeof(text) / sizeof(WCHAR), u"%d.%d.%d.%d", int(HIWORD(info->dwFileVersionMS)),
           int(LOWORD(info->dwFileVersionMS)), int(HIWORD(info->dwFileVersionLS)), int(LOWORD(info->dwFileVersionLS)));
  std::u16string keyPath = std::u16string(WYS_KEY_VERSIONS) + u"\\" + program;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return FALSE;
  LONG e = RegSetValueExW(key, u"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          DWORD((lstrlenW(text) + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  return e == ERROR_SUCCESS;
}

DWORD DetectRadioType() {
  if (MachineKeyExists(WYS_KEY_ZEPHRAD_VERSION)) return WYS_RADIO_TYPE_MORAVEL;
  return WYS_RADIO_TYPE_TALVEX;  // with or without the Talvex10 versions key
}

// Gives 1 only when Secure exists as a DWORD and is 0. A missing key, another type or any nonzero
// value gives 0.
DWORD DetectDesktopPassThrough() {
  DWORD secure = 1;
  return ReadMachineDword(WYS_KEY_DTPT_NETWORK, u"Secure", &secure) && secure == 0 ? 1 : 0;
}

// The name is emptied before the registry is touched, so each later failure leaves an empty
// string. A value that is present but empty also returns FALSE.
BOOL ReadBindTo(WCHAR* name, DWORD nameChars) {
  if (!name || nameChars == 0) return FALSE;
  name[0] = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WYS_KEY_SERVICE, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
  // The query is offered only WYS_BIND_TO_BYTES, so the extra character stays zero and ends a
  // value stored without its terminator.
  BYTE buffer[WYS_BIND_TO_BYTES + sizeof(WCHAR)] = {};
  DWORD type = 0;
  DWORD size = WYS_BIND_TO_BYTES;
  LONG e = RegQueryValueExW(key, WYS_VALUE_BIND_TO, nullptr, &type, buffer, &size);
  RegCloseKey(key);
  if (e != ERROR_SUCCESS || type != REG_SZ) return FALSE;
  const WCHAR* text = reinterpret_cast<const WCHAR*>(buffer);
  // Cuts the name to nameChars - 1 characters and terminates it.
  lstrcpynW(name, text, int(nameChars));
  return name[0] != 0;
}

void DetectPlatform(DWORD* osVersion, DWORD* platform) {
  *osVersion = 0;
  *platform = WYS_PLATFORM_UNKNOWN;
  // If either query below fails, the outputs keep 0 and unknown. Otherwise the version packs major
  // times 256 plus minor: 4.20 becomes 4 * 256 + 20 = 1044.
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  WCHAR type[128] = {};
  if (!GetVersionExW(&version) || !SystemParametersInfoW(SPI_GETPLATFORMTYPE, sizeof(type), type, 0)) return;
  // wcsstr is case-sensitive, so the text is raised to match the upper-case names below.
  CharUpperW(type);
  *osVersion = version.dwMajorVersion * 256 + version.dwMinorVersion;
  if (wcsstr(type, u"WINCE")) {
    *platform = WYS_PLATFORM_CORE_CE;
    OutputDebugStringW(u"PLATFORM type is CORE_CE\r\n");
  } else if (wcsstr(type, u"POCKETPC")) {
    *platform = WYS_PLATFORM_POCKETPC;
    WCHAR line[64];
    swprintf(line, sizeof(line) / sizeof(WCHAR), u"PLATFORM type is POCKEPC %d\r\n", int(*osVersion));
    OutputDebugStringW(line);
  }
}

// The default can be in the buffer even when an error is returned, so the result tells whether the
// stored value was read, not whether the buffer holds text. The size stays 0 whenever the default
// is used.
LONG ReadRegistryValueOrDefault(HKEY key, LPCWSTR valueName, LPCWSTR defaultText, DWORD type, BYTE* buffer,
                                DWORD bufferSize, DWORD* size) {
  if (size) *size = 0;
  if (!buffer || bufferSize == 0) return ERROR_INVALID_PARAMETER;
  std::memset(buffer, 0, bufferSize);
  auto copyDefault = [&] {
    if (!defaultText) return;
    DWORD chars = DWORD(lstrlenW(defaultText));
    // The default is copied whole or not at all: 4 characters take 8 bytes, so a 10-byte buffer
    // accepts them and an 8-byte one stays zeroed.
    if (bufferSize > chars * 2) lstrcpynW(reinterpret_cast<WCHAR*>(buffer), defaultText, int(bufferSize / 2));
  };
  if (!key || (type != REG_SZ && type != REG_MULTI_SZ)) {
    copyDefault();
    // An unsupported type with a valid key counts as success with the default; a null key is
    // reported although the default was filled in.
    return key ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  }
  // Keep room for a terminator (two for a multi-string) so the text always ends.
  DWORD reserve = type == REG_MULTI_SZ ? 2 * sizeof(WCHAR) : sizeof(WCHAR);
  if (bufferSize <= reserve) return ERROR_INSUFFICIENT_BUFFER;
  // A 64-byte buffer offers 62 bytes for a string and 60 for a multi-string; the rest stays zero
  // from the memset.
  DWORD got = bufferSize - reserve;
  DWORD storedType = 0;
  LONG e = RegQueryValueExW(key, valueName, nullptr, &storedType, buffer, &got);
  if (e != ERROR_SUCCESS) {
    // A failed query may have left partial data, so the buffer is cleared before the default goes
    // in.
    std::memset(buffer, 0, bufferSize);
    copyDefault();
    return e;
  }
  if (size) *size = got;
  return ERROR_SUCCESS;
}

// On entry size is the buffer's capacity in bytes, all of which is zeroed; on return it is what
// the query reported.
LONG RegistryReadBinary(HKEY key, LPCWSTR valueName, BYTE* buffer, DWORD* size) {
  if (!key || !buffer || !size) return ERROR_INVALID_PARAMETER;
  std::memset(buffer, 0, *size);
  DWORD type = REG_BINARY;
  return RegQueryValueExW(key, valueName, nullptr, &type, buffer, size);
}

// The output is written only on success, so a caller can preset its default, as
// DetectDesktopPassThrough does with 1.
BOOL ReadMachineDword(LPCWSTR subKey, LPCWSTR valueName, DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof(data);
  LONG e = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  if (e != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(data)) return FALSE;
  *value = data;
  return TRUE;
}
