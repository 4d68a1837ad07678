// The device's host-name lookup (see plat/hostlookup.h): a small DNS client of its own over
// the host's UDP sockets, asking only the servers of the device's IP model.
//
// One connected, non-blocking UDP socket per server asked: a connected socket takes answers
// from that server alone, and a server port that is closed fails the read at once. Waiting
// is the ICMP echo's: the socket is armed in the process's socket watcher, which sets a
// platform event; the lookup waits on that event and the caller's cancel event with the time
// left on the device clock.
#include "plat/hostlookup.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/iphlp.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "socket_watcher.h"

namespace plat::iphlp {
namespace {

constexpr uint16_t kDnsPort = 53;
constexpr size_t kHeader = 12;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeCname = 5;
constexpr uint16_t kClassIn = 1;
constexpr size_t kMaxName = 253;
constexpr size_t kMaxLabel = 63;
constexpr size_t kAnswerRoom = 1500;
constexpr int kMaxCompressionJumps = 16;

bool IsLoopback(IPAddr address) { return (ntohl(address) >> 24) == 127; }

bool EqualsNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// The query for the name's A record; false when the text is no host name (an empty label, a
// label over 63 characters, a name over 253).
bool BuildQuery(const std::string& name, uint16_t id, std::vector<uint8_t>* out) {
  std::string n = name;
  if (!n.empty() && n.back() == '.') n.pop_back();
  if (n.empty() || n.size() > kMaxName) return false;
  std::vector<uint8_t>& q = *out;
  q.assign(kHeader, 0);
  q[0] = uint8_t(id >> 8);
  q[1] = uint8_t(id);
  q[2] = 0x01;  // recursion desired
  q[5] = 1;     // one question
  size_t start = 0;
  while (start <= n.size()) {
    size_t dot = n.find('.', start);
    if (dot == std::string::npos) dot = n.size();
    const size_t length = dot - start;
    if (length == 0 || length > kMaxLabel) return false;
    q.push_back(uint8_t(length));
    q.insert(q.end(), n.begin() + long(start), n.begin() + long(dot));
    start = dot + 1;
  }
  q.push_back(0);
  q.insert(q.end(), {0, uint8_t(kTypeA), 0, uint8_t(kClassIn)});
  return true;
}

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Skips a name at *at (labels, ended by a zero or a compression pointer); false when it runs
// past the message.
bool SkipName(const uint8_t* m, size_t n, size_t* at) {
  size_t p = *at;
  for (int labels = 0; labels < 128; ++labels) {
    if (p >= n) return false;
    const uint8_t b = m[p];
    if (b == 0) {
      *at = p + 1;
      return true;
    }
    if ((b & 0xC0) == 0xC0) {
      if (p + 2 > n) return false;
      *at = p + 2;
      return true;
    }
    if (b & 0xC0) return false;
    p += 1 + b;
  }
  return false;
}

// Reads a name at `at` into lower-case dotted text, following compression pointers; false
// for a broken name.
bool ReadName(const uint8_t* m, size_t n, size_t at, std::string* out) {
  out->clear();
  int jumps = 0;
  for (;;) {
    if (at >= n) return false;
    const uint8_t b = m[at];
    if (b == 0) return true;
    if ((b & 0xC0) == 0xC0) {
      if (at + 2 > n || ++jumps > kMaxCompressionJumps) return false;
      at = size_t(Be16(m + at) & 0x3FFF);
      continue;
    }
    if ((b & 0xC0) || at + 1 + b > n || out->size() + b + 1 > kMaxName + 1) return false;
    if (!out->empty()) out->push_back('.');
    for (size_t i = 0; i < b; ++i) {
      char c = char(m[at + 1 + i]);
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      out->push_back(c);
    }
    at += 1 + b;
  }
}

std::string Lower(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// What one server's answer says.
enum class Verdict { NotOurs, Found, NoSuchName, Failed };

// The answer to our query (id, the question echoed): the first A record of the name or of the
// names its CNAME records lead to.
Verdict ReadAnswer(const uint8_t* m, size_t n, uint16_t id, const std::string& name, IPAddr* address) {
  if (n < kHeader || Be16(m) != id || !(m[2] & 0x80)) return Verdict::NotOurs;
  const uint8_t rcode = m[3] & 0x0F;
  if (rcode == 3) return Verdict::NoSuchName;
  if (rcode != 0 || (m[2] & 0x02)) return Verdict::Failed;  // a server failure, or cut short
  const uint16_t questions = Be16(m + 4), answers = Be16(m + 6);
  size_t at = kHeader;
  for (uint16_t i = 0; i < questions; ++i) {
    if (!SkipName(m, n, &at) || at + 4 > n) return Verdict::Failed;
    at += 4;
  }
  std::string wanted = Lower(name);
  struct Record {
    std::string owner;
    uint16_t type;
    size_t data;
    uint16_t length;
  };
  std::vector<Record> records;
  for (uint16_t i = 0; i < answers; ++i) {
    Record r{};
    if (!ReadName(m, n, at, &r.owner) || !SkipName(m, n, &at) || at + 10 > n) return Verdict::Failed;
    r.type = Be16(m + at);
    const uint16_t cls = Be16(m + at + 2);
    r.length = Be16(m + at + 8);
    r.data = at + 10;
    if (r.data + r.length > n) return Verdict::Failed;
    at = r.data + r.length;
    if (cls == kClassIn) records.push_back(std::move(r));
  }
  // Follow the chain of aliases a few steps at most.
  for (int step = 0; step < 8; ++step) {
    for (const Record& r : records)
      if (r.owner == wanted && r.type == kTypeA && r.length == 4) {
        std::memcpy(address, m + r.data, 4);
        return Verdict::Found;
      }
    const Record* alias = nullptr;
    for (const Record& r : records)
      if (r.owner == wanted && r.type == kTypeCname) alias = &r;
    if (!alias || !ReadName(m, n, alias->data, &wanted)) break;
  }
  return Verdict::NoSuchName;  // the name exists without an address of this kind
}

// A socket of the lookup, closed (and out of the watcher) when it goes, also when a
// termination of the thread unwinds the lookup.
struct QuerySocket {
  int fd = -1;
  HANDLE event = nullptr;
  uint64_t key = 0;
  bool watched = false;
  ~QuerySocket() {
    if (watched) SocketWatcher::Get().Remove(key, fd);
    if (fd >= 0) ::close(fd);
    if (event) CloseHandle(event);
  }
  bool Open(IPAddr server) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDnsPort);
    to.sin_addr.s_addr = server;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return false;
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    key = SocketWatcher::NextKey();
    watched = event && SocketWatcher::Get().Add(key, fd, event);
    return watched;
  }
};

// The device's DNS servers that may be asked, in the model's order.
std::vector<IPAddr> Servers() {
  std::vector<IPAddr> out;
  ULONG size = 0;
  if (GetNetworkParams(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return out;
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]());
  if (!block) return out;
  auto* fixed = reinterpret_cast<PFIXED_INFO>(block.get());
  if (GetNetworkParams(fixed, &size) != NO_ERROR) return out;
  const bool outside = plat::GetDeviceSettingDword("DnsOutside", 0) == 1;
  for (const IP_ADDR_STRING* s = &fixed->DnsServerList; s; s = s->Next) {
    in_addr a{};
    if (!s->IpAddress.String[0] || ::inet_pton(AF_INET, s->IpAddress.String, &a) != 1 || a.s_addr == 0) continue;
    if (!outside && !IsLoopback(a.s_addr)) continue;
    out.push_back(a.s_addr);
  }
  return out;
}

bool Cancelled(HANDLE cancel) { return cancel && WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0; }

}  // namespace

