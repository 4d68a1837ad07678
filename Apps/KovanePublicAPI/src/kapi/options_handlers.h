// The handlers of the global options, the access lock, the credentials override and the PAC
// store: each reads or changes the service's WYS_Options (version 2) or hands a PAC to the
// PAC store "PSS1:" through the PAC-store client. Every handler returns 0 or a last-error
// index (kapi/errors.h).
#pragma once

#include <span>

#include "cm/pss_records.h"
#include "kapi/frame.h"
#include "kapi/identifiers.h"

namespace kapi {

// ---- Options -----------------------------------------------------------------------------

// The lock test of every changing operation: reads the options; 0, the mapped failure of
// the read, or 32 while they hold a lock password.
DWORD OptionsLockTest();

// The seven getters (input: adapter handle 1): read the options and write dwVersion 1, the
// record's dwType, the adapter handle and the value; nothing else of the output is written.
DWORD HandleGetRfBand(KapiCall& call);
DWORD HandleGetIpManagement(KapiCall& call);
DWORD HandleGetAutoTimeConfig(KapiCall& call);
DWORD HandleGet80211d(KapiCall& call);
DWORD HandleGetCountryCode(KapiCall& call);
DWORD HandleGetPacAutoProvisioning(KapiCall& call);
DWORD HandleGetPacAutoRefreshing(KapiCall& call);

// The seven setters: dwAdapterHandle must be 1 (17); refused while the options hold a lock
// password (32); the field is set and the options written back.
DWORD HandleSetRfBand(KapiCall& call);
DWORD HandleSetIpManagement(KapiCall& call);
DWORD HandleSetAutoTimeConfig(KapiCall& call);
DWORD HandleSet80211d(KapiCall& call);
DWORD HandleSetCountryCode(KapiCall& call);
DWORD HandleSetPacAutoProvisioning(KapiCall& call);
DWORD HandleSetPacAutoRefreshing(KapiCall& call);

// The band word of the options for the public API's KAPI_RF_BAND bits, and back.
DWORD BandWordFromRfBand(DWORD rfBand);
DWORD RfBandFromBandWord(DWORD bandWord);

// ---- Country table -----------------------------------------------------------------------

struct KapiCountry {
  WCHAR code[KAPI_MAX_COUNTRY_CODE_LENGTH];
  DWORD enabled;
};
inline constexpr DWORD kCountryTableRows = 256;
// The ISO 3166-1 alpha-2 codes, then empty rows; the 80 supported countries enabled.
std::span<const KapiCountry> CountryTable();

// The code the options store for a country the caller names (its first two units count):
// 0 with *stored set, or 58 for a code that is not in the table or not enabled. "RS" and
// "ME" are stored as "CS".
DWORD CountryCodeToStore(const WCHAR* code, WCHAR (&stored)[KAPI_MAX_COUNTRY_CODE_LENGTH]);

// ---- Access lock and credentials -----------------------------------------------------------

// Converts KAPI_AccessControl_1 or _2 into _2 (version 1 keeps its header and lock operation
// and the first 63 units of its password); another version gives 38.
DWORD ConvertAccessControl(const KapiCall& call, BYTE* out, DWORD outSize, DWORD* outLength);
// KOVANE_ACCESS_CONTROL_ALL: locks or unlocks the profiles and options with a password.
DWORD HandleAccessControl(KapiCall& call);

// Converts KAPI_UserCredential_1 or _2 into _2 (the first 63 units of each text); another
// version gives 38.
DWORD ConvertUserCredential(const KapiCall& call, BYTE* out, DWORD outSize, DWORD* outLength);
// USER_CREDENTIAL_WLAN_OVERRIDE and USER_CREDENTIAL_WLAN_RESET.
DWORD HandleOverrideCredentials(KapiCall& call);
DWORD HandleResetCredentials(KapiCall& call);

// ---- PACs --------------------------------------------------------------------------------

// The store's PAC type of a public KAPI_TYPE_OF_PAC (tunnel 0 -> 1, machine 1 -> 2): true
// with *storeType set, false for any other value. And back.
bool PacTypeToStore(DWORD publicType, DWORD* storeType);
bool PacTypeFromStore(DWORD storeType, DWORD* publicType);

// The PAC lifetime field of PSS_Pac and PSS_PacRecord: the expiry in seconds since
// 1 January 1970 as an unsigned 64-bit big-endian number (0: unknown), as the supplicant
// kit writes it for a provisioned PAC.
void PutPacLifetime(BYTE (&field)[PSS_PAC_LIFETIME_SIZE], ULONGLONG expiry);
ULONGLONG GetPacLifetime(const BYTE (&field)[PSS_PAC_LIFETIME_SIZE]);

// The PAC store's record of a public PAC: 0, or 51 for a type or a length that does not fit.
DWORD PacFromPublic(const KAPI_PAC_1& in, PSS_Pac* out);

// ADD_PAC and IMPORT_PAC_FILE.
DWORD HandleAddPac(KapiCall& call);
DWORD HandleImportPacFile(KapiCall& call);

}  // namespace kapi
