// RadioSense's state: the lock, the initialised flag and the binding of the services API, and
// the commands' dispatch.
#pragma once

#include "plat/kernel.h"
#include "plat/types.h"
#include "radiosense/radiosense.h"
#include "wysapi/wysapi.h"

namespace radiosense {

// The twelve entry points, all required.
struct Binding {
  HMODULE module = nullptr;
  PFN_WYS_InitAPI InitAPI = nullptr;
  PFN_WYS_GetAdapterInfo GetAdapterInfo = nullptr;
  PFN_WYS_GetSignalQuality GetSignalQuality = nullptr;
  PFN_WYS_80211Oid Oid80211 = nullptr;
  PFN_WYS_NdisOid NdisOid = nullptr;
  PFN_WYS_GetStatistics GetStatistics = nullptr;
  PFN_WYS_GetRSSI GetRSSI = nullptr;
  PFN_WYS_GetAPAddress GetAPAddress = nullptr;
  PFN_WYS_GetNetworkStatus GetNetworkStatus = nullptr;
  PFN_WYS_GetAPIVersion GetAPIVersion = nullptr;
  PFN_WYS_SetVoiceMode SetVoiceMode = nullptr;
  PFN_WYS_GetRadioCaps GetRadioCaps = nullptr;
};

// Written by K57DriverInit before the initialised flag is set, read by the commands after.
extern Binding g_binding;

// One command's arguments and answers.
struct Call {
  DWORD command;
  const BYTE* input;
  DWORD inputLength;
  BYTE* output;
  DWORD outputLength;
  DWORD* returned;
  DWORD* status;
};

// Runs a command of the table (the gates of K57DriverExtension passed).
BOOL Dispatch(const Call& call);

// A services-API status as a status word: 5206 -> 5016, 5207 -> 5018, other failures 5014.
DWORD MapStatus(DWORD wysStatus);

// The channel-quality signal level of a signal in dBm: (dBm + 100) / 2, rounded toward minus
// infinity.
LONG SignalLevel(LONG dbm);

// Debug output.
void Trace(const char16_t* format, ...);

}  // namespace radiosense
