// WYDiag against the scripted "WYS1:": answers no radio of the suite gives. The second radio's
// 16 statistics rows with a rate reported without its half; a ping worker ended while it held
// the WYSAPI lock inside CountDataRate; the Known Peers and link-layer pages, which only a
// page creator of the tests shows; and the program with live windows under Xvfb.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "diag_fixture.h"
#include "kvtest/netns.h"
#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "page_util.h"
#include "plat/device.h"
#include "plat/iphlp_model.h"
#include "plat/registry.h"
#include "plat/time.h"
#include "plat/sysinfo.h"
#include "scripted_host.h"
#include "wysapi/wysapi.h"

namespace diagtest {
namespace {

using wysapitest::PutWord;

const BYTE kApMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

class ScriptedDiag : public ::testing::Test {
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
    // Each test starts without address histories.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wydiag::kProgramKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, wydiag::kIcmpHistory);
      RegDeleteValueW(key, wydiag::kLinkHistory);
      RegCloseKey(key);
    }
  }
  void TearDown() override {
    program_.Stop();
    kvwin::EndThreadWindows();
  }

  // The radio as the services API reads it: capabilities of a radio kind, associated with
  // kApMac, statistics with a rate in whole Mbit/s.
  static void ScriptRadio(DWORD kind, DWORD rateMbits, TadMode statisticsMode = TAD_MODE_NOW) {
    WYS_RadioCaps caps{};
    caps.dwHardwareType = kind;
    caps.dwStatisticsSize = sizeof(WYS_Statistics);
    std::vector<BYTE> bytes(sizeof caps);
    std::memcpy(bytes.data(), &caps, sizeof caps);
    ASSERT_TRUE(host_->ApiReply(WYS_API_GET_RADIO_CAPS, bytes));
    ASSERT_TRUE(host_->OidReply(false, WYSAPI_OID_802_11_BSSID, std::vector<BYTE>(kApMac, kApMac + 6), 6));
    ScriptStatistics(rateMbits, statisticsMode);
  }
  static void ScriptStatistics(DWORD rateMbits, TadMode mode = TAD_MODE_NOW) {
    std::vector<BYTE> s(sizeof(WYS_Statistics), 0);
    PutWord(s, 16, rateMbits);
    PutWord(s, 52, static_cast<DWORD>(-50));
    PutWord(s, 56, static_cast<DWORD>(-90));
    ASSERT_TRUE(host_->ApiReply(WYS_API_GET_STATISTICS, s, mode));
  }
  static HWND PingList() { return DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_LIST); }
  static HWND PingStart() { return DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_START); }
  static wydiag::CIcmpPingPage* Ping() { return DiagProgram::Object<wydiag::CIcmpPingPage>(wydiag::kPingPage); }
  // Starts a loopback test on the shown ping page.
  static void StartLoopbackPing() {
    DiagProgram::TypeInto(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_ADDRESS), u"127.0.0.1");
    kvwin::Click(PingStart());
    ASSERT_TRUE(Ping()->running());
  }
  // The colour in the middle of a shown list row's value bar (the list does not scroll).
  static COLORREF BarColour(HWND list, int row) {
    RECT cell{};
    cell.top = 1;
    cell.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
    RECT l{}, m{};
    GetWindowRect(list, &l);
    GetWindowRect(PageFrameMainWindow(), &m);
    const kvwin::Image img = kvwin::Render(PageFrameMainWindow());
    const int barRight = cell.right - std::min<int>(cell.right - cell.left, 25);
    return img.Pixel(l.left - m.left + (cell.left + barRight) / 2, l.top - m.top + (cell.top + cell.bottom) / 2);
  }

  static kvtest::TempDevice* device_;
  static wysapitest::ScriptedHost* host_;
  static bool ok_;
  static std::string error_;
  DiagProgram program_;
};
kvtest::TempDevice* ScriptedDiag::device_ = nullptr;
wysapitest::ScriptedHost* ScriptedDiag::host_ = nullptr;
bool ScriptedDiag::ok_ = false;
std::string ScriptedDiag::error_;

// The second radio kind: 16 rows, the 9 Mbit/s share in row 10; 5 Mbit/s (5.5 reported
// without its half, 5000 kbit/s) counts in the 5.5 row, which carries the current-rate
// highlight.
TEST_F(ScriptedDiag, SecondRadioKindHasSixteenRows) {
  ScriptRadio(WYS_RADIO_HW_MORAVEL, 5);
  ASSERT_NE(program_.Start(), nullptr);
  program_.Open(wydiag::kPingPage);
  const auto rows = kvwin::Read(PingList()).rows;
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[10].cells[0], u"% 9 Mbps:");
  EXPECT_EQ(rows[13].cells[0], u"% 5.5 Mbps:");
  EXPECT_EQ(rows[15].cells[0], u"% 1 Mbps:");
  EXPECT_TRUE(kvwin::Read(PingStart()).enabled);
  // The address is read under the services-API lock, which the statistics worker may hold
  // past the page's 100 ms on a loaded machine: then the next signal refresh shows it. The
  // signal rows come from the statistics worker's own answer, which may come later still.
  HWND ap = DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_AP);
  EXPECT_TRUE(kvtest::WaitUntil([&] { return kvwin::Read(ap).text == u"02:11:22:33:44:55"; }, 5000))
      << plat::ToUtf8(kvwin::Read(ap).text);
  EXPECT_TRUE(kvtest::WaitUntil([&] { return !DiagProgram::Values(PingList())[0].empty(); }, 5000));
  auto values = DiagProgram::Values(PingList());
  EXPECT_EQ(values[0], u"-50");
  EXPECT_EQ(values[1], u"-90");
  EXPECT_EQ(values[2], u"40");
  StartLoopbackPing();
  ASSERT_TRUE(RunEchoes(2));
  values = DiagProgram::Values(PingList());
  EXPECT_EQ(values[3], u"2");
  EXPECT_EQ(values[4], u"2");
  EXPECT_EQ(values[5], u"0");
  EXPECT_EQ(values[13], u"100");
  EXPECT_EQ(values[10], u"0");
  EXPECT_EQ(Ping()->currentRateRow(), 19u);
  EXPECT_EQ(BarColour(PingList(), 0), RGB(0, 0, 255)) << "the signal's bar";
  program_.Snap("second-radio-ping");
  kvwin::Click(PingStart());
  EXPECT_FALSE(Ping()->running());
}

