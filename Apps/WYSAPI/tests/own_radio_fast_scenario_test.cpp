// EAP-FAST on the own radio end to end with automatic PAC provisioning, when the server hands
// over a PAC the PAC store cannot hold (its A-ID-Info longer than the store's field): the
// whole service, its kit glue, the supplicant kit, TALVEX10 on the card and the device's air,
// seen from a client through the shared log. Everything runs on the device's virtual clock.
#include <gtest/gtest.h>

#include <string>

#include "plat/air.h"
#include "plat/time.h"
#include "radio_scenario.h"
#include "wys/options.h"
#include "wys/service_codes.h"

namespace {

using namespace ownradio;

// The failure is told once, the attempt ends as a failed authentication and the profile is
// set aside: half a minute later the station has not joined and provisioned again (it did,
// every few seconds, for as long as it ran). A connect asked for joins it once more.
TEST(OwnRadioFast, APacTheStoreCannotHoldIsReportedOnceAndNotProvisionedAgain) {
  kvtest::TempDevice device;
  RadioScenario radio;
  plat::air::AirState air = ScenarioAir();
  // One byte over the store's 128-byte A-ID-Info field.
  for (auto& server : air.servers) server.pacs = {{"4b56414944", std::string(129, 'i'), "", 3600}};
  std::string error;
  ASSERT_TRUE(radio.Start(air, &error)) << error;

  WYS_Options options{};
  options.dwVersion = WYS_OPTIONS_VERSION;
  ASSERT_EQ(radio.api().GetOptions(&options), 0u);
  options.dwPACAutoProvisioning = 1;
  const int taken = radio.Count(WYS_EVENT_CM_SET_OPTIONS);
  ASSERT_EQ(radio.api().SetOptions(&options), 0u);
  ASSERT_TRUE(radio.host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS, taken + 1));

  WYS_Profile fast = PeapProfile("Fast", kCorpSsid, "Secret-1");
  fast.dwAuthentication = WYS_AUTH_EAP_FAST;
  const WYS_ProfileId id = radio.Store(fast);
  ASSERT_NE(id.pszProfileID[0], 0) << "the profile was refused";
  ASSERT_EQ(radio.Connect(id), 0u);

  const std::u16string refused = u"Failed to save PAC: PS Bad Parameter.";
  // Half a minute of the device clock: the one attempt, then nothing (the profile is set
  // aside; before, a new attempt came every few seconds).
  auto halfMinute = [&] {
    const ULONGLONG until = plat::clock::NowMs() + 30000;
    radio.WaitFor(
        [&] {
          if (plat::clock::NowMs() + 100 <= until) plat::clock::Advance(95);
          return plat::clock::NowMs() + 5 >= until;
        },
        31000);
  };
  for (int asked = 1; asked <= 2; ++asked) {
    SCOPED_TRACE("connect " + std::to_string(asked));
    ASSERT_TRUE(radio.WaitFor([&] { return radio.CountLogged(refused) == asked; }, 60000)) << radio.Diagnostics();
    halfMinute();
    EXPECT_EQ(radio.CountLogged(u"Using profile Fast."), asked) << radio.Diagnostics();
    EXPECT_EQ(radio.CountLogged(u"Requesting auto PAC provisioning."), asked);
    EXPECT_EQ(radio.CountLogged(u"Saving PAC."), asked);
    EXPECT_EQ(radio.CountLogged(refused), asked);
    EXPECT_EQ(radio.CountLogged(u"Authentication failed."), asked);
    EXPECT_FALSE(radio.Authenticated());
    // Asked for again, the profile is joined again (and fails the same way).
    if (asked == 1) {
      ASSERT_EQ(radio.Connect(id), 0u);
    }
  }
  EXPECT_TRUE(radio.Stop());
}

}  // namespace
