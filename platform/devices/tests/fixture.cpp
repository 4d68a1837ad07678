/*
 * Prepares the registry, starts the two host processes around each test and wraps the device
 * calls, programs and files that tests use. SetUp writes the registry entries first, lets Prepare
 * add its own, and then starts the device host before the services host; TearDown stops them in
 * the opposite order. The helpers find their files through the current device root, so that root
 * must be in place before they are called.
 */
#include "fixture.h"

#include <cstdlib>
#include <fstream>

#include "plat/hostcontrol.h"
#include "plat/device.h"
#include "plat/registry.h"
#include "plat/service.h"

namespace devtest {

using plat::devices::HostRole;

void AddTestDriver(const std::u16string& key, const char16_t* prefix, DWORD index, DWORD order) {
  kvtest::ModuleEntry e;
  e.key = u"Drivers\\BuiltIn\\" + key;
  e.dll = u"KvTestDrv.dll";
  e.prefix = prefix;
  if (index == 0xFFFFFFFFu) e.index.reset();
  else e.index = index;
  e.order = order;
  e.values = {{u"PostInitIoctl", DWORD(IOCTL_TST_POST_INIT)}};
  // A fatal assertion leaves only this function; the caller carries on unless it checks for the
  // failure itself.
  ASSERT_TRUE(kvtest::WriteEntry(e));
}

HANDLE Open(const char16_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

TstCounts Counts(HANDLE h) {
  // Zeroed first, so a failed call, which is recorded without ending the test, doesn't return
  // indeterminate counts.
  TstCounts c{};
  DWORD got = 0;
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_TST_COUNTS, nullptr, 0, &c, sizeof c, &got, nullptr)) << GetLastError();
  return c;
}

// A log that can't be opened yields an empty list, not a failure.
std::vector<std::string> DriverLog() {
  std::ifstream in(plat::DeviceRoot() / "testdrv.log");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Tests that compare two positions should rule out -1 first, as it sorts before every real index.
int LogIndex(const std::vector<std::string>& log, const std::string& text) {
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i] == text) return int(i);
  return -1;
}

Result runProgram(const std::string& program, const std::vector<std::string>& args) {
  return kvtest::RunProgram(kvtest::BuiltProgram(program), args);
}

Result kvdeviceOn(const std::filesystem::path& root, std::vector<std::string> args) {
  // The option goes in front of the caller's arguments: {"x"} becomes {"--device", root, "x"}.
  args.insert(args.begin(), {"--device", root.string()});
  return runProgram("kvdevice", args);
}

Result kvdevice(std::vector<std::string> args) { return kvtest::Kvdevice(args); }

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TestConfiguration::TestConfiguration(const std::string& text) : dir_(plat::DeviceRoot().string() + "-config") {
  std::filesystem::create_directories(dir_);
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // variable points to the folder.
  std::ofstream(dir_ / "test.kvdev") << text;
  ::setenv("KV_DEVICE_CONFIG", dir_.c_str(), 1);
}

// Clears the variable instead of restoring an earlier value, so two of these objects must not
// overlap.
TestConfiguration::~TestConfiguration() {
  ::unsetenv("KV_DEVICE_CONFIG");
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

void TestConfiguration::Add(const std::string& name, const std::string& text) {
  std::filesystem::create_directories((dir_ / name).parent_path());
  std::ofstream(dir_ / name) << text;
}

void HostsTest::SetUp() {
  std::vector<std::string> added;
  std::string error;
  ASSERT_TRUE(plat::devices::control::WriteDefaults(&added, &error)) << error;
  AddTestDriver(u"KvTest");
  ASSERT_TRUE(kvtest::WriteEntry({u"Services\\KvTestSvc", u"KvTestSvc.dll", u"TSV", 1, std::nullopt,
                                  {{u"Context", DWORD(1)}, {u"ServiceStart", DWORD(1)}}}));
  Prepare();
  StartHost(HostRole::Devices);
  StartHost(HostRole::Services);
}

// googletest runs this even after a fatal failure in SetUp, so Stop can be reached for a host that
// never started.
void HostsTest::TearDown() {
  StopHost(HostRole::Services);
  StopHost(HostRole::Devices);
}

void HostsTest::StartHost(HostRole role) {
  kvtest::HostOptions options;
  options.role = role;
  // The clock mode is read here, so a change to clock_ takes effect only at the next start.
  options.clock = clock_;
  std::string error;
  ASSERT_TRUE(host(role).Start(options, &error)) << error;
}

void HostsTest::StopHost(HostRole role) { host(role).Stop(); }

pid_t HostsTest::HostPid(HostRole role) { return plat::devices::control::RunningHost(role); }

}  // namespace devtest
