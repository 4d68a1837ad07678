// LogonBroker's frame, called in the test's own process as the services host calls it: the
// control codes and the state after each, an unknown code, the contexts, the installation
// values, the version record, and the two threads started and joined.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/modules.h"
#include "plat/msgqueue.h"
#include "plat/registry.h"
#include "plat/service.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "plat/wformat.h"
#include "pwd_module.h"
#include "wys/login_message.h"

namespace {

using pwdtest::PwdModule;

// Another process makes the login queue first, with sizes of its own (10 messages of 64 bytes),
// and ends once told (its queue goes with it).
constexpr WCHAR kSquatted[] = u"login queue squatted";
constexpr WCHAR kSquatOver[] = u"login queue squat over";

}  // namespace

KV_CHILD(login_queue_squatter) {
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 10, 64, FALSE};
  HANDLE queue = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
  HANDLE made = OpenEventW(EVENT_ALL_ACCESS, FALSE, kSquatted);
  HANDLE over = OpenEventW(EVENT_ALL_ACCESS, FALSE, kSquatOver);
  if (!queue || !made || !over) return 3;
  SetEvent(made);
  return WaitForSingleObject(over, INFINITE) == WAIT_OBJECT_0 ? 0 : 4;  // ends holding the queue
}

namespace {

// One device for the suite: the service's power thread asks for power notifications, and the
// process's notification listener keeps running on the device it started with.
class PwdFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { device = new kvtest::TempDevice; }
  static void TearDownTestSuite() {
    delete device;
    device = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(pwd.Load()); }
  void TearDown() override { pwd.Unload(); }

  struct Outcome {
    BOOL ok;
    DWORD error;
    DWORD returned;
  };
  Outcome Control(DWORD_PTR context, DWORD code, BYTE* out = nullptr, DWORD outLength = 0) {
    SetLastError(0xBEEF);
    DWORD returned = 0;
    const BOOL ok = pwd.IOControl(context, code, nullptr, 0, out, outLength, &returned);
    return {ok, GetLastError(), returned};
  }
  DWORD State(DWORD_PTR context) {
    DWORD state = 0xDEAD;
    const Outcome o = Control(context, IOCTL_SERVICE_STATUS, reinterpret_cast<BYTE*>(&state), 4);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.returned, 4u);
    return state;
  }
  static std::u16string Text(HKEY root, LPCWSTR key, LPCWSTR name, LONG* error = nullptr) {
    HKEY k = nullptr;
    LONG e = RegOpenKeyExW(root, key, 0, KEY_READ, &k);
    WCHAR text[260] = {};
    DWORD type = 0, size = sizeof text;
    if (e == ERROR_SUCCESS) {
      e = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
      RegCloseKey(k);
    }
    if (error) *error = e;
    return e == ERROR_SUCCESS && type == REG_SZ ? std::u16string(text) : u"";
  }
  static LONG Dword(LPCWSTR key, LPCWSTR name, DWORD* value) {
    HKEY k = nullptr;
    LONG e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k);
    if (e != ERROR_SUCCESS) return e;
    DWORD type = 0, size = sizeof *value;
    e = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(k);
    return e;
  }

  static kvtest::TempDevice* device;
  PwdModule pwd;
};

kvtest::TempDevice* PwdFrameTest::device = nullptr;

