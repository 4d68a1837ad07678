// Reading REGEDIT4 text into sections of values.
#include <optional>

#include "plat/codepage.h"
#include "reg_text.h"

namespace wys::detail {
namespace {

// Turns the bytes of a REGEDIT4 file into sections of values in two passes. LogicalLines first
// joins and widens the physical lines; ParseRegFile then checks the header and walks the lines by
// index, handing key lines to a new section and the rest to ParseValueLine, which uses
// ParseHexData for bytes. A malformed value line does not stop the walk: it is stored with valid
// false, and only a wrong or absent header makes the result false. Later steps read line[0]
// unchecked, which works because LogicalLines drops empty lines.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsBlank16(char16_t c) { return c == u' ' || c == u'\t'; }

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

std::u16string_view TrimBlanks(std::u16string_view s) {
  while (!s.empty() && IsBlank16(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank16(s.back())) s.remove_suffix(1);
  return s;
}

// Joins physical lines into logical lines (see ParseRegFile) and widens them.
std::vector<std::u16string> LogicalLines(const std::vector<BYTE>& bytes) {
  std::vector<std::u16string> lines;
  std::string logical;
  bool continuing = false;
  size_t pos = 0;
  auto finish = [&] {
    // The tests see the joined line, so a comment ending in a backslash takes the following
    // physical line with it. A full 512-byte piece from the writer fits the limit: 26 characters
    // up to the colon, 126 of indent and 1535 of hex and commas make 1687.
    if (!logical.empty() && logical.size() < kRegMaxLogicalLine && logical[0] != ';') {
      std::u16string wide;
      wide.reserve(logical.size());
      // The cast keeps bytes from 0x80 up from turning negative where char is signed.
      for (char c : logical) wide.push_back(plat::Cp1252ToUnicode(static_cast<unsigned char>(c)));
      lines.push_back(std::move(wide));
    }
    logical.clear();
    continuing = false;
  };
  while (pos < bytes.size()) {
    std::string line;
    while (pos < bytes.size() && bytes[pos] != '\n') {
      if (bytes[pos] != '\r') line.push_back(char(bytes[pos]));
      ++pos;
    }
    // True only for a line without a line feed; a backslash at its end has nothing to join and is
    // dropped.
    bool lastLine = pos >= bytes.size();
    ++pos;  // the line feed
    size_t begin = 0, end = line.size();
    if (!continuing)
      while (begin < end && IsBlank(line[begin])) ++begin;
    while (end > begin && IsBlank(line[end - 1])) --end;
    bool continues = false;
    for (size_t i = begin; i < end; ++i) {
      if (line[i] != '\\') {
        logical.push_back(line[i]);
      } else if (i + 1 < end && line[i + 1] == '\\') {
        logical.push_back('\\');
        ++i;
      } else if (i + 1 == end) {
        continues = true;
      } else {
        logical.push_back('\\');
      }
    }
    if (continues && !lastLine) {
      continuing = true;
      continue;
    }
    // A logical line may end in blanks from a continuation; they go too.
    while (!logical.empty() && IsBlank(logical.back())) logical.pop_back();
    finish();
  }
  // Reached when the input ends right after a line feed that followed a continuation backslash;
  // the text gathered so far still counts as a line.
  if (continuing) finish();
  return lines;
}

// The text before a ';' that is not inside a quoted string.
std::u16string_view CutComment(std::u16string_view s) {
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Quotes simply toggle, so after an unclosed quote a ';' no longer starts a comment.
    if (s[i] == u'"') quoted = !quoted;
    if (s[i] == u';' && !quoted) return s.substr(0, i);
  }
  return s;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Adds the hex tokens of one piece of data to out. Returns false when the data is not
// hex tokens of at most 255, or the value grows beyond its limit; *trailingComma tells
// whether the data ended after a comma.
bool ParseHexData(std::u16string_view data, std::vector<BYTE>* out, bool* trailingComma) {
  data = TrimBlanks(data);
  *trailingComma = false;
  // No data is accepted here with nothing added; whether a type may be empty is decided in
  // ParseValueLine.
  if (data.empty()) return true;
  size_t pos = 0;
  while (true) {
    size_t comma = data.find(u',', pos);
    std::u16string_view token = TrimBlanks(comma == std::u16string_view::npos
                                               ? data.substr(pos)
                                               : data.substr(pos, comma - pos));
    // Two commas in a row, or a leading one, end up here.
    if (token.empty()) return false;
    unsigned value = 0;
    for (char16_t c : token) {
      int d = HexDigit(c);
      if (d < 0) return false;
      value = value * 16 + unsigned(d);
      // Tested after each digit, so the value cannot overflow: "1FF" runs 1, 31, 511 and fails,
      // while "0008" passes as 8.
      if (value > 255) return false;
    }
    // Tested before the append, so exactly 4096 bytes fit. Continued lines add to the same vector
    // and share the limit.
    if (out->size() >= kRegMaxHexBytes) return false;
    out->push_back(BYTE(value));
    if (comma == std::u16string_view::npos) return true;
    pos = comma + 1;
    if (TrimBlanks(data.substr(pos)).empty()) {
      *trailingComma = true;
      return true;
    }
  }
}

// Only kHex hands on its bytes. kHex7 data is checked as hex and then dropped, and the data of the
// other types is accepted without being looked at.
enum class TypeToken { kString, kDword, kHex, kHex7, kMultiSz };

std::optional<TypeToken> ParseTypeToken(std::u16string_view token) {
  if (EqualsNoCase(token, u"STRING")) return TypeToken::kString;
  if (EqualsNoCase(token, u"DWORD")) return TypeToken::kDword;
  if (EqualsNoCase(token, u"HEX")) return TypeToken::kHex;
  if (EqualsNoCase(token, u"HEX(7)")) return TypeToken::kHex7;
  if (EqualsNoCase(token, u"MULTI_SZ")) return TypeToken::kMultiSz;
  return std::nullopt;
}

// Parses one value line; *more is set when its hex data continues on the next line.
RegFileValue ParseValueLine(std::u16string_view line, bool* more) {
  // Starts out invalid, so each early return below reports a malformed line.
  RegFileValue value;
  *more = false;
  size_t pos;
  if (line[0] == u'@') {
    pos = 1;
  } else if (line[0] == u'"') {
    size_t close = line.find(u'"', 1);
    // close - 1 is the length of the name. The first quote after the opening one ends it; there is
    // no escape for a quote.
    if (close == std::u16string_view::npos || close - 1 >= kRegMaxValueName) return value;
    value.name.assign(line.substr(1, close - 1));
    pos = close + 1;
  } else {
    return value;
  }
  while (pos < line.size() && IsBlank16(line[pos])) ++pos;
  if (pos >= line.size() || line[pos] != u'=') return value;
  ++pos;
  while (pos < line.size() && IsBlank16(line[pos])) ++pos;
  // Cut only after the name has been taken, so a ';' inside the name survives.
  std::u16string_view rest = CutComment(line.substr(pos));
  if (!rest.empty() && rest[0] == u'"') {
    size_t close = rest.find(u'"', 1);
    if (close == std::u16string_view::npos || !TrimBlanks(rest.substr(close + 1)).empty())
      return value;
    value.valid = true;
    return value;
  }
  size_t colon = rest.find(u':');
  if (colon == std::u16string_view::npos || colon > kRegMaxTypeToken) return value;
  std::optional<TypeToken> type = ParseTypeToken(TrimBlanks(rest.substr(0, colon)));
  if (!type) return value;
  std::u16string_view data = TrimBlanks(rest.substr(colon + 1));
  if (data.empty() && *type != TypeToken::kMultiSz) return value;
  if (*type == TypeToken::kHex || *type == TypeToken::kHex7) {
    std::vector<BYTE> bytes;
    bool trailing = false;
    if (!ParseHexData(data, &bytes, &trailing)) return value;
    value.hex = *type == TypeToken::kHex;
    if (value.hex) value.data = std::move(bytes);
    *more = trailing;
  }
  value.valid = true;
  return value;
}

// Stops a value with a dangling comma from swallowing the next value or key line; the value stays
// valid with the bytes it has.
bool StartsValueOrSection(std::u16string_view line) {
  return line[0] == u'[' || line[0] == u'"' || line[0] == u'@';
}

}  // namespace

// The name must be longer than the prefix, so there is at least one digit, and six digits keep the
// number within 999999. With the prefix "ProfileInformation", "profileinformation12" gives 12.
long PieceNumber(std::u16string_view name, std::u16string_view prefix) {
  if (name.size() <= prefix.size() || !EqualsNoCase(name.substr(0, prefix.size()), prefix)) return -1;
  std::u16string_view digits = name.substr(prefix.size());
  if (digits.size() > 6) return -1;
  long n = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return -1;
    n = n * 10 + (c - u'0');
  }
  return n;
}

bool ParseRegFile(const std::vector<BYTE>& bytes, RegFile* out) {
  *out = RegFile{};
  std::vector<std::u16string> lines = LogicalLines(bytes);
  size_t i = 0;
  // The header: the first line with its comment cut off and trailing blanks removed.
  while (i < lines.size() && TrimBlanks(CutComment(lines[i])).empty()) ++i;
  if (i >= lines.size() || !EqualsNoCase(TrimBlanks(CutComment(lines[i])), u"REGEDIT4")) return false;
  ++i;
  RegFileSection* section = &out->preamble;
  for (; i < lines.size(); ++i) {
    std::u16string_view line = lines[i];
    if (line[0] == u'[') {
      size_t close = line.rfind(u']');
      out->sections.emplace_back();
      // Taken anew after each emplace_back, since growth of the vector may move the sections.
      section = &out->sections.back();
      // The last ']' closes the key, so a ']' within the path is kept; without one the rest of the
      // line is the key.
      section->key.assign(close == std::u16string_view::npos ? line.substr(1) : line.substr(1, close - 1));
      continue;
    }
    bool more = false;
    RegFileValue value = ParseValueLine(line, &more);
    // Hex data that ended after a comma goes on in the following lines.
    while (value.valid && more && i + 1 < lines.size() && !StartsValueOrSection(lines[i + 1])) {
      ++i;
      std::vector<BYTE>* target = value.hex ? &value.data : nullptr;
      std::vector<BYTE> ignored;
      // The call also resets `more`, which ends the loop once a line has no trailing comma. On
      // failure the bytes gathered so far are cleared, leaving no partial value.
      if (!ParseHexData(CutComment(lines[i]), target ? target : &ignored, &more)) {
        value.valid = false;
        value.data.clear();
      }
    }
    section->values.push_back(std::move(value));
  }
  return true;
}

}  // namespace wys::detail
