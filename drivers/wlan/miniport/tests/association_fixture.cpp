/*
 * Runs OID rows against a simulated radio card and gives tests plain, synchronous results. A test
 * calls start first, which builds the air and the card, adds the adapter and loads the supported
 * rates; set and queryValue then look up a row in the given table and call its handler directly.
 * When a handler answers pending, they block until its completion arrives or the wait runs out.
 */
#include "association_fixture.h"

#include "kvtest/wait.h"
#include "plat/byteorder.h"

namespace assoctest {

plat::air::AccessPoint Ap(const std::string& bssid, const std::string& ssid, plat::air::Security security, int rssi) {
  plat::air::AccessPoint ap;
  EXPECT_TRUE(plat::air::ParseMac(bssid, &ap.bssid));
  ap.ssid = ssid;
  ap.security = security;
  ap.rssi = rssi;
  ap.dhcp.enabled = false;
  return ap;
}

void AssociationTest::start(const plat::air::AirState& state) {
  start(state, [](auto air) { return air; });
}

// The wrap function can put another Air in front of the simulated one, while air_ keeps the
// unwrapped object for the test. A failed ASSERT only leaves this function, so the caller
// continues unless it checks for failure.
void AssociationTest::start(
    const plat::air::AirState& state,
    const std::function<std::shared_ptr<plat::card::Air>(std::shared_ptr<plat::air::SimAir>)>& wrap) {
  air_ = std::make_shared<plat::air::SimAir>(state);
  card_ = std::make_shared<plat::card::RadioCard>(wrap(air_));
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  ASSERT_NE(card(), nullptr);
  Bytes rates;
  ASSERT_EQ(request(kCardGet, DOT11_OID_SUPPORTED_RATES, &rates, 32), NDIS_STATUS_SUCCESS);
  // Guards the copy below, which writes as many bytes as the card returned.
  ASSERT_LE(rates.size(), sizeof card()->SupportedRates);
  std::copy(rates.begin(), rates.end(), card()->SupportedRates);
}

// A result of pending means the completion did not arrive within the limit.
NDIS_STATUS AssociationTest::wait(Done& d) {
  if (!kvtest::WaitUntilHoldingClock([&] { return d.done.load(); }, 20000)) return NDIS_STATUS_PENDING;
  return d.status;
}

// Checks the row's minimum size before the handler runs, so a short buffer returns the invalid
// length status with the needed size. Missing argument words read as zero.
RowResult AssociationTest::set(const OidTable& table, ULONG oid, const Bytes& buffer) {
  const OidSetRow* row = nullptr;
  for (ULONG i = 0; i < table.SetCount; ++i)
    if (table.Sets[i].Oid == oid || (table.Sets[i].Alias && table.Sets[i].Alias == oid)) row = &table.Sets[i];
  if (row == nullptr) return {NDIS_STATUS_INVALID_OID, 0};
  ULONG needed = row->Size;
  const ULONG length = ULONG(buffer.size());
  if (length < row->Size) return {NDIS_STATUS_INVALID_LENGTH, needed};
  OidSetArgs args{};
  args.Adapter = adapter();
  args.Oid = oid;
  args.Buffer = buffer.data();
  args.Length = length;
  args.First = length >= 1 ? buffer[0] : 0;
  args.Value = length >= 4 ? plat::LoadLe32(buffer.data()) : 0;
  args.Value2 = length >= 8 ? plat::LoadLe32(buffer.data() + 4) : 0;
  args.Needed = &needed;
  Done d;
  NDIS_STATUS s = row->Handler(card(), args, &Done::Complete, &d);
  if (s == NDIS_STATUS_PENDING) s = wait(d);
  return {s, needed};
}

namespace {
struct Answer {
  std::atomic<bool> done{false};
  NDIS_STATUS status = NDIS_STATUS_PENDING;
  ULONG value = 0;
};
// The writer finds its answer through this one pointer, not its context, so only one query can run
// at a time.
Answer* g_answer = nullptr;
void valueWriter(void*, NDIS_STATUS status, ULONG value, const void*, ULONG) {
  g_answer->status = status;
  g_answer->value = value;
  // Set last, so a waiter that sees done also sees the status and value.
  g_answer->done = true;
}
}  // namespace

NDIS_STATUS AssociationTest::queryValue(const OidTable& table, ULONG oid, ULONG* value) {
  const OidQueryRow* row = nullptr;
  for (ULONG i = 0; i < table.QueryCount; ++i)
    if (table.Queries[i].Oid == oid) row = &table.Queries[i];
  if (row == nullptr) return NDIS_STATUS_INVALID_OID;
  Answer answer;
  g_answer = &answer;
  // A getter that finishes at once supplies the status itself; the writer's status is used only
  // after a pending return.
  NDIS_STATUS s = row->Getter(card(), valueWriter, adapter());
  if (s == NDIS_STATUS_PENDING && !kvtest::WaitUntilHoldingClock([&] { return answer.done.load(); }, 20000))
    s = NDIS_STATUS_PENDING;
  else if (s == NDIS_STATUS_PENDING)
    s = answer.status;
  g_answer = nullptr;
  *value = answer.value;
  return s;
}

// Four bytes of little-endian length, then 32 for the name: "abc" gives 3, 0, 0, 0, the letters
// and zeros. The name must not exceed 32 bytes.
Bytes AssociationTest::SsidBuffer(const std::string& ssid) {
  Bytes b(36, 0);
  plat::StoreLe32(b.data(), uint32_t(ssid.size()));
  std::copy(ssid.begin(), ssid.end(), b.begin() + 4);
  return b;
}

}  // namespace assoctest
