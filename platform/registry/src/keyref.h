// Key handles and key paths: what an HKEY names inside the store, how a subkey path is split
// into names and walked, and how a call notices that its key was deleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "plat/handles.h"
#include "plat/registry.h"
#include "store.h"

namespace plat::reg {

// Longest key name and value name, in characters.
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;

// An open key: an entry of the process's handle table.
class KeyObject : public HandleObject {
 public:
  KeyObject(int64_t id, uint64_t epoch, REGSAM access) : id_(id), epoch_(epoch), access_(access) {}
  HandleKind kind() const override { return HandleKind::Key; }
  int64_t id() const { return id_; }
  uint64_t epoch() const { return epoch_; }
  REGSAM access() const { return access_; }
  // Key ids are never reused, so once gone the key stays gone.
  bool deleted() const { return deleted_.load(std::memory_order_relaxed); }
  void markDeleted() { deleted_.store(true, std::memory_order_relaxed); }

 private:
  int64_t id_;
  uint64_t epoch_;
  REGSAM access_;
  std::atomic<bool> deleted_{false};
};

// The key a call works on.
struct KeyRef {
  int64_t id = 0;
  std::shared_ptr<KeyObject> object;  // null for a predefined root value
  bool isRoot() const { return id >= kRootIdFirst && id <= kRootIdLast; }
};

// The store id of a predefined root value (HKEY_CLASSES_ROOT..HKEY_USERS), or 0.
int64_t RootIdOf(HKEY hKey);

// Resolves hKey for a call on `store`: a root value, or an open key handle of this store.
// ERROR_INVALID_HANDLE for anything else (including handles opened on another device root),
// ERROR_KEY_DELETED when the handle already knows its key is gone.
LONG ResolveHandle(Store& store, HKEY hKey, KeyRef* out);

// Whether the key still exists, inside the call's transaction: ERROR_SUCCESS, or
// ERROR_KEY_DELETED (remembered on the handle), or a store error.
LONG CheckKeyAlive(Store& store, KeyRef& key);

// Splits a subkey path into its names. NULL and "" give no names; leading and trailing
// backslashes are ignored. ERROR_INVALID_PARAMETER for an empty name inside the path or a
// name longer than kMaxKeyNameChars.
LONG SplitPath(LPCWSTR path, std::vector<std::u16string_view>* names);

// Looks up the child `name` of key `parent`: ERROR_SUCCESS with *child, ERROR_FILE_NOT_FOUND,
// or a store error.
LONG FindChild(Store& store, int64_t parent, std::u16string_view name, int64_t* child);

// Walks `names` down from key `from` as far as they exist: *matched is how many were found
// and *id the last key reached. ERROR_SUCCESS (also when not all exist) or a store error.
LONG WalkPath(Store& store, int64_t from, const std::vector<std::u16string_view>& names, size_t* matched,
              int64_t* id);

// Enters a new handle for key `id` of `store` into the handle table.
LONG NewKeyHandle(Store& store, int64_t id, REGSAM access, PHKEY out);

// Ends an API call: stores the result as the thread's last error and returns it.
inline LONG Finish(LONG result) {
  SetLastError(static_cast<DWORD>(result));
  return result;
}

}  // namespace plat::reg
