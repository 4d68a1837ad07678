// A device with both hosts running as real processes (kvhost), the test driver registered
// as "TST1:" and the test service as "TSV1:", and small helpers for the tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "test_codes.h"

namespace devtest {

// The test driver's entry Drivers\BuiltIn\<key> with the given prefix, index (0xFFFFFFFF:
// none) and order.
void AddTestDriver(const std::u16string& key, const char16_t* prefix = u"TST", DWORD index = 1, DWORD order = 20);

// Opens a device for reading and writing; INVALID_HANDLE_VALUE on failure.
HANDLE Open(const char16_t* name);
// The test driver's counts through an open of it.
TstCounts Counts(HANDLE h);
// The lines of <device root>/testdrv.log.
std::vector<std::string> DriverLog();
// Index of the first log line equal to text, or -1.
int LogIndex(const std::vector<std::string>& log, const std::string& text);

// ---- Programs of the build (kvdevice, kvhost) run as processes ----

using Result = kvtest::ProgramRun;  // stdout and stderr together
// Runs a program of the build with the arguments; its status and output.
Result runProgram(const std::string& program, const std::vector<std::string>& args);
// kvdevice on the device root `root`, or on the current device.
Result kvdeviceOn(const std::filesystem::path& root, std::vector<std::string> args);
Result kvdevice(std::vector<std::string> args);
bool contains(const std::string& s, const std::string& part);

// A configuration folder of the test's own (beside the device root) that kvdevice reads
// through KV_DEVICE_CONFIG while the object lives.
class TestConfiguration {
 public:
  explicit TestConfiguration(const std::string& text);
  ~TestConfiguration();
  TestConfiguration(const TestConfiguration&) = delete;
  TestConfiguration& operator=(const TestConfiguration&) = delete;
  // Another file of the configuration's folder (a path below it).
  void Add(const std::string& name, const std::string& text);

 private:
  std::filesystem::path dir_;
};

class HostsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Registry entries beyond the defaults, written before the hosts start.
  virtual void Prepare() {}

  // The device clock while the hosts run (virtual unless a test needs time-outs that pass
  // in real time, such as a wait that is meant to expire).
  kvtest::ClockMode clock_ = kvtest::ClockMode::Virtual;

  void StartHost(plat::devices::HostRole role);
  void StopHost(plat::devices::HostRole role);
  pid_t HostPid(plat::devices::HostRole role);

  kvtest::Host& host(plat::devices::HostRole role) {
    return role == plat::devices::HostRole::Devices ? devices_ : services_;
  }

  kvtest::TempDevice device_;
  kvtest::Host devices_;
  kvtest::Host services_;
};

}  // namespace devtest