// The address box of the ICMP Ping page raises the input panel: the main dialog then ends at
// the panel's top, and so does the page's statistics list, whose last row is still reached by
// scrolling; with the focus on the list the panel goes down and the page has its room again,
// and a tap on the box raises the panel again.
TEST_F(ScriptedDiag, ThePingPageShrinksAboveTheInputPanel) {
  ScriptRadio(WYS_RADIO_HW_TALVEX, 11);
  ASSERT_NE(program_.Start(), nullptr);
  program_.Open(wydiag::kPingPage);
  HWND list = PingList();
  const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  ASSERT_EQ(rows, 22);
  auto bottomOf = [](HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r.bottom;
  };
  auto panel = [] {
    SIPINFO si{};
    si.cbSize = sizeof si;
    SystemParametersInfoW(SPI_GETSIPINFO, 0, &si, 0);
    return si;
  };
  // The last row scrolled into view lies whole inside the list's client area.
  auto lastRowReachable = [&] {
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(rows - 1), FALSE);
    kvwin::WaitIdle();
    RECT row{}, client{};
    row.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(rows - 1), reinterpret_cast<LPARAM>(&row));
    GetClientRect(list, &client);
    return row.top >= 0 && row.bottom <= client.bottom;
  };
  // The page gives the address box the focus when it is shown, and the box raises the panel.
  const SIPINFO up = panel();
  ASSERT_TRUE(up.fdwFlags & SIPF_ON) << "the address box raises the panel";
  EXPECT_EQ(bottomOf(program_.main()), up.rcSipRect.top);
  EXPECT_EQ(bottomOf(DiagProgram::Page(wydiag::kPingPage)), up.rcSipRect.top);
  EXPECT_EQ(bottomOf(list), up.rcSipRect.top) << "the list ends above the panel";
  EXPECT_TRUE(lastRowReachable());
  program_.Snap("ping-with-panel");

  kvwin::Click(list);
  ASSERT_FALSE(panel().fdwFlags & SIPF_ON);
  EXPECT_EQ(bottomOf(program_.main()), 294) << "down to the menu bar";
  EXPECT_EQ(bottomOf(list), 294);
  EXPECT_TRUE(lastRowReachable());

  kvwin::Click(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_ADDRESS));
  ASSERT_TRUE(panel().fdwFlags & SIPF_ON);
  EXPECT_EQ(bottomOf(program_.main()), up.rcSipRect.top);
  EXPECT_EQ(bottomOf(list), up.rcSipRect.top);
  EXPECT_TRUE(lastRowReachable());
}

// A worker ended while CountDataRate held the WYSAPI lock (its services call never answered):
// the lock comes back abandoned, counts as obtained and is released, so the access point, the
// signal rows and the rate shares are there again at the next refresh and the next test.
TEST_F(ScriptedDiag, AWorkerEndedHoldingTheLockLeavesItUsable) {
  ScriptRadio(WYS_RADIO_HW_TALVEX, 11);
  ASSERT_NE(program_.Start(), nullptr);
  program_.Open(wydiag::kPingPage);
  StartLoopbackPing();
  ASSERT_TRUE(RunEchoes(1));
  EXPECT_EQ(DiagProgram::Values(PingList())[18], u"100");

  // The page hidden (no refresh of its own); the next echo's rate query is never answered.
  program_.Back();
  ScriptStatistics(11, TAD_MODE_HANG);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock(PingWorkerWaiting, 10000));
  kvwin::AdvanceClock(1000);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return host_->Stats().held == 1; }, 10000));
  // Stop: the worker does not end within 1000 ms and is ended inside the call.
  PostMessageW(DiagProgram::Page(wydiag::kPingPage), WM_COMMAND, MAKEWPARAM(wydiag::IDC_PING_START, BN_CLICKED), 0);
  kvwin::WaitIdle();
  kvwin::AdvanceClock(1000);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return !Ping()->running(); }, 10000));
  EXPECT_EQ(Ping()->worker(), nullptr);
  host_->Release(0xC0000001);
  ScriptStatistics(11);

  program_.Open(wydiag::kPingPage);
  EXPECT_EQ(kvwin::Read(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_AP)).text, u"02:11:22:33:44:55");
  EXPECT_EQ(DiagProgram::Values(PingList())[0], u"-50");
  kvwin::Click(PingStart());
  ASSERT_TRUE(Ping()->running());
  ASSERT_TRUE(RunEchoes(2)) << "the worker gets the lock again";
  const auto values = DiagProgram::Values(PingList());
  EXPECT_EQ(values[3], u"2");
  EXPECT_EQ(values[4], u"2");
  EXPECT_EQ(values[18], u"100") << "the rate is counted again";
  kvwin::AdvanceClock(2000);
  EXPECT_EQ(kvwin::Read(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_AP)).text, u"02:11:22:33:44:55");
  kvwin::Click(PingStart());
}

