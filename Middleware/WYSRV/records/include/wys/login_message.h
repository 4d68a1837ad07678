// The login queue between the service's credential cache (the writer) and the login service
// (the reader): the queue's name and sizes, the prompt mutex, and WYS_LoginMessage with its
// kinds and flags. A message describes one element of the network-login dialog; the reader
// builds the dialog from a run of them.
#pragma once

#include <cstddef>

#include "plat/types.h"

// The point-to-point message queue and its sizes (both ends open it with these).
inline constexpr const char16_t WYS_LOGIN_QUEUE_NAME[] = u"WYS_TO_PWD";
inline constexpr DWORD WYS_LOGIN_QUEUE_MESSAGES = 100;
// The named mutex held while a prompt is written and while the login service sends an answer.
inline constexpr const char16_t WYS_PWD_MUTEX_NAME[] = u"WYS_PWD_MUTEX";

inline constexpr size_t WYS_LOGIN_MESSAGE_SIZE = 412;
inline constexpr size_t WYS_LOGIN_TEXT_UNITS = 160;
inline constexpr size_t WYS_LOGIN_KEY_UNITS = 40;

// dwKind.
inline constexpr DWORD PWD_MSG_DIALOG = 0;
inline constexpr DWORD PWD_MSG_DEVICE_USER = 1;
inline constexpr DWORD PWD_MSG_DEVICE_USER_ENTRY = 2;
inline constexpr DWORD PWD_MSG_PROFILE = 3;
inline constexpr DWORD PWD_MSG_PROFILE_ENTRY = 4;
inline constexpr DWORD PWD_MSG_USER_NAME = 5;
inline constexpr DWORD PWD_MSG_PASSWORD = 6;
inline constexpr DWORD PWD_MSG_STATUS = 7;
inline constexpr DWORD PWD_MSG_LOGOFF_BUTTON = 8;
inline constexpr DWORD PWD_MSG_DOMAIN = 9;

// dwFlags.
inline constexpr DWORD PWD_FLAG_SHOW = 0x0001;
inline constexpr DWORD PWD_FLAG_HIDE = 0x0002;
inline constexpr DWORD PWD_FLAG_READONLY = 0x0004;
inline constexpr DWORD PWD_FLAG_EDITABLE = 0x0008;
inline constexpr DWORD PWD_FLAG_COMBOBOX = 0x0010;
inline constexpr DWORD PWD_FLAG_REQUIRED = 0x0020;
// Icons of a profile entry.
inline constexpr DWORD PWD_FLAG_SECURITY_ICONS = 0x01C0;
inline constexpr DWORD PWD_FLAG_ICON_CURRENT = 0x0040;    // the profile the cache works for
inline constexpr DWORD PWD_FLAG_ICON_ENABLED = 0x0080;    // an enabled profile
inline constexpr DWORD PWD_FLAG_ICON_CANCELLED = 0x0100;  // a profile the user cancelled
inline constexpr DWORD PWD_FLAG_CLEAR_TEXT = 0x0200;
inline constexpr DWORD PWD_FLAG_SHOW_PASSWORD_BOX = 0x0400;
inline constexpr DWORD PWD_FLAG_ALERT = 0x0800;
inline constexpr DWORD PWD_FLAG_SELECT = 0x1000;
inline constexpr DWORD PWD_FLAG_CONFIRM_CANCEL = 0x2000;
inline constexpr DWORD PWD_FLAG_MASKED = 0x8000;

struct WYS_LoginMessage {
  DWORD dwSize;                        // WYS_LOGIN_MESSAGE_SIZE
  DWORD dwKind;                        // PWD_MSG_*
  DWORD dwFlags;                       // PWD_FLAG_*
  WCHAR szText[WYS_LOGIN_TEXT_UNITS];  // shown text, NUL-terminated
  WCHAR szKey[WYS_LOGIN_KEY_UNITS];    // a profile's GUID text, NUL-terminated, or empty
};
static_assert(sizeof(WYS_LoginMessage) == WYS_LOGIN_MESSAGE_SIZE);
static_assert(offsetof(WYS_LoginMessage, dwSize) == 0);
static_assert(offsetof(WYS_LoginMessage, dwKind) == 4);
static_assert(offsetof(WYS_LoginMessage, dwFlags) == 8);
static_assert(offsetof(WYS_LoginMessage, szText) == 12);
static_assert(offsetof(WYS_LoginMessage, szKey) == 332);
