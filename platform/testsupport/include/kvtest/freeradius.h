// A real RADIUS server for tests: FreeRADIUS (the Debian package "freeradius") with a
// configuration written into a folder (the client 127.0.0.1 with its shared secret, the eap
// module with a server certificate and key, TLS, PEAP, TTLS and FAST, MD5, GTC and
// MS-CHAPv2, PAP, CHAP and MS-CHAP inside tunnels, and the given accounts), run as an unprivileged foreground process on a free
// loopback port and stopped by the test (or the destructor). Its log (radiusd -X) is a file
// in the folder; "Login OK" and "Login incorrect" lines show accepted and rejected requests.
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
  std::string serverPem;  // the server's certificate chain (leaf first) and its key, PEM
  std::string caPem;      // the authorities of client certificates, PEM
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
  // on its port (at most 30 s of real time: it is a program of the host). *error says why not.
  bool Start(const std::string& dir, const FreeRadiusConfig& config, std::string* error);
  // Stops the server (SIGTERM, then SIGKILL) and waits for it.
  void Stop();

  uint16_t port() const { return port_; }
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