// A page creator of the tests: the program's pages and the two it never adds.
void AllPages(HWND main, HWND list, PAGE_FRAME_HOST* host) {
  for (int id : {wydiag::kPingPage, wydiag::kTracePage, wydiag::kKnownApsPage, wydiag::kKnownPeersPage,
                 wydiag::kLinkPingPage})
    wydiag::AddDiagPage(main, list, host, id);
}

std::vector<BYTE> Entry(const BYTE (&mac)[6], LONG rssi, ULONG khz) {
  std::vector<BYTE> e(WYS_SCAN_ENTRY_SIZE, 0);
  PutWord(e, 0, WYS_SCAN_ENTRY_SIZE);
  std::memcpy(e.data() + 4, mac, 6);
  std::memcpy(e.data() + 52, &rssi, 4);
  std::memcpy(e.data() + 72, &khz, 4);
  return e;
}

// Known Peers: the scan, the two-call fetch, rows without icons or menu, the Refresh button
// enabled and the cursor hidden again; command 40003 takes the marked peer to the link-layer
// page, which starts at once and shows Total Tx 0; the address goes into "WNMPList".
TEST_F(ScriptedDiag, KnownPeersAndTheLinkLayerPage) {
  ScriptRadio(WYS_RADIO_HW_TALVEX, 11);
  const BYTE near[6] = {0x02, 0xAA, 0, 0, 0, 0x01}, far[6] = {0x02, 0xAA, 0, 0, 0, 0x02};
  std::vector<BYTE> peers = Entry(far, -80, 2412000);
  const auto second = Entry(near, -40, 2462000);
  peers.insert(peers.end(), second.begin(), second.end());
  ASSERT_TRUE(host_->ApiReply(WYS_API_GET_PEER_LIST, peers, TAD_MODE_SIZED));
  ASSERT_TRUE(host_->ApiReply(WYS_API_SET_SCAN, {}));
  ASSERT_NE(program_.Start(AllPages), nullptr);
  EXPECT_EQ(program_.Rows(), (std::vector<std::u16string>{u"1) ICMP Ping", u"2) Trace Route", u"3) Known APs",
                                                          u"4) Known Peers", u"5) Link-Layer Ping", u"6) Quit"}));
  program_.Open(wydiag::kKnownPeersPage);
  HWND list = DiagProgram::Control(wydiag::kKnownPeersPage, wydiag::IDC_PEERS_LIST);
  EXPECT_EQ(kvwin::Read(list).rows.size(), 1u) << "Scanning...";
  EXPECT_FALSE(kvwin::Read(DiagProgram::Control(wydiag::kKnownPeersPage, wydiag::IDC_PEERS_REFRESH)).enabled);
  EXPECT_NE(kvwin::ShownCursor(), nullptr) << "the wait cursor while it scans";
  kvwin::AdvanceClock(4000);
  const auto rows = kvwin::Read(list).rows;
  for (const auto& r : rows) std::fprintf(stderr, "row: %s\n", Narrow(r.cells[0]).c_str());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].cells, (std::vector<std::u16string>{u"02:AA:00:00:00:01", u"-40 dBm", u"11 (2462 MHz)"}));
  EXPECT_EQ(rows[1].cells, (std::vector<std::u16string>{u"02:AA:00:00:00:02", u"-80 dBm", u"1 (2412 MHz)"}));
  EXPECT_EQ(kvwin::Read(DiagProgram::Control(wydiag::kKnownPeersPage, wydiag::IDC_PEERS_COUNT)).text, u"2");
  EXPECT_TRUE(kvwin::Read(DiagProgram::Control(wydiag::kKnownPeersPage, wydiag::IDC_PEERS_REFRESH)).enabled);
  EXPECT_EQ(kvwin::ShownCursor(), nullptr);
  EXPECT_EQ(wysapitest::ApiRequests(WYS_API_GET_PEER_LIST).size(), 2u) << "the size, then the list";
  // No menu: not for a held tap, a right button or the keys.
  kvwin::SelectRow(list, 1);
  RECT row{};
  row.left = LVIR_LABEL;
  SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
  RECT l{}, m{};
  GetWindowRect(list, &l);
  GetWindowRect(program_.main(), &m);
  kvwin::TapAndHold(program_.main(), POINT{l.left - m.left + row.left + 5, l.top - m.top + (row.top + row.bottom) / 2});
  EXPECT_EQ(kvwin::MenuWindow(), nullptr);
  kvwin::Type(u"m");
  EXPECT_EQ(kvwin::MenuWindow(), nullptr);
  program_.Snap("known-peers");

  // The link-layer page with the marked peer's address.
  SendMessageW(DiagProgram::Page(wydiag::kKnownPeersPage), WM_COMMAND, wydiag::IDM_LINK_PING, 0);
  kvwin::AdvanceClock(300);
  EXPECT_EQ(program_.ShownRow(), 4);
  auto* link = DiagProgram::Object<wydiag::CLinkPingPage>(wydiag::kLinkPingPage);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->running());
  EXPECT_EQ(kvwin::Read(DiagProgram::Control(wydiag::kLinkPingPage, wydiag::IDC_LINK_ADDRESS_SHOWN)).text,
            u"02:AA:00:00:00:02");
  HWND linkList = DiagProgram::Control(wydiag::kLinkPingPage, wydiag::IDC_LINK_LIST);
  auto values = DiagProgram::Values(linkList);
  ASSERT_EQ(values.size(), 22u);
  EXPECT_EQ(values[3], u"0");
  EXPECT_EQ(values[4], u"");
  EXPECT_EQ(kvwin::Read(DiagProgram::Control(wydiag::kLinkPingPage, wydiag::IDC_LINK_AP)).text, u"02:11:22:33:44:55");
  EXPECT_EQ(values[0], u"-50");
  EXPECT_EQ(wydiag::ReadHistory(wydiag::kLinkHistory), std::vector<std::u16string>{u"02:AA:00:00:00:02"});
  EXPECT_TRUE(wydiag::ReadHistory(wydiag::kIcmpHistory).empty());
  kvwin::AdvanceClock(5000);
  EXPECT_EQ(DiagProgram::Values(linkList)[3], u"0") << "nothing is sent";
  program_.Snap("link-ping");
  kvwin::Click(DiagProgram::Control(wydiag::kLinkPingPage, wydiag::IDC_LINK_START));
  EXPECT_FALSE(link->running());
  EXPECT_EQ(kvwin::Read(DiagProgram::Control(wydiag::kLinkPingPage, wydiag::IDC_LINK_START)).text, u"&Start Test");
}

