// The credential-cache thread's body and the cache's place in the connection manager's parts.
#include <cstring>

#include "ccm_internal.h"
#include "kvcrypto/wipe.h"
#include "plat/sync.h"
#include "wysrv/cm_parts.h"
#include "wysrv/credential_cache.h"
#include "wysrv/service_context.h"
#include "wysrv/service_queues.h"
#include "wysrv/worker_threads.h"

namespace {

BOOL HasCachedCredentialsOf(const WYS_Profile* profile) {
  return profile ? CcmHasCachedCredentials(profile->pszProfileID) : FALSE;
}

bool ReopenOwed() {
  std::lock_guard<std::mutex> g(ccm::CacheLock());
  return CcmState().reopenOwed != FALSE;
}

}  // namespace

DWORD CredentialCacheLoop(WYS_ServiceContext* ctx) {
  CcmOpen(ctx);
  WYS_ServiceQueue* q = ServiceQueueOf(ctx, WYS_QUEUE_CCM);
  HANDLE waits[2] = {ctx->StopEvent, q->Semaphore};
  for (;;) {
    // While a prompt is owed to the login queue, look for room (or for the queue) now and then.
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, ReopenOwed() ? CCM_REOPEN_CHECK_MS : INFINITE);
    if (w == WAIT_TIMEOUT) {
      CcmReopenIfDue();
      continue;
    }
    if (w != WAIT_OBJECT_0 + 1) break;  // stop, or a wait that cannot go on
    WYS_ServiceMessage* m = TakeServiceMessage(ctx, WYS_QUEUE_CCM);
    if (!m) continue;
    const DWORD code = m->Code;
    const DWORD length = m->Length <= WYS_MESSAGE_DATA_SIZE ? m->Length : WYS_MESSAGE_DATA_SIZE;
    BYTE data[WYS_MESSAGE_DATA_SIZE];
    std::memcpy(data, m->Data, length);
    ReturnServiceMessage(ctx, WYS_QUEUE_CCM, m);
    CcmHandleMessage(code, data, length);
    WysHandToSink(WYS_QUEUE_CCM, code, data, length);
    // Records carry passwords: the copy is cleared once handled.
    kvcrypto::SecureWipe(data, length);
  }
  CcmClose();
  return 0;
}

void InstallCredentialCacheParts() {
  WysCmParts parts = WysCmPartsInForce();
  parts.ResetCredentialCache = CcmResetCredentialCache;
  parts.HasCachedCredentials = HasCachedCredentialsOf;
  parts.CredentialCacheState = CcmCurrentState;
  parts.CredentialCacheLoop = CredentialCacheLoop;
  parts.GetCachedCredentials = GetCachedCredentials;
  WysSetCmParts(&parts);
}
