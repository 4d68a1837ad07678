// The protocol "WYSRV": registration, the adapter choice, opening and closing the binding,
// unbinding, status indications and PnP events.
#include <cstring>
#include <vector>

#include "plat/device.h"
#include "plat/devices.h"
#include "plat/iphlp.h"
#include "plat/power.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/text.h"
#include "plat/time.h"
#include "wyslog/status_text.h"
#include "wysrv/held_records.h"
#include "wysrv/ndis_binding.h"
#include "wysrv/service_context.h"
#include "wysrv/service_settings.h"

namespace {

// Instance-name prefixes of the radios, in the order they are tried.
constexpr const char16_t* kRadioPrefixes[] = {
    u"PCI\\TALVEX", u"PCI\\TALVEXMT", u"PCCARD\\TALVEX",  u"PCCARD\\TALVEXMT",
    u"ZEPHRAD",     u"PCI\\ZEPHRAD",  u"PCCARD\\ZEPHRAD",
};

constexpr const char16_t kCardbusInstanceKey[] = u"Drivers\\PCCARD\\CARDBUS\\INSTANCE";
// A service-key DWORD of this value under an instance name keeps the service off that card.
constexpr DWORD kInstanceNotBound = 4;
// NDIS PnP events that succeed without changing anything: set power .. PnP capabilities.
constexpr DWORD kLastKnownPnPEvent = NetEventPnPCapabilities;

bool StartsWithNoCase(const WCHAR* text, size_t length, const char16_t* prefix) {
  size_t n = wcslen(prefix);
  return length >= n && _wcsnicmp(text, prefix, n) == 0;
}

void ClearAdapterIdentity(WYS_ServiceContext* ctx) {
  lstrcpynW(ctx->AdapterName, WYS_NO_ADAPTER_NAME, WYS_NAME_CHARS);
  ctx->AdapterDescription[0] = 0;
  std::memset(ctx->AdapterAddress, 0, sizeof(ctx->AdapterAddress));
}

// Marks the service as bound to no adapter.
void MarkUnbound(WYS_ServiceContext* ctx) {
  ClearAdapterIdentity(ctx);
  ctx->NoAdapter = 1;
  ctx->AdapterOpened = 0;
  ctx->BindingHandle = nullptr;
}

// Drops the card instance subkey of the other socket, so the card's next insertion takes the
// instance the service was bound to.
void DeleteOtherCardInstance(const WCHAR* instance, size_t length) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCardbusInstanceKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  const WCHAR last = length ? instance[length - 1] : 0;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD chars = 256;
    if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (chars && name[chars - 1] != last) {
      RegDeleteKeyW(key, name);
      break;
    }
  }
  RegCloseKey(key);
}

// Whether the device sits in its cradle with USB networking up, which the service leaves
// to the desktop connection.
bool CradledWithUsbNetworking(WYS_ServiceContext* ctx) {
  if (ctx->PlatformType != WYS_PLATFORM_POCKETPC || ctx->OsVersion != 0x501) return false;
  DWORD cradled = 0;
  if (!ReadMachineDword(u"System\\State\\Hardware", u"Cradled", &cradled) || cradled == 0) return false;
  ULONG size = 0;
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return false;
  std::vector<BYTE> buffer(size);
  auto* list = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data());
  if (GetAdaptersInfo(list, &size) != ERROR_SUCCESS) return false;
  for (PIP_ADAPTER_INFO a = list; a; a = a->Next)
    if (std::strcmp(a->AdapterName, "RNDISFN1") == 0) return true;
  return false;
}

void CloseBinding(WYS_ServiceContext* ctx) {
  NDIS_HANDLE binding = ctx->BindingHandle;
  if (!binding) return;
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  ctx->ClosePending = 1;
  NdisResetEvent(&ctx->CloseDone);
  NdisCloseAdapter(&status, binding);
  if (status != NDIS_STATUS_PENDING) ProtocolCloseAdapterComplete(ctx, status);
}

}  // namespace

