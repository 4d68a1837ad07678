// The radio records the core service answers its clients with: the radio capabilities
// WYS_RadioCaps (API function 64) and the statistics record WYS_Statistics (API function
// 14). Both are wire formats: little-endian u32 fields at fixed offsets.
#pragma once

#include <bit>
#include <cstddef>

#include "plat/types.h"

static_assert(std::endian::native == std::endian::little, "the radio records are little-endian in memory");

// ---- WYS_RadioCaps ------------------------------------------------------------------------

inline constexpr size_t WYS_RADIO_CAPS_SIZE = 152;
inline constexpr size_t WYS_RADIO_NAME_LEN = 16;

// The hardware type of the radio at offset 32 of WYS_RadioCaps. These are NOT the radio
// types of the service's registry (WYS_RADIO_TYPE_TALVEX 1, WYS_RADIO_TYPE_MORAVEL 2): the
// same radios carry different numbers here.
inline constexpr DWORD WYS_RADIO_HW_TALVEX = 10;
inline constexpr DWORD WYS_RADIO_HW_MORAVEL = 1;

// dwBands bits (the editor offers 5 GHz with bit 1, 2.4 GHz with bit 0 or 2).
inline constexpr DWORD WYS_RADIO_BAND_80211B = 0x1;
inline constexpr DWORD WYS_RADIO_BAND_80211A = 0x2;
inline constexpr DWORD WYS_RADIO_BAND_80211G = 0x4;

struct WYS_RadioCaps {
  DWORD dwReserved0;
  DWORD dwBands;             // WYS_RADIO_BAND_*
  DWORD dwCapabilityMask8;   // read by no client
  DWORD dwCapabilityMask12;  // read by no client
  DWORD dwTtlsInnerMethods;  // EAP-TTLS inner methods: bit n+1 for inner method n (1..5)
  DWORD dwPeapInnerMethods;  // PEAP: bit 1 EAP-TLS, bit 4 MS-CHAPv2, bit 7 GTC
  DWORD dwFastInnerMethods;  // EAP-FAST, bits as dwPeapInnerMethods
  DWORD dwEncryptions;       // bit 0 none, 1 WEP 40, 2 WEP 104, 3 TKIP, 4 AES
  DWORD dwHardwareType;      // WYS_RADIO_HW_*
  DWORD dwRegulatory;        // regulatory settings supported
  DWORD dwCountryControls;   // the editor shows its country controls
  DWORD dwCapabilityFlag44;
  DWORD dwCapabilityFlag48;
  DWORD dwCapabilityFlag52;
  DWORD dwCapabilityFlag56;
  DWORD dwCapabilityFlag60;
  DWORD dwCapabilityFlag64;
  DWORD dwCapabilityFlag68;  // bit 0: the editor offers "Auto Time Config" in its Options window
  DWORD dwReserved72[9];
  DWORD dwExtraDataBytes;    // extra data of channel, mandatory-AP and voice-mode requests
  DWORD dwSizeValue;         // read by no client
  DWORD dwStatisticsSize;    // data size of the statistics request (API function 14)
  WCHAR szRadioName[WYS_RADIO_NAME_LEN];
};

static_assert(sizeof(WYS_RadioCaps) == WYS_RADIO_CAPS_SIZE);
static_assert(offsetof(WYS_RadioCaps, dwReserved0) == 0);
static_assert(offsetof(WYS_RadioCaps, dwBands) == 4);
static_assert(offsetof(WYS_RadioCaps, dwCapabilityMask8) == 8);
static_assert(offsetof(WYS_RadioCaps, dwCapabilityMask12) == 12);
static_assert(offsetof(WYS_RadioCaps, dwTtlsInnerMethods) == 16);
static_assert(offsetof(WYS_RadioCaps, dwPeapInnerMethods) == 20);
static_assert(offsetof(WYS_RadioCaps, dwFastInnerMethods) == 24);
static_assert(offsetof(WYS_RadioCaps, dwEncryptions) == 28);
static_assert(offsetof(WYS_RadioCaps, dwHardwareType) == 32);
static_assert(offsetof(WYS_RadioCaps, dwRegulatory) == 36);
static_assert(offsetof(WYS_RadioCaps, dwCountryControls) == 40);
static_assert(offsetof(WYS_RadioCaps, dwCapabilityFlag44) == 44);
static_assert(offsetof(WYS_RadioCaps, dwCapabilityFlag48) == 48);
static_assert(offsetof(WYS_RadioCaps, dwCapabilityFlag52) == 52);
static_assert(offsetof(WYS_RadioCaps, dwCapabilityFlag56) == 56);
static_assert(offsetof(WYS_RadioCaps, dwCapabilityFlag60) == 60);
static_assert(offsetof(WYS_RadioCaps, dwCapabilityFlag64) == 64);
static_assert(offsetof(WYS_RadioCaps, dwCapabilityFlag68) == 68);
static_assert(offsetof(WYS_RadioCaps, dwReserved72) == 72);
static_assert(offsetof(WYS_RadioCaps, dwExtraDataBytes) == 108);
static_assert(offsetof(WYS_RadioCaps, dwSizeValue) == 112);
static_assert(offsetof(WYS_RadioCaps, dwStatisticsSize) == 116);
static_assert(offsetof(WYS_RadioCaps, szRadioName) == 120);

// ---- WYS_Statistics -----------------------------------------------------------------------

inline constexpr size_t WYS_STATISTICS_SIZE = 88;
// The core service fills this many bytes; the rest stays 0.
inline constexpr size_t WYS_STATISTICS_FILLED = 84;

struct WYS_Statistics {
  DWORD dwReserved0[4];
  DWORD dwCurrentRate;       // transmit rate in whole Mbit/s (the services API scales it)
  DWORD dwReserved20[2];
  DWORD dwLinkQuality;       // the second radio type's link value; 0 on TALVEX
  DWORD dwAssociationCount;
  DWORD dwReserved36;
  DWORD dwRoamingCount;      // TALVEX: the radio's reassociations
  DWORD dwMissedBeacons;
  DWORD dwRetryPercent;      // transmit retries in percent
  LONG lSignalLevel;         // dBm
  LONG lNoiseLevel;          // dBm
  DWORD dwReserved60[6];
  DWORD dwReserved84;        // beyond the filled bytes: always 0
};

static_assert(sizeof(WYS_Statistics) == WYS_STATISTICS_SIZE);
static_assert(offsetof(WYS_Statistics, dwCurrentRate) == 16);
static_assert(offsetof(WYS_Statistics, dwReserved20) == 20);
static_assert(offsetof(WYS_Statistics, dwLinkQuality) == 28);
static_assert(offsetof(WYS_Statistics, dwAssociationCount) == 32);
static_assert(offsetof(WYS_Statistics, dwReserved36) == 36);
static_assert(offsetof(WYS_Statistics, dwRoamingCount) == 40);
static_assert(offsetof(WYS_Statistics, dwMissedBeacons) == 44);
static_assert(offsetof(WYS_Statistics, dwRetryPercent) == 48);
static_assert(offsetof(WYS_Statistics, lSignalLevel) == 52);
static_assert(offsetof(WYS_Statistics, lNoiseLevel) == 56);
static_assert(offsetof(WYS_Statistics, dwReserved60) == 60);
static_assert(offsetof(WYS_Statistics, dwReserved84) == WYS_STATISTICS_FILLED);
