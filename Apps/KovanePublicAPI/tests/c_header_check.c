/* The public header compiled by the C compiler: its layout assertions run here as C, and the
 * sizes and offsets C sees are handed to the C++ tests, which compare them with their own. */
#include "KovanePublicAPI.h"

#include "c_header_check.h"

#define SIZE_ROW(type) \
  { #type, sizeof(type) }

const struct KapiCLayout kapi_c_sizes[] = {
    SIZE_ROW(KAPI_StructHeader),
    SIZE_ROW(KAPI_PROFILE_2),
    SIZE_ROW(KAPI_PROFILE_3),
    SIZE_ROW(KAPI_PROFILE_4),
    SIZE_ROW(KAPI_PROFILE_6),
    SIZE_ROW(KAPI_AdapterNDISStat_1),
    SIZE_ROW(KAPI_AdapterProfileSetting_1),
    SIZE_ROW(KAPI_KovaneVersionHeader_1),
    SIZE_ROW(KAPI_KovaneVersionInfo_1),
    SIZE_ROW(KAPI_KovaneVersionExQuery_1),
    SIZE_ROW(KAPI_KovaneVersionExHeader_1),
    SIZE_ROW(KAPI_KovaneVersionExInfo_1),
    SIZE_ROW(KAPI_AdapterInfo_1),
    SIZE_ROW(KAPI_AdapterIDHeader_1),
    SIZE_ROW(KAPI_AdapterLink_1),
    SIZE_ROW(KAPI_WLANAdapterID_1),
    SIZE_ROW(KAPI_ProfileHeader_1),
    SIZE_ROW(KAPI_ProfileLink_1),
    SIZE_ROW(KAPI_WLANProfile_1),
    SIZE_ROW(KAPI_ExportProfile_1),
    SIZE_ROW(KAPI_ImportProfile_1),
    SIZE_ROW(KAPI_ExportOptions_1),
    SIZE_ROW(KAPI_ImportOptions_1),
    SIZE_ROW(KAPI_WLANProfileAttribute_1),
    SIZE_ROW(KAPI_AccessControl_1),
    SIZE_ROW(KAPI_AccessControl_2),
    SIZE_ROW(KAPI_UserCredential_1),
    SIZE_ROW(KAPI_UserCredential_2),
    SIZE_ROW(KAPI_AdapterStat_1),
    SIZE_ROW(KAPI_SelectAndConnectParams_1),
    SIZE_ROW(KAPI_AddedWLANProfileParams_1),
    SIZE_ROW(KAPI_SSIDListQuery_1),
    SIZE_ROW(KAPI_SSIDListHeader_1),
    SIZE_ROW(KAPI_APorPeerListQuery_1),
    SIZE_ROW(KAPI_APorPeerListHeader_1),
    SIZE_ROW(KAPI_SSIDInformation_1),
    SIZE_ROW(KAPI_RFBand_1),
    SIZE_ROW(KAPI_AutoTimeConfig_1),
    SIZE_ROW(KAPI_IPManagement_1),
    SIZE_ROW(KAPI_802_11d_1),
    SIZE_ROW(KAPI_CountryCode_1),
    SIZE_ROW(KAPI_PACAutoProvisioning_1),
    SIZE_ROW(KAPI_PACAutoRefreshing_1),
    SIZE_ROW(KAPI_PAC_1),
    SIZE_ROW(KAPI_PACFile_1),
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
