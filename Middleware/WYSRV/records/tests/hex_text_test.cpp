// Hex-text helpers of profile fields.
#include "wys/hex_text.h"

#include <gtest/gtest.h>

#include <vector>

#include "records_test_support.h"

namespace {

TEST(HexTextToBytes, DigitsOfEitherCaseMakeBytesHighDigitFirst) {
  // The 0xEE filling is neither expected byte, so a byte that was not written would show. "0a"
  // gives 0 * 16 + 10, or 0x0A, and "1B" gives 1 * 16 + 11, or 0x1B.
  BYTE out[2] = {0xEE, 0xEE};
  ASSERT_TRUE(wys::HexTextToBytes(u"0a1B", out, 2));
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0x1B);
  // Only the first 2n characters count.
  BYTE one = 0;
  EXPECT_TRUE(wys::HexTextToBytes(u"FFzz", &one, 1));
  EXPECT_EQ(one, 0xFF);
}

TEST(HexTextToBytes, FailureLeavesTheOutputAlone) {
  struct Case {
    const char16_t* text;
    // Bytes wanted, which takes 2n digits. With "0a1" and n = 2 the first byte could be converted,
    // yet it must stay 0xEE: nothing may be written until all digits have been checked.
    size_t n;
  } cases[] = {
      {u"0g", 1},                                     // not a hex digit
      {u"0a1", 2},                                    // too short: stops at the terminator
      {u"", 1},    {u" 0a1", 2}, {u"0a1B\u0661", 3},  // a non-ASCII digit
  };
  for (const Case& c : cases) {
    std::vector<BYTE> out(c.n, 0xEE);
    EXPECT_FALSE(wys::HexTextToBytes(c.text, out.data(), c.n)) << records_test::Utf8(c.text);
    for (BYTE b : out) EXPECT_EQ(b, 0xEE);
  }
  BYTE b = 0;
  EXPECT_FALSE(wys::HexTextToBytes(nullptr, &b, 1));
  // Zero bytes need no digits and no output, so a null output pointer is accepted here.
  EXPECT_TRUE(wys::HexTextToBytes(u"", nullptr, 0));
}

// The third text has 15 digits and passes; one more digit fails. Empty text passes, but null does
// not.
TEST(IsHexText, AtMostFifteenHexDigits) {
  struct Case {
    const char16_t* text;
    BOOL ok;
  } cases[] = {
      {u"", TRUE},
      {u"0", TRUE},
      {u"abcdefABCDEF012", TRUE},
      {u"abcdefABCDEF0123", FALSE},
      {u"12 4", FALSE},
      {u"0x12", FALSE},
      {u"g", FALSE},
  };
  for (const Case& c : cases) EXPECT_EQ(wys::IsHexText(c.text), c.ok) << records_test::Utf8(c.text);
  EXPECT_FALSE(wys::IsHexText(nullptr));
}

// Length and value are limited separately. "0FFFFFFFF" has nine digits and fits thanks to its
// leading zero, "100000000" is 2 to the power 32 and does not fit, and ten digits are refused even
// for the value 1.
TEST(HexTextValue, ValueOfAtMostNineDigitsThatFitsThirtyTwoBits) {
  struct Case {
    const char16_t* text;
    BOOL ok;
    DWORD value;
  } cases[] = {
      {u"0", TRUE, 0},
      {u"ff", TRUE, 0xFF},
      {u"DeadBeef", TRUE, 0xDEADBEEF},
      {u"0FFFFFFFF", TRUE, 0xFFFFFFFF},
      {u"100000000", FALSE, 0},   // nine digits, beyond 32 bits
      {u"0000000001", FALSE, 0},  // ten digits
      {u"12g", FALSE, 0},
  };
  for (const Case& c : cases) {
    // A value that no case expects, so the check below also proves that a failed call leaves the
    // output alone.
    DWORD v = 0x12345678;
    EXPECT_EQ(wys::HexTextValue(c.text, &v), c.ok) << records_test::Utf8(c.text);
    EXPECT_EQ(v, c.ok ? c.value : 0x12345678u) << records_test::Utf8(c.text);
  }
  EXPECT_FALSE(wys::HexTextValue(u"1", nullptr));
}

}  // namespace
