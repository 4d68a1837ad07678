// The host's socket server.
#include "server.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "plat/byteorder.h"
#include "plat/errors.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace plat::devices {
namespace {

enum Kind : uint64_t { kListen = 1, kConn = 2, kPidfd = 3, kWake = 4 };
constexpr uint64_t kIdMask = (uint64_t(1) << 56) - 1;
uint64_t tag(Kind k, uint64_t id) { return (uint64_t(k) << 56) | (id & kIdMask); }

// A request body's buffer grows with the bytes that have arrived, from this size on.
constexpr size_t kFirstChunk = 64 * 1024;
// After a call, a connection keeps buffers up to this size; larger ones go back, and after
// a large call the allocator returns its free memory to the system.
constexpr size_t kKeepBuffer = 64 * 1024;
constexpr size_t kTrimAfter = 1u << 20;
// Connections of a client beyond its bound get a refusal to their hello; past this many
// more, they are closed at once.
constexpr unsigned kRefusalSlack = 16;
// Accepting pauses this long when the process has no descriptor left even for shedding.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Connections accepted per readiness of the listening socket, so that the event thread
// turns to its other connections in between.
constexpr int kAcceptBatch = 64;

// A descriptor that becomes readable when the peer process exits: the socket's own pidfd
// (race-free), else one opened by pid, else none.
int peerPidfd(int fd, pid_t pid) {
  int pidfd = -1;
  socklen_t len = sizeof pidfd;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) == 0 && pidfd >= 0) return pidfd;
#ifdef SYS_pidfd_open
  long r = ::syscall(SYS_pidfd_open, pid, 0);
  if (r >= 0) return int(r);
#endif
  return -1;
}

// Writes what the socket takes now of the buffers, without waiting, and moves them past
// what was written. Returns the bytes written, or -1 when the connection failed.
ssize_t sendNow(int fd, iovec* iov, int count) {
  size_t total = 0;
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size_t(count);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return -1;
    }
    total += size_t(n);
    size_t done = size_t(n);
    while (count > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  return ssize_t(total);
}

size_t releaseLarge(std::vector<uint8_t>& v) {
  size_t size = v.capacity();
  if (size <= kKeepBuffer) {
    v.clear();
    return 0;
  }
  std::vector<uint8_t>().swap(v);
  return size;
}

}  // namespace

Server::Server(Host& host, const ServerLimits& limits) : host_(host), limits_(limits) {
  if (limits_.maxThreads < 2) limits_.maxThreads = 2;
  if (limits_.maxConnectionsPerClient < 1) limits_.maxConnectionsPerClient = 1;
}

Server::~Server() {
  if (epfd_ >= 0) ::close(epfd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
  if (spareFd_ >= 0) ::close(spareFd_);
}

bool Server::Start(const std::string& socketPath) {
  socketPath_ = socketPath;
  owner_ = ::geteuid();
  sockaddr_un addr{};
  if (socketPath.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "kvhost: socket path too long: %s\n", socketPath.c_str());
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) return false;
  ::unlink(socketPath.c_str());
  mode_t old = ::umask(077);
  int rc = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listenFd_, 128) != 0) {
    std::fprintf(stderr, "kvhost: cannot listen on %s: %s\n", socketPath.c_str(), std::strerror(errno));
    return false;
  }
  epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epfd_ < 0 || wakeFd_ < 0) return false;
  // Kept for the moment the process has no descriptor left: closing it lets the event
  // thread accept one waiting connection and close it, rather than leave it waiting.
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = tag(kListen, 0);
  ::epoll_ctl(epfd_, EPOLL_CTL_ADD, listenFd_, &ev);
  ev.events = EPOLLIN;
  ev.data.u64 = tag(kWake, 0);
  ::epoll_ctl(epfd_, EPOLL_CTL_ADD, wakeFd_, &ev);
  std::lock_guard<std::mutex> g(lock_);
  for (int i = 0; i < 2; ++i) threads_.emplace_back(&Server::worker, this);
  loopThread_ = std::thread(&Server::loop, this);
  return true;
}

// ---- The event thread ----

