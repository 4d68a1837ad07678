// WYDiag on the suite's own radio: the core service and TALVEX10 on the card in a device host,
// the scenario air, and the program in this process worked through the driver. One device for
// the whole suite; the cases run in order (their names) and each leaves the device as the next
// one expects it. Echoes go to loopback addresses only.
#include <algorithm>
#include <cstring>

#include "diag_fixture.h"
#include "kvwin/layout_check.h"
#include "kvtest/live_screen.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/hostcontrol.h"
#include "plat/registry.h"
#include "plat/time.h"
#include "radio_scenario.h"
// X11/keysym.h only names the keys.
#include <X11/keysym.h>

namespace diagtest {
namespace {

using namespace ownradio;

class DiagOnOwnRadio : public ::testing::Test {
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
    if (ok_) ok_ = Join(OpenProfile("Office", kOpenSsid), kOpenLease);
    if (!ok_ && error.empty()) error = "no connection to " + std::string(kOpenSsid);
    startError_ = error;
    program_ = new DiagProgram();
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

  static bool Join(const WYS_Profile& profile, const std::string& address) {
    const WYS_ProfileId id = radio_->Store(profile);
    if (!id.pszProfileID[0] || radio_->Connect(id) != 0) return false;
    return radio_->WaitFor([&] {
      return radio_->Authenticated() && (address.empty() || radio_->IpAddress() == address);
    }, 30000);
  }
  // The Known APs page's refresh under way (begun after `before` ended) to its end. The page
  // asks the service for its list once the scan's pause has run, and the service answers once
  // the radio has the list, which takes device time: the clock moves while the test waits, and
  // the wait reads nothing through the program's thread, which may be inside such a call.
  static bool RefreshEnds(const wydiag::CKnownListPage* page, unsigned before) {
    return kvtest::WaitUntil([&] { return page->refreshes() > before && !page->refreshing(); }, 20000);
  }
  static HWND PingList() { return DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_LIST); }
  static wydiag::CIcmpPingPage* Ping() { return DiagProgram::Object<wydiag::CIcmpPingPage>(wydiag::kPingPage); }

  static kvtest::TempDevice* device_;
  static RadioScenario* radio_;
  static DiagProgram* program_;
  static bool ok_;
  static std::string startError_;
};
kvtest::TempDevice* DiagOnOwnRadio::device_ = nullptr;
RadioScenario* DiagOnOwnRadio::radio_ = nullptr;
DiagProgram* DiagOnOwnRadio::program_ = nullptr;
bool DiagOnOwnRadio::ok_ = false;
std::string DiagOnOwnRadio::startError_;

// An infrastructure profile: the program's own pages.
TEST_F(DiagOnOwnRadio, A_ThePagesOfAnInfrastructureProfile) {
  EXPECT_EQ(program_->Rows(),
            (std::vector<std::u16string>{u"1) ICMP Ping", u"2) Trace Route", u"3) Known APs", u"4) Quit"}));
  program_->Snap("main");
}

// "localhost" with 32 bytes over 10 seconds of the device clock: every echo answered, the
// round-trip rows in order, the radio's rate at 100 %, the signal rows from the statistics.
TEST_F(DiagOnOwnRadio, B_PingOfLocalhostWhileConnected) {
  program_->Open(wydiag::kPingPage);
  HWND start = DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_START);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(start).enabled; }, 10000))
      << "Start is enabled while associated";
  HWND ap = DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_AP);
  for (int tick = 0; tick < 5 && kvwin::Read(ap).text != u"02:00:00:00:0A:01"; ++tick) kvwin::AdvanceClock(2000);
  EXPECT_EQ(kvwin::Read(ap).text, u"02:00:00:00:0A:01");
  EXPECT_EQ(kvwin::Read(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_SIZE)).text, u"32");
  DiagProgram::TypeInto(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_ADDRESS), u"localhost");
  kvwin::Click(start);
  ASSERT_TRUE(Ping()->running());
  ASSERT_TRUE(RunEchoes(10));
  WYS_Statistics s{};
  ASSERT_TRUE(radio_->Statistics(&s));
  kvwin::AdvanceClock(2000);  // the signal rows' refresh
  // The ping runs on: the rows are read once its worker waits for the next pulse again and the
  // last echo's answer is shown (an echo sent in those 2 s may still be on its way).
  std::vector<std::u16string> values;
  kvtest::WaitUntilHoldingClock([&] {
    if (!PingWorkerWaiting()) return false;
    values = DiagProgram::Values(PingList());
    return values.size() == 22u && values[3] == values[4];
  }, 10000);
  ASSERT_EQ(values.size(), 22u);
  EXPECT_EQ(values[3], values[4]) << "Total Tx = Total Rx";
  EXPECT_GE(std::stoi(Narrow(values[3])), 10);
  EXPECT_EQ(values[5], u"0");
  const int avg = std::stoi(Narrow(values[7])), low = std::stoi(Narrow(values[8])), high = std::stoi(Narrow(values[9]));
  EXPECT_LE(low, avg);
  EXPECT_LE(avg, high);
  EXPECT_EQ(values[0], Widen(std::to_string(s.lSignalLevel)));
  EXPECT_EQ(values[1], Widen(std::to_string(s.lNoiseLevel)));
  // The radio's rate row has every echo, the others none; it carries the highlight.
  const int rateRow = static_cast<int>(Ping()->currentRateRow());
  ASSERT_GE(rateRow, 10);
  ASSERT_LT(rateRow, 22);
  for (int r = 10; r < 22; ++r) EXPECT_EQ(values[static_cast<size_t>(r)], r == rateRow ? u"100" : u"0") << r;
  program_->Snap("ping-running");
  kvwin::Click(start);
  EXPECT_FALSE(Ping()->running());
  EXPECT_EQ(wydiag::ReadHistory(wydiag::kIcmpHistory), std::vector<std::u16string>{u"localhost"});
  program_->Back();
}

