// Each process's share of the device's kernel tables: a process that takes all it may (by
// objects, handles to one object, views, objects kept only by its waits, or threads that
// wait) gets ERROR_NOT_ENOUGH_QUOTA, and every other process, a new one included, still
// makes, opens and waits on what it needs; the share comes back as the process lets go,
// and whatever it held goes with its end.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_fixture.h"
#include "plat/kernel_host.h"

using namespace ktest;

namespace {

// What a host or a new client does with the kernel: objects of every kind, a view, a queue
// message, an object made by the process that took its share (opened by name and waited
// on), and a new thread that waits. 0 when all of it worked, else the failing step.
int MakeAndOpenWhatIsNeeded() {
  Owned ev(CreateEventW(nullptr, FALSE, FALSE, u"probe_event"));
  if (!ev) return 1;
  Owned mu(CreateMutexW(nullptr, TRUE, nullptr));
  if (!mu) return 2;
  Owned sem(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  if (!sem) return 3;
  Owned map(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"probe_map"));
  if (!map) return 4;
  void* view = MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (!view) return 5;
  UnmapViewOfFile(view);
  MSGQUEUEOPTIONS ro{sizeof(MSGQUEUEOPTIONS), 0, 4, 16, TRUE}, wo{sizeof(MSGQUEUEOPTIONS), 0, 4, 16, FALSE};
  Owned r(CreateMsgQueue(u"probe_queue", &ro)), w(CreateMsgQueue(u"probe_queue", &wo));
  if (!r || !w) return 6;
  char msg[] = "hi", buf[16];
  DWORD got = 0, flags = 0;
  if (!WriteMsgQueue(w, msg, sizeof msg, 0, 0) || !ReadMsgQueue(r, buf, sizeof buf, &got, 0, &flags)) return 7;
  Owned theirs(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"share_taker"));
  if (!theirs) return 8;
  if (WaitForSingleObject(theirs, 10000) != WAIT_OBJECT_0 || !ReleaseMutex(theirs)) return 9;
  Owned t(CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 10000) == WAIT_OBJECT_0 ? 0 : 1; },
      sem.get(), 0, nullptr));
  if (!t) return 10;
  ReleaseSemaphore(sem, 1, nullptr);
  DWORD code = 1;
  if (WaitForSingleObject(t, 10000) != WAIT_OBJECT_0 || !GetExitCodeThread(t, &code) || code != 0) return 11;
  return 0;
}

