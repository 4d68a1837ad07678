// The registry's change counter, key stamps and database location.
#include <algorithm>

#include "keyref.h"
#include "plat/device.h"
#include "plat/registry.h"

namespace plat {

using namespace reg;

uint64_t RegistryChangeCounter() {
  Call call;
  if (call.status() != ERROR_SUCCESS) return 0;
  Store& st = call.store();
  // Read before the store: a commit after this read bumps it again, so a counter read too
  // early is never kept for a later sequence.
  const uint64_t sequence = st.writeSequence();
  uint64_t counter = 0;
  // The thread's own write group's changes are not in the sequence yet: read them.
  const bool grouped = GroupOpen(st);
  if (!grouped && st.cachedCounter(sequence, &counter)) return counter;
  if (grouped && WriteGroupMarks(st) != ERROR_SUCCESS) return 0;
  Query q(st, Sql::ReadCounter);
  if (q.step() != SQLITE_ROW) return 0;
  counter = static_cast<uint64_t>(q.i64(0));
  if (!grouped) st.cacheCounter(sequence, counter);
  return counter;
}

bool RegistryWriteSequence(uint64_t* sequence) {
  if (!sequence) return false;
  Call call;
  if (call.status() != ERROR_SUCCESS || !call.store().sequenceView()) return false;
  *sequence = call.store().writeSequence();
  return true;
}

bool RegistryWaitForWrite(uint64_t seen, DWORD timeoutMs, uint64_t* now) {
  if (!now) return false;
  std::shared_ptr<SequenceView> view;
  {
    Call call;  // not held while waiting: the process's other registry calls go on
    if (call.status() != ERROR_SUCCESS) return false;
    view = call.store().sequenceView();
  }
  if (!view) return false;
  *now = view->wait(seen, timeoutMs);
  return true;
}

void RegistryWakeWriteWaiters() {
  Call call;
  if (call.status() == ERROR_SUCCESS) call.store().wakeWriteWaiters();
}

LONG RegKeyWatchAdd(HKEY hKey, RegKeyWatch* watch) {
  if (!watch) return Finish(ERROR_INVALID_PARAMETER);
  Call call;
  if (call.status() != ERROR_SUCCESS) return Finish(call.status());
  Store& st = call.store();
  if (!st.sequenceView()) return Finish(ERROR_NOT_SUPPORTED);
  if (watch->store != st.epoch()) {
    watch->store = st.epoch();
    watch->slots.clear();
  }
  KeyRef key;
  LONG e = ResolveHandle(st, hKey, &key);
  if (e != ERROR_SUCCESS) return Finish(e);
  Transaction tx(st, false);
  if (tx.status() != ERROR_SUCCESS) return Finish(tx.status());
  // The key, then each parent up to the root (a path is never deeper than this).
  int64_t id = key.id;
  for (int depth = 0; depth < 512; ++depth) {
    const uint32_t slot = static_cast<uint32_t>(static_cast<uint64_t>(id) % kKeySlots);
    if (std::find(watch->slots.begin(), watch->slots.end(), slot) == watch->slots.end())
      watch->slots.push_back(slot);
    if (id >= kRootIdFirst && id <= kRootIdLast) break;
    Query info(st, Sql::KeyInfo);
    info.bind(1, id);
    const int rc = info.step();
    if (rc == SQLITE_DONE) {
      if (id == key.id && key.object) key.object->markDeleted();
      return Finish(ERROR_KEY_DELETED);
    }
    if (rc != SQLITE_ROW) return Finish(ErrorFromSqlite(rc));
    id = info.i64(3);
  }
  return Finish(tx.commit());
}

bool RegistryKeyChanges(const RegKeyWatch& watch, uint64_t* changes) {
  if (!changes) return false;
  Call call;
  if (call.status() != ERROR_SUCCESS || call.store().epoch() != watch.store || !call.store().sequenceView())
    return false;
  *changes = call.store().sequenceView()->keyChanges(watch.slots);
  return true;
}

bool RegistryWaitForKeyChange(const RegKeyWatch& watch, uint64_t seen, DWORD timeoutMs, uint64_t* now) {
  if (!now) return false;
  std::shared_ptr<SequenceView> view;
  {
    Call call;  // not held while waiting: the process's other registry calls go on
    if (call.status() != ERROR_SUCCESS || call.store().epoch() != watch.store) return false;
    view = call.store().sequenceView();
  }
  if (!view) return false;
  *now = view->waitKeys(watch.slots, seen, timeoutMs);
  return true;
}

LONG RegKeyChangeStamp(HKEY hKey, uint64_t* stamp) {
  if (!stamp) return Finish(ERROR_INVALID_PARAMETER);
  Call call;
  if (call.status() != ERROR_SUCCESS) return Finish(call.status());
  KeyRef key;
  LONG e = ResolveHandle(call.store(), hKey, &key);
  if (e != ERROR_SUCCESS) return Finish(e);
  if ((e = WriteGroupMarks(call.store())) != ERROR_SUCCESS) return Finish(e);
  Query q(call.store(), Sql::KeyInfo);
  q.bind(1, key.id);
  int rc = q.step();
  if (rc == SQLITE_DONE) {
    if (key.object) key.object->markDeleted();
    return Finish(ERROR_KEY_DELETED);
  }
  if (rc != SQLITE_ROW) return Finish(ErrorFromSqlite(rc));
  *stamp = static_cast<uint64_t>(q.i64(2));
  return Finish(ERROR_SUCCESS);
}

std::string RegistryDatabasePath() { return (DeviceRoot() / "registry.db").string(); }

}  // namespace plat
