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
#include <span>

#include "plat/byteorder.h"
#include "plat/errors.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace plat::devices {
namespace {

enum Kind : uint64_t { kListen = 1, kConn = 2, kPidfd = 3, kWake = 4, kTask = 5, kStop = 6 };
constexpr uint64_t kIdMask = (uint64_t(1) << 56) - 1;
uint64_t tag(Kind k, uint64_t id) { return (uint64_t(k) << 56) | (id & kIdMask); }

// A connection's receive buffer starts at this size and grows with the bytes that have
// arrived (at most doubling), never straight to what a header announces.
constexpr size_t kFirstChunk = 64 * 1024;
// A read asks for this much beyond the request at hand, so that a short read shows that the
// socket had nothing more: the next bytes then come with an event of their own.
constexpr size_t kReadSlack = 4096;
static_assert(kLargestRequestBuffer == wire::kRequestHeaderSize + 2 * size_t(wire::kMaxBuffer) + kReadSlack);
// After a call, a connection keeps a receive buffer up to this size (a request's header, its
// input and its output buffer); a larger one goes back, and after a large call the allocator
// returns its free memory to the system.
constexpr size_t kKeepBuffer = 128 * 1024;
constexpr size_t kKeepAnswer = 64 * 1024;
constexpr size_t kTrimAfter = 1u << 20;
// Connections of a client beyond its bound get a refusal to their hello; past this many
// more, they are closed at once.
constexpr unsigned kRefusalSlack = 16;
// Accepting pauses this long when the process has no descriptor left even for shedding.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Connections accepted per readiness of the listening socket, so that the event thread
// turns to its other work in between.
constexpr int kAcceptBatch = 64;
// Workers that stay however idle the host is.
constexpr size_t kBaseWorkers = 2;
// Where the output buffer of a call lies in the receive buffer: at this alignment, or else
// copied out, so that a driver sees buffers aligned as the allocator aligns them.
constexpr size_t kBufferAlign = 16;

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

// Answers and closes at once a connection the host cannot serve: its hello gets the refusal
// (sent whether or not the hello has arrived; the client reads it either way).
void refuseConnection(int fd, DWORD error) {
  wire::Response resp;
  resp.result = FALSE;
  resp.lastError = error;
  uint8_t header[wire::kResponseHeaderSize];
  wire::EncodeResponse(resp, header);
  (void)!::send(fd, header, sizeof header, MSG_DONTWAIT | MSG_NOSIGNAL);
}

size_t releaseLarge(std::vector<uint8_t>& v, size_t keep) {
  size_t size = v.capacity();
  if (size <= keep) {
    v.clear();
    return 0;
  }
  std::vector<uint8_t>().swap(v);
  return size;
}

}  // namespace

// The calls of the host's own process (see LocalCalls): served on the calling thread, in
// a session of the process's own, with the buffers the socket would give the driver.
class HostLocalCalls : public LocalCalls {
 public:
  explicit HostLocalCalls(Host& host) : host_(host), session_(std::make_shared<Session>()) {
    session_->pid = ::getpid();
    session_->uid = ::geteuid();
    session_->connections = 1;
  }