// Threads that take a thread slot (a wait) and then hold it until let go.
class SlotHolders {
 public:
  // Starts one more; the error of its wait when it failed, else 0.
  DWORD Add(HANDLE ev) {
    std::promise<DWORD> result;
    auto got = result.get_future();
    threads_.emplace_back([this, ev, result = std::move(result)]() mutable {
      DWORD r = WaitForSingleObject(ev, 0);
      result.set_value(r == WAIT_FAILED ? GetLastError() : 0);
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait(lk, [this] { return released_; });
    });
    return got.get();
  }
  size_t Count() const { return threads_.size(); }
  void Release() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      released_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  ~SlotHolders() { Release(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<std::thread> threads_;
};

// Threads that each wait on a batch of objects, the first of them `release`, until it is set.
class Waiters {
 public:
  explicit Waiters(HANDLE release) : release_(release) {}
  // Starts a thread that waits on batch and returns once it waits.
  bool Add(std::vector<HANDLE> batch) {
    threads_.emplace_back([batch] { WaitForMultipleObjects(DWORD(batch.size()), batch.data(), FALSE, INFINITE); });
    const int linked = int(threads_.size());
    return kvtest::WaitUntilHoldingClock([&] { return plat::kernel::WaitersOf(release_) == linked; });
  }
  void Release() {
    SetEvent(release_);
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  ~Waiters() { Release(); }

 private:
  HANDLE release_;
  std::vector<std::thread> threads_;
};

}  // namespace

KV_CHILD(share_newcomer) { return MakeAndOpenWhatIsNeeded(); }

KV_CHILD(share_taker) {
  // args[0]: how it takes its share. Exit codes: 0 all held, 3 set-up, 4 a failure other
  // than the quota, 5 too little taken, 6 the share did not come back once let go.
  const std::string how = args.at(0);
  HANDLE filled = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"share_filled");
  HANDLE go = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"share_go");
  HANDLE mine = CreateMutexW(nullptr, FALSE, u"share_taker");
  if (!filled || !go || !mine || WaitForSingleObject(go, 0) != WAIT_TIMEOUT) return 3;
  const unsigned refQuota = plat::kernel::kProcessRefQuota;
  std::vector<HANDLE> held;
  DWORD error = 0;
  // Takes until refused; `take` answers a handle, or null with the last error set.
  auto takeAll = [&](const std::function<HANDLE()>& take) {
    for (unsigned i = 0; i < 2 * refQuota + 4096; ++i) {
      HANDLE h = take();
      if (!h) {
        error = GetLastError();
        return;
      }
      held.push_back(h);
    }
  };
  std::function<bool()> letGo;
  HANDLE one = nullptr;
  std::vector<void*> views;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!release) return 3;
  Waiters waiters(release);
  SlotHolders holders;
  if (how == "events") {
    takeAll([] { return CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    if (held.size() < refQuota - 16) return 5;
    letGo = [&] {
      CloseHandle(held.back());
      held.pop_back();
      HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      return h != nullptr && (held.push_back(h), true);
    };
  } else if (how == "handles") {
    one = CreateEventW(nullptr, TRUE, FALSE, u"share_one");
    if (!one) return 3;
    takeAll([] { return OpenEventW(EVENT_ALL_ACCESS, FALSE, u"share_one"); });
    if (held.size() < refQuota - 16) return 5;
    letGo = [&] {
      CloseHandle(held.back());
      held.pop_back();
      HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"share_one");
      return h != nullptr && (held.push_back(h), true);
    };
  } else if (how == "views") {
    one = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    if (!one) return 3;
    for (unsigned i = 0; i < 2 * refQuota + 4096; ++i) {
      void* v = MapViewOfFile(one, FILE_MAP_READ, 0, 0, 0);
      if (!v) {
        error = GetLastError();
        break;
      }
      views.push_back(v);
    }
    if (views.size() < refQuota - 16) return 5;
    letGo = [&] {
      UnmapViewOfFile(views.back());
      views.pop_back();
      void* v = MapViewOfFile(one, FILE_MAP_READ, 0, 0, 0);
      return v != nullptr && (views.push_back(v), true);
    };
  } else if (how == "waits") {
    // Each thread waits on 63 events and `release`; their handles are then closed, so the
    // events live on only through the waits.
    unsigned made = 0;
    while (error == 0 && made < 2 * plat::kernel::kProcessRefQuota + 8192) {
      std::vector<HANDLE> batch{release};
      while (batch.size() < 64) {
        HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!e) {
          error = GetLastError();
          break;
        }
        batch.push_back(e);
        ++made;
      }
      if (error != 0) {
        for (size_t i = 1; i < batch.size(); ++i) CloseHandle(batch[i]);
        break;
      }
      if (!waiters.Add(batch)) return 3;
      for (size_t i = 1; i < batch.size(); ++i) CloseHandle(batch[i]);
    }
    if (made < refQuota - 16) return 5;
    letGo = [&] {
      waiters.Release();
      HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      return h != nullptr && (held.push_back(h), true);
    };
  } else if (how == "threads") {
    for (unsigned i = 0; i < 4 * plat::kernel::kProcessThreadQuota && error == 0; ++i) error = holders.Add(go);
    if (holders.Count() < plat::kernel::kProcessThreadQuota - 8) return 5;
    letGo = [&] {
      holders.Release();
      DWORD r = WAIT_FAILED;
      std::thread([&] { r = WaitForSingleObject(go, 0); }).join();
      return r == WAIT_OBJECT_0;
    };
  } else {
    return 3;
  }
  if (error != ERROR_NOT_ENOUGH_QUOTA) {
    std::fprintf(stderr, "share_taker %s: refused with %u\n", how.c_str(), unsigned(error));
    return 4;
  }
  // What it already holds still works.
  SetEvent(filled);
  if (WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) return 3;
  if (!letGo()) return 6;
  // The rest goes with the process.
  return 0;
}

