// The Find WLANs window: its rows, scan failures and the scan event against the scripted
// "WYS1:" (lists, statuses and ad hoc networks the service cannot be made to give), and the
// scan of the air, Connect, the keys and taps and the snapshots against the suite's own radio.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "editor_state.h"
#include "find_wlans.h"
#include "kvtest/registry.h"
#include "plat/device.h"
#include "plat/gdi.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "profile_wizard.h"
#include "resource_ids.h"
#include "scripted_editor.h"
#include "scripted_host.h"
#include "wys/api_request.h"
#include "wysapi/wysapi.h"

using namespace edtest;
using namespace wyconfiged;

namespace {

const std::u16string kEditorKey = u"SOFTWARE\\Ordane Technologies, Inc.\\Configuration Editor";

HWND ListOf(HWND dlg) { return GetDlgItem(dlg, IDC_NETWORK_LIST); }
std::vector<kvwin::ListRow> Rows(HWND dlg) { return kvwin::Read(ListOf(dlg)).rows; }

// The row whose cells are these (name and channel); NULL when there is none.
const kvwin::ListRow* RowOf(const std::vector<kvwin::ListRow>& rows, const std::u16string& name,
                            const std::u16string& channel = u"") {
  for (const auto& r : rows)
    if (!r.cells.empty() && r.cells[0] == name && (channel.empty() || (r.cells.size() > 2 && r.cells[2] == channel)))
      return &r;
  return nullptr;
}
int IndexOf(const std::vector<kvwin::ListRow>& rows, const kvwin::ListRow* row) {
  return row ? static_cast<int>(row - rows.data()) : -1;
}

// Lets the scan timer of a window that asked for a scan tick, and waits, moving the device
// clock, until the collection ended (the wait cursor gone, or a box of the fill showing).
// Answers the device time the collection took; -1 when it did not begin or did not end.
long long Collect() {
  const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  plat::clock::Advance(kScanTimerMs);
  if (!kvtest::WaitUntilHoldingClock([&] { return kvwin::ShownCursor() == wait; }, kShowBoundMs)) return -1;
  const ULONGLONG start = plat::clock::NowMs();
  if (!kvtest::WaitUntil([&] { return kvwin::ShownCursor() != wait || kvwin::MessageBoxWindow() != nullptr; }, 20000))
    return -1;
  const ULONGLONG spent = plat::clock::NowMs() - start;
  kvwin::WaitIdle();
  return static_cast<long long>(spent);
}

// Collecting ended 4 s after it began (to the step of the clock's waits).
bool CollectedIn4s() {
  const long long spent = Collect();
  EXPECT_GE(spent, static_cast<long long>(kScanEventWaitMs));
  EXPECT_LT(spent, static_cast<long long>(kScanEventWaitMs) + 1000);
  return spent >= 0;
}

// Opens the window's menu with the context-menu request of a tap and hold on the list and
// answers whether Connect is greyed (-1 when no menu opened); the menu is closed again.
int ConnectGreyed(HWND dlg) {
  kvwin::ContextMenu(ListOf(dlg));
  if (!kvwin::MenuWindow()) return -1;
  int greyed = -1;
  for (const auto& item : kvwin::MenuItemStates())
    if (item.id == IDM_FIND_CONNECT) greyed = item.grayed ? 1 : 0;
  kvwin::CancelMenu();
  return greyed;
}

// The selected item's text of a dialog's combo box.
std::u16string ComboText(HWND dlg, int id) {
  const kvwin::ControlInfo c = kvwin::Read(GetDlgItem(dlg, id));
  return c.current >= 0 && c.current < static_cast<int>(c.items.size()) ? c.items[static_cast<size_t>(c.current)]
                                                                          : u"";
}

// A scan entry as the service lists it.
NDIS_WLAN_BSSID Entry(const std::string& ssid, LONG rssi, ULONG privacy, NDIS_802_11_NETWORK_TYPE type, ULONG khz,
                      NDIS_802_11_NETWORK_INFRASTRUCTURE mode = Ndis802_11Infrastructure, ULONG hopSet = 0) {
  NDIS_WLAN_BSSID e{};
  e.Length = sizeof e;
  e.Ssid.SsidLength = static_cast<ULONG>(std::min<size_t>(ssid.size(), 32));
  std::memcpy(e.Ssid.Ssid, ssid.data(), e.Ssid.SsidLength);
  e.Privacy = privacy;
  e.Rssi = rssi;
  e.NetworkTypeInUse = type;
  e.Configuration.Length = sizeof e.Configuration;
  e.Configuration.DSConfig = khz;
  e.Configuration.FHConfig.HopSet = hopSet;
  e.InfrastructureMode = mode;
  return e;
}

// ---- Against the scripted service ----------------------------------------------------------

class FindWlansScripted : public ScriptedEditorTest {
 protected:
  static void SetUpTestSuite() {
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    ScriptedEditorTest::SetUpTestSuite();
  }
  void SetUp() override {
    ScriptedEditorTest::SetUp();
    if (HasFatalFailure()) return;
    // What the start reads, a scan request that is taken, an empty profile list, and a new
    // profile's record.
    WYS_Options o{};
    o.dwVersion = WYS_OPTIONS_VERSION;
    std::memcpy(o.pszCountryCode, u"DE", 6);
    o.dwRFBand = WYS_BAND_24GHZ | WYS_BAND_5GHZ;
    ASSERT_TRUE(host().ApiReply(WYS_API_GET_OPTIONS, BytesOf(o)));
    ASSERT_TRUE(host().ApiReply(WYS_API_SET_SCAN, {}));
    ASSERT_TRUE(host().ApiReply(WYS_API_GET_PROFILE_LIST, {}, TAD_MODE_SIZED));
    ASSERT_TRUE(host().ApiReply(WYS_API_INIT_PROFILE, BytesOf(NewRecord())));
  }
  void TearDown() override { run_.reset(); }

