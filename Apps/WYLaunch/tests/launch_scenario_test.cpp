// WYLaunch on the suite's own radio: the core service and TALVEX10 on the card in a device
// host, the scenario air, the task bar, and the launcher in this process worked through the
// driver. One device for the whole suite; the cases run in order and each leaves the device
// as the next one expects it.
#include "kvtest/live_screen.h"
#include "kvwin/shell.h"
#include "launch_fixture.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/hostcontrol.h"
#include "plat/metrics.h"
#include "plat/power.h"
#include "radio_scenario.h"
#include "wys/service_codes.h"

namespace launchtest {
namespace {

using namespace ownradio;
using namespace wylaunch;

class LaunchOnOwnRadio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    device_ = new kvtest::TempDevice();
    radio_ = new RadioScenario();
    std::string error;
    // The platform's own entries: the WLAN power device "WLP1:".
    std::vector<std::string> added;
    ok_ = plat::devices::control::WriteDefaults(&added, &error) && radio_->Start(ScenarioAir(), &error);
    startError_ = error;
    ClearSettings();
    SetDword(kSettingsKey, u"PowerMenuHoldOff", 8);
    taskBar_ = new std::thread([] { kvwin::shell::RunTaskBar(); });
    kvtest::WaitUntil([] { return FindWindowW(u"HHTaskBar", nullptr) != nullptr; }, 10000);
    program_ = new LaunchProgram();
    if (ok_) ok_ = program_->Start() != nullptr;
    if (!ok_ && startError_.empty()) startError_ = "the launcher did not start";
  }
  static void TearDownTestSuite() {
    delete program_;
    if (HWND bar = FindWindowW(u"HHTaskBar", nullptr)) PostMessageW(bar, WM_CLOSE, 0, 0);
    if (taskBar_) taskBar_->join();
    delete taskBar_;
    kvwin::EndThreadWindows();
    if (radio_) {
      EXPECT_TRUE(radio_->Stop());
    }
    delete radio_;
    delete device_;
  }
  void SetUp() override { ASSERT_TRUE(ok_) << startError_; }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n", radio_->Diagnostics().c_str());
  }

  static DWORD Quality() {
    LONG rssi = 0;
    DWORD q = 0;
    return radio_->Signal(&rssi, &q) ? q : 99;
  }
  // The picture shown within one 2-second tick of the device clock.
  static bool PictureWithinATick(int picture) {
    return kvtest::WaitUntil([&] { return LaunchProgram::Picture() == picture; }, 2100);
  }
  static void SnapTaskBar(const std::string& name) { Snap(FindWindowW(u"HHTaskBar", nullptr), name); }

  static kvtest::TempDevice* device_;
  static RadioScenario* radio_;
  static LaunchProgram* program_;
  static std::thread* taskBar_;
  static bool ok_;
  static std::string startError_;
};
kvtest::TempDevice* LaunchOnOwnRadio::device_ = nullptr;
RadioScenario* LaunchOnOwnRadio::radio_ = nullptr;
LaunchProgram* LaunchOnOwnRadio::program_ = nullptr;
std::thread* LaunchOnOwnRadio::taskBar_ = nullptr;
bool LaunchOnOwnRadio::ok_ = false;
std::string LaunchOnOwnRadio::startError_;

TEST_F(LaunchOnOwnRadio, A_StartsWithPictureZero) {
  EXPECT_EQ(program_->BoxText(), u"") << "the services load";
  const kvwin::TrayIcon icon = LaunchProgram::Icon();
  ASSERT_NE(icon.owner, nullptr);
  EXPECT_EQ(icon.picture.size(), 256u);
  EXPECT_EQ(LaunchProgram::Picture(), 0);
  SnapTaskBar("launch_taskbar_0");
}

TEST_F(LaunchOnOwnRadio, B_ThePictureFollowsTheQuality) {
  const WYS_ProfileId id = radio_->Store(OpenProfile("Office", kOpenSsid));
  ASSERT_EQ(radio_->Connect(id), 0u);
  ASSERT_TRUE(radio_->WaitFor([&] { return radio_->Authenticated() && radio_->IpAddress() == kOpenLease; }, 30000));
  ASSERT_TRUE(radio_->WaitFor([&] { return Quality() == 5; }, 10000)) << "-45 dBm";
  EXPECT_TRUE(PictureWithinATick(5));
  const std::vector<DWORD> five = LaunchProgram::Icon().picture;
  SnapTaskBar("launch_taskbar_5");

  plat::air::Mac bssid{};
  plat::air::ParseMac(kOpenBssid, &bssid);
  std::string error;
  ASSERT_TRUE(plat::air::SetSignal(bssid, -65, &error)) << error;
  ASSERT_TRUE(radio_->WaitFor([&] { return Quality() == 3; }, 10000));
  EXPECT_TRUE(PictureWithinATick(3));
  EXPECT_NE(LaunchProgram::Icon().picture, five) << "the task bar shows the new picture";
  SnapTaskBar("launch_taskbar_3");
  ASSERT_TRUE(plat::air::SetSignal(bssid, -45, &error)) << error;
  ASSERT_TRUE(radio_->WaitFor([&] { return Quality() == 5; }, 10000));
}

