// Encoding of the host protocol's headers and the socket helpers.
#include "wire.h"

#include <errno.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "plat/byteorder.h"

namespace plat::devices::wire {

namespace {
// DecodeRequest refuses a header with any bit outside this set, so a new request flag has to be
// added here too.
constexpr uint32_t kKnownFlags = kInPresent | kOutPresent | kReturnedPresent;
}

void EncodeRequest(const Request& r, uint8_t out[kRequestHeaderSize]) {
  plat::StoreLe32(out + 0, kMagic);
  // The length counts what follows the magic and the length word itself: 40 header bytes plus the
  // body. A request with 16 input bytes and no out-buffer stores 56.
  plat::StoreLe32(out + 4, uint32_t(kRequestHeaderSize - 8 + RequestBodySize(r)));
  plat::StoreLe32(out + 8, r.op);
  plat::StoreLe32(out + 12, r.openId);
  plat::StoreLe32(out + 16, r.code);
  plat::StoreLe32(out + 20, r.flags);
  plat::StoreLe32(out + 24, r.inLen);
  plat::StoreLe32(out + 28, r.outLen);
  plat::StoreLe32(out + 32, r.arg1);
  plat::StoreLe32(out + 36, r.arg2);
  plat::StoreLe32(out + 40, r.lastError);
  plat::StoreLe32(out + 44, r.returned);
  // Hello carries the token in place of the buffers' lengths.
  if (r.op == uint32_t(Op::Hello)) {
    // This store covers offsets 24 to 31, so it has to come after the two length stores it
    // overwrites.
    plat::StoreLe64(out + 24, r.token);
  }
}

// Fields are stored before they are checked, so after a false return *r may hold rejected values
// and must not be used.
bool DecodeRequest(const uint8_t in[kRequestHeaderSize], Request* r) {
  if (plat::LoadLe32(in) != kMagic) return false;
  uint32_t length = plat::LoadLe32(in + 4);
  r->op = plat::LoadLe32(in + 8);
  r->openId = plat::LoadLe32(in + 12);
  r->code = plat::LoadLe32(in + 16);
  r->flags = plat::LoadLe32(in + 20);
  r->inLen = plat::LoadLe32(in + 24);
  r->outLen = plat::LoadLe32(in + 28);
  r->arg1 = plat::LoadLe32(in + 32);
  r->arg2 = plat::LoadLe32(in + 36);
  r->lastError = plat::LoadLe32(in + 40);
  r->returned = plat::LoadLe32(in + 44);
  if (r->op < uint32_t(Op::Hello) || r->op > uint32_t(kLastOp)) return false;
  if (r->op == uint32_t(Op::Hello)) {
    r->token = plat::LoadLe64(in + 24);
    // For Hello, the lengths loaded above are really the two halves of the token.
    r->inLen = r->outLen = 0;
    return r->flags == 0 && length == kRequestHeaderSize - 8;
  }
  if (r->flags & ~kKnownFlags) return false;
  if (!(r->flags & kInPresent) && r->inLen != 0) return false;
  if (!(r->flags & kOutPresent) && r->outLen != 0) return false;
  // This bound has to precede the sum below. RequestBodySize adds in 32 bits, so two lengths of
  // 0x80000000 would wrap to 0; within the bound the sum is at most 32 MiB.
  if (r->inLen > kMaxBuffer || r->outLen > kMaxBuffer) return false;
  return length == kRequestHeaderSize - 8 + RequestBodySize(*r);
}

void EncodeResponse(const Response& r, uint8_t out[kResponseHeaderSize]) {
  plat::StoreLe32(out + 0, kMagic);
  plat::StoreLe32(out + 4, r.result);
  plat::StoreLe32(out + 8, r.lastError);
  plat::StoreLe32(out + 12, r.returned);
  plat::StoreLe32(out + 16, r.flags);
  // An absent buffer is sent with length 0, because DecodeResponse refuses a length without its
  // flag.
  plat::StoreLe32(out + 20, (r.flags & kOutPresent) ? r.outLen : 0);
}

bool DecodeResponse(const uint8_t in[kResponseHeaderSize], Response* r) {
  if (plat::LoadLe32(in) != kMagic) return false;
  r->result = plat::LoadLe32(in + 4);
  r->lastError = plat::LoadLe32(in + 8);
  r->returned = plat::LoadLe32(in + 12);
  r->flags = plat::LoadLe32(in + 16);
  r->outLen = plat::LoadLe32(in + 20);
  if (r->flags & ~kOutPresent) return false;
  if (!(r->flags & kOutPresent) && r->outLen != 0) return false;
  return r->outLen <= kMaxBuffer;
}

// On false, bytes already received are gone from the stream, so the caller can't resume at a
// message boundary. A size of 0 returns true without touching the socket.
bool ReadFull(int fd, void* buffer, size_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n > 0) {
      p += n;
      size -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

Response RefusalOf(uint32_t op, DWORD error) {
  Response r;
  r.lastError = error;
  // A number outside the enum takes the default branch and is answered with FALSE.
  switch (Op(op)) {
    case Op::Read:
    case Op::Write:
    case Op::Seek:
      r.result = 0xFFFFFFFFu;
      break;
    case Op::SystemPowerSet:
    case Op::SystemPowerGet:
    case Op::DevicePowerSet:
    case Op::DevicePowerGet:
    case Op::PowerPolicy:
      r.result = error;
      break;
    default:
      r.result = FALSE;
      break;
  }
  return r;
}

// Consumes the caller's iov array: entries are advanced in place after a partial send, so the
// array can't be reused afterwards.
bool SendAll(int fd, struct iovec* iov, int count) {
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size_t(count);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t left = size_t(n);
    // With entries of 24 and 100 bytes and 30 sent, the first is dropped and the second moves on
    // by 6, leaving 94. The >= also skips empty entries.
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

int ConnectUnix(const std::string& path) {
  sockaddr_un addr{};
  // A path that exactly fills sun_path is refused too, since the copy below includes the
  // terminating NUL.
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    // close may change errno, so connect's error is kept for the caller.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// The match is exact: root is refused as well unless it is the owner.
bool AdmitPeer(uid_t peerUid, uid_t ownerUid) { return peerUid == ownerUid; }

}  // namespace plat::devices::wire
