// The platform's printf-style formatting into UTF-16 (rules in plat/wformat.h).
#include "plat/wformat.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "plat/codepage.h"
#include "plat/errors.h"
#include "plat/text.h"

namespace {

// Collects output units: counts them all, stores the first cap of them.
struct Out {
  // May be null when cap is 0, which turns a formatting run into a pure measurement.
  char16_t* buf;
  std::size_t cap;
  std::size_t len = 0;
  void put(char16_t c) {
    // Units beyond cap are dropped but still counted, so after a run len is the length of the full
    // text. Callers detect truncation by comparing len with their room.
    if (len < cap) buf[len] = c;
    ++len;
  }
  void repeat(char16_t c, long n) {
    for (; n > 0; --n) put(c);
  }
  void ascii(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put(static_cast<unsigned char>(s[i]));
  }
};

enum class IntSize { Int32, Char, Short, Int64, Pointer };
// Native leaves the choice to the conversion letter: UTF-16 for %s and %c, code page 1252 bytes
// for %S and %C. Narrow and Wide override the letter.
enum class TextSize { Native, Narrow, Wide };

// One parsed conversion.
struct Conversion {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  long width = 0;
  long prec = -1;  // -1: none
  IntSize size = IntSize::Int32;
  TextSize text = TextSize::Native;
};

enum class Status { Ok, Refused };

// Reads a decimal count, saturating well below overflow.
long readCount(const char16_t*& p) {
  long n = 0;
  // Once n has reached 100000000, further digits are consumed but ignored, so p still ends up
  // behind the number: "1234567890" gives 123456789.
  for (; *p >= u'0' && *p <= u'9'; ++p) n = n < 100000000 ? n * 10 + (*p - u'0') : n;
  return n;
}

// Pads a text or character body to the width. bodyLength must equal the number of units emitBody
// writes. A body wider than the field gives a negative fill, which repeat treats as nothing to do.
void padded(Out& out, const Conversion& s, long bodyLength, auto emitBody) {
  long fill = s.width - bodyLength;
  if (!s.left) out.repeat(s.zero ? u'0' : u' ', fill);
  emitBody();
  if (s.left) out.repeat(u' ', fill);
}

// An integer conversion: sign or prefix, precision zeros, digits, and width padding.
void emitInteger(Out& out, const Conversion& s, bool negative, uint64_t magnitude, unsigned base,
                 bool upper, bool isSigned, char conv) {
  char digits[64];
  int n = 0;
  // Precision 0 with value 0 yields no digits at all. Otherwise the digits are stored lowest first
  // and written out backwards at the end.
  if (!(s.prec == 0 && magnitude == 0)) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      digits[n++] = set[magnitude % base];
      magnitude /= base;
    } while (magnitude);
  }
  long zeros = s.prec > n ? s.prec - n : 0;
  // The # flag for octal guarantees one leading zero: 8 becomes "010". A plain 0 already has it
  // and stays "0", while 0 with precision 0 has no digits and gets its "0" here.
  if (conv == 'o' && s.alt && zeros == 0 && (n == 0 || digits[n - 1] != '0')) zeros = 1;
  char prefix[2];
  int prefixLen = 0;
  if (negative) prefix[prefixLen++] = '-';
  else if (isSigned && s.plus) prefix[prefixLen++] = '+';
  else if (isSigned && s.space) prefix[prefixLen++] = ' ';
  // Zero gets no 0x prefix. The hex conversions are unsigned, so the prefix never has to share the
  // array with a sign.
  if (s.alt && (conv == 'x' || conv == 'X') && n > 0 && !(n == 1 && digits[0] == '0')) {
    prefix[0] = '0';
    prefix[1] = conv;
    prefixLen = 2;
  }
  long body = prefixLen + zeros + n;
  long fill = s.width > body ? s.width - body : 0;
  // A precision or left alignment switches the zero flag off. "%08.3d" with -5 gives four spaces
  // and "-005", while "%#010x" with 255 puts the zeros after the prefix: "0x000000ff".
  bool zeroPad = s.zero && !s.left && s.prec < 0;
  if (!s.left && !zeroPad) out.repeat(u' ', fill);
  out.ascii(prefix, static_cast<std::size_t>(prefixLen));
  if (zeroPad) out.repeat(u'0', fill);
  out.repeat(u'0', zeros);
  while (n) out.put(static_cast<unsigned char>(digits[--n]));
  if (s.left) out.repeat(u' ', fill);
}

