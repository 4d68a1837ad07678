// Round trips between two processes, each beside the same exchange done with the bare
// host facility in the same run:
//   - an event ping-pong (two auto-reset events) beside a raw futex ping-pong;
//   - a 412-byte message through a queue and back beside the same through two pipes.
// The peer is this program started again with "--peer KIND". Run with
//   --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true
// so that each pair is measured under the same conditions; `taskset -c N` puts both
// processes on one processor (no spinning then).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../src/futex.h"
#include "kvtest/bench.h"
#include "plat/device.h"
#include "plat/kernel.h"

// Times round trips between this program and a second copy of itself, one wait primitive or
// transport per benchmark. Each benchmark creates its named objects, file or pipes first, then
// constructs a Peer, which starts the copy in runPeer and blocks until it signals bench.ready. The
// timed loop sends one signal or message and waits for the reply, so exactly one exchange is in
// flight. The peer loops without a stop message; the Peer destructor ends it.
extern char** environ;

namespace {

constexpr DWORD kMsg = 412;

struct FutexPair {
  std::atomic<uint32_t> ping;
  std::atomic<uint32_t> pong;
};

// With create, O_TRUNC followed by ftruncate leaves a zero-filled page, so counters from an
// earlier run of the benchmark cannot leak into this one. The peer passes false and maps the same
// file as it stands.
FutexPair* mapFutexPair(bool create) {
  std::string path = (plat::DeviceRoot() / "run" / "bench.futex").string();
  int fd = ::open(path.c_str(), O_RDWR | (create ? O_CREAT | O_TRUNC : 0), 0600);
  if (fd < 0 || (create && ::ftruncate(fd, 4096) != 0)) return nullptr;
  void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<FutexPair*>(p);
}

// Both processes build their options here because opening an existing queue name needs equal
// cbMaxMessage and dwMaxMessages; only the access side differs.
MSGQUEUEOPTIONS queueOptions(BOOL read) {
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  o.dwFlags = 0;
  o.dwMaxMessages = 100;
  o.cbMaxMessage = kMsg;
  o.bReadAccess = read;
  return o;
}

// ---- The peer side ----

int runPeer(const std::string& kind, char** argv) {
  HANDLE ready = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"bench.ready");
  if (kind == "futex") {
    FutexPair* f = mapFutexPair(false);
    SetEvent(ready);
    // Matches the zeroed page: the measuring side sends 1 first, so ping 1 differs from last 0 and
    // pong becomes 1; the next round uses 2.
    uint32_t last = 0;
    for (;;) {
      uint32_t v;
      while ((v = f->ping.load(std::memory_order_acquire)) == last) plat::kernel::FutexWait(&f->ping, last, ~0ull);
      last = v;
      f->pong.store(v, std::memory_order_release);
      plat::kernel::FutexWake(&f->pong);
    }
  }
  if (kind == "event") {
    HANDLE ping = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"bench.ping");
    HANDLE pong = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"bench.pong");
    SetEvent(ready);
    for (;;) {
      WaitForSingleObject(ping, INFINITE);
      SetEvent(pong);
    }
  }
  if (kind == "queue") {
    // The directions mirror the measuring side: q1 is read here and written there, q2 the reverse.
    MSGQUEUEOPTIONS ro = queueOptions(TRUE), wo = queueOptions(FALSE);
    HANDLE in = CreateMsgQueue(u"bench.q1", &ro);
    HANDLE out = CreateMsgQueue(u"bench.q2", &wo);
    SetEvent(ready);
    char buf[kMsg];
    for (;;) {
      DWORD n = 0, flags = 0;
      if (!ReadMsgQueue(in, buf, sizeof buf, &n, INFINITE, &flags)) return 1;
      WriteMsgQueue(out, buf, n, INFINITE, 0);
    }
  }
  if (kind == "pipe") {
    // These are descriptor numbers, valid here because pipe() descriptors stay open across the
    // spawn.
    int in = std::atoi(argv[0]);
    int out = std::atoi(argv[1]);
    SetEvent(ready);
    char buf[kMsg];
    for (;;) {
      // A pipe is a byte stream, so a read may return part of a message; the loop gathers all 412
      // bytes before echoing.
      size_t got = 0;
      while (got < kMsg) {
        ssize_t n = ::read(in, buf + got, kMsg - got);
        if (n <= 0) return 0;
        got += static_cast<size_t>(n);
      }
      if (::write(out, buf, kMsg) != static_cast<ssize_t>(kMsg)) return 1;
    }
  }
  return 2;
}

