// ICMP echo on the host's sockets (see plat/icmpapi.h).
//
// Waiting: a handle's socket is non-blocking. After the request is sent the caller reads what
// is there; when nothing matches yet it arms the socket (one-shot) in the process's socket
// watcher (socket_watcher.h), which sets the handle's platform event when the socket becomes
// readable, and waits on that event with the time left on the device clock. So the wait is a
// platform wait (a termination of the thread ends it there, unwinding the call) and a reply
// that is already in the socket when the request returns costs no thread hand-over.
#include "plat/icmpapi.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "plat/device.h"
#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "socket_watcher.h"

namespace plat::iphlp::icmp {
namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kUnreachable = 3;
constexpr uint8_t kSourceQuench = 4;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr uint8_t kParameterProblem = 12;
constexpr size_t kHeader = 8;             // type, code, checksum, identifier, sequence
constexpr size_t kReceiveRoom = 65536 + 128;


// The IP options last set on a handle's socket.
struct SocketOptions {
  bool valid = false;
  int ttl = 0;
  int tos = 0;
  int pmtu = 0;
  std::vector<uint8_t> options;
};

class IcmpHandle : public plat::HandleObject {
 public:
  plat::HandleKind kind() const override { return plat::HandleKind::Other; }
  BOOL close() override {
    closing = true;
    if (event) SetEvent(event);
    std::lock_guard<std::mutex> g(call);  // a call in progress returns first
    if (fd >= 0) {
      plat::iphlp::SocketWatcher::Get().Remove(key, fd);
      ::close(fd);
      fd = -1;
    }
    if (event) {
      CloseHandle(event);
      event = nullptr;
    }
    return TRUE;
  }
  ~IcmpHandle() override {
    if (fd >= 0) close();
  }

