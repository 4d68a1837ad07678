// The lock and list toolkit: doubly linked lists of two-word links (forward, back) whose
// empty head points at itself, changed under a lock that is a critical section. The core
// service exports the same functions with the same behaviour.
#pragma once

#include "plat/threads.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN
extern "C" {

// LIST_ENTRY is the platform's list link; whoever defines it first defines the guard.
#ifndef KV_LIST_ENTRY_DEFINED
#define KV_LIST_ENTRY_DEFINED 1
typedef struct _LIST_ENTRY {
  struct _LIST_ENTRY* Flink;
  struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
inline BOOL IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head ? TRUE : FALSE; }
#endif

typedef CRITICAL_SECTION SHIM_LOCK, *PSHIM_LOCK;

// Initialises the critical section.
KV_EXPORT void AllocateSpinLock(LPCRITICAL_SECTION lock);
// Appends entry to the list under the lock.
KV_EXPORT void InterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, LPCRITICAL_SECTION lock);
// Inserts entry first under the lock.
KV_EXPORT void InterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, LPCRITICAL_SECTION lock);
// Unlinks and returns the first entry under the lock; NULL when the list is empty.
KV_EXPORT PLIST_ENTRY InterlockedRemoveHeadList(PLIST_ENTRY head, LPCRITICAL_SECTION lock);
// Unlinks and returns the last entry under the lock; NULL when the list is empty.
KV_EXPORT PLIST_ENTRY InterlockedRemoveTailList(PLIST_ENTRY head, LPCRITICAL_SECTION lock);
// Unlinks the entry under the lock (the entry then points at itself).
KV_EXPORT void InterlockedRemoveEntry(PLIST_ENTRY entry, LPCRITICAL_SECTION lock);

}  // extern "C"
KV_EXPORTS_END
