// Stored profiles in the registry: reading their pieces, and writing them so that a
// write that stops half-way leaves one whole copy.
//
// A profile's subkey normally holds exactly its live pieces ProfileInformation0..n-1. A
// replacement writes the new record first as staged pieces (StagedProfileInformation0..),
// then as live pieces, then removes every other value. Readers take the live pieces and,
// when they do not read, the staged ones: whichever step a failure stops at, one of the
// two holds a whole record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plat/types.h"
#include "wys/registry_access.h"
#include "wys/stored_record.h"

namespace wys::detail {

// The names of the subkeys / values of a key, in enumeration order.
LONG ListSubkeyNames(RegistryAccess& registry, HKEY key, std::vector<std::u16string>* names);
LONG ListValueNames(RegistryAccess& registry, HKEY key, std::vector<std::u16string>* names);

// Reads the stored bytes of a profile from the values prefix0, prefix1, ...: the version
// word of the first piece, then that version's stored length.
StoredStatus ReadProfilePieces(RegistryAccess& registry, HKEY key, std::u16string_view prefix,
                               std::vector<BYTE>* stored);

// Writes stored bytes as the values prefix0, prefix1, ... (REG_BINARY, 512 bytes each,
// the last one shorter). Returns the first registry error.
LONG WritePieces(RegistryAccess& registry, HKEY key, std::u16string_view prefix,
                 const std::vector<BYTE>& stored);

// What a profile's subkey held when it was read.
struct StoredProfileSource {
  bool fromStaged = false;    // the live pieces did not read; the staged copy did
  bool clean = false;         // the key holds exactly the live pieces of `stored`
  std::vector<BYTE> stored;   // the stored bytes that were accepted
};

// Reads the profile stored under profilesKey\name into *profile (which comes in as a new
// default profile) from its live pieces, or its staged copy when they do not read.
// Returns the status of the live pieces when neither copy reads.
StoredStatus ReadStoredProfileKey(RegistryAccess& registry, HKEY profilesKey, LPCWSTR name,
                                  const StoredProfileReadContext& context, WYS_Profile* profile,
                                  StoredProfileSource* source);

// Writes the stored bytes of the profile whose GUID text is `guid` (see the top of this
// file). Returns ERROR_SUCCESS when the live pieces hold the new record (left-over
// values that could not be removed are only logged), else the registry error; the key
// then still holds a whole record, old or new.
LONG WriteStoredProfileKey(RegistryAccess& registry, LPCWSTR guid,
                           const std::vector<BYTE>& stored,
                           const StoredProfileReadContext& context);

// The path of a profile's subkey below HKEY_LOCAL_MACHINE.
std::u16string ProfileKeyPath(LPCWSTR guid);

}  // namespace wys::detail
