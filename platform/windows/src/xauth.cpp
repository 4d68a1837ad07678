// X authority of the live windows: Xauthority files written and read, the cookie for a
// display, and connections that carry it to a server that admits nobody else.
#include "kvwin/xauth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Last: Xlib's macros (None, Status, ...) must not reach the headers above.
#include <X11/Xlib.h>

namespace kvwin {
namespace {

// An Xauthority file larger than this is not read (a user's file holds a few dozen entries).
constexpr size_t kMaxAuthorityBytes = 1 << 20;
constexpr size_t kMaxField = 0xFFFF;
// The host list's family of "LOCAL:", every client on this host (Xauth.h names it).
constexpr int kFamilyLocalHost = 252;

void putField(std::string* out, std::string_view field) {
  const size_t n = std::min(field.size(), kMaxField);
  out->push_back(static_cast<char>(n >> 8));
  out->push_back(static_cast<char>(n & 0xFF));
  out->append(field.substr(0, n));
}

bool getU16(std::string_view bytes, size_t* at, uint16_t* v) {
  if (bytes.size() - *at < 2) return false;
  *v = static_cast<uint16_t>((static_cast<uint8_t>(bytes[*at]) << 8) | static_cast<uint8_t>(bytes[*at + 1]));
  *at += 2;
  return true;
}

bool getField(std::string_view bytes, size_t* at, std::string* field) {
  uint16_t n = 0;
  if (!getU16(bytes, at, &n) || bytes.size() - *at < n) return false;
  field->assign(bytes.substr(*at, n));
  *at += n;
  return true;
}

// A display's name taken apart: the host ("" for this host's socket) and the display number.
struct DisplayName {
  std::string host;
  std::string number;
};

bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "[protocol/][host]:N[.S]", the host of an IPv6 address in brackets or bare.
bool parseDisplay(std::string_view d, DisplayName* out) {
  if (const size_t slash = d.find('/'); slash != std::string_view::npos) d.remove_prefix(slash + 1);
  const size_t colon = d.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = d.substr(0, colon);
  std::string_view rest = d.substr(colon + 1);
  if (const size_t dot = rest.find('.'); dot != std::string_view::npos) {
    if (!allDigits(rest.substr(dot + 1))) return false;
    rest = rest.substr(0, dot);
  }
  if (!allDigits(rest)) return false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  out->host.assign(host);
  out->number.assign(rest);
  return true;
}

std::string hostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// Whether an entry's address covers the display's host: every address; this host by its name for
// a display on this host; else the host's numeric address.
bool addressMatches(const AuthorityEntry& e, const std::string& host) {
  if (e.family == kFamilyWild) return true;
  const bool local = host.empty() || host == "unix" || host == "localhost" || host == "127.0.0.1" || host == "::1";
  if (local) return e.family == kFamilyLocal && !e.address.empty() && e.address == hostName();
  unsigned char v4[4], v6[16];
  if (::inet_pton(AF_INET, host.c_str(), v4) == 1)
    return e.family == kFamilyInternet && e.address == std::string_view(reinterpret_cast<char*>(v4), sizeof v4);
  if (::inet_pton(AF_INET6, host.c_str(), v6) == 1)
    return e.family == kFamilyInternet6 && e.address == std::string_view(reinterpret_cast<char*>(v6), sizeof v6);
  return false;
}

// The file's bytes (a regular file of at most kMaxAuthorityBytes; whatever sits in its place is
// refused at once, never waited on).
bool readAuthority(const std::string& file, std::string* bytes, std::string* error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = "the X authority file " + file + " cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxAuthorityBytes;
  if (!ok) *error = "the X authority file " + file + " is not a regular file of at most 1 MiB";
  bytes->clear();
  char buf[4096];
  while (ok) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "the X authority file " + file + " cannot be read (" + std::strerror(errno) + ")";
      ok = false;
    }
    if (got <= 0) break;
    bytes->append(buf, static_cast<size_t>(got));
    if (bytes->size() > kMaxAuthorityBytes) {
      *error = "the X authority file " + file + " is larger than 1 MiB";
      ok = false;
    }
  }
  ::explicit_bzero(buf, sizeof buf);
  ::close(fd);
  return ok;
}

