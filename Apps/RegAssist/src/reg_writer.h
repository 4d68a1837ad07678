// The lines of a REGEDIT4 file as the export writes them. Each formatted text ends with
// its line feed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plat/types.h"

namespace regassist {

// Binary data: bytes per data line and the indent of each data line.
inline constexpr size_t kHexBytesPerLine = 25;
inline constexpr std::u16string_view kHexIndent = u"      ";

// "REGEDIT4" and an empty line.
inline constexpr std::string_view kFileHeader = "REGEDIT4\n\n";

// "[" + key path + "]".
std::u16string FormatSectionLine(std::u16string_view keyPath);

// "name"="text" with every backslash of the text doubled; "@" for the unnamed value. The
// name is written as it is.
std::u16string FormatStringValue(std::u16string_view name, std::u16string_view text);
// "name"=dword:0000002a (eight lower-case hex digits).
std::u16string FormatDwordValue(std::u16string_view name, DWORD value);
// "name"=hex: then, for byte 0, a backslash, a line feed, six spaces and the byte; for each
// byte whose index is a multiple of 25 a comma, a backslash, a line feed, six spaces and
// the byte; for every other byte a comma and the byte (two lower-case hex digits).
std::u16string FormatBinaryValue(std::u16string_view name, const std::vector<BYTE>& data);

// The text in the file's code page (Windows-1252); a unit without a byte there becomes '?'.
std::string ToCodePage(std::u16string_view text);

}  // namespace regassist
