/*
 * Takes a test's device through create, start, connect and stop by running the kvdevice tool and
 * calling the services API. The task bar setting and the air are put in place before the first
 * start. started_ records whether a stop is still due, and api_ is unloaded before each stop.
 */
#include "device_restart.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "kvtest/wait.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/handles.h"
#include "plat/sync.h"
#include "radio_scenario.h"
#include "wysapi/access_codes.h"

namespace kvappstest {

using namespace ownradio;

void DeviceRestartTest::SetUp() {
  const kvtest::ProgramRun r = kvtest::Kvdevice({"create", "--virtual-clock"});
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
  // A fatal assertion returns only from the function it is in, so this passes a failure inside
  // StartDevice on to SetUp.
  ASSERT_NO_FATAL_FAILURE(StartDevice());
}

void DeviceRestartTest::TearDown() {
  api_.Unload();
  if (program_.hProcess) {
    // The zero timeout only polls: a program that has already exited is not terminated, but its
    // handles are still closed.
    if (WaitForSingleObject(program_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(program_.hProcess, 1);
    CloseHandle(program_.hProcess);
    CloseHandle(program_.hThread);
  }
  EndTestParts();
  if (started_) {
    const kvtest::ProgramRun r = kvtest::Kvdevice({"stop"});
    EXPECT_EQ(r.code, 0) << r.output;
  }
}

void DeviceRestartTest::StartDevice() {
  const kvtest::ProgramRun r = kvtest::Kvdevice({"start"});
  ASSERT_EQ(r.code, 0) << r.output;
  // Set before the API steps, so that TearDown stops the device even if one of them fails.
  started_ = true;
  std::string error;
  ASSERT_TRUE(api_.Load(&error)) << error;
  ASSERT_TRUE(kvtest::WaitUntil([&] { return api_.InitAPI(wysapi::ClientAccessCode().c_str()) == 0; }));
  ASSERT_TRUE(wysapitest::WaitForStore(api_));
}

void DeviceRestartTest::StopDevice() {
  api_.Unload();
  const kvtest::ProgramRun r = kvtest::Kvdevice({"stop"});
  ASSERT_EQ(r.code, 0) << r.output;
  // Reached only after a successful stop; otherwise TearDown tries again.
  started_ = false;
}

bool DeviceRestartTest::Connect() {
  WYS_Options options{};
  options.dwVersion = WYS_OPTIONS_VERSION;
  // Reads the current options first, so that SetOptions changes only the roaming field.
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
    // Starts at 0 on every try, so an earlier reading can't count.
    DWORD quality = 0;
    return api_.PropOID(0, WYS_API_GET_ASSOCIATED, nullptr, 0, nullptr, 0) == 0 &&
           api_.GetSignalQuality(0, &quality) == 0 && quality == 5;
  }, 60000);
}

}  // namespace kvappstest
