// The device's kernel region: attaching (and starting a device afresh), the anchor
// thread, the table lock, and the exit records. The design is described in object_table.h.
#include "object_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "futex.h"
#include "plat/device.h"
#include "plat/errors.h"

namespace plat::kernel {
namespace {

// The region file carries the layout version in its name, so that processes built with
// different layouts never map each other's regions.
std::string regionFileName() { return "kernel-v" + std::to_string(kLayoutVersion) + ".shm"; }

// Attached regions, by device root. Never unmapped: threads hold robust mutexes inside them
// until they end, and the C library walks those mutexes' list.
std::mutex g_regionsLock;
std::map<std::string, Region*>& regions() {
  static auto* m = new std::map<std::string, Region*>;
  return *m;
}
// The region of the device root last asked for, with the root's generation then: a match
// needs no lock and no comparison of the root (the clock reads it at every tick asked).
struct LastRegion {
  uint64_t generation;
  Region* region;
};
std::atomic<const LastRegion*> g_last{nullptr};
std::vector<std::unique_ptr<LastRegion>>& lastRegions() {  // kept: a reader may hold one
  static auto* v = new std::vector<std::unique_ptr<LastRegion>>;
  return *v;
}

// The process's anchor thread: it takes the `life` mutex of this process's slot in every
// region it attaches to and then only waits, so the kernel marks those mutexes owner-dead
// exactly when the process ends.
class Anchor {
 public:
  static Anchor& get() {
    static Anchor* a = new Anchor;  // runs until the process ends
    return *a;
  }

  // Makes the anchor thread own m. False when m is held by a thread the kernel never
  // reported dead.
  bool hold(pthread_mutex_t* m) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [this] { return pending_ == nullptr; });
    pending_ = m;
    cv_.notify_all();
    cv_.wait(lk, [this] { return pending_ == nullptr; });
    return ok_;
  }

 private:
  Anchor() { std::thread([this] { run(); }).detach(); }

  void run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      cv_.wait(lk, [this] { return pending_ != nullptr; });
      int rc = pthread_mutex_trylock(pending_);
      if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(pending_);
        rc = 0;
      }
      ok_ = rc == 0;
      pending_ = nullptr;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  pthread_mutex_t* pending_ = nullptr;
  bool ok_ = false;
};

uint64_t g_ownStartTime = 0;

void onProcessExit(int status, void*) {
  RecordExitCode(::getpid(), g_ownStartTime, static_cast<uint32_t>(status));
}

// Empties a backing file of the device's objects, and so every other link to it, when it is
// a regular file of the owner's and, with ino != 0, the very file an object was made with.
// The file is opened without following a link and without waiting.
void emptyObjectFile(const std::string& path, uint64_t ino) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (ino == 0 || st.st_ino == ino) && ::ftruncate(fd, 0) != 0)
    std::fprintf(stderr, "kernel: %s not emptied\n", path.c_str());
  ::close(fd);
}

}  // namespace

void InitRobustMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
}

uint64_t HostMonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int64_t HostRealtimeMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint64_t ProcessStartTime(int32_t pid, bool* zombie) {
  if (zombie) *zombie = false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  // The command name may hold blanks and parentheses: fields start after the last ')'.
  char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  p += 2;
  char state = *p;
  if (zombie) *zombie = (state == 'Z' || state == 'X');
  // Field 3 is the state; the start time is field 22.
  for (int field = 3; field < 22; ++field) {
    p = std::strchr(p, ' ');
    if (!p) return 0;
    ++p;
  }
  return std::strtoull(p, nullptr, 10);
}

uint64_t ProcessStartTime(int32_t pid) {
  bool zombie = false;
  uint64_t t = ProcessStartTime(pid, &zombie);
  return zombie ? 0 : t;
}

// ---- Guard ----

Guard::Guard(Region& r) : r_(r) {
  r_.lock();
  locked_ = true;
}

void Guard::wake(uint32_t slot) {
  if (nwakes_ < 16)
    wakes_[nwakes_++] = slot;
  else
    moreWakes_.push_back(slot);
}

void Guard::removeFile(char kind, uint64_t uid, uint64_t ino) { files_.push_back({kind, uid, ino}); }

