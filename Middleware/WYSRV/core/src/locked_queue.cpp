// Locked queues of the service frame.
#include "wysrv/locked_queue.h"

#include "plat/device.h"

// An empty list is a head linked to itself, so no link is ever null.
void ListInitHead(LIST_ENTRY* head) { head->Flink = head->Blink = head; }

bool ListIsEmpty(const LIST_ENTRY* head) { return head->Flink == head; }

// Overwrites the entry's links without looking at them, so the entry must not be on a list
// already.
void ListInsertAfter(LIST_ENTRY* position, LIST_ENTRY* entry) {
  LIST_ENTRY* next = position->Flink;
  entry->Flink = next;
  entry->Blink = position;
  next->Blink = entry;
  position->Flink = entry;
}

// The head's Blink is the last entry, or the head itself when the list is empty.
void ListInsertTail(LIST_ENTRY* head, LIST_ENTRY* entry) { ListInsertAfter(head->Blink, entry); }

void ListInsertHead(LIST_ENTRY* head, LIST_ENTRY* entry) { ListInsertAfter(head, entry); }

// Linking the entry to itself makes a second unlink touch only the entry, not its former
// neighbours.
void ListUnlink(LIST_ENTRY* entry) {
  entry->Blink->Flink = entry->Flink;
  entry->Flink->Blink = entry->Blink;
  entry->Flink = entry->Blink = entry;
}

void QueueInit(WYS_Queue* queue, DWORD tag) {
  InitializeCriticalSection(&queue->Lock);
  ListInitHead(&queue->Head);
  queue->Count = 0;
  queue->Tag = tag;
}

void QueueDelete(WYS_Queue* queue) {
  // Only reports leftovers: the entries are not freed, and the reset below merely drops them from
  // the head.
  if (queue->Count != 0 || !ListIsEmpty(&queue->Head))
    OutputDebugStringW(u"WYSRV: Queue count not 0 during deinit - Possible Mem Leak\r\n");
  DeleteCriticalSection(&queue->Lock);
  ListInitHead(&queue->Head);
  queue->Count = 0;
  queue->Tag = 0;
}

// Takes no lock; QueueRemove calls it with the queue's lock held.
BOOL QueueContains(const LIST_ENTRY* head, const LIST_ENTRY* entry) {
  if (!head || !entry) return FALSE;
  for (const LIST_ENTRY* l = head->Flink; l != head; l = l->Flink)
    if (l == entry) return TRUE;
  return FALSE;
}

void QueuePutTail(WYS_Queue* queue, LIST_ENTRY* entry) {
  EnterCriticalSection(&queue->Lock);
  ListInsertTail(&queue->Head, entry);
  queue->Count++;
  LeaveCriticalSection(&queue->Lock);
}

LIST_ENTRY* QueueGetHead(WYS_Queue* queue) {
  EnterCriticalSection(&queue->Lock);
  LIST_ENTRY* entry = nullptr;
  if (!ListIsEmpty(&queue->Head)) {
    entry = queue->Head.Flink;
    // Unlinked before the lock is released, so two callers can't get the same entry.
    ListUnlink(entry);
    queue->Count--;
  }
  LeaveCriticalSection(&queue->Lock);
  return entry;
}

// The entry stays queued, so another thread may take it once the lock is free.
LIST_ENTRY* QueuePeekHead(WYS_Queue* queue) {
  EnterCriticalSection(&queue->Lock);
  LIST_ENTRY* entry = ListIsEmpty(&queue->Head) ? nullptr : queue->Head.Flink;
  LeaveCriticalSection(&queue->Lock);
  return entry;
}

LIST_ENTRY* QueueRemove(WYS_Queue* queue, LIST_ENTRY* entry) {
  EnterCriticalSection(&queue->Lock);
  LIST_ENTRY* removed = nullptr;
  // An entry already taken by QueueGetHead is not found here: Count stays right and the caller
  // gets null.
  if (QueueContains(&queue->Head, entry)) {
    ListUnlink(entry);
    queue->Count--;
    removed = entry;
  }
  LeaveCriticalSection(&queue->Lock);
  return removed;
}

DWORD QueueCount(WYS_Queue* queue) {
  EnterCriticalSection(&queue->Lock);
  DWORD n = queue->Count;
  LeaveCriticalSection(&queue->Lock);
  return n;
}
