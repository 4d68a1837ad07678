// The key and privacy setters: the device OID records each sends as the card receives them,
// their refusals, the restore after a reconfiguration, the keys in the card's key store, and
// the privacy queries.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <functional>
#include <ostream>

#include "plat/byteorder.h"
#include "plat/radio_hostif.h"
#include "privacy_fixture.h"
#include "talvex/key_records.h"
#include "talvex/privacy.h"

namespace privacytest {
namespace {

// Both addresses have 02 as first byte, a unicast address, so they are valid for pairwise keys.
const Bytes kAp = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x01};
const Bytes kOtherAp = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x02};

// Consecutive bytes make a key whose parts can be told apart. The four keys below start at
// different values, so a mixed-up key or a swapped half shows in the comparison.
Bytes seq(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
  return b;
}
// Bytes 1-16 are the cipher key, 17-24 the first MIC key and 25-32 the second.
const Bytes kTkip = seq(32, 1);
const Bytes kCcmp = seq(16, 0x40);
const Bytes kWep13 = seq(13, 0x80);
const Bytes kWep5 = seq(5, 0x90);

// The TKIP key as the radio takes it: the two 8-byte MIC keys exchanged.
Bytes micSwapped(const Bytes& k) {
  Bytes s = k;
  // Both copies read from k and not from s; otherwise the second would copy back what the first
  // just wrote. For kTkip, s[16] becomes 25 and s[24] becomes 17.
  std::copy(k.begin() + 24, k.begin() + 32, s.begin() + 16);
  std::copy(k.begin() + 16, k.begin() + 24, s.begin() + 24);
  return s;
}

// The key derived with "PTKName" (OpenSSL's HMAC-SHA-256), its first 16 bytes.
Bytes ptkName(const Bytes& key) {
  uint8_t mac[32];
  unsigned len = 0;
  // The label is hashed without its terminating NUL, hence 7. The digest has 32 bytes, of which
  // the caller gets the first half.
  HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const uint8_t*>("PTKName"), 7, mac, &len);
  return Bytes(mac, mac + 16);
}

// Changes the Length field alone and leaves the buffer size as it is, which lets a case state a
// Length that does not match the bytes supplied.
Bytes withLength(Bytes request, uint32_t length) {
  plat::StoreLe32(request.data(), length);
  return request;
}

// The 44-byte key record is followed by 20 more bytes, 64 in all. The peer is repeated at 44, the
// slot is at 52 and the transmit flag at 53.
Bytes rscRecord(const Bytes& peer, uint16_t slot, uint8_t type, const Bytes& material, bool transmit,
                const Bytes& rsc) {
  Bytes r = StaKey(peer, slot, type, material);
  r.insert(r.end(), peer.begin(), peer.end());
  r.insert(r.end(), {0, 0, uint8_t(slot), uint8_t(transmit), 0, 0});
  // The counter is split: its bytes 4-7 come first and then bytes 0-1, while bytes 2-3 are not
  // carried. For the counter 11 12 13 14 15 16 17 18 the record holds 15 16 17 18 11 12 and two
  // zeros.
  r.insert(r.end(), rsc.begin() + 4, rsc.begin() + 8);
  r.insert(r.end(), rsc.begin(), rsc.begin() + 2);
  r.insert(r.end(), {0, 0});
  return r;
}

// One request with its expected status and card traffic. before and check may be null. A refused
// request lists no sets, which asserts that it was turned down before anything went to the card.
struct SetCase {
  const char* what;
  std::function<void(PrivacyTest&, CardContext*)> before;
  ULONG oid;
  Bytes buffer;
  NDIS_STATUS status;
  std::vector<Sent> sets;
  std::function<void(CardContext*)> check;
  // The default ~0u means that the case does not look at BytesNeeded.
  ULONG needed = ~0u;  // BytesNeeded, when looked at
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.what; }

// Starts a case from an adapter that already holds a pairwise key, with kAp as its key address.
// The records of this setup are dropped so that the case compares its own request alone.
void addPairwise(PrivacyTest& t, CardContext*) {
  ASSERT_EQ(t.set(OID_802_11_ADD_KEY, KeyRequest(0xC0000000, kAp, kCcmp)), NDIS_STATUS_SUCCESS);
  t.sent();
}