// Start with an empty address asks for one and starts nothing; 255.255.255.255 is taken for a
// host name, its lookup fails with the worker's box and the page returns to idle; the history
// keeps neither.
TEST_F(ScriptedDiag, AddressBoxesForAnEmptyAndAnUnresolvableAddress) {
  ScriptRadio(WYS_RADIO_HW_TALVEX, 11);
  ASSERT_NE(program_.Start(), nullptr);
  program_.Open(wydiag::kPingPage);
  struct Case {
    const char16_t* address;
    const char16_t* text;
    const char16_t* caption;
  };
  const Case cases[] = {
      {u"", u"To run the test, please enter an address.", u"Wireless Diagnostics"},
      {u"255.255.255.255", u"DNS Lookup Failed.", u"ICMP Ping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.address));
    SetWindowTextW(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_ADDRESS), c.address);
    kvwin::Click(PingStart());
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::MessageBoxWindow() != nullptr; }, 10000));
    HWND box = kvwin::MessageBoxWindow();
    EXPECT_EQ(kvwin::MessageBoxText(box), c.text);
    EXPECT_EQ(kvwin::Read(box).text, c.caption);
    program_.Snap(c.address[0] ? "ping-dns-failed" : "ping-no-address");
    ASSERT_TRUE(kvwin::AnswerMessageBox(IDOK));
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return !Ping()->running() && !Ping()->worker(); }, 10000));
    EXPECT_EQ(kvwin::Read(PingStart()).text, u"&Start Test");
    EXPECT_EQ(DiagProgram::Values(PingList())[3], u"0") << "no echo sent";
  }
  EXPECT_TRUE(wydiag::ReadHistory(wydiag::kIcmpHistory).empty())
      << "neither an empty address nor one whose lookup failed is remembered";
  HWND address = DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_ADDRESS);
  program_.Back();
  program_.Open(wydiag::kPingPage);
  EXPECT_TRUE(kvwin::Read(address).items.empty()) << "nor offered again";
}

// The history gains an address once: typed again in other letters it is not added again, and
// the combo offers each address once.
TEST_F(ScriptedDiag, TheHistoryHoldsEachAddressOnce) {
  ScriptRadio(WYS_RADIO_HW_TALVEX, 11);
  ASSERT_NE(program_.Start(), nullptr);
  program_.Open(wydiag::kPingPage);
  HWND address = DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_ADDRESS);
  for (const char16_t* typed : {u"localhost", u"LocalHost", u"127.0.0.1", u"localhost"}) {
    SetWindowTextW(address, typed);
    kvwin::Click(PingStart());
    ASSERT_TRUE(Ping()->running()) << Narrow(typed);
    kvwin::Click(PingStart());
    ASSERT_FALSE(Ping()->running());
  }
  EXPECT_EQ(wydiag::ReadHistory(wydiag::kIcmpHistory), (std::vector<std::u16string>{u"localhost", u"127.0.0.1"}));
  program_.Back();
  program_.Open(wydiag::kPingPage);
  EXPECT_EQ(kvwin::Read(address).items, (std::vector<std::u16string>{u"127.0.0.1", u"localhost"}))
      << "reloaded on show, sorted, each once";
  program_.Back();
  program_.Open(wydiag::kTracePage);
  EXPECT_EQ(kvwin::Read(DiagProgram::Control(wydiag::kTracePage, wydiag::IDC_TRACE_ADDRESS)).items,
            (std::vector<std::u16string>{u"127.0.0.1", u"localhost"}))
      << "Trace Route offers the same history";
}

