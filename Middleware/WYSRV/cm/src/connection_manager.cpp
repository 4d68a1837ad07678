// The connection-manager thread: start-up, the event loop and what each event does.
#include "wysrv/connection_manager.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "cm/pss_client.h"
#include "cm_internal.h"
#include "kvcrypto/wipe.h"
#include "plat/device.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "plat/wformat.h"
#include "wys/guid_text.h"
#include "wyslog/status_text.h"
#include "wysrv/apply_profile.h"
#include "wysrv/cm_parts.h"
#include "wysrv/ip_address.h"
#include "wysrv/profile_selection.h"
#include "wysrv/service_context.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_radio.h"
#include "wysrv/service_store.h"
#include "wysrv/worker_threads.h"

namespace {

using wyscm::FindProfile;
using wyscm::Parts;
using wyscm::ProfileCopy;
using wyscm::SetCancelledFlag;
using wyscm::StopKitAuth;
using wyscm::Wifi;

constexpr WCHAR kServiceKey[] = u"Software\\Ordane Technologies, Inc.\\WYSRV";
// The PAC store service's entry (the services host loads "PSS1:" from it).
constexpr WCHAR kPacStoreServiceKey[] = u"Services\\PacVault";

ConnectionManagerState g_cm{};

// A DWORD of the service's key; FALSE when the key or the value cannot be read as one.
BOOL ReadServiceDword(LPCWSTR name, DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
  DWORD type = 0, data = 0, size = sizeof(data);
  const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(data)) return FALSE;
  *value = data;
  return TRUE;
}

// The GUID text at the start of an event's data (80 bytes), terminated.
void GuidOf(const BYTE* data, DWORD length, WCHAR out[WYS_GUID_TEXT_LEN]) {
  std::memset(out, 0, WYS_GUID_TEXT_LEN * sizeof(WCHAR));
  if (length >= WYS_GUID_TEXT_LEN * sizeof(WCHAR)) std::memcpy(out, data, WYS_GUID_TEXT_LEN * sizeof(WCHAR));
  out[WYS_GUID_TEXT_LEN - 1] = 0;
}

DWORD WordOf(const BYTE* data, DWORD length) {
  DWORD value = 0;
  if (length >= sizeof(value)) std::memcpy(&value, data, sizeof(value));
  return value;
}

// Whether a media connect or disconnect tells of a link that the manager's latest SSID write
// has replaced: the NDIS side posted it under an earlier count of writes (an event without
// the count is taken as current). Such an event was queued behind the event whose handling
// wrote the SSID, so it reached the manager only after the write.
bool OfReplacedLink(const BYTE* data, DWORD length) {
  return length >= sizeof(DWORD) && WordOf(data, length) != WysSsidWrites();
}

// TRUE when the device has the PAC store service installed (its services entry).
bool PacStoreInstalled() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPacStoreServiceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Step 12: the PAC-store client, while it answers "not ready", at most 40 times. A device
// without the PAC store service installed gets the first attempt only: there is no store
// that could come up later.
void OpenPacStore(WYS_ServiceContext* ctx) {
  DWORD result = PssOpenStore();
  if (result == PS_NOT_READY && !PacStoreInstalled()) return;
  for (DWORD attempt = 1; attempt < WYS_PAC_STORE_TRIES && result == PS_NOT_READY; ++attempt) {
    if (!WorkerPause(ctx, WYS_STARTUP_RETRY_MS)) return;
    result = PssOpenStore();
  }
  if (result != PS_NO_ERROR && result != PS_NOT_READY)
    PostStatusTextF(ctx, u"Failed to init PAC Store, dwError=%d.", int(result));
}

// Step 13: the supplicant kit, at most 10 attempts; the manager runs on without it.
void StartKit(WYS_ServiceContext* ctx) {
  auto start = Parts().StartSupplicantKit;
  if (!start) return;
  int result = -1;
  for (DWORD attempt = 0; attempt < WYS_KIT_START_TRIES; ++attempt) {
    result = start(ctx);
    if (result == 0) return;
    if (!WorkerPause(ctx, WYS_STARTUP_RETRY_MS)) return;
  }
  PostStatusTextF(ctx, u"Failed to init Aegis, ret=%d.", result);
}

