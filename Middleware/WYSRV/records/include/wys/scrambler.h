// The string scrambler: the reversible scrambling of short texts kept in older stored
// profiles and options and in the launcher's link list.
//
// A scrambled text is upper-case hex: two digits of the start index s (0..63); for each
// clear byte i, two digits of kScrambleTable[(s + i) mod 64] XOR the byte and two digits
// of a meaningless filler byte; then four digits of ScrambleChecksum over everything
// before them. Clear texts are hex texts (two digits a byte) or plain texts (the low
// 8 bits of each character).
//
// Every function first sets its output to the empty text (when there is room for it) and
// answers 0 on success, -1 on bad arguments (missing or too-long input, output too small,
// malformed text) and -2 on a checksum mismatch.
#pragma once

#include <cstddef>

#include "plat/types.h"

inline constexpr size_t WYS_SCRAMBLED_MIN_CHARS = 6;
inline constexpr size_t WYS_SCRAMBLED_MAX_CHARS = 516;
inline constexpr size_t WYS_SCRAMBLED_MAX_BYTES = 127;  // clear bytes of one text
// Units of a buffer that holds any scrambled text with its terminator (the 1034-byte
// scrambled fields of older stored profiles).
inline constexpr size_t WYS_SCRAMBLED_FIELD_LEN = 517;
inline constexpr int WYS_SCRAMBLE_OK = 0;
inline constexpr int WYS_SCRAMBLE_BAD_ARGUMENT = -1;
inline constexpr int WYS_SCRAMBLE_BAD_CHECKSUM = -2;

namespace wys {

// Units a scrambled text of n clear bytes takes, terminator included.
constexpr size_t ScrambledTextUnits(size_t n) { return 2 + 4 * n + 4 + 1; }

// Scrambles a hex text (an even number of hex digits, at most 254, either case) into out
// (outChars units). -1 for an odd count, a non-hex digit, too long an input or too small
// an output.
int ScrambleHexText(LPCWSTR hexText, LPWSTR out, size_t outChars);

// Scrambles a plain text of at most 127 characters; characters above 255 keep only their
// low 8 bits.
int ScrambleText(LPCWSTR text, LPWSTR out, size_t outChars);

// Unscrambles into hex text, two upper-case digits a byte, cut to fit outChars units with
// the terminator.
int UnscrambleHexText(LPCWSTR scrambled, LPWSTR out, size_t outChars);

// Unscrambles into plain text, one character a byte, cut to fit outChars units with the
// terminator.
int UnscrambleText(LPCWSTR scrambled, LPWSTR out, size_t outChars);

// Writes value in upper-case hex as "%0<digits>X" does (zero-filled to `digits`, more
// digits when the value needs them) at pos, with a terminator; digits is 1 to 8, so pos
// must hold 9 units. Answers the number of digits written (0 when digits is out of range).
size_t FormatHexField(DWORD value, int digits, LPWSTR pos);

// The sum of the first count UTF-16 code units of text.
DWORD ScrambleChecksum(LPCWSTR text, size_t count);

}  // namespace wys
