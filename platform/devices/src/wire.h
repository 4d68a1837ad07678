// The protocol between clients and a host over the host's Unix stream socket.
//
// A connection starts with a Hello request (the client's session token); the host checks
// the peer's credentials first and answers. After that each request gets exactly one
// response, in order: a connection carries one call at a time, and a client that needs
// more calls at once uses more connections of the same session.
//
// Request: a 48-byte header, then the input bytes (when the in-buffer is present), then
// the output buffer's current content (when the out-buffer is present). Response: a 24-byte
// header, then the output buffer's content (when present). Every field is little-endian.
// A buffer's presence is a flag, so a NULL buffer stays distinct from an empty one.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plat/visibility.h"
#include "plat/types.h"

// Exported for the device tests, which talk the wire and drive the link and power manager.
KV_EXPORTS_BEGIN
namespace plat::devices::wire {

constexpr uint32_t kMagic = 0x5644564Bu;  // "KVDV"
constexpr uint32_t kVersion = 1;
// Upper bound of one buffer of a call; larger requests are refused before they are sent.
constexpr uint32_t kMaxBuffer = 16u << 20;

enum class Op : uint32_t {
  Hello = 1,
  Open = 2,  // in: device name (UTF-16); code: access; arg1: share
  Close = 3,
  Read = 4,             // out: the buffer (both ways); arg1: count
  Write = 5,            // in: the buffer; arg1: count
  Seek = 6,             // arg1: amount (LONG); code: type
  IoControl = 7,        // code; in; out; returned
  Status = 8,           // answer: text in out
  PowerSubscribe = 9,   // the connection then carries power records from the host
  SystemPowerSet = 10,  // in: name (or absent); code: flags; arg1: options
  SystemPowerGet = 11,  // answer: name in out, flags in returned
  DevicePowerSet = 12,  // in: name; code: state; arg1: flags; arg2: 0 notify, 1 set
  DevicePowerGet = 13,  // in: name; arg1: flags; answer: state in returned
  PowerPolicy = 14,     // code: message; arg1: data
  HostPower = 15,       // code: 0 power down, 1 power up (device host to services host)
  Hardware = 16,        // in: a command of the device's hardware (text); answer: text in out
};
// The highest operation a request may carry.
constexpr Op kLastOp = Op::Hardware;

// Presence flags of a request.
constexpr uint32_t kInPresent = 1u << 0;
constexpr uint32_t kOutPresent = 1u << 1;
constexpr uint32_t kReturnedPresent = 1u << 2;

struct Request {
  uint32_t op = 0;
  uint32_t openId = 0;
  uint32_t code = 0;
  uint32_t flags = 0;
  uint32_t inLen = 0;
  uint32_t outLen = 0;
  uint32_t arg1 = 0;
  uint32_t arg2 = 0;
  uint32_t lastError = 0;  // the caller's last error, seen by the entry as its own
  uint32_t returned = 0;   // the caller's *lpBytesReturned before the call
  uint64_t token = 0;      // Hello: the session token
};
constexpr size_t kRequestHeaderSize = 48;

struct Response {
  uint32_t result = 0;     // BOOL or DWORD result of the entry, or the open id
  uint32_t lastError = 0;  // the entry thread's last error after the call
  uint32_t returned = 0;   // bytes returned (IoControl), flags or state for power answers
  uint32_t flags = 0;      // kOutPresent when the out content follows
  uint32_t outLen = 0;
};
constexpr size_t kResponseHeaderSize = 24;

void EncodeRequest(const Request& r, uint8_t out[kRequestHeaderSize]);
// Decodes a header and checks it: the magic, a known op, buffer lengths within kMaxBuffer
// and consistent with their flags. Returns false for a malformed header.
bool DecodeRequest(const uint8_t in[kRequestHeaderSize], Request* r);
void EncodeResponse(const Response& r, uint8_t out[kResponseHeaderSize]);
bool DecodeResponse(const uint8_t in[kResponseHeaderSize], Response* r);

// The answer of a request that is refused before it reaches its entry, with `error` as the
// last error: the failure form of its op (0xFFFFFFFF for Read, Write and Seek, the error itself
// for the power ops, which answer a status, FALSE otherwise), without an output buffer.
Response RefusalOf(uint32_t op, DWORD error);

// Bytes of the request body that follow the header.
inline size_t RequestBodySize(const Request& r) {
  return ((r.flags & kInPresent) ? r.inLen : 0) + ((r.flags & kOutPresent) ? r.outLen : 0);
}

// Blocking socket I/O that retries on EINTR. ReadFull returns false at end of stream or on
// an error; SendAll never raises SIGPIPE.
bool ReadFull(int fd, void* buffer, size_t size);
bool SendAll(int fd, struct iovec* iov, int count);

// Connects to a Unix stream socket (close-on-exec). Returns -1 with errno set.
int ConnectUnix(const std::string& path);

// The peer's credentials check: a host admits only processes of the device's owner.
bool AdmitPeer(uid_t peerUid, uid_t ownerUid);

}  // namespace plat::devices::wire
KV_EXPORTS_END
