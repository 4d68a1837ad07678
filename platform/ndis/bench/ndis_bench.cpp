// Costs of the wrapper's hot paths against the test miniport: a request answered at once,
// a send completed inside the miniport, a status indication, a packet from a pool.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "kvtest/bench.h"
#include "plat/device.h"
#include "plat/testmp.h"

namespace {

// Written by bind on the wrapper's PnP thread and then read by the benchmarks, which may use it
// only after Setup's constructor has waited for the wrapper to go idle.
NDIS_HANDLE g_binding = nullptr;
NDIS_HANDLE g_protocol = nullptr;
std::shared_ptr<plat::ndis::testmp::TestMiniport> g_mp;

// These handlers do nothing, so the timings hold little besides the wrapper and the miniport. They
// still have to be present, because registration refuses a protocol with missing handlers.
VOID noStatus2(NDIS_HANDLE, NDIS_STATUS) {}
VOID noOpen(NDIS_HANDLE, NDIS_STATUS, NDIS_STATUS) {}
VOID noSend(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS) {}
VOID noTransfer(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS, UINT) {}
VOID noRequest(NDIS_HANDLE, PNDIS_REQUEST, NDIS_STATUS) {}
NDIS_STATUS noReceive(NDIS_HANDLE, NDIS_HANDLE, PVOID, UINT, PVOID, UINT, UINT) { return NDIS_STATUS_SUCCESS; }
VOID noContext(NDIS_HANDLE) {}
VOID noIndication(NDIS_HANDLE, NDIS_STATUS, PVOID, UINT) {}
// Opens the adapter being offered and leaves the binding in g_binding. The open completes at once,
// so its result can go straight into the bind status.
VOID bind(PNDIS_STATUS status, NDIS_HANDLE, PNDIS_STRING name, PVOID, PVOID) {
  NDIS_MEDIUM medium = NdisMedium802_3;
  UINT index;
  NDIS_STATUS openError;
  NdisOpenAdapter(status, &openError, &g_binding, &index, &medium, 1, g_protocol, nullptr, name, 0, nullptr);
}
// Runs while the protocol is being deregistered and must close the binding there.
VOID unbind(PNDIS_STATUS status, NDIS_HANDLE, NDIS_HANDLE) { NdisCloseAdapter(status, g_binding); }

// Builds the device, adapter and protocol that the benchmarks share, and takes them down in
// reverse: deregistering first closes the binding while the miniport still exists, and the
// directory goes last.
struct Setup {
  std::filesystem::path root;
  Setup() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/kvndisbenchXXXXXX";
    root = mkdtemp(dir);
    plat::SetDeviceRoot(root);
    plat::ndis::testmp::LoadDriver();
    g_mp = std::make_shared<plat::ndis::testmp::TestMiniport>(u"BENCH1");
    plat::ndis::AdapterOptions options;
    options.bindTcpip = false;
    g_mp->Add(options);
    NDIS50_PROTOCOL_CHARACTERISTICS c{};
    c.MajorNdisVersion = 5;
    NdisInitUnicodeString(&c.Name, u"BENCH");
    c.OpenAdapterCompleteHandler = noOpen;
    c.CloseAdapterCompleteHandler = noStatus2;
    c.SendCompleteHandler = noSend;
    c.TransferDataCompleteHandler = noTransfer;
    c.ResetCompleteHandler = noStatus2;
    c.RequestCompleteHandler = noRequest;
    c.ReceiveHandler = noReceive;
    c.ReceiveCompleteHandler = noContext;
    c.StatusHandler = noIndication;
    c.StatusCompleteHandler = noContext;
    c.BindAdapterHandler = bind;
    c.UnbindAdapterHandler = unbind;
    NDIS_STATUS status;
    NdisRegisterProtocol(&status, &g_protocol, &c, sizeof(c));
    // Registration returns before the bind handler has run; without this wait a benchmark could
    // start with a null g_binding.
    plat::ndis::WaitIdle();
  }
  ~Setup() {
    NDIS_STATUS status;
    NdisDeregisterProtocol(&status, g_protocol);
    g_mp.reset();
    plat::ndis::Shutdown();
    std::filesystem::remove_all(root);
  }
};

// The static is built on the first call and destroyed at program exit, so the benchmarks share one
// adapter and its cost stays outside their timed loops.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_QueryAnsweredAtOnce(benchmark::State& state) {
  setup();
  ULONG value = 0;
  for (auto _ : state) {
    // The request lives on the stack of one iteration, which holds only while the miniport answers
    // before NdisRequest returns. Filling it in is part of the measured time.
    NDIS_REQUEST r{};
    r.RequestType = NdisRequestQueryInformation;
    r.DATA.QUERY_INFORMATION.Oid = OID_GEN_MAXIMUM_FRAME_SIZE;
    r.DATA.QUERY_INFORMATION.InformationBuffer = &value;
    r.DATA.QUERY_INFORMATION.InformationBufferLength = 4;
    NDIS_STATUS status;
    NdisRequest(&status, g_binding, &r);
    benchmark::DoNotOptimize(status);
  }
}
KV_BENCHMARK(BM_QueryAnsweredAtOnce);

void BM_SendCompletedInside(benchmark::State& state) {
  setup();
  NDIS_HANDLE pool, buffers;
  NDIS_STATUS status;
  // One packet and one buffer descriptor are enough, because the same packet is sent again in each
  // iteration; that relies on every send being complete when NdisSend returns.
  NdisAllocatePacketPool(&status, &pool, 1, 16);
  NdisAllocateBufferPool(&status, &buffers, 1);
  BYTE frame[1514] = {};
  PNDIS_PACKET packet;
  PNDIS_BUFFER buffer;
  NdisAllocatePacket(&status, &packet, pool);
  NdisAllocateBuffer(&status, &buffer, buffers, frame, sizeof(frame));
  NdisChainBufferAtFront(packet, buffer);
  for (auto _ : state) {
    NdisSend(&status, g_binding, packet);
    benchmark::DoNotOptimize(status);
    if (state.iterations() % 4096 == 0) g_mp->ClearLog();
  }
  g_mp->ClearLog();
  // The buffer is taken off the chain and freed separately, and both descriptors go back before
  // their pools are freed; a packet still out would be recorded in the wrapper's diagnostics.
  NdisUnchainBufferAtFront(packet, &buffer);
  NdisFreeBuffer(buffer);
  NdisFreePacket(packet);
  NdisFreePacketPool(pool);
  NdisFreeBufferPool(buffers);
}
KV_BENCHMARK(BM_SendCompletedInside);

void BM_StatusIndication(benchmark::State& state) {
  setup();
  NDIS_HANDLE adapter = g_mp->AdapterHandle();
  for (auto _ : state) {
    // The binding's empty handlers receive both calls, so one iteration measures the pair.
    NdisMIndicateStatus(adapter, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(adapter);
  }
}
KV_BENCHMARK(BM_StatusIndication);

void BM_PacketFromPool(benchmark::State& state) {
  NDIS_HANDLE pool;
  NDIS_STATUS status;
  // Needs no adapter, so setup() is not called. Each packet is freed before the next is taken, so
  // the pool of 4 cannot run out.
  NdisAllocatePacketPool(&status, &pool, 4, 16);
  for (auto _ : state) {
    PNDIS_PACKET p;
    NdisAllocatePacket(&status, &p, pool);
    NdisFreePacket(p);
  }
  NdisFreePacketPool(pool);
}
KV_BENCHMARK(BM_PacketFromPool);

}  // namespace

BENCHMARK_MAIN();
