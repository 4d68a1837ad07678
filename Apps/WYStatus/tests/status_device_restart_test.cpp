// WYStatus as its own process on a device that kvdevice made and started, as a person runs it
// with its windows on an X display of the person's own (an Xvfb of the test's): the Signal page
// opened by a key typed into its live window, then the device stopped with "kvdevice stop" under
// the running program (both hosts and the keeping end) and started again with "kvdevice start".
// While the device is gone the page's picture is the no-adapter one (a red line); once the
// station is connected again the same program shows the signal's bars again, as a program
// started afresh would. On the virtual clock, which only this test moves.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_texts.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "kvwin/driver.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/handles.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "plat/windows.h"
#include "radio_scenario.h"
#include "wysapi/access_codes.h"
#include "wysapi_client.h"

extern char** environ;

namespace statustest {
namespace {

using namespace ownradio;

struct ToolRun {
  int code = -1;
  std::string output;
};
// kvdevice on this process's device: its exit code and output.
ToolRun Kvdevice(const std::vector<std::string>& args) {
  const std::string exe = kvtest::BuiltProgram("kvdevice").string();
  std::vector<std::string> all = {exe, "--device", plat::DeviceRoot().string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  ToolRun r;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) r.output.append(buffer, size_t(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::close(fds[0]);
  return r;
}

class StatusThroughDeviceRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::OnPath("Xvfb"))
      GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): no page can be opened";
    ToolRun r = Kvdevice({"create", "--virtual-clock"});
    ASSERT_EQ(r.code, 0) << r.output;
    ASSERT_TRUE(plat::SetDeviceSetting("TaskBar", "0"));
    std::string error;
    ASSERT_TRUE(plat::air::ChangeAir(
        [](plat::air::AirState& a, std::string*) {
          a = ScenarioAir();
          return true;
        },
        &error))
        << error;
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    ASSERT_TRUE(xvfb_.Start() && x_.Connect(xvfb_)) << "Xvfb did not start: " << xvfb_.error();
  }
  void TearDown() override {
    api_.Unload();
    if (program_.hProcess) {
      if (WaitForSingleObject(program_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(program_.hProcess, 1);
      CloseHandle(program_.hProcess);
      CloseHandle(program_.hThread);
    }
    x_.Close();
    xvfb_.Stop();
    if (started_) {
      ToolRun r = Kvdevice({"stop"});
      EXPECT_EQ(r.code, 0) << r.output;
    }
  }

  // kvdevice start, then the services API at level 4 once the profile store answers.
  void StartDevice() {
    ToolRun r = Kvdevice({"start"});
    ASSERT_EQ(r.code, 0) << r.output;
    started_ = true;
    std::string error;
    ASSERT_TRUE(api_.Load(&error)) << error;
    ASSERT_TRUE(kvtest::WaitUntil([&] { return api_.InitAPI(wysapi::ClientAccessCode().c_str()) == 0; }));
    ASSERT_TRUE(wysapitest::WaitForStore(api_));
  }
  void StopDevice() {
    api_.Unload();
    ToolRun r = Kvdevice({"stop"});
    ASSERT_EQ(r.code, 0) << r.output;
    started_ = false;
  }
  // Stores the open network's profile and connects it; true once the station has its lease
  // and the quality is 5.
  bool Connect() {
    WYS_Options options{};
    options.dwVersion = WYS_OPTIONS_VERSION;
    if (api_.GetOptions(&options) != 0) return false;
    options.dwProfileRoaming = 0;  // applied although no 802.11d country is known yet
    if (api_.SetOptions(&options) != 0) return false;
    WYS_Profile p = OpenProfile("Office", kOpenSsid);
    p.dwVersion = WYS_PROFILE_VERSION;
    if (api_.SetProfile(&p) != 0) return false;
    WYS_ProfileId id{};
    std::copy(std::begin(p.pszProfileID), std::end(p.pszProfileID), id.pszProfileID);
    if (api_.ChangeProfile(0, &id) != 0) return false;
    return kvtest::WaitUntil([&] {
      DWORD quality = 0;
      return api_.PropOID(0, WYS_API_GET_ASSOCIATED, nullptr, 0, nullptr, 0) == 0 &&
             api_.GetSignalQuality(0, &quality) == 0 && quality == 5;
    }, 60000);
  }
  // Starts WYStatus with its windows live on the test's Xvfb, as the person's X programs
  // open it (the cookie $XAUTHORITY names); its main window.
  HWND StartProgram() {
    const char* display = std::getenv("DISPLAY");
    const char* authority = std::getenv("XAUTHORITY");
    const std::string keptDisplay = display ? display : "", keptAuthority = authority ? authority : "";
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    setenv("XAUTHORITY", xvfb_.authority().c_str(), 1);
    setenv("KOVANE_LIVE", "1", 1);
    const bool started =
        CreateProcessW(u"WYStatus.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &program_);
    unsetenv("KOVANE_LIVE");
    if (display)
      setenv("DISPLAY", keptDisplay.c_str(), 1);
    else
      unsetenv("DISPLAY");
    if (authority)
      setenv("XAUTHORITY", keptAuthority.c_str(), 1);
    else
      unsetenv("XAUTHORITY");
    if (!started) return nullptr;
    HWND found = nullptr;
    kvtest::WaitUntil([&] {
      for (const auto& w : kvwin::DeviceWindows())
        if (w.visible && w.pid == program_.dwProcessId && w.title == u"Wireless Status") found = w.hwnd;
      return found != nullptr;
    });
    return found;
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

  kvtest::TempDevice device_;
  wysapitest::WysApi api_;
  kvtest::Xvfb xvfb_;
  kvtest::XClient x_;
  PROCESS_INFORMATION program_{};
  bool started_ = false;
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
