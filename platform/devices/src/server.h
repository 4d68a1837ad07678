// The host's socket server and its pool of worker threads.
//
// Every worker waits in epoll_wait on one epoll instance; each readable connection is
// handed to exactly one worker (one-shot), which reads the request, runs the entry, writes
// the answer and re-arms the connection. A call that waits therefore holds one worker and
// nothing else. When every worker is busy, the busy worker starts one more before it serves
// its call, up to a bound ("DeviceHostMaxThreads" device setting, default 64); beyond it,
// further calls wait in the socket until a worker is free. Threads are created only when
// the pool grows, never per call.
//
// The server also watches each client process through a pidfd, so that a process that
// dies ends its session (and the host closes its opens) even while one of its calls is
// still running in a driver.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host.h"

namespace plat::devices {

class Server {
 public:
  Server(Host& host, unsigned maxThreads);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Makes the socket (owner-only) and starts the workers. Returns false with a message on
  // stderr when the socket cannot be made.
  bool Start(const std::string& socketPath);
  // Stops accepting, shuts every connection down, waits until every session has ended (its
  // opens closed), then ends the workers.
  void Stop();
  // Sends a power record to every subscribed connection; a subscriber whose socket is full
  // loses it.
  void Broadcast(const std::vector<uint8_t>& record);

 private:
  struct Conn {
    uint64_t id = 0;
    int fd = -1;
    uid_t uid = 0;
    std::shared_ptr<Session> session;
    bool subscriber = false;  // guarded by Server::lock_
  };
  struct SessionEntry {
    std::shared_ptr<Session> session;
    uint64_t id = 0;
  };

  void worker();
  void maybeGrow(unsigned busy);
  void onListen();
  void onConn(uint64_t id);
  void onPidfd(uint64_t id);
  bool serve(const std::shared_ptr<Conn>& c);
  bool hello(Conn& c, const wire::Request& req);
  void rearm(const Conn& c);
  void closeConn(const std::shared_ptr<Conn>& c);
  void endSession(const std::shared_ptr<Session>& s);

  Host& host_;
  unsigned maxThreads_;
  std::string socketPath_;
  int epfd_ = -1;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  uid_t owner_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> busy_{0};
  std::atomic<unsigned> threadCount_{0};

  std::mutex lock_;  // guards everything below
  std::condition_variable drained_;
  std::vector<std::thread> threads_;
  uint64_t nextId_ = 1;
  std::unordered_map<uint64_t, std::shared_ptr<Conn>> conns_;
  std::unordered_map<uint64_t, SessionEntry> sessions_;  // by session id (pidfd events)
  std::unordered_map<uint64_t, uint64_t> sessionByToken_;
};

}  // namespace plat::devices
