// The export: a registry key tree written as a REGEDIT4 file.
#pragma once

#include <string>
#include <string_view>

#include "registry_key.h"

namespace regassist {

// Builds the file's bytes for the key named by keyPath (a root name, then nothing or a
// backslash and a subkey path): the header, then the key and its subkeys depth first in
// the registry's enumeration order, each as its key line, its values in enumeration order
// and an empty line. REG_SZ, REG_DWORD (of 4 bytes) and REG_BINARY values are written,
// others left out. A path without a known root name, or a key that does not exist, gives
// the header alone.
// Every line is read back before it is kept: a key or value that would not read back
// unchanged fails with ERROR_INVALID_DATA (the debug output names it). A registry failure
// other than a missing key fails with the registry's error.
LONG BuildExportText(std::u16string_view keyPath, RegistryOps& ops, std::string* out);

// fnExport: builds the text and writes it as the file (see regassist.h). TRUE, or FALSE
// with the last error.
BOOL ExportKeyTree(LPCWSTR filePath, LPCWSTR keyPath, RegistryOps& ops = PlatformRegistry());

}  // namespace regassist
