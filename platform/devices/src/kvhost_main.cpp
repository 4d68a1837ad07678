// kvhost: the device host or the services host of a device (see kUsageText below); kvdevice
// starts and stops them.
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

namespace {

const char kUsageText[] =
    "usage: kvhost [--device DIR] --role devices|services\n"
    "  --role devices   run the device host: the stream drivers of Drivers\\BuiltIn, the NDIS\n"
    "                   wrapper, the radio card in its socket and the device's air\n"
    "  --role services  run the services host: the services of Services\n"
    "  -h, --help       print this text\n"
    "--device DIR names the device (default: $KOVANE_DEVICE). The host runs until it is told to\n"
    "stop (kvdevice stop). Exit status: 0 stopped, 1 failed to start, 2 bad command line.\n";

int usage(const std::string& problem) {
  std::fprintf(stderr, "kvhost: %s\n%s", problem.c_str(), kUsageText);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  argc = plat::TakeDeviceArgument(argc, argv);
  std::string role;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsageText, stdout);
      return 0;
    }
    if (a == "--role" && i + 1 < argc) {
      role = argv[++i];
    } else if (a.rfind("--role=", 0) == 0) {
      role = a.substr(7);
    } else {
      return usage("unknown argument '" + a + "'");
    }
  }
  if (role != "devices" && role != "services")
    return usage(role.empty() ? "no role given" : "unknown role '" + role + "'");
  // A device root another user owns or can write to is refused (the reason is on standard
  // error already): no host serves it.
  if (!plat::DeviceRootProblem().empty()) return 1;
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