  DWORD Call(wire::Request& req, const CallBuffers& b, wire::Response* resp) override {
    if (DWORD e = PrepareRequest(req, b); e != ERROR_SUCCESS) return e;
    // The driver gets a copy of the input, as from the socket: what it writes there never
    // reaches the caller. The output buffer is the caller's own where it is aligned as a
    // received one would be.
    constexpr size_t kSmall = 512;
    alignas(kBufferAlign) uint8_t inSmall[kSmall];
    std::unique_ptr<uint8_t[]> inLarge;
    std::span<uint8_t> in;
    if (b.inPresent) {
      uint8_t* copy = inSmall;
      if (b.inLen > kSmall) copy = (inLarge = std::make_unique<uint8_t[]>(b.inLen)).get();
      if (b.inLen) std::memcpy(copy, b.in, b.inLen);
      in = std::span<uint8_t>(copy, b.inLen);
    }
    std::span<uint8_t> out;
    std::vector<uint8_t> outCopy;
    if (b.outPresent) {
      out = std::span<uint8_t>(static_cast<uint8_t*>(b.out), b.outLen);
      if (b.outLen && reinterpret_cast<uintptr_t>(b.out) % kBufferAlign != 0) {
        outCopy.assign(out.begin(), out.end());
        out = std::span<uint8_t>(outCopy.data(), outCopy.size());
      }
    }
    std::string answer;
    host_.Handle(*session_, req, in, out, resp, &answer);
    if (b.outPresent) {
      if (!outCopy.empty()) std::memcpy(b.out, outCopy.data(), outCopy.size());
      resp->flags = wire::kOutPresent;
      resp->outLen = b.outLen;
    } else if (resp->flags & wire::kOutPresent) {
      // An answer whose length the host chose goes where the caller asked for one.
      if (!answer.empty() && !b.answer) return ERROR_INVALID_DATA;
      resp->outLen = uint32_t(answer.size());
      if (b.answer) *b.answer = std::move(answer);
    }
    return ERROR_SUCCESS;
  }

  // Ends the session: closes its opens, after the calls in flight on them.
  void End() { host_.EndSession(*session_); }

 private:
  Host& host_;
  std::shared_ptr<Session> session_;
};

Server::Server(Host& host, const ServerLimits& limits) : host_(host), limits_(limits) {
  limits_.maxThreads = std::clamp(limits_.maxThreads, 2u, kMaxWorkers);
  if (limits_.maxConnectionsPerClient < 1) limits_.maxConnectionsPerClient = 1;
}

Server::~Server() {
  for (int fd : {epfd_, connEpfd_, wakeFd_, taskFd_, stopFd_, listenFd_, spareFd_})
    if (fd >= 0) ::close(fd);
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
  connEpfd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  taskFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epfd_ < 0 || connEpfd_ < 0 || wakeFd_ < 0 || taskFd_ < 0 || stopFd_ < 0) return false;
  // Kept for the moment the process has no descriptor left: closing it lets the event
  // thread accept one waiting connection and close it, rather than leave it waiting.
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = tag(kListen, 0);
  ::epoll_ctl(epfd_, EPOLL_CTL_ADD, listenFd_, &ev);
  ev.data.u64 = tag(kWake, 0);
  ::epoll_ctl(epfd_, EPOLL_CTL_ADD, wakeFd_, &ev);
  ev.data.u64 = tag(kTask, 0);
  ::epoll_ctl(connEpfd_, EPOLL_CTL_ADD, taskFd_, &ev);
  ev.data.u64 = tag(kStop, 0);
  ::epoll_ctl(connEpfd_, EPOLL_CTL_ADD, stopFd_, &ev);
  {
    std::lock_guard<std::mutex> g(lock_);
    while (threads_.size() < kBaseWorkers) spawnLocked();
    loopThread_ = std::thread(&Server::loop, this);
  }
  local_ = std::make_shared<HostLocalCalls>(host_);
  SetLocalCalls(host_.role(), local_);
  return true;
}

void Server::wake() {
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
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
        case kPidfd: {
          std::shared_ptr<Session> s;
          {
            std::lock_guard<std::mutex> g(lock_);
            auto it = sessions_.find(id);
            if (it != sessions_.end()) s = it->second.session;
          }
          if (s) postEndSession(s);
          break;
        }
        default:
          break;
      }
    }
    expire();
    joinFinished();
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
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [id, c] : timed_) next = std::min(next, c->deadline);
    if (listenPaused_) next = std::min(next, listenPausedUntil_);
    loopWakesAt_ = next;
  }
  if (next == Clock::time_point::max()) return -1;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
  return int(std::clamp<int64_t>(ms, 0, 60000));
}

