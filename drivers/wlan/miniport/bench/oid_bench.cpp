// Costs of an OID query from an NDIS protocol through the wrapper and the driver's query
// engine, on the virtual device clock: one answered at once (OID_GEN_LINK_SPEED) and one that
// asks the radio (the device tunnel, one device get), beside the baseline of the same device
// get made straight through the driver's request layer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>

#include "kvtest/kvtest.h"
#include "plat/modules.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/radiocard.h"
#include "plat/time.h"
#include "talvex/adapter.h"
#include "talvex/card_context.h"
#include "talvex/oids.h"

namespace {

constexpr char16_t kDriver[] = u"TALVEX";
constexpr char16_t kAdapter[] = u"PCCARD\\TALVEX1";

// The core service's binding: only it may use the tunnel.
char16_t g_name[] = u"WYSRV";
NDIS_HANDLE g_protocol = nullptr;
NDIS_HANDLE g_binding = nullptr;
std::atomic<bool> g_done{false};
NDIS_STATUS g_status = 0;

VOID openDone(NDIS_HANDLE, NDIS_STATUS, NDIS_STATUS) {}
VOID closeDone(NDIS_HANDLE, NDIS_STATUS) {}
VOID sendDone(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS) {}
VOID transferDone(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS, UINT) {}
VOID resetDone(NDIS_HANDLE, NDIS_STATUS) {}
VOID requestDone(NDIS_HANDLE, PNDIS_REQUEST, NDIS_STATUS status) {
  g_status = status;
  g_done.store(true, std::memory_order_release);
}
NDIS_STATUS receive(NDIS_HANDLE, NDIS_HANDLE, PVOID, UINT, PVOID, UINT, UINT) { return NDIS_STATUS_NOT_ACCEPTED; }
VOID receiveDone(NDIS_HANDLE) {}
VOID status(NDIS_HANDLE, NDIS_STATUS, PVOID, UINT) {}
VOID statusDone(NDIS_HANDLE) {}
VOID bind(PNDIS_STATUS result, NDIS_HANDLE, PNDIS_STRING name, PVOID, PVOID) {
  NDIS_STATUS s, openError;
  UINT medium = 0;
  NDIS_MEDIUM media[] = {NdisMedium802_3};
  NdisOpenAdapter(&s, &openError, &g_binding, &medium, media, 1, g_protocol, nullptr, name, 0, nullptr);
  *result = s;
}
VOID unbind(PNDIS_STATUS result, NDIS_HANDLE, NDIS_HANDLE) { NdisCloseAdapter(result, g_binding); }

bool start() {
  static kvtest::TempDevice device;
  plat::clock::SetVirtual(true);
  plat::ndis::AdapterOptions o;
  o.bindTcpip = false;
  if (plat::ndis::LoadMiniportDriver(kDriver, DriverEntry) != NDIS_STATUS_SUCCESS ||
      plat::ndis::AddAdapter(kAdapter, kDriver, std::make_shared<plat::card::RadioCard>(), o) != NDIS_STATUS_SUCCESS)
    return false;
  NDIS50_PROTOCOL_CHARACTERISTICS c{};
  c.MajorNdisVersion = 5;
  c.Name.Buffer = g_name;
  c.Name.Length = sizeof g_name - 2;
  c.Name.MaximumLength = sizeof g_name;
  c.OpenAdapterCompleteHandler = openDone;
  c.CloseAdapterCompleteHandler = closeDone;
  c.SendCompleteHandler = sendDone;
  c.TransferDataCompleteHandler = transferDone;
  c.ResetCompleteHandler = resetDone;
  c.RequestCompleteHandler = requestDone;
  c.ReceiveHandler = receive;
  c.ReceiveCompleteHandler = receiveDone;
  c.StatusHandler = status;
  c.StatusCompleteHandler = statusDone;
  c.BindAdapterHandler = bind;
  c.UnbindAdapterHandler = unbind;
  NDIS_STATUS s;
  NdisRegisterProtocol(&s, &g_protocol, &c, sizeof c);
  plat::ndis::WaitIdle();
  return s == NDIS_STATUS_SUCCESS && g_binding != nullptr;
}

void stop() {
  NDIS_STATUS s;
  if (g_protocol) NdisDeregisterProtocol(&s, g_protocol);
  g_protocol = nullptr;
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
  g_done.store(false, std::memory_order_relaxed);
  NDIS_STATUS s;
  NdisRequest(&s, g_binding, &r);
  if (s != NDIS_STATUS_PENDING) return s;
  while (!g_done.load(std::memory_order_acquire)) {
  }
  return g_status;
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
BENCHMARK(BM_OidQueryAnsweredAtOnce)->UseRealTime();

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
BENCHMARK(BM_OidQueryAskingTheRadio)->UseRealTime();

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
    }
  }
  state.SetItemsProcessed(state.iterations());
  stop();
}
BENCHMARK(BM_DeviceGetThroughRequestLayer)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
