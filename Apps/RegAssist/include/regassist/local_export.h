// The services API's local export: the stored options or profiles of the core service
// written from the registry into a REGEDIT4 file through RegAssist, without a service
// call. The services API links this library; it loads RegAssist by name for each export
// and unloads it afterwards.
//
// The access gate (level 3) is the caller's: the services API checks it before calling.
#pragma once

#include <cstddef>

#include "plat/types.h"
#include "wys/profile.h"

// Results (the services API returns them unchanged).
inline constexpr DWORD REGASSIST_LOCAL_OK = 0;
// The export failed: RegAssist or its fnExport is missing, the file path holds 260
// characters or more, or fnExport failed (its last error is left as the thread's).
inline constexpr DWORD REGASSIST_LOCAL_FAILED = 0xC0000001u;
// The file path is NULL.
inline constexpr DWORD REGASSIST_LOCAL_INVALID_PARAMETER = 0xC000000Du;
// The profile id's GUID text is neither empty nor a braced GUID text.
inline constexpr DWORD REGASSIST_LOCAL_INVALID_INPUT = 0xC0010015u;

// The keys exported, as full key paths.
inline constexpr char16_t REGASSIST_OPTIONS_KEY_PATH[] =
    u"HKEY_LOCAL_MACHINE\\Software\\Ordane Technologies, Inc.\\Kovane\\WYSOptions";
inline constexpr char16_t REGASSIST_PROFILES_KEY_PATH[] =
    u"HKEY_LOCAL_MACHINE\\Software\\Ordane Technologies, Inc.\\Profiles";

// The export's record in memory: the profile id (all zero for the options or for all
// profiles), the caller's ignored word and the output file path.
struct WYS_LocalExportRecord {
  WYS_ProfileId ProfileId;
  DWORD dwIgnored;
  WCHAR szFilePath[MAX_PATH];
};
static_assert(sizeof(WYS_LocalExportRecord) == 736);
static_assert(offsetof(WYS_LocalExportRecord, ProfileId) == 0);
static_assert(offsetof(WYS_LocalExportRecord, dwIgnored) == 212);
static_assert(offsetof(WYS_LocalExportRecord, szFilePath) == 216);

namespace regassist {

// WYS_ExportOptions after its gate: exports the options key into the file at a platform
// path. REGASSIST_LOCAL_OK or one of the results above.
DWORD LocalExportOptions(DWORD dwIgnored, LPCWSTR pszFilePath);

// WYS_ExportProfile after its gate: exports one profile's key (the id's GUID text), or the
// whole profiles key when the id is NULL or its GUID text is empty. A GUID text that is
// not a braced GUID text is refused (REGASSIST_LOCAL_INVALID_INPUT) before anything is
// loaded or written.
DWORD LocalExportProfile(const WYS_ProfileId* pProfileId, DWORD dwIgnored, LPCWSTR pszFilePath);

}  // namespace regassist
