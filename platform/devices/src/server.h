// The host's socket server and its pool of worker threads.
//
// The workers serve the connections themselves: each waits on the connections' event set,
// and the one that sees a connection readable reads what has arrived of its request
// (without waiting, into a buffer that grows with what has arrived, not with what the
// header announces), runs the call once the request is complete and writes as much of the
// answer as the socket takes at once. A call thus costs no hand-off between threads. A
// worker never waits on a client's socket: what the socket does not take of an answer stays
// with its connection, and whichever worker sees the socket writable next writes more of it;
// the connection's next request is read only once the answer is out. A client that sends
// slowly or never reads therefore holds no worker. A call that waits in a driver holds one
// worker and nothing else. When a worker starts a call and no other worker is left waiting
// for events, the pool grows by one, up to a bound ("DeviceHostMaxThreads" device setting,
// default 64); beyond it, complete requests wait their turn. Threads are created only when
// the pool grows, never per call, and a worker beyond the first two that has had nothing to
// do for kIdleExit ends, so the pool shrinks back once a burst of clients has gone.
//
// One event thread accepts connections, watches each client process through a pidfd (so
// that a process that dies ends its session, and the host closes its opens, even while one
// of its calls is still running in a driver) and closes connections that miss their
// deadlines. Accepting never waits for a worker.
//
// Bounds on what a client can hold (device settings, see the folder's README): a
// connection must say hello within DeviceHostHelloTimeoutMs; once a request's first byte
// has arrived, the whole request must arrive within DeviceHostRequestTimeoutMs, and an
// answer that waits for room must be taken within the same time; the answers waiting for
// one client process may total DeviceHostMaxQueuedBytesPerClient (the connection whose
// answer goes past it is closed); a client process may hold at most
// DeviceHostMaxConnectionsPerClient connections (further hellos are refused with
// ERROR_TOO_MANY_OPEN_FILES). When the process runs out of descriptors, the event thread
// sheds the waiting connection through a spare descriptor, answering its hello with
// ERROR_NO_SYSTEM_RESOURCES, or pauses accepting briefly. Across all clients, the requests
// being received may hold at most DeviceHostMaxRequestBytes of buffers beyond each
// connection's first chunk: a request whose buffer would go past it is read and dropped as it
// arrives (never kept) and answered with ERROR_NOT_ENOUGH_MEMORY, and its connection goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host.h"
#include "link.h"
#include "plat/kernel_diag.h"

namespace plat::devices {

// The most workers the pool may have, whatever the device setting says. A worker that waits in
// a driver on a kernel object holds one of the process's thread slots in the device's kernel
// tables (plat::kernel::kProcessThreadQuota), and the host's own threads (the event thread,
// the drivers' threads, the power manager's) need theirs: the pool leaves them a quarter.
constexpr unsigned kMaxWorkers = plat::kernel::kProcessThreadQuota - plat::kernel::kProcessThreadQuota / 4;

struct ServerLimits {
  unsigned maxThreads = 64;
  unsigned helloTimeoutMs = 10000;
  unsigned requestTimeoutMs = 30000;
  unsigned maxConnectionsPerClient = 256;
  size_t maxQueuedPerClient = 64u << 20;
  size_t maxRequestBytes = 128u << 20;  // over all connections; at least kLargestRequestBuffer
};

// A host's bounds as the device settings give them (see the folder's README), each clamped
// to the range it takes.
struct HostSettings {
  ServerLimits limits;
  unsigned maxOpensPerClient = kDefaultMaxOpensPerClient;
};
KV_EXPORT HostSettings ReadHostSettings();

// The buffer the largest request takes (its header, both buffers of 16 MiB, the read slack).
constexpr size_t kLargestRequestBuffer = wire::kRequestHeaderSize + 2 * size_t(wire::kMaxBuffer) + 4096;

class HostLocalCalls;

class Server {
 public:
  Server(Host& host, const ServerLimits& limits);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Makes the socket (owner-only) and starts the event thread and the workers. Returns
  // false with a message on stderr when the socket cannot be made.
  bool Start(const std::string& socketPath);
  // Stops accepting, shuts every connection down, waits until every session has ended (its
  // opens closed), then ends the event thread and the workers.
  void Stop();
  // Sends a power record to every subscribed connection; a subscriber whose socket is full
  // loses it.
  void Broadcast(const std::vector<uint8_t>& record);

  // A worker beyond the first two ends after this long without anything to do.
  static constexpr auto kIdleExit = std::chrono::milliseconds(1000);

 private:
  using Clock = std::chrono::steady_clock;

  struct Conn {
    uint64_t id = 0;
    int fd = -1;
    uid_t uid = 0;
    pid_t pid = 0;
    std::shared_ptr<Session> session;  // set by the hello, before any other request is read
    bool refused = false;  // over the client's connection bound: its hello gets a refusal

    // Guarded by Server::lock_. At most one thread works on a connection at a time (`busy`);
    // an event that arrives meanwhile sets `again`, and that thread looks once more before
    // letting go. `doomed` asks it to close the connection when it lets go.
    bool busy = false;
    bool again = false;
    bool doomed = false;
    bool closed = false;
    bool subscriber = false;
    Clock::time_point deadline = Clock::time_point::max();