void wipe(std::string* s) {
  ::explicit_bzero(s->data(), s->size());
  s->clear();
}

void wipe(std::vector<AuthorityEntry>* entries) {
  for (auto& e : *entries) wipe(&e.data);
  entries->clear();
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string ownUserName() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[1024];
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) != 0 || !found) return "";
  return found->pw_name;
}

// A stream connected to the display's server as X clients reach it: this host's socket (the
// abstract one, then the file) for a display without a host or on "unix", else TCP port
// 6000 + N of the host. -1 when nothing takes the connection.
int connectDisplay(const DisplayName& name) {
  if (!allDigits(name.number) || name.number.size() > 9) return -1;
  const long number = std::stol(name.number);
  if (name.host.empty() || name.host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + name.number;
    for (const size_t lead : {size_t{1}, size_t{0}}) {  // 1: the abstract name, after a NUL
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path + lead, path.data(), path.size());
      const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + lead + path.size() + (1 - lead));
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), len) == 0) return fd;
      if (fd >= 0) ::close(fd);
    }
    return -1;
  }
  if (number > 65535 - 6000) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(6000 + number);
  if (::getaddrinfo(name.host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// Whether the server lets in a client that brings no cookie at all: a connection set up with
// no authorization, answered with success (the first byte of the answer 1; 0 is a refusal, 2
// a demand for more). The setup is written here rather than by Xlib, which would print the
// server's refusal on standard error. Waits at most kSetupAnswerMs for the answer.
constexpr int kSetupAnswerMs = 20000;
bool admitsWithoutCookie(const DisplayName& name) {
  const int fd = connectDisplay(name);
  if (fd < 0) return false;
  // Byte order 'l' (least significant first), protocol 11.0, no authorization name or data.
  const char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  char status = 0;
  if (::send(fd, setup, sizeof setup, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof setup)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSetupAnswerMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      const int n = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const ssize_t got = ::read(fd, &status, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) status = 0;
      break;
    }
  }
  ::close(fd);
  return status == 1;
}

// Why the server lets in more than this user (access control off, a host or another user
// on its host list, every local client without a cookie); empty when it admits only the
// holders of its cookies and this user.
std::string othersAdmitted(Display* d, const DisplayName& name) {
  int n = 0;
  Bool enabled = True;
  XHostAddress* hosts = XListHosts(d, &n, &enabled);
  std::string why;
  if (!enabled) why = "lets every client in (its access control is off)";
  const std::string me = ownUserName();
  bool mine = false;  // this user is on the host list by name
  for (int i = 0; why.empty() && hosts && i < n; ++i) {
    const XHostAddress& h = hosts[i];
    std::string granted;
    if (h.family == FamilyServerInterpreted && h.address) {
      const auto* si = reinterpret_cast<const XServerInterpretedAddress*>(h.address);
      const std::string type(si->type, static_cast<size_t>(std::max(0, si->typelength)));
      const std::string value(si->value, static_cast<size_t>(std::max(0, si->valuelength)));
      if (type == "localuser" && !me.empty() && value == me) {
        mine = true;
        continue;
      }
      granted = "SI:" + type + ":" + value;
    } else if (h.family == kFamilyLocalHost) {
      granted = "LOCAL: (every local user)";
    } else {
      granted = "a host (family " + std::to_string(h.family) + ")";
    }
    why = "admits others besides this user (its host list grants " + granted + ")";
  }
  if (hosts) XFree(hosts);
  // A server started without an X authority lets every local client in, though its host list
  // names nobody; a client without a cookie tells. (This user's own entry admits it anyway.)
  if (why.empty() && !mine && admitsWithoutCookie(name))
    why = "lets clients in without a cookie (its server runs without an X authority)";
  return why;
}

// The cookie is handed to Xlib for one XOpenDisplay and taken back after it; the project's X
// connections all open here, one at a time, so none takes another's cookie.
std::mutex& openLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

}  // namespace

std::string FormatAuthority(const std::vector<AuthorityEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out.push_back(static_cast<char>(e.family >> 8));
    out.push_back(static_cast<char>(e.family & 0xFF));
    putField(&out, e.address);
    putField(&out, e.number);
    putField(&out, e.name);
    putField(&out, e.data);
  }
  return out;
}

