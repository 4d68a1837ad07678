// The core service's side of the shared diagnostic log: creating the log memory, the
// mutex and the read event, appending lines, clearing, and the log size behind API
// functions 50 to 52. One log per process (the service's).
//
// Lock order (outer to inner): the service lock, the session lock, the log lock (a
// critical section of this library, taken by every function below), then the named mutex
// "WYS_LOG_MUTEX". The log lock serialises the service's own writers, clearing, resizing
// and size reads, so a line is never written into a log being re-created; the named mutex
// serialises the service and the readers of other processes on the ring.
//
// The mutex is waited for at most WYS_LOG_MUTEX_WAIT_MS: a process that holds it for
// longer (stuck or hostile) costs the line being written, which is dropped and counted,
// never the service's thread. The ring's words are checked before every write; a ring whose
// header another process has spoilt is restarted empty (and counted) before the line goes
// in.
//
// Without a log (never created, creation failed, or closed) writes are skipped.
#pragma once

#include "plat/types.h"
#include "wyslog/log_ring.h"

// Creates the log at start-up with the size WYS_LOG_DEFAULT_SIZE: the mutex, the log
// memory (mapped whole; an existing log memory kept open by readers is reused, and at least
// its ring must map), and the manual-reset read event. The ring is emptied (also when the
// log memory already existed) and receives the line "hh:mm:ss  Log Initialized" with
// WYS_LOG_FLAG_SHOW. Clears the counters. A log already created is closed first. FALSE
// when an object cannot be made or the mutex is not had in time; no log then exists.
BOOL LogInit();

// Closes the mutex, unmaps the ring and closes the log memory and the event. The log size
// goes back to WYS_LOG_DEFAULT_SIZE.
void LogClose();

// TRUE while the log exists.
BOOL LogIsOpen();

// Appends one entry: the flags and at most the first 127 units of text (up to its NUL;
// NULL is an empty text), then pulses the read event. FALSE when there is no log
// (ERROR_INVALID_HANDLE) or the mutex was not had in time (ERROR_TIMEOUT; the line is
// dropped and counted).
BOOL LogWriteEntry(DWORD flags, LPCWSTR text);

// Formats the text (at most 255 units) with the platform's wide printf rules and appends it
// with LogWriteEntry, which keeps the first 127. The service passes WYS_LOG_FLAG_SHOW.
BOOL LogPrintf(DWORD flags, LPCWSTR format, ...);

// Appends "hh:mm:ss  " (the local time) followed by the text, the whole line cut to 127
// units.
BOOL LogWriteLine(DWORD flags, LPCWSTR text);

// ---- Lines of threads that must not wait (the service's request threads) ---------------
//
// The same entry as LogWriteEntry, but the caller never waits for the mutex nor for another
// writer: when the ring is free at once the line goes in now; otherwise it is handed to the
// log's writer thread, which writes the handed lines in order, each waited for as long as
// LogWriteEntry waits. Lines keep their order with every other write, clear and read-out of
// the log. When WYS_LOG_PENDING_LINES lines are already waiting the line is dropped and
// counted. FALSE when there is no log (ERROR_INVALID_HANDLE) or the line was dropped.
inline constexpr DWORD WYS_LOG_PENDING_LINES = 64;
BOOL LogQueueEntry(DWORD flags, LPCWSTR text);
// Formats as LogPrintf does and hands the line over as LogQueueEntry does.
BOOL LogQueuePrintf(DWORD flags, LPCWSTR format, ...);

// Appends the first 260-byte record of a buffer (flags word, 128 units of text). FALSE
// with ERROR_INVALID_PARAMETER when the buffer is NULL or shorter than a record.
BOOL LogWriteRecord(const BYTE* buffer, DWORD byteCount);

// Copies the ring's entries out, oldest first, 260 bytes each, as many as fit in the buffer
// (at most 252), sets *bytesCopied and pulses the read event. A ring whose header is not
// valid holds no entries. FALSE when there is no log or the mutex was not had in time.
BOOL LogReadEntries(BYTE* buffer, DWORD bufferSize, DWORD* bytesCopied);

// Empties the ring and appends "hh:mm:ss  Log Initialized". Without a log, creates it (an
// empty log is what clearing leaves). FALSE when the log could not be emptied.
BOOL LogClear();

// ---- API functions 50 to 52 (the dispatcher's handlers answer with these) --------------

// Function 50: the log size (65536 at start-up, then the last size accepted by function 52).
DWORD LogGetSize();

// Function 51: LogClear. WYS_SUCCESS, or WYS_STATUS_FAILURE when the log could not be
// emptied (no log and none could be made, or the mutex was not had in time).
DWORD LogApiClear();

// Function 52: data is the request's data (a u32 new size, little-endian). Statuses:
//   WYS_STATUS_INVALID_INPUT        fewer than 4 bytes of data;
//   WYS_ERROR_LOG_SIZE_TOO_BIG      above WYS_LOG_MAX_SIZE;
//   WYS_ERROR_LOG_SIZE_TOO_SMALL    below the present size (equal and larger are accepted);
//   WYS_STATUS_NO_RESOURCES         no memory to save the entries;
//   WYS_STATUS_FAILURE              the ring could not be saved or re-created (the size is
//                                   not changed; a log that could be kept stays as it was);
//   WYS_SUCCESS                     the log was re-created with the new size and holds the
//                                   entries it held before, oldest first, followed by
//                                   "hh:mm:ss  Log Initialized".
DWORD LogSetSize(const void* data, DWORD dataLength);

// Counters since LogInit, for diagnostics and tests.
struct WYS_LogCounters {
  DWORD Written;   // entries appended
  DWORD Dropped;   // lines dropped: the mutex was not had in time, or too many waited
  DWORD Repaired;  // times a spoilt ring header was restarted empty
};
WYS_LogCounters LogGetCounters();
