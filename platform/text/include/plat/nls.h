// Locale identity of the device. The device has one locale, English (United States),
// LCID 0x0409; the date and time pictures of plat/timefmt.h are that locale's.
#pragma once

#include "plat/types.h"

KV_EXPORTS_BEGIN

typedef WORD LANGID;

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_ENGLISH_US 0x01
#define SORT_DEFAULT 0x0
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(lgid) ((WORD)(lgid) & 0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))
#define LANGIDFROMLCID(lcid) ((WORD)(lcid))

#define LOCALE_NEUTRAL 0x0000
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_EN_US 0x0409

#define LOCALE_NOUSEROVERRIDE 0x80000000
#define LOCALE_USE_CP_ACP 0x40000000

// 0x0409 always.
LCID GetSystemDefaultLCID();
LCID GetUserDefaultLCID();
LANGID GetSystemDefaultLangID();
LANGID GetUserDefaultLangID();

namespace plat {

// True for the locale identifiers that name the device's locale: LOCALE_NEUTRAL,
// LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT and 0x0409 (any sort id 0).
bool IsDeviceLocale(LCID locale);

}  // namespace plat

KV_EXPORTS_END
