// A certificate authority for tests: a small HTTP server on a loopback port with the web
// enrolment pages, issuing certificates signed by a CA made with OpenSSL when it starts.
//
//   POST /certsrv/certfnsh.asp  form field CertRequest: a base64 PKCS#10 request (the form
//                               escapes and raw CR LF line breaks allowed). Answers a page
//                               with the link "certnew.cer?ReqID=<n>&Enc=b64", or the text
//                               "Certificate Pending", or a denial page, by mode.
//   GET  /certsrv/certnew.cer?ReqId=<n>&Enc=b64
//                               the issued certificate: a header line, base64 lines, a footer.
// With a user name set every page requires HTTP Basic authentication (realm "Kovane Test
// CA"). Answers carry a Content-Length unless chunked answers are asked for.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

class TestCa {
 public:
  enum class Mode { Issue, Pending, Fail };
  struct Options {
    Mode mode = Mode::Issue;
    std::string user;  // empty: no authentication
    std::string password;
    bool chunked = false;   // answers without Content-Length
    bool otherKey = false;  // issues for a key of its own instead of the request's
  };

  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // Listens on 127.0.0.1 and a free port; false when it cannot.
  bool Start();
  // Stops listening; later connections are refused.
  void Stop();
  int port() const { return port_; }
  void SetOptions(const Options& options);

  // The CA's certificate (DER).
  std::vector<uint8_t> CaCert() const;
  // The certificate issued for request n (DER), empty when none.
  std::vector<uint8_t> Issued(int n) const;
  // What the server saw last.
  struct Seen {
    int posts = 0, gets = 0, unauthorized = 0;
    std::string userAgent, contentType, body, authorization;
  };
  Seen seen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace kvtest