void Guard::unlock() {
  if (!locked_) return;
  locked_ = false;
  r_.unlock();
  for (uint32_t i = 0; i < nwakes_; ++i) FutexWake(&r_.s_->threads[wakes_[i]].word);
  for (uint32_t s : moreWakes_) FutexWake(&r_.s_->threads[s].word);
  for (const FileToRemove& f : files_) {
    const std::string path = r_.objectFile(f.kind, f.uid).string();
    // Emptied only when it is still the file the object was made with.
    if (f.ino != 0) emptyObjectFile(path, f.ino);
    ::unlink(path.c_str());
  }
}

// ---- Attaching ----

Region* Region::current(bool asHost) {
  const uint64_t generation = plat::DeviceRootGeneration();
  if (const LastRegion* last = g_last.load(std::memory_order_acquire);
      last && generation != 0 && last->generation == generation)
    return last->region;
  const std::string root = plat::DeviceRoot().native();
  std::lock_guard<std::mutex> lk(g_regionsLock);
  Region* r = nullptr;
  auto it = regions().find(root);
  if (it != regions().end()) {
    r = it->second;
  } else {
    r = new Region;
    if (!r->attach(root, asHost)) {
      delete r;
      return nullptr;
    }
    regions().emplace(root, r);
  }
  // Recorded with the generation read before the root: a root set meanwhile has a newer
  // generation, so the next call looks again.
  lastRegions().push_back(std::make_unique<LastRegion>(LastRegion{generation, r}));
  g_last.store(lastRegions().back().get(), std::memory_order_release);
  return r;
}

std::filesystem::path Region::objectFile(char kind, uint64_t uid) const {
  char name[32];
  std::snprintf(name, sizeof name, "%c%016llx", kind, static_cast<unsigned long long>(uid));
  return objDir_ / name;
}

int Region::openObjectFile(char kind, uint64_t uid, bool write, uint64_t size, uint64_t ino) const {
  const int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(objectFile(kind, uid).c_str(), flags);
  struct stat st{};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size ||
                  st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 || (ino != 0 && st.st_ino != ino))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) SetLastError(ERROR_INVALID_HANDLE);
  return fd;
}

bool Region::attach(const std::string& root, bool host) {
  root_ = root;
  std::filesystem::path run = std::filesystem::path(root) / "run";
  objDir_ = run / "kobj";
  if (!MakePrivateDir(run) || !MakePrivateDir(objDir_)) return false;
  std::string path = (run / regionFileName()).string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The file lock serialises attaching; the table lock serialises everything else.
  ::flock(fd, LOCK_EX);
  bool ok = false;
  struct stat st{};
  do {
    if (::fstat(fd, &st) != 0) break;
    bool fresh = static_cast<size_t>(st.st_size) != sizeof(Shared);
    if (!fresh) {
      void* m = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (m == MAP_FAILED) break;
      s_ = static_cast<Shared*>(m);
      fresh = s_->h.magic != kRegionMagic || s_->h.version != kLayoutVersion;
      if (!fresh) {
        // A device whose processes have all ended starts afresh.
        bool anyAlive = false;
        for (uint32_t p = 0; p < s_->h.procHigh && p < kMaxProcs && !anyAlive; ++p) {
          ProcSlot& ps = s_->procs[p];
          if (ps.state.load() == kSlotInUse && ps.startTime != 0 && ProcessStartTime(ps.pid) == ps.startTime)
            anyAlive = true;
        }
        fresh = !anyAlive;
      }
      if (fresh) {
        ::munmap(m, sizeof(Shared));
        s_ = nullptr;
      }
    }
    if (fresh) {
      // Truncating zeroes the table without touching its pages.
      if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, sizeof(Shared)) != 0) break;
      void* m = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (m == MAP_FAILED) break;
      s_ = static_cast<Shared*>(m);
      reset();
    }
    ok = true;
  } while (false);
  if (ok) {
    registerProcess(host);
    ok = proc_ != kNone;
  }
  if (!ok && s_) {
    ::munmap(s_, sizeof(Shared));
    s_ = nullptr;
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}

