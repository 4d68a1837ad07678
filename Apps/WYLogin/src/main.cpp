// WYLogin: the login launcher's program. It takes no command-line arguments (a device root
// may be named with --device DIR).
#include "plat/device.h"
#include "wylogin.h"

int main(int argc, char** argv) {
  plat::TakeDeviceArgument(argc, argv);
  return WyLoginMain();
}
