// What one client can hold in the device host: child processes that stall, drip, flood or
// announce large buffers on raw connections to a real device host, after which another
// client must still be served.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "kvtest/wait.h"
#include "fixture.h"
#include "plat/device.h"
#include "plat/kernel_diag.h"
#include "plat/mapping.h"
#include "server.h"
#include "wire.h"

namespace {

using namespace devtest;
using plat::devices::HostRole;
namespace wire = plat::devices::wire;

// ---- Raw connections to the device host ----

int ConnectHost() {
  std::string path = plat::devices::HostSocketPath(HostRole::Devices);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool SendBytes(int fd, const void* p, size_t n) {
  return ::send(fd, p, n, MSG_NOSIGNAL) == ssize_t(n);
}

std::vector<uint8_t> Header(const wire::Request& r) {
  std::vector<uint8_t> h(wire::kRequestHeaderSize);
  wire::EncodeRequest(r, h.data());
  return h;
}

std::vector<uint8_t> HelloHeader(uint64_t token) {
  wire::Request r;
  r.op = uint32_t(wire::Op::Hello);
  r.token = token;
  return Header(r);
}

uint64_t Token(int i) { return (uint64_t(::getpid()) << 24) | uint64_t(i + 1); }

// What became of a connection within ms: 1 an answer arrived (result and last error
// filled), 0 the host closed it, -1 neither.
int AnswerOrClose(int fd, int ms, uint32_t* result = nullptr, uint32_t* lastError = nullptr) {
  uint8_t buf[wire::kResponseHeaderSize];
  size_t got = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got < sizeof buf) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return -1;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, left) <= 0) continue;
    ssize_t n = ::recv(fd, buf + got, sizeof buf - got, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return 0;
    if (n > 0) got += size_t(n);
  }
  wire::Response resp;
  if (!wire::DecodeResponse(buf, &resp)) return 0;
  if (result) *result = resp.result;
  if (lastError) *lastError = resp.lastError;
  return 1;
}

