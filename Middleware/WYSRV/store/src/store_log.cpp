// The store's log line sink.
#include "wys/store_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "plat/device.h"

namespace wys {
namespace {

// Formats a log line and gives it to the installed sink, or to the debugger output when none is
// set.
std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

StoreLogSink& Sink() {
  static StoreLogSink sink;
  return sink;
}

}  // namespace

void SetStoreLogSink(StoreLogSink sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  Sink() = std::move(sink);
}

void StoreLog(const char* format, ...) {
  char narrow[256];
  va_list args;
  va_start(args, format);
  // Longer lines are cut to 255 characters plus the terminator.
  std::vsnprintf(narrow, sizeof narrow, format, args);
  va_end(args);
  std::u16string line = plat::ToUtf16(narrow);
  StoreLogSink sink;
  {
    std::lock_guard<std::mutex> guard(SinkLock());
    // Copied so that the call below runs without the lock; a sink that logs itself would otherwise
    // deadlock.
    sink = Sink();
  }
  if (sink)
    sink(line.c_str());
  else
    OutputDebugStringW(line.c_str());
}

}  // namespace wys
