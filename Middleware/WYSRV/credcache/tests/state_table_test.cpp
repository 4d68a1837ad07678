// Every cell of the credential cache's state table, and the branches of its lettered actions,
// driven message by message: the state reached, the events posted to the connection manager
// and the kinds of the login messages written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ccm_fixture.h"
#include "wys/service_codes.h"
#include "wysrv/ccm_machine.h"
#include "wysrv/credential_cache.h"
#include "wysrv/credential_override.h"

namespace {

using namespace ccmtest;
using Kinds = std::vector<DWORD>;

const Kinds kPrompt = {PWD_MSG_DIALOG, PWD_MSG_PROFILE, PWD_MSG_USER_NAME,    PWD_MSG_PASSWORD,
                       PWD_MSG_DOMAIN, PWD_MSG_STATUS,  PWD_MSG_LOGOFF_BUTTON};
const Kinds kLogon = {PWD_MSG_DIALOG,   PWD_MSG_PROFILE, PWD_MSG_PROFILE_ENTRY, PWD_MSG_USER_NAME,
                      PWD_MSG_PASSWORD, PWD_MSG_DOMAIN,  PWD_MSG_STATUS,        PWD_MSG_LOGOFF_BUTTON};
const Kinds kClose = {PWD_MSG_DIALOG};
const Kinds kNone = {};

constexpr DWORD GOT = WYS_EVENT_GOT_CREDENTIALS;

class StateTableTest : public CcmFixture {
 public:
  using CcmFixture::AddCurrent;
  // A user logged on with credentials cached for the current user profile P, the cache
  // working for P, then the state forced: a connect prompt open in 4, a verify prompt in 6.
  void Prepare(DWORD state, bool timerArmed) {
    // A fresh machine each time, as the thread starts it.
    CcmClose();
    CcmResetCredentialCache();
    ClearCredentialOverride();
    ASSERT_TRUE(CcmOpen(ctx_));
    TakeLogin();
    if (base_.pszProfileID[0] == 0) base_ = UserProfile(u"Corp");
    p_ = AddCurrent(base_);
    Handle(CCM_EVENT_CONNECT_PROFILE);
    ASSERT_EQ(CcmCurrentState(), CCM_STATE_NA_WAITING_FOR_CREDENTIALS);
    Credentials(Record(WYS_CRED_SUBMIT, Guid(), u"alice", u"pw1", u"corp"));
    ASSERT_EQ(CcmCurrentState(), CCM_STATE_WAITING_FOR_AUTHENTICATION);
    ASSERT_TRUE(CcmHasCachedCredentials(p_.pszProfileID));
    TakePosted();
    TakeLogin();
    CredentialCacheState& s = CcmState();
    s.state = state;
    if (state == CCM_STATE_NA_WAITING_FOR_CREDENTIALS || state == CCM_STATE_AUTHENTICATED_WFC) {
      s.promptOpen = 1;
      s.promptKind = state == CCM_STATE_NA_WAITING_FOR_CREDENTIALS ? CCM_PROMPT_CONNECT : CCM_PROMPT_VERIFY;
      std::memcpy(s.promptKeys[0], p_.pszProfileID, sizeof p_.pszProfileID);
      s.promptKeyCount = 1;
    }
    s.timerArmed = timerArmed ? 1 : 0;
  }
  std::u16string Guid() const { return Text(p_.pszProfileID, WYS_GUID_TEXT_LEN); }
  WYS_Profile base_{};
  WYS_Profile p_{};
};

struct Cell {
  DWORD state, event, next;
  std::vector<DWORD> posts;
  Kinds login;
  int timerAfter = -1;  // timer armed afterwards (-1: not looked at)
};

// clang-format off
const Cell kCells[] = {
  {1, 1, 3, {GOT}, kNone},  {1, 2, 1, {}, kNone}, {1, 3, 1, {}, kNone}, {1, 4, 1, {}, kNone},
  {1, 5, 1, {}, kNone, 0},  {1, 6, 1, {}, kLogon}, {1, 7, 1, {}, kNone}, {1, 8, 1, {}, kNone},
  {2, 1, 3, {GOT}, kNone},  {2, 2, 4, {}, kPrompt}, {2, 3, 5, {}, kNone, 1}, {2, 4, 2, {}, kNone},
  {2, 5, 2, {}, kNone, 0},  {2, 6, 2, {}, kLogon}, {2, 7, 2, {}, kNone}, {2, 8, 1, {}, kNone},
  {3, 1, 3, {GOT}, kNone},  {3, 2, 3, {}, kNone}, {3, 3, 5, {}, kNone, 1}, {3, 4, 3, {}, kNone},
  {3, 5, 3, {}, kNone, 0},  {3, 6, 3, {}, kLogon}, {3, 7, 4, {}, kPrompt}, {3, 8, 1, {}, kNone},
  {4, 1, 3, {GOT}, kClose}, {4, 2, 4, {}, kNone}, {4, 3, 4, {}, kNone}, {4, 4, 4, {}, kNone},
  {4, 5, 4, {}, kNone, 0},  {4, 6, 3, {WYS_EVENT_LOGON, GOT}, kNone}, {4, 7, 4, {}, kNone}, {4, 8, 1, {}, kClose},
  {5, 1, 3, {GOT}, kNone, 0}, {5, 2, 5, {}, kNone}, {5, 3, 5, {}, kNone}, {5, 4, 7, {}, kNone, 0},
  {5, 5, 6, {}, kPrompt, 0}, {5, 6, 5, {}, kLogon}, {5, 7, 5, {GOT}, kNone}, {5, 8, 1, {}, kNone, 0},
  {6, 1, 3, {GOT}, kClose}, {6, 2, 6, {}, kNone}, {6, 3, 6, {}, kNone}, {6, 4, 7, {}, kNone},
  {6, 5, 6, {}, kNone, 0},  {6, 6, 5, {}, kNone, 1}, {6, 7, 6, {GOT}, kNone}, {6, 8, 1, {}, kClose},
  {7, 1, 8, {GOT}, kNone},  {7, 2, 7, {}, kNone}, {7, 3, 7, {}, kNone}, {7, 4, 7, {}, kNone},
  {7, 5, 7, {}, kNone, 0},  {7, 6, 7, {}, kLogon}, {7, 7, 7, {}, kNone}, {7, 8, 1, {}, kNone},
  {8, 1, 3, {GOT}, kNone},  {8, 2, 8, {}, kNone}, {8, 3, 5, {}, kNone, 1}, {8, 4, 7, {}, kNone},
  {8, 5, 8, {}, kNone, 0},  {8, 6, 8, {}, kLogon}, {8, 7, 8, {GOT}, kNone}, {8, 8, 1, {}, kNone},
};
// clang-format on

TEST_F(StateTableTest, EveryCell) {
  static_assert(std::size(kCells) == CCM_STATES * CCM_MACHINE_EVENTS);
  for (const Cell& c : kCells) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " event " << c.event);
    ASSERT_NO_FATAL_FAILURE(Prepare(c.state, c.state == 5 || c.event == 5));
    if (c.event == CCM_EVENT_SET_CREDENTIALS) {
      // The prompt's answer where a prompt is open, else the login launcher's request.
      const bool prompt = c.state == 4 || c.state == 6;
      Credentials(prompt ? Record(WYS_CRED_SUBMIT, Guid(), u"alice", u"pw1", u"corp") : Record(WYS_CRED_SHOW_LOGIN));
    } else {
      Handle(c.event);
    }
    EXPECT_EQ(CcmCurrentState(), c.next);
    EXPECT_EQ(TakePostedCodes(), c.posts);
    EXPECT_EQ(TakeLoginKinds(), c.login);
    if (c.timerAfter >= 0) {
      EXPECT_EQ(CcmState().timerArmed, DWORD(c.timerAfter));
    }
    if (c.event == CCM_EVENT_RESET) {
      EXPECT_EQ(CcmState().connectedGuid[0], 0);
    }
    if (c.event == CCM_EVENT_CONNECT_PROFILE) {
      EXPECT_EQ(Text(CcmState().connectedGuid, 40), Guid());
    }
  }
}

