// The fast-roaming keys against vectors computed apart from this code (cckm_vectors.py, with
// Python's hashlib and hmac and its own RC4): the base key, the first PTK, the KRK record the
// radio gets, and the reassociation check with the keys it installs.
#include <gtest/gtest.h>

#include "cckm_vectors.h"
#include "fake_kit.h"
#include "wys/cckm_keys.h"
#include "wys/ccx.h"

namespace {

using namespace ccxtest;
using plat::kit::KeyAssociation;

const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

Bytes Nonce(uint8_t from) {
  Bytes n(32);
  for (int i = 0; i < 32; ++i) n[i] = uint8_t(from + i);
  return n;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kSsid = Hex("0004434f5250");  // "CORP"
const Bytes kRates = Hex("010482848b96");

struct Roam {
  const char* name;
  uint32_t keyManagement;  // 3 WPA, 6 802.11i
  uint32_t cipher;         // suite: 2 TKIP, 4 CCMP
  const char *sta, *ap, *req, *rsp, *ptk, *gtk;
  uint8_t keyId;
};

const Roam kRoams[] = {
    {"WPA/TKIP", 3, 2, WPA_STA, WPA_AP, WPA_TKIP_REQ, WPA_TKIP_RSP, WPA_TKIP_PTK, WPA_TKIP_GTK, 1},
    {"802.11i/CCMP", 6, 4, RSN_STA, RSN_AP, RSN_CCMP_REQ, RSN_CCMP_RSP, RSN_CCMP_PTK, RSN_CCMP_GTK, 2},
    {"WPA, MIC_AP over the request's element", 3, 2, WPA_STA, WPA_AP, WPA_WORKAROUND_REQ, WPA_WORKAROUND_RSP,
     WPA_WORKAROUND_PTK, WPA_WORKAROUND_GTK, 1},
};

class Cckm : public CcxFixture {
 protected:
  // The first association with AP 1: keys derived and set (the KRK goes to the radio).
  KeyAssociation first(uint32_t keyManagement, uint32_t cipher, size_t ptkLength, Bytes* ptk = nullptr) {
    KeyAssociation a;
    a.port = kPort;
    std::memcpy(a.aa, AA1, 6);
    std::memcpy(a.spa, SPA, 6);
    a.keyManagement = keyManagement;
    a.pairwiseCipher = a.groupCipher = cipher;
    a.rsn = keyManagement == 6;
    Bytes pmk = Hex(PMK), anonce = Nonce(0x20), snonce = Nonce(0x80), out;
    EXPECT_EQ(wys::ccx::cckmStaDerivateKeys(a, pmk.data(), pmk.size(), a.aa, a.spa, 6, anonce.data(), snonce.data(), 32,
                                            &out, ptkLength),
              AC_OK);
    if (ptk) *ptk = out;
    EXPECT_EQ(wys::ccx::cckmSetKeys(a), AC_OK);
    return a;
  }
  // The reassociation to AP 2 with the case's elements.
  KeyAssociation reassociation(const Roam& r) {
    KeyAssociation a = first(r.keyManagement, r.cipher, r.keyManagement == 6 ? 48 : 64);
    std::memcpy(a.aa, AA2, 6);
    a.requestIes = Cat({kSsid, kRates, Hex(r.sta), Hex(r.req)});
    a.responseIes = Cat({kRates, Hex(r.rsp)});
    a.stationElement = Hex(r.sta);
    a.apElement = Hex(r.ap);
    kit_.forget();
    return a;
  }
};

// The base key and the first PTK for both cipher lengths; the temporary KRK is the MIC key
// until the keys are set; then the KRK reaches the radio in its record.
TEST_F(Cckm, FirstAssociationKeysAndTheKrkRecord) {
  for (auto [length, expected] : {std::pair<size_t, const char*>{64, PTK1_TKIP}, {48, PTK1_CCMP}}) {
    SCOPED_TRACE(length);
    KeyAssociation a;
    a.port = kPort;
    Bytes pmk = Hex(PMK), anonce = Nonce(0x20), snonce = Nonce(0x80), ptk;
    ASSERT_EQ(wys::ccx::cckmStaDerivateKeys(a, pmk.data(), pmk.size(), AA1, SPA, 6, anonce.data(), snonce.data(), 32,
                                            &ptk, length),
              AC_OK);
    EXPECT_EQ(ptk, Hex(expected));
    uint8_t mic[16];
    ASSERT_TRUE(wys::ccx::cckmGetTempMicKey(a, mic));
    EXPECT_EQ(Bytes(mic, mic + 16), Hex(KRK));
    kit_.forget();
    ASSERT_EQ(wys::ccx::cckmSetKeys(a), AC_OK);
    EXPECT_FALSE(wys::ccx::cckmGetTempMicKey(a, mic)) << "the temporary key is gone once the keys are set";
    EXPECT_EQ(wys::ccx::StoredBaseKey(kPort), Cat({Hex(KRK), Hex(BTK)}));
    Bytes record = Cat({U32(56), U32(0), U32(16), Bytes(6, 0xFF), Bytes(14, 0), Hex(KRK), Bytes(8, 0)});
    ASSERT_EQ(kit_.oids.size(), 1u);
    EXPECT_EQ(kit_.oids[0], (SentOid{OID_TALVEX_CCX_ADD_KRK, record}));
    EXPECT_TRUE(kit_.logged("Add KRK: len=16 "));
  }
}

// A reassociation response that proves the KCK: the new PTK and group key are installed
// and the KCK and KEK become the association's.
TEST_F(Cckm, ReassociationAccepted) {
  for (const Roam& r : kRoams) {
    SCOPED_TRACE(r.name);
    KeyAssociation a = reassociation(r);
    ASSERT_EQ(wys::ccx::cckmProcessReassoc(a), AC_OK) << ::testing::PrintToString(kit_.trace);
    Bytes ptk = Hex(r.ptk);
    ASSERT_EQ(kit_.keys.size(), 2u);
    // Keys go to the adapter as the key hierarchy holds them; the radio driver orders
    // TKIP's MIC keys.
    EXPECT_TRUE(kit_.keys[0].pairwise);
    EXPECT_EQ(kit_.keys[0].aa, Bytes(AA2, AA2 + 6));
    EXPECT_EQ(kit_.keys[0].key, Bytes(ptk.begin() + 32, ptk.end()));
    EXPECT_FALSE(kit_.keys[1].pairwise);
    EXPECT_EQ(kit_.keys[1].index, r.keyId);
    EXPECT_EQ(kit_.keys[1].aa, Bytes(kBroadcast, kBroadcast + 6));
    EXPECT_EQ(kit_.keys[1].key, Hex(r.gtk));
    EXPECT_EQ(kit_.keys[1].rsc, Hex(RSC));
    EXPECT_EQ(a.kck, Bytes(ptk.begin(), ptk.begin() + 16));
    EXPECT_EQ(a.kek, Bytes(ptk.begin() + 16, ptk.begin() + 32));
    EXPECT_TRUE(kit_.traced("CCKM: successfully roamed"));
    EXPECT_EQ(kit_.traced("CCKM: invalid CCKM IE in response, trying Cisco workaround"), r.req == WPA_WORKAROUND_REQ);
    EXPECT_TRUE(kit_.oids.empty()) << "a roam sends the radio nothing else";
  }
}

struct Refusal {
  const char* name;
  const Roam& roam;
  std::function<void(KeyAssociation&)> change;
  const char* trace;
  bool beforeMic;  // refused before any key is derived
};

// Every refusal ends with -1, its trace line and no key installed; the element checks come
// before any key is derived (no MIC pass ran).
TEST_F(Cckm, ReassociationRefused) {
  const Roam& wpa = kRoams[0];
  const Roam& rsn = kRoams[1];
  auto rsp = [](KeyAssociation& a) -> uint8_t* { return a.responseIes.data() + kRates.size(); };
  const Refusal cases[] = {
      {"one MIC byte flipped, WPA", wpa, [&](KeyAssociation& a) { rsp(a)[25] ^= 0x01; },
       "CCKM: invalid CCKM IE in wpa assoc response", false},
      {"one MIC byte flipped, 802.11i", rsn, [&](KeyAssociation& a) { rsp(a)[22] ^= 0x80; },
       "CCKM: invalid CCKM IE in dot11i assoc response", false},
      {"one group key byte flipped", rsn, [&](KeyAssociation& a) { rsp(a)[31] ^= 0x01; },
       "CCKM: invalid CCKM IE in dot11i assoc response", false},
      {"802.11i gets no second try", rsn,
       [&](KeyAssociation& a) { a.apElement = Hex(RSN_STA); },  // MIC_AP over the access point's element only
       "CCKM: invalid CCKM IE in dot11i assoc response", false},
      {"response of length 27", wpa,
       [&](KeyAssociation& a) {
         a.responseIes.resize(kRates.size() + 29);
         rsp(a)[1] = 27;
       },
       "CCKM: invalid CCKM request or response", true},
      {"group key length beyond the element", wpa, [&](KeyAssociation& a) { rsp(a)[20] = 0x21; },
       "CCKM: invalid CCKM request or response", true},
      {"group key length short of the element", rsn, [&](KeyAssociation& a) { rsp(a)[20] = 0x08; },
       "CCKM: invalid CCKM request or response", true},
      {"group key above 32 bytes", wpa,
       [&](KeyAssociation& a) {
         a.responseIes.push_back(0xAB);
         rsp(a)[1] = 28 + 33;
         rsp(a)[20] = 33;
       },
       "CCKM: invalid CCKM request or response", true},
      {"request of length 25", wpa,
       [&](KeyAssociation& a) {
         a.requestIes.push_back(0);
         a.requestIes[a.requestIes.size() - 26] = 25;  // the element's length byte
       },
       "CCKM: invalid CCKM request or response", true},
      {"request's WPA element under 24 bytes", wpa,
       [&](KeyAssociation& a) {
         Bytes shortWpa = Hex(WPA_STA);
         shortWpa.resize(22);
         shortWpa[1] = 20;
         a.requestIes = Cat({kSsid, kRates, shortWpa, Hex(WPA_TKIP_REQ)});
       },
       "CCKM: invalid CCKM request or response", true},
      {"response element running past the list", wpa, [&](KeyAssociation& a) { a.responseIes.pop_back(); },
       "CCKM: no CCKM IE in assoc rsp", true},
      {"no CCKM element in the request", wpa,
       [&](KeyAssociation& a) {
         a.requestIes = Cat({kSsid, kRates, Hex(WPA_STA)});
       },
       "CCKM: no CCKM IE in assoc req", true},
      {"wrong OUI in the response", rsn, [&](KeyAssociation& a) { rsp(a)[4] = 0x97; }, "CCKM: no CCKM IE in assoc rsp",
       true},
      {"no security element in the request", rsn,
       [&](KeyAssociation& a) {
         a.requestIes = Cat({kSsid, kRates, Hex(RSN_CCMP_REQ)});
       },
       "CCKM: no WPA/Dot11i IE in assoc req", true},
      {"no element of the access point", rsn, [&](KeyAssociation& a) { a.apElement.clear(); },
       "CCKM: no WPA/dot11i IE in probe rsp", true},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    KeyAssociation a = reassociation(c.roam);
    c.change(a);
    EXPECT_EQ(wys::ccx::cckmProcessReassoc(a), AC_ERR_FAILURE);
    EXPECT_TRUE(kit_.traced(c.trace)) << ::testing::PrintToString(kit_.trace);
    EXPECT_TRUE(kit_.keys.empty());
    EXPECT_TRUE(a.kck.empty() && a.kek.empty()) << "the association keeps no key of a refused roam";
    if (c.beforeMic) {
      EXPECT_EQ(kit_.trace.size(), 1u) << "refused before any key was derived";
    }
  }
}

// Installation failures and an unknown group cipher.
TEST_F(Cckm, InstallationFailures) {
  {
    SCOPED_TRACE("pairwise key refused");
    KeyAssociation a = reassociation(kRoams[1]);
    kit_.keyResult = AC_ERR_FAILURE;
    EXPECT_EQ(wys::ccx::cckmProcessReassoc(a), AC_ERR_FAILURE);
    EXPECT_TRUE(kit_.traced("CCKM: error setting PTK"));
    EXPECT_EQ(kit_.keys.size(), 1u);
  }
  {
    SCOPED_TRACE("unknown group cipher");
    kit_.keyResult = AC_OK;
    KeyAssociation a = reassociation(kRoams[1]);
    a.groupCipher = 7;
    EXPECT_EQ(wys::ccx::cckmProcessReassoc(a), AC_ERR_BAD_ARGUMENT);
    EXPECT_TRUE(kit_.traced("CCKM: error setting GTK, rsnCipher 7"));
    ASSERT_EQ(kit_.keys.size(), 1u);
    EXPECT_TRUE(kit_.keys[0].pairwise);
  }
}

// Without a derivation nothing reaches the radio; a reset takes the KRK back and zeroes the
// stored base key.
TEST_F(Cckm, SetWithoutDerivationAndReset) {
  KeyAssociation a;
  a.port = kPort;
  EXPECT_EQ(wys::ccx::cckmSetKeys(a), AC_ERR_FAILURE);
  EXPECT_TRUE(kit_.oids.empty());
  a = first(6, 4, 48);
  ASSERT_NE(wys::ccx::StoredBaseKey(kPort), Bytes(48, 0));
  kit_.forget();
  wys::ccx::cckmResetKeys(a);
  EXPECT_EQ(wys::ccx::StoredBaseKey(kPort), Bytes(48, 0));
  ASSERT_EQ(kit_.oids.size(), 1u);
  EXPECT_EQ(kit_.oids[0], (SentOid{OID_TALVEX_CCX_REMOVE_KRK, Cat({U32(16), U32(0), Bytes(6, 0xFF), Bytes(2, 0)})}));
  EXPECT_TRUE(kit_.logged("Remove KRK: "));
  EXPECT_EQ(wys::ccx::cckmSetKeys(a), AC_ERR_FAILURE) << "the reset dropped the temporary key too";
}

// The KRK port control: sizes checked first, the key capped at what the radio's key field
// holds, the fast-roaming controls only from CCX version 2.
TEST_F(Cckm, KrkLengthsAndVersions) {
  const struct {
    uint32_t size, version;
    int result;
    bool sent;
  } cases[] = {
      {12, 0, AC_ERR_BAD_ARGUMENT, false},
      {12, 1, AC_ERR_BAD_ARGUMENT, false},
      {12, 2, AC_ERR_BAD_ARGUMENT, false},
      {16, 2, AC_OK, true},
      {32, 2, AC_OK, true},
      {33, 2, AC_ERR_FAILURE, false},
      {64, 3, AC_ERR_FAILURE, false},
      {65, 2, AC_ERR_FAILURE, false},
      {65, 1, AC_ERR_NOT_SUPPORTED, false},
      {65, 0, AC_ERR_NOT_SUPPORTED, false},
      {16, 1, AC_ERR_NOT_SUPPORTED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes, version " << c.version);
    kit_.forget();
    kit_.version = c.version;
    Bytes key(c.size, 0x5A);
    EXPECT_EQ(wys::ccx::PortControl(kPort, plat::kit::kCcxAddKrk, key.data(), c.size), c.result);
    ASSERT_EQ(kit_.oids.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(kit_.oids[0].data.size(), c.size + 40);
      EXPECT_EQ(Bytes(kit_.oids[0].data.begin() + 32, kit_.oids[0].data.begin() + 32 + c.size), key);
    }
    if (c.result == AC_ERR_FAILURE) {
      EXPECT_TRUE(kit_.logged("Add KRK: len=" + std::to_string(c.size) + " FAILED"));
    }
  }
}

// The derivation helpers on the tables of cipher codes.
TEST(CckmTables, CipherCodes) {
  const struct {
    uint32_t suite, code;
    size_t ptk;
    int groupType;
  } rows[] = {{1, 0, 37, 2}, {2, 1, 64, 4}, {4, 2, 48, 8}, {5, 3, 45, 2}, {9, 0xFFFFFFFFu, 64, -1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.suite);
    EXPECT_EQ(wys::ccx::CipherCode(r.suite), r.code);
    EXPECT_EQ(wys::ccx::PtkLength(r.code), r.ptk);
    EXPECT_EQ(wys::ccx::GroupKeyType(r.code), r.groupType);
  }
  EXPECT_EQ(wys::ccx::GroupKeyType(4), 32);
  EXPECT_EQ(wys::ccx::GroupKeyType(5), 48);
  EXPECT_EQ(wys::ccx::GroupKeyType(6), 18);
  EXPECT_EQ(wys::ccx::PtkLength(6), 45u);
}

}  // namespace
