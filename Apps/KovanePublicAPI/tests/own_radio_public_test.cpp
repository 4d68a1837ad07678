// The public API against a running device with its own radio and air: the core service and
// the radio driver TALVEX10 on the card in the PC Card socket (the own-radio scenario's
// device), the public API loaded in this process. A program's journey through the exported
// functions: the networks in range, select-and-connect to the open and the WPA2-PSK network,
// signal and status while connected and while not associated, the DHCP renewal, the
// diagnostic report with the shared log's lines, power off and on, and a selection the
// service replaces by roaming. Every pause of the library runs on the virtual device clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "KovanePublicAPI.h"
#include "kapi/errors.h"
#include "kapi/frame.h"
#include "kapi/status.h"
#include "kvtest/wait.h"
#include "log_watch.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/hostcontrol.h"
#include "plat/ndis_80211.h"
#include "plat/ndis_oids.h"
#include "radio_scenario.h"
#include "wys/api_request.h"
#include "wys/service_codes.h"

namespace {

using namespace ownradio;
using Bytes = std::vector<BYTE>;

constexpr DWORD kOne = 1;
// Device-clock bound of one command that polls: longer than the slowest (74 s).
constexpr int kCommandBoundMs = 120000;

std::u16string Text(const char16_t* units, size_t max) {
  size_t n = 0;
  while (n < max && units[n]) ++n;
  return std::u16string(units, n);
}
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

template <typename Record>
Record At(const Bytes& b, size_t offset) {
  Record r;
  std::memcpy(&r, b.data() + offset, sizeof r);
  return r;
}

// The lines of a UTF-16LE text file of the device.
std::vector<std::string> DeviceFileLines(const std::string& relative) {
  std::ifstream in(plat::DeviceRoot() / "fs" / relative, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(char16_t(BYTE(bytes[i]) | BYTE(bytes[i + 1]) << 8));
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find(u'\n', start)) != std::u16string::npos; start = nl + 1)
    lines.push_back(Narrow(text.substr(start, nl - start)));
  return lines;
}

// The scenario air, every access point announcing the country "US" in its beacons: the radio
// acquires the 802.11d country, so that profiles the service chooses itself (with profile
// roaming, which a selection that is not persistent switches on) are usable here.
plat::air::AirState CountryAir() {
  plat::air::AirState air = ScenarioAir();
  for (auto& ap : air.accessPoints) ap.country = "US";
  return air;
}

class OwnRadioPublicApi : public ::testing::Test {
 protected:
  void SetUp() override {
    kapi::ForgetAllSessions(true);
    std::vector<std::string> added;
    std::string error;
    // The platform's own entries: the WLAN power device "WLP1:".
    ASSERT_TRUE(plat::devices::control::WriteDefaults(&added, &error)) << error;
    ASSERT_TRUE(radio.Start(CountryAir(), &error)) << error;
    ASSERT_EQ(OpenKovaneAPI(&command_, COMMAND_MODE, u"own radio program"), DWORD(KAPI_SUCCESS));
    ASSERT_EQ(OpenKovaneAPI(&stat_, STAT_MODE, u"own radio watcher"), DWORD(KAPI_SUCCESS));
  }
  void TearDown() override {
    CloseKovaneAPI(command_);
    CloseKovaneAPI(stat_);
    kapi::ForgetAllSessions(true);
    if (HasFailure()) std::fprintf(stderr, "%s\n", radio.Diagnostics().c_str());
    EXPECT_TRUE(radio.Stop());
  }