  template <typename T>
  static std::vector<BYTE> BytesOf(const T& value) {
    std::vector<BYTE> b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
  }
  static WYS_Profile NewRecord() {
    WYS_Profile p{};
    p.dwVersion = WYS_PROFILE_VERSION;
    std::memcpy(p.pszProfileID, u"{0A1B2C3D-0000-4000-8000-00000000F1D0}", 39 * 2);
    std::memcpy(p.pszName, u"101", 8);
    std::memcpy(p.pszCountryCode, u"  ", 6);
    p.dwFlags = 1;
    p.dwOpMode = WYS_OPMODE_INFRASTRUCTURE;
    p.dwEncryption = 1;
    p.dwAuthentication = 1;
    p.dwSecurityMode = 1;
    p.dwDHCP = 1;
    p.dwChannel = 2412;
    return p;
  }
  static void ScriptNetworks(const std::vector<NDIS_WLAN_BSSID>& list) {
    std::vector<BYTE> bytes(list.size() * sizeof(NDIS_WLAN_BSSID));
    if (!list.empty()) std::memcpy(bytes.data(), list.data(), bytes.size());
    ASSERT_TRUE(host().ApiReply(WYS_API_GET_NETWORK_LIST, bytes, TAD_MODE_SIZED));
  }
  // Find WLANs opened by the command line, its scan asked for.
  HWND Open() {
    run_ = std::make_unique<EditorRun>(u"-I FIND");
    dlg_ = WaitWindow(u"Find WLANs");
    EXPECT_NE(dlg_, nullptr);
    return dlg_;
  }
  // Closes the window and the editor (moving the clock, so that a collection still waiting
  // ends).
  void Close() {
    PostMessageW(dlg_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(kvtest::WaitUntil([&] { return run_->Ended(); }, 20000));
    EXPECT_EQ(run_->Join(), 0);
  }

  std::unique_ptr<EditorRun> run_;
  HWND dlg_ = nullptr;
};

// Every row from one scripted list: type, channel or hop set, signal and icon by the entry;
// item data the entry's index; collecting takes the 4 s of the event's wait.
TEST_F(FindWlansScripted, RowsFromTheNetworkList) {
  struct Case {
    NDIS_WLAN_BSSID entry;
    std::u16string type, channel, signal;
    int icon;
  };
  using M = NDIS_802_11_NETWORK_INFRASTRUCTURE;
  const M adhoc = Ndis802_11IBSS;
  const std::vector<Case> cases = {
      {Entry("ADHOC-G", -55, 1, Ndis802_11OFDM24, 2437000, adhoc), u"802.11(g)", u"6 (2437 MHz)", u"-55 dBm", 21},
      {Entry("OPEN-FAR", -95, 0, Ndis802_11DS, 2412000), u"802.11(b)", u"1 (2412 MHz)", u"-95 dBm", 0},
      {Entry("A-4920", -45, 1, Ndis802_11OFDM5, 4920000), u"802.11(a)", u"240 (4920 MHz)", u"-45 dBm", 11},
      {Entry("A-5180", -50, 0, Ndis802_11OFDM5, 5180000), u"802.11(a)", u"36 (5180 MHz)", u"-50 dBm", 10},
      {Entry("CH14", -51, 0, Ndis802_11DS, 2484000), u"802.11(b)", u"14 (2484 MHz)", u"-51 dBm", 8},
      {Entry("HOP", -90, 0, Ndis802_11FH, 0, Ndis802_11Infrastructure, 5), u"802.11", u"Hop Set (5)", u"-90 dBm", 2},
      {Entry("EDGE-81", -81, 1, Ndis802_11DS, 2462000), u"802.11(b)", u"11 (2462 MHz)", u"-81 dBm", 3},
      {Entry("EDGE-80", -80, 0, Ndis802_11OFDM24, 2412000, adhoc), u"802.11(g)", u"1 (2412 MHz)", u"-80 dBm", 16},
      {Entry("EDGE-70", -70, 1, Ndis802_11DS, 2417000), u"802.11(b)", u"2 (2417 MHz)", u"-70 dBm", 7},
      {Entry("EDGE-61", -61, 0, Ndis802_11DS, 2417000), u"802.11(b)", u"2 (2417 MHz)", u"-61 dBm", 6},
      {Entry("ODD-TYPE", -60, 0, static_cast<NDIS_802_11_NETWORK_TYPE>(7), 2412000), u"Unknown", u"Unknown",
       u"-60 dBm", 8},
  };
  std::vector<NDIS_WLAN_BSSID> list;
  for (const auto& c : cases) list.push_back(c.entry);
  ScriptNetworks(list);
  ASSERT_NE(Open(), nullptr);
  const auto scanning = Rows(dlg_);
  ASSERT_EQ(scanning.size(), 1u);
  EXPECT_EQ(scanning[0].cells[0], u"Scanning...");
  EXPECT_EQ(scanning[0].image, kScanningIcon);
  EXPECT_EQ(wysapitest::ApiRequests(WYS_API_SET_SCAN).size(), 1u);

  ASSERT_TRUE(CollectedIn4s()) << "collecting waits the event's 4 s";
  EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
  const auto rows = Rows(dlg_);
  ASSERT_EQ(rows.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string name(reinterpret_cast<const char*>(c.entry.Ssid.Ssid), c.entry.Ssid.SsidLength);
    SCOPED_TRACE(name);
    const kvwin::ListRow* row = RowOf(rows, std::u16string(name.begin(), name.end()));
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->cells.size(), 4u);
    EXPECT_EQ(row->cells[1], c.type);
    EXPECT_EQ(row->cells[2], c.channel);
    EXPECT_EQ(row->cells[3], c.signal);
    EXPECT_EQ(row->image, c.icon);
    EXPECT_EQ(row->data, static_cast<LPARAM>(i)) << "the item data names the entry";
  }
  // The four columns; the first sized to its names, but its title reads whole (drawn 4
  // pixels in from the left and 2 from the right).
  {
    HWND list = ListOf(dlg_);
    HDC dc = GetDC(list);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
    SIZE title{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, u"WLAN Networks", 13, &title));
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    EXPECT_GE(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0), title.cx + 6);
  }
  EXPECT_EQ(SendMessageW(ListOf(dlg_), LVM_GETCOLUMNWIDTH, 1, 0), 80);
  EXPECT_EQ(SendMessageW(ListOf(dlg_), LVM_GETCOLUMNWIDTH, 2, 0), 100);
  EXPECT_EQ(SendMessageW(ListOf(dlg_), LVM_GETCOLUMNWIDTH, 3, 0), 100);
  EXPECT_TRUE(KvSnap(u"Find WLANs", "find_wlans_rows"));
  Close();
}