// Trace Route to 127.0.0.1: the heading, one hop and the completion line.
TEST_F(DiagOnOwnRadio, C_TraceRouteToLoopback) {
  program_->Open(wydiag::kTracePage);
  auto* trace = DiagProgram::Object<wydiag::CTraceRoutePage>(wydiag::kTracePage);
  ASSERT_NE(trace, nullptr);
  HWND address = DiagProgram::Control(wydiag::kTracePage, wydiag::IDC_TRACE_ADDRESS);
  // The ping's history is offered here too.
  EXPECT_EQ(kvwin::Read(address).items, std::vector<std::u16string>{u"localhost"});
  DiagProgram::TypeInto(address, u"127.0.0.1");
  kvwin::Click(DiagProgram::Control(wydiag::kTracePage, wydiag::IDC_TRACE_START));
  HWND list = DiagProgram::Control(wydiag::kTracePage, wydiag::IDC_TRACE_LIST);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(list).items.size() >= 3 && !trace->running(); },
                                            20000));
  const auto lines = kvwin::Read(list).items;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], u"Tracing Route to: 127.0.0.1");
  EXPECT_EQ(Narrow(lines[1]).rfind("1", 0), 0u) << Narrow(lines[1]);
  EXPECT_NE(Narrow(lines[1]).find("127.0.0.1"), std::string::npos) << Narrow(lines[1]);
  EXPECT_EQ(Narrow(lines[2]).rfind("Trace Route Complete in", 0), 0u) << Narrow(lines[2]);
  program_->Snap("trace");
  program_->Back();
}

