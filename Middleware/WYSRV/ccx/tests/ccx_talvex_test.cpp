// The CCX layer inside the kit over the suite's own radio: the radio driver TALVEX10 loaded
// by its module name as the device host loads it, on a card that hears the device's air, the
// kit's protocol "AEG0:" bound to its adapter and the kit bench's test service driving the
// kit. The port reads the radio's CCX version, the KRK of the first 802.1X exchange reaches
// the radio in its record, and the station roams between two access points of a CCKM network
// (the air's CckmNetwork) without a new 802.1X exchange, all on the device's virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "ccx_corp_air.h"
#include "kit_bench_fixture.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/ackit_driver.h"
#include "plat/ackit_system.h"
#include "plat/air.h"
#include "plat/gcc_false_positive.h"
#include "plat/ndis_host.h"
#include "plat/ndis_oids.h"
#include "plat/radiocard.h"
#include "plat/sim_air.h"
#include "wys/ccx.h"
#include "wys/radio_oids.h"

namespace {

using namespace plat::air;
using Bytes = std::vector<uint8_t>;

constexpr char16_t kDriver[] = u"TALVEX";
constexpr char16_t kModule[] = u"TALVEXICB.dll";
constexpr char16_t kAdapter[] = u"PCCARD\\TALVEX1";
const char* kAp1 = "02:4B:56:00:0D:01";
const char* kAp2 = "02:4B:56:00:0D:02";

Mac MacOf(const char* text) {
  Mac m{};
  ParseMac(text, &m);
  return m;
}
Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// What the CCX layer set at the radio, with the driver's answer.
struct SetRecord {
  uint32_t oid;
  Bytes data;
  int result;
};
std::mutex g_setsMu;
std::vector<SetRecord> g_sets;

class CcxOnTalvex : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = std::make_unique<kvtest::TempDevice>();
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    std::lock_guard<std::mutex> lock(g_setsMu);
    g_sets.clear();
  }
  void TearDown() override {
    service_.reset();
    WysCcxUninstall();
    wys::ccx::SetKitAccess(wys::ccx::KitDefaults());
    if (air_) air_->StopTimer();
    if (card_) card_->StopTimer();
    plat::kit::StopKitProtocol();
    plat::ndis::Shutdown();
    card_.reset();
    air_.reset();
    device_.reset();
  }

  // Two access points of the WPA2 802.1X network "CORP" with CCKM (the first one stronger)
  // and the server "radius" with alice's account.
  static AirState corp() { return ccxtest::CorpAir(kAp1, kAp2, Security::Wpa2, Cipher::Ccmp, true); }

  // The device's air as described, the card hearing it, TALVEX10 loaded for the card, the
  // kit's protocol bound to its adapter, the CCX layer installed (its radio sets recorded on
  // their way), the kit started and its port open.
  void bring(const AirState& state) {
    std::string error;
    ASSERT_TRUE(ChangeAir(
        [&](AirState& air, std::string*) {
          air = state;
          return true;
        },
        &error))
        << error;
    air_ = std::make_shared<SimAir>();
    card_ = std::make_shared<plat::card::RadioCard>(air_);
    ASSERT_EQ(plat::ndis::LoadMiniportModule(kDriver, kModule), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(plat::kit::StartKitProtocol());
    ASSERT_TRUE(plat::ndis::WaitIdle());
    plat::ndis::AdapterOptions options;
    options.bindTcpip = false;
    ASSERT_EQ(plat::ndis::AddAdapter(kAdapter, kDriver, card_, options), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(plat::ndis::WaitIdle());
    air_->StartTimer();
    card_->StartTimer();
    WysCcxInstall();
    wys::ccx::KitAccess access = wys::ccx::KitDefaults();
    access.setOid = [](AC_PORT port, uint32_t oid, const Bytes& data) {
      const int result = plat::kit::PortSetOid(port, oid, data);
      std::lock_guard<std::mutex> lock(g_setsMu);
      g_sets.push_back({oid, data, result});
      return result;
    };
    wys::ccx::SetKitAccess(access);
    service_ = std::make_unique<kittest::Service>();
    ASSERT_EQ(service_->start(), AC_OK);
    ASSERT_EQ(service_->open(), AC_OK);
  }

  // What the service does for a CCKM profile: its CCX settings after opening the port, then
  // fast-roaming key mode, WPA2, AES and the SSID at the radio.
  void join(const std::string& ssid) {
    const AC_PORT port = service_->port();
    const uint32_t options = 25;
    ASSERT_EQ(acCcxSetOptions(port, &options), AC_OK);
    ASSERT_EQ(acCcxSetPortEnable(port, 1), AC_OK);
    ASSERT_EQ(plat::kit::PortSetOid(port, OID_TALVEX_CCKM_ENABLE, U32(1)), AC_OK);
    ASSERT_EQ(plat::kit::PortSetOid(port, OID_802_11_AUTHENTICATION_MODE, U32(6)), AC_OK);  // WPA2
    ASSERT_EQ(plat::kit::PortSetOid(port, OID_802_11_ENCRYPTION_STATUS, U32(6)), AC_OK);    // AES
    Bytes ssidRecord = U32(uint32_t(ssid.size()));
    KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
    ssidRecord.insert(ssidRecord.end(), ssid.begin(), ssid.end());
    KV_GCC_FALSE_POSITIVE_END
    ssidRecord.resize(36, 0);
    ASSERT_EQ(plat::kit::PortSetOid(port, OID_802_11_SSID, ssidRecord), AC_OK);
  }

  bool connected() { return service_->state() == AC_PORT_STATE_AUTHENTICATED && air_->station().keysPass; }
  std::vector<SetRecord> sets(uint32_t oid) {
    std::lock_guard<std::mutex> lock(g_setsMu);
    std::vector<SetRecord> out;
    for (auto& s : g_sets)
      if (s.oid == oid) out.push_back(s);
    return out;
  }
  size_t identityRequests() {
    auto r = service_->requests();
    return size_t(
        std::count_if(r.begin(), r.end(), [](const AC_TOKEN_REQUEST& q) { return q.type == AC_TOKEN_IDENTITY; }));
  }

  std::unique_ptr<kvtest::TempDevice> device_;
  std::shared_ptr<SimAir> air_;
  std::shared_ptr<plat::card::RadioCard> card_;
  std::unique_ptr<kittest::Service> service_;
};

TEST_F(CcxOnTalvex, FastRoamWithoutANew8021xExchange) {
  bring(corp());
  // TALVEX10 answers the CCX vendor identifier and lists every fast-roaming OID.
  EXPECT_EQ(plat::kit::PortCcxVersion(service_->port()), 2u);
  service_->profile.outerIdentity = "KOVANE\\alice";
  service_->profile.password = "Secret-1";
  service_->profile.method = 26;  // EAP-MS-CHAPv2
  ASSERT_EQ(service_->start8021x(), AC_OK);
  join("CORP");
  ASSERT_TRUE(kvtest::WaitUntil([&] { return connected(); })) << ::testing::PrintToString(service_->statuses());
  EXPECT_EQ(air_->station().bssid, MacOf(kAp1));
  uint32_t mode = 0;
  ASSERT_EQ(acPortGetAuthMode(service_->port(), &mode), AC_OK);
  EXPECT_EQ(mode, uint32_t(AC_PORT_AUTH_MODE_11i_CCX_CCKM));

  // The KRK record the driver took: u32 56, 0, u32 16, the broadcast address, zeros, the KRK
  // (the stored base key's first 16 bytes), 8 zeros.
  auto krk = sets(OID_TALVEX_CCX_ADD_KRK);
  ASSERT_EQ(krk.size(), 1u);
  EXPECT_EQ(krk[0].result, AC_OK);
  const Bytes& record = krk[0].data;
  ASSERT_EQ(record.size(), 56u);
  EXPECT_EQ(Le32(record, 0), 56u);
  EXPECT_EQ(Le32(record, 4), 0u);
  EXPECT_EQ(Le32(record, 8), 16u);
  EXPECT_EQ(Bytes(record.begin() + 12, record.begin() + 18), Bytes(6, 0xFF));
  EXPECT_EQ(Bytes(record.begin() + 18, record.begin() + 32), Bytes(14, 0));
  const Bytes stored = wys::ccx::StoredBaseKey(service_->port());
  EXPECT_EQ(Bytes(record.begin() + 32, record.begin() + 48), Bytes(stored.begin(), stored.begin() + 16));
  EXPECT_NE(Bytes(stored.begin(), stored.begin() + 16), Bytes(16, 0));
  EXPECT_EQ(Bytes(record.begin() + 48, record.end()), Bytes(8, 0));
  // The service's settings reached the driver too.
  EXPECT_EQ(sets(OID_TALVEX_CCX_FAST_ROAM).size(), 1u);
  EXPECT_EQ(sets(OID_TALVEX_CCX_NETWORK_EAP).size(), 1u);

  // The signal moves the station to the second access point: the radio proves the KRK in
  // its reassociation request, the response brings the keys, and no 802.1X runs again.
  const size_t identities = identityRequests();
  const uint32_t relayed = air_->station().eapRelayed;
  std::string error;
  ASSERT_TRUE(SetSignal(MacOf(kAp1), -85, &error)) << error;
  ASSERT_TRUE(SetSignal(MacOf(kAp2), -60, &error)) << error;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    return service_->sawStatus(AC_PORT_STATUS_CCX_CCKM_ROAM) && connected() && air_->station().bssid == MacOf(kAp2);
  })) << ::testing::PrintToString(service_->statuses());
  EXPECT_EQ(air_->station().eapRelayed, relayed) << "no new 802.1X exchange";
  EXPECT_EQ(identityRequests(), identities);
  EXPECT_TRUE(air_->station().authorized);
  EXPECT_EQ(sets(OID_TALVEX_CCX_ADD_KRK).size(), 1u) << "the KRK stays; only the PTK is new";

  // Closing the port takes the KRK back from the radio, which takes the removal.
  service_->shutdown();
  auto removal = sets(OID_TALVEX_CCX_REMOVE_KRK);
  ASSERT_EQ(removal.size(), 1u);
  EXPECT_EQ(removal[0].result, AC_OK);
  EXPECT_EQ(removal[0].data, (Bytes{16, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
}

}  // namespace
