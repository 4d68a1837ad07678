// The description's authentication servers behind the access points: each [server] section
// becomes a plat_airauth server (accounts, certificate chain and key from PEM files, trusted
// client authorities, PAC settings), and each station's conversation one of its sessions.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "air_internal.h"
#include "plat/air_auth_server.h"
#include "plat/air_crypto.h"
#include "plat/air_radius_client.h"
#include "plat/device.h"
#include "plat/time.h"

namespace plat::air::detail {
namespace {

namespace aa = plat::airauth;

constexpr size_t kPacSecretSize = 32;

// Says on the host's standard error (its log) why the stored PAC secret is not used.
void refuseSecret(const std::filesystem::path& path, const std::string& why) {
  std::fprintf(stderr,
               "air: the PAC secret %s is not used: %s (it must be a regular file of %zu bytes that only its owner "
               "can read); the servers' PACs are good only while this process runs\n",
               path.c_str(), why.c_str(), kPacSecretSize);
}

// Reads the secret kept at `path`, opened as the device's other stores are: never through a
// link, never waiting (a FIFO), only a regular file of the owner's alone that holds exactly the
// secret. 1: read; 0: there is none; -1: something else is there (refused, with a log line).
int readSecret(const std::filesystem::path& path, aa::Bytes* secret) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    refuseSecret(path, errno == ELOOP ? "it is a symbolic link" : std::string("it cannot be opened: ") + std::strerror(errno));
    return -1;
  }
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0)
    why = "it cannot be examined";
  else if (!S_ISREG(st.st_mode))
    why = S_ISFIFO(st.st_mode) ? "it is a FIFO" : "it is not a regular file";
  else if (st.st_uid != ::geteuid())
    why = "it belongs to user " + std::to_string(st.st_uid);
  else if (st.st_mode & 077)
    why = "others may read or write it (mode " + std::to_string((st.st_mode >> 6) & 7) +
          std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) + ")";
  else if (size_t(st.st_size) != kPacSecretSize)
    why = "it holds " + std::to_string(st.st_size) + " bytes";
  secret->assign(kPacSecretSize, 0);
  if (why.empty() && ::read(fd, secret->data(), secret->size()) != ssize_t(secret->size()))
    why = "it cannot be read whole";
  ::close(fd);
  if (why.empty()) return 1;
  OPENSSL_cleanse(secret->data(), secret->size());
  refuseSecret(path, why);
  return -1;
}

// Makes a new secret at `path` whole or not at all: written to a file of its own, flushed, then
// linked in under its name, which fails when another process made the secret meanwhile (that
// one is read then). A process killed on the way leaves no secret (at most its own temporary
// file), so the next start makes one. 1: made; 0: another process made it first; -1: failed.
int makeSecret(const std::filesystem::path& path, aa::Bytes* secret) {
  const std::string tmp = path.string() + ".new." + std::to_string(::getpid());
  ::unlink(tmp.c_str());  // left by an earlier process of this pid that was killed
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  *secret = RandomBytes(kPacSecretSize);
  bool written = ::write(fd, secret->data(), secret->size()) == ssize_t(secret->size()) && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  int made = -1;
  if (written) {
    if (::link(tmp.c_str(), path.c_str()) == 0) {
      made = 1;
      // The new name itself is made durable.
      const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
      }
    } else if (errno == EEXIST) {
      made = 0;
    }
  }
  ::unlink(tmp.c_str());
  if (made != 1) OPENSSL_cleanse(secret->data(), secret->size());
  return made;
}

// The key that seals the PAC-Opaques of the server `name`. Like a real server's configured
// key it outlives the device host: it comes from a secret made once and kept in the device
// root ("air-pac-secret", owner-only), so PACs provisioned before a restart of the device are
// taken after it. A random key (PACs valid while this host runs) when the secret cannot be
// read or made, or when something other than the secret is in its place (left as it is, with
// a line on the host's log).
aa::Bytes sealKeyOf(const std::string& name) {
  const std::filesystem::path path = plat::DeviceRoot() / "air-pac-secret";
  aa::Bytes secret;
  int got = readSecret(path, &secret);
  if (got == 0) {
    const int made = makeSecret(path, &secret);
    got = made == 0 ? readSecret(path, &secret) : made;
  }
  if (got != 1) return RandomBytes(32);
  aa::Bytes key = Prf(secret.data(), secret.size(), "air pac seal key",
                      reinterpret_cast<const uint8_t*>(name.data()), name.size(), 32);
  OPENSSL_cleanse(secret.data(), secret.size());
  return key;
}

