// The IP monitor and the TCP/IP binding of the service: the IP-monitor thread (status texts
// into the shared log, the kit's trace switch, address changes of the adapter), the adapter's
// address state, binding and unbinding TCP/IP through "NDS0:", a profile's TCP/IP settings in
// the adapter's registry key, the address check of the IP timer and the IP-management switch.
//
// The module plugs into the connection manager through WysCmParts (InstallIpMonitorParts,
// called by WYS_Init before the worker threads are made) and installs the IP timer's routine.
// The address state, the report-address flag, the IP lock and the timer itself are the
// connection manager's (wysrv/ip_address.h); this module adds the valid-address tick counter
// and the previous IP setting. Those words are shared without a lock by the IP-monitor
// thread, the NDIS timer thread and the connection-manager thread.
#pragma once

#include <cstddef>

#include "plat/types.h"
#include "wys/profile.h"

struct WYS_ServiceContext;

// The IP timer's period while connected, and its first expiry after the IP-management switch.
inline constexpr DWORD WYS_IP_CHECK_PERIOD_MS = 10000;
inline constexpr DWORD WYS_IP_TIMER_SOON_MS = 10;
// The monitor's poll while address notification is not registered.
inline constexpr DWORD WYS_IP_MONITOR_POLL_MS = 2000;
// The "Wifi" value posted after an address change.
inline constexpr DWORD WYS_WIFI_ADDRESS_CHANGED = 0x11;

// Fills the module's entries into the connection manager's parts table in force
// (IpMonitorLoop, BindTcpip, WriteTcpipSettings = ApplyIpSettings, StartIpManagement) and
// makes IpTimerCallback the IP timer's routine.
void InstallIpMonitorParts();

// The IP-monitor thread's body: waits on the service's stop event, the semaphore of queue
// kind 3, "IPPAGERENEW" and "WYSTRACELOG" (2000 ms at a time) until address-change
// notification is registered, then on the address-change handle as well without time-out.
// Log messages go into the shared log (and to the message sink), "WYSTRACELOG" with event
// data 1 or 0 switches the kit's trace, address changes are reported while an adapter is
// bound. Returns 0 when the service stops; the address-change handle is closed then.
DWORD IpMonitorLoop(WYS_ServiceContext* ctx);

// The address state (WYS_IP_STATE_*) of the adapter with that name: 0 when no such adapter
// is listed or the list cannot be read; 3 for "0.0.0.0", 2 for an address starting "169.",
// 1 for any other. The first address's text goes into address (always NUL-terminated when
// size is not 0; empty for state 0).
DWORD GetAdapterAddressState(LPCWSTR adapterName, char* address, size_t size);

// Binds (bind TRUE) or unbinds TCP/IP to the service's adapter through "NDS0:". Nothing is
// sent when the TCP/IP-bound flag already says so (0). The flag changes at once and is
// turned back when the request fails: "BindTCPIP-no handle." or "BindTCPIP-Failed.(%x)" is
// posted and the result is WYS_STATUS_FAILURE. A success waits 100 ms and gives 0.
// "NDS0:" stays open between requests while the IP monitor runs (see ReleaseNdsHandle); a
// request on a kept handle whose device or host has gone is sent once more on a fresh open.
DWORD BindTCPIP(WYS_ServiceContext* ctx, BOOL bind);

// Closes the kept "NDS0:" handle; with keepLater FALSE (the IP monitor's stop) later binds
// open and close their own, with TRUE (the service's start) they keep it again.
void ReleaseNdsHandle(BOOL keepLater);

// The TCP/IP, child-copy and network-description keys stay open from one connect to the
// next; closed here (the IP monitor's end).
void ReleaseKeptTcpipKeys();

// Writes the profile's TCP/IP settings into Comm\<adapter>\Parms\Tcpip (nothing without a
// profile): EnableDHCP, IPAddress, SubnetMask, DefaultGateway, WINS, DNS. A DHCP profile that
// differs from the previous current profile clears the Dhcp* lease values first.
void WriteTcpipSettings(WYS_ServiceContext* ctx, const WYS_Profile* profile);
// Writes the six Dhcp* lease values of the key (below HKEY_LOCAL_MACHINE) as empty lists.
// FALSE when the key cannot be opened.
BOOL ClearDhcpValues(LPCWSTR keyPath);
// "EnableDHCP" of the adapter's TCP/IP key; 0 when it is missing or the key does not open.
DWORD ReadEnableDhcp(WYS_ServiceContext* ctx);
// The IP part of applying a profile: with IP management on, unbinds TCP/IP, writes the
// profile's settings and remembers its dwDHCP as the previous IP setting.
void ApplyIpSettings(WYS_ServiceContext* ctx, const WYS_Profile* profile);
// The previous IP setting (dwDHCP last written, or EnableDHCP read back).
DWORD PreviousIpSetting();

// The address check of the IP timer (see the module's README); runs on the timer thread.
void CheckIpAddress(WYS_ServiceContext* ctx);
// The IP timer's routine: CheckIpAddress, then the timer again in 10,000 ms.
void IpTimerCallback(WYS_ServiceContext* ctx);
// How many times the routine has run to its end (timer armed again), for diagnostics.
DWORD IpTimerRuns();
// The valid-address tick counter of the address check.
DWORD IpValidTicks();

// WYS_EVENT_CM_START_IP_MANAGEMENT: with IP management on, brings the adapter's TCP/IP
// settings in line with the current profile (a static registry under a DHCP profile applies
// the profile again; DHCP in the registry under a static profile rewrites and rebinds).
void StartIpManagement(WYS_ServiceContext* ctx);

// On Pocket PC platforms: "Descriptions" of System\State\Connections\Network := the current
// profile's SSID.
void WriteNetworkDescription(WYS_ServiceContext* ctx);
// On Pocket PC platforms from OS version 5.0, for an adapter name with a backslash: copies
// the DWORD, string and multi-string values of COMM\<adapter>\Parms\Tcpip to the key named
// by the part of the adapter name from its first backslash (COMM\TALVEX1\Parms\Tcpip for
// "PCCARD\TALVEX1").
void CopyTcpipToChildKey(WYS_ServiceContext* ctx);

// Forgets the module's words (tick counter, previous IP setting), for the service's start.
void IpMonitorReset();
