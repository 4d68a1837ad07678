// UTF-16 text fields in stored bytes, whose units are little-endian (the words of stored
// bytes are read and written with plat/byteorder.h).
#pragma once

#include <cstddef>

#include "plat/byteorder.h"
#include "plat/types.h"

namespace wys::detail {

// Copies srcBytes / 2 UTF-16 units from stored bytes into a text field of dstUnits units,
// zero-fills the rest of the field and forces its last unit to NUL, so a stored text
// without a terminator can never run past its field.
inline void LoadTextField(const BYTE* src, size_t srcBytes, WCHAR* dst, size_t dstUnits) {
  size_t units = srcBytes / 2 < dstUnits ? srcBytes / 2 : dstUnits;
  for (size_t i = 0; i < units; ++i) dst[i] = WCHAR(plat::LoadLe16(src + 2 * i));
  for (size_t i = units; i < dstUnits; ++i) dst[i] = 0;
  if (dstUnits) dst[dstUnits - 1] = 0;
}

// Writes a text field of `units` UTF-16 units as stored bytes, unchanged.
inline void StoreTextField(BYTE* dst, const WCHAR* src, size_t units) {
  for (size_t i = 0; i < units; ++i) plat::StoreLe16(dst + 2 * i, src[i]);
}

// Length of a text, looking at no more than cap units.
inline size_t BoundedLength(const WCHAR* text, size_t cap) {
  size_t n = 0;
  while (n < cap && text[n]) ++n;
  return n;
}

}  // namespace wys::detail
