/*
 * Builds request buffers and expected device records as raw little-endian bytes, and runs rows of
 * kPrivacyOidTable against an adapter on the simulated card. A request goes through set(), which
 * finds the row, checks its size, unpacks the leading words and calls the handler; the sets that
 * reach the card are read back with sent() and compared with built records. Handlers and getters
 * may answer at once or later through a callback, and the late answer is waited for so that a test
 * sees one final status. up() has to run first, since set() and query() work on card().
 */
#include "privacy_fixture.h"

#include <atomic>
#include <cstdio>

#include "kvtest/wait.h"
#include "plat/byteorder.h"

namespace privacytest {

std::string Describe(const std::vector<Sent>& sets) {
  std::string out;
  for (const Sent& s : sets) {
    char line[32];
    std::snprintf(line, sizeof line, "%08X:", s.oid);
    out += line;
    for (uint8_t b : s.data) {
      std::snprintf(line, sizeof line, " %02X", b);
      out += line;
    }
    out += "\n";
  }
  return out;
}

Bytes U32(uint32_t v) {
  Bytes b(4);
  plat::StoreLe32(b.data(), v);
  return b;
}

// The length sits in byte 1 and the key starts at byte 2, so at most 18 key bytes fit.
Bytes WepRecord(const Bytes& key) {
  Bytes r(20, 0);
  r[1] = uint8_t(key.size());
  std::copy(key.begin(), key.end(), r.begin() + 2);
  return r;
}

// The peer takes bytes 0-5, the band 6-7, the slot 8-9, the type byte 10 and the length byte 11.
// Material starts at 12, which leaves room for 32 bytes, a full TKIP key; shorter keys are padded
// with zeros.
Bytes StaKey(const Bytes& peer, uint16_t slot, uint8_t type, const Bytes& material, uint16_t band) {
  Bytes r(44, 0);
  std::copy(peer.begin(), peer.end(), r.begin());
  plat::StoreLe16(r.data() + 6, band);
  plat::StoreLe16(r.data() + 8, slot);
  r[10] = type;
  r[11] = uint8_t(material.size());
  std::copy(material.begin(), material.end(), r.begin() + 12);
  return r;
}

// The address ends at byte 18, yet the receive counter starts at 24 because the 8-byte field is
// aligned; the material follows at 32. A negative length writes the true size, for example 48 for
// a 16-byte key.
Bytes KeyRequest(uint32_t keyIndex, const Bytes& bssid, const Bytes& material, const Bytes& rsc, int32_t length) {
  Bytes r(32 + material.size(), 0);
  plat::StoreLe32(r.data(), length < 0 ? uint32_t(r.size()) : uint32_t(length));
  plat::StoreLe32(r.data() + 4, keyIndex);
  plat::StoreLe32(r.data() + 8, uint32_t(material.size()));
  std::copy(bssid.begin(), bssid.end(), r.begin() + 12);
  std::copy(rsc.begin(), rsc.end(), r.begin() + 24);
  std::copy(material.begin(), material.end(), r.begin() + 32);
  return r;
}

Bytes WepRequest(uint32_t keyIndex, const Bytes& key) {
  Bytes r(12 + key.size(), 0);
  plat::StoreLe32(r.data(), uint32_t(r.size()));
  plat::StoreLe32(r.data() + 4, keyIndex);
  plat::StoreLe32(r.data() + 8, uint32_t(key.size()));
  std::copy(key.begin(), key.end(), r.begin() + 12);
  return r;
}

Bytes RemoveKeyRequest(uint32_t keyIndex, const Bytes& bssid) {
  Bytes r(16, 0);
  plat::StoreLe32(r.data(), 16);
  plat::StoreLe32(r.data() + 4, keyIndex);
  std::copy(bssid.begin(), bssid.end(), r.begin() + 8);
  return r;
}

// The count is written as given and not taken from the entries, so a test can make the two
// disagree. An entry is 22 bytes, a 6-byte address and a 16-byte PMKID.
Bytes PmkidRequest(uint32_t count, const std::vector<std::pair<Bytes, Bytes>>& entries) {
  Bytes r(8, 0);
  for (const auto& [bssid, pmkid] : entries) {
    r.insert(r.end(), bssid.begin(), bssid.end());
    r.insert(r.end(), pmkid.begin(), pmkid.end());
  }
  plat::StoreLe32(r.data(), uint32_t(r.size()));
  plat::StoreLe32(r.data() + 4, count);
  return r;
}

void PrivacyTest::up() {
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  ASSERT_NE(card(), nullptr);
  // Drops the sets of the bring-up, which would otherwise lead the first comparison of a test.
  sent();
}

namespace {

struct Completion {
  std::atomic<bool> done{false};
  std::atomic<NDIS_STATUS> status{0};
  static void call(void* context, NDIS_STATUS s) {
    auto* c = static_cast<Completion*>(context);
    // The status is stored before done, so a waiter that sees done reads the final status.
    c->status = s;
    c->done = true;
  }
  NDIS_STATUS wait(NDIS_STATUS returned) {
    if (returned != NDIS_STATUS_PENDING) {
      EXPECT_FALSE(done.load()) << "a final status and a completion";
      return returned;
    }
    EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return done.load(); }, 20000));
    return status.load();
  }
};

}  // namespace

