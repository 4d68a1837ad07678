// Costs of the card: the download of the built-in image and the start (the host on a bus of
// its own, the virtual device clock, so only the work counts), and management round trips
// through the rings (a query, and a set on a card whose log of the latest sets is full)
// beside a plain function call that answers the same message.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "card_internal.h"
#include "fake_bus.h"
#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/ndis.h"
#include "plat/radiofw.h"
#include "plat/time.h"

namespace {

// A device of the benchmark's own, on the virtual clock.
void setup() {
  static kvtest::TempDevice device;
  plat::clock::SetVirtual(true);
}

const std::vector<uint8_t>& image() {
  static const auto built = plat::radiofw::BuildImage(plat::radiofw::ImageKind::Builtin);
  return built;
}

void BM_DownloadAndStart(benchmark::State& state) {
  setup();
  cardtest::FakeBus bus;
  plat::card::RadioCard card;
  card.Attach(&bus);
  cardtest::BusHost host(card, bus);
  if (!host.configurePci()) state.SkipWithError("configuration space");
  for (auto _ : state) {
    host.reset();
    if (!host.download(image()) || !host.start()) state.SkipWithError(card.lastError().c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image().size()));
  card.Detach();
}
KV_BENCHMARK(BM_DownloadAndStart)->Unit(benchmark::kMillisecond);

// The same through the NDIS wrapper: the test miniport module written against the card
// initialises an adapter (PCI, download, start on the ready interrupt, one get through the
// rings) and is halted again.
void BM_AdapterInitializeThroughNdis(benchmark::State& state) {
  setup();
  if (plat::ndis::LoadMiniportModule(u"KVRADIOMP", u"KvRadioTestMp.dll") != NDIS_STATUS_SUCCESS) {
    state.SkipWithError("the test miniport module does not load");
    return;
  }
  auto card = std::make_shared<plat::card::RadioCard>();
  plat::ndis::AdapterOptions options;
  options.bindTcpip = false;
  for (auto _ : state) {
    if (plat::ndis::AddAdapter(u"PCCARD\\KVRADIO1", u"KVRADIOMP", card, options) != NDIS_STATUS_SUCCESS) {
      state.SkipWithError(card->lastError().c_str());
      break;
    }
    plat::ndis::RemoveAdapter(u"PCCARD\\KVRADIO1");
  }
  plat::ndis::Shutdown();
}
KV_BENCHMARK(BM_AdapterInitializeThroughNdis)->Unit(benchmark::kMillisecond);

// A started card on a bus of its own, as a host sees it through the rings.
struct StartedCard {
  cardtest::FakeBus bus;
  plat::card::RadioCard card;
  cardtest::BusHost host{card, bus};
  bool started = false;
  StartedCard() {
    setup();
    card.Attach(&bus);
    host.configurePci();
    host.reset();
    started = host.download(image()) && host.start();
  }
  ~StartedCard() { card.Detach(); }
};

void BM_ManagementRoundTripThroughRings(benchmark::State& state) {
  StartedCard c;
  if (!c.started) return state.SkipWithError("boot");
  const std::vector<uint8_t> request(6);
  uint16_t tag = 0;
  for (auto _ : state) {
    auto reply = c.host.roundTrip(MGMT_OP_GET, DOT11_OID_MAC_ADDRESS, request, ++tag);
    benchmark::DoNotOptimize(reply.data());
    c.host.messages.clear();
  }
  state.SetItemsProcessed(state.iterations());
}
KV_BENCHMARK(BM_ManagementRoundTripThroughRings);

// A set through the rings on a card that has run a while: its log of the latest sets (kept
// for tests) is full, so every set also drops the oldest record.
void BM_ManagementSetRoundTripThroughRings(benchmark::State& state) {
  StartedCard c;
  if (!c.started) return state.SkipWithError("boot");
  const std::vector<uint8_t> off(4, 0);
  uint16_t tag = 0;
  for (int i = 0; i < 2048; ++i) c.host.roundTrip(MGMT_OP_SET, DOT11_OID_PRIVACY_INVOKED, off, ++tag);
  c.host.messages.clear();
  for (auto _ : state) {
    auto reply = c.host.roundTrip(MGMT_OP_SET, DOT11_OID_PRIVACY_INVOKED, off, ++tag);
    if (reply.size() < 2 || reply[1] != MGMT_OP_SET) {
      state.SkipWithError("set refused");
      break;
    }
    c.host.messages.clear();
  }
  state.SetItemsProcessed(state.iterations());
}
KV_BENCHMARK(BM_ManagementSetRoundTripThroughRings);

// The baseline: the same message answered by a plain function call (header checked, value
// looked up, reply built), no rings, registers or interrupt line.
std::vector<uint8_t> answer(const std::vector<uint8_t>& m, const uint8_t mac[6]) {
  std::vector<uint8_t> reply(12 + 6);
  if (m.size() < 12 || m[0] != MGMT_VERSION || plat::card::LoadBe32(m.data() + 2) != DOT11_OID_MAC_ADDRESS) {
    reply.resize(12);
    reply[1] = MGMT_OP_ERROR;
    return reply;
  }
  std::memcpy(reply.data(), m.data(), 8);
  plat::card::StoreBe32(reply.data() + 8, 6);
  std::memcpy(reply.data() + 12, mac, 6);
  return reply;
}

void BM_ManagementAnswerByFunctionCall(benchmark::State& state) {
  const uint8_t mac[6] = {0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01};
  std::vector<uint8_t> request(12 + 6);
  request[0] = MGMT_VERSION;
  plat::card::StoreBe32(request.data() + 2, DOT11_OID_MAC_ADDRESS);
  plat::card::StoreBe32(request.data() + 8, 6);
  for (auto _ : state) {
    request[6] = uint8_t(state.iterations());
    auto reply = answer(request, mac);
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetItemsProcessed(state.iterations());
}
KV_BENCHMARK(BM_ManagementAnswerByFunctionCall);

}  // namespace

BENCHMARK_MAIN();
