// "WYConfigEd -I MANAGE" in live windows under Xvfb, on the suite's own radio: the menu opened
// with ALT-M, Add tapped, a name and an SSID typed, Enter to Finish, all sent as X events; the
// new row shows and the service stores the profile. A person's journey from the main dialog: a
// WPA2-PSK profile made and connected by taps and typing alone. And one by keys and taps: the
// menu closed by a tap on the caption, Add picked by its letter, the SSID's caret put by a tap.
#include <cstring>

#include "editor_fixture.h"
#include "editor_state.h"
#include "kvtest/live_screen.h"
#include "kvtest/wait.h"
#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "plat/metrics.h"
#include "plat/device.h"
#include "profile_entry.h"
#include "profile_wizard.h"
#include "resource_ids.h"
// After GoogleTest, whose names the X headers' macros (None, True, ...) would hit. X.h and
// keysym.h only name the modifier masks and the keys.
// clang-format off
#include <X11/X.h>
#include <X11/keysym.h>
// clang-format on

namespace {

using namespace edtest;

class ManageProfilesLive : public EditorDeviceTest {
 protected:
  void TearDown() override {
    kvwin::StopLiveWindows();
    x_.Close();
    xvfb_.Stop();
    EditorDeviceTest::TearDown();
  }
  // Starts Xvfb and connects to it; false when it does not come up.
  bool StartXvfb() {
    if (!xvfb_.Start()) return false;
    display_ = xvfb_.display();
    return x_.Connect(xvfb_);
  }
  // The live X window of a top-level window, once the X server shows it.
  kvtest::XWindowId Live(HWND top) {
    return x_.WaitViewable([&] { return kvwin::LiveWindowOf(top); });
  }
  // A tap at a point of a top-level window (its own coordinates).
  void TapAt(HWND top, POINT pt) {
    // The live picture has the window's caption bar above it when it has one of its own (a
    // full-screen window's caption is the task bar's): what the X window has over the window.
    const kvtest::XWindowId w = Live(top);
    ASSERT_NE(w, 0u);
    RECT t{};
    int width = 0, height = 0;
    ASSERT_TRUE(GetWindowRect(top, &t) && x_.Size(w, &width, &height));
    const int bar = height / kScale - (t.bottom - t.top);
    x_.Press(w, kvtest::ScaledPixel(pt.x, kScale), kvtest::ScaledPixel(pt.y + bar, kScale));
  }
  void Tap(HWND top, HWND control) {
    RECT r{}, t{};
    GetWindowRect(control, &r);
    GetWindowRect(top, &t);
    TapAt(top, POINT{(r.left + r.right) / 2 - t.left, (r.top + r.bottom) / 2 - t.top});
  }
  void Keys(HWND top, const std::vector<kvtest::XKeySymbol>& keys, unsigned modifiers = 0) {
    const kvtest::XWindowId w = Live(top);
    ASSERT_NE(w, 0u);
    x_.Keys(w, keys, modifiers);
  }

  static constexpr int kScale = 2;
  std::string display_;
  kvtest::Xvfb xvfb_;
  kvtest::XClient x_;
};

TEST_F(ManageProfilesLive, AProfileIsAddedThroughLiveWindows) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live windows are not tested";
  ASSERT_TRUE(StartXvfb()) << "Xvfb did not start: " << xvfb_.error();
  EditorRun run(u"-I MANAGE");
  // A test that fails half way leaves the profile editor open: end it before the run ends.
  struct EndEditor {
    ~EndEditor() {
      kvwin::StopLiveWindows();
      for (int round = 0; round < 20; ++round) {
        HWND editor = kvwin::FindTopLevel(u"Profile Entry");
        if (!editor) break;
        if (HWND box = kvwin::MessageBoxWindow()) PostMessageW(box, WM_COMMAND, IDYES, 0);
        PostMessageW(editor, WM_CLOSE, wyconfiged::kProfileStored, 0);
        kvtest::WaitUntilHoldingClock([&] { return !IsWindow(editor); }, 500);
      }
    }
  } endEditor;
  HWND dlg = WaitWindow(u"Manage Profiles");
  ASSERT_NE(dlg, nullptr);
  HWND list = GetDlgItem(dlg, 1016);
  const size_t before = kvwin::Read(list).rows.size();
  ASSERT_TRUE(kvwin::StartLiveWindows(display_.c_str(), kScale, xvfb_.authority().c_str()));

