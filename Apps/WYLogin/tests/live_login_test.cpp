// A live run: the services host loads the login service from its registry entry on a device
// started with live windows (under Xvfb); the dialog of a real prompt is typed into and
// confirmed through X events, and the network connects. Skipped when Xvfb is missing.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "login_fixture.h"
#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include <gtest/gtest.h>

#include "kvtest/wait.h"
#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "plat/air.h"
#include "plat/devices.h"
#include "plat/hostcontrol.h"
#include "plat/time.h"
#include "plat/windows.h"
#include "radio_scenario.h"

namespace {

class LiveLoginTest : public ::testing::Test {
 protected:
  void TearDown() override {
    services_.Stop();
    radio_.Stop();
    unsetenv("KOVANE_LIVE");
    unsetenv("XAUTHORITY");
    x_.Close();
    xvfb_.Stop();
  }
  // A tap at a point of the dialog's client area (the X window may show a caption above it).
  void Tap(kvtest::XWindowId w, int x, int y) { x_.Press(w, x * scale_, (y + top_) * scale_); }
  // Whether the empty field on the row at y (client area) shows its caret: it has the focus,
  // and the keys typed next go there. (A key sent before the program has taken the tap that
  // moves the focus may still reach the field that had it.)
  // Columns from..to: the part of the row to look at (the password's row ends in its check box).
  bool CaretShown(kvtest::XWindowId w, int y, int from = 113, int to = 232) {
    std::vector<uint32_t> px;
    int width = 0, height = 0;
    if (!x_.Pixels(w, &px, &width, &height)) return false;
    for (int row = (y - 6 + top_) * scale_; row <= (y + 6 + top_) * scale_ && row < height; ++row)
      for (int col = from * scale_; col < to * scale_ && col < width; ++col) {
        const uint32_t c = px[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col)];
        if (((c >> 16) & 0xFF) < 100 && ((c >> 8) & 0xFF) < 100 && (c & 0xFF) < 100) return true;
      }
    return false;
  }
  // A tap on an empty field, and the wait until it shows its caret.
  bool TapField(kvtest::XWindowId w, int x, int y) {
    Tap(w, x, y);
    return kvtest::WaitUntilHoldingClock([&] { return CaretShown(w, y); }, 10000);
  }
  // How many pixels of the rows around y (client area) show the tip's ground.
  int TipPixels(kvtest::XWindowId w, int y) {
    std::vector<uint32_t> px;
    int width = 0, height = 0, n = 0;
    if (!x_.Pixels(w, &px, &width, &height)) return 0;
    for (int row = (y - 8 + top_) * scale_; row <= (y + 8 + top_) * scale_ && row < height; ++row)
      for (int col = 113 * scale_; col < 232 * scale_ && col < width; ++col)
        n += (px[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col)] & 0xFFFFFF) ==
             kTipGround;
    return n;
  }
  // The services host with the login service under live windows, a profile of "CORP" that
  // prompts connected: the "Network Login" window once it is drawn whole.
  kvtest::XWindowId StartPrompt(const std::string& profile) {
    if (!(xvfb_.Start() && x_.Connect(xvfb_))) {
      ADD_FAILURE() << "Xvfb did not start: " << xvfb_.error();
      return 0;
    }
    std::string error;
    if (!radio_.Start(ownradio::ScenarioAir(), &error)) {
      ADD_FAILURE() << error;
      return 0;
    }
    // The login service's entry as a new device gets it, loaded by the services host, whose
    // windows show live on the X display.
    namespace control = plat::devices::control;
    control::Configuration config;
    if (!control::LoadConfiguration(control::ConfigurationDir() / "LogonBroker.kvdev", &config, &error) ||
        !control::WriteConfiguration(config, true, nullptr, &error)) {
      ADD_FAILURE() << error;
      return 0;
    }
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    setenv("XAUTHORITY", xvfb_.authority().c_str(), 1);
    setenv("KOVANE_LIVE", std::to_string(scale_).c_str(), 1);
    kvtest::HostOptions options;
    options.role = plat::devices::HostRole::Services;
    const bool started = services_.Start(options, &error);
    unsetenv("KOVANE_LIVE");
    unsetenv("XAUTHORITY");
    if (!started || !services_.Loaded("PWD1:")) {
      ADD_FAILURE() << error << services_.Log();
      return 0;
    }
    WYS_Profile p = ownradio::PeapProfile(profile, ownradio::kCorpSsid, "");
    p.dwFlags |= WYS_PROFILE_FLAG_PROMPT;
    const WYS_ProfileId id = radio_.Store(p);
    EXPECT_EQ(radio_.Connect(id), 0u);
    kvtest::XWindowId w = 0;
    if (!radio_.WaitFor([&] { return (w = x_.Named("Network Login")) != 0; }, 30000)) {
      ADD_FAILURE() << "no dialog " << services_.Log();
      return 0;
    }
    // The dialog's client area is 240 x 268, down to its menu bar; anything above it in the X
    // window is its caption.
    int width = 0, height = 0;
    if (!radio_.WaitFor([&] { return x_.Size(w, &width, &height) && height >= 268 * scale_; })) {
      ADD_FAILURE() << "the dialog's window is not drawn whole";
      return 0;
    }
    top_ = height / scale_ - 268;
    return w;
  }
  static constexpr uint32_t kTipGround = 0xFFFFE1;  // the system's info background

  kvtest::TempDevice device_;
  ownradio::RadioScenario radio_;
  kvtest::Host services_;
  kvtest::Xvfb xvfb_;
  kvtest::XClient x_;
  const int scale_ = 1;
  int top_ = 0;  // the caption's height in the X window, when it shows one
};

