// The host's socket server.
#include "server.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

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

// A peer that stalls halfway through a request or an answer does not hold a worker for ever.
constexpr int kIoTimeoutSeconds = 30;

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

void sendAnswer(int fd, const wire::Response& resp, const void* data, size_t size, bool* ok) {
  uint8_t header[wire::kResponseHeaderSize];
  wire::EncodeResponse(resp, header);
  iovec iov[2] = {{header, sizeof header}, {const_cast<void*>(data), size}};
  *ok = wire::SendAll(fd, iov, size ? 2 : 1);
}

}  // namespace

Server::Server(Host& host, unsigned maxThreads) : host_(host), maxThreads_(maxThreads < 2 ? 2 : maxThreads) {}

Server::~Server() {
  if (epfd_ >= 0) ::close(epfd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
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
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.u64 = tag(kListen, 0);
  ::epoll_ctl(epfd_, EPOLL_CTL_ADD, listenFd_, &ev);
  ev.events = EPOLLIN;  // level-triggered: once written it wakes every worker
  ev.data.u64 = tag(kWake, 0);
  ::epoll_ctl(epfd_, EPOLL_CTL_ADD, wakeFd_, &ev);
  std::lock_guard<std::mutex> g(lock_);
  for (int i = 0; i < 2; ++i) threads_.emplace_back(&Server::worker, this);
  threadCount_ = unsigned(threads_.size());
  return true;
}

void Server::maybeGrow(unsigned busy) {
  if (busy < threadCount_.load() || threadCount_.load() >= maxThreads_ || stopping_) return;
  std::lock_guard<std::mutex> g(lock_);
  if (!stopping_ && threads_.size() < maxThreads_ && busy >= threads_.size()) {
    threads_.emplace_back(&Server::worker, this);
    threadCount_ = unsigned(threads_.size());
  }
}

void Server::worker() {
  for (;;) {
    epoll_event ev{};
    int n = ::epoll_wait(epfd_, &ev, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    Kind kind = Kind(ev.data.u64 >> 56);
    uint64_t id = ev.data.u64 & kIdMask;
    if (kind == kWake) return;
    maybeGrow(++busy_);
    switch (kind) {
      case kListen:
        onListen();
        break;
      case kConn:
        onConn(id);
        break;
      case kPidfd:
        onPidfd(id);
        break;
      default:
        break;
    }
    --busy_;
  }
}

void Server::onListen() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only the device's owner gets in; anyone else is closed on at once.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !wire::AdmitPeer(cred.uid, owner_) ||
        stopping_) {
      ::close(fd);
      continue;
    }
    timeval tv{kIoTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    c->uid = cred.uid;
    {
      std::lock_guard<std::mutex> g(lock_);
      c->id = nextId_++;
      conns_.emplace(c->id, c);
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = tag(kConn, c->id);
    ::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev);
  }
  if (!stopping_) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = tag(kListen, 0);
    ::epoll_ctl(epfd_, EPOLL_CTL_MOD, listenFd_, &ev);
  }
}

void Server::rearm(const Conn& c) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = tag(kConn, c.id);
  ::epoll_ctl(epfd_, EPOLL_CTL_MOD, c.fd, &ev);
}

void Server::onConn(uint64_t id) {
  std::shared_ptr<Conn> c;
  bool subscriber;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    c = it->second;
    subscriber = c->subscriber;
  }
  if (subscriber) {
    // A subscriber sends nothing more; readable means it has gone.
    char buf[64];
    ssize_t n = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      closeConn(c);
      return;
    }
    rearm(*c);
    return;
  }
  if (!serve(c)) {
    closeConn(c);
    return;
  }
  rearm(*c);
}

