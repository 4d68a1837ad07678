// The host's socket server and its pool of worker threads.
//
// One event thread owns the listening socket and every connection between calls: it
// accepts, reads each request as its bytes arrive (non-blocking, into buffers that grow
// with what has arrived, not with what the header announces) and hands a request to the
// pool only once it is complete. A worker then runs the call, writes as much of the answer
// as the socket takes at once and gives the connection back to the event thread, which
// writes the rest as the socket makes room and only then reads the connection's next
// request. A client that sends slowly or never reads therefore holds no worker, and
// accepting never waits for one. A call that waits in a driver holds one worker and
// nothing else. When every worker is busy, the pool grows by one up to a bound
// ("DeviceHostMaxThreads" device setting, default 64); beyond it, complete requests wait
// their turn. Threads are created only when the pool grows, never per call.
//
// Bounds on what a client can hold (device settings, see the folder's README): a
// connection must say hello within DeviceHostHelloTimeoutMs; once a request's first byte
// has arrived, the whole request must arrive within DeviceHostRequestTimeoutMs, and an
// answer that waits for room must be taken within the same time; the answers waiting for
// one client process may total DeviceHostMaxQueuedBytesPerClient (the connection whose
// answer goes past it is closed); a client process may hold at most
// DeviceHostMaxConnectionsPerClient connections (further hellos are refused with
// ERROR_TOO_MANY_OPEN_FILES). When the process runs out of descriptors, the event thread
// sheds the waiting connection through a spare descriptor, or pauses accepting briefly.
//
// The server also watches each client process through a pidfd, so that a process that
// dies ends its session (and the host closes its opens) even while one of its calls is
// still running in a driver.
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

namespace plat::devices {

struct ServerLimits {
  unsigned maxThreads = 64;
  unsigned helloTimeoutMs = 10000;
  unsigned requestTimeoutMs = 30000;
  unsigned maxConnectionsPerClient = 256;
  size_t maxQueuedPerClient = 64u << 20;
};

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

 private:
  using Clock = std::chrono::steady_clock;

  struct Conn {
    uint64_t id = 0;
    int fd = -1;
    uid_t uid = 0;
    pid_t pid = 0;
    std::shared_ptr<Session> session;
    bool subscriber = false;  // guarded by Server::lock_

    // The request being read; owned by the event thread while the connection waits for
    // bytes, by one worker while its call runs.
    bool refused = false;  // over the client's connection bound: its hello gets a refusal
    uint8_t header[wire::kRequestHeaderSize] = {};
    size_t headerGot = 0;
    wire::Request req;
    std::vector<uint8_t> in, out;
    size_t bodyGot = 0;
    Clock::time_point deadline = Clock::time_point::max();

    // The rest of an answer the socket did not take at once: filled by the worker that
    // answered, written by the event thread.
    uint8_t pendingHead[wire::kResponseHeaderSize] = {};
    size_t pendingHeadAt = wire::kResponseHeaderSize;
    std::vector<uint8_t> pendingBody;
    size_t pendingBodyAt = 0;
    size_t counted = 0;  // what it counts in queuedByPid_ (event thread)
    std::atomic<bool> answerWaits{false};  // read by Broadcast
    size_t pending() const {
      return (wire::kResponseHeaderSize - pendingHeadAt) + (pendingBody.size() - pendingBodyAt);
    }
  };
  struct Task {
    std::shared_ptr<Conn> conn;        // a complete request to serve
    std::shared_ptr<Session> session;  // or a session to end
  };
  struct SessionEntry {
    std::shared_ptr<Session> session;
    uint64_t id = 0;
  };
  struct Returned {
    std::shared_ptr<Conn> conn;
    bool ok = false;
  };

  // Event thread.
  void loop();
  void onListen();
  void shedOneConnection();
  void onReadable(const std::shared_ptr<Conn>& c);
  bool readRequest(Conn& c, bool* complete);
  void completed(const std::shared_ptr<Conn>& c);
  void takeBack();
  // The connection waits for its next request.
  void awaitRequest(const std::shared_ptr<Conn>& c);
  // Writes what the socket takes of a connection's waiting answer; once it is all written
  // the connection waits for its next request.
  void onWritable(const std::shared_ptr<Conn>& c);
  // Brings the client's count of waiting bytes up to date with the connection's; false
  // when the client is over its bound.
  bool countPending(Conn& c);
  void expire();
  int nextTimeoutMs();
  void arm(const Conn& c, int op, uint32_t events);
  void dropConn(const std::shared_ptr<Conn>& c);

  // Workers.
  void worker();
  void post(Task t);
  bool serve(Conn& c);
  bool hello(Conn& c);
  // Sends an answer without waiting: what the socket does not take stays in the connection
  // for the event thread. `body` (when given, the vector data lies in) is taken over
  // instead of copied. False when the connection failed.
  bool sendAnswer(Conn& c, const wire::Response& resp, const void* data, size_t size,
                  std::vector<uint8_t>* body = nullptr);
  void endSession(const std::shared_ptr<Session>& s);

  Host& host_;
  ServerLimits limits_;
  std::string socketPath_;
  int epfd_ = -1;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int spareFd_ = -1;
  uid_t owner_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread loopThread_;

  // Owned by the event thread.
  std::unordered_map<uint64_t, std::shared_ptr<Conn>> reading_;
  std::unordered_map<uint64_t, std::shared_ptr<Conn>> writing_;  // answers waiting for room
  std::unordered_map<pid_t, unsigned> connsByPid_;
  std::unordered_map<pid_t, size_t> queuedByPid_;  // bytes of answers waiting, per client
  Clock::time_point listenPausedUntil_ = Clock::time_point::min();
  bool listenPaused_ = false;

  std::mutex lock_;  // guards everything below
  std::condition_variable drained_;
  std::condition_variable taskReady_;
  std::vector<std::thread> threads_;
  std::deque<Task> tasks_;
  unsigned idle_ = 0;
  bool poolStop_ = false;
  bool loopStop_ = false;
  std::vector<Returned> returned_;
  uint64_t nextId_ = 1;
  std::unordered_map<uint64_t, std::shared_ptr<Conn>> conns_;
  std::unordered_map<uint64_t, SessionEntry> sessions_;  // by session id (pidfd events)
  std::unordered_map<uint64_t, uint64_t> sessionByToken_;
};

}  // namespace plat::devices
