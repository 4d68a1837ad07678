// The connection manager: the worker thread that alone decides which profile the radio
// joins and alone changes the connection state. It starts the connection machinery
// (settings, loop-back channel, timers, profile store, idle profile, PAC-store client,
// supplicant kit), then serves the events of queue kind 1 (WYS_EVENT_*) one at a time, in
// the order they were posted, through the seven states STATE_* / WYS_STATE_*.
//
// Its own state (ConnectionManagerState) is one instance for the service's life, written
// by the connection-manager thread only, except the profile-switch flag, which the connect
// and authentication timers also set and the NDIS status handler reads, all under the
// profile-switch lock.
//
// Four timers run on the device clock (NDIS timers with the service context as argument):
// the IP timer (wysrv/ip_address.h), the connect timer, the MIC timer and the
// authentication timer. Their callbacks only post events or cancel timers.
#pragma once

#include "plat/types.h"
#include "wys/credentials.h"
#include "wys/profile.h"
#include "wys/service_codes.h"

struct WYS_ServiceContext;

// ---- Settings and timer periods -------------------------------------------------------------

inline constexpr DWORD WYS_AUTH_TIMEOUT_DEFAULT_MS = 35000;
inline constexpr DWORD WYS_AUTH_TIMEOUT_MIN_MS = 15000;
inline constexpr DWORD WYS_AUTH_TIMEOUT_MAX_MS = 120000;
inline constexpr DWORD WYS_CONNECT_TIMEOUT_MS = 10000;
inline constexpr DWORD WYS_CONNECT_WAIT_LONG_MS = 60000;  // credentials, a retry
inline constexpr DWORD WYS_MIC_COUNTERMEASURES_MS = 60000;
inline constexpr DWORD WYS_PAC_STORE_TRIES = 40;
inline constexpr DWORD WYS_KIT_START_TRIES = 10;
inline constexpr DWORD WYS_STARTUP_RETRY_MS = 500;

// Reasons of WYS_EVENT_NOT_AUTH.
inline constexpr DWORD CM_NO_AUTH_FAILURE = 0;
inline constexpr DWORD CM_NOT_AUTH_INVALID_CREDENTIALS = 1;
inline constexpr DWORD CM_NOT_AUTH_OTHER_REASON = 2;
inline constexpr DWORD CM_START_MIC_COUNTERMEASURES = 3;
inline constexpr DWORD CM_WARN_POSSIBLE_ATTACK = 4;
inline constexpr DWORD CM_NOT_AUTH_AFTER_AUTO_PAC_PROVISIONING = 5;
inline constexpr DWORD CM_NOT_AUTH_MISSING_PMK = 6;

// Reasons of WYS_EVENT_CM_DISCONNECT.
inline constexpr DWORD WYS_DISCONNECT_CONNECT_TIMEOUT = 1;
inline constexpr DWORD WYS_DISCONNECT_AUTH_TIMEOUT = 2;
// The missing-PMK back-off timer ended: the current profile is joined again (no text).
inline constexpr DWORD WYS_DISCONNECT_PMK_RETRY = 3;

// The IP timer after authentication: at once (10 ms) without IP management, 4000 ms with it
// for a DHCP profile.
inline constexpr DWORD WYS_IP_CHECK_SOON_MS = 10;
inline constexpr DWORD WYS_IP_CHECK_DHCP_MS = 4000;

// Silent reconnects after a missing PMK (reason 6) in a row: the first at once, each later
// one after a back-off that doubles from WYS_PMK_BACKOFF_FIRST_MS; one more missing PMK
// after WYS_PMK_RECONNECTS_MAX of them is an ordinary failure ("Authentication failed.").
inline constexpr DWORD WYS_PMK_RECONNECTS_MAX = 4;
inline constexpr DWORD WYS_PMK_BACKOFF_FIRST_MS = 2000;
// How many invalid-credential failures are retried.
inline constexpr DWORD WYS_CREDENTIAL_RETRIES_MAX = 2;

// WYS_ConnectRequest: the data of WYS_EVENT_CM_CONNECT, the profile's GUID text.
struct WYS_ConnectRequest {
  WCHAR pszProfileID[WYS_GUID_TEXT_LEN];
};
static_assert(sizeof(WYS_ConnectRequest) == 80);

// The platform's "Wifi" state values the manager reports.
inline constexpr DWORD WYS_WIFI_ON = 1;
inline constexpr DWORD WYS_WIFI_DISCONNECTED = 9;
inline constexpr DWORD WYS_WIFI_ASSOCIATED = 0x11;
inline constexpr DWORD WYS_WIFI_CONNECTED = 0x15;

// ---- The manager's state --------------------------------------------------------------------

struct ConnectionManagerState {
  DWORD AuthenticationTimeout;    // ms, read once at start
  DWORD MissingPMKDetectEnabled;  // 0 or 1, read once at start
  BOOL LoopbackOpen;              // the loop-back channel opened
  WYS_ConnectRequest Parked;      // the latest connect request that had to wait
  BOOL ParkedValid;
  DWORD RetryCount;       // failed authentications of the retrying kind
  BOOL Reauthenticating;  // reconnecting the same profile after a retry
  BOOL MicCountermeasures;
  BOOL SsidSet;         // an SSID was written and no media connect followed yet
  BOOL ProfileChanged;  // the last ApplyProfile switched to another profile
  BOOL KitLogSinkInstalled;
  BOOL IpManagementApplied;  // IP management was on in the options last applied
  DWORD PmkReconnects;       // silent reconnects after a missing PMK in a row
  BOOL PmkReconnectPending;  // the back-off timer will join the current profile again
};

