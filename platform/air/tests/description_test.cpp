// The description file: what it holds, read back as written, bad lines refused with where
// they are, and changes that are refused leaving it as it was.
#include <sys/stat.h>

#include <fstream>

#include "station.h"

namespace {

using namespace plat::air;
using airtest::Ap;
using airtest::Hex;

// Gives the description's exact bytes: istreambuf_iterator skips no white space, so a before and
// after comparison notices even a changed line end. A file that can't be opened reads as an empty
// string, not as an error.
std::string readFile() {
  std::ifstream in(DescriptionPath());
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(AirDescription, EveryFieldSurvivesTheText) {
  AirState air;
  air.radioOff = true;
  air.outOfRange = true;
  AccessPoint ap = Ap("02:AA:BB:CC:DD:EE", "FIELDS", Security::Wpa);
  // Channel 149 only makes sense together with band 5; the frequency checked below follows from
  // both: 5000 + 5 * 149 = 5745 MHz.
  ap.channel = 149;
  ap.band = 5;
  ap.rssi = -61;
  ap.noise = -90;
  ap.beaconPeriod = 200;
  ap.country = "US";
  ap.cipher = Cipher::Tkip;
  ap.server = "radius";
  ap.dhcp = {true, "172.16.0.9", "255.255.255.0", "172.16.0.1", {"172.16.0.2"}, {"172.16.0.3"}, 7200};
  ap.refuseStatus = 17;
  ap.eapSilent = true;
  ap.cckm = true;
  AccessPoint wep = Ap("02:00:00:00:00:02", "OLD", Security::Wep);
  // Slot 2 rather than 0, so a key that came back in the default slot would fail the check below.
  // The key is 13 bytes long.
  wep.wepKeys[2] = Hex("0102030405060708090a0b0c0d");
  wep.wepIndex = 2;
  wep.dhcp.enabled = false;
  AccessPoint psk = Ap("02:00:00:00:00:03", "PSK", Security::Wpa2Psk);
  psk.psk = Bytes(32, 0x5C);
  psk.inRange = false;
  psk.handshakeStall = true;
  air.accessPoints = {ap, wep, psk};
  // Aggregate initialisation, so the order of the members matters. In an account the thumbprint is
  // 40 hex digits (a 20-byte SHA-1) and the identities come last; alice leaves them out and must
  // read back with an empty list, while bob's two hold an '@' and a backslash that must survive
  // the text.
  ServerConfig server{
      "radius",
      {{"alice", "secret", "CORP", "CN=alice", "0a918f69e8dfe1adb6cd158cce426575af596f5a", {"peap", "tls"}},
       {"bob", "secret", "", "", "", {"peap"}, {"bob@corp.example", "CORP\\robert"}}},
      {"/certs/chain.pem"},
      "/certs/key.pem",
      {"users-ca.pem"},
      {{"4b56", "Kovane test", "alice", 86400}}};
  air.servers = {server};

  std::string text = FormatDescription(air);
  AirState back;
  std::string error;
  ASSERT_TRUE(ParseDescription(text, &back, &error)) << error;
  // Comparing the texts covers fields that have no check of their own, but a field
  // FormatDescription left out would be missing from both texts and still compare equal. The
  // direct checks below catch that for the fields they name.
  EXPECT_EQ(FormatDescription(back), text);
  EXPECT_TRUE(back.radioOff && back.outOfRange);
  ASSERT_EQ(back.accessPoints.size(), 3u);
  EXPECT_EQ(back.accessPoints[0].mhz(), 5745);
  EXPECT_EQ(back.accessPoints[0].dhcp.wins, std::vector<std::string>{"172.16.0.3"});
  EXPECT_EQ(back.accessPoints[1].wepKeys[2], wep.wepKeys[2]);
  EXPECT_EQ(back.accessPoints[2].psk, psk.psk);
  ASSERT_EQ(back.servers.size(), 1u);
  EXPECT_EQ(back.servers[0].accounts[0].methods, (std::vector<std::string>{"peap", "tls"}));
  EXPECT_EQ(back.servers[0].pacs[0].lifetimeSeconds, 86400u);
  EXPECT_EQ(back.servers[0].key, "/certs/key.pem");
  EXPECT_EQ(back.servers[0].clientCas, std::vector<std::string>{"users-ca.pem"});
  EXPECT_TRUE(back.accessPoints[0].cckm);
  EXPECT_TRUE(back.accessPoints[0].inRange);
  EXPECT_FALSE(back.accessPoints[2].inRange);
  EXPECT_TRUE(back.accessPoints[2].handshakeStall);
  EXPECT_EQ(back.servers[0].accounts[1].identities,
            (std::vector<std::string>{"bob@corp.example", "CORP\\robert"}));
  EXPECT_TRUE(back.servers[0].accounts[0].identities.empty());
  // The other 802.1X fault.
  AirState stall;
  ASSERT_TRUE(ParseDescription("[ap 02:00:00:00:00:04]\nssid=S\neap=stall\n", &stall, &error)) << error;
  EXPECT_TRUE(stall.accessPoints[0].eapStall);
  EXPECT_FALSE(stall.accessPoints[0].eapSilent);
}

TEST(AirDescription, BadLinesAreRefusedWithTheirPlace) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Account fields are separated by colons: "a:p::::peap:x:y" splits into eight, one more than an
  // account has, and "only:two" into just two. The address 01:... has the group bit set in its
  // first byte, so it is not unicast.
  const Case cases[] = {
      {"[ap 02:00:00:00:00:01]\nssid=A\nchannel=15\n", "channel 15 is not in its band"},
      {"[ap 02:00:00:00:00:01]\nssid=A\nsecurity=wpa3\n", "air.ini:3:"},
      {"[ap 02:00:00:00:00:01]\nssid=A\n[ap 02:00:00:00:00:01]\nssid=B\n", "air.ini:3: access point"},
      {"[ap 01:00:00:00:00:01]\nssid=A\n", "unicast"},
      {"[ap 02:00:00:00:00:01]\nssid=A\nsecurity=wpa2-psk\npassphrase=short\n", "8 to 63"},
      {"[ap 02:00:00:00:00:01]\nssid=A\nsecurity=wep\n", "WEP needs the key"},
      {"[ap 02:00:00:00:00:01]\nssid=A\ndhcp-dns=10.0.0.300\n", "not an address"},
      {"ssid=A\n", "air.ini:1: a setting before any section"},
      {"[air]\nradio=maybe\n", "air.ini:2:"},
      {"[server s]\naccount=only:two\n", "air.ini:2:"},
      {"[server s]\naccount=a:p::::peap:x:y\n", "air.ini:2:"},
      {"[ap 02:00:00:00:00:01]\nssid=A\nrange=far\n", "air.ini:3:"},
      {"[ap 02:00:00:00:00:01]\nssid=A\nhandshake=slow\n", "air.ini:3:"},
      {"[server s]\naccount=a:p::::peap,kerberos\n", "'kerberos' is not a method"},
      {"[server s]\naccount=a:p:::0a1b:tls\n", "not 40 hex digits"},
      {"[server s]\npac=A-ID:info:iid:60\n", "the A-ID is 1 to 31 bytes in hex"},
      {"[ap 02:00:00:00:00:01]\nssid=A\nsecurity=wpa2-psk\npassphrase=long enough\ncckm=on\n", "CCKM needs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh for each case, so a message left by an earlier case can't satisfy the search.
    AirState air;
    std::string error;
    EXPECT_FALSE(ParseDescription(c.text, &air, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(AirDescription, ChangesReplaceTheFileWholeOrNotAtAll) {
  kvtest::TempDevice device;
  std::string error;
  AirState air;
  // The test has written no description yet, and loading still succeeds with one access point.
  ASSERT_TRUE(LoadDescription(&air, &error));
  ASSERT_EQ(air.accessPoints.size(), 1u);  // the default air
  EXPECT_EQ(air.accessPoints[0].ssid, "KOVANE-TEST");

  ASSERT_TRUE(AddAccessPoint(Ap("02:00:00:00:05:01", "FIRST"), &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(DescriptionPath().c_str(), &st), 0);
  // The description holds passwords and keys as plain text, so only its owner may read it. The
  // mask drops the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Taken after the one accepted change; the three refusals below are all measured against it.
  const std::string before = readFile();
  EXPECT_NE(before.find("ssid=FIRST"), std::string::npos);

  // Refused changes: the file stays byte for byte.
  EXPECT_FALSE(AddAccessPoint(Ap("02:00:00:00:05:01", "AGAIN"), &error));
  EXPECT_NE(error.find("exists already"), std::string::npos);
  // The address is a new one, so the empty SSID is what gets this refused, not a duplicate.
  AccessPoint bad = Ap("02:00:00:00:05:02", "");
  EXPECT_FALSE(AddAccessPoint(bad, &error));
  Mac unknown{0x02, 9, 9, 9, 9, 9};
  EXPECT_FALSE(SetSignal(unknown, -60, &error));
  EXPECT_EQ(readFile(), before);

  // A description broken by hand is not replaced by a change; the error says where.
  std::ofstream(DescriptionPath()) << "[ap 02:00:00:00:05:01]\nssid=FIRST\nrssi=loud\n";
  EXPECT_FALSE(SetInRange(false, &error));
  EXPECT_NE(error.find("air.ini:3:"), std::string::npos) << error;
  EXPECT_NE(readFile().find("rssi=loud"), std::string::npos);
}

}  // namespace
