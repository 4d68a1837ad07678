// An outside program drives a whole device on the virtual clock: the device made and started
// with `kvdevice` (the core service and the radio driver on the card, the scenario air), this
// process a client of the services API reading the shared log, and the device's time moved
// only by `kvdevice clock advance`, run as a program. The connect timer's "Connection
// Timeout." comes exactly 10,000 ms of device time after the attempt began.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "log_watch.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/time.h"
#include "radio_scenario.h"
#include "wys/api_request.h"
#include "wysapi/access_codes.h"
#include "wysapi_client.h"

namespace {

class OutsideClock : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::string air;
      std::fprintf(stderr, "air: %s\nlog:\n", plat::air::AirStatus(&air) ? air.c_str() : "none");
      for (auto& line : log_) std::fprintf(stderr, "  %s\n", plat::ToUtf8(line).c_str());
    }
    api_.Unload();
    if (started_) {
      EXPECT_EQ(kvtest::Kvdevice({"stop"}).code, 0);
    }
  }

  // `kvdevice clock advance ms`: returns once what was due by then has run.
  void Advance(ULONGLONG ms) {
    const kvtest::ProgramRun r = kvtest::Kvdevice({"clock", "advance", std::to_string(ms)});
    ASSERT_EQ(r.code, 0) << r.output;
  }
  // Moves the device's time in steps until cond holds; false after `most` ms. After each
  // step the device host is given the real time to finish what the step woke (every thread of
  // it blocked again, bounded), so that a line it logs is seen at the step that made it.
  bool AdvanceUntil(const std::function<bool()>& cond, ULONGLONG stepMs, ULONGLONG most) {
    for (ULONGLONG moved = 0; moved <= most; moved += stepMs) {
      if (cond()) return true;
      Advance(stepMs);
      if (HasFatalFailure()) return false;
      if (host_ > 0) kvtest::WaitUntilHoldingClock([&] { return !kvtest::ProcessRuns(host_); }, 2000);
    }
    return cond();
  }
  void TakeLog() {
    if (!watch_) return;
    for (auto& line : watch_->Take()) log_.push_back(line);
  }
  int Logged(const std::u16string& line) {
    TakeLog();
    return int(std::count(log_.begin(), log_.end(), line));
  }
  // The service answers "connected" to a client.
  bool Connected() { return api_.PropOID(0, WYS_API_GET_ASSOCIATED, nullptr, 0, nullptr, 0) == 0; }

  kvtest::TempDevice device_;
  wysapitest::WysApi api_;
  std::unique_ptr<wyslogtest::LogWatch> watch_;
  std::vector<std::u16string> log_;
  bool started_ = false;
  int host_ = 0;  // the device host's process
};

TEST_F(OutsideClock, TheConnectTimeoutComesTenSecondsOfDeviceTimeAfterTheAttempt) {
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
  ASSERT_TRUE(plat::clock::IsVirtual());
  plat::devices::HostStatus host;
  ASSERT_TRUE(plat::devices::QueryHostStatus(plat::devices::HostRole::Devices, &host));
  host_ = int(host.pid);

  // The client: the services API in this process, which never moves the clock itself.
  ASSERT_TRUE(api_.Load(&error)) << error;
  ASSERT_TRUE(AdvanceUntil([&] { return api_.InitAPI(wysapi::ClientAccessCode().c_str()) == 0; }, 100, 20000));
  ASSERT_TRUE(AdvanceUntil(
      [&] {
        DWORD size = 0;
        return api_.GetProfileList(nullptr, &size) != WYS_STATUS_FAILURE;
      },
      100, 20000));
  watch_ = std::make_unique<wyslogtest::LogWatch>();
  WYS_Options options{};
  options.dwVersion = WYS_OPTIONS_VERSION;
  ASSERT_EQ(api_.GetOptions(&options), 0u);
  options.dwProfileRoaming = 0;
  ASSERT_EQ(api_.SetOptions(&options), 0u);

  // Connected to the open network first: a request then runs at once, at the tick it came.
  WYS_Profile open = ownradio::OpenProfile("Open", ownradio::kOpenSsid);
  open.dwVersion = WYS_PROFILE_VERSION;
  ASSERT_EQ(api_.SetProfile(&open), 0u);
  WYS_ProfileId id{};
  std::copy(std::begin(open.pszProfileID), std::end(open.pszProfileID), id.pszProfileID);
  ASSERT_EQ(api_.ChangeProfile(0, &id), 0u);
  ASSERT_TRUE(AdvanceUntil([&] { return Connected(); }, 500, 60000));

  // An SSID nobody serves. Applying a profile takes device time (the service waits for TCP/IP
  // and the radio): the clock moves a millisecond at a time once the profile is being applied,
  // so the attempt's start, its "Setting SSID" line, is known to the tick.
  WYS_Profile nobody = ownradio::OpenProfile("Nobody", "KV-NOBODY");
  nobody.dwVersion = WYS_PROFILE_VERSION;
  ASSERT_EQ(api_.SetProfile(&nobody), 0u);
  std::copy(std::begin(nobody.pszProfileID), std::end(nobody.pszProfileID), id.pszProfileID);
  const int timeouts = Logged(u"Connection Timeout.");
  ASSERT_EQ(api_.ChangeProfile(0, &id), 0u);
  ASSERT_TRUE(AdvanceUntil([&] { return Logged(u"Using profile Nobody.") == 1; }, 10, 5000));
  ASSERT_TRUE(AdvanceUntil([&] { return Logged(u"Setting SSID: KV-NOBODY.") == 1; }, 1, 2000));
  const ULONGLONG began = plat::clock::NowMs();

  // One millisecond short of the connect timer: nothing yet. Then its tick.
  Advance(9999);
  EXPECT_FALSE(kvtest::WaitUntilHoldingClock([&] { return Logged(u"Connection Timeout.") > timeouts; }, 500));
  Advance(1);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return Logged(u"Connection Timeout.") > timeouts; }, 20000));
  EXPECT_EQ(plat::clock::NowMs(), began + 10000);
  EXPECT_EQ(Logged(u"Connection Timeout."), timeouts + 1);
}

}  // namespace
