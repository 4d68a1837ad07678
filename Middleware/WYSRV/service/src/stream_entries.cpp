// The stream-driver entries of "WYS1:" (apart from Init and Deinit) and the lock and list
// toolkit.
#include "wysrv/stream_entries.h"

#include <new>

#include "devshim/devshim.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "wys/service_codes.h"
#include "wysrv/api_sessions.h"
#include "wysrv/dispatch.h"
#include "wysrv/held_records.h"
#include "wysrv/ndis_binding.h"
#include "wysrv/service_context.h"
#include "wysrv/worker_threads.h"

namespace {

WYS_OpenContext* OpenOf(DWORD_PTR handle) {
  if (!handle || handle == reinterpret_cast<DWORD_PTR>(&g_ServiceContext)) return nullptr;
  auto* open = reinterpret_cast<WYS_OpenContext*>(handle);
  return open->Tag == WYS_OPEN_TAG ? open : nullptr;
}

// Takes the request whose reference a device call carries, for the calling open.
PSHIM_SERVER_RECORD Receive(WYS_OpenContext* open, BYTE major, DWORD code, const void* reference, DWORD length) {
  PSHIM_SERVER_RECORD record = SIoReceiveRequest(open->Shim, major, code, reference, length);
  if (record) record->ServiceContext = open;
  return record;
}

DWORD ReadWrite(DWORD_PTR handle, BYTE major, const void* reference, DWORD length) {
  WYS_OpenContext* open = OpenOf(handle);
  if (!open) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  PSHIM_SERVER_RECORD record = Receive(open, major, 0, reference, length);
  if (!record) return 0xFFFFFFFFu;
  WysServiceLockGuard guard(&g_ServiceContext);
  DispatchReadWrite(&g_ServiceContext, open, record);
  return record->IsPending() ? 0 : record->Information;
}

}  // namespace

extern "C" KV_EXPORT DWORD_PTR WYS_Open(DWORD_PTR hDeviceContext, DWORD, DWORD) {
  WYS_ServiceContext* ctx = &g_ServiceContext;
  if (hDeviceContext != reinterpret_cast<DWORD_PTR>(ctx) || ctx->Tag != WYS_CONTEXT_TAG) {
    SetLastError(WYS_STATUS_NO_RESOURCES);
    return 0;
  }
  WysServiceLockGuard guard(ctx);
  // A full table refuses the open.
  if (ctx->OpenCount >= WYS_MAX_OPENS) {
    SetLastError(WYS_STATUS_NO_RESOURCES);
    return 0;
  }
  auto* open = new (std::nothrow) WYS_OpenContext{};
  if (!open) {
    SetLastError(WYS_STATUS_NO_RESOURCES);
    return 0;
  }
  open->Tag = WYS_OPEN_TAG;
  open->OpenId = plat::devices::CurrentOpenId();
  // The service's own process opens "WYS1:" only for its loop-back handle.
  open->ServiceOwn = plat::devices::CurrentCallerProcessId() == GetCurrentProcessId() ? 1 : 0;
  open->Shim = IoAttachWDM(open->OpenId);
  if (open->Shim == SHIM_INVALID_CONTEXT) {
    delete open;
    SetLastError(WYS_STATUS_NO_RESOURCES);
    return 0;
  }
  open->Slot = ctx->OpenCount;
  ctx->Opens[ctx->OpenCount++] = open;
  QueueInit(&open->PendedReads, WYS_QUEUE_TAG_LIST);
  QueueInit(&open->Frames, WYS_QUEUE_TAG_LIST);
  QueuePutTail(&ctx->OpenList, &open->Link);
  return reinterpret_cast<DWORD_PTR>(open);
}

extern "C" KV_EXPORT BOOL WYS_Close(DWORD_PTR hOpenContext) {
  WYS_ServiceContext* ctx = &g_ServiceContext;
  WYS_OpenContext* open = OpenOf(hOpenContext);
  if (!open) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  WysServiceLockGuard guard(ctx);
  // Detaching drops every request the service still holds for this open (each one leaves
  // its list on the way); nothing reaches the client's pools afterwards.
  IoCloseWDM(open->Shim);
  open->Shim = nullptr;
  while (PSHIM_SERVER_RECORD read = TakePendedRecord(&open->PendedReads))
    CompleteRecord(ctx, read, SHIM_STATUS_CANCELLED, 0);
  QueueRemove(&ctx->OpenList, &open->Link);
  ReturnQueuedFrames(ctx, open);
  // The API sessions made through this open end with it (also when its process died).
  ApiSessionsDropOpen(ctx, open->OpenId);

  // Compact the table: the other opens keep their order.
  DWORD n = 0;
  for (DWORD i = 0; i < ctx->OpenCount; ++i)
    if (ctx->Opens[i] != open) ctx->Opens[n++] = ctx->Opens[i];
  for (DWORD i = n; i < ctx->OpenCount; ++i) ctx->Opens[i] = nullptr;
  ctx->OpenCount = n;

  QueueDelete(&open->PendedReads);
  QueueDelete(&open->Frames);
  open->Tag = 0;
  delete open;
  return TRUE;
}

