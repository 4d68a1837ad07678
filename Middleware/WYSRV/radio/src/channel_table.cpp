// The channel table, built once from the mask numbering of the two bands.
#include <array>

#include "wys/radio_channels.h"

namespace wys {
namespace {

// The 5 GHz channel of each bit of dwChannelMask5.
constexpr DWORD kChannels5[32] = {36,  40,  44,  48,  52,  56,  60,  64,  100, 104, 108,
                                  112, 116, 120, 124, 128, 132, 136, 140, 181, 149, 153,
                                  157, 161, 165, 172, 176, 180, 184, 188, 192, 196};

constexpr WYS_ChannelRow MakeRow(DWORD channel, DWORD mhz, DWORD band, DWORD bit) {
  WYS_ChannelRow row{};
  row.dwChannel = channel;
  row.dwFrequency = mhz;
  // The channel number as text, without leading zeros.
  WCHAR digits[4] = {};
  int n = 0;
  for (DWORD v = channel; v; v /= 10) digits[n++] = WCHAR(u'0' + v % 10);
  for (int i = 0; i < n; ++i) row.szChannel[i] = digits[n - 1 - i];
  row.dwBand = band;
  row.dwMaskBit = DWORD(1) << bit;
  row.dwInvertedMaskBit = ~row.dwMaskBit;
  return row;
}

constexpr std::array<WYS_ChannelRow, WYS_CHANNEL_ROWS + 1> BuildTable() {
  std::array<WYS_ChannelRow, WYS_CHANNEL_ROWS + 1> t{};
  size_t r = 0;
  for (DWORD ch = 1; ch <= 13; ++ch) t[r++] = MakeRow(ch, 2407 + 5 * ch, WYS_CHANNEL_BAND_24GHZ, ch - 1);
  t[r++] = MakeRow(14, 2484, WYS_CHANNEL_BAND_24GHZ, 13);
  for (DWORD bit = 0; bit < 32; ++bit)
    t[r++] = MakeRow(kChannels5[bit], 5000 + 5 * kChannels5[bit], WYS_CHANNEL_BAND_5GHZ, bit);
  t[r] = WYS_ChannelRow{};  // end row: channel 0
  return t;
}

constexpr auto kTable = BuildTable();
static_assert(kTable[WYS_CHANNEL_ROWS].dwChannel == 0);
static_assert(kTable[WYS_CHANNEL_ROWS - 1].dwChannel == 196);

}  // namespace

const WYS_ChannelRow* ChannelTable() { return kTable.data(); }

}  // namespace wys