WysAdapterMatch MatchAdapterName(const WCHAR* instance, size_t length, const WCHAR* bindTo) {
  if (!instance || length == 0) return WysAdapterMatch::None;
  if (bindTo && *bindTo) {
    size_t n = wcslen(bindTo);
    if (n == length && std::memcmp(bindTo, instance, n * sizeof(WCHAR)) == 0) return WysAdapterMatch::BindTo;
  }
  for (const char16_t* prefix : kRadioPrefixes)
    if (length > wcslen(prefix) && StartsWithNoCase(instance, length, prefix)) return WysAdapterMatch::Prefix;
  return WysAdapterMatch::None;
}

NDIS_STATUS RegisterServiceProtocol(WYS_ServiceContext* ctx) {
  NDIS_PROTOCOL_CHARACTERISTICS pc;
  std::memset(&pc, 0, sizeof(pc));
  pc.MajorNdisVersion = 5;
  pc.MinorNdisVersion = 0;
  pc.OpenAdapterCompleteHandler = ProtocolOpenAdapterComplete;
  pc.CloseAdapterCompleteHandler = ProtocolCloseAdapterComplete;
  pc.SendCompleteHandler = ProtocolSendComplete;
  pc.TransferDataCompleteHandler = ProtocolTransferDataComplete;
  pc.ResetCompleteHandler = ProtocolResetComplete;
  pc.RequestCompleteHandler = ProtocolRequestComplete;
  pc.ReceiveHandler = ProtocolReceive;
  pc.ReceiveCompleteHandler = ProtocolReceiveComplete;
  pc.StatusHandler = ProtocolStatus;
  pc.StatusCompleteHandler = ProtocolStatusComplete;
  pc.BindAdapterHandler = ProtocolBindAdapter;
  pc.UnbindAdapterHandler = ProtocolUnbindAdapter;
  pc.PnPEventHandler = ProtocolPnPEvent;
  NdisInitUnicodeString(&pc.Name, WYS_PROTOCOL_NAME);
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  // NDIS may call the bind handler, which opens the adapter with this handle, before the
  // registration returns: the handle goes straight into the context.
  NdisRegisterProtocol(&status, &ctx->ProtocolHandle, &pc, sizeof(pc));
  if (status != NDIS_STATUS_SUCCESS) ctx->ProtocolHandle = nullptr;
  return status;
}

void DeregisterServiceProtocol(WYS_ServiceContext* ctx) {
  {
    WysServiceLockGuard guard(ctx);
    CloseBinding(ctx);
  }
  // A close NDIS pended ends once the adapter has given back the binding's requests.
  if (ctx->ClosePending) NdisWaitEvent(&ctx->CloseDone, 0);
  if (ctx->ProtocolHandle) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    NdisDeregisterProtocol(&status, ctx->ProtocolHandle);
    ctx->ProtocolHandle = nullptr;
  }
}

