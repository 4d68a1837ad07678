// WYStatus on the suite's own radio: the core service and TALVEX10 on the card in a device
// host, the scenario air, and the program in this process worked through the driver. One
// device for the whole suite; the cases run in order and each leaves the device as the next
// one expects it (documented at each).
#include <cstring>
#include <regex>

#include "plat/air.h"
#include "plat/device.h"
#include "plat/hostcontrol.h"
#include "plat/iphlp_model.h"
#include "plat/kernel.h"
#include "plat/registry.h"
#include "plat/time.h"
#include "radio_scenario.h"
#include "kvwin/layout_check.h"
#include "kvtest/live_screen.h"
#include "status_fixture.h"
#include "wys/service_codes.h"
#include "wyslog/log_reader.h"
// X11/keysym.h only names the keys.
#include <X11/keysym.h>

namespace statustest {
namespace {

using namespace ownradio;

template <size_t N>
void SetField(WCHAR (&field)[N], const char* text) {
  std::memset(field, 0, sizeof field);
  for (size_t i = 0; text[i] && i + 1 < N; ++i) field[i] = char16_t(text[i]);
}

class StatusOnOwnRadio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    device_ = new kvtest::TempDevice();
    radio_ = new RadioScenario();
    std::string error;
    namespace control = plat::devices::control;
    control::Configuration build;
    ok_ = control::LoadConfiguration(control::ConfigurationDir() / "KovaneBuild.kvdev", &build, &error) &&
          control::WriteConfiguration(build, false, nullptr, &error) && radio_->Start(ScenarioAir(), &error);
    startError_ = error;
    HKEY ident = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &ident, &disposition) ==
        ERROR_SUCCESS) {
      const char16_t name[] = u"KovaneHandheld";
      RegSetValueExW(ident, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof(name));
      RegCloseKey(ident);
    }
    program_ = new StatusProgram();
    if (ok_) ok_ = program_->Start() != nullptr;
  }
  static void TearDownTestSuite() {
    delete program_;
    kvwin::EndThreadWindows();
    if (radio_) {
      EXPECT_TRUE(radio_->Stop());
    }
    delete radio_;
    delete device_;
  }
  void SetUp() override { ASSERT_TRUE(ok_) << startError_; }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n", radio_->Diagnostics().c_str());
  }

  // Stores the profile and connects; true once the service's connection is up with the
  // address (empty: any).
  static bool Join(const WYS_Profile& profile, const std::string& address) {
    const WYS_ProfileId id = radio_->Store(profile);
    if (!id.pszProfileID[0] || radio_->Connect(id) != 0) return false;
    return radio_->WaitFor([&] {
      return radio_->Authenticated() && (address.empty() || radio_->IpAddress() == address) &&
             CurrentProfileIs(id);
    }, 30000);
  }
  static bool CurrentProfileIs(const WYS_ProfileId& id) {
    WYS_Profile p{};
    p.dwVersion = WYS_PROFILE_VERSION;
    return radio_->api().GetCurrentProfile(0, &p) == 0 &&
           std::memcmp(p.pszProfileID, id.pszProfileID, sizeof(p.pszProfileID)) == 0;
  }
  // Lets the shown page's timers run.
  static void Tick(DWORD ms) { kvwin::AdvanceClock(ms); }
  // At least ms of device time, then until the program's threads rest: the clock moves while
  // a refresh is inside a service call whose answer needs device time (after the card is
  // taken out, the service's answers wait on the radio).
  static bool Settle(DWORD ms) {
    const ULONGLONG end = plat::clock::NowMs() + ms;
    return kvtest::WaitUntil([&] { return plat::clock::NowMs() >= end && kvwin::Idle(); }, int(ms) + 20000);
  }
  static HWND SignalIcon(int id) { return GetDlgItem(program_->Page(kSignal), id); }

  static kvtest::TempDevice* device_;
  static RadioScenario* radio_;
  static StatusProgram* program_;
  static bool ok_;
  static std::string startError_;
};
kvtest::TempDevice* StatusOnOwnRadio::device_ = nullptr;
RadioScenario* StatusOnOwnRadio::radio_ = nullptr;
StatusProgram* StatusOnOwnRadio::program_ = nullptr;
bool StatusOnOwnRadio::ok_ = false;
std::string StatusOnOwnRadio::startError_;

