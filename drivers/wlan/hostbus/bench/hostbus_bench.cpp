// A device get round trip through the transport beside the card-only round trip (the card's
// own host script on a bus of its own), in one run on the virtual device clock.
//
// BM_CardOnlyRoundTrip: the card's host script puts the message on ring 5 and polls ring 4.
// BM_TransportRoundTripPolled: the transport on the card through the NDIS wrapper, the
//   reply taken by HostBusCheck's ring pass on the same thread (the same polling shape).
// BM_TransportRoundTripInterrupt: the same, the reply taken by the wrapper's interrupt
//   thread (ISR and deferred work) and handed to the card's receive callback.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fake_bus.h"
#include "hostbus_internal.h"
#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/radiofw.h"
#include "plat/time.h"
#include "test_miniport.h"

namespace {

// A device of the benchmark's own, on the virtual clock.
void setup() {
  static kvtest::TempDevice device;
  plat::clock::SetVirtual(true);
}

void BM_CardOnlyRoundTrip(benchmark::State& state) {
  setup();
  cardtest::FakeBus bus;
  plat::card::RadioCard card;
  card.Attach(&bus);
  cardtest::BusHost host(card, bus);
  host.configurePci();
  host.reset();
  const auto image = plat::radiofw::BuildImage(plat::radiofw::ImageKind::Builtin);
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
KV_BENCHMARK(BM_CardOnlyRoundTrip);

// The test miniport's adapter on a booted card.
struct Booted {
  bool ok = false;
  std::shared_ptr<plat::card::RadioCard> radio = std::make_shared<plat::card::RadioCard>();
  Booted() {
    setup();
    if (plat::ndis::LoadMiniportDriver(hbtest::kDriver, hbtest::TestDriverEntry) != NDIS_STATUS_SUCCESS) return;
    if (hbtest::AddTestAdapter(radio) != NDIS_STATUS_SUCCESS) return;
    HostBusTransport* t = hbtest::g_miniport->transport;
    hbtest::Completion powered, started;
    HostBusPowerUp(t, hbtest::Completion::Done, &powered);
    if (HostBusDownloadFirmware(t, RadioFirmwareImage(), RadioFirmwareImageLength()) != NDIS_STATUS_SUCCESS) return;
    HostBusStart(t, hbtest::Completion::Done, &started);
    plat::ndis::WaitIdle();
    ok = powered.status == NDIS_STATUS_SUCCESS && started.status == NDIS_STATUS_SUCCESS;
  }
  ~Booted() { plat::ndis::Shutdown(); }
  size_t received() {
    std::lock_guard<std::mutex> lock(hbtest::g_miniport->card.mu);
    return hbtest::g_miniport->card.messages.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(hbtest::g_miniport->card.mu);
    hbtest::g_miniport->card.messages.clear();
  }
};

void BM_TransportRoundTripPolled(benchmark::State& state) {
  Booted b;
  if (!b.ok) {
    state.SkipWithError("boot");
    return;
  }
  HostBusTransport* t = hbtest::g_miniport->transport;
  HostBusDisableInterrupts(t);
  uint16_t tag = 0;
  for (auto _ : state) {
    if (hbtest::SubmitGet(t, DOT11_OID_MAC_ADDRESS, ++tag, 6) != NDIS_STATUS_SUCCESS) {
      state.SkipWithError("submit");
      break;
    }
    while (b.received() == 0) HostBusCheck(t);
    b.clear();
  }
  state.SetItemsProcessed(state.iterations());
}
KV_BENCHMARK(BM_TransportRoundTripPolled);

void BM_TransportRoundTripInterrupt(benchmark::State& state) {
  Booted b;
  if (!b.ok) {
    state.SkipWithError("boot");
    return;
  }
  HostBusTransport* t = hbtest::g_miniport->transport;
  uint16_t tag = 0;
  for (auto _ : state) {
    if (hbtest::SubmitGet(t, DOT11_OID_MAC_ADDRESS, ++tag, 6) != NDIS_STATUS_SUCCESS) {
      state.SkipWithError("submit");
      break;
    }
    while (b.received() == 0) std::this_thread::yield();
    b.clear();
  }
  state.SetItemsProcessed(state.iterations());
  // Interrupt-service and deferred runs per round trip.
  state.counters["isr"] = benchmark::Counter(double(t->Counters.Interrupts), benchmark::Counter::kAvgIterations);
  state.counters["dpc"] = benchmark::Counter(double(t->Counters.DeferredCalls), benchmark::Counter::kAvgIterations);
}
KV_BENCHMARK(BM_TransportRoundTripInterrupt);

}  // namespace

BENCHMARK_MAIN();
