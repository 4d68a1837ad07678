// Frames per second through the radio driver's data path, 1514-byte frames: sent from a
// protocol through NDIS, the send queues and the transport's data ring to the simulated card,
// and received from the card's ring through the receive batches to the protocol; beside a
// plain copy of the same frames into and out of a ring of 32 buffers, in the same run.
// Times are real time per batch of 32 frames; process_cpu_us is the processor time of every
// thread of the process (the driver's interrupt thread included) per batch, the figure to
// compare on a loaded machine, and for the receives driver_cpu_us the same less the time the
// benchmark's own thread spends polling for the frames (wait_cpu_us). The driver's cases also report per frame the card's doorbells,
// the interrupt service runs and deferred calls, and the process's context switches. The
// hand-off case is the cost of passing a batch to another thread and back, which the receive
// path cannot avoid (its interrupt thread takes the frames).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include "datapath_fixture.h"
#include "kvtest/bench.h"
#include "kvtest/busy.h"
#include "kvtest/kvtest.h"
#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "plat/modules.h"
#include "talvex/adapter.h"
#include "talvex/card_context.h"

namespace {

using datatest::Bytes;
constexpr size_t kFrame = 1514;
constexpr size_t kBatch = 32;

// The driver on the card, joined to the test air, with the protocol bound.
struct Rig {
  std::unique_ptr<kvtest::TempDevice> device;
  std::shared_ptr<datatest::TestAir> air;
  std::shared_ptr<plat::card::RadioCard> card;
  std::unique_ptr<datatest::DataProtocol> protocol;
  Bytes station;
  bool ready = false;

  // nbrFrames: the transport's frames (registry NbrFrames, 32 by default).
  explicit Rig(DWORD nbrFrames) {
    device = std::make_unique<kvtest::TempDevice>();
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    kvtest::SetDword(u"Comm\\PCCARD\\TALVEX1\\Parms", u"NbrFrames", nbrFrames);
    air = std::make_shared<datatest::TestAir>();
    card = std::make_shared<plat::card::RadioCard>(air);
    if (plat::ndis::LoadMiniportDriver(datatest::kDriver, DriverEntry) != NDIS_STATUS_SUCCESS) return;
    protocol = std::make_unique<datatest::DataProtocol>();
    plat::ndis::WaitIdle();
    plat::ndis::AdapterOptions options;
    options.bindTcpip = false;
    if (plat::ndis::AddAdapter(datatest::kAdapter, datatest::kDriver, card, options) != NDIS_STATUS_SUCCESS) return;
    plat::ndis::WaitIdle();
    CardContext* c = DriverAdapter(1)->Card;
    if (!datatest::JoinAir(c, *air, *protocol)) return;
    station = air->station();
    std::memcpy(c->CurrentMac, station.data(), 6);
    air->setRecording(false);
    protocol->setRecording(false);
    ready = true;
  }
  ~Rig() {
    plat::ndis::Shutdown();
    protocol.reset();
    DriverDllEntry(DLL_PROCESS_DETACH);
    card.reset();
    air.reset();
    device.reset();
  }
};

Bytes makeFrame(const Bytes& dst, const Bytes& src) {
  Bytes f(kFrame);
  for (size_t i = 0; i < kFrame; ++i) f[i] = uint8_t(i * 13);
  std::memcpy(f.data(), dst.data(), 6);
  std::memcpy(f.data() + 6, src.data(), 6);
  f[12] = 0x08;
  f[13] = 0x00;
  return f;
}

double processCpuUs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

void reportCpu(benchmark::State& state, double startUs) {
  state.counters["process_cpu_us"] =
      benchmark::Counter(processCpuUs() - startUs, benchmark::Counter::kAvgIterations);
}

double threadCpuUs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// The processor time the benchmark's own thread spends waiting for the driver (it polls,
// yielding the processor): part of process_cpu_us that is not the driver's. Unpinned, while
// the driver's threads work on another processor, or on a busy machine, where a yield may hand
// the processor straight back, it can be most of it; driver_cpu_us is the rest. Reading a
// thread's processor time is a system call that costs a tenth of a batch here, so the wait is
// measured on every kWaitSampleEvery-th batch only and scaled to all of them.
constexpr size_t kWaitSampleEvery = 16;
void reportWaitCpu(benchmark::State& state, double waitUs, double startUs) {
  state.counters["wait_cpu_us"] = benchmark::Counter(waitUs, benchmark::Counter::kAvgIterations);
  state.counters["driver_cpu_us"] =
      benchmark::Counter(processCpuUs() - startUs - waitUs, benchmark::Counter::kAvgIterations);
}

// What crossing the driver's layers costs: counts taken before and after the measured loop.
struct Crossings {
  double doorbells = 0, interrupts = 0, deferredCalls = 0, switches = 0;

