// Each process's share of the device's kernel tables: a process that takes all it may (by
// objects, handles to one object, views, objects kept only by its waits, or threads that
// wait) gets ERROR_NOT_ENOUGH_QUOTA, and every other process, a new one included, still
// makes, opens and waits on what it needs; the share comes back as the process lets go,
// and whatever it held goes with its end.
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_fixture.h"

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
