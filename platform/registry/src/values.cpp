// Registry functions on values: query, set, delete, enumerate.
#include <cstring>

#include "keyref.h"
#include "plat/registry.h"

using namespace plat::reg;

namespace {

std::u16string_view valueName(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// Gives a value's type and data to the caller, by the rules of RegQueryValueExW.
LONG giveData(DWORD type, const BYTE* data, DWORD size, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpType) *lpType = type;
  if (!lpcbData) return ERROR_SUCCESS;
  if (lpData) {
    if (*lpcbData < size) {
      *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(lpData, data, size);
  }
  *lpcbData = size;
  return ERROR_SUCCESS;
}

LONG queryValue(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::u16string folded = plat::RegFoldName(valueName(lpValueName));
  Call call;
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& st = call.store();
  KeyRef key;
  LONG e = ResolveHandle(st, hKey, &key);
  if (e != ERROR_SUCCESS) return e;
  Transaction tx(st, false);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  LONG result;
  {
    Query q(st, Sql::GetValue);
    if (!q.prepared()) return ERROR_BADDB;
    q.bind(1, key.id).bindText(2, folded);
    int rc = q.step();
    if (rc == SQLITE_DONE) {
      e = CheckKeyAlive(st, key);
      return e != ERROR_SUCCESS ? e : ERROR_FILE_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
    result = giveData(static_cast<DWORD>(q.i64(0)), q.blob(1), q.bytes(1), lpType, lpData, lpcbData);
  }
  if ((e = tx.commit()) != ERROR_SUCCESS) return e;
  return result;
}

LONG setValue(HKEY hKey, LPCWSTR lpValueName, DWORD type, const BYTE* lpData, DWORD cbData) {
  std::u16string_view name = valueName(lpValueName);
  if ((!lpData && cbData) || name.size() > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
  std::u16string folded = plat::RegFoldName(name);
  Call call;
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& st = call.store();
  KeyRef key;
  LONG e = ResolveHandle(st, hKey, &key);
  if (e != ERROR_SUCCESS) return e;
  Transaction tx(st, true, /*oneStatement=*/true);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  if ((e = CheckKeyAlive(st, key)) != ERROR_SUCCESS) return e;
  {
    Query q(st, Sql::SetValue);
    q.bind(1, key.id).bindText(2, name).bindText(3, folded).bind(4, type).bindBlob(5, lpData, cbData);
    if ((e = Exec(q)) != ERROR_SUCCESS) return e;
  }
  if ((e = MarkChanged(st, key.id)) != ERROR_SUCCESS) return e;
  return tx.commit();
}

LONG deleteValue(HKEY hKey, LPCWSTR lpValueName) {
  std::u16string folded = plat::RegFoldName(valueName(lpValueName));
  Call call;
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& st = call.store();
  KeyRef key;
  LONG e = ResolveHandle(st, hKey, &key);
  if (e != ERROR_SUCCESS) return e;
  Transaction tx(st, true, /*oneStatement=*/true);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  if ((e = CheckKeyAlive(st, key)) != ERROR_SUCCESS) return e;
  {
    Query q(st, Sql::DeleteValue);
    q.bind(1, key.id).bindText(2, folded);
    if ((e = Exec(q)) != ERROR_SUCCESS) return e;
    if (sqlite3_changes(st.db()) == 0) return ERROR_FILE_NOT_FOUND;
  }
  if ((e = MarkChanged(st, key.id)) != ERROR_SUCCESS) return e;
  return tx.commit();
}

LONG enumValue(HKEY hKey, DWORD index, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
               LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  Call call;
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& st = call.store();
  KeyRef key;
  LONG e = ResolveHandle(st, hKey, &key);
  if (e != ERROR_SUCCESS) return e;
  Transaction tx(st, false);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  LONG result;
  {
    Query q(st, Sql::EnumValue);
    if (!q.prepared()) return ERROR_BADDB;
    q.bind(1, key.id).bind(2, static_cast<int64_t>(index));
    int rc = q.step();
    if (rc == SQLITE_DONE) {
      e = CheckKeyAlive(st, key);
      return e != ERROR_SUCCESS ? e : ERROR_NO_MORE_ITEMS;
    }
    if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
    std::u16string_view name = q.text(0);
    DWORD type = static_cast<DWORD>(q.i64(1));
    DWORD n = static_cast<DWORD>(name.size());
    if (*lpcchValueName < n + 1) {
      // The name does not fit: say how long it is, with the type and size, and copy nothing.
      *lpcchValueName = n;
      giveData(type, nullptr, q.bytes(2), lpType, nullptr, lpcbData);
      return ERROR_MORE_DATA;
    }
    if (n) std::memcpy(lpValueName, name.data(), n * sizeof(WCHAR));
    lpValueName[n] = u'\0';
    *lpcchValueName = n;
    result = giveData(type, q.blob(2), q.bytes(2), lpType, lpData, lpcbData);
  }
  if ((e = tx.commit()) != ERROR_SUCCESS) return e;
  return result;
}

}  // namespace

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  return Finish(queryValue(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData));
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
  return Finish(setValue(hKey, lpValueName, dwType, lpData, cbData));
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) { return Finish(deleteValue(hKey, lpValueName)); }

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return Finish(enumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData));
}