// The state machine of the control codes, step by step from a context loaded through its
// installation values (off).
TEST_F(PwdFrameTest, EachControlCodeAnswersAndLeavesItsState) {
  const DWORD_PTR context = pwd.Init(1);
  ASSERT_NE(context, 0u);
  struct Step {
    const char* what;
    DWORD code;
    BOOL ok;
    DWORD error;
    DWORD stateAfter;
  };
  const Step steps[] = {
      {"start from off", IOCTL_SERVICE_START, TRUE, 0, SERVICE_STATE_ON},
      {"start while on", IOCTL_SERVICE_START, FALSE, ERROR_SERVICE_ALREADY_RUNNING, SERVICE_STATE_ON},
      {"refresh", IOCTL_SERVICE_REFRESH, FALSE, ERROR_INVALID_PARAMETER, SERVICE_STATE_ON},
      {"control", IOCTL_SERVICE_CONTROL, TRUE, 0, SERVICE_STATE_ON},
      {"stop while on", IOCTL_SERVICE_STOP, TRUE, 0, SERVICE_STATE_SHUTTING_DOWN},
      {"stop again", IOCTL_SERVICE_STOP, FALSE, ERROR_SERVICE_NOT_ACTIVE, SERVICE_STATE_SHUTTING_DOWN},
      {"start while shutting down", IOCTL_SERVICE_START, FALSE, ERROR_SERVICE_ALREADY_RUNNING,
       SERVICE_STATE_SHUTTING_DOWN},
  };
  EXPECT_EQ(State(context), SERVICE_STATE_OFF);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const Outcome o = Control(context, s.code);
    EXPECT_EQ(o.ok, s.ok);
    EXPECT_EQ(o.error, s.error);
    EXPECT_EQ(State(context), s.stateAfter);
  }
  // The answers with an output: 4 bytes or 87, nothing written into a short buffer.
  DWORD value = 0;
  Outcome o = Control(context, IOCTL_SERVICE_QUERY_CAN_DEINIT, reinterpret_cast<BYTE*>(&value), 4);
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(o.returned, 4u);
  for (DWORD code : {DWORD(IOCTL_SERVICE_STATUS), DWORD(IOCTL_SERVICE_QUERY_CAN_DEINIT)}) {
    BYTE shortBuffer[3] = {7, 7, 7};
    o = Control(context, code, shortBuffer, 3);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(shortBuffer[0], 7);
    o = Control(context, code, nullptr, 4);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, DWORD(ERROR_INVALID_PARAMETER));
  }
  EXPECT_TRUE(pwd.Deinit(context));
}

// A code that is not a service code fails and leaves the caller's last error as it was.
TEST_F(PwdFrameTest, AnUnknownCodeLeavesTheLastError) {
  const DWORD_PTR context = pwd.Init(1);
  ASSERT_NE(context, 0u);
  for (DWORD code : {0u, 0x01040018u, 0xAFBD3000u, 0x01040040u}) {
    SCOPED_TRACE(code);
    DWORD value = 0x1234, returned = 0;
    SetLastError(4242);
    EXPECT_FALSE(pwd.IOControl(context, code, nullptr, 0, reinterpret_cast<BYTE*>(&value), 4, &returned));
    EXPECT_EQ(GetLastError(), 4242u);
    EXPECT_EQ(value, 0x1234u);
  }
  EXPECT_EQ(State(context), SERVICE_STATE_OFF);
  EXPECT_TRUE(pwd.Deinit(context));
}

// Context value 0 (loaded at boot) turns the service on and starts its threads; 1 (through
// the installation values) leaves it off with nothing started; any other value unknown.
TEST_F(PwdFrameTest, TheContextValueGivesTheStartingState) {
  MSGQUEUEOPTIONS writer{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, WYS_LOGIN_QUEUE_MESSAGES,
                         DWORD(WYS_LOGIN_MESSAGE_SIZE), FALSE};
  HANDLE queue = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &writer);
  ASSERT_NE(queue, nullptr);
  auto readers = [&] {
    MSGQUEUEINFO info{};
    info.dwSize = sizeof info;
    EXPECT_TRUE(GetMsgQueueInfo(queue, &info));
    return info.wNumReaders;
  };
  struct Case {
    DWORD_PTR value;
    DWORD state;
    int readers;
  };
  for (const Case& c : {Case{0, SERVICE_STATE_ON, 1}, Case{1, SERVICE_STATE_OFF, 0}, Case{7, SERVICE_STATE_UNKNOWN, 0}}) {
    SCOPED_TRACE(c.value);
    const DWORD_PTR context = pwd.Init(c.value);
    ASSERT_NE(context, 0u);
    EXPECT_EQ(State(context), c.state);
    EXPECT_EQ(readers(), c.readers) << "the login queue is read only when loaded at boot";
    if (c.state == SERVICE_STATE_UNKNOWN) {
      EXPECT_TRUE(Control(context, IOCTL_SERVICE_START).ok);
      EXPECT_EQ(State(context), SERVICE_STATE_ON);
    }
    EXPECT_TRUE(pwd.Deinit(context));
    EXPECT_EQ(readers(), 0) << "Deinit closes the login queue";
  }
  CloseMsgQueue(queue);
}

