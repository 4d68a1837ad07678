// kvair from another process changes the air of a running device: the device host's card
// (driven by the card's test miniport, which joins the network its configuration names)
// hears an access point added while it runs, and is deauthenticated on command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/run.h"
#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "plat/air.h"
#include "plat/radio_hardware.h"
#include "plat/time.h"
#include "plat/words.h"

namespace {

class KvairCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::u16string socket = std::u16string(u"Drivers\\PCMCIA\\") + plat::card::kRadioSocketKey;
    ASSERT_TRUE(kvtest::SetText(socket, u"Dll", u"NDIS.DLL"));
    ASSERT_TRUE(kvtest::SetText(socket, u"Miniport", u"KVRADIOMP"));
    ASSERT_TRUE(kvtest::SetText(u"Comm\\KVRADIOMP", u"ImagePath", u"KvRadioTestMp.dll"));
    ASSERT_TRUE(kvtest::SetMultiText(u"Comm\\KVRADIOMP\\Linkage", u"Route", {u"KVRADIO1"}));
    ASSERT_TRUE(kvtest::SetText(u"Comm\\KVRADIO1\\Parms", u"TestSsid", u"LATE-NET"));
  }
  // Runs kvair with the words of args; returns its exit status and output.
  int kvair(const std::string& args, std::string* output) {
    std::vector<std::string> words = {"--device", device_.root().string()};
    plat::SplitQuotedWords(args, &words);
    const kvtest::ProgramRun run = kvtest::RunProgram(kvtest::BuiltProgram("kvair"), words);
    *output = run.output;
    return run.code;
  }
  kvtest::TempDevice device_;
};

// The help names the settings an access point takes, and each one it names is taken by add.
TEST_F(KvairCommand, TheHelpNamesTheSettingsOfAnAccessPoint) {
  std::string help, out;
  ASSERT_EQ(kvair("--help", &help), 0) << help;
  const std::vector<std::string> settings = {
      "channel=6",
      "band=5 channel=36",
      "rssi=-50 noise=-90 beacon=100 country=US",
      "security=open",
      "security=wpa2-psk passphrase=pass-phrase",
      "security=wpa-psk cipher=tkip psk=" + std::string(64, 'a'),
      "security=wep wep-key0=0A0B0C0D0E wep-key3=0A0B0C0D0E wep-index=3",
      "security=wpa2 server=corp radius-secret=secret cckm=on",
      "dhcp=on dhcp-address=192.168.77.10 dhcp-mask=255.255.255.0 dhcp-gateway=192.168.77.1",
      "dhcp-dns=192.168.77.1 dhcp-wins=192.168.77.2 dhcp-lease=600",
      "refuse=17 eap=silent handshake=stall range=out",
  };
  int bssid = 0x10;
  for (const std::string& setting : settings) {
    SCOPED_TRACE(setting);
    for (size_t at = 0; at < setting.size();) {
      const size_t blank = std::min(setting.find(' ', at), setting.size());
      const std::string name = setting.substr(at, setting.find('=', at) - at);
      EXPECT_NE(help.find(" " + name + "="), std::string::npos) << name << " is not in the help";
      at = blank + 1;
    }
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:00:00:07:%02X", bssid++);
    EXPECT_EQ(kvair(std::string("add ") + mac + " HELP-NET " + setting, &out), 0) << out;
  }
}

