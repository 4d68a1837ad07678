// Service messages: reserving, posting, taking and flushing the three queue kinds.
#include "wysrv/service_queues.h"

#include <cstring>

#include "kvcrypto/wipe.h"
#include "plat/errors.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "wysrv/service_context.h"

namespace {

// A message may carry credentials or a profile's GUID text: its data is cleared before the
// buffer is free again. Waiters for room learn of the buffer.
void PutFree(WYS_ServiceQueue* q, WYS_ServiceMessage* m) {
  kvcrypto::SecureWipe(m->Data, sizeof m->Data);
  m->Length = 0;
  m->Code = 0;
  QueuePutTail(&q->Free, &m->Link);
  if (q->FreeEvent) SetEvent(q->FreeEvent);
}

bool Enabled() { return InterlockedCompareExchange(&g_ServiceEnabled, 0, 0) == 1; }

// Takes a free buffer of the queue without waiting; NULL when none is free.
WYS_ServiceMessage* TakeFree(WYS_ServiceQueue* q) {
  LIST_ENTRY* link = QueueGetHead(&q->Free);
  if (!link) return nullptr;
  // The event woke one waiter; another buffer still free is there for the next one.
  if (q->FreeEvent && QueuePeekHead(&q->Free)) SetEvent(q->FreeEvent);
  return WYS_CONTAINING_RECORD(link, WYS_ServiceMessage, Link);
}

}  // namespace

void ServiceQueuesInit(WYS_ServiceContext* ctx) {
  for (WYS_ServiceQueue& q : ctx->Queues) {
    QueueInit(&q.Pending, WYS_QUEUE_TAG_PENDING);
    QueueInit(&q.Free, WYS_QUEUE_TAG_FREE);
    for (WYS_ServiceMessage& m : q.Buffers) QueuePutTail(&q.Free, &m.Link);
    q.Semaphore = nullptr;
    q.FreeEvent = nullptr;
  }
}

BOOL ServiceQueuesCreateSemaphores(WYS_ServiceContext* ctx) {
  for (WYS_ServiceQueue& q : ctx->Queues) {
    if (!q.Semaphore) q.Semaphore = CreateSemaphoreW(nullptr, 0, LONG(WYS_QUEUE_BUFFERS), nullptr);
    if (!q.Semaphore) return FALSE;
    if (!q.FreeEvent) q.FreeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!q.FreeEvent) return FALSE;
  }
  return TRUE;
}

void ServiceQueuesDelete(WYS_ServiceContext* ctx) {
  for (WYS_ServiceQueue& q : ctx->Queues) {
    // Buffers live in the context: put every one back so the deletion reports no leak.
    while (QueueGetHead(&q.Pending)) {
    }
    while (QueueGetHead(&q.Free)) {
    }
    QueueDelete(&q.Pending);
    QueueDelete(&q.Free);
    if (q.Semaphore) CloseHandle(q.Semaphore);
    q.Semaphore = nullptr;
    if (q.FreeEvent) CloseHandle(q.FreeEvent);
    q.FreeEvent = nullptr;
  }
}

WYS_ServiceQueue* ServiceQueueOf(WYS_ServiceContext* ctx, DWORD kind) {
  if (!ctx || kind < 1 || kind > WYS_QUEUE_KINDS) return nullptr;
  return &ctx->Queues[kind - 1];
}

DWORD ReserveServiceMessage(WYS_ServiceContext* ctx, DWORD kind, DWORD waitMs, WYS_ServiceMessage** out) {
  *out = nullptr;
  // A disabled service takes no work; the poster learns that nothing can be posted.
  if (!Enabled()) return WYS_ERROR_SERVICE_DISABLED;
  WYS_ServiceQueue* q = ServiceQueueOf(ctx, kind);
  if (!q) return WYS_STATUS_INVALID_INPUT;
  WYS_ServiceMessage* m = TakeFree(q);
  if (!m && waitMs && q->FreeEvent) {
    const DWORD start = GetTickCount();
    for (;;) {
      const DWORD elapsed = GetTickCount() - start;
      if (elapsed >= waitMs) break;
      const DWORD w = WaitForSingleObject(q->FreeEvent, waitMs - elapsed);
      m = TakeFree(q);
      if (m || (w != WAIT_OBJECT_0 && w != WAIT_TIMEOUT)) break;
    }
  }
  if (!m) return WYS_STATUS_NO_RESOURCES;
  *out = m;
  return 0;
}

