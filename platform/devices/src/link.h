// A process's link to one host: a pool of connections of one session.
//
// The first connection opens the session (a random token that the host ties to this
// process's credentials); more connections join it when calls overlap. A call takes an idle
// connection (or makes one), sends the request and reads the answer on the calling thread,
// and gives the connection back. Connections stay open for the life of the process: the
// host ends the session, and closes its opens, when the process exits or dies.
//
// When a connection breaks (the host stopped), the link starts over: a new generation with
// a new session. Handles opened in an older generation fail with ERROR_DEV_NOT_EXIST.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/visibility.h"
#include "plat/devices.h"
#include "wire.h"

// Exported for the device tests, which talk the wire and drive the link and power manager.
KV_EXPORTS_BEGIN
namespace plat::devices {

// The buffers of one call. A present out buffer travels both ways: its content reaches the
// host and the host's content comes back into it (the answer is at most outLen bytes).
struct CallBuffers {
  const void* in = nullptr;
  uint32_t inLen = 0;
  bool inPresent = false;
  void* out = nullptr;
  uint32_t outLen = 0;
  bool outPresent = false;
  // For answers whose length the host chooses (status text, power state names): the
  // answer's bytes land here when no out buffer is present.
  std::string* answer = nullptr;
};

class HostLink {
 public:
  explicit HostLink(HostRole role) : role_(role) {}
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  // Sends one request and reads its answer. expectGeneration (0: any) makes the call fail
  // with ERROR_DEV_NOT_EXIST when the link has started over since. *generation (optional)
  // receives the generation that served the call. Returns ERROR_SUCCESS with *resp filled,
  // or: ERROR_FILE_NOT_FOUND when no host of the role runs, ERROR_DEV_NOT_EXIST when the
  // connection broke or the generation changed, ERROR_ACCESS_DENIED when the host refused
  // this process, ERROR_INVALID_PARAMETER for a buffer beyond the protocol's limit,
  // ERROR_INVALID_DATA for a malformed answer.
  DWORD Call(wire::Request& req, const CallBuffers& buffers, wire::Response* resp, uint64_t expectGeneration = 0,
             uint64_t* generation = nullptr);

  // Opens a dedicated connection of this process's session (for power records). Returns -1
  // with *error set.
  int OpenDedicated(DWORD* error);

  HostRole role() const { return role_; }

 private:
  struct Conn {
    int fd = -1;
    uint64_t generation = 0;
    bool reused = false;  // it had waited idle in the pool
  };
  // An idle connection, or a new one when `fresh` or none is idle.
  DWORD acquire(Conn* conn, bool fresh = false);
  void release(const Conn& conn);
  void discard(const Conn& conn);
  DWORD connectLocked(Conn* conn);
  void resetLocked();

  HostRole role_;
  std::mutex lock_;  // guards everything below; never held during I/O on a connection
  std::vector<int> idle_;
  uint64_t generation_ = 1;
  uint64_t token_ = 0;
  pid_t pid_ = 0;
};

// The process's link to the host of a role (never destroyed).
HostLink& LinkFor(HostRole role);

// A host's calls for its own process. The host of a role serves the opens its own process
// makes, and the calls on them, on the calling thread, without its socket: the same
// request, answer and buffers as on the socket (the input is the host's copy; the output
// buffer travels both ways), in a session of the process's own that lasts while the host
// serves.
class LocalCalls {
 public:
  virtual ~LocalCalls() = default;
  // Serves one Open, Read, Write, Seek, IoControl or Close. Returns what HostLink::Call
  // returns.
  virtual DWORD Call(wire::Request& req, const CallBuffers& buffers, wire::Response* resp) = 0;
};
// Set by the host's server while it serves (null: none); this process's only, never a
// forked child's.
void SetLocalCalls(HostRole role, std::shared_ptr<LocalCalls> calls);
std::shared_ptr<LocalCalls> LocalCallsFor(HostRole role);
// Fills the request's flags and lengths from the buffers; ERROR_INVALID_PARAMETER for a
// buffer beyond the protocol's limit.
DWORD PrepareRequest(wire::Request& req, const CallBuffers& buffers);

}  // namespace plat::devices
KV_EXPORTS_END
