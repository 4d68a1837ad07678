// The scan frequency list the driver sets on the radio (the data of
// DOT11_OID_SCAN_FREQUENCIES), and the parser of the ChannelMask registry text that fills it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/radio_hostif.h"

struct ScanFrequencyList {
  uint32_t Count24;                                   // entries in the 2.4-GHz band
  uint32_t Count5;                                    // entries in the 5-GHz band
  uint32_t FrequencyMhz[DOT11_SCAN_FREQUENCIES_MAX];  // in the order added
};
static_assert(sizeof(ScanFrequencyList) == DOT11_SCAN_FREQUENCIES_SIZE);
static_assert(offsetof(ScanFrequencyList, FrequencyMhz) == 8);

// Adds one number while the list has room: channels 1-14 (2.4 GHz; 14 is 2484 MHz, n is
// 2407 + 5n) and 34-165 (5 GHz, 5000 + 5n), frequencies 2401-3999 (2.4 GHz) and 4001-5999
// (5 GHz) as given. Any other number is skipped. True when it was added.
bool AddScanFrequency(ScanFrequencyList* list, uint32_t n);

// Reads the runs of decimal digits of text (any other character separates them) and adds
// each as a number; answers the list's total count.
uint32_t ParseChannelMask(const char* text, size_t length, ScanFrequencyList* list);