  // ALT-M opens the menu; a tap on its third item, "&Add", where the menu shows it.
  Keys(dlg, {XK_m}, Mod1Mask);
  HWND menu = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (menu = kvwin::MenuWindow()) != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  const kvwin::MenuItemState add = kvwin::MenuItemStates().at(2);
  ASSERT_EQ(add.id, 40005u);
  TapAt(menu, POINT{(add.rect.left + add.rect.right) / 2, (add.rect.top + add.rect.bottom) / 2});

  // The profile editor: the name (its edit has the focus), a tap on the SSID, the SSID, then
  // Enter, which presses Next and at last Finish.
  HWND editor = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (editor = kvwin::FindTopLevel(u"Profile Entry")) != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  Keys(editor, {XK_l, XK_i, XK_v, XK_e});
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return TextOf(editor, wyconfiged::IDC_NAME) == u"live"; }))
      << std::string(TextOf(editor, wyconfiged::IDC_NAME).size(), '*');
  Tap(editor, GetDlgItem(editor, wyconfiged::IDC_SSID));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Focus() == GetDlgItem(editor, wyconfiged::IDC_SSID); }));
  // The new profile's SSID is filled: the user empties it first.
  Keys(editor, {XK_End});
  Keys(editor, std::vector<kvtest::XKeySymbol>(32, XK_BackSpace));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return TextOf(editor, wyconfiged::IDC_SSID).empty(); }));
  Keys(editor, {XK_k, XK_v}, ShiftMask);
  Keys(editor, {XK_minus});
  Keys(editor, {XK_o, XK_p, XK_e, XK_n}, ShiftMask);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return TextOf(editor, wyconfiged::IDC_SSID) == u"KV-OPEN"; }))
      << plat::ToUtf8(TextOf(editor, wyconfiged::IDC_SSID));
  // Each Enter waits until the page it leads to shows (or the editor has gone).
  CProfileWizard& wizard = *wyconfiged::Editor().wizard;
  for (int i = 0; i < 15 && IsWindow(editor) && IsWindowVisible(editor); ++i) {
    const CWizardPage* page = wizard.current();
    Keys(editor, {XK_Return});
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock(
        [&] { return !IsWindow(editor) || !IsWindowVisible(editor) || wizard.current() != page || kvwin::MessageBoxWindow(); }))
        << "Enter on page " << i << " went nowhere";
    ASSERT_EQ(kvwin::MessageBoxWindow(), nullptr);
  }
  ASSERT_TRUE(WaitGone(editor));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    const auto rows = kvwin::Read(list).rows;
    return std::any_of(rows.begin(), rows.end(), [](const kvwin::ListRow& r) {
      return !r.cells.empty() && r.cells[0].rfind(u"live", 0) == 0;
    });
  }));
  EXPECT_EQ(kvwin::Read(list).rows.size(), before == 1 ? 1u : before + 1);
  DWORD size = 0;
  ASSERT_EQ(api().GetProfileList(nullptr, &size), 0xC0000023u);
  std::vector<WYS_ProfileId> rows(size / sizeof(WYS_ProfileId));
  ASSERT_EQ(api().GetProfileList(rows.data(), &size), 0u);
  ASSERT_FALSE(rows.empty());
  WYS_Profile stored{};
  stored.dwVersion = WYS_PROFILE_VERSION;
  std::memcpy(stored.pszProfileID, rows.back().pszProfileID, sizeof stored.pszProfileID);
  ASSERT_EQ(api().GetProfile(&stored), 0u);
  EXPECT_EQ(std::u16string(stored.pszName), u"live");
  EXPECT_EQ(std::u16string(stored.pszSSID), u"KV-OPEN");
  kvwin::StopLiveWindows();
  PostMessageW(dlg, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.Join(), 0);
}

