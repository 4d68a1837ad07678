// The login journey on the suite's own radio: a profile of the 802.1X network "CORP" whose
// credentials the user types, connected through the services API; the credential cache's
// prompt shown by the login service as the "Network Login" dialog, typed into and answered
// through the test driver; the service authenticating with what was typed, retrying wrong
// answers, taking a cancel, the logon prompt of WYLogin with its profile list, and log off.
#include <gtest/gtest.h>

#include <string>

#include "login_fixture.h"
#include "plat/dialogs.h"
#include "plat/time.h"
#include "wys/login_message.h"

namespace {

using namespace logintest;
constexpr size_t npos = std::string::npos;

std::string Utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The login service's word that a prompt written again for its open dialog left the fields.
constexpr char kWrittenAgain[] = "PWD: the prompt written again is the one shown";

// The prompt of a connect: the profile read-only, the user name, password and domain rows and
// the status line; alice's credentials typed and OK tapped; the service authenticates, takes
// the network's lease, the air has the station authorized, and the dialog is gone.
TEST_F(LoginJourney, APromptProfileConnectsWithTheCredentialsTyped) {
  const size_t logStart = radio().Log().size();
  StoreAndConnect(PromptProfile("Corp"));
  HWND dialog = WaitDialogFor(u"Corp");
  ASSERT_NE(dialog, nullptr) << Air();
  EXPECT_EQ(kvwin::Read(Item(IDC_PROFILE_LABEL)).text, u"*Wireless Profile:");
  const kvwin::ControlInfo profile = kvwin::Read(Item(IDC_PROFILE_EDIT));
  EXPECT_EQ(profile.text, u"Corp");
  EXPECT_TRUE(profile.style & ES_READONLY);
  for (int id : {IDC_USER_NAME_EDIT, IDC_PASSWORD_EDIT, IDC_DOMAIN_EDIT, IDC_STATUS_EDIT}) {
    EXPECT_TRUE(kvwin::Read(Item(id)).visible) << id;
  }
  EXPECT_NE(kvwin::Read(Item(IDC_STATUS_EDIT)).text.find(u"Request for credentials."), std::u16string::npos);
  TypeInto(IDC_USER_NAME_EDIT, u"alice");
  TypeInto(IDC_DOMAIN_EDIT, u"KOVANE");
  TypeInto(IDC_PASSWORD_EDIT, u"Secret-1");
  kvwin::Click(Item(IDC_SUBMIT));
  EXPECT_TRUE(WaitDialogGone());
  ASSERT_TRUE(radio().WaitFor(
      [&] { return radio().Authenticated() && radio().IpAddress() == ownradio::kCorpLease; }, 60000))
      << Air();
  // The service writes its lines a moment after it acts: the line itself is waited for.
  EXPECT_TRUE(radio().WaitFor(
      [&] { return static_cast<bool>(InOrder({u"Credentials required.", u"State: Authenticated."}, logStart)); }))
      << "missing in order";
  EXPECT_NE(Air().find("\"CORP\", authorized"), npos) << Air();
}

// WYLogin run while the person answers the connect prompt: the credential cache writes the
// open prompt again, which brings the dialog forward and leaves what was typed; the answer
// then connects.
TEST_F(LoginJourney, WyLoginWhileThePromptIsUpKeepsWhatIsTyped) {
  StoreAndConnect(PromptProfile("Corp again"));
  HWND dialog = WaitDialogFor(u"Corp again");
  ASSERT_NE(dialog, nullptr) << Air();
  TypeInto(IDC_USER_NAME_EDIT, u"alice");
  TypeInto(IDC_DOMAIN_EDIT, u"KOVANE");
  TypeInto(IDC_PASSWORD_EDIT, u"Secret-1");
  const size_t before = CountInDebugOutput(kWrittenAgain);
  EXPECT_EQ(RunWyLogin(), 0u);
  ASSERT_TRUE(radio().WaitFor([&] { return CountInDebugOutput(kWrittenAgain) > before; }))
      << "the prompt written again";
  kvwin::WaitIdle();
  EXPECT_EQ(Dialog(), dialog);
  EXPECT_EQ(kvwin::Read(Item(IDC_USER_NAME_EDIT)).text, u"alice");
  EXPECT_EQ(kvwin::Read(Item(IDC_DOMAIN_EDIT)).text, u"KOVANE");
  EXPECT_EQ(kvwin::Read(Item(IDC_PASSWORD_EDIT)).text, u"Secret-1");
  kvwin::Click(Item(IDC_SUBMIT));
  EXPECT_TRUE(WaitDialogGone());
  EXPECT_TRUE(radio().WaitFor([&] { return radio().Authenticated(); }, 60000)) << Air();
}

// Cancel with the confirmation: No sends nothing and keeps the dialog; Yes sends the cancel,
// which the service takes: it does not join, and the logon prompt shows the profile cancelled.
TEST_F(LoginJourney, ACancelledProfileIsNotJoined) {
  StoreAndConnect(PromptProfile("Corp cancel"));
  ASSERT_NE(WaitDialogFor(u"Corp cancel"), nullptr) << Air();
  const size_t received = Received().size();
  kvwin::Click(Item(IDCANCEL));
  ASSERT_NE(kvwin::MessageBoxWindow(), nullptr);
  EXPECT_EQ(kvwin::MessageBoxText(kvwin::MessageBoxWindow()).rfind(u"By canceling", 0), 0u);
  ASSERT_TRUE(kvwin::AnswerMessageBox(IDNO));
  EXPECT_EQ(Received().size(), received);
  ASSERT_NE(Dialog(), nullptr);
  kvwin::Click(Item(IDCANCEL));
  ASSERT_TRUE(kvwin::AnswerMessageBox(IDYES));
  ASSERT_TRUE(WaitDialogGone());
  ASSERT_TRUE(radio().WaitFor([&] { return Received().size() > received; }));
  EXPECT_EQ(Received().back().dwAction, WYS_CRED_CANCEL);
  const int authenticated = radio().CountLogged(u"State: Authenticated.");
  plat::clock::Advance(20000);
  radio().TakeLog();
  EXPECT_EQ(radio().CountLogged(u"State: Authenticated."), authenticated);
  EXPECT_EQ(Dialog(), nullptr) << "no prompt again";

  // The logon prompt (WYLogin): the cancelled profile's entry shows the cancelled icon.
  EXPECT_EQ(RunWyLogin(), 0u);
  ASSERT_NE(WaitDialog(), nullptr);
  HWND list = Item(IDC_PROFILE_LIST);
  const kvwin::ControlInfo info = kvwin::Read(list);
  const auto at = std::find(info.items.begin(), info.items.end(), u"Corp cancel");
  ASSERT_NE(at, info.items.end());
  kvwin::Choose(list, int(at - info.items.begin()));
  EXPECT_TRUE(kvwin::Read(Item(IDC_ICON_CANCELLED)).visible);
  kvwin::Click(Item(IDCANCEL));  // the logon prompt asks no confirmation
  ASSERT_TRUE(WaitDialogGone());
}

// WYLogin's logon prompt asks no confirmation: its Cancel closes the prompt for the service
// too, so every later WYLogin shows the prompt again (and the service refuses no cancel).
TEST_F(LoginJourney, WyLoginPromptsAgainAfterItsPromptWasCancelled) {
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(RunWyLogin(), 0u);
    ASSERT_NE(WaitDialog(), nullptr) << "WYLogin's logon prompt";
    EXPECT_TRUE(kvwin::Read(Item(IDC_PROFILE_LIST)).visible);
    const size_t received = Received().size();
    kvwin::Click(Item(IDCANCEL));
    EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr) << "the logon prompt asks no confirmation";
    ASSERT_TRUE(WaitDialogGone());
    ASSERT_TRUE(radio().WaitFor([&] { return Received().size() > received; }));
    EXPECT_EQ(Received().back().dwAction, WYS_CRED_CANCEL);
  }
  for (const std::string& line : radio().host().DebugLines()) {
    EXPECT_FALSE(line.find("cancel") != npos && line.find("ignored") != npos) << line;
  }
}

