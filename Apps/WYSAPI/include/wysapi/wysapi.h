// WYSAPI, the services API: the library through which client programs reach the core
// service (device "WYS1:"). Programs load it by name (WYSAPI_MODULE_NAME) and bind each
// export by its name with GetProcAddress, casting it to the PFN_ type below. Nothing links
// the module directly.
//
// Loading. The library opens "WYS1:" through the request shim when it is loaded; while the
// service cannot be opened the load fails (LoadLibraryW answers NULL with
// ERROR_DLL_INIT_FAILED) and callers report WYS_ERROR_SERVICE_OPEN themselves. When the
// device host stops later, the calls answer WYS_ERROR_SERVICE_OPEN at once while it is away,
// and once it is back the library opens "WYS1:" anew and the calls go on (the access level
// stays); a process never has to load the library again.
//
// Access levels. WYS_InitAPI compares the caller's access code with the codes of levels 4,
// 2 and 3 (device settings, see wysapi/access_codes.h) and sets the level of the process:
// 4, 2 or 3 for a match, 1 for any other text or NULL. Each export has a gate, checked
// before anything else: "none", "init" (WYS_InitAPI called, any level), "3" or "4" (level
// at least 3 or 4). A refused gate answers WYS_ERROR_ACCESS without any service traffic.
//
// Results. Every export returns a status: 0, the service's status (wys/api_request.h:
// WYS_ERROR_* 5206..5223 and the NT-style codes), the codes below that the library adds,
// WYSAPI_STATUS_INVALID_PARAMETER for a missing argument or a size below its minimum,
// 0xC000009A when memory runs out, 0xC0010015 for a record with the wrong version word
// (profiles 8, options 2), and WYSAPI_STATUS_TIMEOUT when the service did not answer within
// 5000 ms of the device clock. Outputs are written only on success.
//
// Sessions. The session argument is a handle the caller got from the service's session
// functions (WYS_PropOID), or 0; it travels in the request and names the caller in the
// service's log.
//
// Variable-length answers (the profile, network, access-point and peer lists) follow the
// two-call size protocol: with a NULL buffer the size is set to 0 and the service asked;
// a list that does not fit answers WYS_STATUS_BUFFER_TOO_SMALL with the bytes needed in the
// size; an empty list asked with a NULL buffer answers WYS_ERROR_EMPTY_LIST.
//
// Every export may be called from several threads at once.
#pragma once

#include "plat/types.h"
#include "wys/api_records.h"
#include "wys/api_request.h"
#include "wys/credentials.h"
#include "wys/options.h"
#include "wys/profile.h"
#include "wys/radio_records.h"

// ---- The module ------------------------------------------------------------------------------

#define WYSAPI_MODULE_NAME u"WYSAPI.DLL"

// ---- Statuses the library adds ----------------------------------------------------------------

// "WYS1:" cannot be opened: the library does not load, or a call found the service gone with
// its device host and could not open it again. Callers use this number themselves when
// loading the library or binding an export fails.
inline constexpr DWORD WYS_ERROR_SERVICE_OPEN = 5290;
// The per-call event cannot be created.
inline constexpr DWORD WYS_ERROR_EVENT = 5291;
// The caller's access level is too low for the export, or WYS_InitAPI was not called.
inline constexpr DWORD WYS_ERROR_ACCESS = 5292;
// A size query (NULL buffer) of a list found the list empty.
inline constexpr DWORD WYS_ERROR_EMPTY_LIST = 5293;

// A required pointer is NULL, a size is below its minimum, or a text does not fit its field.
inline constexpr DWORD WYSAPI_STATUS_INVALID_PARAMETER = 0xC000000D;
// The service did not answer within the wait (the request was given up and reclaimed).
inline constexpr DWORD WYSAPI_STATUS_TIMEOUT = 258;
// How long a call waits for the service, on the device clock.
inline constexpr DWORD WYSAPI_CALL_WAIT_MS = 5000;

// ---- Records passed through --------------------------------------------------------------------
// The core service owns these two records (wys/credentials.h, wys/api_records.h); the library
// copies them byte for byte.

// The user credentials of WYS_SetUserCredentials.
inline constexpr DWORD WYSAPI_CREDENTIALS_SIZE = sizeof(WYS_Credentials);  // 596
// The adapter information of WYS_GetAdapterInfo (adapter instance name, 32 UTF-16 units;
// description, 64 units; the adapter address, 6 bytes; 2 bytes of zero).
inline constexpr DWORD WYSAPI_ADAPTER_INFO_SIZE = sizeof(WYS_AdapterInfo);  // 200

