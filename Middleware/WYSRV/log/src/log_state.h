// The state of the service's one shared log, shared by the files of the writer.
#pragma once

#include <atomic>

#include "plat/threads.h"
#include "plat/types.h"
#include "wyslog/log_ring.h"

namespace wyslog {

struct LogState {
  // The log lock: taken by every operation of the service's log, before the named mutex.
  CRITICAL_SECTION lock{};
  HANDLE mutex = nullptr;    // "WYS_LOG_MUTEX"
  HANDLE mapping = nullptr;  // "WYS_LOG_MEMORY"
  HANDLE event = nullptr;    // "WYS_LOG_READEVENT"
  WYS_LogRing* ring = nullptr;  // the mapped ring; NULL while there is no log
  DWORD size = WYS_LOG_DEFAULT_SIZE;  // the log size of functions 50 and 52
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

// Pulses the read event when there is one.
void PulseReaders(const LogState& s);

}  // namespace wyslog