TEST_F(StateTableTest, CodesOutsideTheTableChangeNothing) {
  for (DWORD code : {0u, 11u, 99u}) {
    SCOPED_TRACE(code);
    ASSERT_NO_FATAL_FAILURE(Prepare(CCM_STATE_AUTHENTICATED, true));
    Handle(code);
    EXPECT_EQ(CcmCurrentState(), CCM_STATE_AUTHENTICATED);
    EXPECT_TRUE(TakePostedCodes().empty());
    EXPECT_TRUE(TakeLoginKinds().empty());
  }
}

// The branches of the lettered actions, each from the prepared machine with one change.
struct Branch {
  const char* name;
  DWORD state, event;
  std::function<void(StateTableTest&)> change;
  DWORD next;
  std::vector<DWORD> posts;
  Kinds login;
};

class BranchTest : public StateTableTest {
 public:
  void SetProfile(void (*edit)(WYS_Profile&)) {
    edit(p_);
    Add(p_);
    std::memcpy(&CcmState().profile, &p_, sizeof p_);
  }
  void LogOff() { CcmTable().userIndex = -1; }
};

void Token(WYS_Profile& p) {
  p.dwAuthentication = WYS_AUTH_EAP_GTC;
  p.dwTokenPassword = 1;
}

TEST_F(BranchTest, LetteredActions) {
  const Branch branches[] = {
      {"(a) override on",
       3,
       7,
       [](StateTableTest&) { SetCredentialOverride(u"svc", u"dom", u"o-pw"); },
       3,
       {GOT},
       kNone},
      {"(a) device profile",
       3,
       7,
       [](StateTableTest& t) {
         static_cast<BranchTest&>(t).LogOff();
         static_cast<BranchTest&>(t).SetProfile([](WYS_Profile& p) { p.dwFlags &= ~WYS_PROFILE_FLAG_PROMPT; });
       },
       3,
       {GOT},
       kNone},
      {"(b) verify on resume",
       5,
       4,
       [](StateTableTest& t) {
         static_cast<BranchTest&>(t).SetProfile([](WYS_Profile& p) { p.dwCacheOpts |= WYS_CACHE_PROMPT_RESUME; });
       },
       7,
       {},
       kNone},
      {"(c) token profile",
       5,
       5,
       [](StateTableTest& t) { static_cast<BranchTest&>(t).SetProfile(Token); },
       5,
       {WYS_EVENT_CM_CONNECT},
       kNone},
      {"(d) nothing cached",
       5,
       7,
       [](StateTableTest& t) { static_cast<BranchTest&>(t).LogOff(); },
       1,
       {WYS_EVENT_CM_DISCONNECT_CURRENTPROFILE},
       kNone},
      {"(d) token profile",
       5,
       7,
       [](StateTableTest& t) { static_cast<BranchTest&>(t).SetProfile(Token); },
       4,
       {},
       kPrompt},
      {"(e) nothing cached",
       8,
       7,
       [](StateTableTest& t) { static_cast<BranchTest&>(t).LogOff(); },
       1,
       {WYS_EVENT_CM_DISCONNECT_CURRENTPROFILE},
       kNone},
      {"(f) nothing cached",
       7,
       1,
       [](StateTableTest& t) { static_cast<BranchTest&>(t).LogOff(); },
       1,
       {WYS_EVENT_CM_DISCONNECT_CURRENTPROFILE},
       kNone},
      {"(f) another profile", 7, 1, [](StateTableTest& t) { t.AddCurrent(UserProfile(u"Other")); }, 4, {}, kPrompt},
      {"(g) verify on resume",
       8,
       3,
       [](StateTableTest& t) {
         static_cast<BranchTest&>(t).SetProfile([](WYS_Profile& p) { p.dwCacheOpts |= WYS_CACHE_PROMPT_RESUME; });
       },
       6,
       {},
       kPrompt},
      {"(g) resume check, not expired",
       8,
       3,
       [](StateTableTest&) {
         CcmState().resumeCheck = 1;
         CcmState().expiry = CcmNowFileTime() + 600000000ull;
       },
       5,
       {},
       kNone},
      {"(g) resume check, expired",
       8,
       3,
       [](StateTableTest&) {
         CcmState().resumeCheck = 1;
         CcmState().expiry = CcmNowFileTime() - 1;
       },
       6,
       {},
       kPrompt},
  };
  for (const Branch& b : branches) {
    SCOPED_TRACE(b.name);
    ASSERT_NO_FATAL_FAILURE(Prepare(b.state, b.state == 5));
    b.change(*this);
    Handle(b.event);
    EXPECT_EQ(CcmCurrentState(), b.next);
    EXPECT_EQ(TakePostedCodes(), b.posts);
    EXPECT_EQ(TakeLoginKinds(), b.login);
  }
}

