/*
 * Resolves the services library's exports into the function pointers of a WysApi and gives tests a
 * way to wait until the profile store answers. Load goes first; then a test selects an access
 * level through InitAPI, and only then can WaitForStore poll GetProfileList with success. Unload
 * ends the use of the pointers, and the destructor runs it too. The name table stands apart from
 * this path, for callers that check the exports themselves.
 */
#include "wysapi_client.h"

#include "kvtest/wait.h"
#include "plat/errors.h"

namespace wysapitest {

// Load does not read this table but repeats the names as literals, so an added export needs an
// entry here, a member in WysApi and a Bind line. More names than WYSAPI_EXPORT_COUNT do not
// compile, while fewer would leave null pointers at the end.
const char* const kExportNames[WYSAPI_EXPORT_COUNT] = {
    "WYS_InitAPI",          "WYS_GetAPIVersion",      "WYS_IsKovaneDisabled",
    "WYS_GetProfile",       "WYS_SetProfile",         "WYS_GetProfileList",
    "WYS_SetOptions",       "WYS_GetOptions",         "WYS_DeleteProfile",
    "WYS_InitProfile",      "WYS_ChangeProfile",      "WYS_GetCurrentProfile",
    "WYS_MoveProfileDown",  "WYS_ImportProfile",      "WYS_ImportOptions",
    "WYS_SetScan",          "WYS_GetNetworkList",     "WYS_GetAPList",
    "WYS_GetPeerList",      "WYS_DHCPRenew",          "WYS_Disconnect",
    "WYS_GetService",       "WYS_SetService",         "WYS_SetUserCredentials",
    "WYS_GetStatistics",    "WYS_GetCurrentDataRate", "WYS_GetRoamingCount",
    "WYS_GetMissedBeacons", "WYS_GetPercentTransmitRetries", "WYS_SetMandatoryAP",
    "WYS_GetMandatoryAP",   "WYS_SetChannel",         "WYS_GetChannel",
    "WYS_GetAdapterInfo",   "WYS_GetRadioCaps",       "WYS_GetCountryCode",
    "WYS_GetCountryCodeList", "WYS_GetSuperSetCountryCodeList", "WYS_GetRSSI",
    "WYS_GetSignalQuality", "WYS_GetTransmitRetries", "WYS_SetVoiceMode",
    "WYS_80211Oid",         "WYS_NdisOid",            "WYS_GetAPAddress",
    "WYS_GetNetworkStatus", "WYS_PropOID",            "WYS_ExportOptions",
    "WYS_ExportProfile",
};

namespace {

// Stores null for a name that is not found and notes the name instead of stopping, so one Load
// reports the whole set of absent exports.
template <typename T>
void Bind(HMODULE m, const char* name, T* slot, std::string* missing) {
  *slot = reinterpret_cast<T>(GetProcAddress(m, name));
  // The separator goes in only before the second and later names: two absent exports give
  // "WYS_SetScan, WYS_GetRSSI".
  if (!*slot) *missing += std::string(missing->empty() ? "" : ", ") + name;
}

}  // namespace

// error must not be null, as it is written on both failure paths; lastError may be. When exports
// are absent the module stays loaded, with the pointers that were found set, until Unload or the
// destructor frees it.
bool WysApi::Load(std::string* error, DWORD* lastError) {
  module = LoadLibraryW(WYSAPI_MODULE_NAME);
  // Success writes 0 rather than leaving the caller's old value, so a nonzero *lastError means
  // that the load itself failed. Absent exports leave it at 0.
  if (lastError) *lastError = module ? 0 : GetLastError();
  if (!module) {
    *error = "LoadLibraryW(\"WYSAPI.DLL\") failed with " + std::to_string(GetLastError());
    return false;
  }
  std::string missing;
  Bind(module, "WYS_InitAPI", &InitAPI, &missing);
  Bind(module, "WYS_GetAPIVersion", &GetAPIVersion, &missing);
  Bind(module, "WYS_IsKovaneDisabled", &IsKovaneDisabled, &missing);
  Bind(module, "WYS_GetProfile", &GetProfile, &missing);
  Bind(module, "WYS_SetProfile", &SetProfile, &missing);
  Bind(module, "WYS_GetProfileList", &GetProfileList, &missing);
  Bind(module, "WYS_SetOptions", &SetOptions, &missing);
  Bind(module, "WYS_GetOptions", &GetOptions, &missing);
  Bind(module, "WYS_DeleteProfile", &DeleteProfile, &missing);
  Bind(module, "WYS_InitProfile", &InitProfile, &missing);
  Bind(module, "WYS_ChangeProfile", &ChangeProfile, &missing);
  Bind(module, "WYS_GetCurrentProfile", &GetCurrentProfile, &missing);
  Bind(module, "WYS_MoveProfileDown", &MoveProfileDown, &missing);
  Bind(module, "WYS_ImportProfile", &ImportProfile, &missing);
  Bind(module, "WYS_ImportOptions", &ImportOptions, &missing);
  Bind(module, "WYS_SetScan", &SetScan, &missing);
  Bind(module, "WYS_GetNetworkList", &GetNetworkList, &missing);
  Bind(module, "WYS_GetAPList", &GetAPList, &missing);
  Bind(module, "WYS_GetPeerList", &GetPeerList, &missing);
  Bind(module, "WYS_DHCPRenew", &DHCPRenew, &missing);
  Bind(module, "WYS_Disconnect", &Disconnect, &missing);
  Bind(module, "WYS_GetService", &GetService, &missing);
  Bind(module, "WYS_SetService", &SetService, &missing);
  Bind(module, "WYS_SetUserCredentials", &SetUserCredentials, &missing);
  Bind(module, "WYS_GetStatistics", &GetStatistics, &missing);
  Bind(module, "WYS_GetCurrentDataRate", &GetCurrentDataRate, &missing);
  Bind(module, "WYS_GetRoamingCount", &GetRoamingCount, &missing);
  Bind(module, "WYS_GetMissedBeacons", &GetMissedBeacons, &missing);
  Bind(module, "WYS_GetPercentTransmitRetries", &GetPercentTransmitRetries, &missing);
  Bind(module, "WYS_SetMandatoryAP", &SetMandatoryAP, &missing);
  Bind(module, "WYS_GetMandatoryAP", &GetMandatoryAP, &missing);
  Bind(module, "WYS_SetChannel", &SetChannel, &missing);
  Bind(module, "WYS_GetChannel", &GetChannel, &missing);
  Bind(module, "WYS_GetAdapterInfo", &GetAdapterInfo, &missing);
  Bind(module, "WYS_GetRadioCaps", &GetRadioCaps, &missing);
  Bind(module, "WYS_GetCountryCode", &GetCountryCode, &missing);
  Bind(module, "WYS_GetCountryCodeList", &GetCountryCodeList, &missing);
  Bind(module, "WYS_GetSuperSetCountryCodeList", &GetSuperSetCountryCodeList, &missing);
  Bind(module, "WYS_GetRSSI", &GetRSSI, &missing);
  Bind(module, "WYS_GetSignalQuality", &GetSignalQuality, &missing);
  Bind(module, "WYS_GetTransmitRetries", &GetTransmitRetries, &missing);
  Bind(module, "WYS_SetVoiceMode", &SetVoiceMode, &missing);
  // A C++ identifier cannot begin with a digit, so this member cannot simply drop the prefix as
  // the others do.
  Bind(module, "WYS_80211Oid", &Oid80211, &missing);
  Bind(module, "WYS_NdisOid", &NdisOid, &missing);
  Bind(module, "WYS_GetAPAddress", &GetAPAddress, &missing);
  Bind(module, "WYS_GetNetworkStatus", &GetNetworkStatus, &missing);
  Bind(module, "WYS_PropOID", &PropOID, &missing);
  Bind(module, "WYS_ExportOptions", &ExportOptions, &missing);
  Bind(module, "WYS_ExportProfile", &ExportProfile, &missing);
  // Tested only after the last Bind, so that the message is complete.
  if (!missing.empty()) {
    *error = "exports not found: " + missing;
    return false;
  }
  return true;
}

// GetProfileList must be bound before the call. Only WYS_STATUS_FAILURE counts as "not yet": any
// other status ends the wait, even one that reports a different error, so a true result does not
// prove that a list can be read.
bool WaitForStore(WysApi& api, int timeoutMs) {
  return kvtest::WaitUntil(
      [&] {
        // Set afresh for each poll, so that a size written by one call is not passed to the next.
        DWORD size = 0;
        return api.GetProfileList(nullptr, &size) != WYS_STATUS_FAILURE;
      },
      timeoutMs);
}

// Clearing the handle makes a second call, or the destructor after an explicit call, do nothing.
// The function pointers keep their old values and must not be called afterwards.
void WysApi::Unload() {
  if (module) FreeLibrary(module);
  module = nullptr;
}

}  // namespace wysapitest