// WYLogin's logon prompt lists the 802.1X profiles with their icons; choosing another sends
// the profile-changed record with what was typed, and the service refreshes the credential
// fields for it (the user name and domain sent back, the password field anew).
TEST_F(LoginJourney, TheLogonPromptListsTheProfilesAndRefreshesOnAChoice) {
  WYS_Profile stored = ownradio::PeapProfile("Lab stored", ownradio::kCorpSsid, "Secret-1");
  ASSERT_NE(radio().Store(stored).pszProfileID[0], 0);
  StoreAndConnect(PromptProfile("Corp list"));
  ASSERT_NE(WaitDialogFor(u"Corp list"), nullptr) << Air();
  kvwin::Click(Item(IDCANCEL));
  ASSERT_TRUE(kvwin::AnswerMessageBox(IDYES));
  ASSERT_TRUE(WaitDialogGone());

  EXPECT_EQ(RunWyLogin(), 0u);
  ASSERT_NE(WaitDialog(), nullptr);
  HWND list = Item(IDC_PROFILE_LIST);
  kvwin::ControlInfo info = kvwin::Read(list);
  ASSERT_TRUE(info.visible);
  EXPECT_NE(std::find(info.items.begin(), info.items.end(), u"Lab stored"), info.items.end());
  EXPECT_NE(std::find(info.items.begin(), info.items.end(), u"Corp list"), info.items.end());
  TypeInto(IDC_USER_NAME_EDIT, u"alice");
  TypeInto(IDC_DOMAIN_EDIT, u"KOVANE");
  TypeInto(IDC_PASSWORD_EDIT, u"typed");
  const size_t received = Received().size();
  const int lab = int(std::find(info.items.begin(), info.items.end(), u"Lab stored") - info.items.begin());
  kvwin::Choose(list, lab);
  EXPECT_TRUE(kvwin::Read(Item(IDC_ICON_ENABLED)).visible);
  ASSERT_TRUE(radio().WaitFor([&] { return Received().size() > received; }));
  const WYS_Credentials changed = Received().back();
  EXPECT_EQ(changed.dwAction, WYS_CRED_PROFILE_CHANGED);
  EXPECT_EQ(std::u16string(changed.szUserName), u"alice");
  // The refresh: the password field comes anew (empty), the user name and domain back.
  ASSERT_TRUE(radio().WaitFor([&] { return kvwin::Read(Item(IDC_PASSWORD_EDIT)).text.empty(); }));
  EXPECT_EQ(kvwin::Read(Item(IDC_USER_NAME_EDIT)).text, u"alice");
  EXPECT_EQ(kvwin::Read(Item(IDC_DOMAIN_EDIT)).text, u"KOVANE");
  kvwin::Click(Item(IDCANCEL));
  ASSERT_TRUE(WaitDialogGone());
}

