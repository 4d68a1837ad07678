// GetDateFormatW and GetTimeFormatW for the device's locale, English (United States).
#include <string>
#include <vector>

#include "calendar.h"
#include "plat/errors.h"
#include "plat/timefmt.h"

namespace {

// Indexed by the day of the week that DateFrom1601 computes, with 0 for Sunday. The abbreviations
// below use the same index.
constexpr const char16_t* kDayNames[7] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday",
                                           u"Thursday", u"Friday", u"Saturday"};
constexpr const char16_t* kDayAbbrevs[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
// Indexed by wMonth - 1, so the month must have been validated first.
constexpr const char16_t* kMonthNames[12] = {u"January", u"February", u"March",     u"April",
                                             u"May",     u"June",     u"July",      u"August",
                                             u"September", u"October", u"November", u"December"};
constexpr const char16_t* kMonthAbbrevs[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                               u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr const char16_t* kEra = u"A.D.";
constexpr const char16_t* kAm = u"AM";
constexpr const char16_t* kPm = u"PM";

constexpr const char16_t* kShortDate = u"M/d/yyyy";
constexpr const char16_t* kLongDate = u"dddd, MMMM dd, yyyy";
constexpr const char16_t* kYearMonth = u"MMMM yyyy";
constexpr const char16_t* kTimeFormat = u"h:mm:ss tt";

// One element of a picture: a run of one field letter, or literal text.
struct Token {
  char16_t letter = 0;  // 0 for literal text
  // Length of the run, which selects the form: for months, M is 3, MM is 03, MMM is Mar and MMMM
  // is March.
  int count = 0;
  std::u16string text;
  // Set by dropFields. Tokens are marked rather than erased, so indexes stay valid while
  // neighbours are examined.
  bool dropped = false;
};

// Splits a picture into field runs (letters in fieldLetters) and literal text (quoted text,
// '' as one quote, and every other character).
std::vector<Token> tokenize(const char16_t* picture, std::u16string_view fieldLetters) {
  std::vector<Token> tokens;
  auto literal = [&](char16_t c) {
    // Consecutive literal characters share one token, even across quote marks, so two fields never
    // have more than one literal token between them.
    if (tokens.empty() || tokens.back().letter != 0) tokens.push_back(Token{});
    tokens.back().text += c;
  };
  bool quoted = false;
  for (const char16_t* p = picture; *p;) {
    char16_t c = *p;
    // A doubled quote is tested before the toggle, so it gives one quote both inside and outside
    // quoted text: d 'o''clock' becomes the field d and the literal " o'clock". An unclosed quote
    // makes the rest of the picture literal.
    if (c == u'\'') {
      if (p[1] == u'\'') {
        literal(u'\'');
        p += 2;
      } else {
        quoted = !quoted;
        ++p;
      }
    } else if (!quoted && fieldLetters.find(c) != std::u16string_view::npos) {
      Token t;
      t.letter = c;
      // Ends at the terminating NUL as well, because c is never NUL here.
      while (*p == c) {
        ++t.count;
        ++p;
      }
      tokens.push_back(std::move(t));
    } else {
      literal(c);
      ++p;
    }
  }
  return tokens;
}

// Pads with zeros on the left but never cuts: 7 with two digits gives 07, and 123 stays 123. The
// value must not be negative, as each remainder is added to '0'.
void appendNumber(std::u16string& out, int value, int minDigits) {
  std::u16string digits;
  // Runs at least once so that zero is written as 0.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value);
  if (static_cast<int>(digits.size()) < minDigits) out.append(minDigits - digits.size(), u'0');
  out += digits;
}

// Text of one date field (d, M, y, g).
void appendDateField(std::u16string& out, const Token& t, const SYSTEMTIME& st, int dayOfWeek) {
  // Expects a valid month and a day of the week from 0 to 6, since both index the name tables.
  switch (t.letter) {
    case u'd':
      if (t.count <= 2) appendNumber(out, st.wDay, t.count);
      else out += t.count == 3 ? kDayAbbrevs[dayOfWeek] : kDayNames[dayOfWeek];
      break;
    case u'M':
      if (t.count <= 2) appendNumber(out, st.wMonth, t.count);
      else out += t.count == 3 ? kMonthAbbrevs[st.wMonth - 1] : kMonthNames[st.wMonth - 1];
      break;
    case u'y':
      // One or two letters give the year within its century: 2005 is 5 for y and 05 for yy. Three
      // or more letters give the whole year without padding.
      if (t.count <= 2) appendNumber(out, st.wYear % 100, t.count);
      else appendNumber(out, st.wYear, 1);
      break;
    // The era text is the same for any run length.
    case u'g':
      out += kEra;
      break;
  }
}

// Text of one time field (h, H, m, s, t).
void appendTimeField(std::u16string& out, const Token& t, const SYSTEMTIME& st) {
  // Longer runs are treated as two letters, so hhh prints like hh.
  int digits = t.count >= 2 ? 2 : 1;
  switch (t.letter) {
    // On the 12-hour clock both 0 and 12 show as 12, and 13 shows as 1.
    case u'h': appendNumber(out, st.wHour % 12 == 0 ? 12 : st.wHour % 12, digits); break;
    case u'H': appendNumber(out, st.wHour, digits); break;
    case u'm': appendNumber(out, st.wMinute, digits); break;
    case u's': appendNumber(out, st.wSecond, digits); break;
    case u't': {
      const char16_t* marker = st.wHour < 12 ? kAm : kPm;
      // A single t gives just the first letter, A or P.
      out += t.count == 1 ? std::u16string(1, marker[0]) : std::u16string(marker);
      break;
    }
  }
}

// Drops the fields of the given letter, each with the literal text that separates it from
// the field before it (or from the field after it, when it comes first).
void dropFields(std::vector<Token>& tokens, char16_t letter) {
  // In h:mm:ss tt, dropping s also removes the colon before ss but keeps the space after it,
  // leaving h:mm tt.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].letter != letter || tokens[i].dropped) continue;
    tokens[i].dropped = true;
    std::size_t j = i;
    while (j > 0 && tokens[j - 1].letter == 0) tokens[--j].dropped = true;
    // No field precedes this one, so the literal text after it goes too: dropping t from tt h:mm
    // leaves h:mm. Any literal text at the start of the picture has been dropped by the loop above
    // as well.
    if (j == 0)
      for (std::size_t k = i + 1; k < tokens.size() && tokens[k].letter == 0; ++k) tokens[k].dropped = true;
  }
}

// Copies the text and its NUL to the caller's buffer with the size-query rules.
int deliver(const std::u16string& text, LPWSTR out, int cch) {
  // Sizes include the NUL, so 1/2/2024 needs 9 units.
  int needed = static_cast<int>(text.size()) + 1;
  if (cch == 0) return needed;
  // A buffer that is too small is left untouched, with no partial text in it.
  if (cch < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  text.copy(out, text.size());
  out[text.size()] = 0;
  return needed;
}

int failWith(DWORD error) {
  SetLastError(error);
  return 0;
}

// Accepted by both functions, though LOCALE_NOUSEROVERRIDE is refused when the caller supplies a
// picture.
constexpr DWORD kLocaleFlags = LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP;

}  // namespace

// Returns the size including the NUL, or 0 with the last error set. The checks run in a fixed
// order: buffer arguments, flags, locale, then the date, which decides the error reported when
// several things are wrong.
int GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat,
                   LPWSTR lpDateStr, int cchDate) {
  if (cchDate < 0 || (!lpDateStr && cchDate != 0)) return failWith(ERROR_INVALID_PARAMETER);
  constexpr DWORD kPictureFlags = DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH;
  constexpr DWORD kAllowed = kPictureFlags | DATE_USE_ALT_CALENDAR | DATE_LTRREADING | DATE_RTLREADING | kLocaleFlags;
  DWORD pictureFlags = dwFlags & kPictureFlags;
  // Clearing the lowest set bit leaves something only when two or more picture flags are present:
  // 3 & 2 is 2, while 2 & 1 is 0. A caller's own picture excludes all of these flags.
  if ((dwFlags & ~kAllowed) != 0 || (pictureFlags & (pictureFlags - 1)) != 0 ||
      (dwFlags & (DATE_LTRREADING | DATE_RTLREADING)) == (DATE_LTRREADING | DATE_RTLREADING) ||
      (lpFormat && (pictureFlags != 0 || (dwFlags & LOCALE_NOUSEROVERRIDE) != 0)))
    return failWith(ERROR_INVALID_FLAGS);
  if (!plat::IsDeviceLocale(Locale)) return failWith(ERROR_INVALID_PARAMETER);

  SYSTEMTIME st;
  if (lpDate) {
    st = *lpDate;
    // Only the date part is checked, because no date field reads the time of day.
    if (!plat::cal::IsValidDate(st)) return failWith(ERROR_INVALID_PARAMETER);
  } else {
    plat::cal::CurrentLocalTime(&st);
  }
  int y, m, d, dayOfWeek;
  // The day of the week is worked out from the date, so the caller's wDayOfWeek has no influence
  // on the text. The y, m and d results are not used further.
  plat::cal::DateFrom1601(plat::cal::DaysFrom1601(st.wYear, st.wMonth, st.wDay), &y, &m, &d, &dayOfWeek);

  const char16_t* picture = lpFormat;
  // With no picture flag set, the short date is the default.
  if (!picture)
    picture = pictureFlags == DATE_LONGDATE ? kLongDate : pictureFlags == DATE_YEARMONTH ? kYearMonth : kShortDate;
  std::u16string text;
  // Only these four letters are fields; any other unquoted letter is copied as text.
  for (const Token& t : tokenize(picture, u"dMyg")) {
    if (t.letter == 0) text += t.text;
    else appendDateField(text, t, st, dayOfWeek);
  }
  return deliver(text, lpDateStr, cchDate);
}

