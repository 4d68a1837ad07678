// Included first into every source under Middleware/WYSRV (see Middleware/CMakeLists.txt)
// until the core service's sources write extern "C" on their entry points themselves: there
// KV_EXPORT still gives C linkage as well as default visibility.
#pragma once

#include "../platform/core/include/plat/visibility.h"

#undef KV_EXPORT
#define KV_EXPORT extern "C" __attribute__((visibility("default")))
