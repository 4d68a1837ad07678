// Costs of an OID query from an NDIS protocol through the wrapper and the driver's query
// engine, on the virtual device clock: one answered at once (OID_GEN_LINK_SPEED) and one that
// asks the radio (the device tunnel, one device get), beside the baseline of the same device
// get made straight through the driver's request layer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/modules.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/radiocard.h"
#include "plat/time.h"
#include "talvex/adapter.h"
#include "talvex/card_context.h"
#include "talvex/oids.h"
#include "test_protocol.h"

namespace {

constexpr char16_t kDriver[] = u"TALVEX";
constexpr char16_t kAdapter[] = u"PCCARD\\TALVEX1";

// The core service's binding: only it may use the tunnel.
class BenchProtocol : public frametest::TestProtocol {
 public:
  void onRequestComplete(PNDIS_REQUEST, NDIS_STATUS status) override {
    status_ = status;
    done_.store(true, std::memory_order_release);
  }
  std::atomic<bool> done_{false};
  NDIS_STATUS status_ = 0;
};
std::unique_ptr<BenchProtocol> g_protocol;
NDIS_HANDLE g_binding = nullptr;

bool start() {
  static kvtest::TempDevice device;
  plat::clock::SetVirtual(true);
  plat::ndis::AdapterOptions o;
  o.bindTcpip = false;
  if (plat::ndis::LoadMiniportDriver(kDriver, DriverEntry) != NDIS_STATUS_SUCCESS ||
      plat::ndis::AddAdapter(kAdapter, kDriver, std::make_shared<plat::card::RadioCard>(), o) != NDIS_STATUS_SUCCESS)
    return false;
  g_protocol = std::make_unique<BenchProtocol>();
  NDIS_STATUS s = g_protocol->registerAs(u"WYSRV");
  plat::ndis::WaitIdle();
  g_binding = g_protocol->binding();
  return s == NDIS_STATUS_SUCCESS && g_binding != nullptr;
}

void stop() {
  if (g_protocol) g_protocol->deregister();
  g_protocol.reset();
  g_binding = nullptr;
  plat::ndis::Shutdown();
  DriverDllEntry(DLL_PROCESS_DETACH);
}

// One query through NdisRequest, waited for when it pends.
NDIS_STATUS query(NDIS_OID oid, void* buffer, ULONG length) {
  NDIS_REQUEST r{};
  r.RequestType = NdisRequestQueryInformation;
  r.DATA.QUERY_INFORMATION.Oid = oid;
  r.DATA.QUERY_INFORMATION.InformationBuffer = buffer;
  r.DATA.QUERY_INFORMATION.InformationBufferLength = length;
  g_protocol->done_.store(false, std::memory_order_relaxed);
  NDIS_STATUS s;
  NdisRequest(&s, g_binding, &r);
  if (s != NDIS_STATUS_PENDING) return s;
  while (!g_protocol->done_.load(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
  return g_protocol->status_;
}

void BM_OidQueryAnsweredAtOnce(benchmark::State& state) {
  if (!start()) {
    state.SkipWithError("no adapter");
    stop();
    return;
  }
  ULONG speed = 0;
  for (auto _ : state) {
    if (query(OID_GEN_LINK_SPEED, &speed, sizeof speed) != NDIS_STATUS_SUCCESS) {
      state.SkipWithError("query failed");
      break;
    }
    benchmark::DoNotOptimize(speed);
  }
  state.SetItemsProcessed(state.iterations());
  stop();
}
KV_BENCHMARK(BM_OidQueryAnsweredAtOnce)->UseRealTime();

void BM_OidQueryAskingTheRadio(benchmark::State& state) {
  if (!start()) {
    state.SkipWithError("no adapter");
    stop();
    return;
  }
  uint8_t buffer[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (auto _ : state) {
    if (query(OID_TALVEX_DEVICE_TUNNEL, buffer, sizeof buffer) != NDIS_STATUS_SUCCESS) {
      state.SkipWithError("query failed");
      break;
    }
    benchmark::DoNotOptimize(buffer);
  }
  state.SetItemsProcessed(state.iterations());
  stop();
}
KV_BENCHMARK(BM_OidQueryAskingTheRadio)->UseRealTime();

// Baseline: the same device get made straight through the request layer.
void BM_DeviceGetThroughRequestLayer(benchmark::State& state) {
  if (!start()) {
    state.SkipWithError("no adapter");
    stop();
    return;
  }
  CardContext* card = DriverAdapter(1)->Card;
  std::atomic<bool> done{false};
  uint8_t buffer[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  auto completion = [](void* context, NDIS_STATUS, const OidReply* reply, ULONG) {
    benchmark::DoNotOptimize(reply);
    static_cast<std::atomic<bool>*>(context)->store(true, std::memory_order_release);
  };
  for (auto _ : state) {
    done.store(false, std::memory_order_relaxed);
    if (CardRequestOid(&card->Requests, kCardGet, DOT11_OID_RAW_TUNNEL, buffer, sizeof buffer, completion, &done) !=
        NDIS_STATUS_PENDING) {
      state.SkipWithError("request refused");
      break;
    }
    while (!done.load(std::memory_order_acquire)) {
      std::this_thread::yield();
    }
  }
  state.SetItemsProcessed(state.iterations());
  stop();
}
KV_BENCHMARK(BM_DeviceGetThroughRequestLayer)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
