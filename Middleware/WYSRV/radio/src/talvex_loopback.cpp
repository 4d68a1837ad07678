// The TALVEX radio's loop-back slots (and the one adapter slot beside them): each sends
// one or two OIDs through the service's own "WYS1:" and gives 1 on success, 0 otherwise.
#include <cstring>

#include "talvex.h"
#include "wys/radio_oids.h"

namespace wys::talvex {
namespace {

// Turns the radio's operations into OID sets and queries. Sets take their channel from the radio
// context through this function, while queries use the handle their caller passes. Both go through
// CheckedSet or CheckedQuery, which answer a null channel with a failure status, so a missing
// radio or channel ends as FALSE here. DeviceCommandDirect is the exception: it uses the adapter
// channel and returns the status itself.
OidChannel* Loopback(RadioContext* radio) { return radio ? radio->loopback : nullptr; }

// Inverts the sense of the result: status 0 becomes TRUE and any other status FALSE.
BOOL LoopbackSet(RadioContext* radio, DWORD oid, const void* data, DWORD length) {
  return CheckedSet(Loopback(radio), oid, data, length, nullptr) == 0 ? TRUE : FALSE;
}

BOOL LoopbackSetWord(RadioContext* radio, DWORD oid, DWORD value) {
  return LoopbackSet(radio, oid, &value, sizeof(value));
}

// A loop-back query into a zeroed buffer; *bytesOut (may be NULL) gets the bytes written.
BOOL LoopbackQuery(OidChannel* handle, DWORD oid, void* buffer, DWORD length, DWORD* bytesOut) {
  if (bytesOut) *bytesOut = 0;
  if (!buffer) return FALSE;
  std::memset(buffer, 0, length);
  DWORD n = 0;
  const DWORD status = CheckedQuery(handle, oid, buffer, length, &n);
  // Set on failure as well, so the count means something only together with the return value.
  if (bytesOut) *bytesOut = n;
  return status == 0 ? TRUE : FALSE;
}

}  // namespace

// Sends exactly two bytes, the letters without a terminator, so code must point to at least two.
BOOL SetCountryCode(RadioContext* radio, const char* code) {
  if (!code) return FALSE;
  return LoopbackSet(radio, OID_TALVEX_SET_COUNTRY_CODE, code, 2);
}

BOOL GetApCountryCode(RadioContext*, OidChannel* handle, char* code, DWORD* bytesOut) {
  return LoopbackQuery(handle, OID_TALVEX_COUNTRY_CODE, code, TALVEX_COUNTRY_CODE_SIZE, bytesOut);
}

BOOL GetCountryList(RadioContext*, OidChannel* handle, BYTE* list, DWORD* bytesOut) {
  return LoopbackQuery(handle, OID_TALVEX_COUNTRY_LIST, list, TALVEX_COUNTRY_LIST_SIZE, bytesOut);
}

BOOL GetFrequencyList(RadioContext*, OidChannel* handle, DWORD* frequencies, DWORD* bytesOut) {
  return LoopbackQuery(handle, OID_TALVEX_FREQUENCY_LIST, frequencies, TALVEX_FREQUENCY_LIST_SIZE, bytesOut);
}

// Reduces the mask to one of three values. Either 2.4 GHz bit alone gives TALVEX_BAND_24GHZ, the 5
// GHz bit alone gives TALVEX_BAND_5GHZ, and every other mask keeps the default.
BOOL SetBand(RadioContext* radio, DWORD bandMask) {
  const bool has24 = (bandMask & (WYS_BAND_24GHZ | WYS_BAND_24GHZ_ALT)) != 0;
  const bool has5 = (bandMask & WYS_BAND_5GHZ) != 0;
  DWORD band = TALVEX_BAND_ALL;  // both bands, or none
  if (has24 && !has5) band = TALVEX_BAND_24GHZ;
  if (has5 && !has24) band = TALVEX_BAND_5GHZ;
  return LoopbackSetWord(radio, OID_TALVEX_BAND, band);
}

BOOL Set80211dMode(RadioContext* radio, DWORD on) {
  // Switching on always passes through off first.
  BOOL result = LoopbackSetWord(radio, OID_TALVEX_80211D_MODE, 0);
  // This result replaces that of the off step, so a failed off goes unreported when switching on.
  if (on) result = LoopbackSetWord(radio, OID_TALVEX_80211D_MODE, 1);
  return result;
}

BOOL SetFrequency(RadioContext* radio, const DWORD* frequencyKHz) {
  if (!frequencyKHz) return FALSE;
  return LoopbackSetWord(radio, OID_TALVEX_SET_FREQUENCY, *frequencyKHz);
}

BOOL GetChannel(RadioContext*, OidChannel* handle, DWORD* channel, DWORD* bytesOut) {
  return LoopbackQuery(handle, OID_TALVEX_CHANNEL, channel, TALVEX_CHANNEL_SIZE, bytesOut);
}

// The operating mode decides which OID carries the value; the value itself is passed on unchanged.
BOOL SetTxPower(RadioContext* radio, const DWORD* value, DWORD opMode) {
  if (!value) return FALSE;
  if (opMode == WYS_OPMODE_ADHOC) return LoopbackSetWord(radio, OID_802_11_TX_POWER_LEVEL, *value);
  if (opMode == WYS_OPMODE_INFRASTRUCTURE) return LoopbackSetWord(radio, OID_TALVEX_TX_POWER_PLUS, *value);
  return FALSE;  // other modes send nothing
}

// Passes the word on as given, unlike Set80211dMode, which reduces any nonzero value to 1.
BOOL SetNetworkTime(RadioContext* radio, DWORD on) {
  return LoopbackSetWord(radio, OID_TALVEX_NETWORK_TIME, on);
}

BOOL DeviceCommand(RadioContext* radio) {
  return LoopbackSet(radio, OID_TALVEX_DEVICE_TUNNEL, TALVEX_DEVICE_COMMAND, TALVEX_DEVICE_COMMAND_SIZE);
}

// Sends the same command as DeviceCommand, but 0 means success here, so the two results can't be
// tested alike.
DWORD DeviceCommandDirect(RadioContext* radio) {
  return CheckedSet(radio ? radio->adapter : nullptr, OID_TALVEX_DEVICE_TUNNEL, TALVEX_DEVICE_COMMAND,
                    TALVEX_DEVICE_COMMAND_SIZE, nullptr);
}

}  // namespace wys::talvex
