// The TALVEX radio's slot implementations (filled into WYS_RadioOps by RalInitTalvex).
#pragma once

#include "wys/radio_ops.h"

namespace wys::talvex {

// Loop-back slots.
BOOL SetCountryCode(RadioContext* radio, const char* code);
// The query slots use the channel passed as handle and ignore radio, so the caller chooses the
// channel.
BOOL GetApCountryCode(RadioContext* radio, OidChannel* handle, char* code, DWORD* bytesOut);
BOOL GetCountryList(RadioContext* radio, OidChannel* handle, BYTE* list, DWORD* bytesOut);
BOOL GetFrequencyList(RadioContext* radio, OidChannel* handle, DWORD* frequencies, DWORD* bytesOut);
// A mask with both bands or with neither selects all bands.
BOOL SetBand(RadioContext* radio, DWORD bandMask);
BOOL Set80211dMode(RadioContext* radio, DWORD on);
BOOL SetFrequency(RadioContext* radio, const DWORD* frequencyKHz);
BOOL SetScanFrequencies(RadioContext* radio, const WYS_Profile* profile);
BOOL GetChannel(RadioContext* radio, OidChannel* handle, DWORD* channel, DWORD* bytesOut);
// Sends the value only in ad hoc and infrastructure mode; any other mode returns FALSE.
BOOL SetTxPower(RadioContext* radio, const DWORD* value, DWORD opMode);
BOOL SetNetworkTime(RadioContext* radio, DWORD on);
BOOL DeviceCommand(RadioContext* radio);

// Adapter slot.
DWORD DeviceCommandDirect(RadioContext* radio);

// API slots.
void GetCaps(RadioContext* radio, RadioRequest* request, DWORD outputSize);
void ApiGetCountryCode(RadioContext* radio, RadioRequest* request, DWORD outputSize);
void ApiGetCountryList(RadioContext* radio, RadioRequest* request, DWORD outputSize);
void ApiSetChannel(RadioContext* radio, RadioRequest* request);
void ApiGetChannel(RadioContext* radio, RadioRequest* request, DWORD outputSize);
// Also issues the device command after the set, whatever status the set returned.
void ApiSetMandatoryAp(RadioContext* radio, RadioRequest* request);
// Takes no output size: the request's own bufferSize must have room for the header and the BSSID.
void ApiGetMandatoryAp(RadioContext* radio, RadioRequest* request);
// When the output is too small, the request is completed with the total size needed, so the caller
// can ask again with a larger buffer.
void ApiGetStatistics(RadioContext* radio, RadioRequest* request, DWORD outputSize);
void ApiGetRssi(RadioContext* radio, RadioRequest* request, DWORD outputSize);
void ApiGetRetries(RadioContext* radio, RadioRequest* request, DWORD outputSize);
void ApiSetVoiceMode(RadioContext* radio, RadioRequest* request);

}  // namespace wys::talvex
