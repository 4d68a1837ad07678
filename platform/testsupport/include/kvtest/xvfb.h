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

  // Starts Xvfb with one 1280x1024x24 screen (room for a dialog shown at 2x with its
  // caption bar: the server reads back only windows wholly on its screen) and no TCP listener, and waits (at most
  // timeoutMs of real time) until it says which display it serves, which it does once it
  // accepts connections (a server silent that long is replaced once). False when it cannot
  // be started or says nothing in time; the reason is in error().
  // The server ends with the thread that started it (a crash or kill of the process
  // included), so start it from a thread that lives as long as it is needed.
  bool Start(int timeoutMs = 20000);
  // Ends the server and waits for it; nothing when none runs.
  void Stop();

  const std::string& display() const { return display_; }  // ":N"
  pid_t pid() const { return pid_; }  // -1 when none runs
  const std::string& error() const { return error_; }

 private:
  bool startOnce(int timeoutMs);

  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace kvtest
