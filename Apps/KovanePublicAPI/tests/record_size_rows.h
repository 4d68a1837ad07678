/* The records whose sizes the C checks hand to the C++ tests: those that the public header
 * and its stored text both declare, each named once here. A check's list is
 * KAPI_SHARED_RECORDS(KAPI_RECORD_SIZE) followed by the records only its own header has. */
#ifndef KAPI_RECORD_SIZE_ROWS_H
#define KAPI_RECORD_SIZE_ROWS_H

#include <stddef.h>

/* One row of a size list: the record's name and its size as C sees it. */
struct KapiRecordSize {
  const char* name;
  size_t size;
};

#define KAPI_RECORD_SIZE(type) {#type, sizeof(type)},

#define KAPI_SHARED_RECORDS(X)      \
  X(KAPI_StructHeader)              \
  X(KAPI_PROFILE_2)                 \
  X(KAPI_PROFILE_3)                 \
  X(KAPI_PROFILE_4)                 \
  X(KAPI_AdapterNDISStat_1)         \
  X(KAPI_AdapterProfileSetting_1)   \
  X(KAPI_KovaneVersionHeader_1)     \
  X(KAPI_KovaneVersionInfo_1)       \
  X(KAPI_KovaneVersionExQuery_1)    \
  X(KAPI_KovaneVersionExHeader_1)   \
  X(KAPI_KovaneVersionExInfo_1)     \
  X(KAPI_AdapterInfo_1)             \
  X(KAPI_AdapterIDHeader_1)         \
  X(KAPI_AdapterLink_1)             \
  X(KAPI_WLANAdapterID_1)           \
  X(KAPI_ProfileHeader_1)           \
  X(KAPI_ProfileLink_1)             \
  X(KAPI_WLANProfile_1)             \
  X(KAPI_ExportProfile_1)           \
  X(KAPI_ImportProfile_1)           \
  X(KAPI_ExportOptions_1)           \
  X(KAPI_ImportOptions_1)           \
  X(KAPI_WLANProfileAttribute_1)    \
  X(KAPI_AccessControl_1)           \
  X(KAPI_AccessControl_2)           \
  X(KAPI_UserCredential_1)          \
  X(KAPI_UserCredential_2)          \
  X(KAPI_AdapterStat_1)             \
  X(KAPI_SelectAndConnectParams_1)  \
  X(KAPI_AddedWLANProfileParams_1)  \
  X(KAPI_SSIDListQuery_1)           \
  X(KAPI_SSIDListHeader_1)          \
  X(KAPI_APorPeerListQuery_1)       \
  X(KAPI_APorPeerListHeader_1)      \
  X(KAPI_SSIDInformation_1)         \
  X(KAPI_RFBand_1)                  \
  X(KAPI_AutoTimeConfig_1)          \
  X(KAPI_IPManagement_1)            \
  X(KAPI_802_11d_1)                 \
  X(KAPI_CountryCode_1)             \
  X(KAPI_PACAutoProvisioning_1)     \
  X(KAPI_PACAutoRefreshing_1)       \
  X(KAPI_PAC_1)

#endif