void Server::setDeadlineLocked(Conn& c, Clock::time_point deadline) {
  c.deadline = deadline;
  if (deadline == Clock::time_point::max()) {
    timed_.erase(c.id);
    return;
  }
  auto it = conns_.find(c.id);
  if (it == conns_.end()) return;
  timed_[c.id] = it->second;
  if (deadline < loopWakesAt_) {
    loopWakesAt_ = deadline;
    wake();
  }
}

void Server::expire() {
  auto now = Clock::now();
  std::vector<std::shared_ptr<Conn>> late;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [id, c] : timed_) {
      if (c->deadline > now) continue;
      // A request that has not arrived whole in time, or an answer not taken in time, closes
      // its connection; a worker that has it at hand closes it when it lets go.
      if (c->busy) {
        c->doomed = true;
      } else {
        c->busy = true;
      }
      late.push_back(c);
    }
    for (auto& c : late) timed_.erase(c->id);
    std::erase_if(late, [](const std::shared_ptr<Conn>& c) { return c->doomed; });
  }
  for (auto& c : late) dropConn(c);
}

void Server::joinFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> g(lock_);
    done.swap(finished_);
  }
  if (done.empty()) return;
  for (auto& t : done) t.join();
  // What the ended workers' allocations left behind goes back to the system.
  ::malloc_trim(0);
}

void Server::shedOneConnection() {
  // The spare's slot goes to the connection it sheds: the sessions' descriptors are made under
  // the same lock, so no worker takes the slot in between and leaves the host without a spare.
  std::unique_lock<std::mutex> g(lock_);
  // A spare lost before (nothing was free when it was to be made again) is made again as soon
  // as a descriptor is free.
  if (spareFd_ < 0) spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (spareFd_ >= 0) {
    ::close(spareFd_);
    spareFd_ = -1;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // The owner's client learns why (another user's is closed on without a word).
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && wire::AdmitPeer(cred.uid, owner_))
        refuseConnection(fd, ERROR_NO_SYSTEM_RESOURCES);
      ::close(fd);
    }
    spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && spareFd_ >= 0) return;
  }
  g.unlock();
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
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    c->uid = cred.uid;
    c->pid = cred.pid;
    {
      std::lock_guard<std::mutex> g(lock_);
      unsigned& count = connsByPid_[cred.pid];
      if (stopping_ || count >= limits_.maxConnectionsPerClient + kRefusalSlack) {
        if (count == 0) connsByPid_.erase(cred.pid);
        ::close(fd);
        continue;
      }
      c->refused = count >= limits_.maxConnectionsPerClient;
      ++count;
      c->id = nextId_++;
      conns_.emplace(c->id, c);
      c->deadline = Clock::now() + std::chrono::milliseconds(limits_.helloTimeoutMs);
      timed_[c->id] = c;
    }
    // From here on the workers serve it; a hello that has arrived already is seen at once.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = tag(kConn, c->id);
    ::epoll_ctl(connEpfd_, EPOLL_CTL_ADD, fd, &ev);
  }
}

// ---- Workers ----

void Server::spawnLocked() {
  waiting_.fetch_add(1);
  std::thread t(&Server::worker, this);
  const auto id = t.get_id();
  threads_.emplace(id, std::move(t));
  threadCount_.store(threads_.size());
}

void Server::enterCall() {
  if (waiting_.fetch_sub(1) > 1) return;
  // Nobody else waits for events: one worker more, within the bound.
  std::lock_guard<std::mutex> g(lock_);
  if (waiting_.load() <= 0 && threads_.size() < limits_.maxThreads && !poolStop_) spawnLocked();
}

