// EAP-FAST on the own radio end to end with automatic PAC provisioning: a PAC the PAC store
// cannot hold (its A-ID-Info longer than the store's field), and a PAC provisioned into
// PacVault that serves the connect after a restart of the whole device. The whole service,
// its kit glue, the supplicant kit, TALVEX10 on the card and the device's air, seen from a
// client through the shared log. Everything runs on the device's virtual clock.
#include <gtest/gtest.h>

#include <string>

#include "cm/pss_client.h"
#include "kit_glue_fixture.h"
#include "kvtest/hosts.h"
#include "kvtest/registry.h"
#include "pacvault/pss_service.h"
#include "plat/ackit.h"
#include "plat/air.h"
#include "plat/devices.h"
#include "plat/files.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "radio_scenario.h"
#include "wys/options.h"
#include "wys/service_codes.h"
#include "wysrv/kit_trace.h"

namespace {

using namespace ownradio;

// Switches automatic PAC provisioning on (the service has taken the options) and stores the
// EAP-FAST profile "Fast" of the 802.1X network.
void StoreFastWithAutoProvisioning(RadioScenario& radio, WYS_ProfileId* id) {
  ASSERT_TRUE(radio.ChangeOptions([](WYS_Options& o) { o.dwPACAutoProvisioning = 1; }));
  WYS_Profile fast = PeapProfile("Fast", kCorpSsid, "Secret-1");
  fast.dwAuthentication = WYS_AUTH_EAP_FAST;
  *id = radio.Store(fast);
  ASSERT_NE(id->pszProfileID[0], 0) << "the profile was refused";
}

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

  WYS_ProfileId id{};
  ASSERT_NO_FATAL_FAILURE(StoreFastWithAutoProvisioning(radio, &id));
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

// The longest EAP packet the air's server sent to the station since the device host started
// (its "eap:" counters line), or 0.
size_t LongestToStation(std::string* line) {
  std::string counters;
  if (!plat::air::AirCounters(&counters)) return 0;
  const size_t at = counters.find("eap: ");
  if (at == std::string::npos) return 0;
  *line = counters.substr(at, counters.find('\n', at) - at);
  const std::string mark = "acknowledgements, longest ";
  const size_t longest = line->find(mark);
  return longest == std::string::npos ? 0 : std::stoul(line->substr(longest + mark.size()));
}

// Switches the service's kit trace on (the trace event with data 1, as the diagnostics
// program does) with the kit's informational lines going to the shared log, and waits until
// the service has opened its trace file.
void KitLogOn(RadioScenario& radio) {
  ASSERT_TRUE(kvtest::SetDword(KIT_TRACE_KEY, u"MDCLogTrace", 1u << (AC_LOG_INF - 1)));
  DeleteFileW(KIT_TRACE_FILE);
  HANDLE trace = CreateEventW(nullptr, FALSE, FALSE, u"WYSTRACELOG");
  ASSERT_NE(trace, nullptr);
  SetEventData(trace, 1);
  SetEvent(trace);
  EXPECT_TRUE(radio.WaitFor([] { return GetFileAttributesW(KIT_TRACE_FILE) != INVALID_FILE_ATTRIBUTES; }))
      << "the kit's trace was not switched on";
  CloseHandle(trace);
}

// A PAC provisioned by the server into PacVault serves the first EAP-FAST connect after the
// whole device stopped (the device host with the service, the kit and the air; the services
// host with the store; this client's library) and started again on the same device folder:
// no provisioning, authenticated on the PAC, the address leased. The kit's log tells which
// way each exchange went, and the air's counters show that the server sent no certificate
// after the restart (the handshake was resumed on the PAC).
TEST(OwnRadioFast, APacProvisionedBeforeARestartOfTheDeviceServesTheConnectAfterIt) {
  kvtest::TempDevice device;
  kvtest::Host store;
  kvtest::HostOptions storeOptions;
  storeOptions.role = plat::devices::HostRole::Services;
  kvtest::ModuleEntry pacVault;
  pacVault.key = PSS_SERVICE_KEY;
  pacVault.dll = u"PacVault.dll";
  pacVault.prefix = u"PSS";
  storeOptions.entries = {pacVault};
  std::string error;
  ASSERT_TRUE(store.Start(storeOptions, &error)) << error;

  plat::air::AirState air = ScenarioAir();
  for (auto& server : air.servers) server.pacs = {{"4b56414944", "Kovane air", "", 3600}};
  RadioScenario radio;
  radio.WithoutStandInPacStore();
  ASSERT_TRUE(radio.Start(air, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(KitLogOn(radio));
  WYS_ProfileId fastId{};
  ASSERT_NO_FATAL_FAILURE(StoreFastWithAutoProvisioning(radio, &fastId));
  ASSERT_EQ(radio.Connect(fastId), 0u);
  const std::u16string withoutPac = u"EAP-FAST without a PAC for A-ID 4B56414944";
  const std::u16string withPac = u"EAP-FAST with the stored PAC of A-ID 4B56414944";
  ASSERT_TRUE(radio.WaitFor([&] { return radio.CountLogged(u"Saving PAC.") == 1; }, 60000)) << radio.Diagnostics();
  EXPECT_EQ(radio.CountLogged(withoutPac), 1) << radio.Diagnostics();
  EXPECT_EQ(radio.CountLogged(u"Requesting auto PAC provisioning."), 1);
  // Provisioning: the server's certificate went to the station.
  const size_t certificate = kitglue::pki().server.size();
  std::string counters;
  EXPECT_GT(LongestToStation(&counters), certificate) << counters;
  // The store holds the PAC (read by this process's own client, which stays open across the
  // restart below).
  ASSERT_EQ(PssOpenStore(), 0u);
  auto storedPacs = [] {
    int n = 0;
    DWORD slot = 0;
    if (PssOpenDirectory(PSS_SORT_NONE, &slot) != 0) return -1;
    PSS_PacDescriptor d;
    while (PssNextDirectoryEntry(slot, &d) == 0) ++n;
    return n;
  };
  ASSERT_TRUE(radio.WaitFor([&] { return storedPacs() == 1; })) << radio.Diagnostics();
  // The device leaves on the open network, so that the first EAP-FAST exchange after the
  // restart is the connect the test asks for, with the kit's log already on.
  const WYS_ProfileId openId = radio.Store(OpenProfile("Open", kOpenSsid));
  ASSERT_EQ(radio.Connect(openId), 0u);
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Authenticated() && radio.IpAddress() == kOpenLease; }, 60000))
      << radio.Diagnostics();

