/*
 * KovanePublicAPI.h
 *
 * The public interface of the Kovane WLAN suite's public API library KovanePublicAPI: the API
 * identifiers that CommandKovaneAPI takes, the result codes, the constants and enumerations,
 * and the packed records that cross the interface.
 *
 * Include the platform's windows.h first: this file uses its types (DWORD, LONG, BYTE, WORD,
 * TCHAR, PDWORD, LPCWSTR) and its TEXT() macro. Build with UNICODE, so TCHAR is a UTF-16
 * unit.
 */

#define FILE_VERSION_KOVANE_PUBLIC_API_H 11

/*
 * Naming: every record and its version constant carry the record's version number, the
 * record's name, an underscore and the version (KAPI_PROFILE_4, KAPI_PROFILE_4_VERSION).
 * The unnumbered names of the first releases remain as aliases of one fixed version each
 * (KAPI_PROFILE is KAPI_PROFILE_2), declared at the end of this file.
 *
 * Changes:
 *   11  version numbers in every record name; KAPI_PROFILE_4 with credential texts of 64
 *       characters; KAPI_AccessControl_2 and KAPI_UserCredential_2; the country-code,
 *       802.11d and PAC options; ADD_PAC.
 *   10  the SSID and access-point lists; the extended version records.
 *    9  KAPI_PROFILE_3 with WPA2 (AES) pass phrases.
 */

#ifdef _MSC_VER
#pragma message("KovanePublicAPI.h: the developer kit's help describes every operation and record.")
#endif

#ifndef _KOVANE_PUBLIC_API_H_
#define _KOVANE_PUBLIC_API_H_

/* ---- Bits ---------------------------------------------------------------------------------- */

#define BIT0 0x01
#define BIT1 0x02
#define BIT2 0x04
#define BIT3 0x08
#define BIT4 0x10
#define BIT5 0x20
#define BIT6 0x40
#define BIT7 0x80

/* ---- API identifiers ------------------------------------------------------------------------
 * The high 16 bits name a family, the low 16 bits the operation. Operations marked
 * "Command Only" need a session opened in COMMAND_MODE; the others run in both modes. */

#define DATA_EXPORT_OPERATION_WLAN_PROFILE 0x00010001
#define DATA_EXPORT_OPERATION_WLAN_OPTIONS 0x00010002
#define DATA_IMPORT_OPERATION_WLAN_PROFILE 0x00020001 /* Command Only */
#define DATA_IMPORT_OPERATION_WLAN_OPTIONS 0x00020002 /* Command Only */
#define SET_PROFILE_ATTRIBUTE_WLAN_PROFILE 0x00030001 /* Command Only */
#define ENUMERATE_PROFILES_WLAN_GET_BUFFER_SIZE 0x00040001
#define ENUMERATE_PROFILES_ALL_GET_BUFFER_SIZE 0x00040002
#define ENUMERATE_PROFILES_WLAN_GET_PROFILES_DATA 0x00040003
#define ENUMERATE_PROFILES_ALL_GET_PROFILES_DATA 0x00040004
#define SELECT_AND_CONNECT_WLAN_PROFILE 0x00050001 /* Command Only */
#define CANCEL_CONNECTION_PERSISTENCE 0x00050002   /* Command Only */
#define ADD_WLAN_PROFILE 0x00060001                /* Command Only */
#define DELETE_WLAN_PROFILE 0x00070001             /* Command Only */
#define SAVE_DATA_STRUCTURE_MODE_TEXT 0x00080001
#define GET_KOVANE_VERSION_BUFFER_SIZE 0x00090001
#define GET_KOVANE_VERSION_DATA 0x00090002
#define GET_KOVANE_VERSION_EX_BUFFER_SIZE 0x00090003
#define GET_KOVANE_VERSION_EX_DATA 0x00090004
#define KOVANE_DIAG_LOG_SAVE 0x000A0001
#define KOVANE_DIAG_LOG_CLEAR 0x000A0002    /* Command Only */
#define KOVANE_DIAG_LOG_SET_SIZE 0x000A0003 /* Command Only */
#define ADAPTER_WLAN_GET_BUFFER_SIZE 0x000B0001
#define ADAPTER_ALL_GET_BUFFER_SIZE 0x000B0002
#define ADAPTER_WLAN_GET_ENUM_DATA 0x000B0003
#define ADAPTER_ALL_GET_ENUM_DATA 0x000B0004
#define ADAPTER_INFO_WLAN 0x000C0001
#define ERROR_INFO_GET_LAST_ERROR 0x000D0001
#define USER_CREDENTIAL_WLAN_OVERRIDE 0x000E0001 /* Command Only */
#define USER_CREDENTIAL_WLAN_RESET 0x000E0002    /* Command Only */
#define NDIS_STAT_WLAN_GET_BUFFER_SIZE 0x000F0001
#define NDIS_STAT_WLAN_GET_DATA 0x000F0002
#define NDIS_STAT_WLAN_SET_DATA 0x000F0003
#define RF_SIGNAL_STRENGTH_WLAN_GET 0x00100001
#define RF_SIGNAL_QUALITY_WLAN_GET 0x00100002
#define CONNECTION_STATUS_WLAN_GET 0x00110001
#define NETWORK_CONTROL_WLAN_IPV4_DHCP_RENEW 0x00120001
#define POWER_CONTROL_WLAN_DISABLE_POWER 0x00130001 /* Command Only */
#define POWER_CONTROL_WLAN_ENABLE_POWER 0x00130002  /* Command Only */
#define POWER_CONTROL_WLAN_GET_POWER_STATUS 0x00130003
#define ADAPTER_APP_OP_PROFILE_WLAN_SET 0x00140001
#define KOVANE_ACCESS_CONTROL_ALL 0x00150001 /* Command Only */
#define WLAN_ADAPTER_STATISTICS_GET 0x00160001
#define WLAN_SSID_LIST_GET_BUFFER_SIZE 0x00170001
#define WLAN_SSID_LIST_GET_DATA 0x00170002
#define WLAN_AP_OR_PEER_LIST_GET_BUFFER_SIZE 0x00180001
#define WLAN_AP_OR_PEER_LIST_GET_DATA 0x00180002
#define WLAN_RF_BAND_GET 0x00190001
#define WLAN_RF_BAND_SET 0x00190002 /* Command Only */
#define WLAN_IP_MANAGEMENT_GET 0x001A0001
#define WLAN_IP_MANAGEMENT_SET 0x001A0002 /* Command Only */
#define WLAN_AUTO_TIME_CONFIG_GET 0x001B0001
#define WLAN_AUTO_TIME_CONFIG_SET 0x001B0002 /* Command Only */
#define WLAN_802_11d_GET 0x001C0001
#define WLAN_802_11d_SET 0x001C0002 /* Command Only */
#define WLAN_COUNTRY_CODE_GET 0x001D0001
#define WLAN_COUNTRY_CODE_SET 0x001D0002 /* Command Only */
#define WLAN_PAC_AUTO_REFRESHING_GET 0x001E0001
#define WLAN_PAC_AUTO_REFRESHING_SET 0x001E0002 /* Command Only */
#define ADD_PAC 0x001F0001                      /* Command Only */
#define WLAN_PAC_AUTO_PROVISIONING_GET 0x00200001
#define WLAN_PAC_AUTO_PROVISIONING_SET 0x00200002 /* Command Only */

/* ---- Component ids of the extended version records ----------------------------------------- */

#define KAPI_GET_HEADER_ONLY_CONPONENT_ID 0xFFFFFFFF
#define KAPI_GET_ALL_COMPONENT_ID 0
#define KAPI_MAIN_COMPONENT_ID 1
#define KAPI_MAIN_COPYRIGHT_COMPONENT_ID 2
#define KAPI_MAIN_PARTNO_COMPONENT_ID 3
#define KAPI_MAIN_DEVICE_COMPONENT_ID 4
#define KAPI_MAIN_CUSTOMER_COMPONENT_ID 5
#define KAPI_WYLAUNCH_COMPONENT_ID 6
#define KAPI_WYSTATUS_COMPONENT_ID 7
#define KAPI_WYDIAG_COMPONENT_ID 8
#define KAPI_WYCONFIGED_COMPONENT_ID 9
#define KAPI_WYSAPI_COMPONENT_ID 10
#define KAPI_WYSRV_COMPONENT_ID 11
#define KAPI_LOGIN_SRV_COMPONENT_ID 12
#define KAPI_PUBLIC_API_COMPONENT_ID 13
#define KAPI_WLAN1_MODEL_COMPONENT_ID 14
#define KAPI_WLAN1_INFO_COMPONENT_ID 15
#define KAPI_WLAN1_PARTNO_COMPONENT_ID 16
#define KAPI_WLAN1_DRIVER_COMPONENT_ID 17
#define KAPI_WLAN1_MAC_COMPONENT_ID 18
#define KAPI_DEVICE_MODEL_COMPONENT_ID 19
#define KAPI_DEVICE_PARTNO_COMPONENT_ID 20
#define KAPI_DEVICE_SERIAL_COMPONENT_ID 21
#define KAPI_OS_TYPE_COMPONENT_ID 22
#define KAPI_OS_BASE_COMPONENT_ID 23
#define KAPI_OS_OEM_COMPONENT_ID 24
#define KAPI_INTERFACE_COMPONENT_ID 25
#define KAPI_INTERFACE_INFO_COMPONENT_ID 26
#define KAPI_WLAN1_FW_COMPONENT_ID 27

/* ---- SSID list filter flags (KAPI_SSIDListQuery_1.dwFilterFlags) --------------------------- */

#define KAPI_SSID_FILTER_EXCLUDE_ADHOC 0x00000001
#define KAPI_SSID_FILTER_EXCLUDE_INFRASTRUCTURE 0x00000002

/* ---- Bits of KAPI_AdapterProfileSetting_1.flags -------------------------------------------- */

