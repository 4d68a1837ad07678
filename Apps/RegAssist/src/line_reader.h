// Logical lines of a REGEDIT4 file.
//
// The input is read byte by byte. A carriage return is ignored. A pair of backslashes
// stands for one backslash. A line feed ends the line unless the last character kept so
// far is a backslash: that backslash is dropped and the next physical line continues the
// logical line, its leading blanks included. Leading spaces and tabs of a logical line are
// skipped, trailing ones removed; empty lines and lines starting with ';' are passed over.
// A logical line holds at most kMaxLineChars characters: a longer one is returned marked
// too long, with its start (the import skips it). The bytes are Windows-1252 text and are
// widened to UTF-16.
#pragma once

#include <string>

#include "byte_source.h"

namespace regassist {

inline constexpr size_t kMaxLineChars = 16383;

struct LogicalLine {
  std::u16string text;
  DWORD number = 0;      // the physical line (from 1) where the logical line starts
  bool tooLong = false;  // it reached kMaxLineChars + 1 characters; text holds the start
};

class LineReader {
 public:
  enum class Status { kLine, kEnd, kReadError };

  explicit LineReader(ByteSource& source) : source_(source) {}

  // The next logical line that is neither empty nor a comment. kReadError leaves the
  // source's error as the last error.
  Status Next(LogicalLine* line);

  // Gives the line back: the next call of Next returns it again. One line at a time.
  void Unread(LogicalLine line);

 private:
  static constexpr int kEndOfInput = -1;
  static constexpr int kInputError = -2;
  int NextByte();

  ByteSource& source_;
  BYTE buffer_[4096];
  size_t size_ = 0;
  size_t pos_ = 0;
  bool ended_ = false;
  DWORD physicalLine_ = 1;
  LogicalLine unread_;
  bool hasUnread_ = false;
};

// Blanks of the format: space and tab.
inline bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace regassist