// Deinit right after Init stops and joins both threads before the context goes (a sanitizer
// would report a thread that used the freed context or queue).
TEST_F(PwdFrameTest, DeinitJoinsBothThreads) {
  for (int i = 0; i < 5; ++i) {
    const DWORD_PTR context = pwd.Init(0);
    ASSERT_NE(context, 0u);
    EXPECT_TRUE(pwd.Deinit(context));
  }
}

// Started while another process holds the login queue's name with other sizes, the service
// says so and runs on without the queue; once that process has ended, its queue thread has the
// queue within its next try (1 s of the device clock), without a restart.
TEST_F(PwdFrameTest, ALoginQueueNameHeldWithOtherSizesIsOpenedOnceItIsGone) {
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  HANDLE made = CreateEventW(nullptr, TRUE, FALSE, kSquatted);
  HANDLE over = CreateEventW(nullptr, TRUE, FALSE, kSquatOver);
  kvtest::Child squatter = kvtest::StartChild("login_queue_squatter");
  ASSERT_TRUE(kvtest::WaitUntil([&] { return WaitForSingleObject(made, 0) == WAIT_OBJECT_0; }));
  auto lines = [](const std::string& text) {
    std::ifstream in(plat::DebugLogPath());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  };
  const std::string held = "PWD: the login queue \"WYS_TO_PWD\" is held by a queue of other sizes";
  const std::string open = "PWD: the login queue \"WYS_TO_PWD\" is open";
  const int heldBefore = lines(held), openBefore = lines(open);

  const DWORD_PTR context = pwd.Init(0);
  ASSERT_NE(context, 0u);
  EXPECT_EQ(lines(held), heldBefore + 1);
  EXPECT_EQ(State(context), SERVICE_STATE_ON);
  plat::clock::Advance(3000);
  EXPECT_EQ(lines(held), heldBefore + 1) << "the tries that follow are quiet";

  SetEvent(over);
  ASSERT_EQ(squatter.wait(), 0);
  MSGQUEUEOPTIONS writer{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, WYS_LOGIN_QUEUE_MESSAGES,
                         DWORD(WYS_LOGIN_MESSAGE_SIZE), FALSE};
  HANDLE queue = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &writer);
  ASSERT_NE(queue, nullptr) << "the other process's queue went with it";
  auto readers = [&] {
    MSGQUEUEINFO info{};
    info.dwSize = sizeof info;
    return GetMsgQueueInfo(queue, &info) ? int(info.wNumReaders) : -1;
  };
  EXPECT_TRUE(kvtest::WaitUntil([&] { return readers() == 1 && lines(open) == openBefore + 1; }, 2000))
      << "the service reads the queue and says so";
  EXPECT_TRUE(pwd.Deinit(context));
  EXPECT_EQ(readers(), 0);
  CloseMsgQueue(queue);
  CloseHandle(made);
  CloseHandle(over);
}

