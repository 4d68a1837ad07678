// The service's REGEDIT4 text: writing sections of stored records as hex values, and
// reading such files back into sections of values.
//
// Written form: "REGEDIT4", an empty line, then per record a key line "[path]" and one
// value per 512-byte piece: the line "<prefix><n>"=hex:\ followed by data lines of six
// spaces and 25 bytes as upper-case hex separated by commas, each full line ending in
// ",\" and the value's last line after its last byte. Lines end with a line feed; the
// file ends after the last byte, without one. Appended sections start on a new line.
//
// Read form: see ParseRegFile.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "plat/types.h"

namespace wys::detail {

// Appends a section (key line and the pieces of `stored` named prefix0, prefix1, ...) to
// the text of a file: a new file when text is empty (the header is written first).
void AppendRegSection(std::string* text, std::string_view keyPath, std::string_view prefix,
                      const std::vector<BYTE>& stored);

inline constexpr size_t kRegMaxLogicalLine = 2048;  // logical lines this long or longer are skipped
inline constexpr size_t kRegMaxValueName = 255;     // quoted names must be shorter
inline constexpr size_t kRegMaxTypeToken = 254;
inline constexpr size_t kRegMaxHexBytes = 4096;

// One value line of a file.
struct RegFileValue {
  std::u16string name;     // empty for the default value '@'
  bool valid = false;      // a well-formed value line
  bool hex = false;        // type HEX: data holds its bytes
  std::vector<BYTE> data;
};

struct RegFileSection {
  std::u16string key;  // the text between '[' and ']'
  std::vector<RegFileValue> values;
};

struct RegFile {
  RegFileSection preamble;  // values before the first key line
  std::vector<RegFileSection> sections;
};

// Reads a file's bytes. Lines are split at line feeds, carriage returns are ignored,
// leading spaces and tabs of a line dropped, trailing ones too; a line ending in a single
// backslash continues on the next (whose leading spaces are kept), a doubled backslash
// stands for one; empty lines, lines starting with ';' and logical lines of 2048 or more
// characters are skipped; each logical line is widened from Windows-1252. The first line,
// with a ';' comment cut off, must be "REGEDIT4" in any case: FALSE otherwise. A line
// starting with '[' opens a section; every other line is a value line (valid or not):
// "name" or @, '=', then a quoted string or a type token (STRING, DWORD, HEX, HEX(7),
// MULTI_SZ, any case) with ':' and data; only MULTI_SZ may have none; ';' outside quotes
// starts a comment. HEX data is comma-separated hex tokens of at most 255 each, at most
// 4096 bytes; data that ends after a comma continues on the next logical line.
bool ParseRegFile(const std::vector<BYTE>& bytes, RegFile* out);

// The piece number of a value named prefix<decimal> (prefix compared without regard to
// ASCII case); -1 for any other name.
long PieceNumber(std::u16string_view name, std::u16string_view prefix);

}  // namespace wys::detail
