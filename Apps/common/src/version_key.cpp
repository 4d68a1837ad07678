/*
 * Reads a module's file version as dotted text and records the running program's own under the
 * versions key in HKEY_LOCAL_MACHINE. GetFileVersionText returns 0 or an error code, while
 * WriteVersionKey turns any failure into FALSE.
 */
#include "kvapps/version_key.h"

#include <memory>
#include <string>

#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/wformat.h"

namespace kvapps {

DWORD GetFileVersionText(LPCWSTR file, WCHAR* text, DWORD units) {
  if (!file || !text || !units) return ERROR_INVALID_PARAMETER;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file, &handle);
  if (!size) return GetLastError();
  std::unique_ptr<BYTE[]> block(new BYTE[size]);
  if (!GetFileVersionInfoW(file, 0, size, block.get())) return GetLastError();
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // On success fixed points into block, so block must live until the text is formatted.
  if (!VerQueryValueW(block.get(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length) || !fixed ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    const DWORD error = GetLastError();
    text[0] = 0;
    // A failed query may leave no last error; returning that 0 would read as success.
    return error ? error : ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  swprintf(text, units, u"%d.%d.%d.%d", int(HIWORD(fixed->dwFileVersionMS)), int(LOWORD(fixed->dwFileVersionMS)),
           int(HIWORD(fixed->dwFileVersionLS)), int(LOWORD(fixed->dwFileVersionLS)));
  return 0;
}

BOOL WriteVersionKey(LPCWSTR component) {
  WCHAR self[MAX_PATH] = {};
  if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return FALSE;
  WCHAR version[64] = {};
  if (GetFileVersionText(self, version, 64) != 0) return FALSE;
  const std::u16string path = std::u16string(kVersionsKey) + u"\\" + component;
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
      ERROR_SUCCESS)
    return FALSE;
  const DWORD bytes = static_cast<DWORD>((std::char_traits<char16_t>::length(version) + 1) * sizeof(WCHAR));
  const LONG rc = RegSetValueExW(key, u"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), bytes);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

}  // namespace kvapps
