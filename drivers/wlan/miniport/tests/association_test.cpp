// Association and scanning through the driver, against an air of access points that judge the
// joins: open and WEP networks, "any", the mandatory BSSID, the authentication-mode table, the
// infrastructure mode, disassociation, the scan and the NDIS BSS list with its elements, the
// network type and data rate, and the set rows' length checks.
#include <cstring>

#include "association_fixture.h"
#include "kvtest/wait.h"
#include "plat/byteorder.h"
#include "plat/gcc_false_positive.h"
#include "plat/ndis_80211.h"
#include "talvex/association.h"

namespace assoctest {
namespace {

using plat::LoadLe16;
using plat::LoadLe32;
using plat::air::AccessPoint;
using plat::air::AirState;
using plat::air::Security;

const Bytes kWepKey = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E};

// Three networks: open, WEP (key 0), WPA2-PSK.
AirState ThreeNetworks() {
  AirState air;
  air.accessPoints.push_back(Ap("02:00:00:00:01:01", "OPEN-NET", Security::Open, -40));
  AccessPoint wep = Ap("02:00:00:00:01:02", "WEP-NET", Security::Wep, -55);
  wep.wepKeys[0] = kWepKey;
  wep.channel = 11;
  air.accessPoints.push_back(wep);
  AccessPoint wpa2 = Ap("02:00:00:00:01:03", "WPA2-NET", Security::Wpa2Psk, -60);
  wpa2.passphrase = "correct horse battery";
  wpa2.channel = 1;
  air.accessPoints.push_back(wpa2);
  return air;
}

Bytes SsidRecord(const std::string& ssid) {
  Bytes r(DOT11_SSID_RECORD_SIZE, 0);
  r[0] = uint8_t(ssid.size());
  std::copy(ssid.begin(), ssid.end(), r.begin() + 1);
  return r;
}

Bytes Mac(const char* text) {
  plat::air::Mac m{};
  EXPECT_TRUE(plat::air::ParseMac(text, &m));
  return Bytes(m.begin(), m.end());
}

class Association : public AssociationTest {
 protected:
  NDIS_STATUS setSsid(const std::string& ssid) {
    return set(kAssociationOidTable, OID_802_11_SSID, SsidBuffer(ssid)).status;
  }
};

TEST_F(Association, OpenNetworkJoinsAndTheQueryAnswersWhatTheRadioTook) {
  start(ThreeNetworks());
  ASSERT_EQ(setSsid("OPEN-NET"), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(stored(DOT11_OID_SSID), SsidRecord("OPEN-NET"));
  EXPECT_EQ(stored(DOT11_OID_BSSID), Bytes(6, 0));  // no access point asked for
  EXPECT_TRUE(card_->associated());
  auto station = air_->station();
  EXPECT_TRUE(station.joined);
  EXPECT_EQ(station.ssid, "OPEN-NET");
  EXPECT_EQ(card()->AcceptedSsidLength, 8u);
  EXPECT_EQ(std::memcmp(card()->AcceptedSsid, "OPEN-NET", 8), 0);
  // The SSID set wrote its event: the first eight SSID bytes as two words.
  const EventHistory& events = card()->Link.Events;
  const EventHistoryEntry* ssidEvent = nullptr;
  for (const EventHistoryEntry& e : events.Entries)
    if (e.Category == EVENT_CATEGORY_REQUEST && e.Code == ULONG(OID_802_11_SSID)) ssidEvent = &e;
  ASSERT_NE(ssidEvent, nullptr);
  EXPECT_EQ(ssidEvent->Argument1, 0u);
  EXPECT_EQ(ssidEvent->Argument2, LoadLe32("OPEN"));
  EXPECT_EQ(ssidEvent->Argument3, LoadLe32("-NET"));
  // The radio's link report brings the connect; the list then holds the network joined.
  ASSERT_TRUE(
      kvtest::WaitUntilHoldingClock([&] { return protocol_->count(NDIS_STATUS_MEDIA_CONNECT) >= 1; }, 5000));
  EXPECT_FALSE(card()->DisconnectIndicated);
  EXPECT_EQ(Bytes(card()->Link.CurrentAssociation, card()->Link.CurrentAssociation + 6), Mac("02:00:00:00:01:01"));
  ASSERT_GE(card()->BssListUsed, 4u + 120u);
  EXPECT_EQ(LoadLe32(card()->BssList), 1u);
}

TEST_F(Association, WepNetworkJoinsWithSharedKeyAndItsKeysPass) {
  start(ThreeNetworks());
  // The key through the keys part's rows: key 0 as the transmit key, then WEP on.
  Bytes wep(12, 0);
  plat::StoreLe32(wep.data(), uint32_t(12 + kWepKey.size()));
  plat::StoreLe32(wep.data() + 4, 0x80000000u);
  plat::StoreLe32(wep.data() + 8, uint32_t(kWepKey.size()));
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
  wep.insert(wep.end(), kWepKey.begin(), kWepKey.end());
  KV_GCC_FALSE_POSITIVE_END
  ASSERT_EQ(set(kPrivacyOidTable, OID_802_11_ADD_WEP, wep).status, NDIS_STATUS_SUCCESS);
  ASSERT_EQ(set(kPrivacyOidTable, OID_802_11_ENCRYPTION_STATUS, Bytes(4, 0)).status, NDIS_STATUS_SUCCESS);

  Bytes shared = {Ndis802_11AuthModeShared, 0, 0, 0};
  ASSERT_EQ(set(kAssociationOidTable, OID_802_11_AUTHENTICATION_MODE, shared).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(stored(DOT11_OID_AUTH_MODE), (Bytes{2, 0, 0, 0}));
  ASSERT_EQ(setSsid("WEP-NET"), NDIS_STATUS_SUCCESS);
  auto station = air_->station();
  EXPECT_TRUE(station.joined);
  EXPECT_EQ(station.ssid, "WEP-NET");
  EXPECT_TRUE(station.keysPass);
  EXPECT_EQ(card()->AcceptedAuthenticationMode, ULONG(Ndis802_11AuthModeShared));
}

TEST_F(Association, AnyInEveryLetterCaseAndTheEmptySsidSendTheEmptyRecord) {
  start(ThreeNetworks());
  for (const char* any : {"any", "ANY", "aNy", ""}) {
    SCOPED_TRACE(any);
    ASSERT_EQ(setSsid(any), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(stored(DOT11_OID_SSID), Bytes(DOT11_SSID_RECORD_SIZE, 0));
    // Any network: the strongest open one.
    EXPECT_EQ(air_->station().ssid, "OPEN-NET");
    // The card keeps what was asked for; the query answers it.
    EXPECT_EQ(card()->AcceptedSsidLength, std::strlen(any));
  }
  ASSERT_EQ(setSsid("anyone"), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(stored(DOT11_OID_SSID), SsidRecord("anyone"));
  EXPECT_FALSE(air_->station().joined);
}

TEST_F(Association, MandatoryBssidPicksTheWeakerAccessPointAndFfClearsIt) {
  AirState air;
  air.accessPoints.push_back(Ap("02:00:00:00:02:01", "TWIN", Security::Open, -40));
  air.accessPoints.push_back(Ap("02:00:00:00:02:02", "TWIN", Security::Open, -60));
  start(air);
  const Bytes weak = Mac("02:00:00:00:02:02");
  ASSERT_EQ(set(kAssociationOidTable, OID_TALVEX_MANDATORY_BSSID, weak).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(stored(DOT11_OID_MANDATORY_BSSID), weak);
  ASSERT_EQ(setSsid("TWIN"), NDIS_STATUS_SUCCESS);
  const auto joined = air_->station().bssid;
  EXPECT_EQ(Bytes(joined.begin(), joined.end()), weak);
  EXPECT_EQ(Bytes(card()->AcceptedMandatoryBssid, card()->AcceptedMandatoryBssid + 6), weak);

  // FF:FF:... clears the target and sends six zero bytes; the radio may then pick the strongest.
  const Bytes clear = {0xFF, 0xFF, 1, 2, 3, 4};
  ASSERT_EQ(set(kAssociationOidTable, OID_TALVEX_MANDATORY_BSSID, clear).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(stored(DOT11_OID_MANDATORY_BSSID), Bytes(6, 0));
  EXPECT_EQ(Bytes(card()->MandatoryBssid, card()->MandatoryBssid + 6), Bytes(6, 0));
  for (const ULONG oid : {ULONG(OID_802_11_BSSID), ULONG(0xFF030101)}) {
    SCOPED_TRACE(oid);
    ASSERT_EQ(set(kAssociationOidTable, oid, clear).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(stored(DOT11_OID_BSSID), Bytes(6, 0));
  }
}

TEST_F(Association, SetsTheRadioRefusesAreKeptButNotAccepted) {
  start(ThreeNetworks());
  const Bytes first = Mac("02:00:00:00:01:01");
  ASSERT_EQ(set(kAssociationOidTable, OID_802_11_BSSID, first).status, NDIS_STATUS_SUCCESS);
  card_->RefuseValue(DOT11_OID_BSSID, true);
  const Bytes second = Mac("02:00:00:00:01:02");
  EXPECT_EQ(set(kAssociationOidTable, OID_802_11_BSSID, second).status, NDIS_STATUS_FAILURE);
  // Asked for (and sent again by the next configuration), but the radio still has the first.
  EXPECT_EQ(Bytes(card()->StoredBssid, card()->StoredBssid + 6), second);
  EXPECT_EQ(Bytes(card()->AcceptedBssid, card()->AcceptedBssid + 6), first);

  ASSERT_EQ(setSsid("OPEN-NET"), NDIS_STATUS_FAILURE);  // the BSSID after the SSID is refused
  EXPECT_EQ(card()->AcceptedSsidLength, 8u);
  card_->RefuseValue(DOT11_OID_SSID, true);
  EXPECT_EQ(setSsid("WEP-NET"), NDIS_STATUS_FAILURE);
  EXPECT_EQ(card()->Derived.SsidLength, 7);  // asked for, sent again by the next configuration
  EXPECT_EQ(card()->AcceptedSsidLength, 8u);
  EXPECT_EQ(std::memcmp(card()->AcceptedSsid, "OPEN-NET", 8), 0);
  card_->RefuseValue(DOT11_OID_BSS_TYPE, true);
  EXPECT_EQ(set(kAssociationOidTable, OID_802_11_INFRASTRUCTURE_MODE, Bytes(4, 0)).status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(card()->Derived.Infrastructure, 0);
  EXPECT_EQ(card()->AcceptedInfrastructureMode, 1u);  // the radio still has infrastructure
}

TEST_F(Association, AuthenticationModeTable) {
  start(ThreeNetworks());
  struct Case {
    ULONG mode;
    UCHAR cckm;
    Bytes record;
    UCHAR wpa;
  };
  // Each mode differs from the one before it (an unchanged mode other than WPA and WPA2 is not
  // sent again).
  const Case cases[] = {
      {1, 0, {2, 0, 0, 0}, 0}, {2, 0, {2, 1, 0, 0}, 0}, {3, 0, {4, 0, 0, 0}, 1}, {3, 1, {20, 0, 0, 0}, 1},
      {4, 1, {5, 0, 0, 0}, 1}, {5, 0, {6, 0, 0, 0}, 1}, {6, 0, {8, 0, 0, 0}, 1}, {6, 1, {21, 0, 0, 0}, 1},
      {7, 1, {9, 0, 0, 0}, 1}, {0, 1, {1, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " cckm " << int(c.cckm));
    card()->CckmEnabled = c.cckm;
    Bytes value(4, 0);
    plat::StoreLe32(value.data(), c.mode);
    ASSERT_EQ(set(kAssociationOidTable, OID_802_11_AUTHENTICATION_MODE, value).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(stored(DOT11_OID_AUTH_MODE), c.record);
    EXPECT_EQ(card()->WpaMode, c.wpa);
  }
  card()->CckmEnabled = 0;
  Bytes eight = {8, 0, 0, 0};
  EXPECT_EQ(set(kAssociationOidTable, 0xFF030118, eight).status, NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(card()->Derived.AuthenticationMode, 0);
  EXPECT_EQ(stored(DOT11_OID_AUTH_MODE), (Bytes{1, 0, 0, 0}));
}

TEST_F(Association, SameAuthenticationModeIsSentOnceExceptWpaAndWpa2) {
  start(ThreeNetworks());
  for (ULONG mode : {0u, 1u, 3u, 4u, 6u, 7u}) {
    SCOPED_TRACE(mode);
    Bytes value = {uint8_t(mode), 0, 0, 0};
    ASSERT_EQ(set(kAssociationOidTable, OID_802_11_AUTHENTICATION_MODE, value).status, NDIS_STATUS_SUCCESS);
    const ULONG before = requests();
    ASSERT_EQ(set(kAssociationOidTable, OID_802_11_AUTHENTICATION_MODE, value).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(requests() - before, (mode == 3 || mode == 6) ? 1u : 0u);
  }
  // A change of the mixed cell sends the unchanged mode once more.
  const ULONG before = requests();
  card()->MixedCellChanged = 1;
  Bytes seven = {7, 0, 0, 0};
  ASSERT_EQ(set(kAssociationOidTable, OID_802_11_AUTHENTICATION_MODE, seven).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(requests() - before, 1u);
  EXPECT_EQ(card()->MixedCellChanged, 0u);
}

TEST_F(Association, InfrastructureModesSendTheirBssType) {
  start(ThreeNetworks());
  ASSERT_EQ(setSsid("OPEN-NET"), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(air_->station().joined);
  struct Case {
    ULONG oid;
    Bytes value;
    NDIS_STATUS status;
    Bytes bssType;
  };
  const Case cases[] = {
      {OID_802_11_INFRASTRUCTURE_MODE, {2, 0, 0, 0}, NDIS_STATUS_SUCCESS, {2, 0, 0, 0}},  // automatic: ad hoc
      {OID_802_11_INFRASTRUCTURE_MODE, {1, 0, 0, 0}, NDIS_STATUS_SUCCESS, {1, 0, 0, 0}},
      {0xFF030108, {0, 0, 0, 0}, NDIS_STATUS_SUCCESS, {2, 0, 0, 0}},
      {OID_TALVEX_INFRASTRUCTURE, {1}, NDIS_STATUS_SUCCESS, {1, 0, 0, 0}},
      {OID_TALVEX_INFRASTRUCTURE_ALT, {0}, NDIS_STATUS_SUCCESS, {2, 0, 0, 0}},
      {OID_TALVEX_INFRASTRUCTURE, {2}, NDIS_STATUS_INVALID_DATA, {2, 0, 0, 0}},
      {OID_TALVEX_INFRASTRUCTURE_ALT, {}, NDIS_STATUS_INVALID_LENGTH, {2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.oid << " " << (c.value.empty() ? -1 : int(c.value[0])));
    EXPECT_EQ(set(kAssociationOidTable, c.oid, c.value).status, c.status);
    EXPECT_EQ(stored(DOT11_OID_BSS_TYPE), c.bssType);
  }
  // Ad hoc: the radio left the infrastructure network.
  EXPECT_FALSE(air_->station().joined);
  EXPECT_EQ(card()->AcceptedInfrastructureMode, 0u);
}

TEST_F(Association, ConfigProfile256FollowsTheBssType) {
  setParm(u"ConfigProfile", 256);
  start(ThreeNetworks());
  Bytes adhoc = {0, 0, 0, 0}, infra = {1, 0, 0, 0};
  // The boot's configuration already sent the infrastructure profile 1.
  EXPECT_EQ(sent(DOT11_OID_CONFIG_PROFILE), (std::vector<Bytes>{{1, 0, 0, 0}}));
  ASSERT_EQ(set(kAssociationOidTable, OID_802_11_INFRASTRUCTURE_MODE, infra).status, NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(sent(DOT11_OID_CONFIG_PROFILE).empty());  // the profile value did not change
  ASSERT_EQ(set(kAssociationOidTable, OID_802_11_INFRASTRUCTURE_MODE, adhoc).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(sent(DOT11_OID_CONFIG_PROFILE), (std::vector<Bytes>{{0, 0, 0, 0}}));
}

TEST_F(Association, ReassociateKeepsTheSsidAndIndicatesNoDisconnect) {
  start(ThreeNetworks());
  // The link reports come with the radio's traps, after the set that caused them completed.
  auto connects = [&](size_t n) {
    return kvtest::WaitUntilHoldingClock([&] { return protocol_->count(NDIS_STATUS_MEDIA_CONNECT) >= n; }, 5000);
  };
  ASSERT_EQ(setSsid("OPEN-NET"), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(connects(1));
  const size_t disconnects = protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT);
  RowResult r = set(kAssociationOidTable, OID_TALVEX_REASSOCIATE, Bytes(4, 0));
  EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(r.needed, 0u);
  EXPECT_EQ(card()->Derived.SsidLength, 8);
  EXPECT_EQ(stored(DOT11_OID_SSID), SsidRecord("OPEN-NET"));
  // The reassociation's link report: a connect again, and no disconnect before it.
  ASSERT_TRUE(connects(2));
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT), disconnects);
  EXPECT_FALSE(card()->DisconnectIndicated);

  // A new SSID on a connected card indicates the disconnect of the old network first.
  ASSERT_EQ(setSsid("WEP-NET"), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(card()->DisconnectIndicated);
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT), disconnects + 1);
}

TEST_F(Association, SsidRowChecksItsInnerLengthAgainstTheBuffer) {
  start(ThreeNetworks());
  const ULONG before = requests();
  Bytes tooLong = SsidBuffer("x");
  plat::StoreLe32(tooLong.data(), 33);
  RowResult r = set(kAssociationOidTable, OID_802_11_SSID, tooLong);
  EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(r.needed, 36u);
  // Ten SSID bytes announced, six in the buffer: refused, nothing read past the buffer.
  Bytes cut = {10, 0, 0, 0, 'O', 'P', 'E', 'N', '-', 'N'};
  r = set(kAssociationOidTable, OID_802_11_SSID, cut);
  EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(r.needed, 14u);
  EXPECT_EQ(requests(), before);
  EXPECT_EQ(set(kAssociationOidTable, 0xFF030102, Bytes{0, 0}).status, NDIS_STATUS_INVALID_LENGTH);
  // Length 0 is any network; the buffer need hold only the length.
  r = set(kAssociationOidTable, OID_802_11_SSID, Bytes(4, 0));
  EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(r.needed, 4u);
}

// The disassociation's radio off belongs to the configuration part; with the radio disabled
// it succeeds without a request, and an SSID after a disassociation runs the whole
// reconfiguration instead of the association.
TEST_F(Association, SsidAfterDisassociationReconfigures) {
  static std::atomic<int> reconfigured{0};
  reconfigured = 0;
  CardSetReconfigure([](CardContext* c, CardCompletion done, void* context) {
    c->Configuring = 0;
    ++reconfigured;
    done(context, NDIS_STATUS_SUCCESS);
  });
  start(ThreeNetworks());
  reconfigured = 0;
  card()->Derived.RadioEnabled = 0;
  card()->PrivacyMode = 2;
  card()->Keys[card()->DefaultKeyIndex & 3].Present = 1;
  const ULONG before = requests();
  EXPECT_EQ(set(kAssociationOidTable, 0xFF030115, {}).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(requests(), before);
  EXPECT_EQ(card()->Disassociated, 0);
  // Privacy is off and the default key no longer counts as given.
  EXPECT_EQ(card()->PrivacyMode, 0);
  EXPECT_EQ(card()->Keys[card()->DefaultKeyIndex & 3].Present, 0);

  card()->Disassociated = 1;  // as the radio off leaves it
  ASSERT_EQ(setSsid("OPEN-NET"), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(reconfigured.load(), 1);
  EXPECT_EQ(card()->Derived.RadioEnabled, 1);
  EXPECT_EQ(card()->Disassociated, 0);
  EXPECT_EQ(requests(), before);  // the configuration sends the SSID
}

// Disassociation is the radio turned off: the radio leaves the network, the next card tick
// reports the link loss, and nothing associates while it is off (a scan finds nothing to
// do). The next SSID runs the real reconfiguration, which turns the radio on and joins the
// new network; the SSID query then answers what the configuration gave the radio.
TEST_F(Association, DisassociateTurnsTheRadioOffUntilTheNextSsid) {
  start(ThreeNetworks());
  ASSERT_EQ(setSsid("OPEN-NET"), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !card()->DisconnectIndicated; }, 5000));
  const size_t disconnects = protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT);
  card_->takeSets();

  ASSERT_EQ(set(kAssociationOidTable, OID_802_11_DISASSOCIATE, {}).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(sent(DOT11_OID_RADIO_DISABLE), std::vector<Bytes>{Bytes({1, 0, 0, 0})});
  EXPECT_EQ(card()->Disassociated, 1);
  EXPECT_EQ(card()->Derived.RadioEnabled, 0);
  EXPECT_FALSE(air_->station().joined);
  // The card tick reports it: the device clock moves on.
  ASSERT_TRUE(kvtest::WaitUntil([&] { return protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT) > disconnects; }, 5000));
  EXPECT_TRUE(card()->DisconnectIndicated);

  // Off stays off: a second disassociation and a scan send nothing.
  const ULONG before = requests();
  EXPECT_EQ(set(kAssociationOidTable, OID_802_11_DISASSOCIATE, {}).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(set(kAssociationOidTable, OID_802_11_BSSID_LIST_SCAN, {}).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(requests(), before);

  ASSERT_EQ(setSsid("WEP-NET"), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(sent(DOT11_OID_RADIO_DISABLE), std::vector<Bytes>{Bytes({0, 0, 0, 0})});
  EXPECT_EQ(card()->Disassociated, 0);
  EXPECT_EQ(card()->Derived.RadioEnabled, 1);
  EXPECT_EQ(stored(DOT11_OID_SSID), SsidRecord("WEP-NET"));
  EXPECT_EQ(card()->AcceptedSsidLength, 7u);
  EXPECT_EQ(std::memcmp(card()->AcceptedSsid, "WEP-NET", 7), 0);

  ASSERT_EQ(setSsid("OPEN-NET"), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(air_->station().joined);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !card()->DisconnectIndicated; }, 5000));
}

// ---- Scan and the BSS list ----

struct Entry {
  Bytes mac;
  std::string ssid;
  ULONG length, privacy, networkType, infrastructure, dsConfig, beacon, ieLength;
  LONG rssi;
  Bytes rates, ies;
};

std::vector<Entry> ParseList(const uint8_t* list, ULONG used) {
  std::vector<Entry> out;
  EXPECT_GE(used, 4u);
  const ULONG items = LoadLe32(list);
  ULONG at = 4;
  for (ULONG i = 0; i < items; ++i) {
    const uint8_t* e = list + at;
    Entry x;
    x.length = LoadLe32(e);
    x.mac.assign(e + 4, e + 10);
    const ULONG ssidLength = LoadLe32(e + 12);
    x.ssid.assign(reinterpret_cast<const char*>(e + 16), ssidLength);
    x.privacy = LoadLe32(e + 48);
    x.rssi = LONG(LoadLe32(e + 52));
    x.networkType = LoadLe32(e + 56);
    x.beacon = LoadLe32(e + 64);
    x.dsConfig = LoadLe32(e + 72);
    x.infrastructure = LoadLe32(e + 92);
    for (int r = 0; r < 16 && e[96 + r]; ++r) x.rates.push_back(e[96 + r]);
    x.ieLength = LoadLe32(e + 112);
    x.ies.assign(e + 116, e + 116 + x.ieLength);
    out.push_back(x);
    at += x.length;
    EXPECT_LE(at, used);
  }
  EXPECT_EQ(at, used);
  return out;
}

class BssList : public AssociationTest {
 protected:
  NDIS_STATUS scan() { return set(kAssociationOidTable, OID_802_11_BSSID_LIST_SCAN, {}).status; }
  // The list as the query's fetch leaves it.
  NDIS_STATUS fetch(Bytes* list) {
    struct R {
      std::atomic<bool> done{false};
      NDIS_STATUS status = 0;
      Bytes list;
    } r;
    BssListFetch(
        card(),
        [](void* context, NDIS_STATUS s, const uint8_t* l, ULONG n) {
          auto* r = static_cast<R*>(context);
          r->status = s;
          if (l) r->list.assign(l, l + n);
          r->done = true;
        },
        &r);
    if (!kvtest::WaitUntilHoldingClock([&] { return r.done.load(); }, 20000)) return NDIS_STATUS_PENDING;
    *list = r.list;
    return r.status;
  }
};

TEST_F(BssList, ThreeAccessPointsWithTheirElementsAndLengths) {
  AirState air = ThreeNetworks();
  start(air);
  ASSERT_EQ(scan(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(card()->ScanCount, 1u);
  EXPECT_EQ(card()->BssListUsed, 4u);
  Bytes list;
  ASSERT_EQ(fetch(&list), NDIS_STATUS_SUCCESS);
  auto entries = ParseList(list.data(), ULONG(list.size()));
  ASSERT_EQ(entries.size(), 3u);
  for (const AccessPoint& ap : air.accessPoints) {
    SCOPED_TRACE(ap.ssid);
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.ssid == ap.ssid; });
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->mac, Bytes(ap.bssid.begin(), ap.bssid.end()));
    const Bytes ies = ap.informationElements();
    EXPECT_EQ(it->ieLength, ies.size());
    EXPECT_EQ(it->ies, ies);
    EXPECT_EQ(it->length, ULONG((120 + ies.size() + 3) & ~size_t(3)));
    EXPECT_EQ(it->privacy, ap.privacy() ? 1u : 0u);
    EXPECT_EQ(it->rssi, ap.rssi);
    EXPECT_EQ(it->dsConfig, ap.mhz() * 1000u);
    EXPECT_EQ(it->beacon, ap.beaconPeriod);
    EXPECT_EQ(it->infrastructure, 1u);
    EXPECT_EQ(it->networkType, 3u);  // OFDM rates on 2.4 GHz
    ASSERT_GE(it->rates.size(), 4u);
    EXPECT_EQ(it->rates[0], 0x80 | 2);  // 1 Mbit/s, basic
  }
  // Later queries answer from the buffer until the next scan: no request.
  const ULONG before = requests();
  Bytes again;
  ASSERT_EQ(fetch(&again), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(again, list);
  EXPECT_EQ(requests(), before);
}

TEST_F(BssList, AScanWhileDisabledOrInhibitedKeepsTheOldList) {
  start(ThreeNetworks());
  ASSERT_EQ(scan(), NDIS_STATUS_SUCCESS);
  Bytes list;
  ASSERT_EQ(fetch(&list), NDIS_STATUS_SUCCESS);
  const ULONG before = requests();
  card()->Parms.InhibitScanning = 0;
  EXPECT_EQ(scan(), NDIS_STATUS_SUCCESS);
  card()->Parms.InhibitScanning = 65535;
  card()->RadioSwitch = 1;
  EXPECT_EQ(scan(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(requests(), before);
  EXPECT_EQ(card()->ScanCount, 1u);
  Bytes still;
  ASSERT_EQ(fetch(&still), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(still, list);
}

TEST_F(BssList, AFullBufferKeepsTheEntriesThatFit) {
  setParm(u"BSSIDListEntries", 1);  // 756 bytes
  AirState air;
  for (int i = 0; i < 6; ++i) {
    AccessPoint ap = Ap("02:00:00:00:03:0" + std::to_string(i), "NET-" + std::to_string(i));
    air.accessPoints.push_back(ap);
  }
  start(air);
  ASSERT_EQ(scan(), NDIS_STATUS_SUCCESS);
  Bytes list;
  ASSERT_EQ(fetch(&list), NDIS_STATUS_SUCCESS);
  auto entries = ParseList(list.data(), ULONG(list.size()));
  EXPECT_GE(entries.size(), 1u);
  EXPECT_LT(entries.size(), 6u);
  EXPECT_LE(list.size(), card()->BssListSize);
}

// ---- Network type and data rate ----

TEST_F(Association, NetworkTypeNeedsItsBand) {
  start(ThreeNetworks());
  struct Case {
    ULONG bands, type;
    NDIS_STATUS status;
    Bytes band;
  };
  const Case cases[] = {
      {0x1, 1, NDIS_STATUS_SUCCESS, {1, 0, 0, 0}},       {0x1, 2, NDIS_STATUS_NOT_SUPPORTED, {1, 0, 0, 0}},
      {0x3, 2, NDIS_STATUS_SUCCESS, {2, 0, 0, 0}},       {0x3, 3, NDIS_STATUS_SUCCESS, {1, 0, 0, 0}},
      {0x2, 3, NDIS_STATUS_NOT_SUPPORTED, {1, 0, 0, 0}}, {0x3, 4, NDIS_STATUS_INVALID_DATA, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bands " << c.bands << " type " << c.type);
    card()->BandBits = c.bands;
    Bytes value = {uint8_t(c.type), 0, 0, 0};
    EXPECT_EQ(set(kAssociationOidTable, 0xFF030204, value).status, c.status);
    EXPECT_EQ(stored(DOT11_OID_BAND), c.band);
    if (c.status == NDIS_STATUS_SUCCESS) {
      EXPECT_EQ(card()->AcceptedNetworkType, c.type);
    }
  }
}

TEST_F(Association, DataRateSendsItsIndexInTheRateTable) {
  start(ThreeNetworks());
  struct Case {
    ULONG rate;
    uint32_t index;
  };
  // The radio's rates: 1, 2, 5.5, 11 (basic), 6, 9, 12, 18, 24, 36, 48, 54 Mbit/s.
  const Case cases[] = {{2, 0}, {0x82, 0}, {22, 3}, {108, 11}, {0x116, 3}, {7, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Bytes value(4, 0);
    plat::StoreLe32(value.data(), c.rate);
    ASSERT_EQ(set(kAssociationOidTable, OID_TALVEX_DATA_RATE, value).status, NDIS_STATUS_SUCCESS);
    Bytes index(4, 0);
    plat::StoreLe32(index.data(), c.index);
    EXPECT_EQ(stored(DOT11_OID_DATA_RATE_INDEX), index);
  }
}

}  // namespace
}  // namespace assoctest
