// CertKeeper in live windows under Xvfb: a PAC file imported by taps and typing sent as X
// events, which reach the program as the test driver's actions.
#include <unistd.h>

#include "ck_fixture.h"
#include "kvtest/wait.h"
#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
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
  ASSERT_TRUE(xvfb_.Start() && x_.Connect(xvfb_.display())) << "Xvfb did not start: " << xvfb_.error();
  program_ = std::make_unique<Program>(u"I PAC");
  HWND main = WaitForWindow(u"PAC Manager");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(kvwin::StartLiveWindows(xvfb_.display().c_str(), kScale));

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

}  // namespace
