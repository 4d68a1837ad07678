// API functions 12, 22, 26, 27 and 32 to 37: the connection, the service state and
// connection persistence.
#include "wysrv/connection_handlers.h"

#include "handler_support.h"
#include "plat/threads.h"
#include "plat/time.h"
#include "wyslog/status_text.h"
#include "wysrv/api_sessions.h"
#include "wysrv/credential_override.h"
#include "wys/api_records.h"
#include "wysrv/ip_address.h"
#include "wys/service_codes.h"
#include "wysrv/service_context.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_store.h"

using namespace wyshandlers;

namespace {

constexpr DWORD kRenewPauseMs = 200;
constexpr DWORD kIpTimerAfterRenewMs = 10;
constexpr DWORD kThreadCallFailed = 0xFFFFFFFFu;

// Profile roaming (connection persistence) was turned off through function 35 and is to be
// turned on again when the command session ends. Under the session lock.
bool g_persistenceCancelled = false;

// Sets or clears the roaming bit of the options in force and stores them when it changes.
// 1 when it changed, 0 when it was already so, -1 when the write failed.
int SetRoamingBit(wys::ProfileStore& store, bool on) {
  Wiped<WYS_Options> options;
  store.Options().GetOptions(&options.v);
  const bool isOn = (options.v.dwProfileRoaming & WYS_OPTIONS_PROFILE_ROAMING) != 0;
  if (isOn == on) return 0;
  if (on)
    options.v.dwProfileRoaming |= WYS_OPTIONS_PROFILE_ROAMING;
  else
    options.v.dwProfileRoaming &= ~WYS_OPTIONS_PROFILE_ROAMING;
  return store.Options().SetOptions(options.v) ? 1 : -1;
}

// Resumes the thread until it runs. FALSE when a thread call failed.
BOOL ResumeUntilRunning(HANDLE thread) {
  for (;;) {
    const DWORD previous = ResumeThread(thread);
    if (previous == kThreadCallFailed) return FALSE;
    if (previous <= 1) return TRUE;
  }
}

// Suspends the thread so that its suspend count is exactly 1. FALSE when a call failed.
BOOL SuspendExactlyOnce(HANDLE thread) {
  DWORD previous = SuspendThread(thread);
  if (previous == kThreadCallFailed) return FALSE;
  for (DWORD count = previous + 1; count > 1;) {
    previous = ResumeThread(thread);
    if (previous == kThreadCallFailed) return FALSE;
    count = previous - 1;
  }
  return TRUE;
}

// The profile of the GUID text at `offset` of the request; answers the call (0xC0010015,
// 5213) and returns FALSE when there is none.
BOOL FindRequestedProfile(WysApiCall& call, DWORD offset, wys::ProfileStore** store, WYS_Profile* out) {
  WCHAR guid[WYS_GUID_TEXT_LEN];
  if (const DWORD status = ReadGuidText(call, offset, guid)) {
    ApiComplete(call, status);
    return FALSE;
  }
  *store = StoreOf(call);
  if (!*store) return FALSE;
  if (!(*store)->CopyProfileByGuid(guid, out)) {
    CompleteInvalidProfileGuid(call);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

void ApiDhcpRenew(WysApiCall& call) {
  WYS_ServiceContext* ctx = call.Ctx;
  if (ctx->NoAdapter) {
    CompleteAdapterNotAvailable(call);
    return;
  }
  if (ctx->CmState != STATE_CONNECTED) {
    PostStatusText(ctx, u"RenewIP rejected.  Not authentciated.");
    ApiNotLogged(call);
    CompleteNoWlanConnection(call);
    return;
  }
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  Wiped<WYS_Profile> current;
  store->GetCurrentProfile(&current.v);
  if (!UsesDhcp(current.v)) {
    CompleteSuccess(call, 0);
    return;
  }
  CancelIpTimer(ctx);
  PostStatusText(ctx, u"Renew IP requested.");
  SetLastIpState(WYS_IP_STATE_UNKNOWN);
  SetReportAddressFlag(TRUE);
  ReleaseIpAddress(ctx);
  Wiped<WYS_Options> options;
  store->Options().GetOptions(&options.v);
  BOOL renewed = TRUE;
  if (!options.v.bIPManagement) {
    // Other requests may run while this one waits for the lease.
    const DWORD depth = ServiceLockReleaseAll(ctx);
    Sleep(kRenewPauseMs);
    renewed = RenewIpAddress(ctx);
    ServiceLockRestore(ctx, depth);
  }
  ArmIpTimer(ctx, kIpTimerAfterRenewMs);
  if (!renewed) {
    CompleteDhcpRenewFailed(call);
    return;
  }
  CompleteSuccess(call, 0);
}

void ApiDisconnect(WysApiCall& call) {
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  Wiped<WYS_Profile> current;
  store->GetCurrentProfile(&current.v);
  if (PostProfileEvent(call, WYS_QUEUE_CM, WYS_EVENT_CM_DISCONNECT_PROFILE, current.v.pszProfileID) != 0) return;
  CompleteSuccess(call, 0);
}

void ApiGetService(WysApiCall& call) {
  ApiAnswerWord(call, InterlockedCompareExchange(&g_ServiceEnabled, 0, 0) == 1 ? 1 : 0);
}

void ApiSetService(WysApiCall& call) {
  if (call.DataLength < 4) {
    CompleteInputInvalid(call);
    return;
  }
  const DWORD value = ApiDataWord(call, 0);
  if (value > 1) {
    CompleteInputInvalid(call);
    return;
  }
  WYS_ServiceContext* ctx = call.Ctx;
  // Before the host started the worker threads there is nothing to resume or suspend: only
  // the flag changes, and the host's start brings the thread up.
  const bool started = ctx->ThreadsResumed && ctx->CmThread;
  if (value == 1) {
    if (started && !ResumeUntilRunning(ctx->CmThread)) {
      CompleteNotReady(call);
      return;
    }
    InterlockedExchange(&g_ServiceEnabled, 1);
  } else {
    InterlockedExchange(&g_ServiceEnabled, 0);
    if (started && !SuspendExactlyOnce(ctx->CmThread)) {
      InterlockedExchange(&g_ServiceEnabled, 1);
      CompleteNotReady(call);
      return;
    }
  }
  CompleteSuccess(call, 0);
}

void ApiGetAdapterPresence(WysApiCall& call) {
  if (call.Ctx->NoAdapter) {
    CompleteAdapterNotAvailable(call);
    return;
  }
  CompleteSuccess(call, 0);
}

void ApiCancelPersistence(WysApiCall& call) {
  wys::ProfileStore* store = StoreOf(call);
  if (!store || !RequireService(call)) return;
  EventRoom room(call);
  if (!room.Reserve(WYS_QUEUE_CM)) return;
  WysSessionLockGuard lock;
  const int changed = SetRoamingBit(*store, true);
  if (changed < 0) {
    CompleteNotReady(call);
    return;
  }
  g_persistenceCancelled = false;
  if (changed > 0) room.Post(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS);
  CompleteSuccess(call, 0);
}

void ApiSelectProfile(WysApiCall& call) {
  wys::ProfileStore* store = nullptr;
  Wiped<WYS_Profile> profile;
  if (!FindRequestedProfile(call, WYS_SELECT_GUID_OFFSET, &store, &profile.v)) return;
  const bool keepPersistence = ApiDataWord(call, WYS_SELECT_PERSISTENCE_OFFSET) == 0;
  // Room for the options event and the join before the options change.
  EventRoom room(call);
  if (!room.Reserve(WYS_QUEUE_CM) || !room.Reserve(WYS_QUEUE_CM)) return;
  {
    WysSessionLockGuard lock;
    const int changed = SetRoamingBit(*store, keepPersistence);
    if (changed < 0) {
      CompleteNotReady(call);
      return;
    }
    // The caller's choice holds from now on: a cancellation made earlier ends with a select
    // that keeps persistence, so that the end of the command session does not undo it.
    if (keepPersistence) g_persistenceCancelled = false;
    if (changed > 0) {
      if (!keepPersistence) g_persistenceCancelled = true;
      room.Post(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS);
    }
  }
  if (UsesDhcp(profile.v)) SetLastIpState(WYS_IP_STATE_UNKNOWN);
  if (room.PostProfile(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT, profile.v.pszProfileID) != 0) return;
  CompleteSuccess(call, 0);
}

void ApiCheckProfileIp(WysApiCall& call) {
  wys::ProfileStore* store = nullptr;
  Wiped<WYS_Profile> profile;
  if (!FindRequestedProfile(call, offsetof(WYS_ProfileId, pszProfileID), &store, &profile.v)) return;
  if (UsesDhcp(profile.v) && GetLastIpState() != WYS_IP_STATE_VALID) {
    ApiNotLogged(call);
    CompleteDhcpRenewFailed(call);
    return;
  }
  CompleteSuccess(call, 0);
}

void ApiGetMediaConnected(WysApiCall& call) {
  if (InterlockedCompareExchange(&g_MediaIndicator, 0, 0) == 1) {
    CompleteSuccess(call, 0);
    return;
  }
  ApiNotLogged(call);
  CompleteNotReady(call);
}

void OnCommandSessionEnd(WYS_ServiceContext* ctx) {
  WysSessionLockGuard lock;
  ClearCredentialOverride();
  if (!g_persistenceCancelled) return;
  g_persistenceCancelled = false;
  wys::ProfileStore* store = ServiceProfileStore();
  if (!store || !store->IsStoreLoaded()) return;
  if (SetRoamingBit(*store, true) > 0) PostServiceMessage(ctx, WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS, 0, nullptr);
}

void ResetPersistenceCancellation() {
  WysSessionLockGuard lock;
  g_persistenceCancelled = false;
}