// Before any profile: Current Profile shows "None", then the country and the power.
TEST_F(StatusOnOwnRadio, A_NoProfile) {
  WYS_Profile current{};
  current.dwVersion = WYS_PROFILE_VERSION;
  if (radio_->api().GetCurrentProfile(0, &current) == 0 && current.pszName[0]) GTEST_SKIP() << "a profile is current";
  program_->Open(kProfile);
  const auto rows = program_->Rows(kProfile);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::pair<std::u16string, std::u16string>{u"Profile Name:", u"None"}));
  EXPECT_EQ(rows[1].first, u"Country:");
  EXPECT_EQ(rows.back().first, u"Transmit Power:");
  program_->Back();
}

// Connected to the open network: every page shows the connection.
TEST_F(StatusOnOwnRadio, B_ConnectedToTheOpenNetwork) {
  ASSERT_TRUE(Join(OpenProfile("Office", kOpenSsid), kOpenLease));
  // The statistics carry the air's signal from the radio's next report.
  ASSERT_TRUE(radio_->WaitFor([&] {
    WYS_Statistics s{};
    return radio_->Statistics(&s) && s.lSignalLevel == -45;
  }, 10000));
  WYS_Statistics s{};
  ASSERT_TRUE(radio_->Statistics(&s));

  program_->Open(kSignal);
  Tick(60);
  EXPECT_EQ(program_->Value(kSignal, u"Status:"), u"Associated");
  EXPECT_EQ(program_->Value(kSignal, u"Signal Quality:"), u"Excellent");
  EXPECT_EQ(program_->Value(kSignal, u"Signal Level:"), u"-45 dBm");
  EXPECT_EQ(program_->Value(kSignal, u"Noise Level:"), u"-95 dBm");
  EXPECT_EQ(program_->Value(kSignal, u"SNR:"), u"50 dB");
  EXPECT_EQ(program_->Value(kSignal, u"AP MAC Address:"), u"02:00:00:00:0A:01");
  std::u16string rate = s.dwCurrentRate == 11 ? u"11.0 Mbps" : u"";
  if (rate.empty())
    for (char c : std::to_string(s.dwCurrentRate) + " Mbps") rate.push_back(static_cast<char16_t>(c));
  EXPECT_EQ(program_->Value(kSignal, u"Transmit Rate:"), rate);
  EXPECT_EQ(program_->Value(kSignal, u"Association Count:"), std::u16string(1, char16_t(u'0' + s.dwAssociationCount % 10)));
  EXPECT_TRUE(kvwin::Read(SignalIcon(wystatus::IDC_SIGNAL_ICON_FIRST + 5)).visible);
  program_->Snap("signal");

  program_->Open(kProfile);
  EXPECT_EQ(program_->Value(kProfile, u"Profile Name:"), u"Office");
  EXPECT_EQ(program_->Value(kProfile, u"ESSID:"), u"KV-OPEN");
  EXPECT_EQ(program_->Value(kProfile, u"Mode:"), u"Infrastructure");
  EXPECT_EQ(program_->Value(kProfile, u"Security Mode:"), u"Legacy");
  EXPECT_EQ(program_->Value(kProfile, u"Authentication:"), u"None");
  EXPECT_EQ(program_->Value(kProfile, u"Encryption:"), u"Open");
  EXPECT_EQ(program_->Value(kProfile, u"Channel:"), u"6 (2437 MHz)");
  EXPECT_NE(program_->Value(kProfile, u"Country:"), u"<no row>");
  const std::u16string power = program_->Value(kProfile, u"Transmit Power:");
  EXPECT_TRUE(power.size() > 3 && power.substr(power.size() - 3) == u" mW") << Narrow(power);
  program_->Snap("profile");

  program_->OpenIpv4();
  EXPECT_EQ(program_->ValueAt(kIpv4, 0), u"DHCP");
  EXPECT_EQ(program_->ValueAt(kIpv4, 1), u"192.168.10.20");
  EXPECT_EQ(program_->ValueAt(kIpv4, 2), u"255.255.255.0");
  EXPECT_EQ(program_->ValueAt(kIpv4, 3), u"192.168.10.1");
  EXPECT_EQ(program_->ValueAt(kIpv4, 4), u"192.168.10.1");
  const std::regex gmt(R"(\d{1,2}/\d{1,2}/\d{4} \d\d:\d\d:\d\d GMT)");
  EXPECT_TRUE(std::regex_match(Narrow(program_->ValueAt(kIpv4, 5)), gmt)) << Narrow(program_->ValueAt(kIpv4, 5));
  EXPECT_TRUE(std::regex_match(Narrow(program_->ValueAt(kIpv4, 6)), gmt)) << Narrow(program_->ValueAt(kIpv4, 6));
  EXPECT_EQ(program_->ValueAt(kIpv4, 7), u"192.168.10.1");
  WYS_AdapterInfo info{};
  ASSERT_EQ(radio_->api().GetAdapterInfo(0, &info), 0u);
  WCHAR mac[32] = {};
  PageFramePrint(mac, 32, u"%02X:%02X:%02X:%02X:%02X:%02X", info.MacAddress[0], info.MacAddress[1],
                 info.MacAddress[2], info.MacAddress[3], info.MacAddress[4], info.MacAddress[5]);
  EXPECT_EQ(program_->ValueAt(kIpv4, 11), mac);
  EXPECT_EQ(program_->ValueAt(kIpv4, 12), u"KovaneHandheld");
  HWND renew = GetDlgItem(program_->Page(kIpv4), wystatus::IDC_IPV4_RENEW);
  EXPECT_TRUE(kvwin::Read(renew).enabled);
  EXPECT_TRUE(kvwin::Read(renew).focused);
  program_->Snap("ipv4");

  // Renew reaches the service; once the air has renewed, the new lease time shows.
  const std::u16string obtained = program_->ValueAt(kIpv4, 5);
  Tick(5000);
  const int renewals = radio_->CountLogged(u"Renewing IP Address.");
  kvwin::Click(renew);
  EXPECT_TRUE(radio_->WaitFor([&] { return radio_->CountLogged(u"Renewing IP Address.") > renewals; }, 10000));
  EXPECT_TRUE(radio_->WaitFor([&] { return program_->ValueAt(kIpv4, 5) != obtained; }, 10000))
      << Narrow(program_->ValueAt(kIpv4, 5));

  // The log: the service's lines for this page, in order, popup-only lines left out.
  program_->Open(kLog);
  WysLogReader reader;
  ASSERT_TRUE(reader.Open());
  std::vector<WysLogLine> ring;
  DWORD next = 0;
  ASSERT_TRUE(reader.ReadAll(&ring, &next));
  std::vector<std::u16string> shown;
  for (const auto& l : ring)
    if (l.flags & WYS_LOG_FLAG_SHOW) shown.push_back(l.text);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return program_->LogLines().size() >= shown.size(); }, 5000));
  const auto lines = program_->LogLines();
  ASSERT_GE(lines.size(), shown.size());
  EXPECT_EQ(std::vector<std::u16string>(lines.begin(), lines.begin() + static_cast<long>(shown.size())), shown);
  auto has = [&](const std::u16string& what) {
    for (const auto& l : lines)
      if (l.find(what) != std::u16string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has(u"Associated."));
  EXPECT_TRUE(has(u"IP Address: 192.168.10.20"));
  program_->Snap("log");

  program_->Open(kVersions);
  const auto versions = program_->Rows(kVersions);
  ASSERT_FALSE(versions.empty());
  EXPECT_EQ(versions[0].first, u"Kovane Build:");
  std::u16string api(32, u'\0');
  ASSERT_EQ(radio_->api().GetAPIVersion(api.data()), 0u);
  api.resize(std::char_traits<char16_t>::length(api.c_str()));
  EXPECT_EQ(program_->Value(kVersions, u"WYSAPI:"), api);
  EXPECT_EQ(program_->Value(kVersions, u"TALVEX10"), api) << "the driver's file version, built with the suite";
  EXPECT_NE(program_->Value(kVersions, u"WYStatus:"), u"<no row>");
  for (const auto& [label, value] : versions) EXPECT_NE(label, u"Talvex10:");
  program_->Snap("versions");
  program_->Back();
  program_->Snap("list");
}