#define ADAPTER_APP_PROFILE_VOIP BIT0
#define ADAPTER_APP_PROFILE_DATA_TERM BIT1
#define ADAPTER_APP_PROFILE_GRAPHICS_TERM BIT2
#define ADAPTER_APP_PROFILE_DESKTOP_EMUL BIT3
#define ADAPTER_APP_PROFILE_IMAGE_UPDATE BIT4
#define ADAPTER_APP_PROFILE_BACKGROUND_UPDATE BIT5
#define ADAPTER_APP_PROFILE_VIDEO BIT6

/* ---- Result codes of OpenKovaneAPI, CloseKovaneAPI and CommandKovaneAPI ---------------------
 * After KAPI_FAILURE the reason is kept in the session: ERROR_INFO_GET_LAST_ERROR reads it
 * as a text of at most KAPI_ERROR_TEXT_LEN characters with its terminator. */

#define KAPI_SUCCESS 0
#define KAPI_ERROR_KOVANE_API_HANDLE_INVALID 1
#define KAPI_ERROR_COMM_MODE_IN_USE 2
#define KAPI_ERROR_STAT_MODE_LIMIT 3
#define KAPI_ERROR_MEMORY_ALLOCATION 4
#define KAPI_ERROR_INVALID_ACCESS_TYPE 5
#define KAPI_FAILURE 6

#define KAPI_ERROR_TEXT_LEN 256

/* ---- Lengths (UTF-16 units of text fields unless said otherwise) ---------------------------- */

#define KAPI_MANUFACTURE_DATE 128
#define KAPI_HARDWARE_REVISION 128
#define KAPI_CARD_INFORMATION_STRUCT_VERSION 128 /* bytes */
#define KAPI_MAC_ADDRESS 6                       /* bytes */
#define KAPI_MAX_MODULE_PATH_SIZE 64
#define KAPI_MAX_MODULE_VERSION_SIZE 64
#define KAPI_MAX_MODULE_FNAME_SIZE 64
#define KAPI_MAX_PATH_LENGTH 256
#define KAPI_MAX_FILE_NAME_LENGTH 256
#define KAPI_MAX_PROFILE_NAME_LENGTH 64
#define KAPI_MAX_SSID_LENGTH 33 /* 32 characters and a terminator */
#define KAPI_MAX_KEY_LENGTH_40_BIT 5
#define KAPI_MAX_KEY_LENGTH_104_BIT 13
#define KAPI_MAX_PASSPHRASE_LENGTH 64 /* with the terminator */
#define KAPI_MAX_IP_ADDRESS_LENGTH 16
#define KAPI_MAX_COUNTRY_CODE_LENGTH 4
#define KAPI_MAX_USERNAME_LENGTH 64
#define KAPI_MAX_PASSWORD_LENGTH 64
#define KAPI_MAX_DOMAINNAME_LENGTH 64
#define KAPI_MAX_GUID_STRING_LENGTH 40
#define KAPI_MAX_TIME_STR_LEN 6 /* "hh:mm" and a terminator */
#define KAPI_MAX_WEP_KEYS 4
#define KAPI_MAX_HASH_LENGTH 65
#define KAPI_MAX_CERT_FNAME_LENGTH 65
#define KAPI_MAX_REMOTE_USER_NAME_LEN 64
#define KAPI_MAX_REMOTE_PASSWORD_LEN 64
#define KAPI_MAX_REMOTE_SERVER_NAME_LEN 64
#define KAPI_MAX_SERVER_CERT_PATH_LEN 128
#define KAPI_MAX_AID_LENGTH 32         /* bytes */
#define KAPI_MAX_IID_LENGTH 64         /* bytes */
#define KAPI_MAX_AID_FNAME_LENGTH 128  /* bytes */
#define KAPI_MAX_PAC_OPAQUE_LENGTH 320 /* bytes: 256 + 64 */
#define KAPI_MAX_PAC_KEY_LENGTH 32     /* bytes */
#define KAPI_MAX_FNAME_SIZE 64         /* friendly name of a record */
#define KAPI_MAX_WLAN_NUM_PROFILES 32

/* Units of a WEP key in hexadecimal digits with its terminator. */
#define KAPI_WEP_HEX_KEY_40_BIT_UNITS (2 * KAPI_MAX_KEY_LENGTH_40_BIT + 1)   /* 11 */
#define KAPI_WEP_HEX_KEY_104_BIT_UNITS (2 * KAPI_MAX_KEY_LENGTH_104_BIT + 1) /* 27 */
/* Units of the credential texts of the records of the first releases. */
#define KAPI_MAX_LEGACY_CREDENTIAL_LENGTH 160

#define KAPI_TRUE 1
#define KAPI_FALSE 0
#define KAPI_ENABLE 1
#define KAPI_DISABLE 0

/* ---- Login cache options (KAPI_PROFILE_*.CredentialPromptOption.dwCacheOpts) ---------------- */

#define KAPI_CACHE_OPTION_CONNECT BIT0
#define KAPI_CACHE_OPTION_RESUME BIT1
#define KAPI_CACHE_OPTION_TIME BIT2

/* ---- Credential flags (KAPI_PROFILE_*.CredentialSettings.dwCredentialFlags) ----------------- */

/* A user certificate is used in authentication. */
#define KAPI_REQUIRE_USER_CERTIFICATE BIT0
/* The user certificate is named locally; clear: it is enrolled from a certificate server
 * with the remote credentials of UserCertInstall.RemoteCertInstall. */
#define KAPI_SPECIFY_USER_CERTIFICATE_LOCAL BIT1
/* The server certificate is named locally; clear: it is installed from the file path of
 * ServerCertInstall.FileCertInstall. */
#define KAPI_SPECIFY_SERVER_CERTIFICATE_LOCAL BIT2
/* The server certificate is validated. */
#define KAPI_VALIDATE_SERVER_CERTIFICATE BIT3
/* The 802.1X identity and domain are given (PEAP, TTLS, EAP-FAST). */
#define KAPI_ENABLE_SECURE_TUNNEL_CREDENTIALS BIT4
/* User profile: the user is prompted for credentials; clear: a device profile with stored
 * credentials. */
#define KAPI_SPECIFY_PROFILE_TYPE_AS_USER_PROFILE BIT5
/* A server certificate is used in authentication. */
#define KAPI_REQUIRE_SERVER_CERTIFICATE BIT6
/* GTC tunnelling with a token (changing) password: always prompt, never cache. */
#define KAPI_USE_TOKEN_PASSWORD BIT7

/* ---- Enumerations (32 bits each) ------------------------------------------------------------ */

enum _KAPI_WIRELESS_PROFILE_TYPE {
  PROFILE_TYPE_WLAN,
};
typedef enum _KAPI_WIRELESS_PROFILE_TYPE KAPI_WIRELESS_PROFILE_TYPE, *PKAPI_WIRELESS_PROFILE_TYPE;

enum _KAPI_ADAPTER_TYPE {
  ADAPTER_TYPE_WLAN,
};
typedef enum _KAPI_ADAPTER_TYPE KAPI_ADAPTER_TYPE, *PKAPI_ADAPTER_TYPE;

/* COMMAND_MODE: command and statistics operations; STAT_MODE: statistics operations only. */
enum _KAPI_ACCESS_TYPE {
  COMMAND_MODE,
  STAT_MODE,
};
typedef enum _KAPI_ACCESS_TYPE KAPI_ACCESS_TYPE, *PKAPI_ACCESS_TYPE;

enum _KAPI_LOCK_OPERATION {
  LOCK,
  UNLOCK,
};
typedef enum _KAPI_LOCK_OPERATION KAPI_LOCK_OPERATION, *PKAPI_LOCK_OPERATION;

enum _KAPI_PROF_EXP_IMP_OP_MODE {
  KAPI_SINGLE_PROFILE,
  KAPI_MULTIPLE_PROFILE,
  KAPI_MULTIPLE_PROFILE_CMRULES,
};
typedef enum _KAPI_PROF_EXP_IMP_OP_MODE KAPI_PROF_EXP_IMP_OP_MODE, *PKAPI_PROF_EXP_IMP_OP_MODE;

/* KAPI_NDIS802_11IBSS: ad hoc. */
enum _KAPI_WLAN_NETWORK_TYPE {
  KAPI_NDIS802_11IBSS,
  KAPI_NDIS802_11INFRASTRUCTURE,
  KAPI_NDIS802_11AUTOUNKNOWN,
};
typedef enum _KAPI_WLAN_NETWORK_TYPE KAPI_WLAN_NETWORK_TYPE, *PKAPI_WLAN_NETWORK_TYPE;

enum _KAPI_WLAN_ENCRYPTION_TYPE {
  KAPI_ENCRYPTION_NONE,
  KAPI_ENCRYPTION_40BIT_HEX,
  KAPI_ENCRYPTION_40BIT_PASSPH,
  KAPI_ENCRYPTION_128BIT_HEX,
  KAPI_ENCRYPTION_128BIT_PASSPH,
  KAPI_ENCRYPTION_TKIP,
  KAPI_ENCRYPTION_AES,
};
typedef enum _KAPI_WLAN_ENCRYPTION_TYPE KAPI_WLAN_ENCRYPTION_TYPE, *PKAPI_WLAN_ENCRYPTION_TYPE;

enum _KAPI_WLAN_AUTHENTICATION_TYPE {
  KAPI_AUTH_NONE,
  KAPI_EAP_TLS,
  KAPI_PEAP_MSCHAPV2,
  KAPI_PEAP_TLS,
  KAPI_LEAP,
  KAPI_EAP_TTLS_CHAP,
  KAPI_EAP_TTLS_MSCHAP,
  KAPI_EAP_TTLS_MSCHAPV2,
  KAPI_EAP_TTLS_PAP,
  KAPI_EAP_TTLS_MD5,
  KAPI_PEAP_GTC,
  KAPI_EAP_FAST_MSCHAPV2,
  KAPI_EAP_FAST_TLS,
  KAPI_EAP_FAST_GTC,
};
typedef enum _KAPI_WLAN_AUTHENTICATION_TYPE KAPI_WLAN_AUTHENTICATION_TYPE, *PKAPI_WLAN_AUTHENTICATION_TYPE;

