// Section and value lines of a REGEDIT4 file.
#include "reg_syntax.h"

#include <string.h>

#include <utility>

#include "plat/byteorder.h"
#include "plat/text.h"

namespace regassist {
namespace {

// The value 0 to 15 of a hex digit in either letter case, or -1 for another character. Callers
// must test for -1 before they cast to an unsigned type, where it would become a huge number.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Gives s.size() when nothing but blanks is left, so a caller must compare the result with the
// size before it indexes.
size_t SkipBlanks(std::u16string_view s, size_t p) {
  while (p < s.size() && IsBlank(s[p])) ++p;
  return p;
}

// The size test comes first, since s[p] must not be read at the end of the view. A ';' starts a
// comment, so it ends the list just as the end of the line does.
bool AtListEnd(std::u16string_view s, size_t p) { return p == s.size() || s[p] == u';'; }

// Stores a UTF-16 unit low byte first, the order in which CRegistryKey::fGetValueString reads text
// back: u'A' (0x0041) becomes 41 00.
void AppendUnit(std::vector<BYTE>* data, char16_t unit) {
  data->push_back(static_cast<BYTE>(unit & 0xFF));
  data->push_back(static_cast<BYTE>(unit >> 8));
}

// The data of a list (bytes or quoted strings). After a comma, a list that reaches the end
// of its line (or a ';' comment) goes on with the next logical line.
class ListCursor {
 public:
  // text is a view into the caller's line, which must stay alive and unchanged while the cursor
  // reads it. *errorLine starts at the value's own line and moves on with each continuation line.
  ListCursor(std::u16string_view text, DWORD lineNumber, LineReader& reader, DWORD* errorLine)
      : text_(text), reader_(reader), errorLine_(errorLine) {
    *errorLine_ = lineNumber;
  }

  // Continue replaces the line behind this view, so a copy taken before it is stale. The parsers
  // fetch text() again on each pass of their loops for that reason.
  std::u16string_view text() const { return text_; }
  size_t pos = 0;

  // Moves to the next line after a trailing comma.
  LineError Continue() {
    // On a read error or at the end of the file, *errorLine keeps the number of the last line the
    // list reached.
    LineReader::Status status = reader_.Next(&next_);
    if (status == LineReader::Status::kReadError) return LineError::kReadError;
    if (status == LineReader::Status::kEnd) return LineError::kListPastEnd;
    *errorLine_ = next_.number;
    // Tested before the length and NUL checks below, so a key line that would fail one of them is
    // handed back too.
    if (next_.text[0] == u'[') {
      // A key line ends the list unfinished; it still opens its section, so that the values
      // after it do not go to the key before it.
      reader_.Unread(std::move(next_));
      return LineError::kListRunsIntoKeyLine;
    }
    // The value would lose the bytes of a line that is too long: it is skipped whole.
    if (next_.tooLong) return LineError::kLineTooLong;
    if (next_.text.find(u'\0') != std::u16string::npos) return LineError::kNulCharacter;
    // next_ owns the characters, so this view holds until the next call of Continue.
    text_ = next_.text;
    pos = 0;
    return LineError::kNone;
  }

