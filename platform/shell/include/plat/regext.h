// Registry notifications and helpers of the shell (the AYGSHELL function set): a program
// asks to be told through a point-to-point message queue when a registry value changes,
// and reads single DWORD values.
//
// The functions live in the loadable module "AYGSHELL.DLL" (the library plat_shell) under
// their plain names (C linkage): a program links the library or binds them by name with
// GetProcAddress, as it does on the handheld.
//
// A notification watches one value of one key (the key need not exist yet). Whenever the
// value's type or data differ from what it was at the last look (it was created, changed
// or deleted), one NOTIFYMSGQUEUEPACKET goes into the named queue: the notification's
// handle, the caller's user data, and the value's new data (cbData 0 when it was deleted).
// Changes are noticed within a few tens of milliseconds of real time; several changes in
// that window give one message with the latest value. A full queue drops the message.
#pragma once

#include "plat/errors.h"
#include "plat/registry.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN

typedef HANDLE HREGNOTIFY;

#ifndef E_NOTIMPL
#define E_NOTIMPL ((HRESULT)0x80004001L)
#endif
#ifndef HRESULT_FROM_WIN32
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x)&0x0000FFFF) | (7 << 16) | 0x80000000)))
#endif

// Which changes are reported. Only "any change" is offered here.
typedef enum tagREG_COMPARISONTYPE {
  REG_CT_ANYCHANGE = 0,
} REG_COMPARISONTYPE;

typedef struct tagNOTIFICATIONCONDITION {
  REG_COMPARISONTYPE ctComparisonType;
  DWORD dwMask;
  DWORD dwTargetValue;
} NOTIFICATIONCONDITION;

// One message of a notification queue: the notification's handle value, the caller's user
// data, the size of the data that follows, then the value's data.
typedef struct tagNOTIFYMSGQUEUEPACKET {
  DWORD hNotify;
  DWORD dwUserData;
  UINT cbData;
  BYTE rgData[1];
} NOTIFYMSGQUEUEPACKET;
static_assert(offsetof(NOTIFYMSGQUEUEPACKET, dwUserData) == 4);
static_assert(offsetof(NOTIFYMSGQUEUEPACKET, cbData) == 8);
static_assert(offsetof(NOTIFYMSGQUEUEPACKET, rgData) == 12);
inline constexpr DWORD NOTIFYMSGQUEUEPACKET_HEADER = 12;

// Watches the value pszValueName of hKey\pszSubKey (pszSubKey may be NULL) and writes a
// packet to the message queue named pszMsgQueue each time it changes. The queue is opened
// for writing (created when it does not exist yet). pCondition NULL or REG_CT_ANYCHANGE.
// S_OK with *phNotify set; E_INVALIDARG for a missing name, queue name or handle pointer;
// E_NOTIMPL for another condition; HRESULT_FROM_WIN32 of the error when the queue or the key
// cannot be reached.
extern "C" {

HRESULT RegistryNotifyMsgQueue(HKEY hKey, LPCWSTR pszSubKey, LPCWSTR pszValueName, LPCWSTR pszMsgQueue,
                               DWORD dwUserData, NOTIFICATIONCONDITION* pCondition, HREGNOTIFY* phNotify);

// Ends a notification; no message of it is written after it returns. S_OK, or E_INVALIDARG
// for a handle that is not a notification. CloseHandle on the handle does the same.
HRESULT RegistryCloseNotification(HREGNOTIFY hNotify);

// Reads the REG_DWORD value pszValueName of hKey\pszSubKey. S_OK; HRESULT_FROM_WIN32 of the
// registry's error; HRESULT_FROM_WIN32(ERROR_INVALID_DATATYPE) for a value of another type
// or size; E_INVALIDARG for a NULL pdwData.
HRESULT RegistryGetDWORD(HKEY hKey, LPCWSTR pszSubKey, LPCWSTR pszValueName, DWORD* pdwData);

}  // extern "C"

KV_EXPORTS_END
