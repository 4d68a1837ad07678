// The suite on its own radio end to end: the scenario air's networks joined through the
// services API in a real device host, and what a client then sees (the shared log, the
// connection state, the signal, the IP address), on the device's virtual clock.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/ndis_80211.h"
#include "plat/ndis_oids.h"
#include "plat/ndis_types.h"
#include "log_watch.h"
#include "radio_scenario.h"
#include "wys/service_codes.h"

namespace {

using namespace ownradio;

// The longest a bind may take to apply the current profile, on the device clock: one look-up
// of the access point's country (at most 12 tries 500 ms apart) and the radio's requests,
// less than two look-ups' waits.
constexpr ULONGLONG kBindToProfileMs = 9500;

class OwnRadioScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(radio.Start(ScenarioAir(), &error)) << error;
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n", radio.Diagnostics().c_str());
    EXPECT_TRUE(radio.Stop());
  }

  // Stores the profile and connects; true once the service saw the media connect.
  bool Join(const WYS_Profile& profile) {
    const WYS_ProfileId id = radio.Store(profile);
    const int connects = radio.Count(WYS_EVENT_MEDIA_CONNECT);
    return id.pszProfileID[0] && radio.Connect(id) == 0 &&
           radio.host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT, connects + 1);
  }
  std::string Air() {
    std::string status;
    return plat::air::AirStatus(&status) ? status : "no air";
  }

  kvtest::TempDevice device;
  RadioScenario radio;
};

// A scan through the services API lists the air's four networks with their signal and
// privacy.
TEST_F(OwnRadioScenario, AScanListsTheAirsNetworks) {
  ASSERT_EQ(radio.api().SetScan(0), 0u);
  std::vector<Network> networks;
  ASSERT_TRUE(radio.WaitFor([&] {
    networks = radio.Networks();
    return networks.size() >= 4;
  }));
  std::set<std::string> ssids;
  for (const Network& n : networks) {
    SCOPED_TRACE(n.ssid);
    ssids.insert(n.ssid);
    EXPECT_EQ(n.privacy != 0, n.ssid != kOpenSsid);
    if (n.ssid == kOpenSsid) {
      EXPECT_EQ(n.rssi, -45);
    }
  }
  EXPECT_EQ(ssids, (std::set<std::string>{kOpenSsid, kPskSsid, kWepSsid, kCorpSsid}));
}

// A network joined: associated with its access point, the signal the air gives (RSSI,
// quality and the statistics' signal level through the services API) and the lease of the
// network's DHCP. (One network per device: the service parks a second profile change until
// its authentication handlers run it.)
struct Joined {
  const char* bssid;
  LONG rssi;
  DWORD quality;
  const char* lease;
};

class OwnRadioJoin : public OwnRadioScenario {
 protected:
  void Check(const WYS_Profile& profile, const Joined& expected) {
    ASSERT_TRUE(Join(profile)) << Air();
    EXPECT_EQ(radio.Associated(), 1u);
    EXPECT_NE(Air().find(std::string("associated with ") + expected.bssid), std::string::npos) << Air();
    LONG rssi = 0;
    DWORD quality = 0;
    ASSERT_TRUE(radio.Signal(&rssi, &quality));
    EXPECT_EQ(rssi, expected.rssi);
    EXPECT_EQ(quality, expected.quality);
    // The statistics carry the signal from the radio's next report (every 5 s).
    WYS_Statistics s{};
    EXPECT_TRUE(radio.WaitFor([&] { return radio.Statistics(&s) && s.lSignalLevel == expected.rssi; }, 10000))
        << s.lSignalLevel;
    EXPECT_EQ(s.lNoiseLevel, -95);
    EXPECT_TRUE(radio.WaitFor([&] { return radio.IpAddress() == expected.lease; })) << radio.IpAddress();
    EXPECT_TRUE(radio.Logged(u"Associated."));
  }
};

// The open network needs no authentication: connected at once, and the IP monitor reports
// the lease in the shared log.
TEST_F(OwnRadioJoin, OpenNetwork) {
  Check(OpenProfile("Open", kOpenSsid), {kOpenBssid, -45, 5, kOpenLease});
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Authenticated(); }));
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Logged(u"IP Address: 192.168.10.20"); }));
  EXPECT_EQ(radio.CountLogged(u"Authentication not required."), 1);
}

TEST_F(OwnRadioJoin, WepNetwork) {
  Check(WepProfile("Wep", kWepSsid, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E}), {kWepBssid, -70, 3, kWepLease});
  EXPECT_NE(Air().find("keys pass"), std::string::npos) << Air();
}

