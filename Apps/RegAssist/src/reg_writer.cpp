// Section and value lines as the export writes them.
#include "reg_writer.h"

#include "plat/codepage.h"

namespace regassist {
namespace {

constexpr char16_t kHexDigits[] = u"0123456789abcdef";

// A value really named @ comes out in quotes, which keeps it apart from the bare @ of the unnamed
// value.
void AppendNamePart(std::u16string* out, std::u16string_view name) {
  if (name.empty()) {
    *out += u'@';
    return;
  }
  *out += u'"';
  *out += name;
  *out += u'"';
}

void AppendByte(std::u16string* out, BYTE b) {
  *out += kHexDigits[b >> 4];
  *out += kHexDigits[b & 15];
}

}  // namespace

// The path is not checked here. ParseSectionLine ends the key at the first ']', so a path that
// holds one would not read back whole.
std::u16string FormatSectionLine(std::u16string_view keyPath) {
  std::u16string line = u"[";
  line += keyPath;
  line += u"]\n";
  return line;
}

// Quotes and line breaks in the text are copied as they are. ParseValueLine ends the text at its
// first quote, so such text has to be refused before this call.
std::u16string FormatStringValue(std::u16string_view name, std::u16string_view text) {
  std::u16string line;
  AppendNamePart(&line, name);
  line += u"=\"";
  for (char16_t c : text) {
    if (c == u'\\') line += u'\\';
    line += c;
  }
  line += u"\"\n";
  return line;
}

std::u16string FormatDwordValue(std::u16string_view name, DWORD value) {
  std::u16string line;
  AppendNamePart(&line, name);
  line += u"=dword:";
  // Goes from the highest digit to the lowest and keeps leading zeros: 0x1234 gives 00001234.
  for (int shift = 28; shift >= 0; shift -= 4) line += kHexDigits[(value >> shift) & 15];
  line += u'\n';
  return line;
}

std::u16string FormatBinaryValue(std::u16string_view name, const std::vector<BYTE>& data) {
  std::u16string line;
  AppendNamePart(&line, name);
  line += u"=hex:";
  for (size_t i = 0; i < data.size(); ++i) {
    // Index 0 is a multiple of 25 too, so it needs its own test first. The next branch would put a
    // comma before the first byte, which ParseByteList refuses.
    if (i == 0) {
      line += u"\\\n";
      line += kHexIndent;
    } else if (i % kHexBytesPerLine == 0) {
      line += u",\\\n";
      line += kHexIndent;
    } else {
      line += u',';
    }
    AppendByte(&line, data[i]);
  }
  line += u'\n';
  return line;
}

std::string ToCodePage(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    // Each unit is converted by itself, and the result does not tell a replaced unit from a real
    // '?'.
    int b = plat::UnicodeToCp1252(c);
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

}  // namespace regassist
