// "WYConfigEd -I MANAGE" in live windows under Xvfb, on the suite's own radio: the menu opened
// with ALT-M, Add tapped, a name and an SSID typed, Enter to Finish, all sent as X events; the
// new row shows and the service stores the profile.
#include <cstring>

#include "editor_fixture.h"
#include "editor_state.h"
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
    return x_.Connect(display_);
  }
  // The live X window of a top-level window, once the X server shows it.
  kvtest::XWindowId Live(HWND top) {
    return x_.WaitViewable([&] { return kvwin::LiveWindowOf(top); });
  }
  // A tap at a point of a top-level window (its own coordinates).
  void TapAt(HWND top, POINT pt) {
    const bool captioned = (static_cast<DWORD>(GetWindowLongW(top, GWL_STYLE)) & WS_CAPTION) == WS_CAPTION;
    const int bar = captioned ? GetSystemMetrics(SM_CYCAPTION) : 0;
    const kvtest::XWindowId w = Live(top);
    ASSERT_NE(w, 0u);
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
  ASSERT_TRUE(kvwin::StartLiveWindows(display_.c_str(), kScale));

  // ALT-M opens the menu; a tap on its third item, "&Add" (items are 20 pixels high).
  Keys(dlg, {XK_m}, Mod1Mask);
  HWND menu = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (menu = kvwin::MenuWindow()) != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  ASSERT_EQ(kvwin::MenuItemsShown().at(2).second, 40005u);
  TapAt(menu, POINT{30, 2 * 20 + 10});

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

}  // namespace
