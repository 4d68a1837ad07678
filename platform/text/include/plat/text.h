// Text services of the platform: string routines on UTF-16 text (WCHAR = char16_t), case
// mapping and character classes, number <-> text conversions. Including this header also
// brings the code-page conversions (plat/codepage.h) and the printf-style formatting
// (plat/wformat.h).
//
// The C library declares wcslen, wcschr, towupper, ... for wchar_t (4 bytes here). The
// routines below are C++ overloads of the same names taking char16_t text, declared in the
// global namespace beside the C library's; a call with WCHAR text picks them. A call whose
// character argument is a plain int (for example towupper(c + 1)) is ambiguous between the
// two and does not compile: pass a WCHAR.
//
// Case mapping and case-insensitive comparison use one table for the whole platform: the
// letters of ASCII, of Latin-1 (U+00C0..U+00DE <-> U+00E0..U+00FE, less the multiplication
// and division signs) and the other letters of Windows-1252 (S/s, Z/z with caron, OE/oe
// ligature, Y with diaeresis U+0178 <-> U+00FF). Every other code unit maps to itself.
// Comparisons are ordinal over UTF-16 code units (after folding to lower case for the
// case-insensitive ones); there is no linguistic sort order.
//
// The lstr* routines accept NULL the way the original platform's did (see each one); the
// wcs* routines follow the C library and take valid strings only.
#pragma once

#include <cstddef>

#include "plat/codepage.h"
#include "plat/types.h"
#include "plat/wformat.h"

KV_EXPORTS_BEGIN

// ---- lstr*: the platform's string routines --------------------------------------------

// Length in code units, not counting the NUL. NULL gives 0.
int lstrlenW(LPCWSTR lpString);
// Copies lpString2 (with its NUL) into lpString1 and returns lpString1; NULL for either
// argument copies nothing and returns NULL.
LPWSTR lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2);
// Copies at most iMaxLength - 1 code units and always ends the copy with a NUL (when
// iMaxLength > 0). Returns lpString1; NULL arguments return NULL; iMaxLength <= 0 writes
// nothing and returns lpString1.
LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
// Appends lpString2 to lpString1 and returns lpString1; NULL for either returns NULL.
LPWSTR lstrcatW(LPWSTR lpString1, LPCWSTR lpString2);
// Ordinal comparison: -1, 0 or 1. NULL sorts before every string (two NULLs are equal).
int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
// As lstrcmpW after folding both strings to lower case with the platform's case table.
int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);

// ---- Case mapping -----------------------------------------------------------------------

// Upper case of one code unit with the platform's case table (see the top of this file).
WCHAR KvToUpper(WCHAR c);
WCHAR KvToLower(WCHAR c);

// Converts a NUL-terminated string in place and returns it. When the high 16 bits of the
// pointer value are zero, the low 16 bits are one character instead: its converted value
// is returned the same way (as the pointer's low word). NULL returns NULL.
LPWSTR CharUpperW(LPWSTR lpsz);
LPWSTR CharLowerW(LPWSTR lpsz);
// Converts cchLength code units in place (NULs included) and returns how many it processed
// (0 for NULL).
DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength);
DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength);

// ---- C library routines on char16_t text ------------------------------------------------

// Named form of wcslen for code that prefers not to rely on the overload.
std::size_t kv_wcslen(const char16_t* s);

std::size_t wcslen(const char16_t* s);
std::size_t wcsnlen(const char16_t* s, std::size_t maxlen);
char16_t* wcscpy(char16_t* dst, const char16_t* src);
// Copies at most n units; pads with NULs up to n; no NUL is written when src has n or more.
char16_t* wcsncpy(char16_t* dst, const char16_t* src, std::size_t n);
char16_t* wcscat(char16_t* dst, const char16_t* src);
// Appends at most n units of src and always a NUL.
char16_t* wcsncat(char16_t* dst, const char16_t* src, std::size_t n);
// Ordinal comparisons: negative, 0 or positive.
int wcscmp(const char16_t* a, const char16_t* b);
int wcsncmp(const char16_t* a, const char16_t* b, std::size_t n);
// Case-insensitive comparisons (both sides folded to lower case).
int _wcsicmp(const char16_t* a, const char16_t* b);
int _wcsnicmp(const char16_t* a, const char16_t* b, std::size_t n);
// Searches; c == 0 finds the terminating NUL.
char16_t* wcschr(char16_t* s, char16_t c);
const char16_t* wcschr(const char16_t* s, char16_t c);
char16_t* wcsrchr(char16_t* s, char16_t c);
const char16_t* wcsrchr(const char16_t* s, char16_t c);
char16_t* wcsstr(char16_t* haystack, const char16_t* needle);
const char16_t* wcsstr(const char16_t* haystack, const char16_t* needle);
char16_t* wcspbrk(char16_t* s, const char16_t* accept);
const char16_t* wcspbrk(const char16_t* s, const char16_t* accept);
std::size_t wcsspn(const char16_t* s, const char16_t* accept);
std::size_t wcscspn(const char16_t* s, const char16_t* reject);
// In-place case conversion; returns s.
char16_t* _wcsupr(char16_t* s);
char16_t* _wcslwr(char16_t* s);
// A malloc'ed copy (free with free()); NULL when out of memory or s is NULL.
char16_t* _wcsdup(const char16_t* s);

char16_t towupper(char16_t c);
char16_t towlower(char16_t c);
// Character classes over the platform's table: digits are '0'-'9' only; letters are those
// of the case table plus the Latin-1 ordinal and micro signs; spaces are the Unicode
// white-space characters.
int iswdigit(char16_t c);
int iswxdigit(char16_t c);
int iswspace(char16_t c);
int iswalpha(char16_t c);
int iswalnum(char16_t c);
int iswupper(char16_t c);
int iswlower(char16_t c);
int iswpunct(char16_t c);
int iswcntrl(char16_t c);
int iswprint(char16_t c);

// ---- Numbers --------------------------------------------------------------------------

// Text to number with the C library's rules (leading white space, optional sign, base 0
// detects "0x" and "0"; *endptr gets the first unused character, or s when nothing was
// read) on the platform's 32-bit long: results saturate at the 32-bit limits with errno
// ERANGE. wcstoul negates a leading '-' in unsigned arithmetic, as C does.
ULONG wcstoul(const char16_t* s, char16_t** endptr, int base);
LONG wcstol(const char16_t* s, char16_t** endptr, int base);
ULONGLONG _wcstoui64(const char16_t* s, char16_t** endptr, int base);
LONGLONG _wcstoi64(const char16_t* s, char16_t** endptr, int base);
// Decimal text to number (no base prefix), saturating; 0 when nothing is read or s is NULL.
int _wtoi(const char16_t* s);
LONG _wtol(const char16_t* s);
LONGLONG _wtoi64(const char16_t* s);

// Number to text in radix 2..36 (digits above 9 in lower case) into buf, which must hold
// the result (33 units for 32-bit values, 65 for 64-bit). Only radix 10 prints a sign;
// other radixes print the value's two's-complement bits. A radix out of range writes an
// empty string. Returns buf (NULL when buf is NULL).
char16_t* _itow(int value, char16_t* buf, int radix);
char16_t* _ltow(LONG value, char16_t* buf, int radix);
char16_t* _ultow(ULONG value, char16_t* buf, int radix);
char16_t* _i64tow(LONGLONG value, char16_t* buf, int radix);
char16_t* _ui64tow(ULONGLONG value, char16_t* buf, int radix);

KV_EXPORTS_END