// Sizes of the other outputs.
inline constexpr DWORD WYSAPI_VERSION_TEXT_UNITS = 12;  // WYS_GetAPIVersion's buffer
inline constexpr DWORD WYSAPI_COUNTRY_CODE_UNITS = 3;   // WYS_GetCountryCode's buffer
inline constexpr DWORD WYSAPI_MAC_ADDRESS_SIZE = 6;     // access-point addresses
inline constexpr DWORD WYSAPI_SCAN_ENTRY_SIZE = 104;    // one NDIS_WLAN_BSSID of the scan lists
// The country-code lists widen at most this many answer bytes.
inline constexpr DWORD WYSAPI_COUNTRY_LIST_MAX = 2048;
// The import exports take a path whose directory and file name each hold at most this many
// characters.
inline constexpr DWORD WYSAPI_IMPORT_PART_MAX = 255;

// The OID the access-point getters query.
inline constexpr DWORD WYSAPI_OID_802_11_BSSID = 0x0D010101;

// ---- The exports -------------------------------------------------------------------------------
// Each line: the gate, the service function, what goes in and out. "NULL" means a NULL
// pointer argument answers WYSAPI_STATUS_INVALID_PARAMETER.

extern "C" {

// Gate none. Selects the access level from the code (36 UTF-16 units are compared; a text
// that goes on after them still matches) or level 1 for NULL or no match, and marks the
// library initialised. May be called again to change the level. Always 0.
KV_EXPORT DWORD WYS_InitAPI(LPCWSTR pszAccessCode);
// Gate none. Writes the library's file version "a.b.c.d" into 12 units (zeroed first).
// 0xC0010015 with "0.0.0.0" when the version cannot be read; WYS_STATUS_BUFFER_TOO_SMALL
// (buffer left empty) for a version text longer than 11 characters. NULL.
KV_EXPORT DWORD WYS_GetAPIVersion(WCHAR* pszVersion);
// Gate none. *pdwDisabled := 1 while the named manual-reset event "QRLT_ENABLE" is set (the
// suite is disabled by the network-policy component), else 0; the event is only looked at,
// never reset. 0; NULL.
KV_EXPORT DWORD WYS_IsKovaneDisabled(DWORD dwIgnored, DWORD* pdwDisabled);

// ---- Profiles and options ----
// Gate 3, function 0. Finds the profile by the GUID text of the record (pszProfileID) and
// overwrites the whole record with it. Record version 8.
KV_EXPORT DWORD WYS_GetProfile(WYS_Profile* pProfile);
// Gate 3, function 1. Adds the profile, or replaces the one with its GUID text. Version 8.
KV_EXPORT DWORD WYS_SetProfile(const WYS_Profile* pProfile);
// Gate 4, function 2. The profile list as WYS_ProfileId rows in order; size protocol. The
// size is left as passed on success.
KV_EXPORT DWORD WYS_GetProfileList(WYS_ProfileId* pList, DWORD* pdwSize);
// Gate 3, function 3. Stores and applies the options. Version 2.
KV_EXPORT DWORD WYS_SetOptions(const WYS_Options* pOptions);
// Gate 3, function 4. Overwrites the record with the options in force. Version 2.
KV_EXPORT DWORD WYS_GetOptions(WYS_Options* pOptions);
// Gate 3, function 5. Deletes the profile with the id's GUID text.
KV_EXPORT DWORD WYS_DeleteProfile(const WYS_ProfileId* pProfileId);
// Gate 3, function 6. Overwrites the record with a new default profile (new GUID text).
// Version 8 (checked although the record is overwritten).
KV_EXPORT DWORD WYS_InitProfile(WYS_Profile* pProfile);
// Gate 3, function 7. Connects to the profile.
KV_EXPORT DWORD WYS_ChangeProfile(DWORD dwSession, const WYS_ProfileId* pProfileId);
// Gate 3, function 13. Overwrites the record with the current profile. Version 8.
KV_EXPORT DWORD WYS_GetCurrentProfile(DWORD dwSession, WYS_Profile* pProfile);
// Gate 4, function 29. Moves the profile one place down the order.
KV_EXPORT DWORD WYS_MoveProfileDown(const WYS_ProfileId* pProfileId);
// Gate 4, function 38. Imports the one profile of a file (a platform path; the directory
// and the file name, split at the last backslash, each at most WYSAPI_IMPORT_PART_MAX
// characters, the file name not empty) as a new profile. NULL or a path that breaks these
// rules: WYSAPI_STATUS_INVALID_PARAMETER.
KV_EXPORT DWORD WYS_ImportProfile(LPCWSTR pszFilePath);
// Gate 4, function 40. Imports the options of a file; the path as WYS_ImportProfile.
KV_EXPORT DWORD WYS_ImportOptions(DWORD dwSession, LPCWSTR pszFilePath);

// ---- Connection, scanning and service state ----
// Gate 4, function 8. Starts a scan (does not wait for it).
KV_EXPORT DWORD WYS_SetScan(DWORD dwSession);
// Gate 4, functions 9, 10, 11. The networks, access points (of the current profile's
// SSID) and ad-hoc peers of the last scan as 104-byte entries; size protocol; on success
// the size is set to the length of the answer.
KV_EXPORT DWORD WYS_GetNetworkList(DWORD dwSession, void* pBuffer, DWORD* pdwSize);
KV_EXPORT DWORD WYS_GetAPList(DWORD dwSession, void* pBuffer, DWORD* pdwSize);
KV_EXPORT DWORD WYS_GetPeerList(DWORD dwSession, void* pBuffer, DWORD* pdwSize);
// Gate 4, function 12. Renews the DHCP lease of the connection.
KV_EXPORT DWORD WYS_DHCPRenew(DWORD dwSession);
// Gate 4, function 22. Disconnects the current profile.
KV_EXPORT DWORD WYS_Disconnect(DWORD dwSession);
// Gate 4, function 26. *pdwEnabled := whether the connection manager runs (0 or 1).
KV_EXPORT DWORD WYS_GetService(DWORD* pdwEnabled);
// Gate 4, function 27. Enables (flag not 0, sent as 1) or disables (0) the connection
// manager.
KV_EXPORT DWORD WYS_SetService(DWORD dwEnable);
// Gate 4, function 28. Hands the credentials (WYSAPI_CREDENTIALS_SIZE bytes) to the
// credential cache. The library's copies are wiped after the call.
KV_EXPORT DWORD WYS_SetUserCredentials(DWORD dwSession, const WYS_Credentials* pCredentials);

// ---- Radio, statistics and status ----
// The statistics getters ask for an answer of the size the radio capabilities give
// (fetched once per process, see WYS_GetRadioCaps), the channel and mandatory-access-point
// exports use their extra-data size likewise. When the answer does not hold the bytes an
// export reads (for example because the capabilities could not be fetched), the export
// answers WYS_STATUS_BUFFER_TOO_SMALL and leaves its output unchanged.

// Gate 4, function 14. The first 88 bytes of the statistics.
KV_EXPORT DWORD WYS_GetStatistics(DWORD dwSession, WYS_Statistics* pStatistics);
// Gate init, function 14. The transmit rate in kbit/s (the statistics' whole Mbit/s x 1000).
KV_EXPORT DWORD WYS_GetCurrentDataRate(DWORD dwSession, DWORD* pdwRate);
// Gate init, function 14. The roaming count, the missed beacons, the transmit retries in
// percent.
KV_EXPORT DWORD WYS_GetRoamingCount(DWORD dwSession, DWORD* pdwCount);
KV_EXPORT DWORD WYS_GetMissedBeacons(DWORD dwSession, DWORD* pdwCount);
KV_EXPORT DWORD WYS_GetPercentTransmitRetries(DWORD dwSession, DWORD* pdwPercent);
// Gate 4, function 17. Sets the mandatory access point (6 bytes), or clears it for NULL.
KV_EXPORT DWORD WYS_SetMandatoryAP(DWORD dwSession, const BYTE* pAddress);
// Gate 4, function 19 (sent with session 0). The mandatory access point (all zero: none).
KV_EXPORT DWORD WYS_GetMandatoryAP(DWORD dwSession, BYTE* pAddress);
// Gate 4, function 20. Sets the ad-hoc channel.
KV_EXPORT DWORD WYS_SetChannel(DWORD dwSession, DWORD dwChannel);
// Gate init, function 21. The channel.
KV_EXPORT DWORD WYS_GetChannel(DWORD dwSession, DWORD* pdwChannel);
// Gate 4, function 23. The adapter information (WYSAPI_ADAPTER_INFO_SIZE bytes).
KV_EXPORT DWORD WYS_GetAdapterInfo(DWORD dwSession, WYS_AdapterInfo* pInfo);
// Gate 3, function 64. The radio capabilities (152 bytes).
KV_EXPORT DWORD WYS_GetRadioCaps(DWORD dwSession, WYS_RadioCaps* pCaps);
// Gate 4, function 66. The country code as two UTF-16 units and a terminator.
KV_EXPORT DWORD WYS_GetCountryCode(DWORD dwSession, WCHAR* pszCountry);
// Gate 4, functions 67 and 68. The radio's country list (and its superset): the answer's
// bytes, each widened to one UTF-16 unit. *pdwSize (at least 4) is the capacity of the
// answer in bytes and the capacity of pszList in UTF-16 units; at most
// WYSAPI_COUNTRY_LIST_MAX units are written, followed by a terminator when there is room.
// The size is not updated.
KV_EXPORT DWORD WYS_GetCountryCodeList(DWORD dwSession, WCHAR* pszList, DWORD* pdwSize);
KV_EXPORT DWORD WYS_GetSuperSetCountryCodeList(DWORD dwSession, WCHAR* pszList, DWORD* pdwSize);
// Gate init, function 75. The signal strength in dBm.
KV_EXPORT DWORD WYS_GetRSSI(DWORD dwSession, LONG* plRssi);
// Gate init, function 75. The signal as 1..5: below -80 dBm 1, below -70 2, below -60 3,
// below -50 4, else 5.
KV_EXPORT DWORD WYS_GetSignalQuality(DWORD dwSession, DWORD* pdwQuality);
// Gate init, function 76. Two counters of transmit retries into pdwRetries[0] and [1].
KV_EXPORT DWORD WYS_GetTransmitRetries(DWORD dwSession, DWORD* pdwRetries);
// Gate 4, function 77. Sets the radio's voice mode.
KV_EXPORT DWORD WYS_SetVoiceMode(DWORD dwSession, WORD wMode);

// ---- Pass-through and local exports ----
// Gate none. Sets (dwSet not 0) or queries an NDIS OID of the radio through the service:
// dwLength bytes of pBuffer go out, and on success the smaller of dwLength and the length
// the service reports come back into pBuffer (for a set as well); *pdwReturned receives
// the service's length. NULL pBuffer or pdwReturned, or dwLength 0:
// WYSAPI_STATUS_INVALID_PARAMETER.
KV_EXPORT DWORD WYS_80211Oid(DWORD dwOid, DWORD dwSet, void* pBuffer, DWORD dwLength, DWORD* pdwReturned);
// Gate none. As WYS_80211Oid with the caller's context word (not read by the service).
KV_EXPORT DWORD WYS_NdisOid(DWORD dwContext, DWORD dwOid, DWORD dwSet, void* pBuffer, DWORD dwLength,
                            DWORD* pdwReturned);
// Gate 3. The 6-byte address of the associated access point (OID_802_11_BSSID).
KV_EXPORT DWORD WYS_GetAPAddress(DWORD dwIgnored, BYTE* pAddress);
// Gate init. *pdwAssociated := 1 when the adapter is associated (OID_802_11_BSSID answers),
// 0 otherwise; an adapter that is not associated or not ready (0xC0010011, 5223) answers 0,
// any other failure its status.
KV_EXPORT DWORD WYS_GetNetworkStatus(DWORD dwIgnored, DWORD* pdwAssociated);
// Gate none. One API call of any function number: dwInLength bytes of pIn (zeros when pIn
// is NULL) as the request's data, an answer of at most dwOutLength bytes into pOut (the
// bytes the answer does not carry are zero). The service's status, unchanged (the bytes
// needed of a WYS_STATUS_BUFFER_TOO_SMALL answer are not passed on).
KV_EXPORT DWORD WYS_PropOID(DWORD dwSession, DWORD dwFunction, const void* pIn, DWORD dwInLength, void* pOut,
                            DWORD dwOutLength);
// Gate 3. Writes the stored options from this device's registry into a REGEDIT4 file
// (through RegAssist, without a service call). 0, or 0xC0000001 when the export failed.
// NULL path.
KV_EXPORT DWORD WYS_ExportOptions(DWORD dwIgnored, LPCWSTR pszFilePath);
// Gate 3. As WYS_ExportOptions for one profile (the id's GUID text), or for every profile
// when the id is NULL or its GUID text is empty. A GUID text that is not a braced GUID text:
// 0xC0010015.
KV_EXPORT DWORD WYS_ExportProfile(const WYS_ProfileId* pProfileId, DWORD dwIgnored, LPCWSTR pszFilePath);

}  // extern "C"