// A SUBMIT that a program sends through function 28, by state and by the profile it names:
// without an open prompt the credentials of a stored profile log the user on, are cached
// (802.1X) and connect it; a profile that is not stored is ignored; while a prompt is open
// only its own profile is answered, and the answer to a connect prompt closed since is stale.
TEST_F(StateTableTest, SubmittedCredentialsByStateAndProfile) {
  enum Target { kOther, kOpenProfile, kNotStored, kWaited };
  struct Case {
    const char* name;
    DWORD state;
    bool prompt;  // the prepared prompt of states 4 and 6 stays open
    Target target;
    DWORD next;
    std::vector<DWORD> posts;
    bool cached;  // the target's entry holds the submitted password afterwards
  };
  const std::vector<DWORD> connect = {WYS_EVENT_LOGON, WYS_EVENT_CM_CONNECT};
  const Case cases[] = {
      {"not authenticated", 1, false, kOther, 1, connect, true},
      {"waiting for the new-credentials request", 2, false, kOther, 2, connect, true},
      {"waiting for authentication", 3, false, kOther, 3, connect, true},
      {"authenticated", 5, false, kOther, 5, connect, true},
      {"waiting for the connect after a resume", 7, false, kOther, 7, connect, true},
      {"waiting for authentication after a resume", 8, false, kOther, 8, connect, true},
      {"a profile without 802.1X", 1, false, kOpenProfile, 1, {WYS_EVENT_CM_CONNECT}, false},
      {"a profile that is not stored", 1, false, kNotStored, 1, {}, false},
      {"connect prompt open for another profile", 4, true, kOther, 4, {}, false},
      {"verify prompt open for another profile", 6, true, kOther, 6, {}, false},
      {"connect prompt closed since, the awaited profile", 4, false, kWaited, 4, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Prepare(c.state, false));
    if (!c.prompt && CcmState().promptOpen) {
      // The suite disabled (the adapter unbound) closes the open prompt and leaves the state.
      Handle(CCM_EVENT_DISABLE);
      ASSERT_EQ(CcmState().promptOpen, 0u);
      ASSERT_EQ(TakeLoginKinds(), kClose);
      ASSERT_EQ(CcmCurrentState(), c.state);
    }
    WYS_Profile target = UserProfile(u"Other");
    if (c.target == kOpenProfile) {
      target.dwFlags = WYS_PROFILE_FLAG_ENABLED;
      target.dwAuthentication = WYS_AUTH_NONE;
      target.dwSecurityMode = WYS_SECURITY_OPEN_OR_WEP;
      target.dwEncryption = WYS_ENCRYPTION_NONE;
    }
    if (c.target == kWaited) target = p_;
    if (c.target != kNotStored && c.target != kWaited) target = Add(target);
    const std::u16string guid = Text(target.pszProfileID, WYS_GUID_TEXT_LEN);
    Credentials(Record(WYS_CRED_SUBMIT, guid, u"bob", u"pw2", u"corp"));
    EXPECT_EQ(CcmCurrentState(), c.next);
    const std::vector<Posted> posted = TakePosted();
    std::vector<DWORD> codes;
    for (const Posted& p : posted) codes.push_back(p.code);
    EXPECT_EQ(codes, c.posts);
    for (const Posted& p : posted) {
      if (p.code == WYS_EVENT_CM_CONNECT) {
        EXPECT_EQ(p.Guid(), guid);
      } else if (p.code == GOT) {
        EXPECT_EQ(Text(p.Credentials().szPassword, 64), u"pw2");
      }
    }
    WCHAR user[64], password[64], domain[64];
    const bool cached = GetCachedCredentials(target.pszProfileID, user, password, domain) &&
                        Text(password, 64) == u"pw2" && Text(user, 64) == u"bob";
    EXPECT_EQ(cached, c.cached);
    EXPECT_TRUE(TakeLoginKinds().empty());
    EXPECT_EQ(CcmState().promptOpen, c.prompt ? 1u : 0u);
  }
}