void Server::worker() {
  const int idleMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(kIdleExit).count());
  for (;;) {
    const bool spare = threadCount_.load(std::memory_order_relaxed) > kBaseWorkers;
    // One event at a time: a call that waits in a driver holds only its own connection.
    epoll_event ev;
    int n = ::epoll_wait(connEpfd_, &ev, 1, spare ? idleMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      // Nothing to do for a while: a worker beyond the first ones ends, as long as another
      // one still waits for events.
      std::lock_guard<std::mutex> g(lock_);
      if (!poolStop_ && threads_.size() > kBaseWorkers && waiting_.load() > 1) {
        auto it = threads_.find(std::this_thread::get_id());
        if (it != threads_.end()) {
          finished_.push_back(std::move(it->second));
          threads_.erase(it);
          threadCount_.store(threads_.size());
          waiting_.fetch_sub(1);
          wake();
          return;
        }
      }
      continue;
    }
    const Kind kind = Kind(ev.data.u64 >> 56);
    if (kind == kStop) break;
    if (kind == kTask) {
      uint64_t one;
      if (::read(taskFd_, &one, sizeof one) != sizeof one) continue;
      std::shared_ptr<Session> s;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (tasks_.empty()) continue;
        s = std::move(tasks_.front());
        tasks_.pop_front();
      }
      enterCall();
      endSession(s);
      leaveCall();
      continue;
    }
    if (kind == kConn) onConnEvent(ev.data.u64 & kIdMask);
  }
  waiting_.fetch_sub(1);
}

void Server::postEndSession(const std::shared_ptr<Session>& s) {
  {
    std::lock_guard<std::mutex> g(lock_);
    tasks_.push_back(s);
  }
  uint64_t one = 1;
  (void)!::write(taskFd_, &one, sizeof one);
}

void Server::onConnEvent(uint64_t id) {
  std::shared_ptr<Conn> c;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    c = it->second;
    if (c->busy) {
      // Another worker has it at hand: it looks once more before letting go.
      c->again = true;
      return;
    }
    c->busy = true;
  }
  c->mayHaveMore = true;
  work(c);
}

void Server::work(const std::shared_ptr<Conn>& c) {
  for (;;) {
    bool ok;
    if (c->pending() > 0) {
      ok = writePending(*c);
      // Once the answer is out, the requests that came behind it are read.
      if (ok && c->pending() == 0) {
        c->mayHaveMore = true;
        ok = readAndServe(*c);
      }
    } else {
      ok = readAndServe(*c);
    }
    if (!ok) {
      dropConn(c);
      return;
    }
    bool doomed;
    {
      std::lock_guard<std::mutex> g(lock_);
      doomed = c->doomed;
      if (!doomed) {
        if (!c->again) {
          c->busy = false;
          return;
        }
        c->again = false;
      }
    }
    if (doomed) {
      dropConn(c);
      return;
    }
    c->mayHaveMore = true;
  }
}

void Server::watch(const Conn& c, bool writable) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET | (writable ? uint32_t(EPOLLOUT) : 0u);
  ev.data.u64 = tag(kConn, c.id);
  ::epoll_ctl(connEpfd_, EPOLL_CTL_MOD, c.fd, &ev);
}

