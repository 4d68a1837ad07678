// Writing a REG_MULTI_SZ value (used for the adapter's TCP/IP settings).
#pragma once

#include "plat/registry.h"
#include "plat/types.h"

namespace wys {

// Writes `list` (NUL-terminated texts one after the other, ended by an empty text) as a
// REG_MULTI_SZ value whose size counts up to and including the final empty text: "a",
// "b" is 10 bytes ("a\0b\0\0"); an empty list is 2 bytes. At most 65536 units are
// looked at (ERROR_INVALID_PARAMETER beyond, or for a null list). Returns the registry
// error.
LONG RegSetMultiSz(HKEY key, LPCWSTR valueName, LPCWSTR list);

}  // namespace wys
