// The supplicant kit's start, the service's kit port, the port's states and statuses as
// service events, and starting and stopping authentication.
#include "wysrv/kit_glue.h"

#include <cstring>
#include <mutex>

#include "kit_debug.h"
#include "plat/codepage.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "wyslog/status_text.h"
#include "wysrv/cm_parts.h"
#include "wysrv/connection_manager.h"
#include "wysrv/ip_address.h"
#include "wysrv/kit_names.h"
#include "wysrv/kit_psk.h"
#include "wysrv/kit_requests.h"
#include "wysrv/service_context.h"
#include "wysrv/service_queues.h"
#include "wysrv/worker_threads.h"

namespace {

KitPort g_port{};
// Guards the port's status words: the status callback stores a status and counts it, the
// state callback computes its reason from the status stored last, StartKitAuth clears them.
// Taken by kit threads and the connection-manager thread; nothing is called while it is held
// but posting to the service queues.
std::mutex g_statusLock;

DWORD CmStateOf(WYS_ServiceContext* ctx) { return __atomic_load_n(&ctx->CmState, __ATOMIC_RELAXED); }

void PostNotAuth(WYS_ServiceContext* ctx, DWORD reason) {
  if (ctx) PostServiceMessage(ctx, WYS_QUEUE_CM, WYS_EVENT_NOT_AUTH, sizeof(reason), &reason);
}

// Under g_statusLock: the failure posted for the current authentication (reason 1 or 2; 0:
// none) and whether the connection manager has told it.
DWORD g_failure = 0;
bool g_failureTold = false;

bool IsFailure(DWORD reason) {
  return reason == CM_NOT_AUTH_INVALID_CREDENTIALS || reason == CM_NOT_AUTH_OTHER_REASON;
}

// Under g_statusLock: posts the reason unless it is a failure of an authentication that
// already posted one.
void PostReasonOnce(WYS_ServiceContext* ctx, DWORD reason) {
  if (IsFailure(reason)) {
    if (g_failure) {
      KitDebug(u"WYSRV: The failure of this authentication was posted already\r\n");
      return;
    }
    g_failure = reason;
    g_failureTold = false;
  }
  PostNotAuth(ctx, reason);
}

void ForgetFailure() {
  g_failure = 0;
  g_failureTold = false;
}

// ASCII letters compared without regard to case; other bytes as they are.
bool SameNameNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// Waits for the adapter in the kit's list: TRUE when it is listed. A kit that is not running,
// or whose protocol driver does not run, can never list it: no wait then, so a bind is not
// held up for an adapter that cannot come. The service's stop ends the wait at once (its
// worker threads are waited for, and on a virtual clock nothing else would end it).
bool WaitForKitAdapter(WYS_ServiceContext* ctx, const char* wanted) {
  const DWORD start = GetTickCount();
  char previous[AC_ADAPTER_NAME_MAX] = "";
  char name[AC_ADAPTER_NAME_MAX];
  while (GetTickCount() - start < WYS_KIT_ADAPTER_WAIT_MS) {
    const int r = acGetNextAdapter(previous, name, sizeof(name));
    if (r == AC_OK) {
      name[sizeof(name) - 1] = 0;
      if (SameNameNoCase(name, wanted)) return true;
      std::memcpy(previous, name, sizeof(previous));
      continue;
    }
    if (r == AC_ERR_NOT_INITIALIZED || r == AC_ERR_NOT_SUPPORTED) return false;
    // The end of the list, or a kit that cannot answer now: walk again from the first entry
    // after a pause, so the wait never spins.
    previous[0] = 0;
    if (!ctx->StopEvent) {
      Sleep(WYS_KIT_ADAPTER_POLL_MS);
    } else if (!WorkerPause(ctx, WYS_KIT_ADAPTER_POLL_MS)) {
      return false;
    }
  }
  return false;
}

bool Stopping(const WYS_ServiceContext* ctx) {
  return ctx->StopEvent && WaitForSingleObject(ctx->StopEvent, 0) == WAIT_OBJECT_0;
}

}  // namespace

KitPort* GetKitPort(WYS_ServiceContext*) { return &g_port; }