// The editor's windows as a person works them through a LiveScreen.
class EditorJourney {
 public:
  explicit EditorJourney(kvtest::LiveScreen& screen) : screen_(screen) {}

  // The open pop-up menu's item with the id, tapped where the menu shows it; true once the
  // menu has closed.
  ::testing::AssertionResult TapMenuItem(UINT id) {
    HWND menu = nullptr;
    if (!kvtest::WaitUntilHoldingClock([&] { return (menu = kvwin::MenuWindow()) != nullptr; }))
      return ::testing::AssertionFailure() << "no menu";
    for (const kvwin::MenuItemState& item : kvwin::MenuItemStates()) {
      if (item.id != id) continue;
      if (item.grayed) return ::testing::AssertionFailure() << "item " << id << " is greyed";
      const RECT& r = item.rect;
      if (r.bottom <= r.top || r.right <= r.left) return ::testing::AssertionFailure() << "item " << id << " has no room";
      if (!screen_.TapAt(menu, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}))
        return ::testing::AssertionFailure() << "the menu is not shown";
      if (!kvtest::WaitUntilHoldingClock([] { return kvwin::MenuWindow() == nullptr; }))
        return ::testing::AssertionFailure() << "the menu stays after the tap";
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no item " << id;
  }

  // A tap on an edit, then its text replaced by typing (the old one taken back with End and
  // Backspace); waits for each step's effect.
  ::testing::AssertionResult TypeInto(HWND top, HWND edit, const std::string& text) {
    if (!screen_.Tap(top, edit)) return ::testing::AssertionFailure() << "not shown";
    // The keys go where the tap put the focus: wait for it before typing.
    if (!kvtest::WaitUntilHoldingClock([&] { return kvwin::Focus() == edit; }))
      return ::testing::AssertionFailure() << "the tap did not focus the edit";
    const size_t old = kvwin::Read(edit).text.size();
    if (old) {
      screen_.Keys(top, {XK_End});
      screen_.Keys(top, std::vector<kvtest::XKeySymbol>(old, XK_BackSpace));
      if (!kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(edit).text.empty(); }))
        return ::testing::AssertionFailure() << "the old text stays";
    }
    screen_.Type(top, text);
    const std::u16string want(text.begin(), text.end());
    if (!kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(edit).text == want; }))
      return ::testing::AssertionFailure() << "typed \"" << text << "\", the edit holds "
                                           << kvwin::Read(edit).text.size() << " characters";
    return ::testing::AssertionSuccess();
  }

  // A tap on a drop-down list's field drops its list; a tap on the row with the text takes it.
  ::testing::AssertionResult PickInDroppedList(HWND dlg, HWND combo, const std::u16string& text) {
    const auto items = kvwin::Read(combo).items;
    const auto at = std::find(items.begin(), items.end(), text);
    if (at == items.end()) return ::testing::AssertionFailure() << "no such item";
    if (!screen_.Tap(dlg, combo)) return ::testing::AssertionFailure() << "the field is not shown";
    HWND list = nullptr;
    if (!kvtest::WaitUntilHoldingClock([&] {
          if (!SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) return false;
          for (HWND w : kvwin::TopLevelWindows())
            if (kvwin::Read(w).cls == u"ComboLBox") list = w;
          return list != nullptr;
        }))
      return ::testing::AssertionFailure() << "the tap did not drop the list";
    const int row = static_cast<int>(at - items.begin());
    const int top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
    RECT r{};
    GetClientRect(list, &r);
    const int height = 16;  // the rows of the platform's list boxes
    const POINT p{r.right / 3, 1 + (row - top) * height + height / 2};
    if (p.y <= 0 || p.y >= r.bottom) return ::testing::AssertionFailure() << "the row is not in view";
    if (!screen_.TapAt(list, p)) return ::testing::AssertionFailure() << "the list is not shown";
    if (!kvtest::WaitUntilHoldingClock([&] {
          return !SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) && kvwin::Read(combo).text == text;
        }))
      return ::testing::AssertionFailure() << "the tap on the row did not take it";
    return ::testing::AssertionSuccess();
  }

 private:
  kvtest::LiveScreen& screen_;
};