// The signal the client reads follows the air's: the access point grows weaker.
TEST_F(OwnRadioScenario, TheSignalFollowsTheAir) {
  ASSERT_TRUE(Join(OpenProfile("Open", kOpenSsid)));
  plat::air::Mac bssid{};
  plat::air::ParseMac(kOpenBssid, &bssid);
  std::string error;
  ASSERT_TRUE(plat::air::SetSignal(bssid, -72, &error)) << error;
  LONG rssi = 0;
  DWORD quality = 0;
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Signal(&rssi, &quality) && rssi == -72; }, 10000)) << rssi;
  EXPECT_EQ(quality, 2u);
}

// The statistics a client reads are what the radio counted. Connected at a strong signal:
// the rate the driver answers (54 Mbit/s; the services API's rate getter gives it in kbit/s),
// one association, no beacon missed. The air weakens the signal: the rate falls with it, as
// the driver answers too, and beacons go unheard, more with every report. The same SSID again
// is one more association.
TEST_F(OwnRadioScenario, TheStatisticsAreWhatTheRadioCounted) {
  // The driver's own answer: the rate it sends at, in 500 kbit/s units.
  constexpr DWORD kDriverCurrentRate = 0xFF01019B;
  auto driverRate = [&] {
    BYTE rate[4] = {};
    DWORD returned = 0;
    const DWORD status = radio.api().NdisOid(0, kDriverCurrentRate, 0, rate, sizeof rate, &returned);
    return status == 0 && returned == 2 ? DWORD(rate[0] | rate[1] << 8) : 0xFFFFFFFF;
  };
  ASSERT_TRUE(Join(OpenProfile("Open", kOpenSsid)));
  WYS_Statistics s{};
  // A report made since the link came up (every 5 s) carries the rate.
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Statistics(&s) && s.dwCurrentRate != 0; }, 10000));
  EXPECT_EQ(s.dwCurrentRate, 54u);
  EXPECT_EQ(driverRate(), s.dwCurrentRate * 2);
  DWORD value = 0;
  ASSERT_EQ(radio.api().GetCurrentDataRate(0, &value), 0u);
  EXPECT_EQ(value, 54000u);
  EXPECT_EQ(s.dwAssociationCount, 1u);
  EXPECT_EQ(s.dwMissedBeacons, 0u);

  plat::air::Mac bssid{};
  plat::air::ParseMac(kOpenBssid, &bssid);
  std::string error;
  ASSERT_TRUE(plat::air::SetSignal(bssid, -86, &error)) << error;
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Statistics(&s) && s.lSignalLevel == -86 && s.dwMissedBeacons > 0; },
                            10000))
      << s.lSignalLevel << " " << s.dwMissedBeacons;
  EXPECT_EQ(s.dwCurrentRate, 2u);
  EXPECT_EQ(driverRate(), 4u);
  const DWORD missed = s.dwMissedBeacons;
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Statistics(&s) && s.dwMissedBeacons > missed; }, 10000));
  ASSERT_EQ(radio.api().GetMissedBeacons(0, &value), 0u);
  EXPECT_GE(value, s.dwMissedBeacons);
  EXPECT_TRUE(radio.Authenticated()) << "weak, not lost";

  // The SSID again: a new association.
  NDIS_802_11_SSID ssid{};
  ssid.SsidLength = sizeof(kOpenSsid) - 1;
  std::memcpy(ssid.Ssid, kOpenSsid, ssid.SsidLength);
  DWORD returned = 0;
  const int connects = radio.Count(WYS_EVENT_MEDIA_CONNECT);
  ASSERT_EQ(radio.api().NdisOid(0, OID_802_11_SSID, 1, &ssid, sizeof ssid, &returned), 0u);
  ASSERT_TRUE(radio.host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT, connects + 1)) << Air();
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Statistics(&s) && s.dwAssociationCount == 2; }, 10000))
      << s.dwAssociationCount;
}

// The current SSID set again while associated: the radio joins anew and the link comes back
// to the service (a second media connect), through a profile change to the same profile and
// through the SSID itself.
TEST_F(OwnRadioScenario, TheSameSsidAgainBringsTheLinkBack) {
  const WYS_ProfileId id = radio.Store(OpenProfile("Open", kOpenSsid));
  ASSERT_EQ(radio.Connect(id), 0u);
  ASSERT_TRUE(radio.host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT, 1)) << Air();
  NDIS_802_11_SSID ssid{};
  ssid.SsidLength = sizeof(kOpenSsid) - 1;
  std::memcpy(ssid.Ssid, kOpenSsid, ssid.SsidLength);
  DWORD returned = 0;
  ASSERT_EQ(radio.api().NdisOid(0, OID_802_11_SSID, 1, &ssid, sizeof ssid, &returned), 0u);
  ASSERT_TRUE(radio.host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT, 2)) << Air();
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Associated() == 1; })) << Air();
  EXPECT_NE(Air().find("associated with 02:00:00:00:0A:01"), std::string::npos) << Air();
}

