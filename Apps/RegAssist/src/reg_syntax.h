// The lines of a REGEDIT4 file as the import reads them: the header, section lines
// ("[root\key path]") and value lines ("name"=data), with the limits of the format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "line_reader.h"
#include "registry_key.h"

namespace regassist {

inline constexpr size_t kMaxRootNameChars = 63;
inline constexpr size_t kMaxKeyPathChars = 255;
inline constexpr size_t kMaxValueNameChars = 254;
inline constexpr size_t kMaxTypeWordChars = 63;
inline constexpr size_t kMaxHexBytes = 32768;
inline constexpr size_t kMaxHex7Units = 16384;
inline constexpr size_t kMaxMultiSzUnits = 16382;  // before the list's last terminator

// Why a line is skipped (or, for kReadError, why the reading stopped).
enum class LineError {
  kNone,
  kReadError,              // the file could not be read (the last error tells why)
  kLineTooLong,
  kNulCharacter,
  kSectionWithoutBracket,
  kRootNameLength,
  kRootNotAllowed,
  kKeyPathTooLong,
  kKeyPathEmptyName,
  kNoCurrentKey,
  kBadValueName,
  kUnterminatedName,
  kValueNameTooLong,
  kMissingEquals,
  kUnterminatedString,
  kTextAfterString,
  kMissingTypeColon,
  kTypeWordTooLong,
  kUnknownType,
  kEmptyData,
  kBadDword,
  kBadHexToken,
  kHexByteTooLarge,
  kBadListSeparator,
  kTooMuchData,
  kListPastEnd,
  kListRunsIntoKeyLine,
};

// A short English description of a skip reason, for the debug output (names no data).
const char16_t* LineErrorText(LineError error);

// TRUE when the line (the first logical line of a file) is the header: "REGEDIT4" in any
// letter case, after cutting it at its first ';' and removing trailing blanks.
bool IsHeaderLine(std::u16string_view line);

// A section line: the root key and the key path below it, split into its key names
// (leading and trailing backslashes dropped).
struct SectionLine {
  HKEY root = nullptr;
  std::vector<std::u16string> names;
  // The key path below the root: the names joined with backslashes.
  std::u16string Path() const;
};

// Parses a line that starts with '['.
LineError ParseSectionLine(std::u16string_view line, SectionLine* section);

// A value line: the value's name (empty for the unnamed value), type and data as they are
// to be stored.
struct ValueLine {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Parses a value line; lists whose last item is followed by a comma continue on the next
// logical lines, which are taken from reader. A continuation line that starts with '[' is
// not taken: it is given back to the reader (a key line always starts a section) and the
// value fails with kListRunsIntoKeyLine. *errorLine receives the number of the line where
// the value failed (the first line or a continuation line). kReadError leaves the source's
// error as the last error.
LineError ParseValueLine(const LogicalLine& line, LineReader& reader, ValueLine* value, DWORD* errorLine);

}  // namespace regassist
