// MultiByteToWideChar / WideCharToMultiByte: Windows-1252 and UTF-8, argument rules and
// failure codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/errors.h"
#include "plat/text.h"

namespace {

// Converts 8-bit text to UTF-16 with a generous buffer; the result, or "<error>".
std::u16string toWide(UINT cp, DWORD flags, std::string_view bytes) {
  WCHAR out[64];
  SetLastError(0);
  // The explicit length lets embedded NULs through and adds none at the end, so n is the length of
  // the text itself. Empty input also ends as "<error>", because a source length of 0 is refused.
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out, 64);
  if (n == 0) return u"<error>";
  return std::u16string(out, static_cast<std::size_t>(n));
}

// The used pointer goes straight to the call. It has to stay null for CP_UTF8, which refuses a
// used flag with ERROR_INVALID_PARAMETER.
std::string toNarrow(UINT cp, DWORD flags, std::u16string_view text, BOOL* used = nullptr) {
  char out[64];
  int n = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), out, 64, nullptr, used);
  return n == 0 ? std::string("<error>") : std::string(out, static_cast<std::size_t>(n));
}

TEST(Cp1252, EveryByteRoundTrips) {
  // The four identifiers must behave as the same code page, so the whole byte range is run through
  // each of them.
  for (UINT cp : std::initializer_list<UINT>{CP_ACP, CP_OEMCP, CP_THREAD_ACP, 1252}) {
    char bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
    WCHAR wide[256];
    // The explicit 256 matters because byte 0 comes first: with -1 the conversion would end there.
    // A result of 256 also shows that each byte becomes one unit.
    ASSERT_EQ(MultiByteToWideChar(cp, 0, bytes, 256, wide, 256), 256);
    char back[256];
    // Starts as TRUE so that the FALSE expected below must have been written by the call.
    BOOL used = TRUE;
    ASSERT_EQ(WideCharToMultiByte(cp, 0, wide, 256, back, 256, nullptr, &used), 256);
    EXPECT_EQ(std::string(bytes, 256), std::string(back, 256));
    EXPECT_FALSE(used);
  }
}

// Checks single bytes in both directions. 0x80 becomes U+20AC, while 0x81, 0x8D, 0x8F, 0x90 and
// 0x9D keep their own value as the unit. 0x7F and 0xA0 sit just outside the range and also map to
// themselves.
TEST(Cp1252, TheBytesAt0x80To0x9F) {
  struct {
    unsigned char byte;
    char16_t unit;
  } cases[] = {
      {0x80, 0x20AC}, {0x9F, 0x0178}, {0x8A, 0x0160}, {0x85, 0x2026}, {0x99, 0x2122},
      {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D},
      {0x7F, 0x007F}, {0xA0, 0x00A0}, {0xFF, 0x00FF},
  };
  for (const auto& c : cases) {
    // The cast makes a failure print the byte as a number instead of a raw character.
    SCOPED_TRACE(int(c.byte));
    char b = static_cast<char>(c.byte);
    WCHAR w = 0;
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, &b, 1, &w, 1), 1);
    EXPECT_EQ(w, c.unit);
    char back = 0;
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, &c.unit, 1, &back, 1, nullptr, nullptr), 1);
    // Plain char may be signed, in which case 0x80 would read as -128 and not match the 128 in the
    // table.
    EXPECT_EQ(static_cast<unsigned char>(back), c.byte);
  }
}

TEST(Cp1252, UnmappableUnitsTakeTheDefaultCharacter) {
  BOOL used = FALSE;
  // U+0080 has no byte (0x80 is the euro sign); a surrogate pair is two units.
  EXPECT_EQ(toNarrow(CP_ACP, 0, u"a\u0100\u0080\U0001F600", &used), "a????");
  EXPECT_TRUE(used);
  // The flag is still TRUE from the call before, so this also shows that a clean conversion resets
  // it.
  EXPECT_EQ(toNarrow(CP_ACP, WC_NO_BEST_FIT_CHARS, u"plain", &used), "plain");
  EXPECT_FALSE(used);
  char out[8];
  const char star = '*';
  // The default character is passed by pointer to one char, with no NUL needed. U+4E00 has no byte
  // in the code page, so the star replaces it and the result is still two bytes.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK | WC_DEFAULTCHAR, u"x\u4E00", 2, out, 8, &star, &used), 2);
  EXPECT_EQ(std::string(out, 2), "x*");
  EXPECT_TRUE(used);
}

TEST(Lengths, MinusOneCountsTheNul) {
  WCHAR wide[8];
  // A null output with size 0 asks for the size needed: three letters and the NUL make 4.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 8), 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  char narrow[8];
  // U+00E9 takes two bytes in UTF-8, C3 A9, and the NUL makes 3.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, narrow, 8, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(narrow), "\xC3\xA9");

  // An explicit length converts exactly that much and writes no NUL.
  std::fill(std::begin(wide), std::end(wide), u'#');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 8), 3);
  EXPECT_EQ(wide[3], u'#');
  // A buffer exactly the size needed is enough.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 4), 4);
}

