// The kit against the air: a test protocol in the role of the core service drives the kit,
// whose protocol driver is bound to an adapter that carries the air's test station.
#include <gtest/gtest.h>

#include <algorithm>
#include "kit_bench_fixture.h"
#include "kit_test_fixture.h"
#include "kvtest/wait.h"
#include "plat/ackit_test.h"
#include "plat/time.h"

namespace {

using namespace plat::air;
using kittest::KitAir;

// WPA2-PSK with the right pass phrase: the four-way handshake runs through the kit, the
// pairwise and group keys reach the adapter, the port is authenticated and data passes.
TEST_F(KitAir, Wpa2PskRightKeyConnectsAndDataPasses) {
  startPsk(Security::Wpa2Psk, "correct horse battery", "correct horse battery");
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  EXPECT_TRUE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
  EXPECT_TRUE(air_->station().authorized);
  // Pairwise key (transmit, pairwise), then the group key with its RSC.
  auto keys = adapter_->keyIndexes();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0] & 0xC0000000u, 0xC0000000u);
  EXPECT_EQ(keys[1] & 0xE0000000u, 0x20000000u);
  // Each status is delivered before the state change that depends on it.
  auto notes = service_->notes();
  size_t group = notes.size(), authenticated = notes.size();
  for (size_t i = 0; i < notes.size(); ++i) {
    if (notes[i].kind == AC_PORT_CHANGE_STATUS && notes[i].status == AC_PORT_STATUS_GROUP_KEY) group = i;
    if (notes[i].kind == AC_PORT_CHANGE_STATE && notes[i].state == AC_PORT_STATE_AUTHENTICATED) authenticated = i;
  }
  ASSERT_LT(authenticated, notes.size());
  EXPECT_LT(group, authenticated);
  uint32_t mode = 0;
  EXPECT_EQ(acPortGetAuthMode(service_->port(), &mode), AC_OK);
  EXPECT_EQ(mode, uint32_t(AC_PORT_AUTH_MODE_11i_PSK));
}

// WPA with TKIP: the group key comes in the group-key handshake.
TEST_F(KitAir, WpaPskTkipConnectsThroughTheGroupKeyHandshake) {
  startPsk(Security::WpaPsk, "tkip pass phrase", "tkip pass phrase", Cipher::Tkip);
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  EXPECT_TRUE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
  EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_GROUP_KEY));
}

// A wrong pass phrase: the access point drops message 2 and sends message 1 again, the
// port reports the repeated first messages, then the disconnect and the failed state; no
// key reaches the adapter and no data passes.
TEST_F(KitAir, WrongPskEndsInAFailedHandshake) {
  startPsk(Security::Wpa2Psk, "the right pass phrase", "not the right phrase");
  ASSERT_TRUE(waitFor([&] { return service_->state() == AC_PORT_STATE_UNAUTHENTICATED; }, 20000));
  auto statuses = service_->statuses();
  EXPECT_GE(std::count(statuses.begin(), statuses.end(), uint32_t(AC_PORT_STATUS_RSN_MULTIPLE_FIRST_MESSAGE)), 2);
  EXPECT_EQ(service_->status(), uint32_t(AC_PORT_STATUS_RSN_DISCONNECT));
  EXPECT_TRUE(adapter_->keyIndexes().empty());
  EXPECT_FALSE(air_->station().authorized);
  EXPECT_FALSE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
}

// The access point sends another security element in message 3 than it announces (as one
// in between would, to make the station use a weaker cipher): the port fails the handshake,
// installs no key, and the station leaves the network.
TEST_F(KitAir, AnotherElementInMessage3FailsTheHandshakeAndTheStationLeaves) {
  const std::pair<Security, Cipher> cases[] = {{Security::Wpa2Psk, Cipher::Ccmp}, {Security::WpaPsk, Cipher::Tkip}};
  for (auto [security, cipher] : cases) {
    SCOPED_TRACE(SecurityName(security));
    TearDown();
    SetUp();
    plat::air::AirState air;
    auto ap = airtest::Ap("02:00:00:00:00:01", "NET", security);
    ap.passphrase = "element pass phrase";
    ap.cipher = cipher;
    ap.dhcp.enabled = false;
    air.accessPoints = {ap};
    bring(air);
    std::string answer;
    ASSERT_TRUE(air_->Event("handshake-element differs", &answer)) << answer;
    ASSERT_EQ(service_->startPsk("element pass phrase", "NET"), AC_OK);
    join("NET", security == Security::Wpa2Psk ? 9 : 5, cipher == Cipher::Ccmp ? 3 : 2);
    ASSERT_TRUE(waitFor([&] { return service_->state() == AC_PORT_STATE_UNAUTHENTICATED; }));
    ASSERT_EQ(acPortSettle(service_->port(), 5000), AC_OK);  // the port has done the message
    EXPECT_TRUE(service_->sawStatus(AC_PORT_STATUS_RSN_DISCONNECT));
    EXPECT_FALSE(service_->sawStatus(AC_PORT_STATUS_PAIRWISE_KEY));
    EXPECT_TRUE(adapter_->keyIndexes().empty());
    EXPECT_EQ(adapter_->disassociations(), 1);
    EXPECT_TRUE(waitFor([&] { return !adapter_->locked([&] { return air_->station().joined; }); }));
    EXPECT_FALSE(adapter_->locked([&] { return air_->station().authorized; }));
  }
}