// The login dialog may be gone while the cache holds its prompt open (the login service ended
// with it up): a show asked for while a prompt is open writes that prompt again, whatever its
// kind, and the login service's word that it shows no dialog (sent at its start) gets a close
// and the open prompt. Neither changes the state or posts anything; without an open prompt
// the word writes nothing.
TEST_F(StateTableTest, AnOpenPromptIsWrittenAgainForAShowAndAfterTheLoginServiceStarts) {
  struct Case {
    const char* name;
    DWORD state;
    DWORD kind;  // the open prompt (CCM_PROMPT_NONE: none)
    DWORD action;
    Kinds login;
  };
  Kinds closeThenPrompt = kClose, closeThenLogon = kClose;
  closeThenPrompt.insert(closeThenPrompt.end(), kPrompt.begin(), kPrompt.end());
  closeThenLogon.insert(closeThenLogon.end(), kLogon.begin(), kLogon.end());
  const Case cases[] = {
      {"connect prompt, show", 4, CCM_PROMPT_CONNECT, WYS_CRED_SHOW_LOGIN, kPrompt},
      {"verify prompt, show", 6, CCM_PROMPT_VERIFY, WYS_CRED_SHOW_LOGIN, kPrompt},
      {"logon prompt, show", 1, CCM_PROMPT_LOGON, WYS_CRED_SHOW_LOGIN, kLogon},
      {"connect prompt, no dialog", 4, CCM_PROMPT_CONNECT, WYS_CRED_NO_DIALOG, closeThenPrompt},
      {"verify prompt, no dialog", 6, CCM_PROMPT_VERIFY, WYS_CRED_NO_DIALOG, closeThenPrompt},
      {"logon prompt, no dialog", 5, CCM_PROMPT_LOGON, WYS_CRED_NO_DIALOG, closeThenLogon},
      {"no prompt, no dialog", 5, CCM_PROMPT_NONE, WYS_CRED_NO_DIALOG, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Prepare(c.state, false));
    if (c.kind == CCM_PROMPT_LOGON) {
      Credentials(Record(WYS_CRED_SHOW_LOGIN));
      ASSERT_EQ(TakeLoginKinds(), kLogon);
    }
    ASSERT_EQ(CcmState().promptOpen, c.kind == CCM_PROMPT_NONE ? 0u : 1u);
    Credentials(Record(c.action));
    EXPECT_EQ(CcmCurrentState(), c.state);
    EXPECT_TRUE(TakePosted().empty());
    const std::vector<WYS_LoginMessage> written = TakeLogin();
    Kinds kinds;
    for (const WYS_LoginMessage& m : written) kinds.push_back(m.dwKind);
    EXPECT_EQ(kinds, c.login);
    EXPECT_EQ(CcmState().promptOpen, c.kind == CCM_PROMPT_NONE ? 0u : 1u);
    if (c.kind != CCM_PROMPT_NONE) {
      EXPECT_EQ(CcmState().promptKind, c.kind);
    }
    // The prompt of its own kind: the dialog's flags and the status line's alert.
    for (const WYS_LoginMessage& m : written) {
      if (m.dwKind == PWD_MSG_DIALOG && m.dwFlags != PWD_FLAG_HIDE) {
        EXPECT_EQ(m.dwFlags, c.kind == CCM_PROMPT_LOGON ? PWD_FLAG_SHOW : PWD_FLAG_SHOW | PWD_FLAG_CONFIRM_CANCEL);
      }
      if (m.dwKind == PWD_MSG_STATUS) {
        EXPECT_EQ((m.dwFlags & PWD_FLAG_ALERT) != 0, c.kind == CCM_PROMPT_VERIFY);
      }
    }
    // The prompt still takes its profile's answer.
    if (c.kind == CCM_PROMPT_CONNECT || c.kind == CCM_PROMPT_VERIFY) {
      ASSERT_EQ(CcmState().promptKeyCount, 1u);
      EXPECT_EQ(Text(CcmState().promptKeys[0], 40), Guid());
    }
  }
}

