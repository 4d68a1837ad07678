// Checked access to the ring in the log memory.
#include "ring_access.h"

#include <cstring>

namespace wyslog {

// The words are loaded but not judged here; callers check valid() before walking the ring by these
// indexes.
RingHeader LoadHeader(const WYS_LogRing* ring) {
  RingHeader h;
  h.headerSize = LoadWord(&ring->dwHeaderSize);
  h.oldest = LoadWord(&ring->dwOldest);
  h.newest = LoadWord(&ring->dwNewest);
  return h;
}

void CopyEntry(const WYS_LogRing* ring, DWORD i, WYS_LogEntry* out) {
  // An index outside the ring gives a zeroed entry, which EntryText turns into an empty string.
  if (i >= WYS_LOG_ENTRY_COUNT) {
    *out = WYS_LogEntry{};
    return;
  }
  std::memcpy(out, &ring->Entries[i], sizeof *out);
  out->szText[WYS_LOG_TEXT_CHARS - 1] = 0;
}

std::u16string EntryText(const WYS_LogEntry& entry) {
  // The bound ends the scan even when the entry holds no NUL.
  size_t n = 0;
  while (n < WYS_LOG_TEXT_CHARS && entry.szText[n] != 0) n++;
  return std::u16string(entry.szText, n);
}

}  // namespace wyslog