// Known APs: the access points of the network in use, here "KV-OPEN" with a second one on
// channel 1 and a 5 GHz one on channel 36 (the options allowing both bands); the order by a
// column; the mandatory access point set from
// the tap-and-hold menu is the one the next join takes, and "Set Roaming" clears it.
TEST_F(DiagOnOwnRadio, D_KnownAccessPoints) {
  std::string error;
  ASSERT_TRUE(plat::air::AddAccessPoint(Ap("02:00:00:00:0A:09", kOpenSsid, plat::air::Security::Open, 1, -60,
                                           kOpenLease),
                                        &error))
      << error;
  // A 5 GHz access point of the network: heard once the options allow both bands.
  plat::air::AccessPoint fast = Ap("02:00:00:00:0A:05", kOpenSsid, plat::air::Security::Open, 36, -70, kOpenLease);
  fast.band = 5;
  ASSERT_TRUE(plat::air::AddAccessPoint(fast, &error)) << error;
  WYS_Options options{};
  options.dwVersion = WYS_OPTIONS_VERSION;
  ASSERT_EQ(radio_->api().GetOptions(&options), 0u);
  options.dwRFBand = WYS_BAND_24GHZ | WYS_BAND_5GHZ;
  ASSERT_EQ(radio_->api().SetOptions(&options), 0u);
  ASSERT_TRUE(radio_->host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS, 2)) << "the second options";
  ASSERT_TRUE(radio_->WaitFor([&] { return radio_->Authenticated(); }, 30000));
  program_->Open(wydiag::kKnownApsPage);
  auto* page = DiagProgram::Object<wydiag::CKnownListPage>(wydiag::kKnownApsPage);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(RefreshEnds(page, page->refreshes()));
  HWND list = DiagProgram::Control(wydiag::kKnownApsPage, wydiag::IDC_APS_LIST);
  const auto rows = kvwin::Read(list).rows;
  auto find = [&](const char16_t* mac) -> const kvwin::ListRow* {
    for (const auto& r : rows)
      if (!r.cells.empty() && r.cells[0] == mac) return &r;
    return nullptr;
  };
  const kvwin::ListRow* current = find(u"02:00:00:00:0A:01");
  const kvwin::ListRow* other = find(u"02:00:00:00:0A:09");
  const kvwin::ListRow* five = find(u"02:00:00:00:0A:05");
  ASSERT_TRUE(current && other && five) << rows.size();
  EXPECT_EQ(five->cells[2], u"36 (5180 MHz)");
  EXPECT_EQ(five->cells[1], u"-70 dBm");
  EXPECT_EQ(current->cells[2], u"6 (2437 MHz)");
  EXPECT_EQ(other->cells[2], u"1 (2412 MHz)");
  EXPECT_EQ(other->cells[1], u"-60 dBm");
  EXPECT_EQ(kvwin::Read(DiagProgram::Control(wydiag::kKnownApsPage, wydiag::IDC_APS_COUNT)).text,
            Widen(std::to_string(rows.size())));
  program_->Snap("known-aps");

  // "Signal": the weakest first, then the strongest first.
  auto signals = [&] {
    std::vector<int> out;
    for (const auto& r : kvwin::Read(list).rows) out.push_back(std::stoi(Narrow(r.cells[1])));
    return out;
  };
  HWND page_ = DiagProgram::Page(wydiag::kKnownApsPage);
  NMLISTVIEW click{};
  click.hdr.hwndFrom = list;
  click.hdr.idFrom = wydiag::IDC_APS_LIST;
  click.hdr.code = LVN_COLUMNCLICK;
  click.iItem = -1;
  click.iSubItem = 1;
  SendMessageW(page_, WM_NOTIFY, wydiag::IDC_APS_LIST, reinterpret_cast<LPARAM>(&click));
  auto first = signals();
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end())) << "the weakest first";
  SendMessageW(page_, WM_NOTIFY, wydiag::IDC_APS_LIST, reinterpret_cast<LPARAM>(&click));
  auto second = signals();
  EXPECT_TRUE(std::is_sorted(second.rbegin(), second.rend())) << "the strongest first";

  // "Set Mandatory" from the held tap on the other access point of the network.
  auto rowOf = [&](const char16_t* mac) {
    const auto now = kvwin::Read(list).rows;
    for (size_t i = 0; i < now.size(); ++i)
      if (now[i].cells[0] == mac) return static_cast<int>(i);
    return -1;
  };
  auto imageOf = [&](const char16_t* mac) {
    LVITEMW it{};
    it.mask = LVIF_IMAGE;
    it.iItem = rowOf(mac);
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    return it.iImage;
  };
  EXPECT_EQ(imageOf(u"02:00:00:00:0A:01"), 1) << "icon 111 on the one in use";
  EXPECT_EQ(imageOf(u"02:00:00:00:0A:09"), 0);
  const int row = rowOf(u"02:00:00:00:0A:09");
  ASSERT_GE(row, 0);
  RECT cell{};
  cell.left = LVIR_LABEL;
  SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
  RECT l{}, m{};
  GetWindowRect(list, &l);
  GetWindowRect(program_->main(), &m);
  kvwin::TapAndHold(program_->main(),
                    POINT{l.left - m.left + cell.left + 5, l.top - m.top + (cell.top + cell.bottom) / 2});
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::MenuWindow() != nullptr; }, 5000));
  const auto items = kvwin::MenuItemsShown();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].first, u"Set Mandatory");
  EXPECT_EQ(items[1].first, u"Set Roaming");
  program_->Snap("known-aps-menu");
  unsigned refreshes = page->refreshes();
  ASSERT_TRUE(kvwin::ChooseMenuItem(wydiag::IDM_SET_MANDATORY));
  ASSERT_TRUE(RefreshEnds(page, refreshes));
  // Icon 112, or 110 once the service has moved to it.
  EXPECT_TRUE(imageOf(u"02:00:00:00:0A:09") == 2 || imageOf(u"02:00:00:00:0A:09") == 3) << imageOf(u"02:00:00:00:0A:09");
  EXPECT_EQ(kvwin::Read(list).rows.size(), 3u);
  BYTE mandatory[6] = {};
  ASSERT_EQ(radio_->api().GetMandatoryAP(0, mandatory), 0u);
  const BYTE expected[6] = {0x02, 0, 0, 0, 0x0A, 0x09};
  EXPECT_EQ(std::memcmp(mandatory, expected, 6), 0);
  // The next join takes the mandatory access point.
  ASSERT_EQ(radio_->api().Disconnect(0), 0u);
  ASSERT_TRUE(Join(OpenProfile("Office", kOpenSsid), kOpenLease));
  std::string air;
  ASSERT_TRUE(radio_->WaitFor([&] {
    return plat::air::AirStatus(&air) && air.find("associated with 02:00:00:00:0A:09") != std::string::npos;
  }, 20000)) << air;

  // "Set Roaming" clears it.
  refreshes = page->refreshes();
  SendMessageW(page_, WM_COMMAND, wydiag::IDM_SET_ROAMING, 0);
  ASSERT_TRUE(RefreshEnds(page, refreshes));
  ASSERT_EQ(radio_->api().GetMandatoryAP(0, mandatory), 0u);
  const BYTE none[6] = {};
  EXPECT_EQ(std::memcmp(mandatory, none, 6), 0);
  // No longer mandatory: the row shows "in use" (icon 1) while the station stays there, or
  // the plain icon once the service, free to roam again, has moved on.
  const int image = imageOf(u"02:00:00:00:0A:09");
  EXPECT_TRUE(image == 0 || image == 1) << image;
  program_->Back();
}

