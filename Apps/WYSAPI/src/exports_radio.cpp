// The radio, statistics and status exports. The statistics getters size their answer by
// the statistics size S of the cached radio capabilities; the channel and mandatory
// access-point exports use the extra-data size G (library_state.h).
#include <cstring>

#include "api_exchange.h"
#include "conversions.h"
#include "library_state.h"
#include "plat/byteorder.h"
#include "wysapi/wysapi.h"

using namespace wysapi;

namespace {

// Offsets of the words the single-value getters read in the statistics answer.
constexpr DWORD kStatRateOffset = offsetof(WYS_Statistics, dwCurrentRate);        // 16
constexpr DWORD kStatRoamingOffset = offsetof(WYS_Statistics, dwRoamingCount);    // 40
constexpr DWORD kStatMissedOffset = offsetof(WYS_Statistics, dwMissedBeacons);    // 44
constexpr DWORD kStatRetriesOffset = offsetof(WYS_Statistics, dwRetryPercent);    // 48
// Ties the structure's layout to the byte positions read from the answer: moving a member of
// WYS_Statistics stops the build here, where otherwise a getter would quietly read another
// counter.
static_assert(kStatRateOffset == 16 && kStatRoamingOffset == 40 && kStatMissedOffset == 44 &&
              kStatRetriesOffset == 48);

// The transmit-retry answer: 104 bytes, the two counters at 32 and 36.
constexpr DWORD kRetriesAnswerSize = 104;
constexpr DWORD kRetriesOffset = 32;
// The RSSI answer: one i32.
constexpr DWORD kRssiAnswerSize = 4;
// The country-code answer: 4 bytes, the code in the first two.
constexpr DWORD kCountryAnswerSize = 4;

// One u32 of the statistics answer.
DWORD StatisticsWord(DWORD session, DWORD offset, DWORD* value) {
  // The gate comes first, so a refused caller never sets off the capabilities fetch that
  // CachedStatisticsSize may make on first use.
  if (DWORD refused = CheckGate(Gate::kInit)) return refused;
  if (!value) return WYSAPI_STATUS_INVALID_PARAMETER;
  const DWORD size = CachedStatisticsSize(session);
  return ApiFetchWord(session, WYS_API_GET_STATISTICS, size, offset, value);
}

// Checks neither gate nor pointer; both callers do that first. The word travels unsigned and the
// cast restores its sign: 0xFFFFFFC4 becomes -60. On failure *rssi keeps its value.
DWORD FetchRssi(DWORD session, LONG* rssi) {
  DWORD raw = 0;
  if (DWORD status = ApiFetchWord(session, WYS_API_GET_RSSI, kRssiAnswerSize, 0, &raw)) return status;
  *rssi = LONG(raw);
  return 0;
}

// A request of G zero bytes followed by `tail`.
DWORD SendAfterGap(DWORD session, DWORD function, const BYTE* tail, DWORD tailLength) {
  const DWORD gap = CachedExtraDataBytes(session);
  // Guards the sum below against 32-bit wrap. With a 6-byte tail the largest gap let through is
  // 0xFFFFFFF9; 0xFFFFFFFA would give a length of 0, and the copy would land far outside the
  // request.
  if (gap > 0xFFFFFFFFu - tailLength) return WYSAPI_STATUS_INVALID_PARAMETER;
  ApiExchange x;
  if (DWORD status = x.Prepare(session, function, gap + tailLength, 0)) return status;
  // Only the tail is written here, so the G zero bytes before it have to come from Prepare. With G
  // = 32 and a 6-byte tail the request is 38 bytes long and the tail fills bytes 32 to 37.
  std::memcpy(x.RequestData() + gap, tail, tailLength);
  return x.Run();
}

// Shared body of the two country-list exports, which differ only in the function code. *size
// serves both as the answer capacity asked of the service and as the bound for the widened list;
// it is only read, so the caller learns no length from it.
DWORD CountryList(DWORD session, DWORD function, WCHAR* list, DWORD* size) {
  if (DWORD refused = CheckGate(Gate::kLevel4)) return refused;
  if (!list || !size || *size < 4) return WYSAPI_STATUS_INVALID_PARAMETER;
  ApiExchange x;
  if (DWORD status = x.Prepare(session, function, 0, *size)) return status;
  if (DWORD status = x.Run()) return status;
  // Reached only when the call succeeded; after a failure the caller's list is unchanged.
  WidenBytes(x.AnswerData(), x.AnswerDataLength(), list, *size, WYSAPI_COUNTRY_LIST_MAX);
  return 0;
}

}  // namespace