bool Server::readAndServe(Conn& c) {
  if (c.subscriber) {
    // A subscriber sends nothing more; readable means it has gone.
    for (;;) {
      char buf[64];
      ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  for (;;) {
    const ReadResult r = readRequest(c);
    if (r == ReadResult::Failed) return false;
    if (r == ReadResult::Partial) {
      // From its first byte on, a request has a bounded time to arrive whole (a hello keeps
      // the bound its connection got when it was accepted).
      if ((c.rxLen > 0 || c.refusing) && c.session && c.deadline == Clock::time_point::max()) {
        std::lock_guard<std::mutex> g(lock_);
        setDeadlineLocked(c, Clock::now() + std::chrono::milliseconds(limits_.requestTimeoutMs));
      }
      return true;
    }
    if (c.session && c.deadline != Clock::time_point::max()) {
      std::lock_guard<std::mutex> g(lock_);
      setDeadlineLocked(c, Clock::time_point::max());
    }
    if (stopping_ || !(c.refusing ? refuseRequest(c) : serve(c))) return false;
    if (c.pending() > 0) {
      // The socket is full: the rest of the answer waits for room, within the time a request
      // has, and while it waits the client's bound on waiting answers applies. Nothing more
      // is read until it is out.
      {
        std::lock_guard<std::mutex> g(lock_);
        if (!countPendingLocked(c)) return false;
        setDeadlineLocked(c, Clock::now() + std::chrono::milliseconds(limits_.requestTimeoutMs));
      }
      watch(c, true);
      return true;
    }
  }
}

// Reads what has arrived of the current request without waiting.
Server::ReadResult Server::readRequest(Conn& c) {
  for (;;) {
    if (c.refusing) {
      // A refused request's bytes are read into the first chunk and dropped.
      if (c.dropLeft == 0) return ReadResult::Complete;
      if (!c.mayHaveMore) return ReadResult::Partial;
      const size_t ask = std::min(c.dropLeft, c.rxCap);
      ssize_t n = ::recv(c.fd, c.rx.get(), ask, MSG_DONTWAIT);
      if (n > 0) {
        c.dropLeft -= size_t(n);
        c.mayHaveMore = size_t(n) == ask;
        continue;
      }
      if (n == 0) return ReadResult::Failed;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadResult::Failed;
      c.mayHaveMore = false;
      continue;
    }
    if (!c.haveHeader && c.rxLen >= wire::kRequestHeaderSize) {
      if (!wire::DecodeRequest(c.rx.get(), &c.req)) return ReadResult::Failed;
      // A connection says hello first, and only once.
      if ((c.req.op == uint32_t(wire::Op::Hello)) == bool(c.session)) return ReadResult::Failed;
      c.haveHeader = true;
      c.need = wire::kRequestHeaderSize + wire::RequestBodySize(c.req);
      // A request larger than its connection's buffer holds counts in the host's bound on
      // request bytes before its buffer grows; over the bound it is refused (a hello, which
      // carries nothing, closes its connection).
      if (c.need > std::max(c.rxCap, kFirstChunk) && !reserveRequestBytes(c, c.need + kReadSlack)) {
        if (!c.session) return ReadResult::Failed;
        c.refusing = true;
        c.dropLeft = c.need - c.rxLen;  // all that has arrived is of this request (rxLen <= rxCap < need)
        c.rxLen = 0;
        continue;
      }
    }
    if (c.haveHeader && c.rxLen >= c.need) return ReadResult::Complete;
    if (!c.mayHaveMore) return ReadResult::Partial;
    if (c.rxLen == c.rxCap) {
      // The buffer grows with what has arrived, never straight to the announced size.
      const size_t want = (c.haveHeader ? c.need : wire::kRequestHeaderSize) + kReadSlack;
      const size_t cap = std::max(kFirstChunk, std::min(want, c.rxLen * 2));
      auto grown = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[cap]);
      if (!grown) return ReadResult::Failed;
      if (c.rxLen) std::memcpy(grown.get(), c.rx.get(), c.rxLen);
      c.rx = std::move(grown);
      c.rxCap = cap;
    }
    const size_t ask = c.rxCap - c.rxLen;
    ssize_t n = ::recv(c.fd, c.rx.get() + c.rxLen, ask, MSG_DONTWAIT);
    if (n > 0) {
      c.rxLen += size_t(n);
      // A short read emptied the socket: what comes next raises an event of its own.
      c.mayHaveMore = size_t(n) == ask;
      continue;
    }
    if (n == 0) return ReadResult::Failed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadResult::Failed;
    c.mayHaveMore = false;
  }
}

bool Server::reserveRequestBytes(Conn& c, size_t bytes) {
  size_t now = requestBytes_.load();
  do {
    if (now + bytes > limits_.maxRequestBytes) return false;
  } while (!requestBytes_.compare_exchange_weak(now, now + bytes));
  c.reserved = bytes;
  return true;
}

void Server::releaseRequestBytes(Conn& c) {
  if (c.reserved) requestBytes_.fetch_sub(c.reserved);
  c.reserved = 0;
}

bool Server::refuseRequest(Conn& c) {
  const wire::Response resp = wire::RefusalOf(c.req.op, ERROR_NOT_ENOUGH_MEMORY);
  c.refusing = false;
  c.haveHeader = false;
  c.need = 0;
  return sendAnswer(c, resp, nullptr, 0);
}

void Server::consumeRequest(Conn& c) {
  releaseRequestBytes(c);
  const size_t rest = c.rxLen - c.need;
  if (rest) std::memmove(c.rx.get(), c.rx.get() + c.need, rest);
  c.rxLen = rest;
  c.haveHeader = false;
  c.need = 0;
  size_t released = releaseLarge(c.outCopy, kKeepAnswer);
  // A large call does not leave its buffer (or the allocator's free memory) behind.
  if (c.rxCap > kKeepBuffer && rest <= kFirstChunk) {
    auto small = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kFirstChunk]);
    if (small) {
      if (rest) std::memcpy(small.get(), c.rx.get(), rest);
      released += c.rxCap;
      c.rx = std::move(small);
      c.rxCap = kFirstChunk;
    }
  }
  if (released >= kTrimAfter) ::malloc_trim(0);
}

