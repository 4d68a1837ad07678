// The radio abstraction: one table of operations, WYS_RadioOps, behind which everything
// that differs between the radio types lies. The service fills it once at start-up for the
// radio type found in its registry (RalSelectForRadioType) and never asks which radio it
// has afterwards.
//
// Three kinds of slots:
//  - loop-back slots send through the loop-back channel (the service's own "WYS1:"); they
//    run on the connection-manager thread and give 1 (success) or 0 (failure or no
//    loop-back channel);
//  - adapter slots send through the adapter channel (the NDIS request engine) and give the
//    NDIS status (0xC0000001 without an adapter channel);
//  - API slots answer one API request (RadioRequest): they write the answer into the
//    request's buffer and set its status and information words; the dispatcher then
//    completes the record.
// Every slot takes the radio's context (its channels and what it learned) first.
#pragma once

#include <atomic>
#include <cstddef>

#include "plat/types.h"
#include "wys/oid_channel.h"
#include "wys/profile.h"
#include "wys/radio_records.h"
#include "wys/service_codes.h"

struct WYS_ServiceContext;

namespace wys {

// What the radio operations work with.
struct RadioContext {
  // The service's own "WYS1:"; NULL while its open failed (loop-back slots then give 0).
  OidChannel* loopback = nullptr;
  // The bound adapter through the request engine; NULL: adapter slots give 0xC0000001.
  OidChannel* adapter = nullptr;
  // The size of the radio's statistics block, learned by the capabilities slot (0 while
  // unknown). One word without a lock: every writer stores the same value.
  std::atomic<DWORD> statisticsSize{0};
  // The current profile's country code (WYS_COUNTRY_CODE_LEN units, "  " for any), for a
  // radio that takes its access point's country from the profile; NULL: unknown (empty).
  void (*currentCountryCode)(WCHAR* code) = nullptr;
};

// One API request handed to an API slot. The answer is a WYS_ApiRequest: session at 0,
// function number at 4, reserved at 8, total length at 12, data length at 16, data from 20;
// the total length counts 24 header bytes.
struct RadioRequest {
  // The request's system buffer: the caller's request on entry, the answer on completion.
  // NULL when the call carried no buffer (the slot then answers "Input Buffer Invalid").
  BYTE* buffer = nullptr;
  // Bytes the buffer holds; nothing is read or written beyond them.
  DWORD bufferSize = 0;
  // Bytes of the request that the caller sent (its data length word must lie inside them).
  DWORD inputLength = 0;
  // Set by the slot.
  DWORD status = WYS_STATUS_PENDING;
  DWORD information = 0;
};

}  // namespace wys

// ---- The table -------------------------------------------------------------------------------

// The profile slot is the service's ConfigureRadioForProfile.
using RalConfigureProc = void (*)(WYS_ServiceContext* ctx, const WYS_Profile* profile);

