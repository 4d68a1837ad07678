// The last-error texts and the two mappings onto them.
#include "kapi/errors.h"

#include <array>
#include <utility>

#include "wys/api_request.h"

namespace kapi {

// Turns the outcome of an operation into an index, and the index into a text. A row's position is
// its index: row 0 is success, row 6 the general failure, so a row inserted in the middle would
// shift every later text away from its constant. Service statuses and PAC store errors have
// separate mappings onto these indexes, and both answer kErrFailure for a value they do not know.
// Rows have one fixed width, and a shorter text is filled up with zeros.
const WCHAR KAPI_ErrorTexts[kErrorTextCount][kErrorTextUnits] = {
    u"Kovane API Operation Success",
    u"Invalid Kovane API Handle",
    u"Kovane API Command Mode Already in Use",
    u"Kovane API Stat Mode Linit Crossed",
    u"Memory Allocation Failure",
    u"Access Type In Open Kovane API is neither Stat Nor Command",
    u"Kovane Failure",
    u"Specified Path Not Found",
    u"Invalid Profile GUID Provided",
    u"No Profile Configured",
    u"Incorrect File Format",
    u"Driver Not Yet UP",
    u"Invalid Profile Data Provided",
    u"Log Size Provided is Too Big",
    u"Log Size Provided is Lower than Existing Value",
    u"No Adapter Found",
    u"Incorrect File Version Provided",
    u"Specified Adapter Not Found",
    u"Specified OID Not Allowed",
    u"Adapter Not Available",
    u"Adapter Connection Not Available",
    u"Invalid Task ID Specified",
    u"Operation Only Valid For Command Mode - User Opened API in Stat Mode",
    u"Invalid Input Buffer",
    u"Invalid Output Buffer",
    u"Output Buffer Too Short",
    u"Input Buffer Too Short",
    u"Profile Database Changed - User has stale data",
    u"Invalid Data Provided",
    u"Kovane Profiles and Options Already Locked",
    u"Invalid Password provided for Unlocking Profiles and Options Database",
    u"Profile and Option Database Already Unlocked",
    u"Profile and Option Database Locked - Profile and Database Operations except Enumerate Not Allowed",
    u"No Valid Files Found",
    u"DHCP Renew Failed to Get Valid IP Address",
    u"Could Not Disable Adapter Power",
    u"Could Not Enable Adapter Power",
    u"Invalid Structure Type",
    u"Invalid Structure Version",
    u"Supplied Profile could not be connected, Roaming to other Profile",
    u"NIC Not Associated to AP",
    u"Authentication Failed",
    u"PS Not Ready.",
    u"PS Bad Store Version.",
    u"PS Bad PAC File Version.",
    u"PS PAC_Store Full.",
    u"PS Could Not Open File.",
    u"PS Could Not Close File.",
    u"PS File Write Failed.",
    u"PS File Bad Name.",
    u"PS File Corrupt.",
    u"PS Bad Parameter.",
    u"PS Parameter Exception.",
    u"PS No Iteration Context Available.",
    u"PS Bad Context.",
    u"PS Buffer Too Short.",
    u"PS Not Found.",
    u"PS No More.",
    u"Could not set Country Code. Not enabled or available.",
    u"File version not supported",
    u"Incorrect file signature",
    u"PS PAC Already Exists.",
    u"PS PAC File Password is Invalid",
    u"PS PAC File Invalid/Corrupt",
};

// An index past the table gives the general failure text, so the result is never null. It points
// into the constant table and must not be freed. The index is unsigned, so the upper bound is the
// only check needed.
const WCHAR* ErrorText(DWORD index) { return KAPI_ErrorTexts[index < kErrorTextCount ? index : DWORD(kErrFailure)]; }

namespace {

// Two statuses of the file operations that the present service never completes with; the
// mapping keeps their indexes for a service that does.
constexpr DWORD kStatusFileVersionNotSupported = 5224;
constexpr DWORD kStatusFileSignature = 5225;

// The statuses of the services API and the core service that have an index of their own.
constexpr std::array<std::pair<DWORD, DWORD>, 22> kServiceStatusIndexes = {{
    {WYS_SUCCESS, kErrSuccess},
    {WYS_ERROR_ADAPTER_NOT_AVAILABLE, kErrAdapterNotAvailable},
    {WYS_ERROR_COMMAND_MODE_IN_USE, kErrCommandModeInUse},
    {WYS_ERROR_STAT_MODE_LIMIT, kErrStatModeLimit},
    {WYS_ERROR_LOG_SIZE_TOO_BIG, kErrLogSizeTooBig},
    {WYS_ERROR_LOG_SIZE_TOO_SMALL, kErrLogSizeTooSmall},
    {WYS_ERROR_STALE_DATA, kErrStaleData},
    {WYS_ERROR_INVALID_PROFILE_GUID, kErrInvalidProfileGuid},
    {WYS_ERROR_NO_WLAN_CONNECTION, kErrAuthenticationFailed},
    {WYS_ERROR_BAD_PROFILE_PARAMETERS, kErrInvalidProfileData},
    {WYS_ERROR_NO_PROFILE, kErrNoProfile},
    {WYS_ERROR_PATH_NOT_FOUND, kErrPathNotFound},
    {WYS_ERROR_FILE_FORMAT, kErrFileFormat},
    {WYS_ERROR_NO_VALID_FILES, kErrNoValidFiles},
    {WYS_ERROR_DHCP_RENEW_FAILED, kErrDhcpRenewFailed},
    {WYS_ERROR_NOT_ASSOCIATED, kErrNotAssociated},
    {kStatusFileVersionNotSupported, kErrFileVersionNotSupported},
    {kStatusFileSignature, kErrFileSignature},
    {WYS_STATUS_BUFFER_TOO_SMALL, kErrOutputTooShort},
    {WYS_STATUS_NO_RESOURCES, kErrMemoryAllocation},
    {WYS_STATUS_NOT_SUPPORTED, kErrOidNotAllowed},
    {WYS_STATUS_INVALID_INPUT, kErrInputTooShort},
}};

}  // namespace

// Looks the status up in the table above, where the first match wins. For example, 5225 gives
// kErrFileSignature. Zero-like success is an ordinary row too, so callers that already know a call
// failed check the result against kErrSuccess themselves.
DWORD MapServiceStatus(DWORD status) {
  for (const auto& [code, index] : kServiceStatusIndexes) {
    if (code == status) return index;
  }
  // A status without a row must still read as a failure.
  return kErrFailure;
}

// The PAC store texts lie in two separate runs of the table, sixteen and three rows long, hence
// two ranges. Error 1 gives kErrPacStoreFirst itself and 16 the index fifteen further on. There is
// no success result: 0 falls through to kErrFailure.
DWORD MapPacStoreError(DWORD error) {
  if (error >= 1 && error <= 16) return kErrPacStoreFirst - 1 + error;
  // The second run starts at 17: error 18 gives kErrPacAlreadyExists + 1, the text about the PAC
  // file password.
  if (error >= 17 && error <= 19) return kErrPacAlreadyExists + (error - 17);
  return kErrFailure;
}

}  // namespace kapi
