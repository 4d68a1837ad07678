// The service context: its globals and the service lock.
#include "wysrv/service_context.h"

#include <cstring>

#include "plat/device.h"
#include "plat/sync.h"

volatile LONG g_ServiceEnabled = 1;
volatile LONG g_PowerOn = 0;
volatile LONG g_StoreLoaded = 0;
volatile LONG g_MediaIndicator = 0;
HMODULE g_ServiceModule = nullptr;
WYS_ServiceContext g_ServiceContext;
WYS_GlobalLocks g_GlobalLocks;

void ServiceLockInit(WYS_ServiceContext* ctx) {
  InitializeCriticalSection(&ctx->Lock.Section);
  ctx->Lock.Depth = 0;
}

void ServiceLockDelete(WYS_ServiceContext* ctx) { DeleteCriticalSection(&ctx->Lock.Section); }

void ServiceLockEnter(WYS_ServiceContext* ctx) {
  EnterCriticalSection(&ctx->Lock.Section);
  ctx->Lock.Depth++;
}

void ServiceLockLeave(WYS_ServiceContext* ctx) {
  ctx->Lock.Depth--;
  LeaveCriticalSection(&ctx->Lock.Section);
}

DWORD ServiceLockReleaseAll(WYS_ServiceContext* ctx) {
  // Only the owner may read the depth; a thread that does not hold the lock has nothing to
  // release.
  if (ctx->Lock.Section.OwnerThread != GetCurrentThreadId()) return 0;
  DWORD depth = ctx->Lock.Depth;
  for (DWORD i = 0; i < depth; ++i) ServiceLockLeave(ctx);
  return depth;
}

void ServiceLockRestore(WYS_ServiceContext* ctx, DWORD depth) {
  for (DWORD i = 0; i < depth; ++i) ServiceLockEnter(ctx);
}

DWORD ClientOpenCount(const WYS_ServiceContext* ctx) {
  DWORD n = 0;
  for (DWORD i = 0; i < ctx->OpenCount; ++i) n += ctx->Opens[i]->ServiceOwn ? 0 : 1;
  return n;
}