// "G" on a rate row opens a graph titled with the row's label; activating the row opens one
// titled "Data Rate:"; both are fed the rate in Mbit/s.
TEST_F(ScriptedDiag, GraphTitlesByKeyAndByActivation) {
  ScriptRadio(WYS_RADIO_HW_TALVEX, 11);
  ASSERT_NE(program_.Start(), nullptr);
  program_.Open(wydiag::kPingPage);
  StartLoopbackPing();
  ASSERT_TRUE(RunEchoes(1));
  HWND list = PingList();
  constexpr int kRow11 = 18;  // "% 11 Mbps:" in the 22-row list
  ASSERT_EQ(kvwin::Read(list).rows[kRow11].cells[0], u"% 11 Mbps:");
  struct Case {
    const char* how;
    bool activate;
    const char16_t* title;
  };
  const Case cases[] = {{"G", false, u"% 11 Mbps:"}, {"double tap", true, u"Data Rate:"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    kvwin::SelectRow(list, kRow11, c.activate);
    if (!c.activate) kvwin::Key('G');
    ASSERT_NE(Ping()->graph(), nullptr);
    EXPECT_EQ(Ping()->graphRow(), kRow11);
    EXPECT_EQ(kvwin::Read(Ping()->graph()->window()).text, c.title);
    ASSERT_TRUE(RunEchoes(1));
    kvwin::WaitIdle();
    const auto samples = Ping()->graph()->Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_DOUBLE_EQ(samples.back(), 11.0);
  }
  program_.Snap("ping-graph-rate");
  kvwin::Click(PingStart());
}

// Known APs with more access points than the list shows: a selected row scrolled into view
// stays selected (and in view) across a refresh, found again by its address.
TEST_F(ScriptedDiag, KnownApsKeepTheSelectionAcrossARefresh) {
  ScriptRadio(WYS_RADIO_HW_TALVEX, 11);
  std::vector<BYTE> aps;
  constexpr int kAps = 24;
  for (int i = 0; i < kAps; ++i) {
    const BYTE mac[6] = {0x02, 0xBB, 0, 0, 0, static_cast<BYTE>(i)};
    const auto e = Entry(mac, -40 - i, 2437000);
    aps.insert(aps.end(), e.begin(), e.end());
  }
  ASSERT_TRUE(host_->ApiReply(WYS_API_GET_AP_LIST, aps, TAD_MODE_SIZED));
  ASSERT_TRUE(host_->ApiReply(WYS_API_SET_SCAN, {}));
  ASSERT_NE(program_.Start(), nullptr);
  program_.Open(wydiag::kKnownApsPage);
  kvwin::AdvanceClock(4000);
  HWND list = DiagProgram::Control(wydiag::kKnownApsPage, wydiag::IDC_APS_LIST);
  ASSERT_EQ(kvwin::Read(list).rows.size(), static_cast<size_t>(kAps));
  const int page = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
  ASSERT_LT(page, kAps) << "more rows than the list shows";
  auto selected = [&] {
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  };
  const int chosen = kAps - 2;
  kvwin::SelectRow(list, chosen);
  ASSERT_EQ(selected(), chosen);
  const std::u16string mac = kvwin::Read(list).rows[chosen].cells[0];
  program_.Snap("known-aps-scrolled");
  // Back to the top, then Refresh.
  SendMessageW(list, WM_VSCROLL, SB_TOP, 0);
  kvwin::Click(DiagProgram::Control(wydiag::kKnownApsPage, wydiag::IDC_APS_REFRESH));
  kvwin::AdvanceClock(4000);
  ASSERT_EQ(kvwin::Read(list).rows.size(), static_cast<size_t>(kAps));
  const int again = selected();
  ASSERT_GE(again, 0) << "a row is selected after the refresh";
  EXPECT_EQ(kvwin::Read(list).rows[again].cells[0], mac);
  const int top = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
  EXPECT_GE(again, top);
  EXPECT_LT(again, top + page) << "scrolled into view";
}

// ---- Destinations beyond loopback, in network namespaces of the test's own ------------------

// Advances the device clock a second at a time (each after the program has gone idle) until
// the condition holds; false when it did not within `ms`.
bool AdvanceUntil(const std::function<bool()>& done, int ms) {
  for (int t = 0; t < ms && !done(); t += 250) {
    kvwin::WaitIdle();
    kvwin::AdvanceClock(250);
    kvtest::WaitUntilHoldingClock(done, 50);
  }
  return done();
}

// The program in a child with a network namespace of its own: the client of a two-hop route
// (kvtest/netns.h), "IcmpOutside" set. A ping of the silent destination loses one echo per
// time-out with the round-trip rows empty; Trace Route through the router, to the silent
// destination, and cancelled while it waits.
KV_CHILD(DiagInNamespace) {
  std::string error;
  if (!kvtest::EnterNetns(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  int failures = 0;
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) {
      ++failures;
      std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    }
  };
  kvtest::SetNetSysctl("ipv4/ping_group_range", "0 0");
  kvtest::TwoHopNet net;
  if (!net.Build(&error)) {
    std::fprintf(stderr, "topology: %s\n", error.c_str());
    return 2;
  }
  plat::SetDeviceSetting("IcmpOutside", "1");
  wysapitest::ScriptedHost host;
  if (!host.Start(&error)) {
    std::fprintf(stderr, "host: %s\n", error.c_str());
    return 2;
  }
  {
    WYS_RadioCaps caps{};
    caps.dwHardwareType = WYS_RADIO_HW_TALVEX;
    caps.dwStatisticsSize = sizeof(WYS_Statistics);
    std::vector<BYTE> bytes(sizeof caps);
    std::memcpy(bytes.data(), &caps, sizeof caps);
    host.ApiReply(WYS_API_GET_RADIO_CAPS, bytes);
    host.OidReply(false, WYSAPI_OID_802_11_BSSID, std::vector<BYTE>(kApMac, kApMac + 6), 6);
    std::vector<BYTE> st(sizeof(WYS_Statistics), 0);
    PutWord(st, 16, 11);
    host.ApiReply(WYS_API_GET_STATISTICS, st);
  }
  {
    DiagProgram program;
    check(program.Start() != nullptr, "the program starts");
    program.Open(wydiag::kPingPage);
    HWND list = DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_LIST);
    auto* ping = DiagProgram::Object<wydiag::CIcmpPingPage>(wydiag::kPingPage);
    DiagProgram::TypeInto(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_ADDRESS),
                          Widen(kvtest::TwoHopNet::kSilent));
    kvwin::Click(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_START));
    check(ping && ping->running(), "the ping runs");
    check(AdvanceUntil([&] { return DiagProgram::Values(list)[5] == u"2"; }, 12000), "two echoes lost");
    auto values = DiagProgram::Values(list);
    check(values[4] == u"0", "none received");
    check(values[3] == u"2" || values[3] == u"3", "one echo sent per time-out: " + Narrow(values[3]));
    for (int r = 6; r < 10; ++r) check(values[static_cast<size_t>(r)].empty(), "RT row " + std::to_string(r) + " empty");
    program.Snap("ping-silent");
    // Stop while an echo is outstanding: the worker is ended within about a second, and the
    // next Start counts echoes and rates again.
    check(AdvanceUntil(PingWorkerWaiting, 4000), "the worker waits for its pulse");
    const std::u16string sent = DiagProgram::Values(list)[3];
    kvwin::AdvanceClock(1000);
    check(kvtest::WaitUntilHoldingClock([&] { return !PingWorkerWaiting(); }, 5000), "an echo is outstanding");
    check(DiagProgram::Values(list)[3] == sent, "its time-out has not come");
    PostMessageW(DiagProgram::Page(wydiag::kPingPage), WM_COMMAND, MAKEWPARAM(wydiag::IDC_PING_START, BN_CLICKED), 0);
    for (int t = 0; t < 1500 && ping->running(); t += 250) {
      kvtest::WaitUntilHoldingClock([&] { return !ping->running(); }, 200);
      plat::clock::Advance(250);
    }
    check(kvtest::WaitUntilHoldingClock([&] { return !ping->running(); }, 5000),
          "Stop during an echo returns within about a second");
    SetWindowTextW(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_ADDRESS),
                   Widen(kvtest::TwoHopNet::kDestination).c_str());
    kvwin::Click(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_START));
    check(ping->running(), "the ping runs again");
    check(AdvanceUntil([&] { return DiagProgram::Values(list)[4] == u"2"; }, 6000), "two echoes answered");
    values = DiagProgram::Values(list);
    check(values[5] == u"0", "none lost after the restart: " + Narrow(values[5]));
    check(values[18] == u"100", "the rate counted again: " + Narrow(values[18]));
    kvwin::Click(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_START));
    check(AdvanceUntil([&] { return !ping->running(); }, 3000), "the ping stops");
    program.Back();

    program.Open(wydiag::kTracePage);
    auto* trace = DiagProgram::Object<wydiag::CTraceRoutePage>(wydiag::kTracePage);
    HWND lines = DiagProgram::Control(wydiag::kTracePage, wydiag::IDC_TRACE_LIST);
    HWND address = DiagProgram::Control(wydiag::kTracePage, wydiag::IDC_TRACE_ADDRESS);
    HWND start = DiagProgram::Control(wydiag::kTracePage, wydiag::IDC_TRACE_START);
    auto traceTo = [&](const char* to) {
      SendMessageW(lines, LB_RESETCONTENT, 0, 0);
      SetWindowTextW(address, Widen(to).c_str());
      kvwin::Click(start);
      // (A trace through answering hops may already have ended here.)
      check(kvwin::MessageBoxWindow() == nullptr, std::string("no box for a trace to ") + to);
      if (kvwin::MessageBoxWindow()) kvwin::AnswerMessageBox(IDOK);
    };
    traceTo(kvtest::TwoHopNet::kDestination);
    check(AdvanceUntil([&] { return !trace->running(); }, 20000), "the trace ends");
    auto items = kvwin::Read(lines).items;
    check(items.size() == 4, "four lines: " + std::to_string(items.size()));
    if (items.size() == 4) {
      check(items[0] == u"Tracing Route to: 10.49.2.2", Narrow(items[0]));
      check(Narrow(items[1]).rfind("1: 10.49.1.1, RTT = ", 0) == 0, Narrow(items[1]));
      check(Narrow(items[2]).rfind("2: 10.49.2.2, RTT = ", 0) == 0, Narrow(items[2]));
      check(Narrow(items[3]).rfind("Trace Route Complete in: ", 0) == 0, Narrow(items[3]));
    }
    program.Snap("trace-two-hops");

    traceTo(kvtest::TwoHopNet::kSilent);
    check(AdvanceUntil([&] { return !trace->running(); }, 20000), "the silent trace ends");
    items = kvwin::Read(lines).items;
    check(!items.empty() && items.back() == u"Destination Unreachable",
          "Destination Unreachable: " + (items.empty() ? std::string() : Narrow(items.back())));

    traceTo(kvtest::TwoHopNet::kSilent);
    kvwin::AdvanceClock(3000);  // inside the warm-ups' waits
    // Stop waits up to a second of the device clock for the worker: posted, the clock moving.
    PostMessageW(DiagProgram::Page(wydiag::kTracePage), WM_COMMAND, MAKEWPARAM(wydiag::IDC_TRACE_START, BN_CLICKED),
                 0);
    // Up to a second and a half of the device clock, a quarter at a time, moved by the clock
    // itself: the page's thread waits for its worker meanwhile and is not idle.
    for (int t = 0; t < 1500 && trace->running(); t += 250) {
      kvtest::WaitUntilHoldingClock([&] { return !trace->running(); }, 200);
      plat::clock::Advance(250);
    }
    check(kvtest::WaitUntilHoldingClock([&] { return !trace->running(); }, 5000),
          "the cancel returns within about a second");
    items = kvwin::Read(lines).items;
    check(!items.empty() && items.back() == u"Trace Route Cancelled",
          "Trace Route Cancelled: " + (items.empty() ? std::string() : Narrow(items.back())));
    program.Back();
  }
  kvwin::EndThreadWindows();
  check(host.Stop(), "the host stops");
  return failures ? 1 : 0;
}

