// The service's registry entry for the device host.
#include "wysrv/registration.h"

#include "plat/registry.h"
#include "plat/text.h"
#include "wys/service_codes.h"

namespace {

LONG SetText(HKEY key, LPCWSTR name, LPCWSTR text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        DWORD((lstrlenW(text) + 1) * sizeof(WCHAR)));
}

LONG SetNumber(HKEY key, LPCWSTR name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

}  // namespace

LONG RegisterServiceDriver() {
  HKEY key = nullptr;
  LONG e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, WYS_DRIVER_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) return e;
  if (e == ERROR_SUCCESS) e = SetText(key, u"Dll", WYS_DRIVER_DLL);
  if (e == ERROR_SUCCESS) e = SetText(key, u"Prefix", WYS_DRIVER_PREFIX);
  if (e == ERROR_SUCCESS) e = SetNumber(key, u"Index", WYS_DRIVER_INDEX);
  if (e == ERROR_SUCCESS) e = SetNumber(key, u"Order", WYS_DRIVER_ORDER);
  if (e == ERROR_SUCCESS) e = SetNumber(key, u"PostInitIoctl", IOCTL_WYS_RESUME_THREADS);
  RegCloseKey(key);
  return e;
}

LONG UnregisterServiceDriver() {
  LONG e = RegDeleteKeyW(HKEY_LOCAL_MACHINE, WYS_DRIVER_KEY);
  return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
}