bool ParseAuthority(std::string_view bytes, std::vector<AuthorityEntry>* entries) {
  entries->clear();
  size_t at = 0;
  while (at < bytes.size()) {
    AuthorityEntry e;
    if (!getU16(bytes, &at, &e.family) || !getField(bytes, &at, &e.address) || !getField(bytes, &at, &e.number) ||
        !getField(bytes, &at, &e.name) || !getField(bytes, &at, &e.data)) {
      wipe(&e.data);
      wipe(entries);
      return false;
    }
    entries->push_back(std::move(e));
  }
  return true;
}

bool CookieFor(const std::vector<AuthorityEntry>& entries, std::string_view display, std::string* cookie) {
  DisplayName name;
  if (!parseDisplay(display, &name)) return false;
  for (const auto& e : entries) {
    if (e.name != kCookieProtocol || e.data.empty()) continue;
    if (!e.number.empty() && e.number != name.number) continue;
    if (!addressMatches(e, name.host)) continue;
    *cookie = e.data;
    return true;
  }
  return false;
}

bool WriteFreshAuthority(const std::string& file, std::string* error) {
  AuthorityEntry e;
  e.family = kFamilyWild;
  e.name = kCookieProtocol;
  e.data.resize(kCookieBytes);
  for (size_t got = 0; got < kCookieBytes;) {
    const ssize_t n = ::getrandom(e.data.data() + got, kCookieBytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::string("no random bytes for the X cookie (") + std::strerror(errno) + ")";
      wipe(&e.data);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  std::string bytes = FormatAuthority({e});
  wipe(&e.data);
  const std::string tmp = file + "." + std::to_string(::getpid()) + ".new";
  ::unlink(tmp.c_str());  // left by a run of this pid that was killed half way
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes);
  const int writeError = errno;
  wipe(&bytes);
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), file.c_str()) == 0) return true;
  *error = "the X authority file " + file + " cannot be written (" + std::strerror(ok ? errno : writeError) + ")";
  if (fd >= 0) ::unlink(tmp.c_str());
  return false;
}

std::string UserAuthority() {
  if (const char* a = std::getenv("XAUTHORITY"); a && *a) return a;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.Xauthority";
  return "";
}

_XDisplay* OpenPrivateDisplay(const char* display, const std::string& authority, std::string* error) {
  std::string name = display && *display ? display : "";
  if (name.empty())
    if (const char* env = std::getenv("DISPLAY")) name = env;
  if (name.empty()) {
    *error = "no X display is named (DISPLAY is not set)";
    return nullptr;
  }
  if (authority.empty()) {
    *error = "there is no X authority file for the display " + name + " (neither XAUTHORITY nor HOME is set)";
    return nullptr;
  }
  std::string bytes;
  std::vector<AuthorityEntry> entries;
  if (!readAuthority(authority, &bytes, error)) {
    wipe(&bytes);
    return nullptr;
  }
  const bool parsed = ParseAuthority(bytes, &entries);
  wipe(&bytes);
  if (!parsed) {
    *error = "the X authority file " + authority + " is not an Xauthority file";
    return nullptr;
  }
  std::string cookie;
  const bool found = CookieFor(entries, name, &cookie);
  wipe(&entries);
  if (!found) {
    *error = "the X authority file " + authority + " holds no " + kCookieProtocol + " for the display " + name;
    return nullptr;
  }
  Display* d = nullptr;
  {
    std::lock_guard<std::mutex> g(openLock());
    std::string protocol = kCookieProtocol;
    XSetAuthorization(protocol.data(), static_cast<int>(protocol.size()), cookie.data(), static_cast<int>(cookie.size()));
    d = XOpenDisplay(name.c_str());
    XSetAuthorization(nullptr, 0, nullptr, 0);
  }
  wipe(&cookie);
  if (!d) {
    *error = "the X display " + name + " does not admit this user with the cookie of " + authority +
             " (or no X server answers there)";
    return nullptr;
  }
  DisplayName where;
  parseDisplay(name, &where);
  const std::string others = othersAdmitted(d, where);
  if (!others.empty()) {
    XCloseDisplay(d);
    *error = "the X display " + name + " " + others + ", so other users could see and work the windows";
    return nullptr;
  }
  return d;
}

}  // namespace kvwin
