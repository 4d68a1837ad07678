// FreeRADIUS for tests: configuration, start as a foreground child, readiness, stop.
#include "kvtest/freeradius.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kvtest {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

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

bool writeFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::trunc);
  out << text;
  return bool(out);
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
  FILE* out = popen((program + " -v 2>/dev/null").c_str(), "r");
  if (!out) return "";
  std::string text;
  char chunk[256];
  while (size_t n = fread(chunk, 1, sizeof chunk, out)) text.append(chunk, n);
  pclose(out);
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
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path d = fs::absolute(dir);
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
    int log = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) return fail("cannot create " + logFile_);
    bool root = geteuid() == 0;
    if (root) {
      // The server runs as nobody: it owns its folder, and may pass through the folders above
      // it that the tests made private (the device's temporary root): search only, no listing.
      for (auto& e : fs::recursive_directory_iterator(d, ec)) (void)chown(e.path().c_str(), kNobody, kNobody);
      (void)chown(d.c_str(), kNobody, kNobody);
      for (fs::path up = d.parent_path(); !up.empty() && up != up.root_path(); up = up.parent_path()) {
        struct stat st {};
        if (stat(up.c_str(), &st) != 0 || (st.st_mode & S_IXOTH)) break;
        if (st.st_uid == geteuid()) (void)chmod(up.c_str(), (st.st_mode & 07777) | S_IXOTH);
      }
    }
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
      if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
      setenv("OPENSSL_CONF", conf.c_str(), 1);
      // The log goes to the file line by line (-l), not through the buffered standard output,
      // so a reader sees each decision as it is made; what else the program prints is appended.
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
