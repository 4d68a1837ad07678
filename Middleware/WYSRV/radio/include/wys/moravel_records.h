// The second radio type (Moravel, driver ZEPHRAD): its private OIDs, the request records the
// service sends them with, its built-in country table and its rate table.
//
// Every request record starts with the same 8-byte header: u32 record length, u16 one (1 in
// every record but voice mode, which has 2), u16 zero (1 in the statistics request). The
// records are wire formats: little-endian, packed, at the offsets asserted below.
#pragma once

#include <cstddef>

#include "plat/types.h"
#include "wys/radio_records.h"

// ---- Private OIDs -----------------------------------------------------------------------------

// Query, MORAVEL_CHANNEL_RECORD: the channel in the answer at offset 12.
inline constexpr DWORD OID_MORAVEL_CHANNEL = 0xFF01010F;
// Set and query, MORAVEL_MANDATORY_AP_RECORD: the access-point address at offset 12.
inline constexpr DWORD OID_MORAVEL_MANDATORY_AP = 0xFF010145;
// Set, MORAVEL_VOICE_MODE_RECORD: the header, then the caller's data.
inline constexpr DWORD OID_MORAVEL_VOICE_MODE = 0xFF010179;
// Query, MORAVEL_STATISTICS_REQUEST: eight u32 words answered from offset 46.
inline constexpr DWORD OID_MORAVEL_STATISTICS = 0xFF020192;
// Query, MORAVEL_SIGNAL_RECORD: s16 at 12, s16 at 14, u16 at 16.
inline constexpr DWORD OID_MORAVEL_SIGNAL = 0xFF01017A;
// Set at every profile application (the transmit-power step), MORAVEL_PROFILE_RECORD.
inline constexpr DWORD OID_MORAVEL_PROFILE_APPLIED = 0xFF020198;

#pragma pack(push, 1)

struct MORAVEL_HEADER {
  DWORD dwLength;  // the whole record's length in bytes
  WORD wOne;       // 1 (2 in the voice-mode record)
  WORD wZero;      // 0 (1 in the statistics request)
};

struct MORAVEL_CHANNEL_RECORD {
  MORAVEL_HEADER Header;  // {16, 1, 0}
  BYTE Reserved[4];
  DWORD dwChannel;  // the answer
};

struct MORAVEL_MANDATORY_AP_RECORD {
  MORAVEL_HEADER Header;  // {18, 1, 0}
  BYTE Given[4];          // passed as the caller gave it
  BYTE Address[6];
};

struct MORAVEL_VOICE_MODE_RECORD {
  MORAVEL_HEADER Header;  // {14, 2, 0}
  BYTE Data[6];           // the caller's data
};

// The statistics request: the header {78, 1, 1}, 4 bytes, then the u16 item list
// MORAVEL_STATISTICS_ITEMS; the driver answers eight u32 words from offset 46.
inline constexpr size_t MORAVEL_STATISTICS_ITEM_COUNT = 17;
inline constexpr size_t MORAVEL_STATISTICS_WORDS = 8;
struct MORAVEL_STATISTICS_REQUEST {
  MORAVEL_HEADER Header;
  BYTE Reserved[4];
  WORD Items[MORAVEL_STATISTICS_ITEM_COUNT];
  DWORD dwWords[MORAVEL_STATISTICS_WORDS];
};

struct MORAVEL_SIGNAL_RECORD {
  MORAVEL_HEADER Header;  // {18, 1, 0}
  BYTE Reserved[4];
  SHORT sSignal;  // offset 12
  SHORT sNoise;   // offset 14
  WORD wQuality;  // offset 16
};

struct MORAVEL_PROFILE_RECORD {
  MORAVEL_HEADER Header;  // {16, 1, 0}
  BYTE Zero[8];
};

#pragma pack(pop)