// A profile stored or deleted through the API (code 9) and the suite disabled (code 10) close
// an open prompt. The connect prompt of state 4 is one the connection manager waits on, with
// any connect asked for meanwhile parked behind it: closed by a profile change, whichever
// profile it names, the manager is told to drop that prompt's profile and the cache stops
// waiting (state 1), so a show prompts again at once. Disabled, the manager has unbound and
// waits on nothing. The verify prompt of state 6 waits on no connect.
TEST_F(StateTableTest, AProfileChangeThatClosesTheConnectPromptDropsItsConnect) {
  const std::u16string elsewhere = u"{00000000-0000-0000-0000-000000000001}";
  struct Case {
    const char* name;
    DWORD state;
    DWORD code;
    bool own;  // code 9 names the prompt's own profile
    DWORD next;
    std::vector<DWORD> posts;
    Kinds login;
  };
  // clang-format off
  const Case cases[] = {
      {"connect prompt, another profile changed", 4, CCM_EVENT_DELETE_PROFILE, false, 1,
       {WYS_EVENT_CM_DISCONNECT_PROFILE}, kClose},
      {"connect prompt, its own profile changed", 4, CCM_EVENT_DELETE_PROFILE, true, 1,
       {WYS_EVENT_CM_DISCONNECT_PROFILE}, kClose},
      {"connect prompt, the suite disabled", 4, CCM_EVENT_DISABLE, false, 4, {}, kClose},
      {"verify prompt, another profile changed", 6, CCM_EVENT_DELETE_PROFILE, false, 6, {}, kClose},
      {"no prompt, another profile changed", 5, CCM_EVENT_DELETE_PROFILE, false, 5, {}, kNone},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Prepare(c.state, false));
    const std::u16string named = c.own ? Guid() : elsewhere;
    if (c.code == CCM_EVENT_DELETE_PROFILE)
      Handle(c.code, named.c_str(), DWORD((named.size() + 1) * sizeof(WCHAR)));
    else
      Handle(c.code);
    EXPECT_EQ(CcmCurrentState(), c.next);
    const std::vector<Posted> posted = TakePosted();
    std::vector<DWORD> codes;
    for (const Posted& p : posted) codes.push_back(p.code);
    EXPECT_EQ(codes, c.posts);
    for (const Posted& p : posted) EXPECT_EQ(p.Guid(), Guid()) << "the prompt's profile is dropped";
    EXPECT_EQ(TakeLoginKinds(), c.login);
    EXPECT_EQ(CcmState().promptOpen, 0u);
    if (c.next == CCM_STATE_NOT_AUTHENTICATED) {
      // Nothing waits on a prompt nobody sees: a show prompts at once.
      Credentials(Record(WYS_CRED_SHOW_LOGIN));
      EXPECT_EQ(TakeLoginKinds(), kLogon);
    }
  }
}

