// A device started with kvdevice keeps its hosts running: a host killed (SIGKILL, nothing of it
// runs on) is started again by the other, and the suite works on. The services host killed is
// running again within seconds with the PAC store "PSS1:" on, and a connect of a profile that
// prompts shows the "Network Login" dialog of the new services host. The device host killed
// is running again with the core service; the client that had loaded the services API before
// works on and connects the prompting profile, and the login service of the services host that
// started the device host shows the dialog. The device is made, started and stopped by kvdevice as a program,
// on the virtual clock, which only this test moves.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/hostcontrol.h"
#include "plat/handles.h"
#include "plat/devices.h"
#include "plat/service.h"
#include "plat/time.h"
#include "plat/windows.h"
#include "radio_scenario.h"
#include "wysapi/access_codes.h"
#include "wysapi_client.h"

namespace {

using plat::devices::HostRole;

constexpr char16_t kTitle[] = u"Network Login";

// The pid a run file of the role names (its first word), or 0.
pid_t RunFilePid(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  return (in >> pid) && pid > 0 ? pid_t(pid) : 0;
}
// The host that is ready (its ready mark), and the one that took the role's lock last (read
// without taking the lock, which a host that starts at that moment needs).
pid_t ReadyHost(HostRole role) { return RunFilePid(plat::devices::HostPidPath(role)); }
pid_t LockTaker(HostRole role) { return RunFilePid(plat::devices::HostLockPath(role)); }

std::string LastLine(HostRole role) {
  std::ifstream in(plat::DeviceRoot() / "run" / (std::string(plat::devices::RoleName(role)) + ".log"));
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

class KeptHostsTest : public ::testing::TestWithParam<HostRole> {
 protected:
  void SetUp() override {
    kvtest::ProgramRun r = kvtest::Kvdevice({"create", "--virtual-clock"});
    ASSERT_EQ(r.code, 0) << r.output;
    ASSERT_TRUE(plat::SetDeviceSetting("TaskBar", "0"));
    std::string error;
    ASSERT_TRUE(plat::air::ChangeAir(
        [](plat::air::AirState& a, std::string*) {
          a = ownradio::ScenarioAir();
          return true;
        },
        &error))
        << error;
    r = kvtest::Kvdevice({"start"});
    ASSERT_EQ(r.code, 0) << r.output;
    started_ = true;
    ASSERT_NO_FATAL_FAILURE(AttachClient());
    // Profile roaming off: the profile is applied although no 802.11d country is known yet.
    WYS_Options options{};
    options.dwVersion = WYS_OPTIONS_VERSION;
    ASSERT_EQ(api_.GetOptions(&options), 0u);
    options.dwProfileRoaming = 0;
    ASSERT_EQ(api_.SetOptions(&options), 0u);
  }
  void TearDown() override {
    api_.Unload();
    if (!started_) return;
    // The stop ends both hosts in order, the login dialog up or not.
    kvtest::ProgramRun r = kvtest::Kvdevice({"stop"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(LastLine(HostRole::Services), "kvhost[services]: stopped");
    EXPECT_EQ(LastLine(HostRole::Devices), "kvhost[devices]: stopped");
  }

  // Loads the services API at level 4 and waits until the service's profile store answers.
  void AttachClient() {
    std::string error;
    ASSERT_TRUE(api_.Load(&error)) << error;
    ASSERT_TRUE(kvtest::WaitUntil([&] { return api_.InitAPI(wysapi::ClientAccessCode().c_str()) == 0; }));
    ASSERT_TRUE(wysapitest::WaitForStore(api_));
  }
  // Kills the role's host and waits until the other host has started it again and it is
  // ready, the clock moving only while the new host rests; the new host's pid.
  pid_t KillAndWaitStartedAgain(HostRole role) {
    const pid_t old = ReadyHost(role);
    EXPECT_NE(old, 0);
    if (old == 0 || ::kill(old, SIGKILL) != 0) return 0;
    pid_t fresh = 0;
    // Taking its lock is the new host's first step and needs no device time.
    EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] {
      fresh = LockTaker(role);
      return fresh != old && fresh != 0 && ::kill(fresh, 0) == 0;
    })) << "not started again";
    if (fresh == old || fresh == 0) return 0;
    EXPECT_TRUE(kvtest::WaitUntilResting([&] { return ReadyHost(role) == fresh; }, fresh, 60000)) << "not ready";
    return fresh;
  }
  // Stores a PEAP profile of the 802.1X network that prompts for the user's credentials and
  // connects it; true once the login dialog shows, in the process *shownBy.
  bool ConnectPrompting(DWORD* shownBy) {
    WYS_Profile p = ownradio::PeapProfile("Corp", ownradio::kCorpSsid, "");
    p.dwFlags |= WYS_PROFILE_FLAG_PROMPT;
    p.dwVersion = WYS_PROFILE_VERSION;
    if (api_.SetProfile(&p) != 0) return false;
    WYS_ProfileId id{};
    std::copy(std::begin(p.pszProfileID), std::end(p.pszProfileID), id.pszProfileID);
    if (api_.ChangeProfile(0, &id) != 0) return false;
    HWND dialog = nullptr;
    if (!kvtest::WaitUntil([&] { return (dialog = FindWindowW(nullptr, kTitle)) != nullptr; }, 30000)) return false;
    GetWindowThreadProcessId(dialog, shownBy);
    return true;
  }

  kvtest::TempDevice device_;
  wysapitest::WysApi api_;
  bool started_ = false;
};

TEST_P(KeptHostsTest, AKilledHostIsStartedAgainAndALoginPromptShows) {
  const HostRole killed = GetParam();
  const pid_t fresh = KillAndWaitStartedAgain(killed);
  ASSERT_NE(fresh, 0);
  // The host that started it notes it running once it has seen it ready.
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock(
      [&] { return plat::devices::control::ReadKeepRecord(killed).state == plat::devices::control::KeepState::Running; }));
  kvtest::ProgramRun r = kvtest::Kvdevice({"status"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find(std::string(plat::devices::RoleName(killed)) + " host: running (pid " +
                          std::to_string(fresh) + "), started again 1 time"),
            std::string::npos)
      << r.output;

  // The PAC store is on, in the services host that runs now.
  HANDLE store = CreateFileW(u"PSS1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(store, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD state = 0, returned = 0;
  EXPECT_TRUE(DeviceIoControl(store, IOCTL_SERVICE_STATUS, nullptr, 0, &state, sizeof state, &returned, nullptr));
  EXPECT_EQ(state, SERVICE_STATE_ON);
  CloseHandle(store);

  // The client of the services API works on (with the device host lost, its calls open the
  // service anew), once the new service's profile store answers.
  ASSERT_TRUE(wysapitest::WaitForStore(api_));
  DWORD shownBy = 0;
  ASSERT_TRUE(ConnectPrompting(&shownBy)) << "no login prompt";
  EXPECT_EQ(pid_t(shownBy), ReadyHost(HostRole::Services)) << "the dialog of the services host that runs now";
}

INSTANTIATE_TEST_SUITE_P(Hosts, KeptHostsTest, ::testing::Values(HostRole::Services, HostRole::Devices),
                         [](const ::testing::TestParamInfo<HostRole>& info) {
                           return std::string(info.param == HostRole::Services ? "ServicesHost" : "DeviceHost");
                         });

}  // namespace
