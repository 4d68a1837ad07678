#include "fixture.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "plat/hostcontrol.h"
#include "plat/device.h"
#include "plat/registry.h"
#include "plat/service.h"

namespace devtest {

using plat::devices::HostRole;

void SetString(const std::u16string& key, const char16_t* name, const std::u16string& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           DWORD((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

void SetDword(const std::u16string& key, const char16_t* name, DWORD value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

void AddTestDriver(const std::u16string& key, const char16_t* prefix, DWORD index, DWORD order) {
  std::u16string path = u"Drivers\\BuiltIn\\" + key;
  SetString(path, u"Dll", u"KvTestDrv.dll");
  SetString(path, u"Prefix", prefix);
  if (index != 0xFFFFFFFFu) SetDword(path, u"Index", index);
  SetDword(path, u"Order", order);
  SetDword(path, u"PostInitIoctl", IOCTL_TST_POST_INIT);
}

bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

HANDLE Open(const char16_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

TstCounts Counts(HANDLE h) {
  TstCounts c{};
  DWORD got = 0;
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_TST_COUNTS, nullptr, 0, &c, sizeof c, &got, nullptr)) << GetLastError();
  return c;
}

std::vector<std::string> DriverLog() {
  std::ifstream in(plat::DeviceRoot() / "testdrv.log");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

int LogIndex(const std::vector<std::string>& log, const std::string& text) {
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i] == text) return int(i);
  return -1;
}

void HostsTest::SetUp() {
  std::vector<std::string> added;
  std::string error;
  ASSERT_TRUE(plat::devices::control::WriteDefaults(&added, &error)) << error;
  AddTestDriver(u"KvTest");
  std::u16string svc = u"Services\\KvTestSvc";
  SetString(svc, u"Dll", u"KvTestSvc.dll");
  SetString(svc, u"Prefix", u"TSV");
  SetDword(svc, u"Index", 1);
  SetDword(svc, u"Context", 1);
  SetDword(svc, u"ServiceStart", 1);
  Prepare();
  StartHost(HostRole::Devices);
  StartHost(HostRole::Services);
}

void HostsTest::TearDown() {
  StopHost(HostRole::Services);
  StopHost(HostRole::Devices);
}

void HostsTest::StartHost(HostRole role) {
  pid_t pid = 0;
  std::string error;
  ASSERT_TRUE(plat::devices::control::StartHost(role, kvtest::BuiltProgram("kvhost"), &pid, &error)) << error;
}

void HostsTest::StopHost(HostRole role) { plat::devices::control::StopHost(role); }

pid_t HostsTest::HostPid(HostRole role) { return plat::devices::control::RunningHost(role); }

}  // namespace devtest
