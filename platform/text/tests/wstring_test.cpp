// String routines, case table, character classes and number conversions on UTF-16 text.
#include <gtest/gtest.h>

// The C library's wide routines must stay usable beside the char16_t overloads.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <climits>
#include <cwchar>
#include <cwctype>
#include <string>

#include "plat/text.h"

namespace {

// Checks the UTF-16 string routines against fixed answers, starting with proof that the char16_t
// overloads and the C library's wchar_t routines can be called side by side by the same names.
// Tables then drive copying, case mapping, comparison, character classes and number conversion,
// often passing one row through several related functions that must agree. Copy tests fill the
// buffer with '#' first, so a missing NUL or an extra write shows. Number tests clear errno before
// each call whose range error they check.
TEST(WideStringOverloads, CoexistWithTheCLibrary) {
  EXPECT_EQ(wcslen(L"four"), 4u);  // the C library's wchar_t routine
  EXPECT_EQ(wcslen(u"four"), 4u);  // ours
  EXPECT_EQ(std::towupper(static_cast<wint_t>(L'q')), static_cast<wint_t>(L'Q'));
  EXPECT_EQ(towupper(u'q'), u'Q');
  EXPECT_EQ(kv_wcslen(u""), 0u);
}

// A null argument makes the copying calls return null and leave the buffer alone. In comparisons
// null equals null and sorts before everything else, even the empty string.
TEST(Lstr, NullArgumentsFollowThePlatform) {
  WCHAR buf[8] = u"abc";
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrcpyW(nullptr, u"x"), nullptr);
  EXPECT_EQ(lstrcpyW(buf, nullptr), nullptr);
  EXPECT_EQ(lstrcatW(buf, nullptr), nullptr);
  EXPECT_EQ(lstrcpynW(buf, nullptr, 4), nullptr);
  EXPECT_EQ(std::u16string(buf), u"abc");  // nothing was written
  EXPECT_EQ(lstrcmpW(nullptr, nullptr), 0);
  EXPECT_EQ(lstrcmpW(nullptr, u""), -1);
  EXPECT_EQ(lstrcmpW(u"", nullptr), 1);
  EXPECT_EQ(lstrcmpiW(nullptr, u"a"), -1);
}

TEST(Lstr, CopyCatAndTruncatingCopy) {
  WCHAR buf[16];
  EXPECT_EQ(lstrcpyW(buf, u"Kov"), buf);
  EXPECT_EQ(lstrcatW(buf, u"ane"), buf);
  EXPECT_EQ(std::u16string(buf), u"Kovane");
  EXPECT_EQ(lstrlenW(buf), 6);

  struct {
    // The limit includes the NUL: 4 stores "abc", 5 is the first that holds all of "abcd", and 1
    // stores only the NUL.
    int max;
    const char16_t* expected;
  } cases[] = {{1, u""}, {2, u"a"}, {4, u"abc"}, {5, u"abcd"}, {9, u"abcd"}};
  for (const auto& c : cases) {
    WCHAR out[10];
    std::fill(std::begin(out), std::end(out), u'#');
    EXPECT_EQ(lstrcpynW(out, u"abcd", c.max), out);
    EXPECT_EQ(std::u16string(out), c.expected) << c.max;
  }
  WCHAR untouched[2] = {u'#', u'#'};
  // A limit of 0 leaves no room even for a NUL, so nothing is written, yet the buffer is still
  // returned.
  EXPECT_EQ(lstrcpynW(untouched, u"abcd", 0), untouched);
  EXPECT_EQ(untouched[0], u'#');
}

