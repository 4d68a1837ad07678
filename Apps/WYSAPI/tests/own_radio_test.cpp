// The suite on its own radio: the device host with the core service, the radio driver TALVEX10
// installed by the device's default configuration for the card in the PC Card socket, and the
// device's air; this process is the client, through the services API. The service binds to
// "PCCARD\TALVEX1", a scan lists the air's access points, a profile applied with
// WYS_ChangeProfile joins an open network, and a disconnect turns the radio off until the next
// profile. Everything runs on the device's virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kvtest/hosts.h"
#include "kvtest/wait.h"
#include "log_watch.h"
#include "own_radio_kit.h"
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

    // The kit in the device host (see own_radio_kit.h).
    ASSERT_TRUE(kvtest::WriteEntry({ORK_DRIVER_KEY, ORK_MODULE, u"ORK", 1, 40, {}}));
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

  // The kit port's state and status in the device host.
  std::pair<uint32_t, uint32_t> Port() {
    HANDLE h = CreateFileW(ORK_DEVICE, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    uint32_t words[2] = {};
    DWORD got = 0;
    if (h != INVALID_HANDLE_VALUE) {
      DeviceIoControl(h, ORK_PORT_STATE, nullptr, 0, words, sizeof words, &got, nullptr);
      CloseHandle(h);
    }
    return {words[0], words[1]};
  }
  // Hands the profile's pre-shared key to the kit's port, as the service's kit glue does when
  // it starts the profile's authentication.
  bool StartKit(const WYS_Profile& profile) {
    HANDLE h = CreateFileW(ORK_DEVICE, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(h, ORK_START_PSK, const_cast<WYS_Profile*>(&profile), sizeof profile, nullptr, 0,
                                    &got, nullptr);
    CloseHandle(h);
    return ok != FALSE;
  }

  int Count(DWORD code) {
    int n = 0;
    for (auto& m : host.ServiceMessages()) n += m.first == WYS_QUEUE_CM && m.second == code;
    return n;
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
// The disconnect of the services API is the radio turned off: the link loss reaches the
// service as a media disconnect. (That the next SSID turns the radio on again is the driver's
// test: the service applies a profile requested while it waits for authentication only once
// its authentication handlers, which come with the kit glue, run the parked request.)
TEST_F(OwnRadio, AnOpenProfileConnectsAndTheDisconnectTurnsTheRadioOff) {
  wyslogtest::LogWatch log;
  const WYS_ProfileId id = StoreProfile("Open", "KV-OPEN");
  const int firstConnects = Count(WYS_EVENT_MEDIA_CONNECT);
  ASSERT_EQ(api.ChangeProfile(0, &id), 0u);
  ASSERT_TRUE(host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT, firstConnects + 1)) << AirStation();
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
  EXPECT_EQ(Associated(), 0u);
  EXPECT_NE(AirStation().find("not associated"), std::string::npos) << AirStation();
  EXPECT_TRUE(wyslogtest::Contains(log.Take(), u"Disconnected."));
  // Off stays off: a scan finds nothing to do and nothing joins.
  ASSERT_EQ(api.SetScan(0), 0u);
  EXPECT_FALSE(kvtest::WaitUntil([&] { return Associated() == 1; }, 3000));
}

// A WPA2-PSK profile through WYS_ChangeProfile: the radio joins with the RSN element of the
// profile's mode, and the kit in the device host, holding the key the service derives from the
// profile (SetKitPsk), runs the four-way handshake with the access point over the driver and
// installs the keys through OID_802_11_ADD_KEY, so the air's key gate passes data. A wrong pass
// phrase never authenticates: the access point drops the station's second message. (One
// device each: the service parks a second profile change until its authentication handlers,
// which come with the kit glue, run it.)
//
// Not run yet: the kit receives the access point's first message through the driver, but its
// second message does not go out (the binding's NdisSend fails at once, "EAPOL frame not
// sent" in the kit's log), so the access point gives up and the port ends unauthenticated;
// the send path from a protocol through the wrapper and the driver is being reworked. The
// wrong pass phrase's case proves nothing until the right one passes, so both wait for it.
class OwnRadioPsk : public OwnRadio {
 protected:
  // Applies a WPA2-PSK profile for "KV-WPA2" with the pass phrase; true once the service saw
  // the media connect.
  bool Apply(const std::string& passphrase) {
    static std::string text;
    text = passphrase;
    WYS_Profile stored{};
    const WYS_ProfileId id = StoreProfile(
        "Psk", "KV-WPA2",
        [](WYS_Profile& p) {
          p.dwSecurityMode = WYS_SECURITY_WPA2_PSK;
          p.dwEncryption = WYS_ENCRYPTION_AES;
          SetText(p.pszPassphrase, text);
        },
        &stored);
    if (!StartKit(stored)) return false;
    // The frames the kit needs pass the driver's receive filter once a protocol set it, as the
    // device's TCP/IP does when it binds to an adapter (the platform's IP model does not).
    DWORD filter = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST | NDIS_PACKET_TYPE_BROADCAST;
    DWORD returned = 0;
    if (api.NdisOid(0, OID_GEN_CURRENT_PACKET_FILTER, 1, &filter, sizeof filter, &returned) != 0) return false;
    const int connects = Count(WYS_EVENT_MEDIA_CONNECT);
    return api.ChangeProfile(0, &id) == 0 && host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT, connects + 1);
  }
  bool Authorized() {
    return Port().first == AC_PORT_STATE_AUTHENTICATED && AirStation().find("keys pass") != std::string::npos;
  }
};

TEST_F(OwnRadioPsk, DISABLED_TheRightPassPhraseAuthenticatesAndTheKeysPass) {
  ASSERT_TRUE(Apply("correct horse battery")) << AirStation();
  ASSERT_TRUE(kvtest::WaitUntil([&] { return Authorized(); }, 20000))
      << AirStation() << " port " << Port().first << " status " << Port().second;
  EXPECT_NE(AirStation().find("\"KV-WPA2\", authorized, keys pass"), std::string::npos) << AirStation();
}

TEST_F(OwnRadioPsk, DISABLED_AWrongPassPhraseNeverAuthenticates) {
  ASSERT_TRUE(Apply("wrong horse battery")) << AirStation();
  // Waited for on the virtual clock past the access point's retries.
  EXPECT_FALSE(kvtest::WaitUntil([&] { return Authorized(); }, 15000)) << AirStation();
  EXPECT_NE(Port().first, uint32_t(AC_PORT_STATE_AUTHENTICATED));
  EXPECT_EQ(AirStation().find("authorized"), std::string::npos) << AirStation();
}

}  // namespace
