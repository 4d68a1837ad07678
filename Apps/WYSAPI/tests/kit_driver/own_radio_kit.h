// OwnRadioKit ("ORK1:"): a test driver of the device host that plays the part of the core
// service's kit glue for the tests on the suite's own radio: it starts the supplicant kit in
// the device host, opens the kit's port on the radio's adapter and hands it a profile's
// pre-shared key through the service's SetKitPsk, and answers the port's state.
#pragma once

#include "plat/streamdrv.h"

inline constexpr const char16_t* ORK_DEVICE = u"ORK1:";
inline constexpr const char16_t* ORK_DRIVER_KEY = u"Drivers\\BuiltIn\\OwnRadioKit";
inline constexpr const char16_t* ORK_MODULE = u"OwnRadioKit.dll";

// In: a WYS_Profile. Starts the kit once, opens the port on "PCCARD\TALVEX1" once, sets the
// profile's PSK (SetKitPsk) and starts the port's authentication. Fails with the kit's
// result (as a negative number's two's complement) in the last error.
inline constexpr DWORD ORK_START_PSK = CTL_CODE(0x8000, 0x901, 0, 0);
// Out: u32 port state (AC_PORT_STATE_*), u32 port status.
inline constexpr DWORD ORK_PORT_STATE = CTL_CODE(0x8000, 0x902, 0, 0);