TEST(DiagNamespace, SilentDestinationAndTwoHopRoute) {
  if (const std::string why = kvtest::NetnsUnavailable(); !why.empty())
    GTEST_SKIP() << "no network namespaces for this test: " << why;
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  EXPECT_EQ(kvtest::RunChild("DiagInNamespace"), 0) << "see the child's FAILED lines above";
}

// A resolver that never answers: the device's DNS server is a socket of the test on this
// namespace's loopback that takes queries and answers none. Stop pressed while the ping's or
// the trace's lookup waits ends the test at once, without a box, and the page takes the next
// action; left alone, the lookup ends at its bound with "DNS Lookup Failed.". A name whose
// lookup failed is not kept in the history.
KV_CHILD(DiagLookupInNamespace) {
  std::string error;
  if (!kvtest::EnterNetns(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  int failures = 0;
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) {
      ++failures;
      std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    }
  };
  // A page that froze would keep every later action, and the program's end, waiting: after
  // a failure the child ends at once.
  wysapitest::ScriptedHost host;
  auto stopOnFailure = [&] {
    if (!failures) return;
    host.Stop();
    std::fflush(stderr);
    ::_exit(1);
  };
  // The silent resolver, and the device's adapter with it as its DNS server.
  const int resolver = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = inet_addr("127.0.0.9");
  if (resolver < 0 || ::bind(resolver, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    std::fprintf(stderr, "the silent resolver: %s\n", std::strerror(errno));
    return 2;
  }
  int queries = 0;
  auto queried = [&] {
    char buffer[512];
    while (::recv(resolver, buffer, sizeof buffer, 0) > 0) ++queries;
    return queries;
  };
  {
    HKEY key = nullptr;
    DWORD disposition = 0;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\TESTNIC\\Parms\\Tcpip", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    &disposition);
    const DWORD off = 0;
    const char16_t address[] = u"10.49.1.2\0", mask[] = u"255.255.255.0\0", dns[] = u"127.0.0.9\0";
    RegSetValueExW(key, u"EnableDHCP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
    RegSetValueExW(key, u"IpAddress", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(address), sizeof address);
    RegSetValueExW(key, u"Subnetmask", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(mask), sizeof mask);
    RegSetValueExW(key, u"DNS", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(dns), sizeof dns);
    RegCloseKey(key);
    const BYTE mac[6] = {2, 0, 0, 0, 7, 7};
    check(plat::iphlp::BindInterface(u"TESTNIC", u"test", mac, 6) == ERROR_SUCCESS, "the device's adapter bound");
  }
  if (!host.Start(&error)) {
    std::fprintf(stderr, "host: %s\n", error.c_str());
    return 2;
  }
  {
    WYS_RadioCaps caps{};
    caps.dwHardwareType = WYS_RADIO_HW_TALVEX;
    caps.dwStatisticsSize = sizeof(WYS_Statistics);
    std::vector<BYTE> bytes(sizeof caps);
    std::memcpy(bytes.data(), &caps, sizeof caps);
    host.ApiReply(WYS_API_GET_RADIO_CAPS, bytes);
    host.OidReply(false, WYSAPI_OID_802_11_BSSID, std::vector<BYTE>(kApMac, kApMac + 6), 6);
    std::vector<BYTE> st(sizeof(WYS_Statistics), 0);
    PutWord(st, 16, 11);
    host.ApiReply(WYS_API_GET_STATISTICS, st);
  }
  const std::u16string name = u"printer.kovane.test";
  {
    DiagProgram program;
    check(program.Start() != nullptr, "the program starts");

    program.Open(wydiag::kPingPage);
    auto* ping = DiagProgram::Object<wydiag::CIcmpPingPage>(wydiag::kPingPage);
    HWND start = DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_START);
    HWND list = DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_LIST);
    DiagProgram::TypeInto(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_ADDRESS), name);
    kvwin::Click(start);
    check(ping && ping->running(), "the ping runs");
    check(kvtest::WaitUntilHoldingClock([&] { return queried() == 1; }, 5000), "the device's resolver is asked");
    const ULONGLONG clock = plat::clock::NowMs();
    kvwin::Click(start);
    check(!ping->running() && !ping->worker(), "Stop during the lookup ends the test");
    check(plat::clock::NowMs() == clock, "at once, without the clock moving");
    check(kvwin::MessageBoxWindow() == nullptr, "without a box");
    check(kvwin::Read(start).text == u"&Start Test", "the button says Start again");
    check(DiagProgram::Values(list)[3] == u"0", "no echo sent");
    stopOnFailure();
    program.Back();
    check(program.ShownRow() == -1, "the page takes the next action");
    program.Open(wydiag::kPingPage);

    // Left alone, the lookup ends at its bound.
    kvwin::Click(start);
    check(kvtest::WaitUntilHoldingClock([&] { return queried() == 2; }, 5000), "asked again");
    kvwin::AdvanceClock(wydiag::kLookupBoundMs - 100);
    check(kvwin::MessageBoxWindow() == nullptr && ping->running(), "still waiting before the bound");
    kvwin::AdvanceClock(200);
    check(kvtest::WaitUntilHoldingClock([] { return kvwin::MessageBoxWindow() != nullptr; }, 5000),
          "the box at the bound");
    if (HWND box = kvwin::MessageBoxWindow()) {
      check(kvwin::MessageBoxText(box) == u"DNS Lookup Failed.", "DNS Lookup Failed.");
      kvwin::AnswerMessageBox(IDOK);
    }
    check(kvtest::WaitUntilHoldingClock([&] { return !ping->running() && !ping->worker(); }, 5000), "idle again");
    stopOnFailure();
    program.Back();

    program.Open(wydiag::kTracePage);
    auto* trace = DiagProgram::Object<wydiag::CTraceRoutePage>(wydiag::kTracePage);
    HWND lines = DiagProgram::Control(wydiag::kTracePage, wydiag::IDC_TRACE_LIST);
    HWND traceStart = DiagProgram::Control(wydiag::kTracePage, wydiag::IDC_TRACE_START);
    SetWindowTextW(DiagProgram::Control(wydiag::kTracePage, wydiag::IDC_TRACE_ADDRESS), name.c_str());
    check(kvwin::Read(traceStart).enabled, "Trace Route can start");
    kvwin::Click(traceStart);
    check(trace && trace->running(), "the trace runs");
    check(kvtest::WaitUntilHoldingClock([&] { return queried() == 3; }, 5000), "the trace's lookup asks");
    const ULONGLONG traceClock = plat::clock::NowMs();
    kvwin::Click(traceStart);
    check(!trace->running() && !trace->worker(), "Stop during the lookup ends the trace");
    check(plat::clock::NowMs() == traceClock, "at once");
    auto items = kvwin::Read(lines).items;
    check(items == std::vector<std::u16string>{u"Trace Route Cancelled"},
          "only the cancel line: " + (items.empty() ? std::string() : Narrow(items.back())));
    stopOnFailure();
    kvwin::Click(traceStart);
    check(kvtest::WaitUntilHoldingClock([&] { return queried() == 4; }, 5000), "asked again");
    kvwin::AdvanceClock(wydiag::kLookupBoundMs + 100);
    check(kvtest::WaitUntilHoldingClock([&] { return !trace->running(); }, 5000), "the trace ends at the bound");
    items = kvwin::Read(lines).items;
    check(items == std::vector<std::u16string>{u"DNS Lookup Failed."},
          "DNS Lookup Failed.: " + (items.empty() ? std::string() : Narrow(items.back())));
    program.Snap("trace-lookup-failed");
    program.Back();
    check(wydiag::ReadHistory(wydiag::kIcmpHistory).empty(), "a name whose lookup failed is not remembered");
    stopOnFailure();
  }
  kvwin::EndThreadWindows();
  plat::iphlp::UnbindInterface(u"TESTNIC");
  ::close(resolver);
  check(host.Stop(), "the host stops");
  return failures ? 1 : 0;
}

