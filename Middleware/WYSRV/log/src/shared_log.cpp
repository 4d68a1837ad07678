// The service's shared diagnostic log: its objects, appending, reading out and clearing.
#include "wyslog/shared_log.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "log_state.h"
#include "mutex_hold.h"
#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/mapping.h"
#include "plat/sync.h"
#include "plat/text.h"
#include "ring_access.h"
#include "wyslog/status_text.h"

namespace wyslog {

LogState& Log() {
  // Zero-initialised: the critical section is usable without InitializeCriticalSection.
  // Never destroyed: a writer thread may still run while the process exits.
  static LogState* state = new LogState();
  return *state;
}

namespace {

constexpr WCHAR kInitialized[] = u"Log Initialized";

// Empties the ring: zeroes it and writes the empty header.
void ResetRing(WYS_LogRing* ring) {
  std::memset(static_cast<void*>(ring), 0, sizeof *ring);
  StoreWord(&ring->dwHeaderSize, WYS_LOG_HEADER_SIZE);
  StoreWord(&ring->dwOldest, WYS_LOG_EMPTY_INDEX);
  StoreWord(&ring->dwNewest, WYS_LOG_EMPTY_INDEX);
}

void CloseObjects(LogState& s) {
  if (s.mutex) CloseHandle(s.mutex);
  if (s.ring) UnmapViewOfFile(s.ring);
  if (s.mapping) CloseHandle(s.mapping);
  if (s.event) CloseHandle(s.event);
  s.mutex = s.mapping = s.event = nullptr;
  s.ring = nullptr;
}

}  // namespace

void AppendLocked(LogState& s, const WYS_LogEntry& entry) {
  WYS_LogRing* ring = s.ring;
  RingHeader h = LoadHeader(ring);
  if (!h.valid()) {
    // Another process spoilt the header: the entries cannot be trusted to be in order, so
    // the ring starts again empty (the old texts stay in their slots, unreachable).
    StoreWord(&ring->dwHeaderSize, WYS_LOG_HEADER_SIZE);
    h = RingHeader{WYS_LOG_HEADER_SIZE, WYS_LOG_EMPTY_INDEX, WYS_LOG_EMPTY_INDEX};
    s.repaired++;
  }
  DWORD newest = h.empty() ? 0 : NextIndex(h.newest);
  DWORD oldest = h.oldest;
  WYS_LogEntry copy = entry;
  copy.szText[WYS_LOG_TEXT_CHARS - 1] = 0;
  std::memcpy(static_cast<void*>(&ring->Entries[newest]), &copy, sizeof copy);
  if (oldest == WYS_LOG_EMPTY_INDEX) {
    oldest = 0;
  } else if (newest == oldest) {
    oldest = NextIndex(oldest);  // the oldest entry was overwritten
  }
  StoreWord(&ring->dwNewest, newest);
  StoreWord(&ring->dwOldest, oldest);
  s.written++;
}

BOOL CreateLogLocked(LogState& s, DWORD size, const WYS_LogEntry* carried, DWORD carriedCount) {
  CloseObjects(s);
  s.mutex = CreateMutexW(nullptr, FALSE, WYS_LOG_MUTEX_NAME);
  if (!s.mutex) return FALSE;
  DWORD wait = WaitForSingleObject(s.mutex, WYS_LOG_MUTEX_WAIT_MS);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    DWORD error = wait == WAIT_TIMEOUT ? static_cast<DWORD>(ERROR_TIMEOUT) : GetLastError();
    CloseObjects(s);
    SetLastError(error);
    return FALSE;
  }
  s.mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, WYS_LOG_MEMORY_NAME);
  if (s.mapping) {
    void* view = MapViewOfFile(s.mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    // A log memory that readers kept open across a re-creation keeps its first size: map
    // its ring, which is all that is ever used.
    if (!view && size > WYS_LOG_RING_SIZE)
      view = MapViewOfFile(s.mapping, FILE_MAP_ALL_ACCESS, 0, 0, WYS_LOG_RING_SIZE);
    s.ring = static_cast<WYS_LogRing*>(view);
  }
  if (s.ring) s.event = CreateEventW(nullptr, TRUE, FALSE, WYS_LOG_READEVENT_NAME);
  bool ok = s.event != nullptr;
  if (ok) {
    // Emptied also when the log memory already existed in another process.
    ResetRing(s.ring);
    for (DWORD i = 0; i < carriedCount; i++) AppendLocked(s, carried[i]);
    WYS_LogEntry line;
    FormatLogLine(WYS_LOG_FLAG_SHOW, kInitialized, &line);
    AppendLocked(s, line);
  }
  DWORD error = GetLastError();
  ReleaseMutex(s.mutex);
  if (!ok) {
    CloseObjects(s);
    SetLastError(error);
  }
  return ok ? TRUE : FALSE;
}