void ResetKitPort() {
  std::lock_guard<std::mutex> lock(g_statusLock);
  std::memset(&g_port, 0, sizeof(g_port));
  ForgetFailure();
}

void KitNoteFailurePosted(DWORD reason) {
  std::lock_guard<std::mutex> lock(g_statusLock);
  if (!IsFailure(reason) || g_failure) return;
  g_failure = reason;
  g_failureTold = false;
}

DWORD TakeKitFailure(WYS_ServiceContext*, BOOL settle) {
  // The callbacks the settling runs take the status lock: it is not held meanwhile.
  if (settle && g_port.PortHandle != 0) {
    const int r = acPortSettle(g_port.PortHandle, WYS_KIT_SETTLE_MS);
    if (r != AC_OK) KitDebug(u"WYSRV: The kit port did not settle (%d)\r\n", r);
  }
  std::lock_guard<std::mutex> lock(g_statusLock);
  if (!g_failure) return 0;
  if (g_failureTold) return WYS_KIT_FAILURE_TOLD;
  g_failureTold = true;
  return g_failure;
}

int StartSupplicantKit() {
  ResetKitPort();
  AC_INIT_BLOCK init{};
  init.context = nullptr;
  init.eventCallback = AegisEventCallback;
  init.network = acNdisNetworkLayer();
  int result = acInitialize(&init) == AC_OK ? 0 : -1;
  if (result == 0) {
    AC_VERSION version{};
    if (acGetVersion(&version) != AC_OK || version.major < WYS_KIT_MIN_MAJOR || version.minor < WYS_KIT_MIN_MINOR) {
      KitDebug(u"WYSRV: Supplicant kit version %u.%u refused\r\n", version.major, version.minor);
      result = -1;
    }
  }
  if (result == 0) {
    AC_NETWORK_INFO info{};
    acGetNetworkInfo(&info);
    for (auto enable : {acEnable8021x, acEnableRsn, acEnableEapMd5, acEnableEapGtc, acEnableEapTls, acEnableLeap,
                        acEnableEapTtls, acEnableEapPeap, acEnableEapMschapv2, acEnableEapFast, acCcxEnable})
      enable();
  }
  if (result != 0) acShutdown();
  InitPendingRequest();
  return result;
}

void ShutdownSupplicantKit() {
  if (g_port.PortHandle != 0) acClosePort(&g_port.PortHandle);
  ClearPendingRequest();
  acShutdown();
  ResetKitPort();
}

int OpenKitPort(WYS_ServiceContext* ctx) {
  if (!ctx) return -1;
  if (g_port.PortHandle != 0) {
    CancelIpTimer(ctx);
    CancelConnectTimer(ctx);
    CancelAuthTimer(ctx);
    StopKitAuth(ctx);
    CloseKitPort(ctx);
  }
  g_port.Context = ctx;
  // A name whose UTF-8 form does not fit the kit's 64 bytes can never be listed.
  char adapter[AC_ADAPTER_NAME_MAX];
  if (WideCharToMultiByte(CP_UTF8, 0, ctx->AdapterName, -1, adapter, sizeof(adapter), nullptr, nullptr) <= 0) {
    KitDebug(u"WYSRV: The adapter's name does not fit the kit's list\r\n");
    return -1;
  }
  if (!WaitForKitAdapter(ctx, adapter)) {
    if (!Stopping(ctx)) KitDebug(u"WYSRV: The kit does not list the adapter\r\n");
    return -1;
  }
  AC_PORT_PARAMS params{&g_port, AegisPortCallback, AegisTokenCallback};
  const int r = acOpenPort(&g_port.PortHandle, adapter, &params);
  if (r != AC_OK) {
    KitDebug(u"WYSRV: acOpenPort failed (%d)\r\n", r);
    g_port.PortHandle = 0;
    return -1;
  }
  const uint32_t options = WYS_KIT_CCX_OPTIONS;
  acCcxSetOptions(g_port.PortHandle, &options);
  acCcxSetPortEnable(g_port.PortHandle, 1);
  return 0;
}