void Server::loop() {
  epoll_event events[64];
  for (;;) {
    int n = ::epoll_wait(epfd_, events, 64, nextTimeoutMs());
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < n; ++i) {
      Kind kind = Kind(events[i].data.u64 >> 56);
      uint64_t id = events[i].data.u64 & kIdMask;
      switch (kind) {
        case kWake: {
          uint64_t value;
          (void)!::read(wakeFd_, &value, sizeof value);
          break;
        }
        case kListen:
          onListen();
          break;
        case kConn: {
          auto it = reading_.find(id);
          if (it != reading_.end()) {
            onReadable(std::shared_ptr<Conn>(it->second));
          } else if ((it = writing_.find(id)) != writing_.end()) {
            onWritable(std::shared_ptr<Conn>(it->second));
          }
          break;
        }
        case kPidfd: {
          std::shared_ptr<Session> s;
          {
            std::lock_guard<std::mutex> g(lock_);
            auto it = sessions_.find(id);
            if (it != sessions_.end()) s = it->second.session;
          }
          if (s) post(Task{nullptr, s});
          break;
        }
        default:
          break;
      }
    }
    takeBack();
    expire();
    if (stopping_ && listenFd_ >= 0) {
      ::epoll_ctl(epfd_, EPOLL_CTL_DEL, listenFd_, nullptr);
      ::close(listenFd_);
      listenFd_ = -1;
      ::unlink(socketPath_.c_str());
    }
    if (listenPaused_ && listenFd_ >= 0 && Clock::now() >= listenPausedUntil_) {
      listenPaused_ = false;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = tag(kListen, 0);
      ::epoll_ctl(epfd_, EPOLL_CTL_MOD, listenFd_, &ev);
    }
    std::lock_guard<std::mutex> g(lock_);
    if (loopStop_) return;
  }
}

int Server::nextTimeoutMs() {
  auto next = Clock::time_point::max();
  for (auto& [id, c] : reading_) next = std::min(next, c->deadline);
  for (auto& [id, c] : writing_) next = std::min(next, c->deadline);
  if (listenPaused_) next = std::min(next, listenPausedUntil_);
  if (next == Clock::time_point::max()) return -1;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
  return int(std::clamp<int64_t>(ms, 0, 60000));
}

void Server::expire() {
  auto now = Clock::now();
  std::vector<std::shared_ptr<Conn>> late;
  for (auto& [id, c] : reading_)
    if (c->deadline <= now) late.push_back(c);
  // An answer not taken in time closes its connection.
  for (auto& [id, c] : writing_)
    if (c->deadline <= now) late.push_back(c);
  for (auto& c : late) dropConn(c);
}

void Server::shedOneConnection() {
  if (spareFd_ >= 0) {
    ::close(spareFd_);
    spareFd_ = -1;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) ::close(fd);
    spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && spareFd_ >= 0) return;
  }
  // Not even that: stop watching the socket for a moment instead of spinning on it.
  listenPaused_ = true;
  listenPausedUntil_ = Clock::now() + kAcceptPause;
  epoll_event ev{};
  ev.events = 0;
  ev.data.u64 = tag(kListen, 0);
  ::epoll_ctl(epfd_, EPOLL_CTL_MOD, listenFd_, &ev);
}

void Server::onListen() {
  for (int i = 0; i < kAcceptBatch && listenFd_ >= 0 && !listenPaused_; ++i) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        shedOneConnection();
        continue;
      }
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only the device's owner gets in; anyone else is closed on at once.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !wire::AdmitPeer(cred.uid, owner_)) {
      ::close(fd);
      continue;
    }
    unsigned& count = connsByPid_[cred.pid];
    if (count >= limits_.maxConnectionsPerClient + kRefusalSlack) {
      ::close(fd);
      continue;
    }
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    c->uid = cred.uid;
    c->pid = cred.pid;
    c->refused = count >= limits_.maxConnectionsPerClient;
    c->deadline = Clock::now() + std::chrono::milliseconds(limits_.helloTimeoutMs);
    {
      std::lock_guard<std::mutex> g(lock_);
      if (stopping_) {
        ::close(fd);
        continue;
      }
      c->id = nextId_++;
      conns_.emplace(c->id, c);
    }
    ++count;
    reading_.emplace(c->id, c);
    arm(*c, EPOLL_CTL_ADD, EPOLLIN | EPOLLRDHUP);
  }
}

void Server::arm(const Conn& c, int op, uint32_t events) {
  epoll_event ev{};
  ev.events = events | EPOLLONESHOT;
  ev.data.u64 = tag(kConn, c.id);
  ::epoll_ctl(epfd_, op, c.fd, &ev);
}

