// The texts of the service's status codes, as the shared log shows them when a request
// fails.
#pragma once

#include "plat/types.h"

struct WysStatusText {
  DWORD Status;
  const char* Text;  // 8-bit text, as the log lines print it
  bool Logged;       // LogApiError writes it for a failed request
};

// The row of a status, or NULL for a status without a text (success, pending, 0xC001000D,
// an adapter's NDIS status, ...).
const WysStatusText* WysFindStatusText(DWORD status);

// The text of a status, or NULL.
const char* WysStatusTextOf(DWORD status);

// Every row, for tests.
const WysStatusText* WysStatusTexts(DWORD* count);
