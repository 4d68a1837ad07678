// An X server of the test's own for the live-window tests: Xvfb started on a display it
// picks itself (-displayfd), so tests running side by side never race for a display number,
// admitting only the holders of its cookie (an Xauthority file of the test's own, made anew
// at every start, which the test's X clients and live windows open it with).
#pragma once

#include <sys/types.h>

#include <string>

namespace kvtest {

// True when program is an executable file in one of PATH's folders.
bool OnPath(const std::string& program);

class Xvfb {
 public:
  // How clients get in: with the server's cookie alone, or (Open) as any local client, the
  // server started without an X authority, for the tests of what refuses such a server (its
  // Xauthority file is written all the same, and opens it as any other would).
  enum class Access { Cookie, Open };
  explicit Xvfb(Access access = Access::Cookie) : access_(access) {}
  ~Xvfb() { Stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Starts Xvfb with one 1280x1024x24 screen (room for a dialog shown at 2x with its
  // caption bar: the server reads back only windows wholly on its screen), no TCP listener
  // and a fresh cookie in authority() as its only way in, and waits (at most
  // timeoutMs of real time) until it says which display it serves, which it does once it
  // accepts connections (a server silent that long is replaced once). False when it cannot
  // be started or says nothing in time; the reason is in error().
  // The server ends with the thread that started it (a crash or kill of the process
  // included), so start it from a thread that lives as long as it is needed.
  bool Start(int timeoutMs = 20000);
  // Ends the server and waits for it, and removes its Xauthority file; nothing when none runs.
  void Stop();

  const std::string& display() const { return display_; }  // ":N"
  // The server's Xauthority file (owner-only, in a private folder of its own); empty when
  // none runs. X clients of other processes reach the server with XAUTHORITY set to it.
  const std::string& authority() const { return authority_; }
  pid_t pid() const { return pid_; }  // -1 when none runs
  const std::string& error() const { return error_; }

 private:
  bool startOnce(int timeoutMs);

  // Removes the Xauthority file and its folder.
  void removeAuthority();

  Access access_;
  pid_t pid_ = -1;
  std::string display_;
  std::string folder_;     // the private folder of the Xauthority file
  std::string authority_;
  std::string error_;
};

}  // namespace kvtest
