// Time conversions, the device's time-zone bias, and date/time pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/text.h"
#include "plat/timefmt.h"

namespace {

// Checks conversion between calendar fields and 64-bit tick counts, the shift between UTC and
// local time, and the text made from date and time pictures. At builds a zeroed SYSTEMTIME, so its
// day of week stays 0 until a test sets it, while Ticks and Ft join and split the two halves of a
// FILETIME. Most tests walk a table of inputs through one call and, where it can, back through its
// inverse. Date and Time wrap the two formatters and check the returned length on the way. Before
// a failure whose error code is checked, the last error is cleared, so a stale code cannot pass.
SYSTEMTIME At(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = mi;
  t.wSecond = s;
  t.wMilliseconds = ms;
  return t;
}

// The high word is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 1 and low 0 give 0x100000000.
uint64_t Ticks(const FILETIME& ft) { return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }
// Inverse of Ticks: the first cast keeps the low 32 bits, so 0x100000000 becomes low 0 and high 1.
FILETIME Ft(uint64_t ticks) { return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }

// The 11644473600 seconds between 1601-01-01 and 1970-01-01, in ticks of 100 ns.
constexpr uint64_t kUnixEpoch = 116444736000000000ull;
// At this rate a millisecond is 10000 ticks, so the 789 ms in the table below add 7890000.
constexpr uint64_t kTicksPerSecond = 10000000ull;

TEST(FileTime, KnownInstants) {
  struct {
    SYSTEMTIME t;
    uint64_t ticks;
    // Counted from Sunday as 0. The inputs carry 0 here, so the right day can only come from the
    // conversion back: 1601-01-01 was a Monday, 1.
    WORD dayOfWeek;
  } cases[] = {
      {At(1601, 1, 1), 0, 1},
      {At(1970, 1, 1), kUnixEpoch, 4},
      {At(2000, 2, 29, 12, 34, 56, 789), kUnixEpoch + 951827696ull * kTicksPerSecond + 7890000, 2},
      {At(2024, 1, 1), kUnixEpoch + 1704067200ull * kTicksPerSecond, 1},
      {At(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0ull, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t.wYear);
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.t, &ft));
    EXPECT_EQ(Ticks(ft), c.ticks);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    SYSTEMTIME expected = c.t;
    expected.wDayOfWeek = c.dayOfWeek;
    // SYSTEMTIME is eight WORDs with no padding, so comparing the bytes compares every field,
    // milliseconds and day of week included.
    EXPECT_EQ(0, std::memcmp(&back, &expected, sizeof back));
  }
}

