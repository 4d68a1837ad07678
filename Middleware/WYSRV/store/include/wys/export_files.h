// Export and import files of profiles and options: REGEDIT4 text files that carry the
// stored records (tagged, encrypted, checksummed) as hex values under the registry keys
// where the service keeps them, so that a configuration can be copied between devices.
//
// Paths come from the caller as a directory and a file name and are resolved inside the
// device's file system (a path that would leave it is refused like a missing one). File
// names the service makes itself are built from GUID texts only. A file is written beside
// its destination and put in place only when complete, so an existing file is never left
// half-written; an import is read and checked whole before anything stored changes.
#pragma once

#include <cstddef>

#include "plat/types.h"
#include "wys/file_requests.h"
#include "wys/options_store.h"
#include "wys/profile_store.h"
#include "wys/store_status.h"

namespace wys {

// Exports profiles. Mode 0: the profile named by pszProfileID into the file name (or
// "KAPI_PROFILE_<GUID text>.reg"); mode 1: every profile into a file of its own with that
// default name (the request's file name is not used); mode 2: every profile in order into
// one file (the file name or "KAPI_PROFILE.reg"). The current profile is marked in its
// record. Only paths ending in ".reg" or ".REG" are written.
// Results: kFileOk; kFileProfileNotListed; kFilePathNotFound (path not creatable, too
// long, or not ".reg"/".REG"); kFileNoProfiles; kFileFailed (format or mode unknown, a
// field without terminator, a write error); kFileBadGuidText for a mode 0 GUID text that
// is not a braced GUID text. In mode 1 every profile is attempted and the first failure
// is the result.
DWORD ExportProfiles(ProfileStore& store, const WYS_ProfileFileRequest& request);

// Imports profiles; each imported record becomes a new profile with a new GUID text.
// Mode 0: the file (it must exist: else kFilePathNotFound), any failure to read or
// accept it or a full list gives kFileFailed. Mode 1: every "*.reg" file of the
// directory (missing directory: kFilePathNotFound); files that fail are passed over;
// kFileOk when at least one profile was imported, else kFileNoValidFiles. Mode 2: the
// file's sections replace every listed profile; the file cannot be opened:
// kFilePathNotFound; not REGEDIT4: kFileNotRegistryExport; no sections, more than
// kMaxProfiles sections, or any section not a version 8 profile-set record: kFileFailed;
// in all these cases nothing changes. currentGuid (40 units, optional) receives, after a
// successful mode 2 import, the new GUID text of the profile the file marked current
// (empty when none).
DWORD ImportProfiles(ProfileStore& store, const WYS_ProfileFileRequest& request,
                     WCHAR* currentGuid);

// Exports the options in force into the file name (or "KAPI_OPTIONS.reg").
// Results: kFileOk, kFilePathNotFound, kFileFailed.
DWORD ExportOptions(OptionsStore& options, const WYS_OptionsFileRequest& request);

// Imports options of any stored form (version 2, version 1, unprotected version 1),
// applies their kept fields and the band override, and writes them. No event is posted.
// Results: kFileOk; kFilePathNotFound (file missing or unreadable); kFileNotRegistryExport
// (not REGEDIT4, or no OptionsInformation0 value); kFileFailed (bad value line, version
// or record, or the write failed: the options in force stay as they were).
DWORD ImportOptions(OptionsStore& options, const WYS_OptionsFileRequest& request);

}  // namespace wys
