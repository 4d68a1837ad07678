// The shared diagnostic log of the core service as every process sees it: the names of its
// three shared objects and the layout of the ring in the log memory.
//
// The service creates the objects; readers open them by name. The ring has a 12-byte
// header (header size, index of the oldest entry, index of the newest entry) and 252
// entries of 260 bytes whatever the size of the mapping; the bytes beyond the ring stay
// zero. Both indexes are WYS_LOG_EMPTY_INDEX while the log is empty; entries run from the
// oldest to the newest, the index after 251 being 0. The mutex is held by the writer while
// it writes and by readers while they read; the read event is pulsed after every write.
//
// The words of the ring can be changed by any process of the device: code that reads them
// checks every index before use (see wyslog/log_reader.h).
#pragma once

#include <cstddef>

#include "plat/types.h"

inline constexpr const WCHAR WYS_LOG_MUTEX_NAME[] = u"WYS_LOG_MUTEX";
inline constexpr const WCHAR WYS_LOG_MEMORY_NAME[] = u"WYS_LOG_MEMORY";
inline constexpr const WCHAR WYS_LOG_READEVENT_NAME[] = u"WYS_LOG_READEVENT";

inline constexpr DWORD WYS_LOG_HEADER_SIZE = 12;
inline constexpr DWORD WYS_LOG_ENTRY_COUNT = 252;
inline constexpr DWORD WYS_LOG_TEXT_CHARS = 128;   // the last unit is always 0
inline constexpr DWORD WYS_LOG_EMPTY_INDEX = 0xFFFFFFFF;

// Size of the log memory the service creates at start-up, and the largest size it accepts.
inline constexpr DWORD WYS_LOG_DEFAULT_SIZE = 65536;
inline constexpr DWORD WYS_LOG_MAX_SIZE = 524288;

// Entry flags.
inline constexpr DWORD WYS_LOG_FLAG_SHOW = 0x1;   // the status program shows the line
inline constexpr DWORD WYS_LOG_FLAG_POPUP = 0x2;  // the launcher pops up for it

// Longest wait for the log mutex, for the service's writer and for readers alike. A line
// that cannot be written in this time is dropped (and counted); a read is skipped.
inline constexpr DWORD WYS_LOG_MUTEX_WAIT_MS = 5000;

// One entry: also the 260-byte service message that carries a line to the log's writer.
struct WYS_LogEntry {
  DWORD dwFlags;
  WCHAR szText[WYS_LOG_TEXT_CHARS];
};
static_assert(sizeof(WYS_LogEntry) == 260);
static_assert(offsetof(WYS_LogEntry, dwFlags) == 0);
static_assert(offsetof(WYS_LogEntry, szText) == 4);

// The contents of the log memory.
struct WYS_LogRing {
  DWORD dwHeaderSize;  // WYS_LOG_HEADER_SIZE
  DWORD dwOldest;      // index of the oldest entry, or WYS_LOG_EMPTY_INDEX
  DWORD dwNewest;      // index of the newest entry, or WYS_LOG_EMPTY_INDEX
  WYS_LogEntry Entries[WYS_LOG_ENTRY_COUNT];
};
static_assert(offsetof(WYS_LogRing, dwHeaderSize) == 0);
static_assert(offsetof(WYS_LogRing, dwOldest) == 4);
static_assert(offsetof(WYS_LogRing, dwNewest) == 8);
static_assert(offsetof(WYS_LogRing, Entries) == WYS_LOG_HEADER_SIZE);
static_assert(offsetof(WYS_LogRing, Entries[1]) == 12 + 260);
static_assert(sizeof(WYS_LogRing) == 65532);

// Bytes of the ring: the part of the log memory that is ever read or written.
inline constexpr DWORD WYS_LOG_RING_SIZE = sizeof(WYS_LogRing);
static_assert(WYS_LOG_RING_SIZE <= WYS_LOG_DEFAULT_SIZE);