// From the main dialog, by X events alone: Manage Profiles tapped; Add from the list's menu (a
// tap and hold); the name "Home office" and the SSID typed; "WPA2 - Personal" taken with taps
// in the dropped Security Mode list; the pass phrase "correct horse battery" typed; Next and
// Finish tapped. The service stores the profile as given; Connect from the new row's menu joins
// the WPA2-PSK network with that pass phrase and takes its address.
TEST_F(ManageProfilesLive, JourneyAWpa2PersonalProfileMadeAndConnected) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the journey is not made";
  using Page = CProfileWizard::Page;
  EditorRun run;
  HWND main = WaitWindow(u"Config Editor");
  ASSERT_NE(main, nullptr);
  kvtest::LiveScreen screen(kScale);
  ASSERT_TRUE(screen.Start()) << screen.error();
  EditorJourney person(screen);

  ASSERT_TRUE(screen.Tap(main, GetDlgItem(main, wyconfiged::IDC_MANAGE_PROFILES)));
  HWND dlg = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (dlg = kvwin::FindTopLevel(u"Manage Profiles")) != nullptr; }));
  HWND list = GetDlgItem(dlg, 1016);
  ASSERT_TRUE(screen.HoldAt(dlg, kvtest::LiveScreen::CentreOf(dlg, list)));
  ASSERT_TRUE(person.TapMenuItem(40005));

  HWND editor = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (editor = kvwin::FindTopLevel(u"Profile Entry")) != nullptr; }));
  CProfileWizard& wizard = *wyconfiged::Editor().wizard;
  auto current = [&] {
    for (int p = 0; p < CProfileWizard::kPageCount; ++p)
      if (wizard.current() == &wizard.page(Page(p))) return p;
    return -1;
  };
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return current() == Page::kIdentification; }));
  std::vector<int> seen;
  for (int step = 0; step < 20 && IsWindow(editor) && IsWindowVisible(editor); ++step) {
    const int page = current();
    seen.push_back(page);
    switch (page) {
      case Page::kIdentification:
        ASSERT_TRUE(person.TypeInto(editor, GetDlgItem(editor, wyconfiged::IDC_NAME), "Home office"));
        ASSERT_TRUE(person.TypeInto(editor, GetDlgItem(editor, wyconfiged::IDC_SSID), ownradio::kPskSsid));
        break;
      case Page::kAuthentication:
        ASSERT_TRUE(person.PickInDroppedList(editor, GetDlgItem(editor, 1147), u"WPA2 - Personal"));
        ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
        kvtest::LiveScreen::Snap(editor, "journey-editor-security");
        break;
      case Page::kEncryption:
        if (kvwin::Read(GetDlgItem(editor, 1036)).text != u"AES") {
          ASSERT_TRUE(person.PickInDroppedList(editor, GetDlgItem(editor, 1036), u"AES"));
        }
        break;
      case Page::kPasskey:
        ASSERT_TRUE(person.TypeInto(editor, GetDlgItem(editor, 1023), ownradio::kPskPassphrase));
        break;
      default:
        break;
    }
    const bool finish = Visible(editor, wyconfiged::IDC_FINISH);
    ASSERT_TRUE(screen.Tap(editor, GetDlgItem(editor, finish ? wyconfiged::IDC_FINISH : wyconfiged::IDC_NEXT)));
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
      return !IsWindow(editor) || !IsWindowVisible(editor) || current() != page || kvwin::MessageBoxWindow();
    })) << (finish ? "Finish" : "Next") << " on page " << page << " went nowhere";
    ASSERT_EQ(kvwin::MessageBoxWindow(), nullptr) << plat::ToUtf8(kvwin::MessageBoxText(kvwin::MessageBoxWindow()));
  }
  ASSERT_TRUE(WaitGone(editor));
  EXPECT_NE(std::find(seen.begin(), seen.end(), Page::kAuthentication), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), Page::kPasskey), seen.end());

  // The new row, and the profile as the service stores it.
  int row = -1;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    const auto rows = kvwin::Read(list).rows;
    for (size_t i = 0; i < rows.size(); ++i)
      if (!rows[i].cells.empty() && rows[i].cells[0].rfind(u"Home office", 0) == 0) row = static_cast<int>(i);
    return row >= 0;
  }));
  DWORD size = 0;
  ASSERT_EQ(api().GetProfileList(nullptr, &size), 0xC0000023u);
  std::vector<WYS_ProfileId> ids(size / sizeof(WYS_ProfileId));
  ASSERT_EQ(api().GetProfileList(ids.data(), &size), 0u);
  WYS_Profile stored{};
  bool found = false;
  for (const WYS_ProfileId& id : ids) {
    WYS_Profile p{};
    p.dwVersion = WYS_PROFILE_VERSION;
    std::memcpy(p.pszProfileID, id.pszProfileID, sizeof p.pszProfileID);
    if (api().GetProfile(&p) == 0 && std::u16string(p.pszName) == u"Home office") {
      stored = p;
      found = true;
    }
  }
  ASSERT_TRUE(found) << "the service stores the profile";
  EXPECT_EQ(std::u16string(stored.pszSSID), u"KV-WPA2");
  EXPECT_EQ(stored.dwSecurityMode, WYS_SECURITY_WPA2_PSK);
  EXPECT_EQ(stored.dwEncryption, WYS_ENCRYPTION_AES);
  EXPECT_TRUE(std::u16string(stored.pszPassphrase) == u"correct horse battery") << "the pass phrase as typed";

  // Connect, from the new row's menu.
  RECT rr{};
  rr.left = LVIR_LABEL;
  ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&rr)));
  ASSERT_TRUE(screen.HoldAt(dlg, kvtest::LiveScreen::PartOf(dlg, list, rr)));
  ASSERT_TRUE(person.TapMenuItem(40003));
  ASSERT_TRUE(radio().WaitFor([] { return radio().Authenticated() && radio().IpAddress() == ownradio::kPskLease; }, 60000))
      << "the profile did not join " << ownradio::kPskSsid;
  WYS_Profile connected{};
  connected.dwVersion = WYS_PROFILE_VERSION;
  ASSERT_EQ(api().GetCurrentProfile(0, &connected), 0u);
  EXPECT_EQ(std::memcmp(connected.pszProfileID, stored.pszProfileID, sizeof stored.pszProfileID), 0) << "the current profile";
  // The row shows the current profile's icon after the list's next refresh.
  int image = -1;
  for (int tick = 0; tick < 3 && image != 5; ++tick) {
    kvwin::AdvanceClock(4000);
    ASSERT_TRUE(kvwin::WaitIdle());
    image = kvwin::Read(list).rows.at(static_cast<size_t>(row)).image;
  }
  EXPECT_EQ(image, 5);
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  kvtest::LiveScreen::Snap(dlg, "journey-editor-connected");
  screen.Stop();
  PostMessageW(dlg, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitGone(dlg));
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.Join(), 0);
}