struct WYS_RadioOps {
  DWORD dwReserved;  // used by no operation
  // 1. Does nothing.
  void (*Ral_Nop)(wys::RadioContext* radio);
  // 2. API function 64: WYS_RadioCaps (152 data bytes, total 176).
  void (*Ral_GetCaps)(wys::RadioContext* radio, wys::RadioRequest* request, DWORD outputSize);
  // 3. Sends the first two letters of a 4-byte narrow country code. Loop-back.
  BOOL (*Ral_SetCountryCode)(wys::RadioContext* radio, const char* code);
  // 4. The access point's country code into 4 bytes (zeroed first); *bytesOut the bytes
  //    written. Loop-back through `handle`.
  BOOL (*Ral_GetApCountryCode)(wys::RadioContext* radio, wys::OidChannel* handle, char* code, DWORD* bytesOut);
  // 5. API function 66: the country code, 4 data bytes (total 28).
  void (*Ral_ApiGetCountryCode)(wys::RadioContext* radio, wys::RadioRequest* request, DWORD outputSize);
  // 6. The radio's country list into 2048 bytes; *bytesOut its length. Loop-back.
  BOOL (*Ral_GetCountryList)(wys::RadioContext* radio, wys::OidChannel* handle, BYTE* list, DWORD* bytesOut);
  // 7. API function 67: the country list, 2048 data bytes (total 2072).
  void (*Ral_ApiGetCountryList)(wys::RadioContext* radio, wys::RadioRequest* request, DWORD outputSize);
  // 8. API function 68: the country superset list.
  void (*Ral_ApiGetCountrySuperset)(wys::RadioContext* radio, wys::RadioRequest* request, DWORD outputSize);
  // 9. The current channel list into 256 bytes (64 u32 frequencies in kHz). Loop-back.
  BOOL (*Ral_GetFrequencyList)(wys::RadioContext* radio, wys::OidChannel* handle, DWORD* frequencies,
                               DWORD* bytesOut);
  // 10. The band of the options' band mask (WYS_BAND_* bits). Loop-back.
  BOOL (*Ral_SetBand)(wys::RadioContext* radio, DWORD bandMask);
  // 11. Does nothing.
  void (*Ral_Unused11)(wys::RadioContext* radio);
  // 12. 802.11d mode 0 or 1. Loop-back.
  BOOL (*Ral_Set80211dMode)(wys::RadioContext* radio, DWORD on);
  // 13. The ad-hoc frequency in kHz. Loop-back.
  BOOL (*Ral_SetFrequency)(wys::RadioContext* radio, const DWORD* frequencyKHz);
  // 14. The frequencies the profile's channel masks select. Loop-back.
  BOOL (*Ral_SetScanFrequencies)(wys::RadioContext* radio, const WYS_Profile* profile);
  // 15. API function 20: sets the channel in the request's 4 data bytes.
  void (*Ral_ApiSetChannel)(wys::RadioContext* radio, wys::RadioRequest* request);
  // 16. The current channel into 4 bytes. Loop-back.
  BOOL (*Ral_GetChannel)(wys::RadioContext* radio, wys::OidChannel* handle, DWORD* channel, DWORD* bytesOut);
  // 17. API function 21: the channel, 4 data bytes (total 28).
  void (*Ral_ApiGetChannel)(wys::RadioContext* radio, wys::RadioRequest* request, DWORD outputSize);
  // 18. The transmit power for operating mode 0 (ad hoc) or 1 (infrastructure). Loop-back.
  BOOL (*Ral_SetTxPower)(wys::RadioContext* radio, const DWORD* value, DWORD opMode);
  // 19. Network time 0 or 1. Loop-back.
  BOOL (*Ral_SetNetworkTime)(wys::RadioContext* radio, DWORD on);
  // 20. API functions 17 and 18: sets the mandatory access point in the request's data.
  void (*Ral_ApiSetMandatoryAp)(wys::RadioContext* radio, wys::RadioRequest* request);
  // 21. API function 19: the mandatory access point into the 6 data bytes the handler
  //     prepared (header: function 19, total 30, data length 6).
  void (*Ral_ApiGetMandatoryAp)(wys::RadioContext* radio, wys::RadioRequest* request);
  // 22. API function 14: WYS_Statistics.
  void (*Ral_ApiGetStatistics)(wys::RadioContext* radio, wys::RadioRequest* request, DWORD outputSize);
  // 23. API function 75: the RSSI, 4 data bytes (total 28).
  void (*Ral_ApiGetRssi)(wys::RadioContext* radio, wys::RadioRequest* request, DWORD outputSize);
  // 24. API function 76: the 802.11 statistics, 104 data bytes (total 128).
  void (*Ral_ApiGetRetries)(wys::RadioContext* radio, wys::RadioRequest* request, DWORD outputSize);
  // 25. API function 77: voice mode.
  void (*Ral_ApiSetVoiceMode)(wys::RadioContext* radio, wys::RadioRequest* request);
  // 26. The device command, after options changes. Loop-back.
  BOOL (*Ral_DeviceCommand)(wys::RadioContext* radio);
  // 27. The device command on the adapter, after a mandatory-access-point set. Adapter.
  DWORD (*Ral_DeviceCommandDirect)(wys::RadioContext* radio);
  // 28. Configures the radio for a profile being applied (the service's own code).
  RalConfigureProc Ral_ConfigureForProfile;
};

inline constexpr size_t WYS_RADIO_OPS_SLOTS = 28;
static_assert(sizeof(WYS_RadioOps) == 8 + WYS_RADIO_OPS_SLOTS * sizeof(void*),
              "one reserved word, then the 28 slots in order");

// ---- Filling the table -----------------------------------------------------------------------

// Writes the TALVEX radio's slots; `configure` becomes slot 28. The TALVEX radio has no
// country-superset list: slot 8 answers API function 68 with "OID Not Supported"
// (0xC00000BB), as every radio operation without an implementation does.
void RalInitTalvex(WYS_RadioOps* table, RalConfigureProc configure);

// Writes slots that support nothing: API slots answer "OID Not Supported" (0xC00000BB),
// loop-back slots give 0, adapter slots 0xC00000BB; `configure` becomes slot 28. Used for a
// radio type this service does not drive.
void RalInitUnsupported(WYS_RadioOps* table, RalConfigureProc configure);

// Writes the second radio type's slots (Moravel); `configure` becomes slot 28. It sends no
// regulatory OIDs: country, band, 802.11d, frequency and network time succeed without
// sending, its country list is built in, and its channel, mandatory-AP, voice-mode and
// statistics operations use its own request records (wys/moravel_records.h).
void RalInitMoravel(WYS_RadioOps* table, RalConfigureProc configure);

// Fills the table for the service's registry radio type: WYS_RADIO_TYPE_TALVEX (1) gives
// the TALVEX slots, WYS_RADIO_TYPE_MORAVEL (2) the second radio type's, and TRUE. Any other
// type gives the unsupported slots and FALSE with ERROR_NOT_SUPPORTED, so the service still
// runs and every radio operation reports "not supported".
BOOL RalSelectForRadioType(DWORD radioType, WYS_RadioOps* table, RalConfigureProc configure);
