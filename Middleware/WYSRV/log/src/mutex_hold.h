// Holds the log's named mutex for a scope, waited for with a time-out.
#pragma once

#include "plat/errors.h"
#include "plat/sync.h"
#include "plat/types.h"

namespace wyslog {

class MutexHold {
 public:
  // Waits at most timeoutMs. A mutex left by a process that ended while holding it
  // (WAIT_ABANDONED) is owned like any other: the ring's words are checked by every user
  // anyway. On a time-out the last error is ERROR_TIMEOUT.
  MutexHold(HANDLE mutex, DWORD timeoutMs) : mutex_(mutex) {
    DWORD r = WaitForSingleObject(mutex, timeoutMs);
    owned_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    if (r == WAIT_TIMEOUT) SetLastError(ERROR_TIMEOUT);
  }
  // Releases the mutex; the caller's last error is kept.
  ~MutexHold() {
    if (!owned_) return;
    DWORD error = GetLastError();
    ReleaseMutex(mutex_);
    SetLastError(error);
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

  bool owned() const { return owned_; }

 private:
  HANDLE mutex_;
  bool owned_ = false;
};

}  // namespace wyslog
