// The service's glue around the supplicant kit: starting the kit once, the one kit port on
// the adapter the service is bound to, the port's states and statuses turned into service
// events for the connection manager, the kit's token requests handed to the
// connection-manager thread, and starting and stopping authentication for a profile.
//
// The kit's callbacks run on the kit's threads: they read the kit and post service messages
// (queue kind 1), nothing else. Everything that changes the port runs on the
// connection-manager thread.
#pragma once

#include "plat/ackit.h"
#include "plat/types.h"
#include "wys/profile.h"

struct WYS_ServiceContext;

// The one kit port record of the service (the same for every service context). It is the
// context the kit gives back to the port and token callbacks.
struct KitPort {
  AC_PORT PortHandle;           // 0 while no port is open
  WYS_ServiceContext* Context;  // where the callbacks post; set by OpenKitPort, never cleared
  DWORD LastStatus;             // the last AC_PORT_STATUS_* read by the status callback
  DWORD FirstMessageCount;      // AC_PORT_STATUS_RSN_MULTIPLE_FIRST_MESSAGE seen this authentication
  DWORD Provisioning;           // 1 while an EAP-FAST PAC provisioning the service asked for runs
  DWORD PacSaved;               // 1 once a PAC was saved during this authentication
};

// The kit version the service accepts: major at least 4 and minor at least 1, each by itself.
inline constexpr DWORD WYS_KIT_MIN_MAJOR = 4;
inline constexpr DWORD WYS_KIT_MIN_MINOR = 1;
// How long OpenKitPort waits for the bound adapter to appear in the kit's list, and the
// pause before it walks the list again (device clock).
inline constexpr DWORD WYS_KIT_ADAPTER_WAIT_MS = 2000;
inline constexpr DWORD WYS_KIT_ADAPTER_POLL_MS = 15;
// The CCX options given to a new port: network EAP, fast roaming, radio measurements.
inline constexpr DWORD WYS_KIT_CCX_OPTIONS =
    AC_CCX_OPTION_NETWORK_EAP | AC_CCX_OPTION_FAST_ROAM | AC_CCX_OPTION_RADIO_MEAS;
// The fifth AC_PORT_STATUS_RSN_MULTIPLE_FIRST_MESSAGE of one authentication fails it.
inline constexpr DWORD WYS_KIT_FIRST_MESSAGE_LIMIT = 5;
// Bytes of WYS_EVENT_CRED_CALLBACK_REQ: the port handle the request came from, then the
// kit's 24-byte request.
inline constexpr DWORD WYS_KIT_REQUEST_EVENT_BYTES = 4 + sizeof(AC_TOKEN_REQUEST);

// The port record (the same one for every context, NULL included).
KitPort* GetKitPort(WYS_ServiceContext* ctx);
// Clears the whole record (kit start-up).
void ResetKitPort();

// Starts the kit: initialise with the service's event callback, check the version, enable
// the modules (their results are not looked at). 0 when started and accepted; -1 otherwise,
// with the kit shut down again. The pending request slot is emptied in every case.
int StartSupplicantKit();

// The service's stop: closes the port, drops the pending request and shuts the kit down
// (nothing when it is not running).
void ShutdownSupplicantKit();

// Opens the kit port on the bound adapter (ctx->AdapterName, compared with the kit's list
// without regard to ASCII case, for at most WYS_KIT_ADAPTER_WAIT_MS of the device clock, a
// wait the service's stop ends at once). A port still open is stopped and closed first (the IP, connect and authentication timers
// cancelled before). 0 when the port is open; -1 otherwise.
int OpenKitPort(WYS_ServiceContext* ctx);
// Closes the port (handle 0) and drops the pending request: 0; -1 without a context.
int CloseKitPort(WYS_ServiceContext* ctx);
// Stops the port's authentication and drops the pending request: 0; -1 without a context
// or without an open port.
int StopKitAuth(WYS_ServiceContext* ctx);
// Starts authentication for the profile: an 802.1X profile (dwAuthentication not 1) with
// the kit's default timing and EAPOL-Start at link up; a pass-phrase profile (TKIP or AES)
// with its pre-shared key. -1 without a port; 0 when nothing is to be started (open and WEP
// networks); else the kit's result of the last step.
int StartKitAuth(WYS_ServiceContext* ctx, const WYS_Profile* profile);

// ---- The kit's callbacks ----------------------------------------------------------------------

// AC_EVENT_PORT_CHANGE: walks the kit's adapter list once; 0. Other events: the event.
int AegisEventCallback(void* context, uint32_t event);
// The port callback: state (2) and status (3) changes; link changes (1) read and unused.
void AegisPortCallback(void* context, uint32_t kind);
// The token callback: CANCELED is completed at once, any other request deferred; each is
// posted as WYS_EVENT_CRED_CALLBACK_REQ.
void AegisTokenCallback(void* context, const AC_TOKEN_REQUEST* request);
void AegisPortStateChanged(KitPort* port);
void AegisPortStatusChanged(KitPort* port);

// What the state and status callbacks do with the value they read (under the port's status
// lock): the state's event (and its reason) and text, the status kept and its reason. The
// status of a start marks the requests that follow as the started authentication's
// (NoteKitStarted).
void KitPortTakeState(KitPort* port, DWORD state);
void KitPortTakeStatus(KitPort* port, DWORD status);

// The reason of a port state 7 or 8 after the last status, with the connection manager in
// cmState; 0 means no WYS_EVENT_NOT_AUTH.
DWORD KitReasonForFailedState(DWORD lastStatus, DWORD cmState);

// ---- One failure, told once -------------------------------------------------------------------
//
// An authentication fails once: the kit reports a handshake the link cut off as a status and
// again as the state it leaves the port in, and a password retry or change is announced by
// the connection manager before the kit's failed state. The glue posts the first of these as
// the authentication's failure (reason 1 or 2) and not the others; a new authentication (a
// start, or the kit connecting, authenticating or authenticated again) begins afresh.

// The connection manager announces a failure of the current authentication itself (a
// password retry or change was deferred): the kit's failed state that follows posts none.
void KitNoteFailurePosted(DWORD reason);
// The failure posted for the current authentication, for the manager to tell: its reason
// the first time (marked told), WYS_KIT_FAILURE_TOLD once told, 0 when none was posted. With
// settle, the kit's port first handles what the adapter indicated before (at most
// WYS_KIT_SETTLE_MS of the device clock), so a failure the link caused is posted by then.
DWORD TakeKitFailure(WYS_ServiceContext* ctx, BOOL settle);
inline constexpr DWORD WYS_KIT_SETTLE_MS = 1000;
