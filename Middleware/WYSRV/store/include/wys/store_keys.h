// Where the core service keeps its profiles and options in the registry (all under
// HKEY_LOCAL_MACHINE), and the names of its values there.
#pragma once

namespace wys {

// One subkey per profile, named by the profile's braced GUID text.
inline constexpr char16_t kProfilesKey[] = u"Software\\Ordane Technologies, Inc.\\Profiles";
// REG_SZ under kProfilesKey: the GUID text of the current profile, empty for the idle one.
inline constexpr char16_t kCurrentProfileUidValue[] = u"CurrentProfileUID";
// The stored options record, value OptionsInformation0.
inline constexpr char16_t kOptionsKey[] =
    u"Software\\Ordane Technologies, Inc.\\Kovane\\WYSOptions";
// REG_DWORD Disable11a: non-zero when the 5 GHz band is not offered on this device.
inline constexpr char16_t kOperatingVarianceKey[] =
    u"Software\\Ordane Technologies, Inc.\\KOVANE\\Operating Variance";
inline constexpr char16_t kDisable11aValue[] = u"Disable11a";
// Full key paths as they appear in registry-export files.
inline constexpr char kProfilesKeyFullPath[] =
    "HKEY_LOCAL_MACHINE\\Software\\Ordane Technologies, Inc.\\Profiles";
inline constexpr char kOptionsKeyFullPath[] =
    "HKEY_LOCAL_MACHINE\\Software\\Ordane Technologies, Inc.\\Kovane\\WYSOptions";

// Values of a stored profile that a write in progress keeps beside the live pieces
// (StagedProfileInformation0, ...), so that a write that stops half-way leaves one whole
// copy. They exist only between the steps of a write or after a failed one.
inline constexpr char16_t kStagedProfilePiecePrefix[] = u"StagedProfileInformation";

}  // namespace wys
