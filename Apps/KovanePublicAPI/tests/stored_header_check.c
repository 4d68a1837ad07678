/* The stored public header text compiled by the C compiler, with the platform's types it
 * expects from windows.h: the sizes of its records go to the C++ tests, which compare them
 * with the library's own header. */
#include <stddef.h>
#include <stdint.h>
#include <uchar.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef DWORD* PDWORD;
typedef char16_t WCHAR;
typedef WCHAR TCHAR;
typedef const WCHAR* LPCWSTR;
#define TEXT(s) u##s

#include "header_text/KovanePublicAPI_text.h"
#include "stored_header_check.h"

/* Every country constant is a two-unit text. */
_Static_assert(sizeof(KAPI_UNITED_STATES) == 3 * sizeof(WCHAR), "country text");
_Static_assert(sizeof(KAPI_ALLOW_ANY_COUNTRY) == 3 * sizeof(WCHAR), "any country");

#define SIZE_ROW(type) \
  { #type, sizeof(type) }

const struct KapiStoredLayout kapi_stored_sizes[] = {
    SIZE_ROW(KAPI_StructHeader),
    SIZE_ROW(KAPI_PROFILE_2),
    SIZE_ROW(KAPI_PROFILE_3),
    SIZE_ROW(KAPI_PROFILE_4),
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
    SIZE_ROW(KAPI_PROFILE),
    SIZE_ROW(KAPI_AccessControl),
    SIZE_ROW(KAPI_UserCredential),
};
const unsigned kapi_stored_size_count = sizeof kapi_stored_sizes / sizeof kapi_stored_sizes[0];

const unsigned long kapi_stored_constants[6] = {FILE_VERSION_KOVANE_PUBLIC_API_H,
                                                KAPI_MAX_STRUCTURE_TYPE,
                                                KAPI_PAC_TYPE,
                                                ADD_PAC,
                                                sizeof(KAPI_LOCK_OPERATION),
                                                offsetof(KAPI_PROFILE_4, IEEE8021X_CredSettings)};
