// FreeRADIUS for tests: configuration, start as a foreground child, readiness, stop.
#include "kvtest/freeradius.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "kvtest/run.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;

// A loopback UDP port free at the time of asking.
uint16_t freePort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// A value inside double quotes of the configuration.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// Writes a file of the server's folder, the owner's alone: created 0600 (an existing one made
// so), never through a link.
bool writeFile(const fs::path& file, const std::string& text) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  return close(fd) == 0 && ok;
}

// The server's folder becomes the caller's alone: made 0700 where missing (with any missing
// folders above it), refused when it is a link or another user's, and made 0700 with every
// file in it 0600 (folders 0700) when it was there. The folders above it keep their modes.
bool makePrivateFolder(const fs::path& d, std::string* why) {
  std::error_code ec;
  std::vector<fs::path> missing;
  for (fs::path p = d; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) missing.push_back(p);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      *why = "cannot make the folder " + it->string() + ": " + std::strerror(errno);
      return false;
    }
  struct stat st {};
  if (lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = d.string() + " is not a folder";
    return false;
  }
  if (st.st_uid != geteuid()) {
    *why = "the folder " + d.string() + " belongs to another user";
    return false;
  }
  if (chmod(d.c_str(), 0700) != 0) {
    *why = "cannot make " + d.string() + " private: " + std::strerror(errno);
    return false;
  }
  for (fs::recursive_directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) continue;  // a link of the owner's own folder; its target is checked where used
    if (st.st_uid != geteuid()) {
      *why = p.string() + " in the server's folder belongs to another user";
      return false;
    }
    if (chmod(p.c_str(), S_ISDIR(st.st_mode) ? 0700 : (st.st_mode & 0700)) != 0) {
      *why = "cannot make " + p.string() + " private: " + std::strerror(errno);
      return false;
    }
  }
  if (ec) {
    *why = "cannot read the folder " + d.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// A file the server reads: the caller's (or, for a file no one may keep secret, root's) and
// changeable by no other user; secret files readable by no other user either.
bool checkServerFile(const std::string& what, const std::string& file, bool secret, std::string* why) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = what + " " + file + " is not a readable file";
    return false;
  }
  if (st.st_uid != geteuid() && (secret || st.st_uid != 0)) {
    *why = what + " " + file + " belongs to another user";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) || (secret && (st.st_mode & (S_IRGRP | S_IROTH)))) {
    *why = what + " " + file + " can be " + (secret ? "read or changed" : "changed") +
           " by other users: make it the owner's alone (chmod " + (secret ? "600" : "644") + ")";
    return false;
  }
  return true;
}

std::string radiusdConf(const std::string& d, uint16_t port, const FreeRadiusConfig& c) {
  std::ostringstream o;
  o << "prefix = /usr\nexec_prefix = /usr\nsysconfdir = /etc\nlocalstatedir = /var\nsbindir = /usr/sbin\n"
    << "logdir = " << d << "\nraddbdir = " << d << "\nradacctdir = " << d << "\nname = freeradius\n"
    << "confdir = " << d << "\nmodconfdir = " << d << "\ncertdir = " << d << "\ncadir = " << d << "\n"
    << "run_dir = " << d << "\ndb_dir = " << d << "\nlibdir = /usr/lib/freeradius\n"
    << "pidfile = " << d << "/radiusd.pid\n"
    << "max_request_time = 30\ncleanup_delay = 0\nmax_requests = 1024\nhostname_lookups = no\n"
    << "log {\n  destination = stdout\n  auth = yes\n}\n"
    << "security {\n  allow_core_dumps = no\n  max_attributes = 200\n  reject_delay = 0\n  status_server = no\n}\n"
    << "thread pool {\n  start_servers = 1\n  max_servers = 2\n  min_spare_servers = 1\n  max_spare_servers = 2\n"
    << "  max_requests_per_server = 0\n}\n"
    << "client local {\n  ipaddr = 127.0.0.1\n  secret = " << quoted(c.secret)
    << "\n  require_message_authenticator = yes\n}\n"
    << "modules {\n  files {\n    filename = " << d << "/users\n  }\n  pap {\n  }\n  chap {\n  }\n  mschap {\n  }\n"
    << "  eap {\n    default_eap_type = md5\n    timer_expire = 60\n    ignore_unknown_eap_types = no\n"
    << "    max_sessions = 64\n    md5 {\n    }\n    gtc {\n      auth_type = PAP\n    }\n    mschapv2 {\n    }\n"
    << "    tls-config tls-common {\n      private_key_file = " << quoted(c.serverPem)
    << "\n      certificate_file = " << quoted(c.serverPem) << "\n      ca_file = " << quoted(c.caPem)
    << "\n      cipher_list = \"DEFAULT@SECLEVEL=0\"\n      tls_min_version = \"1.2\"\n      tls_max_version = \"1.2\"\n"
    << (c.checkCrl ? "      check_crl = yes\n" : "") << "    }\n"
    << "    tls {\n      tls = tls-common\n    }\n"
    << "    ttls {\n      tls = tls-common\n      default_eap_type = md5\n      virtual_server = \"inner-tunnel\"\n    }\n"
    << "    peap {\n      tls = tls-common\n      default_eap_type = mschapv2\n      virtual_server = \"inner-tunnel\"\n    }\n"
    << "    fast {\n      tls = tls-common\n      pac_opaque_key = \"0123456789abcdef0123456789ABCDEF\"\n"
    << "      authority_identity = \"4b6f76616e65\"\n      virtual_server = \"inner-tunnel\"\n    }\n"
    << "  }\n"
    // The methods inside tunnels (EAP-TLS too) run in an eap module of their own.
    << "  eap inner-eap {\n    default_eap_type = mschapv2\n    timer_expire = 60\n    max_sessions = 64\n"
    << "    md5 {\n    }\n    gtc {\n      auth_type = PAP\n    }\n    mschapv2 {\n    }\n"
    << "    tls {\n      private_key_file = " << quoted(c.serverPem) << "\n      certificate_file = " << quoted(c.serverPem)
    << "\n      ca_file = " << quoted(c.caPem)
    << "\n      cipher_list = \"DEFAULT@SECLEVEL=0\"\n      tls_min_version = \"1.2\"\n      tls_max_version = \"1.2\"\n"
    << (c.checkCrl ? "      check_crl = yes\n" : "") << "    }\n"
    << "  }\n}\n"
    << "server default {\n  listen {\n    type = auth\n    ipaddr = 127.0.0.1\n    port = " << port << "\n  }\n"
    << "  authorize {\n    eap {\n      ok = return\n    }\n    files\n    pap\n  }\n"
    << "  authenticate {\n    eap\n    Auth-Type PAP {\n      pap\n    }\n  }\n"
    << "  post-auth {\n    Post-Auth-Type REJECT {\n      eap\n    }\n  }\n}\n"
    << "server inner-tunnel {\n  authorize {\n    files\n    inner-eap {\n      ok = return\n    }\n    chap\n    mschap\n    pap\n  }\n"
    << "  authenticate {\n    inner-eap\n    Auth-Type PAP {\n      pap\n    }\n    Auth-Type CHAP {\n      chap\n    }\n    Auth-Type MS-CHAP {\n      mschap\n    }\n  }\n"
    << "  post-auth {\n  }\n}\n";
  return o.str();
}