TEST_F(KernelTest, AProcessThatTakesItsWholeShareLeavesTheRestOfTheDeviceServed) {
  const struct {
    const char* how;
    const char* what;
  } cases[] = {
      {"events", "new events"},
      {"handles", "handles to one event"},
      {"views", "views of one mapping"},
      {"waits", "events kept alive only by waits after their handles were closed"},
      {"threads", "threads that wait"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Owned filled(CreateEventW(nullptr, TRUE, FALSE, u"share_filled"));
    Owned go(CreateEventW(nullptr, TRUE, FALSE, u"share_go"));
    const int before = plat::kernel::LiveObjects();
    kvtest::Child taker = kvtest::StartChild("share_taker", {c.how});
    int ended = -1;
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock(
        [&] { return WaitForSingleObject(filled, 0) == WAIT_OBJECT_0 || (ended = taker.waitFor(0)) >= 0; }, 120000));
    if (ended >= 0) {
      ADD_FAILURE() << "the taker ended early with " << ended;
      continue;
    }
    // The taker holds all it may: this process and a new one are served all the same.
    EXPECT_EQ(MakeAndOpenWhatIsNeeded(), 0);
    EXPECT_EQ(kvtest::RunChild("share_newcomer"), 0);
    SetEvent(go);
    EXPECT_EQ(taker.wait(), 0);
    // What it still held went with it (found by the next open by name).
    Owned again(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"share_filled"));
    ASSERT_NE(again.get(), nullptr);
    again.reset();
    EXPECT_EQ(plat::kernel::LiveObjects(), before);
  }
}

// ---- Many processes at once ----

namespace {

constexpr unsigned kFirstRefs = plat::kernel::kProcessFirstRefs;

// What a taker of the pool tells when let go: which refusal ended its taking.
enum : int { kRefusedShare = 10, kRefusedPool = 11 };

int RefusalCode(DWORD error) {
  if (error == ERROR_NOT_ENOUGH_QUOTA) return kRefusedShare;
  if (error == ERROR_NOT_ENOUGH_MEMORY) return kRefusedPool;
  std::fprintf(stderr, "refused with %u\n", unsigned(error));
  return 4;
}

std::u16string Numbered(const char16_t* name, size_t i) { return name + ktest::U(std::to_string(i)); }

// Takes a lock file of the device's run folder as a host of that role does.
int LockRole(const char* role) {
  const auto path = plat::DeviceRoot() / "run" / (std::string(role) + ".lock");
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// Starts threads that each wait on `on` (without a time-out) until one is refused; the
// refusal's error.
DWORD StartWaiters(HANDLE on, std::vector<std::thread>* threads, unsigned most) {
  std::atomic<DWORD> error{0};
  while (error == 0 && threads->size() < most) {
    const int waiting = plat::kernel::WaitersOf(on);
    threads->emplace_back([on, &error] {
      if (WaitForSingleObject(on, INFINITE) == WAIT_FAILED) error = GetLastError();
    });
    if (!kvtest::WaitUntilHoldingClock([&] { return error != 0 || plat::kernel::WaitersOf(on) > waiting; })) return 1;
  }
  return error;
}

}  // namespace

KV_CHILD(pool_taker) {
  // args: how ("refs" or "threads"), index. Takes until refused, tells "pool_ready_<index>",
  // holds until "pool_go", and ends with the refusal (kRefusedShare or kRefusedPool).
  const std::string how = args.at(0);
  HANDLE go = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"pool_go");
  HANDLE ready = OpenEventW(EVENT_ALL_ACCESS, FALSE, Numbered(u"pool_ready_", std::stoul(args.at(1))).c_str());
  HANDLE mine = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Its main thread's slot, for the wait on "pool_go".
  if (!go || !ready || !mine || WaitForSingleObject(go, 0) != WAIT_TIMEOUT) return 3;
  DWORD error = 0;
  std::vector<std::thread> waiters;
  if (how == "refs") {
    while (error == 0)
      if (!CreateEventW(nullptr, FALSE, FALSE, nullptr)) error = GetLastError();
  } else {
    error = StartWaiters(mine, &waiters, 4 * plat::kernel::kProcessThreadQuota);
  }
  SetEvent(ready);
  if (WaitForSingleObject(go, 120000) != WAIT_OBJECT_0) return 3;
  SetEvent(mine);
  for (auto& t : waiters) t.join();
  return RefusalCode(error);
}

