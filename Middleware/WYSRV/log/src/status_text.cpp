// Status texts: posting time-stamped lines to the log queue.
#include "wyslog/status_text.h"

#include <cstdarg>
#include <memory>
#include <mutex>

#include "plat/text.h"
#include "wys/service_codes.h"

static_assert(sizeof(WYS_LogEntry) == WYS_LOG_ENTRY_SIZE);

namespace {

std::mutex g_posterLock;
// Shared, so that a line takes the poster without copying it (and what it holds).
std::shared_ptr<const WysLogPoster> g_poster;

}  // namespace

void LogSetPoster(WysLogPoster poster) {
  auto kept = poster ? std::make_shared<const WysLogPoster>(std::move(poster)) : nullptr;
  std::lock_guard<std::mutex> guard(g_posterLock);
  g_poster.swap(kept);
}

DWORD PostLogLine(WYS_ServiceContext* ctx, DWORD flags, LPCWSTR text) {
  std::shared_ptr<const WysLogPoster> poster;
  {
    std::lock_guard<std::mutex> guard(g_posterLock);
    poster = g_poster;
  }
  if (!poster) return WYS_STATUS_FAILURE;
  WYS_LogEntry entry;
  FormatLogLine(flags, text, &entry);
  return (*poster)(ctx, WYS_QUEUE_LOG, WYS_LOG_MESSAGE_ENTRY, sizeof entry, &entry);
}

DWORD PostStatusText(WYS_ServiceContext* ctx, LPCWSTR text) { return PostLogLine(ctx, WYS_LOG_FLAG_SHOW, text); }

DWORD PostStatusTextF(WYS_ServiceContext* ctx, LPCWSTR format, ...) {
  WCHAR text[256] = {};
  va_list args;
  va_start(args, format);
  _vsnwprintf(text, 255, format, args);  // a longer text is cut at 255 units
  va_end(args);
  text[255] = 0;
  return PostStatusText(ctx, text);
}
