/*
 * LogWatch keeps a read position in the log and a list of texts read but not yet handed out.
 * ReadNew reads from the position and appends to the list, WaitFor repeats that without removing
 * anything, and Take reads once more and empties the list.
 */
#include "log_watch.h"

#include "kvtest/wait.h"
#include "wyslog/log_reader.h"

namespace wyslogtest {

// A line too short to hold the ten-unit prefix comes back whole.
std::u16string WithoutTime(const std::u16string& line) { return line.size() >= 10 ? line.substr(10) : line; }

LogWatch::LogWatch() {
  WysLogReader reader;
  // If the log cannot be opened, the position stays 0.
  if (reader.Open()) reader.EndPosition(&next_);
}

void LogWatch::ReadNew() {
  WysLogReader reader;
  if (!reader.Open()) return;
  std::vector<WysLogLine> lines;
  if (!reader.ReadNew(&next_, &lines)) return;
  for (auto& l : lines) unread_.push_back(WithoutTime(l.text));
}

std::vector<std::u16string> LogWatch::Take() {
  ReadNew();
  std::vector<std::u16string> out;
  out.swap(unread_);
  return out;
}

bool LogWatch::WaitFor(const std::u16string& text, int timeoutMs) {
  return kvtest::WaitUntil(
      [&] {
        ReadNew();
        return Contains(unread_, text);
      },
      timeoutMs);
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