enum _KAPI_NETWORK_ADDRESSING_MODE {
  KAPI_ADDR_MODE_IPV4_STATIC,
  KAPI_ADDR_MODE_IPV4_DHCP,
};
typedef enum _KAPI_NETWORK_ADDRESSING_MODE KAPI_NETWORK_ADDRESSING_MODE, *PKAPI_NETWORK_ADDRESSING_MODE;

enum _KAPI_WLAN_POWER_MODE {
  KAPI_WLAN_POWERMODE_CAM,
  KAPI_WLAN_POWERMODE_FAST_POWER_SAVE,
  KAPI_WLAN_POWERMODE_MAX_POWER_SAVE,
};
typedef enum _KAPI_WLAN_POWER_MODE KAPI_WLAN_POWER_MODE, *PKAPI_WLAN_POWER_MODE;

/* KAPI_XML_FILE is reserved: every operation refuses it. */
enum _KAPI_FILE_FORMAT {
  KAPI_REG_FILE,
  KAPI_XML_FILE,
};
typedef enum _KAPI_FILE_FORMAT KAPI_FILE_FORMAT, *PKAPI_FILE_FORMAT;

enum _KAPI_WLAN_WEP_KEY_INDEX {
  KAPI_FIRST_WEP_KEY,
  KAPI_SECOND_WEP_KEY,
  KAPI_THIRD_WEP_KEY,
  KAPI_FOURTH_WEP_KEY,
};
typedef enum _KAPI_WLAN_WEP_KEY_INDEX KAPI_WLAN_WEP_KEY_INDEX, *PKAPI_WLAN_WEP_KEY_INDEX;

/* KAPI_POWER_BSS_*: infrastructure; KAPI_POWER_IBSS_*: ad hoc. */
enum _KAPI_TRANSMIT_POWER_LEVEL {
  KAPI_POWER_BSS_AUTO,
  KAPI_POWER_BSS_PLUS,
  KAPI_POWER_IBSS_FULL,
  KAPI_POWER_IBSS_30MW,
  KAPI_POWER_IBSS_15MW,
  KAPI_POWER_IBSS_05MW,
  KAPI_POWER_IBSS_01MW,
};
typedef enum _KAPI_TRANSMIT_POWER_LEVEL KAPI_TRANSMIT_POWER_LEVEL, *PKAPI_TRANSMIT_POWER_LEVEL;

enum _KAPI_SIGNAL_QUALITY {
  KAPI_NOSIGNAL,
  KAPI_SIGNAL_POOR,
  KAPI_SIGNAL_FAIR,
  KAPI_SIGNAL_GOOD,
  KAPI_SIGNAL_VERYGOOD,
  KAPI_SIGNAL_EXCELLENT,
};
typedef enum _KAPI_SIGNAL_QUALITY KAPI_SIGNAL_QUALITY, *PKAPI_SIGNAL_QUALITY;

enum _KAPI_LOGIN_TIME_CACHE_OPTIONS {
  KAPI_TIME_CACHE_INTERVAL,
  KAPI_TIME_CACHE_ABSOLUTE,
};
typedef enum _KAPI_LOGIN_TIME_CACHE_OPTIONS KAPI_LOGIN_TIME_CACHE_OPTIONS, *PKAPI_LOGIN_TIME_CACHE_OPTIONS;

enum _KAPI_RADIO_POWER_STATUS {
  KAPI_POWER_OFF,
  KAPI_POWER_ON,
};
typedef enum _KAPI_RADIO_POWER_STATUS KAPI_RADIO_POWER_STATUS, *PKAPI_RADIO_POWER_STATUS;

enum _KAPI_SSID_PROFILE_PRIORITY {
  KAPI_SSID_PRIORITY_NO_CHANGE,
  KAPI_SSID_PRIORITY_HIGHEST,
  KAPI_SSID_PRIORITY_LOWEST,
  KAPI_SSID_PRIORITY_MOVEUP,
  KAPI_SSID_PRIORITY_MOVEDOWN,
};
typedef enum _KAPI_SSID_PROFILE_PRIORITY KAPI_SSID_PROFILE_PRIORITY, *PKAPI_SSID_PROFILE_PRIORITY;

enum _KAPI_PROFILE_OPERATIONAL_STATUS {
  KAPI_OP_STATUS_NO_CHANGE,
  KAPI_OP_STATUS_PROFILE_DISABLE,
  KAPI_OP_STATUS_PROFILE_ENABLE,
};
typedef enum _KAPI_PROFILE_OPERATIONAL_STATUS KAPI_PROFILE_OPERATIONAL_STATUS, *PKAPI_PROFILE_OPERATIONAL_STATUS;

enum _KAPI_WLAN_PHY {
  KAPI_802_11_RESERVED = 0,
  KAPI_802_11b = BIT0,
  KAPI_802_11a = BIT1,
  KAPI_802_11g = BIT2,
  KAPI_802_11_UNKNOWN = 0xFF,
};
typedef enum _KAPI_WLAN_PHY KAPI_WLAN_PHY, *PKAPI_WLAN_PHY;

/* Bits; both bands may be combined. */
enum _KAPI_RF_BAND {
  KAPI_RF_2_4GHZ = BIT0,
  KAPI_RF_5GHZ = BIT1,
};
typedef enum _KAPI_RF_BAND KAPI_RF_BAND, *PKAPI_RF_BAND;

enum _KAPI_BUILD_TYPE {
  KAPI_TEST,
  KAPI_RELEASE,
};
typedef enum _KAPI_BUILD_TYPE KAPI_BUILD_TYPE, *PKAPI_BUILD_TYPE;

/* KAPI_PAC_TYPE_MACHINE is reserved. */
enum _KAPI_TYPE_OF_PAC {
  KAPI_PAC_TYPE_TUNNEL,
  KAPI_PAC_TYPE_MACHINE,
};
typedef enum _KAPI_TYPE_OF_PAC KAPI_TYPE_OF_PAC, *PKAPI_TYPE_OF_PAC;

enum _KAPI_OPERATING_ENVIRONMENT {
  KAPI_ENVIRONMENT_BOTH = 0,
  KAPI_ENVIRONMENT_INDOOR = 1,
  KAPI_ENVIRONMENT_OUTDOOR = 2,
};
typedef enum _KAPI_OPERATING_ENVIRONMENT KAPI_OPERATING_ENVIRONMENT, *PKAPI_OPERATING_ENVIRONMENT;

/* ---- Structure type ids (dwType of the structure header) ------------------------------------ */

#define KAPI_PROFILE_TYPE 1
#define KAPI_ADAPTER_NDIS_STAT_TYPE 2
#define KAPI_ADAPTER_PROFILE_SETTING_TYPE 3
#define KAPI_KOVANE_VERSION_HEADER_TYPE 4
#define KAPI_KOVANE_VERSION_INFO_TYPE 5
#define KAPI_ADAPTER_INFORMATION_TYPE 6
#define KAPI_ADAPTER_ID_HEADER_TYPE 7
#define KAPI_ADAPTER_LINK_TYPE 8
#define KAPI_WLAN_ADAPTER_ID_TYPE 9
#define KAPI_PROFILE_HEADER_TYPE 10
#define KAPI_PROFILE_LINK_TYPE 11
#define KAPI_WLAN_PROFILE_TYPE 12
#define KAPI_EXPORT_PROFILE_TYPE 13
#define KAPI_IMPORT_PROFILE_TYPE 14
#define KAPI_EXPORT_OPTIONS_TYPE 15
#define KAPI_IMPORT_OPTIONS_TYPE 16
#define KAPI_WLAN_PROFILE_ATTRIBUTE_TYPE 17
#define KAPI_ACCESS_CONTROL_TYPE 18
#define KAPI_USER_CREDENTIAL_TYPE 19
#define KAPI_ADAPTER_STAT_TYPE 20
#define KAPI_SELECT_AND_CONNECT_TYPE 21
#define KAPI_ADDED_WLAN_PROFILE_PARAMS_TYPE 22
#define KAPI_SSID_LIST_QUERY_TYPE 23
#define KAPI_SSID_LIST_HEADER_TYPE 24
#define KAPI_AP_OR_PEER_LIST_QUERY_TYPE 25
#define KAPI_AP_OR_PEER_LIST_HEADER_TYPE 26
#define KAPI_SSID_INFORMATION_TYPE 27
#define KAPI_RF_BAND_TYPE 28
#define KAPI_AUTO_TIME_CONFIG_TYPE 29
#define KAPI_IP_MANAGEMENT_TYPE 30
#define KAPI_802_11d_TYPE 31
#define KAPI_KOVANE_VERSION_EX_QUERY_TYPE 32
#define KAPI_KOVANE_VERSION_EX_INFO_TYPE 33
#define KAPI_KOVANE_VERSION_EX_HEADER_TYPE 34
#define KAPI_COUNTRY_CODE_TYPE 35
#define KAPI_PAC_AUTO_PROVISIONING_TYPE 36
#define KAPI_PAC_AUTO_REFRESHING_TYPE 37
#define KAPI_PAC_TYPE 38
/* The highest structure type id. */
#define KAPI_MAX_STRUCTURE_TYPE 38

/* One byte of binary data. */
typedef unsigned char OCTET;

/* ---- Records ---------------------------------------------------------------------------------- */

#pragma pack(push, 1)

/* The structure header every record starts with. */
#define KAPI_STRUCT_HEADER_FIELDS \
  DWORD dwVersion;                \
  DWORD dwType;                   \
  TCHAR pszFName[KAPI_MAX_FNAME_SIZE]

#define KAPI_STRUCT_HEADER_SIZE 136

/* The fields of the profile records that every version shares, up to the credentials. */