bool Server::serve(const std::shared_ptr<Conn>& c) {
  uint8_t header[wire::kRequestHeaderSize];
  wire::Request req;
  if (!wire::ReadFull(c->fd, header, sizeof header) || !wire::DecodeRequest(header, &req)) return false;
  if (!c->session) return req.op == uint32_t(wire::Op::Hello) && hello(*c, req);
  if (req.op == uint32_t(wire::Op::Hello)) return false;

  // Buffers of the call, reused by the thread from call to call.
  thread_local std::vector<uint8_t> in, out;
  in.resize((req.flags & wire::kInPresent) ? req.inLen : 0);
  out.resize((req.flags & wire::kOutPresent) ? req.outLen : 0);
  if ((!in.empty() && !wire::ReadFull(c->fd, in.data(), in.size())) ||
      (!out.empty() && !wire::ReadFull(c->fd, out.data(), out.size())))
    return false;

  wire::Response resp;
  bool ok = true;
  if (req.op == uint32_t(wire::Op::PowerSubscribe)) {
    resp.result = TRUE;
    sendAnswer(c->fd, resp, nullptr, 0, &ok);
    std::lock_guard<std::mutex> g(lock_);
    c->subscriber = true;
    return ok;
  }
  std::string answer;
  host_.Handle(*c->session, req, in, out, &resp, &answer);
  if (req.flags & wire::kOutPresent) {
    resp.flags = wire::kOutPresent;
    resp.outLen = uint32_t(out.size());
    sendAnswer(c->fd, resp, out.data(), out.size(), &ok);
  } else if (resp.flags & wire::kOutPresent) {
    resp.outLen = uint32_t(answer.size());
    sendAnswer(c->fd, resp, answer.data(), answer.size(), &ok);
  } else {
    sendAnswer(c->fd, resp, nullptr, 0, &ok);
  }
  // A rare huge call does not keep its buffers for the thread's lifetime.
  constexpr size_t kKeep = 1u << 20;
  if (in.capacity() > kKeep) std::vector<uint8_t>().swap(in);
  if (out.capacity() > kKeep) std::vector<uint8_t>().swap(out);
  return ok;
}

bool Server::hello(Conn& c, const wire::Request& req) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = sessionByToken_.find(req.token);
    if (it != sessionByToken_.end()) {
      s = sessions_[it->second].session;
      std::lock_guard<std::mutex> sg(s->lock);
      // A token joins only its own process's session, and only while it lasts.
      if (s->ended || s->pid != cred.pid) return false;
      ++s->connections;
    } else if (!stopping_) {
      s = std::make_shared<Session>();
      s->token = req.token;
      s->pid = cred.pid;
      s->uid = cred.uid;
      s->connections = 1;
      uint64_t sid = nextId_++;
      s->pidfd = peerPidfd(c.fd, cred.pid);
      sessions_[sid] = SessionEntry{s, sid};
      sessionByToken_[req.token] = sid;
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
  bool ok = true;
  sendAnswer(c.fd, resp, nullptr, 0, &ok);
  return ok;
}

void Server::onPidfd(uint64_t id) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    s = it->second.session;
  }
  endSession(s);
}

void Server::closeConn(const std::shared_ptr<Conn>& c) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (conns_.erase(c->id) == 0) return;
  }
  ::epoll_ctl(epfd_, EPOLL_CTL_DEL, c->fd, nullptr);
  ::close(c->fd);
  if (c->session) {
    bool last;
    {
      std::lock_guard<std::mutex> g(c->session->lock);
      last = --c->session->connections == 0;
    }
    if (last) endSession(c->session);
  }
  std::lock_guard<std::mutex> g(lock_);
  drained_.notify_all();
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
  stopping_ = true;
  if (listenFd_ >= 0) {
    ::epoll_ctl(epfd_, EPOLL_CTL_DEL, listenFd_, nullptr);
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(socketPath_.c_str());
  }
  {
    std::unique_lock<std::mutex> l(lock_);
    for (auto& [id, c] : conns_) ::shutdown(c->fd, SHUT_RDWR);
    drained_.wait(l, [&] { return conns_.empty() && sessions_.empty(); });
  }
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(lock_);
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
    if (!c->subscriber) continue;
    ssize_t n = ::send(c->fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // A record cut short would break the stream's framing: drop that subscriber, it
    // connects again.
    if (n > 0 && size_t(n) != frame.size()) ::shutdown(c->fd, SHUT_RDWR);
  }
}

}  // namespace plat::devices
