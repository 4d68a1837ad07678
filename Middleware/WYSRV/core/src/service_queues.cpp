// Service messages: posting, taking and flushing the three queue kinds.
#include "wysrv/service_queues.h"

#include <cstring>

#include "plat/errors.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "wysrv/service_context.h"

void ServiceQueuesInit(WYS_ServiceContext* ctx) {
  for (WYS_ServiceQueue& q : ctx->Queues) {
    QueueInit(&q.Pending, WYS_QUEUE_TAG_PENDING);
    QueueInit(&q.Free, WYS_QUEUE_TAG_FREE);
    for (WYS_ServiceMessage& m : q.Buffers) QueuePutTail(&q.Free, &m.Link);
    q.Semaphore = nullptr;
  }
}

BOOL ServiceQueuesCreateSemaphores(WYS_ServiceContext* ctx) {
  for (WYS_ServiceQueue& q : ctx->Queues) {
    if (q.Semaphore) continue;
    q.Semaphore = CreateSemaphoreW(nullptr, 0, LONG(WYS_QUEUE_BUFFERS), nullptr);
    if (!q.Semaphore) return FALSE;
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
  }
}

WYS_ServiceQueue* ServiceQueueOf(WYS_ServiceContext* ctx, DWORD kind) {
  if (!ctx || kind < 1 || kind > WYS_QUEUE_KINDS) return nullptr;
  return &ctx->Queues[kind - 1];
}

DWORD PostServiceMessage(WYS_ServiceContext* ctx, DWORD kind, DWORD code, DWORD length, const void* data) {
  // A disabled service takes no work; the poster learns that nothing was posted.
  if (InterlockedCompareExchange(&g_ServiceEnabled, 0, 0) != 1) return WYS_ERROR_SERVICE_DISABLED;
  WYS_ServiceQueue* q = ServiceQueueOf(ctx, kind);
  if (!q || length > WYS_MESSAGE_DATA_SIZE) return WYS_STATUS_INVALID_INPUT;
  LIST_ENTRY* link = QueueGetHead(&q->Free);
  if (!link) return WYS_STATUS_NO_RESOURCES;
  auto* m = WYS_CONTAINING_RECORD(link, WYS_ServiceMessage, Link);
  m->Code = code;
  m->Length = length;
  if (length && data) std::memcpy(m->Data, data, length);
  QueuePutTail(&q->Pending, &m->Link);
  if (q->Semaphore && ReleaseSemaphore(q->Semaphore, 1, nullptr)) return 0;
  // A full count (left over from a flush) already promises at least as many wake-ups as
  // there are pending messages, so the thread still finds this one: keep it.
  if (q->Semaphore && GetLastError() == ERROR_TOO_MANY_POSTS) return 0;
  // The thread would never learn of it: take it back and report the loss.
  if (QueueRemove(&q->Pending, &m->Link)) QueuePutTail(&q->Free, &m->Link);
  return WYS_STATUS_NO_RESOURCES;
}

void FlushServiceQueue(WYS_ServiceContext* ctx, DWORD kind) {
  WYS_ServiceQueue* q = ServiceQueueOf(ctx, kind);
  if (!q) return;
  while (LIST_ENTRY* link = QueueGetHead(&q->Pending)) QueuePutTail(&q->Free, link);
}

WYS_ServiceMessage* TakeServiceMessage(WYS_ServiceContext* ctx, DWORD kind) {
  WYS_ServiceQueue* q = ServiceQueueOf(ctx, kind);
  if (!q) return nullptr;
  Sleep(0);
  LIST_ENTRY* link = QueueGetHead(&q->Pending);
  return link ? WYS_CONTAINING_RECORD(link, WYS_ServiceMessage, Link) : nullptr;
}

void ReturnServiceMessage(WYS_ServiceContext* ctx, DWORD kind, WYS_ServiceMessage* message) {
  WYS_ServiceQueue* q = ServiceQueueOf(ctx, kind);
  if (q && message) QueuePutTail(&q->Free, &message->Link);
}