// An SSID length above 32 is used only up to 32 bytes: the row's text, and the new
// profile's name and SSID in the profile editor. Two entries of one SSID are both listed,
// and Connect takes the entry of the row chosen.
TEST_F(FindWlansScripted, LongSsidsAndTwoEntriesOfOneName) {
  NDIS_WLAN_BSSID longOne = Entry("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", -60, 0, Ndis802_11DS, 2412000);
  longOne.Ssid.SsidLength = 200;
  ScriptNetworks({Entry("TWIN", -60, 0, Ndis802_11DS, 2412000, Ndis802_11IBSS), longOne,
                  Entry("TWIN", -70, 1, Ndis802_11DS, 2462000, Ndis802_11IBSS)});
  ASSERT_NE(Open(), nullptr);
  ASSERT_TRUE(CollectedIn4s());
  const auto rows = Rows(dlg_);
  ASSERT_EQ(rows.size(), 3u);
  const std::u16string clamped = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  EXPECT_NE(RowOf(rows, clamped), nullptr) << "the text is the 32 bytes of the field";
  const kvwin::ListRow* first = RowOf(rows, u"TWIN", u"1 (2412 MHz)");
  const kvwin::ListRow* second = RowOf(rows, u"TWIN", u"11 (2462 MHz)");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->data, 0);
  EXPECT_EQ(second->data, 2);

  struct Case {
    const kvwin::ListRow* row;
    std::u16string name, ssid, channel;
  };
  const std::vector<Case> cases = {
      {second, u"TWIN", u"TWIN", u"11 (2462 MHz)"},
      {first, u"TWIN", u"TWIN", u"1 (2412 MHz)"},
      {RowOf(rows, clamped), clamped, clamped, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.channel.begin(), c.channel.end()));
    kvwin::SelectRow(ListOf(dlg_), IndexOf(rows, c.row));
    EXPECT_EQ(ConnectGreyed(dlg_), 0);
    kvwin::ContextMenu(ListOf(dlg_));
    ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_FIND_CONNECT));
    HWND editor = WaitWindow(u"Profile Entry");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(TextOf(editor, IDC_NAME), c.name);
    EXPECT_EQ(TextOf(editor, IDC_SSID), c.ssid);
    if (!c.channel.empty()) {
      EXPECT_EQ(ComboText(editor, 1019), c.channel);
    }
    // Cancel and quit without saving: the window stays and nothing is connected.
    PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
    Box quit = WaitBox();
    ASSERT_NE(quit.hwnd, nullptr);
    ASSERT_TRUE(Answer(IDYES));
    ASSERT_TRUE(WaitGone(editor));
    kvwin::WaitIdle();
    EXPECT_TRUE(IsWindowVisible(dlg_));
  }
  EXPECT_TRUE(wysapitest::ApiRequests(WYS_API_CHANGE_PROFILE).empty());
  Close();
}

// A scripted ad hoc entry on 2437 MHz opens the profile editor with that channel chosen and
// the options' country.
TEST_F(FindWlansScripted, AnAdHocNetworkTakesTheOptionsCountry) {
  ScriptNetworks({Entry("KV-ADHOC", -55, 1, Ndis802_11OFDM24, 2437000, Ndis802_11IBSS)});
  ASSERT_NE(Open(), nullptr);
  ASSERT_TRUE(CollectedIn4s());
  kvwin::SelectRow(ListOf(dlg_), 0);
  kvwin::ContextMenu(ListOf(dlg_));
  const size_t optionReads = wysapitest::ApiRequests(WYS_API_GET_OPTIONS).size();
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_FIND_CONNECT));
  HWND editor = WaitWindow(u"Profile Entry");
  ASSERT_NE(editor, nullptr);
  EXPECT_GT(wysapitest::ApiRequests(WYS_API_GET_OPTIONS).size(), optionReads) << "the options are read again";
  const WYS_Profile* record = Editor().wizard->record();
  EXPECT_EQ(record->dwOpMode, static_cast<DWORD>(WYS_OPMODE_ADHOC));
  EXPECT_EQ(std::u16string(record->pszCountryCode), u"DE");
  EXPECT_EQ(record->dwChannel, 2437u);
  EXPECT_EQ(ComboText(editor, 1019), u"6 (2437 MHz)");
  EXPECT_EQ(TextOf(editor, IDC_NAME), u"KV-ADHOC");
  PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
  ASSERT_NE(WaitBox().hwnd, nullptr);
  ASSERT_TRUE(Answer(IDYES));
  ASSERT_TRUE(WaitGone(editor));
  Close();
}