VOID ProtocolBindAdapter(PNDIS_STATUS status, NDIS_HANDLE, PNDIS_STRING deviceName, PVOID, PVOID) {
  WYS_ServiceContext* ctx = &g_ServiceContext;
  *status = NDIS_STATUS_RESOURCES;
  if (!deviceName || !deviceName->Buffer) return;
  size_t length = deviceName->Length / sizeof(WCHAR);
  if (length >= WYS_NAME_CHARS) return;  // no radio instance name is that long
  WCHAR instance[WYS_NAME_CHARS] = {};
  std::memcpy(instance, deviceName->Buffer, length * sizeof(WCHAR));

  WysServiceLockGuard guard(ctx);
  if (StartsWithNoCase(instance, length, u"PCCARD\\TALVEX") || StartsWithNoCase(instance, length, u"PCCARD\\ZEPHRAD")) {
    DWORD setting = 0;
    if (ReadMachineDword(WYS_KEY_SERVICE, instance, &setting) && setting == kInstanceNotBound) return;
    if (CradledWithUsbNetworking(ctx) && !ctx->DesktopPassThrough) return;
  }
  if (!ctx->NoAdapter) return;  // one adapter at a time

  WCHAR bindTo[WYS_NAME_CHARS] = {};
  ReadBindTo(bindTo, WYS_NAME_CHARS);
  WysAdapterMatch match = MatchAdapterName(instance, length, bindTo);
  if (match == WysAdapterMatch::None) return;

  lstrcpynW(ctx->AdapterName, instance, WYS_NAME_CHARS);
  ctx->AdapterOpened = 1;
  NDIS_MEDIUM media[1] = {NdisMedium802_3};
  NDIS_STATUS open = NDIS_STATUS_FAILURE, openError = NDIS_STATUS_SUCCESS;
  NDIS_STRING name;
  NdisInitUnicodeString(&name, instance);
  NDIS_HANDLE binding = nullptr;
  NdisOpenAdapter(&open, &openError, &binding, &ctx->MediumIndex, media, 1, ctx->ProtocolHandle, ctx, &name, 0,
                  nullptr);
  ctx->BindingHandle = open == NDIS_STATUS_SUCCESS || open == NDIS_STATUS_PENDING ? binding : nullptr;
  if (open != NDIS_STATUS_PENDING) ProtocolOpenAdapterComplete(ctx, open, openError);
  *status = open == NDIS_STATUS_PENDING ? NDIS_STATUS_SUCCESS : open;
  if (open == NDIS_STATUS_SUCCESS && ctx->NoAdapter) *status = NDIS_STATUS_UNSUPPORTED_MEDIA;

  if (open == NDIS_STATUS_SUCCESS && match == WysAdapterMatch::Prefix &&
      StartsWithNoCase(instance, length, u"PCCARD\\"))
    DeleteOtherCardInstance(instance, length);
  if (ctx->OsVersion == 0) DetectPlatform(&ctx->OsVersion, &ctx->PlatformType);
}

VOID ProtocolOpenAdapterComplete(NDIS_HANDLE context, NDIS_STATUS status, NDIS_STATUS) {
  auto* ctx = static_cast<WYS_ServiceContext*>(context);
  WysServiceLockGuard guard(ctx);
  if (ctx->UnattendedMode) {
    OutputDebugStringW(u"Release Unattended mode\r\n");
    PowerPolicyNotify(PPN_UNATTENDEDMODE, FALSE);
    ctx->UnattendedMode = 0;
  }
  if (status != NDIS_STATUS_SUCCESS) {
    MarkUnbound(ctx);
    ctx->OpenFailed = 1;
    return;
  }
  ctx->OpenFailed = 0;
  ctx->NoAdapter = 0;
  ctx->AdapterOpened = 1;
  ReturnQueuedFrames(ctx, nullptr);
  for (DWORD i = 0; i < ctx->OpenCount; ++i) ReturnQueuedFrames(ctx, ctx->Opens[i]);

  // Only a wireless (or unspecified) medium is kept; an adapter that does not answer the
  // query leaves its medium unspecified.
  DWORD medium = NdisPhysicalMediumUnspecified;
  IssueNdisRequest(ctx, nullptr, NdisRequestQueryInformation, OID_GEN_PHYSICAL_MEDIUM, &medium, sizeof(medium));
  if (medium != NdisPhysicalMediumWirelessLan && medium != NdisPhysicalMediumUnspecified) {
    ctx->Rebind = 0;
    CloseBinding(ctx);
    MarkUnbound(ctx);
    return;
  }
  // The address goes into the status frames announcing the binding.
  BYTE address[6] = {};
  if (IssueNdisRequest(ctx, nullptr, NdisRequestQueryInformation, OID_802_3_CURRENT_ADDRESS, address,
                       sizeof(address)) == NDIS_STATUS_SUCCESS)
    std::memcpy(ctx->AdapterAddress, address, sizeof(address));
  if (ctx->NoAdapter || !ctx->BindingHandle) return;  // unbound while we asked
  if (ClientOpenCount(ctx) > 0) {
    if (InterlockedCompareExchange(&g_PowerOn, 0, 0)) InjectStatusFrame(ctx, WYS_STATUS_POWERUP, ctx->AdapterAddress);
    InjectStatusFrame(ctx, WYS_STATUS_BIND, ctx->AdapterAddress);
  }
  FlushServiceQueue(ctx, WYS_QUEUE_CM);
  PostStatusText(ctx, u"Binding Adapter");
  ctx->TcpipBound = 0;
  PostServiceMessage(ctx, WYS_QUEUE_CM, WYS_EVENT_BIND, 0, nullptr);
}