// The one instance (connection-manager thread).
ConnectionManagerState& CmState();

// Moves the connection state (ctx->CmState) and writes the debug line
// "WYSRV: Connection state <old> -> <new>" when it changes.
void SetConnectionState(WYS_ServiceContext* ctx, DWORD state);

// The thread body: start-up, then the event loop until the service stops. Returns 1 when it
// ended because the service stopped.
DWORD ConnectionManagerLoop(WYS_ServiceContext* ctx);

// Handles one event of queue kind 1 as the loop does (codes outside 1..25 are ignored).
void ConnectionManagerHandleEvent(WYS_ServiceContext* ctx, DWORD code, const BYTE* data, DWORD length);

// Part of the service's stop, after the worker threads ended: the timers disarmed, the
// roaming scan's slots and the scan buffer freed.
void ReleaseConnectionManager();

// Reads AuthenticationTimeout ("AuthenticationTimeout" of the service's key: 35000 when it
// cannot be read, held between 15000 and 120000) and MissingPMKDetectEnabled (1 when
// "MissingPMKDetectEnabled" is readable and above 0).
DWORD ReadAuthenticationTimeout();
DWORD ReadMissingPmkDetect();

// ---- The profile-switch flag (under the profile-switch lock) --------------------------------

void SetProfileSwitching(BOOL on);
BOOL IsProfileSwitching();

// Holds the profile-switch lock for a scope (the SSID write of ApplyProfile) and counts the
// write (g_GlobalLocks.SsidWrites): Clear() clears the flag under it.
class ProfileSwitchLock {
 public:
  ProfileSwitchLock();
  ~ProfileSwitchLock();
  ProfileSwitchLock(const ProfileSwitchLock&) = delete;
  ProfileSwitchLock& operator=(const ProfileSwitchLock&) = delete;
  void Clear();

 private:
  bool held_;
};

// ---- Timers ----------------------------------------------------------------------------------

// Made at the thread's start (step 9), disarmed at its end. Arming re-arms.
void CmTimersInit(WYS_ServiceContext* ctx);
void CmTimersRelease();
void ArmConnectTimer(WYS_ServiceContext* ctx, DWORD ms);
void CancelConnectTimer(WYS_ServiceContext* ctx);
void ArmAuthTimer(WYS_ServiceContext* ctx);  // AuthenticationTimeout
void CancelAuthTimer(WYS_ServiceContext* ctx);
void ArmMicTimer(WYS_ServiceContext* ctx);  // WYS_MIC_COUNTERMEASURES_MS
void CancelMicTimer(WYS_ServiceContext* ctx);
// The missing-PMK back-off: its expiry posts WYS_EVENT_CM_DISCONNECT reason
// WYS_DISCONNECT_PMK_RETRY.
void ArmPmkTimer(WYS_ServiceContext* ctx, DWORD ms);
void CancelPmkTimer(WYS_ServiceContext* ctx);
// TRUE while a timer is armed (diagnostics and tests).
BOOL IsConnectTimerArmed();
BOOL IsAuthTimerArmed();
BOOL IsMicTimerArmed();
BOOL IsPmkTimerArmed();

// ---- Connection handlers ---------------------------------------------------------------------
// Run by the loop for their events (connection-manager thread). Each of OnBind,
// OnMediaConnect, OnGotCredentials, OnAuthenticated and OnMediaDisconnect first runs the
// parked connect request and ends when it ran (OnGotCredentials only outside
// STATE_WAITING_FOR_MEDIA_CONNECT).

// The parked connect request: runs it (the kit port opened first when asked) and reports
// TRUE; an unknown GUID drops it (FALSE).
BOOL RunParkedConnect(WYS_ServiceContext* ctx, BOOL openKitPort);
// WYS_EVENT_CM_CONNECT: parked in states 1 to 5; otherwise the profile is applied.
void OnConnectRequest(WYS_ServiceContext* ctx, const WYS_ConnectRequest& request);
void OnBind(WYS_ServiceContext* ctx);
void OnMediaConnect(WYS_ServiceContext* ctx);
void OnGotCredentials(WYS_ServiceContext* ctx, const WYS_Credentials& credentials);
void OnDeferredCredRequest(WYS_ServiceContext* ctx, DWORD kind);
void OnAuthenticated(WYS_ServiceContext* ctx);
void OnMediaDisconnect(WYS_ServiceContext* ctx, BOOL micActive, DWORD reason);
void OnAuthStarting(WYS_ServiceContext* ctx);
// WYS_EVENT_NOT_AUTH: the failed-authentication rules.
void OnNotAuthenticated(WYS_ServiceContext* ctx, DWORD reason);
// WYS_EVENT_CM_END_MIC_COUNTERMEASURES: the MIC flag ends; with the link down the current
// profile is applied again.
void OnMicCountermeasuresEnd(WYS_ServiceContext* ctx);
// The missing-PMK back-off ended: the current profile is applied again.
void OnPmkRetryDue(WYS_ServiceContext* ctx);
