// Keeping a device's hosts running: the keep mark and the records that `kvdevice` writes and
// reads, and the watch each host keeps on the other.
//
// Files in <root>/run:
//   keep         present while the device is kept (written by `kvdevice start`, removed by
//                `kvdevice stop`)
//   keep.lock    held (flock) around every change of the mark or a record, and around a
//                restart from its decision until the new host holds its lock
//   <role>.keep  the role's record: "state running|restarting|down", "restarts N",
//                "recent T...", "last TEXT", a line each
#include "keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "plat/device.h"
#include "plat/hostcontrol.h"

namespace plat::devices {
namespace {

using control::KeepRecord;
using control::KeepState;

// How long a restart waits for the new host to take its lock (real time).
constexpr auto kLockWait = std::chrono::seconds(10);
// How often the watch looks again when it has no watch on the run folder to wake it.
constexpr int kLookAgainMs = 1000;
// The longest "last" text a record keeps.
constexpr size_t kMaxLastText = 512;

std::filesystem::path runDir() { return DeviceRoot() / "run"; }
std::filesystem::path keepMarkPath() { return runDir() / "keep"; }
std::filesystem::path keepLockPath() { return runDir() / "keep.lock"; }
std::filesystem::path recordPath(HostRole role) { return runDir() / (std::string(RoleName(role)) + ".keep"); }
std::filesystem::path logPath(HostRole role) { return runDir() / (std::string(RoleName(role)) + ".log"); }

HostRole other(HostRole role) { return role == HostRole::Devices ? HostRole::Services : HostRole::Devices; }

uint64_t monotonicMs() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The pid a run file names (its first word), or 0.
pid_t readPid(const std::filesystem::path& path) {
  std::ifstream in(path);
  long pid = 0;
  if (!(in >> pid) || pid <= 0 || pid > 0x3FFFFFFF) return 0;
  return pid_t(pid);
}

pid_t readyMark(HostRole role) { return readPid(HostPidPath(role)); }
// The process that took the role's lock last (it writes its pid into the lock file). Read
// without taking the lock, which would make a host that starts at that moment refuse to run.
pid_t lockTaker(HostRole role) { return readPid(HostLockPath(role)); }

int openPidfd(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

// True while the descriptor's process runs (it becomes readable once the process has ended,
// whether or not its parent has collected it).
bool stillRuns(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

bool processRuns(pid_t pid) {
  if (pid <= 0) return false;
  const int fd = openPidfd(pid);
  if (fd < 0) return false;
  const bool runs = stillRuns(fd);
  ::close(fd);
  return runs;
}

// An exclusive hold of run/keep.lock for as long as it lives.
class KeepLock {
 public:
  KeepLock() : fd_(::open(keepLockPath().c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~KeepLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  KeepLock(const KeepLock&) = delete;
  KeepLock& operator=(const KeepLock&) = delete;

 private:
  int fd_;
};

const char* stateName(KeepState s) {
  switch (s) {
    case KeepState::Restarting:
      return "restarting";
    case KeepState::Stopped:
      return "stopped";
    case KeepState::Down:
      return "down";
    default:
      return "running";
  }
}

// Writes the record in one step (a reader never sees half of it).
bool writeRecord(HostRole role, const KeepRecord& r) {
  const std::filesystem::path path = recordPath(role);
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "state " << stateName(r.state) << "\nrestarts " << r.restarts << "\nrecent";
    for (uint64_t t : r.recent) out << " " << t;
    out << "\nlast " << r.last << "\n";
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

// Appends a line to the role's log (where the host's own output goes), in one write.
void logLine(HostRole role, const std::string& text) {
  const std::string line = "kvdevice: " + text + "\n";
  const int fd = ::open(logPath(role).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// How a child of this process ended, for the log ("" when unknown).
std::string collect(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return "";
  if (WIFSIGNALED(status)) return " (killed by signal " + std::to_string(WTERMSIG(status)) + ")";
  if (WIFEXITED(status)) return " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  return "";
}

}  // namespace

namespace control {

bool KeepHosts(std::string* error) {
  if (!MakePrivateDir(runDir())) {
    *error = "cannot make " + runDir().string();
    return false;
  }
  KeepLock lock;
  for (HostRole role : {HostRole::Devices, HostRole::Services}) {
    if (RunningHost(role)) continue;
    // A host that is not running starts afresh: no restarts counted, and no ready mark of a
    // lost instance that would look like one to be started again.
    std::error_code ec;
    std::filesystem::remove(HostPidPath(role), ec);
    if (!writeRecord(role, KeepRecord{})) {
      *error = "cannot write " + recordPath(role).string();
      return false;
    }
  }
  std::ofstream mark(keepMarkPath(), std::ios::trunc);
  mark << "kept\n";
  mark.close();
  if (!mark) {
    *error = "cannot write " + keepMarkPath().string();
    return false;
  }
  std::error_code ec;
  std::filesystem::permissions(keepMarkPath(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ec);
  return true;
}

void StopKeeping() {
  KeepLock lock;
  std::error_code ec;
  std::filesystem::remove(keepMarkPath(), ec);
}

bool DeviceKept() {
  std::error_code ec;
  return std::filesystem::exists(keepMarkPath(), ec);
}

RestartBound ReadRestartBound() {
  RestartBound b;
  b.count = std::clamp<DWORD>(GetDeviceSettingDword("HostRestarts", 5), 1, kMaxRestartsRemembered);
  b.windowMs = std::clamp<DWORD>(GetDeviceSettingDword("HostRestartWindowMs", 60000), 1000, 86400000);
  return b;
}

KeepRecord ReadKeepRecord(HostRole role) {
  KeepRecord r;
  std::ifstream in(recordPath(role));
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "state") {
      r.state = value == "restarting" ? KeepState::Restarting
                : value == "stopped"  ? KeepState::Stopped
                : value == "down"     ? KeepState::Down
                                      : KeepState::Running;
    } else if (key == "restarts") {
      r.restarts = unsigned(std::min(std::strtoul(value.c_str(), nullptr, 10), 1000000000ul));
    } else if (key == "recent") {
      std::istringstream words(value);
      uint64_t t = 0;
      while (r.recent.size() < kMaxRestartsRemembered && words >> t) r.recent.push_back(t);
    } else if (key == "last") {
      r.last = value.substr(0, kMaxLastText);
    }
  }
  return r;
}

}  // namespace control

HostKeeper::HostKeeper(HostRole self) : peer_(other(self)) {}

HostKeeper::~HostKeeper() { Stop(); }

bool HostKeeper::Start() {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  notifyFd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (notifyFd_ >= 0 && ::inotify_add_watch(notifyFd_, runDir().c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE) < 0) {
    ::close(notifyFd_);
    notifyFd_ = -1;
  }
  if (stopFd_ < 0) return false;
  thread_ = std::thread(&HostKeeper::run, this);
  return true;
}

void HostKeeper::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  forget();
  for (int* fd : {&stopFd_, &notifyFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void HostKeeper::run() {
  for (;;) {
    look();
    pollfd p[3] = {{stopFd_, POLLIN, 0}, {notifyFd_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    // Every change it acts on wakes it: a ready mark or the keep mark made or removed (the
    // folder's watch), the watched host's end (its pidfd).
    const int n = ::poll(p, 3, notifyFd_ >= 0 ? -1 : kLookAgainMs);
    if (n > 0 && (p[0].revents & POLLIN)) return;
    if (notifyFd_ >= 0 && (p[1].revents & POLLIN)) {
      alignas(inotify_event) char buf[4096];
      while (::read(notifyFd_, buf, sizeof buf) > 0) {
      }
    }
  }
}

void HostKeeper::watch(pid_t pid, bool child, bool ready) {
  forget();
  pidfd_ = openPidfd(pid);
  if (pidfd_ < 0) return;
  pid_ = pid;
  child_ = child;
  ready_ = ready;
}

void HostKeeper::forget() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = 0;
  child_ = false;
  ready_ = false;
}

void HostKeeper::look() {
  if (pidfd_ >= 0 && !stillRuns(pidfd_)) {
    // The watched instance has ended (its descriptors, its lock and its socket with it). It
    // was stopped when it began its orderly stop, which takes its ready mark away first;
    // one that ended before it was ready was lost during a start made here.
    const pid_t pid = pid_;
    const bool wasReady = ready_;
    const std::string how = child_ ? collect(pid) : "";
    forget();
    if (wasReady && readyMark(peer_) != pid) {
      noteStopped();
      return;
    }
    restart(pid, wasReady ? how : " during its start" + how);
    return;
  }
  if (!control::DeviceKept()) {
    if (!child_) forget();  // a host started from here is still collected here
    return;
  }
  if (pidfd_ >= 0) {
    if (!ready_ && readyMark(peer_) == pid_) {
      ready_ = true;
      KeepLock lock;
      KeepRecord r = control::ReadKeepRecord(peer_);
      if (r.state == KeepState::Restarting) {
        r.state = KeepState::Running;
        writeRecord(peer_, r);
      }
    }
    return;
  }
  // Nothing watched yet: the other host's ready instance, or one that ended unseen (its
  // ready mark names a process that is gone).
  const pid_t mark = readyMark(peer_);
  if (mark == 0) return;
  if (!processRuns(mark)) {
    restart(mark, "");
    return;
  }
  if (lockTaker(peer_) == mark) watch(mark, false, true);
}

void HostKeeper::noteStopped() {
  KeepLock lock;
  if (!control::DeviceKept()) return;
  KeepRecord r = control::ReadKeepRecord(peer_);
  r.state = KeepState::Stopped;
  writeRecord(peer_, r);
}

void HostKeeper::restart(pid_t old, const std::string& how) {
  KeepLock lock;
  // The keeping ended meanwhile (a stop), or another instance took the role (a start).
  if (!control::DeviceKept()) return;
  const pid_t taker = lockTaker(peer_);
  if (taker != old && processRuns(taker)) return;
  const std::string role = RoleName(peer_);
  KeepRecord r = control::ReadKeepRecord(peer_);
  if (r.state == KeepState::Down) return;
  const control::RestartBound bound = control::ReadRestartBound();
  const std::string window = " within " + std::to_string(bound.windowMs / 1000) + " s";
  const uint64_t now = monotonicMs();
  r.recent.erase(std::remove_if(r.recent.begin(), r.recent.end(),
                                [&](uint64_t t) { return t > now || now - t >= bound.windowMs; }),
                 r.recent.end());
  std::string ended = "the " + role + " host (pid " + std::to_string(old) + ") ended without being stopped" + how;
  if (r.recent.size() >= bound.count) {
    r.state = KeepState::Down;
    r.last = ended + "; it was started again " + std::to_string(r.recent.size()) + " times" + window +
             ", so it stays down until kvdevice start";
    writeRecord(peer_, r);
    logLine(peer_, r.last);
    return;
  }
  r.recent.push_back(now);
  ++r.restarts;
  r.state = KeepState::Restarting;
  r.last = ended;
  writeRecord(peer_, r);
  logLine(peer_, ended + "; starting it again (restart " + std::to_string(r.restarts) + ", " +
                     std::to_string(r.recent.size()) + " of at most " + std::to_string(bound.count) + window + ")");
  pid_t child = -1;
  const int rc = control::SpawnWithLog(
      {(ProgramDir() / "kvhost").string(), "--device", DeviceRoot().string(), "--role", role}, logPath(peer_).string(),
      control::SpawnOptions{}, &child);
  if (rc != 0) {
    r.state = KeepState::Down;
    r.last = ended + "; it cannot be started again: " + std::strerror(rc);
    writeRecord(peer_, r);
    logLine(peer_, r.last);
    return;
  }
  watch(child, true, false);
  // Held until the new host has its lock (or has ended), so that a stop that comes next finds
  // it running.
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (lockTaker(peer_) != child && pidfd_ >= 0 && stillRuns(pidfd_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace plat::devices
