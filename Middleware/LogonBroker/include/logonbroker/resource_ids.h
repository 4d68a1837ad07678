// The login service's resources: dialogs, controls, strings and icons (res/LogonBroker.kvrc).
#pragma once

// Dialogs.
inline constexpr int IDD_NETWORK_LOGIN = 101;
inline constexpr int IDD_LOG_OFF = 109;
inline constexpr int IDD_HELP = 111;

// Icons of the profile entries (drawn by the statics 1006, 1007 and 1008).
inline constexpr int IDI_PROFILE_CANCELLED = 105;
inline constexpr int IDI_PROFILE_CURRENT = 106;
inline constexpr int IDI_PROFILE_ENABLED = 107;

// Controls of the "Network Login" dialog.
inline constexpr int IDC_DEVICE_USER_LABEL = 1000;
inline constexpr int IDC_DEVICE_USER_EDIT = 1001;
inline constexpr int IDC_DEVICE_USER_LIST = 1002;
inline constexpr int IDC_PROFILE_LABEL = 1003;
inline constexpr int IDC_PROFILE_EDIT = 1004;
inline constexpr int IDC_PROFILE_LIST = 1005;
inline constexpr int IDC_ICON_CANCELLED = 1006;
inline constexpr int IDC_ICON_CURRENT = 1007;
inline constexpr int IDC_ICON_ENABLED = 1008;
inline constexpr int IDC_USER_NAME_LABEL = 1010;
inline constexpr int IDC_USER_NAME_EDIT = 1011;
inline constexpr int IDC_PASSWORD_LABEL = 1012;
inline constexpr int IDC_PASSWORD_EDIT = 1013;
inline constexpr int IDC_SHOW_PASSWORD = 1014;
inline constexpr int IDC_STATUS_LABEL = 1015;
inline constexpr int IDC_UNUSED_STATIC = 1016;
inline constexpr int IDC_SWITCH_USERS = 1017;  // in the "Log Off?" dialog
inline constexpr int IDC_LOG_OFF = 1018;
inline constexpr int IDC_UNUSED_BUTTON = 1019;
inline constexpr int IDC_STATUS_EDIT = 1020;
inline constexpr int IDC_DOMAIN_LABEL = 1022;
inline constexpr int IDC_DOMAIN_EDIT = 1023;
inline constexpr int IDC_SUBMIT = 1025;
inline constexpr int IDC_HELP = 1026;

// Strings.
inline constexpr int IDS_CANCEL_CAPTION = 1;         // "Are you sure?"
inline constexpr int IDS_CANCEL_QUESTION = 2;        // the cancel confirmation
inline constexpr int IDS_ATTENTION = 3;              // "Attention"
inline constexpr int IDS_REQUIRED_FIELDS = 4;        // "Please fill in all required fields"
inline constexpr int IDS_DEVICE_USER = 5;            // "Device Username:"
inline constexpr int IDS_PASSWORD = 6;               // "Password:"
inline constexpr int IDS_USER_NAME = 7;              // "Username:"
inline constexpr int IDS_PROFILE = 8;                // "Wireless Profile:"
inline constexpr int IDS_STATUS = 9;                 // "Status:"
inline constexpr int IDS_NETWORK_LOGIN = 10;         // "Network Login"
inline constexpr int IDS_DOMAIN = 11;                // "Domain Name:"
inline constexpr int IDS_TOO_LONG = 12;              // user name and domain too long
inline constexpr int IDS_TIP_SUBMIT = 13;
inline constexpr int IDS_TIP_CANCEL = 14;
inline constexpr int IDS_TIP_LOG_OFF = 15;
inline constexpr int IDS_TIP_DEVICE_USER = 16;
inline constexpr int IDS_TIP_USER_NAME = 17;
inline constexpr int IDS_TIP_PASSWORD = 18;
inline constexpr int IDS_TIP_PROFILE = 19;
inline constexpr int IDS_TIP_DOMAIN = 20;
inline constexpr int IDS_TIP_SHOW_PASSWORD = 21;
inline constexpr int IDS_TIP_LOG_OFF_ALL = 23;
inline constexpr int IDS_TIP_SWITCH_USERS = 24;
inline constexpr int IDS_LOGIN_HELP = 25;            // "Login Help"
inline constexpr int IDS_NOT_SENT = 26;              // the credentials could not be sent