  int fd = -1;
  bool raw = false;
  uint16_t id = 0;
  uint16_t seq = 0;
  int systemTtl = 64;
  HANDLE event = nullptr;
  uint64_t key = 0;
  std::atomic<bool> closing{false};
  std::mutex call;  // one echo at a time per handle
  std::vector<uint8_t> rx;
  std::vector<uint8_t> tx;
  SocketOptions applied;
};

uint16_t Checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

ULONG StatusOf(uint8_t type, uint8_t code) {
  switch (type) {
    case kEchoReply:
      return IP_SUCCESS;
    case kTimeExceeded:
      return code == 1 ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case kParameterProblem:
      return IP_PARAM_PROBLEM;
    case kSourceQuench:
      return IP_SOURCE_QUENCH;
    case kUnreachable:
      switch (code) {
        case 0:
          return IP_DEST_NET_UNREACHABLE;
        case 2:
          return IP_DEST_PROT_UNREACHABLE;
        case 3:
          return IP_DEST_PORT_UNREACHABLE;
        case 4:
          return IP_PACKET_TOO_BIG;
        case 5:
          return IP_BAD_ROUTE;
        default:
          return IP_DEST_HOST_UNREACHABLE;
      }
    default:
      return IP_GENERAL_FAILURE;
  }
}

ULONG StatusOfSendError(int error) {
  switch (error) {
    case ENETUNREACH:
      return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH:
    case EINVAL:  // a blackhole or prohibited route
    case EPERM:
      return IP_DEST_HOST_UNREACHABLE;
    case EMSGSIZE:
      return IP_PACKET_TOO_BIG;
    case EACCES:
      return IP_BAD_DESTINATION;
    case ENOBUFS:
    case ENOMEM:
      return IP_NO_RESOURCES;
    default:
      return IP_GENERAL_FAILURE;
  }
}

bool IsLoopback(IPAddr address) { return (ntohl(address) >> 24) == 127; }

// What one echo waits for.
struct Expect {
  IPAddr destination;
  uint16_t id;
  uint16_t seq;
  const uint8_t* payload;
  size_t size;
};

struct Answer {
  IPAddr from = 0;
  ULONG status = IP_SUCCESS;
  uint8_t ttl = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// An echo request inside an error message (its first 8 bytes, from the offending packet)
// that is ours.
bool QuotesOurRequest(const uint8_t* icmp, size_t n, const Expect& e, bool checkId) {
  return n >= kHeader && icmp[0] == kEchoRequest && Be16(icmp + 6) == e.seq && (!checkId || Be16(icmp + 4) == e.id);
}

// A raw socket's packet (IP header first): the answer to our request, or false.
bool MatchRaw(const uint8_t* p, size_t n, const Expect& e, Answer* a) {
  if (n < 20) return false;
  const size_t ihl = static_cast<size_t>(p[0] & 0x0F) * 4;
  if (ihl < 20 || n < ihl + kHeader || p[9] != IPPROTO_ICMP) return false;
  IPAddr src = 0;
  std::memcpy(&src, p + 12, 4);
  const uint8_t* icmp = p + ihl;
  const size_t len = n - ihl;
  const uint8_t type = icmp[0];
  if (type == kEchoReply) {
    if (src != e.destination || Be16(icmp + 4) != e.id || Be16(icmp + 6) != e.seq) return false;
    if (len - kHeader != e.size || (e.size && std::memcmp(icmp + kHeader, e.payload, e.size) != 0)) return false;
    *a = Answer{src, IP_SUCCESS, p[8], icmp + kHeader, len - kHeader};
    return true;
  }
  if (type != kUnreachable && type != kTimeExceeded && type != kParameterProblem && type != kSourceQuench) return false;
  // The offending packet: its IP header and the first 8 bytes of our request.
  const uint8_t* inner = icmp + kHeader;
  const size_t innerLen = len - kHeader;
  if (innerLen < 20) return false;
  const size_t innerIhl = static_cast<size_t>(inner[0] & 0x0F) * 4;
  IPAddr innerDst = 0;
  std::memcpy(&innerDst, inner + 16, 4);
  if (innerIhl < 20 || innerLen < innerIhl + kHeader || inner[9] != IPPROTO_ICMP || innerDst != e.destination)
    return false;
  if (!QuotesOurRequest(inner + innerIhl, innerLen - innerIhl, e, true)) return false;
  *a = Answer{src, StatusOf(type, icmp[1]), p[8], nullptr, 0};
  return true;
}

// Reads what the socket holds; true with *a once our answer is among it.
bool ReadAnswers(IcmpHandle& h, const Expect& e, Answer* a) {
  for (;;) {
    sockaddr_in from{};
    char control[256];
    iovec iov{h.rx.data(), h.rx.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(h.fd, &msg, MSG_DONTWAIT);
    if (n < 0 && !h.raw && errno != EINTR) {
      // A datagram socket queues the errors that routers answered on its error queue.
      msg.msg_controllen = sizeof control;
      msg.msg_namelen = sizeof from;
      n = ::recvmsg(h.fd, &msg, MSG_DONTWAIT | MSG_ERRQUEUE);
      if (n < 0) return false;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err ee{};
        std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
        if (ee.ee_origin != SO_EE_ORIGIN_ICMP) continue;
        // The quoted request is the datagram the error queue gives back.
        if (!QuotesOurRequest(h.rx.data(), static_cast<size_t>(n), e, false)) continue;
        if (from.sin_addr.s_addr != e.destination) continue;
        sockaddr_in offender{};
        std::memcpy(&offender, reinterpret_cast<const uint8_t*>(CMSG_DATA(c)) + sizeof ee, sizeof offender);
        *a = Answer{offender.sin_addr.s_addr, StatusOf(ee.ee_type, ee.ee_code), 0, nullptr, 0};
        return true;
      }
      continue;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    const size_t got = static_cast<size_t>(n);
    if (h.raw) {
      if (MatchRaw(h.rx.data(), got, e, a)) return true;
      continue;
    }
    // A datagram socket gives the ICMP message alone; the kernel matched the identifier.
    const uint8_t* icmp = h.rx.data();
    if (got < kHeader || icmp[0] != kEchoReply || Be16(icmp + 6) != e.seq || from.sin_addr.s_addr != e.destination)
      continue;
    if (got - kHeader != e.size || (e.size && std::memcmp(icmp + kHeader, e.payload, e.size) != 0)) continue;
    uint8_t ttl = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_TTL) {
        int v = 0;
        std::memcpy(&v, CMSG_DATA(c), sizeof v);
        ttl = static_cast<uint8_t>(v);
      }
    *a = Answer{from.sin_addr.s_addr, IP_SUCCESS, ttl, icmp + kHeader, got - kHeader};
    return true;
  }
}

// The IP options of this echo, set on the socket when they differ from the last ones; false
// with the status when the socket refuses them.
bool ApplyOptions(IcmpHandle& h, const IP_OPTION_INFORMATION* o, ULONG* status) {
  SocketOptions want;
  want.ttl = o ? o->Ttl : h.systemTtl;
  want.tos = o ? o->Tos : 0;
  want.pmtu = (o && (o->Flags & IP_FLAG_DF)) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
  if (o && o->OptionsSize && o->OptionsData) want.options.assign(o->OptionsData, o->OptionsData + o->OptionsSize);
  SocketOptions& have = h.applied;
  if (have.valid && have.ttl == want.ttl && have.tos == want.tos && have.pmtu == want.pmtu &&
      have.options == want.options)
    return true;
  have.valid = false;
  if (::setsockopt(h.fd, IPPROTO_IP, IP_TTL, &want.ttl, sizeof want.ttl) != 0 ||
      ::setsockopt(h.fd, IPPROTO_IP, IP_TOS, &want.tos, sizeof want.tos) != 0 ||
      ::setsockopt(h.fd, IPPROTO_IP, IP_MTU_DISCOVER, &want.pmtu, sizeof want.pmtu) != 0) {
    *status = IP_GENERAL_FAILURE;
    return false;
  }
  if (::setsockopt(h.fd, IPPROTO_IP, IP_OPTIONS, want.options.empty() ? nullptr : want.options.data(),
                   static_cast<socklen_t>(want.options.size())) != 0) {
    *status = IP_BAD_OPTION;
    return false;
  }
  have = std::move(want);
  have.valid = true;
  return true;
}

void FailWith(LPVOID replyBuffer, DWORD replySize, IPAddr destination, ULONG status) {
  if (replyBuffer && replySize >= sizeof(ICMP_ECHO_REPLY)) {
    auto* r = static_cast<ICMP_ECHO_REPLY*>(replyBuffer);
    std::memset(r, 0, sizeof *r);
    r->Address = destination;
    r->Status = status;
  }
  SetLastError(status);
}

}  // namespace
}  // namespace plat::iphlp::icmp

