// The client side of the shared diagnostic log.
#include "wyslog/log_reader.h"

#include <cstring>

#include "mutex_hold.h"
#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/mapping.h"
#include "plat/sync.h"
#include "ring_access.h"

using wyslog::CopyEntry;
using wyslog::EntryText;
using wyslog::LoadHeader;
using wyslog::MutexHold;
using wyslog::NextIndex;
using wyslog::RingHeader;

BOOL WysLogReader::Open() {
  Close();
  readEvent_ = CreateEventW(nullptr, TRUE, FALSE, WYS_LOG_READEVENT_NAME);
  if (!readEvent_) return FALSE;
  mutex_ = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, WYS_LOG_MUTEX_NAME);
  if (mutex_) mapping_ = OpenFileMappingW(FILE_MAP_READ, FALSE, WYS_LOG_MEMORY_NAME);
  // Only the ring is mapped: a log memory smaller than the ring cannot be mapped at all.
  if (mapping_) ring_ = static_cast<const WYS_LogRing*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, WYS_LOG_RING_SIZE));
  if (ring_) return TRUE;
  DWORD error = GetLastError();
  Close();
  SetLastError(error);
  return FALSE;
}

void WysLogReader::Close() {
  if (ring_) UnmapViewOfFile(ring_);
  ring_ = nullptr;
  seenNewest_ = false;
  for (HANDLE* h : {&mapping_, &mutex_, &readEvent_}) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
  }
}

DWORD WysLogReader::WaitForWrite(DWORD timeoutMs) const {
  if (!readEvent_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return WaitForSingleObject(readEvent_, timeoutMs);
}

BOOL WysLogReader::ReadAll(std::vector<WysLogLine>* lines, DWORD* next) {
  return read(Mode::All, 0, lines, next);
}

BOOL WysLogReader::ReadNew(DWORD* next, std::vector<WysLogLine>* lines) {
  if (!next) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return read(Mode::New, *next, lines, next);
}

BOOL WysLogReader::EndPosition(DWORD* next) { return read(Mode::End, 0, nullptr, next); }

BOOL WysLogReader::read(Mode mode, DWORD from, std::vector<WysLogLine>* lines, DWORD* next) {
  if (!next || (mode != Mode::End && !lines)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ring_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }

  // Copied under the mutex, handed over after it is released.
  WYS_LogEntry copies[WYS_LOG_ENTRY_COUNT];
  DWORD copied = 0;
  DWORD end = 0;
  {
    MutexHold hold(mutex_, mutexWaitMs_);
    if (!hold.owned()) return FALSE;  // last error set by the wait
    RingHeader h = LoadHeader(ring_);
    if (!h.valid()) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    lastOldest_ = h.oldest;
    lastNewest_ = h.newest;
    end = h.end();
    // The position handed out last, whose line before it has changed: the lines from it on
    // are not the ones that followed what was read.
    bool rewritten = false;
    if (mode == Mode::New && seenNewest_ && from == NextIndex(seenIndex_)) {
      WYS_LogEntry now;
      CopyEntry(ring_, seenIndex_, &now);
      rewritten = std::memcmp(&now, &seenEntry_, sizeof now) != 0;
    }
    seenNewest_ = !h.empty();
    if (seenNewest_) {
      seenIndex_ = h.newest;
      CopyEntry(ring_, h.newest, &seenEntry_);
    }
    if (mode != Mode::End) {
      DWORD start = h.oldest;
      DWORD count = h.count();
      if (mode == Mode::New && count != 0 && !rewritten) {
        // Up to date, or a position inside the live range: go on from it; anything else
        // (a cleared or re-created ring, lines overrun, a bad position) restarts at the
        // oldest line.
        DWORD offset = from < WYS_LOG_ENTRY_COUNT
                           ? (from + WYS_LOG_ENTRY_COUNT - h.oldest) % WYS_LOG_ENTRY_COUNT
                           : WYS_LOG_ENTRY_COUNT;
        if (from == end) {
          count = 0;
        } else if (offset < count) {
          start = from;
          count -= offset;
        }
      }
      for (DWORD i = start; copied < count; i = NextIndex(i)) CopyEntry(ring_, i, &copies[copied++]);
    }
  }
  if (mode == Mode::All) lines->clear();
  for (DWORD k = 0; k < copied; k++) lines->push_back(WysLogLine{copies[k].dwFlags, EntryText(copies[k])});
  *next = end;
  return TRUE;
}
