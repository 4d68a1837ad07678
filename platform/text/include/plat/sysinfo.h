// Version and identity of the device: GetVersionExW and SystemParametersInfoW.
//
// The answers are device settings (plat::GetDeviceSetting), read on every call:
//   "OsMajor"        dwMajorVersion                      default 5
//   "OsMinor"        dwMinorVersion                      default 1
//   "OsBuild"        dwBuildNumber                       default 1700
//   "OsCSDVersion"   szCSDVersion (at most 127 units)     default ""
//   "PlatformType"   SPI_GETPLATFORMTYPE text            default "PocketPC"
//   "OemInfo"        SPI_GETOEMINFO text                 default "Kovane Simulated Handheld"
#pragma once

#include "plat/types.h"

KV_EXPORTS_BEGIN

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_PLATFORM_WIN32_CE 3

typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;
static_assert(sizeof(OSVERSIONINFOW) == 276);
static_assert(offsetof(OSVERSIONINFOW, dwPlatformId) == 16);
static_assert(offsetof(OSVERSIONINFOW, szCSDVersion) == 20);

typedef struct _OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;
static_assert(sizeof(OSVERSIONINFOEXW) == 284);
static_assert(offsetof(OSVERSIONINFOEXW, wServicePackMajor) == 276);

typedef OSVERSIONINFOW OSVERSIONINFO;
typedef LPOSVERSIONINFOW LPOSVERSIONINFO;

// Fills the record (platform id VER_PLATFORM_WIN32_CE). dwOSVersionInfoSize must be the
// size of OSVERSIONINFOW or OSVERSIONINFOEXW (the extended fields are zero): otherwise
// FALSE with ERROR_INSUFFICIENT_BUFFER; NULL gives ERROR_INVALID_PARAMETER.
BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);

#define SPI_GETPLATFORMTYPE 257
#define SPI_GETOEMINFO 258

// SPI_GETPLATFORMTYPE and SPI_GETOEMINFO write the text and its NUL into pvParam, whose
// size in bytes is uiParam: FALSE with ERROR_INSUFFICIENT_BUFFER when it does not fit,
// ERROR_INVALID_PARAMETER when pvParam is NULL. Other actions go to the handler installed
// with plat::SetSystemParametersHandler; with none, FALSE and ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);

namespace plat {

// Answers the SystemParametersInfoW actions this module does not (work area, input panel,
// ...): the window system installs one. Returns what SystemParametersInfoW returns and
// sets the last error itself. nullptr removes it.
using SystemParametersHandler = BOOL (*)(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
void SetSystemParametersHandler(SystemParametersHandler handler);

}  // namespace plat

KV_EXPORTS_END
