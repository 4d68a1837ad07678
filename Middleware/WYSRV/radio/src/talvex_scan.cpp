// The TALVEX radio's scan frequencies: the channels a profile's masks select that the
// radio's current channel list holds, at most 39 of them, 2.4 GHz first.
#include <cstdio>

#include "plat/device.h"
#include "talvex.h"
#include "wys/radio_channels.h"
#include "wys/radio_oids.h"

namespace wys::talvex {
namespace {

// Prints up to three values as signed ints through a 128-byte buffer. snprintf cuts longer text
// short, and values the format does not name are ignored.
void DebugLine(const char* format, DWORD a, DWORD b = 0, DWORD c = 0) {
  char line[128];
  std::snprintf(line, sizeof(line), format, int(a), int(b), int(c));
  OutputDebugStringA(line);
}

// An empty list holds nothing, so a radio list that could not be read selects no channel at all.
bool ListHolds(const DWORD* mhz, DWORD count, DWORD frequency) {
  for (DWORD i = 0; i < count; ++i)
    if (mhz[i] == frequency) return true;
  return false;
}

}  // namespace

BOOL SetScanFrequencies(RadioContext* radio, const WYS_Profile* profile) {
  // Without a profile, with smart scan off, with a nonzero scan mode or with both masks empty, the
  // radio is neither asked nor changed.
  if (!profile || profile->dwSmartScan == 0 || profile->dwScanMode != 0 ||
      (profile->dwChannelMask24 == 0 && profile->dwChannelMask5 == 0))
    return FALSE;

  // The radio's channel list: whole words inside the answer, up to the first 0, in MHz.
  DWORD khz[TALVEX_FREQUENCY_SLOTS] = {};
  DWORD bytes = 0;
  const BOOL listResult = GetFrequencyList(radio, radio ? radio->loopback : nullptr, khz, &bytes);
  DWORD mhz[TALVEX_FREQUENCY_SLOTS] = {};
  DWORD count = 0;
  if (listResult) {
    // Bytes beyond the last whole word are dropped and the array bounds the rest: an answer of 10
    // bytes gives 2 words.
    const DWORD words = bytes / 4 < TALVEX_FREQUENCY_SLOTS ? bytes / 4 : TALVEX_FREQUENCY_SLOTS;
    while (count < words && khz[count]) {
      // The channel table is compared in MHz, so 2412000 becomes 2412.
      mhz[count] = khz[count] / 1000;
      ++count;
    }
  }

  TALVEX_SCAN_FREQUENCIES record{};
  DWORD* next = record.mFreqs;
  // The table ends at a row whose channel is 0, and its row order becomes the order of the
  // frequencies sent.
  for (const WYS_ChannelRow* row = ChannelTable(); row->dwChannel; ++row) {
    // Tested before each write, so both bands together never exceed the record's slots.
    if (record.nFreqs24 + record.nFreqs5 >= TALVEX_SCAN_FREQUENCY_SLOTS) break;
    const bool is24 = row->dwBand == WYS_CHANNEL_BAND_24GHZ;
    const DWORD mask = is24 ? profile->dwChannelMask24 : profile->dwChannelMask5;
    if (!(mask & row->dwMaskBit) || !ListHolds(mhz, count, row->dwFrequency)) continue;
    *next++ = row->dwFrequency;
    ++(is24 ? record.nFreqs24 : record.nFreqs5);
  }
  // With no channel selected nothing is sent. The caller gets TRUE if the list was read but
  // nothing matched, FALSE if the read failed.
  if (record.nFreqs24 + record.nFreqs5 == 0) return listResult;

  const BOOL result = CheckedSet(radio ? radio->loopback : nullptr, OID_TALVEX_SCAN_FREQUENCIES, &record,
                                 sizeof(record), nullptr) == 0
                          ? TRUE
                          : FALSE;
  DebugLine("Ral_Set_Oid bRet= %d \r\n", result);
  DebugLine("Ral_Set_Oid nFreqs24= %d,  nFreqs5= %d \r\n", record.nFreqs24, record.nFreqs5);
  DebugLine("Ral_Set_Oid mFreqs[0]= %d,  mFreqs[1]= %d, mFreqs[2]= %d, \r\n", record.mFreqs[0], record.mFreqs[1],
            record.mFreqs[2]);
  DebugLine("Ral_Set_Oid mFreqs[3]= %d,  mFreqs[4]= %d, mFreqs[5]= %d, \r\n", record.mFreqs[3], record.mFreqs[4],
            record.mFreqs[5]);
  return result;
}

}  // namespace wys::talvex