// A person's journey by X events only: ALT-M opens the menu and a tap on the window's caption
// (the task bar's, which shows its title) closes it (the window stays); ALT-M again, then "a", picks "&Add". In the profile editor
// the name, selected as the page shows, is replaced by typing; a tap right of the SSID's preset
// text puts the caret after it, so the typed text follows it. Enter goes on to Finish; the
// service stores the profile as typed; the X in the task bar closes the window.
TEST_F(ManageProfilesLive, JourneyMenuLettersCaptionTapsAndTheCaretWhereTheTapFell) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the journey is not made";
  EditorRun run(u"-I MANAGE");
  HWND dlg = WaitWindow(u"Manage Profiles");
  ASSERT_NE(dlg, nullptr);
  kvtest::LiveScreen screen(kScale);
  ASSERT_TRUE(screen.Start()) << screen.error();
  auto menuOpens = [&] {
    screen.Keys(dlg, {XK_m}, Mod1Mask);
    return kvtest::WaitUntilHoldingClock([] { return kvwin::MenuWindow() != nullptr; });
  };

  ASSERT_TRUE(menuOpens());
  ASSERT_TRUE(screen.TapCaptionTitle(dlg));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::MenuWindow() == nullptr; })) << "the menu stays";
  if (kvwin::MenuWindow()) kvwin::CancelMenu();
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_TRUE(IsWindowVisible(dlg));

  ASSERT_TRUE(menuOpens());
  ASSERT_TRUE(screen.Keys(dlg, {XK_a}));
  HWND editor = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    return (editor = kvwin::FindTopLevel(u"Profile Entry")) != nullptr;
  })) << "the letter did not pick Add";
  HWND name = GetDlgItem(editor, wyconfiged::IDC_NAME), ssid = GetDlgItem(editor, wyconfiged::IDC_SSID);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Focus() == name; }));
  ASSERT_TRUE(screen.Type(editor, "Branch"));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(name).text == u"Branch"; }))
      << plat::ToUtf8(kvwin::Read(name).text);
  const std::u16string preset = kvwin::Read(ssid).text;
  ASSERT_FALSE(preset.empty());
  RECT right{};
  GetClientRect(ssid, &right);
  right.left = right.right - 8;
  ASSERT_TRUE(screen.TapAt(editor, kvtest::LiveScreen::PartOf(editor, ssid, right)));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Focus() == ssid; }));
  ASSERT_TRUE(screen.Type(editor, "KV"));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(ssid).text == preset + u"KV"; }))
      << plat::ToUtf8(kvwin::Read(ssid).text);
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  kvtest::LiveScreen::Snap(editor, "journey-editor-caret");

  // Each Enter waits until the page it leads to shows (or the editor has gone).
  CProfileWizard& wizard = *wyconfiged::Editor().wizard;
  for (int i = 0; i < 15 && IsWindow(editor) && IsWindowVisible(editor); ++i) {
    const CWizardPage* page = wizard.current();
    ASSERT_TRUE(screen.Keys(editor, {XK_Return}));
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
      return !IsWindow(editor) || !IsWindowVisible(editor) || wizard.current() != page || kvwin::MessageBoxWindow();
    })) << "Enter on page " << i << " went nowhere";
    ASSERT_EQ(kvwin::MessageBoxWindow(), nullptr);
  }
  ASSERT_TRUE(WaitGone(editor));
  DWORD size = 0;
  ASSERT_EQ(api().GetProfileList(nullptr, &size), 0xC0000023u);
  std::vector<WYS_ProfileId> rows(size / sizeof(WYS_ProfileId));
  ASSERT_EQ(api().GetProfileList(rows.data(), &size), 0u);
  bool found = false;
  for (const WYS_ProfileId& id : rows) {
    WYS_Profile p{};
    p.dwVersion = WYS_PROFILE_VERSION;
    std::memcpy(p.pszProfileID, id.pszProfileID, sizeof p.pszProfileID);
    if (api().GetProfile(&p) == 0 && std::u16string(p.pszName) == u"Branch") {
      found = true;
      EXPECT_EQ(std::u16string(p.pszSSID), preset + u"KV");
    }
  }
  EXPECT_TRUE(found) << "the service stores the profile";

  ASSERT_TRUE(screen.TapCloseBox(dlg));
  EXPECT_TRUE(WaitGone(dlg));
  screen.Stop();
  EXPECT_EQ(run.Join(), 0);
}

}  // namespace