// A SUBMIT for a profile that is not stored logs nobody on.
TEST_F(StateTableTest, CredentialsForAProfileThatIsNotStoredLogNobodyOn) {
  Credentials(Record(WYS_CRED_SUBMIT, u"{00000000-0000-0000-0000-000000000002}", u"eve", u"x"));
  EXPECT_FALSE(HasCurrentUser());
  EXPECT_TRUE(TakePosted().empty());
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_NOT_AUTHENTICATED);
}

TEST_F(BranchTest, TheOverrideAnswersRetriesWithItsTextsAndWritesNoPrompt) {
  ASSERT_NO_FATAL_FAILURE(Prepare(CCM_STATE_WAITING_FOR_AUTHENTICATION, false));
  SetCredentialOverride(u"svc", u"dom", u"o-pw");
  Handle(CCM_EVENT_AUTH_REQ);
  std::vector<Posted> posted = TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  WYS_Credentials c = posted[0].Credentials();
  EXPECT_EQ(Text(c.szProfileKey, 40), Guid());
  EXPECT_EQ(Text(c.szUserName, 64), u"svc");
  EXPECT_EQ(Text(c.szPassword, 64), u"o-pw");
  EXPECT_EQ(Text(c.szDomain, 64), u"dom");
  // A prompt asked for while the override is on writes nothing and stays closed.
  Credentials(Record(WYS_CRED_SHOW_LOGIN));
  EXPECT_TRUE(TakeLoginKinds().empty());
  EXPECT_EQ(CcmState().promptOpen, 0u);
}

}  // namespace