void Region::reset() {
  // What the device's last processes left (a queue's unread messages among it) goes, and so
  // does every other link to it.
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(objDir_, ec)) {
    emptyObjectFile(e.path().string(), 0);
    std::filesystem::remove(e.path(), ec);
  }
  Header& h = s_->h;
  InitRobustMutex(&h.lock);
  h.version = kLayoutVersion;
  h.objHigh = h.threadHigh = h.refHigh = h.procHigh = 0;
  h.objFree = h.threadFree = h.refFree = h.procFree = kNone;
  for (uint32_t& b : h.hash) b = kNone;
  h.clock.realAdjustMs.store(-static_cast<int64_t>(HostMonotonicMs()));
  // A device made to run on the virtual clock starts on it, at tick 0.
  if (plat::GetDeviceSettingDword("VirtualClock", 0) != 0) {
    h.clock.virtualMs.store(0);
    h.clock.wallAdjustMs.store(HostRealtimeMs());
    h.clock.isVirtual.store(1);
  }
  std::atomic_thread_fence(std::memory_order_release);
  h.magic = kRegionMagic;
}

void Region::registerProcess(bool host) {
  pid_ = ::getpid();
  startTime_ = ProcessStartTime(pid_);
  for (int attempt = 0; attempt < 2 && proc_ == kNone; ++attempt) {
    Guard g(*this);
    if (attempt > 0) sweepLocked(g);
    Header& h = s_->h;
    // The last slots are the hosts'.
    while (host || h.procsInUse < kMaxProcs - kHostProcSlots) {
      uint32_t p;
      if (h.procFree != kNone) {
        p = h.procFree;
        h.procFree = s_->procs[p].nextFree;
      } else if (h.procHigh < kMaxProcs) {
        p = h.procHigh++;
      } else {
        break;
      }
      ProcSlot& ps = s_->procs[p];
      h.procsInUse++;
      if (!ps.lifeReady) {
        InitRobustMutex(&ps.life);
        ps.lifeReady = 1;
      }
      // The anchor only ever trylocks, never takes the table lock: safe to wait for here.
      if (!Anchor::get().hold(&ps.life)) {
        ps.state.store(kSlotLeaked);
        continue;
      }
      ps.pid = pid_;
      ps.startTime = startTime_;
      ps.refs = ps.threads = ps.host = 0;
      ps.gen++;
      ps.nextFree = kNone;
      ps.state.store(kSlotInUse);
      proc_ = p;
      break;
    }
  }
  static std::once_flag once;
  std::call_once(once, [this] {
    g_ownStartTime = startTime_;
    ::on_exit(onProcessExit, nullptr);
  });
}

void Region::lock() {
  // Holders keep the lock for well under a microsecond: spin a little before sleeping.
  int rc = EBUSY;
  for (int i = 0; i < 200 && rc == EBUSY; ++i) {
    rc = pthread_mutex_trylock(&s_->h.lock);
    if (rc == EBUSY) CpuRelax();
  }
  if (rc == EBUSY) rc = pthread_mutex_lock(&s_->h.lock);
  if (rc == EOWNERDEAD) {
    // A process died inside a table operation. Operations keep the table usable at each
    // step, so carry on with what it left; a clock update it broke off is closed.
    pthread_mutex_consistent(&s_->h.lock);
    uint32_t seq = s_->h.clock.seq.load();
    if (seq & 1) s_->h.clock.seq.store(seq + 1, std::memory_order_release);
  } else if (rc != 0) {
    std::fprintf(stderr, "kernel table lock failed: %s\n", std::strerror(rc));
    std::abort();
  }
}

void Region::unlock() { pthread_mutex_unlock(&s_->h.lock); }

// ---- Exit codes ----

void RecordExitCode(int32_t pid, uint64_t startTime, uint32_t code) {
  // Also runs at exit: never wait for a thread that may be stuck attaching.
  std::unique_lock<std::mutex> lk(g_regionsLock, std::try_to_lock);
  if (!lk.owns_lock()) return;
  for (auto& [root, r] : regions()) {
    Header& h = r->s_->h;
    uint32_t n = h.exitNext.fetch_add(1);
    ExitRecord& e = h.exits[n % kExitRecords];
    e.seq.store(0, std::memory_order_release);
    e.pid = pid;
    e.startTime = startTime;
    e.code = code;
    e.seq.store(n + 1, std::memory_order_release);
  }
}

bool LookupExitCode(Region& r, int32_t pid, uint64_t startTime, uint32_t* code) {
  Header& h = r.s().h;
  for (ExitRecord& e : h.exits) {
    if (e.seq.load(std::memory_order_acquire) == 0) continue;
    if (e.pid == pid && (startTime == 0 || e.startTime == startTime)) {
      *code = e.code;
      return true;
    }
  }
  return false;
}

}  // namespace plat::kernel
