// The versions record of the suite's programs: each writes its own file version under
// HKEY_LOCAL_MACHINE "Software\Ordane Technologies, Inc.\Versions\Kovane\<component>".
#pragma once

#include "plat/types.h"

namespace kvapps {

inline constexpr WCHAR kVersionsKey[] = u"Software\\Ordane Technologies, Inc.\\Versions\\Kovane";

// Reads the running program's file version (the fixed version of its version resource) and
// writes it as the REG_SZ value "Version" ("%d.%d.%d.%d", the size counting the terminating
// NUL) under the component's subkey of the versions key, created when missing. Best effort:
// FALSE (nothing written) when the program has no version resource or the key cannot be
// made.
BOOL WriteVersionKey(LPCWSTR component);

// The file version of a module or program named as GetFileVersionInfoW takes it, as
// "%d.%d.%d.%d" into text (size in units). 0 on success, else the platform's error: the text
// is emptied when the version block has no fixed version and left alone when the file has
// no version resource.
DWORD GetFileVersionText(LPCWSTR file, WCHAR* text, DWORD units);

}  // namespace kvapps
