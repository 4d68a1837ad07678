// The store of the IP model: <device root>/run/iphlp.state, one record a line, rewritten in
// place under an exclusive flock of <device root>/run/iphlp.lock, only when the model changed.
// The records end with a line "end <bytes before it>": a reader takes the text up to that
// line, so what a longer model left behind the end, or a writer killed before it cut the file
// to its new length, is never read. (A file without the line is read whole.)
// Replacing the file through a new file and a rename cost a new inode and, on ext4, a
// write-back of the new file's data at each rename: most of a connect's time in this store.
//
// Lines:
//   next <index>
//   notify <event name, hex>
//   if <name> <index> <description> <mac> <owner pid> <dhcp> <obtained> <expires> <server>
//      <addresses ip/mask,...> <gateways,...> <dns,...> <wins,...>
//   offer <adapter> <ip> <mask> <gateway> <server> <seconds> <dns,...> <wins,...>
// (a model written before WINS servers were kept has no WINS list: read as none)
// Names and descriptions are hex of their UTF-8; "-" stands for an empty field.
#include "store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "plat/device.h"
#include "plat/sync.h"
#include "plat/time.h"

namespace plat::iphlp::detail {
namespace {

std::filesystem::path runDir() {
  auto dir = plat::DeviceRoot() / "run";
  plat::MakePrivateDir(dir);
  return dir;
}

std::string hex(const std::string& s) {
  if (s.empty()) return "-";
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string unhex(const std::string& s) {
  if (s == "-") return {};
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

std::string field(const std::string& s) { return s.empty() ? "-" : s; }
std::string unfield(const std::string& s) { return s == "-" ? std::string() : s; }

std::string joinList(const std::vector<std::string>& v) {
  if (v.empty()) return "-";
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
  return out;
}

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  if (s == "-" || s.empty()) return out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(item);
  return out;
}

bool processAlive(DWORD pid) {
  if (pid == 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string serialize(const Model& m) {
  std::ostringstream out;
  out << "next " << m.nextIndex << "\n";
  for (const auto& n : m.notify) out << "notify " << hex(n) << "\n";
  for (const auto& i : m.ifaces) {
    std::vector<std::string> addrs;
    for (const auto& [ip, mask] : i.addresses) addrs.push_back(ip + "/" + mask);
    std::string mac(i.mac.begin(), i.mac.end());
    out << "if " << hex(plat::ToUtf8(i.name)) << " " << i.index << " " << hex(plat::ToUtf8(i.description)) << " "
        << hex(mac) << " " << i.owner << " " << (i.dhcp ? 1 : 0) << " " << i.obtained << " " << i.expires << " "
        << field(i.server) << " " << joinList(addrs) << " " << joinList(i.gateways) << " " << joinList(i.dns) << " " << joinList(i.wins)
        << "\n";
  }
  for (const auto& o : m.offers)
    out << "offer " << hex(plat::ToUtf8(o.adapter)) << " " << field(o.lease.ip) << " " << field(o.lease.mask) << " "
        << field(o.lease.gateway) << " " << field(o.lease.server) << " " << o.lease.seconds << " "
        << joinList(o.lease.dns) << " " << joinList(o.lease.wins) << "\n";
  return out.str();
}

// The records of a stored text: up to its first end line (no record line starts with "end")
// when that line counts the bytes before it; the whole text otherwise.
std::string records(const std::string& text) {
  const size_t at = text.rfind("end ", 0) == 0 ? 0 : text.find("\nend ");
  if (at == std::string::npos) return text;
  const size_t bytes = at == 0 ? 0 : at + 1;
  const size_t eol = text.find('\n', bytes);
  if (eol == std::string::npos) return text;
  return text.substr(bytes + 4, eol - bytes - 4) == std::to_string(bytes) ? text.substr(0, bytes) : text;
}

Model parse(const std::string& stored) {
  Model m;
  std::istringstream in(records(stored));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string kind;
    ls >> kind;
    try {
      if (kind == "next") {
        ls >> m.nextIndex;
      } else if (kind == "notify") {
        std::string n;
        ls >> n;
        m.notify.push_back(unhex(n));
      } else if (kind == "if") {
        Iface i;
        std::string name, desc, mac, server, addrs, gws, dns;
        int dhcp = 0;
        ls >> name >> i.index >> desc >> mac >> i.owner >> dhcp >> i.obtained >> i.expires >> server >> addrs >> gws >>
            dns;
        if (!ls) continue;
        i.name = plat::ToUtf16(unhex(name));
        i.description = plat::ToUtf16(unhex(desc));
        std::string macBytes = unhex(mac);
        i.mac.assign(macBytes.begin(), macBytes.end());
        i.dhcp = dhcp != 0;
        i.server = unfield(server);
        for (const auto& a : splitList(addrs)) {
          auto slash = a.find('/');
          i.addresses.emplace_back(a.substr(0, slash), slash == std::string::npos ? "" : a.substr(slash + 1));
        }
        i.gateways = splitList(gws);
        i.dns = splitList(dns);
        std::string wins;  // absent in a model written before WINS servers were kept
        if (ls >> wins) i.wins = splitList(wins);
        m.ifaces.push_back(std::move(i));
      } else if (kind == "offer") {
        Offer o;
        std::string name, ip, mask, gw, server, dns;
        ls >> name >> ip >> mask >> gw >> server >> o.lease.seconds >> dns;
        if (!ls) continue;
        o.adapter = plat::ToUtf16(unhex(name));
        o.lease.ip = unfield(ip);
        o.lease.mask = unfield(mask);
        o.lease.gateway = unfield(gw);
        o.lease.server = unfield(server);
        o.lease.dns = splitList(dns);
        std::string wins;
        if (ls >> wins) o.lease.wins = splitList(wins);
        m.offers.push_back(std::move(o));
      }
    } catch (const std::exception&) {
      // A damaged line is skipped.
    }
  }
  return m;
}

// The device's model sequence: <run>/iphlp.seq, eight bytes mapped shared that every store
// bumps after its write, so that a process can tell the model it parsed last is still the
// stored one without reading the file again. Null when it cannot be mapped (then every read
// parses the file).
std::mutex g_cacheMu;
struct Cache {
  std::string root;
  uint64_t* sequence = nullptr;
  bool valid = false;
  uint64_t seq = 0;
  struct stat file {};
  Model model;  // as stored, owners alive or not
};
Cache& cache() {
  static auto* c = new Cache;
  return *c;
}

// The sequence of the current device (call with g_cacheMu held).
uint64_t* sequenceLocked() {
  Cache& c = cache();
  const std::string& root = plat::DeviceRoot().native();
  if (c.root == root) return c.sequence;
  if (c.sequence) munmap(c.sequence, sizeof(uint64_t));
  c = Cache{};
  c.root = root;
  int fd = open((runDir() / "iphlp.seq").c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) == 0 && (st.st_size >= off_t(sizeof(uint64_t)) || ftruncate(fd, sizeof(uint64_t)) == 0)) {
    void* view = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view != MAP_FAILED) c.sequence = static_cast<uint64_t*>(view);
  }
  close(fd);
  return c.sequence;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void dropGone(Model* m) {
  auto& v = m->ifaces;
  v.erase(std::remove_if(v.begin(), v.end(), [](const Iface& i) { return !processAlive(i.owner); }), v.end());
}

// The model parsed last when nothing was stored since (the sequence and the file as they were);
// call under the store's lock.
bool cached(Model* m) {
  std::lock_guard<std::mutex> g(g_cacheMu);
  Cache& c = cache();
  uint64_t* seq = sequenceLocked();
  if (!seq || !c.valid) return false;
  const uint64_t now = __atomic_load_n(seq, __ATOMIC_ACQUIRE);
  struct stat st {};
  if (now != c.seq || stat((runDir() / "iphlp.state").c_str(), &st) != 0 || !sameFile(st, c.file)) return false;
  *m = c.model;
  return true;
}

// The model as stored, without interfaces whose binder is gone; call under the store's lock.
bool load(Model* m) {
  if (cached(m)) {
    dropGone(m);
    return true;
  }
  const auto path = runDir() / "iphlp.state";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *m = Model{};
    return true;
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  struct stat st {};
  const bool statted = fstat(fd, &st) == 0;
  close(fd);
  *m = parse(text);
  {
    std::lock_guard<std::mutex> g(g_cacheMu);
    Cache& c = cache();
    if (uint64_t* seq = sequenceLocked(); seq && statted) {
      c.seq = __atomic_load_n(seq, __ATOMIC_ACQUIRE);  // no store runs: the lock is held
      c.file = st;
      c.model = *m;
      c.valid = true;
    }
  }
  dropGone(m);
  return true;
}

bool store(const Model& m) {
  auto path = runDir() / "iphlp.state";
  std::string text = serialize(m);
  text += "end " + std::to_string(text.size()) + "\n";
  int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* p = text.data();
  size_t left = text.size();
  off_t at = 0;
  while (left > 0) {
    ssize_t n = pwrite(fd, p, left, at);
    if (n <= 0) {
      close(fd);
      return false;
    }
    p += n;
    at += n;
    left -= static_cast<size_t>(n);
  }
  const bool cut = ftruncate(fd, at) == 0;
  struct stat st {};
  const bool statted = fstat(fd, &st) == 0;
  close(fd);
  std::lock_guard<std::mutex> g(g_cacheMu);
  Cache& c = cache();
  c.valid = false;
  if (uint64_t* seq = sequenceLocked()) {
    c.seq = __atomic_add_fetch(seq, 1, __ATOMIC_ACQ_REL);
    if (cut && statted) {
      c.file = st;
      c.model = m;
      c.valid = true;
    }
  }
  return cut;
}

class FileLock {
 public:
  explicit FileLock(int op) {
    fd_ = open((runDir() / "iphlp.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0 && flock(fd_, op) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool namesEqualImpl(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool SameName(const std::u16string& a, const std::u16string& b) { return namesEqualImpl(a, b); }

Model ReadModel() {
  // Under the lock even when the kept model is still good: a change's notification is sent
  // while its writer holds the lock, before the model is stored, and whoever it wakes must
  // read the stored change.
  Model m;
  FileLock lock(LOCK_SH);
  if (lock.ok()) load(&m);
  return m;
}

bool UpdateModel(const std::function<bool(Model&)>& fn) {
  FileLock lock(LOCK_EX);
  if (!lock.ok()) return false;
  Model m;
  if (!load(&m)) return false;
  const std::string before = serialize(m);
  if (!fn(m)) return true;
  if (serialize(m) == before) return true;  // nothing changed: nothing to write
  return store(m);
}

Iface* FindIface(Model& m, const std::u16string& name) {
  for (auto& i : m.ifaces)
    if (namesEqualImpl(i.name, name)) return &i;
  return nullptr;
}

Iface* FindIfaceByIndex(Model& m, DWORD index) {
  for (auto& i : m.ifaces)
    if (i.index == index) return &i;
  return nullptr;
}

const Offer* FindOffer(const Model& m, const std::u16string& adapter) {
  for (const auto& o : m.offers)
    if (namesEqualImpl(o.adapter, adapter)) return &o;
  return nullptr;
}

void SignalAddressChange(Model& m) {
  std::vector<std::string> alive;
  for (const auto& name : m.notify) {
    std::u16string wide = plat::ToUtf16(name);
    HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, wide.c_str());
    if (h == nullptr) continue;  // its owner closed it: the registration ends
    SetEvent(h);
    CloseHandle(h);
    alive.push_back(name);
  }
  m.notify = std::move(alive);
}

LONG DeviceSeconds() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  int y = st.wYear;
  unsigned mo = st.wMonth, d = st.wDay;
  y -= mo <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long long days = era * 146097LL + static_cast<long long>(doe) - 719468;
  return static_cast<LONG>(days * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond);
}

}  // namespace plat::iphlp::detail
