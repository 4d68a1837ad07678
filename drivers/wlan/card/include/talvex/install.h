// Install_Driver: called by the platform's PC Card detection when the radio's card appears
// in a socket; creates the driver's registry keys.
#pragma once

#include <functional>
#include <string>

#include "plat/types.h"

// Writes the device key "Drivers\PCMCIA\<socketKey>" and the driver's Comm keys. On success
// copies the device key path into path (room for pathChars characters with the NUL) and
// answers path; on any failure undoes what this call wrote (keys it created, values it added,
// values it changed) and answers NULL. A socket key that makes the path longer than 127
// characters, or a path buffer too small, fails.
extern "C" KV_EXPORT LPWSTR Install_Driver(LPCWSTR socketKey, LPWSTR path, DWORD pathChars);

namespace talvex {

// Tests: makes the registry write of (key, value) fail when fault answers true (value is
// empty for the creation of a key). An empty function ends it.
void SetInstallWriteFault(std::function<bool(const std::u16string& key, const std::u16string& value)> fault);

}  // namespace talvex
