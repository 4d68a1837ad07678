// CCKM fast roaming: the access points' side against the station's side computed here on
// its own (HMAC from OpenSSL, the PRFs and RC4 written out), after a real 802.1X exchange.
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <cstring>

#include "airauth_fixture.h"
#include "plat/air_cckm.h"

namespace {

using namespace plat::airauth;

// --- The station, computed independently ---------------------------------------------------

Bytes Hmac(const EVP_MD* md, const Bytes& key, const Bytes& data) {
  // Room for the longest digest OpenSSL has. HMAC sets n to the real length, 20 bytes for SHA-1
  // and 16 for MD5, and only that much is returned.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(md, key.data(), int(key.size()), data.data(), data.size(), out, &n);
  return Bytes(out, out + n);
}

// Joins HMAC-SHA1 blocks until there is enough and cuts the rest. Each block covers the label, a
// zero byte, the data and a counter starting at 0; with prf0 the label and the zero byte are left
// out. For 48 bytes it makes three blocks of 20 and drops the last 12.
Bytes StationPrf(const Bytes& key, const std::string& label, const Bytes& data, size_t length, bool prf0) {
  Bytes out;
  for (uint8_t i = 0; out.size() < length; ++i) {
    Bytes in;
    if (!prf0) {
      in.assign(label.begin(), label.end());
      in.push_back(0);
    }
    in.insert(in.end(), data.begin(), data.end());
    in.push_back(i);
    Bytes block = Hmac(EVP_sha1(), key, in);
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(length);
  return out;
}

// Plain RC4 that throws away the first drop bytes of the key stream. Encrypting and decrypting are
// the same operation. The key must not be empty, since its length is used as a divisor.
Bytes StationRc4(const Bytes& key, const Bytes& data, size_t drop) {
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[size_t(i) % key.size()]) & 255;
    std::swap(s[i], s[j]);
  }
  Bytes out;
  int i = 0, j = 0;
  for (size_t n = 0; n < drop + data.size(); ++n) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    uint8_t k = s[(s[i] + s[j]) & 255];
    // The key stream runs on while bytes are dropped, so the data index is n less drop.
    if (n >= drop) out.push_back(data[n - drop] ^ k);
  }
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Low byte first: 1 becomes 1, 0, 0, 0.
Bytes Le32Bytes(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The parameters of one run of the CckmRoaming tests. ptkLength has to match what CckmPtkLength
// gives for the pairwise code: 64 for code 1 and 48 for code 2.
struct Association {
  uint8_t keyManagement;
  uint32_t pairwise;
  size_t ptkLength;
  Bytes ie;  // the WPA or RSN element of the station's request and of the access points
};

// The second byte counts the bytes after it, 20 here and 22 in WpaIe, and has to follow any change
// to the contents.
Bytes RsnIe() { return {48, 20, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x40, 0x96, 0, 0, 0}; }
Bytes WpaIe() {
  return {221, 22, 0, 0x50, 0xF2, 1, 1, 0, 0, 0x50, 0xF2, 2, 1, 0, 0, 0x50, 0xF2, 2, 1, 0, 0, 0x40, 0x96, 0};
}

class CckmRoaming : public ::testing::TestWithParam<Association> {
 protected:
  void SetUp() override {
    // A PEAP/MS-CHAPv2 exchange gives the PMK both sides hold.
    AuthServer server(airtest::ServerConfig());
    auto session = server.Open();
    EapPeer peer(airtest::PeerFor(EAP_TYPE_PEAP));
    auto r = airtest::Relay(*session, peer);
    ASSERT_EQ(r.last.outcome, AuthOutcome::Success);
    // Each side keeps the PMK from its own end of the exchange. The network is fed from apPmk_ and
    // the station's keys come from pmk_, so the two computations share no derived key.
    pmk_ = peer.pmk();
    apPmk_ = r.last.pmk;
    anonce_.assign(32, 0xA1);
    snonce_.assign(32, 0x5B);
    ap1_.aa = {0x02, 0x4B, 0x56, 0, 0, 1};
    ap2_.aa = {0x02, 0x4B, 0x56, 0, 0, 2};
    for (CckmAccessPoint* ap : {&ap1_, &ap2_}) {
      ap->keyManagement = GetParam().keyManagement;
      ap->pairwiseCipher = GetParam().pairwise;
      ap->securityElement = GetParam().ie;
      ap->groupKey =
          Bytes{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
      ap->groupKeyId = 2;
      ap->groupRsc = {5, 0, 0, 0, 0, 0, 0, 0};
    }
    // The first association at AP 1: the network keeps the base key.
    network_.Store(spa_, CckmDeriveBaseKey(apPmk_, ap1_.aa, spa_, snonce_, anonce_));
    Bytes aa1(ap1_.aa.begin(), ap1_.aa.end());
    // The order of the two addresses and the two nonces is part of the derivation, and swapping
    // any of them gives other keys.
    base_ = StationPrf(pmk_, "Fast-Roam Generate Base Key",
                       Cat({aa1, Bytes(spa_.begin(), spa_.end()), snonce_, anonce_}), 48, false);
    // The 48 bytes split into a KRK of 16, which signs the reassociation requests, and a BTK of
    // 32, from which each PTK is derived.
    krk_.assign(base_.begin(), base_.begin() + 16);
    btk_.assign(base_.begin() + 16, base_.end());
  }

  // The hash for the MICs in both directions. Whichever is used, the callers cut the result to 8
  // bytes.
  const EVP_MD* Md() const { return GetParam().keyManagement == CCKM_KM_RSN ? EVP_sha1() : EVP_md5(); }

  // The station radio's reassociation request element, from the KRK.
  Bytes Request(const CckmAccessPoint& ap, uint32_t rn, const Bytes& krk) {
    Bytes ts{1, 2, 3, 4, 5, 6, 7, 8};
    // The MIC covers both addresses, the security element, the timestamp and the RN. A request
    // made for one access point therefore does not fit another, and the RN cannot be raised
    // without the KRK.
    Bytes mic = Hmac(
        Md(), krk,
        Cat({Bytes(spa_.begin(), spa_.end()), Bytes(ap.aa.begin(), ap.aa.end()), GetParam().ie, ts, Le32Bytes(rn)}));
    mic.resize(8);
    // The length of 24 is made up of 4 bytes of identification, 8 of timestamp, 4 of RN and 8 of
    // MIC, so the whole element takes 26.
    return Cat({{0x9C, 24, 0x00, 0x40, 0x96, 0}, ts, Le32Bytes(rn), mic});
  }

  // The CCKM element stays last, because the refusal test below finds its length byte by counting
  // from the end of the list.
  Bytes RequestIes(const CckmAccessPoint& ap, uint32_t rn, const Bytes& krk) {
    return Cat({{0, 4, 'K', 'V', 'A', 'N'}, GetParam().ie, Request(ap, rn, krk)});
  }

  MacAddress spa_{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  Bytes pmk_, apPmk_, anonce_, snonce_, base_, krk_, btk_;
  CckmAccessPoint ap1_, ap2_;
  CckmNetwork network_;
};

TEST_P(CckmRoaming, RoamToAnotherAccessPointWithoutANewExchange) {
  ASSERT_EQ(pmk_, apPmk_);
  // The first PTK (RN 1) of the association at AP 1, as both sides derive it.
  Bytes aa1(ap1_.aa.begin(), ap1_.aa.end());
  auto apBase = CckmDeriveBaseKey(apPmk_, ap1_.aa, spa_, snonce_, anonce_);
  EXPECT_EQ(CckmPtk(apBase.btk, 1, ap1_.aa, GetParam().ptkLength),
            StationPrf(btk_, "", Cat({Le32Bytes(1), aa1}), GetParam().ptkLength, true));

  // RN 1 belongs to the first association, so the roams go on with 2 and 3. The number has to rise
  // across access points, even on the way back to AP 1.
  for (uint32_t rn : {2u, 3u}) {
    SCOPED_TRACE(rn);
    const CckmAccessPoint& ap = rn == 2 ? ap2_ : ap1_;  // to AP 2 and back
    CckmRefusal why{};
    auto roam = network_.Reassociate(ap, spa_, RequestIes(ap, rn, krk_), &why);
    ASSERT_TRUE(roam) << int(why);
    EXPECT_EQ(roam->rn, rn);

    // The station: the PTK from the BTK and its RN, then the checks of the response element.
    Bytes aa(ap.aa.begin(), ap.aa.end());
    Bytes ptk = StationPrf(btk_, "", Cat({Le32Bytes(rn), aa}), GetParam().ptkLength, true);
    EXPECT_EQ(roam->ptk, ptk);
    EXPECT_EQ(ptk.size(), GetParam().ptkLength);
    // The first 16 bytes of the PTK check the MIC, and the next 16 help to decrypt the group key.
    const Bytes kck(ptk.begin(), ptk.begin() + 16), kek(ptk.begin() + 16, ptk.begin() + 32);
    const Bytes& e = roam->responseElement;
    // The fixed part takes 30 bytes and the encrypted key follows it. ASSERT stops here, before
    // the offsets below could run past the end.
    ASSERT_GE(e.size(), 30u);
    // With a 16-byte group key the length byte is 44, which makes 46 bytes in all: the 30 fixed
    // ones and the key.
    ASSERT_EQ(e[1], 28 + ap.groupKey.size());
    EXPECT_EQ(Bytes(e.begin() + 2, e.begin() + 6), (Bytes{0x00, 0x40, 0x96, 0}));
    EXPECT_EQ(Bytes(e.begin() + 6, e.begin() + 10), Le32Bytes(rn));
    EXPECT_EQ(e[11], ap.groupKeyId);
    const size_t length = size_t(e[20] | e[21] << 8);
    ASSERT_EQ(length, ap.groupKey.size());
    const Bytes encrypted(e.begin() + 30, e.end());
    // Covers bytes 6 to 21 and the encrypted key. It leaves out bytes 22 to 29, where the MIC
    // itself is stored.
    Bytes mic =
        Hmac(Md(), kck,
             Cat({Bytes(spa_.begin(), spa_.end()), GetParam().ie, Bytes(e.begin() + 6, e.begin() + 22), encrypted}));
    mic.resize(8);
    EXPECT_EQ(Bytes(e.begin() + 22, e.begin() + 30), mic) << "MIC_AP";
    // The RC4 key is the 4 RN bytes followed by the KEK, so each roam encrypts the group key with
    // a different key stream, of which the first 256 bytes are skipped.
    Bytes gtk = StationRc4(Cat({Bytes(e.begin() + 6, e.begin() + 10), kek}), encrypted, 256);
    EXPECT_EQ(gtk, ap.groupKey) << "the group key decrypts";
    EXPECT_NE(encrypted, ap.groupKey);
  }
}

TEST_P(CckmRoaming, RefusedRequestsFallBackToAFullExchange) {
  struct Case {
    const char* name;
    Bytes ies;
    MacAddress station;
    CckmRefusal why;
  } cases[] = {
      {"no CCKM element", GetParam().ie, spa_, CckmRefusal::NoElement},
      {"no WPA or RSN element", Request(ap2_, 2, krk_), spa_, CckmRefusal::NoSecurityElement},
      {"MIC under another KRK", RequestIes(ap2_, 2, Bytes(16, 0x77)), spa_, CckmRefusal::BadMic},
      {"RN not above the last", RequestIes(ap2_, 1, krk_), spa_, CckmRefusal::StaleRekeyNumber},
      {"a station the network does not know",
       RequestIes(ap2_, 2, krk_),
       {2, 2, 2, 2, 2, 2},
       CckmRefusal::UnknownStation},
  };
  // The cases share one network. None of these refusals may move the stored RN, because a request
  // with RN 2 still has to be accepted further down.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CckmRefusal why{};
    EXPECT_FALSE(network_.Reassociate(ap2_, c.station, c.ies, &why));
    EXPECT_EQ(why, c.why);
  }
  // A request element of another length is refused, as is one cut short in the list.
  Bytes longer = RequestIes(ap2_, 2, krk_);
  // The element is the last 26 bytes, so its length byte stands 25 from the end. It becomes 25 and
  // one byte is added, so the element still fits the list and only its size is wrong.
  longer[longer.size() - 25] = 25;
  longer.push_back(0);
  CckmRefusal why{};
  EXPECT_FALSE(network_.Reassociate(ap2_, spa_, longer, &why));
  EXPECT_EQ(why, CckmRefusal::BadElement);
  Bytes cut = RequestIes(ap2_, 2, krk_);
  // Here the length byte still says 24 but one byte is missing, so the element runs past the end
  // of the list.
  cut.pop_back();
  EXPECT_FALSE(network_.Reassociate(ap2_, spa_, cut, &why));

  // A replay of an accepted request is refused.
  Bytes ok = RequestIes(ap2_, 2, krk_);
  // The first acceptance of RN 2. It moves the stored number up, which is why the identical bytes
  // are refused on the next line although their MIC is right.
  EXPECT_TRUE(network_.Reassociate(ap2_, spa_, ok));
  EXPECT_FALSE(network_.Reassociate(ap2_, spa_, ok, &why));
  EXPECT_EQ(why, CckmRefusal::StaleRekeyNumber);
  network_.Forget(spa_);
  EXPECT_FALSE(network_.Knows(spa_));
}

INSTANTIATE_TEST_SUITE_P(Associations, CckmRoaming,
                         ::testing::Values(Association{CCKM_KM_WPA, 1, 64, WpaIe()},
                                           Association{CCKM_KM_RSN, 2, 48, RsnIe()}),
                         [](const auto& info) {
                           // GoogleTest puts this into the test's name, so it has to be unique and
                           // made of letters, digits or underscores.
                           return info.param.keyManagement == CCKM_KM_WPA ? "WpaTkip" : "RsnCcmp";
                         });

TEST(CckmLengths, PtkByPairwiseCipher) {
  // In each length the first 32 bytes are the KCK and KEK and the rest is left for the cipher: 5
  // bytes for code 0, 32 for code 1, 16 for code 2 and 13 for code 3.
  const std::pair<uint32_t, size_t> table[] = {{0, 37}, {1, 64}, {2, 48}, {3, 45}, {4, 48}, {5, 48}, {6, 45}, {9, 64}};
  for (auto [code, length] : table) EXPECT_EQ(CckmPtkLength(code), length) << code;
}

TEST(CckmElements, FoundByIdLengthAndOui) {
  Bytes other{0x9C, 4, 0x00, 0x11, 0x22, 0};  // another vendor's 0x9C
  // With a length of 2 there is no room for the three OUI bytes. The finder must check this before
  // comparing and then step on to the next element.
  Bytes shortOne{0x9C, 2, 0x00, 0x40};
  Bytes ours{0x9C, 3, 0x00, 0x40, 0x96};
  // The matching element comes last, so it is found only if both of the others are passed over by
  // their lengths.
  Bytes list = Cat({other, shortOne, ours});
  // The result is a view and not a copy, so the list has to outlive it.
  ByteView found = CckmFindElement(list);
  EXPECT_EQ(Bytes(found.begin(), found.end()), ours);
  EXPECT_TRUE(CckmFindElement(Bytes{0x9C, 9, 0x00, 0x40, 0x96}).empty()) << "runs past the list";
}

}  // namespace
