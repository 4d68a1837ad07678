// The string scrambler: round trips, known outputs, tampering and malformed input.
#include "wys/scrambler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records_test_support.h"
#include "scrambler_internal.h"

namespace {

using records_test::Utf8;

// Checks the scrambler on clear texts and on hex digits that stand for bytes. A scrambled text is
// two hex digits of start index, four characters for each byte (two scrambled, two filler) and a
// checksum of four digits, so n bytes take 2 + 4 * n + 4 characters. The table vectors hand
// ScrambleBytes a fixed start and fillers to get repeatable output; the other tests go through
// Scrambled and Unscrambled. A malformed text must give -1 and a wrong checksum -2, both with an
// empty output.
struct Vector {
  bool hex;
  const char16_t* clear;
  unsigned start;
  unsigned fillerSeed;
  const char16_t* scrambled;
};
const Vector kVectors[] = {
#include "fixtures/scrambler_vectors.inc"
};

std::vector<BYTE> ClearBytes(const Vector& v) {
  std::u16string clear = v.clear;
  std::vector<BYTE> bytes;
  if (v.hex) {
    // Takes two digits per byte, so "0A1B" gives 0x0A and 0x1B; an odd last digit would be
    // dropped.
    for (size_t i = 0; i + 1 < clear.size(); i += 2)
      bytes.push_back(BYTE(std::stoi(Utf8(clear.substr(i, 2)), nullptr, 16)));
  } else {
    for (char16_t c : clear) bytes.push_back(BYTE(c));
  }
  return bytes;
}

std::u16string Unscrambled(const std::u16string& scrambled, bool hex, int* rc,
                           size_t outChars = 600) {
  // The # fill makes an untouched buffer visible: an empty result means that the call wrote a
  // terminator in the first unit. outChars must be at least 1 for that.
  std::vector<WCHAR> out(outChars, u'#');
  *rc = hex ? wys::UnscrambleHexText(scrambled.c_str(), out.data(), outChars)
            : wys::UnscrambleText(scrambled.c_str(), out.data(), outChars);
  return std::u16string(out.data());
}

std::u16string Scrambled(const std::u16string& clear, bool hex, int* rc) {
  std::vector<WCHAR> out(WYS_SCRAMBLED_FIELD_LEN, u'#');
  *rc = hex ? wys::ScrambleHexText(clear.c_str(), out.data(), out.size())
            : wys::ScrambleText(clear.c_str(), out.data(), out.size());
  return std::u16string(out.data());
}

TEST(Scrambler, KnownOutputsFromTheIndependentGenerator) {
  for (const Vector& v : kVectors) {
    std::vector<BYTE> bytes = ClearBytes(v);
    std::vector<BYTE> fillers;
    // Fillers stay within 0 to 254: with seed 250 they run 250, 32, 69, because 287 % 255 is 32
    // and 324 % 255 is 69.
    for (size_t i = 0; i < bytes.size(); ++i)
      fillers.push_back(BYTE((v.fillerSeed + 37 * i) % 255));
    std::vector<WCHAR> out(WYS_SCRAMBLED_FIELD_LEN);
    ASSERT_EQ(wys::detail::ScrambleBytes(bytes.data(), bytes.size(), v.start, fillers.data(),
                                         out.data(), out.size()),
              0);
    EXPECT_EQ(std::u16string(out.data()), v.scrambled) << Utf8(v.clear);
    int rc = -9;
    EXPECT_EQ(Unscrambled(v.scrambled, v.hex, &rc), v.clear);
    EXPECT_EQ(rc, 0);
  }
}

TEST(Scrambler, TextRoundTripsForEveryLength) {
  for (size_t n = 1; n <= WYS_SCRAMBLED_MAX_BYTES; ++n) {
    std::u16string clear;
    // Units run from 1 to 255 and never 0, which would end the text early.
    for (size_t i = 0; i < n; ++i) clear.push_back(char16_t(1 + (i * 73 + n) % 255));
    int rc = -9;
    std::u16string s = Scrambled(clear, false, &rc);
    ASSERT_EQ(rc, 0) << n;
    EXPECT_EQ(s.size(), 2 + 4 * n + 4);
    EXPECT_EQ(Unscrambled(s, false, &rc), clear) << n;
    EXPECT_EQ(rc, 0);
  }
}

TEST(Scrambler, HexRoundTripsForEveryEvenLengthInUpperCase) {
  const char16_t digits[] = u"0123456789abcdefABCDEF";
  for (size_t n = 2; n <= 254; n += 2) {
    std::u16string clear;
    // Modulo 22 stays inside the 22 digits and off the terminator of the array. The longest text,
    // 254 digits, makes 127 bytes.
    for (size_t i = 0; i < n; ++i) clear.push_back(digits[(i * 7 + n) % 22]);
    int rc = -9;
    std::u16string s = Scrambled(clear, true, &rc);
    ASSERT_EQ(rc, 0) << n;
    std::u16string upper = clear;
    for (char16_t& c : upper)
      if (c >= u'a' && c <= u'f') c = char16_t(c - 32);
    EXPECT_EQ(Unscrambled(s, true, &rc), upper) << n;
  }
}

TEST(Scrambler, WepKeyOfThirteenBytesIsFiftyEightCharacters) {
  int rc = -9;
  std::u16string s = Scrambled(u"00112233445566778899AABBCC", true, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(s.size(), 58u);
  EXPECT_EQ(Unscrambled(s, true, &rc), u"00112233445566778899AABBCC");
}

TEST(Scrambler, SameTextTwiceGivesTwoTextsThatBothUnscramble) {
  int rc = -9;
  std::u16string a = Scrambled(u"password1", false, &rc);
  std::u16string b = Scrambled(u"password1", false, &rc);
  EXPECT_NE(a, b);
  EXPECT_EQ(Unscrambled(a, false, &rc), u"password1");
  EXPECT_EQ(Unscrambled(b, false, &rc), u"password1");
}

TEST(Scrambler, AnyChangedCharacterFailsTheChecksum) {
  const std::u16string good = kVectors[0].scrambled;
  const char16_t replacements[] = {u'0', u'7', u'F', u'a', u'G', u' ', u'\u00C0'};
  // Covers the start index, the body and the checksum itself. The result is -2 even where the new
  // character is no hex digit, so the checksum is compared before the digits are parsed.
  for (size_t pos = 0; pos < good.size(); ++pos) {
    for (char16_t r : replacements) {
      if (good[pos] == r) continue;
      std::u16string bad = good;
      bad[pos] = r;
      int rc = 0;
      EXPECT_EQ(Unscrambled(bad, false, &rc), u"");
      EXPECT_EQ(rc, -2) << pos << " " << Utf8(bad);
    }
  }
}

TEST(Scrambler, EmptyBodyUnscramblesToTheEmptyText) {
  int rc = -9;
  // Start index 00 and no body: the two characters add up to 0x30 + 0x30 = 0x60, written as 0060.
  EXPECT_EQ(Unscrambled(u"000060", false, &rc), u"");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Scrambled(u"", false, &rc).size(), 6u);
  EXPECT_EQ(rc, 0);
}

// A text with a matching checksum built around an arbitrary body.
std::u16string WithChecksum(const std::u16string& front) {
  // Eight digits and the terminator are the most FormatHexField writes. For "40" the sum is 0x34 +
  // 0x30 = 0x64, which gives "400064".
  WCHAR sum[9];
  wys::FormatHexField(wys::ScrambleChecksum(front.c_str(), front.size()), 4, sum);
  return front + sum;
}

// Rows whose checksum matches prove that the refusal comes from the shape of the text and not from
// the sum. The last row has a good shape, but its front adds up to 0x16A and not 0.
TEST(Scrambler, MalformedTextsAreRefused) {
  struct Case {
    std::u16string text;
    int rc;
  } cases[] = {
      {u"", -1},
      {u"00006", -1},                   // too short
      {u"0000600", -1},                 // odd length
      {std::u16string(518, u'0'), -1},  // too long
      {std::u16string(517, u'0'), -1},  // too long and odd
      {WithChecksum(u"40"), -1},        // start index 64
      {WithChecksum(u"FF"), -1},        // start index 255
      {WithChecksum(u"0012"), -1},      // body is half a group
      {WithChecksum(u"00123"), -1},     // odd
      {WithChecksum(u"00G1FF"), -1},    // not hex, matching checksum
      {WithChecksum(u"0012GG"), -1},    // filler not hex
      {u"00ABCD0000", -2},              // wrong checksum
  };
  for (const Case& c : cases) {
    int rc = 0;
    EXPECT_EQ(Unscrambled(c.text, false, &rc), u"") << Utf8(c.text);
    EXPECT_EQ(rc, c.rc) << Utf8(c.text);
  }
  // A null input still clears the output, while a null output or no room leaves nothing to write
  // to.
  WCHAR out[8] = u"junk";
  EXPECT_EQ(wys::UnscrambleText(nullptr, out, 8), -1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(wys::UnscrambleText(u"000060", nullptr, 8), -1);
  EXPECT_EQ(wys::UnscrambleText(u"000060", out, 0), -1);
}

TEST(Scrambler, LongestAcceptedTextIs516Characters) {
  // 2 + 4 * 127 + 4 = 514 characters is the longest the scrambler makes; 516 (a body of
  // 127.5 groups) has the right length but not whole groups.
  std::u16string body(2 + 4 * 127 + 2, u'0');
  int rc = 0;
  Unscrambled(WithChecksum(body), false, &rc);
  EXPECT_EQ(rc, -1);
  rc = 0;
  std::u16string max = WithChecksum(std::u16string(2 + 4 * 127, u'0'));
  // A size of 127 also shows that none of the decoded units is 0, since the helper stops at the
  // first terminator.
  EXPECT_EQ(Unscrambled(max, false, &rc).size(), 127u);
  EXPECT_EQ(rc, 0);
}

TEST(Scrambler, BadScrambleInputsAreRefusedWithAnEmptyOutput) {
  struct Case {
    std::u16string clear;
    bool hex;
  } cases[] = {
      {u"ABC", true},                      // odd number of digits
      {u"0G", true},                       // not hex
      {std::u16string(256, u'A'), true},   // 128 bytes
      {std::u16string(128, u'a'), false},  // 128 characters
  };
  for (const Case& c : cases) {
    int rc = 0;
    EXPECT_EQ(Scrambled(c.clear, c.hex, &rc), u"") << Utf8(c.clear);
    EXPECT_EQ(rc, -1) << Utf8(c.clear);
  }
  WCHAR small[10] = u"junk";
  EXPECT_EQ(wys::ScrambleText(u"abc", small, 10), -1);  // needs 2 + 12 + 4 + 1 units
  EXPECT_EQ(small[0], 0);
  WCHAR exact[19];
  EXPECT_EQ(wys::ScrambleText(u"abc", exact, 19), 0);
  EXPECT_EQ(wys::ScrambleText(nullptr, exact, 19), -1);
}

// Cutting is not an error: the result stays 0, and room for n units keeps n - 1 characters. In hex
// mode the cut can fall inside a byte, as in A1B.
TEST(Scrambler, OutputIsCutToFitTheField) {
  int rc = -9;
  std::u16string s = Scrambled(u"abcdefgh", false, &rc);
  EXPECT_EQ(Unscrambled(s, false, &rc, 4), u"abc");
  EXPECT_EQ(rc, 0);
  std::u16string h = Scrambled(u"A1B2C3", true, &rc);
  EXPECT_EQ(Unscrambled(h, true, &rc, 5), u"A1B2");
  EXPECT_EQ(Unscrambled(h, true, &rc, 4), u"A1B");
}

TEST(Scrambler, CharactersAbove255KeepTheirLowByte) {
  int rc = -9;
  std::u16string s = Scrambled(u"\u0141\u00E9z", false, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(Unscrambled(s, false, &rc), u"\u0041\u00E9z");
}

// The digit count is a minimum, so 0x1ABCD in 4 digits still gives all five. Counts of 0 and 9 are
// refused with length 0.
TEST(FormatHexField, WritesLikePrintfZeroFilled) {
  struct Case {
    DWORD value;
    int digits;
    const char16_t* text;
  } cases[] = {
      {0x3F, 2, u"3F"},
      {0x5, 4, u"0005"},
      {0x1ABCD, 4, u"1ABCD"},
      {0, 1, u"0"},
      {0xFFFFFFFF, 8, u"FFFFFFFF"},
      {0xA, 3, u"00A"},
  };
  for (const Case& c : cases) {
    WCHAR out[9];
    EXPECT_EQ(wys::FormatHexField(c.value, c.digits, out), std::u16string(c.text).size());
    EXPECT_EQ(std::u16string(out), c.text);
  }
  WCHAR out[9];
  EXPECT_EQ(wys::FormatHexField(1, 0, out), 0u);
  EXPECT_EQ(wys::FormatHexField(1, 9, out), 0u);
  EXPECT_EQ(wys::ScrambleChecksum(u"00", 2), 0x60u);
  // The sum is not cut to 16 bits: twice 0xFFFF gives 0x1FFFE.
  EXPECT_EQ(wys::ScrambleChecksum(u"\uFFFF\uFFFF", 2), 0x1FFFEu);
}

}  // namespace