int CloseKitPort(WYS_ServiceContext* ctx) {
  if (!ctx) return -1;
  if (g_port.PortHandle != 0) acClosePort(&g_port.PortHandle);
  g_port.PortHandle = 0;
  ClearPendingRequest();
  return 0;
}

int StopKitAuth(WYS_ServiceContext* ctx) {
  if (!ctx || g_port.PortHandle == 0) return -1;
  acPortStopAuth(g_port.PortHandle);
  ClearPendingRequest();
  return 0;
}

int StartKitAuth(WYS_ServiceContext*, const WYS_Profile* profile) {
  if (g_port.PortHandle == 0 || !profile) return -1;
  {
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_port.LastStatus = 0;
    g_port.FirstMessageCount = 0;
    g_port.Provisioning = 0;
    g_port.PacSaved = 0;
    ForgetFailure();
  }
  int r = 0;
  if (profile->dwAuthentication != WYS_AUTH_NONE) {
    AC_8021X_PARAMS timing{};
    r = acGet8021xDefaults(&timing);
    if (r == AC_OK) {
      timing.sendStart = 1;
      r = acPortSet8021xParams(g_port.PortHandle, &timing);
    }
  } else if (profile->dwEncryption == WYS_ENCRYPTION_TKIP || profile->dwEncryption == WYS_ENCRYPTION_AES) {
    r = SetKitPsk(g_port.PortHandle, profile);
  } else {
    return 0;  // open and WEP networks run without the kit
  }
  if (r == 0) r = acPortStartAuth(g_port.PortHandle);
  return r;
}

// ---- Callbacks ----------------------------------------------------------------------------------

int AegisEventCallback(void*, uint32_t event) {
  if (event != AC_EVENT_PORT_CHANGE) return int(event);
  char previous[AC_ADAPTER_NAME_MAX] = "";
  char name[AC_ADAPTER_NAME_MAX];
  while (acGetNextAdapter(previous, name, sizeof(name)) == AC_OK) {
    name[sizeof(name) - 1] = 0;
    std::memcpy(previous, name, sizeof(previous));
  }
  return 0;
}

void AegisPortCallback(void* context, uint32_t kind) {
  auto* port = static_cast<KitPort*>(context);
  if (!port || port->PortHandle == 0) return;
  switch (kind) {
    case AC_PORT_CHANGE_LINK: {
      uint32_t link = 0;
      acPortGetLinkState(port->PortHandle, &link);
      break;
    }
    case AC_PORT_CHANGE_STATE:
      AegisPortStateChanged(port);
      break;
    case AC_PORT_CHANGE_STATUS:
      AegisPortStatusChanged(port);
      break;
    default:
      break;
  }
}

void AegisPortStateChanged(KitPort* port) {
  uint32_t state = 0;
  if (acPortGetState(port->PortHandle, &state) != AC_OK) return;
  KitPortTakeState(port, state);
}

void AegisPortStatusChanged(KitPort* port) {
  uint32_t status = 0;
  if (acPortGetStatus(port->PortHandle, &status) != AC_OK) return;
  KitPortTakeStatus(port, status);
}

DWORD KitReasonForFailedState(DWORD s, DWORD cmState) {
  switch (s) {
    case AC_PORT_STATUS_ERR_CLIENT_IDENTITY_REJECTED:
    case AC_PORT_STATUS_ERR_CHANGING_PASSWORD:
      return CM_NOT_AUTH_INVALID_CREDENTIALS;
    case AC_PORT_STATUS_EAP_FAST_PROVISIONING_SUCCESS:
      return CM_NOT_AUTH_AFTER_AUTO_PAC_PROVISIONING;
    case AC_PORT_STATUS_RSN_COUNTERMEASURES_START:
      return CM_START_MIC_COUNTERMEASURES;
    case AC_PORT_STATUS_STARTED:
    case AC_PORT_STATUS_LINK_DOWN:
    case AC_PORT_STATUS_8021x_LOGOFF:
    case AC_PORT_STATUS_8021x_TIMEOUT:
      return CM_NO_AUTH_FAILURE;
    case AC_PORT_STATUS_ERR_CLIENT_GENERIC_REJECTED:
      return cmState == STATE_WAITING_FOR_CREDENTIALS || cmState == WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS
                 ? CM_NO_AUTH_FAILURE
                 : CM_NOT_AUTH_INVALID_CREDENTIALS;
    default:
      return CM_NOT_AUTH_OTHER_REASON;
  }
}

