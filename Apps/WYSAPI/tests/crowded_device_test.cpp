// A device crowded by processes of its owner that take all the device's kernel lets them:
// whole shares of handles, of waiting threads, and hundreds of idle processes with an event
// each, all at once. A new client still loads the services API (which opens "WYS1:") and
// makes a call that the core service in the device host answers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "export_calls.h"
#include "host_fixture.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/kernel_diag.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "wys/service_codes.h"
#include "wysapi_client.h"

namespace {

using namespace wysapitest;

// The events of a group of takers: the group's "go", and each taker's "ready".
std::u16string GoName(const std::string& group) { return plat::ToUtf16("crowd_go_" + group); }
std::u16string ReadyName(const std::string& group, const std::string& index) {
  return plat::ToUtf16("crowd_ready_" + group + "_" + index);
}

// A taker's side: the events it tells the test by, opened (and its main thread's slot taken)
// before it takes anything. args: group, index.
class Telling {
 public:
  explicit Telling(const std::vector<std::string>& args)
      : go_(OpenEventW(EVENT_ALL_ACCESS, FALSE, GoName(args.at(0)).c_str())),
        ready_(OpenEventW(EVENT_ALL_ACCESS, FALSE, ReadyName(args.at(0), args.at(1)).c_str())) {}
  bool ok() const { return go_ && ready_ && WaitForSingleObject(go_, 0) == WAIT_TIMEOUT; }
  // Tells the test this process holds what it took, then holds it until its group goes.
  int HoldUntilGo() const {
    if (!SetEvent(ready_)) return 3;
    return WaitForSingleObject(go_, 300000) == WAIT_OBJECT_0 ? 0 : 3;
  }

 private:
  HANDLE go_, ready_;
};

// The test's side: a group of taker processes, let go together.
class Takers {
 public:
  explicit Takers(std::string group)
      : group_(std::move(group)), go_(CreateEventW(nullptr, TRUE, FALSE, GoName(group_).c_str())) {}
  ~Takers() {
    LetGo();
    CloseHandle(go_);
  }
  void Start(const char* child, std::vector<std::string> args = {}) {
    const std::string index = std::to_string(children_.size());
    ready_.push_back(CreateEventW(nullptr, TRUE, FALSE, ReadyName(group_, index).c_str()));
    args.insert(args.begin(), {group_, index});
    children_.push_back(kvtest::StartChild(child, args));
  }
  // Waits until each holds what it took; false (with a failure) when one ended instead.
  bool Holding() {
    for (size_t i = 0; i < children_.size(); ++i) {
      int ended = -1;
      if (!kvtest::WaitUntilHoldingClock(
              [&] { return WaitForSingleObject(ready_[i], 0) == WAIT_OBJECT_0 || (ended = children_[i].waitFor(0)) >= 0; },
              300000) ||
          ended >= 0) {
        ADD_FAILURE() << group_ << " taker " << i << " ended with " << ended;
        return false;
      }
    }
    return true;
  }
  // Lets them go; each must end well.
  void LetGo() {
    SetEvent(go_);
    for (size_t i = 0; i < children_.size(); ++i) EXPECT_EQ(children_[i].wait(), 0) << group_ << " taker " << i;
    children_.clear();
    for (HANDLE h : ready_) CloseHandle(h);
    ready_.clear();
  }

 private:
  std::string group_;
  HANDLE go_;
  std::vector<HANDLE> ready_;
  std::vector<kvtest::Child> children_;
};

bool Refused(DWORD error) { return error == ERROR_NOT_ENOUGH_QUOTA || error == ERROR_NOT_ENOUGH_MEMORY; }

// Whether this process has attached to a device's kernel (its region is mapped).
bool Attached() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/run/kernel-v") != std::string::npos) return true;
  return false;
}

}  // namespace

KV_CHILD(crowd_ref_taker) {
  // Makes events until refused, and holds them.
  const Telling telling(args);
  if (!telling.ok()) return 3;
  DWORD error = 0;
  while (error == 0)
    if (!CreateEventW(nullptr, FALSE, FALSE, nullptr)) error = GetLastError();
  return Refused(error) ? telling.HoldUntilGo() : 4;
}