TEST(CaseTable, LettersOfAsciiLatin1AndWindows1252) {
  struct {
    // Most Latin-1 pairs lie 0x20 apart, but 0xD7 and 0xF7 sit among them without being letters,
    // and 0xFF pairs with 0x178. Letters outside the covered sets, such as 0x100 and 0x3B1, map to
    // themselves in both directions.
    char16_t c, upper, lower;
  } cases[] = {
      {u'a', u'A', u'a'},           {u'Z', u'Z', u'z'},           {u'1', u'1', u'1'},
      {u'@', u'@', u'@'},           {u'[', u'[', u'['},           {0xE9, 0xC9, 0xE9},  // e acute
      {0xC0, 0xC0, 0xE0},           {0xFE, 0xDE, 0xFE},           {0xF7, 0xF7, 0xF7},  // division sign
      {0xD7, 0xD7, 0xD7},           {0xDF, 0xDF, 0xDF},           {0xB5, 0xB5, 0xB5},  // sharp s, micro
      {0xFF, 0x178, 0xFF},          {0x178, 0x178, 0xFF},         {0x161, 0x160, 0x161},
      {0x153, 0x152, 0x153},        {0x17D, 0x17D, 0x17E},        {0x100, 0x100, 0x100},
      {0x3B1, 0x3B1, 0x3B1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(towupper(c.c), c.upper) << std::hex << int(c.c);
    EXPECT_EQ(towlower(c.c), c.lower) << std::hex << int(c.c);
    // KvToUpper and KvToLower must give the same answers as the towupper and towlower overloads.
    EXPECT_EQ(KvToUpper(c.c), c.upper);
    EXPECT_EQ(KvToLower(c.c), c.lower);
  }
}

TEST(CaseTable, CharUpperTakesStringsOrOneCharacter) {
  WCHAR text[] = u"Caf\u00E9 \u0161x1";
  EXPECT_EQ(CharUpperW(text), text);
  EXPECT_EQ(std::u16string(text), u"CAF\u00C9 \u0160X1");
  EXPECT_EQ(CharLowerW(text), text);
  EXPECT_EQ(std::u16string(text), u"caf\u00E9 \u0161x1");
  // A pointer whose high word is zero carries one character.
  auto one = [](WCHAR c) { return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c)); };
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(CharUpperW(one(u'q'))), static_cast<ULONG_PTR>(u'Q'));
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(CharLowerW(one(0xC9))), 0xE9u);
  // Null also has a zero high word, so it reads as character 0 and comes back as null.
  EXPECT_EQ(CharUpperW(nullptr), nullptr);

  WCHAR buf[] = {u'a', 0, u'b'};
  // The length is given, so the NUL in the middle does not stop it, and the result is the number
  // of units processed.
  EXPECT_EQ(CharUpperBuffW(buf, 3), 3u);
  EXPECT_EQ(buf[2], u'B');  // converts past the NUL
  WCHAR s[] = u"MiXeD";
  EXPECT_EQ(std::u16string(_wcsupr(s)), u"MIXED");
  EXPECT_EQ(std::u16string(_wcslwr(s)), u"mixed");
}

TEST(Compare, OrdinalAndCaseInsensitive) {
  struct {
    const char16_t *a, *b;
    // Expected results with and without regard to case. By plain value 'B' (0x42) is below 'a'
    // (0x61), giving -1, but folded to 'b' it is above, giving 1.
    int cmp, icmp;
  } cases[] = {
      {u"abc", u"abc", 0, 0},
      {u"abc", u"ABC", 1, 0},
      {u"\u00C0BC", u"\u00E0bc", -1, 0},
      {u"ab", u"abc", -1, -1},
      {u"B", u"a", -1, 1},
      // Folding is to lower case: '_' (0x5F) sorts before 'a' (0x61) but after 'A' (0x41).
      {u"A", u"_", -1, 1},
      {u"\u0178", u"\u00FF", 1, 0},
      {u"", u"", 0, 0},
  };
  // wcscmp and _wcsicmp promise only the sign of their result, so it is reduced to -1, 0 or 1. The
  // lstrcmp pair is compared directly and must return exactly those values.
  auto sgn = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a, c.a + kv_wcslen(c.a)));
    EXPECT_EQ(sgn(wcscmp(c.a, c.b)), c.cmp);
    EXPECT_EQ(lstrcmpW(c.a, c.b), c.cmp);
    EXPECT_EQ(sgn(_wcsicmp(c.a, c.b)), c.icmp);
    EXPECT_EQ(lstrcmpiW(c.a, c.b), c.icmp);
  }
  EXPECT_EQ(wcsncmp(u"abcX", u"abcY", 3), 0);
  EXPECT_NE(wcsncmp(u"abcX", u"abcY", 4), 0);
  EXPECT_EQ(_wcsnicmp(u"ABCx", u"abcY", 3), 0);
  // The count is larger than the strings, and the comparison has to stop at their NULs.
  EXPECT_EQ(wcsncmp(u"ab", u"ab", 10), 0);
}