TEST(FileTime, AgreesWithTheCLibraryCalendar) {
  // A day every 97 days and a changing time of day, from 1601 to 9999.
  for (int64_t day = 0; day < 3'000'000; day += 97) {
    // The multiplier moves the time of day along with the date. Day 97 gives 768143 % 86400 =
    // 76943 seconds, which is 21:22:23.
    int64_t seconds = day * 86400 + (day * 7919) % 86400;
    FILETIME ft = Ft(static_cast<uint64_t>(seconds) * kTicksPerSecond);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    // Moves the count from the 1601 epoch to the 1970 one. The result is negative for dates before
    // 1970, which gmtime_r has to accept here.
    time_t unix = static_cast<time_t>(seconds - 11644473600LL);
    tm g{};
    ASSERT_NE(gmtime_r(&unix, &g), nullptr);
    // tm counts years from 1900 and months from 0, hence the offsets. ASSERT ends the test at the
    // first mismatch, so one broken rule does not report about 31000 days.
    ASSERT_EQ(st.wYear, g.tm_year + 1900) << day;
    ASSERT_EQ(st.wMonth, g.tm_mon + 1) << day;
    ASSERT_EQ(st.wDay, g.tm_mday) << day;
    ASSERT_EQ(st.wDayOfWeek, g.tm_wday) << day;
    ASSERT_EQ(st.wHour * 3600 + st.wMinute * 60 + st.wSecond, g.tm_hour * 3600 + g.tm_min * 60 + g.tm_sec);
    FILETIME back{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
    // The input is a whole number of seconds, so the trip through the calendar fields must return
    // the same ticks.
    ASSERT_EQ(Ticks(back), Ticks(ft));
  }
}

TEST(FileTime, OutOfRangeFieldsAreRefused) {
  // Each row has one field just past its limit or a day its month lacks. Years run from 1601 to
  // 30827, and 1900 has no 29 February because it divides by 100 but not by 400.
  SYSTEMTIME cases[] = {
      At(1600, 12, 31), At(30828, 1, 1),   At(2001, 0, 1),  At(2001, 13, 1),       At(2001, 1, 0),
      At(2023, 2, 29),  At(1900, 2, 29),   At(2001, 4, 31), At(2001, 1, 1, 24),    At(2001, 1, 1, 0, 60),
      At(2001, 1, 1, 0, 0, 60), At(2001, 1, 1, 0, 0, 0, 1000),
  };
  for (const auto& t : cases) {
    // A recognisable value, so the last check in the loop can tell that a refused call wrote
    // nothing.
    FILETIME ft{1, 2};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&t, &ft));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Ticks(ft), (uint64_t{2} << 32) | 1) << "output untouched";
  }
  // 2000 divides by 400, so unlike 1900 above it does have a 29 February.
  SYSTEMTIME leap = At(2000, 2, 29);
  FILETIME ft;
  EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
  SYSTEMTIME dow = At(2000, 2, 29);
  dow.wDayOfWeek = 77;  // ignored
  EXPECT_TRUE(SystemTimeToFileTime(&dow, &ft));

  // With the top bit set the count would be negative as a signed 64-bit number, and the conversion
  // refuses it.
  FILETIME top = Ft(0x8000000000000000ull);
  SYSTEMTIME st;
  SetLastError(0);
  EXPECT_FALSE(FileTimeToSystemTime(&top, &st));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The largest accepted count falls in September 30828, a year that SystemTimeToFileTime refuses
  // in the table above. The last stretch of the range therefore converts one way only.
  FILETIME last = Ft(0x7FFFFFFFFFFFFFFFull);
  ASSERT_TRUE(FileTimeToSystemTime(&last, &st));
  EXPECT_EQ(st.wYear, 30828);
  EXPECT_EQ(st.wMonth, 9);
  EXPECT_EQ(st.wDay, 14);
  EXPECT_FALSE(SystemTimeToFileTime(nullptr, &ft));
  EXPECT_FALSE(FileTimeToSystemTime(&last, nullptr));
}

TEST(FileTime, Compare) {
  // high has low word 0 and high word 1. Comparing low words first would put it below b, whose low
  // word is 6.
  FILETIME a = Ft(5), b = Ft(6), high = Ft(0x100000000ull);
  EXPECT_EQ(CompareFileTime(&a, &b), -1);
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
  EXPECT_EQ(CompareFileTime(&a, &a), 0);
  EXPECT_EQ(CompareFileTime(&high, &b), 1) << "the high word decides first";
}

