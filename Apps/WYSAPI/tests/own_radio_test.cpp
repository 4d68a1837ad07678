// The suite on its own radio: the device host with the core service, the radio driver TALVEX10
// installed by the device's default configuration for the card in the PC Card socket, and the
// device's air; this process is the client, through the services API. The service binds to
// "PCCARD\TALVEX1", a scan lists the air's access points, a profile applied with
// WYS_ChangeProfile joins an open network, and a disconnect turns the radio off until the next
// profile; a WPA2-PSK profile authenticates through the service's own kit glue. Everything runs
// on the device's virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kvtest/hosts.h"
#include "kvtest/wait.h"
#include "log_watch.h"
#include "plat/ackit.h"
#include "plat/air.h"
#include "plat/byteorder.h"
#include "plat/files.h"
#include "plat/handles.h"
#include "plat/hostcontrol.h"
#include "plat/ndis_80211.h"
#include "plat/ndis_oids.h"
#include "plat/ndis_types.h"
#include "wys/service_codes.h"
#include "wysapi/access_codes.h"
#include "wysapi_client.h"

namespace {

using Bytes = std::vector<BYTE>;
using wysapitest::WysApi;

constexpr char kOpenBssid[] = "02:00:00:00:0A:01";

plat::air::AccessPoint Ap(const char* bssid, const char* ssid, plat::air::Security security, int channel, int rssi) {
  plat::air::AccessPoint ap;
  EXPECT_TRUE(plat::air::ParseMac(bssid, &ap.bssid));
  ap.ssid = ssid;
  ap.security = security;
  ap.channel = channel;
  ap.rssi = rssi;
  return ap;
}

// The air of these tests: an open, a WPA2-PSK and a WEP network.
plat::air::AirState ThreeNetworks() {
  plat::air::AirState air;
  air.accessPoints.push_back(Ap(kOpenBssid, "KV-OPEN", plat::air::Security::Open, 6, -45));
  auto psk = Ap("02:00:00:00:0A:02", "KV-WPA2", plat::air::Security::Wpa2Psk, 1, -60);
  psk.passphrase = "correct horse battery";
  air.accessPoints.push_back(psk);
  auto wep = Ap("02:00:00:00:0A:03", "KV-WEP", plat::air::Security::Wep, 11, -70);
  wep.wepKeys[0] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
  air.accessPoints.push_back(wep);
  return air;
}

std::string AirStation() {
  std::string answer;
  return plat::air::AirStatus(&answer) ? answer : "no air";
}

template <size_t N>
void SetText(WCHAR (&field)[N], const std::string& text) {
  std::memset(field, 0, sizeof(field));
  for (size_t i = 0; i < text.size() && i + 1 < N; ++i) field[i] = char16_t(text[i]);
}

struct Network {
  std::string ssid;
  LONG rssi;
  DWORD privacy, infrastructure;
};

class OwnRadio : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(plat::air::ChangeAir(
        [](plat::air::AirState& a, std::string*) {
          a = ThreeNetworks();
          return true;
        },
        &error))
        << error;
    // The radio's driver as the device's default configuration installs it.
    namespace control = plat::devices::control;
    control::Configuration config;
    ASSERT_TRUE(control::LoadConfiguration(control::ConfigurationDir() / "TALVEX10.kvdev", &config, &error)) << error;
    ASSERT_TRUE(control::WriteConfiguration(config, true, nullptr, &error)) << error;

