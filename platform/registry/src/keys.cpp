// Registry functions on keys: create, open, close, delete, enumerate, describe, flush.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "keyref.h"
#include "plat/registry.h"

using namespace plat::reg;

namespace {

// Carries out the key functions of the registry API against the SQLite store. Each exported
// function passes its arguments to a helper, or does the work itself when closing, and ends
// through Finish, which sets the thread's last error. The helpers check arguments, enter the store
// through a Call, resolve the handle and then work inside a transaction. Create and open first try
// a path cache tied to the store's write sequence, and changes mark the key whose list of children
// they alter. Flushing commits the thread's write group before it forces the files to disk.
void toFiletime(int64_t t, PFILETIME out) {
  if (!out) return;
  out->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(t));
  // Made unsigned before the shift so that no sign bits come in: 0x123456789 gives low 0x23456789
  // and high 1.
  out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) >> 32);
}

// Copies a name into a caller's buffer of *cch characters (terminator included). On return
// *cch is the name's length without the terminator; ERROR_MORE_DATA when it does not fit.
LONG copyName(std::u16string_view name, LPWSTR buf, LPDWORD cch) {
  DWORD n = static_cast<DWORD>(name.size());
  // Without a buffer this is a pure length query and succeeds whatever *cch held.
  if (!buf) {
    *cch = n;
    return ERROR_SUCCESS;
  }
  // The terminator needs room too: "abc" with *cch 3 fails and leaves 3 in *cch, so a caller must
  // add one before trying again.
  if (*cch < n + 1) {
    *cch = n;
    return ERROR_MORE_DATA;
  }
  if (n) std::memcpy(buf, name.data(), n * sizeof(WCHAR));
  buf[n] = u'\0';
  *cch = n;
  return ERROR_SUCCESS;
}