/* Static IPv4 settings: dotted texts. */
typedef struct _KAPI_IPV4Settings {
  TCHAR pszIPV4Address[KAPI_MAX_IP_ADDRESS_LENGTH];
  TCHAR pszIPV4SubnetMask[KAPI_MAX_IP_ADDRESS_LENGTH];
  TCHAR pszIPV4Gateway[KAPI_MAX_IP_ADDRESS_LENGTH];
  TCHAR pszIPV4DNS1[KAPI_MAX_IP_ADDRESS_LENGTH];
  TCHAR pszIPV4DNS2[KAPI_MAX_IP_ADDRESS_LENGTH];
  TCHAR pszIPV4WINS1[KAPI_MAX_IP_ADDRESS_LENGTH];
  TCHAR pszIPV4WINS2[KAPI_MAX_IP_ADDRESS_LENGTH];
} KAPI_IPV4Settings, *PKAPI_IPV4Settings;

typedef struct _KAPI_StaticIPSettings {
  KAPI_IPV4Settings IPV4Settings;
} KAPI_StaticIPSettings, *PKAPI_StaticIPSettings;

/* Four 10-digit hexadecimal keys and the index of the key in use. */
typedef struct _KAPI_WEP40BitHexKey {
  KAPI_WLAN_WEP_KEY_INDEX dwWEPKeyIndex;
  TCHAR pszWEPKey[KAPI_MAX_WEP_KEYS][KAPI_WEP_HEX_KEY_40_BIT_UNITS];
} KAPI_WEP40BitHexKey, *PKAPI_WEP40BitHexKey;

/* Four 26-digit hexadecimal keys and the index of the key in use. */
typedef struct _KAPI_WEP128BitHexKey {
  KAPI_WLAN_WEP_KEY_INDEX dwWEPKeyIndex;
  TCHAR pszWEPKey[KAPI_MAX_WEP_KEYS][KAPI_WEP_HEX_KEY_104_BIT_UNITS];
} KAPI_WEP128BitHexKey, *PKAPI_WEP128BitHexKey;

/* A WEP pass phrase and the index of the key in use. */
typedef struct _KAPI_WEPPassKey {
  KAPI_WLAN_WEP_KEY_INDEX dwWEPKeyIndex;
  TCHAR pszWEPPassPhrase[KAPI_MAX_PASSPHRASE_LENGTH];
} KAPI_WEPPassKey, *PKAPI_WEPPassKey;

typedef struct _KAPI_TKIPType {
  TCHAR pszTKIPPassphrase[KAPI_MAX_PASSPHRASE_LENGTH];
} KAPI_TKIPType, *PKAPI_TKIPType;

typedef struct _KAPI_AESType {
  TCHAR pszAESPassphrase[KAPI_MAX_PASSPHRASE_LENGTH];
} KAPI_AESType, *PKAPI_AESType;

/* The encryption settings of profile versions 3 and 4, 220 bytes. */
typedef union _KAPI_EncryptionAlgorithm {
  KAPI_WEP40BitHexKey WEP40BitHexKey;
  KAPI_WEPPassKey WEP40BitPassKey;
  KAPI_WEP128BitHexKey WEP128BitHexKey;
  KAPI_WEPPassKey WEP128BitPassKey;
  KAPI_TKIPType TKIPType;
  KAPI_AESType AESType;
} KAPI_EncryptionAlgorithm, *PKAPI_EncryptionAlgorithm;

/* Version 2: no AES member; the union keeps its 220 bytes. */
typedef union _KAPI_EncryptionAlgorithm_2 {
  KAPI_WEP40BitHexKey WEP40BitHexKey;
  KAPI_WEPPassKey WEP40BitPassKey;
  KAPI_WEP128BitHexKey WEP128BitHexKey;
  KAPI_WEPPassKey WEP128BitPassKey;
  KAPI_TKIPType TKIPType;
} KAPI_EncryptionAlgorithm_2, *PKAPI_EncryptionAlgorithm_2;

/* Ad hoc: the channel (1..11); infrastructure: the authentication. */
typedef union _KAPI_NetworkType {
  struct {
    DWORD dwChannel;
  } Adhoc;
  struct {
    KAPI_WLAN_AUTHENTICATION_TYPE dwAuthentication;
  } Infrastructure;
} KAPI_NetworkType, *PKAPI_NetworkType;

typedef struct _KAPI_CredentialSettings {
  DWORD dwCredentialFlags; /* KAPI_REQUIRE_USER_CERTIFICATE ... KAPI_USE_TOKEN_PASSWORD */
} KAPI_CredentialSettings, *PKAPI_CredentialSettings;

/* The user certificate: named locally, or enrolled from a certificate server. 514 bytes. */
typedef union _KAPI_UserCertInstall {
  struct {
    TCHAR pszUserCertFName[KAPI_MAX_CERT_FNAME_LENGTH];
  } LocalCertInstall;
  struct {
    TCHAR pszUserCertFName[KAPI_MAX_CERT_FNAME_LENGTH];
    TCHAR pszRemoteUserName[KAPI_MAX_REMOTE_USER_NAME_LEN];
    TCHAR pszRemotePassword[KAPI_MAX_REMOTE_PASSWORD_LEN];
    TCHAR pszServerName[KAPI_MAX_REMOTE_SERVER_NAME_LEN];
  } RemoteCertInstall;
} KAPI_UserCertInstall, *PKAPI_UserCertInstall;

/* The server certificate: named locally, or installed from a file. 386 bytes. */
typedef union _KAPI_ServerCertInstall {
  struct {
    TCHAR pszServerCertFName[KAPI_MAX_CERT_FNAME_LENGTH];
  } LocalCertInstall;
  struct {
    TCHAR pszServerCertFName[KAPI_MAX_CERT_FNAME_LENGTH];
    TCHAR pszServerCertPath[KAPI_MAX_SERVER_CERT_PATH_LEN];
  } FileCertInstall;
} KAPI_ServerCertInstall, *PKAPI_ServerCertInstall;

/* The credentials of a device profile. */
typedef struct _KAPI_UserCredSettings {
  TCHAR pszIdentity[KAPI_MAX_USERNAME_LENGTH];
  TCHAR pszDomain[KAPI_MAX_DOMAINNAME_LENGTH];
  TCHAR pszUserPwd[KAPI_MAX_PASSWORD_LENGTH];
} KAPI_UserCredSettings, *PKAPI_UserCredSettings;

typedef struct _KAPI_UserCredSettings_3 {
  TCHAR pszIdentity[KAPI_MAX_LEGACY_CREDENTIAL_LENGTH];
  TCHAR pszDomain[KAPI_MAX_LEGACY_CREDENTIAL_LENGTH];
  TCHAR pszUserPwd[KAPI_MAX_LEGACY_CREDENTIAL_LENGTH];
} KAPI_UserCredSettings_3, *PKAPI_UserCredSettings_3;

/* When the user is asked for credentials again: every dwCacheRT minutes, or at up to four
 * times of day ("hh:mm"). 48 bytes. */
typedef union _KAPI_TimePromptOption {
  struct {
    DWORD dwCacheRT;
  } TimeInterval;
  struct {
    TCHAR pszFirstLoginPromptTime[KAPI_MAX_TIME_STR_LEN];
    TCHAR pszSecondLoginPromptTime[KAPI_MAX_TIME_STR_LEN];
    TCHAR pszThirdLoginPromptTime[KAPI_MAX_TIME_STR_LEN];
    TCHAR pszFourthLoginPromptTime[KAPI_MAX_TIME_STR_LEN];
  } AbsoluteTime;
} KAPI_TimePromptOption, *PKAPI_TimePromptOption;

typedef struct _KAPI_CredentialPromptOption {
  DWORD dwCacheOpts;                             /* KAPI_CACHE_OPTION_* bits */
  KAPI_LOGIN_TIME_CACHE_OPTIONS dwTimeCacheOpts; /* interval or absolute times */
  KAPI_TimePromptOption TimePromptOption;
} KAPI_CredentialPromptOption, *PKAPI_CredentialPromptOption;

/* The tunnel identity and domain. */
typedef struct _KAPI_IEEE8021X_CredSettings {
  TCHAR psz802_1xUserIdentity[KAPI_MAX_USERNAME_LENGTH];
  TCHAR psz802_1xDomain[KAPI_MAX_DOMAINNAME_LENGTH];
} KAPI_IEEE8021X_CredSettings, *PKAPI_IEEE8021X_CredSettings;

typedef struct _KAPI_IEEE8021X_CredSettings_3 {
  TCHAR psz802_1xUserIdentity[KAPI_MAX_LEGACY_CREDENTIAL_LENGTH];
  TCHAR psz802_1xDomain[KAPI_MAX_LEGACY_CREDENTIAL_LENGTH];
} KAPI_IEEE8021X_CredSettings_3, *PKAPI_IEEE8021X_CredSettings_3;

/* The profile fields from the profile name to the network type (264 + ... bytes). */
#define KAPI_PROFILE_COMMON_FIELDS                    \
  TCHAR pszName[KAPI_MAX_PROFILE_NAME_LENGTH];        \
  TCHAR pszSSID[KAPI_MAX_SSID_LENGTH];                \
  TCHAR pszCountryCode[KAPI_MAX_COUNTRY_CODE_LENGTH]; \
  KAPI_WLAN_POWER_MODE dwPowerIndex;                  \
  KAPI_TRANSMIT_POWER_LEVEL dwTxPower;                \
  KAPI_NETWORK_ADDRESSING_MODE dwIPAddressingMode;    \
  KAPI_StaticIPSettings StaticIPSettings;             \
  KAPI_WLAN_ENCRYPTION_TYPE dwEncryption

/* A wireless profile, version 4 (2406 bytes). */
typedef struct _KAPI_PROFILE_4 {
#define KAPI_PROFILE_4_VERSION 4 /* compatible with every release that knows version 4; versions 2 and 3 below */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_PROFILE_4_VERSION, KAPI_PROFILE_TYPE */
  KAPI_PROFILE_COMMON_FIELDS;
  KAPI_EncryptionAlgorithm EncryptionAlgorithm;
  KAPI_WLAN_NETWORK_TYPE dwOpMode;
  KAPI_NetworkType NetworkType;
  KAPI_CredentialSettings CredentialSettings;
  KAPI_UserCertInstall UserCertInstall;
  KAPI_ServerCertInstall ServerCertInstall;
  KAPI_UserCredSettings UserCredSettings;
  KAPI_CredentialPromptOption CredentialPromptOption;
  KAPI_IEEE8021X_CredSettings IEEE8021X_CredSettings;
} KAPI_PROFILE_4, *PKAPI_PROFILE_4;

