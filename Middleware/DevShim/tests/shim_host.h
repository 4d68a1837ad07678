// A device host process (kvhost) with the shim's test driver ShimTestDrv published as
// "SHT1:", for the tests and the benchmark.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "plat/types.h"
#include "sht_codes.h"

namespace shimtest {

// Writes the test driver's entry (Drivers\BuiltIn\ShimTest: Dll "ShimTestDrv.dll",
// prefix SHT, index 1) into the current device's registry. False when it cannot.
bool RegisterTestDriver();

// A device host of the current device, started from `program` (the built kvhost) and
// stopped (SIGTERM, then waited for) when the object goes.
class DeviceHost {
 public:
  DeviceHost() = default;
  ~DeviceHost() { Stop(); }
  DeviceHost(const DeviceHost&) = delete;
  DeviceHost& operator=(const DeviceHost&) = delete;

  // Starts the host and waits until "SHT1:" can be opened. False with *error set.
  bool Start(const std::filesystem::path& program, std::string* error);
  // Stops the host and waits until it has ended. True when it ended cleanly (exit 0).
  bool Stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Opens "SHT1:" without the shim; INVALID_HANDLE_VALUE on failure.
HANDLE OpenPlain();
// The driver's statistics through a plain open (zeros on failure).
ShtStats Stats();
// Asks the driver's worker to complete `count` pended requests (0: all) with `status`;
// returns how many it completed.
DWORD Release(DWORD count, DWORD status = 0);

}  // namespace shimtest
