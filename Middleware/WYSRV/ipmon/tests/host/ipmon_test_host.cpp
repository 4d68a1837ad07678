// A device host for the IP monitor's tests: it carries the NDIS user device "NDS0:" and
// writes every control request "NDS0:" gets into its debug output before the device acts on
// it, as the line
//   "NDS0 request <code hex> <input length> <input bytes hex>"
//
//   wysrv_ipmon_test_host [--device DIR]
#include <unistd.h>

#include <cstdio>
#include <string>

#include "plat/device.h"
#include "plat/devices.h"
#include "plat/ndis_user.h"

namespace {

BOOL RecordingIOControl(DWORD_PTR open, DWORD code, PBYTE in, DWORD inLength, PBYTE out, DWORD outLength,
                        PDWORD actual) {
  static const char kHex[] = "0123456789abcdef";
  std::string line = "NDS0 request " + std::to_string(code) + " " + std::to_string(inLength) + " ";
  for (DWORD i = 0; in && i < inLength; ++i) {
    line += kHex[in[i] >> 4];
    line += kHex[in[i] & 15];
  }
  line += "\n";
  OutputDebugStringA(line.c_str());
  return NDS_IOControl(open, code, in, inLength, out, outLength, actual);
}

}  // namespace

int main(int argc, char** argv) {
  argc = plat::TakeDeviceArgument(argc, argv);
  if (argc != 1) {
    std::fprintf(stderr, "usage: wysrv_ipmon_test_host [--device DIR]\n");
    return 2;
  }
  StreamDriverEntries entries = plat::ndis::NdisUserDeviceEntries();
  entries.IOControl = RecordingIOControl;
  if (!plat::devices::RegisterBuiltinDriver(plat::ndis::kNdisUserDeviceDll, entries) ||
      !plat::ndis::WriteNdisUserDeviceKey()) {
    std::fprintf(stderr, "wysrv_ipmon_test_host: cannot register NDS0:\n");
    return 1;
  }
  int rc = plat::devices::RunHost(plat::devices::HostRole::Devices);
  std::fflush(nullptr);
  ::_exit(rc);
}