DWORD LookupHostAddress(const char* name, HANDLE cancel, DWORD timeoutMs, IPAddr* address) {
  if (!name || !address) return ERROR_INVALID_PARAMETER;
  const std::string text = name;
  in_addr dotted{};
  if (::inet_aton(text.c_str(), &dotted) != 0) {
    *address = dotted.s_addr;
    return ERROR_SUCCESS;
  }
  if (EqualsNoCase(text, "localhost") || EqualsNoCase(text, "localhost.")) {
    *address = htonl(INADDR_LOOPBACK);
    return ERROR_SUCCESS;
  }
  uint16_t id = 0;
  if (::getrandom(&id, sizeof id, GRND_NONBLOCK) != sizeof id) id = uint16_t(::getpid() ^ plat::clock::NowMs());
  std::vector<uint8_t> query;
  if (!BuildQuery(text, id, &query)) return WSAHOST_NOT_FOUND;
  if (Cancelled(cancel)) return ERROR_CANCELLED;

  const std::vector<IPAddr> servers = Servers();
  const auto deadline = plat::clock::Deadline::In(timeoutMs);
  std::vector<uint8_t> answer(kAnswerRoom);
  for (size_t i = 0; i < servers.size(); ++i) {
    // Each server waits its share of the time left.
    const DWORD left = deadline.remainingMs();
    if (left == 0) break;
    const DWORD share = left == INFINITE ? INFINITE : std::max<DWORD>(1, left / DWORD(servers.size() - i));
    const auto until = plat::clock::Deadline::In(share);
    QuerySocket s;
    if (!s.Open(servers[i])) continue;
    ssize_t sent;
    do {
      sent = ::send(s.fd, query.data(), query.size(), 0);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) continue;
    for (bool next = false; !next;) {
      const ssize_t got = ::recv(s.fd, answer.data(), answer.size(), MSG_DONTWAIT);
      if (got >= 0) {
        switch (ReadAnswer(answer.data(), size_t(got), id, text, address)) {
          case Verdict::Found:
            return ERROR_SUCCESS;
          case Verdict::NoSuchName:
            return WSAHOST_NOT_FOUND;
          case Verdict::Failed:
            next = true;
            break;
          case Verdict::NotOurs:
            break;
        }
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) break;  // refused: the next server
      const DWORD wait = until.remainingMs();
      if (wait == 0) break;
      SocketWatcher::Get().Arm(s.key, s.fd);
      // The platform wait: the device clock's bound, the caller's cancel, and a termination.
      const HANDLE both[2] = {s.event, cancel};
      const DWORD r = WaitForMultipleObjects(cancel ? 2 : 1, both, FALSE, wait);
      if (r == WAIT_OBJECT_0 + 1) return ERROR_CANCELLED;
      if (r != WAIT_OBJECT_0 && r != WAIT_TIMEOUT) break;
    }
    if (Cancelled(cancel)) return ERROR_CANCELLED;
  }
  return WSATRY_AGAIN;
}

}  // namespace plat::iphlp
