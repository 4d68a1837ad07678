/*
 * Checks the little- and big-endian loads and stores of 2, 4 and 8 bytes at each offset from 0 to
 * 7. Helpers choose the function for a width known only at run time, so both tests can loop over
 * widths. The first test compares with bytes written out by hand, which catches a load and a store
 * that are wrong in the same way. The second checks loads against stores over more values, and
 * against a reversal worked out by arithmetic.
 */
#include "plat/byteorder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// A value and its bytes, least significant first; the big-endian bytes are the reverse.
struct Case {
  const char* name;
  int width;  // bytes: 2, 4 or 8
  uint64_t value;
  std::vector<uint8_t> le;
};

const Case kCases[] = {
    {"16 zero", 2, 0, {0x00, 0x00}},
    {"16 one", 2, 1, {0x01, 0x00}},
    {"16 high byte only", 2, 0x0100, {0x00, 0x01}},
    {"16 mixed", 2, 0x1234, {0x34, 0x12}},
    {"16 top bit", 2, 0x8001, {0x01, 0x80}},
    {"16 all ones", 2, 0xFFFF, {0xFF, 0xFF}},
    {"32 zero", 4, 0, {0x00, 0x00, 0x00, 0x00}},
    {"32 one", 4, 1, {0x01, 0x00, 0x00, 0x00}},
    {"32 mixed", 4, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
    {"32 top bit", 4, 0x80000001u, {0x01, 0x00, 0x00, 0x80}},
    {"32 bytes with their top bits", 4, 0xF1E2D3C4u, {0xC4, 0xD3, 0xE2, 0xF1}},
    {"32 all ones", 4, 0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
    {"64 zero", 8, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"64 one", 8, 1, {0x01, 0, 0, 0, 0, 0, 0, 0}},
    {"64 mixed", 8, 0x0123456789ABCDEFull, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
    {"64 high half only", 8, 0x1122334400000000ull, {0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}},
    {"64 top bit", 8, 0x8000000000000001ull, {0x01, 0, 0, 0, 0, 0, 0, 0x80}},
    {"64 all ones", 8, ~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

// Results of all widths are widened to 64 bits, so one comparison serves every case; any width
// other than 2 or 4 is taken as 8.
uint64_t LoadLe(int width, const void* p) {
  switch (width) {
    case 2: return plat::LoadLe16(p);
    case 4: return plat::LoadLe32(p);
    default: return plat::LoadLe64(p);
  }
}
uint64_t LoadBe(int width, const void* p) {
  switch (width) {
    case 2: return plat::LoadBe16(p);
    case 4: return plat::LoadBe32(p);
    default: return plat::LoadBe64(p);
  }
}
void StoreLe(int width, void* p, uint64_t v) {
  switch (width) {
    // The cast keeps the low 16 bits, so callers pass a value that already fits the width.
    case 2: plat::StoreLe16(p, uint16_t(v)); break;
    case 4: plat::StoreLe32(p, uint32_t(v)); break;
    default: plat::StoreLe64(p, v); break;
  }
}
void StoreBe(int width, void* p, uint64_t v) {
  switch (width) {
    case 2: plat::StoreBe16(p, uint16_t(v)); break;
    case 4: plat::StoreBe32(p, uint32_t(v)); break;
    default: plat::StoreBe64(p, v); break;
  }
}

// No byte in kCases has this value, so a byte that a store missed or wrongly touched shows up in
// the comparison.
constexpr uint8_t kFill = 0xA5;
// The furthest access, 8 bytes at offset 7, ends before byte 15, which leaves at least 9 filler
// bytes behind it to check.
constexpr size_t kBuffer = 24;

// Every case at every offset of an aligned buffer, so each width is read and written at
// addresses of every alignment, and a store must leave the bytes around it alone.
TEST(ByteOrder, LoadsAndStoresAtEveryOffset) {
  for (const Case& c : kCases) {
    // The table's width and byte list are separate entries; the checks below index the list by
    // width, so a mismatch must stop the test here.
    ASSERT_EQ(c.le.size(), size_t(c.width)) << c.name;
    const std::vector<uint8_t> be(c.le.rbegin(), c.le.rend());
    for (size_t at = 0; at < 8; ++at) {
      SCOPED_TRACE(testing::Message() << c.name << " at offset " << at);
      alignas(8) std::array<uint8_t, kBuffer> buffer;

      buffer.fill(kFill);
      std::copy(c.le.begin(), c.le.end(), buffer.begin() + at);
      EXPECT_EQ(LoadLe(c.width, buffer.data() + at), c.value);
      std::copy(be.begin(), be.end(), buffer.begin() + at);
      EXPECT_EQ(LoadBe(c.width, buffer.data() + at), c.value);

      for (bool little : {true, false}) {
        // Filling again wipes the bytes left by the loads or the previous store, which could
        // otherwise pass for this store's output.
        buffer.fill(kFill);
        if (little) StoreLe(c.width, buffer.data() + at, c.value);
        else StoreBe(c.width, buffer.data() + at, c.value);
        const std::vector<uint8_t>& expected = little ? c.le : be;
        for (size_t i = 0; i < kBuffer; ++i) {
          const bool inside = i >= at && i < at + size_t(c.width);
          EXPECT_EQ(buffer[i], inside ? expected[i - at] : kFill)
              << (little ? "little" : "big") << "-endian store, byte " << i;
        }
      }
    }
  }
}

// What one order writes, the same order reads back; the other order reads it reversed.
TEST(ByteOrder, RoundTripsAndTheOtherOrder) {
  const uint64_t values[] = {0, 1, 0x7F, 0x80, 0xFF, 0x1234, 0xFEDC, 0x12345678, 0x89ABCDEF,
                             0x0123456789ABCDEFull, 0xFEDCBA9876543210ull, ~0ull};
  for (int width : {2, 4, 8}) {
    // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined; width 2 gives
    // 0x10000 - 1 = 0xFFFF.
    const uint64_t mask = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
    for (uint64_t full : values) {
      // Each value is cut to the width, so 0x12345678 is tested as 0x5678 at width 2.
      const uint64_t v = full & mask;
      for (size_t at = 0; at < 8; ++at) {
        SCOPED_TRACE(testing::Message() << "width " << width << " value " << std::hex << v << " at " << at);
        alignas(8) uint8_t buffer[kBuffer] = {};
        uint64_t reversed = 0;
        // Byte i, counted from the least significant, moves to place width - 1 - i: at width 2,
        // 0x1234 gives 0x3400, then 0x12 is added to make 0x3412.
        for (int i = 0; i < width; ++i) reversed |= ((v >> (8 * i)) & 0xFF) << (8 * (width - 1 - i));

        StoreLe(width, buffer + at, v);
        EXPECT_EQ(LoadLe(width, buffer + at), v);
        EXPECT_EQ(LoadBe(width, buffer + at), reversed);
        StoreBe(width, buffer + at, v);
        EXPECT_EQ(LoadBe(width, buffer + at), v);
        EXPECT_EQ(LoadLe(width, buffer + at), reversed);
      }
    }
  }
}

}  // namespace
