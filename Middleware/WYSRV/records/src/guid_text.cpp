// Braced GUID texts: new random GUIDs and their comparison.
#include "wys/guid_text.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

namespace wys {
namespace {

// Makes random version 4 GUIDs as braced text and checks and compares such texts. The text is 38
// characters plus a NUL. MakeGuidText writes upper-case hex, while the check accepts both cases
// and the comparison ignores ASCII case.
bool IsHexDigit(WCHAR c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

WCHAR UpperAscii(WCHAR c) { return (c >= u'a' && c <= u'z') ? WCHAR(c - 32) : c; }

bool FillRandom(BYTE* p, size_t n) {
  while (n) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      // A signal can interrupt the call before it delivers a byte, so that case is retried;
      // another error fails the whole GUID.
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= size_t(got);
  }
  return true;
}

}  // namespace

BOOL MakeGuidText(WCHAR* out, size_t cap) {
  if (!out || cap < 39) return FALSE;
  BYTE b[16];
  if (!FillRandom(b, sizeof b)) return FALSE;
  b[6] = BYTE((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = BYTE((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[40];
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  for (size_t i = 0; i < 39; ++i) out[i] = WCHAR(text[i]);
  return TRUE;
}

BOOL IsBracedGuidText(LPCWSTR text) {
  if (!text) return FALSE;
  // A short text fails at its NUL, which fits no position, so nothing past the terminator is read.
  for (size_t i = 0; i < 38; ++i) {
    WCHAR c = text[i];
    bool ok;
    if (i == 0)
      ok = c == u'{';
    else if (i == 37)
      ok = c == u'}';
    else if (i == 9 || i == 14 || i == 19 || i == 24)
      ok = c == u'-';
    else
      ok = IsHexDigit(c);
    if (!ok) return FALSE;
  }
  return text[38] == 0;
}

BOOL GuidTextEquals(LPCWSTR a, LPCWSTR b, size_t cap) {
  if (!a || !b) return FALSE;
  // Texts are equal when both end together, or when all cap units match without a NUL.
  for (size_t i = 0; i < cap; ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return FALSE;
    if (!a[i]) return TRUE;
  }
  return TRUE;
}

}  // namespace wys