// The login service started again (its host restarted) while WYLogin's logon prompt is up
// with a profile the person chose in its list: the prompt comes back with that profile
// selected and its credential fields open for typing, and so does the next WYLogin.
TEST_F(LoginJourney, TheLogonPromptComesBackWithTheChosenProfile) {
  ASSERT_NE(radio().Store(ownradio::PeapProfile("Lab choice", ownradio::kCorpSsid, "Secret-1")).pszProfileID[0], 0);
  ASSERT_NE(radio().Store(PromptProfile("Corp choice")).pszProfileID[0], 0);
  EXPECT_EQ(RunWyLogin(), 0u);
  ASSERT_NE(WaitDialog(), nullptr);
  const kvwin::ControlInfo listed = kvwin::Read(Item(IDC_PROFILE_LIST));
  const auto lab = std::find(listed.items.begin(), listed.items.end(), u"Lab choice");
  ASSERT_NE(lab, listed.items.end());
  const size_t received = Received().size();
  kvwin::Choose(Item(IDC_PROFILE_LIST), int(lab - listed.items.begin()));
  ASSERT_TRUE(radio().WaitFor([&] { return Received().size() > received; }));
  ASSERT_EQ(Received().back().dwAction, WYS_CRED_PROFILE_CHANGED);
  ASSERT_NE(WaitDialog(), nullptr);

  // The chosen profile selected, with its icon, and the credential fields open for typing.
  auto chosenShown = [&] {
    const kvwin::ControlInfo list = kvwin::Read(Item(IDC_PROFILE_LIST));
    if (list.current < 0 || list.items[size_t(list.current)] != u"Lab choice") return false;
    if (!kvwin::Read(Item(IDC_ICON_ENABLED)).visible) return false;
    for (int id : {IDC_USER_NAME_EDIT, IDC_PASSWORD_EDIT, IDC_DOMAIN_EDIT}) {
      const kvwin::ControlInfo field = kvwin::Read(Item(id));
      if (!field.visible || (field.style & ES_READONLY)) return false;
    }
    return true;
  };
  EXPECT_TRUE(chosenShown());
  // The login service ends with the dialog up and starts again: it tells the service that it
  // shows no dialog, and the open prompt is written again.
  ASSERT_TRUE(pwd_->Deinit(context_));
  context_ = 0;
  ASSERT_EQ(Dialog(), nullptr);
  const size_t told = Received().size();
  context_ = pwd_->Init(0);
  ASSERT_NE(context_, 0u);
  ASSERT_TRUE(radio().WaitFor([&] { return Received().size() > told; }));
  EXPECT_EQ(Received().back().dwAction, WYS_CRED_NO_DIALOG);
  EXPECT_TRUE(radio().WaitFor([&] { return Dialog() != nullptr && QueueSettled() && chosenShown(); }))
      << "the open prompt written again with the chosen profile";
  // WYLogin's show while it is up leaves it as it is.
  const size_t before = CountInDebugOutput(kWrittenAgain);
  EXPECT_EQ(RunWyLogin(), 0u);
  ASSERT_TRUE(radio().WaitFor([&] { return CountInDebugOutput(kWrittenAgain) > before; }));
  kvwin::WaitIdle();
  EXPECT_TRUE(chosenShown());
  kvwin::Click(Item(IDCANCEL));
  ASSERT_TRUE(WaitDialogGone());
}

