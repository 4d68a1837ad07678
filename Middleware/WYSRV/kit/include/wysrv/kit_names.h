// The names of the kit's values, for status texts (PortStateText) and diagnostic output (the
// others). Each answers a text owned by the module; a value outside its table gives the
// table's default text.
#pragma once

#include "plat/types.h"

// "State: Authenticated." and the like; "Unknown port state!!!".
LPCWSTR PortStateText(DWORD state);
// "PORT_STATUS_..." padded with blanks to 47 characters; "Unknown port status!?".
LPCWSTR PortStatusName(DWORD status);
inline constexpr size_t WYS_PORT_STATUS_NAME_CHARS = 47;
LPCWSTR PortLinkStateName(DWORD link);
LPCWSTR PortAuthModeName(DWORD mode);
LPCWSTR AuthFailReasonName(DWORD reason);
LPCWSTR EapMethodName(DWORD type);
LPCWSTR TtlsMethodName(DWORD method);
LPCWSTR KitGlobalEventName(DWORD event);
LPCWSTR ProvisionModeName(DWORD mode);
LPCWSTR PacTypeName(DWORD type);
LPCWSTR KitRequestTypeName(DWORD type);
LPCWSTR DeferredKindName(DWORD kind);
LPCWSTR ServiceEventName(DWORD event);
LPCWSTR CmStateName(DWORD state);