// A connection that has said hello; -1 when the host did not welcome it.
int Welcomed(int i) {
  int fd = ConnectHost();
  if (fd < 0) return -1;
  auto h = HelloHeader(Token(i));
  uint32_t result = 0;
  if (!SendBytes(fd, h.data(), h.size()) || AnswerOrClose(fd, 20000, &result) != 1 || !result) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void MarkReady(const std::string& what) { std::ofstream(plat::DeviceRoot() / ("ready." + what)) << "1\n"; }
bool WaitReady(const std::string& what) {
  return kvtest::WaitUntil([&] { return std::filesystem::exists(plat::DeviceRoot() / ("ready." + what)); });
}

// The resident memory of a process, in bytes.
size_t ResidentBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      size_t kb = 0;
      in >> kb;
      return kb * 1024;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

// The number of threads of a process (0 when it cannot be read).
size_t ThreadCount(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "Threads:") {
      size_t n = 0;
      in >> n;
      return n;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

// Another client, through the ordinary functions: opens TST1: and echoes a few bytes.
bool Served() {
  HANDLE h = Open(u"TST1:");
  if (h == INVALID_HANDLE_VALUE) return false;
  uint8_t in[4] = {1, 2, 3, 4}, out[4] = {};
  DWORD n = 0;
  bool ok = DeviceIoControl(h, IOCTL_TST_ECHO, in, sizeof in, out, sizeof out, &n, nullptr) && n == 4 &&
            std::memcmp(in, out, 4) == 0;
  CloseHandle(h);
  return ok;
}

// Served() on a thread of its own: true when it answered within the fixture's wait.
bool ServedWhileAttacked() {
  auto done = std::make_shared<std::atomic<int>>(0);
  std::thread t([done] { *done = Served() ? 1 : 2; });
  bool answered = kvtest::WaitUntil([&] { return *done != 0; });
  if (!answered) {
    t.detach();  // stuck in the host; the test has failed already
    return false;
  }
  t.join();
  return *done == 1;
}

constexpr int kThreads = 4;          // the host's bound on workers (the smallest it takes)
constexpr int kTimeoutMs = 1000;     // hello and whole-request deadlines
constexpr int kConnsPerClient = 8;
constexpr int kOpensPerClient = 16;

class HostLimitsTest : public HostsTest {
 protected:
  void Prepare() override {
    plat::SetDeviceSetting("DeviceHostMaxThreads", std::to_string(kThreads));
    plat::SetDeviceSetting("DeviceHostHelloTimeoutMs", std::to_string(kTimeoutMs));
    plat::SetDeviceSetting("DeviceHostRequestTimeoutMs", std::to_string(kTimeoutMs));
    plat::SetDeviceSetting("DeviceHostMaxConnectionsPerClient", std::to_string(kConnsPerClient));
    plat::SetDeviceSetting("DeviceHostMaxOpensPerClient", std::to_string(kOpensPerClient));
  }
};

// ---- Children ----

// Says hello on several connections (each its own process session, within the bound of
// connections), starts a request on each and stops after a few bytes of its header.
KV_CHILD(stall_midway) {
  std::vector<int> fds;
  for (int i = 0; i < 2 * kThreads; ++i) {
    int fd = ConnectHost();
    if (fd < 0) return 10;
    auto h = HelloHeader(Token(i));
    uint32_t result = 0;
    if (!SendBytes(fd, h.data(), h.size()) || AnswerOrClose(fd, 20000, &result) != 1 || !result) return 11;
    fds.push_back(fd);
  }
  wire::Request r;
  r.op = uint32_t(wire::Op::Status);
  auto h = Header(r);
  for (int fd : fds)
    if (!SendBytes(fd, h.data(), 10)) return 12;
  MarkReady(args.at(0));
  ::pause();
  return 0;
}

// Drips a request's header one byte at a time, well within any per-read time-out. Exit 0:
// the host closed the connection before the header was whole.
KV_CHILD(drip) {
  int fd = Welcomed(0);
  if (fd < 0) return 10;
  wire::Request r;
  r.op = uint32_t(wire::Op::Status);
  auto h = Header(r);
  for (size_t i = 0; i + 1 < h.size(); ++i) {
    if (!SendBytes(fd, h.data() + i, 1)) return 0;
    if (AnswerOrClose(fd, kTimeoutMs / 4) == 0) return 0;
  }
  return 1;
}

// Connects and never says hello. Exit 0: the host closed the connection.
KV_CHILD(silent) {
  int fd = ConnectHost();
  if (fd < 0) return 10;
  return AnswerOrClose(fd, 20000) == 0 ? 0 : 1;
}

// Says hello on one connection more than the bound. Exit 0: the bound's connections were
// welcomed and the next one got a refusal naming too many open files.
KV_CHILD(too_many_connections) {
  for (int i = 0; i < kConnsPerClient; ++i)
    if (Welcomed(i) < 0) return 10 + i;
  int fd = ConnectHost();
  if (fd < 0) return 2;
  auto h = HelloHeader(Token(kConnsPerClient));
  uint32_t result = 1, lastError = 0;
  if (!SendBytes(fd, h.data(), h.size()) || AnswerOrClose(fd, 20000, &result, &lastError) != 1) return 3;
  if (result != 0 || lastError != ERROR_TOO_MANY_OPEN_FILES) return 4;
  return AnswerOrClose(fd, 20000) == 0 ? 0 : 5;  // and the connection is closed
}

// Sends request headers that announce the largest buffers, then one byte of each body,
// and waits until the host has taken every byte sent (a host that allocates what a header
// announces has done so by then).
KV_CHILD(announce_large) {
  std::vector<int> fds;
  // Fewer than the workers, so that a host that reads bodies on its workers still serves
  // other clients.
  for (int i = 0; i < kThreads - 1; ++i) {
    int fd = Welcomed(i);
    if (fd < 0) return 10;
    wire::Request r;
    r.op = uint32_t(wire::Op::IoControl);
    r.openId = 0x40000000;
    r.flags = wire::kInPresent | wire::kOutPresent;
    r.inLen = r.outLen = r.arg1 = r.arg2 = wire::kMaxBuffer;
    auto h = Header(r);
    h.push_back(0x11);
    if (!SendBytes(fd, h.data(), h.size())) return 11;
    fds.push_back(fd);
  }
  bool taken = kvtest::WaitUntil([&] {
    for (int fd : fds) {
      int unread = -1;
      if (::ioctl(fd, SIOCOUTQ, &unread) != 0 || unread != 0) return false;
    }
    return true;
  });
  if (!taken) return 12;
  MarkReady(args.at(0));
  ::pause();
  return 0;
}

// Connections, each saying hello from a session of its own, kept open. Exit 0: every
// connection was answered (none left waiting, none closed without a word), the host refused
// some for want of descriptors (ERROR_NO_SYSTEM_RESOURCES, not the access denied another user
// gets), and a device open through the ordinary functions fails with that reason too.
KV_CHILD(flood) {
  std::vector<int> fds;
  int refused = 0;
  for (int i = 0; i < 64 && refused < 4; ++i) {
    int fd = ConnectHost();
    if (fd < 0) break;
    fds.push_back(fd);
    auto h = HelloHeader(Token(i));
    SendBytes(fd, h.data(), h.size());  // a connection the host sheds may be closed before it is sent
    uint32_t result = 0, lastError = 0;
    int r = AnswerOrClose(fd, 20000, &result, &lastError);
    if (r < 0) return 1;  // left waiting
    if (r == 0) return 2;  // closed without a word
    if (!result) {
      if (lastError != ERROR_NO_SYSTEM_RESOURCES) return 3;
      ++refused;
    }
  }
  if (refused == 0) return 4;
  SetLastError(0);
  if (Open(u"TST1:") != INVALID_HANDLE_VALUE) return 5;
  return GetLastError() == DWORD(ERROR_NO_SYSTEM_RESOURCES) ? 0 : 6;
}

// At its bound of connections with a call in flight, makes one more call (which needs a
// connection of its own and is refused), then checks that its handle still works once a
// connection is free again. Exit 0: all of that held.
KV_CHILD(refused_call_keeps_handles) {
  HANDLE h = Open(u"TST1:");
  if (h == INVALID_HANDLE_VALUE) return 10;
  std::vector<int> raw;
  for (int i = 0; i < kConnsPerClient - 1; ++i) {
    int fd = Welcomed(i);
    if (fd < 0) return 11;
    raw.push_back(fd);
  }
  std::thread blocker([h] {
    DWORD why = 0, got = 0;
    DeviceIoControl(h, IOCTL_TST_BLOCK, nullptr, 0, &why, sizeof why, &got, nullptr);
  });
  MarkReady("blocking");
  if (!WaitReady("go")) return 12;
  uint8_t in[4] = {1, 2, 3, 4}, out[4] = {};
  DWORD n = 0;
  SetLastError(0);
  bool refused = !DeviceIoControl(h, IOCTL_TST_ECHO, in, 4, out, 4, &n, nullptr) &&
                 GetLastError() == DWORD(ERROR_TOO_MANY_OPEN_FILES);
  ::close(raw.back());
  // The host frees the connection's place as soon as it sees it closed.
  bool released = kvtest::WaitUntil([&] {
    return DeviceIoControl(h, IOCTL_TST_RELEASE, nullptr, 0, nullptr, 0, nullptr, nullptr) ||
           GetLastError() != DWORD(ERROR_TOO_MANY_OPEN_FILES);
  }) && DeviceIoControl(h, IOCTL_TST_ECHO, in, 4, out, 4, &n, nullptr);
  if (!released) std::_Exit(14);  // the blocked call stays; the parent releases it
  blocker.join();
  CloseHandle(h);
  return refused ? 0 : 13;
}

// Opens the bound of handles, then asks for one more open on a raw connection of a new
// session. Exit 0: that open was refused with too many open files.
KV_CHILD(opens_over_sessions) {
  for (int i = 0; i < kOpensPerClient; ++i)
    if (Open(u"TST1:") == INVALID_HANDLE_VALUE) return 10;
  int fd = Welcomed(100);
  if (fd < 0) return 11;
  std::u16string name = u"TST1:";
  wire::Request r;
  r.op = uint32_t(wire::Op::Open);
  r.code = GENERIC_READ | GENERIC_WRITE;
  r.flags = wire::kInPresent;
  r.inLen = uint32_t(name.size() * sizeof(char16_t));
  auto h = Header(r);
  uint32_t result = 1, lastError = 0;
  if (!SendBytes(fd, h.data(), h.size()) || !SendBytes(fd, name.data(), r.inLen) ||
      AnswerOrClose(fd, 20000, &result, &lastError) != 1)
    return 12;
  return result == 0 && lastError == ERROR_TOO_MANY_OPEN_FILES ? 0 : 13;
}

// ---- Tests ----

TEST_F(HostLimitsTest, ClientsThatStallMidRequestHoldNoWorker) {
  kvtest::Child attacker = kvtest::StartChild("stall_midway", {"stall"});
  ASSERT_TRUE(WaitReady("stall"));
  EXPECT_TRUE(ServedWhileAttacked());
  attacker.kill();
}

TEST_F(HostLimitsTest, HostClosesConnectionsThatMissTheirDeadline) {
  struct Case {
    const char* child;
    const char* what;
  };
  const Case cases[] = {
      {"drip", "a request whose bytes trickle in is bounded as a whole, not per read"},
      {"silent", "a connection that never says hello"},
  };
  for (const auto& c : cases) {
    kvtest::Child ch = kvtest::StartChild(c.child);
    EXPECT_EQ(ch.wait(), 0) << c.what;
  }
  EXPECT_TRUE(Served());
}

TEST_F(HostLimitsTest, ConnectionsBeyondTheClientsBoundAreRefused) {
  EXPECT_EQ(kvtest::RunChild("too_many_connections"), 0);
  EXPECT_TRUE(Served());
}

TEST_F(HostLimitsTest, AnnouncedBuffersAreNotAllocatedBeforeTheyArrive) {
  pid_t host = HostPid(HostRole::Devices);
  ASSERT_GT(host, 0);
  ASSERT_TRUE(Served());
  size_t before = ResidentBytes(host);
  kvtest::Child attacker = kvtest::StartChild("announce_large", {"large"});
  ASSERT_TRUE(WaitReady("large"));
  EXPECT_TRUE(ServedWhileAttacked());
  // Three headers announce 32 MiB each; one byte of each has arrived.
  size_t after = ResidentBytes(host);
  EXPECT_LT(after, before + (48u << 20)) << "before " << before << " after " << after;
  attacker.kill();
}

TEST_F(HostLimitsTest, OpensBeyondTheClientsBoundFailWithTooManyOpenFiles) {
  std::vector<HANDLE> handles;
  for (int i = 0; i < kOpensPerClient; ++i) {
    HANDLE h = Open(u"TST1:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << i << " " << GetLastError();
    handles.push_back(h);
  }
  SetLastError(0);
  EXPECT_EQ(Open(u"TST1:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_OPEN_FILES));
  // The refusal touches nothing else: the opens still work, another process still opens.
  EXPECT_EQ(Counts(handles[0]).liveOpens, DWORD(kOpensPerClient));
  EXPECT_EQ(kvtest::RunChild("echo_bound"), 0);
  CloseHandle(handles.back());
  handles.pop_back();
  HANDLE again = Open(u"TST1:");
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  for (HANDLE h : handles) CloseHandle(h);

  // The bound is the process's, whatever sessions it makes.
  EXPECT_EQ(kvtest::RunChild("opens_over_sessions"), 0);
}

KV_CHILD(echo_bound) { return Served() ? 0 : 1; }

// The host out of descriptors: connections beyond what it can take are refused with the
// reason and closed rather than left waiting, and once descriptors are free again clients
// are served.
TEST_F(HostLimitsTest, HostOutOfDescriptorsShedsConnections) {
  pid_t host = HostPid(HostRole::Devices);
  ASSERT_GT(host, 0);
  ASSERT_TRUE(Served());
  size_t used = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(host) + "/fd")) ++used;
  rlimit old{};
  ASSERT_EQ(::prlimit(host, RLIMIT_NOFILE, nullptr, &old), 0);
  rlimit tight{rlim_t(used + 6), old.rlim_max};
  ASSERT_EQ(::prlimit(host, RLIMIT_NOFILE, &tight, nullptr), 0) << std::strerror(errno);
  int flood = kvtest::RunChild("flood");
  ASSERT_EQ(::prlimit(host, RLIMIT_NOFILE, &old, nullptr), 0);
  EXPECT_EQ(flood, 0);
  EXPECT_TRUE(ServedWhileAttacked());
}

// A connection refused for the bound does not end the client's session: its handles stay.
TEST_F(HostLimitsTest, ARefusedConnectionLeavesTheClientsHandlesWorking) {
  HANDLE mine = Open(u"TST1:");
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  kvtest::Child client = kvtest::StartChild("refused_call_keeps_handles");
  ASSERT_TRUE(WaitReady("blocking"));
  EXPECT_TRUE(kvtest::WaitUntil([&] { return Counts(mine).blocked == 1; }));
  MarkReady("go");
  EXPECT_EQ(client.wait(), 0);
  DeviceIoControl(mine, IOCTL_TST_RELEASE, nullptr, 0, nullptr, 0, nullptr, nullptr);
  CloseHandle(mine);
}

// ---- The bound on request bytes across clients ----

class HostRequestBytesTest : public HostsTest {
 protected:
  void Prepare() override {
    // The smallest bound the host takes: one request of the largest size at a time.
    plat::SetDeviceSetting("DeviceHostMaxRequestBytes", std::to_string(plat::devices::kLargestRequestBuffer));
  }
};

// A request of `inLen` input bytes to an open that does not exist (the host answers it with
// ERROR_INVALID_HANDLE once it has it whole).
std::vector<uint8_t> LargeRequest(uint32_t inLen, uint32_t outLen = 0) {
  wire::Request r;
  r.op = uint32_t(wire::Op::IoControl);
  r.openId = 0x40000000;
  r.flags = wire::kInPresent | (outLen ? wire::kOutPresent : 0u);
  r.inLen = r.arg1 = inLen;
  r.outLen = r.arg2 = outLen;
  auto h = Header(r);
  h.resize(h.size() + inLen + outLen, 0x33);
  return h;
}

// Waits until the host has taken every byte sent on the connection.
bool Taken(int fd) {
  return kvtest::WaitUntil([&] {
    int unread = -1;
    return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
  });
}

// One connection's request of the largest size takes the whole bound while its body is on
// the way: another request that needs more than a connection's first buffer is refused with
// ERROR_NOT_ENOUGH_MEMORY once it has been sent (its bytes dropped, never kept), its
// connection goes on, and a call through the ordinary functions gets the same reason. Once the
// large request is whole and served, the same request is taken. Exit 0 when all of that held.
KV_CHILD(requests_past_the_bound) {
  constexpr uint32_t kLarge = wire::kMaxBuffer, kMedium = 1u << 20;
  int holder = Welcomed(0), other = Welcomed(1);
  if (holder < 0 || other < 0) return 10;
  const auto large = LargeRequest(kLarge, kLarge);
  const size_t part = wire::kRequestHeaderSize + (4u << 20);
  if (!SendBytes(holder, large.data(), part) || !Taken(holder)) return 11;

  const auto medium = LargeRequest(kMedium);
  uint32_t result = 1, lastError = 0;
  if (!SendBytes(other, medium.data(), medium.size()) || AnswerOrClose(other, 20000, &result, &lastError) != 1)
    return 12;
  if (result != 0 || lastError != ERROR_NOT_ENOUGH_MEMORY) return 13;
  // The connection goes on: a small request is served on it.
  const auto small = LargeRequest(16);
  if (!SendBytes(other, small.data(), small.size()) || AnswerOrClose(other, 20000, &result, &lastError) != 1 ||
      lastError != ERROR_INVALID_HANDLE)
    return 14;
  // The ordinary functions: the caller gets the reason.
  HANDLE h = Open(u"TST1:");
  if (h == INVALID_HANDLE_VALUE) return 15;
  std::vector<uint8_t> in(kMedium, 1), out(16);
  DWORD n = 0;
  SetLastError(0);
  if (DeviceIoControl(h, IOCTL_TST_ECHO, in.data(), kMedium, out.data(), DWORD(out.size()), &n, nullptr)) return 16;
  if (GetLastError() != DWORD(ERROR_NOT_ENOUGH_MEMORY)) return 17;

  // The large request arrives whole and is served; then the bound has room again.
  if (!SendBytes(holder, large.data() + part, large.size() - part)) return 18;
  std::vector<uint8_t> answer(wire::kResponseHeaderSize);
  if (!wire::ReadFull(holder, answer.data(), answer.size())) return 19;
  wire::Response resp;
  if (!wire::DecodeResponse(answer.data(), &resp) || resp.lastError != ERROR_INVALID_HANDLE) return 20;
  if (!SendBytes(other, medium.data(), medium.size()) || AnswerOrClose(other, 20000, &result, &lastError) != 1 ||
      lastError != ERROR_INVALID_HANDLE)
    return 21;
  bool echoed = DeviceIoControl(h, IOCTL_TST_ECHO, in.data(), kMedium, out.data(), DWORD(out.size()), &n, nullptr);
  CloseHandle(h);
  return echoed ? 0 : 22;
}

TEST_F(HostRequestBytesTest, RequestsPastTheHostsBoundAreRefusedWithNotEnoughMemory) {
  EXPECT_EQ(kvtest::RunChild("requests_past_the_bound"), 0);
  EXPECT_TRUE(ServedWhileAttacked());
}

// ---- Clients that never read their answers ----

// Served() on a thread of its own within ms of real time (the host's bounds are real time).
bool ServedWithin(int ms) {
  auto done = std::make_shared<std::atomic<int>>(0);
  std::thread t([done] { *done = Served() ? 1 : 2; });
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (*done == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (*done == 0) {
    t.detach();  // stuck in the host; the test has failed already
    return false;
  }
  t.join();
  return *done == 1;
}

// A status request whose out buffer (and so its answer) is `size` bytes.
std::vector<uint8_t> BigAnswerRequest(uint32_t size) {
  wire::Request r;
  r.op = uint32_t(wire::Op::Status);
  r.flags = wire::kOutPresent;
  r.outLen = size;
  auto h = Header(r);
  h.resize(h.size() + size, 0x5A);
  return h;
}

constexpr uint32_t kQueueBound = wire::kMaxBuffer + wire::kResponseHeaderSize;  // the smallest the host takes

class HostAnswerTest : public HostsTest {
 protected:
  void Prepare() override {
    plat::SetDeviceSetting("DeviceHostMaxThreads", "64");
    // Long enough that a host whose workers wait for room in a socket is seen waiting.
    plat::SetDeviceSetting("DeviceHostRequestTimeoutMs", "60000");
    plat::SetDeviceSetting("DeviceHostMaxQueuedBytesPerClient", std::to_string(kQueueBound));
  }
};

// args[0] connections, each pipelining requests whose answers (args[1] bytes) are larger
// than a socket holds, and never reading. Marks "ready.<args[2]>" once every connection's
// first request has gone whole, then waits to be killed.
KV_CHILD(never_read) {
  const int conns = std::stoi(args.at(0));
  const auto request = BigAnswerRequest(uint32_t(std::stoul(args.at(1))));
  std::vector<int> fds;
  for (int i = 0; i < conns; ++i) {
    int fd = Welcomed(i);
    if (fd < 0) return 10;
    if (!SendBytes(fd, request.data(), request.size())) return 11;
    // More requests behind it, as far as the socket takes them.
    for (int more = 0; more < 2; ++more)
      if (::send(fd, request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL) != ssize_t(request.size())) break;
    fds.push_back(fd);
  }
  MarkReady(args.at(2));
  ::pause();
  return 0;
}

// Four connections ask for answers of 7 MiB and do not read: the host may keep two of them
// waiting within its bound (16 MiB), and closes the connections whose answers go past it.
// Exit 0 when exactly two were closed and the other two then deliver their whole answers.
KV_CHILD(answers_past_the_bound) {
  constexpr uint32_t kSize = 7u << 20;
  const auto request = BigAnswerRequest(kSize);
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) {
    int fd = Welcomed(i);
    if (fd < 0) return 10;
    if (!SendBytes(fd, request.data(), request.size())) return 11;
    fds.push_back(fd);
  }
  auto closed = [&] {
    int n = 0;
    for (int fd : fds) {
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP))) ++n;
    }
    return n;
  };
  if (!kvtest::WaitUntil([&] { return closed() >= 2; })) return 12;
  int whole = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP))) continue;
    std::vector<uint8_t> answer(wire::kResponseHeaderSize + kSize);
    if (!wire::ReadFull(fd, answer.data(), answer.size())) return 13;
    wire::Response resp;
    if (!wire::DecodeResponse(answer.data(), &resp) || !resp.result || resp.outLen != kSize) return 14;
    if (answer.back() != 0x5A) return 15;
    ++whole;
  }
  return whole == 2 ? 0 : 16;
}

