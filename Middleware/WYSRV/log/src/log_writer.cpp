// Lines of threads that must not wait: written at once when the ring is free, otherwise
// handed to the log's writer thread, which waits for the mutex in their place.
#include <cstdarg>
#include <cstring>

#include "log_state.h"
#include "mutex_hold.h"
#include "plat/errors.h"
#include "plat/sync.h"
#include "plat/text.h"
#include "wyslog/shared_log.h"

namespace wyslog {

namespace {

// With pendLock held.
void PopFront(LogState& s) {
  s.pendHead = (s.pendHead + 1) % WYS_LOG_PENDING_LINES;
  s.pendCount--;
}

// Writes the handed lines, oldest first, until told to stop.
void WriterLoop() {
  LogState& s = Log();
  for (;;) {
    {
      std::unique_lock<std::mutex> pend(s.pendLock);
      s.pendWake.wait(pend, [&s] { return s.pendCount != 0 || s.stopWriter; });
      if (s.stopWriter) return;
    }
    LogLock lock(s);
    WYS_LogEntry entry;
    {
      std::lock_guard<std::mutex> pend(s.pendLock);
      if (s.pendCount == 0) continue;  // a clear or a read-out wrote them meanwhile
      entry = s.pending[s.pendHead];
    }
    // The line stays at the head while the mutex is waited for: later lines queue behind.
    bool written = false;
    if (s.ring) {
      MutexHold hold(s.mutex, WYS_LOG_MUTEX_WAIT_MS);
      if (hold.owned()) {
        AppendLocked(s, entry);
        written = true;
      } else {
        s.dropped++;
      }
    }
    {
      std::lock_guard<std::mutex> pend(s.pendLock);
      if (s.pendCount) PopFront(s);
    }
    if (written) PulseReaders(s);
  }
}

}  // namespace

void FlushPendingLocked(LogState& s) {
  std::lock_guard<std::mutex> pend(s.pendLock);
  while (s.pendCount) {
    AppendLocked(s, s.pending[s.pendHead]);
    PopFront(s);
  }
}

void StopWriter(LogState& s) {
  std::thread writer;
  {
    std::lock_guard<std::mutex> pend(s.pendLock);
    s.stopWriter = true;
    writer = std::move(s.writer);
  }
  s.pendWake.notify_all();
  if (writer.joinable()) writer.join();
  std::lock_guard<std::mutex> pend(s.pendLock);
  s.stopWriter = false;
  s.pendHead = s.pendCount = 0;
}

}  // namespace wyslog

using namespace wyslog;

BOOL LogQueueEntry(DWORD flags, LPCWSTR text) {
  WYS_LogEntry entry{};
  entry.dwFlags = flags;
  if (text) std::memcpy(entry.szText, text, wcsnlen(text, WYS_LOG_TEXT_CHARS - 1) * sizeof(WCHAR));

  LogState& s = Log();
  std::unique_lock<std::mutex> pend(s.pendLock);
  // Nothing waiting ahead of it: the line goes in now when nobody holds the ring. The log
  // lock is only tried here (its holders may take pendLock).
  if (s.pendCount == 0 && TryEnterCriticalSection(&s.lock)) {
    if (!s.ring) {
      LeaveCriticalSection(&s.lock);
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    const DWORD r = WaitForSingleObject(s.mutex, 0);
    const bool owned = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    if (owned) {
      AppendLocked(s, entry);
      ReleaseMutex(s.mutex);
      PulseReaders(s);
    }
    LeaveCriticalSection(&s.lock);
    if (owned) return TRUE;
  }
  if (s.pendCount >= WYS_LOG_PENDING_LINES) {
    s.dropped++;
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  s.pending[(s.pendHead + s.pendCount) % WYS_LOG_PENDING_LINES] = entry;
  s.pendCount++;
  if (!s.writer.joinable()) {
    try {
      s.writer = std::thread(WriterLoop);
    } catch (...) {
      // No writer: the line waits for the next write, clear or read-out of the service.
    }
  }
  pend.unlock();
  s.pendWake.notify_one();
  return TRUE;
}

BOOL LogQueuePrintf(DWORD flags, LPCWSTR format, ...) {
  WCHAR text[256] = {};
  va_list args;
  va_start(args, format);
  FormatLogText(text, format, args);
  va_end(args);
  return LogQueueEntry(flags, text);
}