TEST(CopyAndSearch, CLibrarySemantics) {
  WCHAR buf[8];
  std::fill(std::begin(buf), std::end(buf), u'#');
  wcsncpy(buf, u"ab", 5);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(buf[4], 0);  // padded with NULs
  EXPECT_EQ(buf[5], u'#');
  std::fill(std::begin(buf), std::end(buf), u'#');
  wcsncpy(buf, u"abcdef", 3);
  EXPECT_EQ(buf[3], u'#');  // no NUL when the source is as long as n
  wcscpy(buf, u"ab");
  // The count limits the units taken from the source, and the NUL comes on top: "ab" plus two
  // units needs five.
  wcsncat(buf, u"cdef", 2);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  wcscat(buf, u"!");
  EXPECT_EQ(std::u16string(buf), u"abcd!");

  const char16_t* s = u"a\\b\\c";
  EXPECT_EQ(wcschr(s, u'\\'), s + 1);
  EXPECT_EQ(wcsrchr(s, u'\\'), s + 3);
  // Searching for 0 finds the terminator, which counts as part of the string and sits at index 5.
  EXPECT_EQ(wcschr(s, 0), s + 5);
  EXPECT_EQ(wcschr(s, u'z'), nullptr);
  EXPECT_EQ(wcsrchr(s, u'z'), nullptr);
  EXPECT_EQ(wcsstr(s, u"b\\c"), s + 2);
  // An empty search text matches at the start.
  EXPECT_EQ(wcsstr(s, u""), s);
  EXPECT_EQ(wcsstr(s, u"cc"), nullptr);
  // The result is the earliest position in s holding either character, so b at index 2 wins
  // although c is listed first.
  EXPECT_EQ(wcspbrk(s, u"cb"), s + 2);
  EXPECT_EQ(wcsspn(u"aab:x", u"ab"), 3u);
  EXPECT_EQ(wcscspn(u"aab:x", u":"), 3u);
  EXPECT_EQ(wcsnlen(u"abc", 2), 2u);
  WCHAR mutableText[] = u"xyz";
  *wcschr(mutableText, u'y') = u'Y';  // the non-const overload gives a writable pointer
  EXPECT_EQ(std::u16string(mutableText), u"xYz");

  char16_t* dup = _wcsdup(u"copy");
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(std::u16string(dup), u"copy");
  // The copy is allocated with malloc, so the caller releases it with free.
  free(dup);
  EXPECT_EQ(_wcsdup(nullptr), nullptr);
}

TEST(CharClasses, AsciiAndLatin1) {
  struct {
    char16_t c;
    // 0xDF is lower case although the case table gives it no capital, and 0xAA is a letter of
    // neither case. The superscript 0xB2 counts as punctuation, not a digit, and 0x0660 belongs to
    // none of these classes.
    bool digit, space, alpha, upper, lower, punct, xdigit;
  } cases[] = {
      {u'7', 1, 0, 0, 0, 0, 0, 1},  {u'f', 0, 0, 1, 0, 1, 0, 1},  {u'G', 0, 0, 1, 1, 0, 0, 0},
      {u' ', 0, 1, 0, 0, 0, 0, 0},  {u'\t', 0, 1, 0, 0, 0, 0, 0}, {0xA0, 0, 1, 0, 0, 0, 0, 0},
      {0x3000, 0, 1, 0, 0, 0, 0, 0}, {u'!', 0, 0, 0, 0, 0, 1, 0}, {0xD7, 0, 0, 0, 0, 0, 1, 0},
      {0xC9, 0, 0, 1, 1, 0, 0, 0},  {0xDF, 0, 0, 1, 0, 1, 0, 0},  {0xAA, 0, 0, 1, 0, 0, 0, 0},
      {0x0660, 0, 0, 0, 0, 0, 0, 0}, {0xB2, 0, 0, 0, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.c));
    // The class functions may return any nonzero value for yes, so each result is turned into a
    // bool before comparing.
    EXPECT_EQ(iswdigit(c.c) != 0, c.digit);
    EXPECT_EQ(iswspace(c.c) != 0, c.space);
    EXPECT_EQ(iswalpha(c.c) != 0, c.alpha);
    EXPECT_EQ(iswupper(c.c) != 0, c.upper);
    EXPECT_EQ(iswlower(c.c) != 0, c.lower);
    EXPECT_EQ(iswpunct(c.c) != 0, c.punct);
    EXPECT_EQ(iswxdigit(c.c) != 0, c.xdigit);
    EXPECT_EQ(iswalnum(c.c) != 0, c.alpha || c.digit);
  }
  EXPECT_TRUE(iswcntrl(char16_t{0x85}));
  EXPECT_FALSE(iswprint(char16_t{0x1F}));
  EXPECT_TRUE(iswprint(char16_t{0x20AC}));
}