static_assert(sizeof(MORAVEL_HEADER) == 8);
static_assert(sizeof(MORAVEL_CHANNEL_RECORD) == 16);
static_assert(offsetof(MORAVEL_CHANNEL_RECORD, dwChannel) == 12);
static_assert(sizeof(MORAVEL_MANDATORY_AP_RECORD) == 18);
static_assert(offsetof(MORAVEL_MANDATORY_AP_RECORD, Address) == 12);
static_assert(sizeof(MORAVEL_VOICE_MODE_RECORD) == 14);
static_assert(offsetof(MORAVEL_VOICE_MODE_RECORD, Data) == 8);
static_assert(sizeof(MORAVEL_STATISTICS_REQUEST) == 78);
static_assert(offsetof(MORAVEL_STATISTICS_REQUEST, Items) == 12);
static_assert(offsetof(MORAVEL_STATISTICS_REQUEST, dwWords) == 46);
static_assert(sizeof(MORAVEL_SIGNAL_RECORD) == 18);
static_assert(offsetof(MORAVEL_SIGNAL_RECORD, sSignal) == 12);
static_assert(offsetof(MORAVEL_SIGNAL_RECORD, sNoise) == 14);
static_assert(offsetof(MORAVEL_SIGNAL_RECORD, wQuality) == 16);
static_assert(sizeof(MORAVEL_PROFILE_RECORD) == 16);

// The item list of the statistics request, from offset 12.
inline constexpr WORD MORAVEL_STATISTICS_ITEMS[MORAVEL_STATISTICS_ITEM_COUNT] = {
    8, 0xAA, 4, 0x4E, 4, 0x4F, 4, 0xF8, 4, 0x54, 4, 0xF9, 4, 0xFA, 4, 0x75, 4};

// ---- Built-in country table -------------------------------------------------------------------

// 74 countries and an end entry with an empty code; only the codes are used.
struct MORAVEL_COUNTRY {
  char szCode[4];  // two letters, then zeros
  DWORD dwReserved1;
  DWORD dwReserved2;
  char szName[36];
};
static_assert(sizeof(MORAVEL_COUNTRY) == 48);

inline constexpr size_t MORAVEL_COUNTRY_COUNT = 74;

namespace wys {

// The built-in table, MORAVEL_COUNTRY_COUNT entries followed by the end entry.
const MORAVEL_COUNTRY* MoravelCountryTable();

// Writes the table's codes as 4-byte entries {letter, letter, 0, fourth byte untouched}
// into `list` (room for `size` bytes; only whole entries are written). Returns the bytes
// written.
DWORD WriteMoravelCountryList(BYTE* list, DWORD size);

// The rate table, indexed by the statistics' word 0: 1, 1, 2, 2, 5, 5, 5, 5, 11 Mbit/s. An
// index outside the table gives 0.
inline constexpr DWORD MORAVEL_RATE_COUNT = 9;
DWORD MoravelRate(DWORD index);

// The request records, filled as the service sends them.
MORAVEL_CHANNEL_RECORD MoravelChannelRecord();
MORAVEL_HEADER MoravelHeader(DWORD length, WORD one, WORD zero);
MORAVEL_STATISTICS_REQUEST MoravelStatisticsRequest();
MORAVEL_SIGNAL_RECORD MoravelSignalRecord();
MORAVEL_PROFILE_RECORD MoravelProfileRecord();

// Builds WYS_Statistics from the statistics answer's eight words and the signal record: the
// rate (MoravelRate of word 0) at 16, the quality at 28, word 4 at 32, word 1 at 44, word 2
// at 48, the signal at 52 and the noise at 56; everything else 0.
void ConvertMoravelStatistics(const DWORD words[MORAVEL_STATISTICS_WORDS], const MORAVEL_SIGNAL_RECORD& signal,
                              WYS_Statistics* out);

// The second radio type's capabilities (its column of the capabilities record, "ZEPHRAD").
void FillMoravelCaps(WYS_RadioCaps* caps);

}  // namespace wys