bool Server::countPendingLocked(Conn& c) {
  const size_t now = c.pending();
  size_t& total = queuedByPid_[c.pid];
  total = total - c.counted + now;
  c.counted = now;
  const bool within = total <= limits_.maxQueuedPerClient;
  if (total == 0) queuedByPid_.erase(c.pid);
  return within;
}

bool Server::writePending(Conn& c) {
  const size_t headLeft = wire::kResponseHeaderSize - c.pendingHeadAt;
  iovec iov[2] = {{c.pendingHead + c.pendingHeadAt, headLeft},
                  {c.pendingBody.data() + c.pendingBodyAt, c.pendingBody.size() - c.pendingBodyAt}};
  iovec* first = headLeft ? iov : iov + 1;
  ssize_t n = sendNow(c.fd, first, int(iov + 2 - first));
  if (n < 0) return false;
  const size_t done = size_t(n);
  const size_t fromHead = std::min(done, headLeft);
  c.pendingHeadAt += fromHead;
  c.pendingBodyAt += done - fromHead;
  const bool out = c.pending() == 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    countPendingLocked(c);
    if (out) setDeadlineLocked(c, Clock::time_point::max());
  }
  if (!out) return true;
  if (releaseLarge(c.pendingBody, kKeepAnswer) >= kTrimAfter) ::malloc_trim(0);
  c.pendingBodyAt = 0;
  c.answerWaits = false;
  watch(c, false);
  return true;
}

void Server::dropConn(const std::shared_ptr<Conn>& c) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (c->closed) return;
    c->closed = true;
    conns_.erase(c->id);
    timed_.erase(c->id);
    auto it = connsByPid_.find(c->pid);
    if (it != connsByPid_.end() && --it->second == 0) connsByPid_.erase(it);
    c->pendingHeadAt = wire::kResponseHeaderSize;
    c->pendingBody.clear();
    c->pendingBodyAt = 0;
    countPendingLocked(*c);
  }
  ::epoll_ctl(connEpfd_, EPOLL_CTL_DEL, c->fd, nullptr);
  ::close(c->fd);
  size_t released = c->rxCap + releaseLarge(c->outCopy, 0) + releaseLarge(c->pendingBody, 0);
  releaseRequestBytes(*c);
  c->rx.reset();
  c->rxCap = c->rxLen = 0;
  if (released >= kTrimAfter) ::malloc_trim(0);
  if (c->session) {
    bool last;
    {
      std::lock_guard<std::mutex> g(c->session->lock);
      last = --c->session->connections == 0;
    }
    // Ending a session waits for its calls in flight: a worker does it.
    if (last) postEndSession(c->session);
  }
  std::lock_guard<std::mutex> g(lock_);
  drained_.notify_all();
}

