// A scan of 32 access points on the air to the NDIS BSSID list, on the virtual device clock so
// only the work counts: through the driver's rows of OID_802_11_BSSID_LIST_SCAN and
// OID_802_11_BSSID_LIST (scan request, the list read record by record, each converted into an
// extended NDIS entry), beside the card's own scan read with plain device requests through the
// same transport, without the driver's sequence and conversion.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/air.h"
#include "plat/byteorder.h"
#include "plat/modules.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/radiocard.h"
#include "plat/sim_air.h"
#include "plat/time.h"
#include "talvex/adapter.h"
#include "talvex/association.h"
#include "talvex/card_context.h"
#include "talvex/oid_engine.h"

namespace {

constexpr char16_t kDriver[] = u"TALVEX";
constexpr char16_t kAdapter[] = u"PCCARD\\TALVEX1";
constexpr int kAccessPoints = 32;

// Gives each network its own address and name, with last address bytes 01 to 20 in hex. Channels
// repeat after 11, so i = 11 is on channel 1 again, and the signal falls from -40 to -71. Every
// third network uses WPA2, 11 of the 32.
plat::air::AirState ThirtyTwoNetworks() {
  plat::air::AirState air;
  for (int i = 0; i < kAccessPoints; ++i) {
    plat::air::AccessPoint ap;
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:00:00:10:%02X", i + 1);
    plat::air::ParseMac(mac, &ap.bssid);
    ap.ssid = "NETWORK-" + std::to_string(i);
    ap.channel = 1 + i % 11;
    ap.rssi = -40 - i;
    ap.security = i % 3 == 0 ? plat::air::Security::Wpa2Psk : plat::air::Security::Open;
    ap.passphrase = "benchmark pass phrase";
    ap.dhcp.enabled = false;
    air.accessPoints.push_back(ap);
  }
  return air;
}

// The driver with its adapter on a card that hears the 32 networks; null when it does not come up.
CardContext* bringUp() {
  // Static, so both benchmarks share one device and it outlives each tearDown.
  static kvtest::TempDevice device;
  plat::clock::SetVirtual(true);
  if (plat::ndis::LoadMiniportDriver(kDriver, DriverEntry) != NDIS_STATUS_SUCCESS) return nullptr;
  auto air = std::make_shared<plat::air::SimAir>(ThirtyTwoNetworks());
  plat::ndis::AdapterOptions options;
  options.bindTcpip = false;
  if (plat::ndis::AddAdapter(kAdapter, kDriver, std::make_shared<plat::card::RadioCard>(air), options) !=
      NDIS_STATUS_SUCCESS)
    return nullptr;
  return DriverAdapter(1)->Card;
}

// Also runs after a bring-up that failed half way, so the next benchmark can load the driver
// again.
void tearDown() {
  plat::ndis::Shutdown();
  DriverDllEntry(DLL_PROCESS_DETACH);
}

// Carries one completion at a time from a driver callback to the benchmark thread. The callback
// stores done last, with release order, so once until() sees it the status and value are visible
// too. until() then clears the flag for the next request.
struct Wait {
  std::atomic<bool> done{false};
  std::atomic<NDIS_STATUS> status{0};
  std::atomic<ULONG> value{0};
  void until() {
    while (!done.load(std::memory_order_acquire)) {
      std::this_thread::yield();
    }
    done.store(false, std::memory_order_relaxed);
  }
};

void setDone(void* context, NDIS_STATUS s) {
  auto* w = static_cast<Wait*>(context);
  w->status = s;
  w->done.store(true, std::memory_order_release);
}

// listWriter ignores its context argument and finds the Wait through this pointer, so it must be
// set before the first list query.
Wait* g_list = nullptr;
void listWriter(void*, NDIS_STATUS s, ULONG, const void* data, ULONG count) {
  g_list->status = s;
  // The list begins with its number of entries. A null or shorter answer counts as 0 and so fails
  // the check in the loop.
  g_list->value = data && count >= 4 ? plat::LoadLe32(data) : 0;
  g_list->done.store(true, std::memory_order_release);
}

template <typename Row>
const Row* find(const Row* rows, ULONG count, ULONG oid) {
  for (ULONG i = 0; i < count; ++i)
    if (rows[i].Oid == oid) return &rows[i];
  return nullptr;
}

// Each iteration runs a scan to its end and then reads the list, both through the handlers found
// in the driver's own OID tables.
void BM_ScanToBssidListThroughDriver(benchmark::State& state) {
  CardContext* card = bringUp();
  if (card == nullptr) {
    state.SkipWithError("no adapter");
    tearDown();
    return;
  }
  // The radio's rate table, as the profile configuration reads it.
  static const uint8_t kRates[] = {0x82, 0x84, 0x8B, 0x96, 12, 18, 24, 36, 48, 72, 96, 108};
  std::copy(std::begin(kRates), std::end(kRates), card->SupportedRates);
  const OidSetRow* scan =
      find(kAssociationOidTable.Sets, kAssociationOidTable.SetCount, ULONG(OID_802_11_BSSID_LIST_SCAN));
  const OidQueryRow* list =
      find(kAssociationOidTable.Queries, kAssociationOidTable.QueryCount, ULONG(OID_802_11_BSSID_LIST));
  Wait wait;
  g_list = &wait;
  ULONG needed = 0;
  OidSetArgs args{};
  args.Adapter = card->Adapter;
  args.Oid = OID_802_11_BSSID_LIST_SCAN;
  args.Needed = &needed;
  for (auto _ : state) {
    if (scan->Handler(card, args, setDone, &wait) == NDIS_STATUS_PENDING) wait.until();
    if (list->Getter(card, listWriter, card->Adapter) == NDIS_STATUS_PENDING) wait.until();
    // Both callbacks write the same Wait, and the list's comes last, so this looks at the list's
    // status and entry count.
    if (wait.status != NDIS_STATUS_SUCCESS || wait.value != kAccessPoints) {
      state.SkipWithError("the list does not hold the 32 networks");
      // Leaves the loop instead of returning, so the cleanup below still runs.
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kAccessPoints);
  // The Wait is on this function's stack, so the global must not keep its address.
  g_list = nullptr;
  tearDown();
}
// Much of the work happens on other threads, so elapsed time is measured rather than this thread's
// processor time.
KV_BENCHMARK(BM_ScanToBssidListThroughDriver)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Baseline: the card's scan and its records, read with device requests alone.
void BM_ScanCardRecordsOnly(benchmark::State& state) {
  CardContext* card = bringUp();
  if (card == nullptr) {
    state.SkipWithError("no adapter");
    tearDown();
    return;
  }
  // Status and length are plain fields; the release store to done and the acquire load in the
  // polling loop order access to them.
  struct Reply {
    std::atomic<bool> done{false};
    NDIS_STATUS status = 0;
    ULONG length = 0;
  } reply;
  auto completion = [](void* context, NDIS_STATUS s, const OidReply* r, ULONG) {
    auto* d = static_cast<Reply*>(context);
    d->status = s;
    d->length = r ? r->Length : 0;
    d->done.store(true, std::memory_order_release);
  };
  // Sends one request and waits for it; a refused request and a failed reply both give false. The
  // flag is cleared before sending, because the answer may arrive on another thread before the
  // call returns.
  auto request = [&](uint8_t op, uint32_t oid, const void* data, uint16_t length) {
    reply.done.store(false, std::memory_order_relaxed);
    if (CardRequestOid(&card->Requests, op, oid, data, length, completion, &reply) != NDIS_STATUS_PENDING) return false;
    while (!reply.done.load(std::memory_order_acquire)) {
      std::this_thread::yield();
    }
    return reply.status == NDIS_STATUS_SUCCESS;
  };
  const uint8_t all[2] = {0xFF, 0xFF};
  const uint8_t rewind[DOT11_BSS_LIST_REWIND_SIZE] = {};
  for (auto _ : state) {
    int records = 0;
    // The rewind follows the scan, so that reading starts at the first record; a failed step skips
    // the ones after it.
    bool ok = request(kCardSet, DOT11_OID_SCAN, all, 2) && request(kCardSet, DOT11_OID_BSS_LIST, rewind, sizeof rewind);
    // Each get returns the next record, and an empty reply ends the list, so 32 networks take 33
    // gets.
    while (ok && request(kCardGet, DOT11_OID_BSS_LIST, nullptr, DOT11_BSS_LIST_ENTRY_MAX) && reply.length > 0)
      ++records;
    ok = ok && request(kCardSet, DOT11_OID_BSS_LIST, rewind, sizeof rewind);
    if (!ok || records != kAccessPoints) {
      state.SkipWithError("the card does not list the 32 networks");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kAccessPoints);
  tearDown();
}
KV_BENCHMARK(BM_ScanCardRecordsOnly)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
