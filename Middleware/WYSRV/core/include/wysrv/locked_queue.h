// Locked queues of the core service: a doubly linked list with its own critical section,
// an entry count and a tag. Every list of the service frame is one of these: the open list,
// the request and frame pools, the pended-request lists and the service-message queues.
//
// Entries carry a LIST_ENTRY (the platform's two-word link: forward, back) and are found
// from it with WYS_CONTAINING_RECORD; records of the request shim sit on the service's lists
// by their own ListEntry. An empty list's head points at itself. The queue never allocates.
#pragma once

#include <cstddef>

#include "devshim/shim_lists.h"
#include "plat/threads.h"
#include "plat/types.h"

// Tags of the queues, for debugging a memory image.
inline constexpr DWORD WYS_QUEUE_TAG_LIST = 0x1010;     // request, frame, open and pended lists
inline constexpr DWORD WYS_QUEUE_TAG_PENDING = 0xDADA;  // pending service messages
inline constexpr DWORD WYS_QUEUE_TAG_FREE = 0xFEEE;     // free service-message buffers

struct WYS_Queue {
  CRITICAL_SECTION Lock;
  LIST_ENTRY Head;
  DWORD Count;
  DWORD Tag;
};

// The entry that holds a link: CONTAINING_RECORD(link, Type, Field).
#define WYS_CONTAINING_RECORD(address, type, field) \
  (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// Creates the lock, empties the list, count 0, stores the tag.
void QueueInit(WYS_Queue* queue, DWORD tag);

// Deletes the lock and clears the queue. A queue that still holds entries gives the debug
// line "WYSRV: Queue count not 0 during deinit - Possible Mem Leak".
void QueueDelete(WYS_Queue* queue);

// TRUE when the entry is linked in the list headed by head; FALSE for NULL or an empty list.
// The caller holds whatever lock guards the list.
BOOL QueueContains(const LIST_ENTRY* head, const LIST_ENTRY* entry);

// Appends the entry under the queue's lock.
void QueuePutTail(WYS_Queue* queue, LIST_ENTRY* entry);

// Removes and returns the first entry under the queue's lock, or NULL when empty.
LIST_ENTRY* QueueGetHead(WYS_Queue* queue);

// The first entry without removing it, or NULL when empty (under the queue's lock).
LIST_ENTRY* QueuePeekHead(WYS_Queue* queue);

// Unlinks the entry when it is a member (count - 1). Returns the entry, or NULL when it was
// not in the queue.
LIST_ENTRY* QueueRemove(WYS_Queue* queue, LIST_ENTRY* entry);

// Entry count, read under the queue's lock.
DWORD QueueCount(WYS_Queue* queue);

// Plain list operations without a lock, for callers that hold one already.
void ListInitHead(LIST_ENTRY* head);
bool ListIsEmpty(const LIST_ENTRY* head);
void ListInsertTail(LIST_ENTRY* head, LIST_ENTRY* entry);
void ListInsertHead(LIST_ENTRY* head, LIST_ENTRY* entry);
void ListInsertAfter(LIST_ENTRY* position, LIST_ENTRY* entry);
void ListUnlink(LIST_ENTRY* entry);
