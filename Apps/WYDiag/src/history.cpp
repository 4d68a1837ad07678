// The address histories: REG_MULTI_SZ values of HKEY_LOCAL_MACHINE
// "Software\Ordane Technologies, Inc.\WYDiag", the addresses one after another, oldest first,
// each with its terminator, without a final empty string.
#include <vector>

#include "plat/registry.h"
#include "wydiag/wydiag.h"

namespace wydiag {

std::vector<std::u16string> ReadHistory(const WCHAR* value) {
  std::vector<std::u16string> out;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProgramKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_MULTI_SZ) {
    // Room for the data and a terminator, so a value without its last NUL still ends.
    std::vector<WCHAR> data(size / sizeof(WCHAR) + 2, 0);
    DWORD got = size;
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ) {
      const size_t units = got / sizeof(WCHAR);
      // A reader stops at the first empty string or the end of the data.
      for (size_t i = 0; i < units && data[i];) {
        std::u16string entry;
        while (i < units && data[i]) entry.push_back(data[i++]);
        out.push_back(entry);
        ++i;
      }
    }
  }
  RegCloseKey(key);
  return out;
}

BOOL AppendHistory(const WCHAR* value, const std::u16string& text) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProgramKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
      ERROR_SUCCESS)
    return FALSE;
  DWORD type = 0, size = 0;
  std::vector<WCHAR> data;
  const LONG found = RegQueryValueExW(key, value, nullptr, &type, nullptr, &size);
  if (found == ERROR_SUCCESS) {
    if (type != REG_MULTI_SZ) {
      RegCloseKey(key);
      return FALSE;  // a value of another type is left alone
    }
    data.assign(size / sizeof(WCHAR), 0);
    DWORD got = size;
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) != ERROR_SUCCESS) {
      RegCloseKey(key);
      return FALSE;
    }
    data.resize(got / sizeof(WCHAR));
    // A value that ends with an empty string (written by another program) would hide what is
    // appended after it from every reader: the empty string goes.
    while (data.size() >= 2 && data[data.size() - 1] == 0 && data[data.size() - 2] == 0) data.pop_back();
    if (data.size() == 1 && data[0] == 0) data.clear();
    if (!data.empty() && data.back() != 0) data.push_back(0);
  } else if (found != ERROR_FILE_NOT_FOUND) {
    RegCloseKey(key);
    return FALSE;
  }
  data.insert(data.end(), text.begin(), text.end());
  data.push_back(0);
  const LONG rc = RegSetValueExW(key, value, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size() * sizeof(WCHAR)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

}  // namespace wydiag