TEST_F(KvairCommand, ChangesReachTheRunningDevicesCard) {
  std::string out, error;
  // Without a running device the description changes for its next start.
  ASSERT_EQ(kvair("add 02:00:00:00:06:01 OTHER channel=1", &out), 0) << out;
  EXPECT_EQ(kvair("status", &out), 3) << out;

  kvtest::Host host;
  ASSERT_TRUE(host.Start({}, &error)) << error;
  ASSERT_EQ(kvair("status", &out), 0) << out;
  EXPECT_EQ(out, "station: not associated\n");

  // The network the card was told to join appears: the card joins it at once, and the
  // adapter's TCP/IP gets its lease.
  ASSERT_EQ(kvair("add 02:00:00:00:06:02 LATE-NET channel=11 rssi=-40", &out), 0) << out;
  ASSERT_EQ(kvair("status", &out), 0) << out;
  EXPECT_EQ(out, "station: associated with 02:00:00:00:06:02 \"LATE-NET\", authorized, keys pass, leased\n");
  ASSERT_EQ(kvair("list", &out), 0) << out;
  EXPECT_NE(out.find("02:00:00:00:06:01 \"OTHER\" channel 1 (2412 MHz)"), std::string::npos) << out;
  EXPECT_NE(out.find("02:00:00:00:06:02 \"LATE-NET\" channel 11 (2462 MHz) -40 dBm open"), std::string::npos) << out;

  const ULONGLONG sent = plat::clock::NowMs();
  ASSERT_EQ(kvair("deauth 2", &out), 0) << out;
  kvair("status", &out);
  EXPECT_EQ(out, "station: not associated\n");
  // What the air counted, on the device clock.
  // (Bounded: once on a loaded machine the first answer came back empty; the wait says what
  // the air and the host told meanwhile.)
  std::string status;
  EXPECT_TRUE(kvtest::WaitUntil(
      [&] {
        kvair("status", &status);
        return kvair("counters", &out) == 0 && out.find("events: deauthenticated (2) at ") != std::string::npos;
      },
      60000))
      << "counters: " << out << "status: " << status << host.Log();
  unsigned long long at = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "events: deauthenticated (2) at %llu ms", &at), 1) << out;
  EXPECT_GE(at, sent);
  EXPECT_LE(at, plat::clock::NowMs());
  EXPECT_EQ(out.find("eap:"), std::string::npos) << "an open network relays no EAP: " << out;
  // The radio still has its SSID: it associates again by itself, soon after. Every look runs
  // a kvair that the host answers, so on a loaded machine the device rests seldom and its
  // clock moves by small steps: the bound leaves room for that and costs nothing otherwise.
  const std::string joined = "station: associated with 02:00:00:00:06:02 \"LATE-NET\", authorized, keys pass, leased\n";
  EXPECT_TRUE(kvtest::WaitUntil([&] { return kvair("status", &out) == 0 && out == joined; }, 60000)) << out;

  // One network out of range (its access points keep their settings), then one access point
  // back in range: the radio joins it at once.
  ASSERT_EQ(kvair("range out LATE-NET", &out), 0) << out;
  kvair("status", &out);
  EXPECT_EQ(out, "station: not associated\n");
  ASSERT_EQ(kvair("list", &out), 0) << out;
  EXPECT_NE(out.find("02:00:00:00:06:02 \"LATE-NET\" channel 11 (2462 MHz) -40 dBm open dhcp out of range"),
            std::string::npos)
      << out;
  ASSERT_EQ(kvair("range in 02:00:00:00:06:02", &out), 0) << out;
  kvair("status", &out);
  EXPECT_EQ(out, joined);
  EXPECT_EQ(kvair("range out NO-SUCH-NET", &out), 1);
  EXPECT_NE(out.find("no access point of the network \"NO-SUCH-NET\""), std::string::npos) << out;
  // The authenticators' stall faults.
  EXPECT_EQ(kvair("eap 02:00:00:00:06:02 stall", &out), 0) << out;
  EXPECT_EQ(kvair("handshake 02:00:00:00:06:02 stall", &out), 0) << out;
  EXPECT_EQ(kvair("handshake 02:00:00:00:06:02 slow", &out), 2) << out;
  plat::air::AirState air;
  ASSERT_TRUE(plat::air::LoadDescription(&air, &error)) << error;
  const plat::air::AccessPoint& late = air.accessPoints.back();
  EXPECT_EQ(late.ssid, "LATE-NET");
  EXPECT_TRUE(late.eapStall && late.handshakeStall && late.inRange);

  // Refused input changes nothing and says why.
  EXPECT_EQ(kvair("add 02:00:00:00:06:03 BAD channel=99", &out), 2);
  EXPECT_NE(out.find("channel 99 is not in its band"), std::string::npos) << out;
  EXPECT_EQ(kvair("add 02:00:00:00:06:01 AGAIN", &out), 1);
  EXPECT_NE(out.find("exists already"), std::string::npos) << out;
  EXPECT_EQ(kvair("signal 02:00:00:00:06:02 loud", &out), 2);
  EXPECT_EQ(kvair("country usa", &out), 1);
  EXPECT_TRUE(host.Stop());
}

}  // namespace
