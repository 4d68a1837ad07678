// Number <-> text conversions on UTF-16 text with the platform's 32-bit long.
#include <cerrno>
#include <cstdint>
#include <limits>

#include "plat/text.h"

namespace {

int digitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

// What one parse read: the magnitude (saturated at 2^64-1), its sign, and whether the
// magnitude overflowed 64 bits.
struct Parsed {
  uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;
};

// Reads [space][sign][prefix]digits with the C library's rules. Sets *endptr (when given)
// to the first unused unit, or to s when no digit was read.
Parsed parseNumber(const char16_t* s, char16_t** endptr, int base) {
  Parsed r;
  const char16_t* p = s;
  if (base < 0 || base == 1 || base > 36) {
    errno = EINVAL;
    if (endptr) *endptr = const_cast<char16_t*>(s);
    return r;
  }
  while (iswspace(*p)) ++p;
  if (*p == u'+' || *p == u'-') r.negative = *p++ == u'-';
  bool hexPrefix = p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && digitValue(p[2]) < 16;
  if ((base == 0 || base == 16) && hexPrefix) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == u'0' ? 8 : 10;
  }
  const char16_t* digits = p;
  for (int d; (d = digitValue(*p)) < base; ++p) {
    if (__builtin_mul_overflow(r.magnitude, static_cast<uint64_t>(base), &r.magnitude) ||
        __builtin_add_overflow(r.magnitude, static_cast<uint64_t>(d), &r.magnitude)) {
      r.overflow = true;
      r.magnitude = std::numeric_limits<uint64_t>::max();
    }
  }
  if (p == digits) {
    r = Parsed{};
    p = s;
  }
  if (endptr) *endptr = const_cast<char16_t*>(p);
  return r;
}

// Saturates a parsed value to an unsigned type of the given maximum.
uint64_t toUnsigned(const Parsed& r, uint64_t max) {
  if (r.overflow || r.magnitude > max) {
    errno = ERANGE;
    return max;
  }
  return r.negative ? (0 - r.magnitude) & max : r.magnitude;
}

// Saturates a parsed value to a signed type with the given maximum.
int64_t toSigned(const Parsed& r, int64_t max) {
  uint64_t limit = static_cast<uint64_t>(max) + (r.negative ? 1 : 0);
  if (r.overflow || r.magnitude > limit) {
    errno = ERANGE;
    return r.negative ? -max - 1 : max;
  }
  if (r.negative) return r.magnitude == limit ? -max - 1 : -static_cast<int64_t>(r.magnitude);
  return static_cast<int64_t>(r.magnitude);
}

// Writes value in radix to buf, with a '-' when negative is set.
char16_t* formatNumber(uint64_t value, bool negative, char16_t* buf, int radix) {
  if (!buf) return nullptr;
  if (radix < 2 || radix > 36) {
    buf[0] = 0;
    return buf;
  }
  char16_t digits[65];
  int n = 0;
  do {
    int d = static_cast<int>(value % static_cast<uint64_t>(radix));
    digits[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + d - 10);
    value /= static_cast<uint64_t>(radix);
  } while (value);
  char16_t* out = buf;
  if (negative) *out++ = u'-';
  while (n) *out++ = digits[--n];
  *out = 0;
  return buf;
}

char16_t* formatSigned(int64_t value, uint64_t bitsIfUnsigned, char16_t* buf, int radix) {
  if (radix == 10 && value < 0) return formatNumber(0 - static_cast<uint64_t>(value), true, buf, radix);
  return formatNumber(bitsIfUnsigned, false, buf, radix);
}

}  // namespace

ULONG wcstoul(const char16_t* s, char16_t** endptr, int base) {
  return static_cast<ULONG>(toUnsigned(parseNumber(s, endptr, base), 0xFFFFFFFFu));
}

LONG wcstol(const char16_t* s, char16_t** endptr, int base) {
  return static_cast<LONG>(toSigned(parseNumber(s, endptr, base), std::numeric_limits<int32_t>::max()));
}

ULONGLONG _wcstoui64(const char16_t* s, char16_t** endptr, int base) {
  return toUnsigned(parseNumber(s, endptr, base), std::numeric_limits<uint64_t>::max());
}

LONGLONG _wcstoi64(const char16_t* s, char16_t** endptr, int base) {
  return toSigned(parseNumber(s, endptr, base), std::numeric_limits<int64_t>::max());
}

// NULL reads as no number (0), as the original's parameter check answered.
int _wtoi(const char16_t* s) { return s ? static_cast<int>(wcstol(s, nullptr, 10)) : 0; }
LONG _wtol(const char16_t* s) { return s ? wcstol(s, nullptr, 10) : 0; }
LONGLONG _wtoi64(const char16_t* s) { return s ? _wcstoi64(s, nullptr, 10) : 0; }

char16_t* _itow(int value, char16_t* buf, int radix) {
  return formatSigned(value, static_cast<uint32_t>(value), buf, radix);
}
char16_t* _ltow(LONG value, char16_t* buf, int radix) {
  return formatSigned(value, static_cast<uint32_t>(value), buf, radix);
}
char16_t* _ultow(ULONG value, char16_t* buf, int radix) { return formatNumber(value, false, buf, radix); }
char16_t* _i64tow(LONGLONG value, char16_t* buf, int radix) {
  return formatSigned(value, static_cast<uint64_t>(value), buf, radix);
}
char16_t* _ui64tow(ULONGLONG value, char16_t* buf, int radix) { return formatNumber(value, false, buf, radix); }
