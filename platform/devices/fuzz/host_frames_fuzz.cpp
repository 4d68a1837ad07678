// Fuzzes the device host's frame reader: the bytes a client sends on a connection, read the
// way the host's server reads them (a 48-byte request header, checked, then the in and out
// buffers it announces), and the 24-byte answer header the client side reads back.
//
// The input is the stream of one connection. It goes through a socket pair so that the
// reads are the host's own (wire::ReadFull); the connection ends where the input ends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plat/byteorder.h"
#include "wire.h"

namespace wire = plat::devices::wire;

namespace {

// Inputs larger than this would not fit into the socket's buffer before anything is read.
constexpr size_t kMaxStream = 64 * 1024;

void require(bool condition) {
  if (!condition) std::abort();
}

// A header the reader accepted must say exactly what it was decoded into.
void checkAccepted(const uint8_t header[wire::kRequestHeaderSize], const wire::Request& r) {
  require(r.op >= uint32_t(wire::Op::Hello) && r.op <= uint32_t(wire::kLastOp));
  require(r.inLen <= wire::kMaxBuffer && r.outLen <= wire::kMaxBuffer);
  require((r.flags & wire::kInPresent) || r.inLen == 0);
  require((r.flags & wire::kOutPresent) || r.outLen == 0);
  require(plat::LoadLe32(header + 4) == wire::kRequestHeaderSize - 8 + wire::RequestBodySize(r));
  uint8_t again[wire::kRequestHeaderSize];
  wire::EncodeRequest(r, again);
  require(std::memcmp(again, header, sizeof again) == 0);
}

// Reads requests as the server does, until the stream ends or a request is refused. The
// first request of a connection must be Hello, and Hello only that once.
void serveStream(int fd) {
  bool session = false;
  std::vector<uint8_t> in, out;
  for (;;) {
    uint8_t header[wire::kRequestHeaderSize];
    wire::Request req;
    if (!wire::ReadFull(fd, header, sizeof header) || !wire::DecodeRequest(header, &req)) return;
    checkAccepted(header, req);
    if (!session) {
      if (req.op != uint32_t(wire::Op::Hello)) return;
      session = true;
      continue;
    }
    if (req.op == uint32_t(wire::Op::Hello)) return;
    in.resize((req.flags & wire::kInPresent) ? req.inLen : 0);
    out.resize((req.flags & wire::kOutPresent) ? req.outLen : 0);
    if ((!in.empty() && !wire::ReadFull(fd, in.data(), in.size())) ||
        (!out.empty() && !wire::ReadFull(fd, out.data(), out.size())))
      return;
  }
}

// The client's reading of an answer header.
void readAnswer(const uint8_t* data, size_t size) {
  if (size < wire::kResponseHeaderSize) return;
  wire::Response resp;
  if (!wire::DecodeResponse(data, &resp)) return;
  require(resp.outLen <= wire::kMaxBuffer);
  require((resp.flags & wire::kOutPresent) || resp.outLen == 0);
  uint8_t again[wire::kResponseHeaderSize];
  wire::EncodeResponse(resp, again);
  require(std::memcmp(again, data, sizeof again) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxStream) return -1;
  readAnswer(data, size);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  int buffer = int(kMaxStream * 2);
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fds[0], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;  // the rest would block: the connection is read as far as it got
    sent += size_t(n);
  }
  ::shutdown(fds[0], SHUT_WR);
  serveStream(fds[1]);
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