KV_CHILD(pool_host) {
  // Registers as the device's services host, tells "pool_host_ready", and once "pool_host_go"
  // is set takes more than any other process may: references past a process's share, and
  // thread slots past a process's share.
  const int lock = LockRole("services");
  if (lock < 0 || !plat::kernel::RegisterDeviceHost("services", lock)) return 3;
  HANDLE ready = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"pool_host_ready");
  HANDLE go = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"pool_host_go");
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ready || !go || !release || !SetEvent(ready) || WaitForSingleObject(go, 120000) != WAIT_OBJECT_0) return 3;
  std::vector<HANDLE> held;
  for (unsigned i = 0; i < plat::kernel::kProcessRefQuota + 256; ++i) {
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!h) {
      std::fprintf(stderr, "host: event %u refused with %u\n", i, unsigned(GetLastError()));
      return 5;
    }
    held.push_back(h);
  }
  std::vector<std::thread> waiters;
  const DWORD error = StartWaiters(release, &waiters, plat::kernel::kProcessThreadQuota + 16);
  SetEvent(release);
  for (auto& t : waiters) t.join();
  if (error != 0) {
    std::fprintf(stderr, "host: thread %zu refused with %lu\n", waiters.size(), static_cast<unsigned long>(error));
    return 6;
  }
  return 0;
}

KV_CHILD(pool_newcomer) {
  // A new process while the pool is taken: its first needs (objects of each kind, a view,
  // both ends of a queue, an object of another process, a second thread that waits) all
  // work; one more reference or thread slot finds no room (ERROR_NOT_ENOUGH_MEMORY).
  HANDLE go = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"pool_go");                        // 1
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, u"newcomer_event");                  // 2
  HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);  // 3
  void* view = map ? MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;     // 4
  MSGQUEUEOPTIONS ro{sizeof(MSGQUEUEOPTIONS), 0, 4, 16, TRUE}, wo{sizeof(MSGQUEUEOPTIONS), 0, 4, 16, FALSE};
  HANDLE r = CreateMsgQueue(u"newcomer_queue", &ro);                                  // 5
  HANDLE w = CreateMsgQueue(u"newcomer_queue", &wo);                                  // 6
  HANDLE mu = CreateMutexW(nullptr, TRUE, nullptr);                                   // 7, a thread slot
  HANDLE t = CreateThread(                                                            // 8
      nullptr, 0, [](LPVOID e) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(e), 10000); }, ev, 0,
      nullptr);
  if (!go || !ev || !map || !view || !r || !w || !mu || !t) {
    std::fprintf(stderr, "newcomer: a first need refused with %u\n", unsigned(GetLastError()));
    return 3;
  }
  char msg[] = "hi", buf[16];
  DWORD got = 0, flags = 0;
  if (!WriteMsgQueue(w, msg, sizeof msg, 0, 0) || !ReadMsgQueue(r, buf, sizeof buf, &got, 0, &flags)) return 4;
  if (!WaitersReach(ev, 1)) return 5;  // the second thread slot
  // Past its first needs there is nothing for it.
  if (CreateEventW(nullptr, FALSE, FALSE, nullptr) || GetLastError() != ERROR_NOT_ENOUGH_MEMORY) return 6;
  DWORD third = 0;
  std::thread([&] { third = WaitForSingleObject(go, 0) == WAIT_FAILED ? GetLastError() : 0; }).join();
  if (third != ERROR_NOT_ENOUGH_MEMORY) return 7;
  return SetEvent(ev) && WaitForSingleObject(t, 10000) == WAIT_OBJECT_0 ? 0 : 8;
}

KV_CHILD(past_first_needs) {
  // Takes well past its first needs: events and threads that wait.
  std::vector<HANDLE> events;
  for (unsigned i = 0; i < 8 * kFirstRefs; ++i) {
    events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!events.back()) return 3;
  }
  std::vector<std::thread> waiters;
  const DWORD error = StartWaiters(events.front(), &waiters, 4 * plat::kernel::kProcessFirstThreads);
  SetEvent(events.front());
  for (auto& t : waiters) t.join();
  return error == 0 ? 0 : 4;
}

