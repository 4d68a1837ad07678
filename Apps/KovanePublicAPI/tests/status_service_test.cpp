// The adapter and status operations against the real services API and core service in a
// device host, with the test radio as the service's adapter and the WLAN power device
// "WLP1:" loaded: the adapter list in two calls, signal while associated and not, the allowed
// OIDs, the scan lists converted, the version lists, power off and on, the power status, the
// DHCP renewal's refusals and the connection status. Pauses run on the virtual device clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kapi/errors.h"
#include "kapi/frame.h"
#include "kapi/status.h"
#include "kvtest/kvtest.h"
#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "kvtest/words.h"
#include "plat/hostcontrol.h"
#include "plat/iphlp_model.h"
#include "plat/ndis_80211.h"
#include "plat/ndis_oids.h"
#include "plat/ndis_status.h"
#include "plat/power.h"
#include "plat/registry.h"
#include "plat/time.h"
#include "wys/profile.h"
#include "wys/service_codes.h"

namespace {

using Bytes = std::vector<BYTE>;
using kvtest::Words;

constexpr DWORD kOne = 1;
constexpr char16_t kInstance[] = u"PCI\\TALVEX1";

// The test radio answers the next requests of an OID.
bool RadioReply(bool set, DWORD oid, DWORD status, const Bytes& data = {}) {
  Bytes in = Words({set ? 1u : 0u, oid, status, 0, 0}, data);
  return wystest::Radio(TRD_SET_REPLY, in.data(), DWORD(in.size()));
}

// The sets the radio took, as (OID, data length).
std::vector<std::pair<DWORD, DWORD>> RadioSets() {
  Bytes out(16384);
  std::vector<std::pair<DWORD, DWORD>> sets;
  if (!wystest::Radio(TRD_SETS, nullptr, 0, out.data(), DWORD(out.size()))) return sets;
  const DWORD n = kvtest::WordAt(out, 0);
  for (DWORD i = 0; i < n && 12 + 8 * i <= out.size(); ++i)
    sets.emplace_back(kvtest::WordAt(out, 4 + 8 * i), kvtest::WordAt(out, 8 + 8 * i));
  return sets;
}

CEDEVICE_POWER_STATE WlanPower() {
  CEDEVICE_POWER_STATE state = PwrDeviceUnspecified;
  GetDevicePower(const_cast<char16_t*>(u"WLP1:"), POWER_NAME, &state);
  return state;
}

// "InitialState" of the WLAN power device's entry, or -1 when there is none.
long long InitialState() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\WLAN", 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
  DWORD type = 0, value = 0, size = sizeof value;
  LONG r = RegQueryValueExW(key, u"InitialState", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_DWORD ? (long long)value : -1;
}

template <typename Record>
Record At(const Bytes& b, size_t offset) {
  Record r;
  std::memcpy(&r, b.data() + offset, sizeof r);
  return r;
}

std::u16string Text(const char16_t* units, size_t max) {
  size_t n = 0;
  while (n < max && units[n]) ++n;
  return std::u16string(units, n);
}

// One BSS of the radio's scan list (NDIS_WLAN_BSSID, `length` bytes long).
struct Bss {
  std::string ssid;
  DWORD ssidLength;
  LONG rssi;
  DWORD type;
  DWORD khz;
  DWORD length = 104;
};

Bytes BssidList(const std::vector<Bss>& entries) {
  Bytes list = Words({DWORD(entries.size())});
  BYTE mac = 1;
  for (const Bss& e : entries) {
    Bytes entry(e.length, 0);
    NDIS_WLAN_BSSID b{};
    b.Length = e.length;
    b.MacAddress[0] = 0x02;
    b.MacAddress[5] = mac++;
    b.Ssid.SsidLength = e.ssidLength;
    std::memcpy(b.Ssid.Ssid, e.ssid.data(), std::min<size_t>(e.ssid.size(), 32));
    b.Privacy = e.ssid == "secure" ? 1 : 0;
    b.Rssi = e.rssi;
    b.NetworkTypeInUse = NDIS_802_11_NETWORK_TYPE(e.type);
    b.InfrastructureMode = Ndis802_11Infrastructure;
    b.Configuration.Length = sizeof b.Configuration;
    b.Configuration.DSConfig = e.khz;
    std::memcpy(entry.data(), &b, sizeof b);
    list.insert(list.end(), entry.begin(), entry.end());
  }
  return list;
}

class StatusServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kapi::ForgetAllSessions(true);
    std::vector<std::string> added;
    std::string error;
    ASSERT_TRUE(plat::devices::control::WriteDefaults(&added, &error)) << error;  // "WLP1:"
    ASSERT_TRUE(host.Start({}, &error)) << error;
    ASSERT_TRUE(host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND));
    ASSERT_EQ(OpenKovaneAPI(&command_, COMMAND_MODE, u"status test"), DWORD(KAPI_SUCCESS));
    ASSERT_EQ(OpenKovaneAPI(&stat_, STAT_MODE, u"status watcher"), DWORD(KAPI_SUCCESS));
  }
  void TearDown() override {
    CloseKovaneAPI(command_);
    CloseKovaneAPI(stat_);
    kapi::ForgetAllSessions(true);
    if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s\n", host.HostLog().c_str());
    EXPECT_TRUE(host.Stop()) << host.HostLog();
  }

  static DWORD Run(DWORD handle, DWORD id, const void* in, DWORD inLength, void* out, DWORD outLength,
                   DWORD* returned = nullptr) {
    return CommandKovaneAPI(handle, id, const_cast<void*>(in), inLength, out, outLength, returned);
  }
  // Runs a command on a thread of its own while the device clock moves on, so that its
  // pauses pass.
  static DWORD RunPaused(DWORD handle, DWORD id, const void* in, DWORD inLength, void* out, DWORD outLength,
                         DWORD* returned = nullptr) {
    return kvtest::RunAdvancing([&] { return Run(handle, id, in, inLength, out, outLength, returned); });
  }
  // The index the last command left, read back as its text.
  static std::u16string LastError(DWORD handle) {
    char16_t text[KAPI_ERROR_TEXT_LEN / 2] = {};
    Run(handle, ERROR_INFO_GET_LAST_ERROR, nullptr, 0, text, sizeof text);
    return text;
  }
  static std::u16string TextOf(DWORD index) { return kapi::ErrorText(index); }

  // A command on its own thread, with the clock moving until `done` says the world around it
  // changed as the test wanted (or the command ended).
  std::future<DWORD> Start(DWORD id) {
    return std::async(std::launch::async, [this, id] { return Run(command_, id, &kOne, 4, nullptr, 0); });
  }

  kvtest::TempDevice device;
  wystest::DeviceHost host;
  DWORD command_ = 0;
  DWORD stat_ = 0;
};

