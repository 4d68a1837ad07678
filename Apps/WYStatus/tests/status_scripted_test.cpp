// WYStatus against the scripted "WYS1:": answers the suite's own radio does not give on
// demand. The country table of either radio kind, Current Profile's words and its Country row
// as a table, the Signal page's rows from the statistics and without them, and the IPv4
// page's no-adapter view.
#include <cstring>

#include "plat/iphlp_model.h"
#include "plat/registry.h"
#include "scripted_host.h"
#include "status_fixture.h"
#include "wysapi/wysapi.h"

namespace statustest {
namespace {

using wysapitest::PutWord;
using Rows = std::vector<std::pair<std::u16string, std::u16string>>;

constexpr DWORD kOidConfiguration = 0x0D010211;
constexpr DWORD kOidTxPowerLevel = 0x0D010205;
const BYTE kApMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

template <size_t N>
void SetField(WCHAR (&field)[N], const char16_t* text) {
  std::memset(field, 0, sizeof field);
  for (size_t i = 0; text[i] && i + 1 < N; ++i) field[i] = text[i];
}

template <class T>
std::vector<BYTE> BytesOf(const T& record) {
  std::vector<BYTE> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

class ScriptedStatus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    device_ = new kvtest::TempDevice();
    host_ = new wysapitest::ScriptedHost();
    ok_ = host_->Start(&error_);
  }
  static void TearDownTestSuite() {
    if (host_) {
      EXPECT_TRUE(host_->Stop());
    }
    delete host_;
    delete device_;
  }
  void SetUp() override {
    ASSERT_TRUE(ok_) << error_;
    ASSERT_TRUE(host_->Reset());
  }
  void TearDown() override {
    program_.Stop();
    kvwin::EndThreadWindows();
  }

  // Restarts the program (the country list and the pages' capabilities are read at start).
  void Restart() {
    program_.Stop();
    kvwin::EndThreadWindows();
    ASSERT_NE(program_.Start(), nullptr);
  }

  static void ScriptCaps(DWORD kind, DWORD countryControls) {
    WYS_RadioCaps caps{};
    caps.dwHardwareType = kind;
    caps.dwCountryControls = countryControls;
    caps.dwStatisticsSize = sizeof(WYS_Statistics);
    ASSERT_TRUE(host_->ApiReply(WYS_API_GET_RADIO_CAPS, BytesOf(caps)));
  }
  static void ScriptCountry(const char* code) {
    ASSERT_TRUE(host_->ApiReply(WYS_API_GET_COUNTRY_CODE, {BYTE(code[0]), BYTE(code[1]), 0, 0}));
  }
  static void ScriptOptions(DWORD dot11d) {
    WYS_Options o{};
    o.dwVersion = WYS_OPTIONS_VERSION;
    o.b802_11d = dot11d;
    ASSERT_TRUE(host_->ApiReply(WYS_API_GET_OPTIONS, BytesOf(o)));
  }
  // The radio's centre frequency (0: the query fails) and transmit power (0: it fails).
  static void ScriptRadio(DWORD kHz, DWORD mW) {
    if (kHz) {
      std::vector<BYTE> config(32, 0);
      PutWord(config, 0, 32);
      PutWord(config, 12, kHz);
      ASSERT_TRUE(host_->OidReply(false, kOidConfiguration, config, 32));
    } else {
      ASSERT_TRUE(host_->OidFailure(false, kOidConfiguration, 0xC0000001));
    }
    if (mW) {
      std::vector<BYTE> power(4, 0);
      PutWord(power, 0, mW);
      ASSERT_TRUE(host_->OidReply(false, kOidTxPowerLevel, power, 4));
    } else {
      ASSERT_TRUE(host_->OidFailure(false, kOidTxPowerLevel, 0xC0000001));
    }
  }
  // Associated with kApMac and an RSSI (the quality word follows it).
  static void ScriptLink(LONG rssi) {
    ASSERT_TRUE(host_->OidReply(false, WYSAPI_OID_802_11_BSSID, std::vector<BYTE>(kApMac, kApMac + 6), 6));
    std::vector<BYTE> r(4, 0);
    PutWord(r, 0, static_cast<DWORD>(rssi));
    ASSERT_TRUE(host_->ApiReply(WYS_API_GET_RSSI, r));
  }
  struct Statistics {
    DWORD rate;  // whole Mbit/s
    DWORD retries, missed;
    LONG signal, noise;
    DWORD associations;
  };
  // bytes: the size of the answer (below 88 the statistics call fails, while the rate at 16
  // still reads).
  static void ScriptStatistics(const Statistics& s, size_t bytes = sizeof(WYS_Statistics)) {
    std::vector<BYTE> a(sizeof(WYS_Statistics), 0);
    PutWord(a, 16, s.rate);
    PutWord(a, 32, s.associations);
    PutWord(a, 44, s.missed);
    PutWord(a, 48, s.retries);
    PutWord(a, 52, static_cast<DWORD>(s.signal));
    PutWord(a, 56, static_cast<DWORD>(s.noise));
    a.resize(bytes);
    ASSERT_TRUE(host_->ApiReply(WYS_API_GET_STATISTICS, a));
  }

