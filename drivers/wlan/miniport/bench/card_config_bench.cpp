// Costs of the configuration sequences on the simulated card, on the virtual device clock so
// only the work counts: the profile configuration (21 steps) and the whole reconfiguration
// (both configurations), each beside a baseline in the same run of as many single device-OID
// round trips through the driver as the sequence sends.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/modules.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/radiocard.h"
#include "plat/time.h"
#include "talvex/adapter.h"
#include "talvex/card_config.h"

namespace {

constexpr char16_t kDriver[] = u"TALVEX";
constexpr char16_t kAdapter[] = u"PCCARD\\TALVEX1";

// The driver on a card of its own, on the virtual clock; null when it does not come up.
struct Radio {
  std::shared_ptr<plat::card::RadioCard> card = std::make_shared<plat::card::RadioCard>();
  CardContext* context = nullptr;

  Radio() {
    static kvtest::TempDevice device;
    plat::clock::SetVirtual(true);
    plat::ndis::AdapterOptions o;
    o.bindTcpip = false;
    if (plat::ndis::LoadMiniportDriver(kDriver, DriverEntry) == NDIS_STATUS_SUCCESS &&
        plat::ndis::AddAdapter(kAdapter, kDriver, card, o) == NDIS_STATUS_SUCCESS)
      context = DriverAdapter(1)->Card;
  }
  ~Radio() {
    plat::ndis::Shutdown();
    DriverDllEntry(DLL_PROCESS_DETACH);
  }
};

void setDone(void* context, NDIS_STATUS) { static_cast<std::atomic<bool>*>(context)->store(true); }

// Runs one sequence to its end.
template <typename Start>
void runOnce(CardContext* card, Start start) {
  std::atomic<bool> done{false};
  start(card, setDone, &done);
  while (!done.load(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
}

// How many requests one run of the sequence sends to the radio.
template <typename Start>
size_t requestsOf(Radio& radio, Start start) {
  const size_t before = radio.card->receivedRequests().size();
  runOnce(radio.context, start);
  return radio.card->receivedRequests().size() - before;
}

void profileConfigure(CardContext* c, CardCompletion d, void* x) { ProfileConfigure(c, d, x); }
void reconfigure(CardContext* c, CardCompletion d, void* x) { CardReconfigure(c, d, x); }

template <void (*Start)(CardContext*, CardCompletion, void*)>
void BM_Sequence(benchmark::State& state) {
  Radio radio;
  if (radio.context == nullptr) {
    state.SkipWithError("no adapter");
    return;
  }
  const size_t requests = requestsOf(radio, Start);
  for (auto _ : state) runOnce(radio.context, Start);
  state.counters["requests"] = double(requests);
  state.SetItemsProcessed(state.iterations());
}
KV_BENCHMARK(BM_Sequence<profileConfigure>)->Name("BM_ProfileConfigure")->UseRealTime();
KV_BENCHMARK(BM_Sequence<reconfigure>)->Name("BM_CardReconfigure")->UseRealTime();

// Baseline: as many device-OID gets as the sequence sends, one after the other, each waited for.
template <void (*Start)(CardContext*, CardCompletion, void*)>
void BM_RoundTrips(benchmark::State& state) {
  Radio radio;
  if (radio.context == nullptr) {
    state.SkipWithError("no adapter");
    return;
  }
  const size_t requests = requestsOf(radio, Start);
  auto completion = [](void* context, NDIS_STATUS, const OidReply*, ULONG) {
    static_cast<std::atomic<bool>*>(context)->store(true, std::memory_order_release);
  };
  for (auto _ : state) {
    for (size_t i = 0; i < requests; ++i) {
      std::atomic<bool> done{false};
      if (CardRequestOid(&radio.context->Requests, kCardGet, DOT11_OID_MAC_ADDRESS, nullptr, 6, completion, &done) !=
          NDIS_STATUS_PENDING) {
        state.SkipWithError("request refused");
        return;
      }
      while (!done.load(std::memory_order_acquire)) {
        std::this_thread::yield();
      }
    }
  }
  state.counters["requests"] = double(requests);
  state.SetItemsProcessed(state.iterations());
}
KV_BENCHMARK(BM_RoundTrips<profileConfigure>)->Name("BM_RoundTripsOfProfileConfigure")->UseRealTime();
KV_BENCHMARK(BM_RoundTrips<reconfigure>)->Name("BM_RoundTripsOfCardReconfigure")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