// A floating conversion through the C library, with the original's three-digit exponent.
void emitFloat(Out& out, const Conversion& s, double value, char conv) {
  char fmt[16];
  int k = 0;
  // Rebuilds a narrow format of at most seven characters and a NUL. Width, left alignment and zero
  // padding are left out because the exponent change below alters the length, so padding has to
  // come after it.
  fmt[k++] = '%';
  if (s.plus) fmt[k++] = '+';
  if (s.space) fmt[k++] = ' ';
  if (s.alt) fmt[k++] = '#';
  fmt[k++] = '.';
  fmt[k++] = '*';
  fmt[k++] = conv;
  fmt[k] = 0;
  int prec = s.prec < 0 ? 6 : static_cast<int>(s.prec);
  // The first call only measures; the second writes into a string of exactly that size.
  int n = std::snprintf(nullptr, 0, fmt, prec, value);
  std::string text(static_cast<std::size_t>(n < 0 ? 0 : n), '\0');
  std::snprintf(text.data(), text.size() + 1, fmt, prec, value);
  if (std::isfinite(value)) {
    std::size_t e = text.find_first_of("eE");
    if (e != std::string::npos && e + 2 <= text.size()) {
      // e + 2 skips the letter and the exponent's sign. "1.5e+05" has two exponent digits and
      // becomes "1.5e+005"; three digits stay as they are.
      std::size_t expDigits = text.size() - (e + 2);
      if (expDigits < 3) text.insert(e + 2, 3 - expDigits, '0');
    }
  }
  long fill = s.width - static_cast<long>(text.size());
  // Zeros go behind the sign: "%08.2f" with -3.14159 turns "-3.14" into "-0003.14". Infinity and
  // NaN are padded with spaces instead.
  if (s.zero && !s.left && std::isfinite(value) && fill > 0) {
    std::size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) ? 1 : 0;
    text.insert(at, static_cast<std::size_t>(fill), '0');
    fill = 0;
  }
  if (!s.left) out.repeat(u' ', fill);
  out.ascii(text.data(), text.size());
  if (s.left) out.repeat(u' ', fill);
}

int64_t readSigned(va_list& ap, IntSize size) {
  switch (size) {
    case IntSize::Char: return static_cast<signed char>(va_arg(ap, int));
    // Small types travel through the variable arguments as int and are narrowed here, so %hd with
    // 65535 prints -1.
    case IntSize::Short: return static_cast<short>(va_arg(ap, int));
    case IntSize::Int64: return va_arg(ap, long long);
    case IntSize::Pointer: return va_arg(ap, intptr_t);
    case IntSize::Int32: break;
  }
  return va_arg(ap, int);
}

uint64_t readUnsigned(va_list& ap, IntSize size) {
  switch (size) {
    case IntSize::Char: return static_cast<unsigned char>(va_arg(ap, int));
    case IntSize::Short: return static_cast<unsigned short>(va_arg(ap, int));
    case IntSize::Int64: return va_arg(ap, unsigned long long);
    case IntSize::Pointer: return va_arg(ap, uintptr_t);
    case IntSize::Int32: break;
  }
  return va_arg(ap, unsigned int);
}

// Parses flags, width, precision and length of the conversion at p (just past '%').
Conversion parseConversion(const char16_t*& p, va_list& ap) {
  // Consumes arguments for '*' in the order width, precision, and thus before the value itself is
  // read. On return p is at the conversion letter, or at the NUL if the format ended early.
  Conversion s;
  for (;; ++p) {
    if (*p == u'-') s.left = true;
    else if (*p == u'+') s.plus = true;
    else if (*p == u' ') s.space = true;
    else if (*p == u'0') s.zero = true;
    else if (*p == u'#') s.alt = true;
    else break;
  }
  if (*p == u'*') {
    ++p;
    int w = va_arg(ap, int);
    if (w < 0) {
      s.left = true;
      // A negative width means left alignment. INT_MIN has no positive counterpart in int, so it
      // is replaced by INT_MAX.
      s.width = w == INT_MIN ? INT_MAX : -w;
    } else {
      s.width = w;
    }
  } else {
    s.width = readCount(p);
  }
  if (*p == u'.') {
    ++p;
    if (*p == u'*') {
      ++p;
      int pr = va_arg(ap, int);
      // A negative precision argument counts as no precision given.
      s.prec = pr < 0 ? -1 : pr;
    } else {
      s.prec = readCount(p);
    }
  }
  if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
    s.size = IntSize::Int64;
    p += 3;
  } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
    p += 3;
  } else if (p[0] == u'l' && p[1] == u'l') {
    s.size = IntSize::Int64;
    p += 2;
  } else if (p[0] == u'h' && p[1] == u'h') {
    s.size = IntSize::Char;
    p += 2;
  } else {
    switch (*p) {
      case u'h': s.size = IntSize::Short; s.text = TextSize::Narrow; ++p; break;
      // Affects text only: long has 32 bits on this platform, so %ld still reads an int-sized
      // value.
      case u'l': s.text = TextSize::Wide; ++p; break;
      case u'w': s.text = TextSize::Wide; ++p; break;
      case u'L': s.size = IntSize::Int64; ++p; break;
      case u'I': case u'z': case u't': case u'j': s.size = IntSize::Pointer; ++p; break;
      default: break;
    }
  }
  return s;
}

