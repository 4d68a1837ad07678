// Time conversions and date/time text.
//
// FILETIME counts 100-nanosecond intervals since 1601-01-01 00:00 UTC. The device's local
// time is UTC less the device setting "TimeZoneBiasMinutes" (minutes, the platform's bias
// convention: UTC = local time + bias, so UTC+2 is -120; default 0, i.e. local time is
// UTC; values outside -1440..1440 or not a number count as 0). There is no daylight
// saving time.
//
// Date and time text uses the device's one locale, English (United States). Accepted
// locales: LOCALE_NEUTRAL, LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT, 0x0409; any other
// fails with ERROR_INVALID_PARAMETER.
#pragma once

#include "plat/nls.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN

// Converts a calendar time to a FILETIME. Fails with ERROR_INVALID_PARAMETER when a field
// is out of range (year 1601..30827, a real day of the month, hour < 24, minute and second
// < 60, milliseconds < 1000) or an argument is NULL. wDayOfWeek is ignored.
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
// Converts a FILETIME to a calendar time with its day of the week (0 = Sunday). Fails with
// ERROR_INVALID_PARAMETER for values of 2^63 and above or a NULL argument.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
// UTC <-> device local time (see above). Fail with ERROR_INVALID_PARAMETER for NULL
// arguments or when the result would leave 0..2^63-1.
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);
// -1, 0 or 1 as the first time is earlier, equal or later.
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);

#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002
#define DATE_USE_ALT_CALENDAR 0x00000004
#define DATE_YEARMONTH 0x00000008
#define DATE_LTRREADING 0x00000010
#define DATE_RTLREADING 0x00000020

#define TIME_NOMINUTESORSECONDS 0x00000001
#define TIME_NOSECONDS 0x00000002
#define TIME_NOTIMEMARKER 0x00000004
#define TIME_FORCE24HOURFORMAT 0x00000008

// Formats a date. lpDate NULL means the current local time (GetLocalTime); otherwise its
// year, month and day are checked (ERROR_INVALID_PARAMETER) and the day of the week is
// worked out from them. lpFormat NULL takes the locale's picture chosen by the flags:
// DATE_SHORTDATE (the default) "M/d/yyyy", DATE_LONGDATE "dddd, MMMM dd, yyyy",
// DATE_YEARMONTH "MMMM yyyy" (more than one of them: ERROR_INVALID_FLAGS). With a picture
// of the caller's own, those three flags and LOCALE_NOUSEROVERRIDE fail with
// ERROR_INVALID_FLAGS.
// Picture elements: d (day), dd (two digits), ddd ("Mon"), dddd ("Monday"), M, MM, MMM
// ("Jan"), MMMM ("January"), y (year % 100 without a leading zero), yy (two digits), yyy or
// more (the whole year), g/gg ("A.D."); text in single quotes is copied ('' is one quote);
// every other character is copied as it is.
// cchDate 0 returns the length needed (with the NUL); otherwise the text and its NUL are
// written and their length returned, or 0 with ERROR_INSUFFICIENT_BUFFER when it does not
// fit. lpDateStr NULL with cchDate > 0, or cchDate < 0: ERROR_INVALID_PARAMETER.
int GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat,
                   LPWSTR lpDateStr, int cchDate);

// Formats a time: as GetDateFormatW, with the locale's picture "h:mm:ss tt". lpTime NULL
// means the current local time; otherwise hour, minute, second and milliseconds are
// checked. Picture elements: h, hh (12-hour clock), H, HH (24-hour), m, mm, s, ss, t ("A"
// or "P"), tt ("AM" or "PM"); quoted text as for dates. Flags apply to both the locale's
// picture and the caller's: TIME_NOMINUTESORSECONDS and TIME_NOSECONDS drop those
// elements, TIME_NOTIMEMARKER drops the marker (each with the separator text before it,
// or after it when it comes first), TIME_FORCE24HOURFORMAT prints h and hh as H and HH.
// LOCALE_NOUSEROVERRIDE with a picture of the caller's own: ERROR_INVALID_FLAGS.
int GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat,
                   LPWSTR lpTimeStr, int cchTime);

namespace plat {

// The device's time-zone bias in minutes (UTC = local + bias), from "TimeZoneBiasMinutes".
LONG TimeZoneBiasMinutes();

}  // namespace plat

KV_EXPORTS_END