// Connect stops at its first failing step: a refused new profile with its box and no profile
// editor; after Finish, a refused change with its box, a record of the wrong version silently,
// both leaving the window open; a change taken ends the window with 1000 (Manage Profiles
// opens next).
TEST_F(FindWlansScripted, ConnectFailures) {
  ScriptNetworks({Entry("KV-FAIL", -60, 0, Ndis802_11DS, 2412000)});
  ASSERT_TRUE(host().ApiReply(WYS_API_SET_PROFILE, {}));
  ASSERT_NE(Open(), nullptr);
  ASSERT_TRUE(CollectedIn4s());
  auto connect = [&] {
    kvwin::SelectRow(ListOf(dlg_), 0);
    kvwin::ContextMenu(ListOf(dlg_));
    return kvwin::ChooseMenuItem(IDM_FIND_CONNECT);
  };
  ASSERT_TRUE(host().ApiFailure(WYS_API_INIT_PROFILE, 0xC0000001));
  ASSERT_TRUE(connect());
  Box box = WaitBox();
  ASSERT_NE(box.hwnd, nullptr);
  EXPECT_EQ(box.caption, u"WYSAPI Error");
  EXPECT_EQ(box.text, u"InitProfile\nFailed");
  EXPECT_EQ(kvwin::FindTopLevel(u"Profile Entry"), nullptr);
  ASSERT_TRUE(Answer(IDOK));
  ASSERT_TRUE(host().ApiReply(WYS_API_INIT_PROFILE, BytesOf(NewRecord())));

  struct Case {
    DWORD status;
    std::u16string box;  // "" no box
  };
  const std::vector<Case> cases = {
      {0xC0000001, u"ChangeProfile\nFailed"},
      {0xC0010015, u""},
      {0, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    if (c.status)
      ASSERT_TRUE(host().ApiFailure(WYS_API_CHANGE_PROFILE, c.status));
    else
      ASSERT_TRUE(host().ApiReply(WYS_API_CHANGE_PROFILE, {}));
    const size_t changes = wysapitest::ApiRequests(WYS_API_CHANGE_PROFILE).size();
    ASSERT_TRUE(connect());
    HWND editor = WaitWindow(u"Profile Entry");
    ASSERT_NE(editor, nullptr);
    for (int i = 0; i < 12 && !Visible(editor, IDC_FINISH); ++i) kvwin::Click(GetDlgItem(editor, IDC_NEXT));
    ASSERT_TRUE(Visible(editor, IDC_FINISH));
    kvwin::Click(GetDlgItem(editor, IDC_FINISH));
    ASSERT_TRUE(WaitGone(editor));
    kvwin::WaitIdle();
    const auto requests = wysapitest::ApiRequests(WYS_API_CHANGE_PROFILE);
    ASSERT_EQ(requests.size(), changes + 1);
    const std::vector<BYTE> id = requests.back().Data();
    ASSERT_GE(id.size(), 208u);
    EXPECT_EQ(std::memcmp(id.data(), u"KV-FAIL", 16), 0) << "the new profile's name";
    EXPECT_EQ(std::memcmp(id.data() + 128, NewRecord().pszProfileID, 78), 0) << "the new profile's id";
    if (c.status == 0) {
      EXPECT_NE(WaitWindow(u"Manage Profiles"), nullptr) << "the window ended with 1000";
      EXPECT_FALSE(IsWindow(dlg_) && IsWindowVisible(dlg_));
      PostMessageW(kvwin::FindTopLevel(u"Manage Profiles"), WM_CLOSE, 0, 0);
      EXPECT_EQ(run_->Join(), 0);
      continue;
    }
    Box failed = ReadBox(kvwin::MessageBoxWindow());
    if (c.box.empty()) {
      EXPECT_EQ(failed.hwnd, nullptr);
    } else {
      ASSERT_NE(failed.hwnd, nullptr);
      EXPECT_EQ(failed.caption, u"WYSAPI Error");
      EXPECT_EQ(failed.text, c.box);
      ASSERT_TRUE(Answer(IDOK));
    }
    EXPECT_TRUE(IsWindowVisible(dlg_)) << "the window stays";
  }
}

// A new profile starts without the keys the service's new record carries: the key page shows
// no key as stored (its edits empty, not masked) and asks for keys at Next; a profile finished
// without WEP stores no keys at all.
TEST_F(FindWlansScripted, ConnectStartsWithoutTheServicesKeys) {
  WYS_Profile withKeys = NewRecord();
  const char16_t* serviceKeys[] = {u"E3C7A0F5D2B8E6C4A9F1D7B3E5", u"B5E9D3A7C1F6E2D8B4A0C7E3F9",
                                   u"D6A2F8C4E0B7D3A9F5C1E8B6D2", u"F4B0D6E2A8C5F1B7D3E9A6C2F8"};
  for (int i = 0; i < 4; ++i)
    std::memcpy(withKeys.pszWEPKey[i], serviceKeys[i], std::char_traits<char16_t>::length(serviceKeys[i]) * 2);
  ASSERT_TRUE(host().ApiReply(WYS_API_INIT_PROFILE, BytesOf(withKeys)));
  WYS_RadioCaps caps{};
  caps.dwBands = 3;
  caps.dwEncryptions = 0x1F;  // none, both WEPs, TKIP and AES
  ASSERT_TRUE(host().ApiReply(WYS_API_GET_RADIO_CAPS, BytesOf(caps)));
  ASSERT_TRUE(host().ApiReply(WYS_API_SET_PROFILE, {}));
  ASSERT_TRUE(host().ApiReply(WYS_API_CHANGE_PROFILE, {}));
  ScriptNetworks({Entry("KV-WEP", -60, 1, Ndis802_11DS, 2462000)});
  ASSERT_NE(Open(), nullptr);
  ASSERT_TRUE(CollectedIn4s());
  kvwin::SelectRow(ListOf(dlg_), 0);
  kvwin::ContextMenu(ListOf(dlg_));
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_FIND_CONNECT));
  HWND editor = WaitWindow(u"Profile Entry");
  ASSERT_NE(editor, nullptr);
  CProfileWizard& wizard = *Editor().wizard;
  auto at = [&](CProfileWizard::Page p) { return wizard.current() == &wizard.page(p); };
  for (int i = 0; i < 6 && !at(CProfileWizard::kEncryption); ++i) kvwin::Click(GetDlgItem(editor, IDC_NEXT));
  ASSERT_TRUE(at(CProfileWizard::kEncryption));
  const auto items = kvwin::Read(GetDlgItem(editor, 1036)).items;
  const int wep = int(std::find(items.begin(), items.end(), u"128-Bit WEP") - items.begin());
  ASSERT_LT(wep, int(items.size()));
  kvwin::Choose(GetDlgItem(editor, 1036), wep);
  kvwin::Click(GetDlgItem(editor, IDC_NEXT));
  ASSERT_TRUE(at(CProfileWizard::kKeyEntry));
  for (int id = 1057; id <= 1062; ++id) EXPECT_EQ(TextOf(editor, id), u"") << id;
  kvwin::Click(GetDlgItem(editor, IDC_NEXT));
  Box box = WaitBox();
  ASSERT_NE(box.hwnd, nullptr);
  EXPECT_EQ(box.text, u"Invalid WEP key(s).\nIndex:  1 2 3 4");
  ASSERT_TRUE(Answer(IDOK));
  ASSERT_TRUE(at(CProfileWizard::kKeyEntry));
  // Back without keys asks; Yes goes back, and the user picks no encryption.
  kvwin::Click(GetDlgItem(editor, IDC_BACK));
  ASSERT_NE(WaitBox().hwnd, nullptr);
  ASSERT_TRUE(Answer(IDYES));
  ASSERT_TRUE(at(CProfileWizard::kEncryption));
  kvwin::Choose(GetDlgItem(editor, 1036), 0);
  ASSERT_EQ(ComboText(editor, 1036), u"Open");
  for (int i = 0; i < 12 && !Visible(editor, IDC_FINISH); ++i) kvwin::Click(GetDlgItem(editor, IDC_NEXT));
  ASSERT_TRUE(Visible(editor, IDC_FINISH));
  kvwin::Click(GetDlgItem(editor, IDC_FINISH));
  ASSERT_TRUE(WaitGone(editor));
  const auto stores = wysapitest::ApiRequests(WYS_API_SET_PROFILE);
  ASSERT_EQ(stores.size(), 1u);
  const std::vector<BYTE> data = stores[0].Data();
  ASSERT_EQ(data.size(), sizeof(WYS_Profile));
  WYS_Profile stored{};
  std::memcpy(&stored, data.data(), sizeof stored);
  EXPECT_EQ(std::u16string(stored.pszName), u"KV-WEP");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::u16string(stored.pszWEPKey[i]), u"") << "key " << i + 1;
  EXPECT_NE(WaitWindow(u"Manage Profiles"), nullptr);
  PostMessageW(kvwin::FindTopLevel(u"Manage Profiles"), WM_CLOSE, 0, 0);
  EXPECT_EQ(run_->Join(), 0);
}

// The policy event set while Connect's profile editor (or its quit question) shows over Find
// WLANs opened by "-I FIND": at the next 2-second round everything closes, the editor ends
// with 0, and Connect neither stores the new profile nor asks the service to change to it.
TEST_F(FindWlansScripted, ThePolicyEventEndsConnect) {
  ASSERT_TRUE(host().ApiReply(WYS_API_SET_PROFILE, {}));
  ASSERT_TRUE(host().ApiReply(WYS_API_CHANGE_PROFILE, {}));
  ScriptNetworks({Entry("KV-POLICY", -60, 0, Ndis802_11DS, 2412000)});
  struct Case {
    const char* what;
    std::function<HWND(HWND editor)> above;  // the topmost window over Find WLANs
  };
  const std::vector<Case> cases = {
      {"the profile editor",
       [](HWND editor) {
         kvwin::Type(u" edited");
         return editor;
       }},
      {"the profile editor's quit question",
       [](HWND editor) {
         PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
         return WaitBox().hwnd;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE policy = CreateEventW(nullptr, TRUE, FALSE, u"QRLT_ENABLE");
    ASSERT_NE(policy, nullptr);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(CollectedIn4s());
    kvwin::SelectRow(ListOf(dlg_), 0);
    kvwin::ContextMenu(ListOf(dlg_));
    ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_FIND_CONNECT));
    HWND editor = WaitWindow(u"Profile Entry");
    ASSERT_NE(editor, nullptr);
    HWND above = c.above(editor);
    ASSERT_NE(above, nullptr);
    SetEvent(policy);
    kvwin::AdvanceClock(2000);
    EXPECT_TRUE(WaitGone(dlg_));
    EXPECT_EQ(run_->Join(), 0);
    EXPECT_FALSE(IsWindow(editor));
    EXPECT_FALSE(IsWindow(above));
    EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
    EXPECT_EQ(kvwin::FindTopLevel(u"Manage Profiles"), nullptr);
    EXPECT_TRUE(wysapitest::ApiRequests(WYS_API_SET_PROFILE).empty()) << "nothing stored";
    EXPECT_TRUE(wysapitest::ApiRequests(WYS_API_CHANGE_PROFILE).empty()) << "no change to a profile never stored";
    ResetEvent(policy);
    CloseHandle(policy);
  }
}

