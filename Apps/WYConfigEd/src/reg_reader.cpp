/*
 * Reads text and DWORD values below one fixed key of HKEY_LOCAL_MACHINE and turns them into
 * settings the editor can use. Both settings functions open a local reader, query through its
 * single handle and close it before returning. When the key does not open, they answer with the
 * defaults or FALSE.
 */
#include "reg_reader.h"

#include <string>

#include "plat/text.h"

namespace {
constexpr char16_t kCompanyKey[] = u"SOFTWARE\\Ordane Technologies, Inc.\\";
}

BOOL CRegReader::Open(LPCWSTR subkey) {
  if (!subkey) return FALSE;
  const std::u16string path = std::u16string(kCompanyKey) + subkey;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return FALSE;
  key_ = key;
  return TRUE;
}

BOOL CRegReader::ReadString(LPCWSTR name, LPWSTR buffer, DWORD capacity) {
  if (!key_ || !buffer || capacity < sizeof(WCHAR)) return FALSE;
  // size goes in as the buffer's capacity in bytes and comes back as the bytes stored.
  DWORD type = 0, size = capacity;
  if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return FALSE;
  // The text must end within the buffer: a value stored without its terminator gets one
  // only where there is room.
  const DWORD units = size / sizeof(WCHAR);
  // With 12 bytes of capacity, "ALT-M" stored with its terminator gives units 6 and passes here;
  // without it, units is 5 and buffer[5] becomes the terminator; six characters without one fail.
  if (units > 0 && buffer[units - 1] == 0) return TRUE;
  if (units >= capacity / sizeof(WCHAR)) return FALSE;
  buffer[units] = 0;
  return TRUE;
}

BOOL CRegReader::ReadDword(LPCWSTR name, DWORD* value) {
  if (!key_ || !value) return FALSE;
  // Starting from 0 keeps the bytes a shorter value does not fill defined.
  DWORD read = 0, size = sizeof read, type = 0;
  // A value of more than 4 bytes does not fit and fails.
  if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<LPBYTE>(&read), &size) != ERROR_SUCCESS ||
      size == 0)
    return FALSE;
  *value = read;
  return TRUE;
}

BOOL CRegReader::Close() {
  if (!key_) return FALSE;
  const LONG r = RegCloseKey(key_);
  // Makes a second Close return FALSE instead of closing the handle again.
  key_ = nullptr;
  return r == ERROR_SUCCESS;
}

namespace wyconfiged {

EditorSettings ReadEditorSettings() {
  EditorSettings s;
  CRegReader reader;
  if (reader.Open(kEditorSubkey)) {
    WCHAR text[kMenuShortCutBytes / sizeof(WCHAR)] = {};
    // Reading into text first keeps the default short-cut intact when a failed read has already
    // written to the buffer; both arrays have the same size, so the copy fits.
    if (reader.ReadString(u"MenuShortCut", text, sizeof text)) wcscpy(s.menuShortCut, text);
    if (!reader.ReadDword(u"RefreshTime", &s.refreshTime)) s.refreshTime = kDefaultRefreshTime;
    if (!reader.ReadDword(u"RefreshFactor", &s.refreshFactor)) s.refreshFactor = kDefaultRefreshFactor;
    reader.Close();
  }
  _wcsupr(s.menuShortCut);
  return s;
}

BOOL ReadDisable11a() {
  CRegReader reader;
  if (!reader.Open(kOperatingVarianceSubkey)) return FALSE;
  DWORD value = 0;
  const BOOL read = reader.ReadDword(u"Disable11a", &value);
  reader.Close();
  return read && value != 0;
}

}  // namespace wyconfiged