// The list and each page, as a person sees them on the Pocket PC screen, fit it (the layout
// check over every window the program shows); Known APs with an access point on channel 11
// beside those D added.
TEST_F(DiagOnOwnRadio, D2_EveryPageFitsTheScreen) {
  std::string error;
  const plat::air::AccessPoint eleven = Ap("02:00:00:00:0A:0B", kOpenSsid, plat::air::Security::Open, 11, -66,
                                           kOpenLease);
  ASSERT_TRUE(plat::air::AddAccessPoint(eleven, &error)) << error;
  const struct {
    const char* what;
    int page;  // -1: the list of pages
  } steps[] = {{"the list of pages", -1}, {"ICMP Ping", wydiag::kPingPage}, {"Trace Route", wydiag::kTracePage},
               {"Known APs", wydiag::kKnownApsPage}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.page >= 0) program_->Open(step.page);
    if (step.page == wydiag::kKnownApsPage) {
      auto* page = DiagProgram::Object<wydiag::CKnownListPage>(wydiag::kKnownApsPage);
      ASSERT_NE(page, nullptr);
      ASSERT_TRUE(RefreshEnds(page, page->refreshes()));
      bool listed = false;
      for (const auto& r : kvwin::Read(DiagProgram::Control(wydiag::kKnownApsPage, wydiag::IDC_APS_LIST)).rows)
        listed = listed || (r.cells.size() > 2 && r.cells[2] == u"11 (2462 MHz)");
      EXPECT_TRUE(listed) << "the access point on channel 11 is listed";
      // The page draws its own rows: each cell's text, 2 pixels in, fits its column.
      HWND list = DiagProgram::Control(wydiag::kKnownApsPage, wydiag::IDC_APS_LIST);
      HDC dc = GetDC(list);
      HGDIOBJ was = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
      const auto rows = kvwin::Read(list).rows;
      for (size_t row = 0; row < rows.size(); ++row)
        for (int column = 0; column < 3 && static_cast<size_t>(column) < rows[row].cells.size(); ++column) {
          RECT cell{column == 0 ? LVIR_LABEL : LVIR_BOUNDS, column, 0, 0};
          SendMessageW(list, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cell));
          const std::u16string& text = rows[row].cells[static_cast<size_t>(column)];
          SIZE size{};
          GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
          EXPECT_LE(size.cx + 2, cell.right - cell.left) << plat::ToUtf8(text) << " is cut";
        }
      SelectObject(dc, was);
      ReleaseDC(list, dc);
    }
    kvwin::WaitIdle();
    const auto faults = kvwin::layout::CheckAllWindows();
    EXPECT_TRUE(faults.empty()) << step.what << ":\n" << kvwin::layout::Describe(faults);
    if (step.page >= 0) program_->Back();
  }
  ASSERT_TRUE(plat::air::RemoveAccessPoint(eleven.bssid, &error)) << error;
}

