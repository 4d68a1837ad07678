// The power manager: suspend and resume reaching drivers, services and notification queues,
// the system power state, and device power of "WLP1:".
#include <signal.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fixture.h"
#include "kvtest/wait.h"
#include "link.h"
#include "plat/device.h"
#include "plat/kernel.h"
#include "plat/power.h"

namespace {

using namespace devtest;

struct Notification {
  DWORD message = 0;
  DWORD flags = 0;
  std::u16string name;
  DWORD size = 0;
};

bool readNotification(HANDLE q, Notification* n, DWORD timeoutMs = 10000) {
  uint8_t buf[216] = {};
  DWORD got = 0, flags = 0;
  if (!ReadMsgQueue(q, buf, sizeof buf, &got, timeoutMs, &flags)) return false;
  POWER_BROADCAST pb;
  std::memcpy(&pb, buf, 12);
  n->message = pb.Message;
  n->flags = pb.Flags;
  n->size = got;
  n->name.clear();
  for (DWORD i = 12; i + 1 < 12 + pb.Length && i + 1 < got; i += 2) {
    char16_t c = char16_t(buf[i] | buf[i + 1] << 8);
    if (!c) break;
    n->name += c;
  }
  return true;
}

HANDLE makeQueue() {
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  o.dwMaxMessages = 8;
  o.cbMaxMessage = 216;
  o.bReadAccess = TRUE;
  return CreateMsgQueue(nullptr, &o);
}

std::u16string systemState(DWORD* flags) {
  WCHAR name[32] = {};
  EXPECT_EQ(GetSystemPowerState(name, 32, flags), DWORD(ERROR_SUCCESS));
  return name;
}

// The notifications are read with time-outs that are meant to expire: real time.
class PowerTest : public HostsTest {
 protected:
  PowerTest() { clock_ = kvtest::ClockMode::Real; }
};

TEST_F(PowerTest, SuspendAndResumeReachDriversServicesAndQueues) {
  HANDLE all = makeQueue();
  HANDLE resumeOnly = makeQueue();
  ASSERT_TRUE(all && resumeOnly);
  HANDLE nAll = RequestPowerNotifications(all, POWER_NOTIFY_ALL);
  HANDLE nResume = RequestPowerNotifications(resumeOnly, PBT_RESUME);
  ASSERT_NE(nAll, nullptr);
  ASSERT_NE(nResume, nullptr);
  HANDLE drv = Open(u"TST1:");
  HANDLE svc = Open(u"TSV1:");
  ASSERT_NE(drv, INVALID_HANDLE_VALUE);
  ASSERT_NE(svc, INVALID_HANDLE_VALUE);

  DWORD flags = 0;
  EXPECT_EQ(systemState(&flags), u"on");
  EXPECT_EQ(flags, POWER_STATE_ON);

  ASSERT_EQ(SetSystemPowerState(u"suspend", POWER_STATE_SUSPEND, 0), DWORD(ERROR_SUCCESS));
  Notification n;
  ASSERT_TRUE(readNotification(all, &n));
  EXPECT_EQ(n.message, PBT_TRANSITION);
  EXPECT_EQ(n.flags & 0xFFFF0000u, POWER_STATE_SUSPEND);
  EXPECT_EQ(n.name, u"suspend");
  EXPECT_EQ(Counts(drv).powerDowns, 1u);
  // The driver asked for the system state from inside its PowerDown and got the new one.
  EXPECT_GE(LogIndex(DriverLog(), "powerdown suspend"), 0);
  TsvCounts sc{};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(svc, IOCTL_TSV_COUNTS, nullptr, 0, &sc, sizeof sc, &got, nullptr));
  EXPECT_EQ(sc.powerDowns, 1u);
  EXPECT_EQ(systemState(&flags), u"suspend");
  EXPECT_EQ(flags, POWER_STATE_SUSPEND);
  // Suspending again changes nothing.
  EXPECT_EQ(SetSystemPowerState(nullptr, POWER_STATE_SUSPEND, 0), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(Counts(drv).powerDowns, 1u);

  ASSERT_EQ(SetSystemPowerState(u"On", 0, 0), DWORD(ERROR_SUCCESS));
  ASSERT_TRUE(readNotification(all, &n));
  EXPECT_EQ(n.message, PBT_RESUME);
  EXPECT_GE(n.size, 16u);
  ASSERT_TRUE(readNotification(all, &n));
  EXPECT_EQ(n.message, PBT_TRANSITION);
  EXPECT_EQ(n.flags, POWER_STATE_ON);
  EXPECT_EQ(n.name, u"on");
  EXPECT_EQ(Counts(drv).powerUps, 1u);
  ASSERT_TRUE(DeviceIoControl(svc, IOCTL_TSV_COUNTS, nullptr, 0, &sc, sizeof sc, &got, nullptr));
  EXPECT_EQ(sc.powerUps, 1u);

  // The queue that asked for resumes only got the resume.
  ASSERT_TRUE(readNotification(resumeOnly, &n));
  EXPECT_EQ(n.message, PBT_RESUME);
  EXPECT_FALSE(readNotification(resumeOnly, &n, 50));

  // Stopped notifications stop arriving.
  EXPECT_EQ(StopPowerNotifications(nAll), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(StopPowerNotifications(nAll), DWORD(ERROR_INVALID_HANDLE));
  ASSERT_EQ(SetSystemPowerState(u"backlightoff", 0, 0), DWORD(ERROR_SUCCESS));
  EXPECT_FALSE(readNotification(all, &n, 100));
  EXPECT_EQ(Counts(drv).powerDowns, 1u);  // not a suspend

  EXPECT_EQ(SetSystemPowerState(u"nonsense", 0, 0), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(SetSystemPowerState(u"reboot", 0, 0), DWORD(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(SetSystemPowerState(nullptr, 0, 0), DWORD(ERROR_INVALID_PARAMETER));
  WCHAR tiny[3];
  EXPECT_EQ(GetSystemPowerState(tiny, 3, nullptr), DWORD(ERROR_INSUFFICIENT_BUFFER));

  CloseHandle(nResume);
  CloseMsgQueue(all);
  CloseMsgQueue(resumeOnly);
  CloseHandle(drv);
  CloseHandle(svc);
}

// Only the device host may power the services down or up.
TEST_F(PowerTest, ServicesPowerOnlyFollowsTheDeviceHost) {
  using namespace plat::devices;
  wire::Request req;
  req.op = uint32_t(wire::Op::HostPower);
  req.code = 0;
  wire::Response resp;
  ASSERT_EQ(LinkFor(HostRole::Services).Call(req, CallBuffers{}, &resp), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(resp.result, 0u);
  EXPECT_EQ(resp.lastError, DWORD(ERROR_ACCESS_DENIED));
  HANDLE svc = Open(u"TSV1:");
  ASSERT_NE(svc, INVALID_HANDLE_VALUE);
  TsvCounts sc{};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(svc, IOCTL_TSV_COUNTS, nullptr, 0, &sc, sizeof sc, &got, nullptr));
  EXPECT_EQ(sc.powerDowns, 0u);
  CloseHandle(svc);
}

TEST_F(PowerTest, UnattendedModeRequestsAreCounted) {
  EXPECT_TRUE(PowerPolicyNotify(PPN_UNATTENDEDMODE, TRUE));
  plat::devices::HostStatus st;
  ASSERT_TRUE(plat::devices::QueryHostStatus(plat::devices::HostRole::Devices, &st));
  EXPECT_EQ(st.unattendedRequests, 1u);
  EXPECT_TRUE(PowerPolicyNotify(PPN_UNATTENDEDMODE, FALSE));
  EXPECT_TRUE(PowerPolicyNotify(PPN_UNATTENDEDMODE, FALSE));  // never below zero
  ASSERT_TRUE(plat::devices::QueryHostStatus(plat::devices::HostRole::Devices, &st));
  EXPECT_EQ(st.unattendedRequests, 0u);
}

class DevicePowerTest : public HostsTest {
 protected:
  void Prepare() override {
    ASSERT_TRUE(kvtest::SetDword(u"Drivers\\BuiltIn\\WLAN", u"InitialState", 4));
    AddTestDriver(u"Managed", u"TST", 2, 40);
    ASSERT_TRUE(kvtest::SetDword(u"Drivers\\BuiltIn\\Managed", u"PowerManaged", 1));
  }
};

TEST_F(DevicePowerTest, WlanPowerDeviceStartsInItsInitialStateAndFollowsRequests) {
  CEDEVICE_POWER_STATE s = PwrDeviceUnspecified;
  ASSERT_EQ(GetDevicePower(const_cast<char16_t*>(u"WLP1:"), POWER_NAME | POWER_FORCE, &s), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(s, D4);
  EXPECT_EQ(DevicePowerNotify(const_cast<char16_t*>(u"WLP1:"), D0, POWER_NAME), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(GetDevicePower(const_cast<char16_t*>(u"wlp1:"), POWER_NAME, &s), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(s, D0);
  EXPECT_EQ(SetDevicePower(const_cast<char16_t*>(u"WLP1:"), POWER_NAME, D3), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(GetDevicePower(const_cast<char16_t*>(u"WLP1:"), POWER_NAME | POWER_FORCE, &s), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(s, D3);
  EXPECT_EQ(SetDevicePower(const_cast<char16_t*>(u"WLP1:"), POWER_NAME, PwrDeviceUnspecified),
            DWORD(ERROR_SUCCESS));
  ASSERT_EQ(GetDevicePower(const_cast<char16_t*>(u"WLP1:"), POWER_NAME, &s), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(s, D0);

  struct Case {
    const char16_t* name;
    DWORD flags;
    CEDEVICE_POWER_STATE state;
    DWORD result;
  };
  const Case cases[] = {
      {u"WLP1:", 0, D4, ERROR_INVALID_PARAMETER},                       // no POWER_NAME
      {u"WLP1:", POWER_NAME, CEDEVICE_POWER_STATE(7), ERROR_INVALID_PARAMETER},
      {u"XYZ1:", POWER_NAME, D4, ERROR_FILE_NOT_FOUND},
      {u"TST1:", POWER_NAME, D4, ERROR_FILE_NOT_FOUND},                // not power-managed
      {u"{98C5250D-C29A-4985-AE5F-AFE5367E5006}\\WLP1:", POWER_NAME, D4, ERROR_SUCCESS},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DevicePowerNotify(const_cast<char16_t*>(c.name), c.state, c.flags), c.result)
        << plat::ToUtf8(c.name);
  ASSERT_EQ(GetDevicePower(const_cast<char16_t*>(u"WLP1:"), POWER_NAME | POWER_FORCE, &s), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(s, D4);
}

}  // namespace

namespace {

TEST_F(DevicePowerTest, DriverCanAskThePowerManagerWhileItsPowerChanges) {
  EXPECT_EQ(DevicePowerNotify(const_cast<char16_t*>(u"TST2:"), D2, POWER_NAME), DWORD(ERROR_SUCCESS));
  HANDLE h = Open(u"TST2:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  TstCounts c = Counts(h);
  EXPECT_EQ(c.powerSets, 1u);
  EXPECT_EQ(c.powerSetCalls, 1u);
  EXPECT_EQ(c.powerState, DWORD(D2));
  CEDEVICE_POWER_STATE s = PwrDeviceUnspecified;
  ASSERT_EQ(GetDevicePower(const_cast<char16_t*>(u"TST2:"), POWER_NAME | POWER_FORCE, &s), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(s, D2);
  CloseHandle(h);
}

}  // namespace

// Without a device host the process's listener polls for one; once the last request is
// stopped it ends, so a process that ends right after leaves no thread behind.
TEST(PowerListenerTest, EndsWithTheLastRequestWhileNoHostRuns) {
  kvtest::TempDevice device;
  auto threads = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  HANDLE q = makeQueue();
  ASSERT_NE(q, nullptr);
  const size_t before = threads();
  HANDLE n = RequestPowerNotifications(q, POWER_NOTIFY_ALL);
  ASSERT_NE(n, nullptr);
  EXPECT_GE(threads(), before + 1) << "the listener";
  EXPECT_EQ(StopPowerNotifications(n), DWORD(ERROR_SUCCESS));
  // Other threads of the process may come and go meanwhile: the count must fall back.
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return threads() <= before; }, 3000));
  CloseMsgQueue(q);
}

// The power manager's "INTO THE DARKNESS": made (and never signalled) when the device host
// starts, unless the device setting "IntoTheDarknessEvent" is "0".
class DarknessEventTest : public HostsTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void Prepare() override {
    if (*GetParam()) {
      ASSERT_TRUE(plat::SetDeviceSetting("IntoTheDarknessEvent", GetParam()));
    }
  }
};

TEST_P(DarknessEventTest, TheDeviceHostMakesTheEventUnlessTheSettingSaysNo) {
  const bool expected = std::string(GetParam()) != "0";
  HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"INTO THE DARKNESS");
  EXPECT_EQ(h != nullptr, expected);
  if (h != nullptr) {
    EXPECT_EQ(WaitForSingleObject(h, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(h);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, DarknessEventTest, ::testing::Values("", "1", "0"));

namespace {

size_t ThreadsOfThisProcess() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
  return n;
}

// The process's notification listener lives only while a registration does: stopping the
// last one ends it before StopPowerNotifications returns, with or without a device host.
TEST_F(PowerTest, TheListenerEndsWithTheLastRegistration) {
  const size_t before = ThreadsOfThisProcess();
  HANDLE q1 = makeQueue(), q2 = makeQueue();
  HANDLE n1 = RequestPowerNotifications(q1, POWER_NOTIFY_ALL);
  HANDLE n2 = RequestPowerNotifications(q2, PBT_RESUME);
  ASSERT_NE(n1, nullptr);
  ASSERT_NE(n2, nullptr);
  EXPECT_EQ(ThreadsOfThisProcess(), before + 1);
  EXPECT_EQ(StopPowerNotifications(n1), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(ThreadsOfThisProcess(), before + 1) << "one registration is left";
  EXPECT_EQ(StopPowerNotifications(n2), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(ThreadsOfThisProcess(), before);
  // A new registration starts it again and still hears the power manager.
  HANDLE n3 = RequestPowerNotifications(q1, POWER_NOTIFY_ALL);
  ASSERT_NE(n3, nullptr);
  ASSERT_EQ(SetSystemPowerState(u"useridle", 0, 0), DWORD(ERROR_SUCCESS));
  Notification n;
  ASSERT_TRUE(readNotification(q1, &n));
  EXPECT_EQ(n.message, PBT_TRANSITION);
  EXPECT_EQ(StopPowerNotifications(n3), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(ThreadsOfThisProcess(), before);
  SetSystemPowerState(u"on", 0, 0);
  CloseMsgQueue(q1);
  CloseMsgQueue(q2);
}

// A registration is subscribed once RequestPowerNotifications returns: the very next change,
// made at once, reaches its queue, for every new listener in a row (the subscription's answer
// and the start of its records are one step for the device host).
TEST_F(PowerTest, ANewRegistrationHearsTheVeryNextChange) {
  HANDLE q = makeQueue();
  for (int i = 0; i < 40; ++i) {
    HANDLE n = RequestPowerNotifications(q, POWER_NOTIFY_ALL);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(SetSystemPowerState(i % 2 ? u"on" : u"useridle", 0, 0), DWORD(ERROR_SUCCESS));
    Notification got;
    ASSERT_TRUE(readNotification(q, &got)) << "registration " << i;
    EXPECT_EQ(got.message, PBT_TRANSITION);
    ASSERT_EQ(StopPowerNotifications(n), DWORD(ERROR_SUCCESS));
    // Whatever else the change sent stays out of the next round.
    while (readNotification(q, &got, 0)) {
    }
  }
  SetSystemPowerState(u"on", 0, 0);
  CloseMsgQueue(q);
}

// A registration takes effect before RequestPowerNotifications returns, however long the
// device host takes to answer its subscription (here the host is stopped for six seconds):
// the change made right after it reaches the queue.
TEST_F(PowerTest, ARegistrationWaitsForTheHostToSubscribeIt) {
  const pid_t host = HostPid(plat::devices::HostRole::Devices);
  ASSERT_GT(host, 0);
  HANDLE q = makeQueue();
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(::kill(host, SIGSTOP), 0);
  std::atomic<HANDLE> n{nullptr};
  std::atomic<bool> returned{false};
  std::thread registrar([&] {
    n = RequestPowerNotifications(q, POWER_NOTIFY_ALL);
    returned = true;
  });
  const bool early = kvtest::WaitUntilHoldingClock([&] { return returned.load(); }, 6000);
  ASSERT_EQ(::kill(host, SIGCONT), 0);
  registrar.join();
  EXPECT_FALSE(early) << "the registration returned while the host could not subscribe it";
  ASSERT_NE(n.load(), nullptr);
  ASSERT_EQ(SetSystemPowerState(u"useridle", 0, 0), DWORD(ERROR_SUCCESS));
  Notification got;
  ASSERT_TRUE(readNotification(q, &got));
  EXPECT_EQ(got.message, PBT_TRANSITION);
  EXPECT_EQ(StopPowerNotifications(n), DWORD(ERROR_SUCCESS));
  SetSystemPowerState(u"on", 0, 0);
  CloseMsgQueue(q);
}

}  // namespace
