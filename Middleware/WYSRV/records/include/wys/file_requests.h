// The export and import requests of profiles and options (API functions 26 to 29): the
// records the services API sends and the service's file handlers take, byte for byte.
#pragma once

#include <cstddef>

#include "plat/types.h"
#include "wys/profile.h"

// Export and import modes of the profile request.
inline constexpr DWORD WYS_FILE_MODE_SINGLE = 0;    // one profile in one file
inline constexpr DWORD WYS_FILE_MODE_MULTIPLE = 1;  // a file per profile / every file of a folder
inline constexpr DWORD WYS_FILE_MODE_SET = 2;       // the whole profile set in one file
// The one file format: registry-export text.
inline constexpr DWORD WYS_FILE_FORMAT_REGEDIT = 0;
inline constexpr size_t WYS_FILE_PATH_LEN = 256;  // directory and file name fields, in units

// The profile export and import request (1112 bytes), as the API handler copies it.
struct WYS_ProfileFileRequest {
  DWORD dwMode;                          // WYS_FILE_MODE_*
  DWORD dwFileFormat;                    // must be 0; checked on export only
  WCHAR pszProfileID[WYS_GUID_TEXT_LEN];  // the profile of an export in mode 0
  WCHAR pszDirectory[WYS_FILE_PATH_LEN];
  WCHAR pszFileName[WYS_FILE_PATH_LEN];  // may be empty on export
};
static_assert(sizeof(WYS_ProfileFileRequest) == 1112);
static_assert(offsetof(WYS_ProfileFileRequest, dwFileFormat) == 4);
static_assert(offsetof(WYS_ProfileFileRequest, pszProfileID) == 8);
static_assert(offsetof(WYS_ProfileFileRequest, pszDirectory) == 88);
static_assert(offsetof(WYS_ProfileFileRequest, pszFileName) == 600);

// The options export and import request (1028 bytes).
struct WYS_OptionsFileRequest {
  DWORD dwFileFormat;  // must be 0; checked on export only
  WCHAR pszDirectory[WYS_FILE_PATH_LEN];
  WCHAR pszFileName[WYS_FILE_PATH_LEN];  // may be empty on export
};
static_assert(sizeof(WYS_OptionsFileRequest) == 1028);
static_assert(offsetof(WYS_OptionsFileRequest, pszDirectory) == 4);
static_assert(offsetof(WYS_OptionsFileRequest, pszFileName) == 516);