TEST(DiagNamespace, StopDuringALookupThatNeverEnds) {
  if (const std::string why = kvtest::NetnsUnavailable(); !why.empty())
    GTEST_SKIP() << "no network namespaces for this test: " << why;
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  EXPECT_EQ(kvtest::RunChild("DiagLookupInNamespace"), 0) << "see the child's FAILED lines above";
}

// ---- Live windows ----------------------------------------------------------------------------------

class LiveDiag : public ScriptedDiag {
 protected:
  void TearDown() override {
    kvwin::StopLiveWindows();
    ScriptedDiag::TearDown();
    x_.Close();
    xvfb_.Stop();
  }
  // A click (button down and up) at a point of the main dialog, in its X window.
  void XClick(kvtest::XWindowId w, POINT at, int scale) {
    x_.Click(w, kvtest::ScaledPixel(at.x, scale), kvtest::ScaledPixel(at.y, scale));
  }
  POINT InMain(HWND control, RECT part) {
    RECT c{}, m{};
    GetWindowRect(control, &c);
    GetWindowRect(program_.main(), &m);
    return POINT{c.left - m.left + (part.left + part.right) / 2, c.top - m.top + (part.top + part.bottom) / 2};
  }
  kvtest::Xvfb xvfb_;
  kvtest::XClient x_;
};

