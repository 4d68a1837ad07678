// The CCX port controls (the exact OIDs each radio CCX version gets) and the rogue
// access-point watch driven by port events and ticks.
#include <gtest/gtest.h>

#include "fake_kit.h"
#include "wys/ccx.h"

namespace {

using namespace ccxtest;
using namespace plat::kit;

const uint8_t kZero[6] = {};

class CcxLayer : public CcxFixture {
 protected:
  int control(uint32_t code, uint32_t value) { return wys::ccx::PortControl(kPort, code, &value, 4); }
  uint32_t options() {
    uint32_t bits = 0xFFFF;
    EXPECT_EQ(wys::ccx::PortControl(kPort, kCcxGetOptions, &bits, 4), AC_OK);
    return bits;
  }
  static SentOid Flag(uint32_t oid, uint32_t on) { return {oid, U32(on)}; }
  static SentOid Rogue(uint32_t code, const uint8_t* address = kZero) {
    return {OID_TALVEX_CCX_ROGUE_STATUS, RogueRecord(code, address)};
  }
};

// The service's options (25) on radios of CCX version 0, 1 and 2: exactly these OIDs.
TEST_F(CcxLayer, ServiceOptionsByCcxVersion) {
  const struct {
    uint32_t version;
    int result;
    std::vector<SentOid> sent;
    uint32_t bits;
  } cases[] = {
      {0, AC_ERR_NOT_SUPPORTED, {}, 0xFFFF},
      {1, AC_ERR_NOT_SUPPORTED, {Flag(OID_TALVEX_CCX_NETWORK_EAP, 1)}, AC_CCX_OPTION_NETWORK_EAP},
      {2,
       AC_OK,
       {Flag(OID_TALVEX_CCX_NETWORK_EAP, 1), Flag(OID_TALVEX_CCX_FAST_ROAM, 1)},
       AC_CCX_OPTION_NETWORK_EAP | AC_CCX_OPTION_FAST_ROAM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "CCX version " << c.version);
    kit_.install();  // a fresh port
    kit_.forget();
    kit_.version = c.version;
    EXPECT_EQ(control(kCcxSetPortEnable, 1), c.version ? AC_OK : AC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(control(kCcxSetOptions, 25), c.result);
    std::vector<SentOid> expected;
    if (c.version) expected.push_back(Rogue(wys::ccx::kRogueClear));  // the port enable
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    EXPECT_EQ(kit_.oids, expected);
    if (c.version) {
      EXPECT_EQ(options(), c.bits);
      EXPECT_TRUE(kit_.logged("Not setting ccx radio meas., not supported"));
      EXPECT_TRUE(kit_.logged("Error setting rogue status, code=5, err=0"));
    } else {
      uint32_t bits = 0;
      EXPECT_EQ(wys::ccx::PortControl(kPort, kCcxGetOptions, &bits, 4), AC_ERR_NOT_SUPPORTED);
    }
    // The same options again change nothing.
    kit_.oids.clear();
    control(kCcxSetOptions, 25);
    EXPECT_TRUE(kit_.oids.empty());
  }
}

// The radio's CCX version as the port's opening reads it: the vendor identifier says CCX, the
// four fast-roaming OIDs in the supported list say version 2.
TEST_F(CcxLayer, CcxVersionReadFromTheRadioAtOpen) {
  auto list = [](std::initializer_list<uint32_t> oids) {
    Bytes b;
    for (uint32_t oid : oids) {
      Bytes v = U32(oid);
      b.insert(b.end(), v.begin(), v.end());
    }
    return b;
  };
  const Bytes vendor = {0x00, 0x30, 0xB4, 0x00};
  const Bytes full = list({0x00010101, OID_TALVEX_CCX_ROGUE_STATUS, OID_TALVEX_CCX_FAST_ROAM, OID_TALVEX_CCX_ROAM_MODE,
                           OID_TALVEX_CCX_ADD_KRK, OID_TALVEX_CCX_REMOVE_KRK});
  const struct {
    const char* name;
    std::map<uint32_t, Bytes> answers;
    uint32_t version;
  } cases[] = {
      {"no vendor identifier", {{0x00010101, full}}, 0},
      {"a short vendor identifier", {{OID_TALVEX_CCX_VENDOR_ID, {0x00, 0x30}}, {0x00010101, full}}, 0},
      {"no supported list", {{OID_TALVEX_CCX_VENDOR_ID, vendor}}, 1},
      {"no KRK removal listed",
       {{OID_TALVEX_CCX_VENDOR_ID, vendor},
        {0x00010101, list({OID_TALVEX_CCX_FAST_ROAM, OID_TALVEX_CCX_ROAM_MODE, OID_TALVEX_CCX_ADD_KRK})}},
       1},
      {"every fast-roaming OID listed", {{OID_TALVEX_CCX_VENDOR_ID, vendor}, {0x00010101, full}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit_.answers = c.answers;
    kit_.version = 77;
    wys::ccx::PortEvent(kPort, kPortEventOpened);
    EXPECT_EQ(kit_.version, c.version);
    EXPECT_TRUE(kit_.oids.empty()) << "nothing is set while reading";
  }
}

// Each option switched on and off in its order; the rogue option clears the rogue list once
// per change; a refused OID leaves its state off and is the result.
TEST_F(CcxLayer, OptionsSwitchInOrder) {
  EXPECT_EQ(control(kCcxSetOptions, 0x1F), AC_OK);
  EXPECT_EQ(kit_.oids, (std::vector<SentOid>{Flag(OID_TALVEX_CCX_NETWORK_EAP, 1), Flag(OID_TALVEX_CCX_MIXED_CELL, 1),
                                             Rogue(wys::ccx::kRogueClear), Flag(OID_TALVEX_CCX_FAST_ROAM, 1)}));
  EXPECT_EQ(options(), 0x0Fu);
  kit_.forget();
  EXPECT_EQ(control(kCcxSetOptions, AC_CCX_OPTION_ROGUE_AP), AC_OK);
  EXPECT_EQ(kit_.oids, (std::vector<SentOid>{Flag(OID_TALVEX_CCX_NETWORK_EAP, 0), Flag(OID_TALVEX_CCX_MIXED_CELL, 0),
                                             Flag(OID_TALVEX_CCX_FAST_ROAM, 0)}))
      << "the rogue option stays on: no second clear";
  kit_.forget();
  kit_.refuse = {OID_TALVEX_CCX_MIXED_CELL};
  EXPECT_EQ(control(kCcxSetOptions, AC_CCX_OPTION_MIXED_CELL | AC_CCX_OPTION_NETWORK_EAP), AC_ERR_FAILURE);
  EXPECT_EQ(kit_.oids.size(), 3u);  // network EAP, mixed cell, the rogue option off (a clear)
  EXPECT_EQ(options(), AC_CCX_OPTION_NETWORK_EAP);
  kit_.forget();
  kit_.refuse.clear();
  EXPECT_EQ(control(kCcxSetOptions, AC_CCX_OPTION_MIXED_CELL | AC_CCX_OPTION_NETWORK_EAP), AC_OK);
  EXPECT_EQ(kit_.oids, (std::vector<SentOid>{Flag(OID_TALVEX_CCX_MIXED_CELL, 1)})) << "tried again";
}

// Switching CCX off on a port clears the radio's settings and the option states; the flag
// is kept. Version 1 radios have no fast roaming to clear.
TEST_F(CcxLayer, PortDisable) {
  for (uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    kit_.install();
    kit_.forget();
    kit_.version = version;
    control(kCcxSetOptions, 0x0F);
    kit_.forget();
    EXPECT_EQ(control(kCcxSetPortEnable, 0), AC_OK);
    std::vector<SentOid> expected = {Rogue(wys::ccx::kRogueClear), Flag(OID_TALVEX_CCX_MIXED_CELL, 0),
                                     Flag(OID_TALVEX_CCX_NETWORK_EAP, 0)};
    if (version >= 2) expected.push_back(Flag(OID_TALVEX_CCX_FAST_ROAM, 0));
    EXPECT_EQ(kit_.oids, expected);
    EXPECT_EQ(options(), 0u);
    uint32_t on = 7;
    EXPECT_EQ(wys::ccx::PortControl(kPort, kCcxGetPortEnable, &on, 4), AC_OK);
    EXPECT_EQ(on, 0u);
    control(kCcxSetPortEnable, 1);
    EXPECT_EQ(wys::ccx::PortControl(kPort, kCcxGetPortEnable, &on, 4), AC_OK);
    EXPECT_EQ(on, 1u);
  }
}

// Roam mode only with fast roaming on (version 2); rogue reports with their codes; every data
// size checked before anything else.
TEST_F(CcxLayer, RoamModeRogueReportsAndSizes) {
  EXPECT_EQ(control(kCcxSetRoamMode, 1), AC_OK);
  EXPECT_TRUE(kit_.oids.empty()) << "fast roaming is off";
  control(kCcxSetOptions, AC_CCX_OPTION_FAST_ROAM);
  kit_.forget();
  EXPECT_EQ(control(kCcxSetRoamMode, 1), AC_OK);
  EXPECT_EQ(control(kCcxSetRoamMode, 2), AC_OK);
  EXPECT_EQ(kit_.oids, (std::vector<SentOid>{Flag(OID_TALVEX_CCX_ROAM_MODE, 1), Flag(OID_TALVEX_CCX_ROAM_MODE, 0)}));
  kit_.forget();
  wys::ccx::RogueReport r{3, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, {}};
  EXPECT_EQ(wys::ccx::PortControl(kPort, kCcxSetRogueStatus, &r, sizeof r), AC_OK);
  EXPECT_EQ(kit_.oids, (std::vector<SentOid>{Rogue(3, r.address)}));
  for (uint32_t bad : {0u, 6u}) {
    r.code = bad;
    EXPECT_EQ(wys::ccx::PortControl(kPort, kCcxSetRogueStatus, &r, sizeof r), AC_ERR_FAILURE);
  }
  EXPECT_EQ(kit_.oids.size(), 1u);
  kit_.refuse = {OID_TALVEX_CCX_ROGUE_STATUS};
  r.code = 5;
  EXPECT_EQ(wys::ccx::PortControl(kPort, kCcxSetRogueStatus, &r, sizeof r), AC_ERR_FAILURE);
  EXPECT_TRUE(kit_.logged("Error setting rogue status, code=5, err=-1"));
  kit_.forget();
  uint8_t buffer[16] = {};
  for (uint32_t code :
       {kCcxSetPortEnable, kCcxGetPortEnable, kCcxSetOptions, kCcxGetOptions, kCcxSetRoamMode, kCcxSetRogueStatus}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(wys::ccx::PortControl(kPort, code, buffer, 3), AC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(wys::ccx::PortControl(kPort, code, nullptr, 12), AC_ERR_BAD_ARGUMENT);
  }
  EXPECT_EQ(wys::ccx::PortControl(kPort, kCcxSetRogueStatus, buffer, 11), AC_ERR_BAD_ARGUMENT);
  EXPECT_EQ(wys::ccx::PortControl(kPort, 0x60000199, buffer, 4), AC_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(kit_.oids.empty());
}

// ---- The rogue watch ----

class RogueWatch : public CcxLayer {
 protected:
  const uint8_t kAp[6] = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x01};
  const uint8_t kAp2[6] = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x02};
  // The rogue option on (its clear sent), an authentication and an 802.1X exchange started.
  void arm(uint32_t seconds = 30) {
    control(kCcxSetOptions, AC_CCX_OPTION_ROGUE_AP);
    kit_.rogueSeconds = seconds;
    wys::ccx::PortEvent(kPort, 1);
    wys::ccx::PortEvent(kPort, 2);
    kit_.forget();
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) wys::ccx::PortTick(kPort);
  }
};

// An access point that does not finish 802.1X within the timeout (30 s = 150 ticks) is
// reported once, with code 1 and the port status 305; time waiting for the user does not
// count.
TEST_F(RogueWatch, TimeoutReportedOnce) {
  control(kCcxSetOptions, AC_CCX_OPTION_ROGUE_AP);
  wys::ccx::PortEvent(kPort, 1);
  wys::ccx::PortEvent(kPort, 2);
  EXPECT_TRUE(kit_.traced("RogueApWatch: timeout<150>"));
  EXPECT_TRUE(kit_.traced("RogueApWatch: rogue AP is enabled"));
  kit_.forget();
  ticks(100);
  wys::ccx::PortEvent(kPort, 6);  // waiting for the user
  ticks(400);
  wys::ccx::PortEvent(kPort, 7);
  ticks(49);
  EXPECT_TRUE(kit_.oids.empty());
  EXPECT_TRUE(kit_.statuses.empty());
  ticks(1);
  EXPECT_EQ(kit_.oids, (std::vector<SentOid>{Rogue(wys::ccx::kRogueTimeout, kAp)}));
  EXPECT_EQ(kit_.statuses, (std::vector<uint32_t>{AC_PORT_STATUS_ERR_ROGUE_AUTH_TIMEOUT}));
  EXPECT_TRUE(kit_.traced("RogueApWatch: rogue AP timer paused"));
  EXPECT_TRUE(kit_.traced("RogueApWatch: Rogue AP timer resumed"));
  EXPECT_TRUE(kit_.traced("RogueApWatch: handled as rogue AP timeout"));
  EXPECT_TRUE(kit_.traced("RogueApWatch: state<TimeoutFailure>"));
  ticks(500);
  EXPECT_EQ(kit_.oids.size(), 1u) << "reported once";
}

// The watch stays unarmed without the rogue option, on a pre-shared key, after a network down,
// and when the exchange ends in time.
TEST_F(RogueWatch, NotArmed) {
  auto nothing = [] {};
  const struct {
    const char* name;
    std::function<void()> before, after;  // the 802.1X exchange's start
  } cases[] = {
      {"rogue option off", [this] { control(kCcxSetOptions, 0); }, nothing},
      {"pre-shared key", [this] { kit_.authMode = AC_PORT_AUTH_MODE_11i_PSK; }, nothing},
      {"no CCX", [this] { kit_.version = 0; }, nothing},
      {"network down", nothing, [] { wys::ccx::PortEvent(kPort, 3); }},
      {"authenticated in time", nothing, [] { wys::ccx::PortEvent(kPort, 4); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit_.install();
    kit_.forget();
    kit_.version = 2;
    kit_.authMode = AC_PORT_AUTH_MODE_11i_8021x;
    control(kCcxSetOptions, AC_CCX_OPTION_ROGUE_AP);
    wys::ccx::PortEvent(kPort, 1);
    c.before();
    wys::ccx::PortEvent(kPort, 2);
    c.after();
    kit_.forget();
    ticks(200);
    EXPECT_TRUE(kit_.oids.empty());
    EXPECT_TRUE(kit_.statuses.empty());
  }
}

// Failures by the port's status, then a success: challenge to the access point (code 3),
// another failure (the possible-rogue question, then code 5), and the success reports
// code 4 with the access point of the success.
TEST_F(RogueWatch, FailuresThenSuccess) {
  arm();
  kit_.status = AC_PORT_STATUS_ERR_CHALLENGE_TO_AP_FAILED;
  wys::ccx::PortEvent(kPort, 5);
  EXPECT_EQ(kit_.oids, (std::vector<SentOid>{Rogue(wys::ccx::kRogueChallengeToAp, kAp)}));
  kit_.forget();

  kit_.status = AC_PORT_STATUS_ERR_CLIENT_GENERIC_REJECTED;
  wys::ccx::PortEvent(kPort, 5);
  EXPECT_EQ(kit_.statuses,
            (std::vector<uint32_t>{AC_PORT_STATUS_POSSIBLE_ROGUE_AP_START, AC_PORT_STATUS_POSSIBLE_ROGUE_AP_STOP}));
  EXPECT_EQ(kit_.requests, (std::vector<uint32_t>{AC_TOKEN_CCX_ROGUE_AP}));
  EXPECT_EQ(kit_.oids, (std::vector<SentOid>{Rogue(wys::ccx::kRogueClear)}));
  EXPECT_TRUE(kit_.traced("RogueApWatch: same<false>, retryAuth<true>, waitForNewCredentials<true>"));
  kit_.forget();

  kit_.status = AC_PORT_STATUS_EAP_FAST_PROVISIONING_SUCCESS;
  wys::ccx::PortEvent(kPort, 5);
  EXPECT_TRUE(kit_.oids.empty());

  std::memcpy(kit_.bssid, kAp2, 6);
  wys::ccx::PortEvent(kPort, 1);
  wys::ccx::PortEvent(kPort, 2);
  kit_.forget();
  wys::ccx::PortEvent(kPort, 4);
  EXPECT_EQ(kit_.oids, (std::vector<SentOid>{Rogue(wys::ccx::kRogueAuthSuccess, kAp2)}));
  ticks(200);
  EXPECT_EQ(kit_.oids.size(), 1u) << "the countdown stopped";
}

}  // namespace