// A person's journey with live windows under Xvfb, by X events only: a tap on the launcher's
// icon in the task bar opens its menu wholly inside the screen, holding the pointer; a tap
// outside it (on the screen's middle, which the grab reports to the menu's window) closes it
// and runs nothing.
TEST_F(LaunchOnOwnRadio, B2_JourneyTheMenuOpensOnTheScreenAndATapOutsideClosesIt) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the journey is not made";
  kvtest::LiveScreen screen;
  ASSERT_TRUE(screen.Start()) << screen.error();
  const int scale = screen.scale();
  HWND bar = FindWindowW(u"HHTaskBar", nullptr);
  ASSERT_NE(bar, nullptr);
  const kvwin::TrayIcon icon = LaunchProgram::Icon();
  ASSERT_NE(icon.owner, nullptr);
  const auto icons = kvwin::TrayIcons();
  size_t index = 0;
  while (index < icons.size() && !(icons[index].owner == icon.owner && icons[index].id == icon.id)) ++index;
  RECT at{};
  ASSERT_TRUE(kvwin::shell::TaskBarIconRect(bar, index, &at));
  ASSERT_TRUE(screen.TapAt(bar, POINT{(at.left + at.right) / 2, (at.top + at.bottom) / 2}));
  HWND menu = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (menu = kvwin::MenuWindow()) != nullptr; }))
      << "a tap on the icon opens the menu";
  const std::vector<UINT> ids = LaunchProgram::MenuIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), UINT(IDM_RADIO_POWER)), ids.end());
  const kvtest::XWindowId shown = screen.Live(menu);
  ASSERT_NE(shown, 0u);

  // Inside the screen: the menu's window and its X window.
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  RECT mr{};
  ASSERT_TRUE(GetWindowRect(menu, &mr));
  EXPECT_GE(mr.left, 0);
  EXPECT_GE(mr.top, 0);
  EXPECT_LE(mr.right, screenWidth);
  EXPECT_LE(mr.bottom, screenHeight);
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(screen.x().Place(shown, &x, &y) && screen.x().Size(shown, &width, &height));
  EXPECT_EQ(x, mr.left * scale);
  EXPECT_EQ(y, mr.top * scale);
  EXPECT_LE(x + width, screenWidth * scale);
  EXPECT_LE(y + height, screenHeight * scale);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return screen.x().PointerGrabbedElsewhere(); }))
      << "the menu holds the pointer";
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  kvtest::LiveScreen::Snap(menu, "journey-launcher-menu");

  // A tap on the middle of the screen, outside the menu, as the grab reports it.
  POINT middle{screenWidth / 2, screenHeight / 2};
  if (middle.y >= mr.top && middle.y < mr.bottom) middle.y = mr.bottom + 10 < screenHeight ? mr.bottom + 10 : mr.top - 10;
  ASSERT_FALSE(middle.x >= mr.left && middle.x < mr.right && middle.y >= mr.top && middle.y < mr.bottom);
  screen.x().Click(shown, kvtest::ScaledPixel(middle.x - mr.left, scale), kvtest::ScaledPixel(middle.y - mr.top, scale));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::MenuWindow() == nullptr; })) << "a tap outside closes it";
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !screen.x().PointerGrabbedElsewhere(); }))
      << "the grab ends with it";
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !screen.x().Viewable(shown); })) << "its X window goes";
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_EQ(GetRadioPower(), RADIO_ON) << "nothing was chosen";
  EXPECT_TRUE(radio_->Authenticated());
  EXPECT_NE(LaunchProgram::Window(), nullptr) << "the launcher runs on";
  // The menu opens again for the next tap.
  ASSERT_TRUE(screen.TapAt(bar, POINT{(at.left + at.right) / 2, (at.top + at.bottom) / 2}));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::MenuWindow() != nullptr; }));
  ASSERT_TRUE(kvwin::WaitLiveWindowsDrawn());
  SnapTaskBar("journey-launcher-taskbar");
  kvwin::CancelMenu();
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::MenuWindow() == nullptr; }));
}