// Scan request failures: the "Scanning..." row loses its text, the box tells, no timer runs
// and Refresh asks again.
TEST_F(FindWlansScripted, ScanRequestFailures) {
  struct Case {
    DWORD status;
    std::u16string caption, text;
  };
  const std::vector<Case> cases = {
      {5207, u"Error", u"Scan Error\nAdapter Unavailable"},
      {0xC0000001, u"Error", u"Scan Error\nTry later."},
      {0xC0000017, u"WYSAPI Error", u"SetScan\nFailed\n(0xC0000017)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_TRUE(host().ApiFailure(WYS_API_SET_SCAN, c.status));
    run_ = std::make_unique<EditorRun>(u"-I FIND");
    Box box = WaitBox();
    ASSERT_NE(box.hwnd, nullptr);
    EXPECT_EQ(box.caption, c.caption);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONERROR));
    dlg_ = kvwin::FindTopLevel(u"Find WLANs");
    ASSERT_NE(dlg_, nullptr);
    EXPECT_EQ(GetWindow(box.hwnd, GW_OWNER), dlg_) << "the box is the window's";
    if (c.status == 5207) {
      EXPECT_TRUE(KvSnap(u"Error", "find_wlans_scan_error"));
    }
    ASSERT_TRUE(Answer(IDOK));
    auto rows = Rows(dlg_);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[0], u"");
    EXPECT_EQ(rows[0].image, kScanningIcon);
    kvwin::AdvanceClock(6000);
    EXPECT_EQ(wysapitest::ApiRequests(WYS_API_GET_NETWORK_LIST).size(), 0u) << "no collection follows";
    // Refresh asks again; now it is taken.
    ASSERT_TRUE(host().ApiReply(WYS_API_SET_SCAN, {}));
    ScriptNetworks({Entry("AFTER", -60, 0, Ndis802_11DS, 2412000)});
    kvwin::ContextMenu(ListOf(dlg_));
    ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_FIND_REFRESH));
    ASSERT_TRUE(CollectedIn4s());
    rows = Rows(dlg_);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[0], u"AFTER");
    Close();
    ASSERT_TRUE(host().Reset());
    SetUp();
  }
}

// The "Scanning..." row names no network: after a failed Refresh it stays, textless, over the
// networks of the last fill, and Connect on it opens no profile editor.
TEST_F(FindWlansScripted, TheScanningRowNamesNoNetwork) {
  ScriptNetworks({Entry("BEFORE", -60, 0, Ndis802_11DS, 2412000)});
  ASSERT_NE(Open(), nullptr);
  ASSERT_TRUE(CollectedIn4s());
  ASSERT_TRUE(host().ApiFailure(WYS_API_SET_SCAN, 5207));
  kvwin::ContextMenu(ListOf(dlg_));
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_FIND_REFRESH));
  ASSERT_NE(WaitBox().hwnd, nullptr);
  ASSERT_TRUE(Answer(IDOK));
  kvwin::WaitIdle();
  const auto rows = Rows(dlg_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].image, kScanningIcon);
  kvwin::SelectRow(ListOf(dlg_), 0);
  kvwin::ContextMenu(ListOf(dlg_));
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_FIND_CONNECT));
  kvwin::WaitIdle();
  EXPECT_EQ(kvwin::FindTopLevel(u"Profile Entry"), nullptr);
  EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
  EXPECT_TRUE(IsWindowVisible(dlg_));
  Close();
}

// The network list's answers: an empty list and 5202 are silent; 5206, 5207 and other
// failures give the "GetNetworkList" box.
TEST_F(FindWlansScripted, NetworkListAnswers) {
  struct Case {
    const char* what;
    DWORD status;  // 0: the empty list
    bool box;
  };
  const std::vector<Case> cases = {
      {"empty list", 0, false},
      {"5202", 5202, false},
      {"5206", 5206, true},
      {"5207", 5207, true},
      {"0xC0000001", 0xC0000001, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.status == 0)
      ScriptNetworks({});
    else
      ASSERT_TRUE(host().ApiFailure(WYS_API_GET_NETWORK_LIST, c.status));
    ASSERT_NE(Open(), nullptr);
    ASSERT_GE(Collect(), 0);
    Box box = ReadBox(kvwin::MessageBoxWindow());
    if (c.box) {
      ASSERT_NE(box.hwnd, nullptr);
      EXPECT_EQ(box.caption, u"WYSAPI Error");
      EXPECT_EQ(box.text, u"GetNetworkList\nFailed");
      EXPECT_EQ(GetWindow(box.hwnd, GW_OWNER), dlg_);
      if (c.status == 5206) {
        EXPECT_TRUE(KvSnap(u"WYSAPI Error", "find_wlans_list_error"));
      }
      ASSERT_TRUE(Answer(IDOK));
      kvwin::WaitIdle();
    } else {
      EXPECT_EQ(box.hwnd, nullptr);
    }
    EXPECT_TRUE(Rows(dlg_).empty());
    EXPECT_EQ(ConnectGreyed(dlg_), 1) << "nothing to connect to";
    Close();
  }
}

