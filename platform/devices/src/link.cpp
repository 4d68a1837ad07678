// A process's connections to a host.
#include "link.h"

#include <errno.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "plat/device.h"
#include "plat/errors.h"

namespace plat::devices {
namespace {

uint64_t newToken() {
  uint64_t t = 0;
  while (t == 0) {
    if (::getrandom(&t, sizeof t, 0) != sizeof t) {
      t = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ (uint64_t(::getpid()) << 32);
    }
  }
  return t;
}

// This process's id, kept up to date across fork without asking the kernel on every call.
std::atomic<pid_t> g_pid{0};
void forgetPid() { g_pid.store(0, std::memory_order_relaxed); }
pid_t currentPid() {
  pid_t p = g_pid.load(std::memory_order_relaxed);
  if (p == 0) {
    static const bool registered = (::pthread_atfork(nullptr, nullptr, &forgetPid), true);
    (void)registered;
    p = ::getpid();
    g_pid.store(p, std::memory_order_relaxed);
  }
  return p;
}

enum class AnswerRead { Ok, Lost, Malformed };

// Reads one answer: its header into *resp and its output into `out` (at most outCapacity
// bytes; outCapacity 0: no output buffer, and an output the host chose goes to *answer), with
// as few reads as the socket allows. Nothing follows an answer on its connection, so a read
// never takes bytes of anything else. Lost: the connection ended before the header was
// whole (*gotAny tells whether any byte had come); Malformed: a bad header, or the
// connection ended within the output.
AnswerRead readAnswer(int fd, wire::Response* resp, void* out, size_t outCapacity, std::string* answer,
                      bool* gotAny) {
  uint8_t header[wire::kResponseHeaderSize];
  size_t got = 0;
  size_t want = wire::kResponseHeaderSize + outCapacity;
  bool decoded = false;
  *gotAny = false;
  while (!decoded || got < want) {
    iovec iov[2];
    int n = 0;
    if (got < wire::kResponseHeaderSize) {
      iov[n++] = {header + got, wire::kResponseHeaderSize - got};
      if (want > wire::kResponseHeaderSize) iov[n++] = {out, want - wire::kResponseHeaderSize};
    } else {
      iov[n++] = {static_cast<uint8_t*>(out) + (got - wire::kResponseHeaderSize), want - got};
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size_t(n);
    ssize_t r = ::recvmsg(fd, &msg, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return decoded ? AnswerRead::Malformed : AnswerRead::Lost;
    *gotAny = true;
    got += size_t(r);
    if (!decoded && got >= wire::kResponseHeaderSize) {
      if (!wire::DecodeResponse(header, resp)) return AnswerRead::Malformed;
      decoded = true;
      const size_t outLen = (resp->flags & wire::kOutPresent) ? resp->outLen : 0;
      if (outCapacity == 0 && outLen > 0) {
        // No buffer of the caller's: the host chose the output's length.
        if (!answer) return AnswerRead::Malformed;
        answer->resize(outLen);
        return wire::ReadFull(fd, answer->data(), outLen) ? AnswerRead::Ok : AnswerRead::Malformed;
      }
      if (outLen > outCapacity) return AnswerRead::Malformed;
      want = wire::kResponseHeaderSize + outLen;
      if (got > want) return AnswerRead::Malformed;
    }
  }
  return AnswerRead::Ok;
}

// Connects and joins the session `token`. Returns the fd, or -1 with *error set.
int connectAndHello(HostRole role, uint64_t token, DWORD* error) {
  int fd = wire::ConnectUnix(HostSocketPath(role));
  if (fd < 0) {
    // A process whose device root was refused (another user's) may not use the device.
    *error = DeviceRootProblem().empty() ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    return -1;
  }
  wire::Request hello;
  hello.op = uint32_t(wire::Op::Hello);
  hello.token = token;
  uint8_t header[wire::kRequestHeaderSize];
  wire::EncodeRequest(hello, header);
  iovec iov{header, sizeof header};
  uint8_t answer[wire::kResponseHeaderSize];
  wire::Response resp;
  // A host that cannot take the connection answers and closes it perhaps before the hello is
  // out: its answer is read all the same.
  const bool sent = wire::SendAll(fd, &iov, 1);
  const bool closedOn = !sent && (errno == EPIPE || errno == ECONNRESET);
  if ((!sent && !closedOn) || !wire::ReadFull(fd, answer, sizeof answer) || !wire::DecodeResponse(answer, &resp)) {
    // A host that refuses a peer closes at once without answering anything readable.
    ::close(fd);
    *error = ERROR_ACCESS_DENIED;
    return -1;
  }
  if (!resp.result) {
    ::close(fd);
    *error = resp.lastError ? resp.lastError : ERROR_ACCESS_DENIED;
    return -1;
  }
  return fd;
}

}  // namespace

void HostLink::resetLocked() {
  for (int fd : idle_) ::close(fd);
  idle_.clear();
  ++generation_;
  token_ = 0;
}

DWORD HostLink::acquire(Conn* conn, bool fresh) {
  uint64_t token;
  {
    std::lock_guard<std::mutex> g(lock_);
    const pid_t self = currentPid();
    if (pid_ != self) {
      // A forked child: the parent's connections belong to the parent's session.
      for (int fd : idle_) ::close(fd);
      idle_.clear();
      pid_ = self;
      ++generation_;
      token_ = 0;
    }
    conn->reused = false;
    if (!idle_.empty() && !fresh) {
      // An idle connection whose host has gone shows it on the call itself, which then
      // tells the caller so (or, for a call that may go anywhere, tries a new connection).
      conn->fd = idle_.back();
      idle_.pop_back();
      conn->generation = generation_;
      conn->reused = true;
      return ERROR_SUCCESS;
    }
    if (token_ == 0) token_ = newToken();
    token = token_;
    conn->generation = generation_;
  }
  DWORD error = ERROR_SUCCESS;
  int fd = connectAndHello(role_, token, &error);
  if (fd < 0) {
    std::lock_guard<std::mutex> g(lock_);
    // No host to connect to: the session is gone with it; start a new one with the next
    // connection. A host that refused this connection (not this process's user, too many
    // connections) keeps the session and its opens.
    if (conn->generation == generation_ && error == ERROR_FILE_NOT_FOUND) resetLocked();
    return error;
  }
  conn->fd = fd;
  return ERROR_SUCCESS;
}

void HostLink::release(const Conn& conn) {
  std::lock_guard<std::mutex> g(lock_);
  if (conn.generation == generation_ && pid_ == currentPid()) {
    idle_.push_back(conn.fd);
  } else {
    ::close(conn.fd);
  }
}

void HostLink::discard(const Conn& conn) {
  ::close(conn.fd);
  std::lock_guard<std::mutex> g(lock_);
  if (conn.generation == generation_) resetLocked();
}

int HostLink::OpenDedicated(DWORD* error) {
  Conn conn;
  *error = acquire(&conn, true);
  if (*error != ERROR_SUCCESS) return -1;
  return conn.fd;
}

DWORD PrepareRequest(wire::Request& req, const CallBuffers& b) {
  if ((b.inPresent && b.inLen > wire::kMaxBuffer) || (b.outPresent && b.outLen > wire::kMaxBuffer))
    return ERROR_INVALID_PARAMETER;
  req.flags &= wire::kReturnedPresent;
  req.inLen = b.inPresent ? b.inLen : 0;
  req.outLen = b.outPresent ? b.outLen : 0;
  if (b.inPresent) req.flags |= wire::kInPresent;
  if (b.outPresent) req.flags |= wire::kOutPresent;
  return ERROR_SUCCESS;
}

namespace {
std::mutex g_localLock;
struct LocalEntry {
  std::shared_ptr<LocalCalls> calls;
  pid_t pid = 0;
};
LocalEntry g_local[2];
}  // namespace

void SetLocalCalls(HostRole role, std::shared_ptr<LocalCalls> calls) {
  std::lock_guard<std::mutex> g(g_localLock);
  LocalEntry& e = g_local[role == HostRole::Devices ? 0 : 1];
  e.calls = std::move(calls);
  e.pid = currentPid();
}

std::shared_ptr<LocalCalls> LocalCallsFor(HostRole role) {
  std::lock_guard<std::mutex> g(g_localLock);
  const LocalEntry& e = g_local[role == HostRole::Devices ? 0 : 1];
  if (!e.calls || e.pid != currentPid()) return nullptr;
  return e.calls;
}

DWORD HostLink::Call(wire::Request& req, const CallBuffers& b, wire::Response* resp, uint64_t expectGeneration,
                     uint64_t* generation) {
  if (DWORD e = PrepareRequest(req, b); e != ERROR_SUCCESS) return e;
  uint8_t header[wire::kRequestHeaderSize];
  wire::EncodeRequest(req, header);

  for (bool fresh = false;; fresh = true) {
    Conn conn;
    DWORD error = acquire(&conn, fresh);
    if (error != ERROR_SUCCESS)
      return (expectGeneration != 0 && error == ERROR_FILE_NOT_FOUND) ? ERROR_DEV_NOT_EXIST : error;
    if (expectGeneration != 0 && conn.generation != expectGeneration) {
      release(conn);
      return ERROR_DEV_NOT_EXIST;
    }
    iovec iov[3];
    int n = 0;
    iov[n++] = {header, sizeof header};
    if (b.inPresent && b.inLen) iov[n++] = {const_cast<void*>(b.in), b.inLen};
    if (b.outPresent && b.outLen) iov[n++] = {b.out, b.outLen};
    bool gotAny = false;
    AnswerRead result = AnswerRead::Lost;
    if (wire::SendAll(conn.fd, iov, n))
      result = readAnswer(conn.fd, resp, b.outPresent ? b.out : nullptr, b.outPresent ? b.outLen : 0, b.answer,
                          &gotAny);
    if (result == AnswerRead::Ok) {
      if (generation) *generation = conn.generation;
      release(conn);
      return ERROR_SUCCESS;
    }
    discard(conn);
    if (result == AnswerRead::Malformed) return ERROR_INVALID_DATA;
    // A connection that had waited idle and ends before any of the answer found its host
    // gone since (a host that stops drops its connections). A call that may go to a new
    // session tries once more on a new connection; one bound to a session fails.
    if (!gotAny && conn.reused && expectGeneration == 0 && !fresh) continue;
    return ERROR_DEV_NOT_EXIST;
  }
}

HostLink& LinkFor(HostRole role) {
  static HostLink* devices = new HostLink(HostRole::Devices);
  static HostLink* services = new HostLink(HostRole::Services);
  return role == HostRole::Devices ? *devices : *services;
}

}  // namespace plat::devices