  static kvtest::TempDevice* device_;
  static wysapitest::ScriptedHost* host_;
  static bool ok_;
  static std::string error_;
  StatusProgram program_;
};
kvtest::TempDevice* ScriptedStatus::device_ = nullptr;
wysapitest::ScriptedHost* ScriptedStatus::host_ = nullptr;
bool ScriptedStatus::ok_ = false;
std::string ScriptedStatus::error_;

WYS_Profile Profile(const char16_t* name, DWORD opMode, DWORD security, DWORD variant, DWORD authentication,
                    DWORD encryption, const char16_t* country) {
  WYS_Profile p{};
  p.dwVersion = WYS_PROFILE_VERSION;
  SetField(p.pszName, name);
  SetField(p.pszSSID, u"KV-NET");
  p.dwOpMode = opMode;
  p.dwSecurityMode = security;
  p.dwSecurityVariant = variant;
  p.dwAuthentication = authentication;
  p.dwEncryption = encryption;
  SetField(p.pszCountryCode, country);
  return p;
}

// The country row names the radio's country from the table of the radio's kind: the
// capabilities are read once the binding is made (WYS_GetRadioCaps is refused before
// WYS_InitAPI), so the second radio kind (1) gets its own table.
TEST_F(ScriptedStatus, TheCountryComesFromTheTableOfTheRadiosKind) {
  struct Case {
    DWORD kind;
    const char* code;
    const char16_t* name;
  };
  const Case cases[] = {{WYS_RADIO_HW_MORAVEL, "IR", u"International"},
                        {WYS_RADIO_HW_MORAVEL, "BL", u"Belarus"},
                        {WYS_RADIO_HW_MORAVEL, "GB", u"United Kingdom"},
                        {WYS_RADIO_HW_TALVEX, "IR", u"None"},
                        {WYS_RADIO_HW_TALVEX, "BY", u"Belarus"},
                        {WYS_RADIO_HW_TALVEX, "GB", u"UK"}};
  ASSERT_TRUE(host_->ApiReply(WYS_API_GET_CURRENT_PROFILE, BytesOf(Profile(u"Office", 1, 1, 0, 1, 0, u"US"))));
  ScriptOptions(0);
  ScriptRadio(2437000, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + (c.kind == WYS_RADIO_HW_MORAVEL ? " on the second radio" : " on TALVEX"));
    ScriptCaps(c.kind, 1);
    ScriptCountry(c.code);
    Restart();
    program_.Open(kProfile);
    EXPECT_EQ(program_.Value(kProfile, u"Country:"), c.name);
    program_.Back();
  }
}

