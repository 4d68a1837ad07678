// The private OIDs of the TALVEX radio's driver that the core service sends, with the
// values and fixed records they carry. The standard NDIS OIDs (OID_802_11_*, OID_GEN_*,
// OID_PNP_SET_POWER) come from plat/ndis_oids.h.
#pragma once

#include <cstddef>

#include "plat/ndis_oids.h"
#include "plat/types.h"

// ---- Regulatory and channel OIDs ---------------------------------------------------------

// Set, 2 bytes: the two letters of the configured country code.
inline constexpr DWORD OID_TALVEX_SET_COUNTRY_CODE = 0xFF030033;
// Query, 4 bytes of narrow text; first byte 0: no country code yet.
inline constexpr DWORD OID_TALVEX_COUNTRY_CODE = 0xFF030032;
// Query into 2048 bytes: entries of 4 bytes (a zero byte, then two letters); the bytes
// returned give the list's length.
inline constexpr DWORD OID_TALVEX_COUNTRY_LIST = 0xFF030036;
// Query into 256 bytes: the current channel list as u32 frequencies in kHz, ended by 0 when
// shorter than 64 entries.
inline constexpr DWORD OID_TALVEX_FREQUENCY_LIST = 0xFF01019A;
// Set, u32: TALVEX_BAND_*.
inline constexpr DWORD OID_TALVEX_BAND = 0xFF03002E;
// Set, u32: 0 switches 802.11d off; 0 followed by 1 switches it on.
inline constexpr DWORD OID_TALVEX_80211D_MODE = 0xFF030031;
// Set, u32 frequency in kHz (the ad-hoc channel).
inline constexpr DWORD OID_TALVEX_SET_FREQUENCY = 0xFF03002D;
// Set, TALVEX_SCAN_FREQUENCIES (164 bytes).
inline constexpr DWORD OID_TALVEX_SCAN_FREQUENCIES = 0xFF05000C;
// Set, u32 channel. Query, u32 channel.
inline constexpr DWORD OID_TALVEX_SET_CHANNEL = 0xFF030027;
inline constexpr DWORD OID_TALVEX_CHANNEL = 0xFF030026;

// ---- Radio settings and status -----------------------------------------------------------

// Set, u32 transmit power value of an infrastructure profile.
inline constexpr DWORD OID_TALVEX_TX_POWER_PLUS = 0xFF05000F;
// Set, u32 0 or 1.
inline constexpr DWORD OID_TALVEX_NETWORK_TIME = 0xFF05000D;
// Set and query, 6-byte access-point address.
inline constexpr DWORD OID_TALVEX_MANDATORY_BSSID = 0xFF05000E;
// Query: the radio's statistics block; a query with a zero-length buffer answers the size
// it needs.
inline constexpr DWORD OID_TALVEX_RADIO_STATISTICS = 0xFF050006;
// Set, the 16-byte device command TALVEX_DEVICE_COMMAND.
inline constexpr DWORD OID_TALVEX_DEVICE_TUNNEL = 0xFF020000;

// ---- Authentication and fast roaming -----------------------------------------------------

// Set, u32 0 or 1, before every OID_802_11_AUTHENTICATION_MODE set.
inline constexpr DWORD OID_TALVEX_CCKM_ENABLE = 0xFF01C105;
// Set, u32 1 or 0: fast roaming in the radio.
inline constexpr DWORD OID_TALVEX_CCX_FAST_ROAM = 0xFFEDC105;
// Set, 18-byte rogue access-point record {u32 18, u32 1, u32 code 1..5, 6-byte address}.
inline constexpr DWORD OID_TALVEX_CCX_ROGUE_STATUS = 0xFFEDC101;
// Set, u32 1 or 0.
inline constexpr DWORD OID_TALVEX_CCX_MIXED_CELL = 0xFFEDC102;
inline constexpr DWORD OID_TALVEX_CCX_NETWORK_EAP = 0xFFEDC103;
inline constexpr DWORD OID_TALVEX_CCX_ROAM_MODE = 0xFFEDC106;
// Set, the fast-roaming key request key record (key length + 40 bytes).
inline constexpr DWORD OID_TALVEX_CCX_ADD_KRK = 0xFFEDC107;
// Set, 16 bytes {u32 16, u32 0, address FF:FF:FF:FF:FF:FF, two zero bytes}.
inline constexpr DWORD OID_TALVEX_CCX_REMOVE_KRK = 0xFFEDC108;
// Query, 4 bytes: the radio's CCX vendor identifier; answered only by a radio with CCX.
inline constexpr DWORD OID_TALVEX_CCX_VENDOR_ID = 0xFFEDC100;

// ---- Values and records -------------------------------------------------------------------

// OID_TALVEX_BAND values.
inline constexpr DWORD TALVEX_BAND_ALL = 0;
inline constexpr DWORD TALVEX_BAND_24GHZ = 1;
inline constexpr DWORD TALVEX_BAND_5GHZ = 2;

// Sizes of the loop-back and adapter query buffers.
inline constexpr DWORD TALVEX_COUNTRY_CODE_SIZE = 4;
inline constexpr DWORD TALVEX_COUNTRY_LIST_SIZE = 2048;
inline constexpr DWORD TALVEX_COUNTRY_LIST_ENTRY_SIZE = 4;
inline constexpr DWORD TALVEX_FREQUENCY_SLOTS = 64;
inline constexpr DWORD TALVEX_FREQUENCY_LIST_SIZE = TALVEX_FREQUENCY_SLOTS * 4;  // 256
inline constexpr DWORD TALVEX_MANDATORY_BSSID_SIZE = 6;
inline constexpr DWORD TALVEX_RSSI_SIZE = 4;
inline constexpr DWORD TALVEX_CHANNEL_SIZE = 4;
inline constexpr DWORD TALVEX_802_11_STATISTICS_SIZE = 104;  // OID_802_11_STATISTICS answer

// The device command of OID_TALVEX_DEVICE_TUNNEL, sent after options changes and after a
// mandatory-access-point set.
inline constexpr DWORD TALVEX_DEVICE_COMMAND_SIZE = 16;
inline constexpr BYTE TALVEX_DEVICE_COMMAND[TALVEX_DEVICE_COMMAND_SIZE] = {
    0x01, 0x01, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};

// OID_TALVEX_SCAN_FREQUENCIES: the numbers of 2.4 GHz and 5 GHz frequencies (together at
// most 39) and the frequencies in MHz, the 2.4 GHz ones first.
inline constexpr DWORD TALVEX_SCAN_FREQUENCY_SLOTS = 39;
struct TALVEX_SCAN_FREQUENCIES {
  DWORD nFreqs24;
  DWORD nFreqs5;
  DWORD mFreqs[TALVEX_SCAN_FREQUENCY_SLOTS];
};
static_assert(sizeof(TALVEX_SCAN_FREQUENCIES) == 164);
static_assert(offsetof(TALVEX_SCAN_FREQUENCIES, nFreqs24) == 0);
static_assert(offsetof(TALVEX_SCAN_FREQUENCIES, nFreqs5) == 4);
static_assert(offsetof(TALVEX_SCAN_FREQUENCIES, mFreqs) == 8);