TEST(Errors, MultiByteToWideChar) {
  // A writable array, because two rows pass it as source and output at once. The overlapping row
  // reads bytes 2 to 6 and offers bytes 0 to 7 as four output units.
  char text[16] = "hello";
  WCHAR out[16];
  struct {
    const char* name;
    UINT cp;
    DWORD flags;
    const char* src;
    // -1 means that the source ends at its NUL; the table expects 0 and -2 to be refused.
    int srcLen;
    WCHAR* dst;
    // Counts units, not bytes. "hello" needs 5, or 6 with its NUL, so 4 and 5 fall one short in
    // the two rows; the four-byte sequence needs two units and gets room for one.
    int dstLen;
    DWORD error;
  } cases[] = {
      {"null source", CP_ACP, 0, nullptr, 3, out, 16, ERROR_INVALID_PARAMETER},
      {"zero source length", CP_ACP, 0, text, 0, out, 16, ERROR_INVALID_PARAMETER},
      {"source length -2", CP_ACP, 0, text, -2, out, 16, ERROR_INVALID_PARAMETER},
      {"negative output size", CP_ACP, 0, text, 5, out, -1, ERROR_INVALID_PARAMETER},
      {"null output with size", CP_ACP, 0, text, 5, nullptr, 4, ERROR_INVALID_PARAMETER},
      {"same buffer", CP_ACP, 0, text, 5, reinterpret_cast<WCHAR*>(text), 8, ERROR_INVALID_PARAMETER},
      {"overlapping buffer", CP_UTF8, 0, text + 2, 5, reinterpret_cast<WCHAR*>(text), 4, ERROR_INVALID_PARAMETER},
      {"unknown code page", 42, 0, text, 5, out, 16, ERROR_INVALID_PARAMETER},
      {"unknown flag", CP_ACP, 0x100, text, 5, out, 16, ERROR_INVALID_FLAGS},
      {"composite", CP_ACP, MB_COMPOSITE, text, 5, out, 16, ERROR_INVALID_FLAGS},
      {"precomposed with utf-8", CP_UTF8, MB_PRECOMPOSED, text, 5, out, 16, ERROR_INVALID_FLAGS},
      {"invalid utf-8, strict", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, out, 16, ERROR_NO_UNICODE_TRANSLATION},
      {"truncated utf-8, strict", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xE2\x82", -1, out, 16, ERROR_NO_UNICODE_TRANSLATION},
      {"too small", CP_ACP, 0, text, 5, out, 4, ERROR_INSUFFICIENT_BUFFER},
      {"too small for the nul", CP_UTF8, 0, text, -1, out, 5, ERROR_INSUFFICIENT_BUFFER},
      {"surrogate pair does not fit", CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, out, 1, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so that a code left by the row before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.cp, c.flags, c.src, c.srcLen, c.dst, c.dstLen), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(std::string(text), "hello");  // refused calls wrote nothing into the source
  // Accepted flag combinations.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS, "\x80", 1, out, 16), 1);
  // Strict mode accepts a complete sequence: E2 82 AC are the three bytes of U+20AC, one unit.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xE2\x82\xAC", 3, out, 16), 1);
}

TEST(Errors, WideCharToMultiByte) {
  WCHAR text[16] = u"hello";
  char out[16];
  const char dflt = '?';
  BOOL used = FALSE;
  struct {
    const char* name;
    UINT cp;
    DWORD flags;
    const WCHAR* src;
    int srcLen;
    char* dst;
    int dstLen;
    // For CP_UTF8 a default character or a used flag is refused merely for being non-null, as two
    // rows show with otherwise valid arguments.
    const char* defaultChar;
    BOOL* usedDefault;
    // Bad flags have their own code, apart from bad parameters. The strict flag is refused for
    // 1252 here, whereas MB_ERR_INVALID_CHARS is accepted for it in the other direction.
    DWORD error;
  } cases[] = {
      {"null source", CP_ACP, 0, nullptr, 3, out, 16, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"zero source length", CP_ACP, 0, text, 0, out, 16, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"source length -5", CP_ACP, 0, text, -5, out, 16, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"negative output size", CP_ACP, 0, text, 5, out, -3, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"null output with size", CP_ACP, 0, text, 5, nullptr, 4, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"same buffer", CP_ACP, 0, text, 5, reinterpret_cast<char*>(text), 16, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"unknown code page", 437, 0, text, 5, out, 16, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"utf-8 default char", CP_UTF8, 0, text, 5, out, 16, &dflt, nullptr, ERROR_INVALID_PARAMETER},
      {"utf-8 used flag", CP_UTF8, 0, text, 5, out, 16, nullptr, &used, ERROR_INVALID_PARAMETER},
      {"utf-8 composite check", CP_UTF8, WC_COMPOSITECHECK, text, 5, out, 16, nullptr, nullptr, ERROR_INVALID_FLAGS},
      {"strict flag on 1252", CP_ACP, WC_ERR_INVALID_CHARS, text, 5, out, 16, nullptr, nullptr, ERROR_INVALID_FLAGS},
      {"unknown flag", CP_ACP, 0x1000, text, 5, out, 16, nullptr, nullptr, ERROR_INVALID_FLAGS},
      {"unpaired surrogate, strict", CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xD800", 2, out, 16, nullptr, nullptr,
       ERROR_NO_UNICODE_TRANSLATION},
      {"too small", CP_UTF8, 0, u"\u20AC", 1, out, 2, nullptr, nullptr, ERROR_INSUFFICIENT_BUFFER},
      {"too small for the nul", CP_ACP, 0, text, -1, out, 5, nullptr, nullptr, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(c.cp, c.flags, c.src, c.srcLen, c.dst, c.dstLen, c.defaultChar, c.usedDefault), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The row that passes text as its own output must have left it as it was.
  EXPECT_EQ(std::u16string(text), u"hello");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"ok", 2, out, 16, nullptr, nullptr), 2);
}

// A replacement stands for the longest start of a valid sequence, or else for one byte. E2 82
// before x is such a start and gives one U+FFFD. In E0 80 AF the 80 may not follow E0, so the
// three bytes give three.
TEST(Utf8, DecodingReplacesEachMaximalIllFormedPart) {
  struct {
    const char* name;
    // Held as std::string so that the row with an embedded NUL keeps its full length. The stray
    // continuation is written as two literals because a hex escape would take the b as another
    // digit.
    std::string bytes;
    std::u16string expected;
  } cases[] = {
      {"ascii", "abc", u"abc"},
      {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600"},
      {"stray continuation", "a\x80" "b", u"a\uFFFDb"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"truncated three-byte", "\xE2\x82x", u"\uFFFDx"},
      {"truncated at the end", "x\xF0\x9F\x98", u"x\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"bytes never used", "\xFE\xFF", u"\uFFFD\uFFFD"},
      {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toWide(CP_UTF8, 0, c.bytes), c.expected);
    // The size query must agree with the real conversion, replacements included.
    int needed = MultiByteToWideChar(CP_UTF8, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), nullptr, 0);
    EXPECT_EQ(needed, static_cast<int>(c.expected.size()));
  }
  // With -1 the NUL ends the input and is counted; a sequence cut by it is ill-formed.
  WCHAR out[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xE2\x82", -1, out, 8), 3);
  // The length of 3 takes in the final NUL, which a plain literal would leave out of the
  // comparison.
  EXPECT_EQ(std::u16string(out, 3), std::u16string(u"a\uFFFD\0", 3));
}

// A surrogate without its partner becomes U+FFFD, the bytes EF BF BD. Order counts: DE00 before
// D83D is two lone units and gives six bytes, while D83D DE00 gives the four bytes of U+1F600.
TEST(Utf8, EncodingReplacesUnpairedSurrogates) {
  struct {
    const char* name;
    std::u16string text;
    std::string expected;
  } cases[] = {
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
      {"lone low", u"\xDE00z", "\xEF\xBF\xBDz"},
      {"reversed pair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"three widths", u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toNarrow(CP_UTF8, 0, c.text), c.expected);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.text.data(), static_cast<int>(c.text.size()), nullptr, 0, nullptr, nullptr),
              static_cast<int>(c.expected.size()));
  }
}

TEST(Utf8, AgreesWithThePlatformHelpers) {
  // Every BMP code unit outside the surrogates, through both directions.
  std::u16string all;
  // The counter is wider than 16 bits because a char16_t could never reach 0x10000 and the loop
  // would not end.
  for (char32_t c = 1; c < 0x10000; ++c)
    if (c < 0xD800 || c > 0xDFFF) all += static_cast<char16_t>(c);
  // The first and last code points above the BMP add four units, for 63,487 + 4 = 63,491 in total.
  all += u"\U00010000\U0010FFFF";
  int n = WideCharToMultiByte(CP_UTF8, 0, all.data(), static_cast<int>(all.size()), nullptr, 0, nullptr, nullptr);
  // Sized by the query to exactly n bytes. No NUL is counted, since the source length is explicit.
  std::string utf8(static_cast<std::size_t>(n), '\0');
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, all.data(), static_cast<int>(all.size()), utf8.data(), n, nullptr, nullptr), n);
  EXPECT_EQ(utf8, plat::ToUtf8(all));
  std::u16string back(all.size(), u'\0');
  // The strict flag turns any ill-formed byte in the encoder's output into a failed call instead
  // of a U+FFFD.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), n, back.data(), static_cast<int>(back.size())),
            static_cast<int>(all.size()));
  EXPECT_EQ(back, all);
}

}  // namespace
