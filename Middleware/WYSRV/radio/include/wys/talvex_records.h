// The TALVEX radio's statistics block and capabilities, as the service reads and answers
// them in the radio records of wys/radio_records.h.
#pragma once

#include "plat/types.h"
#include "wys/radio_records.h"

namespace wys {

// The words of the TALVEX radio's statistics block that the service reads.
inline constexpr DWORD kTalvexStatWordRssi = 0;         // signal level
inline constexpr DWORD kTalvexStatWordRate = 2;         // twice the rate in Mbit/s
inline constexpr DWORD kTalvexStatWordMissedBeacons = 3;
inline constexpr DWORD kTalvexStatWordTxOk = 24;        // frames sent without retry
inline constexpr DWORD kTalvexStatWordTxRetried = 25;   // frames sent with retries
inline constexpr DWORD kTalvexStatWordAssociations = 68;
inline constexpr DWORD kTalvexStatWordReassociations = 73;  // the radio's roams within its network
inline constexpr DWORD kTalvexStatWordNoise = 276;
// The smallest block that holds every word read: 277 words.
inline constexpr DWORD kTalvexStatisticsMinimum = (kTalvexStatWordNoise + 1) * 4;

// Fills the WYS_Statistics bytes from a TALVEX statistics block of `bytes` bytes (read as
// little-endian u32 words; need not be aligned): the rate (word 2 halved), the association
// count (word 68), the roaming count (word 73, the radio's reassociations), the missed
// beacons (word 3), the retry percentage (word 25 of the sum of words 24 and 25; 0 when both
// are 0), the signal (word 0) and noise (word 276); every other byte is 0. FALSE (and *out all zero) when the block is
// shorter than kTalvexStatisticsMinimum or a pointer is NULL.
BOOL ConvertTalvexStatistics(const BYTE* block, DWORD bytes, WYS_Statistics* out);

// Fills the TALVEX radio's capabilities; statisticsSize goes to dwStatisticsSize.
void FillTalvexCaps(WYS_RadioCaps* caps, DWORD statisticsSize);

}  // namespace wys