  static DWORD Run(DWORD handle, DWORD id, const void* in, DWORD inLength, void* out, DWORD outLength,
                   DWORD* returned = nullptr) {
    return CommandKovaneAPI(handle, id, const_cast<void*>(in), inLength, out, outLength, returned);
  }
  // A command that pauses, on a thread of its own while the device clock moves on (straight
  // to the end of the library's pauses when the device rests, in small steps while it works).
  DWORD RunPaused(DWORD handle, DWORD id, const void* in, DWORD inLength, void* out = nullptr, DWORD outLength = 0,
                  DWORD* returned = nullptr) {
    auto done = std::async(std::launch::async, [handle, id, in, inLength, out, outLength, returned] {
      return Run(handle, id, in, inLength, out, outLength, returned);
    });
    // The device clock holds while the device host works: the command's polls and the
    // service's time-outs then keep the distances they have on a device, however busy this
    // machine is.
    EXPECT_TRUE(kvtest::WaitUntilResting(
        [&] {
          radio.TakeLog();
          return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        radio.host().pid(), kCommandBoundMs))
        << "the command did not end";
    return done.get();
  }
  // The result as the program sees it: 0, or the session's last-error index after a failure.
  DWORD Result(DWORD handle, DWORD kapiResult) {
    if (kapiResult == KAPI_SUCCESS) return 0;
    char16_t text[KAPI_ERROR_TEXT_LEN / 2] = {};
    Run(handle, ERROR_INFO_GET_LAST_ERROR, nullptr, 0, text, sizeof text);
    for (DWORD i = 1; i < kapi::kErrorTextCount; ++i)
      if (std::u16string(text) == kapi::ErrorText(i)) return i;
    return 0xFFFF;
  }

  // SELECT_AND_CONNECT_WLAN_PROFILE with its polls: 0 or the last-error index.
  DWORD SelectAndConnect(const WYS_ProfileId& id, DWORD persistent = 0) {
    KAPI_SelectAndConnectParams_1 params{};
    params.dwVersion = KAPI_SELECT_AND_CONNECT_PARAMS_1_VERSION;
    params.dwType = KAPI_SELECT_AND_CONNECT_TYPE;
    std::memcpy(params.pszProfileID, id.pszProfileID, sizeof params.pszProfileID);
    params.bPersistent = persistent;
    return Result(command_, RunPaused(command_, SELECT_AND_CONNECT_WLAN_PROFILE, &params, sizeof params));
  }
  DWORD ConnectionStatus() { return Result(stat_, RunPaused(stat_, CONNECTION_STATUS_WLAN_GET, &kOne, 4)); }

  // Signal strength and quality as the program reads them; false when a query failed.
  bool Signal(LONG* strength, DWORD* quality) {
    return Run(stat_, RF_SIGNAL_STRENGTH_WLAN_GET, &kOne, 4, strength, 4) == KAPI_SUCCESS &&
           Run(stat_, RF_SIGNAL_QUALITY_WLAN_GET, &kOne, 4, quality, 4) == KAPI_SUCCESS;
  }
  // An allowed OID through NDIS_STAT_WLAN_GET_DATA: 0 or the last-error index.
  DWORD QueryOid(DWORD oid, void* out, DWORD outLength) {
    KAPI_AdapterNDISStat_1 q{};
    q.dwVersion = 1;
    q.dwType = KAPI_ADAPTER_NDIS_STAT_TYPE;
    q.dwAdapterHandle = 1;
    q.dwOid = oid;
    return Result(stat_, Run(stat_, NDIS_STAT_WLAN_GET_DATA, &q, sizeof q, out, outLength));
  }
  std::string Ssid() {
    NDIS_802_11_SSID ssid{};
    if (QueryOid(OID_802_11_SSID, &ssid, sizeof ssid) != 0) return "<failed>";
    return std::string(reinterpret_cast<const char*>(ssid.Ssid), std::min<ULONG>(ssid.SsidLength, 32));
  }
  std::string Bssid() {
    plat::air::Mac mac{};
    if (QueryOid(OID_802_11_BSSID, mac.data(), 6) != 0) return "<failed>";
    return plat::air::MacText(mac);
  }
  // The active profile's name (WLAN_ADAPTER_STATISTICS_GET).
  std::u16string ActiveProfile() {
    KAPI_AdapterStat_1 stat{};
    if (Run(stat_, WLAN_ADAPTER_STATISTICS_GET, &kOne, 4, &stat, sizeof stat) != KAPI_SUCCESS) return u"<failed>";
    return Text(stat.pszActiveWLANProfileFriendlyName, KAPI_MAX_PROFILE_NAME_LENGTH);
  }
  DWORD PowerStatus() {
    DWORD status = 77;
    EXPECT_EQ(Run(stat_, POWER_CONTROL_WLAN_GET_POWER_STATUS, &kOne, 4, &status, 4), DWORD(KAPI_SUCCESS));
    return status;
  }

  // The converted scan list of WLAN_SSID_LIST_GET_DATA, by SSID.
  std::map<std::string, KAPI_SSIDInformation_1> SsidList() {
    KAPI_SSIDListQuery_1 query{};
    query.dwVersion = 1;
    query.dwType = KAPI_SSID_LIST_QUERY_TYPE;
    query.dwAdapterHandle = 1;
    DWORD size = 0;
    EXPECT_EQ(Run(stat_, WLAN_SSID_LIST_GET_BUFFER_SIZE, &query, sizeof query, &size, 4), DWORD(KAPI_SUCCESS));
    Bytes out(size, 0xCC);
    DWORD returned = 0;
    std::map<std::string, KAPI_SSIDInformation_1> list;
    EXPECT_EQ(
        Result(stat_, RunPaused(stat_, WLAN_SSID_LIST_GET_DATA, &query, sizeof query, out.data(), size, &returned)),
        0u);
    const auto header = At<KAPI_SSIDListHeader_1>(out, 0);
    EXPECT_EQ(header.dwType, DWORD(KAPI_SSID_LIST_HEADER_TYPE));
    EXPECT_EQ(returned, 142u + header.numEntries * 240u);
    for (DWORD i = 0; i < header.numEntries && 142 + (i + 1) * 240 <= out.size(); ++i) {
      const auto entry = At<KAPI_SSIDInformation_1>(out, 142 + i * 240);
      list[Narrow(Text(entry.pszSSID, KAPI_MAX_SSID_LENGTH))] = entry;
    }
    return list;
  }

  kvtest::TempDevice device;
  RadioScenario radio;
  DWORD command_ = 0;
  DWORD stat_ = 0;
};

// The networks of the air as the public scan entries: SSID, the air's signal in dBm and as
// quality, privacy, channel and frequency; the access points of one network; while the radio
// is not associated, signal and status are answers, not failures. Then power off and on
// through the power manager: the adapter goes and comes back with the device's power, the
// power status follows, and the radio connects again afterwards.
TEST_F(OwnRadioPublicApi, TheAirsNetworksNoAssociationAndPower) {
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Associated() == 0; }));
  LONG strength = 77;
  DWORD quality = 77;
  ASSERT_TRUE(Signal(&strength, &quality));
  EXPECT_EQ(strength, kapi::kNoSignalDbm);
  EXPECT_EQ(quality, DWORD(KAPI_NOSIGNAL));
  BYTE mac[6] = {};
  EXPECT_EQ(QueryOid(OID_802_11_BSSID, mac, sizeof mac), DWORD(kapi::kErrNotAssociated));
  EXPECT_EQ(ConnectionStatus(), DWORD(kapi::kErrConnectionNotAvailable));

  struct Expected {
    const char* ssid;
    const char* bssid;
    LONG rssi;
    DWORD quality, channel, frequency, security;
  };
  const Expected expected[] = {
      {kOpenSsid, kOpenBssid, -45, 5, 6, 2437, 0},
      {kPskSsid, kPskBssid, -60, 4, 1, 2412, 1},
      {kWepSsid, kWepBssid, -70, 3, 11, 2462, 1},
      {kCorpSsid, kCorpBssid, -55, 4, 1, 2412, 1},
  };
  const auto list = SsidList();
  EXPECT_EQ(list.size(), std::size(expected));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.ssid);
    auto it = list.find(e.ssid);
    ASSERT_NE(it, list.end());
    const KAPI_SSIDInformation_1& info = it->second;
    EXPECT_EQ(info.dwType, DWORD(KAPI_SSID_INFORMATION_TYPE));
    plat::air::Mac mac{};
    std::memcpy(mac.data(), info.macAddr, 6);
    EXPECT_EQ(plat::air::MacText(mac), e.bssid);
    EXPECT_EQ(info.nSignalStrength, e.rssi);
    EXPECT_EQ(DWORD(info.dwSignalQuality), e.quality);
    EXPECT_EQ(info.bSecurityEnabled, e.security);
    EXPECT_EQ(info.dwChannel, e.channel);
    EXPECT_EQ(info.dwFrequency, e.frequency);
    EXPECT_EQ(DWORD(info.dwOpMode), DWORD(KAPI_NDIS802_11INFRASTRUCTURE));
    EXPECT_TRUE(info.dw80211Type == KAPI_802_11b || info.dw80211Type == KAPI_802_11g) << info.dw80211Type;
  }

  // The access points of the WPA2-PSK network only.
  KAPI_APorPeerListQuery_1 aps{};
  aps.dwVersion = 1;
  aps.dwType = KAPI_AP_OR_PEER_LIST_QUERY_TYPE;
  aps.dwAdapterHandle = 1;
  aps.dwOpMode = KAPI_NDIS802_11INFRASTRUCTURE;
  const std::u16string psk = Wide(kPskSsid);
  std::memcpy(aps.pszSSID, psk.data(), psk.size() * 2);
  DWORD size = 0, returned = 0;
  ASSERT_EQ(Run(stat_, WLAN_AP_OR_PEER_LIST_GET_BUFFER_SIZE, &aps, sizeof aps, &size, 4), DWORD(KAPI_SUCCESS));
  Bytes out(size, 0);
  ASSERT_EQ(
      Result(stat_, RunPaused(stat_, WLAN_AP_OR_PEER_LIST_GET_DATA, &aps, sizeof aps, out.data(), size, &returned)),
      0u);
  ASSERT_EQ(At<KAPI_APorPeerListHeader_1>(out, 0).numEntries, 1);
  EXPECT_EQ(returned, 208u + 240u);
  const auto ap = At<KAPI_SSIDInformation_1>(out, 208);
  EXPECT_EQ(Text(ap.pszSSID, KAPI_MAX_SSID_LENGTH), psk);
  EXPECT_EQ(ap.nSignalStrength, -60);

  // Power, from a connection to the open network.
  const WYS_ProfileId open = radio.Store(OpenProfile("Open", kOpenSsid));
  ASSERT_EQ(SelectAndConnect(open, 1), 0u);
  EXPECT_EQ(PowerStatus(), DWORD(KAPI_POWER_ON));

  ASSERT_EQ(Result(command_, RunPaused(command_, POWER_CONTROL_WLAN_DISABLE_POWER, &kOne, 4)), 0u)
      << radio.Diagnostics();
  EXPECT_EQ(PowerStatus(), DWORD(KAPI_POWER_OFF));
  EXPECT_EQ(radio.api().PropOID(0, WYS_API_GET_ADAPTER_PRESENCE, nullptr, 0, nullptr, 0),
            DWORD(WYS_ERROR_ADAPTER_NOT_AVAILABLE));
  std::string air;
  ASSERT_TRUE(plat::air::AirStatus(&air));
  EXPECT_EQ(air.find("associated with"), std::string::npos) << air;
  // Without the adapter the signal has no answer at all.
  EXPECT_EQ(Run(stat_, RF_SIGNAL_QUALITY_WLAN_GET, &kOne, 4, &quality, 4), DWORD(KAPI_FAILURE));
  EXPECT_EQ(Result(stat_, KAPI_FAILURE), DWORD(kapi::kErrAdapterNotAvailable));

  ASSERT_EQ(Result(command_, RunPaused(command_, POWER_CONTROL_WLAN_ENABLE_POWER, &kOne, 4)), 0u)
      << radio.Diagnostics();
  EXPECT_EQ(PowerStatus(), DWORD(KAPI_POWER_ON));
  EXPECT_EQ(radio.api().PropOID(0, WYS_API_GET_ADAPTER_PRESENCE, nullptr, 0, nullptr, 0), 0u);
  // The card is up again: the selection connects.
  EXPECT_EQ(SelectAndConnect(open, 1), 0u);
  EXPECT_EQ(radio.IpAddress(), kOpenLease);
}