// ULONG has 32 bits, so 4294967296 gives 0xFFFFFFFF with a range error, while "-1" wraps to the
// same value without one. Base 0 takes its base from the prefix: "0x1F" is 31 and the octal "017"
// is 15. The unusable base 1 consumes nothing.
TEST(Numbers, TextToNumberSaturatesAt32Bits) {
  struct {
    const char16_t* text;
    int base;
    ULONG value;
    // Units from the start to the end pointer, including leading space and sign. An overflowing
    // number is still read to its last digit (23 above), and "0x" with no digit after it counts
    // only the 0.
    int consumed;
    bool range;
  } cases[] = {
      {u"  123z", 10, 123, 5, false},      {u"0x1F", 0, 31, 4, false},
      {u"0X1f", 16, 31, 4, false},         {u"017", 0, 15, 3, false},
      {u"4294967295", 10, 0xFFFFFFFFu, 10, false},
      {u"4294967296", 10, 0xFFFFFFFFu, 10, true},
      {u"99999999999999999999999", 10, 0xFFFFFFFFu, 23, true},
      {u"-1", 10, 0xFFFFFFFFu, 2, false},  {u"+7", 10, 7, 2, false},
      {u"abc", 10, 0, 0, false},           {u"0x", 16, 0, 1, false},
      {u"zz", 36, 1295, 2, false},         {u"12", 1, 0, 0, false},
      {u"\u00A0 42", 10, 42, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + kv_wcslen(c.text)));
    char16_t* end = nullptr;
    // A successful conversion does not reset errno, so an earlier ERANGE would spoil the range
    // check.
    errno = 0;
    EXPECT_EQ(wcstoul(c.text, &end, c.base), c.value);
    EXPECT_EQ(end - c.text, c.consumed);
    EXPECT_EQ(errno == ERANGE, c.range);
  }

  struct {
    const char16_t* text;
    LONG value;
    bool range;
  } signedCases[] = {
      {u"2147483647", INT_MAX, false},   {u"2147483648", INT_MAX, true},
      {u"-2147483648", INT_MIN, false},  {u"-2147483649", INT_MIN, true},
      {u" -42abc", -42, false},
  };
  for (const auto& c : signedCases) {
    errno = 0;
    EXPECT_EQ(wcstol(c.text, nullptr, 10), c.value);
    EXPECT_EQ(errno == ERANGE, c.range);
    // _wtol and _wtoi stop at the same limits as wcstol instead of wrapping, so they share the
    // expected value.
    EXPECT_EQ(_wtol(c.text), c.value);
    EXPECT_EQ(_wtoi(c.text), c.value);
  }
  EXPECT_EQ(_wtoi(nullptr), 0);
  EXPECT_EQ(_wtoi(u"0x10"), 0);  // decimal only
  EXPECT_EQ(_wtoi64(u"-9223372036854775808"), LLONG_MIN);
  EXPECT_EQ(_wcstoui64(u"18446744073709551615", nullptr, 10), ULLONG_MAX);
  errno = 0;
  // One above the largest 64-bit signed value, so the result stays at the limit and the range
  // error is set.
  EXPECT_EQ(_wcstoi64(u"9223372036854775808", nullptr, 10), LLONG_MAX);
  EXPECT_EQ(errno, ERANGE);
}

TEST(Numbers, NumberToText) {
  // Room for the longest output, 64 binary digits and a NUL.
  char16_t buf[72];
  EXPECT_EQ(std::u16string(_itow(-255, buf, 10)), u"-255");
  // Only base 10 writes a minus sign. Other bases show the bit pattern, so -1 in base 16 is eight
  // f digits.
  EXPECT_EQ(std::u16string(_itow(-1, buf, 16)), u"ffffffff");
  EXPECT_EQ(std::u16string(_itow(255, buf, 2)), u"11111111");
  // INT_MIN has no positive counterpart in an int, so its digits cannot come from simply negating
  // it in that type.
  EXPECT_EQ(std::u16string(_itow(INT_MIN, buf, 10)), u"-2147483648");
  EXPECT_EQ(std::u16string(_itow(0, buf, 10)), u"0");
  EXPECT_EQ(std::u16string(_itow(35, buf, 36)), u"z");
  // Base 1 is not usable and leaves an empty string.
  EXPECT_EQ(std::u16string(_itow(5, buf, 1)), u"");
  EXPECT_EQ(std::u16string(_ultow(0xFFFFFFFFu, buf, 10)), u"4294967295");
  // As a 32-bit pattern -8 is 0xFFFFFFF8, which is 37777777770 in octal.
  EXPECT_EQ(std::u16string(_ltow(-8, buf, 8)), u"37777777770");
  EXPECT_EQ(std::u16string(_i64tow(LLONG_MIN, buf, 10)), u"-9223372036854775808");
  EXPECT_EQ(std::u16string(_i64tow(-1, buf, 16)), u"ffffffffffffffff");
  EXPECT_EQ(std::u16string(_ui64tow(ULLONG_MAX, buf, 10)), u"18446744073709551615");
  EXPECT_EQ(_itow(1, nullptr, 10), nullptr);
}

}  // namespace