// Every word of Current Profile by its number, the channel from the radio's frequency, the
// Country row by the profile's country, the options' 802.11d switch and the radio's country,
// and the transmit power; without the capabilities' country flag there is no Country row.
TEST_F(ScriptedStatus, CurrentProfileRowsAsATable) {
  struct Case {
    const char* what;
    WYS_Profile profile;
    DWORD dot11d;
    const char* radioCountry;
    DWORD kHz, mW;
    Rows rows;  // after Profile Name and ESSID
  };
  const Case cases[] = {
      {"legacy open infrastructure",
       Profile(u"A", 1, 1, 0, 1, 0, u"US"), 0, "DE", 2437000, 100,
       {{u"Mode:", u"Infrastructure"}, {u"Security Mode:", u"Legacy"}, {u"Authentication:", u"None"},
        {u"Encryption:", u"Open"}, {u"Channel:", u"6 (2437 MHz)"}, {u"Country:", u"Germany"},
        {u"Transmit Power:", u"100 mW"}}},
      {"WPA-PSK ad hoc, any country, 802.11d off",
       Profile(u"B", 0, 2, 0, 2, 1, u"  "), 0, "DE", 2484000, 1995,
       {{u"Mode:", u"Ad-Hoc"}, {u"Security Mode:", u"WPA - Personal"}, {u"Authentication:", u"Kerberos"},
        {u"Encryption:", u"Open"}, {u"Channel:", u"14 (2484 MHz)"}, {u"Country:", u"Any"},
        {u"Transmit Power:", u"1995 mW"}}},
      {"WPA2-PSK, any country, 802.11d on",
       Profile(u"C", 2, 3, 0, 3, 2, u"  "), 1, "DE", 2475000, 158,
       {{u"Mode:", u""}, {u"Security Mode:", u"WPA2 - Personal"}, {u"Authentication:", u"EAP-TLS"},
        {u"Encryption:", u"40-bit Shared Key"}, {u"Country:", u"Germany"}, {u"Transmit Power:", u"158 mW"}}},
      {"WPA, a country the table does not hold",
       Profile(u"D", 1, 4, 0, 4, 3, u"  "), 1, "XX", 5180000, 30,
       {{u"Mode:", u"Infrastructure"}, {u"Security Mode:", u"WPA - Enterprise"}, {u"Authentication:", u"PEAP"},
        {u"Encryption:", u"128-bit Shared Key"}, {u"Channel:", u"36 (5180 MHz)"}, {u"Country:", u"None"},
        {u"Transmit Power:", u"30 mW"}}},
      {"CCKM stored as WPA with its variant, no frequency, no power",
       Profile(u"E", 1, 4, WYS_SECURITY_VARIANT_CCKM, 5, 4, u"FR"), 0, "FR", 0, 0,
       {{u"Mode:", u"Infrastructure"}, {u"Security Mode:", u"CCKM - WPA"}, {u"Authentication:", u"LEAP"},
        {u"Encryption:", u"TKIP"}, {u"Country:", u"France"}, {u"Transmit Power:", u"None"}}},
      {"WPA2", Profile(u"F", 1, 5, 0, 6, 5, u"FR"), 0, "FR", 4920000, 1,
       {{u"Mode:", u"Infrastructure"}, {u"Security Mode:", u"WPA2 - Enterprise"}, {u"Authentication:", u"TTLS"},
        {u"Encryption:", u"AES"}, {u"Channel:", u"240 (4920 MHz)"}, {u"Country:", u"France"},
        {u"Transmit Power:", u"1 mW"}}},
      {"security 6", Profile(u"G", 1, 6, 0, 7, 6, u"FR"), 0, "FR", 2412000, 1,
       {{u"Mode:", u"Infrastructure"}, {u"Security Mode:", u"CCKM - WPA"}, {u"Authentication:", u"EAP-GTC"},
        {u"Encryption:", u"Open"}, {u"Channel:", u"1 (2412 MHz)"}, {u"Country:", u"France"},
        {u"Transmit Power:", u"1 mW"}}},
      {"security 7", Profile(u"H", 1, 7, 0, 8, 5, u"FR"), 0, "FR", 2412000, 1,
       {{u"Mode:", u"Infrastructure"}, {u"Security Mode:", u"CCKM - WPA"}, {u"Authentication:", u"EAP-FAST"},
        {u"Encryption:", u"AES"}, {u"Channel:", u"1 (2412 MHz)"}, {u"Country:", u"France"},
        {u"Transmit Power:", u"1 mW"}}},
      {"numbers without a word", Profile(u"I", 1, 8, 0, 9, 7, u"FR"), 0, "FR", 2412000, 1,
       {{u"Mode:", u"Infrastructure"}, {u"Security Mode:", u"Unavailable"}, {u"Authentication:", u"None"},
        {u"Encryption:", u"Open"}, {u"Channel:", u"1 (2412 MHz)"}, {u"Country:", u"France"},
        {u"Transmit Power:", u"1 mW"}}},
      {"zeros", Profile(u"J", 1, 0, 0, 0, 0, u"FR"), 0, "FR", 2412000, 1,
       {{u"Mode:", u"Infrastructure"}, {u"Security Mode:", u"Unavailable"}, {u"Authentication:", u"None"},
        {u"Encryption:", u"Open"}, {u"Channel:", u"1 (2412 MHz)"}, {u"Country:", u"France"},
        {u"Transmit Power:", u"1 mW"}}},
  };
  ScriptCaps(WYS_RADIO_HW_TALVEX, 1);
  ScriptCountry("DE");
  ScriptOptions(0);
  ScriptRadio(2437000, 100);
  ASSERT_NE(program_.Start(), nullptr);
  program_.Open(kProfile);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(host_->ApiReply(WYS_API_GET_CURRENT_PROFILE, BytesOf(c.profile)));
    ScriptOptions(c.dot11d);
    ScriptCountry(c.radioCountry);
    ScriptRadio(c.kHz, c.mW);
    kvwin::AdvanceClock(2000);
    Rows expected = {{u"Profile Name:", c.profile.pszName}, {u"ESSID:", u"KV-NET"}};
    expected.insert(expected.end(), c.rows.begin(), c.rows.end());
    EXPECT_EQ(program_.Rows(kProfile), expected);
  }
  program_.Snap("scripted-profile");

  // No current profile (the call fails, or answers a profile without a name): "None", then
  // the radio's country and the power.
  ScriptCountry("DE");
  ScriptRadio(2437000, 100);
  const Rows none = {{u"Profile Name:", u"None"}, {u"Country:", u"Germany"}, {u"Transmit Power:", u"100 mW"}};
  ASSERT_TRUE(host_->ApiFailure(WYS_API_GET_CURRENT_PROFILE, 0xC0000001));
  kvwin::AdvanceClock(2000);
  EXPECT_EQ(program_.Rows(kProfile), none);
  ASSERT_TRUE(host_->ApiReply(WYS_API_GET_CURRENT_PROFILE, BytesOf(Profile(u"", 1, 1, 0, 1, 0, u"US"))));
  kvwin::AdvanceClock(2000);
  EXPECT_EQ(program_.Rows(kProfile), none);

  // Capabilities without the country flag: no Country row, with a profile or without.
  ScriptCaps(WYS_RADIO_HW_TALVEX, 0);
  Restart();
  program_.Open(kProfile);
  EXPECT_EQ(program_.Rows(kProfile), (Rows{{u"Profile Name:", u"None"}, {u"Transmit Power:", u"100 mW"}}));
  ASSERT_TRUE(host_->ApiReply(WYS_API_GET_CURRENT_PROFILE, BytesOf(cases[1].profile)));
  kvwin::AdvanceClock(2000);
  for (const auto& [label, value] : program_.Rows(kProfile)) EXPECT_NE(label, u"Country:") << Narrow(value);
  EXPECT_EQ(program_.Value(kProfile, u"Security Mode:"), u"WPA - Personal");
}

