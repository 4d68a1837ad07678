// The parts of connection management that the connection manager calls but that live in
// modules of their own: the credential cache, the supplicant kit's glue, the radio state and
// options, the TCP/IP binding and the kit's credential requests. Each module installs its
// operations in this one table (WysSetCmParts) before the worker threads run; an entry left
// NULL does what its comment says, so the connection manager runs with any subset of them
// (and tests install fakes).
#pragma once

#include "plat/types.h"
#include "wys/profile.h"

struct WYS_ServiceContext;

// TakeKitFailure: the failure was taken (told) before.
inline constexpr DWORD WYS_KIT_FAILURE_TOLD = 0xFFFFFFFFu;

struct WysCmParts {
  // ---- Credential cache ----
  // Empties the cache at service start, before the worker threads are made. NULL: nothing.
  void (*ResetCredentialCache)();
  // TRUE when the cache holds credentials for the profile. NULL: FALSE.
  BOOL (*HasCachedCredentials)(const WYS_Profile* profile);

  // ---- Supplicant kit ----
  // Starts the kit once (initialise, check its version, enable its features): 0 or the
  // kit's failure. NULL: there is no kit; nothing is tried or reported.
  int (*StartSupplicantKit)(WYS_ServiceContext* ctx);
  // Installs / removes the kit's error-log sink (the missing-PMK detection). NULL: nothing.
  void (*InstallKitLogSink)(WYS_ServiceContext* ctx);
  void (*RemoveKitLogSink)(WYS_ServiceContext* ctx);
  // Starts authentication for the profile on the service's kit port (a pre-shared key
  // through SetKitPsk, or the profile's 802.1X settings): 0, or the failure. NULL: nothing.
  int (*StartKitAuth)(WYS_ServiceContext* ctx, const WYS_Profile* profile);
  // Stops the port's authentication; closes the port. NULL: nothing.
  void (*StopKitAuth)(WYS_ServiceContext* ctx);
  void (*CloseKitPort)(WYS_ServiceContext* ctx);
  // Opens the kit port for the bound adapter (cancelling the IP, connect and authentication
  // timers first). NULL: nothing.
  void (*OpenKitPort)(WYS_ServiceContext* ctx);
  // The failure the kit glue posted for the current authentication: its reason the first
  // time it is taken, WYS_KIT_FAILURE_TOLD later, 0 when none; with settle, once the kit has
  // handled what the adapter indicated before (a failure the link caused is posted by then).
  // NULL: 0.
  DWORD (*TakeKitFailure)(WYS_ServiceContext* ctx, BOOL settle);

  // ---- Radio state and options ----
  // The platform's "Wifi" state value. NULL: nothing.
  void (*WirelessMgrSetWiFi)(DWORD value);
  // TRUE while the network policy disables the suite. NULL: FALSE.
  BOOL (*IsNetworkPolicyActive)();
  // Applies the options to the radio; TRUE when it disassociated. NULL: nothing; FALSE.
  BOOL (*ApplyOptions)(WYS_ServiceContext* ctx, BOOL forced, BOOL announce);
  // Installs the certificate files on the first start after a cold boot. NULL: nothing.
  void (*CertificateBootstrap)(WYS_ServiceContext* ctx);

  // ---- TCP/IP ----
  // Binds (on) or unbinds TCP/IP to the adapter. NULL: nothing.
  void (*BindTcpip)(WYS_ServiceContext* ctx, BOOL on);
  // With IP management on, as a profile is applied: unbinds TCP/IP, writes the profile's
  // TCP/IP settings and remembers its DHCP setting. NULL: nothing.
  void (*WriteTcpipSettings)(WYS_ServiceContext* ctx, const WYS_Profile* profile);
  // WYS_EVENT_CM_START_IP_MANAGEMENT. NULL: nothing.
  void (*StartIpManagement)(WYS_ServiceContext* ctx);

  // ---- The kit's credential requests ----
  // WYS_EVENT_CRED_CALLBACK_REQ with its 28 bytes. NULL: nothing.
  void (*DispatchCredentialRequest)(WYS_ServiceContext* ctx, const BYTE* data, DWORD length);
  // Answers the kit request that waits for the user's credentials. NULL: nothing.
  void (*AnswerDeferredRequest)(WYS_ServiceContext* ctx);
  // The credential cache's state (CCM_STATE_*). NULL: 0.
  DWORD (*CredentialCacheState)();

  // ---- The kit's trace ----
  // The event "WYSTRACELOG": the kit's log and trace switched on (TRUE) or off from the
  // registry. NULL: nothing.
  void (*SwitchKitTrace)(WYS_ServiceContext* ctx, BOOL on);

  // ---- Credential cache (continued) ----
  // The credential-cache thread's body; returns when the service stops. NULL: the thread
  // takes its messages and hands them to the message sink.
  DWORD (*CredentialCacheLoop)(WYS_ServiceContext* ctx);
  // The user name, password and domain (64 units each) cached for the profile with that GUID
  // text: TRUE when there are some, FALSE (nothing written) otherwise. NULL: FALSE.
  BOOL (*GetCachedCredentials)(LPCWSTR guid, WCHAR* userName, WCHAR* password, WCHAR* domain);

  // ---- IP monitor ----
  // The IP-monitor thread's body (the log queue, "IPPAGERENEW", "WYSTRACELOG" and the
  // adapter's address changes); returns when the service stops. NULL: the thread takes its
  // messages and hands them to the message sink.
  DWORD (*IpMonitorLoop)(WYS_ServiceContext* ctx);
};

// Installs the table (copied; NULL clears every entry). Call before the worker threads run.
void WysSetCmParts(const WysCmParts* parts);
// The table in force (entries may be NULL).
const WysCmParts& WysCmPartsInForce();

// The credential cache's reset at service start (WYS_Init, before the threads are made).
void ResetCredentialCache();
// HasCachedCredentials through the table (FALSE without a credential cache).
BOOL HasCachedCredentials(const WYS_Profile* profile);
