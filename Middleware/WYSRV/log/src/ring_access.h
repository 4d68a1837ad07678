// Access to the ring in the log memory, shared by the service's writer and the readers.
//
// Any process of the device can change the ring's words at any moment. Every word is
// therefore loaded once into a local value, checked, and only the checked copy is used;
// entries are copied out whole and their text is ended at the last unit.
#pragma once

#include <string>

#include "plat/types.h"
#include "wyslog/log_ring.h"

namespace wyslog {

// The index after i (i below 252).
inline DWORD NextIndex(DWORD i) { return i + 1 >= WYS_LOG_ENTRY_COUNT ? 0 : i + 1; }

inline DWORD LoadWord(const DWORD* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline void StoreWord(DWORD* p, DWORD v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

// The header words as loaded once.
struct RingHeader {
  DWORD headerSize;
  DWORD oldest;
  DWORD newest;

  bool empty() const { return oldest == WYS_LOG_EMPTY_INDEX && newest == WYS_LOG_EMPTY_INDEX; }
  // A header the ring can be walked by: header size 12, and both indexes empty or both
  // naming a slot.
  bool valid() const {
    if (headerSize != WYS_LOG_HEADER_SIZE) return false;
    if (empty()) return true;
    return oldest < WYS_LOG_ENTRY_COUNT && newest < WYS_LOG_ENTRY_COUNT;
  }
  // Entries held by a valid header: 0 when empty, else 1..252 from the oldest to the newest.
  DWORD count() const {
    if (empty()) return 0;
    return (newest + WYS_LOG_ENTRY_COUNT - oldest) % WYS_LOG_ENTRY_COUNT + 1;
  }
  // The position after the newest entry of a valid header (0 when empty).
  DWORD end() const { return empty() ? 0 : NextIndex(newest); }
};

RingHeader LoadHeader(const WYS_LogRing* ring);

// Copies entry i (below 252) and ends its text at the last unit.
void CopyEntry(const WYS_LogRing* ring, DWORD i, WYS_LogEntry* out);

// The text of an entry copied by CopyEntry, up to its first NUL.
std::u16string EntryText(const WYS_LogEntry& entry);

}  // namespace wyslog