TEST_F(LiveLoginTest, ARealPromptIsAnsweredThroughTheLiveWindow) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live login is not tested";
  const kvtest::XWindowId w = StartPrompt("Corp live");
  ASSERT_NE(w, 0u);
  // The user name, the password, the domain (the account is the whole identity) and OK where
  // the dialog lays them out.
  ASSERT_TRUE(TapField(w, 170, 38)) << "the user name's field";
  x_.Type(w, "alice");
  ASSERT_TRUE(TapField(w, 160, 60)) << "the password's field";
  x_.Type(w, "Secret-1");
  ASSERT_TRUE(TapField(w, 160, 82)) << "the domain's field";
  x_.Type(w, "KOVANE");
  Tap(w, 35, 170);
  ASSERT_TRUE(radio_.WaitFor([&] { return radio_.Authenticated() && radio_.IpAddress() == ownradio::kCorpLease; },
                             60000))
      << radio_.Diagnostics() << services_.Log();
  EXPECT_TRUE(radio_.Logged(u"State: Authenticated."));
  EXPECT_TRUE(radio_.WaitFor([&] { return x_.Named("Network Login") == 0; }, 10000)) << "the live window goes with the dialog";
}

// A person typing at a normal pace: a second after the user name's field took the focus its
// tip shows under it, over the password field. The tap on the password field closes the tip
// and gives that field the focus, so the password typed next goes into it (not into the user
// name, in clear) and the network connects.
TEST_F(LiveLoginTest, ATapOnTheUserNamesTipGivesThePasswordFieldTheFocus) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live login is not tested";
  const kvtest::XWindowId w = StartPrompt("Corp tip");
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(TapField(w, 170, 38)) << "the user name's field";
  x_.Type(w, "alice");
  ASSERT_EQ(TipPixels(w, 60), 0);
  // A second of the device's clock, everything due on the way run: the tip shows.
  ASSERT_TRUE(plat::clock::AdvanceSettled(1000));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return TipPixels(w, 60) > 100; }, 10000))
      << "the user name's tip over the password field";
  // The tap on the password field where the tip lies: the tip goes, the field has the caret.
  Tap(w, 160, 60);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return TipPixels(w, 60) == 0 && CaretShown(w, 60, 114, 200); }, 10000))
      << "the password field has the focus";
  x_.Type(w, "Secret-1");
  ASSERT_TRUE(TapField(w, 160, 82)) << "the domain's field";
  x_.Type(w, "KOVANE");
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock(
      [&] {
        const std::vector<std::u16string> texts = logintest::DialogTexts();
        return std::find(texts.begin(), texts.end(), u"KOVANE") != texts.end();
      },
      10000));
  const std::vector<std::u16string> texts = logintest::DialogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"alice"), texts.end()) << "the user name as typed";
  EXPECT_EQ(std::find(texts.begin(), texts.end(), u"aliceSecret-1"), texts.end()) << "the password in clear";
  Tap(w, 35, 170);
  ASSERT_TRUE(radio_.WaitFor([&] { return radio_.Authenticated() && radio_.IpAddress() == ownradio::kCorpLease; },
                             60000))
      << radio_.Diagnostics() << services_.Log();
}

}  // namespace
