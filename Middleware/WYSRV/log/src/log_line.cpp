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
  // "hh:mm:ss  ", two digits each (a time of day has no more).
  const WORD parts[3] = {now.wHour, now.wMinute, now.wSecond};
  WCHAR* p = entry->szText;
  for (int i = 0; i < 3; ++i) {
    const unsigned v = parts[i] % 100;
    *p++ = WCHAR(u'0' + v / 10);
    *p++ = WCHAR(u'0' + v % 10);
    *p++ = i < 2 ? u':' : u' ';
  }
  *p++ = u' ';
  constexpr size_t prefix = 10;
  size_t room = kLine - prefix;
  size_t len = text ? wcsnlen(text, room) : 0;
  // When the text is cut, a high surrogate left without its partner goes too.
  if (len == room && len > 0 && text[len] != 0 && text[len - 1] >= 0xD800 && text[len - 1] <= 0xDBFF) len--;
  std::memcpy(entry->szText + prefix, text ? text : u"", len * sizeof(WCHAR));
}