  // The whole device stops and starts again on the same folder. The service's log starts
  // anew with its host, so each of its lines counts from this start.
  ASSERT_TRUE(radio.Stop());
  ASSERT_TRUE(store.Stop());
  ASSERT_TRUE(store.Start(storeOptions, &error)) << error;
  ASSERT_TRUE(radio.Start(air, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(KitLogOn(radio));
  auto sinceStart = [](const std::u16string& text) {
    int n = 0;
    for (const auto& line : wyslogtest::AllLogLines()) n += wyslogtest::WithoutTime(line) == text;
    return n;
  };
  ASSERT_EQ(radio.Connect(fastId), 0u);
  ASSERT_TRUE(radio.WaitFor(
      [&] { return radio.Authenticated() && radio.IpAddress() == kCorpLease && sinceStart(withPac) >= 1; }, 60000))
      << radio.Diagnostics();
  EXPECT_EQ(sinceStart(u"Using profile Fast."), 1);
  EXPECT_EQ(sinceStart(withPac), 1);
  EXPECT_EQ(sinceStart(withoutPac), 0) << "no exchange without the PAC after the restart";
  EXPECT_EQ(sinceStart(u"Requesting auto PAC provisioning."), 0);
  EXPECT_EQ(sinceStart(u"Saving PAC."), 0);
  EXPECT_EQ(sinceStart(u"Refreshing PAC."), 0);
  EXPECT_EQ(sinceStart(u"Rejecting PAC refresh.  Not allowed."), 0);
  // Resumed on the PAC: no packet of the server's could have carried its certificate.
  const size_t longest = LongestToStation(&counters);
  EXPECT_GT(longest, 0u) << counters;
  EXPECT_LT(longest, certificate) << counters;
  EXPECT_EQ(storedPacs(), 1);
  EXPECT_TRUE(radio.Stop());
  EXPECT_TRUE(store.Stop());
}

}  // namespace
