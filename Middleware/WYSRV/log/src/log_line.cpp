// Time-stamped log lines: "hh:mm:ss  " followed by the text, cut to 127 units.
#include <cstring>

#include "plat/text.h"
#include "plat/time.h"
#include "wyslog/status_text.h"

void FormatLogLine(DWORD flags, LPCWSTR text, WYS_LogEntry* entry) {
  std::memset(entry, 0, sizeof *entry);
  entry->dwFlags = flags;
  SYSTEMTIME now;
  GetLocalTime(&now);
  constexpr size_t kLine = WYS_LOG_TEXT_CHARS - 1;
  int prefix = _snwprintf(entry->szText, kLine, u"%02d:%02d:%02d  ", now.wHour, now.wMinute, now.wSecond);
  if (prefix < 0) prefix = 0;  // cannot happen with a time of day
  size_t room = kLine - static_cast<size_t>(prefix);
  size_t len = text ? wcsnlen(text, room) : 0;
  // When the text is cut, a high surrogate left without its partner goes too.
  if (len == room && len > 0 && text[len] != 0 && text[len - 1] >= 0xD800 && text[len - 1] <= 0xDBFF) len--;
  std::memcpy(entry->szText + prefix, text ? text : u"", len * sizeof(WCHAR));
}