// Logged on: the logon prompt offers Log Off. "Log Off?" cancelled keeps the prompt; Switch
// Users logs off and asks again; Log Off logs off.
TEST_F(LoginJourney, LogOffAndSwitchUsers) {
  // Logged on first.
  StoreAndConnect(PromptProfile("Corp logoff"));
  ASSERT_NE(WaitDialogFor(u"Corp logoff"), nullptr) << Air();
  TypeInto(IDC_USER_NAME_EDIT, u"alice");
  TypeInto(IDC_DOMAIN_EDIT, u"KOVANE");
  TypeInto(IDC_PASSWORD_EDIT, u"Secret-1");
  kvwin::Click(Item(IDC_SUBMIT));
  ASSERT_TRUE(radio().WaitFor([&] { return radio().Authenticated(); }, 60000)) << Air();

  struct Step {
    const char* what;
    int button;
    DWORD action;
  };
  for (const Step& s : {Step{"Cancel", IDCANCEL, 0}, Step{"Switch Users", IDC_SWITCH_USERS, WYS_CRED_SWITCH_USER}}) {
    SCOPED_TRACE(s.what);
    if (Dialog() == nullptr) {
      EXPECT_EQ(RunWyLogin(), 0u);
    }
    ASSERT_NE(WaitDialog(), nullptr);
    ASSERT_TRUE(kvwin::Read(Item(IDC_LOG_OFF)).visible) << "a user is logged on";
    const size_t received = Received().size();
    kvwin::Click(Item(IDC_LOG_OFF));
    HWND ask = kvwin::FindTopLevel(u"Log Off?");
    ASSERT_NE(ask, nullptr);
    kvwin::Click(GetDlgItem(ask, s.button));
    if (s.action == 0) {
      EXPECT_NE(Dialog(), nullptr) << "the login dialog stays";
      EXPECT_EQ(Received().size(), received);
      continue;
    }
    ASSERT_TRUE(radio().WaitFor([&] { return Received().size() > received; }));
    EXPECT_EQ(Received().back().dwAction, s.action);
  }
  // Switch Users: the connection goes and the logon prompt comes back, nobody logged on. The
  // manager joins the profile again, so the connect prompt for it may have taken the logon
  // prompt's place by now: either is cancelled (the connect prompt asks first).
  ASSERT_TRUE(radio().WaitFor([&] { return !radio().Authenticated(); }, 30000)) << Air();
  ASSERT_NE(WaitDialog(), nullptr);
  EXPECT_FALSE(kvwin::Read(Item(IDC_LOG_OFF)).visible);
  kvwin::Click(Item(IDCANCEL));
  if (kvwin::MessageBoxWindow() != nullptr) {
    ASSERT_TRUE(kvwin::AnswerMessageBox(IDYES));
  }
  ASSERT_TRUE(WaitDialogGone());

  // Log on again (the prompt of the new profile, which replaces any prompt still coming for
  // the first), then Log Off: one answer connects it.
  StoreAndConnect(PromptProfile("Corp logoff 2"));
  ASSERT_NE(WaitDialogFor(u"Corp logoff 2"), nullptr) << Air();
  const int retried = radio().CountLogged(u"Retrying.");
  TypeInto(IDC_USER_NAME_EDIT, u"alice");
  TypeInto(IDC_DOMAIN_EDIT, u"KOVANE");
  TypeInto(IDC_PASSWORD_EDIT, u"Secret-1");
  kvwin::Click(Item(IDC_SUBMIT));
  ASSERT_TRUE(WaitDialogGone());
  ASSERT_TRUE(radio().WaitFor([&] { return radio().Authenticated(); }, 60000))
      << Air() << "last user name sent: " << Utf8(Received().empty() ? u"" : Received().back().szUserName);
  EXPECT_EQ(radio().CountLogged(u"Retrying."), retried) << "one answer is enough";
  EXPECT_EQ(RunWyLogin(), 0u);
  ASSERT_NE(WaitDialog(), nullptr);
  const size_t received = Received().size();
  kvwin::Click(Item(IDC_LOG_OFF));
  HWND ask = kvwin::FindTopLevel(u"Log Off?");
  ASSERT_NE(ask, nullptr);
  kvwin::Click(GetDlgItem(ask, IDOK));
  ASSERT_TRUE(WaitDialogGone());
  ASSERT_TRUE(radio().WaitFor([&] { return Received().size() > received; }));
  EXPECT_EQ(Received().back().dwAction, WYS_CRED_LOGOFF);
  EXPECT_TRUE(radio().WaitFor([&] { return !radio().Authenticated(); }, 30000)) << Air();
}