// ---- The measuring side ----

class Peer {
 public:
  Peer(const std::string& kind, std::vector<std::string> extra = {}) {
    // Created before the spawn, since the peer only opens it by name and OpenEventW creates
    // nothing.
    ready_ = CreateEventW(nullptr, TRUE, FALSE, u"bench.ready");
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink writes no terminator; the size passed to it leaves room for this one.
    exe[n > 0 ? n : 0] = '\0';
    std::vector<std::string> args{exe, "--peer", kind};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // The pointers refer into args, so args must be complete before this loop and outlive the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::posix_spawn(&pid_, exe, nullptr, nullptr, argv.data(), environ);
    WaitForSingleObject(ready_, 30000);
  }
  ~Peer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Closed only once the peer is reaped: a surviving handle would keep the signalled event under
    // its name, and the next Peer would not wait.
    CloseHandle(ready_);
  }

 private:
  pid_t pid_ = -1;
  HANDLE ready_;
};

void BM_RawFutexRoundTrip(benchmark::State& state) {
  FutexPair* f = mapFutexPair(true);
  Peer peer("futex");
  uint32_t seq = 0;
  for (auto _ : state) {
    ++seq;
    f->ping.store(seq, std::memory_order_release);
    plat::kernel::FutexWake(&f->ping);
    uint32_t v;
    while ((v = f->pong.load(std::memory_order_acquire)) != seq) plat::kernel::FutexWait(&f->pong, v, ~0ull);
  }
  ::munmap(f, 4096);
}
// Wall time is reported because much of a round trip passes while this process is blocked and the
// peer runs.
KV_BENCHMARK(BM_RawFutexRoundTrip)->UseRealTime();

void BM_EventRoundTrip(benchmark::State& state) {
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, u"bench.ping");
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, u"bench.pong");
  {
    // The inner scope ends the peer before the events are closed.
    Peer peer("event");
    for (auto _ : state) {
      SetEvent(ping);
      WaitForSingleObject(pong, INFINITE);
    }
  }
  CloseHandle(ping);
  CloseHandle(pong);
}
KV_BENCHMARK(BM_EventRoundTrip)->UseRealTime();

void BM_PipeRoundTrip412(benchmark::State& state) {
  int there[2], back[2];
  if (::pipe(there) != 0 || ::pipe(back) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  {
    Peer peer("pipe", {std::to_string(there[0]), std::to_string(back[1])});
    char buf[kMsg] = {1};
    for (auto _ : state) {
      if (::write(there[1], buf, kMsg) != static_cast<ssize_t>(kMsg)) break;
      size_t got = 0;
      while (got < kMsg) {
        ssize_t n = ::read(back[0], buf + got, kMsg - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
    }
  }
  for (int fd : {there[0], there[1], back[0], back[1]}) ::close(fd);
}
KV_BENCHMARK(BM_PipeRoundTrip412)->UseRealTime();

void BM_QueueRoundTrip412(benchmark::State& state) {
  MSGQUEUEOPTIONS wo = queueOptions(FALSE), ro = queueOptions(TRUE);
  HANDLE out = CreateMsgQueue(u"bench.q1", &wo);
  HANDLE in = CreateMsgQueue(u"bench.q2", &ro);
  {
    Peer peer("queue");
    char buf[kMsg] = {1};
    for (auto _ : state) {
      DWORD n = 0, flags = 0;
      WriteMsgQueue(out, buf, kMsg, INFINITE, 0);
      if (!ReadMsgQueue(in, buf, sizeof buf, &n, INFINITE, &flags)) {
        state.SkipWithError("queue read failed");
        break;
      }
    }
  }
  CloseMsgQueue(out);
  CloseMsgQueue(in);
}
KV_BENCHMARK(BM_QueueRoundTrip412)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The peer branch returns before a root is created, so only the measuring process makes and
  // removes the directory. argv + 3 holds the pipe descriptors, if any.
  if (argc >= 3 && std::strcmp(argv[1], "--peer") == 0) return runPeer(argv[2], argv + 3);
  // A writable array, because mkdtemp replaces the X characters in place; root points into it.
  char tmpl[] = "/tmp/kvbench.XXXXXX";
  const char* root = ::mkdtemp(tmpl);
  if (!root) return 1;
  plat::SetDeviceRoot(root);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