 private:
  std::u16string_view text_;
  LineReader& reader_;
  DWORD* errorLine_;
  LogicalLine next_;
};

// Comma-separated tokens of hex digits, each at most 0xFF, blanks around them.
LineError ParseByteList(ListCursor& cur, size_t limit, std::vector<BYTE>* bytes) {
  // Once true it stays true: the loop returns to its top only after a comma or after Continue, so
  // a list end met there means that an item is still due. "hex:" alone ends with no bytes,
  // "hex:01," asks for the next line, and a line with just a comment asks for one more.
  bool afterComma = false;
  for (;;) {
    cur.pos = SkipBlanks(cur.text(), cur.pos);
    if (AtListEnd(cur.text(), cur.pos)) {
      if (!afterComma) return LineError::kNone;
      if (LineError e = cur.Continue(); e != LineError::kNone) return e;
      continue;
    }
    std::u16string_view s = cur.text();
    size_t end = cur.pos;
    while (end < s.size() && s[end] != u',' && s[end] != u';' && !IsBlank(s[end])) ++end;
    // An empty token: the list starts with a comma or has two in a row, as in 01,,02.
    if (end == cur.pos) return LineError::kBadHexToken;
    unsigned value = 0;
    for (size_t i = cur.pos; i < end; ++i) {
      int d = HexDigit(s[i]);
      if (d < 0) return LineError::kBadHexToken;
      value = value * 16 + static_cast<unsigned>(d);
      // Checked after each digit, so a long token cannot overflow value. 100 goes 1, 16, 256 and
      // fails at its third digit, while 0001 is accepted as 1.
      if (value > 0xFF) return LineError::kHexByteTooLarge;
    }
    // Tested before the byte is added: a list of exactly limit bytes passes, and one more byte
    // fails.
    if (bytes->size() == limit) return LineError::kTooMuchData;
    bytes->push_back(static_cast<BYTE>(value));
    cur.pos = SkipBlanks(s, end);
    if (AtListEnd(s, cur.pos)) return LineError::kNone;
    // Tokens parted by a blank alone, as in 01 02, fail here.
    if (s[cur.pos] != u',') return LineError::kBadListSeparator;
    ++cur.pos;
    afterComma = true;
  }
}

// Comma-separated quoted strings; each is stored with its terminator, then one more
// terminator ends the list.
LineError ParseStringList(ListCursor& cur, std::vector<BYTE>* data) {
  bool afterComma = false;
  // Counts the units of the whole list, each item with its terminator. "a","bc" counts 2 + 3 = 5
  // and stores a, 0, b, c, 0 and the final 0, which makes 12 bytes.
  size_t units = 0;
  for (;;) {
    cur.pos = SkipBlanks(cur.text(), cur.pos);
    if (AtListEnd(cur.text(), cur.pos)) {
      // A list without items is allowed here; its data is the closing terminator alone, one zero
      // unit.
      if (!afterComma) break;
      if (LineError e = cur.Continue(); e != LineError::kNone) return e;
      continue;
    }
    std::u16string_view s = cur.text();
    if (s[cur.pos] != u'"') return LineError::kBadListSeparator;
    // The item ends at the next quote. There is no escape for a quote inside it, and it has to
    // close on the line it starts on.
    size_t close = s.find(u'"', cur.pos + 1);
    if (close == std::u16string_view::npos) return LineError::kUnterminatedString;
    std::u16string_view item = s.substr(cur.pos + 1, close - cur.pos - 1);
    units += item.size() + 1;
    // Compared before the item is stored and without the final terminator. At the limit of 16382
    // units the data has 16383 units with that terminator, or 32766 bytes.
    if (units > kMaxMultiSzUnits) return LineError::kTooMuchData;
    for (char16_t c : item) AppendUnit(data, c);
    AppendUnit(data, u'\0');
    cur.pos = SkipBlanks(s, close + 1);
    if (AtListEnd(s, cur.pos)) break;
    if (s[cur.pos] != u',') return LineError::kBadListSeparator;
    ++cur.pos;
    afterComma = true;
  }
  AppendUnit(data, u'\0');
  return LineError::kNone;
}

// DWORD data: hex digits up to the first blank, ';' or the end, modulo 2^32.
LineError ParseDword(std::u16string_view s, std::vector<BYTE>* data) {
  size_t end = 0;
  while (end < s.size() && s[end] != u';' && !IsBlank(s[end])) ++end;
  // Blanks after the colon are not skipped, so data that begins with a blank counts as empty, just
  // like no data at all.
  if (end == 0) return LineError::kEmptyData;
  DWORD value = 0;
  for (size_t i = 0; i < end; ++i) {
    int d = HexDigit(s[i]);
    if (d < 0) return LineError::kBadDword;
    // Unsigned arithmetic wraps, so of more than eight digits the last eight count: 123456789
    // gives 0x23456789.
    value = value * 16u + static_cast<DWORD>(d);
  }
  // The bytes go in low byte first, whatever the processor's own order: 2a is stored as 2a 00 00
  // 00.
  BYTE word[4];
  plat::StoreLe32(word, value);
  data->insert(data->end(), word, word + 4);
  return LineError::kNone;
}

}  // namespace

// The texts spell out the limits as numbers, so a change to kMaxRootNameChars, kMaxKeyPathChars,
// kMaxValueNameChars or kMaxTypeWordChars needs its text changed as well.
const char16_t* LineErrorText(LineError error) {
  switch (error) {
    case LineError::kNone: return u"no error";
    case LineError::kReadError: return u"the file cannot be read";
    case LineError::kLineTooLong: return u"the line is longer than 16383 characters";
    case LineError::kNulCharacter: return u"the line holds a NUL character";
    case LineError::kSectionWithoutBracket: return u"the key line has no closing bracket";
    case LineError::kRootNameLength: return u"the root key name is empty or longer than 63 characters";
    case LineError::kRootNotAllowed:
      return u"the root key is not HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_USERS";
    case LineError::kKeyPathTooLong: return u"the key path is longer than 255 characters";
    case LineError::kKeyPathEmptyName: return u"the key path holds an empty key name";
    case LineError::kNoCurrentKey:
      return u"no key is open for the value line (no key line before it, or that key line was skipped)";
    case LineError::kBadValueName: return u"the value line does not start with a quoted name or @";
    case LineError::kUnterminatedName: return u"the value name has no closing double quote";
    case LineError::kValueNameTooLong: return u"the value name is longer than 254 characters";
    case LineError::kMissingEquals: return u"the value name is not followed by '='";
    case LineError::kUnterminatedString: return u"a text has no closing double quote";
    case LineError::kTextAfterString: return u"text follows the closing double quote";
    case LineError::kMissingTypeColon: return u"the data has no type word and colon";
    case LineError::kTypeWordTooLong: return u"the type word is longer than 63 characters";
    case LineError::kUnknownType: return u"the type word is not dword, hex, hex(7) or multi_sz";
    case LineError::kEmptyData: return u"the value has no data";
    case LineError::kBadDword: return u"the dword data holds a character that is not a hex digit";
    case LineError::kBadHexToken: return u"a byte of the list is not one or more hex digits";
    case LineError::kHexByteTooLarge: return u"a byte of the list is larger than ff";
    case LineError::kBadListSeparator: return u"the list items are not separated by commas";
    case LineError::kTooMuchData: return u"the data is longer than its type allows";
    case LineError::kListPastEnd: return u"the list continues past the end of the file";
    case LineError::kListRunsIntoKeyLine: return u"the list continues into a key line";
  }
  // Reached for a number that is no enumerator. The switch has no default, so a new LineError
  // needs its own case to be described.
  return u"unknown error";
}

bool IsHeaderLine(std::u16string_view line) {
  // Without a ';' find gives npos, and substr then keeps the whole line.
  line = line.substr(0, line.find(u';'));
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  static constexpr std::u16string_view kHeader = u"REGEDIT4";
  // Leading blanks were not removed and count here, so a header with a blank before it fails, as
  // does "REGEDIT4.0". "regedit4 ; note" passes.
  if (line.size() != kHeader.size()) return false;
  for (size_t i = 0; i < line.size(); ++i)
    if (KvToUpper(line[i]) != kHeader[i]) return false;
  return true;
}

std::u16string SectionLine::Path() const {
  std::u16string path;
  for (const auto& name : names) {
    // An empty path means that this is the first name. That works because ParseSectionLine refuses
    // empty names.
    if (!path.empty()) path += u'\\';
    path += name;
  }
  return path;
}

LineError ParseSectionLine(std::u16string_view line, SectionLine* section) {
  // The first ']' ends the key, so a key name cannot hold one. Text after it is ignored.
  size_t close = line.find(u']');
  if (close == std::u16string_view::npos) return LineError::kSectionWithoutBracket;
  // Starts behind the '['. The loop needs no length test, because the ']' found above stops it at
  // the latest.
  size_t rootEnd = 1;
  while (line[rootEnd] != u'\\' && line[rootEnd] != u']') ++rootEnd;
  std::u16string_view rootName = line.substr(1, rootEnd - 1);
  if (rootName.empty() || rootName.size() > kMaxRootNameChars) return LineError::kRootNameLength;
  // The section is filled step by step: after an error it can hold the new root with old or
  // partial names, so it may be used only after kNone.
  section->root = RootKeyByName(rootName);
  if (!section->root) return LineError::kRootNotAllowed;
  // For [HKEY_USERS] the path starts at the ']' itself and is empty, so names stays empty and the
  // section means the root key.
  size_t pathStart = line[rootEnd] == u'\\' ? rootEnd + 1 : rootEnd;
  std::u16string_view path = line.substr(pathStart, close - pathStart);
  // Measured before the outer backslashes are dropped, so they count towards the 255 characters.
  if (path.size() > kMaxKeyPathChars) return LineError::kKeyPathTooLong;
  // The registry ignores backslashes at either end of a path; one inside must separate
  // two names.
  while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  section->names.clear();
  while (!path.empty()) {
    size_t sep = path.find(u'\\');
    std::u16string_view name = path.substr(0, sep);
    if (name.empty()) return LineError::kKeyPathEmptyName;
    section->names.emplace_back(name);
    path = sep == std::u16string_view::npos ? std::u16string_view() : path.substr(sep + 1);
  }
  return LineError::kNone;
}

// The line must not be empty, since its first character is read without a length test. After an
// error the value can hold a type and part of the data, so it may be used only after kNone.
LineError ParseValueLine(const LogicalLine& line, LineReader& reader, ValueLine* value, DWORD* errorLine) {
  std::u16string_view s = line.text;
  *errorLine = line.number;
  value->name.clear();
  value->data.clear();
  size_t p = 0;
  if (s[0] == u'"') {
    size_t close = s.find(u'"', 1);
    if (close == std::u16string_view::npos) return LineError::kUnterminatedName;
    // The opening quote is at index 0, so close - 1 is the length of the name: 254 characters
    // pass, 255 fail.
    if (close - 1 > kMaxValueNameChars) return LineError::kValueNameTooLong;
    value->name.assign(s.substr(1, close - 1));
    p = close + 1;
  } else if (s[0] == u'@') {
    // The name stays empty, which is how the registry addresses the unnamed value of a key. A
    // quoted empty name gives the same result.
    p = 1;
  } else {
    return LineError::kBadValueName;
  }
  p = SkipBlanks(s, p);
  if (p == s.size() || s[p] != u'=') return LineError::kMissingEquals;
  p = SkipBlanks(s, p + 1);

  // Quoted data is a REG_SZ without a type word. It has to be handled before the search for a
  // colon, since the text may hold one itself, as a path with a drive letter does.
  if (p < s.size() && s[p] == u'"') {
    size_t close = s.find(u'"', p + 1);
    if (close == std::u16string_view::npos) return LineError::kUnterminatedString;
    size_t after = SkipBlanks(s, close + 1);
    if (after < s.size() && s[after] != u';') return LineError::kTextAfterString;
    value->type = REG_SZ;
    for (char16_t c : s.substr(p + 1, close - p - 1)) AppendUnit(&value->data, c);
    AppendUnit(&value->data, u'\0');
    return LineError::kNone;
  }

  size_t colon = s.find(u':', p);
  if (colon == std::u16string_view::npos) return LineError::kMissingTypeColon;
  // Trimmed here and upper-cased below, so "hex:" and "Hex :" name the same type.
  std::u16string_view word = s.substr(p, colon - p);
  while (!word.empty() && IsBlank(word.back())) word.remove_suffix(1);
  if (word.size() > kMaxTypeWordChars) return LineError::kTypeWordTooLong;
  std::u16string type(word);
  for (char16_t& c : type) c = KvToUpper(c);
  std::u16string_view data = s.substr(colon + 1);

  if (type == u"DWORD") {
    value->type = REG_DWORD;
    return ParseDword(data, &value->data);
  }
  ListCursor cur(data, line.number, reader, errorLine);
  if (type == u"HEX") {
    // An empty list is an empty binary value: the export writes an empty binary value as
    // "hex:" alone, and its files must read back whole.
    value->type = REG_BINARY;
    return ParseByteList(cur, kMaxHexBytes, &value->data);
  }
  if (type == u"HEX(7)") {
    value->type = REG_MULTI_SZ;
    // Each listed byte becomes one 16-bit unit: 61,00,00 is stored as 0061 0000 0000, six bytes.
    // The terminators must be in the list, since none is added here, and the limit counts units,
    // not stored bytes.
    std::vector<BYTE> bytes;
    LineError e = ParseByteList(cur, kMaxHex7Units, &bytes);
    if (e == LineError::kNone && bytes.empty()) e = LineError::kEmptyData;  // only multi_sz may be empty
    if (e == LineError::kNone)
      for (BYTE b : bytes) AppendUnit(&value->data, b);
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
    return e;
  }
  if (type == u"MULTI_SZ") {
    value->type = REG_MULTI_SZ;
    return ParseStringList(cur, &value->data);
  }
  return LineError::kUnknownType;
}

}  // namespace regassist
