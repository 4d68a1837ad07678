// API handlers of the connection and the service state: functions 12, 22, 26, 27, 32 to 37.
//
// They hand connection work to the connection manager as service events; a post that does
// not happen is answered with its failure (5206 disabled, 0xC000009A queue full).
#pragma once

#include "plat/types.h"

struct WysApiCall;
struct WYS_ServiceContext;

// 12 and 32: renews the DHCP lease while connected with a DHCP profile (information 24).
// Not connected: the status text "RenewIP rejected.  Not authentciated." and 5214 (not
// logged). A renewal that gets no lease: 5222.
void ApiDhcpRenew(WysApiCall& call);
// 22: posts WYS_EVENT_CM_DISCONNECT_PROFILE with the current profile's GUID text.
void ApiDisconnect(WysApiCall& call);
// 26: the service-enabled flag as a u32 (total 28, information 52).
void ApiGetService(WysApiCall& call);
// 27: u32 1 enables the service and lets the connection manager run; 0 disables it and
// leaves the connection manager suspended once; any other value: 0xC0010015. A failed
// thread call: 0xC0000001 (the flag stays as it was).
void ApiSetService(WysApiCall& call);
// 33: success while an adapter is bound (the adapter gate answers 5207 otherwise).
void ApiGetAdapterPresence(WysApiCall& call);
// 34: turns profile roaming (persistence) back on when it is off, stores the options, posts
// WYS_EVENT_CM_SET_OPTIONS and forgets a cancellation made through function 35. Refused
// with 5206 while the service is disabled.
void ApiCancelPersistence(WysApiCall& call);
// 35: the profile-select record: sets or clears profile roaming by its persistence flag
// (storing the options and posting WYS_EVENT_CM_SET_OPTIONS only when the bit changes), and
// posts WYS_EVENT_CM_CONNECT with the profile's GUID text; not listed: 5213.
void ApiSelectProfile(WysApiCall& call);
// 36: 5222 (not logged) while the profile uses DHCP and no valid address is held; not
// listed: 5213.
void ApiCheckProfileIp(WysApiCall& call);
// 37: success while the media is connected, else 0xC0000001 (not logged).
void ApiGetMediaConnected(WysApiCall& call);

// The end of the command session (closed, or dropped with its open), under the session
// lock: clears the global-credentials override and turns profile roaming back on when
// function 35 had turned it off.
void OnCommandSessionEnd(WYS_ServiceContext* ctx);

// Start of the service: no persistence cancellation remembered.
void ResetPersistenceCancellation();
