// Logical lines of a REGEDIT4 file.
#include "line_reader.h"

#include <utility>

#include "plat/codepage.h"

namespace regassist {

int LineReader::NextByte() {
  if (pos_ == size_) {
    if (ended_) return kEndOfInput;
    size_t got = 0;
    if (!source_.Read(buffer_, sizeof buffer_, &got)) return kInputError;
    if (got == 0) {
      ended_ = true;
      return kEndOfInput;
    }
    size_ = got;
    pos_ = 0;
  }
  return buffer_[pos_++];
}

void LineReader::Unread(LogicalLine line) {
  unread_ = std::move(line);
  hasUnread_ = true;
}

LineReader::Status LineReader::Next(LogicalLine* line) {
  if (hasUnread_) {
    hasUnread_ = false;
    *line = std::move(unread_);
    return Status::kLine;
  }
  std::string raw;
  for (;;) {
    raw.clear();
    line->number = physicalLine_;
    bool readAny = false;      // a byte of this physical line was read
    bool started = false;      // past the leading blanks
    bool halfPair = false;     // the last kept character is a backslash waiting for its pair
    bool atEnd = false;
    for (;;) {
      int c = NextByte();
      if (c == kInputError) return Status::kReadError;
      if (c == kEndOfInput) {
        atEnd = true;
        break;
      }
      readAny = true;
      if (c == '\r') continue;
      if (c == '\n') {
        ++physicalLine_;
        if (!raw.empty() && raw.back() == '\\') {
          raw.pop_back();
          halfPair = false;
          continue;
        }
        break;
      }
      if (!started) {
        if (c == ' ' || c == '\t') continue;
        started = true;
      }
      if (c == '\\') {
        if (halfPair) {
          halfPair = false;  // the second of a pair is dropped
          continue;
        }
        halfPair = true;
      } else {
        halfPair = false;
      }
      // Characters beyond the limit are dropped; the line is then marked too long.
      if (raw.size() <= kMaxLineChars) raw.push_back(static_cast<char>(c));
    }
    if (atEnd && !readAny) return Status::kEnd;
    bool tooLong = raw.size() > kMaxLineChars;
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.pop_back();
    if (raw.empty() || raw.front() == ';') {
      if (atEnd) return Status::kEnd;
      continue;
    }
    line->tooLong = tooLong;
    line->text.resize(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) line->text[i] = plat::Cp1252ToUnicode(static_cast<unsigned char>(raw[i]));
    return Status::kLine;
  }
}

}  // namespace regassist
