#include "log_watch.h"

#include "wyslog/log_reader.h"

namespace wyslogtest {

std::u16string WithoutTime(const std::u16string& line) { return line.size() >= 10 ? line.substr(10) : line; }

LogWatch::LogWatch() {
  WysLogReader reader;
  if (reader.Open()) reader.EndPosition(&next_);
}

std::vector<std::u16string> LogWatch::Take() {
  std::vector<std::u16string> out;
  WysLogReader reader;
  if (!reader.Open()) return out;
  std::vector<WysLogLine> lines;
  if (!reader.ReadNew(&next_, &lines)) return out;
  for (auto& l : lines) out.push_back(WithoutTime(l.text));
  return out;
}

std::vector<std::u16string> AllLogLines() {
  std::vector<std::u16string> out;
  WysLogReader reader;
  if (!reader.Open()) return out;
  std::vector<WysLogLine> lines;
  DWORD next = 0;
  if (!reader.ReadAll(&lines, &next)) return out;
  for (auto& l : lines) out.push_back(l.text);
  return out;
}

bool Contains(const std::vector<std::u16string>& lines, const std::u16string& text) {
  for (auto& l : lines)
    if (l == text) return true;
  return false;
}

}  // namespace wyslogtest
