// The access codes of the services API (their settings and defaults are the core service's
// records, wys/access_codes.h, which the services that call the library read too).
#pragma once

#include "wys/access_codes.h"

namespace wysapi {

// The device's access code of level 4, the one every client program of the suite passes
// to WYS_InitAPI.
using wys::ClientAccessCode;

}  // namespace wysapi