void PostReservedMessage(WYS_ServiceContext* ctx, DWORD kind, WYS_ServiceMessage* m, DWORD code, DWORD length,
                         const void* data) {
  WYS_ServiceQueue* q = ServiceQueueOf(ctx, kind);
  if (!q || !m) return;
  if (length > WYS_MESSAGE_DATA_SIZE) length = WYS_MESSAGE_DATA_SIZE;
  m->Code = code;
  m->Length = data ? length : 0;
  if (length && data) std::memcpy(m->Data, data, length);
  QueuePutTail(&q->Pending, &m->Link);
  // At most 20 buffers are pending or in hand, so the count has room for this message
  // unless a flush left wake-ups over; those already promise one for it.
  if (q->Semaphore) ReleaseSemaphore(q->Semaphore, 1, nullptr);
}

void CancelServiceMessage(WYS_ServiceContext* ctx, DWORD kind, WYS_ServiceMessage* m) {
  WYS_ServiceQueue* q = ServiceQueueOf(ctx, kind);
  if (q && m) PutFree(q, m);
}

DWORD PostServiceMessage(WYS_ServiceContext* ctx, DWORD kind, DWORD code, DWORD length, const void* data) {
  // A disabled service takes no work; the poster learns that nothing was posted.
  if (!Enabled()) return WYS_ERROR_SERVICE_DISABLED;
  WYS_ServiceQueue* q = ServiceQueueOf(ctx, kind);
  if (!q || length > WYS_MESSAGE_DATA_SIZE) return WYS_STATUS_INVALID_INPUT;
  WYS_ServiceMessage* m = TakeFree(q);
  if (!m) return WYS_STATUS_NO_RESOURCES;
  m->Code = code;
  m->Length = length;
  if (length && data) std::memcpy(m->Data, data, length);
  QueuePutTail(&q->Pending, &m->Link);
  if (q->Semaphore && ReleaseSemaphore(q->Semaphore, 1, nullptr)) return 0;
  // A full count (left over from a flush) already promises at least as many wake-ups as
  // there are pending messages, so the thread still finds this one: keep it.
  if (q->Semaphore && GetLastError() == ERROR_TOO_MANY_POSTS) return 0;
  // The thread would never learn of it: take it back and report the loss.
  if (QueueRemove(&q->Pending, &m->Link)) PutFree(q, m);
  return WYS_STATUS_NO_RESOURCES;
}

void FlushServiceQueue(WYS_ServiceContext* ctx, DWORD kind) {
  WYS_ServiceQueue* q = ServiceQueueOf(ctx, kind);
  if (!q) return;
  while (LIST_ENTRY* link = QueueGetHead(&q->Pending)) PutFree(q, WYS_CONTAINING_RECORD(link, WYS_ServiceMessage, Link));
}

WYS_ServiceMessage* TakeServiceMessage(WYS_ServiceContext* ctx, DWORD kind) {
  WYS_ServiceQueue* q = ServiceQueueOf(ctx, kind);
  if (!q) return nullptr;
  LIST_ENTRY* link = QueueGetHead(&q->Pending);
  return link ? WYS_CONTAINING_RECORD(link, WYS_ServiceMessage, Link) : nullptr;
}

void ReturnServiceMessage(WYS_ServiceContext* ctx, DWORD kind, WYS_ServiceMessage* message) {
  WYS_ServiceQueue* q = ServiceQueueOf(ctx, kind);
  if (q && message) PutFree(q, message);
}
