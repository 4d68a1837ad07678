// MultiByteToWideChar / WideCharToMultiByte for the device's fixed ANSI code page
// (Windows-1252) and UTF-8.
#include <climits>
#include <cstring>

#include "plat/codepage.h"
#include "plat/errors.h"
#include "plat/text.h"

namespace {

// Code points of the bytes 0x80-0x9F. The five bytes Windows-1252 leaves undefined keep
// the C1 control of the same value, so every byte round-trips.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Result of pageOf. Each known value selects its own flag check and converter in the two public
// functions, and Unknown makes both of them fail with ERROR_INVALID_PARAMETER.
enum class Page { Cp1252, Utf8, Unknown };

Page pageOf(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP:
    case CP_WINDOWS_1252:
      return Page::Cp1252;
    case CP_UTF8:
      return Page::Utf8;
    default:
      return Page::Unknown;
  }
}

// Collects output units: counts them all, stores them while there is room (cap 0 is a
// size query and stores nothing).
template <typename T>
struct Sink {
  // May be null when cap is 0, because put then never stores.
  T* buf;
  std::size_t cap;
  std::size_t len = 0;
  void put(T unit) {
    // The count keeps rising after the buffer is full, which is how finish detects an overflow:
    // with cap 2, three puts store two units and leave len at 3.
    if (len < cap) buf[len] = unit;
    ++len;
  }
};