/* The structure header alone, for reading dwVersion and dwType of any record. */
typedef struct _KAPI_StructHeader {
  KAPI_STRUCT_HEADER_FIELDS;
} KAPI_StructHeader, *PKAPI_StructHeader;

/* ---- Records of the status, list, option and PAC operations --------------------------------- */

/* Input of the NDIS_STAT_WLAN_* operations. */
typedef struct _KAPI_AdapterNDISStat_1 {
#define KAPI_ADAPTER_NDIS_STAT_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_ADAPTER_NDIS_STAT_TYPE */
  DWORD dwAdapterHandle;
  DWORD dwOid; /* NDIS OID */
} KAPI_AdapterNDISStat_1, *PKAPI_AdapterNDISStat_1;

/* Input of ADAPTER_APP_OP_PROFILE_WLAN_SET. */
typedef struct _KAPI_AdapterProfileSetting_1 {
#define KAPI_ADAPTER_PROFILE_SETTING_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_ADAPTER_PROFILE_SETTING_TYPE */
  DWORD dwAdapterHandle;
  BYTE flags; /* ADAPTER_APP_PROFILE_* */
} KAPI_AdapterProfileSetting_1, *PKAPI_AdapterProfileSetting_1;

/* Version list: this header, then dwNumVersionInfo KAPI_KovaneVersionInfo_1. */
typedef struct _KAPI_KovaneVersionHeader_1 {
#define KAPI_KOVANE_VERSION_HEADER_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_KOVANE_VERSION_HEADER_TYPE */
  DWORD dwNumVersionInfo;
} KAPI_KovaneVersionHeader_1, *PKAPI_KovaneVersionHeader_1;

typedef struct _KAPI_KovaneVersionInfo_1 {
#define KAPI_KOVANE_VERSION_INFO_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_KOVANE_VERSION_INFO_TYPE */
  TCHAR pszPath[KAPI_MAX_MODULE_PATH_SIZE];
  TCHAR pszFriendlyCompName[KAPI_MAX_MODULE_FNAME_SIZE];
  TCHAR pszVersionStr[KAPI_MAX_MODULE_VERSION_SIZE];
} KAPI_KovaneVersionInfo_1, *PKAPI_KovaneVersionInfo_1;

/* Input of the GET_KOVANE_VERSION_EX_* operations. */
typedef struct _KAPI_KovaneVersionExQuery_1 {
#define KAPI_KOVANE_VERSION_EX_QUERY_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_KOVANE_VERSION_EX_QUERY_TYPE */
  DWORD dwComponentID;       /* KAPI_*_COMPONENT_ID */
  DWORD dwFileFormatType;    /* reserved, 0 */
} KAPI_KovaneVersionExQuery_1, *PKAPI_KovaneVersionExQuery_1;

/* Extended version list: this header, then dwNumVersionInfo KAPI_KovaneVersionExInfo_1. */
typedef struct _KAPI_KovaneVersionExHeader_1 {
#define KAPI_KOVANE_VERSION_EX_HEADER_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_KOVANE_VERSION_EX_HEADER_TYPE */
  DWORD dwNumVersionInfo;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwMaintenanceNum;
  DWORD dwServiceReleaseNum;
  DWORD dwBuildNum;
  KAPI_BUILD_TYPE buildType;
} KAPI_KovaneVersionExHeader_1, *PKAPI_KovaneVersionExHeader_1;

typedef struct _KAPI_KovaneVersionExInfo_1 {
#define KAPI_KOVANE_VERSION_EX_INFO_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_KOVANE_VERSION_EX_INFO_TYPE */
  DWORD dwComponentID;
  DWORD dwVersionLevel; /* reserved */
  TCHAR pszPath[KAPI_MAX_MODULE_PATH_SIZE];
  TCHAR pszFriendlyCompName[KAPI_MAX_MODULE_FNAME_SIZE];
  TCHAR pszVersionStr[KAPI_MAX_MODULE_VERSION_SIZE];
} KAPI_KovaneVersionExInfo_1, *PKAPI_KovaneVersionExInfo_1;

/* Output of ADAPTER_INFO_WLAN. The library writes dwAdapterHandle and macAddr; the other
 * fields keep what the caller's buffer held. */
typedef struct _KAPI_AdapterInfo_1 {
#define KAPI_ADAPTER_INFO_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_ADAPTER_INFORMATION_TYPE */
  DWORD dwAdapterHandle;
  BYTE PartNo;
  BYTE ModelNo;
  TCHAR manufactureDate[KAPI_MANUFACTURE_DATE];
  TCHAR hardwareRevision[KAPI_HARDWARE_REVISION];
  BYTE macAddr[KAPI_MAC_ADDRESS];
  BYTE cardInfoVer[KAPI_CARD_INFORMATION_STRUCT_VERSION];
} KAPI_AdapterInfo_1, *PKAPI_AdapterInfo_1;

/* Adapter enumeration: this header, numAdapters KAPI_AdapterLink_1, then as many
 * KAPI_WLANAdapterID_1; link i refers to id i in the same buffer. The links start at offset
 * 142, not on a 4-byte boundary. */
typedef struct _KAPI_AdapterIDHeader_1 {
#define KAPI_ADAPTER_ID_HEADER_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_ADAPTER_ID_HEADER_TYPE */
  DWORD dwBufferSizeFilled;
  WORD numAdapters;
} KAPI_AdapterIDHeader_1, *PKAPI_AdapterIDHeader_1;

typedef struct _KAPI_AdapterLink_1 {
#define KAPI_ADAPTER_LINK_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_ADAPTER_LINK_TYPE */
  KAPI_ADAPTER_TYPE adapterType;
  union {
    DWORD pWLANAdapterID; /* 32-bit reference to the KAPI_WLANAdapterID_1 in the same buffer */
  } Pointer;
} KAPI_AdapterLink_1, *PKAPI_AdapterLink_1;

typedef struct _KAPI_WLANAdapterID_1 {
#define KAPI_WLAN_ADAPTER_ID_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_WLAN_ADAPTER_ID_TYPE */
  DWORD dwAdapterHandle;
} KAPI_WLANAdapterID_1, *PKAPI_WLANAdapterID_1;

/* Profile enumeration: this header, numProfiles KAPI_ProfileLink_1, then as many
 * KAPI_WLANProfile_1. The links start at offset 142. */
typedef struct _KAPI_ProfileHeader_1 {
#define KAPI_PROFILE_HEADER_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_PROFILE_HEADER_TYPE */
  DWORD dwBufferSizeFilled;
  WORD numProfiles;
} KAPI_ProfileHeader_1, *PKAPI_ProfileHeader_1;

typedef struct _KAPI_ProfileLink_1 {
#define KAPI_PROFILE_LINK_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_PROFILE_LINK_TYPE */
  KAPI_WIRELESS_PROFILE_TYPE profileType;
  union {
    DWORD pWLANProfile; /* 32-bit reference to the KAPI_WLANProfile_1 in the same buffer */
  } Pointer;
} KAPI_ProfileLink_1, *PKAPI_ProfileLink_1;

typedef struct _KAPI_WLANProfile_1 {
#define KAPI_WLAN_PROFILE_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS;                       /* KAPI_WLAN_PROFILE_TYPE */
  TCHAR pszProfileID[KAPI_MAX_GUID_STRING_LENGTH]; /* GUID text */
  TCHAR pszProfileName[KAPI_MAX_PROFILE_NAME_LENGTH];
  DWORD dwSSIDPriority;             /* 0 highest */
  DWORD dwProfileOperationalStatus; /* KAPI_ENABLE or KAPI_DISABLE */
  DWORD dwCurrentAdapterHandle;
} KAPI_WLANProfile_1, *PKAPI_WLANProfile_1;

typedef struct _KAPI_ExportProfile_1 {
#define KAPI_EXPORT_PROFILE_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_EXPORT_PROFILE_TYPE */
  KAPI_PROF_EXP_IMP_OP_MODE dwFlag;
  KAPI_FILE_FORMAT dwOutputFormat;
  TCHAR pszProfileID[KAPI_MAX_GUID_STRING_LENGTH];
  TCHAR pszFilePath[KAPI_MAX_PATH_LENGTH];
  TCHAR pszFileName[KAPI_MAX_FILE_NAME_LENGTH];
} KAPI_ExportProfile_1, *PKAPI_ExportProfile_1;

typedef struct _KAPI_ImportProfile_1 {
#define KAPI_IMPORT_PROFILE_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_IMPORT_PROFILE_TYPE */
  KAPI_PROF_EXP_IMP_OP_MODE dwFlag;
  KAPI_FILE_FORMAT dwOutputFormat;
  TCHAR pszFilePath[KAPI_MAX_PATH_LENGTH];
  TCHAR pszFileName[KAPI_MAX_FILE_NAME_LENGTH];
} KAPI_ImportProfile_1, *PKAPI_ImportProfile_1;

typedef struct _KAPI_ExportOptions_1 {
#define KAPI_EXPORT_OPTIONS_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_EXPORT_OPTIONS_TYPE */
  KAPI_FILE_FORMAT dwOutputFormat;
  TCHAR pszFilePath[KAPI_MAX_PATH_LENGTH];
  TCHAR pszFileName[KAPI_MAX_FILE_NAME_LENGTH];
} KAPI_ExportOptions_1, *PKAPI_ExportOptions_1;

typedef struct _KAPI_ImportOptions_1 {
#define KAPI_IMPORT_OPTIONS_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_IMPORT_OPTIONS_TYPE */
  KAPI_FILE_FORMAT dwOutputFormat;
  TCHAR pszFilePath[KAPI_MAX_PATH_LENGTH];
  TCHAR pszFileName[KAPI_MAX_FILE_NAME_LENGTH];
} KAPI_ImportOptions_1, *PKAPI_ImportOptions_1;

