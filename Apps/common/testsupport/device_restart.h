// A device that kvdevice makes and starts, as a person runs one, for the tests of a program
// that goes on through the device's stop and start: made with the virtual clock (which only
// the test moves), without the task bar and with the scenario air, then started; this
// process a client of the services API at level 4 once the profile store answers. At the
// end the API is unloaded, the program's process ended, then what the test made of its own
// (EndTestParts), and the device stopped.
#pragma once

#include <gtest/gtest.h>

#include "kvtest/kvtest.h"
#include "plat/threads.h"
#include "wysapi_client.h"

namespace kvappstest {

class DeviceRestartTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // What the test made of its own (its windows, its X server), ended while the device still
  // runs.
  virtual void EndTestParts() {}

  // kvdevice start, then the services API at level 4 once the profile store answers.
  void StartDevice();
  // The services API unloaded, then kvdevice stop.
  void StopDevice();
  // Stores the open network's profile and connects it; true once the station has its lease
  // and the quality is 5.
  bool Connect();

  kvtest::TempDevice device_;
  wysapitest::WysApi api_;
  PROCESS_INFORMATION program_{};  // the program under test, once the test started it
  bool started_ = false;
};

}  // namespace kvappstest