// The test authority's keys are small; the server's TLS library must accept them.
const char kOpenSslConf[] =
    "openssl_conf = kv_conf\n[kv_conf]\nssl_conf = kv_ssl\n[kv_ssl]\nsystem_default = kv_tls\n"
    "[kv_tls]\nCipherString = DEFAULT@SECLEVEL=0\n";

}  // namespace

std::string FreeRadius::Program() {
  for (const char* p : {"/usr/sbin/freeradius", "/usr/sbin/radiusd"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

std::string FreeRadius::Version() {
  const std::string program = Program();
  if (program.empty()) return "";
  const std::string text = RunProgram(program, {"-v"}, ErrorStream::Discarded).output;
  // "radiusd: FreeRADIUS Version 3.2.1, for host ..."
  const std::string mark = "FreeRADIUS Version ";
  const size_t at = text.find(mark);
  if (at == std::string::npos) return "";
  const size_t from = at + mark.size();
  return text.substr(from, text.find_first_of(", \n", from) - from);
}

bool FreeRadius::Start(const std::string& dir, const FreeRadiusConfig& config, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string program = Program();
  if (program.empty()) return fail("FreeRADIUS is not installed (package freeradius)");
  Stop();
  // The server runs as the caller, with no change of user: its folder (the users file with
  // clear passwords, the client secret in radiusd.conf, its log of every request) and the key
  // it reads are the caller's alone, and nothing above the folder is opened to anyone.
  const fs::path d = fs::absolute(dir);
  std::string why;
  if (!makePrivateFolder(d, &why) || !checkServerFile("the server's key", config.serverPem, true, &why) ||
      !checkServerFile("the authorities' file", config.caPem, false, &why))
    return fail(why);
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freePort();
    if (!port_) return fail("no free loopback port");
    std::ostringstream users;
    for (auto& [user, password] : config.accounts)
      users << quoted(user) << " Cleartext-Password := " << quoted(password) << "\n";
    if (!writeFile(d / "radiusd.conf", radiusdConf(d.string(), port_, config)) || !writeFile(d / "users", users.str()) ||
        !writeFile(d / "openssl.cnf", kOpenSslConf))
      return fail("cannot write the configuration into " + d.string());
    logFile_ = (d / "radiusd.log").string();
    int log = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (log < 0) return fail("cannot create " + logFile_);
    (void)fchmod(log, 0600);
    std::string conf = (d / "openssl.cnf").string();
    std::string dirText = d.string();
    std::string logText = logFile_;
    pid_t pid = fork();
    if (pid < 0) {
      close(log);
      return fail("fork failed");
    }
    if (pid == 0) {
      dup2(log, 1);
      dup2(log, 2);
      int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
      // The server gets the signals its caller may have blocked for itself (SIGTERM stops it).
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // Whatever the server makes (its pid file, TLS caches) is the owner's alone too.
      umask(077);
      setenv("OPENSSL_CONF", conf.c_str(), 1);
      // The log goes to the file line by line (-l), not through the buffered standard output,
      // so a reader sees each decision as it is made; what else the program prints is appended.
      // The command line names files only: the secret and the passwords are in them.
      execl(program.c_str(), program.c_str(), "-f", "-X", "-l", logText.c_str(), "-d", dirText.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(log);
    pid_ = pid;
    // Ready once it says so; a port taken meanwhile makes it exit: try another.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (Log().find("Ready to process requests") != std::string::npos) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      Stop();
      return fail("FreeRADIUS did not start within 30 s; its log: " + logFile_);
    }
    if (Log().find("Address already in use") == std::string::npos)
      return fail("FreeRADIUS exited at start; its log:\n" + Log());
  }
  return fail("no loopback port could be had for FreeRADIUS");
}

void FreeRadius::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string FreeRadius::Log() const {
  std::ifstream in(logFile_);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

bool FreeRadius::WaitForLog(const std::string& text, int timeoutMs) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    if (Log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace kvtest
