// Filling the radio operation table for the radio type the service runs.
#include <cstring>

#include "api_answer.h"
#include "plat/errors.h"
#include "talvex.h"
#include "wys/radio_ops.h"

namespace {

using namespace wys;

// Fills a WYS_RadioOps table with the functions that serve one radio type. RalSelectForRadioType
// picks the filler, and callers then reach the radio through the table's pointers. The small
// functions here stand in for operations that a radio lacks and fail in the way their slot's
// caller expects: request slots complete the request as not supported, BOOL slots return FALSE,
// and the adapter slot returns a status. Code that calls through the table thus gets an ordinary
// failure from these slots instead of meeting a null pointer.
void Nop(RadioContext*) {}

// Slots of an operation the radio does not have.
void ApiNotSupported(RadioContext*, RadioRequest* request, DWORD) { radio::CompleteNotSupported(request); }
// Same answer as ApiNotSupported; it exists because these slots' pointer type has no output size
// parameter.
void ApiNotSupportedNoSize(RadioContext*, RadioRequest* request) { radio::CompleteNotSupported(request); }
BOOL SendNothingCode(RadioContext*, const char*) { return FALSE; }
// The byte count is cleared too, so a caller that reads it after the failure finds no data
// claimed.
BOOL QueryNothingCode(RadioContext*, OidChannel*, char*, DWORD* bytesOut) {
  if (bytesOut) *bytesOut = 0;
  return FALSE;
}
BOOL QueryNothingBytes(RadioContext*, OidChannel*, BYTE*, DWORD* bytesOut) {
  if (bytesOut) *bytesOut = 0;
  return FALSE;
}
BOOL QueryNothingWords(RadioContext*, OidChannel*, DWORD*, DWORD* bytesOut) {
  if (bytesOut) *bytesOut = 0;
  return FALSE;
}
BOOL SendNothingWord(RadioContext*, DWORD) { return FALSE; }
BOOL SendNothingPointer(RadioContext*, const DWORD*) { return FALSE; }
BOOL SendNothingProfile(RadioContext*, const WYS_Profile*) { return FALSE; }
BOOL SendNothingPower(RadioContext*, const DWORD*, DWORD) { return FALSE; }
BOOL SendNothing(RadioContext*) { return FALSE; }
// Returns a status where its neighbours return BOOL: FALSE would be 0, which means success in this
// slot.
DWORD AdapterNotSupported(RadioContext*) { return WYS_STATUS_NOT_SUPPORTED; }

}  // namespace

// Clears the whole table first, so a slot that is not assigned below stays null. The table pointer
// is not checked here; RalSelectForRadioType does that before calling.
void RalInitTalvex(WYS_RadioOps* table, RalConfigureProc configure) {
  std::memset(table, 0, sizeof(*table));
  table->Ral_Nop = Nop;
  table->Ral_GetCaps = talvex::GetCaps;
  table->Ral_SetCountryCode = talvex::SetCountryCode;
  // Several operations come in pairs. This slot queries over the channel handed to it and returns
  // the bytes to the calling code, while the Api slot below asks the adapter for the same OID and
  // completes a request with the answer.
  table->Ral_GetApCountryCode = talvex::GetApCountryCode;
  table->Ral_ApiGetCountryCode = talvex::ApiGetCountryCode;
  table->Ral_GetCountryList = talvex::GetCountryList;
  table->Ral_ApiGetCountryList = talvex::ApiGetCountryList;
  // The TALVEX radio has no country-superset list.
  table->Ral_ApiGetCountrySuperset = ApiNotSupported;
  table->Ral_GetFrequencyList = talvex::GetFrequencyList;
  table->Ral_SetBand = talvex::SetBand;
  table->Ral_Unused11 = Nop;
  table->Ral_Set80211dMode = talvex::Set80211dMode;
  table->Ral_SetFrequency = talvex::SetFrequency;
  table->Ral_SetScanFrequencies = talvex::SetScanFrequencies;
  table->Ral_ApiSetChannel = talvex::ApiSetChannel;
  table->Ral_GetChannel = talvex::GetChannel;
  table->Ral_ApiGetChannel = talvex::ApiGetChannel;
  table->Ral_SetTxPower = talvex::SetTxPower;
  table->Ral_SetNetworkTime = talvex::SetNetworkTime;
  table->Ral_ApiSetMandatoryAp = talvex::ApiSetMandatoryAp;
  table->Ral_ApiGetMandatoryAp = talvex::ApiGetMandatoryAp;
  table->Ral_ApiGetStatistics = talvex::ApiGetStatistics;
  table->Ral_ApiGetRssi = talvex::ApiGetRssi;
  table->Ral_ApiGetRetries = talvex::ApiGetRetries;
  // The slot is filled, but the TALVEX function behind it completes each request as not supported.
  table->Ral_ApiSetVoiceMode = talvex::ApiSetVoiceMode;
  table->Ral_DeviceCommand = talvex::DeviceCommand;
  // Reports success the other way round from Ral_DeviceCommand: this slot gives status 0 on
  // success, that one gives TRUE.
  table->Ral_DeviceCommandDirect = talvex::DeviceCommandDirect;
  table->Ral_ConfigureForProfile = configure;
}

void RalInitUnsupported(WYS_RadioOps* table, RalConfigureProc configure) {
  std::memset(table, 0, sizeof(*table));
  table->Ral_Nop = Nop;
  table->Ral_GetCaps = ApiNotSupported;
  table->Ral_SetCountryCode = SendNothingCode;
  table->Ral_GetApCountryCode = QueryNothingCode;
  table->Ral_ApiGetCountryCode = ApiNotSupported;
  table->Ral_GetCountryList = QueryNothingBytes;
  table->Ral_ApiGetCountryList = ApiNotSupported;
  table->Ral_ApiGetCountrySuperset = ApiNotSupported;
  table->Ral_GetFrequencyList = QueryNothingWords;
  table->Ral_SetBand = SendNothingWord;
  table->Ral_Unused11 = Nop;
  table->Ral_Set80211dMode = SendNothingWord;
  table->Ral_SetFrequency = SendNothingPointer;
  table->Ral_SetScanFrequencies = SendNothingProfile;
  table->Ral_ApiSetChannel = ApiNotSupportedNoSize;
  table->Ral_GetChannel = QueryNothingWords;
  table->Ral_ApiGetChannel = ApiNotSupported;
  table->Ral_SetTxPower = SendNothingPower;
  table->Ral_SetNetworkTime = SendNothingWord;
  table->Ral_ApiSetMandatoryAp = ApiNotSupportedNoSize;
  table->Ral_ApiGetMandatoryAp = ApiNotSupportedNoSize;
  table->Ral_ApiGetStatistics = ApiNotSupported;
  table->Ral_ApiGetRssi = ApiNotSupported;
  table->Ral_ApiGetRetries = ApiNotSupported;
  table->Ral_ApiSetVoiceMode = ApiNotSupportedNoSize;
  table->Ral_DeviceCommand = SendNothing;
  table->Ral_DeviceCommandDirect = AdapterNotSupported;
  table->Ral_ConfigureForProfile = configure;
}

BOOL RalSelectForRadioType(DWORD radioType, WYS_RadioOps* table, RalConfigureProc configure) {
  if (!table) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (radioType == WYS_RADIO_TYPE_TALVEX) {
    RalInitTalvex(table, configure);
    return TRUE;
  }
  if (radioType == WYS_RADIO_TYPE_MORAVEL) {
    RalInitMoravel(table, configure);
    return TRUE;
  }
  RalInitUnsupported(table, configure);
  // Set after the table is filled, so that it is the last error the caller sees.
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}
