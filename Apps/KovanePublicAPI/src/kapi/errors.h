// Last-error indexes of the public API and their texts. A failing command returns only
// KAPI_FAILURE; the reason is an index kept in the session and read back as a fixed English
// text with ERROR_INFO_GET_LAST_ERROR. Indexes 0 to 6 are also the result codes of the
// exports.
#pragma once

#include "KovanePublicAPI.h"

namespace kapi {

enum LastError : DWORD {
  kErrSuccess = 0,
  kErrHandleInvalid = 1,
  kErrCommandModeInUse = 2,
  kErrStatModeLimit = 3,
  kErrMemoryAllocation = 4,
  kErrInvalidAccessType = 5,
  kErrFailure = 6,
  kErrPathNotFound = 7,
  kErrInvalidProfileGuid = 8,
  kErrNoProfile = 9,
  kErrFileFormat = 10,
  kErrDriverNotUp = 11,
  kErrInvalidProfileData = 12,
  kErrLogSizeTooBig = 13,
  kErrLogSizeTooSmall = 14,
  kErrNoAdapter = 15,
  kErrFileVersion = 16,
  kErrAdapterNotFound = 17,
  kErrOidNotAllowed = 18,
  kErrAdapterNotAvailable = 19,
  kErrConnectionNotAvailable = 20,
  kErrInvalidTaskId = 21,
  kErrCommandModeOnly = 22,
  kErrInvalidInputBuffer = 23,
  kErrInvalidOutputBuffer = 24,
  kErrOutputTooShort = 25,
  kErrInputTooShort = 26,
  kErrStaleData = 27,
  kErrInvalidData = 28,
  kErrAlreadyLocked = 29,
  kErrWrongUnlockPassword = 30,
  kErrAlreadyUnlocked = 31,
  kErrDatabaseLocked = 32,
  kErrNoValidFiles = 33,
  kErrDhcpRenewFailed = 34,
  kErrPowerOffFailed = 35,
  kErrPowerOnFailed = 36,
  kErrStructType = 37,
  kErrStructVersion = 38,
  kErrRoamedAway = 39,
  kErrNotAssociated = 40,
  kErrAuthenticationFailed = 41,
  kErrPacStoreFirst = 42,  // PAC-store errors 1 to 16 are 41 + error
  kErrCountryCode = 58,
  kErrFileVersionNotSupported = 59,
  kErrFileSignature = 60,
  kErrPacAlreadyExists = 61,
  kErrPacFilePassword = 62,
  kErrPacFileInvalid = 63,
};

// The number of slots of the text table and the units of each slot.
inline constexpr DWORD kErrorTextCount = 64;
inline constexpr DWORD kErrorTextUnits = KAPI_ERROR_TEXT_LEN;

// KAPI_ErrorTexts: 64 read-only slots of 256 UTF-16 units, each a NUL-terminated text.
extern const WCHAR KAPI_ErrorTexts[kErrorTextCount][kErrorTextUnits];

// The text of a last-error index; an index outside the table reads as index 6's text.
const WCHAR* ErrorText(DWORD index);

// The last-error index of a status of the services API or the core service: the statuses
// the service tells apart map to their own index, every other status to 6.
DWORD MapServiceStatus(DWORD status);

// The last-error index of an error of the PAC-store client (its PS_* numbers): 1 to 16 give
// 41 + error, 17 to 19 give 61 to 63, any other value 6.
DWORD MapPacStoreError(DWORD error);

}  // namespace kapi
