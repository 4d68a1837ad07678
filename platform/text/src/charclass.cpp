// The platform's case table and character classes (ASCII, Latin-1 and the letters of
// Windows-1252), and CharUpperW/CharLowerW on top of them.
#include "plat/text.h"

namespace {

// Letters outside U+0000..U+00FF that Windows-1252 holds, as (upper, lower) pairs.
struct CasePair {
  char16_t upper;
  char16_t lower;
};
constexpr CasePair kWiderPairs[] = {
    {u'\u0152', u'\u0153'},  // OE ligature
    {u'\u0160', u'\u0161'},  // S with caron
    {u'\u0178', u'\u00FF'},  // Y with diaeresis
    {u'\u017D', u'\u017E'},  // Z with caron
};

bool isLatin1Upper(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}
bool isLatin1LowerWithUpper(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
}

// Applies fn to each code unit of a string, or to the one character carried in the low
// word of the pointer value.
template <typename Fn>
LPWSTR convertStringOrChar(LPWSTR lpsz, Fn fn) {
  auto value = reinterpret_cast<ULONG_PTR>(lpsz);
  if (value == 0) return nullptr;
  if ((value >> 16) == 0) return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(fn(static_cast<WCHAR>(value))));
  for (LPWSTR p = lpsz; *p; ++p) *p = fn(*p);
  return lpsz;
}

}  // namespace

WCHAR KvToUpper(WCHAR c) {
  if (isLatin1LowerWithUpper(c)) return static_cast<WCHAR>(c - 0x20);
  for (const CasePair& p : kWiderPairs)
    if (p.lower == c) return p.upper;
  return c;
}

WCHAR KvToLower(WCHAR c) {
  if (isLatin1Upper(c)) return static_cast<WCHAR>(c + 0x20);
  for (const CasePair& p : kWiderPairs)
    if (p.upper == c) return p.lower;
  return c;
}

LPWSTR CharUpperW(LPWSTR lpsz) { return convertStringOrChar(lpsz, KvToUpper); }
LPWSTR CharLowerW(LPWSTR lpsz) { return convertStringOrChar(lpsz, KvToLower); }

DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) {
  if (!lpsz) return 0;
  for (DWORD i = 0; i < cchLength; ++i) lpsz[i] = KvToUpper(lpsz[i]);
  return cchLength;
}

DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength) {
  if (!lpsz) return 0;
  for (DWORD i = 0; i < cchLength; ++i) lpsz[i] = KvToLower(lpsz[i]);
  return cchLength;
}

char16_t towupper(char16_t c) { return KvToUpper(c); }
char16_t towlower(char16_t c) { return KvToLower(c); }

int iswupper(char16_t c) { return KvToLower(c) != c; }
// Sharp s and the micro sign are lower-case letters without an upper case in the table.
int iswlower(char16_t c) { return KvToUpper(c) != c || c == 0xDF || c == 0xB5; }
// The feminine and masculine ordinal indicators are letters without case.
int iswalpha(char16_t c) { return iswupper(c) || iswlower(c) || c == 0xAA || c == 0xBA; }
int iswdigit(char16_t c) { return c >= u'0' && c <= u'9'; }
int iswxdigit(char16_t c) {
  return iswdigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
int iswalnum(char16_t c) { return iswalpha(c) || iswdigit(c); }

int iswspace(char16_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return 1;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

int iswcntrl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
int iswprint(char16_t c) { return !iswcntrl(c) && !(c >= 0xD800 && c <= 0xDFFF); }
// Punctuation and symbols of ASCII and Latin-1.
int iswpunct(char16_t c) {
  if (c > 0xFF || iswcntrl(c) || iswspace(c) || iswalnum(c)) return 0;
  return c != 0x20;
}
