// Reading the service's shared log in tests: the lines written since a point, and the
// whole log.
#pragma once

#include <string>
#include <vector>

#include "plat/types.h"

namespace wyslogtest {

// The shared log's lines from a position on, as texts without their "hh:mm:ss  " prefix.
class LogWatch {
 public:
  LogWatch();  // starts after the newest line
  // Every line written since the last call (or since the watch began).
  std::vector<std::u16string> Take();
  // Waits on the device clock (kvtest::WaitUntil) until one of the lines Take has not yet
  // returned is exactly text; the lines read meanwhile stay for Take. The service writes its
  // lines from its log queue, a moment after the event that made them: a test that checks a
  // line waits for that line itself, not for the event before it.
  bool WaitFor(const std::u16string& text, int timeoutMs = 20000);

 private:
  void ReadNew();

  DWORD next_ = 0;
  std::vector<std::u16string> unread_;  // read, not yet taken
};

// The line without its "hh:mm:ss  " prefix.
std::u16string WithoutTime(const std::u16string& line);
// Every line of the log, oldest first, as written (with the time).
std::vector<std::u16string> AllLogLines();
// Whether one of the lines is exactly text.
bool Contains(const std::vector<std::u16string>& lines, const std::u16string& text);

}  // namespace wyslogtest