// The access point renews its group key on a connected port: the port answers the group-key
// handshake and installs the new key, and data still passes.
TEST_F(KitAir, TheGroupKeyIsRenewed) {
  const std::pair<Security, Cipher> cases[] = {{Security::Wpa2Psk, Cipher::Ccmp}, {Security::WpaPsk, Cipher::Tkip}};
  for (auto [security, cipher] : cases) {
    SCOPED_TRACE(SecurityName(security));
    TearDown();
    SetUp();
    startPsk(security, "rekey pass phrase", "rekey pass phrase", cipher);
    ASSERT_TRUE(waitFor([&] { return connected(); }));
    const size_t keys = adapter_->keyIndexes().size();
    std::string answer;
    ASSERT_TRUE(air_->Event("rekey", &answer)) << answer;
    ASSERT_TRUE(waitFor([&] { return service_->sawStatus(AC_PORT_STATUS_REKEY); }));
    EXPECT_EQ(adapter_->keyIndexes().size(), keys + 1);
    EXPECT_TRUE(waitFor([&] { return adapter_->locked([&] { return air_->station().keysPass; }); }));
    EXPECT_TRUE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
    EXPECT_EQ(service_->state(), uint32_t(AC_PORT_STATE_AUTHENTICATED));
  }
}

}  // namespace

namespace {

using kittest::Service;

// Each injected fault gives its statuses (and, where it breaks the link's keys, the failed
// state) on a port connected with a pre-shared key.
TEST_F(KitAir, InjectedFaultsOnAConnectedPort) {
  using plat::kit::test::Fault;
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    std::vector<uint32_t> statuses;
    uint32_t state;
  };
  const Case cases[] = {
      {"one MIC failure", {Fault::MicFailure}, {AC_PORT_STATUS_RSN_FIRST_MIC_FAILURE}, AC_PORT_STATE_AUTHENTICATED},
      {"two MIC failures",
       {Fault::MicFailure, Fault::MicFailure},
       {AC_PORT_STATUS_RSN_FIRST_MIC_FAILURE, AC_PORT_STATUS_RSN_COUNTERMEASURES_START},
       AC_PORT_STATE_UNAUTHENTICATED},
      {"clear-text EAP failure",
       {Fault::CleartextEapFailure},
       {AC_PORT_STATUS_WRN_CLEARTEXT_EAP_FAILURE},
       AC_PORT_STATE_AUTHENTICATED},
      {"clear-text EAP success",
       {Fault::CleartextEapSuccess},
       {AC_PORT_STATUS_WRN_CLEARTEXT_EAP_SUCCESS},
       AC_PORT_STATE_AUTHENTICATED},
      {"WEP time-out", {Fault::WepTimeout}, {AC_PORT_STATUS_WEP_TIMEOUT}, AC_PORT_STATE_AUTHENTICATED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    startPsk(Security::Wpa2Psk, "fault pass phrase", "fault pass phrase");
    ASSERT_TRUE(waitFor([&] { return connected(); }));
    const size_t before = service_->statuses().size();
    for (Fault f : c.faults) ASSERT_EQ(plat::kit::test::Inject(service_->port(), f), AC_OK);
    ASSERT_TRUE(waitFor([&] { return service_->statuses().size() >= before + c.statuses.size(); }));
    auto statuses = service_->statuses();
    EXPECT_EQ(std::vector<uint32_t>(statuses.begin() + long(before), statuses.end()), c.statuses);
    EXPECT_EQ(service_->state(), c.state);
  }
}

// Two MIC failures: 50 ms of the device clock after the countermeasures start, on that very
// millisecond and not at a later tick, the station leaves the network (the adapter is told to
// disassociate): the report is on the air by then, and the radio has not yet tried the access
// point again (it does 100 ms after being sent away).
TEST_F(KitAir, TheStationLeavesFiftyMillisecondsAfterTheCountermeasuresStart) {
  using plat::kit::test::Fault;
  startPsk(Security::Wpa2Psk, "fault pass phrase", "fault pass phrase");
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  // From here the clock moves only by the test's own steps.
  ASSERT_TRUE(plat::clock::AdvanceSettled(1));
  const ULONGLONG t0 = plat::clock::NowMs();
  ASSERT_EQ(plat::kit::test::Inject(service_->port(), Fault::MicFailure), AC_OK);
  ASSERT_EQ(plat::kit::test::Inject(service_->port(), Fault::MicFailure), AC_OK);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    adapter_->pump();
    return service_->sawStatus(AC_PORT_STATUS_RSN_COUNTERMEASURES_START);
  }));
  ASSERT_EQ(plat::clock::NowMs(), t0);
  ASSERT_TRUE(plat::clock::AdvanceSettled(49));
  ASSERT_EQ(acPortSettle(service_->port(), 5000), AC_OK);
  EXPECT_EQ(adapter_->disassociations(), 0) << "left before the report's 50 ms";
  ASSERT_TRUE(plat::clock::AdvanceSettled(1));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return adapter_->disassociations() == 1; }, 5000))
      << "not left at t0 + 50 ms";
  EXPECT_EQ(plat::clock::NowMs(), t0 + 50);
}

