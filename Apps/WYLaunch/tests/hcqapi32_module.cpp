// A stand-in for the device configuration library "hcqapi32.dll", which lies outside the
// system: it answers item 11 from the DWORD "Item11" under HKEY_LOCAL_MACHINE
// "Software\KovaneTest\hcqapi32", and fails (ERROR_FILE_NOT_FOUND) when there is none.
#include "plat/registry.h"
#include "plat/types.h"

extern "C" KV_EXPORT DWORD HCQ_GetConfigurationData(DWORD item, DWORD* value) {
  if (!value) return ERROR_INVALID_PARAMETER;
  if (item != 11) return ERROR_NOT_SUPPORTED;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\KovaneTest\\hcqapi32", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return ERROR_FILE_NOT_FOUND;
  DWORD type = 0, data = 0, size = sizeof data;
  const LONG rc = RegQueryValueExW(key, u"Item11", nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD) return ERROR_FILE_NOT_FOUND;
  *value = data;
  return 0;
}
