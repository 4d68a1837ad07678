// A device host for the service's tests that also carries the NDIS user device "NDS0:" (the
// cradle watcher binds and unbinds the service's protocol through it).
//
//   wysrv_test_host [--device DIR]
#include <unistd.h>

#include <cstdio>

#include "plat/device.h"
#include "plat/devices.h"
#include "plat/ndis_user.h"

int main(int argc, char** argv) {
  argc = plat::TakeDeviceArgument(argc, argv);
  if (argc != 1) {
    std::fprintf(stderr, "usage: wysrv_test_host [--device DIR]\n");
    return 2;
  }
  if (!plat::ndis::RegisterNdisUserDevice() || !plat::ndis::WriteNdisUserDeviceKey()) {
    std::fprintf(stderr, "wysrv_test_host: cannot register NDS0:\n");
    return 1;
  }
  int rc = plat::devices::RunHost(plat::devices::HostRole::Devices);
  std::fflush(nullptr);
  ::_exit(rc);
}
