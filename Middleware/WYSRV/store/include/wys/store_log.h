// Where the profile and options store reports what it skipped or could not write.
//
// The service connects the store to its shared log; until then every line goes to the
// process's debug output. Lines never carry credentials or stored record bytes: only
// GUID texts, value names, registry error numbers and short reasons.
#pragma once

#include <functional>

#include "plat/types.h"

namespace wys {

// Receives one line of text (no line end) per call.
using StoreLogSink = std::function<void(const char16_t* line)>;

// Installs the sink for every store of the process; an empty function restores the
// default (OutputDebugStringW). Safe to call from any thread.
void SetStoreLogSink(StoreLogSink sink);

// Writes one line to the sink (printf-style format on narrow text, which is widened;
// the line is cut to 255 characters).
void StoreLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace wys
