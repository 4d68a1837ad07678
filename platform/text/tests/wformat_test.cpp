// The wide printf family: conversions, flags, sizes, and each function's truncation rules.
#include <gtest/gtest.h>

#include <climits>
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include "plat/errors.h"
#include "plat/text.h"

namespace {

using plat::FormatW;

// Runs the wide printf functions over tables of formats and arguments. Conversions, flags and
// sizes are checked through FormatW, which returns its text as a string, so no buffer limit
// interferes. The functions that write to a caller's buffer are then checked for where they stop,
// what they return and whether a NUL follows. Buffers filled with '#' or holding older text show
// that nothing was written past the limit.
TEST(WideFormat, TextAndCharacterConversions) {
  const char16_t* wide = u"w\u00E9";
  const char* narrow = "n\xE9\x80";  // Windows-1252: e acute, euro sign
  EXPECT_EQ(FormatW(u"[%s|%S]", wide, narrow), u"[w\u00E9|n\u00E9\u20AC]");
  // An h size makes the text narrow and an l or w size makes it wide, whichever case the s has.
  // Narrow bytes are read as Windows-1252.
  EXPECT_EQ(FormatW(u"[%hs|%ls|%ws|%hS|%lS]", narrow, wide, wide, narrow, wide),
            u"[n\u00E9\u20AC|w\u00E9|w\u00E9|n\u00E9\u20AC|w\u00E9]");
  EXPECT_EQ(FormatW(u"%c%C%hc%lc%wc", u'\u0161', 0x80, 'h', u'l', u'w'), u"\u0161\u20AChlw");
  EXPECT_EQ(FormatW(u"%s %S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
            u"(null) (null)");
  // Precision cuts before width pads: %5.1S takes "x" from "xyz" and puts four spaces before it.
  // The 0 flag pads text with zeros too.
  EXPECT_EQ(FormatW(u"[%5s|%-5s|%.2s|%5.1S|%05s|%3c]", u"ab", u"ab", u"abc", "xyz", u"ab", u'z'),
            u"[   ab|ab   |ab|    x|000ab|  z]");
}

// A precision turns off the 0 flag, so %08.3d pads with spaces, and %.0d of 0 prints nothing. A
// negative * width aligns left, and a negative * precision counts as none. The # flag adds no
// prefix to 0.
TEST(WideFormat, Integers) {
  struct {
    // Sizes narrow the value before it prints: 70000 as %hd is 70000 - 65536 = 4464, and 300 as
    // %hhd is 300 - 256 = 44. Pointers print as 16 upper-case digits without a prefix.
    std::u16string actual, expected;
  } cases[] = {
      {FormatW(u"%d %i %u", -42, 42, -1), u"-42 42 4294967295"},
      {FormatW(u"%+d % d %+d", 5, 5, -5), u"+5  5 -5"},
      {FormatW(u"%x %X %#x %#X %#x", 0xBEEFu, 0xBEEFu, 255u, 255u, 0u), u"beef BEEF 0xff 0XFF 0"},
      {FormatW(u"%o %#o %#o", 8u, 8u, 0u), u"10 010 0"},
      {FormatW(u"[%5d|%-5d|%05d|%-05d]", 42, 42, -42, 42), u"[   42|42   |-0042|42   ]"},
      {FormatW(u"[%.3d|%.0d|%8.3d|%08.3d]", 7, 0, -7, 7), u"[007||    -007|     007]"},
      {FormatW(u"[%*d|%*d|%.*d|%.*d]", 4, 1, -4, 1, 3, 1, -1, 1), u"[   1|1   |001|1]"},
      {FormatW(u"%02d:%02d:%02d", 9, 5, 0), u"09:05:00"},
      {FormatW(u"%08X|%02x", 0xABCu, 7u), u"00000ABC|07"},
      // long is 32 bits on the original platform.
      {FormatW(u"%ld %lu %08lx", LONG{-5}, ULONG{0xFFFFFFFFu}, ULONG{0x1234}), u"-5 4294967295 00001234"},
      {FormatW(u"%I64d %lld %I64u %I64X", INT64_MIN, LLONG_MAX, UINT64_MAX, 0x123456789ABCDEFull),
       u"-9223372036854775808 9223372036854775807 18446744073709551615 123456789ABCDEF"},
      {FormatW(u"%I32d %hd %hu %hhd", -3, 70000, 65537, 300), u"-3 4464 1 44"},
      {FormatW(u"%Iu %zu", static_cast<size_t>(1) << 40, static_cast<size_t>(7)), u"1099511627776 7"},
      {FormatW(u"%p", reinterpret_cast<void*>(0x1234)), u"0000000000001234"},
      {FormatW(u"[%20p]", reinterpret_cast<void*>(0xAB)), u"[    00000000000000AB]"},
      {FormatW(u"%u%%", 99u), u"99%"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Exponents have at least three digits, as in e+003. Zero padding goes after the sign, and %Lf
// reads an ordinary double.
TEST(WideFormat, FloatingPoint) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct {
    std::u16string actual, expected;
  } cases[] = {
      {FormatW(u"%f|%.2f|%.0f", 1.5, 3.14159, 2.7), u"1.500000|3.14|3"},
      {FormatW(u"%.1f Mbps", 5.5), u"5.5 Mbps"},
      {FormatW(u"%.*f", 1, 2.26), u"2.3"},
      {FormatW(u"%e|%E|%.2e", 1500.0, 0.00015, -1e100), u"1.500000e+003|1.500000E-004|-1.00e+100"},
      {FormatW(u"%g|%g|%G", 0.0001, 1e-5, 1e20), u"0.0001|1e-005|1E+020"},
      {FormatW(u"[%10.3f|%-10.3f|%010.3f|%+.1f]", 3.14159, 3.14159, -3.14159, 2.0),
       u"[     3.142|3.142     |-00003.142|+2.0]"},
      {FormatW(u"%f %f", kInf, -kInf), u"inf -inf"},
      {FormatW(u"%Lf", 0.5), u"0.500000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(WideFormat, OddSpecificationsAreCopied) {
  // An unknown letter is copied with its width, and so is a lone % at the end.
  EXPECT_EQ(FormatW(u"%y|%5k|100%"), u"%y|%5k|100%");
  EXPECT_EQ(FormatW(u"%d%-", 5), u"5%-") << "an unfinished conversion reads no argument";
}

TEST(WideFormat, PercentNIsRefused) {
  int written = 0;
  // Starts with text, so the zero found in the first unit shows that the refused call emptied the
  // buffer.
  WCHAR buf[32] = u"old";
  SetLastError(0);
  EXPECT_EQ(swprintf(buf, u"ab%n", &written), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(wsprintfW(buf, u"%n", &written), -1);
  EXPECT_EQ(_snwprintf(buf, 32, u"%d%n", 1, &written), -1);
  EXPECT_EQ(_scwprintf(u"%n", &written), -1);
  // The whole result is dropped, including the x before the refused conversion.
  EXPECT_EQ(FormatW(u"x%n", &written), u"");
  EXPECT_EQ(written, 0);
}

TEST(Wsprintf, IntegersOnlyAndAtMost1023Units) {
  WCHAR buf[1100];
  // %.2f is copied and takes no argument, so 2 goes to the last %d and the text has 8 units.
  EXPECT_EQ(wsprintfW(buf, u"%d %.2f %d", 1, 2), 8);
  EXPECT_EQ(std::u16string(buf), u"1 %.2f 2");
  EXPECT_EQ(wsprintfW(buf, u"%s=%S", u"key", "value"), 9);
  EXPECT_EQ(std::u16string(buf), u"key=value");

  std::u16string longText(2000, u'x');
  std::fill(std::begin(buf), std::end(buf), u'#');
  // The text is cut without an error: the result is the 1023 units stored, the NUL takes index
  // 1023 and index 1024 keeps its '#'.
  EXPECT_EQ(wsprintfW(buf, u"%s", longText.c_str()), 1023);
  EXPECT_EQ(buf[1022], u'x');
  EXPECT_EQ(buf[1023], 0);
  EXPECT_EQ(buf[1024], u'#');

  SetLastError(0);
  EXPECT_EQ(wsprintfW(buf, nullptr), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(wsprintfW(nullptr, u"x"), -1);
}

TEST(Snwprintf, TruncationRules) {
  struct {
    std::size_t count;
    int result;
    // The explicit length 6 keeps the NUL in the string, and the size then marks the first unit
    // that must still be '#'.
    std::u16string stored;  // what lands in the buffer, NUL included when written
  } cases[] = {
      {10, 5, std::u16string(u"hello\0", 6)},
      {6, 5, std::u16string(u"hello\0", 6)},
      {5, 5, u"hello"},  // exactly full: no NUL
      {3, -1, u"hel"},   // cut: no NUL
      {0, -1, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    WCHAR buf[12];
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(_snwprintf(buf, c.count, u"%s", u"hello"), c.result);
    EXPECT_EQ(std::u16string(buf, c.stored.size()), c.stored);
    EXPECT_EQ(buf[c.stored.size()], u'#') << "nothing written past the allowed units";
  }
  // A null buffer with count 0 only measures: "10-20" is 5 units. With any other count it is
  // refused.
  EXPECT_EQ(_snwprintf(nullptr, 0, u"%d-%d", 10, 20), 5);
  EXPECT_EQ(_snwprintf(nullptr, 3, u"x"), -1);
  EXPECT_EQ(_scwprintf(u"%5d", 1), 5);
}

TEST(Swprintf, UnboundedAndBoundedForms) {
  WCHAR buf[16];
  EXPECT_EQ(swprintf(buf, u"%s-%03d", u"id", 7), 6);
  EXPECT_EQ(std::u16string(buf), u"id-007");

  std::fill(std::begin(buf), std::end(buf), u'#');
  // A number as the second argument picks the bounded form, whose limit includes the NUL.
  EXPECT_EQ(swprintf(buf, 8, u"%d", 1234567), 7);
  EXPECT_EQ(std::u16string(buf), u"1234567");
  EXPECT_EQ(swprintf(buf, 4, u"%d", 1234567), -1);
  EXPECT_EQ(std::u16string(buf), u"123") << "the bounded form always ends with a NUL";
  // This '5' is left from the earlier "1234567", which shows that the cut call stopped at its four
  // units.
  EXPECT_EQ(buf[4], u'5');
}

}  // namespace