void StartUp(WYS_ServiceContext* ctx) {
  ConnectionManagerState& cm = g_cm;
  std::memset(&cm, 0, sizeof(cm));
  // 1, 2: the scan buffer; the radio's country list is read again at the next bind.
  AllocScanBuffer();
  if (wys::RadioRegulatoryState* regulatory = ServiceRegulatory()) regulatory->ResetCountryList();
  // 3 to 5: no parked request, no retries, the settings.
  cm.AuthenticationTimeout = ReadAuthenticationTimeout();
  cm.MissingPMKDetectEnabled = ReadMissingPmkDetect();
  // 6: the manager's own "WYS1:"; without it profiles are chosen but the radio is not
  // configured.
  cm.LoopbackOpen = ServiceRadioOpenLoopback();
  if (!cm.LoopbackOpen) OutputDebugStringW(u"WYSRV: No loop-back handle\r\n");
  // 7: the certificate files of a cold boot.
  if (auto bootstrap = Parts().CertificateBootstrap) bootstrap(ctx);
  // 8, 9: flags and timers.
  ctx->CredentialsBeforeMedia = 0;
  ResetRoaming();
  cm.ProfileChanged = TRUE;
  CmTimersInit(ctx);
  // 10, 11: the profile store opens the API's profile calls; the idle profile.
  LoadServiceStore(ctx);
  if (wys::ProfileStore* store = ServiceProfileStore()) store->CreateIdleProfile();
  // 12 to 14: the PAC-store client, the kit and its error-log sink.
  OpenPacStore(ctx);
  StartKit(ctx);
  if (cm.MissingPMKDetectEnabled)
    if (auto install = Parts().InstallKitLogSink) {
      install(ctx);
      cm.KitLogSinkInstalled = TRUE;
    }
}

void ShutDown(WYS_ServiceContext* ctx) {
  if (g_cm.KitLogSinkInstalled)
    if (auto remove = Parts().RemoveKitLogSink) remove(ctx);
  g_cm.KitLogSinkInstalled = FALSE;
  CmTimersRelease();
  FreeScanBuffer();
  ServiceRadioCloseLoopback();
  g_cm.LoopbackOpen = FALSE;
}

}  // namespace

namespace wyscm {

const WysCmParts& Parts() { return WysCmPartsInForce(); }

void Wifi(DWORD value) {
  if (auto set = Parts().WirelessMgrSetWiFi) set(value);
}

void StopKitAuth(WYS_ServiceContext* ctx) {
  if (auto stop = Parts().StopKitAuth) stop(ctx);
}

// Copies the listed profile with the GUID text; FALSE when none is listed.
bool FindProfile(const WCHAR* guid, WYS_Profile* out) {
  wys::ProfileStore* store = ServiceProfileStore();
  return store && store->CopyProfileByGuid(guid, out);
}

// Clears or sets the listed profile's cancelled flag (never stored).
void SetCancelledFlag(const WCHAR* guid, bool on) {
  wys::ProfileStore* store = ServiceProfileStore();
  if (!store) return;
  std::lock_guard<std::recursive_mutex> lock(store->ListLock());
  if (WYS_Profile* listed = store->FindProfileByGuid(guid)) {
    if (on)
      store->SetProfileCancelledFlag(listed);
    else
      store->ClearProfileCancelledFlag(listed);
  }
}

}  // namespace wyscm

ConnectionManagerState& CmState() { return g_cm; }

void SetConnectionState(WYS_ServiceContext* ctx, DWORD state) {
  const DWORD old = ctx->CmState;
  ctx->CmState = state;
  if (old == state) return;
  char line[64];  // the debug log's narrow text, formatted as such
  std::snprintf(line, sizeof line, "WYSRV: Connection state %u -> %u\r\n", unsigned(old), unsigned(state));
  OutputDebugStringA(line);
}

DWORD ReadAuthenticationTimeout() {
  DWORD value = 0;
  if (!ReadServiceDword(u"AuthenticationTimeout", &value)) return WYS_AUTH_TIMEOUT_DEFAULT_MS;
  if (value < WYS_AUTH_TIMEOUT_MIN_MS) return WYS_AUTH_TIMEOUT_MIN_MS;
  if (value > WYS_AUTH_TIMEOUT_MAX_MS) return WYS_AUTH_TIMEOUT_MAX_MS;
  return value;
}

DWORD ReadMissingPmkDetect() {
  DWORD value = 0;
  return ReadServiceDword(u"MissingPMKDetectEnabled", &value) && value > 0 ? 1 : 0;
}