    wystest::HostOptions options;
    options.radio = false;  // no test radio: the card in the socket is the radio
    ASSERT_TRUE(host.Start(options, &error)) << error;
    ASSERT_TRUE(host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND)) << host.HostLog();
    ASSERT_TRUE(api.Load(&error)) << error;
    ASSERT_EQ(api.InitAPI(wysapi::ClientAccessCode().c_str()), 0u);
    ASSERT_TRUE(wysapitest::WaitForStore(api));
    // Profile roaming off: a profile is applied although no 802.11d country is known yet.
    WYS_Options o{};
    o.dwVersion = WYS_OPTIONS_VERSION;
    ASSERT_EQ(api.GetOptions(&o), 0u);
    o.dwProfileRoaming = 0;
    ASSERT_EQ(api.SetOptions(&o), 0u);
    ASSERT_TRUE(host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS));
  }
  void TearDown() override {
    api.Unload();
    if (HasFailure()) {
      std::fprintf(stderr, "%s\n", host.HostLog().c_str());
      for (auto& m : host.ServiceMessages()) std::fprintf(stderr, "message %u %u\n", m.first, m.second);
      for (auto& l : host.DebugLines()) std::fprintf(stderr, "DBG %s\n", l.c_str());
    }
    EXPECT_TRUE(host.Stop()) << host.HostLog();
  }

  // The networks of the service's list after a scan (entries as the services API gives them).
  std::vector<Network> Networks() {
    std::vector<BYTE> buffer(64 * WYSAPI_SCAN_ENTRY_SIZE);
    DWORD size = DWORD(buffer.size());
    std::vector<Network> out;
    if (api.GetNetworkList(0, buffer.data(), &size) != 0) return out;
    for (DWORD at = 0; at + WYSAPI_SCAN_ENTRY_SIZE <= size; at += WYSAPI_SCAN_ENTRY_SIZE) {
      const BYTE* e = buffer.data() + at;
      const DWORD ssidLength = std::min<DWORD>(plat::LoadLe32(e + 12), 32);
      out.push_back({std::string(reinterpret_cast<const char*>(e + 16), ssidLength), LONG(plat::LoadLe32(e + 52)),
                     plat::LoadLe32(e + 48), plat::LoadLe32(e + 92)});
    }
    return out;
  }

  // Stores a profile for the SSID and returns its id (and the stored record).
  WYS_ProfileId StoreProfile(const std::string& name, const std::string& ssid, void (*change)(WYS_Profile&) = nullptr,
                             WYS_Profile* stored = nullptr) {
    WYS_Profile p{};
    p.dwVersion = WYS_PROFILE_VERSION;
    EXPECT_EQ(api.InitProfile(&p), 0u);
    SetText(p.pszName, name);
    SetText(p.pszSSID, ssid);
    p.dwFlags |= WYS_PROFILE_FLAG_ENABLED;
    if (change) change(p);
    EXPECT_EQ(api.SetProfile(&p), 0u);
    if (stored) *stored = p;
    WYS_ProfileId id{};
    std::memcpy(id.pszProfileID, p.pszProfileID, sizeof(id.pszProfileID));
    return id;
  }

  DWORD Associated() {
    DWORD associated = 0xFFFFFFFF;
    return api.GetNetworkStatus(0, &associated) == 0 ? associated : 0xFFFFFFFF;
  }

  int Count(DWORD code) {
    int n = 0;
    for (auto& m : host.ServiceMessages()) n += m.first == WYS_QUEUE_CM && m.second == code;
    return n;
  }
  // Whether the service's debug output has the line.
  bool Debugged(const std::string& line) {
    for (auto& l : host.DebugLines())
      if (l.find(line) != std::string::npos) return true;
    return false;
  }

  kvtest::TempDevice device;
  wystest::DeviceHost host;
  WysApi api;
};

// The service bound to the radio's adapter, and a scan through the services API lists the
// air's three networks with their signal, privacy and mode.
TEST_F(OwnRadio, TheServiceBindsTheCardsAdapterAndAScanListsTheAirsNetworks) {
  WYS_AdapterInfo info{};
  ASSERT_EQ(api.GetAdapterInfo(0, &info), 0u);
  std::u16string name(info.szAdapterName, WYS_ADAPTER_NAME_UNITS);
  name.resize(name.find(u'\0') == std::u16string::npos ? name.size() : name.find(u'\0'));
  EXPECT_EQ(name, u"PCCARD\\TALVEX1");
  EXPECT_NE(Bytes(info.MacAddress, info.MacAddress + 6), Bytes(6, 0));

  ASSERT_EQ(api.SetScan(0), 0u);
  std::vector<Network> networks;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    networks = Networks();
    return networks.size() >= 3;
  }));
  std::set<std::string> ssids;
  for (const Network& n : networks) {
    SCOPED_TRACE(n.ssid);
    ssids.insert(n.ssid);
    EXPECT_EQ(n.infrastructure, DWORD(Ndis802_11Infrastructure));
    if (n.ssid == "KV-OPEN") {
      EXPECT_EQ(n.rssi, -45);
      EXPECT_EQ(n.privacy, 0u);
    } else {
      EXPECT_NE(n.privacy, 0u);
    }
  }
  EXPECT_EQ(ssids, (std::set<std::string>{"KV-OPEN", "KV-WPA2", "KV-WEP"}));
}