NDIS_STATUS PrivacyTest::set(ULONG oid, const Bytes& buffer, ULONG* needed) {
  const OidSetRow* row = nullptr;
  for (ULONG i = 0; i < kPrivacyOidTable.SetCount; ++i)
    if (kPrivacyOidTable.Sets[i].Oid == oid || kPrivacyOidTable.Sets[i].Alias == oid) row = &kPrivacyOidTable.Sets[i];
  EXPECT_NE(row, nullptr) << std::hex << oid;
  if (row == nullptr) return NDIS_STATUS_INVALID_OID;
  // Until the handler runs, the bytes needed are the row's own size; a handler may raise them
  // through args.Needed, and they are copied out again after it finishes.
  ULONG bytesNeeded = row->Size;
  if (needed) *needed = bytesNeeded;
  const auto length = ULONG(buffer.size());
  if (length < row->Size) return NDIS_STATUS_INVALID_LENGTH;
  OidSetArgs args{};
  args.Adapter = adapter();
  args.Oid = oid;
  args.Buffer = buffer.data();
  args.Length = length;
  // Leading words that the buffer is too short to hold read as 0 instead of running past its end.
  args.First = length >= 1 ? buffer[0] : 0;
  args.Value = length >= 4 ? plat::LoadLe32(buffer.data()) : 0;
  args.Value2 = length >= 8 ? plat::LoadLe32(buffer.data() + 4) : 0;
  args.Needed = &bytesNeeded;
  Completion c;
  NDIS_STATUS s = c.wait(row->Handler(card(), args, Completion::call, &c));
  if (needed) *needed = bytesNeeded;
  return s;
}

NDIS_STATUS PrivacyTest::run(const std::function<NDIS_STATUS(CardCompletion, void*)>& call) {
  Completion c;
  return c.wait(call(Completion::call, &c));
}

NDIS_STATUS PrivacyTest::query(ULONG oid, ULONG* value) {
  const OidQueryRow* row = nullptr;
  for (ULONG i = 0; i < kPrivacyOidTable.QueryCount; ++i)
    if (kPrivacyOidTable.Queries[i].Oid == oid) row = &kPrivacyOidTable.Queries[i];
  EXPECT_NE(row, nullptr) << std::hex << oid;
  if (row == nullptr) return NDIS_STATUS_INVALID_OID;
  struct Answer {
    std::atomic<bool> done{false};
    NDIS_STATUS status = 0;
    ULONG value = 0;
  } answer;
  OidAnswerWriter writer = [](void* context, NDIS_STATUS status, ULONG v, const void*, ULONG) {
    auto* a = static_cast<Answer*>(context);
    a->status = status;
    a->value = v;
    a->done = true;
  };
  NDIS_STATUS s = row->Getter(card(), writer, &answer);
  // An immediate status leaves *value untouched, as the value is taken from the writer's answer
  // after a pending return.
  if (s != NDIS_STATUS_PENDING) return s;
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return answer.done.load(); }, 20000));
  *value = answer.value;
  return answer.status;
}

std::vector<Sent> PrivacyTest::sent() {
  std::vector<Sent> out;
  for (auto& r : card_->takeSets()) out.push_back({r.oid, r.data});
  return out;
}

}  // namespace privacytest
