// wysrv_register: writes (or with --remove, removes) the registry entry that makes the
// device host load the core service as "WYS1:".
//
//   wysrv_register [--device DIR] [--remove]
//
// Exit codes: 0 done; 1 the registry could not be written; 2 bad usage.
#include <cstdio>
#include <cstring>

#include "plat/device.h"
#include "wysrv/registration.h"

int main(int argc, char** argv) {
  argc = plat::TakeDeviceArgument(argc, argv);
  bool remove = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--remove") == 0) {
      remove = true;
    } else {
      std::fprintf(stderr, "usage: wysrv_register [--device DIR] [--remove]\n");
      return 2;
    }
  }
  LONG e = remove ? UnregisterServiceDriver() : RegisterServiceDriver();
  if (e != 0) {
    std::fprintf(stderr, "wysrv_register: registry error %ld\n", long(e));
    return 1;
  }
  std::printf("%s HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\WYSRV\n", remove ? "removed" : "wrote");
  return 0;
}
