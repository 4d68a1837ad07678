/*
 * Turns socket readiness into platform events. epoll carries just a key; Run looks it up in the
 * shared map under the lock and sets the event found there. A caller uses Add once, Arm before
 * each wait, and Remove before closing the event.
 */
#include "socket_watcher.h"

#include <errno.h>
#include <sys/epoll.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "plat/sync.h"

namespace plat::iphlp {

struct SocketWatcher::State {
  int ep = -1;
  std::mutex lock;  // events; held while an event is set, so a removed socket's event is never set
  std::unordered_map<uint64_t, HANDLE> events;
};

namespace {
std::atomic<uint64_t> g_nextKey{1};
}  // namespace

SocketWatcher& SocketWatcher::Get() {
  static SocketWatcher* w = new SocketWatcher();
  return *w;
}

uint64_t SocketWatcher::NextKey() { return g_nextKey++; }

SocketWatcher::SocketWatcher() : s_(new State) {
  s_->ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (s_->ep >= 0) std::thread([this] { Run(); }).detach();
}

bool SocketWatcher::Add(uint64_t key, int fd, HANDLE event) {
  std::lock_guard<std::mutex> g(s_->lock);
  if (s_->ep < 0) return false;
  s_->events[key] = event;
  epoll_event ev{};
  ev.events = EPOLLONESHOT;  // armed only while a caller waits
  ev.data.u64 = key;
  if (::epoll_ctl(s_->ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
    // The event is mapped before epoll knows the socket, so a refusal has to undo it.
    s_->events.erase(key);
    return false;
  }
  return true;
}

void SocketWatcher::Arm(uint64_t key, int fd) {
  epoll_event ev{};
  // The trigger is level-based, so data that arrived before arming is still reported.
  ev.events = EPOLLIN | EPOLLERR | EPOLLONESHOT;
  ev.data.u64 = key;
  ::epoll_ctl(s_->ep, EPOLL_CTL_MOD, fd, &ev);
}

void SocketWatcher::Remove(uint64_t key, int fd) {
  std::lock_guard<std::mutex> g(s_->lock);
  ::epoll_ctl(s_->ep, EPOLL_CTL_DEL, fd, nullptr);
  s_->events.erase(key);
}

void SocketWatcher::Run() {
  epoll_event evs[16];
  for (;;) {
    const int n = ::epoll_wait(s_->ep, evs, 16, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard<std::mutex> g(s_->lock);
    for (int i = 0; i < n; ++i) {
      // A socket may be removed between epoll_wait and the lock; its key is then missing and the
      // report is dropped.
      auto it = s_->events.find(evs[i].data.u64);
      if (it != s_->events.end()) SetEvent(it->second);
    }
  }
}

}  // namespace plat::iphlp