bool EndsWith(const std::u16string& text, const std::u16string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Wrong answers: the prompt comes back while the service retries ("Retrying."), each time the
// connect prompt with its status line "Request for credentials.", and after the third answer
// it reports the failure.
TEST_F(LoginJourney, WrongCredentialsBringThePromptBackThenTheServiceGivesUp) {
  const size_t logStart = radio().Log().size();
  StoreAndConnect(PromptProfile("Corp wrong"));
  const int retried = radio().CountLogged(u"Retrying.");
  const int authenticated = radio().CountLogged(u"State: Authenticated.");
  for (int answer = 1; answer <= 3; ++answer) {
    SCOPED_TRACE(answer);
    ASSERT_NE(WaitDialog(), nullptr) << Air();
    EXPECT_EQ(kvwin::Read(Item(IDC_STATUS_LABEL)).text, u"Status:");
    EXPECT_TRUE(EndsWith(kvwin::Read(Item(IDC_STATUS_EDIT)).text, u": Request for credentials."))
        << Utf8(kvwin::Read(Item(IDC_STATUS_EDIT)).text);
    EXPECT_EQ(kvwin::Read(Item(IDC_USER_NAME_EDIT)).text, u"") << "the connect prompt asks anew";
    TypeInto(IDC_USER_NAME_EDIT, u"alice");
    TypeInto(IDC_DOMAIN_EDIT, u"KOVANE");
    TypeInto(IDC_PASSWORD_EDIT, u"not-the-password");
    kvwin::Click(Item(IDC_SUBMIT));
    // Each answer closes its prompt; the service retries twice, asking again.
    if (answer < 3) {
      ASSERT_TRUE(radio().WaitFor([&] { return radio().CountLogged(u"Retrying.") >= retried + answer; }, 60000));
    }
  }
  ASSERT_TRUE(radio().WaitFor([&] { return radio().Logged(u"Invalid credentials."); }, 60000)) << Air();
  EXPECT_TRUE(InOrder({u"Retrying.", u"Retrying.", u"Authentication failed.", u"Invalid credentials."}, logStart));
  EXPECT_EQ(radio().CountLogged(u"State: Authenticated."), authenticated) << "never connected";
  // What was typed reaches no process's debug output.
  const std::string debug = DebugOutput();
  EXPECT_FALSE(debug.empty());
  EXPECT_EQ(debug.find("not-the-password"), npos);
}

// The verify prompt: a minute after the authentication (dwCacheOpts 0x18, dwCacheRT 1) the
// cached credentials are confirmed. It shows the cached user name read-only, no domain and the
// status line "Please verify your credentials for this wireless network." in the alert colour;
// a wrong password brings the same prompt back, and the third ends the session: the prompt
// goes, the link is dropped and the profile, joined again, asks with the connect prompt.
TEST_F(LoginJourney, WrongVerificationsBringTheVerifyPromptBackThenEndTheSession) {
  WYS_Profile p = PromptProfile("Corp verify");
  p.dwCacheOpts = WYS_CACHE_PROMPT_TIMED | WYS_CACHE_PROMPT_INTERVAL;
  p.dwCacheRT = 1;
  StoreAndConnect(p);
  ASSERT_NE(WaitDialogFor(u"Corp verify"), nullptr) << Air();
  TypeInto(IDC_USER_NAME_EDIT, u"alice");
  TypeInto(IDC_DOMAIN_EDIT, u"KOVANE");
  TypeInto(IDC_PASSWORD_EDIT, u"Secret-1");
  kvwin::Click(Item(IDC_SUBMIT));
  ASSERT_TRUE(WaitDialogGone());
  ASSERT_TRUE(radio().WaitFor([&] { return radio().Authenticated(); }, 60000)) << Air();
  // The minute of the cache timer, every timer due on the way run in turn.
  EXPECT_TRUE(plat::clock::AdvanceSettled(60000));

  const std::u16string verify = u": Please verify your credentials for this wireless network.";
  for (int answer = 1; answer <= 3; ++answer) {
    SCOPED_TRACE(answer);
    // A verify prompt not yet answered: the first comes with the cache timer, the others as
    // soon as the wrong answer is in (a new dialog, its password empty).
    HWND dialog = nullptr;
    ASSERT_TRUE(radio().WaitFor(
        [&] {
          return (dialog = Dialog()) != nullptr && QueueSettled() &&
                 EndsWith(kvwin::Read(Item(IDC_STATUS_EDIT)).text, verify) &&
                 kvwin::Read(Item(IDC_PASSWORD_EDIT)).text.empty();
        },
        30000))
        << Air();
    kvwin::WaitIdle();
    const kvwin::ControlInfo user = kvwin::Read(Item(IDC_USER_NAME_EDIT));
    EXPECT_EQ(user.text, u"alice");
    EXPECT_TRUE(user.style & ES_READONLY);
    EXPECT_FALSE(kvwin::Read(Item(IDC_DOMAIN_EDIT)).visible);
    // The alert colour: the status line on red.
    const kvwin::Image picture = kvwin::Render(dialog);
    RECT r{};
    GetWindowRect(Item(IDC_STATUS_EDIT), &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    int red = 0;
    for (LONG y = r.top + 2; y < r.bottom - 2; ++y)
      for (LONG x = r.left + 2; x < r.right - 2; ++x) red += picture.Pixel(x, y) == RGB(255, 0, 0);
    EXPECT_GT(red, (r.right - r.left) * (r.bottom - r.top) / 4) << "the alert brush";
    TypeInto(IDC_PASSWORD_EDIT, u"not-Secret-1");
    const size_t received = Received().size();
    kvwin::Click(Item(IDC_SUBMIT));
    ASSERT_TRUE(radio().WaitFor([&] { return Received().size() > received; }));
  }
  // The third wrong answer ends the session: the link goes, and the profile, joined again,
  // asks with the connect prompt.
  ASSERT_TRUE(radio().WaitFor([&] { return !radio().Authenticated(); }, 30000)) << Air();
  ASSERT_TRUE(radio().WaitFor(
      [&] {
        return Dialog() != nullptr && QueueSettled() &&
               EndsWith(kvwin::Read(Item(IDC_STATUS_EDIT)).text, u": Request for credentials.");
      },
      30000))
      << Air();
  EXPECT_EQ(kvwin::Read(Item(IDC_USER_NAME_EDIT)).text, u"");
  EXPECT_EQ(DebugOutput().find("not-Secret-1"), npos);
}

}  // namespace