// Connected as B left it: the list and each page, as a person sees them on the Pocket PC
// screen, fit it (the layout check over every window the program shows).
TEST_F(StatusOnOwnRadio, B2_EveryPageFitsTheScreen) {
  const struct {
    const char* what;
    const PageInfo* page;  // NULL: the list of pages
  } steps[] = {{"the list of pages", nullptr}, {"Signal Strength", &kSignal}, {"Current Profile", &kProfile},
               {"IPv4 Status", &kIpv4},       {"Wireless Log", &kLog},      {"Versions", &kVersions}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.page == &kIpv4)
      program_->OpenIpv4();
    else if (step.page)
      program_->Open(*step.page);
    Tick(60);
    kvwin::WaitIdle();
    const auto faults = kvwin::layout::CheckAllWindows();
    EXPECT_TRUE(faults.empty()) << step.what << ":\n" << kvwin::layout::Describe(faults);
    if (step.page) program_->Back();
  }
}

// The air's signal changed: the Signal page shows it on its next 2-second tick.
TEST_F(StatusOnOwnRadio, C_TheSignalFollowsTheAir) {
  program_->Open(kSignal);
  Tick(60);
  plat::air::Mac bssid{};
  plat::air::ParseMac(kOpenBssid, &bssid);
  std::string error;
  ASSERT_TRUE(plat::air::SetSignal(bssid, -65, &error)) << error;
  ASSERT_TRUE(radio_->WaitFor([&] {
    WYS_Statistics s{};
    LONG rssi = 0;
    DWORD q = 0;
    return radio_->Statistics(&s) && s.lSignalLevel == -65 && radio_->Signal(&rssi, &q) && q == 3;
  }, 15000));
  Tick(2000);
  EXPECT_EQ(program_->Value(kSignal, u"Signal Level:"), u"-65 dBm");
  EXPECT_EQ(program_->Value(kSignal, u"Signal Quality:"), u"Good");
  EXPECT_EQ(program_->Value(kSignal, u"SNR:"), u"30 dB");
  EXPECT_TRUE(kvwin::Read(SignalIcon(wystatus::IDC_SIGNAL_ICON_FIRST + 3)).visible);
  EXPECT_FALSE(kvwin::Read(SignalIcon(wystatus::IDC_SIGNAL_ICON_FIRST + 5)).visible);
  ASSERT_TRUE(plat::air::SetSignal(bssid, -45, &error)) << error;
  program_->Back();
}