void Server::onReadable(const std::shared_ptr<Conn>& c) {
  bool subscriber;
  {
    std::lock_guard<std::mutex> g(lock_);
    subscriber = c->subscriber;
  }
  if (subscriber) {
    // A subscriber sends nothing more; readable means it has gone.
    char buf[64];
    ssize_t n = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      dropConn(c);
      return;
    }
    arm(*c, EPOLL_CTL_MOD, EPOLLIN | EPOLLRDHUP);
    return;
  }
  bool complete = false;
  if (!readRequest(*c, &complete)) {
    dropConn(c);
  } else if (complete) {
    completed(c);
  } else {
    arm(*c, EPOLL_CTL_MOD, EPOLLIN | EPOLLRDHUP);
  }
}

// Reads what has arrived of the current request without waiting. Returns false when the
// connection ended or sent something malformed.
bool Server::readRequest(Conn& c, bool* complete) {
  for (;;) {
    ssize_t n;
    if (c.headerGot < wire::kRequestHeaderSize) {
      n = ::recv(c.fd, c.header + c.headerGot, wire::kRequestHeaderSize - c.headerGot, MSG_DONTWAIT);
      if (n > 0) {
        // From its first byte on, a request has a bounded time to arrive whole (a hello
        // keeps the bound its connection got when it was accepted).
        if (c.headerGot == 0 && c.session)
          c.deadline = Clock::now() + std::chrono::milliseconds(limits_.requestTimeoutMs);
        c.headerGot += size_t(n);
        if (c.headerGot < wire::kRequestHeaderSize) continue;
        if (!wire::DecodeRequest(c.header, &c.req)) return false;
        // A connection says hello first, and only once.
        if ((c.req.op == uint32_t(wire::Op::Hello)) == bool(c.session)) return false;
        c.in.clear();
        c.out.clear();
        c.bodyGot = 0;
        continue;
      }
    } else {
      const size_t inLen = (c.req.flags & wire::kInPresent) ? c.req.inLen : 0;
      const size_t outLen = (c.req.flags & wire::kOutPresent) ? c.req.outLen : 0;
      if (c.bodyGot == inLen + outLen) {
        *complete = true;
        return true;
      }
      const bool inPart = c.bodyGot < inLen;
      std::vector<uint8_t>& v = inPart ? c.in : c.out;
      const size_t need = inPart ? inLen : outLen;
      const size_t at = inPart ? c.bodyGot : c.bodyGot - inLen;
      // The buffer grows with what has arrived, never straight to the announced size.
      if (at == v.size()) v.resize(std::min(need, std::max(at * 2, kFirstChunk)));
      n = ::recv(c.fd, v.data() + at, v.size() - at, MSG_DONTWAIT);
      if (n > 0) {
        c.bodyGot += size_t(n);
        continue;
      }
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

void Server::completed(const std::shared_ptr<Conn>& c) {
  reading_.erase(c->id);
  c->deadline = Clock::time_point::max();
  if (c->refused) {
    // Over the client's bound: a clear answer to its hello, then the connection closes.
    wire::Response resp;
    resp.result = FALSE;
    resp.lastError = ERROR_TOO_MANY_OPEN_FILES;
    uint8_t header[wire::kResponseHeaderSize];
    wire::EncodeResponse(resp, header);
    (void)!::send(c->fd, header, sizeof header, MSG_DONTWAIT | MSG_NOSIGNAL);
    dropConn(c);
    return;
  }
  post(Task{c, nullptr});
}

void Server::takeBack() {
  std::vector<Returned> back;
  {
    std::lock_guard<std::mutex> g(lock_);
    back.swap(returned_);
  }
  for (auto& r : back) {
    if (!r.ok) {
      dropConn(r.conn);
      continue;
    }
    Conn& c = *r.conn;
    if (c.pending() == 0) {
      awaitRequest(r.conn);
      continue;
    }
    // The answer waits for room: the event thread writes it, within the time a request has,
    // and while it waits the client's bound on waiting answers applies.
    if (!countPending(c)) {
      dropConn(r.conn);
      continue;
    }
    c.deadline = Clock::now() + std::chrono::milliseconds(limits_.requestTimeoutMs);
    writing_.emplace(c.id, r.conn);
    arm(c, EPOLL_CTL_MOD, EPOLLOUT);
  }
}

void Server::awaitRequest(const std::shared_ptr<Conn>& c) {
  c->headerGot = 0;
  c->bodyGot = 0;
  c->deadline = Clock::time_point::max();
  reading_.emplace(c->id, c);
  arm(*c, EPOLL_CTL_MOD, EPOLLIN | EPOLLRDHUP);
}

bool Server::countPending(Conn& c) {
  const size_t now = c.pending();
  size_t& total = queuedByPid_[c.pid];
  total = total - c.counted + now;
  c.counted = now;
  const bool within = total <= limits_.maxQueuedPerClient;
  if (total == 0) queuedByPid_.erase(c.pid);
  return within;
}

void Server::onWritable(const std::shared_ptr<Conn>& c) {
  const size_t headLeft = wire::kResponseHeaderSize - c->pendingHeadAt;
  iovec iov[2] = {{c->pendingHead + c->pendingHeadAt, headLeft},
                  {c->pendingBody.data() + c->pendingBodyAt, c->pendingBody.size() - c->pendingBodyAt}};
  iovec* first = headLeft ? iov : iov + 1;
  ssize_t n = sendNow(c->fd, first, int(iov + 2 - first));
  if (n < 0) {
    dropConn(c);
    return;
  }
  size_t done = size_t(n);
  const size_t fromHead = std::min(done, headLeft);
  c->pendingHeadAt += fromHead;
  c->pendingBodyAt += done - fromHead;
  countPending(*c);
  if (c->pending() > 0) {
    arm(*c, EPOLL_CTL_MOD, EPOLLOUT);
    return;
  }
  writing_.erase(c->id);
  if (releaseLarge(c->pendingBody) >= kTrimAfter) ::malloc_trim(0);
  c->pendingBodyAt = 0;
  c->answerWaits = false;
  awaitRequest(c);
}

void Server::dropConn(const std::shared_ptr<Conn>& c) {
  reading_.erase(c->id);
  writing_.erase(c->id);
  {
    std::lock_guard<std::mutex> g(lock_);
    if (conns_.erase(c->id) == 0) return;
  }
  ::epoll_ctl(epfd_, EPOLL_CTL_DEL, c->fd, nullptr);
  ::close(c->fd);
  auto it = connsByPid_.find(c->pid);
  if (it != connsByPid_.end() && --it->second == 0) connsByPid_.erase(it);
  c->pendingHeadAt = wire::kResponseHeaderSize;
  c->pendingBodyAt = 0;
  if (releaseLarge(c->in) + releaseLarge(c->out) + releaseLarge(c->pendingBody) >= kTrimAfter) ::malloc_trim(0);
  countPending(*c);
  if (c->session) {
    bool last;
    {
      std::lock_guard<std::mutex> g(c->session->lock);
      last = --c->session->connections == 0;
    }
    // Ending a session waits for its calls in flight: a worker does it.
    if (last) post(Task{nullptr, c->session});
  }
  std::lock_guard<std::mutex> g(lock_);
  drained_.notify_all();
}

// ---- Workers ----

void Server::post(Task t) {
  std::lock_guard<std::mutex> g(lock_);
  tasks_.push_back(std::move(t));
  if (tasks_.size() > idle_ && threads_.size() < limits_.maxThreads && !poolStop_)
    threads_.emplace_back(&Server::worker, this);
  taskReady_.notify_one();
}

void Server::worker() {
  std::unique_lock<std::mutex> l(lock_);
  for (;;) {
    ++idle_;
    taskReady_.wait(l, [&] { return !tasks_.empty() || poolStop_; });
    --idle_;
    if (tasks_.empty()) return;
    Task t = std::move(tasks_.front());
    tasks_.pop_front();
    l.unlock();
    if (t.conn) {
      bool ok = !stopping_ && serve(*t.conn);
      l.lock();
      returned_.push_back(Returned{std::move(t.conn), ok});
      l.unlock();
      uint64_t one = 1;
      (void)!::write(wakeFd_, &one, sizeof one);
    } else {
      endSession(t.session);
    }
    t = Task{};
    l.lock();
  }
}

bool Server::sendAnswer(Conn& c, const wire::Response& resp, const void* data, size_t size,
                        std::vector<uint8_t>* body) {
  wire::EncodeResponse(resp, c.pendingHead);
  iovec iov[2] = {{c.pendingHead, sizeof c.pendingHead}, {const_cast<void*>(data), size}};
  ssize_t n = sendNow(c.fd, iov, size ? 2 : 1);
  if (n < 0) return false;
  const size_t sent = size_t(n);
  c.pendingHeadAt = std::min(sent, sizeof c.pendingHead);
  const size_t bodySent = sent - c.pendingHeadAt;
  if (c.pendingHeadAt == sizeof c.pendingHead && bodySent == size) return true;
  // The socket is full: the rest waits in the connection, and the worker goes.
  if (body) {
    c.pendingBody.swap(*body);
    c.pendingBodyAt = bodySent;
  } else {
    const auto* from = static_cast<const uint8_t*>(data);
    c.pendingBody.assign(from + bodySent, from + size);
    c.pendingBodyAt = 0;
  }
  c.answerWaits = true;
  return true;
}

bool Server::serve(Conn& c) {
  if (!c.session) return hello(c);
  wire::Response resp;
  bool ok;
  if (c.req.op == uint32_t(wire::Op::PowerSubscribe)) {
    resp.result = TRUE;
    ok = sendAnswer(c, resp, nullptr, 0);
    std::lock_guard<std::mutex> g(lock_);
    c.subscriber = true;
    return ok;
  }
  std::string answer;
  host_.Handle(*c.session, c.req, c.in, c.out, &resp, &answer);
  if (c.req.flags & wire::kOutPresent) {
    resp.flags = wire::kOutPresent;
    resp.outLen = uint32_t(c.out.size());
    ok = sendAnswer(c, resp, c.out.data(), c.out.size(), &c.out);
  } else if (resp.flags & wire::kOutPresent) {
    resp.outLen = uint32_t(answer.size());
    ok = sendAnswer(c, resp, answer.data(), answer.size());
  } else {
    ok = sendAnswer(c, resp, nullptr, 0);
  }
  // A large call does not leave its buffers (or the allocator's free memory) behind.
  if (releaseLarge(c.in) + releaseLarge(c.out) >= kTrimAfter) ::malloc_trim(0);
  return ok;
}

bool Server::hello(Conn& c) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = sessionByToken_.find(c.req.token);
    if (it != sessionByToken_.end()) {
      s = sessions_[it->second].session;
      std::lock_guard<std::mutex> sg(s->lock);
      // A token joins only its own process's session, and only while it lasts.
      if (s->ended || s->pid != c.pid) return false;
      ++s->connections;
    } else if (!stopping_) {
      s = std::make_shared<Session>();
      s->token = c.req.token;
      s->pid = c.pid;
      s->uid = c.uid;
      s->connections = 1;
      uint64_t sid = nextId_++;
      s->pidfd = peerPidfd(c.fd, c.pid);
      sessions_[sid] = SessionEntry{s, sid};
      sessionByToken_[c.req.token] = sid;
      if (s->pidfd >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.u64 = tag(kPidfd, sid);
        ::epoll_ctl(epfd_, EPOLL_CTL_ADD, s->pidfd, &ev);
      }
    } else {
      return false;
    }
  }
  c.session = s;
  wire::Response resp;
  resp.result = TRUE;
  return sendAnswer(c, resp, nullptr, 0);
}

void Server::endSession(const std::shared_ptr<Session>& s) {
  if (!host_.EndSession(*s)) return;
  std::lock_guard<std::mutex> g(lock_);
  // The process has gone or dropped its last connection: drop what is left of it.
  for (auto& [id, c] : conns_)
    if (c->session == s) ::shutdown(c->fd, SHUT_RDWR);
  auto t = sessionByToken_.find(s->token);
  if (t != sessionByToken_.end()) {
    sessions_.erase(t->second);
    sessionByToken_.erase(t);
  }
  if (s->pidfd >= 0) {
    ::epoll_ctl(epfd_, EPOLL_CTL_DEL, s->pidfd, nullptr);
    ::close(s->pidfd);
    s->pidfd = -1;
  }
  drained_.notify_all();
}

void Server::Stop() {
  {
    std::unique_lock<std::mutex> l(lock_);
    stopping_ = true;
    for (auto& [id, c] : conns_) ::shutdown(c->fd, SHUT_RDWR);
  }
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  {
    std::unique_lock<std::mutex> l(lock_);
    drained_.wait(l, [&] { return conns_.empty() && sessions_.empty(); });
    loopStop_ = true;
  }
  (void)!::write(wakeFd_, &one, sizeof one);
  if (loopThread_.joinable()) loopThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(lock_);
    poolStop_ = true;
    taskReady_.notify_all();
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void Server::Broadcast(const std::vector<uint8_t>& record) {
  std::vector<uint8_t> frame(4 + record.size());
  plat::StoreLe32(frame.data(), uint32_t(record.size()));
  std::memcpy(frame.data() + 4, record.data(), record.size());
  std::lock_guard<std::mutex> g(lock_);
  for (auto& [id, c] : conns_) {
    // A record never goes in front of the rest of an answer.
    if (!c->subscriber || c->answerWaits) continue;
    ssize_t n = ::send(c->fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // A record cut short would break the stream's framing: drop that subscriber, it
    // connects again.
    if (n > 0 && size_t(n) != frame.size()) ::shutdown(c->fd, SHUT_RDWR);
  }
}

}  // namespace plat::devices
