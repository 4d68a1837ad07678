// The connection manager's dealings with the platform and the radio's regulatory settings:
// the platform's "Wifi" state value, the global options applied to the radio (band, network
// time, 802.11d mode, country code), the network-policy check, and the certificate
// bootstrap of the first start after a cold boot (wysrv/cert_bootstrap.h).
//
// The module plugs into connection management through WysCmParts (InstallRadioStateParts,
// called by the service's start before the worker threads are made). Everything here runs
// on the connection-manager thread; the last applied options are kept under a lock of their
// own so that they can be read from anywhere.
#pragma once

#include "plat/types.h"
#include "wys/options.h"

struct WYS_ServiceContext;

// ---- The platform's "Wifi" state value ------------------------------------------------------

// HKEY_LOCAL_MACHINE key and value the platform's wireless manager shows.
inline constexpr WCHAR WYS_WIFI_STATE_KEY[] = u"System\\State\\Hardware";
inline constexpr WCHAR WYS_WIFI_STATE_VALUE[] = u"Wifi";
// The bits of "Wifi" the service changes (0, 2, 3 and 4).
inline constexpr DWORD WYS_WIFI_SERVICE_MASK = 0x1D;
// The first OS versions (major * 256 + minor) with a "Wifi" value, and with the rules of 5.2.
inline constexpr DWORD WYS_WIFI_FIRST_OS = 0x500;
inline constexpr DWORD WYS_WIFI_OS_52 = 0x502;

// Sets the service's bits of "Wifi" to value, on Pocket PC platforms (ctx->PlatformType 2)
// from OS version 5.0 on; elsewhere nothing. Nothing is written when the bits already hold
// the value. Below 5.2 the new value is (old & ~0x1D) | (value & ~2); from 5.2 on
// (old & 3) | (value & ~3). A key that cannot be opened or a failed write gives debug
// output only. The key stays open from one call to the next.
void WirelessMgrSetWiFi(const WYS_ServiceContext* ctx, DWORD value);

// Closes the key WirelessMgrSetWiFi keeps open (the service stopping).
void ReleaseWifiKeys();

// ---- The options applied to the radio -------------------------------------------------------

// Applies the options in force to the radio: band, network time, 802.11d mode (with the
// options' country code while it is off), the announcement texts (when the 802.11d setting
// changed or announce is set), the radio's device command when the options changed (or
// forced), the access point's country code (always), and, when the options changed, a
// current profile that no longer fits is disconnected (unless it fails only for regulatory
// reasons while profile roaming is off). Keeps the options as the last applied ones.
// TRUE when it disconnected the current profile. FALSE, doing nothing, before the profile
// store is loaded.
BOOL ApplyOptions(WYS_ServiceContext* ctx, BOOL forced, BOOL announce);

// Asks the radio for the access point's country code and its channels (up to 12 tries
// 500 ms apart; "Country code acquired: %S." when one came): 0, or 0xC0000001.
DWORD AcquireCountryCode(WYS_ServiceContext* ctx);

// Hands the options' country code (UTF-16, at most three characters taken) to the radio's
// Ral_SetCountryCode as a 4-byte narrow text. The radio's answer (FALSE without a radio).
BOOL SetCountryCodeText(const WCHAR* code);

// Writes "NetworkTime" (1 on, 0 off) of Comm\<adapter name>\Parms and hands the same to the
// radio's Ral_SetNetworkTime: 0, or 0xC0000001 when the key cannot be written (also while
// no adapter name is known; nothing is sent then) or the radio refused it.
DWORD SetNetworkTime(WYS_ServiceContext* ctx, BOOL on);

// A copy of the options the last ApplyOptions kept (all zero before the first one).
void GetLastAppliedOptions(WYS_Options* out);

// ---- Network policy -------------------------------------------------------------------------

// The named manual-reset event an outside network-policy component sets while the suite is
// to stay disabled.
inline constexpr WCHAR WYS_NETWORK_POLICY_EVENT[] = u"QRLT_ENABLE";

// TRUE while "QRLT_ENABLE" is set. The event is looked at with a zero wait and never reset;
// FALSE when no handle to it can be had.
BOOL IsNetworkPolicyActive();

// ---- Installation ---------------------------------------------------------------------------

// Puts this module's entries (WirelessMgrSetWiFi, IsNetworkPolicyActive, ApplyOptions and
// the certificate bootstrap) into the connection manager's parts table, keeping the other
// modules' entries, and forgets the last applied options. Call once at service start,
// before the worker threads are made.
void InstallRadioStateParts();
