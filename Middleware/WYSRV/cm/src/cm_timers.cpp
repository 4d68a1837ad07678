// The connection manager's connect, MIC and authentication timers (NDIS timers on the
// device clock), and the profile-switch flag they share with the NDIS status handler.
#include <atomic>

#include "plat/ndis.h"
#include "wysrv/connection_manager.h"
#include "wysrv/service_context.h"
#include "wysrv/service_queues.h"

namespace {

struct CmTimer {
  NDIS_TIMER timer{};
  std::atomic<bool> armed{false};
};

CmTimer g_connect, g_mic, g_auth, g_pmk;
bool g_timersMade = false;

void PostDisconnect(WYS_ServiceContext* ctx, DWORD reason) {
  PostServiceMessage(ctx, WYS_QUEUE_CM, WYS_EVENT_CM_DISCONNECT, sizeof(reason), &reason);
}

// Each callback runs on the NDIS timer thread; it reads the media flag without a lock, posts
// an event or cancels a timer, and never changes the state.
VOID ConnectTimerCallback(PVOID, PVOID context, PVOID, PVOID) {
  auto* ctx = static_cast<WYS_ServiceContext*>(context);
  g_connect.armed.store(false);
  if (ctx->MediaConnected) {
    CancelConnectTimer(ctx);
    return;
  }
  SetProfileSwitching(TRUE);
  PostDisconnect(ctx, WYS_DISCONNECT_CONNECT_TIMEOUT);
}

VOID AuthTimerCallback(PVOID, PVOID context, PVOID, PVOID) {
  auto* ctx = static_cast<WYS_ServiceContext*>(context);
  g_auth.armed.store(false);
  if (!ctx->MediaConnected) return;
  SetProfileSwitching(TRUE);
  PostDisconnect(ctx, WYS_DISCONNECT_AUTH_TIMEOUT);
  CancelAuthTimer(ctx);
}

VOID MicTimerCallback(PVOID, PVOID context, PVOID, PVOID) {
  auto* ctx = static_cast<WYS_ServiceContext*>(context);
  g_mic.armed.store(false);
  // The countermeasures' period ended while connected: the connect timer goes. The
  // manager is told either way, so that its MIC flag ends with the period.
  if (ctx->MediaConnected) CancelConnectTimer(ctx);
  PostServiceMessage(ctx, WYS_QUEUE_CM, WYS_EVENT_CM_END_MIC_COUNTERMEASURES, 0, nullptr);
}

VOID PmkTimerCallback(PVOID, PVOID context, PVOID, PVOID) {
  auto* ctx = static_cast<WYS_ServiceContext*>(context);
  g_pmk.armed.store(false);
  PostDisconnect(ctx, WYS_DISCONNECT_PMK_RETRY);
}

void Arm(CmTimer& t, DWORD ms) {
  if (!g_timersMade) return;
  t.armed.store(true);
  NdisSetTimer(&t.timer, ms);
}

void Cancel(CmTimer& t) {
  if (!g_timersMade) return;
  BOOLEAN cancelled = FALSE;
  NdisCancelTimer(&t.timer, &cancelled);
  t.armed.store(false);
}

}  // namespace

void CmTimersInit(WYS_ServiceContext* ctx) {
  if (g_timersMade) return;
  NdisInitializeTimer(&g_connect.timer, ConnectTimerCallback, ctx);
  NdisInitializeTimer(&g_mic.timer, MicTimerCallback, ctx);
  NdisInitializeTimer(&g_auth.timer, AuthTimerCallback, ctx);
  NdisInitializeTimer(&g_pmk.timer, PmkTimerCallback, ctx);
  g_timersMade = true;
}

void CmTimersRelease() {
  if (!g_timersMade) return;
  for (CmTimer* t : {&g_connect, &g_mic, &g_auth, &g_pmk}) Cancel(*t);
  g_timersMade = false;
}

void ArmConnectTimer(WYS_ServiceContext*, DWORD ms) { Arm(g_connect, ms); }
void CancelConnectTimer(WYS_ServiceContext*) { Cancel(g_connect); }
void ArmAuthTimer(WYS_ServiceContext*) { Arm(g_auth, CmState().AuthenticationTimeout); }
void CancelAuthTimer(WYS_ServiceContext*) { Cancel(g_auth); }
void ArmMicTimer(WYS_ServiceContext*) { Arm(g_mic, WYS_MIC_COUNTERMEASURES_MS); }
void CancelMicTimer(WYS_ServiceContext*) { Cancel(g_mic); }
BOOL IsConnectTimerArmed() { return g_connect.armed.load() ? TRUE : FALSE; }
BOOL IsAuthTimerArmed() { return g_auth.armed.load() ? TRUE : FALSE; }
BOOL IsMicTimerArmed() { return g_mic.armed.load() ? TRUE : FALSE; }
void ArmPmkTimer(WYS_ServiceContext*, DWORD ms) { Arm(g_pmk, ms); }
void CancelPmkTimer(WYS_ServiceContext*) { Cancel(g_pmk); }
BOOL IsPmkTimerArmed() { return g_pmk.armed.load() ? TRUE : FALSE; }

// ---- The profile-switch flag ----------------------------------------------------------------

void SetProfileSwitching(BOOL on) {
  WYS_GlobalLocks& g = g_GlobalLocks;
  if (!g.Created) {
    g.ProfileSwitching = on ? 1 : 0;
    return;
  }
  EnterCriticalSection(&g.ProfileSwitch);
  g.ProfileSwitching = on ? 1 : 0;
  LeaveCriticalSection(&g.ProfileSwitch);
}

BOOL IsProfileSwitching() {
  WYS_GlobalLocks& g = g_GlobalLocks;
  if (!g.Created) return g.ProfileSwitching ? TRUE : FALSE;
  EnterCriticalSection(&g.ProfileSwitch);
  const DWORD on = g.ProfileSwitching;
  LeaveCriticalSection(&g.ProfileSwitch);
  return on ? TRUE : FALSE;
}

ProfileSwitchLock::ProfileSwitchLock() : held_(g_GlobalLocks.Created) {
  if (held_) EnterCriticalSection(&g_GlobalLocks.ProfileSwitch);
  // The write is counted before it is under way: whatever the radio indicates from now on
  // is posted with the new count.
  InterlockedIncrement(&g_GlobalLocks.SsidWrites);
  if (held_) InterlockedExchange(&g_GlobalLocks.SsidWriting, 1);
}

ProfileSwitchLock::~ProfileSwitchLock() {
  if (!held_) return;
  InterlockedExchange(&g_GlobalLocks.SsidWriting, 0);
  LeaveCriticalSection(&g_GlobalLocks.ProfileSwitch);
}

void ProfileSwitchLock::Clear() { g_GlobalLocks.ProfileSwitching = 0; }