// In the key index word the low part is the slot, bit 31 marks a transmit key, bit 30 a pairwise
// key and bit 29 a valid receive counter. So 0xC0000000 is the pairwise transmit key in slot 0,
// and 0xE0000000 the same with its counter. In the card records type 1 is TKIP, 5 CCMP, 7 the KRK
// and 8 a PMKID; a derived key adds 0x20 to its cipher's type, as in 0x25 and 0x21.
std::vector<SetCase> setCases() {
  // Eight different bytes, so that a wrong split or order of the counter shows in the record.
  const Bytes rsc = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
  // The PMKID requests separate two refusals. Seventeen entries, all present in the buffer, are
  // invalid data because of their number. A count of 3 with two entries is an invalid length, and
  // BytesNeeded gives 8 + 3 * 22 = 74 against the 52 bytes supplied.
  const Bytes pmkid1 = seq(16, 0x21), pmkid2 = seq(16, 0x31), pmkid3 = seq(16, 0x41);
  const Bytes b1 = {2, 0, 0, 0, 0, 1}, b2 = {2, 0, 0, 0, 0, 2}, b3 = {2, 0, 0, 0, 0, 3};
  const Bytes none;
  return {
      // ---- WEP keys
      {"ADD_WEP: a transmit key 2 of 13 bytes sets the default key id first",
       nullptr,
       OID_802_11_ADD_WEP,
       WepRequest(0x80000002, kWep13),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_DEFAULT_KEY_ID, U32(2)}, {DOT11_OID_DEFAULT_KEY + 2, WepRecord(kWep13)}},
       [](CardContext* k) {
         EXPECT_EQ(k->DefaultKeyIndex, 2u);
         // The transmit bit of 0x80000002 is not kept in the stored word, unlike the word of
         // ADD_KEY, which keeps its upper bits.
         EXPECT_EQ(k->KeyIndexWord, 2u);
         EXPECT_EQ(k->KeyLength, 13);
         EXPECT_EQ(k->Keys[2].Present, 1);
         // Count goes up for a key that passes the checks, so the refused 10-byte key in a later
         // case leaves it at 0.
         EXPECT_EQ(k->Keys[2].Count, 1u);
       }},
      {"ADD_WEP through its second code",
       nullptr,
       0xFF030113,
       WepRequest(1, kWep5),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_DEFAULT_KEY + 1, WepRecord(kWep5)}},
       nullptr},
      {"ADD_WEP: a 10-byte key",
       nullptr,
       OID_802_11_ADD_WEP,
       WepRequest(0, seq(10, 1)),
       NDIS_STATUS_INVALID_DATA,
       {},
       [](CardContext* k) { EXPECT_EQ(k->Keys[0].Count, 0u); }},
      {"ADD_WEP: index 4", nullptr, OID_802_11_ADD_WEP, WepRequest(4, kWep5), NDIS_STATUS_INVALID_DATA, {}, nullptr},
      {"ADD_WEP: Length beyond the buffer",
       nullptr,
       OID_802_11_ADD_WEP,
       withLength(WepRequest(0, kWep5), 18),
       NDIS_STATUS_INVALID_DATA,
       {},
       nullptr},
      {"ADD_WEP: Length without room for the key",
       nullptr,
       OID_802_11_ADD_WEP,
       withLength(WepRequest(0, kWep5), 16),
       NDIS_STATUS_INVALID_DATA,
       {},
       nullptr},
      {"REMOVE_WEP clears the slot",
       [](PrivacyTest& t, CardContext*) {
         // Without a key in slot 1 beforehand, a Present of 0 after the removal would prove
         // nothing.
         ASSERT_EQ(t.set(OID_802_11_ADD_WEP, WepRequest(1, kWep5)), NDIS_STATUS_SUCCESS);
         t.sent();
       },
       OID_802_11_REMOVE_WEP,
       U32(1),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_DEFAULT_KEY + 1, WepRecord({})}},
       [](CardContext* k) { EXPECT_EQ(k->Keys[1].Present, 0); }},
      {"REMOVE_WEP: index 4", nullptr, OID_802_11_REMOVE_WEP, U32(4), NDIS_STATUS_INVALID_DATA, {}, nullptr},

      // ---- Encryption status and the privacy configuration
      {"encryption status 0 (WEP)",
       nullptr,
       OID_802_11_ENCRYPTION_STATUS,
       U32(0),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_PRIVACY_FLAG, U32(0)}, {DOT11_OID_PRIVACY_INVOKED, U32(1)}, {DOT11_OID_EXCLUDE_UNENCRYPTED, U32(1)}},
       [](CardContext* k) { EXPECT_EQ(k->PrivacyMode, 2); }},
      {"encryption status 1 (off)",
       nullptr,
       OID_802_11_ENCRYPTION_STATUS,
       U32(1),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_PRIVACY_FLAG, U32(0)}, {DOT11_OID_PRIVACY_INVOKED, U32(0)}, {DOT11_OID_EXCLUDE_UNENCRYPTED, U32(0)}},
       [](CardContext* k) { EXPECT_EQ(k->PrivacyMode, 0); }},
      {"encryption status 4 (TKIP)",
       nullptr,
       OID_802_11_ENCRYPTION_STATUS,
       U32(4),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_PRIVACY_FLAG, U32(1)}, {DOT11_OID_PRIVACY_INVOKED, U32(2)}, {DOT11_OID_EXCLUDE_UNENCRYPTED, U32(1)}},
       [](CardContext* k) { EXPECT_EQ(k->TkipOn, 1u); }},
      {"encryption status 6 (AES) with 13-byte keys",
       [](PrivacyTest& t, CardContext*) {
         // A 13-byte key is installed first, and PrivacyMode is then expected to be 6; status 0
         // without such a key expects 2.
         ASSERT_EQ(t.set(OID_802_11_ADD_WEP, WepRequest(0, kWep13)), NDIS_STATUS_SUCCESS);
         t.sent();
       },
       OID_802_11_ENCRYPTION_STATUS,
       U32(6),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_PRIVACY_FLAG, U32(0)}, {DOT11_OID_PRIVACY_INVOKED, U32(3)}, {DOT11_OID_EXCLUDE_UNENCRYPTED, U32(1)}},
       [](CardContext* k) { EXPECT_EQ(k->PrivacyMode, 6); }},
      {"encryption status 10 (AES, TKIP group)",
       nullptr,
       OID_802_11_ENCRYPTION_STATUS,
       U32(10),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_PRIVACY_FLAG, U32(1)}, {DOT11_OID_PRIVACY_INVOKED, U32(3)}, {DOT11_OID_EXCLUDE_UNENCRYPTED, U32(1)}},
       [](CardContext* k) {
         // Status 10 sends the same invoked value 3 as plain AES, status 6. The TKIP group cipher
         // shows in the privacy flag, which is 1 here and 0 there, and in GroupCipherMarker.
         EXPECT_EQ(k->AesOn, 1u);
         EXPECT_EQ(k->GroupCipherMarker, 1);
         EXPECT_EQ(k->RequestedEncryption, 10u);
       }},
      {"encryption status 7",
       nullptr,
       OID_802_11_ENCRYPTION_STATUS,
       U32(7),
       NDIS_STATUS_INVALID_DATA,
       {},
       [](CardContext* k) { EXPECT_EQ(k->RequestedEncryption, 1u); }},

      // ---- WPA and WPA2 keys
      {"ADD_KEY: a TKIP group key goes with its MIC keys exchanged",
       nullptr,
       OID_802_11_ADD_KEY,
       KeyRequest(1, kAp, kTkip),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_STA_KEY, StaKey(kBroadcast, 1, 1, micSwapped(kTkip))}},
       [](CardContext* k) {
         // The request names kAp, but without the pairwise bit the key is a group key, so both the
         // record and the stored key address use the broadcast address.
         EXPECT_EQ(Bytes(k->KeyAddress, k->KeyAddress + 6), kBroadcast);
         EXPECT_EQ(k->CipherCode, 1);
         EXPECT_EQ(k->Keys[1].Present, 1);
       },
       32 + 32},
      {"ADD_KEY: with bit 28 the MIC keys stay",
       nullptr,
       OID_802_11_ADD_KEY,
       KeyRequest(0x10000001, kAp, kTkip),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_STA_KEY, StaKey(kBroadcast, 1, 1, kTkip)}},
       nullptr},
      {"ADD_KEY: a key with its receive counter",
       nullptr,
       OID_802_11_ADD_KEY,
       KeyRequest(0xE0000000, kAp, kCcmp, rsc),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_STA_KEY_RSC, rscRecord(kAp, 0, 5, kCcmp, true, rsc)}},
       [](CardContext* k) { EXPECT_EQ(Bytes(k->KeyAddress, k->KeyAddress + 6), kAp); }},
      {"ADD_KEY: a pairwise CCMP key of an association that asks for the derived key",
       [](PrivacyTest&, CardContext* k) { k->Link.LinkFlags = LINK_FLAG_2; },
       OID_802_11_ADD_KEY,
       KeyRequest(0xC0000000, kAp, kCcmp),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_STA_KEY, StaKey(kAp, 0, 5, kCcmp)}, {DOT11_OID_STA_KEY, StaKey(kAp, 0, 0x25, ptkName(kCcmp))}},
       nullptr},
      {"ADD_KEY: a pairwise TKIP key with the derived key",
       [](PrivacyTest&, CardContext* k) {
         // This flag asks for the derived key just as LINK_FLAG_2 does in the case above.
         k->Link.LinkFlags = LINK_FLAG_CONNECT_HOLD;
         // On the 5 GHz band the records carry 1 in their band field, in the plain key and in the
         // derived one.
         k->Link.Band5Ghz = TRUE;
       },
       OID_802_11_ADD_KEY, KeyRequest(0xC0000002, kAp, kTkip), NDIS_STATUS_SUCCESS,
       [] {
         // The derived record keeps the full 32 bytes. Its first 16 are replaced by the derived
         // key, while the MIC keys behind them stay in their exchanged order.
         Bytes derived = micSwapped(kTkip);
         // The derivation runs over the key after the MIC exchange; hashing kTkip as it was
         // supplied would give other bytes.
         const Bytes d = ptkName(micSwapped(kTkip));
         std::copy(d.begin(), d.end(), derived.begin());
         // A transmit key in slot 2 announces the default key id before the key itself. The
         // pairwise requests for slot 0 expect no such record.
         return std::vector<Sent>{{DOT11_OID_DEFAULT_KEY_ID, U32(2)},
                                  {DOT11_OID_STA_KEY, StaKey(kAp, 2, 1, micSwapped(kTkip), 1)},
                                  {DOT11_OID_STA_KEY, StaKey(kAp, 2, 0x21, derived, 1)}};
       }(),
       nullptr},
      {"ADD_KEY: pairwise but not transmit",
       nullptr,
       OID_802_11_ADD_KEY,
       KeyRequest(0x40000000, kAp, kCcmp),
       NDIS_STATUS_INVALID_DATA,
       {},
       nullptr},
      {"ADD_KEY: a pairwise transmit key in slot 1",
       nullptr,
       OID_802_11_ADD_KEY,
       KeyRequest(0xC0000001, kAp, kCcmp),
       NDIS_STATUS_INVALID_DATA,
       {},
       nullptr},
      {"ADD_KEY: a pairwise key for a broadcast address",
       nullptr,
       OID_802_11_ADD_KEY,
       KeyRequest(0xC0000000, kBroadcast, kCcmp),
       NDIS_STATUS_INVALID_DATA,
       {},
       nullptr},
      {"ADD_KEY: a refused length keeps the key address",
       addPairwise,
       OID_802_11_ADD_KEY,
       KeyRequest(1, kOtherAp, seq(20, 1)),
       NDIS_STATUS_INVALID_DATA,
       {},
       [](CardContext* k) {
         // The refused request was for a group key in slot 1, which would have changed the address
         // to broadcast and the index word to 1. Both still describe the pairwise key, so the
         // length has to be checked before any of this state is written.
         EXPECT_EQ(Bytes(k->KeyAddress, k->KeyAddress + 6), kAp);
         EXPECT_EQ(k->KeyIndexWord, 0xC0000000u);
       }},
      {"ADD_KEY: key material beyond the buffer",
       nullptr,
       OID_802_11_ADD_KEY,
       [] {
         Bytes r = KeyRequest(0, kAp, kCcmp);
         // Cuts the 48-byte request after 8 of its 16 key bytes. The Length field is set to 40 to
         // agree with the buffer, so the key length, still 16, is what does not fit; BytesNeeded
         // becomes 32 + 16 = 48.
         r.resize(40);
         return withLength(r, 40);
       }(),
       NDIS_STATUS_INVALID_LENGTH,
       {},
       [](CardContext* k) { EXPECT_EQ(k->Keys[0].Count, 0u); },
       48},
      {"ADD_KEY: Length beyond the buffer",
       nullptr,
       OID_802_11_ADD_KEY,
       withLength(KeyRequest(0, kAp, kCcmp), 400),
       NDIS_STATUS_INVALID_LENGTH,
       {},
       nullptr,
       400},
      {"REMOVE_KEY: a pairwise key in slot 2",
       nullptr,
       OID_802_11_REMOVE_KEY,
       RemoveKeyRequest(0x40000002, kAp),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_STA_KEY, StaKey(kAp, 2, 1, {})}},
       nullptr},
      {"REMOVE_KEY: the transmit bit",
       nullptr,
       OID_802_11_REMOVE_KEY,
       RemoveKeyRequest(0x80000000, kAp),
       NDIS_STATUS_INVALID_DATA,
       {},
       nullptr},
      {"REMOVE_KEY: index 4",
       nullptr,
       OID_802_11_REMOVE_KEY,
       RemoveKeyRequest(4, kAp),
       NDIS_STATUS_INVALID_DATA,
       {},
       nullptr},

      // ---- PMKIDs
      {"PMKID: count 0 clears with one record",
       nullptr,
       OID_802_11_PMKID,
       [] {
         Bytes r = PmkidRequest(0, {});
         // An empty list takes 8 bytes, which is under the row's minimum, and set() would refuse
         // it before the handler ran. The Length field still says 8.
         r.resize(11);  // the row's size
         return r;
       }(),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_STA_KEY, StaKey(Bytes(6, 0), 0, 8, {})}},
       [](CardContext* k) { EXPECT_EQ(k->PmkidClear, 1); }},
      {"PMKID: three entries",
       nullptr,
       OID_802_11_PMKID,
       PmkidRequest(3, {{b1, pmkid1}, {b2, pmkid2}, {b3, pmkid3}}),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_STA_KEY, StaKey(b1, 0, 8, pmkid1)},
        {DOT11_OID_STA_KEY, StaKey(b2, 0, 8, pmkid2)},
        {DOT11_OID_STA_KEY, StaKey(b3, 0, 8, pmkid3)}},
       [](CardContext* k) { EXPECT_EQ(k->PmkidCount, 3u); },
       8 + 3 * 22},
      {"PMKID: one entry of a zero address clears the radio's, keeping the table",
       [](PrivacyTest& t, CardContext*) {
         // Puts b1 in the driver's table first. The request under test then names a zero address,
         // and the expected record clears b1, the address remembered from here. The address and
         // PMKID are spelled out because a lambda without captures cannot use the locals b1 and
         // pmkid1.
         ASSERT_EQ(t.set(OID_802_11_PMKID, PmkidRequest(1, {{Bytes{2, 0, 0, 0, 0, 1}, seq(16, 0x21)}})),
                   NDIS_STATUS_SUCCESS);
         t.sent();
       },
       OID_802_11_PMKID,
       PmkidRequest(1, {{Bytes(6, 0), pmkid2}}),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_STA_KEY, StaKey(b1, 0, 8, {})}},
       nullptr},
      {"PMKID: 17 entries",
       nullptr,
       OID_802_11_PMKID,
       PmkidRequest(17, std::vector<std::pair<Bytes, Bytes>>(17, {b1, pmkid1})),
       NDIS_STATUS_INVALID_DATA,
       {},
       nullptr},
      {"PMKID: a count beyond the entries",
       nullptr,
       OID_802_11_PMKID,
       PmkidRequest(3, {{b1, pmkid1}, {b2, pmkid2}}),
       NDIS_STATUS_INVALID_LENGTH,
       {},
       [](CardContext* k) { EXPECT_EQ(k->PmkidCount, 0u); },
       8 + 3 * 22},

      // ---- Removal of every key
      {"RELOAD_DEFAULTS removes the WEP keys and the keys at the key address",
       addPairwise,
       OID_802_11_RELOAD_DEFAULTS,
       U32(0),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_DEFAULT_KEY + 0, WepRecord({})},
        {DOT11_OID_DEFAULT_KEY + 1, WepRecord({})},
        {DOT11_OID_DEFAULT_KEY + 2, WepRecord({})},
        {DOT11_OID_DEFAULT_KEY + 3, WepRecord({})},
        {DOT11_OID_STA_KEY, StaKey(kAp, 0, 1, {})},
        {DOT11_OID_STA_KEY, StaKey(kAp, 1, 1, {})},
        {DOT11_OID_STA_KEY, StaKey(kAp, 2, 1, {})},
        {DOT11_OID_STA_KEY, StaKey(kAp, 3, 1, {})}},
       [](CardContext* k) {
         // Reload clears Present in the driver's slots as well as sending the removals. The
         // removals at the key address depend on addPairwise having set one; the next case has
         // none and expects the four WEP records alone.
         for (const auto& slot : k->Keys) EXPECT_EQ(slot.Present, 0);
       }},
      {"RELOAD_DEFAULTS without a key address",
       nullptr,
       0xFF03011C,
       U32(0),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_DEFAULT_KEY + 0, WepRecord({})},
        {DOT11_OID_DEFAULT_KEY + 1, WepRecord({})},
        {DOT11_OID_DEFAULT_KEY + 2, WepRecord({})},
        {DOT11_OID_DEFAULT_KEY + 3, WepRecord({})}},
       nullptr},

      // ---- The CCX key request key
      {"KRK add",
       [](PrivacyTest&, CardContext* k) { k->Link.Band5Ghz = TRUE; },
       OID_TALVEX_CCX_ADD_KRK,
       KeyRequest(0, kAp, kCcmp),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_STA_KEY, StaKey(kAp, 0, 7, kCcmp, 1)}},
       nullptr},
      {"KRK add: an index for the broadcast address",
       nullptr,
       OID_TALVEX_CCX_ADD_KRK,
       KeyRequest(1, kBroadcast, kCcmp),
       NDIS_STATUS_INVALID_DATA,
       {},
       nullptr},
      {"KRK add: 33 bytes",
       nullptr,
       OID_TALVEX_CCX_ADD_KRK,
       KeyRequest(0, kAp, seq(33, 1)),
       NDIS_STATUS_INVALID_DATA,
       {},
       nullptr},
      {"KRK add: key material beyond the buffer",
       nullptr,
       OID_TALVEX_CCX_ADD_KRK,
       [] {
         Bytes r = KeyRequest(0, kAp, kCcmp);
         // At 30 bytes the request ends before the key material would begin, but the key length at
         // byte 8 is still readable, so BytesNeeded can be worked out as 32 + 16 = 48.
         r.resize(30);
         return withLength(r, 30);
       }(),
       NDIS_STATUS_INVALID_LENGTH,
       {},
       nullptr,
       48},
      {"KRK remove",
       nullptr,
       OID_TALVEX_CCX_REMOVE_KRK,
       RemoveKeyRequest(0, kAp),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_STA_KEY, StaKey(kAp, 0, 7, {})}},
       nullptr},
      {"KRK remove: index 1",
       nullptr,
       OID_TALVEX_CCX_REMOVE_KRK,
       RemoveKeyRequest(1, kAp),
       NDIS_STATUS_INVALID_DATA,
       {},
       nullptr},
  };
}

