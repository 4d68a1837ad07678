// The library's notes in the process's debug output: why an export or import was refused.
// They name keys, values and line numbers, never the data.
#pragma once

#include <string>
#include <string_view>

#include "plat/types.h"

namespace regassist {

// Writes "RegAssist: " and the text as one line of debug output.
void DebugNote(std::u16string_view text);

// The decimal text of a number.
std::u16string DecimalText(DWORD value);

}  // namespace regassist
