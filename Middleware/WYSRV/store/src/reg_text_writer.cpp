// Writing sections of stored records as REGEDIT4 text.
#include <algorithm>
#include <string>

#include "reg_text.h"
#include "wys/stored_record.h"

namespace wys::detail {
namespace {

// Writes a record as numbered hex values whose bytes, taken in piece order, give the record back.
// The text is kept without a final line feed, so each new line puts its own line feed in front.
constexpr size_t kBytesPerLine = 25;
constexpr char kIndent[] = "      ";  // six spaces before each data line
constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

void AppendRegSection(std::string* text, std::string_view keyPath, std::string_view prefix,
                      const std::vector<BYTE>& stored) {
  if (text->empty())
    text->append("REGEDIT4\n\n");
  else
    text->push_back('\n');  // the previous value's last line has no line feed yet
  text->push_back('[');
  text->append(keyPath);
  text->append("]");
  // A record of 2276 bytes gives five pieces, the last holding 228 bytes.
  size_t pieces = StoredPieceCount(stored.size());
  for (size_t piece = 0; piece < pieces; ++piece) {
    size_t begin = piece * WYS_STORED_PIECE_SIZE;
    size_t end = std::min(begin + WYS_STORED_PIECE_SIZE, stored.size());
    text->append("\n\"");
    text->append(prefix);
    text->append(std::to_string(piece));
    text->append("\"=hex:\\");
    for (size_t at = begin; at < end; at += kBytesPerLine) {
      size_t lineEnd = std::min(at + kBytesPerLine, end);
      text->push_back('\n');
      text->append(kIndent);
      for (size_t i = at; i < lineEnd; ++i) {
        text->push_back(kHexDigits[stored[i] >> 4]);
        text->push_back(kHexDigits[stored[i] & 15]);
        if (i + 1 < lineEnd) text->push_back(',');
      }
      // Ties the data lines of one piece together. A piece of 512 bytes takes 21 lines, and the
      // 21st, with 12 bytes, gets no mark because the value ends there.
      if (lineEnd < end) text->append(",\\");
    }
  }
}

}  // namespace wys::detail