DWORD ConnectionManagerLoop(WYS_ServiceContext* ctx) {
  StartUp(ctx);
  WYS_ServiceQueue* queue = ServiceQueueOf(ctx, WYS_QUEUE_CM);
  HANDLE waits[2] = {ctx->StopEvent, queue->Semaphore};
  DWORD result = 0;
  for (;;) {
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0) {
      result = 1;
      break;
    }
    if (w != WAIT_OBJECT_0 + 1) {
      // A failed wait is recorded and the loop goes on, unless the stop event itself can no
      // longer be waited for (then nothing could end the loop).
      OutputDebugStringW(u"WYSRV: The connection manager's wait failed\r\n");
      const DWORD stop = WaitForSingleObject(ctx->StopEvent, 0);
      if (stop == WAIT_TIMEOUT) continue;
      result = stop == WAIT_OBJECT_0 ? 1 : 0;
      break;
    }
    WYS_ServiceMessage* m = TakeServiceMessage(ctx, WYS_QUEUE_CM);
    if (!m) continue;
    // The data is copied out and the buffer given back before the event is acted on.
    const DWORD code = m->Code;
    const DWORD length = m->Length <= WYS_MESSAGE_DATA_SIZE ? m->Length : WYS_MESSAGE_DATA_SIZE;
    BYTE data[WYS_MESSAGE_DATA_SIZE];
    std::memcpy(data, m->Data, length);
    ReturnServiceMessage(ctx, WYS_QUEUE_CM, m);
    ConnectionManagerHandleEvent(ctx, code, data, length);
    // The sink sees the event once it was acted on.
    WysHandToSink(WYS_QUEUE_CM, code, data, length);
    // Events carry credentials: the copy is cleared once handled.
    kvcrypto::SecureWipe(data, length);
  }
  ShutDown(ctx);
  return result;
}

void ReleaseConnectionManager() {
  CmTimersRelease();
  ResetRoaming();
  FreeScanBuffer();
}

