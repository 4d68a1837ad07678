// The shim's test driver ShimTestDrv, published as "SHT1:" by a device host, for the tests
// and the benchmark.
#pragma once

#include "kvtest/hosts.h"
#include "plat/types.h"
#include "sht_codes.h"

namespace shimtest {

// The test driver's entry (Drivers\BuiltIn\ShimTest: Dll "ShimTestDrv.dll", prefix SHT,
// index 1, order 10), for the device host a test starts with kvtest::Host.
kvtest::ModuleEntry TestDriverEntry();

// Opens "SHT1:" without the shim; INVALID_HANDLE_VALUE on failure.
HANDLE OpenPlain();
// The driver's statistics through a plain open (zeros on failure).
ShtStats Stats();
// Asks the driver's worker to complete `count` pended requests (0: all) with `status`;
// returns how many it completed.
DWORD Release(DWORD count, DWORD status = 0);

}  // namespace shimtest
