// The second radio type's slot implementations (Moravel, driver ZEPHRAD). This radio gets
// no regulatory OIDs: those slots succeed without sending. Its channel, mandatory-AP,
// voice-mode and statistics operations carry the records of wys/moravel_records.h.
#include <cstddef>
#include <cstring>

#include "api_answer.h"
#include "plat/byteorder.h"
#include "plat/errors.h"
#include "talvex.h"
#include "wys/moravel_records.h"
#include "wys/radio_oids.h"

namespace wys::moravel {
namespace {

using namespace wys::radio;

// Implements the operations table for the second radio type, in three ways. Regulatory and
// device-command slots succeed without sending; country slots answer from the current profile or
// the built-in list; the channel, transmit-power, mandatory-AP, voice-mode and statistics slots
// exchange records with the driver, apart from setting the channel, which only reports success.
// API slots first check the request's buffer, then send through the adapter channel and set the
// request's status and information. Slots given a handle use that, and transmit power uses the
// context's loop-back channel. RalInitMoravel at the end ties the functions to their slots.
OidChannel* Adapter(RadioContext* radio) { return radio ? radio->adapter : nullptr; }
OidChannel* Loopback(RadioContext* radio) { return radio ? radio->loopback : nullptr; }

constexpr DWORD kCountryAnswerSize = 4;
constexpr DWORD kCountryListAnswerSize = 2048;

// The access point's country on this radio: the current profile's, "WW" for any country.
void ProfileCountry(RadioContext* radio, char code[4]) {
  std::memset(code, 0, 4);
  // Starts as zeros, so without a context or a callback the loop below copies nothing and the code
  // stays four zero bytes.
  WCHAR text[WYS_COUNTRY_CODE_LEN] = {};
  if (radio && radio->currentCountryCode) radio->currentCountryCode(text);
  // Two spaces mean any country in the profile; the answer spells that as "WW".
  if (text[0] == u' ' && text[1] == u' ') {
    code[0] = 'W';
    code[1] = 'W';
    return;
  }
  // Stops at the first zero unit, so "US" gives 'U', 'S', 0, 0. A unit of 0x100 or more does not
  // fit a narrow character and becomes '?'.
  for (int i = 0; i < 2 && text[i]; ++i) code[i] = text[i] < 0x100 ? char(text[i]) : '?';
}

// ---- Slots that send nothing -------------------------------------------------------------------

void Nop(RadioContext*) {}
BOOL SetCountryCode(RadioContext*, const char*) { return TRUE; }
// Shared by the band, 802.11d and network-time slots, which have the same signature.
BOOL SetWord(RadioContext*, DWORD) { return TRUE; }
BOOL SetFrequency(RadioContext*, const DWORD*) { return TRUE; }
BOOL DeviceCommand(RadioContext*) { return TRUE; }
DWORD DeviceCommandDirect(RadioContext*) { return 0; }

BOOL GetFrequencyList(RadioContext*, OidChannel*, DWORD*, DWORD* bytesOut) {
  // Success with 0 bytes tells the caller that the list is empty, so it must not read the buffer
  // as frequencies.
  if (bytesOut) *bytesOut = 0;  // the buffer stays as it is
  return TRUE;
}

BOOL SetScanFrequencies(RadioContext*, const WYS_Profile* profile) {
  // FALSE means the profile asks for no channel selection: it needs smart scan on, scan mode 0 and
  // at least one bit in either mask. Smart scan 1, mode 0 and a 2.4 GHz mask of 1 give TRUE.
  if (!profile || profile->dwSmartScan == 0 || profile->dwScanMode != 0) return FALSE;
  if (profile->dwChannelMask24 == 0 && profile->dwChannelMask5 == 0) return FALSE;
  // The radio has no frequency list, so no channel is ever selected and nothing is sent.
  return TRUE;
}

// ---- Country ---------------------------------------------------------------------------------

BOOL GetApCountryCode(RadioContext* radio, OidChannel*, char* code, DWORD* bytesOut) {
  if (bytesOut) *bytesOut = 0;
  if (!code) return FALSE;
  ProfileCountry(radio, code);
  // Reports 4 bytes even when the profile's code is unknown and all four are zero.
  if (bytesOut) *bytesOut = kCountryAnswerSize;
  return TRUE;
}

void ApiGetCountryCode(RadioContext* radio, RadioRequest* request, DWORD outputSize) {
  if (!BeginAnswer(request, outputSize, kCountryAnswerSize, WYS_API_GET_STATISTICS)) return;
  // ProfileCountry clears the 4 bytes first, so nothing of the caller's request remains in the
  // answer.
  ProfileCountry(radio, reinterpret_cast<char*>(request->buffer + WYS_API_DATA_OFFSET));
  Complete(request, 0, WYS_API_REQUEST_OVERHEAD + kCountryAnswerSize);
}

BOOL GetCountryList(RadioContext*, OidChannel*, BYTE* list, DWORD* bytesOut) {
  if (bytesOut) *bytesOut = 0;
  if (!list) return FALSE;
  // The size is assumed, not passed in: the caller's list must hold 2048 bytes. *bytesOut becomes
  // 296 for the 74 codes.
  const DWORD written = WriteMoravelCountryList(list, kCountryListAnswerSize);
  if (bytesOut) *bytesOut = written;
  return TRUE;
}

void ApiGetCountryList(RadioContext*, RadioRequest* request, DWORD outputSize) {
  if (!BeginAnswer(request, outputSize, kCountryListAnswerSize, WYS_API_GET_STATISTICS)) return;
  BYTE* data = request->buffer + WYS_API_DATA_OFFSET;
  // The writer fills just the first 296 bytes and skips the fourth byte of each entry; without
  // this, bytes of the request would show up in the answer.
  std::memset(data, 0, kCountryListAnswerSize);
  WriteMoravelCountryList(data, kCountryListAnswerSize);
  Complete(request, 0, WYS_API_REQUEST_OVERHEAD + kCountryListAnswerSize);
}

// ---- Channel -----------------------------------------------------------------------------------

void ApiSetChannel(RadioContext*, RadioRequest* request) {
  // The channel in the request is not read; the request fails only when its buffer is missing or
  // too small for the header.
  if (!HasBuffer(request)) return;
  Complete(request, 0, 0);  // the radio keeps its channel
}

BOOL GetChannel(RadioContext*, OidChannel* handle, DWORD* channel, DWORD* bytesOut) {
  if (bytesOut) *bytesOut = 0;
  if (!channel) return FALSE;
  MORAVEL_CHANNEL_RECORD record = MoravelChannelRecord();
  DWORD done = 0;
  // On failure *channel is left untouched and *bytesOut stays 0.
  if (CheckedQuery(handle, OID_MORAVEL_CHANNEL, &record, sizeof(record), &done) != 0) return FALSE;
  *channel = record.dwChannel;
  // Counts the channel word handed out, not the 16-byte record that was queried.
  if (bytesOut) *bytesOut = sizeof(DWORD);
  return TRUE;
}

void ApiGetChannel(RadioContext* radio, RadioRequest* request, DWORD outputSize) {
  // The answer tells a total of 28 (one channel word); the record the driver fills needs
  // its 16 bytes in the data, which the services API makes room for (caps offset 108).
  constexpr DWORD kTotal = WYS_API_REQUEST_OVERHEAD + 4;
  // 24 + 16 = 40 bytes, 12 more than the total the answer tells.
  constexpr DWORD kRoom = WYS_API_REQUEST_OVERHEAD + sizeof(MORAVEL_CHANNEL_RECORD);
  if (!HasBuffer(request)) return;
  // BeginAnswer would check for 28 bytes only, so the checks are made here against the record. A
  // caller offering 28 gets "Output Buffer Too Short" with 40 as the size needed.
  if (outputSize < kRoom) {
    CompleteBufferTooShort(request, kRoom);
    return;
  }
  if (request->bufferSize < kRoom) {
    CompleteInputInvalid(request);
    return;
  }
  BYTE* data = request->buffer + WYS_API_DATA_OFFSET;
  plat::StoreLe32(request->buffer + WYS_API_TOTAL_LENGTH_OFFSET, kTotal);
  plat::StoreLe32(request->buffer + WYS_API_DATA_LENGTH_OFFSET, sizeof(MORAVEL_CHANNEL_RECORD));
  plat::StoreLe32(request->buffer + WYS_API_FUNCTION_OFFSET, WYS_API_GET_CHANNEL);
  // The query uses one buffer both ways: the prepared header goes in and the driver's record comes
  // back over it.
  const MORAVEL_CHANNEL_RECORD record = MoravelChannelRecord();
  std::memcpy(data, &record, sizeof(record));
  DWORD done = 0;
  const DWORD status = CheckedQuery(Adapter(radio), OID_MORAVEL_CHANNEL, data, sizeof(record), &done);
  BYTE channel[4];
  // The channel lies inside the record, so it is saved before the record is wiped and then put at
  // the start of the data, where the caller expects it. After a failed query the data stays all
  // zero.
  std::memcpy(channel, data + offsetof(MORAVEL_CHANNEL_RECORD, dwChannel), 4);
  std::memset(data, 0, sizeof(record));
  if (status == 0) std::memcpy(data, channel, 4);
  // The information word is the count the adapter query reported, not kTotal.
  CompleteFromAdapter(request, status, done);
}

// ---- Transmit power: the profile record -----------------------------------------------------

BOOL SetTxPower(RadioContext* radio, const DWORD*, DWORD) {
  // The power value and operating mode are ignored: the same profile record goes out whatever they
  // are.
  const MORAVEL_PROFILE_RECORD record = MoravelProfileRecord();
  return CheckedSet(Loopback(radio), OID_MORAVEL_PROFILE_APPLIED, &record, sizeof(record), nullptr) == 0 ? TRUE : FALSE;
}

// ---- Mandatory access point and voice mode ---------------------------------------------------

// Writes the header of a `size`-byte record over the start of the request's data (which
// must hold that many bytes) and sets the data length to it. NULL when the request's data is
// too short.
BYTE* HeaderOverData(RadioRequest* request, DWORD size, const MORAVEL_HEADER& header) {
  DWORD length = 0;
  // On failure RequestData has already completed the request, so callers just return when they get
  // NULL.
  BYTE* data = RequestData(request, size, &length);
  if (!data) return nullptr;
  // Replaces whatever header the caller sent, so the driver gets the right length and words; the
  // bytes after the header remain the caller's.
  std::memcpy(data, &header, sizeof(header));
  // Data longer than the record is cut to it, matching the size that is sent.
  plat::StoreLe32(request->buffer + WYS_API_DATA_LENGTH_OFFSET, size);
  return data;
}

void ApiSetMandatoryAp(RadioContext* radio, RadioRequest* request) {
  constexpr DWORD kSize = sizeof(MORAVEL_MANDATORY_AP_RECORD);
  BYTE* data = HeaderOverData(request, kSize, MoravelHeader(kSize, 1, 0));
  if (!data) return;
  DWORD done = 0;
  const DWORD status = CheckedSet(Adapter(radio), OID_MORAVEL_MANDATORY_AP, data, kSize, &done);
  CompleteFromAdapter(request, status, done);
}

void ApiGetMandatoryAp(RadioContext* radio, RadioRequest* request) {
  constexpr DWORD kSize = sizeof(MORAVEL_MANDATORY_AP_RECORD);
  if (!HasBuffer(request)) return;
  // The whole record passes through the buffer, so it needs room for more than the 6 address bytes
  // of the answer. The slot gets no output size, and the total length and function number are left
  // as the handler prepared them.
  if (request->bufferSize < WYS_API_DATA_OFFSET + kSize) {
    CompleteInputInvalid(request);
    return;
  }
  BYTE* data = request->buffer + WYS_API_DATA_OFFSET;
  // Clears the caller's bytes before the header goes in, so the driver sees an otherwise empty
  // record.
  std::memset(data, 0, kSize);
  const MORAVEL_HEADER header = MoravelHeader(kSize, 1, 0);
  std::memcpy(data, &header, sizeof(header));
  plat::StoreLe32(request->buffer + WYS_API_DATA_LENGTH_OFFSET, kSize);
  DWORD done = 0;
  const DWORD status = CheckedQuery(Adapter(radio), OID_MORAVEL_MANDATORY_AP, data, kSize, &done);
  BYTE address[6];
  // Saved before the wipe and moved to the start of the data, as in ApiGetChannel; a failed query
  // leaves zeros.
  std::memcpy(address, data + offsetof(MORAVEL_MANDATORY_AP_RECORD, Address), sizeof(address));
  std::memset(data, 0, kSize);
  if (status == 0) std::memcpy(data, address, sizeof(address));
  CompleteFromAdapter(request, status, done);
}

void ApiSetVoiceMode(RadioContext* radio, RadioRequest* request) {
  constexpr DWORD kSize = sizeof(MORAVEL_VOICE_MODE_RECORD);
  // This record carries 2 in the header's first word, where the other records carry 1.
  BYTE* data = HeaderOverData(request, kSize, MoravelHeader(kSize, 2, 0));
  if (!data) return;
  DWORD done = 0;
  const DWORD status = CheckedSet(Adapter(radio), OID_MORAVEL_VOICE_MODE, data, kSize, &done);
  CompleteFromAdapter(request, status, done);
}

// ---- Statistics ------------------------------------------------------------------------------

void ApiGetStatistics(RadioContext* radio, RadioRequest* request, DWORD outputSize) {
  if (!BeginAnswer(request, outputSize, WYS_STATISTICS_FILLED, WYS_API_GET_STATISTICS)) return;
  BYTE* data = request->buffer + WYS_API_DATA_OFFSET;

  // Both records are queried into locals, so their sizes put no demand on the caller's buffer
  // beyond the answer itself.
  MORAVEL_STATISTICS_REQUEST stats = MoravelStatisticsRequest();
  DWORD done = 0;
  DWORD status = CheckedQuery(Adapter(radio), OID_MORAVEL_STATISTICS, &stats, sizeof(stats), &done);
  MORAVEL_SIGNAL_RECORD signal = MoravelSignalRecord();
  // Skipped when the first query failed, so status keeps the first failure.
  if (status == 0) status = CheckedQuery(Adapter(radio), OID_MORAVEL_SIGNAL, &signal, sizeof(signal), &done);
  // Done before the status check, so a failed request does not hand back the caller's old data
  // bytes.
  std::memset(data, 0, WYS_STATISTICS_FILLED);
  if (status != 0) {
    // A statistics answer that did not come is not reported as one.
    CompleteFromAdapter(request, status, 0);
    return;
  }
  DWORD words[MORAVEL_STATISTICS_WORDS];
  std::memcpy(words, stats.dwWords, sizeof(words));
  WYS_Statistics statistics;
  ConvertMoravelStatistics(words, signal, &statistics);
  // Copies the size that BeginAnswer checked, not sizeof(statistics); the two must not be mixed
  // up.
  std::memcpy(data, &statistics, WYS_STATISTICS_FILLED);
  Complete(request, 0, WYS_API_REQUEST_OVERHEAD + WYS_STATISTICS_FILLED);
}

void GetCaps(RadioContext*, RadioRequest* request, DWORD outputSize) {
  if (!BeginAnswer(request, outputSize, WYS_RADIO_CAPS_SIZE, WYS_API_GET_RADIO_CAPS)) return;
  WYS_RadioCaps caps;
  FillMoravelCaps(&caps);
  // Copies sizeof(caps) while room was checked for WYS_RADIO_CAPS_SIZE, so the constant and the
  // structure must stay equal.
  std::memcpy(request->buffer + WYS_API_DATA_OFFSET, &caps, sizeof(caps));
  Complete(request, 0, WYS_API_REQUEST_OVERHEAD + WYS_RADIO_CAPS_SIZE);
}

}  // namespace
}  // namespace wys::moravel

