// The device host stopped at several moments of the core service's life on the virtual clock,
// with nothing moving the clock while it stops (as `kvdevice stop` stops it): right after the
// service bound the radio, while a profile is being joined, as the service takes the connect
// (its connection manager then binds TCP/IP and lets it settle), right after the connect, and
// connected and idle. Each stop ends in the host's orderly "stopped" within a bound of real
// time, never at the stop command's kill.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "plat/time.h"
#include "radio_scenario.h"
#include "wys/service_codes.h"

namespace {

using namespace ownradio;

// The real time a stop may take here: far below the 20 s after which `kvdevice stop` kills the
// host, far above an orderly stop on a loaded machine.
constexpr auto kStopBound = std::chrono::seconds(10);

// Whether the child has ended, without collecting it (the fixture collects it and reads its
// status).
bool Ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool Connect(RadioScenario& radio, const WYS_Profile& profile, std::string* error) {
  const WYS_ProfileId id = radio.Store(profile);
  if (id.pszProfileID[0] && radio.Connect(id) == 0) return true;
  *error = "the profile was not taken";
  return false;
}

// Whether the service's debug output has the line.
bool DebugSays(RadioScenario& radio, const std::string& text) {
  for (const std::string& line : radio.host().DebugLines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

struct Moment {
  const char* name;
  // Brings the device to the moment; false with *error when it cannot.
  std::function<bool(RadioScenario&, std::string*)> reach;
};

void PrintTo(const Moment& m, std::ostream* out) { *out << m.name; }

const Moment kMoments[] = {
    {"RightAfterTheBind", [](RadioScenario&, std::string*) { return true; }},
    {"WhileJoining",
     [](RadioScenario& radio, std::string* error) {
       return Connect(radio, PskProfile("Psk", kPskSsid, kPskPassphrase), error);
     }},
    {"AsTheServiceTakesTheConnect",
     [](RadioScenario& radio, std::string* error) {
       if (!Connect(radio, PskProfile("Psk", kPskSsid, kPskPassphrase), error)) return false;
       if (radio.WaitFor([&] { return DebugSays(radio, "WYSRV: Connection state 5 -> 6"); })) return true;
       *error = "the service did not connect";
       return false;
     }},
    {"RightAfterTheConnect",
     [](RadioScenario& radio, std::string* error) {
       if (!Connect(radio, PskProfile("Psk", kPskSsid, kPskPassphrase), error)) return false;
       if (radio.host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_AUTH)) return true;
       *error = "the service did not connect";
       return false;
     }},
    {"ConnectedAndIdle",
     [](RadioScenario& radio, std::string* error) {
       if (!Connect(radio, OpenProfile("Open", kOpenSsid), error)) return false;
       if (!radio.WaitFor([&] { return radio.IpAddress() == kOpenLease; })) {
         *error = "the open network's lease did not come";
         return false;
       }
       // Twelve seconds of device time go by: the radio's statistics, the service's timers.
       radio.WaitFor([] { return false; }, 12000);
       return true;
     }},
};

class StopAtAMoment : public ::testing::TestWithParam<Moment> {
 protected:
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n", radio.Diagnostics().c_str());
    radio.Stop();
  }
  kvtest::TempDevice device;
  RadioScenario radio;
};

TEST_P(StopAtAMoment, TheDeviceHostStopsWithoutTheClockMoving) {
  std::string error;
  ASSERT_TRUE(radio.Start(ScenarioAir(), &error)) << error;
  ASSERT_TRUE(GetParam().reach(radio, &error)) << error;
  const pid_t host = radio.host().pid();
  const ULONGLONG clock = plat::clock::NowMs();
  ASSERT_EQ(::kill(host, SIGTERM), 0);
  const auto deadline = std::chrono::steady_clock::now() + kStopBound;
  while (!Ended(host) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(Ended(host)) << "the host still stops after " << kStopBound.count() << " s:\n"
                           << radio.host().HostLog();
  EXPECT_EQ(plat::clock::NowMs(), clock) << "nothing moved the clock";
  // Collected with its status: 0 after the orderly stop (the fixture's stop moves the clock
  // only for a host that still runs).
  EXPECT_TRUE(radio.Stop()) << radio.host().HostLog();
  const std::string log = radio.host().HostLog();
  EXPECT_NE(log.rfind("kvhost[devices]: stopped\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Moments, StopAtAMoment, ::testing::ValuesIn(kMoments),
                         [](const ::testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });

}  // namespace
