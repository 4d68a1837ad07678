// The access codes of the services API: three 36-character GUID texts (no braces), one for
// each of the access levels 4, 2 and 3 that WYS_InitAPI grants. They are device settings
// (the owner-only settings file of the device) whose defaults are the codes every client
// program of the suite presents; a device may change them, and the library and its clients
// (the services API's own programs and the services that call it, such as the login service)
// then read the same new values.
#pragma once

#include <string>

#include "plat/device.h"
#include "plat/types.h"

#define WYSAPI_ACCESS_CODE_4_SETTING "WysApiAccessCodeLevel4"
#define WYSAPI_ACCESS_CODE_2_SETTING "WysApiAccessCodeLevel2"
#define WYSAPI_ACCESS_CODE_3_SETTING "WysApiAccessCodeLevel3"
#define WYSAPI_ACCESS_CODE_4_DEFAULT "9F6C2E71-4B0A-8D3C-E57F-A19C0D6B2E48"
#define WYSAPI_ACCESS_CODE_2_DEFAULT "3A7F91BE-62C4-4E58-B9D1-07F4A2C81E5D"
#define WYSAPI_ACCESS_CODE_3_DEFAULT "E8B06D3F-71A2-4C9E-A5F3-2D9B8E04C617"

// The length of an access code in UTF-16 units; WYS_InitAPI compares exactly this many.
inline constexpr size_t WYSAPI_ACCESS_CODE_UNITS = 36;

namespace wys {

// The device's access code of level 4, the one every client of the suite passes to
// WYS_InitAPI.
inline std::u16string ClientAccessCode() {
  return plat::ToUtf16(plat::GetDeviceSetting(WYSAPI_ACCESS_CODE_4_SETTING, WYSAPI_ACCESS_CODE_4_DEFAULT));
}

}  // namespace wys