// The whole block needs level 4, while the getters that pick one word from the same answer ask
// only for an initialised library.
KV_EXPORT DWORD WYS_GetStatistics(DWORD dwSession, WYS_Statistics* pStatistics) {
  if (DWORD refused = CheckGate(Gate::kLevel4)) return refused;
  if (!pStatistics) return WYSAPI_STATUS_INVALID_PARAMETER;
  const DWORD size = CachedStatisticsSize(dwSession);
  // Two sizes are at work: the service is asked for S bytes, as its capabilities state, and the
  // caller receives the fixed size of WYS_Statistics from the start of that answer.
  return ApiFetchBytes(dwSession, WYS_API_GET_STATISTICS, size, 0, pStatistics, sizeof *pStatistics);
}

KV_EXPORT DWORD WYS_GetCurrentDataRate(DWORD dwSession, DWORD* pdwRate) {
  DWORD mbits = 0;
  // A null pdwRate is passed on as null so that StatisticsWord refuses it, after the gate as in
  // the other getters. Status 0 therefore implies a valid pointer for the write below, which
  // scales the word by 1000: 54 is returned as 54000.
  if (DWORD status = StatisticsWord(dwSession, kStatRateOffset, pdwRate ? &mbits : nullptr)) return status;
  *pdwRate = mbits * 1000;
  return 0;
}

KV_EXPORT DWORD WYS_GetRoamingCount(DWORD dwSession, DWORD* pdwCount) {
  return StatisticsWord(dwSession, kStatRoamingOffset, pdwCount);
}

KV_EXPORT DWORD WYS_GetMissedBeacons(DWORD dwSession, DWORD* pdwCount) {
  return StatisticsWord(dwSession, kStatMissedOffset, pdwCount);
}

KV_EXPORT DWORD WYS_GetPercentTransmitRetries(DWORD dwSession, DWORD* pdwPercent) {
  return StatisticsWord(dwSession, kStatRetriesOffset, pdwPercent);
}

KV_EXPORT DWORD WYS_SetMandatoryAP(DWORD dwSession, const BYTE* pAddress) {
  if (DWORD refused = CheckGate(Gate::kLevel4)) return refused;
  // No address: six zero bytes, which the service takes as no mandatory access point.
  BYTE address[WYSAPI_MAC_ADDRESS_SIZE] = {};
  if (pAddress) std::memcpy(address, pAddress, sizeof address);
  return SendAfterGap(dwSession, WYS_API_SET_MANDATORY_AP, address, sizeof address);
}

KV_EXPORT DWORD WYS_GetMandatoryAP(DWORD dwSession, BYTE* pAddress) {
  if (DWORD refused = CheckGate(Gate::kLevel4)) return refused;
  if (!pAddress) return WYSAPI_STATUS_INVALID_PARAMETER;
  // The session matters only here, for a first fetch of the capabilities; the request itself is
  // sent with session 0.
  const DWORD gap = CachedExtraDataBytes(dwSession);
  // Same wrap guard as in SendAfterGap. G only enlarges the answer: the address is read from
  // offset 0, whereas the set request carries it after the gap.
  if (gap > 0xFFFFFFFFu - WYSAPI_MAC_ADDRESS_SIZE) return WYSAPI_STATUS_INVALID_PARAMETER;
  // This request names no session.
  return ApiFetchBytes(0, WYS_API_GET_MANDATORY_AP, gap + WYSAPI_MAC_ADDRESS_SIZE, 0, pAddress,
                       WYSAPI_MAC_ADDRESS_SIZE);
}

KV_EXPORT DWORD WYS_SetChannel(DWORD dwSession, DWORD dwChannel) {
  if (DWORD refused = CheckGate(Gate::kLevel4)) return refused;
  BYTE value[4];
  // Fixes the byte order whatever the host's: channel 6 is sent as 06 00 00 00. No gap precedes
  // it, unlike in the requests built by SendAfterGap.
  plat::StoreLe32(value, dwChannel);
  return ApiSend(dwSession, WYS_API_SET_CHANNEL, value, sizeof value);
}

KV_EXPORT DWORD WYS_GetChannel(DWORD dwSession, DWORD* pdwChannel) {
  if (DWORD refused = CheckGate(Gate::kInit)) return refused;
  if (!pdwChannel) return WYSAPI_STATUS_INVALID_PARAMETER;
  const DWORD gap = CachedExtraDataBytes(dwSession);
  if (gap > 0xFFFFFFFFu - 4) return WYSAPI_STATUS_INVALID_PARAMETER;
  // The answer is sized G + 4, with the channel in its first word.
  return ApiFetchWord(dwSession, WYS_API_GET_CHANNEL, gap + 4, 0, pdwChannel);
}