// 70 connections (more than the host has workers) that pipeline requests and never read
// their answers hold no worker: a new client is served at once, while they go on.
TEST_F(HostAnswerTest, ClientsThatNeverReadHoldNoWorker) {
  kvtest::Child attacker = kvtest::StartChild("never_read", {"70", std::to_string(300 << 10), "never"});
  ASSERT_TRUE(WaitReady("never"));
  EXPECT_TRUE(ServedWithin(5000)) << "a new client waited for the workers";
  EXPECT_TRUE(ServedWithin(5000));
  attacker.kill();
}

TEST_F(HostAnswerTest, AnswersWaitingForOneClientAreBounded) {
  EXPECT_EQ(kvtest::RunChild("answers_past_the_bound"), 0);
  EXPECT_TRUE(ServedWithin(5000));
}

// A burst of calls that all wait in the driver grows the pool; once they have returned and
// the clients have gone, the pool shrinks back to what it was.
TEST_F(HostAnswerTest, PoolShrinksBackAfterABurst) {
  constexpr int kCalls = 40;
  pid_t host = HostPid(HostRole::Devices);
  ASSERT_GT(host, 0);
  ASSERT_TRUE(Served());
  const size_t before = ThreadCount(host);
  ASSERT_GT(before, 0u);
  HANDLE h = Open(u"TST1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCalls; ++i)
    callers.emplace_back([h] {
      DWORD why = 0, got = 0;
      DeviceIoControl(h, IOCTL_TST_BLOCK, nullptr, 0, &why, sizeof why, &got, nullptr);
    });
  EXPECT_TRUE(kvtest::WaitUntil([&] { return Counts(h).blocked == DWORD(kCalls); }));
  EXPECT_GE(ThreadCount(host), before + kCalls);
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_TST_RELEASE, nullptr, 0, nullptr, 0, nullptr, nullptr));
  for (auto& t : callers) t.join();
  EXPECT_TRUE(CloseHandle(h));
  // Idle workers end after a second of nothing to do.
  const size_t bound = before + std::max<size_t>(1, before / 10);
  EXPECT_TRUE(kvtest::WaitUntil([&] { return ThreadCount(host) <= bound; }))
      << "before " << before << " now " << ThreadCount(host);
  EXPECT_TRUE(Served());
}