    // Owned by the thread that has the connection busy.
    // The bytes received and not yet served: the request being read (its 48-byte header,
    // the input, the output buffer's content) and whatever the client sent after it.
    std::unique_ptr<uint8_t[]> rx;
    size_t rxCap = 0;
    size_t rxLen = 0;
    bool mayHaveMore = true;  // the socket may hold bytes not read yet
    bool haveHeader = false;
    wire::Request req;
    size_t need = 0;  // bytes of the whole request, once its header is read
    size_t reserved = 0;  // what its buffer counts in Server::requestBytes_
    bool refusing = false;  // over the bound on request bytes: dropped as it arrives, then refused
    size_t dropLeft = 0;    // bytes of the refused request still to come
    std::vector<uint8_t> outCopy;  // the output buffer when it would not be aligned in rx

    // The rest of an answer the socket did not take at once.
    uint8_t pendingHead[wire::kResponseHeaderSize] = {};
    size_t pendingHeadAt = wire::kResponseHeaderSize;
    std::vector<uint8_t> pendingBody;
    size_t pendingBodyAt = 0;
    size_t counted = 0;  // what it counts in queuedByPid_ (guarded by lock_)
    std::atomic<bool> answerWaits{false};  // read by Broadcast
    size_t pending() const {
      return (wire::kResponseHeaderSize - pendingHeadAt) + (pendingBody.size() - pendingBodyAt);
    }
  };
  struct SessionEntry {
    std::shared_ptr<Session> session;
    uint64_t id = 0;
  };
  enum class ReadResult { Complete, Partial, Failed };

  // Event thread.
  void loop();
  void onListen();
  void shedOneConnection();
  void expire();
  int nextTimeoutMs();
  void joinFinished();

  // Workers.
  void worker();
  // Works on a connection that has become ready until nothing is left to do on it.
  void onConnEvent(uint64_t id);
  void work(const std::shared_ptr<Conn>& c);
  // Reads and serves requests while they are complete; false when the connection must close.
  bool readAndServe(Conn& c);
  ReadResult readRequest(Conn& c);
  // Writes what the socket takes of a waiting answer; false when the connection failed.
  bool writePending(Conn& c);
  // Serves the complete request at the front of rx; false when the connection must close.
  bool serve(Conn& c);
  bool hello(Conn& c);
  // Sends an answer without waiting: what the socket does not take stays in the connection
  // (copied), to be written when the socket makes room. False when the connection failed.
  bool sendAnswer(Conn& c, const wire::Response& resp, const void* data, size_t size);
  // Takes the served request out of rx; what followed it moves to the front.
  void consumeRequest(Conn& c);
  // Counts a request's buffer in the host's bound on request bytes; false when it does not fit.
  bool reserveRequestBytes(Conn& c, size_t bytes);
  void releaseRequestBytes(Conn& c);
  // Answers a request refused over the bound (its bytes all dropped); false when the
  // connection failed.
  bool refuseRequest(Conn& c);
  // Brings the client's count of waiting bytes up to date with the connection's; false
  // when the client is over its bound (lock_ held).
  bool countPendingLocked(Conn& c);
  // Sets or clears a connection's deadline (lock_ held); wakes the event thread when it
  // must look earlier than it planned.
  void setDeadlineLocked(Conn& c, Clock::time_point deadline);
  void watch(const Conn& c, bool writable);
  // Closes a connection its caller has busy (or that nobody works on).
  void dropConn(const std::shared_ptr<Conn>& c);
  // A task for the pool (ending a session, which waits for its calls in flight).
  void postEndSession(const std::shared_ptr<Session>& s);
  void endSession(const std::shared_ptr<Session>& s);
  // Around a call or task, which may take long: the pool grows by one when no other worker
  // is left waiting for events.
  void enterCall();
  void leaveCall() { waiting_.fetch_add(1); }
  void spawnLocked();
  void wake();

  Host& host_;
  ServerLimits limits_;
  std::shared_ptr<HostLocalCalls> local_;  // the host's own process's calls
  std::string socketPath_;
  int epfd_ = -1;      // the event thread's: listening socket, pidfds, wake-up
  int connEpfd_ = -1;  // the workers': connections, tasks, stop
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int taskFd_ = -1;  // counts tasks waiting for a worker (semaphore)
  int stopFd_ = -1;  // readable once the pool stops
  int spareFd_ = -1;
  uid_t owner_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> requestBytes_{0};  // buffers of requests being received, beyond first chunks
  std::thread loopThread_;

  // Owned by the event thread.
  Clock::time_point listenPausedUntil_ = Clock::time_point::min();
  bool listenPaused_ = false;

  std::mutex lock_;  // guards everything below
  std::condition_variable drained_;
  std::unordered_map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> finished_;  // workers that ended, to be joined
  std::atomic<int> waiting_{0};        // workers not in a call or task
  std::atomic<size_t> threadCount_{0};  // threads_.size(), read without the lock
  bool poolStop_ = false;
  bool loopStop_ = false;
  std::deque<std::shared_ptr<Session>> tasks_;
  uint64_t nextId_ = 1;
  std::unordered_map<uint64_t, std::shared_ptr<Conn>> conns_;
  std::unordered_map<uint64_t, std::shared_ptr<Conn>> timed_;  // connections with a deadline
  Clock::time_point loopWakesAt_ = Clock::time_point::max();   // when the event thread looks next
  std::unordered_map<pid_t, unsigned> connsByPid_;
  std::unordered_map<pid_t, size_t> queuedByPid_;  // bytes of answers waiting, per client
  std::unordered_map<uint64_t, SessionEntry> sessions_;  // by session id (pidfd events)
  std::unordered_map<uint64_t, uint64_t> sessionByToken_;
};

}  // namespace plat::devices
