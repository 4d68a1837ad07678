// The device's hosts and the kernel: a host (the device host, the services host) registers at
// start, so that the kernel keeps it served however many processes of the device take what
// they may, and so that what ended processes leave is cleared at once.
#pragma once

#include "plat/types.h"

KV_EXPORTS_BEGIN

namespace plat::kernel {

// Registers the calling process as the device's host of a role ("devices" or "services").
// lockFd is the process's descriptor of <device root>/run/<role>.lock, which it holds locked
// (flock) for as long as it runs, as only one host of a role can. Call it before anything else
// uses the device's kernel objects: the process then takes its slot among the process slots
// kept for the hosts, the hosts' shares of the device's tables and their reserve
// (plat/kernel_diag.h), and it watches the device's other processes: within about
// kDeathWatchMs of a process's end, what it held is let go (its handles and views, its waiting
// threads, its mutexes as abandoned) and an object it alone kept goes with it (a queue's
// unread messages wiped with its ring).
//
// False with ERROR_INVALID_PARAMETER for another role, and with ERROR_ACCESS_DENIED when the
// descriptor is not that lock file, the owner's own, held by this process; the process then
// goes on as any other process of the device.
bool RegisterDeviceHost(const char* role, int lockFd);

// How often a registered host looks for processes of the device that ended (host time).
inline constexpr unsigned kDeathWatchMs = 200;

}  // namespace plat::kernel

KV_EXPORTS_END
