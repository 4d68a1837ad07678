// A client's view of the services API: the module loaded by its name and every export
// bound by its name, as client programs do.
#pragma once

#include <string>

#include "plat/modules.h"
#include "wysapi/wysapi.h"

namespace wysapitest {

struct WysApi {
  HMODULE module = nullptr;
  PFN_WYS_InitAPI InitAPI = nullptr;
  PFN_WYS_GetAPIVersion GetAPIVersion = nullptr;
  PFN_WYS_IsKovaneDisabled IsKovaneDisabled = nullptr;
  PFN_WYS_GetProfile GetProfile = nullptr;
  PFN_WYS_SetProfile SetProfile = nullptr;
  PFN_WYS_GetProfileList GetProfileList = nullptr;
  PFN_WYS_SetOptions SetOptions = nullptr;
  PFN_WYS_GetOptions GetOptions = nullptr;
  PFN_WYS_DeleteProfile DeleteProfile = nullptr;
  PFN_WYS_InitProfile InitProfile = nullptr;
  PFN_WYS_ChangeProfile ChangeProfile = nullptr;
  PFN_WYS_GetCurrentProfile GetCurrentProfile = nullptr;
  PFN_WYS_MoveProfileDown MoveProfileDown = nullptr;
  PFN_WYS_ImportProfile ImportProfile = nullptr;
  PFN_WYS_ImportOptions ImportOptions = nullptr;
  PFN_WYS_SetScan SetScan = nullptr;
  PFN_WYS_GetNetworkList GetNetworkList = nullptr;
  PFN_WYS_GetAPList GetAPList = nullptr;
  PFN_WYS_GetPeerList GetPeerList = nullptr;
  PFN_WYS_DHCPRenew DHCPRenew = nullptr;
  PFN_WYS_Disconnect Disconnect = nullptr;
  PFN_WYS_GetService GetService = nullptr;
  PFN_WYS_SetService SetService = nullptr;
  PFN_WYS_SetUserCredentials SetUserCredentials = nullptr;
  PFN_WYS_GetStatistics GetStatistics = nullptr;
  PFN_WYS_GetCurrentDataRate GetCurrentDataRate = nullptr;
  PFN_WYS_GetRoamingCount GetRoamingCount = nullptr;
  PFN_WYS_GetMissedBeacons GetMissedBeacons = nullptr;
  PFN_WYS_GetPercentTransmitRetries GetPercentTransmitRetries = nullptr;
  PFN_WYS_SetMandatoryAP SetMandatoryAP = nullptr;
  PFN_WYS_GetMandatoryAP GetMandatoryAP = nullptr;
  PFN_WYS_SetChannel SetChannel = nullptr;
  PFN_WYS_GetChannel GetChannel = nullptr;
  PFN_WYS_GetAdapterInfo GetAdapterInfo = nullptr;
  PFN_WYS_GetRadioCaps GetRadioCaps = nullptr;
  PFN_WYS_GetCountryCode GetCountryCode = nullptr;
  PFN_WYS_GetCountryCodeList GetCountryCodeList = nullptr;
  PFN_WYS_GetSuperSetCountryCodeList GetSuperSetCountryCodeList = nullptr;
  PFN_WYS_GetRSSI GetRSSI = nullptr;
  PFN_WYS_GetSignalQuality GetSignalQuality = nullptr;
  PFN_WYS_GetTransmitRetries GetTransmitRetries = nullptr;
  PFN_WYS_SetVoiceMode SetVoiceMode = nullptr;
  PFN_WYS_80211Oid Oid80211 = nullptr;
  PFN_WYS_NdisOid NdisOid = nullptr;
  PFN_WYS_GetAPAddress GetAPAddress = nullptr;
  PFN_WYS_GetNetworkStatus GetNetworkStatus = nullptr;
  PFN_WYS_PropOID PropOID = nullptr;
  PFN_WYS_ExportOptions ExportOptions = nullptr;
  PFN_WYS_ExportProfile ExportProfile = nullptr;

  // Loads "WYSAPI.DLL" and binds the 49 exports. False with *error naming what failed
  // (the load's last error, or the exports not found); *lastError gets the load's error.
  bool Load(std::string* error, DWORD* lastError = nullptr);
  // Frees the module (the library closes its device).
  void Unload();
  ~WysApi() { Unload(); }
};

// Waits (kvtest::WaitUntil, at most timeoutMs) until the service's profile store answers: the
// service loads it on its own thread after it started, and refuses profile calls until
// then. Needs level 4 (WYS_InitAPI with the client code) for the list call it polls with.
bool WaitForStore(WysApi& api, int timeoutMs = 20000);

// The names of the 49 exports.
extern const char* const kExportNames[WYSAPI_EXPORT_COUNT];

}  // namespace wysapitest