typedef struct _KAPI_WLANProfileAttribute_1 {
#define KAPI_WLAN_PROFILE_ATTRIBUTE_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_WLAN_PROFILE_ATTRIBUTE_TYPE */
  KAPI_SSID_PROFILE_PRIORITY dwSSIDPriority;
  KAPI_PROFILE_OPERATIONAL_STATUS dwOperationalStatus;
  TCHAR pszProfileID[KAPI_MAX_GUID_STRING_LENGTH];
} KAPI_WLANProfileAttribute_1, *PKAPI_WLANProfileAttribute_1;

/* Locks (with a password) or unlocks the profiles and options. */
typedef struct _KAPI_AccessControl_2 {
#define KAPI_ACCESS_CONTROL_2_VERSION 2 /* compatible with every release that knows version 2 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_ACCESS_CONTROL_TYPE */
  KAPI_LOCK_OPERATION dwLockOp;
  TCHAR pszPassword[KAPI_MAX_PASSWORD_LENGTH];
} KAPI_AccessControl_2, *PKAPI_AccessControl_2;

/* Global credentials that take precedence over the profiles'. */
typedef struct _KAPI_UserCredential_2 {
#define KAPI_USER_CREDENTIAL_2_VERSION 2 /* compatible with every release that knows version 2 */
  KAPI_STRUCT_HEADER_FIELDS;           /* KAPI_USER_CREDENTIAL_TYPE */
  DWORD bPromptForCredentials;         /* reserved */
  DWORD bProfileCredentialsPrecedence; /* reserved */
  TCHAR pszIdentity[KAPI_MAX_USERNAME_LENGTH];
  TCHAR pszDomain[KAPI_MAX_DOMAINNAME_LENGTH];
  TCHAR pszUserPwd[KAPI_MAX_PASSWORD_LENGTH];
} KAPI_UserCredential_2, *PKAPI_UserCredential_2;

/* Output of WLAN_ADAPTER_STATISTICS_GET: the active profile. */
typedef struct _KAPI_AdapterStat_1 {
#define KAPI_ADAPTER_STAT_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_ADAPTER_STAT_TYPE */
  TCHAR pszActiveWLANProfileID[KAPI_MAX_GUID_STRING_LENGTH];
  TCHAR pszActiveWLANProfileFriendlyName[KAPI_MAX_PROFILE_NAME_LENGTH];
} KAPI_AdapterStat_1, *PKAPI_AdapterStat_1;

typedef struct _KAPI_SelectAndConnectParams_1 {
#define KAPI_SELECT_AND_CONNECT_PARAMS_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_SELECT_AND_CONNECT_TYPE */
  TCHAR pszProfileID[KAPI_MAX_GUID_STRING_LENGTH];
  DWORD bPersistent;
} KAPI_SelectAndConnectParams_1, *PKAPI_SelectAndConnectParams_1;

/* Output of ADD_WLAN_PROFILE: the new profile's GUID text. */
typedef struct _KAPI_AddedWLANProfileParams_1 {
#define KAPI_ADDED_WLAN_PROFILE_PARAMS_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_ADDED_WLAN_PROFILE_PARAMS_TYPE */
  TCHAR pszProfileID[KAPI_MAX_GUID_STRING_LENGTH];
} KAPI_AddedWLANProfileParams_1, *PKAPI_AddedWLANProfileParams_1;

typedef struct _KAPI_SSIDListQuery_1 {
#define KAPI_SSID_LIST_QUERY_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_SSID_LIST_QUERY_TYPE */
  DWORD dwAdapterHandle;
  DWORD dwFilterFlags; /* KAPI_SSID_FILTER_* */
} KAPI_SSIDListQuery_1, *PKAPI_SSIDListQuery_1;

/* Network list: this header, then numEntries KAPI_SSIDInformation_1 from offset 142. */
typedef struct _KAPI_SSIDListHeader_1 {
#define KAPI_SSID_LIST_HEADER_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_SSID_LIST_HEADER_TYPE */
  DWORD dwBufferSizeFilled;
  WORD numEntries;
} KAPI_SSIDListHeader_1, *PKAPI_SSIDListHeader_1;

typedef struct _KAPI_APorPeerListQuery_1 {
#define KAPI_AP_OR_PEER_LIST_QUERY_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_AP_OR_PEER_LIST_QUERY_TYPE */
  DWORD dwAdapterHandle;
  KAPI_WLAN_NETWORK_TYPE dwOpMode;
  TCHAR pszSSID[KAPI_MAX_SSID_LENGTH];
} KAPI_APorPeerListQuery_1, *PKAPI_APorPeerListQuery_1;

/* Access-point or peer list: this header, then numEntries KAPI_SSIDInformation_1 from
 * offset 208. */
typedef struct _KAPI_APorPeerListHeader_1 {
#define KAPI_AP_OR_PEER_LIST_HEADER_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_AP_OR_PEER_LIST_HEADER_TYPE */
  DWORD dwBufferSizeFilled;
  WORD numEntries;
  TCHAR pszSSID[KAPI_MAX_SSID_LENGTH];
} KAPI_APorPeerListHeader_1, *PKAPI_APorPeerListHeader_1;

typedef struct _KAPI_SSIDInformation_1 {
#define KAPI_SSID_INFORMATION_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_SSID_INFORMATION_TYPE */
  BYTE macAddr[KAPI_MAC_ADDRESS];
  TCHAR pszSSID[KAPI_MAX_SSID_LENGTH];
  KAPI_SIGNAL_QUALITY dwSignalQuality;
  LONG nSignalStrength; /* dBm */
  KAPI_WLAN_NETWORK_TYPE dwOpMode;
  DWORD dwFrequency; /* MHz */
  DWORD dwChannel;
  KAPI_WLAN_PHY dw80211Type;
  DWORD bSecurityEnabled;
  DWORD dwReserved;
} KAPI_SSIDInformation_1, *PKAPI_SSIDInformation_1;

typedef struct _KAPI_RFBand_1 {
#define KAPI_RF_BAND_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_RF_BAND_TYPE */
  DWORD dwAdapterHandle;
  DWORD dwRFBand; /* KAPI_RF_BAND bits */
} KAPI_RFBand_1, *PKAPI_RFBand_1;

typedef struct _KAPI_AutoTimeConfig_1 {
#define KAPI_AUTO_TIME_CONFIG_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_AUTO_TIME_CONFIG_TYPE */
  DWORD dwAdapterHandle;
  DWORD bAutoTimeConfig;
} KAPI_AutoTimeConfig_1, *PKAPI_AutoTimeConfig_1;

typedef struct _KAPI_IPManagement_1 {
#define KAPI_IP_MANAGEMENT_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_IP_MANAGEMENT_TYPE */
  DWORD dwAdapterHandle;
  DWORD bIPManagement;
} KAPI_IPManagement_1, *PKAPI_IPManagement_1;

typedef struct _KAPI_802_11d_1 {
#define KAPI_802_11D_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_802_11d_TYPE */
  DWORD dwAdapterHandle;
  DWORD b802_11d;
} KAPI_802_11d_1, *PKAPI_802_11d_1;

typedef struct _KAPI_CountryCode_1 {
#define KAPI_COUNTRY_CODE_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_COUNTRY_CODE_TYPE */
  DWORD dwAdapterHandle;
  TCHAR pszCountryCode[KAPI_MAX_COUNTRY_CODE_LENGTH];
  KAPI_OPERATING_ENVIRONMENT dwOpEnvironment; /* reserved */
} KAPI_CountryCode_1, *PKAPI_CountryCode_1;

typedef struct _KAPI_PACAutoProvisioning_1 {
#define KAPI_PAC_AUTO_PROVISIONING_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_PAC_AUTO_PROVISIONING_TYPE */
  DWORD dwAdapterHandle;
  DWORD dwPACAutoProvisioning;
} KAPI_PACAutoProvisioning_1, *PKAPI_PACAutoProvisioning_1;

typedef struct _KAPI_PACAutoRefreshing_1 {
#define KAPI_PAC_AUTO_REFRESHING_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_PAC_AUTO_REFRESHING_TYPE */
  DWORD dwAdapterHandle;
  DWORD dwPACAutoRefreshing;
} KAPI_PACAutoRefreshing_1, *PKAPI_PACAutoRefreshing_1;

/* A PAC for ADD_PAC. */
typedef struct _KAPI_PAC_1 {
#define KAPI_PAC_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_PAC_TYPE */
  KAPI_TYPE_OF_PAC PacType;
  BYTE AID[KAPI_MAX_AID_LENGTH]; /* binary, not terminated */
  DWORD dwAIDlen;
  BYTE IID[KAPI_MAX_IID_LENGTH]; /* UTF-8, not terminated */
  DWORD dwIIDlen;
  BYTE AIDInfo[KAPI_MAX_AID_FNAME_LENGTH]; /* UTF-8 friendly name of the PAC authority */
  DWORD dwFriendLen;
  DWORD dwPACExpirationTime; /* seconds since 1 January 1970 */
  BYTE PacOpaque[KAPI_MAX_PAC_OPAQUE_LENGTH];
  DWORD dwPACOpaqueLen;
  BYTE PacKey[KAPI_MAX_PAC_KEY_LENGTH];
  DWORD dwPACKeyLen;
} KAPI_PAC_1, *PKAPI_PAC_1;

/* ---- Functions -------------------------------------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a session. *phKovaneAPI receives the session handle on success; dwAccessType is
 * COMMAND_MODE (one session on the device at a time) or STAT_MODE (up to ten);
 * pszFriendlyName (may be NULL) names the caller, cut to 30 characters. Returns
 * KAPI_SUCCESS, KAPI_ERROR_INVALID_ACCESS_TYPE, KAPI_ERROR_COMM_MODE_IN_USE,
 * KAPI_ERROR_STAT_MODE_LIMIT, KAPI_ERROR_MEMORY_ALLOCATION or
 * KAPI_FAILURE. */
DWORD OpenKovaneAPI(PDWORD phKovaneAPI, KAPI_ACCESS_TYPE dwAccessType, LPCWSTR pszFriendlyName);

