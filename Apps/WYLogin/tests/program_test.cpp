// WYLogin as a real process of the device against the services API tests' scripted "WYS1:":
// the request it sends, the exit codes (the whole 32-bit answer), the box of a disabled suite,
// and no core service at all.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "child_texts.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "plat/dialogs.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "scripted_host.h"
#include "wylogin.h"
#include "wys/api_request.h"
#include "wys/credentials.h"

namespace {

// The program started as the device starts programs; its exit code once it ends.
class Program {
 public:
  Program() {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    WCHAR line[] = u"WYLogin";
    started_ = CreateProcessW(u"WYLogin", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_) != FALSE;
  }
  ~Program() {
    if (!started_) return;
    if (WaitForSingleObject(pi_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 9);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
  bool started() const { return started_; }
  DWORD pid() const { return pi_.dwProcessId; }
  // The exit code, or STILL_ACTIVE when it did not end within the bound (real time).
  DWORD Join(int boundMs = 30000) {
    DWORD code = STILL_ACTIVE;
    kvtest::WaitUntilHoldingClock(
        [&] { return GetExitCodeProcess(pi_.hProcess, &code) && code != STILL_ACTIVE; }, boundMs);
    return code;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION pi_{};
};

class WyLoginProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
  }
  void TearDown() override { EXPECT_TRUE(host.Stop()); }
  kvtest::TempDevice device;
  wysapitest::ScriptedHost host;
};

// The request for the login dialog: one record through function 28, every field empty but
// the action; the service's answer is the exit code, all 32 bits of it.
TEST_F(WyLoginProgramTest, SendsTheRequestAndEndsWithTheAnswer) {
  struct Case {
    const char* what;
    DWORD status;  // the service's answer to function 28
  };
  for (const Case& c : {Case{"accepted", 0}, Case{"access level too low", 5292}, Case{"a service status", 0xC0010015}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(host.Reset());
    if (c.status == 0) {
      ASSERT_TRUE(host.ApiReply(WYS_API_SET_USER_CREDENTIALS, {}));
    } else {
      ASSERT_TRUE(host.ApiFailure(WYS_API_SET_USER_CREDENTIALS, c.status));
    }
    Program program;
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.Join(), c.status);
    const auto requests = wysapitest::ApiRequests(WYS_API_SET_USER_CREDENTIALS);
    ASSERT_EQ(requests.size(), 1u);
    const std::vector<BYTE> data = requests[0].Data();
    ASSERT_EQ(data.size(), sizeof(WYS_Credentials));
    WYS_Credentials expected{};
    expected.dwAction = WYS_CRED_SHOW_LOGIN;
    EXPECT_EQ(std::memcmp(data.data(), &expected, sizeof expected), 0) << "only the action is set";
  }
}

// A suite disabled by the network-policy component: the box, nothing sent, exit code 0.
TEST_F(WyLoginProgramTest, ADisabledSuiteShowsTheBoxAndSendsNothing) {
  ASSERT_TRUE(host.ApiReply(WYS_API_SET_USER_CREDENTIALS, {}));
  HANDLE policy = CreateEventW(nullptr, TRUE, TRUE, u"QRLT_ENABLE");
  ASSERT_NE(policy, nullptr);
  Program program;
  ASSERT_TRUE(program.started());
  kvwin::DeviceWindow box;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    for (const kvwin::DeviceWindow& w : kvwin::DeviceWindows())
      if (w.pid == program.pid() && w.visible) box = w;
    return box.hwnd != nullptr;
  }));
  EXPECT_EQ(box.title, u"Error");
  const std::vector<std::u16string> texts = kvappstest::ChildTexts(box.hwnd);
  EXPECT_NE(std::find(texts.begin(), texts.end(), std::u16string(WYLOGIN_DISABLED_TEXT)), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), std::u16string(u"OK")), texts.end()) << "an OK button";
  ASSERT_TRUE(PostMessageW(box.hwnd, WM_COMMAND, IDOK, 0));
  EXPECT_EQ(program.Join(), 0u);
  EXPECT_TRUE(wysapitest::ApiRequests(WYS_API_SET_USER_CREDENTIALS).empty());
  CloseHandle(policy);
}

// No core service: the services API does not load and the program ends with 0.
TEST(WyLoginWithoutService, EndsWithZero) {
  kvtest::TempDevice device;
  Program program;
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.Join(), 0u);
}

}  // namespace
