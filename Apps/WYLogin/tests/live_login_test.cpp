// A live run: the services host loads the login service from its registry entry on a device
// started with live windows (under Xvfb); the dialog of a real prompt is typed into and
// confirmed through X events, and the network connects. Skipped when Xvfb is missing.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include <gtest/gtest.h>

#include "kvtest/wait.h"
#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "plat/air.h"
#include "plat/devices.h"
#include "plat/hostcontrol.h"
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
  bool CaretShown(kvtest::XWindowId w, int y) {
    std::vector<uint32_t> px;
    int width = 0, height = 0;
    if (!x_.Pixels(w, &px, &width, &height)) return false;
    for (int row = (y - 6 + top_) * scale_; row <= (y + 6 + top_) * scale_ && row < height; ++row)
      for (int col = 113 * scale_; col < 232 * scale_ && col < width; ++col) {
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
  ASSERT_TRUE(xvfb_.Start() && x_.Connect(xvfb_)) << "Xvfb did not start: " << xvfb_.error();
  std::string error;
  ASSERT_TRUE(radio_.Start(ownradio::ScenarioAir(), &error)) << error;
  // The login service's entry as a new device gets it, loaded by the services host, whose
  // windows show live on the X display.
  namespace control = plat::devices::control;
  control::Configuration config;
  ASSERT_TRUE(control::LoadConfiguration(control::ConfigurationDir() / "LogonBroker.kvdev", &config, &error)) << error;
  ASSERT_TRUE(control::WriteConfiguration(config, true, nullptr, &error)) << error;
  setenv("DISPLAY", xvfb_.display().c_str(), 1);
  setenv("XAUTHORITY", xvfb_.authority().c_str(), 1);
  setenv("KOVANE_LIVE", std::to_string(scale_).c_str(), 1);
  kvtest::HostOptions options;
  options.role = plat::devices::HostRole::Services;
  ASSERT_TRUE(services_.Start(options, &error)) << error;
  unsetenv("KOVANE_LIVE");
  unsetenv("XAUTHORITY");
  ASSERT_TRUE(services_.Loaded("PWD1:")) << services_.Log();

  WYS_Profile p = ownradio::PeapProfile("Corp live", ownradio::kCorpSsid, "");
  p.dwFlags |= WYS_PROFILE_FLAG_PROMPT;
  const WYS_ProfileId id = radio_.Store(p);
  ASSERT_EQ(radio_.Connect(id), 0u);
  kvtest::XWindowId w = 0;
  ASSERT_TRUE(radio_.WaitFor([&] { return (w = x_.Named("Network Login")) != 0; }, 30000)) << services_.Log();
  // The dialog's client area is 240 x 268, down to its menu bar; anything above it in the X
  // window is its caption.
  int width = 0, height = 0;
  ASSERT_TRUE(radio_.WaitFor([&] { return x_.Size(w, &width, &height) && height >= 268 * scale_; }));
  top_ = height / scale_ - 268;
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

}  // namespace
