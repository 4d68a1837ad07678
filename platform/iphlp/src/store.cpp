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
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string_view>

#include "plat/device.h"
#include "plat/sync.h"
#include "plat/time.h"

namespace plat::iphlp::detail {
namespace {

std::string unhex(const std::string& s) {
  if (s == "-") return {};
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

std::string field(const std::string& s) { return s.empty() ? "-" : s; }
std::string unfield(const std::string& s) { return s == "-" ? std::string() : s; }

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

// Appends to one string (a stream's locale and formatting cost more than the text).
class Line {
 public:
  explicit Line(std::string& out) : out_(out) {}
  Line& word(const std::string& w) { return sep().append(w); }
  Line& hexWord(const std::string& w) {
    sep();
    if (w.empty()) {
      out_.push_back('-');
      return *this;
    }
    static const char* digits = "0123456789abcdef";
    for (unsigned char c : w) {
      out_.push_back(digits[c >> 4]);
      out_.push_back(digits[c & 15]);
    }
    return *this;
  }
  template <typename N>
  Line& number(N n) {
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, n);
    return sep().append(std::string_view(text, size_t(r.ptr - text)));
  }
  Line& list(const std::vector<std::string>& v) {
    sep();
    if (v.empty()) out_.push_back('-');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out_.push_back(',');
      out_ += v[i];
    }
    return *this;
  }
  void end() { out_.push_back('\n'); }

 private:
  Line& sep() {
    if (!first_) out_.push_back(' ');
    first_ = false;
    return *this;
  }
  Line& append(std::string_view w) {
    out_.append(w);
    return *this;
  }
  std::string& out_;
  bool first_ = true;
};

std::string serialize(const Model& m) {
  std::string out;
  out.reserve(256 + 256 * (m.ifaces.size() + m.offers.size()) + 64 * m.notify.size());
  Line(out).word("next").number(m.nextIndex).end();
  for (const auto& n : m.notify) Line(out).word("notify").hexWord(n).end();
  for (const auto& i : m.ifaces) {
    std::vector<std::string> addrs;
    for (const auto& [ip, mask] : i.addresses) addrs.push_back(ip + "/" + mask);
    Line(out)
        .word("if")
        .hexWord(plat::ToUtf8(i.name))
        .number(i.index)
        .hexWord(plat::ToUtf8(i.description))
        .hexWord(std::string(i.mac.begin(), i.mac.end()))
        .number(i.owner)
        .number(i.dhcp ? 1 : 0)
        .number(i.obtained)
        .number(i.expires)
        .word(field(i.server))
        .list(addrs)
        .list(i.gateways)
        .list(i.dns)
        .list(i.wins)
        .end();
  }
  for (const auto& o : m.offers)
    Line(out)
        .word("offer")
        .hexWord(plat::ToUtf8(o.adapter))
        .word(field(o.lease.ip))
        .word(field(o.lease.mask))
        .word(field(o.lease.gateway))
        .word(field(o.lease.server))
        .number(o.lease.seconds)
        .list(o.lease.dns)
        .list(o.lease.wins)
        .end();
  return out;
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

bool sameFields(const Iface& a, const Iface& b) {
  return a.name == b.name && a.description == b.description && a.index == b.index && a.mac == b.mac &&
         a.owner == b.owner && a.dhcp == b.dhcp && a.addresses == b.addresses && a.gateways == b.gateways &&
         a.dns == b.dns && a.wins == b.wins && a.server == b.server && a.obtained == b.obtained &&
         a.expires == b.expires;
}

bool sameFields(const Offer& a, const Offer& b) {
  return a.adapter == b.adapter && a.lease.ip == b.lease.ip && a.lease.mask == b.lease.mask &&
         a.lease.gateway == b.lease.gateway && a.lease.dns == b.lease.dns && a.lease.wins == b.lease.wins &&
         a.lease.server == b.lease.server && a.lease.seconds == b.lease.seconds;
}

template <typename T>
bool sameList(const std::vector<T>& a, const std::vector<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const T& x, const T& y) { return sameFields(x, y); });
}

bool sameModel(const Model& a, const Model& b) {
  return a.nextIndex == b.nextIndex && a.notify == b.notify && sameList(a.ifaces, b.ifaces) &&
         sameList(a.offers, b.offers);
}

// This process's hold on the device's store, opened once per device root:
// - iphlp.lock, whose flock orders the device's processes (a flock belongs to the open file, so
//   the process's threads take turns by g_storeMu before they take it);
// - iphlp.state, read and written in place;
// - iphlp.seq, the device's model sequence: eight bytes mapped shared that every store bumps
//   before it writes, so a process can tell the model it parsed last is still the stored one
//   without touching the files (a writer killed half-way has bumped it: the next read parses
//   what it left). Null when it cannot be mapped (then every read parses the file).
std::mutex g_storeMu;
struct Store {
  uint64_t generation = 0;  // the device root's generation the files belong to
  bool opened = false;
  int lockFd = -1;
  int stateFd = -1;
  uint64_t* sequence = nullptr;
  DWORD self = 0;  // this process (alive without asking)
  // The model parsed or stored last, as stored (owners alive or not), while `valid`.
  bool valid = false;
  uint64_t seq = 0;
  Model model;
  off_t length = 0;  // the state file's bytes as last read or written
};
void closeFiles(Store& s) {
  if (s.lockFd >= 0) close(s.lockFd);
  if (s.stateFd >= 0) close(s.stateFd);
  if (s.sequence) munmap(s.sequence, sizeof(uint64_t));
  s.lockFd = s.stateFd = -1;
  s.sequence = nullptr;
  s.valid = false;
  s.opened = false;
}