// Select-and-connect to the open and then to the WPA2-PSK network: success once the link,
// the association and the lease are there; the status and signal of each connection; the
// DHCP renewal that sees the lease come back; the diagnostic report carrying the shared
// log's lines of the connections; the link lost (not associated) and back. Last, a
// selection the service replaces by roaming: 39.
TEST_F(OwnRadioPublicApi, SelectAndConnectStatusRenewalReportAndRoaming) {
  const WYS_ProfileId open = radio.Store(OpenProfile("Open", kOpenSsid));
  const WYS_ProfileId psk = radio.Store(PskProfile("Psk", kPskSsid, kPskPassphrase));
  const WYS_ProfileId away = radio.Store(OpenProfile("Away", "KV-AWAY"));
  ASSERT_TRUE(open.pszProfileID[0] && psk.pszProfileID[0] && away.pszProfileID[0]);

  struct Connection {
    const WYS_ProfileId* id;
    const char16_t* name;
    const char* ssid;
    const char* bssid;
    LONG rssi;
    const char* lease;
  };
  const Connection connections[] = {{&open, u"Open", kOpenSsid, kOpenBssid, -45, kOpenLease},
                                    {&psk, u"Psk", kPskSsid, kPskBssid, -60, kPskLease}};
  for (const Connection& c : connections) {
    SCOPED_TRACE(c.ssid);
    ASSERT_EQ(SelectAndConnect(*c.id), 0u) << radio.Diagnostics();
    EXPECT_TRUE(radio.Authenticated());
    EXPECT_EQ(radio.IpAddress(), c.lease);
    EXPECT_EQ(ActiveProfile(), c.name);
    EXPECT_EQ(Ssid(), c.ssid);
    EXPECT_EQ(Bssid(), c.bssid);
    LONG strength = 0;
    DWORD quality = 0;
    ASSERT_TRUE(Signal(&strength, &quality));
    EXPECT_EQ(strength, c.rssi);
    LONG serviceRssi = 0;
    DWORD serviceQuality = 0;
    ASSERT_TRUE(radio.Signal(&serviceRssi, &serviceQuality));
    EXPECT_EQ(quality, serviceQuality) << "the service's quality of the link";
    EXPECT_GE(quality, 1u);
    EXPECT_EQ(ConnectionStatus(), 0u);
  }
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Logged(u"IP Address: " + Wide(kOpenLease)); }));
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Logged(u"IP Address: " + Wide(kPskLease)); }));

  // The renewal waits for the WLAN interface's address to change: the air's DHCP renews the
  // lease (a new lease time), the address stays.
  ASSERT_EQ(Result(command_, RunPaused(command_, NETWORK_CONTROL_WLAN_IPV4_DHCP_RENEW, &kOne, 4)), 0u);
  EXPECT_EQ(radio.IpAddress(), kPskLease);

  // The diagnostic report: the adapter, the two profiles, the sessions, and the shared
  // log's status lines of the connections.
  ASSERT_TRUE(CreateDirectoryW(u"\\Temp", nullptr));
  const std::u16string path = u"\\Temp\\own radio report.txt";
  ASSERT_EQ(Result(command_, Run(command_, KOVANE_DIAG_LOG_SAVE, path.c_str(), DWORD(path.size() + 1) * 2, nullptr, 0)),
            0u);
  const std::vector<std::string> lines = DeviceFileLines("Temp/own radio report.txt");
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("    Adapter Type: WireLess LAN"));
  EXPECT_TRUE(has("    Friendly Name: Open"));
  EXPECT_TRUE(has("    Friendly Name: Psk"));
  EXPECT_TRUE(has("    Friendly Name: own radio program"));
  const auto heading = std::find(lines.begin(), lines.end(), "***** Kovane Log File Info *****");
  ASSERT_NE(heading, lines.end());
  std::vector<std::u16string> logged;
  for (auto it = heading + 1; it != lines.end(); ++it) logged.push_back(wyslogtest::WithoutTime(Wide(*it)));
  for (const std::u16string& line : {std::u16string(u"Associated."), std::u16string(u"Authentication not required."),
                                     u"IP Address: " + Wide(kOpenLease), u"IP Address: " + Wide(kPskLease)}) {
    SCOPED_TRACE(Narrow(line));
    EXPECT_TRUE(wyslogtest::Contains(logged, line));
  }
  // Every line of the section is a line of the shared log, in the log's order.
  const std::vector<std::u16string> all = wyslogtest::AllLogLines();
  size_t at = 0;
  for (auto it = heading + 1; it != lines.end(); ++it) {
    SCOPED_TRACE(*it);
    while (at < all.size() && Narrow(all[at]).substr(0, 64) != *it) ++at;
    ASSERT_LT(at, all.size()) << "not a line of the log, or out of order";
  }

  // The station leaves the air: not associated is an answer. The quality says no signal;
  // the strength is the last RSSI the radio's driver keeps.
  std::string error;
  ASSERT_TRUE(plat::air::SetInRange(false, &error)) << error;
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Associated() == 0; })) << radio.Diagnostics();
  LONG strength = 77;
  DWORD quality = 77;
  ASSERT_TRUE(Signal(&strength, &quality));
  EXPECT_EQ(quality, DWORD(KAPI_NOSIGNAL));
  EXPECT_EQ(strength, -60);
  const DWORD lost = ConnectionStatus();
  EXPECT_TRUE(lost == kapi::kErrConnectionNotAvailable || lost == kapi::kErrAuthenticationFailed) << lost;
  // Back in range: the selection connects again.
  ASSERT_TRUE(plat::air::SetInRange(true, &error)) << error;
  ASSERT_EQ(SelectAndConnect(psk), 0u);
  EXPECT_EQ(ConnectionStatus(), 0u);

  // A selection (not persistent) of a profile whose network is not in the air. The old link
  // is still reported while the radio tries the new SSID; the service's connect time-out
  // ends the attempt and profile roaming, which the selection switched on, connects a
  // network of the air again. Link, association and an address are there, but the current
  // profile is not the one selected: 39.
  EXPECT_EQ(SelectAndConnect(away), DWORD(kapi::kErrRoamedAway));
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Logged(u"Using profile Away."); }));
  const std::u16string now = ActiveProfile();
  EXPECT_TRUE(now == u"Open" || now == u"Psk") << Narrow(now);
  EXPECT_EQ(radio.IpAddress(), now == u"Open" ? kOpenLease : kPskLease);
}

}  // namespace