// A person's journey with live windows under Xvfb, by X events only: the Wireless Log opened by
// a tap on its row, scrolled down to the service's newest line by taps on its scroll bar's
// arrow, then by keys (a tap on a line, Home, End).
TEST_F(StatusOnOwnRadio, C2_JourneyTheLogScrolledToItsNewestLine) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the journey is not made";
  kvtest::LiveScreen screen;
  ASSERT_TRUE(screen.Start()) << screen.error();
  HWND main = program_->main();
  if (!kvwin::Read(GetDlgItem(main, IDC_PAGE_LIST)).visible) program_->Back();
  // The log page's row in the page list.
  HWND pages = GetDlgItem(main, IDC_PAGE_LIST);
  RECT row{};
  row.left = LVIR_LABEL;
  ASSERT_TRUE(SendMessageW(pages, LVM_GETITEMRECT, static_cast<WPARAM>(kLog.row), reinterpret_cast<LPARAM>(&row)));
  ASSERT_TRUE(screen.TapAt(main, kvtest::LiveScreen::PartOf(main, pages, row)));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock(
      [&] { return PageFrameSliding() || wystatus::FrameHost().frame->currentRow == kLog.row; }));
  Tick(100);
  ASSERT_EQ(wystatus::FrameHost().frame->currentRow, kLog.row);
  HWND list = program_->List(kLog);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(list).visible; }));

  // The lines the service shows on the page; renewals add one each until there are more than
  // the list shows at once.
  auto shownLines = [] {
    std::vector<std::u16string> out;
    WysLogReader reader;
    std::vector<WysLogLine> lines;
    DWORD next = 0;
    if (reader.Open() && reader.ReadAll(&lines, &next))
      for (const WysLogLine& l : lines)
        if (l.flags & WYS_LOG_FLAG_SHOW) out.push_back(l.text);
    return out;
  };
  auto count = [&] { return static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0)); };
  auto top = [&] { return static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0)); };
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  for (int renewal = 0; renewal < 30; ++renewal) {
    ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &si));
    if (count() >= static_cast<int>(si.nPage) + 4) break;
    const int before = count();
    ASSERT_EQ(radio_->api().DHCPRenew(0), 0u);
    ASSERT_TRUE(radio_->WaitFor([&] { return count() > before && radio_->IpAddress() == kOpenLease; }, 20000));
  }
  // The page shows what the service logged for it, in order; it is not scrolled by itself.
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    const auto lines = shownLines();
    return !lines.empty() && kvwin::Read(list).items == lines;
  }, 10000));
  const std::u16string newest = shownLines().back();
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &si));
  const int last = count() - 1, bottom = last - static_cast<int>(si.nPage) + 1;
  ASSERT_GT(bottom, 2) << "more lines than the list shows";
  ASSERT_EQ(top(), 0);

  // The scroll bar's down arrow at the bottom of the bar (above the sideways bar, when it shows),
  // tapped until the newest line shows; each tap moves the lines by one.
  RECT c{};
  GetClientRect(list, &c);
  SCROLLINFO sideways{};
  sideways.cbSize = sizeof sideways;
  sideways.fMask = SIF_RANGE | SIF_PAGE;
  const bool hbar = GetScrollInfo(list, SB_HORZ, &sideways) && sideways.nMax + 1 > static_cast<int>(sideways.nPage);
  const int barWidth = GetSystemMetrics(SM_CXVSCROLL);
  const LONG rowsBottom = c.bottom - 1 - (hbar ? GetSystemMetrics(SM_CYHSCROLL) : 0);
  const RECT arrow{c.right - 1 - barWidth, rowsBottom - barWidth, c.right - 1, rowsBottom};
  for (int at = 0; at < bottom; ++at) {
    ASSERT_TRUE(screen.TapAt(main, kvtest::LiveScreen::PartOf(main, list, arrow)));
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return top() == at + 1; }, 10000)) << "tap " << at << ": " << top();
  }
  EXPECT_EQ(top(), bottom) << "the newest line is the last one shown";
  EXPECT_EQ(kvwin::Read(list).items.back(), newest);
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  kvtest::LiveScreen::Snap(main, "journey-log-scrolled");
  // Another tap leaves it there (once the presenter has handed it on and the program is idle).
  ASSERT_TRUE(screen.TapAt(main, kvtest::LiveScreen::PartOf(main, list, arrow)));
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_EQ(top(), bottom);

  // By keys: a tap on the first line shown takes the focus to the list; Home goes to the
  // oldest line and End to the newest.
  const RECT firstShown{c.left + 10, 2, c.left + 11, 14};
  ASSERT_TRUE(screen.TapAt(main, kvtest::LiveScreen::PartOf(main, list, firstShown)));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Focus() == list; }));
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), bottom);
  ASSERT_TRUE(screen.Keys(main, {XK_Home}));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return top() == 0 && SendMessageW(list, LB_GETCURSEL, 0, 0) == 0; }));
  ASSERT_TRUE(screen.Keys(main, {XK_End}));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return top() == bottom && SendMessageW(list, LB_GETCURSEL, 0, 0) == last; }));
  EXPECT_EQ(kvwin::Read(list).items[static_cast<size_t>(last)], newest);
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  kvtest::LiveScreen::Snap(main, "journey-log-end");
  program_->Back();
}