  static Crossings now(Rig& rig) {
    Crossings c;
    c.doorbells = double(rig.card->counters().doorbells);
    const auto a = plat::ndis::GetAdapterCounters(datatest::kAdapter);
    c.interrupts = double(a.interrupts);
    c.deferredCalls = double(a.deferredCalls);
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    c.switches = double(u.ru_nvcsw + u.ru_nivcsw);
    return c;
  }
  void report(benchmark::State& state, Rig& rig, size_t frames) const {
    const Crossings end = now(rig);
    const double n = frames ? double(frames) : 1.0;
    state.counters["doorbells_per_frame"] = (end.doorbells - doorbells) / n;
    state.counters["interrupts_per_frame"] = (end.interrupts - interrupts) / n;
    state.counters["deferred_calls_per_frame"] = (end.deferredCalls - deferredCalls) / n;
    state.counters["switches_per_frame"] = (end.switches - switches) / n;
  }
};

template <typename F>
bool spinUntil(F cond) {
  for (long i = 0; i < 200000000L; ++i) {
    if (cond()) return true;
    std::this_thread::yield();
  }
  return false;
}

void BM_DriverSend(benchmark::State& state) {
  Rig rig(DWORD(state.range(0)));
  if (!rig.ready) return state.SkipWithError("the driver did not come up");
  const Bytes peer = {0x02, 0x44, 0x54, 0x00, 0x00, 0x01};
  std::vector<Bytes> frames(kBatch, makeFrame(peer, rig.station));
  auto packets = rig.protocol->prepare(frames);
  size_t sent = 0;
  const Crossings crossings = Crossings::now(rig);
  const double cpu = processCpuUs();
  for (auto _ : state) {
    rig.protocol->sendPrepared(packets);
    sent += packets.size();
    if (!spinUntil([&] { return rig.protocol->completions() >= sent && rig.air->transmittedCount() >= sent; }))
      return state.SkipWithError("frames did not reach the card");
  }
  reportCpu(state, cpu);
  crossings.report(state, rig, sent);
  state.SetItemsProcessed(int64_t(sent));
  state.SetBytesProcessed(int64_t(sent * kFrame));
}
KV_BENCHMARK(BM_DriverSend)->Arg(32)->Arg(128)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Receives: a burst of 32 frames from the air (the card takes them into its ring and raises
// its interrupt once), or with `frameByFrame` the same frames handed to the card one at a
// time (each may raise the interrupt again).
void driverReceive(benchmark::State& state, bool frameByFrame) {
  Rig rig(DWORD(state.range(0)));
  if (!rig.ready) return state.SkipWithError("the driver did not come up");
  const Bytes peer = {0x02, 0x44, 0x54, 0x00, 0x00, 0x01};
  const Bytes f = makeFrame(rig.station, peer);
  const std::vector<Bytes> burst(kBatch, f);
  size_t delivered = 0, batches = 0, sampled = 0;
  double waitUs = 0;
  const Crossings crossings = Crossings::now(rig);
  const double cpu = processCpuUs();
  for (auto _ : state) {
    if (frameByFrame) {
      for (size_t i = 0; i < kBatch; ++i) rig.air->deliver(f);
    } else {
      rig.air->deliverBurst(burst);
    }
    delivered += kBatch;
    const bool sample = batches++ % kWaitSampleEvery == 0;
    const double waitStart = sample ? threadCpuUs() : 0;
    if (!spinUntil([&] { return rig.protocol->receptions() >= delivered; }))
      return state.SkipWithError("frames did not reach the protocol");
    if (sample) {
      waitUs += threadCpuUs() - waitStart;
      ++sampled;
    }
  }
  reportWaitCpu(state, sampled ? waitUs * double(batches) / double(sampled) : 0, cpu);
  reportCpu(state, cpu);
  crossings.report(state, rig, delivered);
  state.SetItemsProcessed(int64_t(delivered));
  state.SetBytesProcessed(int64_t(delivered * kFrame));
}

void BM_DriverReceive(benchmark::State& state) { driverReceive(state, false); }
KV_BENCHMARK(BM_DriverReceive)->Arg(32)->Arg(128)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_DriverReceive_FrameByFrame(benchmark::State& state) { driverReceive(state, true); }
KV_BENCHMARK(BM_DriverReceive_FrameByFrame)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor: each frame copied into a ring buffer and out of it again.
void BM_PlainRingCopy(benchmark::State& state) {
  const Bytes f = makeFrame({0x02, 0, 0, 0, 0, 1}, {0x02, 0, 0, 0, 0, 2});
  std::vector<uint8_t> ring(32 * 1536);
  std::vector<uint8_t> out(kFrame);
  size_t copied = 0, slot = 0;
  const double cpu = processCpuUs();
  for (auto _ : state) {
    for (size_t i = 0; i < kBatch; ++i) {
      uint8_t* buffer = ring.data() + (slot++ % 32) * 1536;
      std::memcpy(buffer, f.data(), kFrame);
      benchmark::ClobberMemory();
      std::memcpy(out.data(), buffer, kFrame);
      benchmark::DoNotOptimize(out.data());
    }
    copied += kBatch;
  }
  reportCpu(state, cpu);
  state.SetItemsProcessed(int64_t(copied));
  state.SetBytesProcessed(int64_t(copied * kFrame));
}
KV_BENCHMARK(BM_PlainRingCopy)->Unit(benchmark::kMicrosecond);

// What a receive batch pays at least for its two threads: the batch handed to another thread
// and back, each side yielding the processor while it waits, as the driver's interrupt thread
// and the receiving protocol's thread do (on one processor: two context switches).
void BM_ThreadHandOff(benchmark::State& state) {
  std::atomic<int> turn{0};  // 1: the other thread's turn; -1: stop
  std::thread other([&] {
    for (;;) {
      int t;
      while ((t = turn.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
      if (t < 0) return;
      turn.store(0, std::memory_order_release);
    }
  });
  const double cpu = processCpuUs();
  for (auto _ : state) {
    turn.store(1, std::memory_order_release);
    if (!spinUntil([&] { return turn.load(std::memory_order_acquire) == 0; })) {
      state.SkipWithError("the other thread did not answer");
      break;
    }
  }
  reportCpu(state, cpu);
  turn.store(-1, std::memory_order_release);
  other.join();
}
KV_BENCHMARK(BM_ThreadHandOff)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// --kv_busy (or --kv_busy_nice=N) runs every case with every processor kept busy by
// spinning processes of this program's own (kvtest/busy.h), for the figures under load.
int main(int argc, char** argv) {
  std::optional<kvtest::BusyLoad> busy = kvtest::BusyLoad::FromCommandLine(&argc, argv);
  if (busy) benchmark::AddCustomContext("busy_load", busy->Describe());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