// A person's journey with live windows under Xvfb, by X events only: ICMP Ping opened by a tap
// on its row, the address typed over the one the field holds, the test started by a tap on
// Start, and a double tap on the Total Rx row opens its graph, which each echo then feeds; the
// graph closed by its close box, the test stopped by a tap.
TEST_F(DiagOnOwnRadio, D3_JourneyAGraphOpenedByADoubleTap) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the journey is not made";
  kvtest::LiveScreen screen;
  ASSERT_TRUE(screen.Start()) << screen.error();
  HWND main = program_->main();
  RECT row{};
  row.left = LVIR_LABEL;
  ASSERT_TRUE(SendMessageW(program_->PageList(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)));
  ASSERT_EQ(program_->Rows().at(0), u"1) ICMP Ping");
  ASSERT_TRUE(screen.TapAt(main, kvtest::LiveScreen::PartOf(main, program_->PageList(), row)));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return PageFrameSliding() || DiagProgram::ShownRow() == 0; }));
  kvwin::AdvanceClock(160);
  ASSERT_EQ(DiagProgram::ShownRow(), 0);
  HWND start = DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_START);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(start).enabled; }, 10000));

  // The address: a tap on the field's text (which gives it the focus and drops no list over
  // the page), its old text taken back, the new one typed.
  HWND address = DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_ADDRESS);
  ASSERT_TRUE(screen.Tap(main, address));
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  ASSERT_TRUE(kvwin::WaitIdle());
  ASSERT_EQ(kvwin::Focus(), address);
  EXPECT_FALSE(SendMessageW(address, CB_GETDROPPEDSTATE, 0, 0)) << "a tap on the text drops no list";
  const size_t old = kvwin::Read(address).text.size();
  ASSERT_TRUE(screen.Keys(main, std::vector<kvtest::XKeySymbol>(old, XK_BackSpace)));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(address).text.empty(); }))
      << Narrow(kvwin::Read(address).text);
  ASSERT_TRUE(screen.Type(main, "127.0.0.1"));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(address).text == u"127.0.0.1"; }))
      << Narrow(kvwin::Read(address).text);
  ASSERT_TRUE(screen.Tap(main, start));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return Ping()->running(); })) << "a tap on Start starts the test";
  ASSERT_TRUE(RunEchoes(2));

  // A double tap on Total Rx: its graph, titled with the row's label, shown in an X window.
  HWND list = PingList();
  constexpr int kTotalRx = 4;
  const std::u16string label = kvwin::Read(list).rows.at(kTotalRx).cells.at(0);
  RECT rx{};
  rx.left = LVIR_LABEL;
  ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, kTotalRx, reinterpret_cast<LPARAM>(&rx)));
  ASSERT_TRUE(screen.DoubleTapAt(main, kvtest::LiveScreen::PartOf(main, list, rx)));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return Ping()->graph() != nullptr; })) << "no graph";
  EXPECT_EQ(Ping()->graphRow(), kTotalRx);
  HWND graph = Ping()->graph()->window();
  EXPECT_EQ(kvwin::Read(graph).text, label);
  const kvtest::XWindowId shown = screen.x().WaitViewable([&] { return screen.x().Named(Narrow(label)); });
  EXPECT_NE(shown, 0u) << "the graph's X window";
  // Each echo adds Total Rx to it.
  ASSERT_TRUE(RunEchoes(2));
  ASSERT_TRUE(kvwin::WaitIdle());
  const auto samples = Ping()->graph()->Samples();
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(samples.back(), std::stod(Narrow(DiagProgram::Values(list).at(kTotalRx))));
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  kvtest::LiveScreen::Snap(graph, "journey-graph");

  // The close box ends the graph; a tap on Stop ends the test.
  ASSERT_TRUE(screen.TapCloseBox(graph));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !IsWindow(graph); })) << "the close box closes the graph";
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return screen.x().Named(Narrow(label)) == 0; }));
  ASSERT_TRUE(screen.Tap(main, start));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return !Ping()->running(); }));
  const auto history = wydiag::ReadHistory(wydiag::kIcmpHistory);
  EXPECT_NE(std::find(history.begin(), history.end(), u"127.0.0.1"), history.end()) << "the address is kept";
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  kvtest::LiveScreen::Snap(main, "journey-ping-stopped");
  program_->Back();
}

