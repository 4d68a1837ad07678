// The credential record WYS_Credentials that crosses processes (the login service and the
// login launcher build it, the services API carries it, the service reads it), its actions,
// and the numbers of the credential cache's states and events (service queue kind 2).
//
// The global-credentials override of the public API is in wysrv/credential_override.h.
#pragma once

#include <cstddef>

#include "plat/types.h"
#include "wys/profile.h"

inline constexpr DWORD WYS_CREDENTIAL_UNITS = 64;
inline constexpr size_t WYS_CREDENTIALS_SIZE = 596;

// What the user did (dwAction).
inline constexpr DWORD WYS_CRED_SUBMIT = 1;
inline constexpr DWORD WYS_CRED_LOGOFF = 2;
inline constexpr DWORD WYS_CRED_SWITCH_USER = 3;
inline constexpr DWORD WYS_CRED_CANCEL = 4;
inline constexpr DWORD WYS_CRED_SHOW_LOGIN = 5;
inline constexpr DWORD WYS_CRED_PROFILE_CHANGED = 6;
// Not a user's action: the login service sends it (an otherwise empty record) when it starts,
// since it then shows no dialog; a prompt the cache holds open is written again.
inline constexpr DWORD WYS_CRED_NO_DIALOG = 7;

struct WYS_Credentials {
  WCHAR szDeviceUser[WYS_CREDENTIAL_UNITS];  // overwritten with "Current User" on receipt
  WCHAR szProfileKey[WYS_GUID_TEXT_LEN];     // pszProfileID of the profile they are for
  WCHAR szUserName[WYS_CREDENTIAL_UNITS];
  WCHAR szPassword[WYS_CREDENTIAL_UNITS];
  DWORD dwAction;  // WYS_CRED_*
  WCHAR szDomain[WYS_CREDENTIAL_UNITS];
};
static_assert(sizeof(WYS_Credentials) == WYS_CREDENTIALS_SIZE);
static_assert(offsetof(WYS_Credentials, szDeviceUser) == 0);
static_assert(offsetof(WYS_Credentials, szProfileKey) == 128);
static_assert(offsetof(WYS_Credentials, szUserName) == 208);
static_assert(offsetof(WYS_Credentials, szPassword) == 336);
static_assert(offsetof(WYS_Credentials, dwAction) == 464);
static_assert(offsetof(WYS_Credentials, szDomain) == 468);

// ---- Credential cache states ---------------------------------------------------------------

inline constexpr DWORD CCM_STATE_NOT_AUTHENTICATED = 1;
inline constexpr DWORD CCM_STATE_WAITING_FOR_NEW_CREDS_NEEDED_REQUEST = 2;
inline constexpr DWORD CCM_STATE_WAITING_FOR_AUTHENTICATION = 3;
inline constexpr DWORD CCM_STATE_NA_WAITING_FOR_CREDENTIALS = 4;
inline constexpr DWORD CCM_STATE_AUTHENTICATED = 5;
inline constexpr DWORD CCM_STATE_AUTHENTICATED_WFC = 6;
inline constexpr DWORD CCM_STATE_WAIT_FOR_CONNECT_AFTER_RESUME = 7;
inline constexpr DWORD CCM_STATE_WAIT_FOR_AUTH_AFTER_RESUME = 8;

// ---- Credential cache events (the codes of queue kind 2) -------------------------------------

inline constexpr DWORD CCM_EVENT_CONNECT_PROFILE = 1;
inline constexpr DWORD CCM_EVENT_NEW_CREDS_NEEDED = 2;
inline constexpr DWORD CCM_EVENT_AUTHENTICATED = 3;
inline constexpr DWORD CCM_EVENT_ON_RESUME = 4;
inline constexpr DWORD CCM_EVENT_ON_TIMER = 5;
inline constexpr DWORD CCM_EVENT_SET_CREDENTIALS = 6;  // data: WYS_Credentials
inline constexpr DWORD CCM_EVENT_AUTH_REQ = 7;
inline constexpr DWORD CCM_EVENT_RESET = 8;
inline constexpr DWORD CCM_EVENT_DELETE_PROFILE = 9;  // data: the profile's GUID text (80 bytes)
inline constexpr DWORD CCM_EVENT_DISABLE = 10;