// WYS_ChangeProfile joins the open network: the radio gets the profile's OIDs, the air's
// access point takes the station, and the media connect reaches the service ("Associated.").
// The disconnect of the services API drops the link (a media disconnect in the service), and
// the manager, choosing again, joins the same profile once more.
TEST_F(OwnRadio, AnOpenProfileConnectsAndADisconnectJoinsItAgain) {
  wyslogtest::LogWatch log;
  const WYS_ProfileId id = StoreProfile("Open", "KV-OPEN");
  const int firstConnects = Count(WYS_EVENT_MEDIA_CONNECT);
  ASSERT_EQ(api.ChangeProfile(0, &id), 0u);
  ASSERT_TRUE(host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT, firstConnects + 1)) << AirStation();
  // The service writes its lines from its log queue, after the event: wait for the line.
  ASSERT_TRUE(log.WaitFor(u"Associated."));
  EXPECT_EQ(Associated(), 1u);
  BYTE ap[6] = {};
  ASSERT_EQ(api.GetAPAddress(0, ap), 0u);
  plat::air::Mac expected{};
  plat::air::ParseMac(kOpenBssid, &expected);
  EXPECT_EQ(Bytes(ap, ap + 6), Bytes(expected.begin(), expected.end()));
  EXPECT_NE(AirStation().find("associated with 02:00:00:00:0A:01 \"KV-OPEN\""), std::string::npos) << AirStation();
  LONG rssi = 0;
  EXPECT_EQ(api.GetRSSI(0, &rssi), 0u);
  EXPECT_LT(rssi, 0);
  auto lines = log.Take();
  EXPECT_TRUE(wyslogtest::Contains(lines, u"Using profile Open.")) << lines.size();
  EXPECT_TRUE(wyslogtest::Contains(lines, u"Setting SSID: KV-OPEN."));
  EXPECT_TRUE(wyslogtest::Contains(lines, u"Associated."));

  const int disconnects = Count(WYS_EVENT_MEDIA_DISCONNECT);
  ASSERT_EQ(api.Disconnect(0), 0u);
  ASSERT_TRUE(host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_DISCONNECT, disconnects + 1)) << AirStation();
  EXPECT_TRUE(log.WaitFor(u"Disconnected."));
  // The disconnect makes the next choice: with profile roaming off the same profile again, so
  // the radio joins once more.
  ASSERT_TRUE(host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT, firstConnects + 2)) << AirStation();
  EXPECT_EQ(Associated(), 1u);
}

// A WPA2-PSK profile through WYS_ChangeProfile: the radio joins with the RSN element of the
// profile's mode, the service's kit glue starts the port's authentication with the key it
// derives from the pass phrase, the kit runs the four-way handshake with the access point over
// the driver and installs the keys, the port reports authenticated and the service enters
// STATE_CONNECTED. A wrong pass phrase never authenticates, and the service says so.
class OwnRadioPsk : public OwnRadio {
 protected:
  // Stores a WPA2-PSK profile for "KV-WPA2" with the pass phrase.
  WYS_ProfileId PskProfile(const std::string& name, const std::string& passphrase) {
    static std::string text;
    text = passphrase;
    return StoreProfile(name, "KV-WPA2", [](WYS_Profile& p) {
      p.dwSecurityMode = WYS_SECURITY_WPA2_PSK;
      p.dwAuthentication = WYS_AUTH_NONE;
      p.dwEncryption = WYS_ENCRYPTION_AES;
      SetText(p.pszPassphrase, text);
    });
  }
  // Applies the profile; true once the service saw the media connect.
  bool Apply(const WYS_ProfileId& id) {
    const int connects = Count(WYS_EVENT_MEDIA_CONNECT);
    return api.ChangeProfile(0, &id) == 0 && host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT, connects + 1);
  }
  bool Connected() { return Count(WYS_EVENT_AUTH) > 0 && Debugged("Connection state 5 -> 6"); }
};