// The network list's fetch failing after its size was answered: the box's third line is the
// status as a number (the service's own conditions, the transport's errors, the NT-style
// statuses, the services API's codes), never a text of the editor whose id happens to equal
// the code.
TEST_F(FindWlansScripted, NetworkListStatusLines) {
  struct Case {
    DWORD status;
    std::u16string line;
  };
  const std::vector<Case> cases = {
      {5, u"(0x5)"},
      {6, u"(0x6)"},
      {13, u"(0xD)"},
      {14, u"(0xE)"},
      {50, u"(0x32)"},
      {5207, u"(0x1457)"},
      {0xC0000001, u"(0xC0000001)"},
  };
  ScriptNetworks({});
  ASSERT_NE(Open(), nullptr);
  ASSERT_GE(Collect(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The size query answers one entry's room; the fetch then fails with the status.
    std::vector<BYTE> answer(WYS_API_DATA_OFFSET + sizeof(NDIS_WLAN_BSSID), 0);
    wysapitest::PutWord(answer, 4, WYS_API_GET_NETWORK_LIST);
    ASSERT_TRUE(host().Reply(IOCTL_WYS_API_CALL, WYS_API_GET_NETWORK_LIST, c.status,
                             DWORD(sizeof(NDIS_WLAN_BSSID) + WYS_API_REQUEST_OVERHEAD), TAD_MODE_SIZED, answer));
    kvwin::ContextMenu(ListOf(dlg_));
    ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_FIND_REFRESH));
    ASSERT_GE(Collect(), 0);
    Box box = ReadBox(kvwin::MessageBoxWindow());
    ASSERT_NE(box.hwnd, nullptr);
    EXPECT_EQ(box.caption, u"WYSAPI Error");
    EXPECT_EQ(box.text, u"GetNetworkList\nFailed\n" + c.line);
    ASSERT_TRUE(Answer(IDOK));
    kvwin::WaitIdle();
    EXPECT_TRUE(Rows(dlg_).empty());
  }
  Close();
}

// "SCANEVENT" signalled by another process every second does not hold the window: collecting
// still ends 4 s after it began.
KV_CHILD(scan_event_signaller) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"SCANEVENT");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"ScanEventSignallerReady");
  if (!event || !ready) return 2;
  SetEvent(ready);
  for (int i = 0; i < 60; ++i) {
    Sleep(1000);
    SetEvent(event);
  }
  CloseHandle(event);
  return 0;
}

TEST_F(FindWlansScripted, TheScanEventCannotHoldTheWindow) {
  ScriptNetworks({Entry("HELD", -60, 0, Ndis802_11DS, 2412000)});
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"ScanEventSignallerReady");
  ASSERT_NE(ready, nullptr);
  kvtest::Child signaller = kvtest::StartChild("scan_event_signaller");
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return WaitForSingleObject(ready, 0) == WAIT_OBJECT_0; }));
  CloseHandle(ready);
  ASSERT_NE(Open(), nullptr);
  const long long spent = Collect();
  signaller.kill();
  signaller.wait();
  EXPECT_GE(spent, static_cast<long long>(kScanEventWaitMs));
  EXPECT_LT(spent, static_cast<long long>(kScanEventWaitMs) + 1000);
  const auto rows = Rows(dlg_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].cells[0], u"HELD");
  Close();
}

// ---- On the suite's own radio ---------------------------------------------------------------

class FindWlansRadio : public EditorDeviceTest {
 protected:
  void TearDown() override {
    run_.reset();
    kvtest::DeleteValue(kEditorKey, u"MenuShortCut");
    EditorDeviceTest::TearDown();
  }
  // Find WLANs opened by the command line; with `collect` the scan is collected.
  HWND Open(bool collect = true) {
    run_ = std::make_unique<EditorRun>(u"-I FIND");
    dlg_ = WaitWindow(u"Find WLANs");
    EXPECT_NE(dlg_, nullptr);
    if (dlg_ && collect) {
      EXPECT_TRUE(CollectedIn4s());
    }
    return dlg_;
  }
  void Close() {
    if (IsWindow(dlg_)) {
      PostMessageW(dlg_, WM_CLOSE, 0, 0);
    }
    EXPECT_TRUE(kvtest::WaitUntil([&] { return run_->Ended(); }, 20000));
    EXPECT_EQ(run_->Join(), 0);
  }
  static std::vector<WYS_ProfileId> Profiles() {
    DWORD size = 0;
    if (api().GetProfileList(nullptr, &size) != 0xC0000023) return {};
    std::vector<WYS_ProfileId> list(size / sizeof(WYS_ProfileId));
    if (api().GetProfileList(list.data(), &size) != 0) return {};
    list.resize(size / sizeof(WYS_ProfileId));
    return list;
  }
  static std::u16string CurrentId() {
    WYS_Profile p{};
    p.dwVersion = WYS_PROFILE_VERSION;
    return api().GetCurrentProfile(0, &p) == 0 ? std::u16string(p.pszProfileID) : u"";
  }
  static void DeleteNamed(const std::u16string& prefix) {
    for (const auto& id : Profiles())
      if (std::u16string(id.pszName).rfind(prefix, 0) == 0) {
        EXPECT_EQ(api().DeleteProfile(&id), 0u);
      }
  }
  // Chooses Connect on the row of the network and answers the profile editor's window.
  HWND ConnectTo(const std::u16string& ssid) {
    const auto rows = Rows(dlg_);
    const int index = IndexOf(rows, RowOf(rows, ssid));
    std::string names;
    for (const auto& r : rows) names += std::string(r.cells[0].begin(), r.cells[0].end()) + " ";
    EXPECT_GE(index, 0) << "rows: " << names;
    if (index < 0) return nullptr;
    kvwin::SelectRow(ListOf(dlg_), index);
    kvwin::ContextMenu(ListOf(dlg_));
    if (!kvwin::ChooseMenuItem(IDM_FIND_CONNECT)) return nullptr;
    return WaitWindow(u"Profile Entry");
  }

  std::unique_ptr<EditorRun> run_;
  HWND dlg_ = nullptr;
};

// The scan lists the air's networks with their channels, signal and privacy as the service
// reports them.
TEST_F(FindWlansRadio, TheAirsNetworks) {
  ASSERT_NE(Open(false), nullptr);
  EXPECT_TRUE(KvSnap(u"Find WLANs", "find_wlans_scanning"));
  ASSERT_TRUE(CollectedIn4s());
  const auto rows = Rows(dlg_);
  std::map<std::u16string, LONG> rssi;
  std::map<std::u16string, DWORD> privacy;
  for (const auto& n : radio().Networks()) {
    rssi[std::u16string(n.ssid.begin(), n.ssid.end())] = n.rssi;
    privacy[std::u16string(n.ssid.begin(), n.ssid.end())] = n.privacy;
  }
  struct Case {
    std::u16string ssid, channel;
    bool secured;
  };
  const std::vector<Case> cases = {
      {u"KV-OPEN", u"6 (2437 MHz)", false},
      {u"KV-WPA2", u"1 (2412 MHz)", true},
      {u"KV-WEP", u"11 (2462 MHz)", true},
      {u"CORP", u"1 (2412 MHz)", true},
  };
  EXPECT_EQ(rows.size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ssid.begin(), c.ssid.end()));
    const kvwin::ListRow* row = RowOf(rows, c.ssid);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->cells.size(), 4u);
    ASSERT_EQ(rssi.count(c.ssid), 1u);
    EXPECT_EQ(row->cells[2], c.channel);
    const std::string signal = std::to_string(rssi[c.ssid]) + " dBm";
    EXPECT_EQ(row->cells[3], std::u16string(signal.begin(), signal.end()));
    EXPECT_EQ(privacy[c.ssid] != 0, c.secured);
    const LONG r = rssi[c.ssid];
    const int level = r < -90 ? 0 : r <= -81 ? 1 : r <= -71 ? 2 : r <= -61 ? 3 : r <= -51 ? 4 : 5;
    EXPECT_EQ(row->image, level * 2 + (c.secured ? 1 : 0)) << "an infrastructure network's icon by signal and privacy";
    EXPECT_TRUE(row->cells[1] == u"802.11(b)" || row->cells[1] == u"802.11(g)");
  }
  const kvwin::ListRow* open = RowOf(rows, u"KV-OPEN");
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(KvSnap(u"Find WLANs", "find_wlans_networks"));
  kvwin::SelectRow(ListOf(dlg_), IndexOf(rows, open));
  kvwin::ContextMenu(ListOf(dlg_));
  ASSERT_NE(kvwin::MenuWindow(), nullptr);
  EXPECT_TRUE(KvSnap(u"Find WLANs", "find_wlans_menu"));
  for (int scale : {1, 3})
    kvwin::Snapshot(kvwin::MenuWindow(), scale,
                    (SnapshotDir() / ("find_wlans_menu_popup@" + std::to_string(scale) + "x.png")).string());
  kvwin::CancelMenu();
  Close();
}