TEST_F(StatusServiceTest, AdaptersAreEnumeratedInTwoCalls) {
  // Data before any size: the session knows no adapter, and no answer fits in nothing.
  Bytes early(1000, 0xCC);
  EXPECT_EQ(Run(stat_, ADAPTER_WLAN_GET_ENUM_DATA, nullptr, 0, early.data(), DWORD(early.size())), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(stat_), TextOf(kapi::kErrOutputTooShort));

  DWORD size = 0;
  ASSERT_EQ(Run(stat_, ADAPTER_WLAN_GET_BUFFER_SIZE, nullptr, 0, &size, 4), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(size, 284u + 142u);
  Bytes out(size + 8, 0xCC);
  EXPECT_EQ(Run(stat_, ADAPTER_ALL_GET_ENUM_DATA, nullptr, 0, out.data(), size - 1), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(stat_), TextOf(kapi::kErrOutputTooShort));
  ASSERT_EQ(Run(stat_, ADAPTER_ALL_GET_ENUM_DATA, nullptr, 0, out.data(), size), DWORD(KAPI_SUCCESS));

  auto header = At<KAPI_AdapterIDHeader_1>(out, 0);
  EXPECT_EQ(header.dwVersion, 1u);
  EXPECT_EQ(header.dwType, DWORD(KAPI_ADAPTER_ID_HEADER_TYPE));
  EXPECT_EQ(Text(header.pszFName, 64), u"Adapter ID Generic Header");
  EXPECT_EQ(header.dwBufferSizeFilled, size);
  EXPECT_EQ(header.numAdapters, 1);
  auto link = At<KAPI_AdapterLink_1>(out, 142);
  EXPECT_EQ(link.dwType, DWORD(KAPI_ADAPTER_LINK_TYPE));
  EXPECT_EQ(Text(link.pszFName, 64), u"Points to the Adapter Data Structures");
  EXPECT_EQ(DWORD(link.adapterType), DWORD(ADAPTER_TYPE_WLAN));
  EXPECT_EQ(link.Pointer.pWLANAdapterID, 142u + 144u);  // where the id lies in the buffer
  auto id = At<KAPI_WLANAdapterID_1>(out, link.Pointer.pWLANAdapterID);
  EXPECT_EQ(id.dwType, DWORD(KAPI_WLAN_ADAPTER_ID_TYPE));
  EXPECT_EQ(Text(id.pszFName, 64), u"WirelessLAN Adapter Identifier");
  EXPECT_EQ(id.dwAdapterHandle, 1u);
  EXPECT_EQ(out[size], 0xCC) << "nothing past the answer";

  // The adapter's address, as TCP/IP knows the same adapter; the fields the library does not
  // produce keep what the buffer held.
  KAPI_AdapterInfo_1 info;
  std::memset(&info, 0xCC, sizeof info);
  ASSERT_EQ(Run(stat_, ADAPTER_INFO_WLAN, &kOne, 4, &info, sizeof info), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(info.dwVersion, 1u);
  EXPECT_EQ(info.dwType, DWORD(KAPI_ADAPTER_INFORMATION_TYPE));
  EXPECT_EQ(info.dwAdapterHandle, 1u);
  auto tcpip = plat::iphlp::GetInterface(kInstance);
  ASSERT_TRUE(tcpip.has_value());
  ASSERT_EQ(tcpip->mac.size(), 6u);
  EXPECT_EQ(std::memcmp(info.macAddr, tcpip->mac.data(), 6), 0);
  EXPECT_EQ(info.PartNo, 0xCC);
  EXPECT_EQ(info.cardInfoVer[0], 0xCC);

  // The active profile: the service's idle profile while none was chosen.
  KAPI_AdapterStat_1 stat;
  std::memset(&stat, 0xCC, sizeof stat);
  ASSERT_EQ(Run(stat_, WLAN_ADAPTER_STATISTICS_GET, &kOne, 4, &stat, sizeof stat), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(stat.dwType, DWORD(KAPI_ADAPTER_STAT_TYPE));
  EXPECT_EQ(Text(stat.pszFName, 64), u"Ndis Adapter Specific Stats");
  EXPECT_EQ(Text(stat.pszActiveWLANProfileID, 40).size(), 38u);
  EXPECT_EQ(stat.pszActiveWLANProfileID[0], u'{');

  // The application profile of the adapter is accepted and changes nothing; another adapter
  // is refused.
  KAPI_AdapterProfileSetting_1 setting{};
  setting.dwVersion = 1;
  setting.dwType = KAPI_ADAPTER_PROFILE_SETTING_TYPE;
  setting.dwAdapterHandle = 1;
  setting.flags = ADAPTER_APP_PROFILE_VOIP;
  EXPECT_EQ(Run(stat_, ADAPTER_APP_OP_PROFILE_WLAN_SET, &setting, sizeof setting, nullptr, 0), DWORD(KAPI_SUCCESS));
  setting.dwAdapterHandle = 2;
  EXPECT_EQ(Run(stat_, ADAPTER_APP_OP_PROFILE_WLAN_SET, &setting, sizeof setting, nullptr, 0), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(stat_), TextOf(kapi::kErrAdapterNotFound));
}

TEST_F(StatusServiceTest, SignalWhileAssociatedAndWhileNot) {
  const Bytes bssid = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  struct Case {
    const char* what;
    DWORD bssidStatus;  // the radio's answer to OID_802_11_BSSID (associated or not)
    DWORD rssiStatus;
    LONG rssi;
    DWORD result;
    LONG strength;
    DWORD quality;
    DWORD index;
  };
  const Case cases[] = {
      {"associated, good", 0, 0, -65, KAPI_SUCCESS, -65, 3, 0},
      {"associated, excellent", 0, 0, -50, KAPI_SUCCESS, -50, 5, 0},
      {"associated, poor", 0, 0, -81, KAPI_SUCCESS, -81, 1, 0},
      {"not associated", NDIS_STATUS_ADAPTER_NOT_READY, NDIS_STATUS_ADAPTER_NOT_READY, 0, KAPI_SUCCESS,
       kapi::kNoSignalDbm, 0, 0},
      {"association lost between the two questions", 0, NDIS_STATUS_ADAPTER_NOT_READY, 0, KAPI_SUCCESS,
       kapi::kNoSignalDbm, 0, 0},
      {"the radio fails", 0, NDIS_STATUS_FAILURE, 0, KAPI_FAILURE, 77, 77, kapi::kErrFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(RadioReply(false, OID_802_11_BSSID, c.bssidStatus, c.bssidStatus ? Bytes{} : bssid));
    ASSERT_TRUE(RadioReply(false, OID_802_11_RSSI, c.rssiStatus, Words({DWORD(c.rssi)})));
    LONG strength = 77;
    DWORD quality = 77;
    EXPECT_EQ(Run(stat_, RF_SIGNAL_STRENGTH_WLAN_GET, &kOne, 4, &strength, 4), c.result);
    EXPECT_EQ(LastError(stat_), TextOf(c.index));
    EXPECT_EQ(Run(stat_, RF_SIGNAL_QUALITY_WLAN_GET, &kOne, 4, &quality, 4), c.result);
    EXPECT_EQ(LastError(stat_), TextOf(c.index));
    EXPECT_EQ(strength, c.strength);
    EXPECT_EQ(quality, c.quality);
  }
  DWORD quality = 0;
  const DWORD two = 2;
  EXPECT_EQ(Run(stat_, RF_SIGNAL_QUALITY_WLAN_GET, &two, 4, &quality, 4), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(stat_), TextOf(kapi::kErrAdapterNotFound));
}

KAPI_AdapterNDISStat_1 OidQuery(DWORD oid, DWORD adapter = 1) {
  KAPI_AdapterNDISStat_1 q{};
  q.dwVersion = 1;
  q.dwType = KAPI_ADAPTER_NDIS_STAT_TYPE;
  q.dwAdapterHandle = adapter;
  q.dwOid = oid;
  return q;
}

TEST_F(StatusServiceTest, OnlyTheAllowedOidsReachTheRadio) {
  // Sizes of every allowed OID, and refusals.
  for (const kapi::AllowedOid& row : kapi::AllowedOids()) {
    SCOPED_TRACE(row.oid);
    auto q = OidQuery(row.oid);
    DWORD size = 0xFFFF;
    ASSERT_EQ(Run(stat_, NDIS_STAT_WLAN_GET_BUFFER_SIZE, &q, sizeof q, &size, 4), DWORD(KAPI_SUCCESS));
    EXPECT_EQ(size, row.size);
  }
  EXPECT_EQ(kapi::FindAllowedOid(OID_802_11_SSID)->size, 36u);
  EXPECT_EQ(kapi::FindAllowedOid(OID_802_11_BSSID_LIST)->size, 15876u);

  struct Case {
    const char* what;
    DWORD id;
    DWORD oid;
    DWORD adapter;
    DWORD outLength;
    DWORD index;
  };
  const Case refusals[] = {
      {"size of an OID outside the list", NDIS_STAT_WLAN_GET_BUFFER_SIZE, OID_802_11_AUTHENTICATION_MODE, 1, 4, 18},
      {"query of an OID outside the list", NDIS_STAT_WLAN_GET_DATA, OID_802_11_AUTHENTICATION_MODE, 1, 64, 18},
      {"query of the scan request", NDIS_STAT_WLAN_GET_DATA, OID_802_11_BSSID_LIST_SCAN, 1, 64, 18},
      {"set of the RSSI", NDIS_STAT_WLAN_SET_DATA, OID_802_11_RSSI, 1, 64, 18},
      {"set of an OID outside the list", NDIS_STAT_WLAN_SET_DATA, 0x0D010119, 1, 64, 18},
      {"SSID into 35 bytes", NDIS_STAT_WLAN_GET_DATA, OID_802_11_SSID, 1, 35, 25},
      {"set of the RSSI with a short output length", NDIS_STAT_WLAN_SET_DATA, OID_802_11_RSSI, 1, 3, 25},
      {"adapter 2", NDIS_STAT_WLAN_GET_DATA, OID_802_11_RSSI, 2, 64, 17},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.what);
    auto q = OidQuery(c.oid, c.adapter);
    Bytes out(64, 0xCC);
    EXPECT_EQ(Run(stat_, c.id, &q, sizeof q, out.data(), c.outLength), DWORD(KAPI_FAILURE));
    EXPECT_EQ(LastError(stat_), TextOf(c.index));
    EXPECT_EQ(out[0], 0xCC);
  }

  // A query passes to the radio; the antennas are answered here.
  ASSERT_TRUE(RadioReply(false, OID_802_11_RSSI, 0, Words({DWORD(-48)})));
  auto q = OidQuery(OID_802_11_RSSI);
  LONG rssi = 0;
  ASSERT_EQ(Run(stat_, NDIS_STAT_WLAN_GET_DATA, &q, sizeof q, &rssi, 4), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(rssi, -48);
  q = OidQuery(OID_802_11_NUMBER_OF_ANTENNAS);
  DWORD antennas = 0;
  ASSERT_EQ(Run(stat_, NDIS_STAT_WLAN_GET_DATA, &q, sizeof q, &antennas, 4), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(antennas, 2u);
  // Not associated, the BSSID has no answer: the service's "not associated".
  ASSERT_TRUE(RadioReply(false, OID_802_11_BSSID, NDIS_STATUS_ADAPTER_NOT_READY));
  q = OidQuery(OID_802_11_BSSID);
  BYTE mac[6] = {};
  EXPECT_EQ(Run(stat_, NDIS_STAT_WLAN_GET_DATA, &q, sizeof q, mac, 6), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(stat_), TextOf(kapi::kErrNotAssociated));
  // The BSSID list after its pause.
  ASSERT_TRUE(RadioReply(false, OID_802_11_BSSID_LIST, 0, BssidList({{"home", 4, -60, 1, 2412000}})));
  q = OidQuery(OID_802_11_BSSID_LIST);
  Bytes list(15876, 0);
  ASSERT_EQ(RunPaused(stat_, NDIS_STAT_WLAN_GET_DATA, &q, sizeof q, list.data(), DWORD(list.size())),
            DWORD(KAPI_SUCCESS));
  EXPECT_EQ(kvtest::WordAt(list, 0), 1u);

  // The one settable OID: a scan request of one byte.
  ASSERT_TRUE(RadioReply(true, OID_802_11_BSSID_LIST_SCAN, 0));
  q = OidQuery(OID_802_11_BSSID_LIST_SCAN);
  ASSERT_EQ(Run(stat_, NDIS_STAT_WLAN_SET_DATA, &q, sizeof q, nullptr, 0), DWORD(KAPI_SUCCESS));
  auto sets = RadioSets();
  EXPECT_NE(std::find(sets.begin(), sets.end(), std::make_pair(DWORD(OID_802_11_BSSID_LIST_SCAN), 1u)), sets.end());
}

TEST_F(StatusServiceTest, ScanListsAreConverted) {
  ASSERT_TRUE(RadioReply(true, OID_802_11_BSSID_LIST_SCAN, 0));
  ASSERT_TRUE(RadioReply(false, OID_802_11_BSSID_LIST, 0,
                         BssidList({{"home", 4, -65, Ndis802_11DS, 2412000},
                                    {"secure", 6, -50, Ndis802_11OFDM5, 5180000, 120},  // longer entry
                                    {std::string(32, 'L'), 40, -80, Ndis802_11OFDM24, 2484000}})));
  KAPI_SSIDListQuery_1 query{};
  query.dwVersion = 1;
  query.dwType = KAPI_SSID_LIST_QUERY_TYPE;
  query.dwAdapterHandle = 1;
  DWORD size = 0, returned = 0;
  ASSERT_EQ(Run(stat_, WLAN_SSID_LIST_GET_BUFFER_SIZE, &query, sizeof query, &size, 4, &returned), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(size, 30862u);
  EXPECT_EQ(returned, 4u);

  Bytes out(size, 0xCC);
  returned = 0;
  ASSERT_EQ(RunPaused(stat_, WLAN_SSID_LIST_GET_DATA, &query, sizeof query, out.data(), size, &returned),
            DWORD(KAPI_SUCCESS));
  auto header = At<KAPI_SSIDListHeader_1>(out, 0);
  EXPECT_EQ(header.dwVersion, 1u);
  EXPECT_EQ(header.dwType, DWORD(KAPI_SSID_LIST_HEADER_TYPE));
  EXPECT_EQ(header.dwBufferSizeFilled, 0u);
  ASSERT_EQ(header.numEntries, 3);
  EXPECT_EQ(returned, 142u + 3 * 240u);
  struct Expected {
    std::u16string ssid;
    DWORD quality, phy, frequency, channel, security;
    LONG rssi;
  };
  const Expected expected[] = {{u"home", 3, KAPI_802_11b, 2412, 1, 0, -65},
                               {u"secure", 5, KAPI_802_11a, 5180, 36, 1, -50},
                               {std::u16string(32, u'L'), 2, KAPI_802_11g, 2484, 14, 0, -80}};
  std::vector<std::u16string> seen;
  for (DWORD i = 0; i < 3; ++i) seen.push_back(Text(At<KAPI_SSIDInformation_1>(out, 142 + i * 240).pszSSID, 33));
  for (const Expected& e : expected) {
    SCOPED_TRACE(std::string(e.ssid.begin(), e.ssid.end()));
    auto it = std::find(seen.begin(), seen.end(), e.ssid);
    ASSERT_NE(it, seen.end());
    auto info = At<KAPI_SSIDInformation_1>(out, 142 + (it - seen.begin()) * 240);
    EXPECT_EQ(info.dwType, DWORD(KAPI_SSID_INFORMATION_TYPE));
    EXPECT_EQ(DWORD(info.dwSignalQuality), e.quality);
    EXPECT_EQ(info.nSignalStrength, e.rssi);
    EXPECT_EQ(DWORD(info.dw80211Type), e.phy);
    EXPECT_EQ(info.dwFrequency, e.frequency);
    EXPECT_EQ(info.dwChannel, e.channel);
    EXPECT_EQ(info.bSecurityEnabled, e.security);
    EXPECT_EQ(DWORD(info.dwOpMode), 1u);
  }
  EXPECT_EQ(out[142 + 3 * 240], 0xCC);
  // The connection manager's own sets at the bind may come after it.
  auto sets = RadioSets();
  EXPECT_TRUE(std::any_of(sets.begin(), sets.end(),
                          [](const auto& s) { return s.first == DWORD(OID_802_11_BSSID_LIST_SCAN); }))
      << "the list query starts a scan";

  // Room for the header and two entries and a half: exactly two.
  returned = 0;
  ASSERT_EQ(RunPaused(stat_, WLAN_SSID_LIST_GET_DATA, &query, sizeof query, out.data(), 142 + 2 * 240 + 120, &returned),
            DWORD(KAPI_SUCCESS));
  EXPECT_EQ(returned, 622u);
  EXPECT_EQ(At<KAPI_SSIDListHeader_1>(out, 0).numEntries, 2);
  // No room for the header.
  EXPECT_EQ(RunPaused(stat_, WLAN_SSID_LIST_GET_DATA, &query, sizeof query, out.data(), 141), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(stat_), TextOf(kapi::kErrOutputTooShort));

  // The access points of one network.
  KAPI_APorPeerListQuery_1 aps{};
  aps.dwVersion = 1;
  aps.dwType = KAPI_AP_OR_PEER_LIST_QUERY_TYPE;
  aps.dwAdapterHandle = 1;
  aps.dwOpMode = KAPI_NDIS802_11INFRASTRUCTURE;
  std::memcpy(aps.pszSSID, u"secure", 12);
  ASSERT_EQ(Run(stat_, WLAN_AP_OR_PEER_LIST_GET_BUFFER_SIZE, &aps, sizeof aps, &size, 4, &returned),
            DWORD(KAPI_SUCCESS));
  EXPECT_EQ(size, 30928u);
  std::fill(out.begin(), out.end(), 0xCC);
  ASSERT_EQ(RunPaused(stat_, WLAN_AP_OR_PEER_LIST_GET_DATA, &aps, sizeof aps, out.data(), size, &returned),
            DWORD(KAPI_SUCCESS));
  auto apHeader = At<KAPI_APorPeerListHeader_1>(out, 0);
  EXPECT_EQ(apHeader.dwType, DWORD(KAPI_AP_OR_PEER_LIST_HEADER_TYPE));
  EXPECT_EQ(apHeader.pszSSID[0], 0) << "the header's SSID stays empty";
  ASSERT_EQ(apHeader.numEntries, 1);
  EXPECT_EQ(returned, 208u + 240u);
  EXPECT_EQ(Text(At<KAPI_SSIDInformation_1>(out, 208).pszSSID, 33), u"secure");
  // Another adapter is refused before anything is asked.
  aps.dwAdapterHandle = 3;
  EXPECT_EQ(Run(stat_, WLAN_AP_OR_PEER_LIST_GET_DATA, &aps, sizeof aps, out.data(), size, &returned),
            DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(stat_), TextOf(kapi::kErrAdapterNotFound));
}

TEST_F(StatusServiceTest, VersionLists) {
  DWORD size = 0;
  ASSERT_EQ(Run(stat_, GET_KOVANE_VERSION_BUFFER_SIZE, nullptr, 0, &size, 4), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(size, WYS_VERSION_ROWS * 520u + 140u);
  Bytes out(size + 4, 0xCC);
  EXPECT_EQ(Run(stat_, GET_KOVANE_VERSION_DATA, nullptr, 0, out.data(), size - 1), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(stat_), TextOf(kapi::kErrOutputTooShort));
  ASSERT_EQ(Run(stat_, GET_KOVANE_VERSION_DATA, nullptr, 0, out.data(), size), DWORD(KAPI_SUCCESS));
  auto header = At<KAPI_KovaneVersionHeader_1>(out, 0);
  EXPECT_EQ(header.dwType, DWORD(KAPI_KOVANE_VERSION_HEADER_TYPE));
  EXPECT_EQ(Text(header.pszFName, 64), u"Kovane Version Information Header");
  ASSERT_EQ(header.dwNumVersionInfo, WYS_VERSION_ROWS);
  std::vector<std::u16string> names;
  for (DWORD i = 0; i < header.dwNumVersionInfo; ++i) {
    auto info = At<KAPI_KovaneVersionInfo_1>(out, 140 + i * 520);
    EXPECT_EQ(info.dwType, DWORD(KAPI_KOVANE_VERSION_INFO_TYPE));
    EXPECT_EQ(Text(info.pszFName, 64), u"Adapter Specfic Information");
    EXPECT_FALSE(Text(info.pszVersionStr, 64).empty());
    names.push_back(Text(info.pszFriendlyCompName, 64));
  }
  EXPECT_EQ(names.front(), u"Kovane");
  EXPECT_NE(std::find(names.begin(), names.end(), u"Kovane Public API"), names.end());
  EXPECT_EQ(Text(At<KAPI_KovaneVersionInfo_1>(out, 140).pszPath, 64), u"Kovane");
  EXPECT_EQ(out[size], 0xCC);

  // The extended lists: one component's size without the service; the service has none.
  KAPI_KovaneVersionExQuery_1 ex{};
  ex.dwComponentID = 5;
  ASSERT_EQ(Run(stat_, GET_KOVANE_VERSION_EX_BUFFER_SIZE, &ex, sizeof ex, &size, 4), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(size, 692u);
  ex.dwComponentID = KAPI_GET_ALL_COMPONENT_ID;
  EXPECT_EQ(Run(stat_, GET_KOVANE_VERSION_EX_BUFFER_SIZE, &ex, sizeof ex, &size, 4), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(stat_), TextOf(kapi::kErrOidNotAllowed));
  ex.dwComponentID = 5;
  Bytes exOut(692, 0xCC);
  EXPECT_EQ(Run(stat_, GET_KOVANE_VERSION_EX_DATA, &ex, sizeof ex, exOut.data(), 691), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(stat_), TextOf(kapi::kErrOutputTooShort));
  EXPECT_EQ(Run(stat_, GET_KOVANE_VERSION_EX_DATA, &ex, sizeof ex, exOut.data(), 692), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(stat_), TextOf(kapi::kErrOidNotAllowed));
}

TEST_F(StatusServiceTest, PowerOffAndOnFollowTheAdapter) {
  ASSERT_EQ(WlanPower(), D0);
  // Off: the power manager takes "WLP1:" to D4; the adapter goes once the device is off.
  auto off = Start(POWER_CONTROL_WLAN_DISABLE_POWER);
  ASSERT_TRUE(kvtest::WaitUntil([] { return WlanPower() == D4; }));
  ASSERT_TRUE(wystest::Radio(TRD_REMOVE));
  ASSERT_TRUE(
      kvtest::WaitUntil([&] { return off.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
  EXPECT_EQ(off.get(), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(InitialState(), 4);
  DWORD status = 77;
  ASSERT_EQ(Run(stat_, POWER_CONTROL_WLAN_GET_POWER_STATUS, &kOne, 4, &status, 4), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(status, DWORD(KAPI_POWER_OFF));

  // On: D0, and the adapter comes back.
  auto on = Start(POWER_CONTROL_WLAN_ENABLE_POWER);
  ASSERT_TRUE(kvtest::WaitUntil([] { return WlanPower() == D0; }));
  ASSERT_TRUE(wystest::Radio(TRD_ADD));
  ASSERT_TRUE(
      kvtest::WaitUntil([&] { return on.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
  EXPECT_EQ(on.get(), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(InitialState(), 0);
  ASSERT_EQ(Run(stat_, POWER_CONTROL_WLAN_GET_POWER_STATUS, &kOne, 4, &status, 4), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(status, DWORD(KAPI_POWER_ON));

  // On while present: at once, after the closing pause.
  ASSERT_TRUE(kvtest::SetDword(u"Drivers\\BuiltIn\\WLAN", u"InitialState", 4));
  EXPECT_EQ(RunPaused(command_, POWER_CONTROL_WLAN_ENABLE_POWER, &kOne, 4, nullptr, 0), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(InitialState(), 0);

  // Power control is for the command session only.
  EXPECT_EQ(Run(stat_, POWER_CONTROL_WLAN_DISABLE_POWER, &kOne, 4, nullptr, 0), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(stat_), TextOf(kapi::kErrCommandModeOnly));
}

TEST_F(StatusServiceTest, PowerThatDoesNotTakeEffectIsReportedAndRemembersNothing) {
  // The adapter stays although the device went off: after five more polls, 35.
  const ULONGLONG before = plat::clock::NowMs();
  EXPECT_EQ(RunPaused(command_, POWER_CONTROL_WLAN_DISABLE_POWER, &kOne, 4, nullptr, 0), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(command_), TextOf(kapi::kErrPowerOffFailed));
  EXPECT_GE(plat::clock::NowMs() - before, 5 * kapi::kPowerPollPauseMs);
  EXPECT_EQ(InitialState(), -1);
  // The status is the device's, not a remembered value.
  DWORD status = 77;
  ASSERT_EQ(Run(stat_, POWER_CONTROL_WLAN_GET_POWER_STATUS, &kOne, 4, &status, 4), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(status, DWORD(KAPI_POWER_OFF));

  // The adapter stays away although the device is on again: 36.
  ASSERT_TRUE(wystest::Radio(TRD_REMOVE));
  ASSERT_TRUE(kvtest::WaitUntil([] {
    return kapi::WysApi().PropOID(0, WYS_API_GET_ADAPTER_PRESENCE, nullptr, 0, nullptr, 0) ==
           WYS_ERROR_ADAPTER_NOT_AVAILABLE;
  }));
  EXPECT_EQ(RunPaused(command_, POWER_CONTROL_WLAN_ENABLE_POWER, &kOne, 4, nullptr, 0), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(command_), TextOf(kapi::kErrPowerOnFailed));
  EXPECT_EQ(InitialState(), -1);
  ASSERT_EQ(Run(stat_, POWER_CONTROL_WLAN_GET_POWER_STATUS, &kOne, 4, &status, 4), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(status, DWORD(KAPI_POWER_ON));

  // A remembered value the device does not hold changes nothing.
  for (DWORD remembered : {1u, 4u}) {
    SCOPED_TRACE(remembered);
    ASSERT_TRUE(kvtest::SetDword(u"Drivers\\BuiltIn\\WLAN", u"InitialState", remembered));
    ASSERT_EQ(Run(stat_, POWER_CONTROL_WLAN_GET_POWER_STATUS, &kOne, 4, &status, 4), DWORD(KAPI_SUCCESS));
    EXPECT_EQ(status, DWORD(KAPI_POWER_ON));
  }
  ASSERT_EQ(SetDevicePower(const_cast<char16_t*>(u"WLP1:"), POWER_NAME, D3), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(Run(stat_, POWER_CONTROL_WLAN_GET_POWER_STATUS, &kOne, 4, &status, 4), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(status, DWORD(KAPI_POWER_OFF));
}

TEST_F(StatusServiceTest, DhcpRenewalIsRefusedWithoutAConnectionAndForStaticAddresses) {
  // The service's idle profile uses DHCP; without a connection the service refuses.
  EXPECT_EQ(Run(command_, NETWORK_CONTROL_WLAN_IPV4_DHCP_RENEW, &kOne, 4, nullptr, 0), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(command_), TextOf(kapi::kErrAuthenticationFailed));

  // A profile with static addresses becomes the current one.
  const kapi::KAPI_WysApiTable& api = kapi::WysApi();
  WYS_Options options;
  std::memset(&options, 0, sizeof options);
  options.dwVersion = WYS_OPTIONS_VERSION;
  ASSERT_EQ(api.GetOptions(&options), 0u);
  options.dwProfileRoaming = 0;  // applied although no country is known yet
  ASSERT_EQ(api.SetOptions(&options), 0u);
  ASSERT_TRUE(host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS));
  WYS_Profile p;
  std::memset(&p, 0, sizeof p);
  p.dwVersion = WYS_PROFILE_VERSION;
  ASSERT_EQ(api.InitProfile(&p), 0u);
  std::memcpy(p.pszName, u"Fixed", 12);
  std::memcpy(p.pszSSID, u"fixed", 12);
  p.dwFlags |= WYS_PROFILE_FLAG_ENABLED;
  p.dwDHCP = 0;
  ASSERT_EQ(api.SetProfile(&p), 0u);
  WYS_ProfileId id{};
  std::memcpy(id.pszProfileID, p.pszProfileID, sizeof id.pszProfileID);
  ASSERT_EQ(api.ChangeProfile(command_, &id), 0u);
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    KAPI_AdapterStat_1 stat{};
    return Run(stat_, WLAN_ADAPTER_STATISTICS_GET, &kOne, 4, &stat, sizeof stat) == KAPI_SUCCESS &&
           Text(stat.pszActiveWLANProfileFriendlyName, 64) == u"Fixed";
  }));
  // Refused at once: no pause, no wait for an address.
  const ULONGLONG before = plat::clock::NowMs();
  EXPECT_EQ(Run(command_, NETWORK_CONTROL_WLAN_IPV4_DHCP_RENEW, &kOne, 4, nullptr, 0), DWORD(KAPI_FAILURE));
  EXPECT_EQ(plat::clock::NowMs(), before);
  EXPECT_EQ(LastError(command_), TextOf(kapi::kErrDhcpRenewFailed));
}

TEST_F(StatusServiceTest, ConnectionStatusPollsMediaThenAssociation) {
  // No media within ten polls: 20, after 20 s of the device clock.
  ULONGLONG before = plat::clock::NowMs();
  EXPECT_EQ(RunPaused(stat_, CONNECTION_STATUS_WLAN_GET, &kOne, 4, nullptr, 0), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastError(stat_), TextOf(kapi::kErrConnectionNotAvailable));
  EXPECT_GE(plat::clock::NowMs() - before, 10 * kapi::kConnectionPollPauseMs);

  // The link comes up on the idle profile, an open network: the service needs no
  // authentication and connects, and the status answers success.
  // A media connect that comes while the manager is applying the profile again after its
  // connect time-out is not reported, as on a real radio: it is indicated until one is taken.
  DWORD connect = NDIS_STATUS_MEDIA_CONNECT;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    return wystest::Radio(TRD_INDICATE_STATUS, &connect, 4) && host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_AUTH, 1, 500);
  }));
  EXPECT_EQ(RunPaused(stat_, CONNECTION_STATUS_WLAN_GET, &kOne, 4, nullptr, 0), DWORD(KAPI_SUCCESS));

  // Without an adapter: the last answer, 19.
  ASSERT_TRUE(wystest::Radio(TRD_REMOVE));
  ASSERT_TRUE(kvtest::WaitUntil([] {
    return kapi::WysApi().PropOID(0, WYS_API_GET_ADAPTER_PRESENCE, nullptr, 0, nullptr, 0) ==
           WYS_ERROR_ADAPTER_NOT_AVAILABLE;
  }));
  const DWORD result = RunPaused(stat_, CONNECTION_STATUS_WLAN_GET, &kOne, 4, nullptr, 0);
  EXPECT_EQ(result, DWORD(KAPI_FAILURE));
  const std::u16string text = LastError(stat_);
  // The media flag may outlive the adapter; either way the answer names the missing link.
  EXPECT_TRUE(text == TextOf(kapi::kErrAdapterNotAvailable) || text == TextOf(kapi::kErrConnectionNotAvailable))
      << std::string(text.begin(), text.end());
}

}  // namespace
