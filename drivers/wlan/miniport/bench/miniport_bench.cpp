// Costs of the radio driver's frame on the simulated card, on the virtual device clock so only
// the work counts: initialisation to a ready radio (download of the built-in image, start,
// configuration) beside the card's own test miniport doing the same through the wrapper; the
// same initialisation on the real clock, as a device host's start runs it, where the driver's
// stalls take their time (about 190 ms: the download's 10-us waits around each 64-byte piece,
// 1000 waits of 50 us after its reset, the transport's reset), with this process's processor
// time per initialisation (process_cpu_ms: what the stalls cost when they spin); and
// a device-OID get round trip through the driver (request tracker, management buffer, ring,
// doorbell, interrupt, deferred handler, reply dispatch) beside the card-only round trip of
// the card's host script on a bus of its own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "fake_bus.h"
#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/modules.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/radiocard.h"
#include "plat/radiofw.h"
#include "plat/time.h"
#include "talvex/adapter.h"
#include "talvex/card_context.h"

namespace {

constexpr char16_t kDriver[] = u"TALVEX";
constexpr char16_t kAdapter[] = u"PCCARD\\TALVEX1";

// A device of the benchmark's own, on the virtual clock.
void setup() {
  static kvtest::TempDevice device;
  plat::clock::SetVirtual(true);
}

plat::ndis::AdapterOptions options() {
  plat::ndis::AdapterOptions o;
  o.bindTcpip = false;
  return o;
}

void BM_DriverInitializeToReady(benchmark::State& state) {
  setup();
  if (plat::ndis::LoadMiniportDriver(kDriver, DriverEntry) != NDIS_STATUS_SUCCESS) {
    state.SkipWithError("the driver does not register");
    return;
  }
  auto card = std::make_shared<plat::card::RadioCard>();
  for (auto _ : state) {
    if (plat::ndis::AddAdapter(kAdapter, kDriver, card, options()) != NDIS_STATUS_SUCCESS) {
      state.SkipWithError(card->lastError().c_str());
      break;
    }
    state.PauseTiming();
    plat::ndis::RemoveAdapter(kAdapter);
    state.ResumeTiming();
  }
  plat::ndis::Shutdown();
  DriverDllEntry(DLL_PROCESS_DETACH);
}
KV_BENCHMARK(BM_DriverInitializeToReady)->Unit(benchmark::kMillisecond);

double processCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The same on the real clock: real time and the process's processor time per initialisation.
void BM_DriverInitializeToReady_RealClock(benchmark::State& state) {
  setup();
  plat::clock::SetVirtual(false);
  if (plat::ndis::LoadMiniportDriver(kDriver, DriverEntry) != NDIS_STATUS_SUCCESS) {
    state.SkipWithError("the driver does not register");
    plat::clock::SetVirtual(true);
    return;
  }
  auto card = std::make_shared<plat::card::RadioCard>();
  double cpuMs = 0;
  for (auto _ : state) {
    const double start = processCpuMs();
    const NDIS_STATUS status = plat::ndis::AddAdapter(kAdapter, kDriver, card, options());
    cpuMs += processCpuMs() - start;
    if (status != NDIS_STATUS_SUCCESS) {
      state.SkipWithError(card->lastError().c_str());
      break;
    }
    state.PauseTiming();
    plat::ndis::RemoveAdapter(kAdapter);
    state.ResumeTiming();
  }
  state.counters["process_cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
  plat::ndis::Shutdown();
  DriverDllEntry(DLL_PROCESS_DETACH);
  plat::clock::SetVirtual(true);
}
KV_BENCHMARK(BM_DriverInitializeToReady_RealClock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Baseline: the card's test miniport (PCI, download, start, one get) through the wrapper.
void BM_TestMiniportInitializeToReady(benchmark::State& state) {
  setup();
  if (plat::ndis::LoadMiniportModule(u"KVRADIOMP", u"KvRadioTestMp.dll") != NDIS_STATUS_SUCCESS) {
    state.SkipWithError("the test miniport module does not load");
    return;
  }
  auto card = std::make_shared<plat::card::RadioCard>();
  for (auto _ : state) {
    if (plat::ndis::AddAdapter(u"PCCARD\\KVRADIO1", u"KVRADIOMP", card, options()) != NDIS_STATUS_SUCCESS) {
      state.SkipWithError(card->lastError().c_str());
      break;
    }
    state.PauseTiming();
    plat::ndis::RemoveAdapter(u"PCCARD\\KVRADIO1");
    state.ResumeTiming();
  }
  plat::ndis::Shutdown();
}
KV_BENCHMARK(BM_TestMiniportInitializeToReady)->Unit(benchmark::kMillisecond);

void BM_DeviceOidGetThroughDriver(benchmark::State& state) {
  setup();
  if (plat::ndis::LoadMiniportDriver(kDriver, DriverEntry) != NDIS_STATUS_SUCCESS ||
      plat::ndis::AddAdapter(kAdapter, kDriver, std::make_shared<plat::card::RadioCard>(), options()) !=
          NDIS_STATUS_SUCCESS) {
    state.SkipWithError("no adapter");
    plat::ndis::Shutdown();
    return;
  }
  CardContext* card = DriverAdapter(1)->Card;
  std::atomic<bool> done{false};
  NDIS_STATUS status = 0;
  auto completion = [](void* context, NDIS_STATUS s, const OidReply* reply, ULONG) {
    auto* d = static_cast<std::atomic<bool>*>(context);
    benchmark::DoNotOptimize(reply);
    (void)s;
    d->store(true, std::memory_order_release);
  };
  for (auto _ : state) {
    done.store(false, std::memory_order_relaxed);
    status = CardRequestOid(&card->Requests, kCardGet, DOT11_OID_MAC_ADDRESS, nullptr, 6, completion, &done);
    if (status != NDIS_STATUS_PENDING) {
      state.SkipWithError("request refused");
      break;
    }
    // Yields while it waits: pinned to one processor, a bare spin would hold off the
    // interrupt thread for a whole time slice and measure the scheduler instead.
    while (!done.load(std::memory_order_acquire)) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations());
  const auto counters = plat::ndis::GetAdapterCounters(kAdapter);
  state.counters["isr_per_get"] = double(counters.interrupts) / double(state.iterations());
  state.counters["dpc_per_get"] = double(counters.deferredCalls) / double(state.iterations());
  plat::ndis::Shutdown();
  DriverDllEntry(DLL_PROCESS_DETACH);
}
KV_BENCHMARK(BM_DeviceOidGetThroughDriver)->UseRealTime();

// Baseline: the same get through the card's rings by the card's host script on its own bus.
void BM_DeviceOidGetCardOnly(benchmark::State& state) {
  setup();
  cardtest::FakeBus bus;
  plat::card::RadioCard card;
  card.Attach(&bus);
  cardtest::BusHost host(card, bus);
  static const auto image = plat::radiofw::BuildImage(plat::radiofw::ImageKind::Builtin);
  host.configurePci();
  host.reset();
  if (!host.download(image) || !host.start()) state.SkipWithError("boot");
  const std::vector<uint8_t> request(6);
  uint16_t tag = 0;
  for (auto _ : state) {
    auto reply = host.roundTrip(MGMT_OP_GET, DOT11_OID_MAC_ADDRESS, request, ++tag);
    benchmark::DoNotOptimize(reply.data());
    host.messages.clear();
  }
  state.SetItemsProcessed(state.iterations());
  card.Detach();
}
KV_BENCHMARK(BM_DeviceOidGetCardOnly)->UseRealTime();

// The floor of any path through the wrapper's interrupt delivery: one hand-off to another
// thread woken by a condition variable (as the wrapper wakes its interrupt thread), which
// answers through an atomic flag the caller spins on.
void BM_InterruptThreadHandOff(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  bool raised = false, stop = false;
  std::atomic<bool> answered{false};
  std::thread interrupt([&] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return raised || stop; });
      if (stop) return;
      raised = false;
      answered.store(true, std::memory_order_release);
    }
  });
  for (auto _ : state) {
    answered.store(false, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(mu);
      raised = true;
    }
    cv.notify_one();
    while (!answered.load(std::memory_order_acquire)) {
      std::this_thread::yield();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
  }
  cv.notify_one();
  interrupt.join();
}
KV_BENCHMARK(BM_InterruptThreadHandOff)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