VOID ProtocolCloseAdapterComplete(NDIS_HANDLE context, NDIS_STATUS status) {
  auto* ctx = static_cast<WYS_ServiceContext*>(context);
  NDIS_HANDLE unbind = nullptr;
  {
    WysServiceLockGuard guard(ctx);
    ctx->OpenFailed = 0;
    ctx->BindingHandle = nullptr;
    unbind = ctx->UnbindContext;
    ctx->UnbindContext = nullptr;
    ctx->ClosePending = 0;
  }
  if (unbind) NdisCompleteUnbindAdapter(unbind, status);
  NdisSetEvent(&ctx->CloseDone);
}

VOID ProtocolUnbindAdapter(PNDIS_STATUS status, NDIS_HANDLE context, NDIS_HANDLE unbindContext) {
  auto* ctx = static_cast<WYS_ServiceContext*>(context);
  WysServiceLockGuard guard(ctx);
  DWORD powerFlags = 0;
  if (GetSystemPowerState(nullptr, 0, &powerFlags) == ERROR_SUCCESS && !(powerFlags & POWER_STATE_ON) &&
      !ctx->UnattendedMode) {
    OutputDebugStringW(u"Request UnattendedMode\r\n");
    ctx->UnattendedMode = 1;
    PowerPolicyNotify(PPN_UNATTENDEDMODE, TRUE);
  }
  PostStatusText(ctx, u"UnBinding Adapter");
  ctx->Resetting = 0;
  ctx->NoAdapter = 1;
  ctx->MediaConnected = 0;

  ReturnQueuedFrames(ctx, nullptr);
  for (DWORD i = 0; i < ctx->OpenCount; ++i) {
    WYS_OpenContext* open = ctx->Opens[i];
    ReturnQueuedFrames(ctx, open);
    while (PSHIM_SERVER_RECORD read = TakePendedRecord(&open->PendedReads))
      CompleteRecord(ctx, read, WYS_ERROR_ADAPTER_NOT_AVAILABLE, 0);
  }
  if (ClientOpenCount(ctx) > 0) InjectStatusFrame(ctx, WYS_STATUS_UNBIND, ctx->AdapterAddress);
  ClearAdapterIdentity(ctx);

  NDIS_HANDLE binding = ctx->BindingHandle;
  *status = NDIS_STATUS_SUCCESS;
  if (binding) {
    NDIS_STATUS close = NDIS_STATUS_SUCCESS;
    ctx->UnbindContext = unbindContext;
    ctx->ClosePending = 1;
    NdisResetEvent(&ctx->CloseDone);
    NdisCloseAdapter(&close, binding);
    if (close == NDIS_STATUS_PENDING) {
      *status = NDIS_STATUS_PENDING;  // the close completion reports the unbind complete
    } else {
      ctx->UnbindContext = nullptr;  // answered by this handler's own status
      ProtocolCloseAdapterComplete(ctx, close);
      *status = close;
    }
  }
  ctx->Rebind = 1;
  FlushServiceQueue(ctx, WYS_QUEUE_CM);
  ctx->AdapterOpened = 0;
  ctx->Bound = 0;
  PostServiceMessage(ctx, WYS_QUEUE_CM, WYS_EVENT_UNBIND, 0, nullptr);
}

