/* The public header compiled by the C compiler: its layout assertions run here as C, and the
 * sizes and offsets C sees are handed to the C++ tests, which compare them with their own. */
#include "KovanePublicAPI.h"

#include "c_header_check.h"

/* The shared records (record_size_rows.h), then those only the library's header declares. */
const struct KapiRecordSize kapi_c_sizes[] = {
    KAPI_SHARED_RECORDS(KAPI_RECORD_SIZE)
    KAPI_RECORD_SIZE(KAPI_PROFILE_6)
    KAPI_RECORD_SIZE(KAPI_PACFile_1)
};
const unsigned kapi_c_size_count = sizeof kapi_c_sizes / sizeof kapi_c_sizes[0];

/* A few offsets inside unions, as C lays them out. */
const size_t kapi_c_profile6_offsets[4] = {
    offsetof(KAPI_PROFILE_6, EncryptionAlgorithm.AESType.dwAllowMixedMode),
    offsetof(KAPI_PROFILE_6, NetworkType.Infrastructure.dwAuthentication),
    offsetof(KAPI_PROFILE_6, CredentialPromptOption.TimePromptOption.AbsoluteTime.pszFourthLoginPromptTime),
    offsetof(KAPI_PROFILE_6, IEEE8021X_CredSettings.psz802_1xDomain),
};

/* Constants as C sees them. */
const unsigned long kapi_c_constants[5] = {
    FILE_VERSION_KOVANE_PUBLIC_API_H,
    KAPI_MAX_WLAN_ENUMERATE_PROFILE_DATA_SIZE,
    KAPI_802_11_UNKNOWN,
    KAPI_ERROR_DISABLED,
    WLAN_PAC_AUTO_PROVISIONING_SET,
};

/* A country constant is a UTF-16 text in C too. */
const char16_t kapi_c_country[] = KAPI_UNITED_STATES;
