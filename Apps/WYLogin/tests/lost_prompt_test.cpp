// Login prompts nobody sees, with the device host (the core service and its credential cache)
// and the services host (kvhost with the login service from its registry entry) as real
// processes, and a connect asked for meanwhile, parked behind the prompt:
// - the services host is killed while the "Network Login" dialog is up and started again. The
//   cache still holds the prompt open; the login service tells it at its start that it shows
//   no dialog, so the prompt comes back, and a show (WYLogin) writes it again;
// - another process holds the login queue's name with other sizes while the hosts start: both
//   ends say so, and once that process has ended the prompt shows without a restart;
// - a profile stored while the connect prompt is up closes the prompt: the connect it asked
//   for is dropped, and the parked one goes on.
// The dialog lives in the services host: it is found and read through the device's window
// registry and worked with posted commands, as another process sees it.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "login_fixture.h"
#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/dialogs.h"
#include "plat/handles.h"
#include "plat/hostcontrol.h"
#include "plat/msgqueue.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "plat/time.h"
#include "plat/windows.h"
#include "radio_scenario.h"
#include "wys/credentials.h"
#include "wys/login_message.h"
#include "wys/service_codes.h"

namespace {

constexpr char16_t kTitle[] = u"Network Login";

// The status line of the services host's dialog ("" when none shows).
std::u16string StatusLine() {
  constexpr std::u16string_view request = u"Request for credentials.";
  for (const std::u16string& t : logintest::DialogTexts())
    if (t.size() > request.size() && t.compare(t.size() - request.size(), request.size(), request) == 0) return t;
  return {};
}

// Whether one of the services host's dialog's controls shows the text.
bool DialogShows(const std::u16string& text) {
  for (const std::u16string& t : logintest::DialogTexts())
    if (t == text) return true;
  return false;
}

// Another process makes the login queue first, with sizes of its own (10 messages of 64 bytes),
// and ends once told (its queue goes with it).
constexpr WCHAR kSquatted[] = u"login queue squatted";
constexpr WCHAR kSquatOver[] = u"login queue squat over";

}  // namespace

KV_CHILD(login_queue_squatter) {
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 10, 64, TRUE};
  HANDLE queue = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
  HANDLE made = OpenEventW(EVENT_ALL_ACCESS, FALSE, kSquatted);
  HANDLE over = OpenEventW(EVENT_ALL_ACCESS, FALSE, kSquatOver);
  if (!queue || !made || !over) return 3;
  SetEvent(made);
  return WaitForSingleObject(over, INFINITE) == WAIT_OBJECT_0 ? 0 : 4;  // ends holding the queue
}

namespace {

// How many of the lines hold the text.
int Count(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& line : lines) n += line.find(text) != std::string::npos;
  return n;
}

class LostPromptTest : public ::testing::Test {
 protected:
  // What the test puts in place before the hosts start.
  virtual void BeforeHosts() {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BeforeHosts());
    std::string error;
    ASSERT_TRUE(radio_.Start(ownradio::ScenarioAir(), &error)) << error;
    // The login service's entry as a new device gets it.
    namespace control = plat::devices::control;
    control::Configuration config;
    ASSERT_TRUE(control::LoadConfiguration(control::ConfigurationDir() / "LogonBroker.kvdev", &config, &error)) << error;
    ASSERT_TRUE(control::WriteConfiguration(config, true, nullptr, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartServices());
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n%s\n", radio_.Diagnostics().c_str(), services_.Log().c_str());
    services_.Stop();
    radio_.Stop();
  }

