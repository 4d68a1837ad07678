/*
 * Turns channel numbers or plain MHz values, given singly or as free text, into one array in order
 * of arrival, with a count per band.
 */
#include "talvex/scan_frequencies.h"

bool AddScanFrequency(ScanFrequencyList* list, uint32_t n) {
  if (list->Count24 + list->Count5 >= DOT11_SCAN_FREQUENCIES_MAX) return false;
  uint32_t mhz = 0;
  bool band5 = false;
  if (n >= 1 && n <= 14) {
    // Channel 6 is 2407 + 30 = 2437 MHz; channel 14 lies off the 5 MHz grid.
    mhz = n == 14 ? 2484 : 2407 + 5 * n;
  } else if (n >= 34 && n <= 165) {
    mhz = 5000 + 5 * n;
    band5 = true;
  } else if (n >= 2401 && n <= 3999) {
    mhz = n;
  } else if (n >= 4001 && n <= 5999) {
    mhz = n;
    band5 = true;
  } else {
    return false;
  }
  list->FrequencyMhz[list->Count24 + list->Count5] = mhz;
  ++(band5 ? list->Count5 : list->Count24);
  return true;
}

uint32_t ParseChannelMask(const char* text, size_t length, ScanFrequencyList* list) {
  size_t i = 0;
  while (i < length) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    // A run of digits; a number past the 32-bit range stays out of every range above.
    uint64_t n = 0;
    // Past 32 bits n stops growing, but the digits are still consumed, so the tail cannot start a
    // second number.
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
      if (n <= 0xFFFFFFFFull) n = n * 10 + uint64_t(text[i] - '0');
    AddScanFrequency(list, n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n));
  }
  return list->Count24 + list->Count5;
}