// Making an ad-hoc profile current removes Known APs within 2 seconds of the device clock and
// closes the page shown; an infrastructure profile brings it back.
TEST_F(DiagOnOwnRadio, E_AnAdHocProfileRemovesKnownAps) {
  program_->Open(wydiag::kKnownApsPage);
  auto* page = DiagProgram::Object<wydiag::CKnownListPage>(wydiag::kKnownApsPage);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(RefreshEnds(page, page->refreshes()));
  WYS_Profile adhoc = OpenProfile("Peers", "KV-ADHOC");
  adhoc.dwOpMode = WYS_OPMODE_ADHOC;
  const WYS_ProfileId id = radio_->Store(adhoc);
  ASSERT_TRUE(id.pszProfileID[0]);
  ASSERT_EQ(radio_->Connect(id), 0u);
  auto adHocCurrent = [&] {
    WYS_Profile p{};
    p.dwVersion = WYS_PROFILE_VERSION;
    return radio_->api().GetCurrentProfile(0, &p) == 0 && p.dwOpMode == WYS_OPMODE_ADHOC;
  };
  ASSERT_TRUE(radio_->WaitFor(adHocCurrent, 20000));
  // The frame's rounds ask the service, whose answers may wait for the radio: the clock moves
  // while the test watches the frame's own record of its rows.
  const ULONGLONG seen = plat::clock::NowMs();
  ASSERT_TRUE(kvtest::WaitUntil([] { return DiagProgram::Page(wydiag::kKnownApsPage) == nullptr; }, 20000));
  EXPECT_LE(plat::clock::NowMs() - seen, 2010u) << "removed at the next 2-second round";
  EXPECT_EQ(program_->Rows(), (std::vector<std::u16string>{u"1) ICMP Ping", u"2) Trace Route", u"3) Quit"}));
  EXPECT_EQ(program_->ShownRow(), -1) << "the open page is closed";
  ASSERT_TRUE(Join(OpenProfile("Office", kOpenSsid), kOpenLease));
  ASSERT_TRUE(kvtest::WaitUntil([] { return DiagProgram::Page(wydiag::kKnownApsPage) != nullptr; }, 20000));
  ASSERT_EQ(program_->Rows().size(), 4u);
  EXPECT_EQ(program_->Rows()[2], u"3) Known APs");
}

}  // namespace
}  // namespace diagtest
