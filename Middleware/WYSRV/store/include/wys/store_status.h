// Status values and file-operation results of the profile and options store.
//
// The status values are the service's own request statuses of the same numbers; the API
// dispatcher passes them to the caller unchanged. The file results are the results of the
// export and import operations, which the API handlers turn into service statuses.
#pragma once

#include "plat/types.h"

namespace wys {

// ---- Request statuses --------------------------------------------------------------------

inline constexpr DWORD kStatusSuccess = 0;
// The store is not loaded, the profile list is full, a profile is not listed, or a
// registry write failed.
inline constexpr DWORD kStatusUnsuccessful = 0xC0000001u;
// A required argument is missing.
inline constexpr DWORD kStatusInvalidParameter = 0xC000000Du;
// The caller's buffer is too small; the size or count needed is given back.
inline constexpr DWORD kStatusBufferTooSmall = 0xC0000023u;
// Input the service does not accept: a profile GUID text that is not exactly a braced
// 38-character GUID text.
inline constexpr DWORD kStatusInvalidInput = 0xC0010015u;

// ---- Results of ExportProfiles, ImportProfiles, ExportOptions, ImportOptions --------------

inline constexpr DWORD kFileOk = 0;
inline constexpr DWORD kFileProfileNotListed = 1;  // export: the GUID text is not listed
inline constexpr DWORD kFilePathNotFound = 2;      // path or file missing, not openable or creatable
inline constexpr DWORD kFileNoProfiles = 3;        // export: there are no profiles
inline constexpr DWORD kFileNotRegistryExport = 4;  // import: not a REGEDIT4 file of this kind
inline constexpr DWORD kFileNoValidFiles = 5;       // import mode 1: no file could be imported
inline constexpr DWORD kFileFailed = 255;           // anything else
// Export mode 0 with a GUID text that is not a braced GUID text answers this request status
// itself (not a file result): the handler passes it on unchanged.
inline constexpr DWORD kFileBadGuidText = kStatusInvalidInput;

// 0 when text is exactly a braced 38-character GUID text within its 40-unit field (either
// letter case), else kStatusInvalidInput. Reads at most 39 units.
DWORD CheckProfileGuidText(LPCWSTR text);

}  // namespace wys
