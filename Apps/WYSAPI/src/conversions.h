// The conversions of the services API that need no service: the access-code match, the
// signal quality, the version text, the widening of country codes, the profile id of a
// profile record and the import requests built from a path.
#pragma once

#include <string>

#include "plat/types.h"
#include "wys/export_files.h"
#include "wys/profile.h"

namespace wysapi {

// The access level a code text gives against the codes of levels 4, 2 and 3 (in that
// order): 4, 2 or 3 for the first code whose 36 units the text starts with, 1 for NULL or no
// match. A code that is not 36 units long matches nothing. The text is read only up to its
// first unit that differs, so a text shorter than a code is never read past its end.
DWORD AccessLevelForCode(LPCWSTR text, const std::u16string& code4, const std::u16string& code2,
                         const std::u16string& code3);

// The signal quality 1..5 of an RSSI in dBm: below -80 1, below -70 2, below -60 3, below
// -50 4, else 5.
DWORD SignalQualityFromRssi(LONG rssi);

// Writes "a.b.c.d" of a file version (the high and low halves of its most significant word,
// then of its least significant word) into `units` units of out, terminated. FALSE (out
// left empty) when the text needs more than units - 1 characters.
bool FormatFileVersion(DWORD versionMS, DWORD versionLS, WCHAR* out, DWORD units);

// Widens answer bytes one by one into UTF-16 units: at most min(length, units, maxUnits)
// of them, then a terminator when a unit is left. Returns the units written before it.
DWORD WidenBytes(const BYTE* bytes, DWORD length, WCHAR* out, DWORD units, DWORD maxUnits);

// The profile id a per-profile request names a profile record by: its name and GUID text
// (each cut to its field with a terminator), flags 0.
void ProfileIdOfRecord(const WYS_Profile& profile, WYS_ProfileId* id);

// The import requests of a platform path: split at its last backslash into the directory
// (empty when there is none) and the file name. Profiles: mode 0 (one profile from one
// file), file format 0. WYSAPI_STATUS_INVALID_PARAMETER for a NULL or empty path, an empty
// file name, or a part of 256 units or more; else 0.
DWORD BuildProfileImportRequest(LPCWSTR path, WYS_ProfileFileRequest* request);
DWORD BuildOptionsImportRequest(LPCWSTR path, WYS_OptionsFileRequest* request);

}  // namespace wysapi
