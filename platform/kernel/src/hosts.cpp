// The device's hosts: their registration (checked against the lock a host of a role holds
// while it runs) and their watch for processes of the device that ended.
#include "plat/kernel_host.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "object_table.h"
#include "plat/device.h"
#include "plat/errors.h"

namespace plat::kernel {
namespace {

// Whether fd is <root>/run/<role>.lock, a regular file of the owner's (not a link), that this
// process holds locked: only the one host of a role can.
bool holdsRoleLock(const char* role, int fd) {
  const std::filesystem::path path = plat::DeviceRoot() / "run" / (std::string(role) + ".lock");
  struct stat named{}, held{};
  if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) return false;
  if (::fstat(fd, &held) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
  // Taking a lock this descriptor already holds changes nothing; a lock that another open
  // of the file holds (another process) refuses it.
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

void Region::watchForEndedProcesses() {
  if (watching_.exchange(true)) return;
  // Not a thread of the kernel's (it never waits on the device's objects), so it neither
  // holds a thread slot nor counts in the device's waits.
  std::thread([this] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kDeathWatchMs));
      sweep();
    }
  }).detach();
}

bool RegisterDeviceHost(const char* role, int lockFd) {
  if (!role || (std::strcmp(role, "devices") != 0 && std::strcmp(role, "services") != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!holdsRoleLock(role, lockFd)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  Region* r = Region::current(true);
  if (!r) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  {
    Guard g(*r);
    r->becomeHost();
  }
  r->watchForEndedProcesses();
  return true;
}

}  // namespace plat::kernel