// Follows the same pattern as GetDateFormatW, with an extra pass that drops fields between
// splitting the picture and writing it.
int GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat,
                   LPWSTR lpTimeStr, int cchTime) {
  if (cchTime < 0 || (!lpTimeStr && cchTime != 0)) return failWith(ERROR_INVALID_PARAMETER);
  constexpr DWORD kAllowed =
      TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT | kLocaleFlags;
  if ((dwFlags & ~kAllowed) != 0 || (lpFormat && (dwFlags & LOCALE_NOUSEROVERRIDE) != 0))
    return failWith(ERROR_INVALID_FLAGS);
  if (!plat::IsDeviceLocale(Locale)) return failWith(ERROR_INVALID_PARAMETER);

  SYSTEMTIME st;
  if (lpTime) {
    st = *lpTime;
    // Only the time of day is checked, so the date members may hold anything.
    if (!plat::cal::IsValidTimeOfDay(st)) return failWith(ERROR_INVALID_PARAMETER);
  } else {
    plat::cal::CurrentLocalTime(&st);
  }

  std::vector<Token> tokens = tokenize(lpFormat ? lpFormat : kTimeFormat, u"hHmst");
  // Dropping minutes also drops seconds through the next line. The default picture then loses both
  // colons and gives, for example, 3 PM.
  if (dwFlags & TIME_NOMINUTESORSECONDS) dropFields(tokens, u'm');
  if (dwFlags & (TIME_NOMINUTESORSECONDS | TIME_NOSECONDS)) dropFields(tokens, u's');
  if (dwFlags & TIME_NOTIMEMARKER) dropFields(tokens, u't');
  std::u16string text;
  for (Token& t : tokens) {
    if (t.dropped) continue;
    // Only the letter changes and the run length stays, so 5 in the morning is 5 for h and 05 for
    // hh. The AM/PM marker remains unless TIME_NOTIMEMARKER is also given.
    if (t.letter == u'h' && (dwFlags & TIME_FORCE24HOURFORMAT)) t.letter = u'H';
    if (t.letter == 0) text += t.text;
    else appendTimeField(text, t, st);
  }
  return deliver(text, lpTimeStr, cchTime);
}
