// The WLAN power device's entries, registered by the device host under kWlanPowerModule.
#pragma once

#include "plat/streamdrv.h"

namespace plat::power {

// The module name a registry entry's "Dll" gives to load the WLAN power device.
inline constexpr char16_t kWlanPowerModule[] = u"WLANPOWER.DLL";

StreamDriverEntries WlanPowerEntries();

}  // namespace plat::power