/* Closes a session. Returns KAPI_SUCCESS, KAPI_ERROR_KOVANE_API_HANDLE_INVALID or
 * KAPI_FAILURE (the session stays open; ERROR_INFO_GET_LAST_ERROR on it tells why). */
DWORD CloseKovaneAPI(DWORD hKovaneAPI);

/* Runs one operation (an API identifier above) with its input and output buffers (lengths
 * in bytes). pdwBytesReturned may be NULL; only the four WLAN_SSID_LIST_* and
 * WLAN_AP_OR_PEER_LIST_* operations write it. Returns KAPI_SUCCESS,
 * KAPI_ERROR_KOVANE_API_HANDLE_INVALID, KAPI_ERROR_MEMORY_ALLOCATION or
 * KAPI_FAILURE (the reason is the session's last error). */
DWORD CommandKovaneAPI(DWORD hKovaneAPI, DWORD dwAPIID, void* pInBuffer, DWORD dwInBufferLength,
                                       void* pOutBuffer, DWORD dwOutBufferLength, PDWORD pdwBytesReturned);

#ifdef __cplusplus
}
#endif

/* ---- Records of the first releases ------------------------------------------------------------ */

/* A wireless profile, version 3 (3366 bytes): version 4's fields with credential texts of
 * 160 units. */
typedef struct _KAPI_PROFILE_3 {
#define KAPI_PROFILE_3_VERSION 3 /* compatible with every release that knows version 3 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_PROFILE_3_VERSION, KAPI_PROFILE_TYPE */
  KAPI_PROFILE_COMMON_FIELDS;
  KAPI_EncryptionAlgorithm EncryptionAlgorithm;
  KAPI_WLAN_NETWORK_TYPE dwOpMode;
  KAPI_NetworkType NetworkType;
  KAPI_CredentialSettings CredentialSettings;
  KAPI_UserCertInstall UserCertInstall;
  KAPI_ServerCertInstall ServerCertInstall;
  KAPI_UserCredSettings_3 UserCredSettings;
  KAPI_CredentialPromptOption CredentialPromptOption;
  KAPI_IEEE8021X_CredSettings_3 IEEE8021X_CredSettings;
} KAPI_PROFILE_3, *PKAPI_PROFILE_3;

typedef struct _KAPI_UserCredential_1 {
#define KAPI_USER_CREDENTIAL_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS;           /* KAPI_USER_CREDENTIAL_TYPE */
  DWORD bPromptForCredentials;         /* reserved */
  DWORD bProfileCredentialsPrecedence; /* reserved */
  TCHAR pszIdentity[KAPI_MAX_LEGACY_CREDENTIAL_LENGTH];
  TCHAR pszDomain[KAPI_MAX_LEGACY_CREDENTIAL_LENGTH];
  TCHAR pszUserPwd[KAPI_MAX_LEGACY_CREDENTIAL_LENGTH];
} KAPI_UserCredential_1, *PKAPI_UserCredential_1;

typedef struct _KAPI_AccessControl_1 {
#define KAPI_ACCESS_CONTROL_1_VERSION 1 /* compatible with every release that knows version 1 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_ACCESS_CONTROL_TYPE */
  KAPI_LOCK_OPERATION dwLockOp;
  TCHAR pszPassword[KAPI_MAX_LEGACY_CREDENTIAL_LENGTH];
} KAPI_AccessControl_1, *PKAPI_AccessControl_1;

/* A wireless profile, version 2 (3366 bytes): version 3 without the WPA2 pass phrase. */
typedef struct _KAPI_PROFILE_2 {
#define KAPI_PROFILE_2_VERSION 2 /* compatible with every release that knows version 2 */
  KAPI_STRUCT_HEADER_FIELDS; /* KAPI_PROFILE_2_VERSION, KAPI_PROFILE_TYPE */
  KAPI_PROFILE_COMMON_FIELDS;
  KAPI_EncryptionAlgorithm_2 EncryptionAlgorithm;
  KAPI_WLAN_NETWORK_TYPE dwOpMode;
  KAPI_NetworkType NetworkType;
  KAPI_CredentialSettings CredentialSettings;
  KAPI_UserCertInstall UserCertInstall;
  KAPI_ServerCertInstall ServerCertInstall;
  KAPI_UserCredSettings_3 UserCredSettings;
  KAPI_CredentialPromptOption CredentialPromptOption;
  KAPI_IEEE8021X_CredSettings_3 IEEE8021X_CredSettings;
} KAPI_PROFILE_2, *PKAPI_PROFILE_2;

#pragma pack(pop)

/* ---- Sizes of the variable-length answers ----------------------------------------------------- */

/* Profile enumeration of at most KAPI_MAX_WLAN_NUM_PROFILES profiles: 142 + 32 x (144 + 356). */
#define KAPI_MAX_WLAN_ENUMERATE_PROFILE_DATA_SIZE_1                                         \
  (KAPI_MAX_WLAN_NUM_PROFILES * (sizeof(KAPI_WLANProfile_1) + sizeof(KAPI_ProfileLink_1)) + \
   sizeof(KAPI_ProfileHeader_1))
#define KAPI_MAX_ALL_ENUMERATE_PROFILE_DATA_SIZE_1 KAPI_MAX_WLAN_ENUMERATE_PROFILE_DATA_SIZE_1

/* ---- Unnumbered names of the first releases --------------------------------------------------- */

typedef KAPI_PROFILE_2 KAPI_PROFILE, *PKAPI_PROFILE;
#define KAPI_PROFILE_VERSION KAPI_PROFILE_2_VERSION
typedef KAPI_AccessControl_1 KAPI_AccessControl, *PKAPI_AccessControl;
#define KAPI_ACCESS_CONTROL_VERSION KAPI_ACCESS_CONTROL_1_VERSION
typedef KAPI_UserCredential_1 KAPI_UserCredential, *PKAPI_UserCredential;
#define KAPI_USER_CREDENTIAL_VERSION KAPI_USER_CREDENTIAL_1_VERSION

