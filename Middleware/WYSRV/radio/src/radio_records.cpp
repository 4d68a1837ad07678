// The TALVEX radio's capabilities and the conversion of its statistics block.
#include <cstring>

#include "plat/byteorder.h"
#include "wys/talvex_records.h"

namespace wys {
namespace {

// Turns the radio's little-endian statistics words into the service's record, and fills in the
// fixed capabilities that the radio reports. Both functions zero their output before writing to
// it, so a field they don't set reads as 0. Word does no bounds check of its own: the conversion
// first compares the block's length with kTalvexStatisticsMinimum, and only then reads by index.
DWORD Word(const BYTE* block, DWORD index) { return plat::LoadLe32(block + index * 4); }

constexpr WCHAR kTalvexName[] = u"TALVEX10";

}  // namespace

// Zeroing comes before the block is checked, so a missing or short block returns FALSE with an
// all-zero record, not stale values.
BOOL ConvertTalvexStatistics(const BYTE* block, DWORD bytes, WYS_Statistics* out) {
  if (!out) return FALSE;
  std::memset(out, 0, sizeof(*out));
  if (!block || bytes < kTalvexStatisticsMinimum) return FALSE;
  // The radio's rate word is halved, so 108 is reported as 54 and an odd word rounds down.
  out->dwCurrentRate = Word(block, kTalvexStatWordRate) / 2;
  out->dwAssociationCount = Word(block, kTalvexStatWordAssociations);
  out->dwRoamingCount = Word(block, kTalvexStatWordReassociations);
  out->dwMissedBeacons = Word(block, kTalvexStatWordMissedBeacons);
  // In 64 bits: the counters may be large enough to overflow a 32-bit product or sum.
  const ULONGLONG ok = Word(block, kTalvexStatWordTxOk);
  const ULONGLONG retried = Word(block, kTalvexStatWordTxRetried);
  // The share of retried frames among both counters, rounded down: 300 ok and 100 retried give
  // 10000 / 400 = 25. Two zero counters give 0 instead of a division by zero.
  out->dwRetryPercent = ok + retried ? DWORD(retried * 100 / (ok + retried)) : 0;
  // The cast brings back the sign of a negative level: the word 0xFFFFFFC4 becomes -60.
  out->lSignalLevel = LONG(Word(block, kTalvexStatWordRssi));
  out->lNoiseLevel = LONG(Word(block, kTalvexStatWordNoise));
  return TRUE;
}

void FillTalvexCaps(WYS_RadioCaps* caps, DWORD statisticsSize) {
  std::memset(caps, 0, sizeof(*caps));
  caps->dwBands = WYS_RADIO_BAND_80211B | WYS_RADIO_BAND_80211A | WYS_RADIO_BAND_80211G;
  caps->dwCapabilityMask8 = 3;
  caps->dwCapabilityMask12 = 0x7F;
  caps->dwTtlsInnerMethods = 0x7D;
  caps->dwPeapInnerMethods = 0x93;
  caps->dwFastInnerMethods = 0x93;
  caps->dwEncryptions = 0x1F;
  caps->dwHardwareType = WYS_RADIO_HW_TALVEX;
  caps->dwRegulatory = 1;
  caps->dwCountryControls = 1;
  caps->dwCapabilityFlag44 = 1;
  caps->dwCapabilityFlag48 = 1;
  caps->dwCapabilityFlag52 = 1;
  caps->dwCapabilityFlag56 = 1;
  caps->dwCapabilityFlag60 = 0;
  caps->dwCapabilityFlag64 = 1;
  caps->dwCapabilityFlag68 = 1;
  caps->dwExtraDataBytes = 0;
  caps->dwSizeValue = 0;
  caps->dwStatisticsSize = statisticsSize;
  static_assert(sizeof(kTalvexName) / sizeof(WCHAR) <= WYS_RADIO_NAME_LEN);
  // Copies the eight characters and their terminator; the assertion above keeps that within
  // szRadioName.
  std::memcpy(caps->szRadioName, kTalvexName, sizeof(kTalvexName));
}

}  // namespace wys
