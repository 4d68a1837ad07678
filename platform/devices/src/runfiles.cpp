// Where the hosts keep their socket, pid file and lock: <device root>/run.
#include <string>

#include "plat/device.h"
#include "plat/devices.h"

namespace plat::devices {

const char* RoleName(HostRole role) { return role == HostRole::Devices ? "devices" : "services"; }

namespace {
std::string runFile(HostRole role, const char* suffix) {
  return (DeviceRoot() / "run" / (std::string(RoleName(role)) + suffix)).string();
}
}  // namespace

std::string HostSocketPath(HostRole role) { return runFile(role, ".sock"); }
std::string HostPidPath(HostRole role) { return runFile(role, ".pid"); }
std::string HostLockPath(HostRole role) { return runFile(role, ".lock"); }

}  // namespace plat::devices
