// Hexadecimal text helpers for profile fields.
#include "wys/hex_text.h"

namespace wys {
namespace {

int HexDigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

BOOL HexTextToBytes(LPCWSTR text, BYTE* out, size_t n) {
  if (!text || (!out && n)) return FALSE;
  // Check every digit before writing anything; a NUL is not a digit, so the scan stops
  // at the terminator of a short text.
  for (size_t i = 0; i < 2 * n; ++i)
    if (HexDigitValue(text[i]) < 0) return FALSE;
  for (size_t i = 0; i < n; ++i)
    out[i] = BYTE(HexDigitValue(text[2 * i]) << 4 | HexDigitValue(text[2 * i + 1]));
  return TRUE;
}

BOOL IsHexText(LPCWSTR text) {
  if (!text) return FALSE;
  for (size_t i = 0; text[i]; ++i)
    if (i >= 15 || HexDigitValue(text[i]) < 0) return FALSE;
  return TRUE;
}

BOOL HexTextValue(LPCWSTR text, DWORD* value) {
  if (!value || !IsHexText(text)) return FALSE;
  unsigned long long v = 0;
  size_t i = 0;
  for (; text[i]; ++i) {
    if (i >= 9) return FALSE;
    v = v << 4 | unsigned(HexDigitValue(text[i]));
  }
  if (v > 0xFFFFFFFFull) return FALSE;
  *value = DWORD(v);
  return TRUE;
}

}  // namespace wys
