// A real RADIUS server for tests: FreeRADIUS (the Debian package "freeradius") with a
// configuration written into a folder (the client 127.0.0.1 with its shared secret, the eap
// module with a server certificate and key, TLS, PEAP, TTLS and FAST, MD5, GTC and
// MS-CHAPv2, PAP, CHAP and MS-CHAP inside tunnels, and the given accounts), run as a
// foreground child on a free loopback port and stopped by the test (or the destructor). Its
// log (radiusd -X) is a file in the folder; "Login OK" and "Login incorrect" lines show
// accepted and rejected requests.
//
// The server runs as the calling user, with no change of user, and no other user can read or
// change what it reads: its folder is made the caller's alone (0700, no file in it open to others),
// the folders above it keep their modes, and its command line names files only (the client
// secret and the accounts' passwords are in the configuration files of the folder).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

struct FreeRadiusConfig {
  std::string secret;
  std::vector<std::pair<std::string, std::string>> accounts;  // user, password
  // The server's certificate chain (leaf first) and its key, PEM: the caller's, readable by
  // no other user (a file in the server's folder is made so by Start).
  std::string serverPem;
  // The authorities of client certificates, PEM: the caller's (or root's), changeable by no
  // other user.
  std::string caPem;
  // Client certificates are checked against the CRLs in caPem (check_crl): each authority
  // must have published one there, and a certificate it lists as revoked is refused.
  bool checkCrl = false;
};

class FreeRadius {
 public:
  FreeRadius() = default;
  ~FreeRadius() { Stop(); }
  FreeRadius(const FreeRadius&) = delete;
  FreeRadius& operator=(const FreeRadius&) = delete;

  // The server program, or "" when FreeRADIUS is not installed (tests then skip).
  static std::string Program();
  // The installed server's version ("3.2.1"), or "" when it is not installed or says none.
  static std::string Version();

  // Writes the configuration into dir (created) and starts the server; true once it answers
  // on its port (at most 30 s of real time: it is a program of the host). *error says why not:
  // among others, a folder or key of another user, or a key that others can read.
  bool Start(const std::string& dir, const FreeRadiusConfig& config, std::string* error);
  // Stops the server (SIGTERM, then SIGKILL) and waits for it.
  void Stop();

  uint16_t port() const { return port_; }
  // The server's process, or -1 when it does not run.
  pid_t pid() const { return pid_; }
  // The server's log so far.
  std::string Log() const;
  // Waits (real time, bounded) until the log holds text.
  bool WaitForLog(const std::string& text, int timeoutMs) const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string logFile_;
};

}  // namespace kvtest