namespace {

class CacheRulesTest : public CcmFixture {};

// A user profile prompting at every connect (0x12, the default): the connect that the
// credentials entered at the logon prompt trigger is not asked again, every later one is.
TEST_F(CacheRulesTest, PromptAtConnectSparesOnlyTheConnectTheAnswerTriggered) {
  WYS_Profile p = UserProfile(u"Corp");
  p.dwCacheOpts = WYS_CACHE_PROMPT_CONNECT | WYS_CACHE_PROMPT_INTERVAL;
  p = AddCurrent(p);
  const std::u16string guid = Text(p.pszProfileID, 40);
  Credentials(Record(WYS_CRED_SHOW_LOGIN));
  EXPECT_EQ(TakeLoginKinds(), kLogon);
  // Asked again while the prompt is open: the same prompt written again (its dialog may be gone).
  Credentials(Record(WYS_CRED_SHOW_LOGIN));
  EXPECT_EQ(TakeLoginKinds(), kLogon);
  Credentials(Record(WYS_CRED_SUBMIT, guid, u"alice", u"pw1"));
  std::vector<Posted> posted = TakePosted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].code, WYS_EVENT_LOGON);
  EXPECT_EQ(posted[1].code, WYS_EVENT_CM_CONNECT);
  EXPECT_EQ(posted[1].Guid(), guid);
  // The connect the answer asked for uses the cache.
  Handle(CCM_EVENT_CONNECT_PROFILE);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_WAITING_FOR_AUTHENTICATION);
  posted = TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(Text(posted[0].Credentials().szPassword, 64), u"pw1");
  EXPECT_TRUE(TakeLoginKinds().empty());
  // The next one asks.
  Handle(CCM_EVENT_CONNECT_PROFILE);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_NA_WAITING_FOR_CREDENTIALS);
  EXPECT_EQ(TakeLoginKinds(), kPrompt);
  EXPECT_TRUE(TakePosted().empty());
}

// The logon prompt's Cancel comes as an empty record (that prompt asks no confirmation, so the
// dialog fills nothing in): it closes the prompt, as a cancel naming a listed profile does, so
// that the next show prompts again. A cancel naming a profile the prompt does not list
// answers some other prompt and leaves the logon prompt open.
TEST_F(CacheRulesTest, ACancelledLogonPromptLeavesTheCacheAbleToPromptAgain) {
  const WYS_Profile listed = AddCurrent(UserProfile(u"Corp"));
  WYS_Profile open = UserProfile(u"Open");
  open.dwFlags = WYS_PROFILE_FLAG_ENABLED;
  open.dwAuthentication = WYS_AUTH_NONE;
  open.dwSecurityMode = WYS_SECURITY_OPEN_OR_WEP;
  open.dwEncryption = WYS_ENCRYPTION_NONE;
  open = Add(open);
  struct Case {
    const char* name;
    std::u16string key;
    bool closes;
  };
  const Case cases[] = {
      {"the dialog's cancel, no profile", u"", true},
      {"a listed profile", Text(listed.pszProfileID, 40), true},
      {"a profile the prompt does not list", Text(open.pszProfileID, 40), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!CcmState().promptOpen) {
      Credentials(Record(WYS_CRED_SHOW_LOGIN));
      ASSERT_EQ(TakeLoginKinds(), kLogon);
    }
    ASSERT_EQ(CcmState().promptKind, DWORD(CCM_PROMPT_LOGON));
    Credentials(Record(WYS_CRED_CANCEL, c.key));
    EXPECT_EQ(CcmState().promptOpen, c.closes ? 0u : 1u);
    EXPECT_EQ(CcmCurrentState(), CCM_STATE_NOT_AUTHENTICATED);
    EXPECT_TRUE(TakePosted().empty());
    EXPECT_TRUE(TakeLoginKinds().empty()) << "the dialog closed itself";
    if (c.closes) {
      Credentials(Record(WYS_CRED_SHOW_LOGIN));
      EXPECT_EQ(TakeLoginKinds(), kLogon);
      EXPECT_EQ(CcmState().promptOpen, 1u);
    }
  }
}

