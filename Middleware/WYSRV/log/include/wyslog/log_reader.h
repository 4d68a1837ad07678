// The client side of the core service's shared diagnostic log: opens the service's ring by
// name, reads its lines in order from a remembered position, and waits for the pulse that
// follows every write. Used by the status program, the launcher and the public API.
//
// A position is the index of the ring slot that the next unread line will occupy (0..251).
// Every read copies the lines out while holding "WYS_LOG_MUTEX" (waited for at most
// WYS_LOG_MUTEX_WAIT_MS unless told otherwise) and hands them over after releasing it.
//
// The ring's words are written by another process and are never trusted: the header is
// read once per call and checked (header size 12, both indexes empty or both below 252)
// before any entry is touched, every text is cut at its 128th unit, and a remembered
// position that no longer lies in the ring's live range (after a clear, a resize or an
// overrun of more than 252 lines) restarts at the oldest line. So does the position this
// reader handed out last when the newest line it saw then is no longer in its slot: the ring
// was cleared or made anew (a new service after a restart) and has reached that position
// again, or more than 252 lines overran it; the range alone cannot tell either.
#pragma once

#include <string>
#include <vector>

#include "plat/types.h"
#include "wyslog/log_ring.h"

// A pulse of the read event reaches only a thread that waits at that moment: one given while
// a reader was busy with the last lines is lost. A reader that waits for the pulse therefore
// also reads the ring this often (ms) without one; a read that finds nothing new costs one
// look at the header.
inline constexpr DWORD WYS_LOG_MISSED_PULSE_CHECK_MS = 1000;

// One line of the log as a reader sees it.
struct WysLogLine {
  DWORD flags = 0;      // WYS_LOG_FLAG_SHOW, WYS_LOG_FLAG_POPUP
  std::u16string text;  // at most 127 units
};

class WysLogReader {
 public:
  // mutexWaitMs: the longest wait for the log mutex on each read.
  explicit WysLogReader(DWORD mutexWaitMs = WYS_LOG_MUTEX_WAIT_MS) : mutexWaitMs_(mutexWaitMs) {}
  ~WysLogReader() { Close(); }
  WysLogReader(const WysLogReader&) = delete;
  WysLogReader& operator=(const WysLogReader&) = delete;

  // Creates or opens the manual-reset read event, then opens the service's mutex and log
  // memory and maps the ring read-only. The log memory is never created here: without the
  // service's log this fails with ERROR_FILE_NOT_FOUND; a log memory smaller than the ring
  // fails with ERROR_INVALID_PARAMETER. On failure nothing stays open.
  BOOL Open();
  // Unmaps the ring and closes the handles. Safe to call when not open.
  void Close();
  bool IsOpen() const { return ring_ != nullptr; }

  // The read event, for a wait together with the caller's own stop event.
  HANDLE ReadEvent() const { return readEvent_; }
  // Waits for the next pulse of the read event: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
  DWORD WaitForWrite(DWORD timeoutMs) const;

  // Replaces *lines with every line from the oldest to the newest and sets *next to the
  // position after the newest (0 for an empty ring). FALSE with the last error set, and *next unchanged:
  // ERROR_INVALID_HANDLE when not open, ERROR_TIMEOUT when the mutex was not had in time,
  // ERROR_INVALID_DATA when the ring's header is not valid.
  BOOL ReadAll(std::vector<WysLogLine>* lines, DWORD* next);
  // Appends the lines written since *next to *lines and advances *next past the newest.
  // Nothing is read when *next is the position after the newest (the reader is up to date).
  // A position outside the live range restarts at the oldest line, and so does the position
  // the last read handed out once the newest line of that read has left its slot. Failures
  // as ReadAll.
  BOOL ReadNew(DWORD* next, std::vector<WysLogLine>* lines);
  // The position after the newest line (0 for an empty ring): where a reader that wants
  // only later lines starts. Failures as ReadAll.
  BOOL EndPosition(DWORD* next);

  // The header words as last read by a successful call (for diagnostics and tests).
  DWORD LastOldest() const { return lastOldest_; }
  DWORD LastNewest() const { return lastNewest_; }

 private:
  enum class Mode { All, New, End };
  // The three reads in one: takes the mutex, checks the header, copies the lines of the
  // mode out of the ring, releases the mutex and hands them over.
  BOOL read(Mode mode, DWORD from, std::vector<WysLogLine>* lines, DWORD* next);

  DWORD mutexWaitMs_;
  HANDLE readEvent_ = nullptr;
  HANDLE mutex_ = nullptr;
  HANDLE mapping_ = nullptr;
  const WYS_LogRing* ring_ = nullptr;
  // The newest line as the last read saw it, and its slot (when the ring held one).
  bool seenNewest_ = false;
  DWORD seenIndex_ = 0;
  WYS_LogEntry seenEntry_{};
  DWORD lastOldest_ = WYS_LOG_EMPTY_INDEX;
  DWORD lastNewest_ = WYS_LOG_EMPTY_INDEX;
};
