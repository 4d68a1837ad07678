// FILETIME <-> SYSTEMTIME conversions, the device's time-zone bias, CompareFileTime.
#include <cstdlib>
#include <limits>
#include <string>

#include "calendar.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/timefmt.h"

namespace plat::cal {

// Days from 0000-03-01 (the start of the March-based proleptic calendar below) to 1601-01-01.
constexpr int64_t kMarch0000To1601 = 584694;

// Civil-from-days arithmetic on 400-year eras, shifted so that years start in March.
int64_t DaysFrom1601(int y, int m, int d) {
  // January and February count as part of the previous year, which puts the leap day at the end of
  // a year.
  int64_t yy = y - (m <= 2 ? 1 : 0);
  int64_t era = yy / 400;
  int64_t yoe = yy - era * 400;
  // (153 * n + 2) / 5 is the number of days before month n, counting from March as 0: April gives
  // 155 / 5 = 31 and May 308 / 5 = 61.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1601-01-01 the era is 4 and the day within it 306, so 584388 + 306 - 584694 = 0. An era of
  // 400 years has 146097 days.
  return era * 146097 + doe - kMarch0000To1601;
}

void DateFrom1601(int64_t days, int* y, int* m, int* d, int* dayOfWeek) {
  int64_t z = days + kMarch0000To1601;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  // The corrections remove leap days before dividing. Day 1460 is the leap day that ends the
  // fourth year: 1459 / 365 gives year 3, where a plain 1460 / 365 would give 4.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula. Day 306 gives 1532 / 153 = 10, which the lines below turn into
  // January 1 of the following civil year.
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2 ? 1 : 0));
  *dayOfWeek = static_cast<int>((days + 1) % 7);  // 1601-01-01 was a Monday
}

// The month range is tested before DaysInMonth is called, as that function uses the month as an
// array index.
bool IsValidDate(const SYSTEMTIME& t) {
  return t.wYear >= kMinYear && t.wYear <= kMaxYear && t.wMonth >= 1 && t.wMonth <= 12 &&
         t.wDay >= 1 && t.wDay <= DaysInMonth(t.wYear, t.wMonth);
}

// The members are unsigned, so only upper limits are needed. A leap second of 60 is refused.
bool IsValidTimeOfDay(const SYSTEMTIME& t) {
  return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

}  // namespace plat::cal

namespace {

using namespace plat::cal;

// Values with the top bit set come out negative, which FileTimeToSystemTime uses to reject them.
int64_t ticksOf(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

void setTicks(FILETIME* ft, int64_t ticks) {
  ft->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
}

BOOL invalid() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Shifts a FILETIME by a number of minutes, refusing results outside 0..2^63-1.
BOOL shiftMinutes(const FILETIME* in, LPFILETIME out, int64_t minutes) {
  // The input is read completely before the output is written, so both pointers may refer to the
  // same FILETIME.
  if (!in || !out) return invalid();
  uint64_t raw = (static_cast<uint64_t>(in->dwHighDateTime) << 32) | in->dwLowDateTime;
  if (raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return invalid();
  int64_t result;
  // Catches a sum above 2^63-1 as well as one that falls before 1601; in either case the output is
  // left unchanged.
  if (__builtin_add_overflow(static_cast<int64_t>(raw), minutes * 60 * kTicksPerSecond, &result) || result < 0)
    return invalid();
  setTicks(out, result);
  return TRUE;
}

}  // namespace

namespace plat {

// Reads the setting on each call. Text that is not a whole number, or lies beyond 1440 minutes
// either way, counts as no bias.
LONG TimeZoneBiasMinutes() {
  std::string text = GetDeviceSetting("TimeZoneBiasMinutes", "0");
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so 60x leaves end on the x and is refused.
  // Empty text needs its own test because end would then point at the NUL.
  if (text.empty() || *end != '\0' || v < -1440 || v > 1440) return 0;
  return static_cast<LONG>(v);
}

}  // namespace plat

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime) return invalid();
  const SYSTEMTIME& t = *lpSystemTime;
  if (!IsValidDate(t) || !IsValidTimeOfDay(t)) return invalid();
  // The day count is 64-bit, which carries the whole sum into 64 bits. wDayOfWeek is neither
  // checked nor used.
  int64_t seconds = DaysFrom1601(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
  // Cannot overflow, because 2^63-1 ticks is reached only in the year 30828, after the last valid
  // year.
  setTicks(lpFileTime, seconds * kTicksPerSecond + t.wMilliseconds * kTicksPerMillisecond);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime) return invalid();
  int64_t ticks = ticksOf(*lpFileTime);
  if (ticks < 0) return invalid();
  int y, m, d, dow;
  DateFrom1601(ticks / kTicksPerDay, &y, &m, &d, &dow);
  // The part of the day left over, which the divisions below split up. For 15:04:05 it is 54245
  // seconds: 15 hours, 904 % 60 = 4 minutes and 54245 % 60 = 5 seconds.
  int64_t inDay = ticks % kTicksPerDay;
  SYSTEMTIME& t = *lpSystemTime;
  t.wYear = static_cast<WORD>(y);
  t.wMonth = static_cast<WORD>(m);
  t.wDay = static_cast<WORD>(d);
  t.wDayOfWeek = static_cast<WORD>(dow);
  t.wHour = static_cast<WORD>(inDay / (3600 * kTicksPerSecond));
  t.wMinute = static_cast<WORD>(inDay / (60 * kTicksPerSecond) % 60);
  t.wSecond = static_cast<WORD>(inDay / kTicksPerSecond % 60);
  t.wMilliseconds = static_cast<WORD>(inDay / kTicksPerMillisecond % 1000);
  return TRUE;
}

// Local time is UTC minus the bias, so a bias of 300 turns 12:00 UTC into 07:00. The device's
// present bias is applied whatever the date being converted.
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  return shiftMinutes(lpFileTime, lpLocalFileTime, -static_cast<int64_t>(plat::TimeZoneBiasMinutes()));
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  return shiftMinutes(lpLocalFileTime, lpFileTime, plat::TimeZoneBiasMinutes());
}

// Compares as unsigned, so values with the top bit set sort last instead of counting as negative.
// Neither pointer may be null.
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  uint64_t a = (static_cast<uint64_t>(lpFileTime1->dwHighDateTime) << 32) | lpFileTime1->dwLowDateTime;
  uint64_t b = (static_cast<uint64_t>(lpFileTime2->dwHighDateTime) << 32) | lpFileTime2->dwLowDateTime;
  return a < b ? -1 : (a > b ? 1 : 0);
}
