// Gregorian calendar arithmetic shared by the time conversions and the date pictures.
#pragma once

#include <cstdint>

#include "plat/types.h"

namespace plat::cal {

// 100-nanosecond units.
inline constexpr int64_t kTicksPerMillisecond = 10'000;
inline constexpr int64_t kTicksPerSecond = 10'000'000;
inline constexpr int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
inline constexpr int kMinYear = 1601;
inline constexpr int kMaxYear = 30827;

inline bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

inline int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1601-01-01 to y-m-d (a valid date).
int64_t DaysFrom1601(int y, int m, int d);
// The date that many days after 1601-01-01, and its day of the week (0 = Sunday).
void DateFrom1601(int64_t days, int* y, int* m, int* d, int* dayOfWeek);

// True when year, month and day name a real date between 1601 and 30827.
bool IsValidDate(const SYSTEMTIME& t);
// True when hour, minute, second and milliseconds are in range.
bool IsValidTimeOfDay(const SYSTEMTIME& t);

// The current local time of the device (the device clock's GetLocalTime).
void CurrentLocalTime(SYSTEMTIME* t);

}  // namespace plat::cal
