// Little-endian reads and writes of words and UTF-16 text fields in stored bytes.
#pragma once

#include <cstddef>
#include <cstring>

#include "plat/types.h"

namespace wys::detail {

inline DWORD LoadLe32(const BYTE* p) {
  return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

inline void StoreLe32(BYTE* p, DWORD v) {
  p[0] = BYTE(v);
  p[1] = BYTE(v >> 8);
  p[2] = BYTE(v >> 16);
  p[3] = BYTE(v >> 24);
}

// Copies srcBytes / 2 UTF-16 units from stored bytes into a text field of dstUnits units,
// zero-fills the rest of the field and forces its last unit to NUL, so a stored text
// without a terminator can never run past its field.
inline void LoadTextField(const BYTE* src, size_t srcBytes, WCHAR* dst, size_t dstUnits) {
  size_t units = srcBytes / 2 < dstUnits ? srcBytes / 2 : dstUnits;
  for (size_t i = 0; i < units; ++i) dst[i] = WCHAR(src[2 * i] | src[2 * i + 1] << 8);
  for (size_t i = units; i < dstUnits; ++i) dst[i] = 0;
  if (dstUnits) dst[dstUnits - 1] = 0;
}

// Writes a text field of `units` UTF-16 units as stored bytes, unchanged.
inline void StoreTextField(BYTE* dst, const WCHAR* src, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    dst[2 * i] = BYTE(src[i]);
    dst[2 * i + 1] = BYTE(src[i] >> 8);
  }
}

// Length of a text, looking at no more than cap units.
inline size_t BoundedLength(const WCHAR* text, size_t cap) {
  size_t n = 0;
  while (n < cap && text[n]) ++n;
  return n;
}

}  // namespace wys::detail