// Connect is greyed with 32 profiles stored, enabled with 31, and always greyed without a
// selected row.
TEST_F(FindWlansRadio, ConnectGreyedAtThirtyTwoProfiles) {
  int stored = static_cast<int>(Profiles().size());
  for (int i = 0; stored < 32; ++i, ++stored)
    ASSERT_FALSE(radio().Store(ownradio::OpenProfile("FILL-" + std::to_string(i), "FILL")).pszProfileID[0] == 0);
  ASSERT_EQ(Profiles().size(), 32u);
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(ConnectGreyed(dlg_), 1) << "no row selected";
  kvwin::SelectRow(ListOf(dlg_), 0);
  EXPECT_EQ(ConnectGreyed(dlg_), 1) << "32 profiles";
  const auto list = Profiles();
  ASSERT_EQ(api().DeleteProfile(&list.back()), 0u);
  EXPECT_EQ(ConnectGreyed(dlg_), 0) << "31 profiles";
  Close();
  DeleteNamed(u"FILL-");
}

// Connect on KV-OPEN: the profile editor opens with the name, the SSID and infrastructure
// filled; Finish stores the profile, the service makes it current, the window ends with 1000
// and Manage Profiles opens with it as the current profile; opened from the main dialog, the
// focus is on "Find WLANs" after Manage Profiles closes; the radio joins KV-OPEN.
TEST_F(FindWlansRadio, ConnectMakesANewProfileCurrent) {
  for (const bool fromMain : {false, true}) {
    SCOPED_TRACE(fromMain ? "opened from the main dialog" : "opened by -I FIND");
    HWND mainDlg = nullptr;
    if (fromMain) {
      run_ = std::make_unique<EditorRun>();
      mainDlg = WaitWindow(u"Config Editor");
      ASSERT_NE(mainDlg, nullptr);
      kvwin::Click(GetDlgItem(mainDlg, IDC_FIND_WLANS));
      dlg_ = WaitWindow(u"Find WLANs");
      ASSERT_NE(dlg_, nullptr);
      ASSERT_TRUE(CollectedIn4s());
    } else {
      ASSERT_NE(Open(), nullptr);
    }
    HWND editor = ConnectTo(u"KV-OPEN");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(TextOf(editor, IDC_NAME), u"KV-OPEN");
    EXPECT_EQ(TextOf(editor, IDC_SSID), u"KV-OPEN");
    EXPECT_EQ(Editor().wizard->record()->dwOpMode, WYS_OPMODE_INFRASTRUCTURE);
    for (int i = 0; i < 12 && !Visible(editor, IDC_FINISH); ++i) kvwin::Click(GetDlgItem(editor, IDC_NEXT));
    ASSERT_TRUE(Visible(editor, IDC_FINISH));
    kvwin::Click(GetDlgItem(editor, IDC_FINISH));
    HWND manage = WaitWindow(u"Manage Profiles");
    ASSERT_NE(manage, nullptr) << "the window ended with 1000";
    EXPECT_FALSE(IsWindow(dlg_) && IsWindowVisible(dlg_));
    std::u16string newId;
    for (const auto& id : Profiles())
      if (std::u16string(id.pszName) == u"KV-OPEN") newId = id.pszProfileID;
    ASSERT_FALSE(newId.empty()) << "Finish stored the profile";
    // The service takes the change at once and joins the network after; Manage Profiles marks
    // the current profile when it opens and at each refresh.
    int icon = -1;
    EXPECT_TRUE(kvtest::WaitUntil([&] {
      for (const auto& r : kvwin::Read(GetDlgItem(manage, 1016)).rows)
        if (!r.cells.empty() && r.cells[0].rfind(u"KV-OPEN", 0) == 0) icon = r.image;
      return CurrentId() == newId && icon == 4;
    }))
        << "Manage Profiles shows it as the current open infrastructure profile (icon " << icon << ")";
    PostMessageW(manage, WM_CLOSE, 0, 0);
    if (fromMain) {
      ASSERT_TRUE(WaitGone(manage));
      kvwin::WaitIdle();
      EXPECT_EQ(kvwin::Focus(), GetDlgItem(mainDlg, IDC_FIND_WLANS)) << "the focus returns to \"Find WLANs\"";
      PostMessageW(mainDlg, WM_CLOSE, 0, 0);
    }
    EXPECT_EQ(run_->Join(), 0);
    WYS_Profile current{};
    current.dwVersion = WYS_PROFILE_VERSION;
    ASSERT_EQ(api().GetCurrentProfile(0, &current), 0u);
    EXPECT_EQ(std::u16string(current.pszName), u"KV-OPEN");
    EXPECT_EQ(std::u16string(current.pszSSID), u"KV-OPEN");
    EXPECT_EQ(current.dwOpMode, WYS_OPMODE_INFRASTRUCTURE);
    EXPECT_TRUE(radio().WaitFor([] { return radio().IpAddress() == ownradio::kOpenLease; }))
        << "the radio joined KV-OPEN";
    DeleteNamed(u"KV-OPEN");
    EXPECT_TRUE(radio().WaitFor([&] { return CurrentId() != newId; })) << "the service left the deleted profile";
  }
}

// Quitting the profile editor with Yes leaves Find WLANs open, stores nothing and changes no
// current profile.
TEST_F(FindWlansRadio, QuittingTheEditorKeepsTheWindow) {
  ASSERT_NE(Open(), nullptr);
  const std::u16string before = CurrentId();
  const size_t profiles = Profiles().size();
  HWND editor = ConnectTo(u"KV-OPEN");
  ASSERT_NE(editor, nullptr);
  PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
  Box quit = WaitBox();
  ASSERT_NE(quit.hwnd, nullptr);
  EXPECT_EQ(quit.caption, u"Profile Not Complete");
  EXPECT_EQ(quit.text, u"Quit Without Saving\nAre You Sure?");
  ASSERT_TRUE(Answer(IDYES));
  ASSERT_TRUE(WaitGone(editor));
  kvwin::WaitIdle();
  EXPECT_TRUE(IsWindowVisible(dlg_));
  EXPECT_EQ(kvwin::FindTopLevel(u"Manage Profiles"), nullptr);
  EXPECT_EQ(CurrentId(), before);
  EXPECT_EQ(Profiles().size(), profiles);
  Close();
}

