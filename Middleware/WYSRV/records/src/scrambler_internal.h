// The deterministic core of the string scrambler, for the scrambler itself and its tests.
#pragma once

#include <cstddef>

#include "plat/types.h"

namespace wys::detail {

// Writes the scrambled text of n clear bytes with the given start index (0..63) and one
// filler byte per clear byte into out (outChars units). Answers 0, or -1 when an argument
// is missing, n is above 127, start is above 63 or out is too small (out is then empty
// when it has room for that).
int ScrambleBytes(const BYTE* bytes, size_t n, unsigned start, const BYTE* fillers, LPWSTR out,
                  size_t outChars);

// Reads a scrambled text back into its clear bytes (out holds 127 bytes); *n receives
// their count. Answers 0, -1 for a malformed text, -2 for a checksum mismatch.
int UnscrambleBytes(LPCWSTR scrambled, BYTE* out, size_t* n);

}  // namespace wys::detail