class KeySetters : public PrivacyTest, public ::testing::WithParamInterface<SetCase> {};

// Runs one case on a fresh adapter: bring-up, preparation, the request, then its status, the sets
// received in order, and the driver state.
TEST_P(KeySetters, SendTheirRecordsOrRefuse) {
  const SetCase& c = GetParam();
  up();
  // A preparation that sends anything has to empty the log itself with sent(), or its records
  // would appear among those of the request.
  if (c.before) c.before(*this, card());
  ULONG needed = 0;
  EXPECT_EQ(set(c.oid, c.buffer, &needed), c.status);
  if (c.needed != ~0u) {
    EXPECT_EQ(needed, c.needed);
  }
  // Reading the log empties it, so the result is kept for both the comparison and the failure
  // text.
  const std::vector<Sent> got = sent();
  EXPECT_EQ(got, c.sets) << Describe(got);
  if (c.check) c.check(card());
}

INSTANTIATE_TEST_SUITE_P(Rows, KeySetters, ::testing::ValuesIn(setCases()),
                         [](const ::testing::TestParamInfo<SetCase>& info) {
                           // The index is used because the descriptions contain characters that
                           // test names do not allow.
                           return "case" + std::to_string(info.index);
                         });

using Keys = PrivacyTest;

// The restore after a reconfiguration sends each WEP key with its own length and leaves the
// session keys to the supplicant.
TEST_F(Keys, RestoreSendsTheWepKeysWithTheirOwnLengths) {
  up();
  CardContext* k = card();
  // This first restore consumes the keys of the registry, so the later one works from the keys
  // installed below.
  ASSERT_EQ(run([&](CardCompletion d, void* x) { return WepKeyRestore(k, d, x); }), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(set(OID_802_11_ADD_WEP, WepRequest(0, kWep5)), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(set(OID_802_11_ADD_WEP, WepRequest(1, kWep13)), NDIS_STATUS_SUCCESS);
  // Slot 2 now holds a 32-byte session key. It is marked present like a WEP key, yet the restore
  // must not send it, as a WEP record could not even hold it.
  ASSERT_EQ(set(OID_802_11_ADD_KEY, KeyRequest(2, kAp, kTkip)), NDIS_STATUS_SUCCESS);
  // Leaves slot 3 empty, so the restore has one slot of each kind: a 5-byte key, a 13-byte key, a
  // session key and no key.
  ASSERT_EQ(set(OID_802_11_REMOVE_WEP, U32(3)), NDIS_STATUS_SUCCESS);
  // Status 0 turns WEP on, which is why the expected sets end with invoked 1 and exclude 1.
  ASSERT_EQ(set(OID_802_11_ENCRYPTION_STATUS, U32(0)), NDIS_STATUS_SUCCESS);
  // Forgets the sets of the setup, which include key writes that look just like those of the
  // restore.
  sent();

  k->Configuring = 1;  // as during a reconfiguration: the key id is sent again
  ASSERT_EQ(run([&](CardCompletion d, void* x) { return WepKeyRestore(k, d, x); }), NDIS_STATUS_SUCCESS);
  k->Configuring = 0;
  const std::vector<Sent> expected = {
      {DOT11_OID_DEFAULT_KEY_ID, U32(0)},
      {DOT11_OID_DEFAULT_KEY + 0, WepRecord(kWep5)},
      {DOT11_OID_DEFAULT_KEY + 1, WepRecord(kWep13)},
      {DOT11_OID_PRIVACY_FLAG, U32(0)},
      {DOT11_OID_PRIVACY_INVOKED, U32(1)},
      {DOT11_OID_EXCLUDE_UNENCRYPTED, U32(1)},
  };
  const std::vector<Sent> got = sent();
  EXPECT_EQ(got, expected) << Describe(got);
}

// A failing request of the restore does not stop it; the privacy configuration's does.
TEST_F(Keys, RestoreGoesOnPastARefusedKey) {
  up();
  CardContext* k = card();
  ASSERT_EQ(run([&](CardCompletion d, void* x) { return WepKeyRestore(k, d, x); }), NDIS_STATUS_SUCCESS);
  sent();
  // The refused key is the second of four, so a restore that stopped there would leave out the
  // keys behind it and the privacy configuration.
  card_->RefuseValue(DOT11_OID_DEFAULT_KEY + 1, true);
  EXPECT_EQ(run([&](CardCompletion d, void* x) { return WepKeyRestore(k, d, x); }), NDIS_STATUS_SUCCESS);
  // Four sets come before the privacy configuration and three belong to it; the refusal cut
  // nothing short, and the restore above still reported success.
  EXPECT_EQ(sent().size(), 4u + 3u);
  // The last of the three privacy sets is refused here, and this time the failure becomes the
  // status of the restore.
  card_->RefuseValue(DOT11_OID_EXCLUDE_UNENCRYPTED, true);
  EXPECT_EQ(run([&](CardCompletion d, void* x) { return WepKeyRestore(k, d, x); }), NDIS_STATUS_FAILURE);
}

// Keys installed through the set rows reach the radio's key cache, the store the air's key
// gate judges data by: pairwise and group keys with their peers, the TKIP key in the order the
// radio uses (the station's transmit MIC key first), WEP default keys and their index.
TEST_F(Keys, InstalledKeysAreInTheCardsKeyStore) {
  up();
  // The three requests use different slots, pairwise 0, group 2 and WEP 3, so none of them
  // overwrites the key of another.
  ASSERT_EQ(set(OID_802_11_ADD_KEY, KeyRequest(0xC0000000, kAp, kCcmp)), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(set(OID_802_11_ADD_KEY, KeyRequest(2, kAp, kTkip)), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(set(OID_802_11_ADD_WEP, WepRequest(0x80000003, kWep13)), NDIS_STATUS_SUCCESS);
  plat::card::StationKeys keys = card_->stationKeys();
  // An assertion that ends the test, because the lines below look inside the optional.
  ASSERT_TRUE(keys.pairwise.has_value());
  EXPECT_EQ(keys.pairwise->type, 5);
  EXPECT_EQ(Bytes(keys.pairwise->peer, keys.pairwise->peer + 6), kAp);
  EXPECT_EQ(keys.pairwise->material, kCcmp);
  ASSERT_TRUE(keys.group[2].has_value());
  EXPECT_EQ(keys.group[2]->type, 1);
  EXPECT_EQ(keys.group[2]->material, micSwapped(kTkip));
  EXPECT_EQ(keys.wep[3], kWep13);
  // The WEP request carried the transmit bit, so slot 3 is also the radio's default index.
  EXPECT_EQ(keys.wepIndex, 3u);

  // Removal and reload take them out of the radio again.
  ASSERT_EQ(set(OID_802_11_REMOVE_KEY, RemoveKeyRequest(2, kBroadcast)), NDIS_STATUS_SUCCESS);
  EXPECT_FALSE(card_->stationKeys().group[2].has_value());
  ASSERT_EQ(set(OID_802_11_RELOAD_DEFAULTS, U32(0)), NDIS_STATUS_SUCCESS);
  // The earlier result describes the store before the removals, so it is read again.
  keys = card_->stationKeys();
  EXPECT_FALSE(keys.pairwise.has_value());
  EXPECT_TRUE(keys.wep[3].empty());
}

// A key the radio refuses ends the request with the radio's answer and is not marked present.
TEST_F(Keys, ARefusedKeyIsNotPresent) {
  up();
  // The refusal is set after up(), so it affects the request below and not the bring-up.
  card_->RefuseValue(DOT11_OID_STA_KEY, true);
  EXPECT_EQ(set(OID_802_11_ADD_KEY, KeyRequest(1, kAp, kCcmp)), NDIS_STATUS_FAILURE);
  EXPECT_EQ(card()->Keys[1].Present, 0);
  // The attempt is counted although the radio refused the key, so Count says nothing about whether
  // the slot is usable; Present does.
  EXPECT_EQ(card()->Keys[1].Count, 1u);
}

// Writes the state fields directly and asks the query rows, which makes it possible to test
// combinations without finding a sequence of setters for them. With TKIP or AES on, a requested
// status of 1 answers disabled; otherwise the presence of the default key decides between the
// enabled and the key-absent answer. With privacy off and neither cipher on, a present key gives
// disabled and a missing one key-absent.
TEST_F(Keys, PrivacyQueriesFollowTheState) {
  up();
  CardContext* k = card();
  struct Case {
    const char* what;
    ULONG tkip, aes, requested;
    UCHAR privacy, present, keyLength;
    ULONG status;
    ULONG privacyMode;
  } cases[] = {
      {"TKIP, off requested", 1, 0, 1, 2, 1, 5, Ndis802_11WEPDisabled, 2},
      {"TKIP with the default key", 1, 0, 4, 2, 1, 5, Ndis802_11Encryption2Enabled, 2},
      {"TKIP without it", 1, 0, 4, 2, 0, 5, Ndis802_11Encryption2KeyAbsent, 2},
      {"AES with the default key", 0, 1, 6, 6, 1, 13, Ndis802_11Encryption3Enabled, 6},
      {"AES without it", 0, 1, 6, 6, 0, 13, Ndis802_11Encryption3KeyAbsent, 6},
      {"AES, off requested", 0, 1, 1, 6, 0, 16, Ndis802_11WEPDisabled, 2},
      {"WEP on", 0, 0, 0, 2, 0, 5, Ndis802_11WEPEnabled, 2},
      {"privacy off with a key", 0, 0, 1, 0, 1, 5, Ndis802_11WEPDisabled, 0},
      {"privacy off without one", 0, 0, 1, 0, 0, 5, Ndis802_11WEPKeyAbsent, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    k->TkipOn = c.tkip;
    k->AesOn = c.aes;
    k->RequestedEncryption = c.requested;
    k->PrivacyMode = c.privacy;
    // The answer depends on the slot that DefaultKeyIndex selects, so the flag is written there
    // and not in a fixed slot.
    k->Keys[k->DefaultKeyIndex].Present = c.present;
    k->KeyLength = c.keyLength;
    // Starts from a value that no case expects, so an answer that was not written is noticed.
    ULONG value = ~0u;
    EXPECT_EQ(query(OID_802_11_ENCRYPTION_STATUS, &value), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(value, c.status);
    EXPECT_EQ(query(OID_TALVEX_PRIVACY_MODE, &value), NDIS_STATUS_SUCCESS);
    // While privacy is on, the mode follows the key length and not the stored mode: 13 bytes give
    // 6, other lengths 2. The case "AES, off requested" has PrivacyMode 6 with a 16-byte key and
    // answers 2.
    EXPECT_EQ(value, c.privacy ? (c.keyLength == 13 ? 6u : 2u) : 0u);
  }
  // Auto-switch is answered as open unless one of the two flags is set. Other modes, such as
  // WPA2PSK, pass through unchanged.
  EXPECT_EQ(AuthenticationModeAnswer(Ndis802_11AuthModeAutoSwitch, FALSE, FALSE), ULONG(Ndis802_11AuthModeOpen));
  EXPECT_EQ(AuthenticationModeAnswer(Ndis802_11AuthModeAutoSwitch, TRUE, FALSE), ULONG(Ndis802_11AuthModeAutoSwitch));
  EXPECT_EQ(AuthenticationModeAnswer(Ndis802_11AuthModeAutoSwitch, FALSE, TRUE), ULONG(Ndis802_11AuthModeAutoSwitch));
  EXPECT_EQ(AuthenticationModeAnswer(Ndis802_11AuthModeWPA2PSK, FALSE, FALSE), ULONG(Ndis802_11AuthModeWPA2PSK));
  ULONG value = ~0u;
  k->Derived.AuthenticationMode = Ndis802_11AuthModeAutoSwitch;
  k->AcceptedValuesSet = 0;
  EXPECT_EQ(query(OID_802_11_AUTHENTICATION_MODE, &value), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(value, ULONG(Ndis802_11AuthModeOpen));
  // Setting this field alone changes the answer from open to auto-switch, with the stored mode
  // left as it was.
  k->MixedCell = 1;
  EXPECT_EQ(query(OID_802_11_AUTHENTICATION_MODE, &value), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(value, ULONG(Ndis802_11AuthModeAutoSwitch));
}

TEST_F(Keys, DecryptStatusComesFromTheRadiosCountersWhileWepIsOn) {
  up();
  CardContext* k = card();
  ULONG value = ~0u;
  // With privacy off the query answers 1.
  k->PrivacyMode = 0;
  EXPECT_EQ(query(OID_TALVEX_WEP_DECRYPT_STATUS, &value), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(value, 1u);

  // While WEP is on the three counters are read; the simulated radio counts no errors and no
  // frames arrived, so the indicator keeps its value.
  k->PrivacyMode = 2;
  k->DecryptIndicator = 1;
  EXPECT_EQ(query(OID_TALVEX_WEP_DECRYPT_STATUS, &value), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(value, 1u);
  // A failed get answers its status and changes nothing.
  k->DecryptErrorsSeen = 7;
  // Spoils the reply for one of the counters. The query must then fail as a whole, without storing
  // the part that was read.
  card_->FaultNextReply(plat::card::ReplyFault::Corrupt, DOT11_OID_RADIO_COUNTER_3);
  EXPECT_EQ(query(OID_TALVEX_WEP_DECRYPT_STATUS, &value), NDIS_STATUS_FAILURE);
  EXPECT_EQ(k->DecryptErrorsSeen, 7u);

  // The indicator: new errors give 0, new frames without errors 1, nothing new keeps it.
  struct Step {
    // Errors and frames are running totals, compared with the totals seen in the step before. From
    // 0 and 0, (3, 10) has new errors and gives 0, and its repetition keeps 0. Then (3, 12) brings
    // two frames without errors and gives 1, which its repetition keeps. In (5, 20) both totals
    // grow, and the errors win with 0.
    ULONG errors, frames, indicator;
  } steps[] = {{3, 10, 0}, {3, 10, 0}, {3, 12, 1}, {3, 12, 1}, {5, 20, 0}};
  // The totals go back to zero because the 7 left from above would not match the steps, which
  // count from nothing seen.
  k->DecryptErrorsSeen = 0;
  k->DecryptFramesSeen = 0;
  // The steps depend on their order, since the update stores the totals and the indicator for the
  // next one.
  for (const Step& s : steps) EXPECT_EQ(DecryptStatusUpdate(k, s.errors, s.frames), s.indicator);
}

}  // namespace
}  // namespace privacytest