void ConnectionManagerHandleEvent(WYS_ServiceContext* ctx, DWORD code, const BYTE* data, DWORD length) {
  ConnectionManagerState& cm = g_cm;
  const WysCmParts& parts = Parts();
  switch (code) {
    case WYS_EVENT_BIND:
      SetProfileSwitching(TRUE);
      ctx->Bound = 1;
      OnBind(ctx);
      Wifi(WYS_WIFI_ON);
      break;
    case WYS_EVENT_UNBIND:
      SetConnectionState(ctx, STATE_WAITING_FOR_BIND);
      CancelPmkTimer(ctx);
      cm.PmkReconnectPending = FALSE;
      CancelIpTimer(ctx);
      CancelConnectTimer(ctx);
      CancelAuthTimer(ctx);
      Wifi(WYS_WIFI_ON);
      StopKitAuth(ctx);
      if (parts.IsNetworkPolicyActive && parts.IsNetworkPolicyActive())
        PostServiceMessage(ctx, WYS_QUEUE_CCM, CCM_EVENT_DISABLE, 0, nullptr);
      if (parts.CloseKitPort) parts.CloseKitPort(ctx);
      break;
    case WYS_EVENT_MEDIA_CONNECT: {
      // The network the last SSID write left came up again (a radio joining again after a
      // deauthentication, say). A parked request runs, as at any media connect; but this is
      // not the association of the new SSID: taking it for that would end the wait for it
      // early and let the disconnect the write causes choose the profile again.
      if (OfReplacedLink(data, length)) {
        if (!RunParkedConnect(ctx, FALSE))
          OutputDebugStringW(u"WYSRV: A media connect from before the last SSID write is ignored\r\n");
        break;
      }
      const wys::RadioRegulatoryState* regulatory = ServiceRegulatory();
      if (regulatory && !regulatory->HasAcquiredCountry()) ServiceRadioAcquireCountry(ctx, TRUE);
      PostStatusText(ctx, u"Associated.");
      CancelConnectTimer(ctx);
      OnMediaConnect(ctx);
      Wifi(WYS_WIFI_ASSOCIATED);
      break;
    }
    case WYS_EVENT_MEDIA_DISCONNECT:
      PostStatusText(ctx, u"Disconnected.");
      if (OfReplacedLink(data, length) && cm.SsidSet) {
        // The link the last SSID write replaced went down: not the disconnect that the write
        // causes, which the SSID-set flag waits for, and the write has made the choice.
        ctx->MediaConnected = 0;
      } else {
        OnMediaDisconnect(ctx, cm.MicCountermeasures, 0);
      }
      Wifi(WYS_WIFI_DISCONNECTED);
      if (parts.BindTcpip) parts.BindTcpip(ctx, FALSE);
      break;
    case WYS_EVENT_AUTH:
      OnAuthenticated(ctx);
      cm.RetryCount = 0;
      ctx->Authenticated = 1;
      if (ctx->AuthenticatedEvent) SetEvent(ctx->AuthenticatedEvent);
      Wifi(WYS_WIFI_CONNECTED);
      break;
    case WYS_EVENT_GOT_CREDENTIALS:
      if (length >= sizeof(WYS_Credentials)) {
        WYS_Credentials credentials;
        std::memcpy(&credentials, data, sizeof(credentials));
        OnGotCredentials(ctx, credentials);
        kvcrypto::SecureWipe(&credentials, sizeof(credentials));
      }
      break;
    case WYS_EVENT_NOT_AUTH:
      OnNotAuthenticated(ctx, WordOf(data, length));
      break;
    case WYS_EVENT_CM_CONNECT: {
      WYS_ConnectRequest request{};
      GuidOf(data, length, request.pszProfileID);
      OnConnectRequest(ctx, request);
      break;
    }
    case WYS_EVENT_CM_DISCONNECT_PROFILE: {
      WCHAR guid[WYS_GUID_TEXT_LEN];
      GuidOf(data, length, guid);
      DisconnectProfile(ctx, guid);
      break;
    }
    case WYS_EVENT_CANCEL: {
      WCHAR guid[WYS_GUID_TEXT_LEN];
      GuidOf(data, length, guid);
      cm.Reauthenticating = FALSE;
      SetCancelledFlag(guid, true);
      break;
    }
    case WYS_EVENT_CM_DISCONNECT_CURRENTPROFILE:
      DisconnectCurrentProfile();
      break;
    case WYS_EVENT_CM_SET_OPTIONS: {
      const BOOL wasOn = cm.IpManagementApplied;
      const BOOL disassociated = parts.ApplyOptions ? parts.ApplyOptions(ctx, FALSE, FALSE) : FALSE;
      BOOL nowOn = FALSE;
      if (wys::ProfileStore* store = ServiceProfileStore()) {
        WYS_Options options;
        store->Options().GetOptions(&options);
        nowOn = options.bIPManagement ? TRUE : FALSE;
        kvcrypto::SecureWipe(&options, sizeof(options));
      }
      cm.IpManagementApplied = nowOn;
      if (!disassociated && nowOn && !wasOn)
        PostServiceMessage(ctx, WYS_QUEUE_CM, WYS_EVENT_CM_START_IP_MANAGEMENT, 0, nullptr);
      break;
    }
    case WYS_EVENT_CM_START_IP_MANAGEMENT:
      if (parts.StartIpManagement) parts.StartIpManagement(ctx);
      break;
    case WYS_EVENT_CM_DISCONNECT: {
      const DWORD reason = WordOf(data, length);
      if (reason == WYS_DISCONNECT_PMK_RETRY) {
        OnPmkRetryDue(ctx);
        break;
      }
      PostStatusText(ctx,
                     reason == WYS_DISCONNECT_CONNECT_TIMEOUT ? u"Connection Timeout." : u"Authentication Timeout.");
      OnMediaDisconnect(ctx, cm.MicCountermeasures, reason);
      Wifi(WYS_WIFI_DISCONNECTED);
      break;
    }
    case WYS_EVENT_CM_END_MIC_COUNTERMEASURES:
      OnMicCountermeasuresEnd(ctx);
      break;
    case WYS_EVENT_CRED_CALLBACK_REQ:
      if (parts.DispatchCredentialRequest) parts.DispatchCredentialRequest(ctx, data, length);
      break;
    case WYS_EVENT_DEFERRED_CRED_REQ:
      OnDeferredCredRequest(ctx, WordOf(data, length));
      break;
    case WYS_EVENT_AUTH_STARTING:
      OnAuthStarting(ctx);
      break;
    case WYS_EVENT_CM_DISCONNECT_INVALIDATE_SESSION:
      DisconnectCurrentProfile();
      StopKitAuth(ctx);
      break;
    default:  // 5, 6, 8, 11 are never posted; 14 and 15 change nothing; others are not events
      break;
  }
}