// ---- One client's opens and the host's share of the device's kernel tables ----

// A host on the default settings: what one client may hold there is what the defaults give it.
class HostShareTest : public HostsTest {};

// Opens "TST1:" and has the driver map the open's two pools, as the request shim's service
// side does for every open that calls it (four of the host's kernel references). False with
// the step and its last error in *why.
bool OpenWithPools(HANDLE* h, std::vector<HANDLE>* pools, std::string* why) {
  *h = Open(u"TST1:");
  if (*h == INVALID_HANDLE_VALUE) {
    *why = "open: " + std::to_string(GetLastError());
    return false;
  }
  for (unsigned i = 0; i < 2; ++i) {
    HANDLE pool = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, TST_POOL_SIZE,
                                     TstPoolName(HandleToUlong(*h), i).c_str());
    if (!pool) {
      *why = "pool: " + std::to_string(GetLastError());
      return false;
    }
    pools->push_back(pool);
  }
  if (!DeviceIoControl(*h, IOCTL_TST_MAP_POOLS, nullptr, 0, nullptr, 0, nullptr, nullptr)) {
    *why = "map: " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

// Opens "TST1:" with its pools mapped by the host until the host refuses an open, keeps them
// and marks "ready.<args[0]>". Exit 0 never comes back (the parent kills it); any other exit
// says which step failed first (each open it was given must map its pools, and the refusal
// must be the client's bound).
KV_CHILD(open_all_with_pools) {
  std::vector<HANDLE> opens, pools;
  for (;;) {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::string why;
    if (!OpenWithPools(&h, &pools, &why)) {
      if (h != INVALID_HANDLE_VALUE || why != "open: " + std::to_string(ERROR_TOO_MANY_OPEN_FILES)) {
        std::fprintf(stderr, "open_all_with_pools: after %zu opens, %s\n", opens.size(), why.c_str());
        return 10;
      }
      break;
    }
    opens.push_back(h);
  }
  std::ofstream(plat::DeviceRoot() / "opens.count") << opens.size() << "\n";
  MarkReady(args.at(0));
  ::pause();
  return 0;
}

// One client opens as many handles as the host lets it, each costing the host kernel
// references as a client of the request shim does: the host refuses it further opens before
// its share of the kernel tables runs out, so a second client opens and is served at once.
TEST_F(HostShareTest, OneClientsOpensLeaveTheHostsShareToOthers) {
  kvtest::Child greedy = kvtest::StartChild("open_all_with_pools", {"greedy"});
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    return std::filesystem::exists(plat::DeviceRoot() / "ready.greedy") || greedy.waitFor(0) >= 0;
  }));
  ASSERT_TRUE(std::filesystem::exists(plat::DeviceRoot() / "ready.greedy")) << "the client's calls failed first";
  size_t count = 0;
  std::ifstream(plat::DeviceRoot() / "opens.count") >> count;
  // The host's own references and another client of the same size still fit in its share.
  EXPECT_LE(count * 4 * 2, plat::kernel::kProcessRefQuota / 2) << count;

  HANDLE h = INVALID_HANDLE_VALUE;
  std::vector<HANDLE> pools;
  std::string why;
  EXPECT_TRUE(OpenWithPools(&h, &pools, &why)) << why;
  EXPECT_TRUE(Served());
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  for (HANDLE p : pools) CloseHandle(p);
  greedy.kill();
}

