// Numbers of the core service that its own parts share: the control codes of "WYS1:", the
// request records and the status codes (from wys/api_request.h), the driver's own control
// codes, the service-queue kinds and the connection manager's event codes.
#pragma once

#include <cstddef>

#include "plat/types.h"
#include "wys/api_request.h"

// The post-initialisation control code that resumes the worker threads, and the process
// notification the device manager may send to every driver.
inline constexpr DWORD IOCTL_WYS_RESUME_THREADS = 4;
inline constexpr DWORD IOCTL_PSL_NOTIFY = 0x010303FF;
// The request shim's cancel of a pended request (IOCTL_SHIM_CANCEL), answered by the device.
inline constexpr DWORD WYS_SHIM_CANCEL_CODE = 0xAFAF2400;

// Whether "WYS1:" answers a control code itself: the codes of wys/api_request.h, the two
// above and the shim's cancel. Any other code goes to the adapter as an NDIS OID (a query
// with an output buffer, else a set), whatever its device type.
constexpr bool WysDeviceAnswersCode(DWORD code) {
  switch (code) {
    case IOCTL_WYS_NDIS_SET_OID:
    case IOCTL_WYS_NDIS_QUERY_OID:
    case IOCTL_WYS_SEND_FRAME:
    case IOCTL_WYS_RECEIVE_FRAME:
    case IOCTL_WYS_GET_QUEUED_FRAME:
    case IOCTL_WYS_GET_ADAPTER_INFO:
    case IOCTL_WYS_RESET_ADAPTER:
    case IOCTL_WYS_SET_OID:
    case IOCTL_WYS_QUERY_OID:
    case IOCTL_WYS_API_CALL:
    case IOCTL_WYS_RESUME_THREADS:
    case IOCTL_PSL_NOTIFY:
    case WYS_SHIM_CANCEL_CODE:
      return true;
    default:
      return false;
  }
}

// ---- Service queues -----------------------------------------------------------------------

inline constexpr DWORD WYS_QUEUE_CM = 1;   // connection manager
inline constexpr DWORD WYS_QUEUE_CCM = 2;  // credential cache
inline constexpr DWORD WYS_QUEUE_LOG = 3;  // IP monitor and log
inline constexpr DWORD WYS_QUEUE_KINDS = 3;
inline constexpr DWORD WYS_QUEUE_BUFFERS = 20;
inline constexpr DWORD WYS_MESSAGE_DATA_SIZE = 2048;

// Code 1 of queue kind 3: one shared-log entry (u32 flags, 128 UTF-16 units).
inline constexpr DWORD WYS_LOG_MESSAGE_ENTRY = 1;
inline constexpr DWORD WYS_LOG_ENTRY_SIZE = 260;

// ---- Connection-manager events (queue kind 1) ---------------------------------------------

inline constexpr DWORD WYS_EVENT_BIND = 1;
inline constexpr DWORD WYS_EVENT_UNBIND = 2;
inline constexpr DWORD WYS_EVENT_MEDIA_CONNECT = 3;
inline constexpr DWORD WYS_EVENT_MEDIA_DISCONNECT = 4;
inline constexpr DWORD WYS_EVENT_RESET_START = 5;
inline constexpr DWORD WYS_EVENT_RESET_END = 6;
inline constexpr DWORD WYS_EVENT_AUTH = 7;
inline constexpr DWORD WYS_EVENT_DISCONNECT = 8;
inline constexpr DWORD WYS_EVENT_GOT_CREDENTIALS = 9;
inline constexpr DWORD WYS_EVENT_NOT_AUTH = 10;
inline constexpr DWORD WYS_EVENT_DEAUTHENTICATED = 11;
inline constexpr DWORD WYS_EVENT_CM_CONNECT = 12;
inline constexpr DWORD WYS_EVENT_CM_DISCONNECT_PROFILE = 13;
inline constexpr DWORD WYS_EVENT_LOGON = 14;
inline constexpr DWORD WYS_EVENT_LOGOFF = 15;
inline constexpr DWORD WYS_EVENT_CANCEL = 16;
inline constexpr DWORD WYS_EVENT_CM_DISCONNECT_CURRENTPROFILE = 17;
inline constexpr DWORD WYS_EVENT_CM_SET_OPTIONS = 18;
inline constexpr DWORD WYS_EVENT_CM_START_IP_MANAGEMENT = 19;
inline constexpr DWORD WYS_EVENT_CM_DISCONNECT = 20;
inline constexpr DWORD WYS_EVENT_CM_END_MIC_COUNTERMEASURES = 21;
inline constexpr DWORD WYS_EVENT_CRED_CALLBACK_REQ = 22;
inline constexpr DWORD WYS_EVENT_DEFERRED_CRED_REQ = 23;
inline constexpr DWORD WYS_EVENT_AUTH_STARTING = 24;
inline constexpr DWORD WYS_EVENT_CM_DISCONNECT_INVALIDATE_SESSION = 25;

// ---- Connection states --------------------------------------------------------------------

inline constexpr DWORD STATE_WAITING_FOR_BIND = 0;
inline constexpr DWORD STATE_WAITING_FOR_MEDIA_CONNECT = 1;
inline constexpr DWORD STATE_WAITING_FOR_CREDENTIALS = 2;
inline constexpr DWORD WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS = 3;
inline constexpr DWORD WYS_STATE_CREDS_AVAILABLE = 4;
inline constexpr DWORD STATE_WAITING_FOR_AUTH = 5;
inline constexpr DWORD STATE_CONNECTED = 6;

// ---- Radio and platform kinds kept in the service context ---------------------------------

inline constexpr DWORD WYS_RADIO_TYPE_TALVEX = 1;
inline constexpr DWORD WYS_RADIO_TYPE_MORAVEL = 2;
inline constexpr DWORD WYS_PLATFORM_UNKNOWN = 0;
inline constexpr DWORD WYS_PLATFORM_CORE_CE = 1;
inline constexpr DWORD WYS_PLATFORM_POCKETPC = 2;
