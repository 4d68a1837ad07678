// The radio records: the TALVEX capabilities, the statistics conversion and the channel
// table (checked against the profile masks' own numbering of the usability test).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "fake_channel.h"
#include "plat/byteorder.h"
#include "wys/radio_channels.h"
#include "wys/talvex_records.h"
#include "wys/usability.h"
#include "wys/service_codes.h"

namespace {

using radiotest::WordAt;

// The struct is prefilled with 0xEE and read as raw words, so a field left unset, a shifted layout
// or a stray value all fail. The second argument of the fill function, 1536, must come out at
// offset 116.
TEST(RadioCaps, TalvexValuesAtTheirOffsetsAndNothingElse) {
  WYS_RadioCaps caps;
  std::memset(&caps, 0xEE, sizeof(caps));
  wys::FillTalvexCaps(&caps, 1536);
  const BYTE* b = reinterpret_cast<const BYTE*>(&caps);
  struct Field {
    size_t offset;
    DWORD value;
  };
  const Field fields[] = {{4, 7},  {8, 3},  {12, 0x7F}, {16, 0x7D}, {20, 0x93}, {24, 0x93}, {28, 0x1F},
                         {32, 10}, {36, 1}, {40, 1},    {44, 1},    {48, 1},    {52, 1},    {56, 1},
                         {60, 0},  {64, 1}, {68, 1},    {108, 0},   {112, 0},   {116, 1536}};
  std::set<size_t> listed;
  for (const Field& f : fields) {
    EXPECT_EQ(WordAt(b, f.offset), f.value) << "offset " << f.offset;
    listed.insert(f.offset);
  }
  // Covers the words before the name that the list leaves out: offset 0 and 72 to 104.
  for (size_t off = 0; off < 120; off += 4)
    if (!listed.count(off)) {
      EXPECT_EQ(WordAt(b, off), 0u) << "offset " << off;
    }
  EXPECT_EQ(std::u16string(caps.szRadioName), u"TALVEX10");
  // The comparison above stops at the first zero, so the rest of the name field is checked by
  // itself; the name has eight characters, which makes index 8 the first that must be zero.
  for (size_t i = 8; i < WYS_RADIO_NAME_LEN; ++i) EXPECT_EQ(caps.szRadioName[i], 0) << i;
  // The hardware type is not the registry's radio type.
  EXPECT_NE(WYS_RADIO_HW_TALVEX, DWORD(WYS_RADIO_TYPE_TALVEX));
}

// A statistics block of `words` words with the given words set.
radiotest::Bytes Block(size_t words, std::initializer_list<std::pair<size_t, DWORD>> set) {
  radiotest::Bytes b(words * 4, 0xA5);  // every unread word carries noise
  // Word i is stored at byte i * 4, so word 276 needs a block of at least 277 words.
  for (auto [i, v] : set) plat::StoreLe32(b.data() + i * 4, v);
  return b;
}

TEST(RadioStatistics, ConvertsTheReadWords) {
  struct Case {
    const char* name;
    radiotest::Bytes block;
    DWORD rate, associations, roams, beacons, retries;
    LONG signal, noise;
  };
  // The rate is word 2 halved and rounded down: 108 gives 54 and 11 gives 5. Retries are a
  // percentage, 100 * word 25 / (word 24 + word 25): 100 and 300 give 25, 3 and 1 give 75. When
  // both counters are 0 the result is 0, with no division. With both at 0x80000000 the sum is
  // 2^32, which needs 64 bits to come out as 50.
  const Case cases[] = {
      {"typical",
       Block(384, {{0, DWORD(-61)}, {2, 108}, {3, 7}, {24, 300}, {25, 100}, {68, 4}, {73, 3}, {276, DWORD(-95)}}),
       54, 4, 3, 7, 25, -61, -95},
      {"no frames sent", Block(384, {{0, 0}, {2, 11}, {3, 0}, {24, 0}, {25, 0}, {68, 0}, {73, 0}, {276, 0}}), 5, 0,
       0, 0, 0, 0, 0},
      {"all frames retried", Block(384, {{2, 2}, {24, 0}, {25, 9}, {0, 0}, {3, 0}, {68, 0}, {73, 0}, {276, 0}}), 1, 0,
       0, 0, 100, 0, 0},
      // 32-bit arithmetic would overflow the product and the sum.
      {"large counters",
       Block(384, {{24, 0x80000000u}, {25, 0x80000000u}, {0, 0}, {2, 0}, {3, 0}, {68, 0}, {73, 0xFFFFFFFFu}, {276, 0}}),
       0, 0, 0xFFFFFFFFu, 0, 50, 0, 0},
      {"smallest block", Block(277, {{0, 1}, {2, 4}, {3, 2}, {24, 1}, {25, 3}, {68, 9}, {73, 6}, {276, 5}}), 2, 9, 6,
       2, 75, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WYS_Statistics s;
    std::memset(&s, 0xCC, sizeof(s));
    ASSERT_TRUE(wys::ConvertTalvexStatistics(c.block.data(), DWORD(c.block.size()), &s));
    const BYTE* b = reinterpret_cast<const BYTE*>(&s);
    EXPECT_EQ(WordAt(b, 16), c.rate);
    EXPECT_EQ(WordAt(b, 32), c.associations) << "word 68, not the reassociations of word 73";
    EXPECT_EQ(WordAt(b, 40), c.roams) << "roaming count";
    EXPECT_EQ(WordAt(b, 44), c.beacons);
    EXPECT_EQ(WordAt(b, 48), c.retries);
    EXPECT_EQ(LONG(WordAt(b, 52)), c.signal);
    EXPECT_EQ(LONG(WordAt(b, 56)), c.noise);
    // These words have no source in the block; the 0xCC fill shows that the conversion clears them
    // rather than skipping them.
    for (size_t off : {0, 4, 8, 12, 20, 24, 28, 36, 60, 64, 68, 72, 76, 80, 84})
      EXPECT_EQ(WordAt(b, off), 0u) << "offset " << off;
  }
}

TEST(RadioStatistics, ABlockTooShortForTheLastWordIsRefused) {
  // 276 words end at index 275, one short of the last word the conversion reads.
  radiotest::Bytes block = Block(276, {{2, 100}});
  WYS_Statistics s;
  std::memset(&s, 0xCC, sizeof(s));
  EXPECT_FALSE(wys::ConvertTalvexStatistics(block.data(), DWORD(block.size()), &s));
  const BYTE zero[sizeof(s)] = {};
  // Refusal still wipes the whole output, so a caller that overlooks the result sees zeros and not
  // old memory.
  EXPECT_EQ(std::memcmp(&s, zero, sizeof(s)), 0);
  // The length of 2000 is ample, so only the null pointer can cause this refusal.
  EXPECT_FALSE(wys::ConvertTalvexStatistics(nullptr, 2000, &s));
  EXPECT_FALSE(wys::ConvertTalvexStatistics(block.data(), DWORD(block.size()), nullptr));
}

TEST(ChannelTable, RowsFollowTheProfileMaskNumbering) {
  const WYS_ChannelRow* t = wys::ChannelTable();
  size_t rows = 0;
  DWORD seen24 = 0, seen5 = 0;
  // A channel number of 0 ends the table.
  for (; t[rows].dwChannel; ++rows) {
    const WYS_ChannelRow& r = t[rows];
    SCOPED_TRACE(r.dwChannel);
    // Zero must be excluded first: it would pass the one-bit test below, and __builtin_ctz is
    // undefined for it.
    ASSERT_NE(r.dwMaskBit, 0u);
    ASSERT_EQ(r.dwMaskBit & (r.dwMaskBit - 1), 0u) << "one bit";
    EXPECT_EQ(r.dwInvertedMaskBit, ~r.dwMaskBit);
    const unsigned bit = unsigned(__builtin_ctz(r.dwMaskBit));
    if (r.dwBand == WYS_CHANNEL_BAND_24GHZ) {
      EXPECT_EQ(r.dwFrequency, wys::ChannelMask24Frequency(bit));
      EXPECT_EQ(seen5, 0u) << "2.4 GHz rows come first";
      // No mask bit may appear twice within a band; collecting the bits also lets the totals after
      // the loop prove that none is missing.
      EXPECT_EQ(seen24 & r.dwMaskBit, 0u);
      seen24 |= r.dwMaskBit;
    } else {
      ASSERT_EQ(r.dwBand, WYS_CHANNEL_BAND_5GHZ);
      EXPECT_EQ(r.dwFrequency, wys::ChannelMask5Frequency(bit));
      // A second check that does not depend on the mask: channel 181 gives 5000 + 905 = 5905.
      EXPECT_EQ(r.dwFrequency, 5000 + 5 * r.dwChannel);
      EXPECT_EQ(seen5 & r.dwMaskBit, 0u);
      seen5 |= r.dwMaskBit;
    }
    const std::string text = std::to_string(r.dwChannel);
    EXPECT_EQ(std::u16string(r.szChannel), std::u16string(text.begin(), text.end()));
  }
  EXPECT_EQ(rows, WYS_CHANNEL_ROWS);
  // Bits 0 to 13 are all used for 2.4 GHz and all 32 bits for 5 GHz, which makes 14 + 32 = 46
  // rows.
  EXPECT_EQ(seen24, 0x3FFFu);
  EXPECT_EQ(seen5, 0xFFFFFFFFu);
  // Spot rows.
  EXPECT_EQ(t[0].dwChannel, 1u);
  EXPECT_EQ(t[0].dwFrequency, 2412u);
  EXPECT_EQ(t[13].dwChannel, 14u);
  EXPECT_EQ(t[13].dwFrequency, 2484u);
  // The 5 GHz rows begin at index 14, so this is the row for bit 19 of their mask.
  EXPECT_EQ(t[14 + 19].dwChannel, 181u);
  EXPECT_EQ(t[14 + 19].dwMaskBit, 1u << 19);
}

}  // namespace
