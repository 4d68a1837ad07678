// Hexadecimal text helpers for the text fields of profiles (WEP keys, thumbprints).
#pragma once

#include <cstddef>

#include "plat/types.h"

namespace wys {

// TRUE when the first 2n characters of text are hex digits (either case); byte i of out
// is made of characters 2i and 2i+1, high digit first. Reads no further than the first
// non-hex character (so never past the terminator). Nothing is written on failure.
BOOL HexTextToBytes(LPCWSTR text, BYTE* out, size_t n);

// TRUE when the text has at most 15 characters, each '0'-'9', 'A'-'F' or 'a'-'f' (the
// empty text included). FALSE for null.
BOOL IsHexText(LPCWSTR text);

// TRUE and the value when IsHexText holds, the text has at most 9 characters and the value
// fits 32 bits. *value is written only on success.
BOOL HexTextValue(LPCWSTR text, DWORD* value);

}  // namespace wys
