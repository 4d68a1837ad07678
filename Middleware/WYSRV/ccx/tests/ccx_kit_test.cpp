// The CCX layer inside the kit on the kit's test bench (the air's test station behind an
// NDIS adapter): the fast roam between two access points of a CCKM network with no new
// 802.1X exchange, and the rogue report of an access point that never finishes 802.1X, on
// the device's virtual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "ccx_corp_air.h"
#include "kit_test_fixture.h"
#include "kvtest/wait.h"
#include "plat/ackit_system.h"
#include "plat/time.h"
#include "wys/ccx.h"

namespace {

using namespace plat::air;
using kittest::AirAdapter;
using kittest::KitAir;
using kittest::Profile;

const char* kAp1 = "02:4B:56:00:0C:01";
const char* kAp2 = "02:4B:56:00:0C:02";

Mac MacOf(const char* text) {
  Mac m{};
  ParseMac(text, &m);
  return m;
}

uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

class CcxOnKit : public KitAir {
 protected:
  void SetUp() override {
    KitAir::SetUp();
    WysCcxInstall();
  }
  void TearDown() override {
    plat::kit::SetSystemHooks({});
    KitAir::TearDown();
  }

  // Two access points of the 802.1X network "CORP" (the first one stronger) with the server
  // "radius".
  static AirState corp(Security security, Cipher cipher, bool cckm) {
    return ccxtest::CorpAir(kAp1, kAp2, security, cipher, cckm);
  }
  static Profile alice() {
    Profile p;
    p.outerIdentity = "KOVANE\\alice";
    p.password = "Secret-1";
    p.method = 26;  // EAP-MS-CHAPv2
    return p;
  }
  // The kit with the service's CCX settings on a radio with all of CCX (version 2, read
  // from the radio when the port opened).
  void bringCcx(const AirState& air, uint32_t options) {
    bring(air);
    ASSERT_EQ(plat::kit::PortCcxVersion(service_->port()), 2u);
    ASSERT_EQ(acCcxSetPortEnable(service_->port(), 1), AC_OK);
    ASSERT_EQ(acCcxSetOptions(service_->port(), &options), AC_OK);
    service_->profile = alice();
  }
  // The radio's CCX OIDs in order, as (OID, u32 value) or (OID, record).
  std::vector<std::pair<uint32_t, Bytes>> radioOids() { return adapter_->radioOids(); }
  std::vector<std::pair<uint32_t, Bytes>> sent(uint32_t oid) {
    std::vector<std::pair<uint32_t, Bytes>> out;
    for (auto& o : adapter_->radioOids())
      if (o.first == oid) out.push_back(o);
    return out;
  }
  long starts() {
    auto s = service_->statuses();
    return long(std::count(s.begin(), s.end(), uint32_t(AC_PORT_STATUS_8021x_START)));
  }
  size_t identityRequests() {
    auto r = service_->requests();
    return size_t(
        std::count_if(r.begin(), r.end(), [](const AC_TOKEN_REQUEST& q) { return q.type == AC_TOKEN_IDENTITY; }));
  }
};

// After one 802.1X exchange at the first access point, the KRK reaches the radio in its
// record; when the signal moves the station to the second one, the reassociation response
// brings the keys: no new 802.1X exchange, and data passes at the new access point.
TEST_F(CcxOnKit, FastRoamWithoutANew8021xExchange) {
  const struct {
    const char* name;
    Security security;
    Cipher cipher;
    uint8_t mode;  // the card's authentication mode: 21 WPA2 with CCKM, 20 WPA with CCKM
    uint32_t privacy;
  } cases[] = {{"WPA2/CCMP", Security::Wpa2, Cipher::Ccmp, 21, 3}, {"WPA/TKIP", Security::Wpa, Cipher::Tkip, 20, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    AirState air = corp(c.security, c.cipher, true);
    bringCcx(air, 25);
    ASSERT_EQ(service_->start8021x(), AC_OK);
    join("CORP", c.mode, c.privacy);
    ASSERT_TRUE(waitFor([&] { return connected(); })) << ::testing::PrintToString(service_->statuses());
    uint32_t mode = 0;
    ASSERT_EQ(acPortGetAuthMode(service_->port(), &mode), AC_OK);
    EXPECT_EQ(mode, c.mode == 21 ? AC_PORT_AUTH_MODE_11i_CCX_CCKM : AC_PORT_AUTH_MODE_WPA_CCX_CCKM);
    EXPECT_TRUE(adapter_->locked([&] { return station_->dataRoundTrip(); }));

    // The KRK record: u32 56, 0, u32 16, the broadcast address, zeros, the KRK, 8 zeros.
    auto krk = sent(AirAdapter::kRadioCcxAddKrk);
    ASSERT_EQ(krk.size(), 1u);
    const Bytes& record = krk[0].second;
    ASSERT_EQ(record.size(), 56u);
    EXPECT_EQ(Le32(record, 0), 56u);
    EXPECT_EQ(Le32(record, 4), 0u);
    EXPECT_EQ(Le32(record, 8), 16u);
    EXPECT_EQ(Bytes(record.begin() + 12, record.begin() + 18), Bytes(6, 0xFF));
    EXPECT_EQ(Bytes(record.begin() + 18, record.begin() + 32), Bytes(14, 0));
    Bytes stored = wys::ccx::StoredBaseKey(service_->port());
    EXPECT_EQ(Bytes(record.begin() + 32, record.begin() + 48), Bytes(stored.begin(), stored.begin() + 16));
    EXPECT_EQ(Bytes(record.begin() + 48, record.end()), Bytes(8, 0));

    const size_t identities = identityRequests();
    const long startsBefore = starts();
    const uint32_t relayed = adapter_->locked([&] { return air_->station().eapRelayed; });
    std::string error;
    ASSERT_TRUE(SetSignal(MacOf(kAp1), -85, &error)) << error;
    ASSERT_TRUE(SetSignal(MacOf(kAp2), -60, &error)) << error;
    ASSERT_TRUE(waitFor([&] {
      return service_->sawStatus(AC_PORT_STATUS_CCX_CCKM_ROAM) && connected() &&
             adapter_->locked([&] { return air_->station().keysPass; });
    })) << ::testing::PrintToString(service_->statuses());
    EXPECT_EQ(adapter_->locked([&] { return air_->station().bssid; }), MacOf(kAp2));
    EXPECT_EQ(adapter_->locked([&] { return air_->station().eapRelayed; }), relayed) << "no new 802.1X exchange";
    EXPECT_EQ(identityRequests(), identities);
    EXPECT_EQ(starts(), startsBefore) << "the port started no 802.1X exchange";
    EXPECT_TRUE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
  }
}

Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The port reads its radio's CCX version when it opens; the service's settings (options 25,
// then CCX on, as the service sends them after opening its port) reach a radio without CCX,
// one without fast roaming and one with all of it as exactly these OIDs.
TEST_F(CcxOnKit, ServiceSettingsByTheRadiosCcxVersion) {
  Bytes clear = {18, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0};
  clear.resize(18, 0);
  const struct {
    uint32_t level;
    int optionsResult, enableResult;
    std::vector<std::pair<uint32_t, Bytes>> sent;
    uint32_t bits;
  } cases[] = {
      {0, AC_ERR_NOT_SUPPORTED, AC_ERR_NOT_SUPPORTED, {}, 0},
      {1,
       AC_ERR_NOT_SUPPORTED,
       AC_OK,
       {{AirAdapter::kRadioCcxNetworkEap, U32(1)}, {AirAdapter::kRadioCcxRogueStatus, clear}},
       AC_CCX_OPTION_NETWORK_EAP},
      {2,
       AC_OK,
       AC_OK,
       {{AirAdapter::kRadioCcxNetworkEap, U32(1)},
        {AirAdapter::kRadioCcxFastRoam, U32(1)},
        {AirAdapter::kRadioCcxRogueStatus, clear}},
       AC_CCX_OPTION_NETWORK_EAP | AC_CCX_OPTION_FAST_ROAM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "radio CCX level " << c.level);
    TearDown();
    SetUp();
    bring(corp(Security::Wpa2, Cipher::Ccmp, true), c.level);
    const AC_PORT port = service_->port();
    EXPECT_EQ(plat::kit::PortCcxVersion(port), c.level);
    const uint32_t options = 25;
    EXPECT_EQ(acCcxSetOptions(port, &options), c.optionsResult);
    EXPECT_EQ(acCcxSetPortEnable(port, 1), c.enableResult);
    EXPECT_EQ(radioOids(), c.sent);
    uint32_t bits = 0;
    EXPECT_EQ(acCcxGetOptions(port, &bits), c.level ? AC_OK : AC_ERR_NOT_SUPPORTED);
    if (c.level) {
      EXPECT_EQ(bits, c.bits);
    }
  }
}

// The CCX IP-address element: on a CCX port with an address, element 149 of length 10 (OUI
// 00 40 96, type 0, the address, two zero bytes); with a zero address or on a radio without
// CCX an empty one, and no address to read back.
TEST_F(CcxOnKit, IpAddressElement) {
  const uint8_t address[4] = {192, 168, 7, 21}, zero[4] = {};
  const struct {
    uint32_t level;
    const uint8_t* address;
    Bytes element;
    int readBack;
  } cases[] = {
      {2, address, {149, 10, 0x00, 0x40, 0x96, 0x00, 192, 168, 7, 21, 0, 0}, AC_OK},
      {1, address, {149, 10, 0x00, 0x40, 0x96, 0x00, 192, 168, 7, 21, 0, 0}, AC_OK},
      {0, address, {}, AC_OK},
      {2, zero, {}, AC_ERR_NO_ITEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "radio CCX level " << c.level << ", address " << int(c.address[0]));
    TearDown();
    SetUp();
    bring(corp(Security::Wpa2, Cipher::Ccmp, true), c.level);
    const AC_PORT port = service_->port();
    Bytes element = {1};
    ASSERT_EQ(plat::kit::PortCcxIpAddressElement(port, &element), AC_OK);
    EXPECT_TRUE(element.empty()) << "none before an address is given";
    ASSERT_EQ(acCcxSetIpAddress(port, c.address), AC_OK);
    ASSERT_EQ(plat::kit::PortCcxIpAddressElement(port, &element), AC_OK);
    EXPECT_EQ(element, c.element);
    uint8_t read[4] = {};
    EXPECT_EQ(acCcxGetIpAddress(port, read), c.readBack);
    if (c.readBack == AC_OK) {
      EXPECT_EQ(Bytes(read, read + 4), Bytes(c.address, c.address + 4));
    }
  }
  // A new address replaces the element; a zero one empties it.
  const AC_PORT port = service_->port();
  Bytes element;
  ASSERT_EQ(acCcxSetIpAddress(port, address), AC_OK);
  ASSERT_EQ(acCcxSetIpAddress(port, zero), AC_OK);
  ASSERT_EQ(plat::kit::PortCcxIpAddressElement(port, &element), AC_OK);
  EXPECT_TRUE(element.empty());
}

// Closing the port of a CCKM association takes the KRK back from the radio: the removal
// record (u32 16, 0, the broadcast address, two zero bytes) reaches the adapter after the
// KRK, the radio holds no KRK any more, and the stored base key is zero.
TEST_F(CcxOnKit, PortCloseRemovesTheKrkFromTheRadio) {
  bringCcx(corp(Security::Wpa2, Cipher::Ccmp, true), 25);
  ASSERT_EQ(service_->start8021x(), AC_OK);
  join("CORP", 21, 3);
  ASSERT_TRUE(waitFor([&] { return connected(); })) << ::testing::PrintToString(service_->statuses());
  ASSERT_EQ(sent(AirAdapter::kRadioCcxAddKrk).size(), 1u);
  ASSERT_TRUE(sent(AirAdapter::kRadioCcxRemoveKrk).empty());
  const AC_PORT port = service_->port();
  Bytes stored = wys::ccx::StoredBaseKey(port);
  ASSERT_NE(stored, Bytes(48, 0));

  service_->shutdown();  // closes the port
  auto removal = sent(AirAdapter::kRadioCcxRemoveKrk);
  ASSERT_EQ(removal.size(), 1u);
  Bytes expected = {16, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(removal[0].second, expected);
  auto all = radioOids();
  EXPECT_EQ(all.back().first, AirAdapter::kRadioCcxRemoveKrk) << "the removal is the port's last word to the radio";
  EXPECT_EQ(wys::ccx::StoredBaseKey(port), Bytes(48, 0));
}

// With the rogue option on and a rogue timeout of 30 s, an access point that does not finish
// 802.1X is reported once, after 150 ticks of the port (30 s of the device's virtual clock),
// with code 1, its address and the port status 305.
class RogueOnKit : public CcxOnKit {
 protected:
  void SetUp() override {
    CcxOnKit::SetUp();
    // The CCX layer's hooks, the tick counted on its way.
    ticks() = 0;
    plat::kit::SystemHooks hooks;
    hooks.portControl = wys::ccx::PortControl;
    hooks.portEvent = wys::ccx::PortEvent;
    hooks.tick = [](AC_PORT port) {
      wys::ccx::PortTick(port);
      ++ticks();
    };
    plat::kit::SetSystemHooks(hooks);
  }
  static std::atomic<int>& ticks() {
    static std::atomic<int> n{0};
    return n;
  }
  // Moves the virtual clock to the port's next tick and waits until the port took it. A port
  // thread still busy with its last tick when the clock moved drops the tick it missed (a
  // late thread runs no burst of ticks): the clock then moves on to the next one.
  void tick() {
    const int before = ticks();
    bool took = false;
    for (int attempt = 0; attempt < 3 && !took; ++attempt) {
      plat::clock::Advance(1000 / plat::kit::kPortTicksPerSecond);
      took = kvtest::WaitUntilHoldingClock([&] { return ticks() > before; }, 2000);
    }
    ASSERT_TRUE(took);
    adapter_->pump();
  }
  long timeouts() {
    auto s = service_->statuses();
    return long(std::count(s.begin(), s.end(), uint32_t(AC_PORT_STATUS_ERR_ROGUE_AUTH_TIMEOUT)));
  }
};

TEST_F(RogueOnKit, TimeoutReportedOnce) {
  AirState air = corp(Security::Wpa2, Cipher::Ccmp, false);
  air.accessPoints.resize(1);
  air.accessPoints[0].eapSilent = true;
  bringCcx(air, 25 | AC_CCX_OPTION_ROGUE_AP);
  ASSERT_EQ(acCcxSetRogueApTimeout(service_->port(), 30), AC_OK);
  ASSERT_EQ(service_->start8021x(), AC_OK);
  join("CORP", 8, 3);
  ASSERT_TRUE(waitFor([&] { return service_->sawStatus(AC_PORT_STATUS_8021x_START); }));
  int taken = 0;
  while (timeouts() == 0 && taken < 200) {
    tick();
    ++taken;
  }
  EXPECT_GE(taken, 149);
  EXPECT_LE(taken, 151);
  for (int i = 0; i < 200; ++i) tick();
  EXPECT_EQ(timeouts(), 1);
  auto rogue = sent(AirAdapter::kRadioCcxRogueStatus);
  // The clear of the port enable, the clear of the rogue option, then the timeout once.
  ASSERT_EQ(rogue.size(), 3u);
  Bytes expected = {18, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  Mac ap = MacOf(kAp1);
  expected.insert(expected.end(), ap.begin(), ap.end());
  EXPECT_EQ(rogue[2].second, expected);
}

}  // namespace