// A device that starts with a current profile: the bind applies the options, asks the radio
// for the access point's country once ("Country code acquired: US ."), and applies the
// profile right after, without a second look-up's wait (up to 6 s of the device clock).
TEST_F(OwnRadioScenario, ABindAsksForTheCountryOnceAndAppliesTheProfileAtOnce) {
  const WYS_ProfileId id = radio.Store(OpenProfile("Open", kOpenSsid));
  ASSERT_EQ(radio.Connect(id), 0u);
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Authenticated(); })) << Air();
  ASSERT_TRUE(radio.Stop());

  std::string error;
  ASSERT_TRUE(radio.Start(ScenarioAir(), &error)) << error;
  ASSERT_TRUE(radio.WaitForStartLine(u"Using profile Open.")) << "the stored current profile was not applied";
  const auto& start = radio.StartLog();
  auto seen = [&](const std::u16string& text) {
    return std::find_if(start.begin(), start.end(), [&](const RadioScenario::TimedLine& l) { return l.text == text; });
  };
  const auto bind = seen(u"Binding Adapter");
  const auto applied = seen(u"Using profile Open.");
  ASSERT_NE(bind, start.end());
  ASSERT_NE(applied, start.end());
  int lookUps = 0;
  for (auto l = bind; l != applied; ++l) lookUps += l->text.rfind(u"Country code acquired: ", 0) == 0;
  EXPECT_EQ(lookUps, 1);
  EXPECT_EQ(std::prev(applied)->text, u"Country code acquired: US .");
  // On the device clock: from the host's start and from the bind to the profile applied.
  const ULONGLONG fromStart = applied->ms - radio.StartedAtMs(), fromBind = applied->ms - bind->ms;
  std::fprintf(stderr, "device clock to \"Using profile Open.\": %llu ms from the host's start, %llu ms from the bind\n",
               static_cast<unsigned long long>(fromStart), static_cast<unsigned long long>(fromBind));
  EXPECT_LT(fromBind, kBindToProfileMs);
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Authenticated(); })) << Air();
}

}  // namespace

namespace {

// Frames reach the host's protocols before TCP/IP binds: the kit's port, which the service
// opens on the adapter at its bind, puts directed and broadcast frames into the adapter's
// packet filter (the driver hands a protocol only the frames its filter names).
TEST_F(OwnRadioScenario, ThePacketFilterIsSetBeforeTcpipBinds) {
  DWORD filter = 0, returned = 0;
  ASSERT_TRUE(radio.WaitFor([&] {
    return radio.api().NdisOid(0, OID_GEN_CURRENT_PACKET_FILTER, 0, &filter, sizeof filter, &returned) == 0 &&
           (filter & NDIS_PACKET_TYPE_DIRECTED) != 0;
  })) << filter;
  EXPECT_EQ(filter & (NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST),
            DWORD(NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST));
}

// The services API's demo tool, args[0] its output file, the rest its command line.
KV_CHILD(radio_demo) {
  const int out = ::open(args[0].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) return 126;
  const std::string exe = kvtest::BuiltProgram("wysapi_radio_demo").string();
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  ::execv(exe.c_str(), argv.data());
  return 127;
}

// The demo tool joins only an open network and says what it found: a network whose access
// points ask for keys is refused before any profile is stored (it said "Connected" for an
// open profile of a secured network while the station sat elsewhere), and the open network
// is joined on one of its own access points. Run again, it takes up the profile it stored
// before instead of storing a second one of the same name.
TEST_F(OwnRadioScenario, TheDemoToolJoinsOnlyAnOpenNetwork) {
  struct Case {
    const char* ssid;
    int code;
    std::string said;
  };
  const Case cases[] = {
      {kPskSsid, 1, std::string(kPskSsid) + " is not an open network"},
      {kOpenSsid, 0, std::string("associated with ") + kOpenBssid},
      {kOpenSsid, 0, std::string("associated with ") + kOpenBssid},
  };
  const std::string output = (device.root() / "demo.out").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssid);
    kvtest::Child demo =
        kvtest::StartChild("radio_demo", {output, "--device", device.root().string(), "--stay", c.ssid});
    int code = -1;
    ASSERT_TRUE(radio.WaitFor([&] { return (code = demo.waitFor(0)) != -1; }, 300000));
    std::ifstream in(output);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(code, c.code) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    if (c.code != 0) {
      EXPECT_EQ(said.find("Connected"), std::string::npos) << said;
    }
  }
  DWORD size = 0;
  ASSERT_EQ(radio.api().GetProfileList(nullptr, &size), DWORD(WYS_STATUS_BUFFER_TOO_SMALL));
  std::vector<WYS_ProfileId> rows(size / sizeof(WYS_ProfileId));
  ASSERT_EQ(radio.api().GetProfileList(rows.data(), &size), 0u);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const WYS_ProfileId& row) { return std::u16string(row.pszName) == u"Radio demo"; }),
            1);
}

}  // namespace
