// The global options record of the core service, WYS_Options, with its defaults.
// A wire format like the profile records: little-endian, fixed offsets, UTF-16 texts.
#pragma once

#include <cstddef>

#include "plat/types.h"
#include "wys/profile.h"

inline constexpr DWORD WYS_OPTIONS_VERSION = 2;
inline constexpr size_t WYS_OPTIONS_SIZE = 276;
// Bytes from this offset on are carried through the API but neither kept nor interpreted.
inline constexpr size_t WYS_OPTIONS_KEPT_SIZE = 176;
inline constexpr size_t WYS_LOCK_PASSWORD_LEN = 64;

// dwProfileRoaming bit 0: the connection manager may move on to the next usable profile.
inline constexpr DWORD WYS_OPTIONS_PROFILE_ROAMING = 0x1;

struct WYS_Options {
  DWORD dwVersion;                               // 2
  DWORD dwAPNetworks;                            // infrastructure networks allowed
  DWORD dwAdHocNetworks;                         // ad-hoc networks allowed
  DWORD dwProfileRoaming;                        // WYS_OPTIONS_PROFILE_ROAMING
  DWORD dwRFBand;                                // WYS_BAND_*
  WCHAR pszLockPassword[WYS_LOCK_PASSWORD_LEN];  // editor access password, empty for none
  DWORD bIPManagement;
  DWORD bAutoTimeConfig;
  WCHAR pszCountryCode[WYS_COUNTRY_CODE_LEN];
  DWORD b802_11d;
  DWORD dwPACAutoProvisioning;
  DWORD dwPACAutoRefreshing;
  BYTE Reserved[WYS_OPTIONS_SIZE - WYS_OPTIONS_KEPT_SIZE];
};

static_assert(sizeof(WYS_Options) == WYS_OPTIONS_SIZE);
static_assert(offsetof(WYS_Options, dwVersion) == 0);
static_assert(offsetof(WYS_Options, dwAPNetworks) == 4);
static_assert(offsetof(WYS_Options, dwAdHocNetworks) == 8);
static_assert(offsetof(WYS_Options, dwProfileRoaming) == 12);
static_assert(offsetof(WYS_Options, dwRFBand) == 16);
static_assert(offsetof(WYS_Options, pszLockPassword) == 20);
static_assert(offsetof(WYS_Options, bIPManagement) == 148);
static_assert(offsetof(WYS_Options, bAutoTimeConfig) == 152);
static_assert(offsetof(WYS_Options, pszCountryCode) == 156);
static_assert(offsetof(WYS_Options, b802_11d) == 164);
static_assert(offsetof(WYS_Options, dwPACAutoProvisioning) == 168);
static_assert(offsetof(WYS_Options, dwPACAutoRefreshing) == 172);
static_assert(offsetof(WYS_Options, Reserved) == WYS_OPTIONS_KEPT_SIZE);

namespace wys {

// Sets every kept field to its default (version 2, both network kinds, profile roaming,
// 2.4 GHz only, no password, IP management and automatic time on, country "US", 802.11d
// on, PAC provisioning and refreshing off) and zeroes the reserved bytes.
void FillDefaultOptions(WYS_Options* options);

// TRUE when the options' texts (lock password, country code) end within their width.
BOOL OptionsTextsTerminated(const WYS_Options& options);

}  // namespace wys
