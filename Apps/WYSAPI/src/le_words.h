// Little-endian 32- and 16-bit words at byte offsets of request and answer blocks, which
// need not be aligned.
#pragma once

#include <cstring>

#include "plat/types.h"

namespace wysapi {

inline DWORD ReadWord(const BYTE* p) {
  return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

inline void WriteWord(BYTE* p, DWORD v) {
  p[0] = BYTE(v);
  p[1] = BYTE(v >> 8);
  p[2] = BYTE(v >> 16);
  p[3] = BYTE(v >> 24);
}

inline void WriteHalf(BYTE* p, WORD v) {
  p[0] = BYTE(v);
  p[1] = BYTE(v >> 8);
}

}  // namespace wysapi