// Radio Power: off through "WLP1:", the card leaves and the service has no adapter; the item
// is greyed and refused during the hold-off; then on again, and the service binds and
// reconnects.
TEST_F(LaunchOnOwnRadio, C_RadioPowerOffAndOnAgain) {
  CLauncher* l = Launcher();
  ASSERT_EQ(GetRadioPower(), RADIO_ON);
  LaunchProgram::OpenMenu();
  Snap(kvwin::MenuWindow(), "launch_menu_radio_on");
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_RADIO_POWER));
  kvwin::WaitIdle();
  EXPECT_EQ(GetRadioPower(), RADIO_OFF);
  EXPECT_TRUE(radio_->host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_UNBIND));
  EXPECT_EQ(l->holdOffCounter, 4u);
  EXPECT_TRUE(PictureWithinATick(kPictureUnreadable)) << "no adapter: the quality cannot be read";
  SnapTaskBar("launch_taskbar_6");
  LaunchProgram::OpenMenu();
  EXPECT_FALSE(kvwin::ChooseMenuItem(IDM_RADIO_POWER));
  kvwin::CancelMenu();
  EXPECT_EQ(GetRadioPower(), RADIO_OFF);
  ASSERT_TRUE(kvtest::WaitUntil([&] { return l->holdOffCounter == 0u; }, 9000));
  LaunchProgram::OpenMenu();
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_RADIO_POWER));
  kvwin::WaitIdle();
  EXPECT_EQ(GetRadioPower(), RADIO_ON);
  EXPECT_TRUE(radio_->host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND));
  EXPECT_TRUE(radio_->WaitFor([&] { return radio_->Authenticated() && radio_->IpAddress() == kOpenLease; }, 30000));
  EXPECT_TRUE(kvtest::WaitUntil([] { return LaunchProgram::Picture() == 5; }, 10000));
}

// Power notifications: the backlight off and on starts no hold-off; a suspend and resume
// refuses Radio Power for 8 seconds.
TEST_F(LaunchOnOwnRadio, D_ResumeStartsTheHoldOff) {
  CLauncher* l = Launcher();
  ASSERT_TRUE(kvtest::WaitUntil([&] { return l->holdOffCounter == 0u; }, 9000));
  ASSERT_EQ(SetSystemPowerState(u"backlightoff", 0, 0), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(SetSystemPowerState(u"on", 0, 0), DWORD(ERROR_SUCCESS));
  kvwin::AdvanceClock(100);
  kvtest::WaitUntil([] { return false; }, 500);
  EXPECT_EQ(l->holdOffCounter, 0u);
  ASSERT_EQ(SetSystemPowerState(u"suspend", 0, 0), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(SetSystemPowerState(u"on", 0, 0), DWORD(ERROR_SUCCESS));
  EXPECT_TRUE(kvtest::WaitUntil([&] { return l->holdOffCounter != 0u; }, 1000));
  SendMessageW(l->window, WM_COMMAND, IDM_RADIO_POWER, 0);
  EXPECT_EQ(GetRadioPower(), RADIO_ON) << "refused";
  EXPECT_TRUE(kvtest::WaitUntil([&] { return l->holdOffCounter == 0u; }, 9000));
  EXPECT_TRUE(radio_->WaitFor([&] { return radio_->Authenticated(); }, 30000));
}

// Disconnected: picture 0; the card taken out: picture 6.
TEST_F(LaunchOnOwnRadio, E_DisconnectedAndTheCardTakenOut) {
  ASSERT_EQ(radio_->api().Disconnect(0), 0u);
  ASSERT_TRUE(radio_->WaitFor([&] { return radio_->Associated() == 0; }, 20000));
  EXPECT_TRUE(PictureWithinATick(0));
  std::string answer;
  ASSERT_EQ(plat::devices::SendHardwareCommand("remove", &answer), DWORD(ERROR_SUCCESS)) << answer;
  ASSERT_TRUE(radio_->host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_UNBIND));
  EXPECT_TRUE(PictureWithinATick(kPictureUnreadable));
  ASSERT_EQ(plat::devices::SendHardwareCommand("insert", &answer), DWORD(ERROR_SUCCESS)) << answer;
}

// The device stopped under the running launcher and started again: while the device is gone
// the quality cannot be read (picture 6); once it is back and connected, the icon follows the
// quality again, as that of a launcher started afresh would.
TEST_F(LaunchOnOwnRadio, F_TheDeviceStoppedAndStartedAgain) {
  ASSERT_TRUE(radio_->Stop());
  // Within a tick, or two and the 5000 ms wait of a tick whose call the stopping service had
  // taken and never answered.
  EXPECT_TRUE(kvtest::WaitUntil([] { return LaunchProgram::Picture() == kPictureUnreadable; }, 9100));
  std::string error;
  ASSERT_TRUE(radio_->Start(ScenarioAir(), &error)) << error;
  const WYS_ProfileId id = radio_->Store(OpenProfile("Office", kOpenSsid));
  ASSERT_EQ(radio_->Connect(id), 0u);
  ASSERT_TRUE(radio_->WaitFor([&] { return radio_->Authenticated() && radio_->IpAddress() == kOpenLease; }, 30000));
  ASSERT_TRUE(radio_->WaitFor([&] { return Quality() == 5; }, 10000)) << "-45 dBm";
  EXPECT_TRUE(PictureWithinATick(5));
  SnapTaskBar("launch_taskbar_after_restart");
}

}  // namespace
}  // namespace launchtest
