// WYLaunch as its own process on a device that kvdevice made and started, as a person runs it:
// the device stopped with "kvdevice stop" under the running launcher (both hosts and the
// keeping end) and started again with "kvdevice start". While the device is gone the icon shows
// the unreadable picture; once the station is connected again the same launcher shows the
// connected picture again, as a launcher started afresh would. On the virtual clock, which only
// this test moves.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/windows.h"
#include "radio_scenario.h"
#include "wysapi/access_codes.h"
#include "wysapi_client.h"
#include "wylaunch/wylaunch.h"

extern char** environ;

namespace launchtest {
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

class LauncherThroughDeviceRestart : public ::testing::Test {
 protected:
  void SetUp() override {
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
  }
  void TearDown() override {
    api_.Unload();
    if (launcher_.hProcess) {
      if (WaitForSingleObject(launcher_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(launcher_.hProcess, 1);
      CloseHandle(launcher_.hProcess);
      CloseHandle(launcher_.hThread);
    }
    kvwin::EndThreadWindows();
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
  // The picture of the launcher process's icon (empty while it has none).
  std::vector<DWORD> LauncherPicture() const {
    for (const auto& t : kvwin::TrayIcons())
      if (t.pid == launcher_.dwProcessId) return t.picture;
    return {};
  }
  // The launcher's pictures as its icon shows them: made by an icon of this process.
  static std::vector<DWORD> Picture(int picture) {
    HWND owner = CreateWindowExW(0, u"STATIC", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    std::vector<DWORD> out;
    {
      wylaunch::CTrayIcon icon(owner, GetModuleHandleW(nullptr));
      if (icon.Add(picture))
        for (const auto& t : kvwin::TrayIcons())
          if (t.pid == GetCurrentProcessId()) out = t.picture;
    }
    DestroyWindow(owner);
    return out;
  }

  kvtest::TempDevice device_;
  wysapitest::WysApi api_;
  PROCESS_INFORMATION launcher_{};
  bool started_ = false;
};

TEST_F(LauncherThroughDeviceRestart, TheRunningLauncherShowsTheConnectionAgain) {
  const std::vector<DWORD> connected = Picture(5), unreadable = Picture(wylaunch::kPictureUnreadable);
  ASSERT_FALSE(connected.empty());
  ASSERT_FALSE(unreadable.empty());
  ASSERT_NE(connected, unreadable);
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(CreateProcessW(u"WYLaunch.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &launcher_));
  ASSERT_TRUE(kvtest::WaitUntil([&] { return LauncherPicture() == connected; })) << "connected before the stop";

  ASSERT_NO_FATAL_FAILURE(StopDevice());
  EXPECT_TRUE(kvtest::WaitUntil([&] { return LauncherPicture() == unreadable; })) << "the device gone";
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  ASSERT_TRUE(Connect());
  EXPECT_TRUE(kvtest::WaitUntil([&] { return LauncherPicture() == connected; })) << "connected again";
  EXPECT_NE(WaitForSingleObject(launcher_.hProcess, 0), WAIT_OBJECT_0) << "the same launcher";
}

}  // namespace
}  // namespace launchtest
