// A test station scans and joins the device's air through the card: scan lists per band and
// scan-frequency list, association with open, WEP, WPA-PSK and WPA2-PSK access points with
// their handshakes, a wrong pass phrase failing as an access point fails it, the key gate,
// and the joins an access point refuses.
#include <algorithm>
#include <set>

#include "plat/byteorder.h"
#include "station.h"

namespace {

using namespace plat::air;
using airtest::AirFixture;
using airtest::Ap;
using airtest::Bytes;
using airtest::Hex;
using airtest::Pmk;

class AirJoin : public AirFixture {};

// A set drops order and repeats, so a comparison with it does not depend on the order in which the
// scan reports access points, nor on one being heard twice.
std::set<std::string> ssids(const std::vector<airtest::Heard>& heard) {
  std::set<std::string> out;
  for (auto& h : heard) out.insert(h.ssid);
  return out;
}

// Builds the value written to DOT11_OID_SCAN_FREQUENCIES: two little-endian counts, then the
// frequencies in MHz from offset 8. scanFrequencies({2462}, {5180}) stores 1 at 0, 1 at 4, 2462 at
// 8 and 5180 at 12. The buffer has a fixed size, so both lists together must fit behind the
// counts.
Bytes scanFrequencies(std::vector<uint32_t> mhz24, std::vector<uint32_t> mhz5) {
  Bytes r(DOT11_SCAN_FREQUENCIES_SIZE, 0);
  plat::StoreLe32(r.data(), uint32_t(mhz24.size()));
  plat::StoreLe32(r.data() + 4, uint32_t(mhz5.size()));
  // Runs on across both lists, so the 5 GHz entries follow the last 2.4 GHz one without a gap; a
  // reader finds where they begin from the first count.
  size_t i = 0;
  for (auto list : {mhz24, mhz5})
    for (uint32_t m : list) plat::StoreLe32(r.data() + 8 + 4 * i++, m);
  return r;
}

// One station scans the same air again and again while its band and frequency list change, so a
// setting made for one case is still there in the next.
TEST_F(AirJoin, ScanListsFollowTheBandAndTheScanFrequencyList) {
  AirState air;
  air.accessPoints = {Ap("02:00:00:00:00:01", "NET-A"), Ap("02:00:00:00:00:02", "NET-B", Security::Wpa2Psk),
                      Ap("02:00:00:00:00:03", "NET-C", Security::WpaPsk)};
  // Channels 1, 11 and 36 are what the records must report as 2412, 2462 and 5180 MHz further
  // down.
  air.accessPoints[0].channel = 1;
  air.accessPoints[1].channel = 11;
  air.accessPoints[1].passphrase = "correct horse";
  air.accessPoints[2].band = 5;
  air.accessPoints[2].channel = 36;
  air.accessPoints[2].cipher = Cipher::Tkip;
  air.accessPoints[2].passphrase = "correct horse";
  air.accessPoints[2].country = "DE";
  start(air);
  auto& st = *station_;

  auto heard = st.scan();
  ASSERT_EQ(ssids(heard), (std::set<std::string>{"NET-A", "NET-B", "NET-C"}));
  for (auto& h : heard) {
    SCOPED_TRACE(h.ssid);
    // Each record carries what the access point's beacons carry.
    ASSERT_GE(h.ies.size(), 2u + h.ssid.size());
    // The SSID element comes first in the record: an id byte and a length byte, then the name,
    // hence the offset of 2. The size check before it keeps both iterators inside the buffer.
    EXPECT_EQ(std::string(h.ies.begin() + 2, h.ies.begin() + 2 + long(h.ssid.size())), h.ssid);
    EXPECT_EQ(h.capability & 0x1, 0x1);
    if (h.ssid == "NET-A") {
      EXPECT_EQ(h.mhz, 2412);
    }
    if (h.ssid == "NET-B") {
      EXPECT_EQ(h.mhz, 2462);
      EXPECT_EQ(h.capability & 0x10, 0x10);
      // The start of the RSN element: id, length and a two-byte little-endian version. It is
      // searched for as a run of bytes, so the test does not depend on which elements come before
      // it.
      const Bytes rsn = {0x30, 0x14, 0x01, 0x00};
      EXPECT_NE(std::search(h.ies.begin(), h.ies.end(), rsn.begin(), rsn.end()), h.ies.end());
    }
    if (h.ssid == "NET-C") {
      EXPECT_EQ(h.mhz, 5180);
      const Bytes wpa = {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01};
      EXPECT_NE(std::search(h.ies.begin(), h.ies.end(), wpa.begin(), wpa.end()), h.ies.end());
      const Bytes country = {0x07, 0x06, 'D', 'E', ' '};
      EXPECT_NE(std::search(h.ies.begin(), h.ies.end(), country.begin(), country.end()), h.ies.end());
    }
  }
  // An empty frequencies field means that no list is written and the band alone decides.
  struct Case {
    const char* what;
    uint32_t band;
    Bytes frequencies;
    std::set<std::string> heard;
  };
  // Band 1 is 2.4 GHz, 2 is 5 GHz and 3 takes both. The rows without a list come first because
  // nothing here withdraws a list once it is set. The last row shows that band and list must both
  // allow a channel: 2412 and 2462 are listed, but the band is 5 GHz, so nothing is heard.
  const Case cases[] = {
      {"2.4 GHz only", 1, {}, {"NET-A", "NET-B"}},
      {"5 GHz only", 2, {}, {"NET-C"}},
      {"list of channel 1", 3, scanFrequencies({2412}, {}), {"NET-A"}},
      {"list of channels 11 and 36", 3, scanFrequencies({2462}, {5180}), {"NET-B", "NET-C"}},
      {"5 GHz band, list of 2.4 GHz channels", 2, scanFrequencies({2412, 2462}, {}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(st.set(DOT11_OID_BAND, cardtest::Word(c.band)).op, MGMT_OP_SET);
    Bytes list = c.frequencies.empty() ? scanFrequencies({}, {}) : c.frequencies;
    if (!c.frequencies.empty()) {
      ASSERT_EQ(st.set(DOT11_OID_SCAN_FREQUENCIES, list).op, MGMT_OP_SET);
    }
    EXPECT_EQ(ssids(st.scan()), c.heard);
  }
  // Out of range the station hears nothing.
  std::string error;
  ASSERT_TRUE(SetInRange(false, &error)) << error;
  EXPECT_TRUE(st.scan().empty());
}

// One kind of network and the station settings that fit it: security and cipher configure the
// access point, algorithm goes to setAuth and privacy to setPrivacy.
struct Security_ {
  const char* what;
  Security security;
  Cipher cipher;
  uint8_t algorithm;
  uint32_t privacy;
  int keyMessages;  // EAPOL-Key messages the station answers
};

TEST_F(AirJoin, JoinsEachKindOfNetworkAndPassesDataUnderItsKeys) {
  // In these rows algorithm 1 is open, 2 shared key, 5 WPA-PSK and 9 WPA2-PSK; privacy 0 is none,
  // 1 WEP, 2 TKIP and 3 CCMP. WPA2 delivers the group key inside the 4-way handshake, so the
  // station answers messages 1 and 3. WPA adds a separate group key message, which makes 3.
  const Security_ cases[] = {
      {"open", Security::Open, Cipher::Ccmp, 1, 0, 0},
      {"WEP, open authentication", Security::Wep, Cipher::Ccmp, 1, 1, 0},
      {"WEP, shared key", Security::Wep, Cipher::Ccmp, 2, 1, 0},
      {"WPA-PSK with TKIP", Security::WpaPsk, Cipher::Tkip, 5, 2, 3},
      {"WPA-PSK with CCMP", Security::WpaPsk, Cipher::Ccmp, 5, 3, 3},
      {"WPA2-PSK with CCMP", Security::Wpa2Psk, Cipher::Ccmp, 9, 3, 2},
      {"WPA2-PSK with TKIP", Security::Wpa2Psk, Cipher::Tkip, 9, 2, 2},
  };
  const Bytes wep = Hex("0102030405060708090a0b0c0d");
  for (const Security_& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case needs a fresh air and station. The call also comes on the first pass, before this
    // test has started anything, and the framework makes it once more at the end, so TearDown must
    // bear being repeated.
    TearDown();
    AirState air;
    AccessPoint ap = Ap("02:00:00:00:00:0A", "NET", c.security);
    ap.cipher = c.cipher;
    ap.passphrase = "correct horse battery";
    ap.wepKeys[0] = wep;
    ap.dhcp.enabled = false;
    air.accessPoints = {ap};
    start(air);
    auto& st = *station_;
    st.setAuth(c.algorithm);
    st.setPrivacy(c.privacy);
    if (c.security == Security::Wep) st.setWepKey(0, wep);
    // Setting the SSID is what starts the join, so algorithm, privacy and keys go in before it.
    // The clear just ahead of it makes the trap counts below belong to this join alone.
    st.clear();
    st.setSsid("NET");
    ASSERT_TRUE(card_->associated());
    auto auth = st.traps(DOT11_OID_AUTHENTICATE);
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_EQ(plat::LoadLe16(auth[0].data.data() + ASSOC_TRAP_STATUS), 0);
    auto assoc = st.traps(DOT11_OID_ASSOCIATE);
    // A join raises two association traps: the first holds the station's request, whose body is
    // searched below, and the second the outcome with its status.
    ASSERT_EQ(assoc.size(), 2u);
    EXPECT_EQ(plat::LoadLe16(assoc[0].data.data() + ASSOC_TRAP_KIND), 3);
    EXPECT_EQ(plat::LoadLe16(assoc[1].data.data() + ASSOC_TRAP_KIND), 5);
    EXPECT_EQ(plat::LoadLe16(assoc[1].data.data() + ASSOC_TRAP_STATUS), 0);
    // The request carries the station's security element where the network has one.
    const Bytes& body = assoc[0].data;
    // Skips the four fixed bytes of an association request, capability and listen interval, to
    // begin at its elements.
    bool hasRsn = std::find(body.begin() + ASSOC_TRAP_BODY + 4, body.end(), 0x30) != body.end();
    if (c.security == Security::Wpa2Psk) {
      EXPECT_TRUE(hasRsn);
    }
    auto link = st.traps(DOT11_OID_LINK_STATE);
    ASSERT_EQ(link.size(), 1u);
    // A non-zero value reports the link as up; the wrong pass phrase test sees 0 when it is lost.
    EXPECT_EQ(plat::LoadLe32(link[0].data.data()), 0x6Cu);
    EXPECT_EQ(st.bssid(), ap.bssid);

    // The SSID is the salt of the PMK, so it must be the network's own name. Open and WEP networks
    // send no key messages and the count stays 0.
    EXPECT_EQ(st.answerKeys(Pmk(ap.passphrase, "NET")), c.keyMessages);
    // A copy from before the data exchange, which is why framesPassed is read through a new call
    // at the end.
    auto view = air_->station();
    EXPECT_TRUE(view.authorized);
    EXPECT_TRUE(view.keysPass);
    EXPECT_EQ(view.micMismatches, 0u);
    EXPECT_TRUE(st.dataRoundTrip());
    EXPECT_EQ(air_->station().framesPassed, 1u);
  }
}

// The access point derives a pass phrase's PMK once, not at each join: a pass phrase changed
// on the running air is the one the next join's handshake must be answered with, and changed
// back, the first one again.
TEST_F(AirJoin, EachJoinTakesThePassPhraseTheAirHoldsThen) {
  AirState air;
  AccessPoint ap = Ap("02:00:00:00:00:0C", "CHANGING", Security::Wpa2Psk);
  ap.dhcp.enabled = false;
  AccessPoint other = Ap("02:00:00:00:00:0D", "ELSEWHERE");
  other.dhcp.enabled = false;
  ap.passphrase = "first pass phrase";
  air.accessPoints = {ap, other};
  start(air);
  auto& st = *station_;
  // The third pass returns to the first phrase, so a PMK kept from either earlier pass under the
  // wrong phrase would show up as a failed handshake.
  for (const char* phrase : {"first pass phrase", "second pass phrase", "first pass phrase"}) {
    SCOPED_TRACE(phrase);
    st.setAuth(1);
    st.setPrivacy(0);
    // Parks the station on the open network while the phrase changes, so that setting CHANGING
    // afterwards is a real new join.
    st.setSsid("ELSEWHERE");
    ASSERT_EQ(st.bssid(), other.bssid);
    ap.passphrase = phrase;
    air.accessPoints = {ap, other};
    // Changes the running air instead of starting a new one; the station and card carry over from
    // pass to pass.
    air_->Apply(air);
    st.clear();
    st.setAuth(9);
    st.setPrivacy(3);
    st.setSsid("CHANGING");
    ASSERT_TRUE(card_->associated());
    ASSERT_EQ(st.bssid(), ap.bssid);
    // Two answers mean that message 3 arrived, which the access point sends only after message 2
    // verified under the same PMK. A wrong one would give 1, as in the next test.
    EXPECT_EQ(st.answerKeys(Pmk(phrase, "CHANGING")), 2);
    EXPECT_TRUE(air_->station().authorized);
    EXPECT_EQ(air_->station().micMismatches, 0u);
  }
}

// Plays the handshake against the clock: each round answers message 1 with the wrong PMK, stops
// just short of the time-out and then crosses it. Three time-outs bring a retry, the fourth ends
// the association.
TEST_F(AirJoin, WrongPassPhraseIsRetriedThenDeauthenticated) {
  for (Security security : {Security::Wpa2Psk, Security::WpaPsk}) {
    SCOPED_TRACE(SecurityName(security));
    TearDown();
    AirState air;
    AccessPoint ap = Ap("02:00:00:00:00:0B", "SECURE", security);
    ap.passphrase = "the right pass phrase";
    air.accessPoints = {ap};
    start(air);
    auto& st = *station_;
    st.setAuth(security == Security::Wpa2Psk ? 9 : 5);
    st.setPrivacy(3);
    st.setSsid("SECURE");
    ASSERT_TRUE(card_->associated());
    // Derived with the right SSID, so the pass phrase is the one thing that differs.
    Bytes wrong = Pmk("the wrong pass phrase", "SECURE");
    // Message 2 with a wrong MIC is dropped silently; message 1 comes again on time-out.
    for (int attempt = 1; attempt <= 4; ++attempt) {
      SCOPED_TRACE(attempt);
      // Message 1 is answered, but message 3 does not come because message 2 failed its check.
      EXPECT_EQ(st.answerKeys(wrong), 1);
      EXPECT_EQ(air_->station().micMismatches, uint32_t(attempt));
      EXPECT_FALSE(st.dataRoundTrip());
      EXPECT_TRUE(st.traps(DOT11_OID_DEAUTHENTICATE).empty());
      // The time-out is 1000, taken in two steps. At 999 the retry count still stands at attempt -
      // 1, for example 0 in the first round; the last unit triggers the resend, or in the fourth
      // round the deauthentication.
      serviceAt(999);
      EXPECT_EQ(air_->station().handshakeRetries, uint32_t(attempt - 1));
      serviceAt(1);
    }
    // The fourth time-out ends it: deauthentication (4-way handshake time-out) and link loss.
    auto deauth = st.traps(DOT11_OID_DEAUTHENTICATE);
    ASSERT_EQ(deauth.size(), 1u);
    EXPECT_EQ(plat::LoadLe16(deauth[0].data.data() + 16), 15);
    EXPECT_FALSE(card_->associated());
    EXPECT_FALSE(air_->station().joined);
    // The trap list was not cleared after the join, so it still holds the link-up report; the last
    // entry is the loss.
    EXPECT_EQ(plat::LoadLe32(st.traps(DOT11_OID_LINK_STATE).back().data.data()), 0u);
  }
}

// The station's Michael MIC failure reports: the access point takes a key request with the
// error bit under the KCK of the keys in place and a replay counter above the last one; a
// wrong MIC counts as a mismatch, a replayed or an error-less request is dropped.
TEST_F(AirJoin, MicFailureReportsAreTakenUnderTheKeysInPlace) {
  AirState air;
  AccessPoint wpa2 = Ap("02:00:00:00:00:0D", "REPORTS", Security::Wpa2Psk);
  wpa2.passphrase = "report pass phrase";
  wpa2.dhcp.enabled = false;
  air.accessPoints = {wpa2};
  start(air);
  auto& st = *station_;
  st.setAuth(9);
  st.setPrivacy(3);
  st.setSsid("REPORTS");
  // The handshake must be complete first, since the reports are checked under the keys it puts in
  // place.
  ASSERT_EQ(st.answerKeys(Pmk(wpa2.passphrase, "REPORTS")), 2);
  // The pairwise bit is left out here and added per row; a report without it counts as one about
  // the group key.
  const uint16_t report = kKeyInfoRequest | kKeyInfoError | kKeyInfoMic | kKeyInfoSecure;
  struct Case {
    const char* name;
    uint16_t info;
    uint64_t replay;
    bool rightKey;
    uint32_t reports, group, mismatches;  // the counts after it
  };
  // The counts are running totals, so the order of the rows matters. The repeated counter 1
  // changes nothing, the wrong MIC at 2 raises only mismatches, the request without the error bit
  // at 3 changes nothing, and the group report at 4 raises both reports and group.
  const Case cases[] = {
      {"pairwise report", uint16_t(report | kKeyInfoPairwise), 1, true, 1, 0, 0},
      {"same replay counter", uint16_t(report | kKeyInfoPairwise), 1, true, 1, 0, 0},
      {"wrong MIC", uint16_t(report | kKeyInfoPairwise), 2, false, 1, 0, 1},
      {"request without the error bit", uint16_t(kKeyInfoRequest | kKeyInfoMic | kKeyInfoSecure), 3, true, 1, 0, 1},
      {"group report", report, 4, true, 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    st.sendKeyRequest(c.info, c.replay, c.rightKey);
    const StationView view = air_->station();
    EXPECT_EQ(view.micFailureReports, c.reports);
    EXPECT_EQ(view.groupMicFailureReports, c.group);
    EXPECT_EQ(view.micMismatches, c.mismatches);
  }
  EXPECT_TRUE(air_->station().authorized);
}

// Separates two conditions for data: authorized follows from the handshake, keysPass from the keys
// the card really holds. Data needs both.
TEST_F(AirJoin, DataPassesOnlyUnderTheKeysTheAccessPointHolds) {
  AirState air;
  AccessPoint wpa2 = Ap("02:00:00:00:00:0C", "GATED", Security::Wpa2Psk);
  wpa2.passphrase = "gate keeper phrase";
  wpa2.dhcp.enabled = false;
  air.accessPoints = {wpa2};
  start(air);
  auto& st = *station_;
  st.setAuth(9);
  st.setPrivacy(3);
  st.setSsid("GATED");
  // EAPOL passes without keys: the whole handshake runs, but no data before the keys are in.
  ASSERT_EQ(st.answerKeys(Pmk(wpa2.passphrase, "GATED"), false), 2);
  EXPECT_TRUE(air_->station().authorized);
  EXPECT_FALSE(st.dataRoundTrip());
  const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Pairwise and group keys of the right length but the wrong content, so this refusal comes from
  // the key values and not from missing keys.
  st.installKey(wpa2.bssid.data(), 0, 5, Bytes(16, 0x11));
  st.installKey(broadcast, 1, 5, Bytes(16, 0x22));
  EXPECT_FALSE(st.dataRoundTrip());
  EXPECT_FALSE(air_->station().keysPass);
  // One for each of the two failed round trips; the EAPOL frames of the handshake are not counted
  // as blocked.
  EXPECT_EQ(air_->station().framesBlocked, 2u);

  // WEP: the default key decides, in both directions.
  TearDown();
  AccessPoint wep = Ap("02:00:00:00:00:0D", "OLDNET", Security::Wep);
  wep.wepKeys[0] = Hex("0a0b0c0d0e");
  wep.wepKeys[1] = Hex("1a1b1c1d1e");
  wep.dhcp.enabled = false;
  air.accessPoints = {wep};
  start(air);
  // A new reference for the second half, because st was bound to the station before TearDown.
  auto& old = *station_;
  old.setPrivacy(1);
  old.setWepKey(0, Hex("ffffffffff"));
  old.setSsid("OLDNET");
  ASSERT_TRUE(card_->associated());  // open authentication does not look at keys
  EXPECT_FALSE(old.dataRoundTrip());
  // Keys are replaced while the station stays associated; the next frame already goes by the new
  // key, with no new join.
  old.setWepKey(0, wep.wepKeys[0]);
  EXPECT_TRUE(old.dataRoundTrip());
  old.setWepIndex(1);  // the station sends under key 1, which it does not hold
  EXPECT_FALSE(old.dataRoundTrip());
  old.setWepKey(1, wep.wepKeys[1]);
  EXPECT_TRUE(old.dataRoundTrip());
}

// Each row differs from a fitting join in one respect and expects the matching 802.11 status code,
// with no link and no joined station left behind.
TEST_F(AirJoin, AccessPointsRefuseJoinsThatDoNotFit) {
  struct Case {
    const char* what;
    Security security;
    uint8_t algorithm;
    uint32_t privacy;
    // Left empty, no WEP key is set on the station. A refuse of 0 likewise leaves the access point
    // to judge the join by itself.
    Bytes stationWep;
    uint16_t refuse;
    uint16_t status;
  };
  const Bytes key = Hex("0a0b0c0d0e");
  const Case cases[] = {
      {"shared key on an open network", Security::Open, 2, 0, {}, 0, 13},
      {"shared key with the wrong WEP key", Security::Wep, 2, 1, Hex("0102030405"), 0, 15},
      {"WPA2 station on a WPA network", Security::WpaPsk, 9, 3, {}, 0, 40},
      {"TKIP station on a CCMP network", Security::Wpa2Psk, 9, 2, {}, 0, 42},
      {"802.1X station on a PSK network", Security::Wpa2Psk, 8, 3, {}, 0, 43},
      {"the access point refuses", Security::Open, 1, 0, {}, 17, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    AirState air;
    // The cipher stays at the helper's default, which the row with the TKIP station relies on
    // being CCMP.
    AccessPoint ap = Ap("02:00:00:00:00:0E", "PICKY", c.security);
    ap.passphrase = "pass phrase of picky";
    ap.wepKeys[0] = key;
    air.accessPoints = {ap};
    start(air);
    auto& st = *station_;
    if (c.refuse) {
      std::string error;
      // Needs the running air, so it follows start, and must precede the SSID that triggers the
      // join. The code given is the status the station gets back: 17 in, 17 out.
      ASSERT_TRUE(RefuseAssociation(ap.bssid, c.refuse, &error)) << error;
    }
    st.setAuth(c.algorithm);
    st.setPrivacy(c.privacy);
    if (!c.stationWep.empty()) st.setWepKey(0, c.stationWep);
    st.setSsid("PICKY");
    EXPECT_FALSE(card_->associated());
    auto assoc = st.traps(DOT11_OID_ASSOCIATE);
    // A refused join raises the same two traps as a successful one, even where shared key
    // authentication is what failed; the second carries the reason.
    ASSERT_EQ(assoc.size(), 2u);
    EXPECT_EQ(plat::LoadLe16(assoc[1].data.data() + ASSOC_TRAP_STATUS), c.status);
    EXPECT_TRUE(st.traps(DOT11_OID_LINK_STATE).empty());
    EXPECT_FALSE(air_->station().joined);
  }
}

}  // namespace

namespace {

using namespace plat::air;

class AirRekey : public airtest::AirFixture {};

// Runs the group key handshake twice on one association: first answered, then ignored until the
// access point gives up.
TEST_F(AirRekey, GroupKeyHandshakeHandsOverANewGroupKey) {
  for (Security security : {Security::Wpa2Psk, Security::WpaPsk}) {
    SCOPED_TRACE(SecurityName(security));
    TearDown();
    AirState air;
    AccessPoint ap = airtest::Ap("02:00:00:00:07:01", "REKEY", security);
    ap.cipher = security == Security::WpaPsk ? Cipher::Tkip : Cipher::Ccmp;
    ap.passphrase = "rekeying pass phrase";
    ap.dhcp.enabled = false;
    air.accessPoints = {ap};
    start(air);
    auto& st = *station_;
    const airtest::Bytes pmk = airtest::Pmk(ap.passphrase, "REKEY");
    st.setAuth(security == Security::Wpa2Psk ? 9 : 5);
    // Must match the cipher chosen above: 3 for CCMP with WPA2, 2 for TKIP with WPA.
    st.setPrivacy(security == Security::Wpa2Psk ? 3 : 2);
    st.setSsid("REKEY");
    // WPA2 answers 2 messages and WPA 3, so the check sets only the lower bound.
    ASSERT_GE(st.answerKeys(pmk), 2);
    ASSERT_TRUE(st.dataRoundTrip());

    std::string error;
    ASSERT_TRUE(RekeyGroup(&error)) << error;
    EXPECT_TRUE(st.dataRoundTrip());  // the old group key serves until the station answers
    // A group key handshake has a single message for the station to answer, against two in the
    // 4-way handshake.
    EXPECT_EQ(st.answerKeys(pmk), 1);
    EXPECT_TRUE(air_->station().keysPass);
    EXPECT_TRUE(st.dataRoundTrip());

    // A station that never answers is deauthenticated once the retries are spent.
    ASSERT_TRUE(RekeyGroup(&error)) << error;
    // Each step spans one whole time-out: the first three resend the message, the fourth ends the
    // association, so the retry count stops at 3.
    for (int i = 0; i < 4; ++i) serviceAt(1000);
    EXPECT_EQ(air_->station().handshakeRetries, 3u);
    auto deauth = st.traps(DOT11_OID_DEAUTHENTICATE);
    // The traps were not cleared since the join, so a count of one also shows that the answered
    // rekey caused no deauthentication.
    ASSERT_EQ(deauth.size(), 1u);
    EXPECT_EQ(plat::LoadLe16(deauth[0].data.data() + 16), 16);  // group key handshake time-out
    EXPECT_FALSE(card_->associated());
  }
}

}  // namespace

namespace {

using namespace plat::air;

class AirChoice : public airtest::AirFixture {};

// Narrows the choice step by step: signal strength alone, then the SSID, then a mandatory BSSID,
// and at last an SSID that no access point has.
TEST_F(AirChoice, TheStationJoinsWhatItsSsidAndBssidsAllow) {
  AirState air;
  AccessPoint a = airtest::Ap("02:00:00:00:08:01", "TWIN"), b = airtest::Ap("02:00:00:00:08:02", "TWIN"),
              c = airtest::Ap("02:00:00:00:08:03", "LOUD");
  a.rssi = -60;
  b.rssi = -65;
  c.rssi = -40;
  air.accessPoints = {a, b, c};
  start(air);
  auto& st = *station_;
  st.setSsid("");  // any network: the strongest
  EXPECT_EQ(st.bssid(), c.bssid);
  // The strongest network, at -40, no longer qualifies by name; of the two that do, -60 wins over
  // -65.
  st.setSsid("TWIN");
  EXPECT_EQ(st.bssid(), a.bssid);
  st.clear();
  // The mandatory BSSID outweighs signal strength. Writing it is enough to make the station leave
  // and join the weaker twin, without setting the SSID again.
  ASSERT_EQ(st.set(DOT11_OID_MANDATORY_BSSID, airtest::Bytes(b.bssid.begin(), b.bssid.end())).op, MGMT_OP_SET);
  auto gone = st.traps(DOT11_OID_DISASSOCIATE);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(plat::LoadLe16(gone[0].data.data() + 16), 3);  // the station leaves
  EXPECT_EQ(st.bssid(), b.bssid);
  EXPECT_EQ(air_->station().bssid, b.bssid);
  // Drops the disassociation of the move between the twins, so the one counted next is the station
  // leaving for good.
  st.clear();
  st.setSsid("NOWHERE");
  EXPECT_EQ(st.traps(DOT11_OID_DISASSOCIATE).size(), 1u);
  EXPECT_FALSE(card_->associated());
  EXPECT_FALSE(air_->station().joined);
}

}  // namespace