// The page opened by a click on its row, a ping started and stopped by clicks on its button,
// all through X events.
TEST_F(LiveDiag, APingStartedAndStoppedByClicks) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live windows are not tested";
  ScriptRadio(WYS_RADIO_HW_TALVEX, 11);
  ASSERT_TRUE(xvfb_.Start() && x_.Connect(xvfb_)) << "Xvfb did not start: " << xvfb_.error();
  ASSERT_NE(program_.Start(), nullptr);
  const int scale = 2;
  ASSERT_TRUE(kvwin::StartLiveWindows(xvfb_.display().c_str(), scale, xvfb_.authority().c_str()));
  const kvtest::XWindowId w = x_.WaitViewable([&] { return kvwin::LiveWindowOf(program_.main()); });
  ASSERT_NE(w, 0u);
  RECT row{};
  row.left = LVIR_LABEL;
  SendMessageW(program_.PageList(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  XClick(w, InMain(program_.PageList(), row), scale);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return PageFrameSliding() || program_.ShownRow() == 0; }));
  kvwin::AdvanceClock(160);
  ASSERT_EQ(program_.ShownRow(), 0);
  ASSERT_TRUE(kvwin::Read(PingStart()).enabled);
  SetWindowTextW(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_ADDRESS), u"127.0.0.1");
  RECT all{};
  GetClientRect(PingStart(), &all);
  XClick(w, InMain(PingStart(), all), scale);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return Ping()->running(); }));
  ASSERT_TRUE(RunEchoes(1));
  EXPECT_EQ(DiagProgram::Values(PingList())[4], u"1");
  EXPECT_EQ(kvwin::Read(PingStart()).text, u"&Stop Test");
  XClick(w, InMain(PingStart(), all), scale);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return !Ping()->running(); }));
  EXPECT_EQ(kvwin::Read(PingStart()).text, u"&Start Test");
}

}  // namespace
}  // namespace diagtest