extern "C" KV_EXPORT DWORD WYS_Read(DWORD_PTR hOpenContext, LPVOID pBuffer, DWORD Count) {
  return ReadWrite(hOpenContext, SHIM_MJ_READ, pBuffer, Count);
}

extern "C" KV_EXPORT DWORD WYS_Write(DWORD_PTR hOpenContext, LPCVOID pBuffer, DWORD Count) {
  return ReadWrite(hOpenContext, SHIM_MJ_WRITE, pBuffer, Count);
}

extern "C" KV_EXPORT DWORD WYS_Seek(DWORD_PTR, LONG, DWORD) { return 0; }

static_assert(WYS_SHIM_CANCEL_CODE == IOCTL_SHIM_CANCEL && WysDeviceAnswersCode(IOCTL_SHIM_CANCEL));

extern "C" KV_EXPORT BOOL WYS_IOControl(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn, PBYTE, DWORD, PDWORD) {
  WYS_ServiceContext* ctx = &g_ServiceContext;
  if (dwCode == IOCTL_WYS_RESUME_THREADS) {
    // Only the host's own post-initialisation call starts the worker threads.
    if (plat::devices::CurrentCallIsFromHost() && ctx->Tag == WYS_CONTEXT_TAG)
      ResumeWorkerThreads(ctx);
    else
      SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (dwCode == IOCTL_PSL_NOTIFY) return FALSE;
  if (!pBufIn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WYS_OpenContext* open = OpenOf(hOpenContext);
  if (!open) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (dwCode == IOCTL_SHIM_CANCEL) return SIoCancelRequest(open->Shim, pBufIn, dwLenIn);
  PSHIM_SERVER_RECORD record = Receive(open, SHIM_MJ_DEVICE_CONTROL, dwCode, pBufIn, dwLenIn);
  if (!record) return FALSE;
  WysServiceLockGuard guard(ctx);
  // A handler may complete the record early (the request engine does) and still change its
  // answer; the caller gets the record as it is when the dispatch ends.
  ShimDispatchScope scope(record);
  DispatchRequest(ctx, open, record);
  return TRUE;
}

extern "C" KV_EXPORT void WYS_PowerUp(DWORD_PTR) {
  InterlockedExchange(&g_PowerOn, 1);
  g_ServiceContext.Rebind = 1;
}

extern "C" KV_EXPORT void WYS_PowerDown(DWORD_PTR) {
  InterlockedExchange(&g_PowerOn, 0);
  g_ServiceContext.Rebind = 0;
}

// ---- Lock and list toolkit ------------------------------------------------------------------

extern "C" KV_EXPORT void AllocateSpinLock(LPCRITICAL_SECTION lock) {
  if (lock) InitializeCriticalSection(lock);
}

extern "C" KV_EXPORT void InterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, LPCRITICAL_SECTION lock) {
  EnterCriticalSection(lock);
  ListInsertTail(head, entry);
  LeaveCriticalSection(lock);
}

extern "C" KV_EXPORT void InterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, LPCRITICAL_SECTION lock) {
  EnterCriticalSection(lock);
  ListInsertHead(head, entry);
  LeaveCriticalSection(lock);
}

extern "C" KV_EXPORT void InterlockedRemoveEntry(PLIST_ENTRY entry, LPCRITICAL_SECTION lock) {
  EnterCriticalSection(lock);
  ListUnlink(entry);
  LeaveCriticalSection(lock);
}

void InterlockedInsertAfterEntry(PLIST_ENTRY position, PLIST_ENTRY entry, LPCRITICAL_SECTION lock) {
  EnterCriticalSection(lock);
  ListInsertAfter(position, entry);
  LeaveCriticalSection(lock);
}