KV_CHILD(crowd_thread_taker) {
  // Starts threads that wait until one is refused, and holds them.
  const Telling telling(args);
  HANDLE mine = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!telling.ok() || !mine) return 3;
  DWORD error = 0;
  std::vector<std::thread> waiters;
  while (error == 0 && waiters.size() < 4 * plat::kernel::kProcessThreadQuota) {
    const int waiting = plat::kernel::WaitersOf(mine);
    std::atomic<bool> failed{false};
    waiters.emplace_back([&] {
      if (WaitForSingleObject(mine, INFINITE) != WAIT_FAILED) return;
      error = GetLastError();
      failed = true;
    });
    if (!kvtest::WaitUntilHoldingClock([&] { return failed || plat::kernel::WaitersOf(mine) > waiting; })) return 3;
    if (failed) waiters.back().join(), waiters.pop_back();
  }
  const int held = Refused(error) ? telling.HoldUntilGo() : 4;
  SetEvent(mine);
  for (auto& t : waiters) t.join();
  return held;
}

KV_CHILD(crowd_idle) {
  // args: group, index, count. Starts `count` processes that make one event each and then only wait
  // (forked before this process touches the device, so that each is a process of the device
  // of its own at little cost); ends them once let go. 0 when every one had its event.
  if (Attached()) return 3;
  const int count = std::stoi(args.at(2));
  int ready[2], release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) return 3;
  std::vector<pid_t> idle;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) break;
    if (pid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const char made = CreateEventW(nullptr, TRUE, FALSE, nullptr) ? 'y' : 'n';
      char none;
      if (::write(ready[1], &made, 1) == 1) (void)!::read(release[0], &none, 1);
      ::_exit(0);
    }
    idle.push_back(pid);
  }
  ::close(ready[1]);
  ::close(release[0]);
  int made = 0;
  char c;
  for (size_t i = 0; i < idle.size() && ::read(ready[0], &c, 1) == 1; ++i) made += c == 'y';
  const Telling telling(args);
  const int held = telling.ok() ? telling.HoldUntilGo() : 3;
  ::close(release[1]);
  for (pid_t pid : idle) ::waitpid(pid, nullptr, 0);
  if (made != count) std::fprintf(stderr, "crowd_idle: %d of %d processes made their event\n", made, count);
  return made == count ? held : 5;
}

KV_CHILD(crowd_client) {
  // A new client: the services API loaded (it opens "WYS1:") and a call the service answers.
  WysApi api;
  std::string error;
  if (!api.Load(&error)) {
    std::fprintf(stderr, "crowd_client: %s\n", error.c_str());
    return 3;
  }
  if (api.InitAPI(ClientCode().c_str()) != 0) return 4;
  BYTE size[4];
  const DWORD status = api.PropOID(0, WYS_API_GET_LOG_SIZE, nullptr, 0, size, sizeof size);
  if (status != 0) std::fprintf(stderr, "crowd_client: the call answered %lu\n", static_cast<unsigned long>(status));
  return status == 0 ? 0 : 5;
}

// Each way of crowding the device in turn, and then all at once (past the device's pool:
// more whole shares than it holds, of handles and of threads, beside the idle processes). The
// device host serves a new client every time, and stops cleanly at the end.
TEST(CrowdedDevice, ANewClientIsServedWhileTheOwnersProcessesTakeAllTheyMay) {
  kvtest::TempDevice device;
  wystest::DeviceHost host;
  std::string error;
  ASSERT_TRUE(host.Start({}, &error)) << error;
  {
    SCOPED_TRACE("five processes holding their whole shares of handles");
    Takers shares("shares");
    for (int i = 0; i < 5; ++i) shares.Start("crowd_ref_taker");
    if (shares.Holding()) {
      EXPECT_EQ(kvtest::RunChild("crowd_client"), 0);
    }
  }
  {
    SCOPED_TRACE("300 idle processes with an event each");
    Takers idle("idle");
    idle.Start("crowd_idle", {"300"});
    if (idle.Holding()) {
      EXPECT_EQ(kvtest::RunChild("crowd_client"), 0);
    }
    SCOPED_TRACE("and besides them, whole shares past the device's pool");
    Takers pool("pool");
    for (unsigned i = 0; i < plat::kernel::kDeviceRefPool / plat::kernel::kProcessRefQuota + 2; ++i)
      pool.Start("crowd_ref_taker");
    for (unsigned i = 0; i < plat::kernel::kDeviceThreadPool / plat::kernel::kProcessThreadQuota + 1; ++i)
      pool.Start("crowd_thread_taker");
    if (pool.Holding()) {
      EXPECT_EQ(kvtest::RunChild("crowd_client"), 0);
    }
  }
  EXPECT_TRUE(host.Stop()) << host.HostLog();
}
