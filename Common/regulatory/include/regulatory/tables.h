// The regulatory tables of the configuration tools: the countries a user may choose, the
// channels each country allows in the 2.4 GHz and 5 GHz bands, and the channel masks of the
// second radio type's regulatory domains. One copy for every program that offers countries
// and channels (the configuration editor, the status program).
//
// All texts are single-byte ASCII; every table ends with a row whose first byte is 0.
// Which country table a program works with follows the radio: the second radio type (the
// capabilities' hardware type 1) uses the domain tables, every other radio the country
// table and the two channel tables. Callers pass that choice as `domainTables`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plat/types.h"

namespace regulatory {

// Results of the builders and lookups.
inline constexpr DWORD kStatusSuccess = 0;
inline constexpr DWORD kStatusInvalidParameter = 0xC000000D;
inline constexpr DWORD kStatusBufferTooSmall = 0xC0000023;
inline constexpr DWORD kStatusNotFound = 0xC0000001;

// The bands of the channel builders.
inline constexpr DWORD kBand24GHz = 24000;
inline constexpr DWORD kBand5GHz = 50000;

// The operating modes of the channel builders' flag.
inline constexpr DWORD kModeAdHoc = 0;
inline constexpr DWORD kModeInfrastructure = 1;

inline constexpr size_t kCountryRows = 108;
inline constexpr size_t kDomainCountryRows = 73;
inline constexpr size_t kChannelRows24 = 112;
inline constexpr size_t kChannelRows5 = 308;
inline constexpr size_t kDomainMaskCount = 10;

// The values of the channel rows that the builders carry but do not read.
inline constexpr uint8_t kEnvironment24 = 0xA0;
inline constexpr uint8_t kEnvironment5 = 0xE0;
inline constexpr uint8_t kPower24 = 20;
inline constexpr uint8_t kPower5 = 17;

// A country: its name (NUL-padded) and its code (two capital letters and two NULs). The
// working country list of a program has the same rows.
struct CountryRow {
  char name[24];
  char code[4];
};
static_assert(sizeof(CountryRow) == 28);
static_assert(offsetof(CountryRow, code) == 24);

// A country of the second radio type: code, regulatory domain (the index into
// kDomainChannelMasks), highest 2.4 GHz channel (carried, not read) and name.
struct DomainCountryRow {
  char code[4];
  uint32_t domain;
  uint32_t highestChannel;
  char name[24];
};
static_assert(sizeof(DomainCountryRow) == 36);
static_assert(offsetof(DomainCountryRow, domain) == 4);
static_assert(offsetof(DomainCountryRow, highestChannel) == 8);
static_assert(offsetof(DomainCountryRow, name) == 12);

// A run of channels of one country: first, first + step, ... (step 1 at 2.4 GHz, 4 at
// 5 GHz), `count` of them. A country may have several rows, contiguous in the table.
struct ChannelRow {
  char code[2];
  uint8_t environment;
  uint8_t zero;
  uint8_t first;
  uint8_t count;
  uint8_t unread[6];
};
static_assert(sizeof(ChannelRow) == 12);
static_assert(offsetof(ChannelRow, first) == 4);
static_assert(offsetof(ChannelRow, count) == 5);

extern const CountryRow kCountryTable[kCountryRows + 1];
extern const DomainCountryRow kDomainCountryTable[kDomainCountryRows + 1];
// Bit n-1 set: channel n allowed (channels 1 to 16).
extern const uint16_t kDomainChannelMasks[kDomainMaskCount];
extern const ChannelRow kChannelTable24[kChannelRows24 + 1];
extern const ChannelRow kChannelTable5[kChannelRows5 + 1];

// The working country list: every row of the country table of the radio (names and codes;
// the domain table's domain and highest channel are dropped), followed by its end row.
std::vector<CountryRow> BuildCountryList(bool domainTables);

// The channels a country allows, as a blank-separated decimal list in `text`, whose capacity
// in units *size holds (read only). `code` is the country code as two units ("US"); band is
// kBand24GHz or kBand5GHz; flag the operating mode: in ad hoc mode the 5 GHz band offers only
// channels 34 to 48 and 149 to 161. With the domain tables the country's domain mask decides
// and band and flag play no part. The text is zeroed first. Answers kStatusSuccess;
// kStatusInvalidParameter for a NULL argument or (band tables only) another band;
// kStatusBufferTooSmall when the text is full (the channels appended so far stay);
// kStatusNotFound when the country has no row.
DWORD BuildChannelList(bool domainTables, const WCHAR* code, DWORD band, DWORD flag, WCHAR* text, const DWORD* size);

// The same selection as BuildChannelList, as u32 channel numbers into `array`, whose
// capacity in entries *size holds; it stops at the capacity (never kStatusBufferTooSmall).
DWORD BuildChannelArray(bool domainTables, const WCHAR* code, DWORD band, DWORD flag, DWORD* array, const DWORD* size);

// Searches `table` from row *index for the first row whose two code bytes equal the code's
// two units: found 1 and *index the row, or at the end row found 0 and *index the end row.
// kStatusInvalidParameter for any NULL argument, else kStatusSuccess.
DWORD FindChannelRow(const WCHAR* code, DWORD* found, const ChannelRow* table, DWORD* index);
// Whether the country has any row of the 2.4 GHz or of the 5 GHz table.
DWORD Find24GHzRow(const WCHAR* code, DWORD* found);
DWORD Find5GHzRow(const WCHAR* code, DWORD* found);

// Appends the channel ("%d" to an empty text, else " %d") when the text's length, plus one,
// plus the new part fits in *size units; else kStatusBufferTooSmall and the text is left.
// kStatusInvalidParameter for a NULL text or size.
DWORD AppendChannelText(WCHAR* text, const DWORD* size, DWORD channel);

}  // namespace regulatory
