// The connection manager's start while another process of the device's owner holds the PAC
// store's mutex "PSS_MUTEX": the service in a device host on the test radio, PacVault in a
// services host, the holder a process of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/pss_records.h"
#include "host_fixture.h"
#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "log_watch.h"
#include "plat/devices.h"
#include "plat/files.h"
#include "plat/sync.h"
#include "wysrv/service_queues.h"

namespace {

constexpr WCHAR kHeld[] = u"CmTestPssMutexHeld";
constexpr WCHAR kRelease[] = u"CmTestPssMutexRelease";

// Takes "PSS_MUTEX", says so, and keeps it until told to release it (or until it is killed).
KV_CHILD(hold_pss_mutex) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, PSS_MUTEX_NAME);
  HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, kHeld);
  HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, kRelease);
  if (!mutex || !held || !release) return 10;
  if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return 11;
  SetEvent(held);
  WaitForSingleObject(release, INFINITE);
  ReleaseMutex(mutex);
  return 0;
}

// The PAC store's answer to its version request from this process.
DWORD StoreVersionAnswer() {
  HANDLE h = CreateFileW(PSS_DEVICE_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PS_NOT_READY;
  PSS_VersionInfo v{};
  DWORD got = 0;
  const DWORD answer =
      DeviceIoControl(h, IOCTL_PSS_VERSION_REQUEST, nullptr, 0, &v, sizeof v, &got, nullptr) ? 0 : GetLastError();
  CloseHandle(h);
  return answer;
}

// The shared log's lines without their time.
std::vector<std::u16string> LogTexts() {
  std::vector<std::u16string> texts;
  for (const auto& line : wyslogtest::AllLogLines()) texts.push_back(wyslogtest::WithoutTime(line));
  return texts;
}

int Count(const std::vector<std::u16string>& lines, const std::u16string& text) {
  int n = 0;
  for (const auto& line : lines) n += line == text;
  return n;
}

// While the mutex is held the store answers the manager's open busy after its bound; the
// manager reports it once and goes on with its start, so it takes the radio's bind.
TEST(CmPacStoreStart, AHeldStoreMutexDelaysTheStartOnlyByTheStoresBound) {
  kvtest::TempDevice device;
  kvtest::Host services;
  kvtest::ModuleEntry entry;
  entry.key = u"Services\\PacVault";
  entry.dll = u"PacVault.dll";
  entry.prefix = u"PSS";
  kvtest::HostOptions servicesOptions;
  servicesOptions.role = plat::devices::HostRole::Services;
  servicesOptions.entries = {entry};
  std::string error;
  ASSERT_TRUE(services.Start(servicesOptions, &error)) << error;
  ASSERT_TRUE(kvtest::WaitUntil([] { return StoreVersionAnswer() == 0; }));

  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, kHeld);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, kRelease);
  ASSERT_TRUE(held && release);
  wystest::DeviceHost host;
  // Declared after the hosts, so it goes first: a request stuck on the mutex ends with it.
  kvtest::Child holder = kvtest::StartChild("hold_pss_mutex");
  ASSERT_TRUE(kvtest::WaitUntil([&] { return WaitForSingleObject(held, 0) == WAIT_OBJECT_0; }));

  wystest::HostOptions options;
  options.pacStore = false;  // PacVault's "PSS1:" of the services host
  ASSERT_TRUE(host.Start(options, &error)) << error;
  const bool bound = host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND, 1, int(4 * PSS_MUTEX_WAIT_MS));
  if (!bound) holder.kill();  // lets the stuck start go, so that the hosts can stop
  ASSERT_TRUE(bound) << "the manager waits for the PAC store";
  const std::u16string busy = u"Failed to init PAC Store, dwError=170.";
  ASSERT_TRUE(kvtest::WaitUntil([&] { return Count(LogTexts(), busy) == 1; }));

  SetEvent(release);
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(StoreVersionAnswer(), 0u) << "the store serves again";
  CloseHandle(held);
  CloseHandle(release);
  EXPECT_TRUE(host.Stop()) << host.HostLog();
  EXPECT_TRUE(services.Stop());
}

}  // namespace