// ---- Function-pointer types for GetProcAddress --------------------------------------------------

typedef DWORD (*PFN_WYS_InitAPI)(LPCWSTR);
typedef DWORD (*PFN_WYS_GetAPIVersion)(WCHAR*);
typedef DWORD (*PFN_WYS_IsKovaneDisabled)(DWORD, DWORD*);
typedef DWORD (*PFN_WYS_GetProfile)(WYS_Profile*);
typedef DWORD (*PFN_WYS_SetProfile)(const WYS_Profile*);
typedef DWORD (*PFN_WYS_GetProfileList)(WYS_ProfileId*, DWORD*);
typedef DWORD (*PFN_WYS_SetOptions)(const WYS_Options*);
typedef DWORD (*PFN_WYS_GetOptions)(WYS_Options*);
typedef DWORD (*PFN_WYS_DeleteProfile)(const WYS_ProfileId*);
typedef DWORD (*PFN_WYS_InitProfile)(WYS_Profile*);
typedef DWORD (*PFN_WYS_ChangeProfile)(DWORD, const WYS_ProfileId*);
typedef DWORD (*PFN_WYS_GetCurrentProfile)(DWORD, WYS_Profile*);
typedef DWORD (*PFN_WYS_MoveProfileDown)(const WYS_ProfileId*);
typedef DWORD (*PFN_WYS_ImportProfile)(LPCWSTR);
typedef DWORD (*PFN_WYS_ImportOptions)(DWORD, LPCWSTR);
typedef DWORD (*PFN_WYS_SetScan)(DWORD);
typedef DWORD (*PFN_WYS_GetNetworkList)(DWORD, void*, DWORD*);
typedef DWORD (*PFN_WYS_GetAPList)(DWORD, void*, DWORD*);
typedef DWORD (*PFN_WYS_GetPeerList)(DWORD, void*, DWORD*);
typedef DWORD (*PFN_WYS_DHCPRenew)(DWORD);
typedef DWORD (*PFN_WYS_Disconnect)(DWORD);
typedef DWORD (*PFN_WYS_GetService)(DWORD*);
typedef DWORD (*PFN_WYS_SetService)(DWORD);
typedef DWORD (*PFN_WYS_SetUserCredentials)(DWORD, const WYS_Credentials*);
typedef DWORD (*PFN_WYS_GetStatistics)(DWORD, WYS_Statistics*);
typedef DWORD (*PFN_WYS_GetCurrentDataRate)(DWORD, DWORD*);
typedef DWORD (*PFN_WYS_GetRoamingCount)(DWORD, DWORD*);
typedef DWORD (*PFN_WYS_GetMissedBeacons)(DWORD, DWORD*);
typedef DWORD (*PFN_WYS_GetPercentTransmitRetries)(DWORD, DWORD*);
typedef DWORD (*PFN_WYS_SetMandatoryAP)(DWORD, const BYTE*);
typedef DWORD (*PFN_WYS_GetMandatoryAP)(DWORD, BYTE*);
typedef DWORD (*PFN_WYS_SetChannel)(DWORD, DWORD);
typedef DWORD (*PFN_WYS_GetChannel)(DWORD, DWORD*);
typedef DWORD (*PFN_WYS_GetAdapterInfo)(DWORD, WYS_AdapterInfo*);
typedef DWORD (*PFN_WYS_GetRadioCaps)(DWORD, WYS_RadioCaps*);
typedef DWORD (*PFN_WYS_GetCountryCode)(DWORD, WCHAR*);
typedef DWORD (*PFN_WYS_GetCountryCodeList)(DWORD, WCHAR*, DWORD*);
typedef DWORD (*PFN_WYS_GetSuperSetCountryCodeList)(DWORD, WCHAR*, DWORD*);
typedef DWORD (*PFN_WYS_GetRSSI)(DWORD, LONG*);
typedef DWORD (*PFN_WYS_GetSignalQuality)(DWORD, DWORD*);
typedef DWORD (*PFN_WYS_GetTransmitRetries)(DWORD, DWORD*);
typedef DWORD (*PFN_WYS_SetVoiceMode)(DWORD, WORD);
typedef DWORD (*PFN_WYS_80211Oid)(DWORD, DWORD, void*, DWORD, DWORD*);
typedef DWORD (*PFN_WYS_NdisOid)(DWORD, DWORD, DWORD, void*, DWORD, DWORD*);
typedef DWORD (*PFN_WYS_GetAPAddress)(DWORD, BYTE*);
typedef DWORD (*PFN_WYS_GetNetworkStatus)(DWORD, DWORD*);
typedef DWORD (*PFN_WYS_PropOID)(DWORD, DWORD, const void*, DWORD, void*, DWORD);
typedef DWORD (*PFN_WYS_ExportOptions)(DWORD, LPCWSTR);
typedef DWORD (*PFN_WYS_ExportProfile)(const WYS_ProfileId*, DWORD, LPCWSTR);

// The number of exports above.
inline constexpr DWORD WYSAPI_EXPORT_COUNT = 49;