void PulseReaders(const LogState& s) {
  if (s.event) PulseEvent(s.event);
}

}  // namespace wyslog

using namespace wyslog;

BOOL LogInit() {
  LogState& s = Log();
  LogLock lock(s);
  s.written = s.dropped = s.repaired = 0;
  s.size = WYS_LOG_DEFAULT_SIZE;
  BOOL ok = CreateLogLocked(s, s.size, nullptr, 0);
  if (ok) PulseReaders(s);
  return ok;
}

void LogClose() {
  LogState& s = Log();
  // The writer thread takes the log lock: end it first.
  StopWriter(s);
  LogLock lock(s);
  CloseObjects(s);
  s.size = WYS_LOG_DEFAULT_SIZE;  // what the next start-up begins with
}

BOOL LogIsOpen() {
  LogState& s = Log();
  LogLock lock(s);
  return s.ring != nullptr;
}

BOOL LogWriteRecord(const BYTE* buffer, DWORD byteCount) {
  if (!buffer || byteCount < sizeof(WYS_LogEntry)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WYS_LogEntry entry;
  std::memcpy(&entry, buffer, sizeof entry);
  entry.szText[WYS_LOG_TEXT_CHARS - 1] = 0;
  LogState& s = Log();
  LogLock lock(s);
  if (!s.ring) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    MutexHold hold(s.mutex, WYS_LOG_MUTEX_WAIT_MS);
    if (!hold.owned()) {
      s.dropped++;
      return FALSE;
    }
    FlushPendingLocked(s);
    AppendLocked(s, entry);
  }
  PulseReaders(s);
  return TRUE;
}

BOOL LogWriteEntry(DWORD flags, LPCWSTR text) {
  WYS_LogEntry entry{};
  entry.dwFlags = flags;
  if (text) std::memcpy(entry.szText, text, wcsnlen(text, WYS_LOG_TEXT_CHARS - 1) * sizeof(WCHAR));
  return LogWriteRecord(reinterpret_cast<const BYTE*>(&entry), sizeof entry);
}

void FormatLogText(WCHAR (&text)[256], LPCWSTR format, va_list args) {
  _vsnwprintf(text, 255, format, args);  // a longer text is cut at 255 units
  text[255] = 0;
}

BOOL LogPrintf(DWORD flags, LPCWSTR format, ...) {
  WCHAR text[256] = {};
  va_list args;
  va_start(args, format);
  FormatLogText(text, format, args);
  va_end(args);
  return LogWriteEntry(flags, text);
}

BOOL LogWriteLine(DWORD flags, LPCWSTR text) {
  WYS_LogEntry entry;
  FormatLogLine(flags, text, &entry);
  return LogWriteRecord(reinterpret_cast<const BYTE*>(&entry), sizeof entry);
}

BOOL LogReadEntries(BYTE* buffer, DWORD bufferSize, DWORD* bytesCopied) {
  if (bytesCopied) *bytesCopied = 0;
  if (!buffer || !bytesCopied) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LogState& s = Log();
  LogLock lock(s);
  if (!s.ring) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    MutexHold hold(s.mutex, WYS_LOG_MUTEX_WAIT_MS);
    if (!hold.owned()) return FALSE;
    FlushPendingLocked(s);
    RingHeader h = LoadHeader(s.ring);
    DWORD count = h.valid() ? h.count() : 0;
    DWORD room = bufferSize / sizeof(WYS_LogEntry);
    if (count > room) count = room;
    DWORD i = h.oldest;
    for (DWORD k = 0; k < count; k++, i = NextIndex(i)) {
      WYS_LogEntry entry;
      CopyEntry(s.ring, i, &entry);
      std::memcpy(buffer + k * sizeof entry, &entry, sizeof entry);
    }
    *bytesCopied = count * sizeof(WYS_LogEntry);
  }
  PulseReaders(s);
  return TRUE;
}

BOOL LogClear() {
  LogState& s = Log();
  LogLock lock(s);
  if (!s.ring) {
    BOOL ok = CreateLogLocked(s, s.size, nullptr, 0);
    if (ok) PulseReaders(s);
    return ok;
  }
  {
    MutexHold hold(s.mutex, WYS_LOG_MUTEX_WAIT_MS);
    if (!hold.owned()) return FALSE;
    FlushPendingLocked(s);
    ResetRing(s.ring);
    WYS_LogEntry line;
    FormatLogLine(WYS_LOG_FLAG_SHOW, kInitialized, &line);
    AppendLocked(s, line);
  }
  PulseReaders(s);
  return TRUE;
}

WYS_LogCounters LogGetCounters() {
  LogState& s = Log();
  return WYS_LogCounters{s.written.load(), s.dropped.load(), s.repaired.load()};
}
