// Registry functions on values: query, set, delete, enumerate.
#include <cstring>
#include <string>
#include <vector>

#include "keyref.h"
#include "plat/registry.h"

using namespace plat::reg;

namespace {

// Reads, writes, deletes, enumerates and copies the values of keys in the store. The workers in
// the unnamed namespace check their arguments, take the registry lock through Call, resolve the
// handle to a key id, and run cached statements inside a Transaction; the public functions pass
// the result through Finish. A write calls MarkChanged before its commit, so the data and the
// change mark succeed or fail together. Call is declared before Transaction, so an early return
// rolls back while the lock is still held. A null value name means the empty name.
std::u16string_view valueName(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// Gives a value's type and data to the caller, by the rules of RegQueryValueExW.
LONG giveData(DWORD type, const BYTE* data, DWORD size, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  // The type is given even when the data turns out not to fit.
  if (lpType) *lpType = type;
  if (!lpcbData) return ERROR_SUCCESS;
  // With a null lpData the call is a question for the size and succeeds. With a buffer of 4 bytes
  // for 10 bytes of data, *lpcbData becomes 10 and the buffer is left untouched.
  if (lpData) {
    if (*lpcbData < size) {
      *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    // SQLite returns a null pointer for an empty blob, which memcpy must not be given.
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
    // The blob belongs to the statement, so giveData must copy it inside this block. Leaving the
    // block resets the statement, which would otherwise still be reading at the commit.
    Query q(st, Sql::GetValue);
    if (!q.prepared()) return ERROR_BADDB;
    q.bind(1, key.id).bindText(2, folded);
    int rc = q.step();
    // No row means either a missing value or a key deleted since the handle was opened.
    // CheckKeyAlive tells them apart, at no cost to a query that finds its value.
    if (rc == SQLITE_DONE) {
      e = CheckKeyAlive(st, key);
      return e != ERROR_SUCCESS ? e : ERROR_FILE_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
    result = giveData(static_cast<DWORD>(q.i64(0)), q.blob(1), q.bytes(1), lpType, lpData, lpcbData);
  }
  // result may be ERROR_MORE_DATA, which is an answer and not a failure of the transaction, so the
  // commit still runs; its own error takes precedence.
  if ((e = tx.commit()) != ERROR_SUCCESS) return e;
  return result;
}

LONG setValue(HKEY hKey, LPCWSTR lpValueName, DWORD type, const BYTE* lpData, DWORD cbData) {
  std::u16string_view name = valueName(lpValueName);
  // Null data is accepted with a size of 0 and stored as an empty blob.
  if ((!lpData && cbData) || name.size() > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
  std::u16string folded = plat::RegFoldName(name);
  Call call;
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& st = call.store();
  KeyRef key;
  LONG e = ResolveHandle(st, hKey, &key);
  if (e != ERROR_SUCCESS) return e;
  // SetValue is the one statement that changes data here; inside a write group MarkChanged keeps
  // its marks in memory. A second statement added to this function would need the savepoint, so
  // the flag would have to go.
  Transaction tx(st, true, /*oneStatement=*/true);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  // Checked inside the write transaction, so no other process can delete the key between this
  // check and the insert and leave a value without a key.
  if ((e = CheckKeyAlive(st, key)) != ERROR_SUCCESS) return e;
  {
    Query q(st, Sql::SetValue);
    // name, folded and lpData are bound without copying and must outlive q.
    q.bind(1, key.id).bindText(2, name).bindText(3, folded).bind(4, type).bindBlob(5, lpData, cbData);
    if ((e = Exec(q)) != ERROR_SUCCESS) return e;
  }
  // Returning before the commit lets the transaction's destructor undo the work outside a group.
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
    // Must be read before MarkChanged, whose own updates would replace the count. Returning here
    // leaves the key unstamped, since nothing was deleted.
    if (sqlite3_changes(st.db()) == 0) return ERROR_FILE_NOT_FOUND;
  }
  if ((e = MarkChanged(st, key.id)) != ERROR_SUCCESS) return e;
  return tx.commit();
}

LONG enumValue(HKEY hKey, DWORD index, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
               LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  // Unlike the data, the name cannot be left out: its buffer and length are both required.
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
    // The index counts values in creation order; a replaced value keeps its place.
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
    // The room given includes the terminator, but the length returned does not: a name of 5
    // characters needs 6 and reports 5.
    if (*lpcchValueName < n + 1) {
      // The name does not fit: say how long it is, with the type and size, and copy nothing.
      *lpcchValueName = n;
      // A null buffer makes giveData report the size without copying. The caller learns both sizes
      // at once and can retry with enough room.
      giveData(type, nullptr, q.bytes(2), lpType, nullptr, lpcbData);
      return ERROR_MORE_DATA;
    }
    if (n) std::memcpy(lpValueName, name.data(), n * sizeof(WCHAR));
    lpValueName[n] = u'\0';
    *lpcchValueName = n;
    // When only the data does not fit, the name has already been delivered and ERROR_MORE_DATA
    // concerns the data alone.
    result = giveData(type, q.blob(2), q.bytes(2), lpType, lpData, lpcbData);
  }
  if ((e = tx.commit()) != ERROR_SUCCESS) return e;
  return result;
}

// Whether the key holds the value with exactly this type and data (inside the call's
// transaction). ERROR_SUCCESS with *same set, or the store's error.
LONG holdsAlike(Store& st, const KeyRef& key, std::u16string_view folded, const plat::RegValueSet& v, bool* same) {
  Query q(st, Sql::GetValue);
  if (!q.prepared()) return ERROR_BADDB;
  q.bind(1, key.id).bindText(2, folded);
  const int rc = q.step();
  // A missing value counts as different, so the caller will write it.
  if (rc == SQLITE_DONE) {
    *same = false;
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
  *same = static_cast<DWORD>(q.i64(0)) == v.type && q.bytes(1) == v.size &&
          (v.size == 0 || std::memcmp(q.blob(1), v.data, v.size) == 0);
  return ERROR_SUCCESS;
}

// Writes the values that differ from what the key holds, in three steps: merge repeated names,
// compare in a read transaction, then write the rest in one write transaction.
LONG setValuesIfChanged(HKEY hKey, const plat::RegValueSet* values, size_t count, DWORD* written) {
  if (count && !values) return ERROR_INVALID_PARAMETER;
  // Folded before the lock is taken, and kept to the end because the queries bind these strings
  // without copying.
  std::vector<std::u16string> folded(count);
  for (size_t i = 0; i < count; ++i) {
    const std::u16string_view name = valueName(values[i].name);
    // Every entry is checked before the store is touched, so one bad entry means none is written.
    if ((!values[i].data && values[i].size) || name.size() > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
    folded[i] = plat::RegFoldName(name);
  }
  Call call;
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& st = call.store();
  KeyRef key;
  LONG e = ResolveHandle(st, hKey, &key);
  if (e != ERROR_SUCCESS) return e;
  // Each value once: the entry whose name (and place, for a new value) it takes, and the
  // entry whose data it ends with. A name given again takes the later data, as setting the
  // values one by one would end.
  struct Write {
    size_t name, data;
  };
  std::vector<Write> writes;
  // For the names A, B, A the result is {0, 2} and {1, 1}: A keeps its first place and takes the
  // data of entry 2.
  for (size_t i = 0; i < count; ++i) {
    Write* earlier = nullptr;
    for (Write& w : writes)
      if (folded[w.name] == folded[i]) earlier = &w;
    if (earlier)
      earlier->data = i;
    else
      writes.push_back({i, i});
  }
  // What differs is read first (in the group's snapshot inside a group): a call that finds
  // everything in place writes nothing and opens no write transaction.
  {
    Transaction tx(st, false);
    if (tx.status() != ERROR_SUCCESS) return tx.status();
    if ((e = CheckKeyAlive(st, key)) != ERROR_SUCCESS) return e;
    // Packs the differing entries to the front in place; kept never passes the entry being read.
    // If the second of three is alike, the first and third remain and kept is 2.
    size_t kept = 0;
    for (const Write& w : writes) {
      bool same = false;
      if ((e = holdsAlike(st, key, folded[w.name], values[w.data], &same)) != ERROR_SUCCESS) return e;
      if (!same) writes[kept++] = w;
    }
    writes.resize(kept);
    // Ends the read transaction before the write one starts, as SQLite does not nest BEGIN.
    if ((e = tx.commit()) != ERROR_SUCCESS) return e;
  }
  if (writes.empty()) return ERROR_SUCCESS;
  // Several statements may follow, so oneStatement stays false: inside a write group the savepoint
  // lets a failure half-way undo the values already set.
  Transaction tx(st, true);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  // Checked again because another process may have deleted the key between the two transactions.
  if ((e = CheckKeyAlive(st, key)) != ERROR_SUCCESS) return e;
  for (const Write& w : writes) {
    const plat::RegValueSet& v = values[w.data];
    Query q(st, Sql::SetValue);
    q.bind(1, key.id).bindText(2, valueName(values[w.name].name)).bindText(3, folded[w.name]).bind(4, v.type);
    q.bindBlob(5, v.data, v.size);
    if ((e = Exec(q)) != ERROR_SUCCESS) return e;
  }
  // One mark covers the whole batch, so the change counter moves by one however many values were
  // written.
  if ((e = MarkChanged(st, key.id)) != ERROR_SUCCESS) return e;
  if ((e = tx.commit()) != ERROR_SUCCESS) return e;
  *written = static_cast<DWORD>(writes.size());
  return ERROR_SUCCESS;
}

// Copies the values that the destination lacks or holds differently. Those whose type, name length
// or data size falls outside the limits are skipped without an error and are not counted in
// *written.
LONG copyValues(HKEY hSource, HKEY hDest, DWORD types, DWORD maxNameChars, DWORD maxDataBytes, DWORD* written) {
  Call call;
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& st = call.store();
  KeyRef source, dest;
  LONG e = ResolveHandle(st, hSource, &source);
  if (e != ERROR_SUCCESS) return e;
  if ((e = ResolveHandle(st, hDest, &dest)) != ERROR_SUCCESS) return e;
  // Owned copies, because the text and blobs of a row are gone once the statement steps on or is
  // reset.
  struct Value {
    std::u16string name, folded;
    DWORD type;
    std::vector<BYTE> data;
  };
  std::vector<Value> differing;
  // Values may hold secrets: the copies are cleared whatever the outcome.
  struct Wipe {
    // Declared after differing, so it is destroyed first, while the buffers still exist.
    // explicit_bzero is used because a plain memset just before the memory is freed may be
    // optimised away.
    std::vector<Value>& values;
    ~Wipe() {
      for (Value& v : values)
        if (!v.data.empty()) explicit_bzero(v.data.data(), v.data.size());
    }
  } wipe{differing};
  // What differs is read first (in the group's snapshot inside a group): a copy that finds
  // everything in place writes nothing and opens no write transaction.
  {
    Transaction tx(st, false);
    if (tx.status() != ERROR_SUCCESS) return tx.status();
    if ((e = CheckKeyAlive(st, source)) != ERROR_SUCCESS) return e;
    if ((e = CheckKeyAlive(st, dest)) != ERROR_SUCCESS) return e;
    {
      Query q(st, Sql::CopyCandidates);
      if (!q.prepared()) return ERROR_BADDB;
      q.bind(1, source.id).bind(2, dest.id);
      int rc;
      while ((rc = q.step()) == SQLITE_ROW) {
        const int64_t type = q.i64(2);
        const std::u16string_view name = q.text(0);
        // Bit n of types admits type n: 0x12 admits REG_SZ (1) and REG_DWORD (4). The range test
        // must come first, since shifting a 32-bit one by 32 or more is undefined.
        if (type < 0 || type > 31 || !(types & (1u << type)) || name.size() > maxNameChars ||
            q.bytes(3) > maxDataBytes)
          continue;
        const BYTE* data = q.blob(3);
        // When the vector grows it moves its elements, so the data buffers change hands and the
        // growth leaves no uncleared copy behind.
        differing.push_back({std::u16string(name), std::u16string(q.text(1)), static_cast<DWORD>(type),
                             std::vector<BYTE>(data, data + q.bytes(3))});
      }
      // The loop also ends on an error; without this test a partial list would be copied as if
      // complete.
      if (rc != SQLITE_DONE) return ErrorFromSqlite(rc);
    }
    if ((e = tx.commit()) != ERROR_SUCCESS) return e;
  }
  if (differing.empty()) return ERROR_SUCCESS;
  Transaction tx(st, true);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  // Both keys are checked again, as either may have been deleted since the read transaction ended.
  if ((e = CheckKeyAlive(st, source)) != ERROR_SUCCESS) return e;
  if ((e = CheckKeyAlive(st, dest)) != ERROR_SUCCESS) return e;
  for (const Value& v : differing) {
    Query q(st, Sql::SetValue);
    q.bind(1, dest.id).bindText(2, v.name).bindText(3, v.folded).bind(4, v.type).bindBlob(5, v.data.data(), v.data.size());
    if ((e = Exec(q)) != ERROR_SUCCESS) return e;
  }
  // Only the destination is stamped; the source was merely read.
  if ((e = MarkChanged(st, dest.id)) != ERROR_SUCCESS) return e;
  if ((e = tx.commit()) != ERROR_SUCCESS) return e;
  *written = static_cast<DWORD>(differing.size());
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  return Finish(queryValue(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData));
}

// The reserved argument is ignored, whatever its value.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
  return Finish(setValue(hKey, lpValueName, dwType, lpData, cbData));
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) { return Finish(deleteValue(hKey, lpValueName)); }

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return Finish(enumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData));
}

namespace plat {

LONG RegSetValuesIfChanged(HKEY key, const RegValueSet* values, size_t count, DWORD* written) {
  // Stays 0 unless the commit succeeded, so *written is set on failure too, and callers may pass
  // null for it.
  DWORD count32 = 0;
  const LONG e = Finish(setValuesIfChanged(key, values, count, &count32));
  if (written) *written = count32;
  return e;
}

LONG RegCopyValues(HKEY source, HKEY dest, DWORD types, DWORD maxNameChars, DWORD maxDataBytes, DWORD* written) {
  DWORD count = 0;
  const LONG e = Finish(copyValues(source, dest, types, maxNameChars, maxDataBytes, &count));
  if (written) *written = count;
  return e;
}

}  // namespace plat
