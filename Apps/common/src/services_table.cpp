/*
 * Fills a table of function pointers from WYSAPI.dll by export name, treating the struct as an
 * array of pointer-sized slots. LoadServicesLibrary must run first, as it clears the table that
 * BindServicesTable then fills; FreeServicesLibrary ends the use of both.
 */
#include "kvapps/services_table.h"

#include <cstring>

namespace kvapps {

// The index is the slot, so null entries must stay to hold their places: dropping the one at 12
// would put WYS_GetCurrentDataRate in slot 12 instead of 13.
const char* const kServicesApiExports[SERVICES_API_SLOTS] = {
    nullptr,  // the library
    nullptr,  // the API version text
    "WYS_NdisOid",
    "WYS_ChangeProfile",
    "WYS_DeleteProfile",
    "WYS_Disconnect",
    "WYS_DHCPRenew",
    "WYS_GetAdapterInfo",
    "WYS_GetAPAddress",
    "WYS_GetAPIVersion",
    "WYS_GetAPList",
    "WYS_GetChannel",
    nullptr,
    "WYS_GetCurrentDataRate",
    "WYS_GetCurrentProfile",
    "WYS_GetMandatoryAP",
    "WYS_GetMissedBeacons",
    "WYS_GetNetworkList",
    "WYS_GetNetworkStatus",
    "WYS_GetOptions",
    "WYS_GetPeerList",
    "WYS_GetPercentTransmitRetries",
    "WYS_GetProfile",
    "WYS_GetProfileList",
    "WYS_GetRoamingCount",
    "WYS_GetRSSI",
    "WYS_GetService",
    "WYS_GetSignalQuality",
    "WYS_GetStatistics",
    "WYS_GetTransmitRetries",
    "WYS_InitAPI",
    "WYS_InitProfile",
    nullptr,
    "WYS_SetChannel",
    "WYS_SetMandatoryAP",
    "WYS_SetOptions",
    "WYS_SetProfile",
    "WYS_SetScan",
    "WYS_SetService",
    "WYS_SetUserCredentials",
    "WYS_GetRadioCaps",
    "WYS_GetCountryCode",
    "WYS_PropOID",
};

BOOL LoadServicesLibrary(SERVICES_API_TABLE* table) {
  std::memset(table, 0, sizeof(*table));
  table->library = LoadLibraryW(u"WYSAPI.dll");
  return table->library != nullptr;
}

// lastSlot is inclusive and capped by the table size. Slots past it, and those of exports the
// library lacks, are null after a load, so check before calling.
void BindServicesTable(SERVICES_API_TABLE* table, size_t lastSlot) {
  if (!table->library) return;
  auto* slots = reinterpret_cast<void**>(table);
  for (size_t i = 2; i <= lastSlot && i < SERVICES_API_SLOTS; ++i) {
    if (!kServicesApiExports[i]) continue;
    slots[i] = reinterpret_cast<void*>(GetProcAddress(table->library, kServicesApiExports[i]));
  }
}

void FreeServicesLibrary(SERVICES_API_TABLE* table) {
  if (table->library) FreeLibrary(table->library);
  // Clears pointers into the unloaded library; a second call then frees nothing.
  std::memset(table, 0, sizeof(*table));
}

}  // namespace kvapps