typedef KAPI_AdapterNDISStat_1 KAPI_AdapterNDISStat, *PKAPI_AdapterNDISStat;
#define KAPI_ADAPTER_NDIS_STAT_VERSION KAPI_ADAPTER_NDIS_STAT_1_VERSION
typedef KAPI_AdapterProfileSetting_1 KAPI_AdapterProfileSetting, *PKAPI_AdapterProfileSetting;
#define KAPI_ADAPTER_PROFILE_SETTING_VERSION KAPI_ADAPTER_PROFILE_SETTING_1_VERSION
typedef KAPI_KovaneVersionHeader_1 KAPI_KovaneVersionHeader, *PKAPI_KovaneVersionHeader;
#define KAPI_KOVANE_VERSION_HEADER_VERSION KAPI_KOVANE_VERSION_HEADER_1_VERSION
typedef KAPI_KovaneVersionInfo_1 KAPI_KovaneVersionInfo, *PKAPI_KovaneVersionInfo;
#define KAPI_KOVANE_VERSION_INFO_VERSION KAPI_KOVANE_VERSION_INFO_1_VERSION
typedef KAPI_KovaneVersionExQuery_1 KAPI_KovaneVersionExQuery, *PKAPI_KovaneVersionExQuery;
#define KAPI_KOVANE_VERSION_EX_QUERY_VERSION KAPI_KOVANE_VERSION_EX_QUERY_1_VERSION
typedef KAPI_KovaneVersionExHeader_1 KAPI_KovaneVersionExHeader, *PKAPI_KovaneVersionExHeader;
#define KAPI_KOVANE_VERSION_EX_HEADER_VERSION KAPI_KOVANE_VERSION_EX_HEADER_1_VERSION
typedef KAPI_KovaneVersionExInfo_1 KAPI_KovaneVersionExInfo, *PKAPI_KovaneVersionExInfo;
#define KAPI_KOVANE_VERSION_EX_INFO_VERSION KAPI_KOVANE_VERSION_EX_INFO_1_VERSION
typedef KAPI_AdapterInfo_1 KAPI_AdapterInfo, *PKAPI_AdapterInfo;
#define KAPI_ADAPTER_INFO_VERSION KAPI_ADAPTER_INFO_1_VERSION
typedef KAPI_AdapterIDHeader_1 KAPI_AdapterIDHeader, *PKAPI_AdapterIDHeader;
#define KAPI_ADAPTER_ID_HEADER_VERSION KAPI_ADAPTER_ID_HEADER_1_VERSION
typedef KAPI_AdapterLink_1 KAPI_AdapterLink, *PKAPI_AdapterLink;
#define KAPI_ADAPTER_LINK_VERSION KAPI_ADAPTER_LINK_1_VERSION
typedef KAPI_WLANAdapterID_1 KAPI_WLANAdapterID, *PKAPI_WLANAdapterID;
#define KAPI_WLAN_ADAPTER_ID_VERSION KAPI_WLAN_ADAPTER_ID_1_VERSION
typedef KAPI_ProfileHeader_1 KAPI_ProfileHeader, *PKAPI_ProfileHeader;
#define KAPI_PROFILE_HEADER_VERSION KAPI_PROFILE_HEADER_1_VERSION
typedef KAPI_ProfileLink_1 KAPI_ProfileLink, *PKAPI_ProfileLink;
#define KAPI_PROFILE_LINK_VERSION KAPI_PROFILE_LINK_1_VERSION
typedef KAPI_WLANProfile_1 KAPI_WLANProfile, *PKAPI_WLANProfile;
#define KAPI_WLAN_PROFILE_VERSION KAPI_WLAN_PROFILE_1_VERSION
typedef KAPI_ExportProfile_1 KAPI_ExportProfile, *PKAPI_ExportProfile;
#define KAPI_EXPORT_PROFILE_VERSION KAPI_EXPORT_PROFILE_1_VERSION
typedef KAPI_ImportProfile_1 KAPI_ImportProfile, *PKAPI_ImportProfile;
#define KAPI_IMPORT_PROFILE_VERSION KAPI_IMPORT_PROFILE_1_VERSION
typedef KAPI_ExportOptions_1 KAPI_ExportOptions, *PKAPI_ExportOptions;
#define KAPI_EXPORT_OPTIONS_VERSION KAPI_EXPORT_OPTIONS_1_VERSION
typedef KAPI_ImportOptions_1 KAPI_ImportOptions, *PKAPI_ImportOptions;
#define KAPI_IMPORT_OPTIONS_VERSION KAPI_IMPORT_OPTIONS_1_VERSION
typedef KAPI_WLANProfileAttribute_1 KAPI_WLANProfileAttribute, *PKAPI_WLANProfileAttribute;
#define KAPI_WLAN_PROFILE_ATTRIBUTE_VERSION KAPI_WLAN_PROFILE_ATTRIBUTE_1_VERSION
typedef KAPI_AdapterStat_1 KAPI_AdapterStat, *PKAPI_AdapterStat;
#define KAPI_ADAPTER_STAT_VERSION KAPI_ADAPTER_STAT_1_VERSION
typedef KAPI_SelectAndConnectParams_1 KAPI_SelectAndConnectParams, *PKAPI_SelectAndConnectParams;
#define KAPI_SELECT_AND_CONNECT_PARAMS_VERSION KAPI_SELECT_AND_CONNECT_PARAMS_1_VERSION
typedef KAPI_AddedWLANProfileParams_1 KAPI_AddedWLANProfileParams, *PKAPI_AddedWLANProfileParams;
#define KAPI_ADDED_WLAN_PROFILE_PARAMS_VERSION KAPI_ADDED_WLAN_PROFILE_PARAMS_1_VERSION
typedef KAPI_SSIDListQuery_1 KAPI_SSIDListQuery, *PKAPI_SSIDListQuery;
#define KAPI_SSID_LIST_QUERY_VERSION KAPI_SSID_LIST_QUERY_1_VERSION
typedef KAPI_SSIDListHeader_1 KAPI_SSIDListHeader, *PKAPI_SSIDListHeader;
#define KAPI_SSID_LIST_HEADER_VERSION KAPI_SSID_LIST_HEADER_1_VERSION
typedef KAPI_APorPeerListQuery_1 KAPI_APorPeerListQuery, *PKAPI_APorPeerListQuery;
#define KAPI_AP_OR_PEER_LIST_QUERY_VERSION KAPI_AP_OR_PEER_LIST_QUERY_1_VERSION
typedef KAPI_APorPeerListHeader_1 KAPI_APorPeerListHeader, *PKAPI_APorPeerListHeader;
#define KAPI_AP_OR_PEER_LIST_HEADER_VERSION KAPI_AP_OR_PEER_LIST_HEADER_1_VERSION
typedef KAPI_SSIDInformation_1 KAPI_SSIDInformation, *PKAPI_SSIDInformation;
#define KAPI_SSID_INFORMATION_VERSION KAPI_SSID_INFORMATION_1_VERSION
typedef KAPI_RFBand_1 KAPI_RFBand, *PKAPI_RFBand;
#define KAPI_RF_BAND_VERSION KAPI_RF_BAND_1_VERSION
typedef KAPI_AutoTimeConfig_1 KAPI_AutoTimeConfig, *PKAPI_AutoTimeConfig;
#define KAPI_AUTO_TIME_CONFIG_VERSION KAPI_AUTO_TIME_CONFIG_1_VERSION
typedef KAPI_IPManagement_1 KAPI_IPManagement, *PKAPI_IPManagement;
#define KAPI_IP_MANAGEMENT_VERSION KAPI_IP_MANAGEMENT_1_VERSION
typedef KAPI_802_11d_1 KAPI_802_11d, *PKAPI_802_11d;
#define KAPI_802_11D_VERSION KAPI_802_11D_1_VERSION
typedef KAPI_CountryCode_1 KAPI_CountryCode, *PKAPI_CountryCode;
#define KAPI_COUNTRY_CODE_VERSION KAPI_COUNTRY_CODE_1_VERSION
typedef KAPI_PACAutoProvisioning_1 KAPI_PACAutoProvisioning, *PKAPI_PACAutoProvisioning;
#define KAPI_PAC_AUTO_PROVISIONING_VERSION KAPI_PAC_AUTO_PROVISIONING_1_VERSION
typedef KAPI_PACAutoRefreshing_1 KAPI_PACAutoRefreshing, *PKAPI_PACAutoRefreshing;
#define KAPI_PAC_AUTO_REFRESHING_VERSION KAPI_PAC_AUTO_REFRESHING_1_VERSION
typedef KAPI_PAC_1 KAPI_PAC, *PKAPI_PAC;
#define KAPI_PAC_VERSION KAPI_PAC_1_VERSION

#define KAPI_MAX_WLAN_ENUMERATE_PROFILE_DATA_SIZE KAPI_MAX_WLAN_ENUMERATE_PROFILE_DATA_SIZE_1
#define KAPI_MAX_ALL_ENUMERATE_PROFILE_DATA_SIZE KAPI_MAX_ALL_ENUMERATE_PROFILE_DATA_SIZE_1

/* ---- Country codes -------------------------------------------------------------------------
 * ISO 3166-1 alpha-2 texts for pszCountryCode. KAPI_ALLOW_ANY_COUNTRY (two blanks) is for
 * profiles only: the profile is usable with whatever country the options or 802.11d set.
 * The other 80 are the countries the radio supports: exactly the codes
 * WLAN_COUNTRY_CODE_SET accepts. */

#define KAPI_ALLOW_ANY_COUNTRY TEXT("  ")
#define KAPI_ANTIGUA_AND_BARBUDA TEXT("AG")
#define KAPI_ARGENTINA TEXT("AR")
#define KAPI_ARUBA TEXT("AW")
#define KAPI_AUSTRALIA TEXT("AU")
#define KAPI_AUSTRIA TEXT("AT")
#define KAPI_BAHAMAS TEXT("BS")
#define KAPI_BARBADOS TEXT("BB")
#define KAPI_BELGIUM TEXT("BE")
#define KAPI_BERMUDA TEXT("BM")
#define KAPI_BRAZIL TEXT("BR")
#define KAPI_BULGARIA TEXT("BG")
#define KAPI_CANADA TEXT("CA")
#define KAPI_CAYMAN_ISLANDS TEXT("KY")
#define KAPI_CHILE TEXT("CL")
#define KAPI_CHINA TEXT("CN")
#define KAPI_COLOMBIA TEXT("CO")
#define KAPI_COSTA_RICA TEXT("CR")
#define KAPI_CYPRUS TEXT("CY")
#define KAPI_CZECH_REPUBLIC TEXT("CZ")
#define KAPI_DENMARK TEXT("DK")
#define KAPI_DOMINICAN_REPUBLIC TEXT("DO")
#define KAPI_ECUADOR TEXT("EC")
#define KAPI_EGYPT TEXT("EG")
#define KAPI_EL_SALVADOR TEXT("SV")
#define KAPI_ESTONIA TEXT("EE")
#define KAPI_FINLAND TEXT("FI")
#define KAPI_FRANCE TEXT("FR")
#define KAPI_GERMANY TEXT("DE")
#define KAPI_GREECE TEXT("GR")
#define KAPI_GUAM TEXT("GU")
#define KAPI_GUATEMALA TEXT("GT")
#define KAPI_HAITI TEXT("HT")
#define KAPI_HONDURAS TEXT("HN")
#define KAPI_HONG_KONG TEXT("HK")
#define KAPI_HUNGARY TEXT("HU")
#define KAPI_ICELAND TEXT("IS")
#define KAPI_INDIA TEXT("IN")
#define KAPI_INDONESIA TEXT("ID")
#define KAPI_IRELAND TEXT("IE")
#define KAPI_ISRAEL TEXT("IL")
#define KAPI_ITALY TEXT("IT")
#define KAPI_JAPAN TEXT("JP")
#define KAPI_JORDAN TEXT("JO")
#define KAPI_KOREA_REPUBLIC_OF TEXT("KR")
#define KAPI_LATVIA TEXT("LV")
#define KAPI_LIECHTENSTEIN TEXT("LI")
#define KAPI_LITHUANIA TEXT("LT")
#define KAPI_LUXEMBOURG TEXT("LU")
#define KAPI_MALAYSIA TEXT("MY")
#define KAPI_MALTA TEXT("MT")
#define KAPI_MEXICO TEXT("MX")
#define KAPI_MONTENEGRO TEXT("ME")
#define KAPI_MOROCCO TEXT("MA")
#define KAPI_NETHERLANDS TEXT("NL")
#define KAPI_NETHERLANDS_ANTILLES TEXT("AN")
#define KAPI_NEW_ZEALAND TEXT("NZ")
#define KAPI_NORWAY TEXT("NO")
#define KAPI_PERU TEXT("PE")
#define KAPI_PHILIPPINES TEXT("PH")
#define KAPI_POLAND TEXT("PL")
#define KAPI_PORTUGAL TEXT("PT")
#define KAPI_ROMANIA TEXT("RO")
#define KAPI_RUSSIAN_FEDERATION TEXT("RU")
#define KAPI_SAUDI_ARABIA TEXT("SA")
#define KAPI_SERBIA TEXT("RS")
#define KAPI_SINGAPORE TEXT("SG")
#define KAPI_SLOVAKIA TEXT("SK")
#define KAPI_SLOVENIA TEXT("SI")
#define KAPI_SOUTH_AFRICA TEXT("ZA")
#define KAPI_SPAIN TEXT("ES")
#define KAPI_SWEDEN TEXT("SE")
#define KAPI_SWITZERLAND TEXT("CH")
#define KAPI_TAIWAN_PROVINCE_OF_CHINA TEXT("TW")
#define KAPI_THAILAND TEXT("TH")
#define KAPI_TURKEY TEXT("TR")
#define KAPI_UKRAINE TEXT("UA")
#define KAPI_UNITED_ARAB_EMIRATES TEXT("AE")
#define KAPI_UNITED_KINGDOM TEXT("GB")
#define KAPI_UNITED_STATES TEXT("US")
#define KAPI_VENEZUELA TEXT("VE")

#endif /* _KOVANE_PUBLIC_API_H_ */
