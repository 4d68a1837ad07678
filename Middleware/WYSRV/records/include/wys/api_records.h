// Records of the API functions that the handlers read or answer, besides the profile and
// options records (wys/profile.h, wys/options.h) and the export and import requests
// (wys/export_files.h). Each record is a wire format: little-endian, fixed offsets, UTF-16
// texts; the handlers read the requests through explicit offsets, never in place.
//
// Requests of the public API begin with a 136-byte structure header (version word, type
// word, 64 UTF-16 units of friendly name) that the service neither reads nor fills.
#pragma once

#include <cstddef>

#include "plat/types.h"
#include "wys/api_request.h"
#include "wys/profile.h"

// The public API's structure header at the start of its records.
inline constexpr DWORD WYS_PUBLIC_HEADER_SIZE = 136;

// ---- WYS_AdapterInfo: the answer of function 23 ---------------------------------------------

inline constexpr DWORD WYS_ADAPTER_NAME_UNITS = 32;
inline constexpr DWORD WYS_ADAPTER_DESCRIPTION_UNITS = 64;

struct WYS_AdapterInfo {
  WCHAR szAdapterName[WYS_ADAPTER_NAME_UNITS];
  WCHAR szDescription[WYS_ADAPTER_DESCRIPTION_UNITS];
  BYTE MacAddress[6];
  BYTE Reserved[2];  // zero
};
static_assert(sizeof(WYS_AdapterInfo) == 200);
static_assert(offsetof(WYS_AdapterInfo, szAdapterName) == 0);
static_assert(offsetof(WYS_AdapterInfo, szDescription) == 64);
static_assert(offsetof(WYS_AdapterInfo, MacAddress) == 192);

// ---- Profile select (function 35) -------------------------------------------------------------

inline constexpr DWORD WYS_SELECT_REQUEST_SIZE = 220;
inline constexpr DWORD WYS_SELECT_GUID_OFFSET = 136;         // pszProfileID, 40 units
inline constexpr DWORD WYS_SELECT_PERSISTENCE_OFFSET = 216;  // u32: not 0 cancels persistence

// ---- Global-credentials override (function 30) ------------------------------------------------

inline constexpr DWORD WYS_OVERRIDE_REQUEST_SIZE = 528;
inline constexpr DWORD WYS_OVERRIDE_TEXT_UNITS = 64;
inline constexpr DWORD WYS_OVERRIDE_USER_OFFSET = 144;
inline constexpr DWORD WYS_OVERRIDE_DOMAIN_OFFSET = 272;
inline constexpr DWORD WYS_OVERRIDE_PASSWORD_OFFSET = 400;
static_assert(WYS_OVERRIDE_PASSWORD_OFFSET + 2 * WYS_OVERRIDE_TEXT_UNITS == WYS_OVERRIDE_REQUEST_SIZE);

// ---- Profile attribute (function 44) -----------------------------------------------------------

inline constexpr DWORD WYS_ATTRIBUTE_REQUEST_SIZE = 304;
inline constexpr DWORD WYS_ATTRIBUTE_STAMP_OFFSET = 136;        // 80-byte database stamp
inline constexpr DWORD WYS_ATTRIBUTE_PRIORITY_OFFSET = 216;     // u32 wys::kPriority*
inline constexpr DWORD WYS_ATTRIBUTE_OPERATIONAL_OFFSET = 220;  // u32 wys::kOperational*
inline constexpr DWORD WYS_ATTRIBUTE_GUID_OFFSET = 224;         // pszProfileID, 40 units
static_assert(WYS_ATTRIBUTE_GUID_OFFSET + 2 * WYS_GUID_TEXT_LEN == WYS_ATTRIBUTE_REQUEST_SIZE);

// ---- Version table (functions 48 and 49) -------------------------------------------------------
// The answer's data: a zero structure header, the u32 row count at 136, then the rows from
// 140. A row: a zero structure header, family, component and version texts of 64 units each,
// and a u32 kind (0 in every row).

inline constexpr DWORD WYS_VERSION_ROWS = 10;
inline constexpr DWORD WYS_VERSION_TEXT_UNITS = 64;
inline constexpr DWORD WYS_VERSION_COUNT_OFFSET = 136;
inline constexpr DWORD WYS_VERSION_ROWS_OFFSET = 140;
inline constexpr DWORD WYS_VERSION_ROW_SIZE = 524;
inline constexpr DWORD WYS_VERSION_ROW_FAMILY = 136;
inline constexpr DWORD WYS_VERSION_ROW_COMPONENT = 264;
inline constexpr DWORD WYS_VERSION_ROW_VERSION = 392;
inline constexpr DWORD WYS_VERSION_ROW_KIND = 520;
inline constexpr DWORD WYS_VERSION_TABLE_SIZE = WYS_VERSION_ROWS_OFFSET + WYS_VERSION_ROWS * WYS_VERSION_ROW_SIZE;
static_assert(WYS_VERSION_TABLE_SIZE == 5380);
static_assert(WYS_VERSION_ROW_KIND + 4 == WYS_VERSION_ROW_SIZE);

// ---- Adapter enumeration (function 54) -----------------------------------------------------------
// 282 bytes, all zero except a u32 282 at 136, a u16 count 1 at 140 and a u32 adapter handle
// 1 at 278.

inline constexpr DWORD WYS_ADAPTER_ENUM_SIZE = 282;
inline constexpr DWORD WYS_ADAPTER_ENUM_LENGTH_OFFSET = 136;
inline constexpr DWORD WYS_ADAPTER_ENUM_COUNT_OFFSET = 140;
inline constexpr DWORD WYS_ADAPTER_ENUM_HANDLE_OFFSET = 278;

// ---- Scan lists (functions 9 to 11, 62, 63) -----------------------------------------------------

// The list buffer every scan-list request queries the adapter into.
inline constexpr DWORD WYS_SCAN_LIST_SIZE = 31748;
// The answer room functions 62 and 63 need: the list buffer and the answer header.
inline constexpr DWORD WYS_SCAN_ANSWER_SIZE = WYS_SCAN_LIST_SIZE + WYS_API_REQUEST_OVERHEAD;
// Every entry an answer carries is the platform's 104-byte NDIS_WLAN_BSSID.
inline constexpr DWORD WYS_SCAN_ENTRY_SIZE = 104;
// At most this many entries of an adapter's list are looked at.
inline constexpr DWORD WYS_SCAN_MAX_ENTRIES = 128;
// Functions 9 to 11 answer 0xC0000023 below this output length when there is an entry.
inline constexpr DWORD WYS_SCAN_MIN_OUTPUT = 128;

// Function 63's request: u32 network mode, then an SSID record (u32 length, 32 bytes).
inline constexpr DWORD WYS_SSID_REQUEST_SIZE = 40;

// Exclusion flags of function 62. The first two are also the public API's (its C header
// defines the same two macros token for token, so either header may come first).
#define KAPI_SSID_FILTER_EXCLUDE_ADHOC 0x00000001
#define KAPI_SSID_FILTER_EXCLUDE_INFRASTRUCTURE 0x00000002
inline constexpr DWORD KAPI_SSID_FILTER_EXCLUDE_80211b = 0x10000;
inline constexpr DWORD KAPI_SSID_FILTER_EXCLUDE_80211a = 0x20000;
inline constexpr DWORD KAPI_SSID_FILTER_EXCLUDE_80211g = 0x40000;

// ---- Adapter power (functions 56 and 57) ----------------------------------------------------------

inline constexpr DWORD WYS_POWER_STATE_D0 = 1;  // on
inline constexpr DWORD WYS_POWER_STATE_D3 = 4;  // off
