// CertKeeper in live windows under Xvfb: a PAC file imported by taps and typing sent as X
// events, which reach the program as the test driver's actions; a person's journey importing a
// PFX file through the button bar; the caption's menu closed by the caption's X, then the
// program.
#include <unistd.h>

#include "ck_fixture.h"
#include "kvtest/live_screen.h"
#include "kvtest/wait.h"
#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "plat/device.h"
#include "plat/metrics.h"
#include "pac_file_gen.h"
// X11/keysym.h only names the keys.
#include <X11/keysym.h>

namespace {

using namespace cktest;

class LiveTest : public CertKeeperTest {
 protected:
  void TearDown() override {
    kvwin::StopLiveWindows();
    program_.reset();
    x_.Close();
    xvfb_.Stop();
    CertKeeperTest::TearDown();
  }
  // The live X window of a top-level window, once the X server shows it.
  kvtest::XWindowId Live(HWND top) {
    return x_.WaitViewable([&] { return kvwin::LiveWindowOf(top); });
  }
  // A tap in the X window on the centre of a control of its top-level window.
  void Tap(HWND top, HWND control) {
    RECT r{}, t{};
    GetWindowRect(control, &r);
    GetWindowRect(top, &t);
    // A captioned window's live picture has the caption bar above the window.
    const bool captioned = (static_cast<DWORD>(GetWindowLongW(top, GWL_STYLE)) & WS_CAPTION) == WS_CAPTION;
    const int bar = captioned ? GetSystemMetrics(SM_CYCAPTION) : 0;
    const int x = (r.left + r.right) / 2 - t.left, y = (r.top + r.bottom) / 2 - t.top + bar;
    const kvtest::XWindowId w = Live(top);
    ASSERT_NE(w, 0u);
    x_.Press(w, kvtest::ScaledPixel(x, kScale), kvtest::ScaledPixel(y, kScale));
  }
  void Keys(HWND top, const std::vector<kvtest::XKeySymbol>& keys) {
    const kvtest::XWindowId w = Live(top);
    ASSERT_NE(w, 0u);
    x_.Keys(w, keys);
  }

  static constexpr int kScale = 2;
  kvtest::Xvfb xvfb_;
  kvtest::XClient x_;
  std::unique_ptr<Program> program_;
};

TEST_F(LiveTest, APacFileIsImportedByTapsAndTypingInLiveWindows) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live windows are not tested";
  pvtest::PacFields f;
  f.aid = pvtest::FromHex("0102");
  f.iid = pvtest::FromText("live");
  f.aidInfo = pvtest::FromText("Live");
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\live.pac", pvtest::SealPacFile(pvtest::PacTlv(f))));
  ASSERT_TRUE(xvfb_.Start() && x_.Connect(xvfb_)) << "Xvfb did not start: " << xvfb_.error();
  program_ = std::make_unique<Program>(u"I PAC");
  HWND main = WaitForWindow(u"PAC Manager");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(kvwin::StartLiveWindows(xvfb_.display().c_str(), kScale, xvfb_.authority().c_str()));

  // Import, the file's name typed into the open-file dialog, Enter.
  Tap(main, GetDlgItem(App().buttonBar, IDC_IMPORT_BUTTON));
  HWND open = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (open = kvwin::OpenDialogWindow()) != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  Keys(open, {XK_l, XK_i, XK_v, XK_e, XK_period, XK_p, XK_a, XK_c});
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock(
      [&] { return kvwin::Read(GetDlgItem(open, 0x480)).text == u"live.pac"; }));
  Keys(open, {XK_Return});
  // The password dialog: the default password applies; a tap on OK.
  HWND pw = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (pw = kvwin::FindTopLevel(u"Import PAC")) != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_EQ(kvwin::Read(GetDlgItem(pw, IDC_PASSWORD)).text, u"Using Default");
  Tap(pw, GetDlgItem(pw, IDOK));
  // The result's box, answered with a tap on OK.
  HWND box = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (box = kvwin::MessageBoxWindow()) != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_EQ(kvwin::MessageBoxText(box), u"Imported PAC:\nA-ID: Live [0102]\nI-ID: live");
  Tap(box, GetDlgItem(box, IDOK));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::MessageBoxWindow() == nullptr; }));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(PacTree()).tree.size() == 2; }));
  EXPECT_EQ(kvwin::Read(PacTree()).tree[0].text, u"Live [0102]");
  EXPECT_EQ(Pacs().size(), 1u);
  kvwin::StopLiveWindows();
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(program_->WaitEnded());
}

