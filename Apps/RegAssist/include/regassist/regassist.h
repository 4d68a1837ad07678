// RegAssist, the registry export library: writes a registry key tree into a REGEDIT4 text
// file (fnExport) and reads such a file back into the registry (fnImport).
//
// Programs load the module by name (REGASSIST_MODULE_NAME) and bind its exports with
// GetProcAddress under the names below, casting them to the function-pointer types of
// this header. Nothing links the module directly.
//
// The file: 8-bit text in the platform's code page (Windows-1252), lines ending in a line
// feed. It starts with "REGEDIT4" and an empty line; then, depth first, each key as a line
// "[full key path]", one line per value and an empty line:
//   REG_SZ      "name"="text"   (backslashes doubled; "@" names the unnamed value)
//   REG_DWORD   "name"=dword:0000002a
//   REG_BINARY  "name"=hex:\ and the bytes on lines of 25, indented by six spaces,
//               full lines ending in ",\"
// Values of other types are left out. fnImport also reads hex(7): and multi_sz: values.
//
// Paths are platform paths inside the device's file system; a path that would leave it is
// refused (ERROR_ACCESS_DENIED).
#pragma once

#include "plat/types.h"

// The module's platform name and the names of its exports.
#define REGASSIST_MODULE_NAME u"RegAssist.DLL"
#define REGASSIST_EXPORT_PROC "fnExport"
#define REGASSIST_IMPORT_PROC "fnImport"

// fnExport(output file, key path): writes the key named by the key path ("HKEY_LOCAL_MACHINE",
// "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT" or "HKEY_USERS", in any letter case, then
// nothing or a backslash and a subkey path) with its whole subtree into the file. The file
// is replaced only once the new one is complete: on failure an older file is left as it
// was. A key that does not exist gives a file with the header alone.
// Returns TRUE, or FALSE with the last error:
//   ERROR_INVALID_PARAMETER   a NULL argument;
//   ERROR_INVALID_DATA        a key or value that the file cannot carry so that fnImport
//                             reads it back unchanged (text with a double quote or a line
//                             break, a character outside the code page, a line longer than
//                             fnImport reads, a key path longer than 255 characters);
//   the file system's error   the file cannot be written (ERROR_ACCESS_DENIED for a path
//                             that leaves the device's file system, ERROR_PATH_NOT_FOUND...);
//   the registry's error      the registry failed while the tree was read.
typedef BOOL (*PFN_fnExport)(LPCWSTR pszFilePath, LPCWSTR pszKeyPath);

// fnImport(input file): reads the whole file before it writes anything; then creates the
// keys and sets the values it names. A line the format does not allow is skipped (the
// debug output gives its number and the reason, never its data) and the other lines are
// imported: a value line with a fault (unknown type word, data that breaks its type's
// rules or limits, a line of 16384 characters or more), a value line with no key open,
// and a key line with a fault (no closing bracket, a root key other than the four above,
// a key path over 255 characters) together with the value lines up to the next key line.
// Returns TRUE, or FALSE with the last error, and then the registry is as it was before
// the call:
//   ERROR_INVALID_PARAMETER   a NULL argument;
//   ERROR_BAD_FORMAT          an empty file (no lines but blanks and comments), or a first
//                             line other than "REGEDIT4";
//   the file system's error   the file cannot be opened or read (a read error is never
//                             taken for the end of the file);
//   ERROR_NOT_ENOUGH_MEMORY   memory ran out;
//   the registry's error      a write failed (what was written before it is undone).
typedef BOOL (*PFN_fnImport)(LPCWSTR pszFilePath);

// The exports themselves, declared so that the module's definitions are checked against
// the types above. Callers bind them by name.
extern "C" {
KV_EXPORT BOOL fnExport(LPCWSTR pszFilePath, LPCWSTR pszKeyPath);
KV_EXPORT BOOL fnImport(LPCWSTR pszFilePath);
}  // extern "C"

// A class the module exports for old callers; it has no behaviour (a constructor that does
// nothing and an assignment that copies its one byte of state).
class KV_EXPORT CRegAssist {
 public:
  CRegAssist();
  CRegAssist(const CRegAssist&) = default;
  CRegAssist& operator=(const CRegAssist& other);

 private:
  BYTE m_bState;
};