TEST_F(OwnRadioPsk, TheRightPassPhraseAuthenticatesAndConnects) {
  wyslogtest::LogWatch log;
  ASSERT_TRUE(Apply(PskProfile("Psk", "correct horse battery"))) << AirStation();
  ASSERT_TRUE(host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_AUTH)) << AirStation();
  ASSERT_TRUE(kvtest::WaitUntil([&] { return Connected(); }));
  EXPECT_NE(AirStation().find("\"KV-WPA2\", authorized, keys pass"), std::string::npos) << AirStation();
  EXPECT_TRUE(log.WaitFor(u"State: Authenticated."));
  const auto lines = log.Take();
  EXPECT_TRUE(wyslogtest::Contains(lines, u"Using profile Psk."));
  EXPECT_TRUE(wyslogtest::Contains(lines, u"State: Authenticated."));
  EXPECT_FALSE(wyslogtest::Contains(lines, u"Authentication failed."));
  EXPECT_EQ(Count(WYS_EVENT_NOT_AUTH), 0);
}

TEST_F(OwnRadioPsk, AWrongPassPhraseNeverAuthenticates) {
  wyslogtest::LogWatch log;
  ASSERT_TRUE(Apply(PskProfile("Psk", "wrong horse battery"))) << AirStation();
  // The access point gives up on the station; the service reports the failure (or, should the
  // kit stay silent, its own time-out) and never connects.
  std::vector<std::u16string> lines;
  ASSERT_TRUE(kvtest::WaitUntil(
      [&] {
        auto more = log.Take();
        lines.insert(lines.end(), more.begin(), more.end());
        return wyslogtest::Contains(lines, u"Authentication failed.") ||
               wyslogtest::Contains(lines, u"Authentication Timeout.");
      },
      60000))
      << AirStation();
  EXPECT_EQ(Count(WYS_EVENT_AUTH), 0);
  EXPECT_FALSE(Debugged("-> 6"));
  EXPECT_EQ(AirStation().find("authorized"), std::string::npos) << AirStation();
}

// A profile change that arrives while the manager waits for the authentication of a profile
// whose pass phrase is wrong waits (parked) and runs at the next event the failure brings.
TEST_F(OwnRadioPsk, AProfileChangeWhileWaitingForAuthenticationRunsNext) {
  wyslogtest::LogWatch log;
  const WYS_ProfileId wrong = PskProfile("Wrong", "wrong horse battery");
  const WYS_ProfileId open = StoreProfile("Open", "KV-OPEN");
  ASSERT_TRUE(Apply(wrong)) << AirStation();
  ASSERT_TRUE(kvtest::WaitUntil([&] { return Debugged("Connection state 1 -> 5"); }));
  const int requests = Count(WYS_EVENT_CM_CONNECT);
  ASSERT_EQ(api.ChangeProfile(0, &open), 0u);
  ASSERT_TRUE(host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT, requests + 1));
  // The failure of the first profile brings the parked one: the open network connects.
  ASSERT_TRUE(kvtest::WaitUntil([&] { return Connected(); }, 60000)) << AirStation();
  WYS_Profile current{};
  current.dwVersion = WYS_PROFILE_VERSION;
  ASSERT_EQ(api.GetCurrentProfile(0, &current), 0u);
  EXPECT_EQ(std::memcmp(current.pszProfileID, open.pszProfileID, sizeof(current.pszProfileID)), 0);
  EXPECT_NE(AirStation().find("associated with 02:00:00:00:0A:01 \"KV-OPEN\""), std::string::npos) << AirStation();
  EXPECT_TRUE(log.WaitFor(u"Authentication not required."));
  const auto lines = log.Take();
  EXPECT_TRUE(wyslogtest::Contains(lines, u"Using profile Open."));
  EXPECT_TRUE(wyslogtest::Contains(lines, u"Authentication not required."));
}

}  // namespace
