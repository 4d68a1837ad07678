// Printf-style formatting into UTF-16 buffers, with the original platform's rules.
//
// Conversions: %d %i %u %x %X %o %c %C %s %S %p %e %E %f %F %g %G and %%.
//  - In these wide functions %s and %c take WCHAR text and a WCHAR; %S and %C take 8-bit
//    text and an 8-bit character, read as Windows-1252 (CP_ACP). %hs/%hc are always 8-bit,
//    %ls/%lc/%ws/%wc always WCHAR. A NULL string prints "(null)".
//  - Flags - + space 0 #; width and precision as digits or '*' (a negative '*' width means
//    '-' and its magnitude, a negative '*' precision means none). The 0 flag also pads
//    strings and characters. # gives 0x/0X for non-zero hex and a leading 0 for octal.
//  - Length modifiers follow the original platform, where long is 32 bits: none, l, I32
//    read 32-bit values; h reads a short, hh a char; ll, I64, L read 64-bit values; I, z,
//    t, j read pointer-sized values. L with a floating conversion still reads a double.
//  - %p prints the pointer as 16 upper-case hex digits.
//  - %e prints at least three exponent digits ("1.500000e+003"), as the original did;
//    infinities and NaNs print as "inf" and "nan".
//  - A conversion character that is not known is written out with its whole
//    conversion ("%5y" stays "%5y") and reads no argument.
//  - %n is refused: the call writes an empty string (when it may write at all), sets
//    ERROR_INVALID_PARAMETER and returns -1. A NULL buffer (where one is needed) or format
//    does the same.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include "plat/types.h"

KV_EXPORTS_BEGIN

// Formats into lpOut, which must hold 1024 units: at most 1023 units are written, always
// followed by a NUL (longer output is cut there). No floating point: %e %f %g and their
// upper-case forms are written out literally and read no argument. Returns the number of
// units written, not counting the NUL; -1 on the failures above.
int wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...);
int wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist);

// The original platform's swprintf: no size; the caller's buffer must hold the whole
// output and its NUL. Returns the number of units written, not counting the NUL.
int swprintf(char16_t* buffer, const char16_t* format, ...);
int vswprintf(char16_t* buffer, const char16_t* format, va_list args);

// The bounded form of the C standard: writes at most count units including a NUL (when
// count > 0 the result is always NUL-terminated). Returns the full length, or -1 when
// the output and its NUL did not fit (the buffer then holds the cut text).
int swprintf(char16_t* buffer, std::size_t count, const char16_t* format, ...);
int vswprintf(char16_t* buffer, std::size_t count, const char16_t* format, va_list args);

// Writes at most count units. When the output is shorter than count it is followed by a
// NUL and its length is returned; when it is exactly count units long they are written
// without a NUL and count is returned; when it is longer, count units are written without
// a NUL and -1 is returned. buffer NULL with count 0 returns the length the output needs.
int _snwprintf(char16_t* buffer, std::size_t count, const char16_t* format, ...);
int _vsnwprintf(char16_t* buffer, std::size_t count, const char16_t* format, va_list args);

// The number of units the output needs, not counting the NUL (-1 on the failures above).
int _scwprintf(const char16_t* format, ...);
int _vscwprintf(const char16_t* format, va_list args);

// 8-bit formatting is the C library's own snprintf (glibc rules: long is 64 bits, %s is
// 8-bit text).
__attribute__((format(printf, 3, 4))) inline int kv_snprintf(char* buffer, std::size_t count,
                                                             const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buffer, count, format, ap);
  va_end(ap);
  return n;
}

namespace plat {

// The platform's wide formatting into a string of any length (empty on the failures
// above).
std::u16string FormatW(const char16_t* format, ...);
std::u16string VFormatW(const char16_t* format, va_list args);

}  // namespace plat

KV_EXPORTS_END