// A person's journey by X events only: the Security Manager's Import button, the file import
// (the choice's default) confirmed by a tap on OK, the PFX file's name (with a blank) typed into
// the open-file dialog and Enter, its password (with a blank) typed into the prompt and a tap on
// OK, the result's box answered by a tap. The personal certificate is stored in "MY" with its
// root in "ROOT", and the list shows it.
TEST_F(LiveTest, JourneyAPfxFileImportedThroughTheButtonBar) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the journey is not made";
  kvcerts::CertRecipe root;
  root.subject = {{{"O", "Kovane"}}, {{"CN", "Journey Root CA"}}};
  root.key = kvcerts::TestKey(1);
  root.ca = true;
  kvcerts::CertRecipe user;
  user.subject = {{{"O", "Kovane"}}, {{"CN", "Grace Hopper"}}};
  user.issuer = root.subject;
  user.key = kvcerts::TestKey(2);
  user.issuerKey = root.key;
  user.basicConstraints = false;
  user.serial = 2;
  const Bytes rootDer = kvcerts::MakeCert(root), userDer = kvcerts::MakeCert(user);
  ASSERT_TRUE(WriteDeviceFile(u"\\Application\\my cert.pfx",
                              kvcerts::MakePfx(kvcerts::TestKey(2), {userDer, rootDer}, "pfx pass", false)));
  program_ = std::make_unique<Program>(u"");
  HWND main = WaitForWindow(u"Security Manager");
  ASSERT_NE(main, nullptr);
  kvtest::LiveScreen screen(kScale);
  ASSERT_TRUE(screen.Start()) << screen.error();

  // Import: the choice, file import already chosen; OK.
  ASSERT_TRUE(screen.Tap(main, GetDlgItem(App().buttonBar, IDC_IMPORT_BUTTON)));
  HWND choice = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (choice = kvwin::FindTopLevel(u"Import Certificate")) != nullptr; }));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(Item(choice, IDC_IMPORT_FILE)).check == BST_CHECKED; }));
  ASSERT_TRUE(screen.Tap(choice, Item(choice, IDOK)));

  // The open-file dialog: the name typed where the focus is, then Enter.
  HWND open = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (open = kvwin::OpenDialogWindow()) != nullptr; }));
  HWND name = GetDlgItem(open, 0x480);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Focus() == name; }));
  ASSERT_TRUE(screen.Type(open, "my cert.pfx"));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(name).text == u"my cert.pfx"; }))
      << plat::ToUtf8(kvwin::Read(name).text);
  ASSERT_TRUE(screen.Keys(open, {XK_Return}));

  // The password prompt: typed into its edit (which has the focus), then OK.
  HWND pw = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    pw = kvwin::FindTopLevel(u"Import Certificate");
    return pw && pw != choice && Item(pw, IDC_PASSWORD) && kvwin::Focus() == Item(pw, IDC_PASSWORD);
  })) << "no password prompt";
  EXPECT_EQ(kvwin::OpenDialogWindow(), nullptr);
  ASSERT_TRUE(screen.Type(pw, "pfx pass"));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(Item(pw, IDC_PASSWORD)).text == u"pfx pass"; }));
  EXPECT_EQ(kvwin::Read(Item(pw, IDC_PASSWORD)).display, u"********") << "hidden as typed";
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  kvtest::LiveScreen::Snap(pw, "journey-pfx-password");
  ASSERT_TRUE(screen.Tap(pw, Item(pw, IDOK)));

  // The result, answered with a tap on its OK.
  HWND box = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (box = kvwin::MessageBoxWindow()) != nullptr; }));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(box).text == u"PFX Import"; }));
  EXPECT_EQ(kvwin::MessageBoxText(box), u"Personal certs: 1\nRoot certs: 1\nIntermed. certs: 0\nTotal imported: 2");
  ASSERT_TRUE(screen.Tap(box, GetDlgItem(box, IDOK)));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::MessageBoxWindow() == nullptr; }));

  // Stored: the personal certificate in "MY", its root in "ROOT"; the list shows it.
  EXPECT_EQ(StoreCerts(u"MY"), std::vector<Bytes>{userDer});
  const auto roots = StoreCerts(u"ROOT");
  EXPECT_NE(std::find(roots.begin(), roots.end(), rootDer), roots.end());
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    for (const kvwin::ListRow& r : kvwin::Read(CertList()).rows)
      if (r.cells.size() > 1 && r.cells[0] == u"User" && r.cells[1] == u"Grace Hopper") return true;
    return false;
  })) << "the list shows the personal certificate";
  EXPECT_TRUE(App().importPassword[0] == 0) << "the password is cleared once used";
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  kvtest::LiveScreen::Snap(main, "journey-pfx-imported");
  screen.Stop();
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(program_->WaitEnded());
}

