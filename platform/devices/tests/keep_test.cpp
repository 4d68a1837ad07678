// A device that `kvdevice start` started keeps its hosts running: each host starts the other
// again when it is lost (killed, or ended during its start), bounded and logged, and nothing
// that was stopped (kvdevice stop, a SIGTERM) or suspended is started again. The device, the
// hosts and kvdevice are real processes; the test process kills hosts and looks.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fixture.h"
#include "plat/device.h"
#include "plat/hostcontrol.h"

namespace {

using namespace devtest;
using plat::devices::HostRole;
namespace control = plat::devices::control;

// The test driver as "TST1:" in the device host and the test service as "TSV1:" in the
// services host, as a device's configuration names them.
constexpr char kEntries[] =
    "set HKLM\\Drivers\\BuiltIn\\KvTest Dll sz KvTestDrv.dll\n"
    "set HKLM\\Drivers\\BuiltIn\\KvTest Prefix sz TST\n"
    "set HKLM\\Drivers\\BuiltIn\\KvTest Index dword 1\n"
    "set HKLM\\Drivers\\BuiltIn\\KvTest Order dword 20\n"
    "set HKLM\\Services\\KvTestSvc Dll sz KvTestSvc.dll\n"
    "set HKLM\\Services\\KvTestSvc Prefix sz TSV\n"
    "set HKLM\\Services\\KvTestSvc Index dword 1\n"
    "set HKLM\\Services\\KvTestSvc Context dword 1\n"
    "set HKLM\\Services\\KvTestSvc ServiceStart dword 1\n";

const char* Name(HostRole role) { return plat::devices::RoleName(role); }

// The pid the role's ready mark names (0: none).
pid_t ReadyPid(HostRole role) {
  std::ifstream in(plat::devices::HostPidPath(role));
  long pid = 0;
  return (in >> pid) && pid > 0 ? pid_t(pid) : 0;
}

std::string HostLog(HostRole role) {
  std::ifstream in(plat::DeviceRoot() / "run" / (std::string(Name(role)) + ".log"));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class KeptDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    Result r = kvdevice({"create"});
    ASSERT_EQ(r.code, 0) << r.output;
    ASSERT_TRUE(plat::SetDeviceSetting("TaskBar", "0"));
    // The bound counts restarts, not the speed of a loaded machine: the window is an hour.
    ASSERT_TRUE(plat::SetDeviceSetting("HostRestartWindowMs", "3600000"));
    r = kvdevice({"start"});
    ASSERT_EQ(r.code, 0) << r.output;
  }
  void TearDown() override {
    if (HasFailure())
      std::fprintf(stderr, "devices:\n%s\nservices:\n%s\n", HostLog(HostRole::Devices).c_str(),
                   HostLog(HostRole::Services).c_str());
    kvdevice({"stop"});
  }

  // Kills the role's host (nothing of it runs on) and waits until another instance of it is
  // ready; that instance's pid, or 0.
  pid_t KillAndWaitStartedAgain(HostRole role) {
    const pid_t old = ReadyPid(role);
    EXPECT_NE(old, 0);
    if (old == 0 || ::kill(old, SIGKILL) != 0) return 0;
    pid_t now = 0;
    // Started again once the other host has seen the new one ready (its record says it runs):
    // until then a loss counts as one during the start.
    EXPECT_TRUE(kvtest::WaitUntil([&] {
      now = ReadyPid(role);
      return now != 0 && now != old && control::RunningHost(role) == now &&
             control::ReadKeepRecord(role).state == control::KeepState::Running;
    })) << Name(role) << " host not started again";
    return now != old ? now : 0;
  }
  // Waits until the role's record is in the state.
  bool WaitForRecord(HostRole role, control::KeepState state) {
    return kvtest::WaitUntil([&] { return control::ReadKeepRecord(role).state == state; });
  }

  kvtest::TempDevice device_;
  TestConfiguration config_{kEntries};
};

// Each host, killed, is started again by the other once it is gone, and serves its device; the
// log says what happened and the status counts it. The device host is killed second: the
// services host that starts it is itself one started again.
TEST_F(KeptDevice, AKilledHostIsStartedAgainByTheOtherAndServes) {
  struct Case {
    HostRole role;
    const char16_t* device;
  };
  for (const Case& c : {Case{HostRole::Services, u"TSV1:"}, Case{HostRole::Devices, u"TST1:"}}) {
    SCOPED_TRACE(Name(c.role));
    const pid_t old = ReadyPid(c.role);
    const pid_t now = KillAndWaitStartedAgain(c.role);
    ASSERT_NE(now, 0);
    ASSERT_TRUE(WaitForRecord(c.role, control::KeepState::Running));
    HANDLE h = Open(c.device);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    const std::string ended =
        "the " + std::string(Name(c.role)) + " host (pid " + std::to_string(old) + ") ended without being stopped";
    EXPECT_TRUE(contains(HostLog(c.role), "kvdevice: " + ended + "; starting it again (restart 1, 1 of at most 5"))
        << HostLog(c.role);
    Result r = kvdevice({"status"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, std::string(Name(c.role)) + " host: running (pid " + std::to_string(now) +
                                       "), started again 1 time; the last time: " + ended))
        << r.output;
  }
}

