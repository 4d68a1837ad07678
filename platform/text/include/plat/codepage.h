// Code-page conversions between 8-bit text and UTF-16.
//
// CP_ACP is one fixed code page on every device: Windows-1252 (ASCII, the Latin-1
// supplement, and the typographic characters at 0x80-0x9F; the five bytes that code page
// leaves undefined, 0x81 0x8D 0x8F 0x90 0x9D, map to U+0081 U+008D U+008F U+0090 U+009D and
// back). CP_OEMCP, CP_THREAD_ACP and 1252 name the same code page. CP_UTF8 is UTF-8.
//
// Argument rules (both directions):
//  - source NULL, source length 0 or below -1, output length below 0, output NULL with a
//    non-zero output length, or source and output overlapping: ERROR_INVALID_PARAMETER;
//  - a code page other than the above: ERROR_INVALID_PARAMETER;
//  - flags the code page does not take: ERROR_INVALID_FLAGS;
//  - source length -1: the source is NUL-terminated and the NUL is converted and counted;
//  - output length 0: nothing is written and the length needed is returned;
//  - output too small: 0 with ERROR_INSUFFICIENT_BUFFER (the output then holds an
//    unspecified prefix).
// On success the result is the number of units written, on failure 0.
#pragma once

#include "plat/types.h"

KV_EXPORTS_BEGIN

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_WINDOWS_1252 1252
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_COMPOSITECHECK 0x00000200
#define WC_NO_BEST_FIT_CHARS 0x00000400

// 8-bit text to UTF-16.
// Windows-1252 takes MB_PRECOMPOSED, MB_USEGLYPHCHARS and MB_ERR_INVALID_CHARS (every byte
// has a mapping, so none of them changes the result); MB_COMPOSITE is not supported and,
// like MB_PRECOMPOSED together with MB_COMPOSITE, fails with ERROR_INVALID_FLAGS.
// UTF-8 takes 0 or MB_ERR_INVALID_CHARS. An ill-formed sequence (stray continuation byte,
// truncated sequence, overlong form, encoded surrogate, value above U+10FFFF) becomes one
// U+FFFD per maximal ill-formed subpart, or with MB_ERR_INVALID_CHARS fails the call with
// ERROR_NO_UNICODE_TRANSLATION.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);

// UTF-16 to 8-bit text.
// Windows-1252 takes WC_COMPOSITECHECK, WC_DISCARDNS, WC_SEPCHARS, WC_DEFAULTCHAR and
// WC_NO_BEST_FIT_CHARS. There is no best-fit mapping: each code unit without an exact
// mapping (a surrogate pair is two units) becomes the default character, *lpDefaultChar
// or '?', and sets *lpUsedDefaultChar to TRUE (FALSE otherwise, when given).
// UTF-8 takes 0 or WC_ERR_INVALID_CHARS, and lpDefaultChar and lpUsedDefaultChar must both
// be NULL (else ERROR_INVALID_PARAMETER). An unpaired surrogate becomes U+FFFD (EF BF BD),
// or with WC_ERR_INVALID_CHARS fails the call with ERROR_NO_UNICODE_TRANSLATION.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);

namespace plat {

// The code point of one Windows-1252 byte.
char16_t Cp1252ToUnicode(unsigned char byte);
// The Windows-1252 byte of one code unit, or -1 when it has none.
int UnicodeToCp1252(char16_t unit);

}  // namespace plat

KV_EXPORTS_END