Store& shared() {
  static Store* s = [] {
    auto* p = new Store;
    // A child of fork() shares its parent's open lock file, and with it the parent's flock:
    // it opens its own files. g_storeMu is held across fork so no call is half-way.
    pthread_atfork([] { g_storeMu.lock(); }, [] { g_storeMu.unlock(); },
                   [] {
                     closeFiles(shared());
                     g_storeMu.unlock();
                   });
    return p;
  }();
  return *s;
}

// The current device's files (call with g_storeMu held); false when the store cannot be opened.
bool openFiles(Store& s) {
  const uint64_t generation = plat::DeviceRootGeneration();
  if (s.opened && s.generation == generation && generation != 0) return s.lockFd >= 0 && s.stateFd >= 0;
  closeFiles(s);
  s.generation = generation;
  s.opened = true;
  s.self = static_cast<DWORD>(getpid());
  auto run = plat::DeviceRoot() / "run";
  plat::MakePrivateDir(run);
  s.lockFd = open((run / "iphlp.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  s.stateFd = open((run / "iphlp.state").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  int fd = open((run / "iphlp.seq").c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && (st.st_size >= off_t(sizeof(uint64_t)) || ftruncate(fd, sizeof(uint64_t)) == 0)) {
      void* view = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (view != MAP_FAILED) s.sequence = static_cast<uint64_t*>(view);
    }
    close(fd);
  }
  return s.lockFd >= 0 && s.stateFd >= 0;
}

// The kept model is the stored one: nothing was stored since it was parsed or written.
bool current(const Store& s) {
  return s.valid && s.sequence && __atomic_load_n(s.sequence, __ATOMIC_ACQUIRE) == s.seq;
}

// Leaves out interfaces whose binder is gone (each other binder asked once).
void dropGone(Model* m, DWORD self) {
  std::vector<std::pair<DWORD, bool>> seen{{self, true}};
  auto alive = [&](DWORD pid) {
    for (const auto& [p, a] : seen)
      if (p == pid) return a;
    const bool a = processAlive(pid);
    seen.emplace_back(pid, a);
    return a;
  };
  auto& v = m->ifaces;
  v.erase(std::remove_if(v.begin(), v.end(), [&](const Iface& i) { return !alive(i.owner); }), v.end());
}

// Parses the stored model into the kept one; call under the store's flock.
void parseStored(Store& s) {
  s.valid = false;
  std::string text;
  char buffer[4096];
  off_t at = 0;
  for (ssize_t n; (n = pread(s.stateFd, buffer, sizeof buffer, at)) > 0; at += n) text.append(buffer, size_t(n));
  s.model = parse(text);
  s.length = at;
  if (s.sequence) {
    s.seq = __atomic_load_n(s.sequence, __ATOMIC_ACQUIRE);  // no store runs: the flock is held
    s.valid = true;
  }
}

// Writes the model in place (one write, then a cut when it got shorter); call under the
// exclusive flock.
bool storeModel(Store& s, const Model& m) {
  std::string text = serialize(m);
  text += "end " + std::to_string(text.size()) + "\n";
  s.valid = false;
  uint64_t seq = 0;
  if (s.sequence) seq = __atomic_add_fetch(s.sequence, 1, __ATOMIC_ACQ_REL);
  const char* p = text.data();
  size_t left = text.size();
  off_t at = 0;
  while (left > 0) {
    ssize_t n = pwrite(s.stateFd, p, left, at);
    if (n <= 0) {
      s.length = std::max(s.length, at);
      return false;
    }
    p += n;
    at += n;
    left -= static_cast<size_t>(n);
  }
  if (at < s.length && ftruncate(s.stateFd, at) != 0) return false;
  s.length = at;
  if (s.sequence) {
    s.seq = seq;
    s.model = m;
    s.valid = true;
  }
  return true;
}

class FileLock {
 public:
  FileLock(int fd, int op) : fd_(fd) {
    if (flock(fd_, op) != 0) fd_ = -1;
  }
  ~FileLock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The events of the address-change registrations a change signals, set once the change is
// stored (so whoever they wake reads it).
thread_local std::vector<HANDLE> t_toSignal;

void setSignalled() {
  std::vector<HANDLE> events = std::move(t_toSignal);
  t_toSignal.clear();
  for (HANDLE h : events) {
    SetEvent(h);
    CloseHandle(h);
  }
}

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
  std::lock_guard<std::mutex> g(g_storeMu);
  Store& s = shared();
  if (!openFiles(s)) return {};
  if (!current(s)) {
    FileLock lock(s.lockFd, LOCK_SH);
    if (!lock.ok()) return {};
    parseStored(s);
    if (!s.valid) {  // no sequence: nothing is kept
      Model m = std::move(s.model);
      dropGone(&m, s.self);
      return m;
    }
  }
  Model m = s.model;
  dropGone(&m, s.self);
  return m;
}

bool UpdateModel(const std::function<bool(Model&)>& fn) {
  bool ok = true;
  {
    std::lock_guard<std::mutex> g(g_storeMu);
    Store& s = shared();
    if (!openFiles(s)) return false;
    FileLock lock(s.lockFd, LOCK_EX);
    if (!lock.ok()) return false;
    if (!current(s)) parseStored(s);
    Model m = s.model;
    dropGone(&m, s.self);
    const Model before = m;
    t_toSignal.clear();
    if (fn(m) && !sameModel(m, before)) ok = storeModel(s, m);  // nothing changed: nothing to write
  }
  setSignalled();
  return ok;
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
    t_toSignal.push_back(h);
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
