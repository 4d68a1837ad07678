// The process's socket watcher, shared by ICMP echo and the host-name lookup: one thread, one
// epoll set. A socket added with a platform event is armed (one-shot) by a caller about to
// wait; when it becomes readable (or has an error queued) the watcher sets the event once. So
// a caller waits for its socket with a platform wait: the time-out runs on the device clock,
// and a termination of the waiting thread takes effect there.
#pragma once

#include <cstdint>

#include "plat/types.h"

namespace plat::iphlp {

class SocketWatcher {
 public:
  // The process's watcher (it lives until the process ends, like its thread).
  static SocketWatcher& Get();
  // A key no other socket of the process uses.
  static uint64_t NextKey();
  // Adds a socket, not armed; false when the watcher has no epoll set or refuses the socket.
  bool Add(uint64_t key, int fd, HANDLE event);
  // Arms the socket once: its event is set when it becomes readable or has an error.
  void Arm(uint64_t key, int fd);
  // Removes the socket; once this returns its event is never set by the watcher again.
  void Remove(uint64_t key, int fd);

 private:
  SocketWatcher();
  void Run();
  struct State;
  State* s_;
};

}  // namespace plat::iphlp