// The profile the person chose in the open logon prompt (the dialog's profile change) is the
// one that prompt selects when it is written again, for a show or after the login service
// started again, with the credential fields of that profile. A new logon prompt starts
// without a choice, and a change naming a profile the prompt does not list chooses nothing.
TEST_F(CacheRulesTest, TheLogonPromptWrittenAgainSelectsTheChosenProfile) {
  Add(UserProfile(u"Corp"));
  const std::u16string lab = Text(Add(UserProfile(u"Lab")).pszProfileID, 40);
  WYS_Profile open = UserProfile(u"Open");
  open.dwFlags = WYS_PROFILE_FLAG_ENABLED;
  open.dwAuthentication = WYS_AUTH_NONE;
  open.dwSecurityMode = WYS_SECURITY_OPEN_OR_WEP;
  open.dwEncryption = WYS_ENCRYPTION_NONE;
  const std::u16string unlisted = Text(Add(open).pszProfileID, 40);
  // The selected entry's text ("" for none) and the user name's flags of a written prompt.
  struct Shown {
    std::u16string selected;
    DWORD userFlags = 0;
  };
  auto shown = [&] {
    Shown s;
    for (const WYS_LoginMessage& m : TakeLogin()) {
      if (m.dwKind == PWD_MSG_PROFILE_ENTRY && (m.dwFlags & PWD_FLAG_SELECT)) s.selected = Text(m.szText, 160);
      if (m.dwKind == PWD_MSG_USER_NAME) s.userFlags = m.dwFlags;
    }
    return s;
  };
  const DWORD none = PWD_FLAG_READONLY, lab1x = PWD_FLAG_EDITABLE | PWD_FLAG_REQUIRED;
  struct Step {
    const char* what;
    WYS_Credentials record;
    const char16_t* selected;  // nullptr: nothing written
    DWORD userFlags;
  };
  const Step steps[] = {
      {"the logon prompt", Record(WYS_CRED_SHOW_LOGIN), u"", none},
      {"Lab chosen: its fields", Record(WYS_CRED_PROFILE_CHANGED, lab, u"bob"), nullptr, lab1x},
      {"shown again", Record(WYS_CRED_SHOW_LOGIN), u"Lab", lab1x},
      {"no dialog", Record(WYS_CRED_NO_DIALOG), u"Lab", lab1x},
      {"an unlisted profile chosen", Record(WYS_CRED_PROFILE_CHANGED, unlisted), nullptr, none},
      {"still Lab", Record(WYS_CRED_SHOW_LOGIN), u"Lab", lab1x},
      {"cancelled", Record(WYS_CRED_CANCEL), nullptr, 0},
      {"a new logon prompt", Record(WYS_CRED_SHOW_LOGIN), u"", none},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Credentials(step.record);
    const Shown s = shown();
    if (step.selected != nullptr) {
      EXPECT_EQ(s.selected, step.selected);
    }
    EXPECT_EQ(s.userFlags, step.userFlags);
  }
}

// A device profile (bit 2 clear) hands its own credentials at once and never prompts.
TEST_F(CacheRulesTest, ADeviceProfileHandsItsOwnCredentials) {
  WYS_Profile p = UserProfile(u"Device");
  p.dwFlags = WYS_PROFILE_FLAG_ENABLED;
  std::memcpy(p.pszIdentity, u"dev", 6);
  std::memcpy(p.pszUserPwd, u"dev-pw", 12);
  std::memcpy(p.pszDomain, u"corp", 8);
  p = AddCurrent(p);
  Handle(CCM_EVENT_CONNECT_PROFILE);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_WAITING_FOR_AUTHENTICATION);
  std::vector<Posted> posted = TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_EQ(posted[0].code, WYS_EVENT_GOT_CREDENTIALS);
  WYS_Credentials c = posted[0].Credentials();
  EXPECT_EQ(Text(c.szUserName, 64), u"dev");
  EXPECT_EQ(Text(c.szPassword, 64), u"dev-pw");
  EXPECT_EQ(Text(c.szDomain, 64), u"corp");
  EXPECT_TRUE(TakeLoginKinds().empty());
  // Authenticated: no user is logged on, so no timer is armed.
  Handle(CCM_EVENT_AUTHENTICATED);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_AUTHENTICATED);
  EXPECT_EQ(CcmState().timerArmed, 0u);
}

// Log-off and switch-user clear the user block; switch-user shows the logon prompt.
TEST_F(CacheRulesTest, LogOffAndSwitchUserForgetTheUser) {
  WYS_Profile p = AddCurrent(UserProfile(u"Corp"));
  const std::u16string guid = Text(p.pszProfileID, 40);
  Handle(CCM_EVENT_CONNECT_PROFILE);
  Credentials(Record(WYS_CRED_SUBMIT, guid, u"alice", u"pw1"));
  Handle(CCM_EVENT_AUTHENTICATED);
  TakePosted();
  TakeLogin();
  Credentials(Record(WYS_CRED_SWITCH_USER));
  EXPECT_EQ(TakePostedCodes(), (std::vector<DWORD>{WYS_EVENT_LOGOFF, WYS_EVENT_CM_DISCONNECT_CURRENTPROFILE}));
  EXPECT_EQ(TakeLoginKinds(), kLogon);
  EXPECT_FALSE(HasCurrentUser());
  EXPECT_FALSE(CcmHasCachedCredentials(p.pszProfileID));
  for (const CredentialCacheEntry& e : CcmTable().entries) EXPECT_EQ(e.password[0], 0);
  EXPECT_EQ(CcmState().timerArmed, 0u);
}

}  // namespace