// Stopped before the queue was had, the queue thread ends at once.
TEST_F(PwdFrameTest, DeinitEndsAServiceStillWaitingForTheLoginQueue) {
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  HANDLE made = CreateEventW(nullptr, TRUE, FALSE, kSquatted);
  HANDLE over = CreateEventW(nullptr, TRUE, FALSE, kSquatOver);
  kvtest::Child squatter = kvtest::StartChild("login_queue_squatter");
  ASSERT_TRUE(kvtest::WaitUntil([&] { return WaitForSingleObject(made, 0) == WAIT_OBJECT_0; }));
  const DWORD_PTR context = pwd.Init(0);
  ASSERT_NE(context, 0u);
  EXPECT_TRUE(pwd.Deinit(context));
  SetEvent(over);
  EXPECT_EQ(squatter.wait(), 0);
  CloseHandle(made);
  CloseHandle(over);
}

TEST_F(PwdFrameTest, ForeignContextsAreLeftAlone) {
  DWORD notAContext[16] = {24};
  const DWORD_PTR foreign = reinterpret_cast<DWORD_PTR>(notAContext);
  EXPECT_TRUE(pwd.Deinit(0));
  EXPECT_TRUE(pwd.Deinit(foreign));
  EXPECT_EQ(notAContext[0], 24u);
  DWORD state = 0xDEAD;
  EXPECT_FALSE(pwd.IOControl(foreign, IOCTL_SERVICE_STATUS, nullptr, 0, reinterpret_cast<BYTE*>(&state), 4, nullptr));
  EXPECT_EQ(state, 0xDEADu);
  pwd.PowerUp(foreign);
  pwd.PowerDown(foreign);
}

TEST_F(PwdFrameTest, InstallationValuesAreWrittenAndRemoved) {
  const DWORD_PTR context = pwd.Init(1);
  ASSERT_NE(context, 0u);
  // Without the key "Services" there is nothing to install into.
  HKEY services = nullptr;
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Services");
  ASSERT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Services", 0, KEY_READ, &services), ERROR_SUCCESS);
  const Outcome refused = Control(context, IOCTL_SERVICE_INSTALL);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, 0xFFFFFFFFu);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Services", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &services, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(services);
  ASSERT_TRUE(Control(context, IOCTL_SERVICE_INSTALL).ok);
  const WCHAR key[] = u"Services\\LogonBroker";
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, key, u"DLL"), u"LogonBroker.dll");
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, key, u"Prefix"), u"PWD");
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, key, u"DisplayName"), u"LogonBroker");
  DWORD index = 9, value = 9;
  EXPECT_EQ(Dword(key, u"Index", &index), ERROR_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(Dword(key, u"Context", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  LONG error = 0;
  Text(HKEY_LOCAL_MACHINE, key, u"Description", &error);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND) << "no Description";

  ASSERT_TRUE(Control(context, IOCTL_SERVICE_UNINSTALL).ok);
  HKEY gone = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &gone), ERROR_SUCCESS);
  const Outcome again = Control(context, IOCTL_SERVICE_UNINSTALL);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, 0xFFFFFFFFu);
  EXPECT_TRUE(pwd.Deinit(context));
}

// Every Init writes the module's file version, whatever its context value.
TEST_F(PwdFrameTest, InitWritesTheVersion) {
  const WCHAR key[] = u"Software\\Ordane Technologies, Inc.\\Versions\\Kovane\\LogonBroker";
  LONG error = 0;
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
  Text(HKEY_LOCAL_MACHINE, key, u"Version", &error);
  EXPECT_NE(error, ERROR_SUCCESS);
  const DWORD_PTR context = pwd.Init(5);
  ASSERT_NE(context, 0u);
  WCHAR path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(pwd.module, path, MAX_PATH), 0u);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&info), &length));
  WCHAR expected[48];
  swprintf(expected, u"%d.%d.%d.%d", int(HIWORD(info->dwFileVersionMS)), int(LOWORD(info->dwFileVersionMS)),
           int(HIWORD(info->dwFileVersionLS)), int(LOWORD(info->dwFileVersionLS)));
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, key, u"Version"), expected);
  EXPECT_TRUE(pwd.Deinit(context));
}

}  // namespace