// Many processes of the owner take the device's pool at once (each as much as it may, by
// references and by waiting threads): the pool runs out for the last of them, and then a new
// process still gets its first needs and a registered host still takes more than any other
// process may (its reserve); everything comes back once the takers end.
TEST_F(KernelTest, ProcessesTakingThePoolTogetherLeaveANewProcessAndTheHostsServed) {
  constexpr unsigned kRefTakers = plat::kernel::kDeviceRefPool / plat::kernel::kProcessRefQuota + 2;
  constexpr unsigned kThreadTakers = plat::kernel::kDeviceThreadPool / plat::kernel::kProcessThreadQuota + 1;
  Owned go(CreateEventW(nullptr, TRUE, FALSE, u"pool_go"));
  Owned hostReady(CreateEventW(nullptr, TRUE, FALSE, u"pool_host_ready"));
  Owned hostGo(CreateEventW(nullptr, TRUE, FALSE, u"pool_host_go"));
  const int before = plat::kernel::LiveObjects();
  kvtest::Child host = kvtest::StartChild("pool_host");
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return WaitForSingleObject(hostReady, 0) == WAIT_OBJECT_0; }, 60000));
  std::deque<Owned> ready;
  std::vector<kvtest::Child> takers;
  for (unsigned i = 0; i < kRefTakers + kThreadTakers; ++i) {
    ready.emplace_back(CreateEventW(nullptr, TRUE, FALSE, Numbered(u"pool_ready_", i).c_str()));
    ASSERT_NE(ready.back().get(), nullptr);
  }
  for (unsigned i = 0; i < kRefTakers + kThreadTakers; ++i)
    takers.push_back(kvtest::StartChild("pool_taker", {i < kRefTakers ? "refs" : "threads", std::to_string(i)}));
  for (unsigned i = 0; i < takers.size(); ++i) {
    int ended = -1;
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock(
        [&] { return WaitForSingleObject(ready[i], 0) == WAIT_OBJECT_0 || (ended = takers[i].waitFor(0)) >= 0; }, 120000))
        << "taker " << i;
    ASSERT_LT(ended, 0) << "taker " << i << " ended early";
  }
  EXPECT_EQ(kvtest::RunChild("pool_newcomer"), 0);
  SetEvent(hostGo);
  EXPECT_EQ(host.wait(), 0);
  SetEvent(go);
  std::vector<int> refusals;
  for (auto& t : takers) refusals.push_back(t.wait());
  // Every taker was refused, by its share or, once the pool was taken, by the pool.
  for (unsigned i = 0; i < refusals.size(); ++i) EXPECT_TRUE(refusals[i] == kRefusedShare || refusals[i] == kRefusedPool) << i;
  EXPECT_NE(std::count(refusals.begin(), refusals.begin() + kRefTakers, int(kRefusedPool)), 0);
  EXPECT_NE(std::count(refusals.begin() + kRefTakers, refusals.end(), int(kRefusedPool)), 0);
  // Everything comes back: a new process takes well past its first needs again.
  ready.clear();
  Owned again(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"pool_go"));
  again.reset();
  EXPECT_EQ(plat::kernel::LiveObjects(), before);
  EXPECT_EQ(kvtest::RunChild("past_first_needs"), 0);
}

KV_CHILD(waits_on_others) {
  // Opens the test's 63 events "others_<i>", waits on them (and on "others_release") in a
  // thread, closes its handles while it waits, tells "others_waiting", then takes events
  // until refused: the events its wait keeps count against it, so it gets 63 fewer.
  HANDLE release = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"others_release");
  HANDLE waiting = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"others_waiting");
  if (!release || !waiting) return 3;
  std::vector<HANDLE> batch{release};
  for (size_t i = 0; i < 63; ++i) batch.push_back(OpenEventW(EVENT_ALL_ACCESS, FALSE, Numbered(u"others_", i).c_str()));
  if (std::count(batch.begin(), batch.end(), nullptr) != 0) return 3;
  std::thread waiter([&] { WaitForMultipleObjects(DWORD(batch.size()), batch.data(), FALSE, INFINITE); });
  if (!WaitersReach(release, 1)) return 3;
  for (size_t i = 1; i < batch.size(); ++i) CloseHandle(batch[i]);
  unsigned taken = 0;
  while (CreateEventW(nullptr, FALSE, FALSE, nullptr)) ++taken;
  const DWORD error = GetLastError();
  SetEvent(waiting);
  waiter.join();
  // Its share: the two events it holds, the 63 its wait keeps, and what it took.
  if (error != ERROR_NOT_ENOUGH_QUOTA || taken != plat::kernel::kProcessRefQuota - 2 - 63) {
    std::fprintf(stderr, "took %u, refused with %u\n", taken, unsigned(error));
    return 5;
  }
  return 0;
}