// The Signal page from the statistics ("11.0 Mbps" for 11, "5.5 Mbps" for 5.5 Mbit/s given
// as 5); when the statistics call fails, the signal from WYS_GetRSSI and the rate from
// WYS_GetCurrentDataRate while the other rows keep what they showed; and right after a
// connect, while the radio has not measured the new link (rate 0, the noise floor for signal
// and noise), no stale readings.
TEST_F(ScriptedStatus, SignalRowsFromTheStatisticsAndWithoutThem) {
  ScriptCaps(WYS_RADIO_HW_TALVEX, 1);
  ScriptLink(-55);
  ScriptStatistics({11, 3, 2, -60, -92, 1});
  ASSERT_NE(program_.Start(), nullptr);
  program_.Open(kSignal);
  kvwin::AdvanceClock(60);
  const Rows full = {{u"Status:", u"Associated"},
                     {u"Signal Quality:", u"Very Good"},
                     {u"Tx Retries:", u"3%"},
                     {u"Missed Beacons:", u"2%"},
                     {u"Signal Level:", u"-60 dBm"},
                     {u"Noise Level:", u"-92 dBm"},
                     {u"SNR:", u"32 dB"},
                     {u"Association Count:", u"1"},
                     {u"AP MAC Address:", u"02:11:22:33:44:55"},
                     {u"Transmit Rate:", u"11.0 Mbps"}};
  EXPECT_EQ(program_.Rows(kSignal), full);
  EXPECT_TRUE(kvwin::Read(GetDlgItem(program_.Page(kSignal), wystatus::IDC_SIGNAL_ICON_FIRST + 4)).visible);

  const std::pair<DWORD, const char16_t*> rates[] = {{54, u"54 Mbps"}, {5, u"5.5 Mbps"}, {2, u"2 Mbps"}, {1, u"1 Mbps"}};
  for (const auto& [rate, text] : rates) {
    ScriptStatistics({rate, 3, 2, -60, -92, 1});
    kvwin::AdvanceClock(2000);
    EXPECT_EQ(program_.Value(kSignal, u"Transmit Rate:"), text) << rate;
  }

  // The statistics call fails (a short answer, whose rate word still reads): rows 2, 3, 5, 6
  // and 7 keep their texts, the signal is the RSSI, the rate the current data rate.
  ScriptLink(-75);
  ScriptStatistics({5, 9, 9, -10, -10, 9}, 20);
  kvwin::AdvanceClock(2000);
  Rows fallback = full;
  fallback[1].second = u"Fair";
  fallback[4].second = u"-75 dBm";
  fallback[9].second = u"5.5 Mbps";
  EXPECT_EQ(program_.Rows(kSignal), fallback);
  ScriptStatistics({11, 9, 9, -10, -10, 9}, 20);
  kvwin::AdvanceClock(2000);
  EXPECT_EQ(program_.Value(kSignal, u"Transmit Rate:"), u"11 Mbps") << "the current data rate in whole Mbit/s";
  program_.Snap("scripted-signal-fallback");

  // Disconnected, then connected again: until the radio reports the new link, its statistics
  // are those of the time without one.
  ASSERT_TRUE(host_->OidFailure(false, WYSAPI_OID_802_11_BSSID, 0xC0000001));
  kvwin::AdvanceClock(2000);
  EXPECT_EQ(program_.Value(kSignal, u"Status:"), u"Not Associated");
  ScriptLink(-55);
  ScriptStatistics({0, 0, 0, -95, -95, 1});
  kvwin::AdvanceClock(2000);
  const Rows connecting = {{u"Status:", u"Associated"},
                           {u"Signal Quality:", u"Very Good"},
                           {u"Tx Retries:", u""},
                           {u"Missed Beacons:", u""},
                           {u"Signal Level:", u"-55 dBm"},
                           {u"Noise Level:", u""},
                           {u"SNR:", u""},
                           {u"Association Count:", u""},
                           {u"AP MAC Address:", u"02:11:22:33:44:55"},
                           {u"Transmit Rate:", u""}};
  EXPECT_EQ(program_.Rows(kSignal), connecting);
  program_.Snap("scripted-signal-connecting");
  ScriptStatistics({11, 3, 2, -60, -92, 1});
  kvwin::AdvanceClock(2000);
  EXPECT_EQ(program_.Rows(kSignal), full) << "the first report of the new link";
}