// Countermeasures end after 60 s of the device clock.
TEST_F(KitAir, CountermeasuresStopAfterSixtySeconds) {
  using plat::kit::test::Fault;
  startPsk(Security::Wpa2Psk, "fault pass phrase", "fault pass phrase");
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  plat::kit::test::Inject(service_->port(), Fault::MicFailure);
  plat::kit::test::Inject(service_->port(), Fault::MicFailure);
  ASSERT_TRUE(waitFor([&] { return service_->sawStatus(AC_PORT_STATUS_RSN_COUNTERMEASURES_START); }));
  EXPECT_FALSE(service_->sawStatus(AC_PORT_STATUS_RSN_COUNTERMEASURES_STOP));
  plat::clock::Advance(60000);
  EXPECT_TRUE(waitFor([&] { return service_->sawStatus(AC_PORT_STATUS_RSN_COUNTERMEASURES_STOP); }, 5000));
}

// A missing PMK is reported by the log line at the error level; the access point's next
// message 1 finds the key and the port connects.
TEST_F(KitAir, MissingPmkIsLoggedThenTheRetryConnects) {
  plat::air::AirState air;
  auto ap = airtest::Ap("02:00:00:00:00:01", "NET", Security::Wpa2Psk);
  ap.passphrase = "missing pmk phrase";
  ap.dhcp.enabled = false;
  air.accessPoints = {ap};
  bring(air);
  ASSERT_EQ(service_->startPsk("missing pmk phrase", "NET"), AC_OK);
  ASSERT_EQ(plat::kit::test::Inject(service_->port(), plat::kit::test::Fault::MissingPmk), AC_OK);
  join("NET", 9, 3);
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  auto lines = service_->logLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Missing 802.11i PMK"), 1);
}

// An adapter that refuses the key: invalid key, the failed state, no data.
TEST_F(KitAir, RefusedKeyIsAnInvalidKey) {
  for (bool injected : {true, false}) {
    SCOPED_TRACE(injected ? "injected" : "refused by the adapter");
    TearDown();
    SetUp();
    plat::air::AirState air;
    auto ap = airtest::Ap("02:00:00:00:00:01", "NET", Security::Wpa2Psk);
    ap.passphrase = "invalid key phrase";
    ap.dhcp.enabled = false;
    air.accessPoints = {ap};
    bring(air);
    ASSERT_EQ(service_->startPsk("invalid key phrase", "NET"), AC_OK);
    if (injected)
      plat::kit::test::Inject(service_->port(), plat::kit::test::Fault::InvalidKey);
    else
      adapter_->refuseKeys = true;
    join("NET", 9, 3);
    ASSERT_TRUE(waitFor([&] { return service_->state() == AC_PORT_STATE_UNAUTHENTICATED; }));
    EXPECT_EQ(service_->status(), uint32_t(AC_PORT_STATUS_INVALID_KEY));
    EXPECT_FALSE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
  }
}