// A process that waits on another process's objects and closes its handles while it waits
// keeps them alive, and they count against its own share at once: it cannot take its whole
// share besides, and the other process's closing charges nobody else.
TEST_F(KernelTest, ObjectsAWaitKeepsCountAgainstTheWaitingProcess) {
  Owned release(CreateEventW(nullptr, TRUE, FALSE, u"others_release"));
  Owned waiting(CreateEventW(nullptr, TRUE, FALSE, u"others_waiting"));
  std::deque<Owned> events;
  for (size_t i = 0; i < 63; ++i) events.emplace_back(CreateEventW(nullptr, FALSE, FALSE, Numbered(u"others_", i).c_str()));
  kvtest::Child child = kvtest::StartChild("waits_on_others");
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return WaitForSingleObject(waiting, 0) == WAIT_OBJECT_0; }, 60000));
  // Closed here too: the events live on through the child's wait alone.
  const int live = plat::kernel::LiveObjects();
  events.clear();
  EXPECT_EQ(plat::kernel::LiveObjects(), live);
  SetEvent(release);
  EXPECT_EQ(child.wait(), 0);
}

// Only the host of a role, holding its lock, registers as a host; any other try is refused
// and the process stays an ordinary one.
TEST_F(KernelTest, OnlyTheHolderOfAHostsLockRegistersAsAHost) {
  const auto run = plat::DeviceRoot() / "run";
  const int held = LockRole("devices");
  ASSERT_GE(held, 0);
  kvtest::Child holder;  // another process holding the services host's lock
  const struct Case {
    const char* what;
    const char* role;
    std::function<int()> fd;
    DWORD error;
  } cases[] = {
      {"another role", "printer", [&] { return held; }, ERROR_INVALID_PARAMETER},
      {"no role", nullptr, [&] { return held; }, ERROR_INVALID_PARAMETER},
      {"another role's lock", "services", [&] { return held; }, ERROR_ACCESS_DENIED},
      {"another file", "devices",
       [&] { return ::open((run / "kernel-other").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600); },
       ERROR_ACCESS_DENIED},
      {"a lock another process holds", "services",
       [&] {
         holder = kvtest::StartChild("lock_holder", {"services"});
         kvtest::WaitUntilHoldingClock([&] { return std::filesystem::exists(run / "services.held"); });
         return ::open((run / "services.lock").c_str(), O_RDWR | O_CLOEXEC);
       },
       ERROR_ACCESS_DENIED},
      {"a link to a lock of its own", "services",
       [&] {
         holder.kill();
         holder.wait();
         std::filesystem::remove(run / "services.lock");
         std::filesystem::create_symlink(run / "mine.lock", run / "services.lock");
         return ::open((run / "services.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
       },
       ERROR_ACCESS_DENIED},
      {"not a descriptor", "devices", [] { return -1; }, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = c.fd();
    SetLastError(0);
    EXPECT_FALSE(plat::kernel::RegisterDeviceHost(c.role, fd));
    EXPECT_EQ(GetLastError(), c.error);
    if (fd >= 0 && fd != held) ::close(fd);
  }
  // Still an ordinary process: its share ends where any process's does.
  std::deque<Owned> taken;
  DWORD error = 0;
  while (error == 0 && taken.size() <= plat::kernel::kProcessRefQuota) {
    taken.emplace_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!taken.back()) error = GetLastError();
  }
  EXPECT_EQ(error, DWORD(ERROR_NOT_ENOUGH_QUOTA));
  ::close(held);
}

KV_CHILD(lock_holder) {
  // Holds the lock of role args[0] and says so with a file beside it, until killed.
  if (LockRole(args.at(0).c_str()) < 0) return 3;
  std::ofstream(plat::DeviceRoot() / "run" / (args.at(0) + ".held")).put('1');
  for (;;) ::pause();
}