// Formats fmt with the arguments into out. allowFloat false writes floating conversions
// out literally.
Status formatCore(Out& out, const char16_t* fmt, va_list args, bool allowFloat) {
  va_list ap;
  // Works on a copy, so the caller can run the same arguments again, as VFormatW does. The local
  // list can also be passed by reference where va_list is an array type.
  va_copy(ap, args);
  Status status = Status::Ok;
  const char16_t* p = fmt;
  while (*p) {
    if (*p != u'%') {
      out.put(*p++);
      continue;
    }
    const char16_t* start = p++;
    if (*p == u'%') {
      out.put(u'%');
      ++p;
      continue;
    }
    Conversion s = parseConversion(p, ap);
    char16_t conv = *p;
    // The format ended inside a conversion. Its characters are written as they stand, so "abc%5"
    // comes out unchanged, and p is not moved past the NUL.
    if (conv == 0) {
      for (const char16_t* q = start; q < p; ++q) out.put(*q);
      break;
    }
    ++p;
    switch (conv) {
      case u'd':
      case u'i': {
        int64_t v = readSigned(ap, s.size);
        // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose
        // magnitude does not fit int64_t.
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        emitInteger(out, s, v < 0, mag, 10, false, true, 'd');
        break;
      }
      case u'u':
        emitInteger(out, s, false, readUnsigned(ap, s.size), 10, false, false, 'u');
        break;
      case u'x':
      case u'X':
        emitInteger(out, s, false, readUnsigned(ap, s.size), 16, conv == u'X', false, static_cast<char>(conv));
        break;
      case u'o':
        emitInteger(out, s, false, readUnsigned(ap, s.size), 8, false, false, 'o');
        break;
      case u'p': {
        // Keeps only alignment and width. The precision forces full-width uppercase digits without
        // a prefix: with 64-bit pointers 0x1A2B prints as 0000000000001A2B.
        Conversion ps;
        ps.left = s.left;
        ps.width = s.width;
        ps.prec = 2 * sizeof(void*);
        emitInteger(out, ps, false, reinterpret_cast<uintptr_t>(va_arg(ap, void*)), 16, true, false, 'X');
        break;
      }
      case u'c':
      case u'C': {
        bool narrow = s.text == TextSize::Narrow || (conv == u'C' && s.text != TextSize::Wide);
        int v = va_arg(ap, int);
        char16_t c = narrow ? plat::Cp1252ToUnicode(static_cast<unsigned char>(v)) : static_cast<char16_t>(v);
        padded(out, s, 1, [&] { out.put(c); });
        break;
      }
      case u's':
      case u'S': {
        bool narrow = s.text == TextSize::Narrow || (conv == u'S' && s.text != TextSize::Wide);
        // The precision also bounds the search for the NUL, so a text without one can be printed
        // if the precision does not exceed its length.
        std::size_t limit = s.prec < 0 ? SIZE_MAX : static_cast<std::size_t>(s.prec);
        if (narrow) {
          const char* str = va_arg(ap, const char*);
          if (!str) str = "(null)";
          std::size_t n = strnlen(str, limit);
          padded(out, s, static_cast<long>(n), [&] {
            for (std::size_t i = 0; i < n; ++i) out.put(plat::Cp1252ToUnicode(static_cast<unsigned char>(str[i])));
          });
        } else {
          const char16_t* str = va_arg(ap, const char16_t*);
          if (!str) str = u"(null)";
          std::size_t n = wcsnlen(str, limit);
          padded(out, s, static_cast<long>(n), [&] {
            for (std::size_t i = 0; i < n; ++i) out.put(str[i]);
          });
        }
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
        if (allowFloat) {
          emitFloat(out, s, va_arg(ap, double), static_cast<char>(conv));
        } else {
          for (const char16_t* q = start; q < p; ++q) out.put(*q);
        }
        break;
      case u'n':
        // %n would store through a pointer argument. It ends the whole run, and the public
        // functions then report failure or return an empty string.
        status = Status::Refused;
        break;
      default:
        for (const char16_t* q = start; q < p; ++q) out.put(*q);
        break;
    }
    if (status == Status::Refused) break;
  }
  va_end(ap);
  return status;
}

int refuse(char16_t* buffer, std::size_t room) {
  // Leaves an empty string when there is room for one, so text written before the refusal does not
  // remain visible.
  if (buffer && room > 0) buffer[0] = 0;
  SetLastError(ERROR_INVALID_PARAMETER);
  return -1;
}

int clampLength(std::size_t n) { return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

// The wsprintfW limit: 1024 units, the NUL included.
constexpr std::size_t kWsprintfUnits = 1024;

}  // namespace

int wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist) {
  if (!lpOut || !lpFmt) return refuse(lpOut, 1);
  // One unit of the limit is held back for the NUL. Longer text is cut, and the result is the
  // number of units stored, not the full length.
  Out out{lpOut, kWsprintfUnits - 1};
  if (formatCore(out, lpFmt, arglist, false) == Status::Refused) return refuse(lpOut, 1);
  std::size_t n = out.len < out.cap ? out.len : out.cap;
  lpOut[n] = 0;
  return static_cast<int>(n);
}

int wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...) {
  va_list ap;
  va_start(ap, lpFmt);
  int n = wvsprintfW(lpOut, lpFmt, ap);
  va_end(ap);
  return n;
}

int vswprintf(char16_t* buffer, const char16_t* format, va_list args) {
  if (!buffer || !format) return refuse(buffer, 1);
  // This overload receives no size, so every unit is stored. The caller must provide room for the
  // complete text and its NUL.
  Out out{buffer, SIZE_MAX};
  if (formatCore(out, format, args, true) == Status::Refused) return refuse(buffer, 1);
  buffer[out.len] = 0;
  return clampLength(out.len);
}

int swprintf(char16_t* buffer, const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vswprintf(buffer, format, ap);
  va_end(ap);
  return n;
}

int vswprintf(char16_t* buffer, std::size_t count, const char16_t* format, va_list args) {
  if (!format || (!buffer && count != 0)) return refuse(buffer, count);
  Out out{buffer, count};
  if (formatCore(out, format, args, true) == Status::Refused) return refuse(buffer, count);
  // Text and NUL must both fit. With count 5, "hell" returns 4, but "hello" is cut to "hell" and
  // returns -1.
  if (out.len < count) {
    buffer[out.len] = 0;
    return clampLength(out.len);
  }
  if (count > 0) buffer[count - 1] = 0;
  return -1;
}

int swprintf(char16_t* buffer, std::size_t count, const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vswprintf(buffer, count, format, ap);
  va_end(ap);
  return n;
}

int _vsnwprintf(char16_t* buffer, std::size_t count, const char16_t* format, va_list args) {
  if (!format || (!buffer && count != 0)) return refuse(buffer, count);
  Out out{buffer, count};
  if (formatCore(out, format, args, true) == Status::Refused) return refuse(buffer, count);
  // A null buffer with count 0 asks for the length only.
  if (!buffer) return clampLength(out.len);
  if (out.len < count) {
    buffer[out.len] = 0;
    return clampLength(out.len);
  }
  // Unlike vswprintf, a text that exactly fills the buffer succeeds without a NUL: "hello" with
  // count 5 returns 5. Longer text returns -1, also without a NUL.
  return out.len == count ? clampLength(count) : -1;
}

int _snwprintf(char16_t* buffer, std::size_t count, const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = _vsnwprintf(buffer, count, format, ap);
  va_end(ap);
  return n;
}

int _vscwprintf(const char16_t* format, va_list args) {
  if (!format) return refuse(nullptr, 0);
  // With no room nothing is stored, and len gives the length without the NUL.
  Out out{nullptr, 0};
  if (formatCore(out, format, args, true) == Status::Refused) return refuse(nullptr, 0);
  return clampLength(out.len);
}

int _scwprintf(const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = _vscwprintf(format, ap);
  va_end(ap);
  return n;
}

namespace plat {

std::u16string VFormatW(const char16_t* format, va_list args) {
  if (!format) return {};
  // The first pass measures and the second fills a string of that size, so texts behind pointer
  // arguments must not change in between. A null or refused format gives an empty string.
  Out measure{nullptr, 0};
  if (formatCore(measure, format, args, true) == Status::Refused) return {};
  std::u16string text(measure.len, u'\0');
  Out out{text.data(), text.size()};
  formatCore(out, format, args, true);
  return text;
}

std::u16string FormatW(const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::u16string text = VFormatW(format, ap);
  va_end(ap);
  return text;
}

}  // namespace plat
