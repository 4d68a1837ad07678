// The lock and list toolkit: list operations under a critical section.
#include "devshim/shim_lists.h"

namespace {

// Edits circular doubly linked lists in place, with every exported list operation running inside
// the critical section its caller passes in. The head is a sentinel that links to itself when the
// list is empty, so inserting and unlinking need no null checks. This helper takes no lock itself
// and relies on its callers to hold one.
void unlink(PLIST_ENTRY e) {
  e->Blink->Flink = e->Flink;
  e->Flink->Blink = e->Blink;
  // Self-links make a second unlink of the same entry harmless to its former neighbours.
  e->Flink = e->Blink = e;
}

}  // namespace

KV_EXPORT void AllocateSpinLock(LPCRITICAL_SECTION lock) { InitializeCriticalSection(lock); }

KV_EXPORT void InterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, LPCRITICAL_SECTION lock) {
  EnterCriticalSection(lock);
  entry->Flink = head;
  entry->Blink = head->Blink;
  head->Blink->Flink = entry;
  head->Blink = entry;
  LeaveCriticalSection(lock);
}

KV_EXPORT void InterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, LPCRITICAL_SECTION lock) {
  EnterCriticalSection(lock);
  entry->Flink = head->Flink;
  entry->Blink = head;
  head->Flink->Blink = entry;
  head->Flink = entry;
  LeaveCriticalSection(lock);
}

KV_EXPORT PLIST_ENTRY InterlockedRemoveHeadList(PLIST_ENTRY head, LPCRITICAL_SECTION lock) {
  EnterCriticalSection(lock);
  // Null means the list was empty.
  PLIST_ENTRY e = head->Flink == head ? nullptr : head->Flink;
  if (e) unlink(e);
  LeaveCriticalSection(lock);
  return e;
}

KV_EXPORT PLIST_ENTRY InterlockedRemoveTailList(PLIST_ENTRY head, LPCRITICAL_SECTION lock) {
  EnterCriticalSection(lock);
  PLIST_ENTRY e = head->Blink == head ? nullptr : head->Blink;
  if (e) unlink(e);
  LeaveCriticalSection(lock);
  return e;
}

KV_EXPORT void InterlockedRemoveEntry(PLIST_ENTRY entry, LPCRITICAL_SECTION lock) {
  EnterCriticalSection(lock);
  unlink(entry);
  LeaveCriticalSection(lock);
}
