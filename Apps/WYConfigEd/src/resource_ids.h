// The editor's resource ids: dialogs, menu, the controls its code addresses, the strings and
// the icons (res/WYConfigEd.kvrc holds them).
#pragma once

#include "plat/types.h"

namespace wyconfiged {

// Dialogs and menu.
inline constexpr UINT IDD_CONFIG_EDITOR = 101;
inline constexpr UINT IDD_MANAGE_PROFILES = 102;
inline constexpr UINT IDD_FIND_WLANS = 104;
inline constexpr UINT IDD_OPTIONS_POCKETPC = 105;
inline constexpr UINT IDD_PROFILE_ENTRY = 106;
inline constexpr UINT IDD_PASSWORD = 134;
inline constexpr UINT IDD_OPTIONS = 239;
inline constexpr UINT IDM_CONTEXT_MENUS = 119;

// The main dialog's buttons (also GetStartDialog's answers).
inline constexpr int IDC_MANAGE_PROFILES = 1000;
inline constexpr int IDC_FIND_WLANS = 1001;
inline constexpr int IDC_OPTIONS = 1002;

// The password prompt's edit.
inline constexpr int IDC_PASSWORD = 1052;

// The profile editor's frame and the controls its branch rules watch.
inline constexpr int IDC_NAME = 1003;
inline constexpr int IDC_SSID = 1007;
inline constexpr int IDC_COUNTRY_LABEL = 1014;
inline constexpr int IDC_COUNTRY = 1015;
inline constexpr int IDC_LONG_PREAMBLE = 1017;
inline constexpr int IDC_ADDRESSING = 1037;
inline constexpr int IDC_BACK = 1048;
inline constexpr int IDC_NEXT = 1049;
inline constexpr int IDC_FINISH = 1050;
inline constexpr int IDC_SERVER_NAME_MATCH = 1053;
inline constexpr int IDC_TITLE_FRAME = 1054;
inline constexpr int IDC_AT_TIME = 1093;
inline constexpr int IDC_AT_HHMM = 1094;
inline constexpr int IDC_INTERVAL = 1095;
inline constexpr int IDC_MINUTES = 1096;
inline constexpr int IDC_USER_CERT = 1102;
inline constexpr int IDC_SERVER_CERT = 1103;
inline constexpr int IDC_SERVER_NAME = 1106;
inline constexpr int IDC_SMART_SCAN = 1124;
inline constexpr int IDC_BAND_24 = 1128;
inline constexpr int IDC_BAND_5 = 1129;
inline constexpr int IDC_BAND_COUNTRY = 1132;  // listed by the band page; the dialog has none
inline constexpr int IDC_BAND_STATIC = 1133;

// WM_CERTS_CHANGED: the certificate importer's notice that a store changed.
inline constexpr UINT WM_CERTS_CHANGED = 1126;  // WM_USER + 102

// Strings.
inline constexpr UINT IDS_INFRASTRUCTURE = 4;
inline constexpr UINT IDS_ADHOC = 5;
inline constexpr UINT IDS_STATIC = 22;
inline constexpr UINT IDS_DHCP = 23;
inline constexpr UINT IDS_FAILED = 46;
inline constexpr UINT IDS_NOT_FOUND = 47;
inline constexpr UINT IDS_WYSAPI_ERROR = 48;
inline constexpr UINT IDS_SET_PROFILE = 50;
inline constexpr UINT IDS_ERROR = 64;
inline constexpr UINT IDS_PROFILE = 89;
inline constexpr UINT IDS_NOT_WRITTEN = 90;
inline constexpr UINT IDS_PROFILE_CREATION = 91;
inline constexpr UINT IDS_GET_OPTIONS = 92;
inline constexpr UINT IDS_WYSAPI_INIT = 104;
inline constexpr UINT IDS_OUT_OF_MEMORY = 105;
inline constexpr UINT IDS_MEMORY_ALLOCATION_ERROR = 106;
inline constexpr UINT IDS_DLL_INITIALIZATION = 109;
inline constexpr UINT IDS_QUIT_WITHOUT_SAVING = 110;
inline constexpr UINT IDS_PROFILE_NOT_COMPLETE = 112;
inline constexpr UINT IDS_INCORRECT_PASSWORD = 113;
inline constexpr UINT IDS_ADAPTER_STATUS = 214;
inline constexpr UINT IDS_WARNING = 265;
inline constexpr UINT IDS_ALREADY_RUNNING = 270;
inline constexpr UINT IDS_GET_QRLT_STATE = 286;
inline constexpr UINT IDS_QRLT_DISABLED = 287;

// Icons, in the order of the two lists' image lists.
inline constexpr UINT kProfileIcons[] = {112, 113, 114, 116, 115, 111, 237, 238};
inline constexpr UINT kNetworkIcons[] = {129, 130, 131, 120, 125, 126, 127, 128, 123, 124, 121, 122, 214,
                                         220, 215, 221, 216, 222, 217, 223, 218, 224, 219, 225, 112};

}  // namespace wyconfiged
