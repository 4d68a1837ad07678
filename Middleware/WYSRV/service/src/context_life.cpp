// The service context's life: built at WYS_Init (lists, buffers, message queues, NDIS pools
// and the worker threads), released at WYS_Deinit.
#include <cstring>

#include "plat/device.h"
#include "plat/handles.h"
#include "plat/ndis.h"
#include "wysrv/cm_parts.h"
#include "wysrv/context_life.h"
#include "wysrv/service_context.h"
#include "wysrv/service_queues.h"
#include "wysrv/worker_threads.h"

// Builds and tears down the one service context, which is the global g_ServiceContext and not a
// heap block. Building zeroes it, then sets up the lock, the lists with their buffers, the NDIS
// pools and, last, the worker threads. Release stops the threads before it frees what they may
// use, and relies on the tag, ListsBuilt and null handles to tell what there is to free.
WYS_ServiceContext* AllocServiceContext() {
  WYS_ServiceContext* ctx = &g_ServiceContext;
  std::memset(static_cast<void*>(ctx), 0, sizeof(*ctx));
  ctx->Tag = WYS_CONTEXT_TAG;
  ServiceLockInit(ctx);
  ctx->NoAdapter = 1;
  std::memcpy(ctx->AdapterName, WYS_NO_ADAPTER_NAME, sizeof(WYS_NO_ADAPTER_NAME));
  ctx->RadioType = WYS_RADIO_TYPE_TALVEX;

  for (WYS_Queue* q : {&ctx->OpenList, &ctx->PendedResets, &ctx->PendedOids, &ctx->PendedQueuedFrames,
                       &ctx->QueuedStatusFrames, &ctx->FreeRequests, &ctx->FreeFrames, &ctx->FreeSendSlots})
    QueueInit(q, WYS_QUEUE_TAG_LIST);
  // The buffers are arrays inside the context, so the free lists only link them and nothing is
  // allocated for each.
  for (WYS_RequestBuffer& b : ctx->RequestBuffers) {
    NdisInitializeEvent(&b.Event);
    QueuePutTail(&ctx->FreeRequests, &b.Link);
  }
  for (WYS_FrameBuffer& f : ctx->FrameBuffers) QueuePutTail(&ctx->FreeFrames, &f.Link);
  for (WYS_SendSlot& s : ctx->SendSlots) QueuePutTail(&ctx->FreeSendSlots, &s.Link);
  NdisInitializeEvent(&ctx->CloseDone);
  ServiceQueuesInit(ctx);
  // Set only once the lists, events and queues all exist; while it is 0, FreeServiceContext leaves
  // them alone.
  ctx->ListsBuilt = 1;

  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  // The last argument reserves room in each packet for one pointer to a send slot.
  NdisAllocatePacketPool(&status, &ctx->PacketPool, WYS_NDIS_DESCRIPTORS, sizeof(WYS_SendSlot*));
  if (status == NDIS_STATUS_SUCCESS) NdisAllocateBufferPool(&status, &ctx->BufferPool, WYS_NDIS_DESCRIPTORS);
  if (status != NDIS_STATUS_SUCCESS) {
    OutputDebugStringW(u"WYSRV: Unable to allocate the NDIS pools\r\n");
    return nullptr;
  }

  // Exchanging 0 for 0 changes nothing and serves as an atomic read. With any value but 1 the
  // context is returned without threads.
  if (InterlockedCompareExchange(&g_ServiceEnabled, 0, 0) == 1) {
    // The credential cache starts empty.
    ResetCredentialCache();
    if (!CreateWorkerThreads(ctx)) return nullptr;
    ctx->UnattendedMode = 0;
  }
  return ctx;
}

void FreeServiceContext(WYS_ServiceContext* ctx) {
  // The memset at the end wipes the tag, so a repeated call stops here, before it touches the
  // deleted lock.
  if (ctx->Tag != WYS_CONTEXT_TAG) return;
  StopWorkerThreads(ctx);
  if (ctx->BufferPool) NdisFreeBufferPool(ctx->BufferPool);
  if (ctx->PacketPool) NdisFreePacketPool(ctx->PacketPool);
  ctx->BufferPool = ctx->PacketPool = nullptr;

  // Building starts from zeroed memory, so an event that was never created is null and is skipped.
  for (HANDLE* h : {&ctx->IpPageRenewEvent, &ctx->TraceLogEvent, &ctx->AuthenticatedEvent}) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
  }
  ctx->AddressChangeHandle = nullptr;

  if (ctx->ListsBuilt) {
    ServiceQueuesDelete(ctx);
    // The buffers live in the context; take them off their lists before the lists go.
    while (QueueGetHead(&ctx->QueuedStatusFrames)) {
    }
    while (QueueGetHead(&ctx->FreeRequests)) {
    }
    while (QueueGetHead(&ctx->FreeFrames)) {
    }
    while (QueueGetHead(&ctx->FreeSendSlots)) {
    }
    for (WYS_Queue* q : {&ctx->OpenList, &ctx->PendedResets, &ctx->PendedOids, &ctx->PendedQueuedFrames,
                         &ctx->QueuedStatusFrames, &ctx->FreeRequests, &ctx->FreeFrames, &ctx->FreeSendSlots})
      QueueDelete(q);
    for (WYS_RequestBuffer& b : ctx->RequestBuffers) NdisFreeEvent(&b.Event);
    NdisFreeEvent(&ctx->CloseDone);
  }
  ServiceLockDelete(ctx);
  // Must stay last, as it also erases the lock, the handles and ListsBuilt that the steps above
  // read.
  std::memset(static_cast<void*>(ctx), 0, sizeof(*ctx));
}