// Off the Pocket PC form the caption has a help button, which starts the help viewer on the
// window's anchor; the Pocket PC form has none. Either way the list fills the window.
TEST_F(FindWlansRadio, TheTwoFormsAndHelp) {
  const auto log = plat::DeviceRoot() / "run" / "help" / "requests.log";
  auto logged = [&] {
    std::ifstream f(log);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return text.find("file:\\Windows\\KovaneHelp\\WYConfigEd.htm#FindWLANs") != std::string::npos;
  };
  struct Case {
    const char* platform;
    bool help;
  };
  for (const Case& c : {Case{"WinCE", true}, Case{"PocketPC", false}}) {
    SCOPED_TRACE(c.platform);
    plat::SetDeviceSetting("PlatformType", c.platform);
    ASSERT_NE(Open(false), nullptr);
    EXPECT_EQ((GetWindowLongW(dlg_, GWL_EXSTYLE) & WS_EX_CONTEXTHELP) != 0, c.help);
    EXPECT_EQ(kvwin::HasCaptionButton(dlg_, kvwin::CaptionButton::Help), c.help);
    RECT client{}, list{};
    GetClientRect(dlg_, &client);
    GetClientRect(ListOf(dlg_), &list);
    EXPECT_GE(list.right - list.left, client.right - client.left - 4);
    EXPECT_GE(list.bottom - list.top, client.bottom - client.top - 4);
    if (c.help) {
      EXPECT_TRUE(KvSnap(u"Find WLANs", "find_wlans_plain_form"));
      ASSERT_TRUE(kvwin::TapCaptionButton(dlg_, kvwin::CaptionButton::Help));
      EXPECT_TRUE(kvtest::WaitUntilHoldingClock(logged));
    }
    Close();
  }
  plat::SetDeviceSetting("PlatformType", "PocketPC");
}

// A double tap on the list below its last row (nothing selected).
void DoubleTapBelowTheRows(HWND, HWND list) {
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  RECT last{};
  SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(count - 1), reinterpret_cast<LPARAM>(&last));
  const LPARAM at = MAKELPARAM(4, last.bottom + 20);
  for (UINT msg : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
    PostMessageW(list, msg, msg == WM_LBUTTONUP ? 0 : 1, at);
}

// Keys and taps: IDOK without a control handle opens the menu at (1, 1), with one (or with a
// notification code) it closes; a double tap with nothing selected and an item's activation
// open the menu; "ALT-M", a stored "ALT-Q" and a plain-letter short-cut open it; WM_CANCELMODE
// on the list closes the window.
TEST_F(FindWlansRadio, KeysAndTaps) {
  enum class Then { Menu, MenuAtOneOne, Nothing, Closed };
  struct Case {
    const char* what;
    std::u16string shortCut;  // stored "MenuShortCut" ("" none)
    std::function<void(HWND dlg, HWND list)> act;
    Then then;
  };
  const std::vector<Case> cases = {
      {"IDOK without a control handle", u"", [](HWND d, HWND) { PostMessageW(d, WM_COMMAND, IDOK, 0); },
       Then::MenuAtOneOne},
      {"IDOK with a control handle", u"",
       [](HWND d, HWND l) { PostMessageW(d, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(l)); }, Then::Closed},
      {"IDOK with a notification code", u"", [](HWND d, HWND) { PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, 1), 0); },
       Then::Closed},
      {"IDCANCEL", u"", [](HWND d, HWND) { PostMessageW(d, WM_COMMAND, IDCANCEL, 0); }, Then::Closed},
      {"a double tap below the rows", u"", DoubleTapBelowTheRows, Then::Menu},
      {"a double tap on a row", u"", [](HWND, HWND l) { kvwin::SelectRow(l, 0, true); }, Then::Menu},
      {"ALT-M", u"", [](HWND, HWND l) { kvwin::SelectRow(l, 0); kvwin::AltKey(u'm'); }, Then::Menu},
      {"ALT-Q stored, ALT-M typed", u"alt-q", [](HWND, HWND l) { kvwin::SelectRow(l, 0); kvwin::AltKey(u'm'); },
       Then::Nothing},
      {"ALT-Q stored", u"alt-q", [](HWND, HWND l) { kvwin::SelectRow(l, 0); kvwin::AltKey(u'Q'); }, Then::Menu},
      {"a plain letter", u"Z", [](HWND, HWND l) { kvwin::SelectRow(l, 0); kvwin::Type(u"Z"); }, Then::Menu},
      {"a plain letter stored, Alt with it", u"Z", [](HWND, HWND l) { kvwin::SelectRow(l, 0); kvwin::AltKey(u'Z'); },
       Then::Nothing},
      {"WM_CANCELMODE on the list", u"", [](HWND, HWND l) { PostMessageW(l, WM_CANCELMODE, 0, 0); }, Then::Closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.shortCut.empty())
      kvtest::DeleteValue(kEditorKey, u"MenuShortCut");
    else
      ASSERT_TRUE(kvtest::SetValue(kEditorKey, u"MenuShortCut", c.shortCut));
    ASSERT_NE(Open(false), nullptr);
    c.act(dlg_, ListOf(dlg_));
    HWND menu = nullptr;
    if (c.then == Then::Menu || c.then == Then::MenuAtOneOne)
      kvtest::WaitUntilHoldingClock([&] { return (menu = kvwin::MenuWindow()) != nullptr; }, kShowBoundMs);
    kvwin::WaitIdle();
    menu = kvwin::MenuWindow();
    switch (c.then) {
      case Then::MenuAtOneOne:
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(kvwin::Read(menu).rect.left, 1);
        EXPECT_EQ(kvwin::Read(menu).rect.top, 1);
        break;
      case Then::Menu:
        EXPECT_NE(menu, nullptr);
        break;
      case Then::Nothing:
        EXPECT_EQ(menu, nullptr);
        EXPECT_TRUE(IsWindowVisible(dlg_));
        break;
      case Then::Closed:
        EXPECT_EQ(menu, nullptr);
        EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return run_->Ended(); }, kShowBoundMs));
        break;
    }
    if (menu) {
      const auto items = kvwin::MenuItemsShown();
      ASSERT_EQ(items.size(), 3u);
      EXPECT_EQ(items[0].first, u"&Connect");
      EXPECT_EQ(items[2].first, u"&Refresh");
      kvwin::CancelMenu();
    }
    Close();
  }
}

}  // namespace