void KitPortTakeState(KitPort* port, DWORD state) {
  WYS_ServiceContext* ctx = port->Context;
  {
    std::lock_guard<std::mutex> lock(g_statusLock);
    switch (state) {
      case AC_PORT_STATE_AUTHENTICATED:
        ForgetFailure();
        if (ctx) PostServiceMessage(ctx, WYS_QUEUE_CM, WYS_EVENT_AUTH, 0, nullptr);
        break;
      case AC_PORT_STATE_CONNECTING:
      case AC_PORT_STATE_AUTHENTICATING:
      case AC_PORT_STATE_REAUTHENTICATING:
        ForgetFailure();  // a new authentication
        if (ctx) PostServiceMessage(ctx, WYS_QUEUE_CM, WYS_EVENT_AUTH_STARTING, 0, nullptr);
        break;
      case AC_PORT_STATE_UNAUTHENTICATED:
      case AC_PORT_STATE_NOT_REQUIRED: {
        const DWORD reason = ctx ? KitReasonForFailedState(port->LastStatus, CmStateOf(ctx)) : 0;
        if (reason != CM_NO_AUTH_FAILURE) PostReasonOnce(ctx, reason);
        break;
      }
      default:
        break;
    }
  }
  if (ctx) PostStatusText(ctx, PortStateText(state));
}

void KitPortTakeStatus(KitPort* port, DWORD status) {
  KitDebug(u"WYSRV: Port status %s\r\n", PortStatusName(status));
  if (status == AC_PORT_STATUS_STARTED) NoteKitStarted();
  std::lock_guard<std::mutex> lock(g_statusLock);
  port->LastStatus = status;
  DWORD reason = CM_NO_AUTH_FAILURE;
  switch (status) {
    case AC_PORT_STATUS_WRN_CLEARTEXT_EAP_FAILURE:
    case AC_PORT_STATUS_WRN_CLEARTEXT_EAP_SUCCESS:
      reason = CM_WARN_POSSIBLE_ATTACK;
      break;
    case AC_PORT_STATUS_RSN_MULTIPLE_FIRST_MESSAGE:
      if (++port->FirstMessageCount >= WYS_KIT_FIRST_MESSAGE_LIMIT) reason = CM_NOT_AUTH_OTHER_REASON;
      break;
    case AC_PORT_STATUS_RSN_DISCONNECT:
    case AC_PORT_STATUS_INVALID_KEY:
    case AC_PORT_STATUS_WEP_TIMEOUT:
      reason = CM_NOT_AUTH_OTHER_REASON;
      break;
    default:
      break;
  }
  if (reason != CM_NO_AUTH_FAILURE) PostReasonOnce(port->Context, reason);
}

void AegisTokenCallback(void* context, const AC_TOKEN_REQUEST* request) {
  auto* port = static_cast<KitPort*>(context);
  if (!port || !request || port->PortHandle == 0) return;
  if (request->type == AC_TOKEN_CANCELED) {
    acTokenComplete(request->handle);
  } else {
    acTokenDefer(request->handle);
    // Not noted when the authentication it belongs to was stopped while this call was under
    // way: the connection manager then lets it go, and the kit releases it with the stop.
    NotePostedRequest(request->handle);
  }
  BYTE data[WYS_KIT_REQUEST_EVENT_BYTES];
  const DWORD handle = port->PortHandle;
  std::memcpy(data, &handle, sizeof(handle));
  std::memcpy(data + sizeof(handle), request, sizeof(*request));
  if (port->Context &&
      PostServiceMessage(port->Context, WYS_QUEUE_CM, WYS_EVENT_CRED_CALLBACK_REQ, sizeof(data), data) != 0 &&
      request->type != AC_TOKEN_CANCELED) {
    // Nobody will answer a request that could not be posted: the kit gets it back at once.
    TakePostedRequest(request->handle);
    acTokenComplete(request->handle);
  }
}
