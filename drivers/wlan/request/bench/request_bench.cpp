// A device request's round trip through the request layer (tracker, tag, message, dispatch,
// completion) with a port whose radio answers at once, beside the bare writing and reading
// of the same message; and the same request as a one-step sequence.
#include <benchmark/benchmark.h>

#include <cstring>

#include "kvtest/bench.h"
#include "talvex/card_request.h"
#include "talvex/mgmt_message.h"

namespace {

constexpr uint16_t kLength = 6;

// One buffer; the radio's answer to a get is the request's own header with its data.
struct InstantRadio {
  uint8_t buffer[64];
  CardRequestState* state = nullptr;
  uint64_t completions = 0;

  static uint8_t* Allocate(void* context, ULONG, void** buffer) {
    auto* self = static_cast<InstantRadio*>(context);
    *buffer = self->buffer;
    return self->buffer;
  }
  static void Release(void*, void*) {}
  static bool HasRoom(void*) { return true; }
  static void Submit(void* context, void*, ULONG bytes) {
    auto* self = static_cast<InstantRadio*>(context);
    CardRequestReply(self->state, self->buffer, bytes);
  }
  static void Queue(void*, void*, ULONG) {}
};

void Completed(void* context, NDIS_STATUS status, const OidReply* reply, ULONG) {
  auto* radio = static_cast<InstantRadio*>(context);
  if (status == NDIS_STATUS_SUCCESS && reply && reply->Length == kLength) ++radio->completions;
}
void SequenceCompleted(void* context, NDIS_STATUS status) {
  if (status == NDIS_STATUS_SUCCESS) ++static_cast<InstantRadio*>(context)->completions;
}

struct Layer {
  InstantRadio radio;
  ULONG refusal = 0;
  CardRequestState state{};
  Layer() {
    radio.state = &state;
    MgmtPort port{&radio,
                  &InstantRadio::Allocate,
                  &InstantRadio::Release,
                  &InstantRadio::HasRoom,
                  &InstantRadio::Submit,
                  &InstantRadio::Queue};
    CardRequestInit(&state, CardRequestConfig{nullptr, port, nullptr, nullptr, &refusal, 1464, 12});
  }
  ~Layer() { CardRequestRelease(&state); }
};

void BM_RequestRoundTrip(benchmark::State& s) {
  Layer layer;
  for (auto _ : s) {
    CardRequestOid(&layer.state, kCardGet, DOT11_OID_BSSID, nullptr, kLength, &Completed, &layer.radio);
  }
  if (layer.radio.completions != uint64_t(s.iterations())) s.SkipWithError("a request did not complete");
}
KV_BENCHMARK(BM_RequestRoundTrip);

void BM_SingleRequestSequence(benchmark::State& s) {
  Layer layer;
  for (auto _ : s) {
    CardSingleRequest(&layer.state, kCardGet, DOT11_OID_BSSID, nullptr, kLength, &SequenceCompleted, &layer.radio);
  }
  if (layer.radio.completions != uint64_t(s.iterations())) s.SkipWithError("a sequence did not complete");
}
KV_BENCHMARK(BM_SingleRequestSequence);

// The baseline: the message written and the same bytes read back as the answer.
void BM_BareBuildAndParse(benchmark::State& s) {
  uint8_t buffer[64];
  uint16_t tag = 1;
  uint64_t ok = 0;
  for (auto _ : s) {
    const size_t n = MgmtBuildMessage(MGMT_OP_GET, DOT11_OID_BSSID, tag++, nullptr, kLength, buffer);
    benchmark::ClobberMemory();
    const MgmtReply r = MgmtParseMessage(buffer, n, 1464);
    ok += r.Status == NDIS_STATUS_SUCCESS && r.Length == kLength;
  }
  if (ok != uint64_t(s.iterations())) s.SkipWithError("a message did not parse");
}
KV_BENCHMARK(BM_BareBuildAndParse);

// What a tracker costs: one block from the wrapper's lookaside list and back.
void BM_TrackerLookaside(benchmark::State& s) {
  NPAGED_LOOKASIDE_LIST list;
  NdisInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 48, kTagOidTracker, 0);
  for (auto _ : s) {
    void* block = NdisAllocateFromNPagedLookasideList(&list);
    benchmark::DoNotOptimize(block);
    NdisFreeToNPagedLookasideList(&list, block);
  }
  NdisDeleteNPagedLookasideList(&list);
}
KV_BENCHMARK(BM_TrackerLookaside);

}  // namespace

BENCHMARK_MAIN();