using namespace plat::iphlp::icmp;

HANDLE IcmpCreateFile() {
  auto h = std::make_shared<IcmpHandle>();
  h->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (h->fd < 0) {
    h->fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    h->raw = true;
  }
  if (h->fd < 0) {
    const int e = errno;
    SetLastError(e == EACCES || e == EPERM ? ERROR_ACCESS_DENIED : ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  const int on = 1;
  if (h->raw) {
    // Only the answers an echo can get reach the socket.
    icmp_filter filter{};
    filter.data = ~((1u << kEchoReply) | (1u << kUnreachable) | (1u << kSourceQuench) | (1u << kTimeExceeded) |
                    (1u << kParameterProblem));
    ::setsockopt(h->fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  } else {
    ::setsockopt(h->fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    ::setsockopt(h->fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
  }
  socklen_t len = sizeof h->systemTtl;
  if (::getsockopt(h->fd, IPPROTO_IP, IP_TTL, &h->systemTtl, &len) != 0 || h->systemTtl <= 0) h->systemTtl = 64;
  uint16_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random = static_cast<uint16_t>(::getpid());
  h->id = random ? random : 1;
  h->rx.resize(kReceiveRoom);
  h->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  h->key = plat::iphlp::SocketWatcher::NextKey();
  if (!h->event || !plat::iphlp::SocketWatcher::Get().Add(h->key, h->fd, h->event)) {
    h->close();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE value = plat::InsertHandle(h);
  if (!value) {
    h->close();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  return value;
}

BOOL IcmpCloseHandle(HANDLE IcmpHandle_) {
  if (!plat::LookupHandleAs<IcmpHandle>(IcmpHandle_)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(IcmpHandle_);
}

DWORD IcmpSendEcho(HANDLE IcmpHandle_, IPAddr DestinationAddress, LPVOID RequestData, WORD RequestSize,
                   PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer, DWORD ReplySize, DWORD Timeout) {
  auto h = plat::LookupHandleAs<IcmpHandle>(IcmpHandle_);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!ReplyBuffer || (RequestSize && !RequestData) || RequestSize > ICMP_MAX_REQUEST_SIZE ||
      (RequestOptions && RequestOptions->Ttl == 0)) {
    FailWith(ReplyBuffer, ReplySize, DestinationAddress, IP_GENERAL_FAILURE);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (ReplySize < sizeof(ICMP_ECHO_REPLY) + RequestSize) {
    FailWith(ReplyBuffer, ReplySize, DestinationAddress, IP_BUF_TOO_SMALL);
    return 0;
  }
  if (RequestOptions && RequestOptions->OptionsSize > MAX_OPT_SIZE) {
    FailWith(ReplyBuffer, ReplySize, DestinationAddress, IP_OPTION_TOO_BIG);
    return 0;
  }
  // Nothing leaves for a network that is not the device's own unless the device allows it.
  if (!IsLoopback(DestinationAddress) && plat::GetDeviceSettingDword("IcmpOutside", 0) != 1) {
    FailWith(ReplyBuffer, ReplySize, DestinationAddress, IP_DEST_HOST_UNREACHABLE);
    return 0;
  }

  std::lock_guard<std::mutex> g(h->call);
  if (h->closing || h->fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  ULONG status = IP_SUCCESS;
  if (!ApplyOptions(*h, RequestOptions, &status)) {
    FailWith(ReplyBuffer, ReplySize, DestinationAddress, status);
    return 0;
  }
  const Expect expect{DestinationAddress, h->id, ++h->seq, static_cast<const uint8_t*>(RequestData), RequestSize};
  std::vector<uint8_t>& packet = h->tx;
  packet.assign(kHeader + RequestSize, 0);
  packet[0] = kEchoRequest;
  packet[4] = static_cast<uint8_t>(expect.id >> 8);
  packet[5] = static_cast<uint8_t>(expect.id);
  packet[6] = static_cast<uint8_t>(expect.seq >> 8);
  packet[7] = static_cast<uint8_t>(expect.seq);
  if (RequestSize) std::memcpy(packet.data() + kHeader, RequestData, RequestSize);
  const uint16_t sum = Checksum(packet.data(), packet.size());
  packet[2] = static_cast<uint8_t>(sum >> 8);
  packet[3] = static_cast<uint8_t>(sum);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = DestinationAddress;
  const DWORD started = GetTickCount();
  const auto deadline = plat::clock::Deadline::In(Timeout);
  ssize_t sent;
  do {
    sent = ::sendto(h->fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    FailWith(ReplyBuffer, ReplySize, DestinationAddress, StatusOfSendError(errno));
    return 0;
  }

  Answer answer;
  for (;;) {
    if (ReadAnswers(*h, expect, &answer)) break;
    if (h->closing) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    const DWORD left = deadline.remainingMs();
    if (left == 0) {
      FailWith(ReplyBuffer, ReplySize, DestinationAddress, IP_REQ_TIMED_OUT);
      return 0;
    }
    ResetEvent(h->event);
    plat::iphlp::SocketWatcher::Get().Arm(h->key, h->fd);
    if (ReadAnswers(*h, expect, &answer)) break;
    // The platform wait: the device clock's time-out, and a termination of this thread.
    WaitForSingleObject(h->event, left);
  }

  auto* reply = static_cast<ICMP_ECHO_REPLY*>(ReplyBuffer);
  std::memset(reply, 0, sizeof *reply);
  reply->Address = answer.from;
  reply->Status = answer.status;
  reply->RoundTripTime = GetTickCount() - started;
  reply->Options.Ttl = answer.ttl;
  auto* data = static_cast<uint8_t*>(ReplyBuffer) + sizeof(ICMP_ECHO_REPLY);
  const size_t room = ReplySize - sizeof(ICMP_ECHO_REPLY);
  const size_t copied = std::min(answer.size, room);
  if (copied) std::memcpy(data, answer.data, copied);
  reply->DataSize = static_cast<USHORT>(copied);
  reply->Data = data;
  SetLastError(answer.status == IP_SUCCESS ? ERROR_SUCCESS : answer.status);
  return 1;
}
