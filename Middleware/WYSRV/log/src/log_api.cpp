// The log operations behind API functions 50 (log size), 51 (clear) and 52 (set size).
#include <cstring>
#include <new>
#include <vector>

#include "log_state.h"
#include "plat/byteorder.h"
#include "wyslog/shared_log.h"
#include "wys/service_codes.h"

using namespace wyslog;

DWORD LogGetSize() {
  // Read without the log lock: the writer thread may hold it while it waits for the mutex.
  return Log().size.load();
}

DWORD LogApiClear() { return LogClear() ? WYS_SUCCESS : WYS_STATUS_FAILURE; }

DWORD LogSetSize(const void* data, DWORD dataLength) {
  if (!data || dataLength < sizeof(DWORD)) return WYS_STATUS_INVALID_INPUT;
  DWORD newSize = plat::LoadLe32(data);
  if (newSize > WYS_LOG_MAX_SIZE) return WYS_ERROR_LOG_SIZE_TOO_BIG;

  LogState& s = Log();
  LogLock lock(s);
  if (newSize < s.size) return WYS_ERROR_LOG_SIZE_TOO_SMALL;

  std::vector<WYS_LogEntry> saved;
  try {
    saved.resize(WYS_LOG_ENTRY_COUNT);
  } catch (const std::bad_alloc&) {
    return WYS_STATUS_NO_RESOURCES;
  }
  DWORD bytes = 0;
  if (s.ring && !LogReadEntries(reinterpret_cast<BYTE*>(saved.data()), saved.size() * sizeof(WYS_LogEntry), &bytes))
    return WYS_STATUS_FAILURE;  // the log stays as it was
  DWORD count = bytes / sizeof(WYS_LogEntry);

  // Re-created with the new size; the entries held before go back in their order.
  if (CreateLogLocked(s, newSize, saved.data(), count)) {
    s.size = newSize;
    PulseReaders(s);
    return WYS_SUCCESS;
  }
  // Not re-created: try to keep a log with the size it had.
  if (CreateLogLocked(s, s.size, saved.data(), count)) PulseReaders(s);
  return WYS_STATUS_FAILURE;
}
