// The table of services-API entry points that the status and diagnostics programs bind by
// export name, and the library loading around it.
//
// Slot 0 holds the library's handle, slot 1 the address of the API version text once
// WYS_GetAPIVersion answered it; slots 12 and 32 stay empty; every other slot holds the
// export of that place in kServicesApiExports, or NULL when the library lacks it. Every use
// checks its slot: an empty slot counts as a failed call.
#pragma once

#include <cstddef>

#include "plat/modules.h"
#include "plat/types.h"
#include "wysapi/wysapi.h"

inline constexpr size_t SERVICES_API_SLOTS = 43;

struct SERVICES_API_TABLE {
  HMODULE library;         // 0
  const WCHAR* apiVersion;  // 1
  PFN_WYS_NdisOid NdisOid;  // 2
  PFN_WYS_ChangeProfile ChangeProfile;
  PFN_WYS_DeleteProfile DeleteProfile;
  PFN_WYS_Disconnect Disconnect;
  PFN_WYS_DHCPRenew DHCPRenew;
  PFN_WYS_GetAdapterInfo GetAdapterInfo;
  PFN_WYS_GetAPAddress GetAPAddress;
  PFN_WYS_GetAPIVersion GetAPIVersion;
  PFN_WYS_GetAPList GetAPList;
  PFN_WYS_GetChannel GetChannel;  // 11
  void* empty12;
  PFN_WYS_GetCurrentDataRate GetCurrentDataRate;  // 13
  PFN_WYS_GetCurrentProfile GetCurrentProfile;
  PFN_WYS_GetMandatoryAP GetMandatoryAP;
  PFN_WYS_GetMissedBeacons GetMissedBeacons;
  PFN_WYS_GetNetworkList GetNetworkList;
  PFN_WYS_GetNetworkStatus GetNetworkStatus;
  PFN_WYS_GetOptions GetOptions;
  PFN_WYS_GetPeerList GetPeerList;
  PFN_WYS_GetPercentTransmitRetries GetPercentTransmitRetries;
  PFN_WYS_GetProfile GetProfile;
  PFN_WYS_GetProfileList GetProfileList;
  PFN_WYS_GetRoamingCount GetRoamingCount;
  PFN_WYS_GetRSSI GetRSSI;
  PFN_WYS_GetService GetService;
  PFN_WYS_GetSignalQuality GetSignalQuality;
  PFN_WYS_GetStatistics GetStatistics;
  PFN_WYS_GetTransmitRetries GetTransmitRetries;
  PFN_WYS_InitAPI InitAPI;
  PFN_WYS_InitProfile InitProfile;  // 31
  void* empty32;
  PFN_WYS_SetChannel SetChannel;  // 33
  PFN_WYS_SetMandatoryAP SetMandatoryAP;
  PFN_WYS_SetOptions SetOptions;
  PFN_WYS_SetProfile SetProfile;
  PFN_WYS_SetScan SetScan;
  PFN_WYS_SetService SetService;
  PFN_WYS_SetUserCredentials SetUserCredentials;
  PFN_WYS_GetRadioCaps GetRadioCaps;  // 40
  PFN_WYS_GetCountryCode GetCountryCode;
  PFN_WYS_PropOID PropOID;  // 42
};
static_assert(sizeof(SERVICES_API_TABLE) == SERVICES_API_SLOTS * sizeof(void*));
static_assert(offsetof(SERVICES_API_TABLE, NdisOid) == 2 * sizeof(void*));
static_assert(offsetof(SERVICES_API_TABLE, empty12) == 12 * sizeof(void*));
static_assert(offsetof(SERVICES_API_TABLE, GetCurrentDataRate) == 13 * sizeof(void*));
static_assert(offsetof(SERVICES_API_TABLE, InitAPI) == 30 * sizeof(void*));
static_assert(offsetof(SERVICES_API_TABLE, empty32) == 32 * sizeof(void*));
static_assert(offsetof(SERVICES_API_TABLE, GetRadioCaps) == 40 * sizeof(void*));
static_assert(offsetof(SERVICES_API_TABLE, PropOID) == 42 * sizeof(void*));

namespace kvapps {

// The export names of the slots (NULL for slots 0, 1, 12 and 32).
extern const char* const kServicesApiExports[SERVICES_API_SLOTS];

// Clears the table and loads "WYSAPI.dll" into slot 0; FALSE when it does not load (the
// core service's device cannot be opened).
BOOL LoadServicesLibrary(SERVICES_API_TABLE* table);
// Binds slots 2 to lastSlot (at most 42) by export name; the others stay as they are.
void BindServicesTable(SERVICES_API_TABLE* table, size_t lastSlot);
// Frees the library of slot 0 and clears the table.
void FreeServicesLibrary(SERVICES_API_TABLE* table);

}  // namespace kvapps