// A person's journey by X events only: the caption's "ok" opens the menu; a tap on the
// caption's X closes the menu and leaves the Security Manager as it was; the menu opened again
// takes a tap on Import (the import choice shows, cancelled by a tap); the X tapped with no
// menu open ends the program.
TEST_F(LiveTest, JourneyTheCaptionsXClosesTheMenuThenTheProgram) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the journey is not made";
  program_ = std::make_unique<Program>(u"");
  HWND main = WaitForWindow(u"Security Manager");
  ASSERT_NE(main, nullptr);
  kvtest::LiveScreen screen(kScale);
  ASSERT_TRUE(screen.Start()) << screen.error();
  auto tapOk = [&] {
    RECT ok{};
    if (!kvwin::CaptionButtonRect(main, kvwin::CaptionButton::Done, &ok)) return false;
    // The bar lies above the client area: its points have negative client coordinates.
    const POINT at{(ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2 - GetSystemMetrics(SM_CYCAPTION)};
    kvtest::XWindowId w = 0;
    int x = 0, y = 0;
    if (!screen.PixelOf(main, at, &w, &x, &y)) return false;
    screen.x().Click(w, x, y);
    return true;
  };
  HWND menu = nullptr;
  ASSERT_TRUE(tapOk());
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (menu = kvwin::MenuWindow()) != nullptr; }));
  ASSERT_NE(screen.Live(menu), 0u);
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  kvtest::LiveScreen::Snap(main, "journey-caption-menu-open");

  ASSERT_TRUE(screen.TapCloseBox(main));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::MenuWindow() == nullptr; })) << "the menu stays";
  if (kvwin::MenuWindow()) kvwin::CancelMenu();
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_FALSE(program_->ended());
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  kvtest::LiveScreen::Snap(main, "journey-caption-menu-closed");

  // Import, the menu's second item (items are 20 pixels high).
  ASSERT_TRUE(tapOk());
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (menu = kvwin::MenuWindow()) != nullptr; }));
  ASSERT_EQ(kvwin::MenuItemsShown().at(1).second, IDM_IMPORT);
  ASSERT_TRUE(screen.TapAt(menu, POINT{40, 30}));
  HWND choice = nullptr;
  ASSERT_TRUE(
      kvtest::WaitUntilHoldingClock([&] { return (choice = kvwin::FindTopLevel(u"Import Certificate")) != nullptr; }));
  ASSERT_TRUE(screen.Tap(choice, Item(choice, IDCANCEL)));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::FindTopLevel(u"Import Certificate") == nullptr; }));

  ASSERT_TRUE(screen.TapCloseBox(main));
  EXPECT_TRUE(program_->WaitEnded()) << "the program did not end";
  screen.Stop();
}

}  // namespace
