// Key handles and key paths.
#include "keyref.h"

namespace plat::reg {

// Turns the handle and backslash-separated path given to a registry call into the ids of key rows
// in the store. The handle yields a starting id and the path a list of names, which are then
// followed from that id one child lookup at a time. The id reached can be entered into the handle
// table as a new handle. The lookups open no transaction of their own, so the caller's transaction
// decides which state they see.
int64_t RootIdOf(HKEY hKey) {
  DWORD v = HandleToUlong(reinterpret_cast<HANDLE>(hKey));
  if (v >= 0x80000000u && v <= 0x80000003u) return kRootIdFirst + (v - 0x80000000u);
  return 0;
}

LONG ResolveHandle(Store& store, HKEY hKey, KeyRef* out) {
  if (int64_t root = RootIdOf(hKey)) {
    out->id = root;
    out->object.reset();
    return ERROR_SUCCESS;
  }
  auto obj = LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(hKey));
  // An id has meaning only in the store it came from, so the epoch must match before the id is
  // used.
  if (!obj || obj->epoch() != store.epoch()) return ERROR_INVALID_HANDLE;
  if (obj->deleted()) return ERROR_KEY_DELETED;
  out->id = obj->id();
  out->object = std::move(obj);
  return ERROR_SUCCESS;
}

LONG CheckKeyAlive(Store& store, KeyRef& key) {
  if (key.isRoot()) return ERROR_SUCCESS;
  Query q(store, Sql::KeyExists);
  if (!q.prepared()) return ERROR_BADDB;
  q.bind(1, key.id);
  int rc = q.step();
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  if (rc != SQLITE_DONE) return ErrorFromSqlite(rc);
  // Remembered so that ResolveHandle refuses this handle from now on without a query.
  if (key.object) key.object->markDeleted();
  return ERROR_KEY_DELETED;
}

LONG SplitPath(LPCWSTR path, std::vector<std::u16string_view>* names) {
  names->clear();
  if (!path) return ERROR_SUCCESS;
  // The names are views into the caller's path, which must outlive them.
  std::u16string_view p(path);
  while (!p.empty() && p.front() == u'\\') p.remove_prefix(1);
  while (!p.empty() && p.back() == u'\\') p.remove_suffix(1);
  while (!p.empty()) {
    size_t sep = p.find(u'\\');
    std::u16string_view name = p.substr(0, sep);
    // The outer backslashes are gone by now, so only a doubled one inside, as in a\\b, gives an
    // empty name.
    if (name.empty() || name.size() > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
    names->push_back(name);
    if (sep == std::u16string_view::npos) break;
    p.remove_prefix(sep + 1);
  }
  return ERROR_SUCCESS;
}

LONG FindChild(Store& store, int64_t parent, std::u16string_view name, int64_t* child) {
  std::u16string folded = RegFoldName(name);
  Query q(store, Sql::FindChild);
  if (!q.prepared()) return ERROR_BADDB;
  q.bind(1, parent).bindText(2, folded);
  int rc = q.step();
  if (rc == SQLITE_ROW) {
    *child = q.i64(0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : ErrorFromSqlite(rc);
}

LONG WalkPath(Store& store, int64_t from, const std::vector<std::u16string_view>& names, size_t* matched,
              int64_t* id) {
  *id = from;
  *matched = 0;
  for (auto name : names) {
    int64_t child;
    LONG e = FindChild(store, *id, name, &child);
    // A missing name is no error here: for a\b\c with just a present, *matched is 1 and *id is the
    // id of a.
    if (e == ERROR_FILE_NOT_FOUND) break;
    if (e != ERROR_SUCCESS) return e;
    *id = child;
    ++*matched;
  }
  return ERROR_SUCCESS;
}

LONG NewKeyHandle(Store& store, int64_t id, REGSAM access, PHKEY out) {
  HANDLE h = InsertHandle(std::make_shared<KeyObject>(id, store.epoch(), access));
  if (!h) return ERROR_TOO_MANY_OPEN_FILES;
  *out = reinterpret_cast<HKEY>(h);
  return ERROR_SUCCESS;
}

}  // namespace plat::reg