  void StartServices() {
    options_.role = plat::devices::HostRole::Services;
    std::string error;
    ASSERT_TRUE(services_.Start(options_, &error)) << error;
    ASSERT_TRUE(services_.Loaded("PWD1:")) << services_.Log();
  }
  // The records of an action the core service has handled.
  int Handled(DWORD action) {
    int n = 0;
    for (const wystest::SinkEntry& e : radio_.host().Messages()) {
      if (e.kind != WYS_QUEUE_CCM || e.code != CCM_EVENT_SET_CREDENTIALS || e.data.size() < sizeof(WYS_Credentials))
        continue;
      WYS_Credentials c{};
      std::memcpy(&c, e.data.data(), sizeof c);
      n += c.dwAction == action;
    }
    return n;
  }
  WYS_ProfileId StorePrompting(const std::string& name) {
    WYS_Profile p = ownradio::PeapProfile(name, ownradio::kCorpSsid, "");
    p.dwFlags |= WYS_PROFILE_FLAG_PROMPT;
    const WYS_ProfileId id = radio_.Store(p);
    EXPECT_NE(id.pszProfileID[0], 0) << "the profile was refused";
    return id;
  }
  // Waits (the device clock moving) for the dialog showing the text, or a status line; false
  // when it did not come.
  bool WaitDialogShowing(const std::u16string& text) {
    return radio_.WaitFor([&] { return DialogShows(text); }, 30000);
  }
  bool WaitStatusLine() {
    return radio_.WaitFor([&] { return !StatusLine().empty(); }, 30000);
  }
  // Runs WYLogin as a program of the device; its exit code.
  DWORD RunWyLogin() {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    WCHAR line[] = u"WYLogin";
    if (!CreateProcessW(u"WYLogin", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0xFFFFFFFF;
    DWORD code = STILL_ACTIVE;
    radio_.WaitFor([&] { return GetExitCodeProcess(pi.hProcess, &code) && code != STILL_ACTIVE; }, 30000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
  }
  // Ends the services host at once (SIGKILL: nothing of it runs on) and waits until its
  // windows are gone from the device's registry.
  void KillServices() {
    ASSERT_TRUE(services_.running());
    ASSERT_EQ(::kill(services_.pid(), SIGKILL), 0);
    EXPECT_FALSE(services_.Stop()) << "killed, not ended";
    ASSERT_TRUE(radio_.WaitFor([] { return FindWindowW(nullptr, kTitle) == nullptr; }));
  }
  // The user's Cancel in the services host's dialog (confirmed in its box when it asks), the
  // cancel handled by the core service and that dialog gone (a next prompt may have opened
  // another already).
  void CancelInDialog(bool asks) {
    const int cancels = Handled(WYS_CRED_CANCEL);
    HWND dialog = FindWindowW(nullptr, kTitle);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0));
    if (asks) {
      HWND box = nullptr;
      ASSERT_TRUE(radio_.WaitFor([&] { return (box = FindWindowW(nullptr, u"Are you sure?")) != nullptr; }));
      ASSERT_TRUE(PostMessageW(box, WM_COMMAND, IDYES, 0));
    }
    ASSERT_TRUE(radio_.WaitFor([&] { return Handled(WYS_CRED_CANCEL) > cancels; }));
    ASSERT_TRUE(radio_.WaitFor([&] { return !IsWindow(dialog); })) << "the dialog closes once its cancel is sent";
  }

  kvtest::TempDevice device_;
  ownradio::RadioScenario radio_;
  kvtest::Host services_;
  kvtest::HostOptions options_;
};

// The services host is killed twice with a prompt up and started again. First WYLogin's logon
// prompt: it comes back at once. Then the connect prompt of "Corp lost": a connect of "Corp
// next" asked for while it is gone waits behind it (the manager waits for the first profile's
// credentials); the services host started again shows the prompt at once, WYLogin shows it
// again, and once the user cancels it the waiting connect goes on ("Using profile Corp
// next.") and prompts for its own profile.
TEST_F(LostPromptTest, APromptTheServicesHostTookWithItComesBackAndTheNextConnectGoesOn) {
  const WYS_ProfileId next = StorePrompting("Corp next");
  const WYS_ProfileId lost = StorePrompting("Corp lost");

  EXPECT_EQ(RunWyLogin(), 0u);
  ASSERT_TRUE(WaitStatusLine()) << "WYLogin's logon prompt";
  ASSERT_NO_FATAL_FAILURE(KillServices());
  ASSERT_NO_FATAL_FAILURE(StartServices());
  EXPECT_TRUE(WaitStatusLine()) << "the open logon prompt written again";
  ASSERT_NO_FATAL_FAILURE(CancelInDialog(false));

  ASSERT_EQ(radio_.Connect(lost), 0u);
  ASSERT_TRUE(WaitDialogShowing(u"Corp lost")) << "the connect prompt";
  ASSERT_NO_FATAL_FAILURE(KillServices());
  ASSERT_EQ(radio_.Connect(next), 0u);
  plat::clock::Advance(20000);
  radio_.TakeLog();
  EXPECT_FALSE(radio_.Logged(u"Using profile Corp next.")) << "the connect waits behind the open prompt";

  // The services host again: its login service shows no dialog, and says so.
  ASSERT_NO_FATAL_FAILURE(StartServices());
  EXPECT_TRUE(WaitDialogShowing(u"Corp lost")) << "the open prompt written again";

  // WYLogin's show while the prompt is open writes it again: a minute on, its status line
  // carries the new time.
  const std::u16string status = StatusLine();
  ASSERT_FALSE(status.empty());
  plat::clock::Advance(61000);
  const int shows = Handled(WYS_CRED_SHOW_LOGIN);
  EXPECT_EQ(RunWyLogin(), 0u);
  ASSERT_TRUE(radio_.WaitFor([&] { return Handled(WYS_CRED_SHOW_LOGIN) > shows; }));
  EXPECT_TRUE(radio_.WaitFor([&] { return !StatusLine().empty() && StatusLine() != status; }))
      << "WYLogin's prompt: " << plat::ToUtf8(status);
  ASSERT_TRUE(WaitDialogShowing(u"Corp lost")) << "WYLogin's prompt";

  // The user cancels it: the waiting connect goes on and prompts for its own profile.
  ASSERT_NO_FATAL_FAILURE(CancelInDialog(true));
  EXPECT_TRUE(radio_.WaitFor([&] { return radio_.Logged(u"Using profile Corp next."); }, 30000));
  EXPECT_TRUE(WaitDialogShowing(u"Corp next")) << "the next connect's prompt";
}

// Another process holds the login queue's name with other sizes while the hosts start. Both
// ends say so at their start, the cache again for each prompt it cannot write (the connect
// prompt of "Corp first", and WYLogin's show of it), and nothing shows; a connect of "Corp
// next" waits behind the prompt. Once that process has ended, the prompt shows without a
// restart of anything, and the user's Cancel lets the waiting connect go on.
class SquattedLoginQueueTest : public LostPromptTest {
 protected:
  void BeforeHosts() override {
    made_ = CreateEventW(nullptr, TRUE, FALSE, kSquatted);
    over_ = CreateEventW(nullptr, TRUE, FALSE, kSquatOver);
    squatter_ = kvtest::StartChild("login_queue_squatter");
    ASSERT_TRUE(kvtest::WaitUntil([&] { return WaitForSingleObject(made_, 0) == WAIT_OBJECT_0; }));
  }
  void TearDown() override {
    squatter_.kill();  // still there only when the test failed
    LostPromptTest::TearDown();
    CloseHandle(made_);
    CloseHandle(over_);
  }
  int CacheLines(const std::string& text) { return Count(radio_.host().DebugLines(), text); }
  int LoginServiceLines(const std::string& text) { return Count(services_.DebugLines(), text); }