// Opens the key at the path, creating each missing level on the way. It works in up to three
// stages: the path cache, a walk under a read transaction, and a second walk with inserts under a
// write transaction, entered only when the first walk came up short.
LONG createKey(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpClass, REGSAM sam, PHKEY phkResult, LPDWORD disposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string_view> names;
  LONG e = SplitPath(lpSubKey, &names);
  if (e != ERROR_SUCCESS) return e;
  Call call;
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& st = call.store();
  KeyRef key;
  if ((e = ResolveHandle(st, hKey, &key)) != ERROR_SUCCESS) return e;

  int64_t id = 0;
  size_t matched = 0;
  // Most calls open an existing key: one this connection found since the last write needs no
  // transaction; else try under a read snapshot first, so that opening never waits for the
  // write lock.
  const bool cacheable = !names.empty() && !InWriteGroup();
  // Read before the walk. If another write lands in between, the result is filed under the older
  // sequence and is not served for the newer one.
  const uint64_t sequence = st.writeSequence();
  // A cached id of 0 means the path was found missing (see openKey). That is no answer for a
  // create, so it falls through to a real walk.
  if (cacheable && st.cachedPath(sequence, key.id, lpSubKey, &id) && id != 0) {
    matched = names.size();
  } else {
    Transaction tx(st, false);
    if (tx.status() != ERROR_SUCCESS) return tx.status();
    // Needed even though the walk follows: with no names WalkPath does no lookup and would accept
    // a deleted key.
    if ((e = CheckKeyAlive(st, key)) != ERROR_SUCCESS) return e;
    if ((e = WalkPath(st, key.id, names, &matched, &id)) != ERROR_SUCCESS) return e;
    if ((e = tx.commit()) != ERROR_SUCCESS) return e;
    if (cacheable && matched == names.size()) st.cachePath(sequence, key.id, lpSubKey, id);
  }
  bool created = false;
  if (matched < names.size()) {
    // The read transaction's scope has ended by now, so another writer may have added or removed
    // keys since. The check and the walk are therefore repeated, and both matched and id are set
    // afresh.
    Transaction tx(st, true);
    if (tx.status() != ERROR_SUCCESS) return tx.status();
    if ((e = CheckKeyAlive(st, key)) != ERROR_SUCCESS) return e;
    if ((e = WalkPath(st, key.id, names, &matched, &id)) != ERROR_SUCCESS) return e;
    // Another caller may have created the rest of the path in the meantime; then nothing is
    // inserted and the key counts as opened.
    if (matched < names.size()) {
      int64_t counter = 0;
      // At this point id is the deepest key that already existed, the one that gains a child. The
      // counter obtained here is also stored in every row inserted below.
      if ((e = MarkChanged(st, id, &counter)) != ERROR_SUCCESS) return e;
      int64_t now = NowFiletime();
      // With a\b\c and only a present, matched is 1: b is inserted under a, then c under b. The
      // class goes to c alone; levels created on the way get a null class.
      for (size_t i = matched; i < names.size(); ++i) {
        std::u16string folded = plat::RegFoldName(names[i]);
        Query ins(st, Sql::InsertKey);
        ins.bind(1, id).bindText(2, names[i]).bindText(3, folded);
        if (lpClass && i + 1 == names.size())
          ins.bindText(4, lpClass);
        else
          ins.bindNull(4);
        ins.bind(5, counter).bind(6, now);
        if ((e = Exec(ins)) != ERROR_SUCCESS) return e;
        // The new row becomes the parent of the next name, and after the last one it is the key to
        // open.
        id = sqlite3_last_insert_rowid(st.db());
      }
      created = true;
    }
    if ((e = tx.commit()) != ERROR_SUCCESS) return e;
  }
  // The handle comes after the commit, so a failure to get one does not take back keys that were
  // created. The disposition is written only on full success.
  if ((e = NewKeyHandle(st, id, sam, phkResult)) != ERROR_SUCCESS) return e;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG openKey(HKEY hKey, LPCWSTR lpSubKey, REGSAM sam, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string_view> names;
  LONG e = SplitPath(lpSubKey, &names);
  if (e != ERROR_SUCCESS) return e;
  Call call;
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& st = call.store();
  KeyRef key;
  if ((e = ResolveHandle(st, hKey, &key)) != ERROR_SUCCESS) return e;
  int64_t id = 0;
  // A path this connection found since the last write anywhere on the device (see
  // Store::cachedPath) is still there: no transaction, no lookup.
  const bool cacheable = !names.empty() && !InWriteGroup();
  // Taken before the transaction for the same reason as in createKey: a result must not be filed
  // under a sequence later than the state it was read from.
  const uint64_t sequence = st.writeSequence();
  // Here a cached 0 is a full answer: the path is known not to exist.
  if (cacheable && st.cachedPath(sequence, key.id, lpSubKey, &id))
    return id != 0 ? NewKeyHandle(st, id, sam, phkResult) : ERROR_FILE_NOT_FOUND;
  Transaction tx(st, false);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  size_t matched = 0;
  if ((e = WalkPath(st, key.id, names, &matched, &id)) != ERROR_SUCCESS) return e;
  // A path found in full needs no check of the starting key, because deleteKey removes a key
  // together with everything below it.
  if (matched < names.size() || names.empty()) {
    // Nothing found below the key, or nothing looked up: is the key itself still there?
    if ((e = CheckKeyAlive(st, key)) != ERROR_SUCCESS) return e;
    if (matched < names.size()) {
      // The absence is cached only once the starting key has proved alive, so a deleted key is
      // reported as deleted and not as a missing path.
      if (cacheable) st.cachePath(sequence, key.id, lpSubKey, 0);
      return ERROR_FILE_NOT_FOUND;
    }
  }
  if ((e = tx.commit()) != ERROR_SUCCESS) return e;
  if (cacheable) st.cachePath(sequence, key.id, lpSubKey, id);
  return NewKeyHandle(st, id, sam, phkResult);
}

// Deletes the key at the path with its whole subtree and all their values in one write
// transaction; subkeys do not prevent it. An empty path means the key of the handle itself, while
// a null path is refused.
LONG deleteKey(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string_view> names;
  LONG e = SplitPath(lpSubKey, &names);
  if (e != ERROR_SUCCESS) return e;
  Call call;
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& st = call.store();
  KeyRef key;
  if ((e = ResolveHandle(st, hKey, &key)) != ERROR_SUCCESS) return e;
  // SplitPath gives no names for a path of backslashes only, so that form cannot delete a
  // predefined root either.
  if (names.empty() && key.isRoot()) return ERROR_ACCESS_DENIED;

  Transaction tx(st, true);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  if ((e = CheckKeyAlive(st, key)) != ERROR_SUCCESS) return e;
  int64_t target = key.id;
  size_t matched = 0;
  if ((e = WalkPath(st, key.id, names, &matched, &target)) != ERROR_SUCCESS) return e;
  if (matched < names.size()) return ERROR_FILE_NOT_FOUND;
  // Fetched before the rows go, since the target's own row is what holds the parent id.
  int64_t parent;
  {
    Query info(st, Sql::KeyInfo);
    info.bind(1, target);
    int rc = info.step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERROR_KEY_DELETED : ErrorFromSqlite(rc);
    parent = info.i64(3);
  }
  {
    // Values go before keys: the statement is given just the top key's id, and the links to the
    // keys below it are in the key rows.
    Query values(st, Sql::DeleteTreeValues);
    values.bind(1, target);
    if ((e = Exec(values)) != ERROR_SUCCESS) return e;
  }
  {
    Query keys(st, Sql::DeleteTreeKeys);
    keys.bind(1, target);
    if ((e = Exec(keys)) != ERROR_SUCCESS) return e;
  }
  // The parent takes the mark because its list of children changed and the target no longer has a
  // row.
  if ((e = MarkChanged(st, parent)) != ERROR_SUCCESS) return e;
  if ((e = tx.commit()) != ERROR_SUCCESS) return e;
  // Done after the commit, so a failed delete leaves the handle usable. Other handles to the
  // deleted keys find out at their next CheckKeyAlive or key query.
  if (names.empty() && key.object) key.object->markDeleted();
  return ERROR_SUCCESS;
}

LONG enumKey(HKEY hKey, DWORD index, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
             LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  Call call;
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& st = call.store();
  KeyRef key;
  LONG e = ResolveHandle(st, hKey, &key);
  if (e != ERROR_SUCCESS) return e;
  Transaction tx(st, false);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  LONG result;
  // Must come before the query, so that the last write time it reads takes in the changes of the
  // thread's own write group.
  if ((e = WriteGroupMarks(st)) != ERROR_SUCCESS) return e;
  {
    Query q(st, Sql::EnumKey);
    if (!q.prepared()) return ERROR_BADDB;
    q.bind(1, key.id).bind(2, static_cast<int64_t>(index));
    int rc = q.step();
    // No row means either that the index is past the last subkey or that the key itself is gone;
    // the check tells the two apart.
    if (rc == SQLITE_DONE) {
      e = CheckKeyAlive(st, key);
      return e != ERROR_SUCCESS ? e : ERROR_NO_MORE_ITEMS;
    }
    if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
    result = copyName(q.text(0), lpName, lpcchName);
    // The class is copied even when the name did not fit, so one call reports both lengths. The
    // name's error takes precedence.
    if (lpcchClass) {
      LONG c = copyName(q.text(1), lpClass, lpcchClass);
      if (result == ERROR_SUCCESS) result = c;
    }
    toFiletime(q.i64(2), lpftLastWriteTime);
  }
  if ((e = tx.commit()) != ERROR_SUCCESS) return e;
  return result;
}

// Gathers its answers from three queries inside one transaction, so the counts and maximum lengths
// belong to the same state. A class buffer that is too small does not stop it: the other outputs
// are still filled and ERROR_MORE_DATA is returned at the end.
LONG queryInfo(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
               LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
               LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  Call call;
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& st = call.store();
  KeyRef key;
  LONG e = ResolveHandle(st, hKey, &key);
  if (e != ERROR_SUCCESS) return e;
  Transaction tx(st, false);
  if (tx.status() != ERROR_SUCCESS) return tx.status();
  LONG result = ERROR_SUCCESS;
  if ((e = WriteGroupMarks(st)) != ERROR_SUCCESS) return e;
  {
    Query info(st, Sql::KeyInfo);
    if (!info.prepared()) return ERROR_BADDB;
    info.bind(1, key.id);
    int rc = info.step();
    if (rc == SQLITE_DONE) {
      if (key.object) key.object->markDeleted();
      return ERROR_KEY_DELETED;
    }
    if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
    if (lpcchClass) result = copyName(info.text(0), lpClass, lpcchClass);
    toFiletime(info.i64(1), lpftLastWriteTime);
  }
  {
    Query keys(st, Sql::SubkeyStats);
    if (!keys.prepared()) return ERROR_BADDB;
    keys.bind(1, key.id);
    int rc = keys.step();
    if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
    if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(keys.i64(0));
    // The statistics give name and class lengths in bytes of UTF-16, and callers get characters:
    // 12 bytes become 6.
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = static_cast<DWORD>(keys.i64(1) / 2);
    if (lpcbMaxClassLen) *lpcbMaxClassLen = static_cast<DWORD>(keys.i64(2) / 2);
  }
  {
    Query values(st, Sql::ValueStats);
    if (!values.prepared()) return ERROR_BADDB;
    values.bind(1, key.id);
    int rc = values.step();
    if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
    if (lpcValues) *lpcValues = static_cast<DWORD>(values.i64(0));
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = static_cast<DWORD>(values.i64(1) / 2);
    // Not halved, unlike the name length: value data is measured in bytes.
    if (lpcbMaxValueLen) *lpcbMaxValueLen = static_cast<DWORD>(values.i64(2));
  }
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if ((e = tx.commit()) != ERROR_SUCCESS) return e;
  return result;
}

// fsync of a file that may not exist (the log exists only while a connection is open).
bool syncFile(const std::string& path) {
  // Read-only is enough for fsync and lets the same function sync a folder, which cannot be opened
  // for writing.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// The handle only has to name a live key; the flush covers the whole store, not just that key.
LONG flushKey(HKEY hKey) {
  Call call;
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& st = call.store();
  KeyRef key;
  LONG e = ResolveHandle(st, hKey, &key);
  if (e != ERROR_SUCCESS) return e;
  int64_t counter = 0;
  {
    Transaction tx(st, false);
    if (tx.status() != ERROR_SUCCESS) return tx.status();
    if ((e = CheckKeyAlive(st, key)) != ERROR_SUCCESS) return e;
    if ((e = WriteGroupMarks(st)) != ERROR_SUCCESS) return e;
    Query q(st, Sql::ReadCounter);
    if (!q.prepared()) return ERROR_BADDB;
    int rc = q.step();
    // The counter row must exist, so its absence is reported as a corrupt database.
    if (rc != SQLITE_ROW) return ErrorFromSqlite(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
    // Marks how far this flush reaches. A change that gets a higher counter afterwards is not
    // recorded as synced below.
    counter = q.i64(0);
    if ((e = tx.commit()) != ERROR_SUCCESS) return e;
  }
  // What the thread's write group holds so far is committed first: the flush covers it.
  if ((e = CommitGroup(st)) != ERROR_SUCCESS) return e;
  // Nothing to sync when the only changes since this connection's last sync are its own
  // changes of connection-state keys (see Store::noteChange).
  if (!st.syncOwed(counter)) return ERROR_SUCCESS;
  // Copy what the log holds into the database where no reader prevents it; then force the
  // log, the database and the folder entries to disk, so every committed change survives a
  // power loss whether or not the copy could be completed.
  int rc = sqlite3_wal_checkpoint_v2(st.db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  // The low byte holds the primary code, so extended busy codes match as well: 517 & 0xFF is 5,
  // SQLITE_BUSY. Busy is tolerated because what was not copied stays in the log, which is synced
  // next.
  if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY) return ErrorFromSqlite(rc);
  // The log's name is the one SQLite derives from the database path. Any failure returns before
  // the counter is recorded, so the sync stays owed and the next flush tries again.
  if (!syncFile(st.path() + "-wal") || !syncFile(st.path()) || !syncFile(st.root()))
    return ERROR_REGISTRY_IO_FAILED;
  st.synced(counter);
  return ERROR_SUCCESS;
}

}  // namespace

// The reserved, options and security arguments are accepted with any value and have no effect.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPWSTR lpClass, DWORD /*dwOptions*/,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
  return Finish(createKey(hKey, lpSubKey, lpClass, samDesired, phkResult, lpdwDisposition));
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired, PHKEY phkResult) {
  return Finish(openKey(hKey, lpSubKey, samDesired, phkResult));
}

LONG RegCloseKey(HKEY hKey) {
  // Predefined roots have no entry in the handle table, so there is nothing to release.
  if (RootIdOf(hKey)) return Finish(ERROR_SUCCESS);
  HANDLE h = reinterpret_cast<HANDLE>(hKey);
  // The kind is checked first so that a handle to some other object is not closed through this
  // function. The epoch is not compared, so a key handle from another store can still be closed.
  if (!plat::LookupHandleAs<KeyObject>(h)) return Finish(ERROR_INVALID_HANDLE);
  return Finish(CloseHandle(h) ? ERROR_SUCCESS : static_cast<LONG>(GetLastError()));
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return Finish(deleteKey(hKey, lpSubKey)); }

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  return Finish(enumKey(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime));
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime) {
  return Finish(queryInfo(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                          lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor,
                          lpftLastWriteTime));
}

LONG RegFlushKey(HKEY hKey) { return Finish(flushKey(hKey)); }
