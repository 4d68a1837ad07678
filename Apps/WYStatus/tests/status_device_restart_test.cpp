// WYStatus as its own process on a device that kvdevice made and started, as a person runs it
// with its windows on an X display of the person's own (an Xvfb of the test's): the Signal page
// opened by a key typed into its live window, then the device stopped with "kvdevice stop" under
// the running program (both hosts and the keeping end) and started again with "kvdevice start".
// While the device is gone the page's picture is the no-adapter one (a red line); once the
// station is connected again the same program shows the signal's bars again, as a program
// started afresh would. On the virtual clock, which only this test moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "child_texts.h"
#include "device_restart.h"
#include "kvtest/wait.h"
#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "live_program.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "plat/windows.h"

namespace statustest {
namespace {

class StatusThroughDeviceRestart : public kvappstest::DeviceRestartTest {
 protected:
  void SetUp() override {
    if (!kvtest::OnPath("Xvfb"))
      GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): no page can be opened";
    ASSERT_NO_FATAL_FAILURE(DeviceRestartTest::SetUp());
    ASSERT_TRUE(xvfb_.Start() && x_.Connect(xvfb_)) << "Xvfb did not start: " << xvfb_.error();
  }
  void EndTestParts() override {
    x_.Close();
    xvfb_.Stop();
  }

  // Starts WYStatus with its windows live on the test's Xvfb, as the person's X programs
  // open it (the cookie $XAUTHORITY names); its main window.
  HWND StartProgram() {
    bool started;
    {
      kvappstest::LiveDisplay live(xvfb_);
      started =
          CreateProcessW(u"WYStatus.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &program_);
    }
    if (!started) return nullptr;
    return kvappstest::WaitDeviceWindow(u"Wireless Status", program_.dwProcessId);
  }
  // What the Signal page's picture shows on the screen, read from the program's live window
  // (another process reads no state of its controls): the green bars of a signal, the red
  // line of no adapter, or neither (a page not yet drawn, the list).
  enum class Shown { Nothing, Signal, NoAdapter };
  Shown SignalPicture(kvtest::XWindowId live) {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    if (!x_.Pixels(live, &pixels, &width, &height)) return Shown::Nothing;
    int green = 0, red = 0;
    for (uint32_t p : pixels) {
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (g >= 120 && r <= 80 && b <= 80) ++green;
      if (r >= 180 && g <= 80 && b <= 80) ++red;
    }
    if (green && !red) return Shown::Signal;
    if (red && !green) return Shown::NoAdapter;
    return Shown::Nothing;
  }

  kvtest::Xvfb xvfb_;
  kvtest::XClient x_;
};

TEST_F(StatusThroughDeviceRestart, TheRunningProgramShowsTheConnectionAgain) {
  ASSERT_TRUE(Connect());
  HWND main = StartProgram();
  ASSERT_NE(main, nullptr);
  const kvtest::XWindowId live = x_.WaitViewable([&] { return x_.Named("Wireless Status"); });
  ASSERT_NE(live, 0u) << "the program's live window";
  x_.Type(live, "1");
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    for (const std::u16string& t : kvappstest::ChildTexts(main))
      if (t == u"1) Signal Strength") return true;
    return false;
  })) << "the Signal page did not open";
  ASSERT_TRUE(kvtest::WaitUntil([&] { return SignalPicture(live) == Shown::Signal; })) << "connected before the stop";

  ASSERT_NO_FATAL_FAILURE(StopDevice());
  EXPECT_TRUE(kvtest::WaitUntil([&] { return SignalPicture(live) == Shown::NoAdapter; })) << "the device gone";
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  ASSERT_TRUE(Connect());
  EXPECT_TRUE(kvtest::WaitUntil([&] { return SignalPicture(live) == Shown::Signal; })) << "connected again";
  EXPECT_NE(WaitForSingleObject(program_.hProcess, 0), WAIT_OBJECT_0) << "the same program";
}

}  // namespace
}  // namespace statustest