// Keys in the description's files are not protected by a pass phrase: never ask for one.
int noPassphrase(char*, int, int, void*) { return 0; }

std::filesystem::path fileOf(const std::string& name) {
  std::filesystem::path p(name);
  return p.is_absolute() ? p : plat::DeviceRoot() / p;
}

// The certificates of a PEM file (DER, in file order); false when it holds none or cannot be read.
bool readCerts(const std::string& name, std::vector<aa::Bytes>* out) {
  BIO* bio = BIO_new_file(fileOf(name).c_str(), "r");
  if (!bio) return false;
  size_t before = out->size();
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, noPassphrase, nullptr)) {
    int n = i2d_X509(cert, nullptr);
    if (n > 0) {
      aa::Bytes der(static_cast<size_t>(n));
      unsigned char* w = der.data();
      i2d_X509(cert, &w);
      out->push_back(std::move(der));
    }
    X509_free(cert);
  }
  BIO_free(bio);
  return out->size() > before;
}

// The CRLs of a PEM file (an authority's file may carry its CRL beside its certificate).
void readCrls(const std::string& name, std::vector<aa::Bytes>* out) {
  BIO* bio = BIO_new_file(fileOf(name).c_str(), "r");
  if (!bio) return;
  for (;;) {
    X509_CRL* crl = nullptr;
    // Certificates and other blocks are passed over; the end of the file ends the loop.
    char* type = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio, &type, &header, &data, &length) != 1) break;
    if (std::strcmp(type, PEM_STRING_X509_CRL) == 0) {
      const unsigned char* p = data;
      crl = d2i_X509_CRL(nullptr, &p, length);
      if (crl && p == data + length) out->emplace_back(data, data + length);
      X509_CRL_free(crl);
    }
    OPENSSL_free(type);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  BIO_free(bio);
}

// The private key of a PEM file as PKCS#8 DER (empty when there is none).
aa::Bytes readKey(const std::string& name) {
  aa::Bytes out;
  BIO* bio = BIO_new_file(fileOf(name).c_str(), "r");
  if (!bio) return out;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, noPassphrase, nullptr);
  BIO_free(bio);
  if (!key) return out;
  if (PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key)) {
    int n = i2d_PKCS8_PRIV_KEY_INFO(info, nullptr);
    if (n > 0) {
      out.resize(size_t(n));
      unsigned char* w = out.data();
      i2d_PKCS8_PRIV_KEY_INFO(info, &w);
    }
    PKCS8_PRIV_KEY_INFO_free(info);
  }
  EVP_PKEY_free(key);
  return out;
}

bool methodOf(const std::string& name, aa::AuthMethod* m) {
  static const std::pair<const char*, aa::AuthMethod> names[] = {
      {"md5", aa::AuthMethod::Md5},           {"gtc", aa::AuthMethod::Gtc},      {"tls", aa::AuthMethod::Tls},
      {"leap", aa::AuthMethod::Leap},         {"ttls", aa::AuthMethod::Ttls},    {"peap", aa::AuthMethod::Peap},
      {"mschapv2", aa::AuthMethod::MsChapV2}, {"fast", aa::AuthMethod::Fast},    {"pap", aa::AuthMethod::Pap},
      {"chap", aa::AuthMethod::Chap},         {"mschap", aa::AuthMethod::MsChap}};
  for (auto& [text, method] : names)
    if (name == text) {
      *m = method;
      return true;
    }
  return false;
}

// Hex digits as bytes (the description checked them; anything else gives nothing).
aa::Bytes hexBytes(const std::string& text) {
  aa::Bytes out;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2) return {};
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return out;
}

// What identifies a server section: a change of any of it makes a new server.
std::string signature(const ServerConfig& s) {
  std::ostringstream o;
  for (auto& a : s.accounts) {
    o << a.user << '\n'
      << a.password << '\n'
      << a.domain << '\n'
      << a.certificateSubject << '\n'
      << a.thumbprint << '\n';
    for (auto& m : a.methods) o << m << ',';
    o << '\n';
    for (auto& i : a.identities) o << i << ',';
    o << '\n';
  }
  for (auto& c : s.chain) o << "chain " << c << '\n';
  o << "key " << s.key << '\n';
  for (auto& c : s.clientCas) o << "ca " << c << '\n';
  for (auto& p : s.pacs)
    o << "pac " << p.aid << '\n' << p.aidInfo << '\n' << p.iid << '\n' << p.lifetimeSeconds << '\n';
  return o.str();
}