bool Server::sendAnswer(Conn& c, const wire::Response& resp, const void* data, size_t size) {
  wire::EncodeResponse(resp, c.pendingHead);
  iovec iov[2] = {{c.pendingHead, sizeof c.pendingHead}, {const_cast<void*>(data), size}};
  ssize_t n = sendNow(c.fd, iov, size ? 2 : 1);
  if (n < 0) return false;
  const size_t sent = size_t(n);
  c.pendingHeadAt = std::min(sent, sizeof c.pendingHead);
  const size_t bodySent = sent - c.pendingHeadAt;
  if (c.pendingHeadAt == sizeof c.pendingHead && bodySent == size) return true;
  // The socket is full: the rest waits in the connection.
  const auto* from = static_cast<const uint8_t*>(data);
  if (bodySent < size)
    c.pendingBody.assign(from + bodySent, from + size);
  else
    c.pendingBody.clear();
  c.pendingBodyAt = 0;
  c.answerWaits = true;
  return true;
}

bool Server::serve(Conn& c) {
  if (!c.session) {
    bool ok = hello(c);
    consumeRequest(c);
    return ok;
  }
  const wire::Request& req = c.req;
  uint8_t* body = c.rx.get() + wire::kRequestHeaderSize;
  const size_t inLen = (req.flags & wire::kInPresent) ? req.inLen : 0;
  const size_t outLen = (req.flags & wire::kOutPresent) ? req.outLen : 0;
  std::span<uint8_t> in(body, inLen);
  std::span<uint8_t> out(body + inLen, outLen);
  if (outLen && reinterpret_cast<uintptr_t>(out.data()) % kBufferAlign != 0) {
    c.outCopy.assign(out.begin(), out.end());
    out = std::span<uint8_t>(c.outCopy.data(), outLen);
  }
  wire::Response resp;
  bool ok;
  if (req.op == uint32_t(wire::Op::PowerSubscribe)) {
    resp.result = TRUE;
    // The answer and the start of the records are one step under the lock: a record never goes
    // in front of the answer, and a change broadcast once the client has its answer reaches it.
    std::lock_guard<std::mutex> g(lock_);
    ok = sendAnswer(c, resp, nullptr, 0);
    c.subscriber = ok;
  } else {
    std::string answer;
    enterCall();
    host_.Handle(*c.session, req, in, out, &resp, &answer);
    leaveCall();
    // The request is spent once its entry has returned: it stops counting in the bound before
    // its answer goes out, so a client that has the answer finds the room it left (its buffer
    // goes back right after).
    releaseRequestBytes(c);
    if (req.flags & wire::kOutPresent) {
      resp.flags = wire::kOutPresent;
      resp.outLen = uint32_t(out.size());
      ok = sendAnswer(c, resp, out.data(), out.size());
    } else if (resp.flags & wire::kOutPresent) {
      resp.outLen = uint32_t(answer.size());
      ok = sendAnswer(c, resp, answer.data(), answer.size());
    } else {
      ok = sendAnswer(c, resp, nullptr, 0);
    }
  }
  consumeRequest(c);
  return ok;
}

bool Server::hello(Conn& c) {
  if (c.refused) {
    // Over the client's bound: a clear answer to its hello, then the connection closes.
    refuseConnection(c.fd, ERROR_TOO_MANY_OPEN_FILES);
    return false;
  }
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
    c.session = s;
    setDeadlineLocked(c, Clock::time_point::max());
  }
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
  if (local_) {
    SetLocalCalls(host_.role(), nullptr);
    local_->End();
  }
  {
    std::unique_lock<std::mutex> l(lock_);
    stopping_ = true;
    for (auto& [id, c] : conns_) ::shutdown(c->fd, SHUT_RDWR);
  }
  wake();
  {
    std::unique_lock<std::mutex> l(lock_);
    drained_.wait(l, [&] { return conns_.empty() && sessions_.empty(); });
    loopStop_ = true;
  }
  wake();
  if (loopThread_.joinable()) loopThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(lock_);
    poolStop_ = true;
    for (auto& [id, t] : threads_) threads.push_back(std::move(t));
    threads_.clear();
    for (auto& t : finished_) threads.push_back(std::move(t));
    finished_.clear();
  }
  uint64_t one = 1;
  (void)!::write(stopFd_, &one, sizeof one);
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