void RalInitMoravel(WYS_RadioOps* table, RalConfigureProc configure) {
  using namespace wys::moravel;
  // Clears the reserved word too. All 28 slots are set below; one left out would stay NULL for its
  // callers.
  std::memset(table, 0, sizeof(*table));
  table->Ral_Nop = Nop;
  table->Ral_GetCaps = GetCaps;
  table->Ral_SetCountryCode = SetCountryCode;
  table->Ral_GetApCountryCode = GetApCountryCode;
  table->Ral_ApiGetCountryCode = ApiGetCountryCode;
  table->Ral_GetCountryList = GetCountryList;
  table->Ral_ApiGetCountryList = ApiGetCountryList;
  // The superset request gets the same built-in list as function 67.
  table->Ral_ApiGetCountrySuperset = ApiGetCountryList;
  table->Ral_GetFrequencyList = GetFrequencyList;
  table->Ral_SetBand = SetWord;
  table->Ral_Unused11 = Nop;
  table->Ral_Set80211dMode = SetWord;
  table->Ral_SetFrequency = SetFrequency;
  table->Ral_SetScanFrequencies = SetScanFrequencies;
  table->Ral_ApiSetChannel = ApiSetChannel;
  table->Ral_GetChannel = GetChannel;
  table->Ral_ApiGetChannel = ApiGetChannel;
  table->Ral_SetTxPower = SetTxPower;
  table->Ral_SetNetworkTime = SetWord;
  table->Ral_ApiSetMandatoryAp = ApiSetMandatoryAp;
  table->Ral_ApiGetMandatoryAp = ApiGetMandatoryAp;
  table->Ral_ApiGetStatistics = ApiGetStatistics;
  // RSSI and retries reuse the TALVEX implementations, so changes to those two functions affect
  // this radio as well.
  table->Ral_ApiGetRssi = wys::talvex::ApiGetRssi;
  table->Ral_ApiGetRetries = wys::talvex::ApiGetRetries;
  table->Ral_ApiSetVoiceMode = ApiSetVoiceMode;
  table->Ral_DeviceCommand = DeviceCommand;
  table->Ral_DeviceCommandDirect = DeviceCommandDirect;
  table->Ral_ConfigureForProfile = configure;
}