// Re-authentication while connected: the port re-authenticates, then is authenticated again.
TEST_F(KitAir, ReauthenticationWhileConnected) {
  startPsk(Security::Wpa2Psk, "reauth pass phrase", "reauth pass phrase");
  ASSERT_TRUE(waitFor([&] { return connected(); }));
  plat::kit::test::Inject(service_->port(), plat::kit::test::Fault::Reauthenticate);
  ASSERT_TRUE(waitFor([&] {
    auto notes = service_->notes();
    return notes.size() >= 2 && notes[notes.size() - 2].state == AC_PORT_STATE_REAUTHENTICATING &&
           notes.back().state == AC_PORT_STATE_AUTHENTICATED;
  }));
  EXPECT_TRUE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
}

// Start-up failing a number of times, as the service retries it.
TEST_F(KitAir, StartFailsTheInjectedNumberOfTimes) {
  plat::kit::test::FailStart(2);
  AC_INIT_BLOCK init{nullptr, nullptr, nullptr};
  EXPECT_EQ(acInitialize(&init), AC_ERR_FAILURE);
  EXPECT_EQ(acInitialize(&init), AC_ERR_FAILURE);
  EXPECT_EQ(acInitialize(&init), AC_OK);
  EXPECT_EQ(acInitialize(&init), AC_ERR_BUSY);
  AC_VERSION v;
  EXPECT_EQ(acGetVersion(&v), AC_OK);
  EXPECT_EQ(v.major, 4u);
  EXPECT_GE(v.minor, 1u);
  plat::kit::test::SetVersion({4, 0, 1, 0, 0, 0});
  EXPECT_EQ(acGetVersion(&v), AC_OK);
  EXPECT_EQ(v.minor, 0u);
  plat::kit::test::ResetVersion();
  EXPECT_EQ(acShutdown(), AC_OK);
  EXPECT_EQ(acShutdown(), AC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(acEnable8021x(), AC_ERR_NOT_INITIALIZED);
}

// The adapter list: names as NDIS gave them, in binding order; an adapter that arrives
// later is announced by the event callback; an adapter late for the kit is not listed
// until it comes; ports open by name without regard to letter case.
TEST_F(KitAir, AdapterListAndItsEvents) {
  plat::air::AirState air;
  air.accessPoints = {airtest::Ap("02:00:00:00:00:01", "OPEN")};
  bring(air);
  char name[AC_ADAPTER_NAME_MAX];
  ASSERT_EQ(acGetNextAdapter("", name, sizeof name), AC_OK);
  EXPECT_STREQ(name, kittest::kAdapterUtf8);
  EXPECT_EQ(acGetNextAdapter(name, name, sizeof name), AC_ERR_END_OF_LIST);

  const int events = service_->events();
  auto late = std::make_shared<plat::ndis::testmp::TestMiniport>(u"PCI\\Late2");
  plat::ndis::AdapterOptions options;
  options.bindTcpip = false;
  ASSERT_EQ(late->Add(options), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(waitFor([&] { return service_->events() > events; }));
  ASSERT_EQ(acGetNextAdapter(kittest::kAdapterUtf8, name, sizeof name), AC_OK);
  EXPECT_STREQ(name, "PCI\\Late2");
  EXPECT_EQ(acGetNextAdapter("PCI\\Late2", name, sizeof name), AC_ERR_END_OF_LIST);
  EXPECT_EQ(acGetNextAdapter(kittest::kAdapterUtf8, name, 4), AC_ERR_BUFFER_TOO_SMALL);

  // One port per adapter; another letter case names the same adapter.
  AC_PORT_PARAMS params{nullptr, nullptr, nullptr};
  AC_PORT port = 0;
  EXPECT_EQ(acOpenPort(&port, "pccard\\talvex1", &params), AC_ERR_BUSY);
  EXPECT_EQ(acOpenPort(&port, "pci\\late2", &params), AC_OK);
  AC_PORT none = 7;
  EXPECT_EQ(acOpenPort(&none, "PCI\\Nowhere", &params), AC_ERR_NO_ITEM);
  EXPECT_EQ(none, 0u);

  plat::kit::test::HideAdapters(2000);
  EXPECT_EQ(acGetNextAdapter("", name, sizeof name), AC_ERR_END_OF_LIST);
  plat::clock::Advance(2000);
  EXPECT_EQ(acGetNextAdapter("", name, sizeof name), AC_OK);

  const int before = service_->events();
  late->Remove();
  ASSERT_TRUE(waitFor([&] { return service_->events() > before; }));
  uint32_t link = 0;
  EXPECT_EQ(acPortGetLinkState(port, &link), AC_OK);
  EXPECT_TRUE(waitFor([&] { return acPortGetLinkState(port, &link) == AC_OK && link == AC_PORT_LINK_UNBOUND; }));
  EXPECT_EQ(acClosePort(&port), AC_OK);
}

}  // namespace
