// Start-up and stop of the service: WYS_Init and WYS_Deinit.
#include <cstring>

#include "plat/device.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "wys/ccx.h"
#include "wyslog/shared_log.h"
#include "wyslog/status_text.h"
#include "wysrv/api_sessions.h"
#include "wysrv/connection_manager.h"
#include "wysrv/context_life.h"
#include "wysrv/cm_parts.h"
#include "wysrv/credential_cache.h"
#include "wysrv/handler_lifecycle.h"
#include "wysrv/ip_monitor.h"
#include "wysrv/kit_glue.h"
#include "wysrv/kit_parts.h"
#include "wysrv/kit_psk.h"
#include "wysrv/ndis_binding.h"
#include "wysrv/radio_state.h"
#include "wysrv/service_context.h"
#include "wysrv/service_radio.h"
#include "wysrv/service_settings.h"
#include "wysrv/service_store.h"
#include "wysrv/sink_module.h"
#include "wysrv/stream_entries.h"
#include "wysrv/worker_threads.h"

namespace {

constexpr DWORD kStartupSettleMs = 1000;

void CreateGlobalLocks() {
  WYS_GlobalLocks& g = g_GlobalLocks;
  if (g.Created) return;
  for (CRITICAL_SECTION* cs : {&g.ChannelList, &g.AcquiredCountry, &g.ProfileSwitch, &g.Log, &g.Session})
    InitializeCriticalSection(cs);
  EnterCriticalSection(&g.AcquiredCountry);
  std::memset(g.AcquiredCountryCode, 0, sizeof(g.AcquiredCountryCode));
  std::memset(g.ChannelListData, 0, sizeof(g.ChannelListData));
  LeaveCriticalSection(&g.AcquiredCountry);
  g.ProfileSwitching = 0;
  g.Created = true;
}

void DeleteGlobalLocks() {
  WYS_GlobalLocks& g = g_GlobalLocks;
  if (!g.Created) return;
  for (CRITICAL_SECTION* cs : {&g.ChannelList, &g.AcquiredCountry, &g.ProfileSwitch, &g.Log, &g.Session})
    DeleteCriticalSection(cs);
  g.Created = false;
}

BOOL CreateServiceEvents(WYS_ServiceContext* ctx) {
  ctx->IpPageRenewEvent = CreateEventW(nullptr, FALSE, FALSE, u"IPPAGERENEW");
  ctx->TraceLogEvent = CreateEventW(nullptr, FALSE, FALSE, u"WYSTRACELOG");
  ctx->AddressChangeHandle = INVALID_HANDLE_VALUE;
  ctx->AuthenticatedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ctx->Authenticated = 0;
  return ctx->IpPageRenewEvent && ctx->TraceLogEvent && ctx->AuthenticatedEvent;
}

// Everything WYS_Init may have built, released once, in an order that lets nothing run on
// what is freed: opens, worker threads, the binding and the protocol, then the rest.
void StopService() {
  WYS_ServiceContext* ctx = &g_ServiceContext;
  if (ctx->Tag == WYS_CONTEXT_TAG) {
    for (;;) {
      WYS_OpenContext* open = nullptr;
      {
        WysServiceLockGuard guard(ctx);
        if (ctx->OpenCount) open = ctx->Opens[ctx->OpenCount - 1];
      }
      if (!open) break;
      WYS_Close(reinterpret_cast<DWORD_PTR>(open));
    }
    StopWorkerThreads(ctx);
    ReleaseWifiKeys();
    ShutdownSupplicantKit();
    WysForgetDerivedKey();
    ReleaseConnectionManager();
    DeregisterServiceProtocol(ctx);
  }
  ReleaseServiceStore();
  if (g_GlobalLocks.Created) {
    ApiSessionsFreeAll();
    HandlersRelease();
  }
  ServiceRadioRelease();
  WysCcxUninstall();
  LogClose();
  LogSetPoster(nullptr);
  DeleteGlobalLocks();
  FreeServiceContext(ctx);
  UnloadMessageSinkModule();
}

// The parts of connection management that live in modules of their own, installed before
// the worker threads are made.
void InstallCmParts() {
  WysCmParts parts = WysCmPartsInForce();
  WysKitFillCmParts(&parts);
  WysSetCmParts(&parts);
}

}  // namespace

extern "C" KV_EXPORT DWORD_PTR WYS_Init(DWORD_PTR) {
  WriteServiceVersion(g_ServiceModule, u"WYSRV");
  // Status texts travel as service messages to the IP-monitor thread, which logs them.
  LogSetPoster(PostServiceMessage);
  InterlockedExchange(&g_StoreLoaded, 0);
  // A message-sink module named in the service's entry sees every message the worker
  // threads take; the service runs on with the debug output alone when it cannot be used.
  LoadMessageSinkModule();
  InstallCmParts();
  // The parts of connection management that live in modules of their own.
  InstallCredentialCacheParts();
  InstallIpMonitorParts();
  InstallRadioStateParts();

  WYS_ServiceContext* ctx = AllocServiceContext();
  if (!ctx) {
    StopService();
    return 0;
  }
  CreateGlobalLocks();
  ApiSessionsInit();
  if (!ServiceQueuesCreateSemaphores(ctx) || !CreateServiceEvents(ctx)) {
    StopService();
    return 0;
  }
  // The handlers' state (global-credentials override, persistence cancellation, IP state)
  // starts empty.
  HandlersInit(ctx);
  Sleep(kStartupSettleMs);
  if (!LogInit()) OutputDebugStringW(u"WYSRV: Unable to create the shared log\r\n");

  ctx->RadioType = DetectRadioType();
  // The radio operation table of this type; a type this build does not drive answers every
  // radio operation "not supported" and the service runs on.
  if (!ServiceRadioInit(ctx)) OutputDebugStringW(u"WYSRV: The radio type is not driven by this build\r\n");
  PostStatusText(ctx, ctx->RadioType == WYS_RADIO_TYPE_MORAVEL ? u"Radio type: Moravel." : u"Radio type: Talvex.");
  ctx->DesktopPassThrough = DetectDesktopPassThrough();
  // The CCX layer's hooks go into the supplicant kit before the kit opens its port.
  WysCcxInstall();

  if (RegisterServiceProtocol(ctx) != NDIS_STATUS_SUCCESS) {
    OutputDebugStringW(u"WYSRV: Unable to register the NDIS protocol\r\n");
    StopService();
    return 0;
  }
  return reinterpret_cast<DWORD_PTR>(ctx);
}

extern "C" KV_EXPORT BOOL WYS_Deinit(DWORD_PTR) {
  StopService();
  return TRUE;
}
