/*
 * Formats each message into a buffer on the caller's stack, so concurrent calls share no text.
 */
#include "kit_debug.h"

#include <cstdarg>

#include "plat/device.h"
#include "plat/wformat.h"

void KitDebug(LPCWSTR format, ...) {
  WCHAR line[256];
  va_list args;
  va_start(args, format);
  vswprintf(line, sizeof(line) / sizeof(WCHAR), format, args);
  va_end(args);
  OutputDebugStringW(line);
}
