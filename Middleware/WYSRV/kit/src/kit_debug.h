// Debug output of the kit glue (never a secret).
#pragma once

#include "plat/types.h"

// Formats printf-style (the platform's wide rules) into 256 units and writes it as debug
// output.
void KitDebug(LPCWSTR format, ...);
