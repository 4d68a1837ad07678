// Writing a whole file so that an older file of the same name is replaced only once the
// new one is complete.
#pragma once

#include <string_view>

#include "plat/types.h"

namespace regassist {

// Writes bytes as the file at a platform path: first into a new file beside it, which is
// then copied over the target in one step and removed. TRUE, or FALSE with the file
// system's last error; on failure nothing is left of the new file and an older target is
// unchanged.
BOOL WriteFileReplacing(LPCWSTR path, std::string_view bytes);

}  // namespace regassist