// Treats both ranges as half-open, so buffers that merely touch do not overlap: 4 bytes at 100 and
// a range starting at 104 give 104 < 104, which is false.
bool rangesOverlap(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
  auto pa = reinterpret_cast<uintptr_t>(a);
  auto pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

// Fails the call with an error code; the conversions' failure result.
int fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Finishes a conversion: the count, or 0 with the right error when it overflowed the
// caller's buffer or an int.
template <typename T>
int finish(const Sink<T>& out) {
  // Comes first so that the cast below cannot overflow. It applies to size queries too.
  if (out.len > static_cast<std::size_t>(INT_MAX)) return fail(ERROR_INVALID_PARAMETER);
  // The units that fitted are already in the caller's buffer at this point and stay there,
  // although the call returns 0.
  if (out.cap != 0 && out.len > out.cap) return fail(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<int>(out.len);
}

// Decodes UTF-8. Returns false on the first ill-formed sequence when strict; otherwise
// each maximal ill-formed subpart becomes U+FFFD.
bool decodeUtf8(const unsigned char* s, std::size_t n, bool strict, Sink<WCHAR>& out) {
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.put(b);
      ++i;
      continue;
    }
    std::size_t need;
    // The second byte has a narrower range after four lead bytes. E0 and F0 need a higher minimum
    // to exclude overlong forms, ED a lower maximum to exclude surrogates, and F4 a lower maximum
    // to stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    uint32_t cp;
    // C0 and C1 are left out because they could only start overlong forms of ASCII. The chain
    // tests E0 and ED before the general E1 to EF case, which would otherwise take ED with the
    // full second-byte range.
    if (b >= 0xC2 && b <= 0xDF) { need = 2; cp = b & 0x1F; }
    else if (b == 0xE0) { need = 3; lo = 0xA0; cp = 0; }
    else if (b == 0xED) { need = 3; hi = 0x9F; cp = b & 0x0F; }
    else if (b >= 0xE1 && b <= 0xEF) { need = 3; cp = b & 0x0F; }
    else if (b == 0xF0) { need = 4; lo = 0x90; cp = 0; }
    else if (b >= 0xF1 && b <= 0xF3) { need = 4; cp = b & 0x07; }
    else if (b == 0xF4) { need = 4; hi = 0x8F; cp = 4; }
    else {
      // Reached by stray continuation bytes 80 to BF, by C0 and C1, and by F5 to FF. Each one is
      // replaced on its own.
      if (strict) return false;
      out.put(0xFFFD);
      ++i;
      continue;
    }
    // k counts the bytes accepted so far, lead byte included. The loop stops at the first byte out
    // of range or at the end of the input, so a truncated sequence also ends with k < need.
    std::size_t k = 1;
    for (; k < need && i + k < n; ++k) {
      unsigned char c = s[i + k];
      unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (k < need) {
      if (strict) return false;
      out.put(0xFFFD);
      // Skips only the accepted bytes, so the offending byte is decoded again as a possible start.
      // E2 82 41 stops with k = 2 and yields U+FFFD followed by 'A'.
      i += k;
      continue;
    }
    // Code points beyond the BMP take two units. For U+1F600 the remainder is 0xF600, whose top
    // ten bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.put(static_cast<WCHAR>(0xD800 + (cp >> 10)));
      out.put(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.put(static_cast<WCHAR>(cp));
    }
    i += need;
  }
  return true;
}

// Encodes UTF-16 as UTF-8. Returns false on the first unpaired surrogate when strict;
// otherwise it becomes U+FFFD.
bool encodeUtf8(const WCHAR* s, std::size_t n, bool strict, Sink<char>& out) {
  for (std::size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    // The bound on i + 1 keeps the look-ahead inside n. A high surrogate at the very end therefore
    // falls through to the unpaired case.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Reverses the split made in decodeUtf8: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      // The extra increment of i then consumes the low surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) return false;
      // The replacement goes through the three-byte branch below and comes out as EF BF BD.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.put(static_cast<char>(c));
    } else if (c < 0x800) {
      out.put(static_cast<char>(0xC0 | (c >> 6)));
      out.put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.put(static_cast<char>(0xE0 | (c >> 12)));
      out.put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // U+1F600 is written as F0 9F 98 80, six bits in each byte after the first.
      out.put(static_cast<char>(0xF0 | (c >> 18)));
      out.put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.put(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace

namespace plat {

// Outside 80 to 9F the byte value is already the code point, so only those 32 bytes need the
// table.
char16_t Cp1252ToUnicode(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? k1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

// Returns the byte, or -1 when the code page lacks the character. Units 80 to 9F are not taken as
// they stand but searched for in the table: U+0081 is found there and gives 0x81, while U+0080 is
// absent and gives -1. U+20AC gives 0x80.
int UnicodeToCp1252(char16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return unit;
  for (int i = 0; i < 32; ++i)
    if (k1252High[i] == unit) return 0x80 + i;
  return -1;
}

}  // namespace plat

// Returns the number of units written, or needed when cchWideChar is 0; 0 means failure with the
// last error set. Arguments are checked before the code page, and flags only once the page is
// known.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (!lpWideCharStr && cchWideChar != 0))
    return fail(ERROR_INVALID_PARAMETER);
  // With -1 the terminating NUL is part of the source, so it is converted and counted. With an
  // explicit length no NUL is added to the output.
  std::size_t srcLen = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
  std::size_t cap = static_cast<std::size_t>(cchWideChar);
  // Output is stored while the input is still being read, so shared memory would corrupt the
  // source. A size query stores nothing and skips the test.
  if (cap != 0 && rangesOverlap(lpMultiByteStr, srcLen, lpWideCharStr, cap * sizeof(WCHAR)))
    return fail(ERROR_INVALID_PARAMETER);

  Sink<WCHAR> out{lpWideCharStr, cap};
  const auto* src = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  switch (pageOf(CodePage)) {
    case Page::Cp1252:
      // MB_ERR_INVALID_CHARS is accepted but cannot fail here, since every byte has a mapping.
      if ((dwFlags & ~DWORD{MB_PRECOMPOSED | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS}) != 0)
        return fail(ERROR_INVALID_FLAGS);
      for (std::size_t i = 0; i < srcLen; ++i) out.put(plat::Cp1252ToUnicode(src[i]));
      return finish(out);
    case Page::Utf8:
      if ((dwFlags & ~DWORD{MB_ERR_INVALID_CHARS}) != 0) return fail(ERROR_INVALID_FLAGS);
      // In strict mode the units decoded before the bad sequence may already be in the caller's
      // buffer when the call fails.
      if (!decodeUtf8(src, srcLen, (dwFlags & MB_ERR_INVALID_CHARS) != 0, out))
        return fail(ERROR_NO_UNICODE_TRANSLATION);
      return finish(out);
    case Page::Unknown:
      break;
  }
  return fail(ERROR_INVALID_PARAMETER);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (!lpMultiByteStr && cbMultiByte != 0))
    return fail(ERROR_INVALID_PARAMETER);
  // As in the other direction, -1 includes the NUL in the conversion and in the count.
  std::size_t srcLen = cchWideChar == -1 ? kv_wcslen(lpWideCharStr) + 1 : static_cast<std::size_t>(cchWideChar);
  std::size_t cap = static_cast<std::size_t>(cbMultiByte);
  if (cap != 0 && rangesOverlap(lpWideCharStr, srcLen * sizeof(WCHAR), lpMultiByteStr, cap))
    return fail(ERROR_INVALID_PARAMETER);

  Sink<char> out{lpMultiByteStr, cap};
  switch (pageOf(CodePage)) {
    case Page::Cp1252: {
      constexpr DWORD kAllowed =
          WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
      if ((dwFlags & ~kAllowed) != 0) return fail(ERROR_INVALID_FLAGS);
      // Only the first byte of the caller's default string is used.
      char defaultChar = lpDefaultChar ? *lpDefaultChar : '?';
      bool usedDefault = false;
      for (std::size_t i = 0; i < srcLen; ++i) {
        // Units are looked up one at a time, so a surrogate pair produces two default characters.
        int b = plat::UnicodeToCp1252(lpWideCharStr[i]);
        if (b < 0) {
          usedDefault = true;
          out.put(defaultChar);
        } else {
          out.put(static_cast<char>(b));
        }
      }
      // Stored before finish runs, so the caller gets the answer for a size query and also when
      // the buffer turns out too small.
      if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
      return finish(out);
    }
    case Page::Utf8:
      if ((dwFlags & ~DWORD{WC_ERR_INVALID_CHARS}) != 0) return fail(ERROR_INVALID_FLAGS);
      // UTF-8 has no use for a default character, so passing either pointer is an error even if no
      // replacement would occur.
      if (lpDefaultChar || lpUsedDefaultChar) return fail(ERROR_INVALID_PARAMETER);
      if (!encodeUtf8(lpWideCharStr, srcLen, (dwFlags & WC_ERR_INVALID_CHARS) != 0, out))
        return fail(ERROR_NO_UNICODE_TRANSLATION);
      return finish(out);
    case Page::Unknown:
      break;
  }
  return fail(ERROR_INVALID_PARAMETER);
}