// Clear empties the log page: what the service writes next follows, and none of the lines
// before.
TEST_F(StatusOnOwnRadio, D_ClearAndTheNextLine) {
  program_->Open(kLog);
  auto has = [&](const std::u16string& what) {
    for (const auto& l : program_->LogLines())
      if (l.find(what) != std::u16string::npos) return true;
    return false;
  };
  ASSERT_TRUE(has(u"Associated."));
  kvwin::Click(GetDlgItem(program_->Page(kLog), wystatus::IDC_LOG_CLEAR));
  EXPECT_FALSE(has(u"Associated."));
  ASSERT_EQ(radio_->api().DHCPRenew(0), 0u);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return has(u"Renewing IP Address."); }, 10000));
  EXPECT_FALSE(has(u"Associated."));
  EXPECT_FALSE(has(u"Using profile Office."));
  program_->Back();
}

// The pre-shared-key and 802.1X profiles on Current Profile.
TEST_F(StatusOnOwnRadio, E_ProfilesOfOtherSecurity) {
  struct Case {
    const char* what;
    WYS_Profile profile;
    const char* lease;
    const char16_t* security;
    const char16_t* authentication;
    const char16_t* channel;
  };
  const Case cases[] = {
      {"WPA2-PSK", PskProfile("Home", kPskSsid, kPskPassphrase), kPskLease, u"WPA2 - Personal", u"None",
       u"1 (2412 MHz)"},
      {"PEAP", PeapProfile("Corp", kCorpSsid, "Secret-1"), kCorpLease, u"WPA2 - Enterprise", u"PEAP",
       u"1 (2412 MHz)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Join(c.profile, c.lease));
    program_->Open(kProfile);
    Tick(2000);
    EXPECT_EQ(program_->Value(kProfile, u"Security Mode:"), c.security);
    EXPECT_EQ(program_->Value(kProfile, u"Authentication:"), c.authentication);
    EXPECT_EQ(program_->Value(kProfile, u"Encryption:"), u"AES");
    EXPECT_EQ(program_->Value(kProfile, u"Channel:"), c.channel);
    program_->Snap(std::string("profile-") + c.what);
    program_->Back();
  }
}

// A static profile: "Static", "Not Using DHCP", no lease times, Renew disabled.
TEST_F(StatusOnOwnRadio, F_StaticProfile) {
  WYS_Options o{};
  o.dwVersion = WYS_OPTIONS_VERSION;
  ASSERT_EQ(radio_->api().GetOptions(&o), 0u);
  o.bIPManagement = 1;
  ASSERT_EQ(radio_->api().SetOptions(&o), 0u);
  WYS_Profile fixed = OpenProfile("Fixed", kOpenSsid);
  fixed.dwDHCP = 0;
  SetField(fixed.pszIPV4Address, "192.168.10.77");
  SetField(fixed.pszIPV4SubnetMask, "255.255.255.0");
  SetField(fixed.pszIPV4Gateway, "192.168.10.1");
  SetField(fixed.pszIPV4DNS1, "192.168.10.1");
  SetField(fixed.pszIPV4DNS2, "192.168.10.2");
  SetField(fixed.pszIPV4WINS1, "192.168.10.3");
  ASSERT_TRUE(Join(fixed, "192.168.10.77"));
  program_->OpenIpv4();
  ASSERT_TRUE(kvtest::WaitUntil([&] { return program_->ValueAt(kIpv4, 1) == u"192.168.10.77"; }, 5000));
  EXPECT_EQ(program_->ValueAt(kIpv4, 0), u"Static");
  EXPECT_EQ(program_->ValueAt(kIpv4, 4), u"Not Using DHCP");
  EXPECT_EQ(program_->ValueAt(kIpv4, 5), u"");
  EXPECT_EQ(program_->ValueAt(kIpv4, 6), u"");
  EXPECT_EQ(program_->ValueAt(kIpv4, 7), u"192.168.10.1");
  EXPECT_EQ(program_->ValueAt(kIpv4, 8), u"192.168.10.2");
  EXPECT_EQ(program_->ValueAt(kIpv4, 9), u"192.168.10.3");
  HWND renew = GetDlgItem(program_->Page(kIpv4), wystatus::IDC_IPV4_RENEW);
  EXPECT_FALSE(kvwin::Read(renew).enabled);
  EXPECT_TRUE(kvwin::Read(program_->List(kIpv4)).focused);
  program_->Snap("ipv4-static");
  program_->Back();
}

// One refresher per showing, ended at the hide: an address change after the hide leaves the
// hidden page as it was, although the service's monitor also waits on "IPPAGERENEW" (the hide's
// wake-up may go to it).
TEST_F(StatusOnOwnRadio, G_TheHiddenIpv4PageIsNotRefreshed) {
  program_->OpenIpv4();
  ASSERT_EQ(program_->ValueAt(kIpv4, 1), u"192.168.10.77");
  for (int round = 0; round < 3; ++round) {
    program_->Back();
    program_->OpenIpv4();
  }
  program_->Back();
  // Overwritten only by a refresh.
  program_->SetText(kIpv4, 1, u"marker");
  ASSERT_EQ(program_->ValueAt(kIpv4, 1), u"marker");
  Tick(200);
  ASSERT_EQ(program_->ValueAt(kIpv4, 1), u"marker") << "nothing refreshes the hidden page by itself";
  // An address change: another adapter bound here with a fixed address.
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\TESTNIC\\Parms\\Tcpip", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  const DWORD off = 0;
  RegSetValueExW(key, u"EnableDHCP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
  const char16_t address[] = u"10.9.9.9\0";
  const char16_t mask[] = u"255.0.0.0\0";
  RegSetValueExW(key, u"IpAddress", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(address), sizeof address);
  RegSetValueExW(key, u"Subnetmask", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(mask), sizeof mask);
  RegCloseKey(key);
  HANDLE changed = nullptr;
  ASSERT_EQ(NotifyAddrChange(&changed, nullptr), static_cast<DWORD>(NO_ERROR));
  const BYTE mac[6] = {2, 0, 0, 0, 9, 9};
  ASSERT_EQ(plat::iphlp::BindInterface(u"TESTNIC", u"test", mac, 6), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(changed, 0), WAIT_OBJECT_0) << "the change was told";
  CloseHandle(changed);
  Tick(200);
  EXPECT_EQ(program_->ValueAt(kIpv4, 1), u"marker");
  plat::iphlp::UnbindInterface(u"TESTNIC");
}

// Disconnected: "Not Associated" and the quality-0 icon; the card taken out: "Adapter
// Unavailable" and the adapter icon.
TEST_F(StatusOnOwnRadio, H_DisconnectedAndTheCardTakenOut) {
  program_->Open(kSignal);
  Tick(60);
  ASSERT_EQ(radio_->api().Disconnect(0), 0u);
  ASSERT_TRUE(radio_->WaitFor([&] { return radio_->Associated() == 0; }, 20000));
  ASSERT_TRUE(Settle(2000));
  EXPECT_EQ(program_->Value(kSignal, u"Status:"), u"Not Associated");
  EXPECT_EQ(program_->Value(kSignal, u"AP MAC Address:"), u"");
  EXPECT_TRUE(kvwin::Read(SignalIcon(wystatus::IDC_SIGNAL_ICON_FIRST)).visible);
  program_->Snap("signal-disconnected");
  std::string answer;
  ASSERT_EQ(plat::devices::SendHardwareCommand("remove", &answer), DWORD(ERROR_SUCCESS)) << answer;
  ASSERT_TRUE(radio_->host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_UNBIND));
  ASSERT_TRUE(Settle(2000));
  EXPECT_EQ(program_->Value(kSignal, u"Status:"), u"Adapter Unavailable");
  EXPECT_TRUE(kvwin::Read(SignalIcon(wystatus::IDC_SIGNAL_ICON_NO_ADAPTER)).visible);
  for (size_t row = 1; row < 10; ++row) EXPECT_EQ(program_->ValueAt(kSignal, row), u"") << row;
  program_->Snap("signal-no-adapter");
  // The adapter gone (no adapter list at all): the IPv4 page keeps its rows and disables
  // Renew.
  program_->Open(kIpv4);
  ASSERT_TRUE(Settle(60));
  EXPECT_TRUE(kvtest::WaitUntil(
      [&] { return !kvwin::Read(GetDlgItem(program_->Page(kIpv4), wystatus::IDC_IPV4_RENEW)).enabled; }, 5000));
  program_->Back();
  ASSERT_EQ(plat::devices::SendHardwareCommand("insert", &answer), DWORD(ERROR_SUCCESS)) << answer;
}

// The device stopped under the running program and started again: while it is gone the Signal
// page says so; once it is back and connected, the page shows the connection again and the log
// page reads the new service's log (its first line included), as a program started afresh would.
TEST_F(StatusOnOwnRadio, J_TheDeviceStoppedAndStartedAgain) {
  // The log cleared: the page has read the one line a cleared log holds, so its position
  // lies inside the range of the lines the new service writes at its start.
  program_->Open(kLog);
  kvwin::Click(GetDlgItem(program_->Page(kLog), wystatus::IDC_LOG_CLEAR));
  ASSERT_TRUE(radio_->WaitFor([&] { return program_->LogLines().size() == 1; }, 5000));
  ASSERT_NE(program_->LogLines()[0].find(u"Log Initialized"), std::u16string::npos);
  program_->Open(kSignal);
  Tick(60);
  ASSERT_TRUE(radio_->Stop());
  ASSERT_TRUE(Settle(2000));
  EXPECT_EQ(program_->Value(kSignal, u"Status:"), u"Adapter Unavailable");
  EXPECT_TRUE(kvwin::Read(SignalIcon(wystatus::IDC_SIGNAL_ICON_NO_ADAPTER)).visible);

  std::string error;
  ASSERT_TRUE(radio_->Start(ScenarioAir(), &error)) << error;
  ASSERT_TRUE(Join(OpenProfile("Office", kOpenSsid), kOpenLease));
  ASSERT_TRUE(radio_->WaitFor([&] {
    LONG rssi = 0;
    DWORD q = 0;
    return radio_->Signal(&rssi, &q) && q == 5;
  }, 10000));
  ASSERT_TRUE(Settle(2000));
  EXPECT_EQ(program_->Value(kSignal, u"Status:"), u"Associated");
  EXPECT_EQ(program_->Value(kSignal, u"Signal Quality:"), u"Excellent");
  EXPECT_EQ(program_->Value(kSignal, u"AP MAC Address:"), u"02:00:00:00:0A:01");
  EXPECT_TRUE(kvwin::Read(SignalIcon(wystatus::IDC_SIGNAL_ICON_FIRST + 5)).visible);
  EXPECT_FALSE(kvwin::Read(SignalIcon(wystatus::IDC_SIGNAL_ICON_NO_ADAPTER)).visible);
  program_->Snap("signal-after-restart");

  // The log page: every line the new service wrote for it since its start, in order.
  program_->Open(kLog);
  auto shownLines = [] {
    std::vector<std::u16string> out;
    WysLogReader reader;
    std::vector<WysLogLine> lines;
    DWORD next = 0;
    if (reader.Open() && reader.ReadAll(&lines, &next))
      for (const WysLogLine& l : lines)
        if (l.flags & WYS_LOG_FLAG_SHOW) out.push_back(l.text);
    return out;
  };
  std::vector<std::u16string> ring;
  ASSERT_TRUE(radio_->WaitFor([&] {
    ring = shownLines();
    const auto lines = program_->LogLines();
    return !ring.empty() && lines.size() >= ring.size() &&
           std::equal(ring.begin(), ring.end(), lines.end() - static_cast<long>(ring.size()));
  }, 10000)) << "the page's newest line: " << Narrow(program_->LogLines().empty() ? u"" : program_->LogLines().back());
  EXPECT_NE(ring.front().find(u"Log Initialized"), std::u16string::npos) << Narrow(ring.front());
  program_->Back();
}

// The plain layout (no Pocket PC shell): without a task bar the frame covers the screen;
// pictures of the list and a page for a person to look at.
TEST_F(StatusOnOwnRadio, I_PlainLayout) {
  program_->Stop();
  kvwin::EndThreadWindows();
  plat::SetDeviceSetting("PlatformType", "Jupiter");
  ASSERT_NE(program_->Start(), nullptr);
  RECT r{};
  GetWindowRect(program_->main(), &r);
  EXPECT_EQ(r.bottom - r.top, 320);
  EXPECT_EQ(r.right - r.left, 240);
  program_->Snap("plain-list");
  program_->Open(kSignal);
  Tick(60);
  EXPECT_NE(program_->Value(kSignal, u"Status:"), u"");
  program_->Snap("plain-signal");
  program_->Open(kVersions);
  program_->Snap("plain-versions");
  plat::SetDeviceSetting("PlatformType", "PocketPC");
}

}  // namespace
}  // namespace statustest
