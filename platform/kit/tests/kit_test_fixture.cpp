/*
 * Stacks a simulated network for one test and takes it down again. SetUp() readies the driver and
 * the protocol, bring() adds air, adapter and service in that order, and startPsk() builds on it
 * to join a protected network. Waits go through waitFor(), which also keeps the adapter moving.
 */
#include "kit_test_fixture.h"

#include "kvtest/wait.h"
#include "plat/ackit_driver.h"
#include "plat/ndis_host.h"

namespace kittest {

void KitAir::SetUp() {
  AirFixture::SetUp();
  plat::ndis::testmp::LoadDriver();
  ASSERT_TRUE(plat::kit::StartKitProtocol());
}

// Users go before what they use: service, adapter, protocol, driver. Both resets do nothing when a
// test never called bring().
void KitAir::TearDown() {
  service_.reset();
  adapter_.reset();
  plat::kit::StopKitProtocol();
  plat::ndis::testmp::UnloadDriver();
  AirFixture::TearDown();
}

void KitAir::bring(const plat::air::AirState& state, uint32_t ccxLevel) {
  start(state);
  adapter_ = std::make_unique<AirAdapter>(*station_, *card_, *air_);
  adapter_->ccxLevel = ccxLevel;
  ASSERT_TRUE(adapter_->add());
  // Pending NDIS work from add() finishes before the service opens its port.
  ASSERT_TRUE(plat::ndis::WaitIdle());
  service_ = std::make_unique<Service>();
  ASSERT_EQ(service_->start(), AC_OK);
  ASSERT_EQ(service_->open(), AC_OK);
}

void KitAir::startPsk(plat::air::Security security, const std::string& apPhrase, const std::string& stationPhrase,
                      plat::air::Cipher cipher) {
  plat::air::AirState air;
  auto ap = airtest::Ap("02:00:00:00:00:01", "NET", security);
  ap.passphrase = apPhrase;
  ap.cipher = cipher;
  ap.dhcp.enabled = false;
  air.accessPoints = {ap};
  bring(air);
  ASSERT_EQ(service_->startPsk(stationPhrase, "NET"), AC_OK);
  const bool rsn = security == plat::air::Security::Wpa2Psk;
  // Wpa2Psk with Ccmp gives 9 and 3; any other security gives 5, any other cipher 2.
  join("NET", rsn ? 9 : 5, cipher == plat::air::Cipher::Ccmp ? 3 : 2);
}

void KitAir::join(const std::string& ssid, uint8_t algorithm, uint32_t privacy) {
  adapter_->locked([&] {
    station_->setAuth(algorithm);
    station_->setPrivacy(privacy);
    // Named last, when algorithm and privacy are already set.
    station_->setSsid(ssid);
    return 0;
  });
}

bool KitAir::waitFor(const std::function<bool()>& cond, int timeoutMs) {
  return kvtest::WaitUntil(
      [&] {
        // Pumped before each check, with no lock held, since cond may call locked() as connected()
        // does.
        adapter_->pump();
        return cond();
      },
      timeoutMs);
}

bool KitAir::connected() {
  return service_->state() == AC_PORT_STATE_AUTHENTICATED &&
         adapter_->locked([&] { return air_->station().authorized; });
}

}  // namespace kittest
