// A live run: the services host loads the login service from its registry entry on a device
// started with live windows (under Xvfb); the dialog of a real prompt is typed into and
// confirmed through X events, and the network connects. Skipped when Xvfb is missing.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvtest/xvfb.h"
#include "plat/air.h"
#include "plat/devices.h"
#include "plat/hostcontrol.h"
#include "radio_scenario.h"
// After GoogleTest, whose names the X headers' macros (None, True, ...) would hit.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// clang-format on

namespace {

class LiveLoginTest : public ::testing::Test {
 protected:
  void TearDown() override {
    services_.Stop();
    radio_.Stop();
    unsetenv("KOVANE_LIVE");
    if (x_) XCloseDisplay(x_);
    xvfb_.Stop();
  }
  // Starts Xvfb and connects to it; false when it does not come up.
  bool StartXvfb() {
    if (!xvfb_.Start()) return false;
    display_ = xvfb_.display();
    return (x_ = XOpenDisplay(display_.c_str())) != nullptr;
  }
  // The X window whose name is the title, or 0.
  Window Named(const std::string& title) {
    Window root = DefaultRootWindow(x_), parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(x_, root, &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(x_, children[i], &name) && name) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }
  // A tap at a point of the dialog's client area (the X window may show a caption above it).
  void Tap(Window w, int x, int y) {
    XEvent ev{};
    ev.xbutton.type = ButtonPress;
    ev.xbutton.display = x_;
    ev.xbutton.window = w;
    ev.xbutton.root = DefaultRootWindow(x_);
    ev.xbutton.x = x * scale_;
    ev.xbutton.y = (y + top_) * scale_;
    ev.xbutton.button = Button1;
    ev.xbutton.same_screen = True;
    XSendEvent(x_, w, False, ButtonPressMask, &ev);
    XFlush(x_);
  }
  void Type(Window w, const std::string& text) {
    for (char c : text) {
      XEvent ev{};
      ev.xkey.type = KeyPress;
      ev.xkey.display = x_;
      ev.xkey.window = w;
      ev.xkey.root = DefaultRootWindow(x_);
      const bool upper = c >= 'A' && c <= 'Z';
      const KeySym sym = upper ? XK_a + (c - 'A') : c == '-' ? XK_minus : XStringToKeysym(std::string(1, c).c_str());
      ev.xkey.keycode = XKeysymToKeycode(x_, sym);
      ev.xkey.state = upper ? ShiftMask : 0;
      ev.xkey.same_screen = True;
      XSendEvent(x_, w, False, KeyPressMask, &ev);
      XFlush(x_);
    }
  }

  kvtest::TempDevice device_;
  ownradio::RadioScenario radio_;
  kvtest::Host services_;
  std::string display_;
  kvtest::Xvfb xvfb_;
  Display* x_ = nullptr;
  const int scale_ = 1;
  int top_ = 0;  // the caption's height in the X window, when it shows one
};

TEST_F(LiveLoginTest, ARealPromptIsAnsweredThroughTheLiveWindow) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live login is not tested";
  ASSERT_TRUE(StartXvfb()) << "Xvfb did not start: " << xvfb_.error();
  std::string error;
  ASSERT_TRUE(radio_.Start(ownradio::ScenarioAir(), &error)) << error;
  // The login service's entry as a new device gets it, loaded by the services host, whose
  // windows show live on the X display.
  namespace control = plat::devices::control;
  control::Configuration config;
  ASSERT_TRUE(control::LoadConfiguration(control::ConfigurationDir() / "LogonBroker.kvdev", &config, &error)) << error;
  ASSERT_TRUE(control::WriteConfiguration(config, true, nullptr, &error)) << error;
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("KOVANE_LIVE", std::to_string(scale_).c_str(), 1);
  kvtest::HostOptions options;
  options.role = plat::devices::HostRole::Services;
  ASSERT_TRUE(services_.Start(options, &error)) << error;
  unsetenv("KOVANE_LIVE");
  ASSERT_TRUE(services_.Loaded("PWD1:")) << services_.Log();

  WYS_Profile p = ownradio::PeapProfile("Corp live", ownradio::kCorpSsid, "");
  p.dwFlags |= WYS_PROFILE_FLAG_PROMPT;
  const WYS_ProfileId id = radio_.Store(p);
  ASSERT_EQ(radio_.Connect(id), 0u);
  Window w = 0;
  ASSERT_TRUE(radio_.WaitFor([&] { return (w = Named("Network Login")) != 0; }, 30000)) << services_.Log();
  // The dialog's client area is 240 x 320; anything above it in the X window is its caption.
  XWindowAttributes a{};
  ASSERT_TRUE(radio_.WaitFor([&] { return XGetWindowAttributes(x_, w, &a) && a.height >= 320 * scale_; }));
  top_ = a.height / scale_ - 320;
  // The user name, the password, the domain (the account is the whole identity) and OK where
  // the dialog lays them out.
  Tap(w, 170, 38);
  Type(w, "alice");
  Tap(w, 160, 60);
  Type(w, "Secret-1");
  Tap(w, 160, 82);
  Type(w, "KOVANE");
  Tap(w, 35, 170);
  ASSERT_TRUE(radio_.WaitFor([&] { return radio_.Authenticated() && radio_.IpAddress() == ownradio::kCorpLease; },
                             60000))
      << radio_.Diagnostics() << services_.Log();
  EXPECT_TRUE(radio_.Logged(u"State: Authenticated."));
  EXPECT_TRUE(radio_.WaitFor([&] { return Named("Network Login") == 0; }, 10000)) << "the live window goes with the dialog";
}

}  // namespace
