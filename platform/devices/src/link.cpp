// A process's connections to a host.
#include "link.h"

#include <errno.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <chrono>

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

// An idle connection never has anything to read; readable (end of stream) or an error
// means the host has gone.
bool idleConnectionAlive(int fd) {
  pollfd p{fd, POLLIN, 0};
  int n = ::poll(&p, 1, 0);
  return n == 0;
}

// Connects and joins the session `token`. Returns the fd, or -1 with *error set.
int connectAndHello(HostRole role, uint64_t token, DWORD* error) {
  int fd = wire::ConnectUnix(HostSocketPath(role));
  if (fd < 0) {
    *error = ERROR_FILE_NOT_FOUND;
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
  if (!wire::SendAll(fd, &iov, 1) || !wire::ReadFull(fd, answer, sizeof answer) ||
      !wire::DecodeResponse(answer, &resp)) {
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

DWORD HostLink::acquire(Conn* conn) {
  uint64_t token;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (pid_ != ::getpid()) {
      // A forked child: the parent's connections belong to the parent's session.
      for (int fd : idle_) ::close(fd);
      idle_.clear();
      pid_ = ::getpid();
      ++generation_;
      token_ = 0;
    }
    while (!idle_.empty()) {
      int fd = idle_.back();
      idle_.pop_back();
      if (idleConnectionAlive(fd)) {
        conn->fd = fd;
        conn->generation = generation_;
        return ERROR_SUCCESS;
      }
      ::close(fd);
      resetLocked();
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
  if (conn.generation == generation_ && pid_ == ::getpid()) {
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
  *error = acquire(&conn);
  if (*error != ERROR_SUCCESS) return -1;
  return conn.fd;
}

DWORD HostLink::Call(wire::Request& req, const CallBuffers& b, wire::Response* resp, uint64_t expectGeneration,
                     uint64_t* generation) {
  if ((b.inPresent && b.inLen > wire::kMaxBuffer) || (b.outPresent && b.outLen > wire::kMaxBuffer))
    return ERROR_INVALID_PARAMETER;
  req.flags &= wire::kReturnedPresent;
  req.inLen = b.inPresent ? b.inLen : 0;
  req.outLen = b.outPresent ? b.outLen : 0;
  if (b.inPresent) req.flags |= wire::kInPresent;
  if (b.outPresent) req.flags |= wire::kOutPresent;

  Conn conn;
  DWORD error = acquire(&conn);
  if (error != ERROR_SUCCESS) return (expectGeneration != 0 && error == ERROR_FILE_NOT_FOUND) ? ERROR_DEV_NOT_EXIST : error;
  if (expectGeneration != 0 && conn.generation != expectGeneration) {
    release(conn);
    return ERROR_DEV_NOT_EXIST;
  }
  if (generation) *generation = conn.generation;

  uint8_t header[wire::kRequestHeaderSize];
  wire::EncodeRequest(req, header);
  iovec iov[3];
  int n = 0;
  iov[n++] = {header, sizeof header};
  if (b.inPresent && b.inLen) iov[n++] = {const_cast<void*>(b.in), b.inLen};
  if (b.outPresent && b.outLen) iov[n++] = {b.out, b.outLen};
  uint8_t answer[wire::kResponseHeaderSize];
  if (!wire::SendAll(conn.fd, iov, n) || !wire::ReadFull(conn.fd, answer, sizeof answer)) {
    discard(conn);
    return ERROR_DEV_NOT_EXIST;
  }
  if (!wire::DecodeResponse(answer, resp)) {
    discard(conn);
    return ERROR_INVALID_DATA;
  }
  if (resp->flags & wire::kOutPresent) {
    bool ok;
    if (b.outPresent) {
      ok = resp->outLen <= b.outLen && wire::ReadFull(conn.fd, b.out, resp->outLen);
    } else if (b.answer) {
      b.answer->resize(resp->outLen);
      ok = wire::ReadFull(conn.fd, b.answer->data(), resp->outLen);
    } else {
      ok = false;
    }
    if (!ok) {
      discard(conn);
      return ERROR_INVALID_DATA;
    }
  }
  release(conn);
  return ERROR_SUCCESS;
}

HostLink& LinkFor(HostRole role) {
  static HostLink* devices = new HostLink(HostRole::Devices);
  static HostLink* services = new HostLink(HostRole::Services);
  return role == HostRole::Devices ? *devices : *services;
}

}  // namespace plat::devices
