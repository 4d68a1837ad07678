// An X server of the test's own for the live-window tests: Xvfb started on a display it
// picks itself (-displayfd), so tests running side by side never race for a display number.
#pragma once

#include <sys/types.h>

#include <string>

namespace kvtest {

// True when program is an executable file in one of PATH's folders.
bool OnPath(const std::string& program);

class Xvfb {
 public:
  Xvfb() = default;
  ~Xvfb() { Stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Starts Xvfb with one 800x600x24 screen and no TCP listener, and waits (at most
  // timeoutMs of real time) until it says which display it serves, which it does once it
  // accepts connections. False when it cannot be started or says nothing in time; the
  // reason is in error().
  bool Start(int timeoutMs = 20000);
  // Ends the server and waits for it; nothing when none runs.
  void Stop();

  const std::string& display() const { return display_; }  // ":N"
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace kvtest