// Killed once more than the bound allows, a host stays down and the status says why (exit
// status 3: a host does not run); the other host runs on, and the next start brings it back
// with its count from zero.
TEST_F(KeptDevice, AHostLostMoreOftenThanTheBoundAllowsStaysDown) {
  for (int restart = 1; restart <= 5; ++restart) {
    SCOPED_TRACE(restart);
    ASSERT_NE(KillAndWaitStartedAgain(HostRole::Services), 0);
  }
  const pid_t last = ReadyPid(HostRole::Services);
  ASSERT_EQ(::kill(last, SIGKILL), 0);
  ASSERT_TRUE(WaitForRecord(HostRole::Services, control::KeepState::Down));
  EXPECT_EQ(control::RunningHost(HostRole::Services), 0);
  Result r = kvdevice({"status"});
  EXPECT_EQ(r.code, 3) << r.output;
  EXPECT_TRUE(contains(r.output, "services host: not running: the services host (pid " + std::to_string(last) +
                                     ") ended without being stopped (killed by signal 9); it was started again 5 "
                                     "times within 3600 s, so it stays down until kvdevice start"))
      << r.output;
  EXPECT_TRUE(contains(r.output, "devices host: running")) << r.output;

  r = kvdevice({"start"});
  ASSERT_EQ(r.code, 0) << r.output;
  r = kvdevice({"status"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "services host: running (pid " + std::to_string(ReadyPid(HostRole::Services)) +
                                     ")\n"))
      << r.output;
}

// A host that ends during every start made for it (its socket's path is taken by a folder) is
// tried as often as the bound allows, then stays down; each end is logged with its status.
TEST_F(KeptDevice, AHostThatCannotStartAgainIsTriedAsOftenAsTheBoundAllows) {
  // The running host keeps its socket open when its path goes: the folder is there before the
  // host is lost.
  const auto socket = plat::DeviceRoot() / "run" / "services.sock";
  std::filesystem::remove(socket);
  ASSERT_TRUE(std::filesystem::create_directory(socket));
  ASSERT_EQ(::kill(ReadyPid(HostRole::Services), SIGKILL), 0);
  ASSERT_TRUE(WaitForRecord(HostRole::Services, control::KeepState::Down)) << HostLog(HostRole::Services);
  const control::KeepRecord record = control::ReadKeepRecord(HostRole::Services);
  EXPECT_EQ(record.restarts, 5u);
  EXPECT_TRUE(contains(record.last, "ended without being stopped during its start (exit status 1); it was started "
                                    "again 5 times within 3600 s, so it stays down until kvdevice start"))
      << record.last;
  const std::string log = HostLog(HostRole::Services);
  for (int restart = 2; restart <= 5; ++restart)
    EXPECT_TRUE(contains(log, "during its start (exit status 1); starting it again (restart " +
                                  std::to_string(restart) + ", " + std::to_string(restart) + " of at most 5"))
        << log;

  std::filesystem::remove(socket);
  Result r = kvdevice({"start"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(control::RunningHost(HostRole::Services), 0);
}

// Nothing that was stopped is started again: a suspend and a resume end no host; a services
// host that another program stopped with SIGTERM stays stopped (and the status says so); after
// `kvdevice stop` no host runs and no log tells of a restart.
TEST_F(KeptDevice, NothingStoppedOrSuspendedIsStartedAgain) {
  const pid_t devices = ReadyPid(HostRole::Devices);
  const pid_t services = ReadyPid(HostRole::Services);
  ASSERT_EQ(kvdevice({"suspend"}).code, 0);
  ASSERT_EQ(kvdevice({"resume"}).code, 0);
  Result r = kvdevice({"status"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "devices host: running (pid " + std::to_string(devices) + ")\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "services host: running (pid " + std::to_string(services) + ")\n")) << r.output;

  ASSERT_EQ(::kill(services, SIGTERM), 0);
  ASSERT_TRUE(WaitForRecord(HostRole::Services, control::KeepState::Stopped));
  EXPECT_EQ(control::RunningHost(HostRole::Services), 0);
  EXPECT_EQ(control::ReadKeepRecord(HostRole::Services).restarts, 0u);
  r = kvdevice({"status"});
  EXPECT_EQ(r.code, 3) << r.output;
  EXPECT_TRUE(contains(r.output, "services host: not running (it was stopped, so it is not started again)"))
      << r.output;

  ASSERT_EQ(kvdevice({"start"}).code, 0);
  r = kvdevice({"stop"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "services host stopped\ndevices host stopped")) << r.output;
  EXPECT_EQ(control::RunningHost(HostRole::Services), 0);
  EXPECT_EQ(control::RunningHost(HostRole::Devices), 0);
  for (HostRole role : {HostRole::Devices, HostRole::Services})
    EXPECT_FALSE(contains(HostLog(role), "kvdevice: ")) << HostLog(role);
}

}  // namespace
