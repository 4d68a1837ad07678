// kvhost: the device host or the services host of a device.
//
//   kvhost [--device DIR] --role devices|services
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "plat/ackit_driver.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/ndis_host.h"
#include "plat/ndis_user.h"
#include "plat/radio_hardware.h"

int main(int argc, char** argv) {
  argc = plat::TakeDeviceArgument(argc, argv);
  std::string role;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--role" && i + 1 < argc) {
      role = argv[++i];
    } else if (a.rfind("--role=", 0) == 0) {
      role = a.substr(7);
    } else {
      std::fprintf(stderr, "kvhost: unknown argument '%s'\nusage: kvhost [--device DIR] --role devices|services\n",
                   argv[i]);
      return 2;
    }
  }
  if (role != "devices" && role != "services") {
    std::fprintf(stderr, "usage: kvhost [--device DIR] --role devices|services\n");
    return 2;
  }
  const bool devices = role == "devices";
  // The device host carries the NDIS wrapper and its user device "NDS0:".
  if (devices && (!plat::ndis::RegisterNdisUserDevice() || !plat::ndis::WriteNdisUserDeviceKey())) {
    std::fprintf(stderr, "kvhost: cannot register the NDIS user device\n");
    return 1;
  }
  // ... and the supplicant kit's protocol driver "AEG0:".
  if (devices && (!plat::kit::RegisterKitDriver() || !plat::kit::WriteKitDriverKey())) {
    std::fprintf(stderr, "kvhost: cannot register the supplicant kit's driver\n");
    return 1;
  }
  // The device host also holds the device's hardware: the radio card in its socket, which
  // hears the device's air.
  if (devices) {
    plat::air::InstallDeviceAir();
    plat::card::InstallHardwareHooks();
  }
  int rc = plat::devices::RunHost(devices ? plat::devices::HostRole::Devices : plat::devices::HostRole::Services);
  if (devices) plat::ndis::Shutdown();
  std::fflush(nullptr);
  // Drivers' threads may still run: end without running static destructors under them.
  ::_exit(rc);
}