  HANDLE made_ = nullptr, over_ = nullptr;
  kvtest::Child squatter_;
};

TEST_F(SquattedLoginQueueTest, BothEndsSaySoAndThePromptShowsOnceTheQueueIsFree) {
  const std::string cacheHeld =
      "Credential Cache Manager : the login queue \"WYS_TO_PWD\" is held by a queue of other sizes";
  const std::string serviceHeld = "PWD: the login queue \"WYS_TO_PWD\" is held by a queue of other sizes";
  EXPECT_TRUE(radio_.WaitFor([&] { return CacheLines(cacheHeld) == 1; })) << "at the cache's start";
  EXPECT_EQ(LoginServiceLines(serviceHeld), 1) << "at the login service's start";
  const WYS_ProfileId next = StorePrompting("Corp next");
  const WYS_ProfileId first = StorePrompting("Corp first");

  ASSERT_EQ(radio_.Connect(first), 0u);
  EXPECT_TRUE(radio_.WaitFor([&] { return radio_.Logged(u"Using profile Corp first."); }));
  ASSERT_TRUE(radio_.WaitFor([&] { return CacheLines(cacheHeld) == 2; })) << "the connect prompt";
  const int shows = Handled(WYS_CRED_SHOW_LOGIN);
  EXPECT_EQ(RunWyLogin(), 0u);
  ASSERT_TRUE(radio_.WaitFor([&] { return Handled(WYS_CRED_SHOW_LOGIN) > shows; }));
  EXPECT_EQ(CacheLines(cacheHeld), 3) << "WYLogin's show of the prompt";
  ASSERT_EQ(radio_.Connect(next), 0u);
  plat::clock::Advance(20000);
  radio_.TakeLog();
  EXPECT_FALSE(radio_.Logged(u"Using profile Corp next.")) << "the connect waits behind the prompt";
  EXPECT_EQ(FindWindowW(nullptr, kTitle), nullptr) << "nothing shows while the name is held";
  EXPECT_EQ(CacheLines(cacheHeld), 3) << "the cache's tries in between are quiet";
  EXPECT_EQ(LoginServiceLines(serviceHeld), 1) << "the login service's tries are quiet";

  // The other process ends: its queue goes with it, and both ends have theirs at their next try.
  SetEvent(over_);
  ASSERT_EQ(squatter_.wait(), 0);
  EXPECT_TRUE(WaitDialogShowing(u"Corp first")) << "the connect prompt shows";
  EXPECT_EQ(CacheLines("Credential Cache Manager : the login queue \"WYS_TO_PWD\" is made"), 1);
  EXPECT_EQ(LoginServiceLines("PWD: the login queue \"WYS_TO_PWD\" is open"), 1);
  ASSERT_NO_FATAL_FAILURE(CancelInDialog(true));
  EXPECT_TRUE(radio_.WaitFor([&] { return radio_.Logged(u"Using profile Corp next."); }, 30000));
  EXPECT_TRUE(WaitDialogShowing(u"Corp next")) << "the next connect's prompt";
}

// A profile stored through the services API (the configuration editor's save) while the
// connect prompt of "Corp asked" is up closes that prompt. The connection manager waits for
// its answer, with a connect of "Corp next" parked behind it: the cache has it drop "Corp
// asked", so the parked connect goes on at once and prompts for its own profile.
TEST_F(LostPromptTest, AProfileStoredWhileTheConnectPromptIsUpLetsTheParkedConnectGoOn) {
  const WYS_ProfileId next = StorePrompting("Corp next");
  const WYS_ProfileId asked = StorePrompting("Corp asked");
  ASSERT_EQ(radio_.Connect(asked), 0u);
  ASSERT_TRUE(WaitDialogShowing(u"Corp asked")) << "the connect prompt";
  ASSERT_EQ(radio_.Connect(next), 0u);
  plat::clock::Advance(20000);
  radio_.TakeLog();
  ASSERT_FALSE(radio_.Logged(u"Using profile Corp next.")) << "the connect waits behind the prompt";

  HWND dialog = FindWindowW(nullptr, kTitle);
  ASSERT_NE(dialog, nullptr);
  StorePrompting("Corp new");
  EXPECT_TRUE(radio_.WaitFor([&] { return !IsWindow(dialog); })) << "the prompt closed";
  EXPECT_TRUE(radio_.WaitFor([&] { return radio_.Logged(u"Using profile Corp next."); }, 30000));
  EXPECT_TRUE(WaitDialogShowing(u"Corp next")) << "the next connect's prompt";
}

}  // namespace