std::shared_ptr<aa::AuthServer> build(const ServerConfig& s, const aa::Bytes& pacSealKey) {
  aa::AuthServerConfig c;
  for (const Account& a : s.accounts) {
    aa::Account account;
    account.user = a.user;
    account.password = a.password;
    account.domain = a.domain;
    account.certSubject = a.certificateSubject;
    account.certThumbprint = hexBytes(a.thumbprint);
    account.identities = a.identities;
    for (auto& name : a.methods) {
      aa::AuthMethod m;
      if (methodOf(name, &m)) account.methods.push_back(m);
    }
    c.accounts.push_back(std::move(account));
  }
  // A chain that cannot be read, or a missing key, leaves the server without a certificate:
  // the certificate methods then fail as they do against a server that cannot prove itself.
  for (auto& file : s.chain) readCerts(file, &c.chain);
  if (!s.key.empty()) c.serverKey = readKey(s.key);
  for (auto& file : s.clientCas) {
    readCerts(file, &c.clientRoots);
    readCrls(file, &c.clientCrls);
  }
  if (!s.pacs.empty()) {
    const PacRecord& p = s.pacs.front();
    c.pac.aid = hexBytes(p.aid);
    c.pac.aidInfo = p.aidInfo;
    c.pac.lifetimeSeconds = p.lifetimeSeconds;
  }
  c.pacSealKey = pacSealKey;
  c.clock = [] { return uint64_t(plat::clock::NowMs() / 1000); };
  return std::make_shared<aa::AuthServer>(std::move(c));
}

