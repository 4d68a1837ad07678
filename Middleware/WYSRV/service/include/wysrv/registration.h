// The registry entry that makes the device host load the service as "WYS1:": the service's
// device configuration file WYSRV.kvdev (in the configuration folder of the device command),
// which writes HKEY_LOCAL_MACHINE\Drivers\BuiltIn\WYSRV with
//   Dll "WYSRV.DLL", Prefix "WYS", Index 1, Order 30, PostInitIoctl 4
// (4 is the post-initialisation control code that resumes the worker threads).
#pragma once

#include "plat/types.h"

inline constexpr const char16_t WYS_DRIVER_KEY[] = u"Drivers\\BuiltIn\\WYSRV";
inline constexpr const char16_t WYS_DRIVER_DLL[] = u"WYSRV.DLL";
inline constexpr const char16_t WYS_DRIVER_PREFIX[] = u"WYS";
inline constexpr DWORD WYS_DRIVER_INDEX = 1;
inline constexpr DWORD WYS_DRIVER_ORDER = 30;
inline constexpr const char WYS_DEVICE_CONFIG_FILE[] = "WYSRV.kvdev";

// Writes the entry from the service's configuration file (values already there are
// replaced). Returns the registry error of the first write that failed, ERROR_FILE_NOT_FOUND
// when the file cannot be read, or ERROR_SUCCESS.
LONG RegisterServiceDriver();
// Removes the entry. ERROR_SUCCESS also when it did not exist.
LONG UnregisterServiceDriver();
