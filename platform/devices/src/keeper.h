// The watch a host keeps on the other host of its device while the device is kept (see
// control::KeepHosts in plat/hostcontrol.h): a host of the other role that ends without being
// stopped is started again from here, bounded and logged.
#pragma once

#include <sys/types.h>

#include <string>
#include <thread>

#include "plat/devices.h"

namespace plat::devices {

class HostKeeper {
 public:
  // Watches the host of the other role than `self`.
  explicit HostKeeper(HostRole self);
  ~HostKeeper();
  HostKeeper(const HostKeeper&) = delete;
  HostKeeper& operator=(const HostKeeper&) = delete;

  // Starts the watch on a thread of its own (once the host is ready). False when the watch
  // cannot be made (the host then runs without it, and says so).
  bool Start();
  // Ends the watch (as the host's orderly stop begins); a restart under way finishes first.
  void Stop();

 private:
  void run();
  // Looks at the other host: begins watching its ready instance, or acts on its end.
  void look();
  void watch(pid_t pid, bool child, bool ready);
  void forget();
  // The watched instance ended in its orderly stop: so noted, nothing started.
  void noteStopped();
  // The instance `old` ended without being stopped (how: what is known of its end).
  void restart(pid_t old, const std::string& how);

  HostRole peer_;
  int stopFd_ = -1;
  int notifyFd_ = -1;  // inotify on the run folder: ready marks and the keep mark come and go
  std::thread thread_;

  // The instance of the other host being watched.
  pid_t pid_ = 0;
  int pidfd_ = -1;
  bool child_ = false;  // started from here: collected here, and its exit status is known
  bool ready_ = false;  // its ready mark has named it
};

}  // namespace plat::devices
