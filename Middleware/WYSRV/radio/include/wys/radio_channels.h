// The channel table of the radio: every channel a profile's channel masks can select, with
// its frequency, its text, its band and its mask bit. The same numbering as the profile's
// dwChannelMask24 and dwChannelMask5:
//   2.4 GHz: channel n = 1..13 at 2407 + 5n MHz is bit n-1; channel 14 at 2484 MHz bit 13;
//   5 GHz (5000 + 5n MHz): 36..64 bits 0-7, 100..140 bits 8-18, 181 bit 19, 149..165 bits
//   20-24, 172..196 bits 25-31.
// The rows run through the 2.4 GHz channels, then the 5 GHz channels, in mask-bit order.
#pragma once

#include <cstddef>

#include "plat/types.h"

inline constexpr size_t WYS_CHANNEL_ROWS = 46;
inline constexpr size_t WYS_CHANNEL_TEXT_LEN = 16;

// dwBand of a row.
inline constexpr DWORD WYS_CHANNEL_BAND_5GHZ = 0;
inline constexpr DWORD WYS_CHANNEL_BAND_24GHZ = 1;

struct WYS_ChannelRow {
  DWORD dwChannel;                          // 0 in the end row
  DWORD dwFrequency;                        // MHz
  WCHAR szChannel[WYS_CHANNEL_TEXT_LEN];    // the channel number as text
  DWORD dwBand;                             // WYS_CHANNEL_BAND_*
  DWORD dwMaskBit;                          // the channel's bit in its band's mask
  DWORD dwInvertedMaskBit;                  // ~dwMaskBit
};

static_assert(sizeof(WYS_ChannelRow) == 52);
static_assert(offsetof(WYS_ChannelRow, dwChannel) == 0);
static_assert(offsetof(WYS_ChannelRow, dwFrequency) == 4);
static_assert(offsetof(WYS_ChannelRow, szChannel) == 8);
static_assert(offsetof(WYS_ChannelRow, dwBand) == 40);
static_assert(offsetof(WYS_ChannelRow, dwMaskBit) == 44);
static_assert(offsetof(WYS_ChannelRow, dwInvertedMaskBit) == 48);

namespace wys {

// The table: WYS_CHANNEL_ROWS rows and the end row (channel 0), WYS_CHANNEL_ROWS + 1 in all.
const WYS_ChannelRow* ChannelTable();

}  // namespace wys
