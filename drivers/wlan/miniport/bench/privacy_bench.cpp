// Costs of the key path on the simulated card, on the virtual device clock: an
// OID_802_11_ADD_KEY through its set row (checks, the slot, the sequence, the station key
// record) beside the bare device request that carries the same record; and the unscrambling
// of a key text with the RC4 cache warm beside the same with a cache laid out afresh each time
// (every schedule computed).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/byteorder.h"
#include "plat/modules.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/radiocard.h"
#include "plat/time.h"
#include "talvex/adapter.h"
#include "talvex/card_context.h"
#include "talvex/crypto.h"
#include "talvex/key_records.h"
#include "talvex/key_text.h"
#include "talvex/oid_engine.h"

namespace {

constexpr char16_t kDriver[] = u"TALVEX";
constexpr char16_t kAdapter[] = u"PCCARD\\TALVEX1";

CardContext* bringUp(benchmark::State& state) {
  static kvtest::TempDevice device;
  plat::clock::SetVirtual(true);
  plat::ndis::AdapterOptions o;
  o.bindTcpip = false;
  if (plat::ndis::LoadMiniportDriver(kDriver, DriverEntry) != NDIS_STATUS_SUCCESS ||
      plat::ndis::AddAdapter(kAdapter, kDriver, std::make_shared<plat::card::RadioCard>(), o) != NDIS_STATUS_SUCCESS) {
    state.SkipWithError("no adapter");
    plat::ndis::Shutdown();
    return nullptr;
  }
  return DriverAdapter(1)->Card;
}

void bringDown() {
  plat::ndis::Shutdown();
  DriverDllEntry(DLL_PROCESS_DETACH);
}

void done(void* context, NDIS_STATUS) {
  static_cast<std::atomic<bool>*>(context)->store(true, std::memory_order_release);
}

void waitFor(std::atomic<bool>& flag) {
  while (!flag.load(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
}

void BM_AddKeyThroughSetRow(benchmark::State& state) {
  CardContext* card = bringUp(state);
  if (!card) return;
  const OidSetRow* row = nullptr;
  for (ULONG i = 0; i < kPrivacyOidTable.SetCount; ++i)
    if (kPrivacyOidTable.Sets[i].Oid == OID_802_11_ADD_KEY) row = &kPrivacyOidTable.Sets[i];
  std::vector<uint8_t> request(32 + 16, 0x5A);
  plat::StoreLe32(request.data(), uint32_t(request.size()));
  plat::StoreLe32(request.data() + 4, 1);  // group key 1
  plat::StoreLe32(request.data() + 8, 16);
  ULONG needed = 0;
  OidSetArgs args{DriverAdapter(1),
                  OID_802_11_ADD_KEY,
                  request.data(),
                  ULONG(request.size()),
                  request[0],
                  plat::LoadLe32(request.data()),
                  1,
                  &needed};
  std::atomic<bool> flag{false};
  for (auto _ : state) {
    flag.store(false, std::memory_order_relaxed);
    if (row->Handler(card, args, done, &flag) != NDIS_STATUS_PENDING) {
      state.SkipWithError("refused");
      break;
    }
    waitFor(flag);
  }
  state.SetItemsProcessed(state.iterations());
  bringDown();
}
KV_BENCHMARK(BM_AddKeyThroughSetRow)->UseRealTime();

// Baseline: the same 44-byte station key record as one device request of its own.
void BM_StationKeyRequestBare(benchmark::State& state) {
  CardContext* card = bringUp(state);
  if (!card) return;
  StationKeyRecord record{};
  std::memset(record.Peer, 0xFF, 6);
  record.Slot[0] = 1;
  record.Type = kStaKeyCcmp;
  record.Length = 16;
  std::memset(record.Material, 0x5A, 16);
  std::atomic<bool> flag{false};
  for (auto _ : state) {
    flag.store(false, std::memory_order_relaxed);
    CardSingleRequest(&card->Requests, kCardSet, DOT11_OID_STA_KEY, &record, sizeof record, done, &flag);
    waitFor(flag);
  }
  state.SetItemsProcessed(state.iterations());
  bringDown();
}
KV_BENCHMARK(BM_StationKeyRequestBare)->UseRealTime();

std::vector<uint8_t> scrambledText() {
  std::vector<uint8_t> text;
  for (size_t i = 0; i < kScrambledBytes * 2; ++i) {
    const char16_t c = kKeyTextAlphabet[(i * 7) & 15];
    text.push_back(uint8_t(c));
    text.push_back(uint8_t(c >> 8));
  }
  text.resize(kKeyTextWorkBytes, 0);
  return text;
}

const uint8_t kTable[12] = {0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01, 0x54, 0x56, 0x58, 0x31, 0x30, 0x02};

void BM_UnscrambleWarmCache(benchmark::State& state) {
  alignas(8) static uint8_t cache[kRc4CacheCardBytes];
  Rc4CacheInit(cache, sizeof cache);
  const std::vector<uint8_t> text = scrambledText();
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    buffer = text;
    benchmark::DoNotOptimize(ScrambleKeyText(cache, kTable, kTable, buffer.data(), buffer.size()));
  }
}
KV_BENCHMARK(BM_UnscrambleWarmCache);

// Baseline: every schedule computed (the cache laid out again before each text).
void BM_UnscrambleColdCache(benchmark::State& state) {
  alignas(8) static uint8_t cache[kRc4CacheCardBytes];
  const std::vector<uint8_t> text = scrambledText();
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    buffer = text;
    Rc4CacheInit(cache, sizeof cache);
    benchmark::DoNotOptimize(ScrambleKeyText(cache, kTable, kTable, buffer.data(), buffer.size()));
  }
}
KV_BENCHMARK(BM_UnscrambleColdCache);

}  // namespace

BENCHMARK_MAIN();
