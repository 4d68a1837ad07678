// The stream interface of device drivers and services: the entry points a driver module
// exports under its three-letter prefix (XYZ_Init, XYZ_Open, ...), the table of them that a
// host resolves, and the control-code macro.
//
// Contexts. On the original 32-bit platform the device and open contexts are DWORDs; on a
// 64-bit host a driver's context is usually a pointer, so every context here is a DWORD_PTR
// (pointer-sized). A driver written for this platform declares its entries with these
// types, for example:
//
//   extern "C" KV_EXPORT DWORD_PTR XYZ_Init(DWORD_PTR dwContext);
//   extern "C" KV_EXPORT BOOL XYZ_IOControl(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn,
//                                           PBYTE pBufOut, DWORD dwLenOut, PDWORD pdwActualOut);
//
// The seek amount is a signed 32-bit LONG, as on the original platform (not the host's
// 64-bit long).
#pragma once

#include "plat/types.h"

KV_EXPORTS_BEGIN

// Control codes: device type, function, transfer method and access, packed as the platform
// packs them.
#ifndef CTL_CODE
#define CTL_CODE(DeviceType, Function, Method, Access) \
  (((DWORD)(DeviceType) << 16) | ((DWORD)(Access) << 14) | ((DWORD)(Function) << 2) | (DWORD)(Method))
#endif
#ifndef METHOD_BUFFERED
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#endif
#ifndef FILE_ANY_ACCESS
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002
#endif

// Entry point types. Init receives, for a driver of the device host, a pointer to the
// driver's registry key path (a NUL-terminated WCHAR string such as
// u"Drivers\\BuiltIn\\XyzDriver", valid while the driver is loaded); for a service of the
// services host, the key's "Context" value (0 when absent). It returns the device context,
// or 0 when the driver does not load.
typedef DWORD_PTR (*PFN_STREAM_INIT)(DWORD_PTR dwContext);
typedef BOOL (*PFN_STREAM_DEINIT)(DWORD_PTR hDeviceContext);
typedef DWORD_PTR (*PFN_STREAM_OPEN)(DWORD_PTR hDeviceContext, DWORD AccessCode, DWORD ShareMode);
typedef BOOL (*PFN_STREAM_CLOSE)(DWORD_PTR hOpenContext);
typedef DWORD (*PFN_STREAM_READ)(DWORD_PTR hOpenContext, LPVOID pBuffer, DWORD Count);
typedef DWORD (*PFN_STREAM_WRITE)(DWORD_PTR hOpenContext, LPCVOID pBuffer, DWORD Count);
typedef DWORD (*PFN_STREAM_SEEK)(DWORD_PTR hOpenContext, LONG Amount, DWORD Type);
typedef BOOL (*PFN_STREAM_IOCONTROL)(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn,
                                     PBYTE pBufOut, DWORD dwLenOut, PDWORD pdwActualOut);
typedef void (*PFN_STREAM_POWERUP)(DWORD_PTR hDeviceContext);
typedef void (*PFN_STREAM_POWERDOWN)(DWORD_PTR hDeviceContext);
// Optional: called when an open starts closing (its owner closed it or died) before the
// host waits for the calls still running on it, so the driver can end calls that wait.
typedef BOOL (*PFN_STREAM_PRECLOSE)(DWORD_PTR hOpenContext);
// Optional: called before Deinit, once every open is closed.
typedef BOOL (*PFN_STREAM_PREDEINIT)(DWORD_PTR hDeviceContext);

// The entries of one driver. A host fills it from a module by name ("<PFX>_Init", ...);
// drivers that live inside the host program register a filled table directly
// (plat::devices::RegisterBuiltinDriver). Init and Deinit are required; a missing Open
// makes the device context the open context; any other missing entry makes its call fail
// with ERROR_INVALID_FUNCTION (Close and the power entries simply do nothing).
struct StreamDriverEntries {
  PFN_STREAM_INIT Init = nullptr;
  PFN_STREAM_DEINIT Deinit = nullptr;
  PFN_STREAM_OPEN Open = nullptr;
  PFN_STREAM_CLOSE Close = nullptr;
  PFN_STREAM_READ Read = nullptr;
  PFN_STREAM_WRITE Write = nullptr;
  PFN_STREAM_SEEK Seek = nullptr;
  PFN_STREAM_IOCONTROL IOControl = nullptr;
  PFN_STREAM_POWERUP PowerUp = nullptr;
  PFN_STREAM_POWERDOWN PowerDown = nullptr;
  PFN_STREAM_PRECLOSE PreClose = nullptr;
  PFN_STREAM_PREDEINIT PreDeinit = nullptr;
};

KV_EXPORTS_END
