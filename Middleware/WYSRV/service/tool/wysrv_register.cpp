// wysrv_register: writes (or with --remove, removes) the registry entry that makes the
// device host load the core service as "WYS1:" (see kUsageText below).
#include <cstdio>
#include <cstring>

#include "plat/device.h"
#include "wysrv/registration.h"

namespace {

const char kUsageText[] =
    "usage: wysrv_register [--device DIR] [--remove]\n"
    "  (no option)   write HKLM\\Drivers\\BuiltIn\\WYSRV: the device host loads the core service\n"
    "  --remove      remove that entry again\n"
    "  --device DIR  the device (default: $KOVANE_DEVICE)\n"
    "  -h, --help    print this text\n"
    "Exit status: 0 done, 1 the registry could not be written, 2 bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
  // Takes out the device option first, so the loop below would otherwise have to know it and would
  // refuse it as unknown.
  argc = plat::TakeDeviceArgument(argc, argv);
  bool remove = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--remove") == 0) {
      remove = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      // Help ends the program at once, even after --remove, and leaves the registry as it was.
      std::fputs(kUsageText, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "wysrv_register: unknown argument '%s'\n%s", argv[i], kUsageText);
      return 2;
    }
  }
  // Reached only when every argument has been accepted, so a bad command line changes nothing.
  // Both calls return a registry error code, with 0 for success, and can share the check below.
  LONG e = remove ? UnregisterServiceDriver() : RegisterServiceDriver();
  if (e != 0) {
    std::fprintf(stderr, "wysrv_register: registry error %ld\n", long(e));
    return 1;
  }
  std::printf("%s HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\WYSRV\n", remove ? "removed" : "wrote");
  return 0;
}