KV_EXPORT DWORD WYS_GetAdapterInfo(DWORD dwSession, WYS_AdapterInfo* pInfo) {
  if (DWORD refused = CheckGate(Gate::kLevel4)) return refused;
  if (!pInfo) return WYSAPI_STATUS_INVALID_PARAMETER;
  return ApiFetch(dwSession, WYS_API_GET_ADAPTER_INFO, nullptr, 0, pInfo, WYSAPI_ADAPTER_INFO_SIZE);
}

// CachedCaps calls this export while holding the capabilities lock, so nothing here may ask for a
// cached size: that would take the same non-recursive lock again on one thread. The status must
// also come back unchanged, since CachedCaps fetches again later only after
// WYS_ERROR_SERVICE_OPEN.
KV_EXPORT DWORD WYS_GetRadioCaps(DWORD dwSession, WYS_RadioCaps* pCaps) {
  if (DWORD refused = CheckGate(Gate::kLevel3)) return refused;
  if (!pCaps) return WYSAPI_STATUS_INVALID_PARAMETER;
  return ApiFetch(dwSession, WYS_API_GET_RADIO_CAPS, nullptr, 0, pCaps, sizeof *pCaps);
}

KV_EXPORT DWORD WYS_GetCountryCode(DWORD dwSession, WCHAR* pszCountry) {
  if (DWORD refused = CheckGate(Gate::kLevel4)) return refused;
  if (!pszCountry) return WYSAPI_STATUS_INVALID_PARAMETER;
  // The code arrives as single bytes, so it is collected here and widened afterwards; pszCountry
  // is not touched when the fetch fails.
  BYTE code[2];
  if (DWORD status = ApiFetchBytes(dwSession, WYS_API_GET_COUNTRY_CODE, kCountryAnswerSize, 0, code, sizeof code))
    return status;
  WidenBytes(code, sizeof code, pszCountry, WYSAPI_COUNTRY_CODE_UNITS, sizeof code);
  return 0;
}

KV_EXPORT DWORD WYS_GetCountryCodeList(DWORD dwSession, WCHAR* pszList, DWORD* pdwSize) {
  return CountryList(dwSession, WYS_API_GET_COUNTRY_CODE_LIST, pszList, pdwSize);
}

KV_EXPORT DWORD WYS_GetSuperSetCountryCodeList(DWORD dwSession, WCHAR* pszList, DWORD* pdwSize) {
  return CountryList(dwSession, WYS_API_GET_SUPERSET_COUNTRY_CODE_LIST, pszList, pdwSize);
}

KV_EXPORT DWORD WYS_GetRSSI(DWORD dwSession, LONG* plRssi) {
  if (DWORD refused = CheckGate(Gate::kInit)) return refused;
  if (!plRssi) return WYSAPI_STATUS_INVALID_PARAMETER;
  return FetchRssi(dwSession, plRssi);
}

// The quality is not asked of the service: it is computed from the same RSSI request that
// WYS_GetRSSI makes, and written only when that succeeds.
KV_EXPORT DWORD WYS_GetSignalQuality(DWORD dwSession, DWORD* pdwQuality) {
  if (DWORD refused = CheckGate(Gate::kInit)) return refused;
  if (!pdwQuality) return WYSAPI_STATUS_INVALID_PARAMETER;
  LONG rssi = 0;
  if (DWORD status = FetchRssi(dwSession, &rssi)) return status;
  *pdwQuality = SignalQualityFromRssi(rssi);
  return 0;
}

// pdwRetries must point to two DWORDs, not one; both are written on success and neither on
// failure.
KV_EXPORT DWORD WYS_GetTransmitRetries(DWORD dwSession, DWORD* pdwRetries) {
  if (DWORD refused = CheckGate(Gate::kInit)) return refused;
  if (!pdwRetries) return WYSAPI_STATUS_INVALID_PARAMETER;
  BYTE counters[8];
  // One fetch covers bytes 32 to 39, so both counters come from the same answer.
  if (DWORD status = ApiFetchBytes(dwSession, WYS_API_GET_TRANSMIT_RETRIES, kRetriesAnswerSize, kRetriesOffset,
                                   counters, sizeof counters))
    return status;
  pdwRetries[0] = plat::LoadLe32(counters);
  pdwRetries[1] = plat::LoadLe32(counters + 4);
  return 0;
}

KV_EXPORT DWORD WYS_SetVoiceMode(DWORD dwSession, WORD wMode) {
  if (DWORD refused = CheckGate(Gate::kLevel4)) return refused;
  // The mode as a little-endian u16 and two zero bytes.
  BYTE tail[4] = {};
  // Mode 0x0102 gives the tail 02 01 00 00, sent after the G zero bytes.
  plat::StoreLe16(tail, wMode);
  return SendAfterGap(dwSession, WYS_API_SET_VOICE_MODE, tail, sizeof tail);
}