// The bias is the number of minutes to add to local time to get UTC, so "-120" puts local time 120
// minutes ahead. Text that is not wholly a number, such as "60x", and the out-of-range "5000"
// count as a bias of 0, while a full day, "1440", is still accepted.
TEST(LocalTime, BiasComesFromTheDeviceSetting) {
  kvtest::TempDevice device;
  const uint64_t noon = kUnixEpoch + 1704110400ull * kTicksPerSecond;  // 2024-01-01 12:00 UTC
  const uint64_t minute = 60 * kTicksPerSecond;
  struct {
    // The unset row has to stay first: the loop does not clear a setting, so a later nullptr row
    // would run with the previous row's value.
    const char* setting;  // nullptr: unset
    int64_t localMinusUtcMinutes;
  } cases[] = {
      {nullptr, 0}, {"-120", 120}, {"300", -300}, {"0", 0}, {"1440", -1440},
      {"abc", 0},   {"5000", 0},   {"60x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    if (c.setting) {
      ASSERT_TRUE(plat::SetDeviceSetting("TimeZoneBiasMinutes", c.setting));
    }
    FILETIME utc = Ft(noon), local{}, back{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    // The unsigned difference wraps when local time is behind UTC, and the cast turns it back into
    // a negative number: "300" gives -300 minutes, or -180000000000 ticks.
    EXPECT_EQ(static_cast<int64_t>(Ticks(local) - noon), c.localMinusUtcMinutes * static_cast<int64_t>(minute));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(Ticks(back), noon);
  }
  // A local time before 1601 cannot be expressed.
  ASSERT_TRUE(plat::SetDeviceSetting("TimeZoneBiasMinutes", "60"));
  // With a bias of 60, tick 0 would become a negative local time and is refused. The other
  // direction adds the hour and gives 36000000000 ticks.
  FILETIME zero = Ft(0), out{};
  SetLastError(0);
  EXPECT_FALSE(FileTimeToLocalFileTime(&zero, &out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(LocalFileTimeToFileTime(&zero, &out));
  EXPECT_EQ(Ticks(out), 60 * minute);
}

// Formats into a local buffer and returns the text, or "<error>" when the call returns 0, so a
// failure shows up as a mismatch in the caller's comparison.
std::u16string Date(DWORD flags, const SYSTEMTIME& t, const char16_t* picture = nullptr,
                    LCID locale = LOCALE_USER_DEFAULT) {
  WCHAR buf[128];
  int n = GetDateFormatW(locale, flags, &t, picture, buf, 128);
  if (n == 0) return u"<error>";
  // The returned count includes the NUL: "1/5/2009" has 8 units and returns 9.
  EXPECT_EQ(n, static_cast<int>(kv_wcslen(buf)) + 1);
  return buf;
}

// Counterpart of Date for times. It passes the system default locale, while the size and failure
// test below passes the user default.
std::u16string Time(DWORD flags, const SYSTEMTIME& t, const char16_t* picture = nullptr) {
  WCHAR buf[128];
  int n = GetTimeFormatW(LOCALE_SYSTEM_DEFAULT, flags, &t, picture, buf, 128);
  if (n == 0) return u"<error>";
  EXPECT_EQ(n, static_cast<int>(kv_wcslen(buf)) + 1);
  return buf;
}

TEST(DateFormat, LocalePicturesAndElements) {
  SYSTEMTIME jan5 = At(2009, 1, 5, 13, 5, 9);  // a Monday
  jan5.wDayOfWeek = 6;                          // wrong on purpose: worked out from the date
  SYSTEMTIME nov23 = At(2010, 11, 23);
  struct {
    DWORD flags;
    const SYSTEMTIME* t;
    // A null picture takes the locale's own, chosen by the flags. One y drops a leading zero (2009
    // gives 9, 2010 gives 10), and three or more give the full year. Quoted text is copied, a
    // doubled quote gives one quote, and an unclosed quote runs to the end. Letters that are not
    // date elements, such as h, m, D and Y, are copied too.
    const char16_t* picture;
    const char16_t* expected;
  } cases[] = {
      {0, &jan5, nullptr, u"1/5/2009"},
      {DATE_SHORTDATE, &nov23, nullptr, u"11/23/2010"},
      {DATE_LONGDATE, &jan5, nullptr, u"Monday, January 05, 2009"},
      {DATE_LONGDATE | LOCALE_NOUSEROVERRIDE, &nov23, nullptr, u"Tuesday, November 23, 2010"},
      {DATE_YEARMONTH, &jan5, nullptr, u"January 2009"},
      {0, &jan5, u"d dd ddd dddd ddddd", u"5 05 Mon Monday Monday"},
      {0, &nov23, u"M MM MMM MMMM", u"11 11 Nov November"},
      {0, &jan5, u"y yy yyy yyyy", u"9 09 2009 2009"},
      {0, &nov23, u"y/yy", u"10/10"},
      {0, &jan5, u"gg yyyy", u"A.D. 2009"},
      {0, &jan5, u"'Today is' dddd", u"Today is Monday"},
      {0, &jan5, u"h:m 'o''clock' D Y", u"h:m o'clock D Y"},
      {0, &jan5, u"yyyy''MM", u"2009'01"},
      {0, &jan5, u"'dd", u"dd"},
      {0, &jan5, u"", u""},
      {DATE_LTRREADING | DATE_USE_ALT_CALENDAR, &jan5, nullptr, u"1/5/2009"},
  };
  for (const auto& c : cases) {
    // Narrowing each unit to char loses nothing, since the expected texts are ASCII.
    SCOPED_TRACE(std::string(c.expected, c.expected + kv_wcslen(c.expected)));
    EXPECT_EQ(Date(c.flags, *c.t, c.picture), c.expected);
  }
  // The neutral, system default and explicit 0x0409 locales must all give the text that Date's
  // default locale gives.
  for (LCID locale : {LCID{LOCALE_NEUTRAL}, LCID{LOCALE_SYSTEM_DEFAULT}, LCID{0x0409}})
    EXPECT_EQ(Date(0, jan5, nullptr, locale), u"1/5/2009");
}

TEST(DateFormat, SizesAndFailures) {
  SYSTEMTIME t = At(2009, 1, 5);
  WCHAR buf[16];
  // A null buffer with size 0 asks for the size needed: 8 units and the NUL.
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, 0, &t, nullptr, nullptr, 0), 9);
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, 0, &t, nullptr, buf, 9), 9);
  std::fill(std::begin(buf), std::end(buf), u'#');
  SetLastError(0);
  // Eight units hold the text but not its NUL, so the call fails instead of cutting the text.
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, 0, &t, nullptr, buf, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  SYSTEMTIME bad = At(2009, 2, 30);
  // Each row spoils one thing in an otherwise valid call. Bad sizes, buffers, locales and dates
  // give ERROR_INVALID_PARAMETER. Flags that are unknown, contradict each other or come with a
  // picture they cannot apply to give ERROR_INVALID_FLAGS.
  struct {
    const char* name;
    LCID locale;
    DWORD flags;
    const SYSTEMTIME* t;
    const char16_t* picture;
    WCHAR* out;
    int cch;
    DWORD error;
  } cases[] = {
      {"negative size", LOCALE_USER_DEFAULT, 0, &t, nullptr, buf, -1, ERROR_INVALID_PARAMETER},
      {"null buffer", LOCALE_USER_DEFAULT, 0, &t, nullptr, nullptr, 5, ERROR_INVALID_PARAMETER},
      {"other locale", 0x0407, 0, &t, nullptr, buf, 16, ERROR_INVALID_PARAMETER},
      {"invalid date", LOCALE_USER_DEFAULT, 0, &bad, nullptr, buf, 16, ERROR_INVALID_PARAMETER},
      {"short and long", LOCALE_USER_DEFAULT, DATE_SHORTDATE | DATE_LONGDATE, &t, nullptr, buf, 16, ERROR_INVALID_FLAGS},
      {"picture and flag", LOCALE_USER_DEFAULT, DATE_LONGDATE, &t, u"d", buf, 16, ERROR_INVALID_FLAGS},
      {"picture and no override", LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &t, u"d", buf, 16, ERROR_INVALID_FLAGS},
      {"ltr and rtl", LOCALE_USER_DEFAULT, DATE_LTRREADING | DATE_RTLREADING, &t, nullptr, buf, 16, ERROR_INVALID_FLAGS},
      {"unknown flag", LOCALE_USER_DEFAULT, 0x100, &t, nullptr, buf, 16, ERROR_INVALID_FLAGS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(GetDateFormatW(c.locale, c.flags, c.t, c.picture, c.out, c.cch), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(TimeFormat, LocalePictureFlagsAndElements) {
  SYSTEMTIME pm = At(2009, 1, 5, 13, 5, 9);
  SYSTEMTIME midnight = At(2009, 1, 5, 0, 0, 0);
  SYSTEMTIME noon = At(2009, 1, 5, 12, 30, 0);
  struct {
    DWORD flags;
    const SYSTEMTIME* t;
    // Dropping seconds also drops the separator before them but keeps quoted text after them:
    // "H.mm.ss' Uhr'" gives "13.05 Uhr". Dropping the marker takes the space beside it. Forcing 24
    // hours turns even hh into 13, yet leaves PM in place unless the marker is dropped as well.
    // Midnight is 12 AM, and hhh acts as hh.
    const char16_t* picture;
    const char16_t* expected;
  } cases[] = {
      {0, &pm, nullptr, u"1:05:09 PM"},
      {0, &midnight, nullptr, u"12:00:00 AM"},
      {0, &noon, nullptr, u"12:30:00 PM"},
      {TIME_NOSECONDS, &pm, nullptr, u"1:05 PM"},
      {TIME_NOMINUTESORSECONDS, &pm, nullptr, u"1 PM"},
      {TIME_NOTIMEMARKER, &pm, nullptr, u"1:05:09"},
      {TIME_FORCE24HOURFORMAT, &pm, nullptr, u"13:05:09 PM"},
      {TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER, &pm, nullptr, u"13:05:09"},
      {TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER | TIME_NOSECONDS, &midnight, nullptr, u"0:00"},
      {0, &pm, u"HH:mm:ss", u"13:05:09"},
      {0, &pm, u"hh 'h' mm", u"01 h 05"},
      {0, &pm, u"H.m.s t", u"13.5.9 P"},
      {0, &midnight, u"hhh tt", u"12 AM"},
      {TIME_NOTIMEMARKER, &pm, u"tt h:mm", u"1:05"},
      {TIME_NOSECONDS, &pm, u"H.mm.ss' Uhr'", u"13.05 Uhr"},
      {TIME_FORCE24HOURFORMAT, &pm, u"hh:mm", u"13:05"},
      {0, &pm, u"'hh' d M y", u"hh d M y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expected, c.expected + kv_wcslen(c.expected)));
    EXPECT_EQ(Time(c.flags, *c.t, c.picture), c.expected);
  }
}

TEST(TimeFormat, SizesAndFailures) {
  SYSTEMTIME t = At(2009, 1, 5, 13, 5, 9);
  // "1:05:09 PM" has 10 units, so 11 are needed with the NUL and the 10 passed below are one
  // short.
  EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &t, nullptr, nullptr, 0), 11);
  WCHAR buf[16];
  SetLastError(0);
  EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &t, nullptr, buf, 10), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // The date fields do not matter to a time; the time fields do.
  SYSTEMTIME noDate = t;
  noDate.wYear = 0;
  noDate.wMonth = 0;
  EXPECT_EQ(Time(0, noDate), u"1:05:09 PM");
  struct {
    const char* name;
    // Held by value, so a row can build its own bad time in place.
    SYSTEMTIME t;
    DWORD flags;
    const char16_t* picture;
    DWORD error;
  } cases[] = {
      {"hour 24", At(2009, 1, 5, 24), 0, nullptr, ERROR_INVALID_PARAMETER},
      {"minute 60", At(2009, 1, 5, 1, 60), 0, nullptr, ERROR_INVALID_PARAMETER},
      {"milliseconds 1000", At(2009, 1, 5, 1, 1, 1, 1000), 0, nullptr, ERROR_INVALID_PARAMETER},
      {"picture and no override", t, LOCALE_NOUSEROVERRIDE, u"h", ERROR_INVALID_FLAGS},
      {"unknown flag", t, 0x10, nullptr, ERROR_INVALID_FLAGS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, c.flags, &c.t, c.picture, buf, 16), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(0);
  // Everything but the locale is valid here, so the refusal comes from 0x0411 alone.
  EXPECT_EQ(GetTimeFormatW(0x0411, 0, &t, nullptr, buf, 16), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Locale, OneLocale) {
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0409u);
  EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);
  // The language is built from its parts: primary 0x09 plus sublanguage 1 shifted left by 10 is
  // 0x0409, the same number as the locale.
  EXPECT_EQ(GetUserDefaultLangID(), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0409);
}

}  // namespace
