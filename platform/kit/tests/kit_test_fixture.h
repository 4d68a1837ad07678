// The tests' fixture: a device, its air with the station's card, the adapter that carries
// it, the kit's protocol bound to it, and the test service with the kit started.
#pragma once

#include <memory>

#include "kit_bench_fixture.h"
#include "station.h"

namespace kittest {

class KitAir : public airtest::AirFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The air, the adapter (the kit binds to it) with the radio's CCX level (AirAdapter::
  // ccxLevel), the kit started, the port open.
  void bring(const plat::air::AirState& state, uint32_t ccxLevel = 2);
  // One access point "NET" of that security with the access point's pass phrase; the kit
  // gets the station's pass phrase, then the station joins.
  void startPsk(plat::air::Security security, const std::string& apPhrase, const std::string& stationPhrase,
                plat::air::Cipher cipher = plat::air::Cipher::Ccmp);
  // The station asks to join (algorithm and privacy as the card takes them).
  void join(const std::string& ssid, uint8_t algorithm, uint32_t privacy);
  // Pumps the adapter while waiting on the device clock.
  bool waitFor(const std::function<bool()>& cond, int timeoutMs = 20000);
  // The port is authenticated and the access point has taken the last key message.
  bool connected();

  std::unique_ptr<AirAdapter> adapter_;
  std::unique_ptr<Service> service_;
};

}  // namespace kittest
