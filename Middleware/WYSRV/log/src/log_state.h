// The state of the service's one shared log, shared by the files of the writer.
#pragma once

#include <atomic>
#include <cstdarg>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "plat/threads.h"
#include "plat/types.h"
#include "wyslog/log_ring.h"
#include "wyslog/shared_log.h"

namespace wyslog {

struct LogState {
  // The log lock: taken by every operation of the service's log, before the named mutex.
  CRITICAL_SECTION lock{};
  HANDLE mutex = nullptr;    // "WYS_LOG_MUTEX"
  HANDLE mapping = nullptr;  // "WYS_LOG_MEMORY"
  HANDLE event = nullptr;    // "WYS_LOG_READEVENT"
  WYS_LogRing* ring = nullptr;  // the mapped ring; NULL while there is no log
  std::atomic<DWORD> size{WYS_LOG_DEFAULT_SIZE};  // the log size of functions 50 and 52
  // Lines handed over while the ring was busy, oldest first, for the writer thread; a line
  // stays at the head until it is written (or dropped), so later lines queue behind it.
  // Guarded by pendLock; taken after the log lock when both are held, and callers that hold
  // it only ever try the log lock.
  std::mutex pendLock;
  std::condition_variable pendWake;
  WYS_LogEntry pending[WYS_LOG_PENDING_LINES];
  DWORD pendHead = 0;
  DWORD pendCount = 0;
  bool stopWriter = false;
  std::thread writer;
  std::atomic<DWORD> written{0};
  std::atomic<DWORD> dropped{0};
  std::atomic<DWORD> repaired{0};
};

LogState& Log();

// Holds the log lock for a scope.
class LogLock {
 public:
  explicit LogLock(LogState& s) : s_(s) { EnterCriticalSection(&s_.lock); }
  ~LogLock() { LeaveCriticalSection(&s_.lock); }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

 private:
  LogState& s_;
};

// With the log lock and the mutex held: appends one entry to the ring, first restarting a
// ring whose header is not valid.
void AppendLocked(LogState& s, const WYS_LogEntry& entry);

// With the log lock held: closes the present objects and creates the log with a log
// memory of `size` bytes; the ring receives the carried entries in order and then the line
// "hh:mm:ss  Log Initialized". Does not pulse the read event and does not record the size.
// FALSE (with the last error) leaves no log.
BOOL CreateLogLocked(LogState& s, DWORD size, const WYS_LogEntry* carried, DWORD carriedCount);

// With the log lock and the mutex held: appends every line still waiting for the writer
// thread, oldest first, so that what follows lands after them.
void FlushPendingLocked(LogState& s);

// Ends the writer thread and forgets the lines it had not written. Without the log lock.
void StopWriter(LogState& s);

// Pulses the read event when there is one.
void PulseReaders(const LogState& s);

}  // namespace wyslog

// Formats a log line's text into text[256]: a longer text is cut at 255 units.
void FormatLogText(WCHAR (&text)[256], LPCWSTR format, va_list args);