// The pool of workers never takes the host's whole share of thread slots, whatever the
// setting asks, and the other bounds keep to their ranges.
TEST(HostSettings, BoundsKeepToTheirRanges) {
  kvtest::TempDevice device;
  struct Case {
    const char* setting;
    const char* value;
    unsigned threads;
    unsigned opens;
  };
  const unsigned slots = plat::kernel::kProcessThreadQuota;
  const Case cases[] = {
      {nullptr, nullptr, 64, plat::devices::kDefaultMaxOpensPerClient},
      {"DeviceHostMaxThreads", "1024", plat::devices::kMaxWorkers, plat::devices::kDefaultMaxOpensPerClient},
      {"DeviceHostMaxThreads", "256", plat::devices::kMaxWorkers, plat::devices::kDefaultMaxOpensPerClient},
      {"DeviceHostMaxThreads", "1", 4, plat::devices::kDefaultMaxOpensPerClient},
      {"DeviceHostMaxOpensPerClient", "4096", 64, 4096},
      {"DeviceHostMaxOpensPerClient", "0", 64, 1},
  };
  for (const auto& c : cases) {
    for (const char* name : {"DeviceHostMaxThreads", "DeviceHostMaxOpensPerClient"}) plat::SetDeviceSetting(name, "");
    if (c.setting) plat::SetDeviceSetting(c.setting, c.value);
    const auto s = plat::devices::ReadHostSettings();
    const std::string what = c.setting ? std::string(c.setting) + "=" + c.value : "defaults";
    EXPECT_EQ(s.limits.maxThreads, c.threads) << what;
    EXPECT_EQ(s.maxOpensPerClient, c.opens) << what;
    // Room for the host's own threads beside a full pool.
    EXPECT_LE(s.limits.maxThreads + 32, slots) << what;
  }
}

}  // namespace