// The IPv4 page's no-adapter view: rows 1 and 2 "0.0.0.0", rows 3 to 10 empty, the services
// API's MAC address and the device's name from "Ident" ("Not Found" without its value); row 0
// keeps its text. The radio's adapter bound without an address shows the view, then its own
// MAC address and host name from the IP Helper.
TEST_F(ScriptedStatus, Ipv4NoAdapterView) {
  WYS_AdapterInfo info{};
  SetField(info.szAdapterName, u"PCCARD\\TALVEX1");
  const BYTE serviceMac[6] = {0x02, 0x00, 0x00, 0x00, 0x0A, 0xBB};
  std::memcpy(info.MacAddress, serviceMac, 6);
  ScriptCaps(WYS_RADIO_HW_TALVEX, 1);
  ASSERT_TRUE(host_->ApiReply(WYS_API_GET_ADAPTER_INFO, BytesOf(info)));
  HKEY ident = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &ident, &disposition),
            ERROR_SUCCESS);
  const char16_t name[] = u"KovaneHandheld";
  ASSERT_EQ(RegSetValueExW(ident, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name), ERROR_SUCCESS);
  // Another adapter only: the radio's is not in the list.
  const BYTE otherMac[6] = {0x02, 0, 0, 0, 9, 9};
  ASSERT_EQ(plat::iphlp::BindInterface(u"OTHERNIC", u"other", otherMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(program_.Start(), nullptr);

  // Every value cell marked first: the refresh writes what the view shows, and only that.
  auto openWithMarkers = [&] {
    for (int row = 0; row < 13; ++row) program_.SetText(kIpv4, row, u"marker");
    program_.Open(kIpv4);
    kvwin::AdvanceClock(60);
    EXPECT_TRUE(kvtest::WaitUntil([&] { return program_.ValueAt(kIpv4, 1) != u"marker"; }, 5000));
    kvwin::WaitIdle();
  };
  auto expectView = [&](const char16_t* row0, const std::u16string& mac, const std::u16string& host) {
    EXPECT_EQ(program_.ValueAt(kIpv4, 0), row0);
    EXPECT_EQ(program_.ValueAt(kIpv4, 1), u"0.0.0.0");
    EXPECT_EQ(program_.ValueAt(kIpv4, 2), u"0.0.0.0");
    for (size_t row = 3; row <= 10; ++row) EXPECT_EQ(program_.ValueAt(kIpv4, row), u"") << row;
    EXPECT_EQ(program_.ValueAt(kIpv4, 11), mac);
    EXPECT_EQ(program_.ValueAt(kIpv4, 12), host);
  };
  openWithMarkers();
  expectView(u"marker", u"02:00:00:00:0A:BB", u"KovaneHandheld");
  EXPECT_FALSE(kvwin::Read(GetDlgItem(program_.Page(kIpv4), wystatus::IDC_IPV4_RENEW)).enabled);
  program_.Snap("scripted-ipv4-no-adapter");
  program_.Back();

  ASSERT_EQ(RegDeleteValueW(ident, u"Name"), ERROR_SUCCESS);
  openWithMarkers();
  expectView(u"marker", u"02:00:00:00:0A:BB", u"Not Found");
  program_.Back();

  // The radio's adapter bound, with DHCP and no lease.
  const BYTE radioMac[6] = {0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};
  ASSERT_EQ(RegSetValueExW(ident, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name), ERROR_SUCCESS);
  ASSERT_EQ(plat::iphlp::BindInterface(u"PCCARD\\TALVEX1", u"radio", radioMac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  openWithMarkers();
  expectView(u"DHCP", u"02:00:00:00:0A:01", u"KovaneHandheld");
  EXPECT_TRUE(kvwin::Read(GetDlgItem(program_.Page(kIpv4), wystatus::IDC_IPV4_RENEW)).enabled);
  program_.Back();
  RegCloseKey(ident);
  plat::iphlp::UnbindInterface(u"PCCARD\\TALVEX1");
  plat::iphlp::UnbindInterface(u"OTHERNIC");
}

}  // namespace
}  // namespace statustest
