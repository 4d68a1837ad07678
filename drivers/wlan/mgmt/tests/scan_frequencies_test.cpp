// The scan frequency list and the ChannelMask text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "talvex/scan_frequencies.h"

namespace {

// Serves both as the parser's result and as the expected value in the tables; mhz holds both bands
// in the order they were read.
struct Parsed {
  uint32_t count24;
  uint32_t count5;
  std::vector<uint32_t> mhz;
};

// Copies only the first total entries of the fixed array, since the slots behind them are unused.
Parsed Parse(const std::string& text) {
  ScanFrequencyList list{};
  const uint32_t total = ParseChannelMask(text.data(), text.size(), &list);
  EXPECT_EQ(total, list.Count24 + list.Count5);
  return {list.Count24, list.Count5, std::vector<uint32_t>(list.FrequencyMhz, list.FrequencyMhz + total)};
}

// Takes the values on both sides of each range's edges. Channel 34 becomes 5000 + 170 = 5170 MHz,
// while 33 is refused and must leave both counts at zero.
TEST(ScanFrequencies, NumbersAndTheirBands) {
  struct Case {
    uint32_t n;
    bool added;
    uint32_t mhz;
    bool band5;
  } cases[] = {
      {1, true, 2412, false},   {13, true, 2472, false},   {14, true, 2484, false},   {15, false, 0, false},
      {33, false, 0, false},    {34, true, 5170, true},    {165, true, 5825, true},   {166, false, 0, false},
      {2400, false, 0, false},  {2401, true, 2401, false}, {3999, true, 3999, false}, {4000, false, 0, false},
      {4001, true, 4001, true}, {5999, true, 5999, true},  {6000, false, 0, false},   {0, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    ScanFrequencyList list{};
    EXPECT_EQ(AddScanFrequency(&list, c.n), c.added);
    EXPECT_EQ(list.Count24, c.added && !c.band5 ? 1u : 0u);
    EXPECT_EQ(list.Count5, c.added && c.band5 ? 1u : 0u);
    if (c.added) {
      EXPECT_EQ(list.FrequencyMhz[0], c.mhz);
    }
  }
}

// Any character that is not a digit separates numbers, so "40-44" gives channels 40 and 44 and not
// the ones between. 2412 is taken as MHz and stays behind the 5 GHz entries, because the list is
// not sorted by band.
TEST(ScanFrequencies, ChannelMaskTexts) {
  struct Case {
    std::string text;
    Parsed expected;
  } cases[] = {
      {"1,6,11", {3, 0, {2412, 2437, 2462}}},
      {" 36 ; 40-44/2412x ", {1, 3, {5180, 5200, 5220, 2412}}},
      {"", {0, 0, {}}},
      {"no digits at all", {0, 0, {}}},
      {"4000 0 15 99999999999999999999 6", {1, 0, {2437}}},
      {"007", {1, 0, {2442}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Parsed got = Parse(c.text);
    EXPECT_EQ(got.count24, c.expected.count24);
    EXPECT_EQ(got.count5, c.expected.count5);
    EXPECT_EQ(got.mhz, c.expected.mhz);
  }
}

TEST(ScanFrequencies, TheListHoldsThirtyNine) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += std::to_string(1 + i % 13) + " ";
  const Parsed got = Parse(text);
  EXPECT_EQ(got.count24, 39u);
  // The last entry kept has index 38, and 38 % 13 = 12 makes it channel 13, or 2472 MHz.
  EXPECT_EQ(got.mhz.back(), 2407u + 5 * (1 + 38 % 13));
  ScanFrequencyList full{};
  // Duplicates are not merged: channel 36 takes a slot each time. The limit covers both bands
  // together, so the full list then refuses a 2.4 GHz channel too.
  for (int i = 0; i < 39; ++i) ASSERT_TRUE(AddScanFrequency(&full, 36));
  EXPECT_FALSE(AddScanFrequency(&full, 1));
  EXPECT_EQ(full.Count5, 39u);
  EXPECT_EQ(full.Count24, 0u);
}

}  // namespace