namespace {

// The profile-switch flag as a media connect indicated now sees it, and the SSID writes
// counted by then (*writes). The SSID write holds the lock across its request to the
// adapter, and a radio may indicate the link from the thread that must also take the answer
// to that request: waiting for the lock then would hold both until the request timed out. A
// connect indicated during the write belongs to the new network (the write clears the flag
// when it is done, and counted itself before), so it does not wait for the write.
DWORD ProfileSwitchingForConnect(DWORD* writes) {
  WYS_GlobalLocks& g = g_GlobalLocks;
  for (;;) {
    if (TryEnterCriticalSection(&g.ProfileSwitch)) {
      const DWORD switching = g.ProfileSwitching;
      *writes = WysSsidWrites();
      LeaveCriticalSection(&g.ProfileSwitch);
      return switching;
    }
    if (InterlockedCompareExchange(&g.SsidWriting, 0, 0) != 0) {
      *writes = WysSsidWrites();
      return 0;
    }
    Sleep(0);  // another holder only writes the flag
  }
}

// A media event for the connection manager, with the SSID writes counted when the link
// changed as its data.
void PostMediaEvent(WYS_ServiceContext* ctx, DWORD code, DWORD writes) {
  PostServiceMessage(ctx, WYS_QUEUE_CM, code, sizeof(writes), &writes);
}

}  // namespace

VOID ProtocolStatus(NDIS_HANDLE context, NDIS_STATUS status, PVOID, UINT) {
  auto* ctx = static_cast<WYS_ServiceContext*>(context);
  WysServiceLockGuard guard(ctx);
  switch (status) {
    case NDIS_STATUS_RESET_START:
      ctx->Resetting = 1;
      break;
    case NDIS_STATUS_RESET_END:
      ctx->Resetting = 0;
      PostMediaEvent(ctx, WYS_EVENT_MEDIA_DISCONNECT, WysSsidWrites());
      break;
    case NDIS_STATUS_MEDIA_CONNECT: {
      ctx->DisconnectLatch = 0;
      // The profile-switch lock is a leaf below the service lock in every other path; leave
      // the service lock while it is held here.
      const DWORD depth = ServiceLockReleaseAll(ctx);
      DWORD writes = 0;
      const DWORD switching = ProfileSwitchingForConnect(&writes);
      ServiceLockRestore(ctx, depth);
      if (!switching) PostMediaEvent(ctx, WYS_EVENT_MEDIA_CONNECT, writes);
      InterlockedExchange(&g_MediaIndicator, 1);
      break;
    }
    case NDIS_STATUS_MEDIA_DISCONNECT:
      if (!ctx->DisconnectLatch) {
        PostMediaEvent(ctx, WYS_EVENT_MEDIA_DISCONNECT, WysSsidWrites());
        ctx->Authenticated = 0;
        if (ctx->AuthenticatedEvent) ResetEvent(ctx->AuthenticatedEvent);
        InterlockedExchange(&g_MediaIndicator, 0);
      }
      ctx->DisconnectLatch = 1;
      break;
    default:
      break;
  }
}

VOID ProtocolStatusComplete(NDIS_HANDLE) {}

VOID ProtocolReceiveComplete(NDIS_HANDLE) {}

VOID ProtocolTransferDataComplete(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS, UINT) {}

NDIS_STATUS ProtocolPnPEvent(NDIS_HANDLE, PNET_PNP_EVENT event) {
  if (event && DWORD(event->NetEvent) <= kLastKnownPnPEvent) return NDIS_STATUS_SUCCESS;
  return NDIS_STATUS_NOT_SUPPORTED;
}
