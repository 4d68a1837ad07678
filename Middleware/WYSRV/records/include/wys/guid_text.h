// GUID texts in the braced registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the
// identity of profiles and the database stamp.
#pragma once

#include <cstddef>

#include "plat/types.h"

namespace wys {

// Makes a new random GUID (version 4) and writes its braced upper-case text, 38
// characters and a NUL, into out (room for cap units, at least 39). FALSE (out untouched)
// when the room is too small or the system's random source fails.
BOOL MakeGuidText(WCHAR* out, size_t cap);

// TRUE when text is exactly a braced GUID text: '{', 8, 4, 4, 4 and 12 hex digits (either
// case) separated by '-', '}', and the terminator. Reads at most 39 units.
BOOL IsBracedGuidText(LPCWSTR text);

// Compares two GUID texts without regard to the case of their hex digits (as registry key
// names compare). Reads each up to its terminator or cap units, whichever comes first.
BOOL GuidTextEquals(LPCWSTR a, LPCWSTR b, size_t cap = 40);

}  // namespace wys