class Servers : public DescribedServers {
 public:
  void Update(const AirState& state) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::map<std::string, Server> next;
    for (const ServerConfig& s : state.servers) {
      std::string sig = signature(s);
      auto it = servers_.find(s.name);
      if (it != servers_.end() && it->second.signature == sig) {
        next[s.name] = std::move(it->second);
        continue;
      }
      Server entry;
      entry.signature = sig;
      // PACs stay valid across changes of the server's section and restarts of the device.
      auto seal = sealKeys_.find(s.name);
      if (seal == sealKeys_.end()) seal = sealKeys_.emplace(s.name, sealKeyOf(s.name)).first;
      entry.server = build(s, seal->second);
      next[s.name] = std::move(entry);
    }
    servers_ = std::move(next);
    serverOf_.clear();
    radiusOf_.clear();
    std::map<std::string, std::shared_ptr<RadiusAuthServer>> radius;
    for (const AccessPoint& ap : state.accessPoints) {
      RadiusSettings settings;
      if (!ap.psk8021x() || !ParseRadiusServer(ap.server, &settings, nullptr)) continue;
      // One back end per server and secret; an unchanged one keeps its conversations.
      std::string key = ap.server + '\n' + ap.radiusSecret;
      radiusOf_[ap.bssid] = key;
      if (radius.count(key)) continue;
      auto it = radius_.find(key);
      if (it != radius_.end()) {
        radius[key] = it->second;
        continue;
      }
      settings.secret = ap.radiusSecret;
      auto backEnd = std::make_shared<RadiusAuthServer>(settings);
      if (wake_) backEnd->SetWake(wake_);
      radius[key] = backEnd;
    }
    radius_ = std::move(radius);
    for (auto it = radiusSessions_.begin(); it != radiusSessions_.end();) {
      bool alive = false;
      for (auto& [key, backEnd] : radius_) alive = alive || backEnd == it->second.first;
      it = alive ? std::next(it) : radiusSessions_.erase(it);
    }
    std::map<std::string, bool> silent;
    for (const AccessPoint& ap : state.accessPoints) {
      if (!ap.psk8021x() || ap.server.empty() || radiusOf_.count(ap.bssid)) continue;
      serverOf_[ap.bssid] = ap.server;
      silent[ap.server] = silent[ap.server] || ap.eapSilent;
    }
    for (auto& [name, entry] : servers_) entry.server->SetAnswering(!silent[name]);
  }

  uint32_t Begin(const uint8_t station[6], const uint8_t bssid[6], const std::string& ssid, Answer* first) override {
    std::lock_guard<std::mutex> lock(mu_);
    Mac ap;
    std::copy(bssid, bssid + 6, ap.begin());
    auto viaRadius = radiusOf_.find(ap);
    if (viaRadius != radiusOf_.end()) {
      auto backEnd = radius_.find(viaRadius->second);
      if (backEnd == radius_.end()) return 0;
      uint32_t inner = backEnd->second->Begin(station, bssid, ssid, first);
      if (!inner) return 0;
      uint32_t id = nextId();
      radiusSessions_[id] = {backEnd->second, inner};
      return id;
    }
    auto name = serverOf_.find(ap);
    if (name == serverOf_.end()) return 0;
    auto server = servers_.find(name->second);
    if (server == servers_.end()) return 0;
    auto session = server->second.server->Open();
    aa::AuthStep step = session->Start();
    if (step.packets.empty()) return 0;  // the server does not answer
    uint32_t id = nextId();
    sessions_[id] = std::move(session);
    *first = answerOf(std::move(step));
    return id;
  }

  Answer Receive(uint32_t conversation, const uint8_t* packet, size_t length) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto r = radiusSessions_.find(conversation);
    if (r != radiusSessions_.end()) return r->second.first->Receive(r->second.second, packet, length);
    auto it = sessions_.find(conversation);
    if (it == sessions_.end()) return {};
    return answerOf(it->second->Feed(aa::ByteView(packet, length)));
  }

  void End(uint32_t conversation) override {
    std::lock_guard<std::mutex> lock(mu_);
    sessions_.erase(conversation);
    auto r = radiusSessions_.find(conversation);
    if (r != radiusSessions_.end()) {
      r->second.first->End(r->second.second);
      radiusSessions_.erase(r);
    }
  }

  bool Poll(uint32_t conversation, Answer* answer) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto r = radiusSessions_.find(conversation);
    return r != radiusSessions_.end() && r->second.first->Poll(r->second.second, answer);
  }

  uint64_t NextDueMs() override {
    std::lock_guard<std::mutex> lock(mu_);
    uint64_t due = ~0ull;
    for (auto& [key, backEnd] : radius_) due = std::min(due, backEnd->NextDueMs());
    return due;
  }

  void SetWake(std::function<void()> wake) override {
    std::lock_guard<std::mutex> lock(mu_);
    wake_ = std::move(wake);
    for (auto& [key, backEnd] : radius_) backEnd->SetWake(wake_);
  }

 private:
  static Answer answerOf(aa::AuthStep step) {
    Answer a;
    a.packets = std::move(step.packets);
    switch (step.outcome) {
      case aa::AuthOutcome::Pending:
        a.outcome = Outcome::Continue;
        break;
      case aa::AuthOutcome::Success:
        a.outcome = Outcome::Success;
        a.key = std::move(step.msk);
        break;
      case aa::AuthOutcome::Failure:
        a.outcome = Outcome::Failure;
        break;
    }
    OPENSSL_cleanse(step.pmk.data(), step.pmk.size());
    return a;
  }

  struct Server {
    std::string signature;
    std::shared_ptr<aa::AuthServer> server;
  };
  std::mutex mu_;
  std::map<std::string, Server> servers_;
  std::map<std::string, aa::Bytes> sealKeys_;
  std::map<Mac, std::string> serverOf_;
  std::map<uint32_t, std::unique_ptr<aa::AuthSession>> sessions_;
  // The RADIUS back ends (by server and secret), which access point uses which, and the
  // conversations relayed through them (back end, its conversation).
  std::map<std::string, std::shared_ptr<RadiusAuthServer>> radius_;
  std::map<Mac, std::string> radiusOf_;
  std::map<uint32_t, std::pair<std::shared_ptr<RadiusAuthServer>, uint32_t>> radiusSessions_;
  std::function<void()> wake_;
  uint32_t last_ = 0;

  uint32_t nextId() {
    uint32_t id = ++last_;
    if (id == 0) id = ++last_;
    return id;
  }
};

}  // namespace

std::shared_ptr<DescribedServers> DescribedServers::Make(const AirState& state) {
  auto servers = std::make_shared<Servers>();
  servers->Update(state);
  return servers;
}

}  // namespace plat::air::detail
