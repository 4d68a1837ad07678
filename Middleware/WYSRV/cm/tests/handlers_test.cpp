// The connection handlers in the test's own process: events are handed to the manager as its
// loop does, the modules it calls are fakes in the parts table, and what it posts is read back
// from the service context's queues. Timers run on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cm_fixture.h"
#include "kvtest/wait.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "wys/radio_oids.h"
#include "wysrv/apply_profile.h"
#include "wysrv/cm_parts.h"
#include "wysrv/connection_manager.h"
#include "wysrv/ip_address.h"
#include "wysrv/service_queues.h"

namespace {

using cmtest::Bytes;
using Posts = std::vector<std::pair<DWORD, DWORD>>;

// What the fake parts saw, and what they answer.
struct FakeParts {
  int openKitPort = 0;
  int stopKitAuth = 0;
  int answerDeferred = 0;
  std::vector<std::pair<BOOL, BOOL>> applyOptions;  // forced, announced
  std::vector<BOOL> bindTcpip;
  std::vector<BOOL> reportAtBind;  // the report-address flag as each bind began
  std::vector<DWORD> wifi;
  // Both the check for cached credentials and their retrieval answer from this one flag, so the
  // two cannot disagree within a test.
  BOOL cached = FALSE;
  DWORD cacheState = 0;
  // The kit glue's failure of the current authentication (0: none), whether it was taken,
  // and the settle flags TakeKitFailure was called with.
  DWORD kitFailure = 0;
  // Set by the fake when it hands the failure out; a test may also set it beforehand to play a
  // failure that was already told.
  bool kitFailureTaken = false;
  std::vector<BOOL> kitTakes;
};
// The table's lambdas capture nothing, so they reach the test's state through this global. SetUp
// replaces it with a fresh value, which keeps one test's records out of the next.
FakeParts g_fake;

WysCmParts FakeTable() {
  WysCmParts parts{};
  parts.OpenKitPort = [](WYS_ServiceContext*) { ++g_fake.openKitPort; };
  parts.StopKitAuth = [](WYS_ServiceContext*) { ++g_fake.stopKitAuth; };
  parts.AnswerDeferredRequest = [](WYS_ServiceContext*) { ++g_fake.answerDeferred; };
  parts.ApplyOptions = [](WYS_ServiceContext*, BOOL forced, BOOL announce) -> BOOL {
    g_fake.applyOptions.emplace_back(forced, announce);
    return FALSE;
  };
  parts.BindTcpip = [](WYS_ServiceContext*, BOOL on) {
    g_fake.bindTcpip.push_back(on);
    g_fake.reportAtBind.push_back(GetReportAddressFlag());
  };
  parts.WirelessMgrSetWiFi = [](DWORD v) { g_fake.wifi.push_back(v); };
  parts.HasCachedCredentials = [](const WYS_Profile*) -> BOOL { return g_fake.cached; };
  parts.CredentialCacheState = []() -> DWORD { return g_fake.cacheState; };
  // The first call with a failure set returns its code, later calls return WYS_KIT_FAILURE_TOLD,
  // and without a failure the answer is 0. With CM_NOT_AUTH_OTHER_REASON, two calls give that code
  // and then TOLD. The settle flag is recorded before any of this, so calls that find nothing are
  // counted too.
  parts.TakeKitFailure = [](WYS_ServiceContext*, BOOL settle) -> DWORD {
    g_fake.kitTakes.push_back(settle);
    if (!g_fake.kitFailure) return 0;
    if (g_fake.kitFailureTaken) return WYS_KIT_FAILURE_TOLD;
    g_fake.kitFailureTaken = true;
    return g_fake.kitFailure;
  };
  parts.GetCachedCredentials = [](LPCWSTR, WCHAR* user, WCHAR* password, WCHAR* domain) -> BOOL {
    // On a miss the three buffers are left untouched.
    if (!g_fake.cached) return FALSE;
    std::u16string u = u"alice", p = u"secret", d = u"CORP";
    // The size is in bytes and includes the terminator: "alice" copies (5 + 1) * 2 = 12 bytes, so
    // the caller's buffer needs room for six units.
    std::memcpy(user, u.c_str(), (u.size() + 1) * 2);
    std::memcpy(password, p.c_str(), (p.size() + 1) * 2);
    std::memcpy(domain, d.c_str(), (d.size() + 1) * 2);
    return TRUE;
  };
  return parts;
}

// The SSID is derived from the name, so profile "A" joins "ANet"; the expected status texts rely
// on this.
WYS_Profile OpenProfile(const std::u16string& name) { return cmtest::NewProfile(name, name + u"Net"); }

WYS_Profile PskProfile(const std::u16string& name) {
  WYS_Profile p = OpenProfile(name);
  // Authentication is NONE although the link still needs a handshake. The security mode tells this
  // profile from an open one, and media connect then waits for authentication instead of declaring
  // it unnecessary.
  p.dwAuthentication = WYS_AUTH_NONE;
  p.dwEncryption = WYS_ENCRYPTION_AES;
  p.dwSecurityMode = WYS_SECURITY_WPA2_PSK;
  const std::u16string phrase = u"correct horse battery";
  std::memcpy(p.pszPassphrase, phrase.c_str(), (phrase.size() + 1) * 2);
  return p;
}

// No user name or password is filled in, so a media connect without cached credentials ends in the
// wait for credentials.
WYS_Profile PeapProfile(const std::u16string& name) {
  WYS_Profile p = OpenProfile(name);
  p.dwAuthentication = WYS_AUTH_PEAP;
  p.dwEncryption = WYS_ENCRYPTION_AES;
  p.dwSecurityMode = WYS_SECURITY_WPA2;
  return p;
}

class CmHandlers : public cmtest::CmFixture {
 protected:
  void SetUp() override {
    CmFixture::SetUp();
    // The records are cleared and the fake table installed before the first event, so no handler
    // reaches the real modules or an earlier test's counts.
    g_fake = FakeParts{};
    const WysCmParts parts = FakeTable();
    WysSetCmParts(&parts);
    SetOptions([](WYS_Options& o) {
      o.dwProfileRoaming = 0;
      o.bIPManagement = 0;
    });
    // The manager falls back on the idle profile when the current one is disabled, cancelled or
    // deleted. Its name is empty, which is why those cases expect Current() to be an empty text.
    ASSERT_TRUE(Store().CreateIdleProfile());
    ctx_->AuthenticatedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ctx_->Bound = 1;
    IpAddressInit(ctx_.get());
  }
  void TearDown() override {
    // The parts are taken down in reverse order of SetUp, and the base comes last because the
    // event handle is still read from the context.
    IpAddressRelease();
    WysSetCmParts(nullptr);
    CloseHandle(ctx_->AuthenticatedEvent);
    CmFixture::TearDown();
  }

  // The codes (and first data word) of the messages posted to a queue kind, taken out.
  Posts Posted(DWORD kind) {
    Posts out;
    // Takes one semaphore count per pass and stops at the first wait that finds none, so a call
    // never blocks on an empty queue.
    while (WaitForSingleObject(ServiceQueueOf(ctx_.get(), kind)->Semaphore, 0) == WAIT_OBJECT_0) {
      WYS_ServiceMessage* m = TakeServiceMessage(ctx_.get(), kind);
      if (!m) continue;
      DWORD word = 0;
      if (m->Length >= 4) std::memcpy(&word, m->Data, 4);
      out.emplace_back(m->Code, word);
      ReturnServiceMessage(ctx_.get(), kind, m);
    }
    return out;
  }
  // This goes through Posted, so it empties the queue as well; the data words are lost.
  std::vector<DWORD> Codes(DWORD kind) {
    std::vector<DWORD> out;
    for (auto& p : Posted(kind)) out.push_back(p.first);
    return out;
  }
  void Event(DWORD code, const Bytes& data = {}) {
    ConnectionManagerHandleEvent(ctx_.get(), code, data.data(), DWORD(data.size()));
  }
  // Whether the request is applied at once or parked depends on the manager's state, so callers
  // set that state first.
  void Connect(const WYS_Profile& p) {
    WYS_ConnectRequest r{};
    std::memcpy(r.pszProfileID, p.pszProfileID, sizeof(r.pszProfileID));
    Event(WYS_EVENT_CM_CONNECT, cmtest::BytesOf(r));
  }
  void NotAuth(DWORD reason) { Event(WYS_EVENT_NOT_AUTH, cmtest::Word(reason)); }
  Bytes Credentials(const WYS_Profile& p, const std::u16string& user, const std::u16string& password) {
    WYS_Credentials c{};
    // The key names the profile the credentials are for, in the same form as the ID of a connect
    // request.
    std::memcpy(c.szProfileKey, p.pszProfileID, sizeof(c.szProfileKey));
    std::memcpy(c.szUserName, user.c_str(), (user.size() + 1) * 2);
    std::memcpy(c.szPassword, password.c_str(), (password.size() + 1) * 2);
    c.dwAction = WYS_CRED_SUBMIT;
    return cmtest::BytesOf(c);
  }
  // The profile applied and its link up: the manager waits for authentication (or
  // credentials), everything posted so far taken.
  void Associate(const WYS_Profile& p) {
    // The manager must be in a state that applies a connect at once, which is why loops set
    // STATE_WAITING_FOR_BIND before calling this; while a link waits for authentication the
    // request would only be parked. A failed ASSERT here leaves this helper, not the calling test.
    Connect(p);
    ASSERT_EQ(ctx_->CmState, STATE_WAITING_FOR_MEDIA_CONNECT);
    Event(WYS_EVENT_MEDIA_CONNECT);
    Drain();
  }
  // Of the fakes' records only stopKitAuth and wifi are cleared. Tests that check openKitPort,
  // answerDeferred, applyOptions or the bind records reset them on their own or count from SetUp.
  // Manager state and armed timers are not touched.
  void Drain() {
    Posted(WYS_QUEUE_CM);
    Posted(WYS_QUEUE_CCM);
    TakeTexts();
    channel_.Clear();
    g_fake.stopKitAuth = 0;
    g_fake.wifi.clear();
  }
  bool Delete(const WYS_Profile& p) {
    // The lock is held from the lookup to the deletion, so the pointer found stays valid in
    // between. A profile that is not listed gives false.
    std::lock_guard<std::recursive_mutex> lock(Store().ListLock());
    WYS_Profile* listed = Store().FindProfileByGuid(p.pszProfileID);
    return listed && Store().DeleteProfile(listed);
  }
  // Looks at the sets recorded since the last channel_.Clear(), so a Drain before the step under
  // test is what makes the answer belong to that step.
  bool SsidWritten() {
    for (auto& s : channel_.Sets())
      if (s.oid == OID_802_11_SSID) return true;
    return false;
  }
  // Reads the name from a zeroed copy, so the result is an empty text for the idle profile.
  std::u16string Current() {
    WYS_Profile p{};
    Store().GetCurrentProfile(&p);
    return cmtest::Text(p.pszName, WYS_PROFILE_NAME_LEN);
  }
};

// ---- Media connect and authentication ---------------------------------------------------

TEST_F(CmHandlers, AnOpenNetworkIsConnectedWithoutAuthentication) {
  const WYS_Profile a = Add(OpenProfile(u"A"));
  Connect(a);
  TakeTexts();
  Posted(WYS_QUEUE_CCM);
  Event(WYS_EVENT_MEDIA_CONNECT);
  EXPECT_EQ(TakeTexts(), (std::vector<std::u16string>{u"Associated.", u"Authentication not required."}));
  // Even an open network passes through this state: the manager posts WYS_EVENT_AUTH to its own
  // queue, and only handling that event leads to STATE_CONNECTED. The test plays the loop and
  // hands it in below.
  EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_AUTH);
  EXPECT_EQ(ctx_->MediaConnected, 1u);
  EXPECT_EQ(Codes(WYS_QUEUE_CCM), std::vector<DWORD>{CCM_EVENT_CONNECT_PROFILE});
  const Posts posted = Posted(WYS_QUEUE_CM);
  ASSERT_EQ(posted, (Posts{{WYS_EVENT_AUTH, 0}}));
  // The loop takes the posted event.
  Event(WYS_EVENT_AUTH);
  EXPECT_EQ(ctx_->CmState, STATE_CONNECTED);
  // The cache is told of the authentication only now; at media connect it was told only that a
  // profile is being connected.
  EXPECT_EQ(Codes(WYS_QUEUE_CCM), std::vector<DWORD>{CCM_EVENT_AUTHENTICATED});
  EXPECT_EQ(g_fake.bindTcpip, std::vector<BOOL>{TRUE});
  EXPECT_TRUE(GetReportAddressFlag());
  EXPECT_TRUE(IsIpTimerArmed());
  EXPECT_EQ(ctx_->Authenticated, 1u);
}

TEST_F(CmHandlers, MediaConnectWaitsForWhatTheProfileNeeds) {
  struct Case {
    const char* name;
    WYS_Profile profile;
    DWORD state;
    std::vector<std::u16string> texts;
    bool authTimer;
    bool connectTimer;
  } cases[] = {
      {"802.1X",
       PeapProfile(u"P"),
       STATE_WAITING_FOR_CREDENTIALS,
       {u"Associated.", u"Credentials required."},
       false,
       true},
      {"pre-shared key", PskProfile(u"K"), STATE_WAITING_FOR_AUTH, {u"Associated."}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left the manager waiting for credentials, where a connect could be parked;
    // this state lets it be applied at once.
    ctx_->CmState = STATE_WAITING_FOR_BIND;
    const WYS_Profile p = Add(c.profile);
    Connect(p);
    Drain();
    Event(WYS_EVENT_MEDIA_CONNECT);
    EXPECT_EQ(ctx_->CmState, c.state);
    EXPECT_EQ(TakeTexts(), c.texts);
    // Only one of the two timers may run: a handshake is limited by the authentication timer, a
    // wait for the user by the longer connect timer.
    EXPECT_EQ(IsAuthTimerArmed(), c.authTimer ? TRUE : FALSE);
    EXPECT_EQ(IsConnectTimerArmed(), c.connectTimer ? TRUE : FALSE);
    EXPECT_TRUE(Posted(WYS_QUEUE_CM).empty());
    if (c.connectTimer) {
      // Waiting for credentials: 60 s, and only a link that went meanwhile ends it.
      ctx_->MediaConnected = 0;
      // The link was marked down by hand because a disconnect event would make the manager act on
      // the loss itself; this way only the timer can post.
      plat::clock::Advance(WYS_CONNECT_WAIT_LONG_MS - 1);
      EXPECT_TRUE(Posted(WYS_QUEUE_CM).empty());
      plat::clock::Advance(1);
      Posts posted;
      ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
        posted = Posted(WYS_QUEUE_CM);
        return !posted.empty();
      }));
      EXPECT_EQ(posted, (Posts{{WYS_EVENT_CM_DISCONNECT, WYS_DISCONNECT_CONNECT_TIMEOUT}}));
    }
    // Both timers are cancelled, so none left armed can fire into the next case when the clock
    // moves.
    CancelAuthTimer(ctx_.get());
    CancelConnectTimer(ctx_.get());
  }
}

TEST_F(CmHandlers, AuthenticationArmsTheIpTimerAsIpManagementSays) {
  struct Case {
    const char* name;
    DWORD ipManagement;
    DWORD dhcp;
    bool report;
  } cases[] = {
      {"IP management off", 0, 0, true},
      {"IP management on, DHCP", 1, WYS_DHCP_ON, true},
      {"IP management on, static", 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetOptions takes a plain function pointer, so the lambda cannot capture the case. A static
    // local can be used without capture and carries the value in.
    static DWORD ipManagement;
    ipManagement = c.ipManagement;
    SetOptions([](WYS_Options& o) { o.bIPManagement = ipManagement; });
    WYS_Profile k = PskProfile(u"K");
    k.dwDHCP = c.dhcp;
    const WYS_Profile p = Add(k);
    // Puts the manager back where a connect is applied at once, since the previous case ended
    // connected.
    ctx_->CmState = STATE_WAITING_FOR_BIND;
    Associate(p);
    // Flag, timer and bind record are all cleared first, so the values checked below can only come
    // from the authentication event.
    SetReportAddressFlag(FALSE);
    CancelIpTimer(ctx_.get());
    g_fake.reportAtBind.clear();
    Event(WYS_EVENT_AUTH);
    EXPECT_EQ(ctx_->CmState, STATE_CONNECTED);
    EXPECT_EQ(GetReportAddressFlag(), c.report ? TRUE : FALSE);
    // Set before TCP/IP is bound: a lease that comes with the bind is reported too.
    EXPECT_EQ(g_fake.reportAtBind, std::vector<BOOL>{c.report ? TRUE : FALSE});
    // The timer goes with the flag: a static address under IP management is not waited for, so it
    // gets neither.
    EXPECT_EQ(IsIpTimerArmed(), c.report ? TRUE : FALSE);
    EXPECT_FALSE(IsAuthTimerArmed());
    CancelIpTimer(ctx_.get());
  }
}

TEST_F(CmHandlers, AuthenticationIsIgnoredWhileNoLinkIsBeingAuthenticated) {
  const WYS_Profile a = Add(PskProfile(u"A"));
  // Only the connect is sent and no media connect, so there is no link yet that an authentication
  // could belong to.
  Connect(a);
  Drain();
  Event(WYS_EVENT_AUTH);
  EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_MEDIA_CONNECT);
  EXPECT_TRUE(Posted(WYS_QUEUE_CCM).empty());
  EXPECT_TRUE(g_fake.bindTcpip.empty());
}

// ---- Parked connect requests --------------------------------------------------------------

TEST_F(CmHandlers, AParkedRequestKeepsOnlyTheLastAndRunsFirstAtEachEvent) {
  struct Case {
    const char* name;
    DWORD state;  // the manager's state when the event comes
    DWORD code;
    Bytes data;
    bool opensKitPort;
  };
  const WYS_Profile a = Add(PeapProfile(u"A"));
  const WYS_Profile b = Add(OpenProfile(u"B"));
  const WYS_Profile c = Add(OpenProfile(u"C"));
  // Each state listed here is one in which a connect request is parked, and each event is one that
  // must look at the parked request first.
  const Case cases[] = {
      {"bind", STATE_WAITING_FOR_AUTH, WYS_EVENT_BIND, {}, true},
      {"credentials", STATE_WAITING_FOR_CREDENTIALS, WYS_EVENT_GOT_CREDENTIALS, Credentials(a, u"u", u"p"), false},
      {"media connect", STATE_WAITING_FOR_AUTH, WYS_EVENT_MEDIA_CONNECT, {}, false},
      {"authenticated", STATE_WAITING_FOR_AUTH, WYS_EVENT_AUTH, {}, false},
      {"media disconnect", STATE_WAITING_FOR_AUTH, WYS_EVENT_MEDIA_DISCONNECT, {}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ctx_->CmState = STATE_WAITING_FOR_BIND;
    // A is applied from the unbound state; the state is then changed by hand so that the requests
    // for B and C are parked.
    Connect(a);
    ctx_->CmState = k.state;
    // With the flag still set, the media disconnect would count as the one the SSID write causes.
    CmState().SsidSet = FALSE;  // the link came since the SSID was written
    Drain();
    // Drain does not reset this counter, and an earlier case may have raised it.
    g_fake.openKitPort = 0;
    // Two requests wait; nothing happens at once.
    Connect(b);
    Connect(c);
    EXPECT_TRUE(channel_.Calls().empty());
    EXPECT_EQ(Current(), u"A");
    // The event runs the last one before anything of its own.
    Event(k.code, k.data);
    EXPECT_EQ(Current(), u"C");
    EXPECT_FALSE(CmState().ParkedValid);
    EXPECT_TRUE(SsidWritten());
    // Applying C leaves this state. Had the authentication event gone on with its own step, the
    // manager would be connected instead.
    EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_MEDIA_CONNECT) << "the event's own step did not run";
    // The bind is the exception: it opens the kit port even though the parked request then decides
    // the profile.
    EXPECT_EQ(g_fake.openKitPort, k.opensKitPort ? 1 : 0);
    EXPECT_GE(g_fake.stopKitAuth, 1);
  }
}

TEST_F(CmHandlers, AParkedRequestForADeletedProfileIsDropped) {
  const WYS_Profile a = Add(PskProfile(u"A"));
  const WYS_Profile gone = Add(OpenProfile(u"Gone"));
  // The manager now waits for authentication, so the request for the second profile is parked
  // rather than applied.
  Associate(a);
  Connect(gone);
  // The deletion falls between parking and running, so the parked ID no longer matches a listed
  // profile when the event looks it up.
  ASSERT_TRUE(Delete(gone));
  Event(WYS_EVENT_AUTH);
  EXPECT_FALSE(CmState().ParkedValid);
  EXPECT_EQ(Current(), u"A");
  // With the parked request gone, the event carries on with its own step and connects A.
  EXPECT_EQ(ctx_->CmState, STATE_CONNECTED);
}

// ---- Bind -----------------------------------------------------------------------------------

TEST_F(CmHandlers, BindOpensTheKitPortAndAppliesTheStartupProfile) {
  struct Case {
    const char* name;
    bool enabled;
    DWORD rebind;
    std::u16string applied;
    std::vector<DWORD> cache;
  } cases[] = {
      {"current profile enabled", true, 0, u"A", {CCM_EVENT_RESET}},
      {"current profile disabled: idle", false, 0, u"", {CCM_EVENT_RESET}},
      {"re-bind", true, 1, u"A", {CCM_EVENT_ON_RESUME}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WYS_Profile p = OpenProfile(u"A");
    // A disabled profile stays listed and current in the store, yet the bind must not apply it and
    // takes the idle profile instead.
    if (!c.enabled) p.dwFlags &= ~WYS_PROFILE_FLAG_ENABLED;
    const WYS_Profile a = Add(p);
    Store().SetCurrentProfile(&a);  // writes CurrentProfileUID
    ctx_->CmState = STATE_WAITING_FOR_BIND;
    // The re-bind mark changes only what the credential cache hears: CCM_EVENT_ON_RESUME instead
    // of CCM_EVENT_RESET. The same profile is applied either way.
    ctx_->Rebind = c.rebind;
    Drain();
    // The whole record is replaced because Drain keeps openKitPort and applyOptions, which are
    // compared exactly below.
    g_fake = FakeParts{};
    Event(WYS_EVENT_BIND);
    EXPECT_EQ(g_fake.openKitPort, 1);
    EXPECT_EQ(g_fake.applyOptions, (std::vector<std::pair<BOOL, BOOL>>{{TRUE, TRUE}}));
    EXPECT_EQ(Current(), c.applied);
    EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_MEDIA_CONNECT);
    EXPECT_EQ(Codes(WYS_QUEUE_CCM), c.cache);
    EXPECT_EQ(g_fake.wifi, std::vector<DWORD>{WYS_WIFI_ON});
    // The next case adds another profile called A; removing this one keeps the list down to the
    // profile under test.
    Delete(a);
  }
}

// ---- Credentials -----------------------------------------------------------------------------

TEST_F(CmHandlers, CredentialsGoIntoTheCurrentProfile) {
  struct Case {
    const char* name;
    DWORD deferredKind;  // 0: the credentials come before the kit asks
    DWORD state;
    int answered;
  } cases[] = {
      {"before the kit asks", 0, WYS_STATE_CREDS_AVAILABLE, 0},
      {"while the kit waits", 3, STATE_WAITING_FOR_AUTH, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WYS_Profile p = Add(PeapProfile(u"P"));
    ctx_->CmState = STATE_WAITING_FOR_BIND;
    Associate(p);
    ASSERT_EQ(ctx_->CmState, STATE_WAITING_FOR_CREDENTIALS);
    g_fake.answerDeferred = 0;
    // A nonzero kind plays the kit asking first. The request then stays open, with no answer,
    // until the credentials arrive.
    if (c.deferredKind) {
      Event(WYS_EVENT_DEFERRED_CRED_REQ, cmtest::Word(c.deferredKind));
      EXPECT_EQ(ctx_->CmState, WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS);
      EXPECT_EQ(g_fake.answerDeferred, 0);
    }
    Event(WYS_EVENT_GOT_CREDENTIALS, Credentials(p, u"bob", u"pw1"));
    // The same event ends in two ways: with no request open the credentials are only kept ready,
    // otherwise the waiting kit is answered and the manager goes on to wait for authentication.
    EXPECT_EQ(ctx_->CmState, c.state);
    EXPECT_EQ(g_fake.answerDeferred, c.answered);
    EXPECT_TRUE(IsAuthTimerArmed());
    // The credentials must be in the store's current profile, not just in the event that carried
    // them.
    WYS_Profile current{};
    Store().GetCurrentProfile(&current);
    EXPECT_EQ(cmtest::Text(current.pszIdentity, WYS_CREDENTIAL_TEXT_LEN), u"bob");
    EXPECT_EQ(cmtest::Text(current.pszUserPwd, WYS_CREDENTIAL_TEXT_LEN), u"pw1");
    CancelAuthTimer(ctx_.get());
    CancelConnectTimer(ctx_.get());
  }
}

TEST_F(CmHandlers, CredentialsBeforeTheLinkAreTakenFromTheCacheAtMediaConnect) {
  const WYS_Profile p = Add(PeapProfile(u"P"));
  // The cache holds alice, secret and CORP while the event below brings "early" and "x", so the
  // values found at the end show which source was used.
  g_fake.cached = TRUE;
  Connect(p);
  Event(WYS_EVENT_GOT_CREDENTIALS, Credentials(p, u"early", u"x"));
  // The early credentials are only noted by this mark; the media connect uses it up and then asks
  // the cache.
  EXPECT_EQ(ctx_->CredentialsBeforeMedia, 1u);
  EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_MEDIA_CONNECT);
  Event(WYS_EVENT_MEDIA_CONNECT);
  EXPECT_EQ(ctx_->CredentialsBeforeMedia, 0u);
  EXPECT_EQ(ctx_->CmState, WYS_STATE_CREDS_AVAILABLE);
  WYS_Profile current{};
  Store().GetCurrentProfile(&current);
  EXPECT_EQ(cmtest::Text(current.pszIdentity, WYS_CREDENTIAL_TEXT_LEN), u"alice");
  EXPECT_EQ(cmtest::Text(current.pszDomain, WYS_CREDENTIAL_TEXT_LEN), u"CORP");
  EXPECT_EQ(cmtest::Text(current.pszUserPwd, WYS_CREDENTIAL_TEXT_LEN), u"secret");
}

// Kinds 1 to 3 are answered or held depending on the state, 4 and 5 turn into a posted
// WYS_EVENT_NOT_AUTH with data word 1, and 6 changes nothing. Two cases share both state and cache
// state and differ only in kind: 2 asks the cache for new credentials, while 1 is answered at
// once.
TEST_F(CmHandlers, DeferredRequestsFollowTheState) {
  struct Case {
    const char* name;
    DWORD state;
    DWORD kind;
    DWORD cacheState;
    DWORD after;
    int answered;
    std::vector<DWORD> cache;
    Posts cm;
  } cases[] = {
      {"waiting for credentials",
       STATE_WAITING_FOR_CREDENTIALS,
       1,
       0,
       WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS,
       0,
       {},
       {}},
      {"credentials there", WYS_STATE_CREDS_AVAILABLE, 3, 0, STATE_WAITING_FOR_AUTH, 1, {}, {}},
      {"new credentials needed",
       STATE_WAITING_FOR_AUTH,
       2,
       CCM_STATE_WAITING_FOR_NEW_CREDS_NEEDED_REQUEST,
       WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS,
       0,
       {CCM_EVENT_NEW_CREDS_NEEDED},
       {}},
      {"identity while authenticating",
       STATE_WAITING_FOR_AUTH,
       1,
       CCM_STATE_WAITING_FOR_NEW_CREDS_NEEDED_REQUEST,
       STATE_WAITING_FOR_AUTH,
       1,
       {},
       {}},
      {"the user is asked already",
       WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS,
       2,
       0,
       WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS,
       0,
       {},
       {}},
      {"connected", STATE_CONNECTED, 3, 0, STATE_CONNECTED, 1, {}, {}},
      {"password retry", STATE_WAITING_FOR_AUTH, 4, 0, STATE_WAITING_FOR_AUTH, 0, {}, {{WYS_EVENT_NOT_AUTH, 1}}},
      {"password change", STATE_CONNECTED, 5, 0, STATE_CONNECTED, 0, {}, {{WYS_EVENT_NOT_AUTH, 1}}},
      {"unknown kind", STATE_WAITING_FOR_CREDENTIALS, 6, 0, STATE_WAITING_FOR_CREDENTIALS, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is set by hand for each case, so the rows do not depend on the order in which they
    // run.
    ctx_->CmState = c.state;
    g_fake.cacheState = c.cacheState;
    g_fake.answerDeferred = 0;
    Event(WYS_EVENT_DEFERRED_CRED_REQ, cmtest::Word(c.kind));
    EXPECT_EQ(ctx_->CmState, c.after);
    EXPECT_EQ(g_fake.answerDeferred, c.answered);
    EXPECT_EQ(Codes(WYS_QUEUE_CCM), c.cache);
    EXPECT_EQ(Posted(WYS_QUEUE_CM), c.cm);
  }
}

// ---- Failed authentication ----------------------------------------------------------------------

TEST_F(CmHandlers, InvalidCredentialsAreRetriedTwiceOnlyWhenTheyCanBeAskedAgain) {
  struct Case {
    const char* name;
    bool cached;
    bool runTime;
    int retries;
  } cases[] = {
      {"cached credentials", true, false, 2},
      {"asked at run time", false, true, 2},
      {"neither", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WYS_Profile q = PeapProfile(u"P");
    if (c.runTime) q.dwFlags |= WYS_PROFILE_FLAG_PROMPT;
    const WYS_Profile p = Add(q);
    g_fake.cached = c.cached ? TRUE : FALSE;
    ctx_->CmState = STATE_WAITING_FOR_BIND;
    Associate(p);
    // With two retries the count goes 0, 1, 2. The failure after the loop finds it used up,
    // reports and sets it back to 0; with none, the loop is skipped and that failure is the first.
    for (int i = 0; i < c.retries; ++i) {
      SCOPED_TRACE(i);
      NotAuth(CM_NOT_AUTH_INVALID_CREDENTIALS);
      EXPECT_EQ(TakeTexts(), (std::vector<std::u16string>{u"Retrying.", u"Using profile P.", u"Setting SSID: PNet."}));
      EXPECT_EQ(CmState().RetryCount, DWORD(i + 1));
      EXPECT_TRUE(CmState().Reauthenticating);
      EXPECT_EQ(Codes(WYS_QUEUE_CCM), std::vector<DWORD>{CCM_EVENT_AUTH_REQ}) << "no reset while re-authenticating";
      EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_MEDIA_CONNECT);
      EXPECT_EQ(g_fake.wifi, std::vector<DWORD>{WYS_WIFI_ASSOCIATED});
      // The retry waits for a link, and a failure before that link would be taken as the old
      // attempt's, so the media connect has to come before the next one.
      Event(WYS_EVENT_MEDIA_CONNECT);
      Drain();
    }
    NotAuth(CM_NOT_AUTH_INVALID_CREDENTIALS);
    EXPECT_EQ(TakeTexts(), (std::vector<std::u16string>{u"Authentication failed.", u"Invalid credentials."}));
    EXPECT_EQ(CmState().RetryCount, 0u);
    // Guards the back() below. The final failure must drop the link, so the last write is a
    // disassociate and not another SSID.
    ASSERT_FALSE(channel_.Sets().empty());
    EXPECT_EQ(channel_.Sets().back().oid, DWORD(OID_802_11_DISASSOCIATE));
    // A retry reports WYS_WIFI_ASSOCIATED, as the profile is still being joined; giving up reports
    // WYS_WIFI_ON.
    EXPECT_EQ(g_fake.wifi, std::vector<DWORD>{WYS_WIFI_ON});
    EXPECT_EQ(g_fake.stopKitAuth, 1);
    CancelConnectTimer(ctx_.get());
  }
}

TEST_F(CmHandlers, OtherFailuresAreReportedAndMicAndPacProvisioningAreNot) {
  const WYS_Profile a = Add(PskProfile(u"A"));
  Associate(a);
  // This result passes without text, radio call or indicator change, and the manager goes on
  // waiting for authentication.
  NotAuth(CM_NOT_AUTH_AFTER_AUTO_PAC_PROVISIONING);
  EXPECT_TRUE(TakeTexts().empty());
  EXPECT_TRUE(channel_.Calls().empty());
  EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_AUTH);
  EXPECT_TRUE(g_fake.wifi.empty());

  // A missing PMK is in this list because its detection is not turned on here; with detection on
  // it leads to a reconnect instead.
  for (DWORD reason : {CM_NOT_AUTH_OTHER_REASON, CM_WARN_POSSIBLE_ATTACK, CM_NOT_AUTH_MISSING_PMK}) {
    SCOPED_TRACE(reason);
    NotAuth(reason);
    EXPECT_EQ(TakeTexts(), std::vector<std::u16string>{u"Authentication failed."});
    EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_AUTH) << "the disconnect that follows decides";
    Drain();
  }
}

// The kit's last events of a profile that was left reach the manager after an open profile
// was applied: they must not drop the open link.
TEST_F(CmHandlers, KitFailuresAreIgnoredWhileAnOpenProfileIsCurrent) {
  const WYS_Profile open = Add(OpenProfile(u"O"));
  Associate(open);
  // The open network counts as connected only after this event, so the failures below meet an
  // established link.
  Event(WYS_EVENT_AUTH);
  Drain();
  for (DWORD reason : {CM_NOT_AUTH_INVALID_CREDENTIALS, CM_NOT_AUTH_OTHER_REASON, CM_START_MIC_COUNTERMEASURES}) {
    SCOPED_TRACE(reason);
    NotAuth(reason);
    EXPECT_TRUE(TakeTexts().empty());
    EXPECT_TRUE(channel_.Calls().empty());
    EXPECT_EQ(ctx_->CmState, STATE_CONNECTED);
    EXPECT_FALSE(CmState().MicCountermeasures);
  }
}

// A failure that comes when the disconnect has already applied the profile again belongs
// to the authentication that ended: it must not stop the new one (nor retry invalid
// credentials a second time), and its text would read as the new attempt's, so none is
// posted; with the new link failures count again.
TEST_F(CmHandlers, KitFailuresWhileWaitingForTheMediaConnectDoNotStopTheNewAuthentication) {
  const WYS_Profile a = Add(PskProfile(u"A"));
  Associate(a);
  // This disconnect applies A again, so the manager now waits for a new link while the kit may
  // still report on the old one.
  Event(WYS_EVENT_MEDIA_DISCONNECT);
  Drain();
  TakeTexts();
  ASSERT_EQ(ctx_->CmState, STATE_WAITING_FOR_MEDIA_CONNECT);
  // Stops and writes are compared with these starting values, because the failures in the loop
  // must add nothing to either.
  const int stops = g_fake.stopKitAuth;
  const size_t sets = channel_.Sets().size();
  const struct {
    DWORD reason;
    std::vector<std::u16string> texts;
  } cases[] = {
      {CM_NOT_AUTH_OTHER_REASON, {}},
      {CM_NOT_AUTH_INVALID_CREDENTIALS, {}},
      {CM_WARN_POSSIBLE_ATTACK, {u"Authentication failed."}},
  };
  // CM_WARN_POSSIBLE_ATTACK still posts its text in this state, but like the others it must not
  // stop the kit, disassociate or change the state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    NotAuth(c.reason);
    EXPECT_EQ(TakeTexts(), c.texts);
    EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_MEDIA_CONNECT);
    EXPECT_EQ(g_fake.stopKitAuth, stops);
    EXPECT_EQ(channel_.Sets().size(), sets) << "nothing disassociated";
  }
  Event(WYS_EVENT_MEDIA_CONNECT);
  Drain();
  TakeTexts();
  // The same reason that was ignored before the link came is now an ordinary failure: one text and
  // exactly one stop.
  NotAuth(CM_NOT_AUTH_OTHER_REASON);
  EXPECT_EQ(TakeTexts(), std::vector<std::u16string>{u"Authentication failed."});
  EXPECT_EQ(g_fake.stopKitAuth, stops + 1);
}

// The link goes down during a pre-shared-key handshake: the kit's failure of it (settled
// first, its event still queued) is told before the next attempt's texts, and that event
// then finds it told. An 802.1X port is not waited for; a failure told before (its event
// came first) is not told again; with no failure there is nothing to tell.
TEST_F(CmHandlers, ADisconnectDuringAPreSharedKeyHandshakeTellsItsFailureFirst) {
  struct Case {
    const char* name;
    bool psk;
    DWORD failure;
    bool toldBefore;
    std::vector<BOOL> takes;
    bool told;
  };
  const Case cases[] = {
      {"pre-shared key", true, CM_NOT_AUTH_OTHER_REASON, false, {TRUE}, true},
      {"pre-shared key, no failure", true, 0, false, {TRUE}, false},
      {"pre-shared key, told before", true, CM_NOT_AUTH_OTHER_REASON, true, {TRUE}, false},
      {"802.1X", false, CM_NOT_AUTH_OTHER_REASON, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new device, context and set of fakes. SetUp also resets g_fake, so
    // the kit's failure has to be set after it.
    TearDown();
    SetUp();
    const WYS_Profile a = Add(c.psk ? PskProfile(u"A") : PeapProfile(u"A"));
    Associate(a);
    ctx_->CmState = STATE_WAITING_FOR_AUTH;  // (an 802.1X profile waits for credentials first)
    g_fake.kitFailure = c.failure;
    // Set for the case in which the failure's own event came first; the fake then answers that it
    // was told.
    g_fake.kitFailureTaken = c.toldBefore;
    g_fake.kitTakes.clear();
    Event(WYS_EVENT_MEDIA_DISCONNECT);
    // The pre-shared-key cases ask exactly once and with the settle flag on, even when there is no
    // failure; the 802.1X case does not ask.
    EXPECT_EQ(g_fake.kitTakes, c.takes);
    const auto texts = TakeTexts();
    const auto failed = std::find(texts.begin(), texts.end(), u"Authentication failed.");
    const auto using_ = std::find(texts.begin(), texts.end(), u"Using profile A.");
    ASSERT_NE(using_, texts.end()) << "the profile is joined again";
    // find returns end() when the text is missing, so this compares being present with what the
    // case expects.
    EXPECT_EQ(failed != texts.end(), c.told) << ::testing::PrintToString(texts.size());
    if (c.told) {
      // Both iterators point into the same vector, so the smaller one is the text posted earlier.
      EXPECT_LT(failed, using_) << "told before the next attempt";
    }
    ASSERT_EQ(ctx_->CmState, STATE_WAITING_FOR_MEDIA_CONNECT);
    // The kit's own event comes late: no text, the new attempt goes on.
    const int stops = g_fake.stopKitAuth;
    NotAuth(CM_NOT_AUTH_OTHER_REASON);
    EXPECT_TRUE(TakeTexts().empty());
    EXPECT_EQ(g_fake.stopKitAuth, stops);
  }
}

// A failure the disconnect told is not told again when its event comes while the manager
// still waits for authentication (the disconnect's new attempt was refused).
TEST_F(CmHandlers, AFailureToldBeforeIsNotToldAgain) {
  const WYS_Profile a = Add(PskProfile(u"A"));
  Associate(a);
  ASSERT_EQ(ctx_->CmState, STATE_WAITING_FOR_AUTH);
  g_fake.kitFailure = CM_NOT_AUTH_OTHER_REASON;
  // The fake now answers WYS_KIT_FAILURE_TOLD, as it does once the disconnect has taken the
  // failure.
  g_fake.kitFailureTaken = true;
  NotAuth(CM_NOT_AUTH_OTHER_REASON);
  EXPECT_TRUE(TakeTexts().empty());
  EXPECT_EQ(g_fake.stopKitAuth, 0);
  // With the mark cleared, the same event in the same state is reported; so the mark alone kept it
  // silent above.
  g_fake.kitFailureTaken = false;
  NotAuth(CM_NOT_AUTH_OTHER_REASON);
  EXPECT_EQ(TakeTexts(), std::vector<std::u16string>{u"Authentication failed."});
}

TEST_F(CmHandlers, MicCountermeasuresHoldTheCurrentProfileAndEndWithTheirTimer) {
  const WYS_Profile a = Add(PskProfile(u"A"));
  const WYS_Profile b = Add(PskProfile(u"B"));
  Associate(a);
  Event(WYS_EVENT_AUTH);
  Drain();
  NotAuth(CM_START_MIC_COUNTERMEASURES);
  EXPECT_EQ(TakeTexts(), std::vector<std::u16string>{u"Starting MIC countermeasures."});
  EXPECT_TRUE(CmState().MicCountermeasures);
  // The timer is what ends the countermeasures if no other profile is asked for meanwhile.
  EXPECT_TRUE(IsMicTimerArmed());
  EXPECT_EQ(g_fake.wifi, std::vector<DWORD>{WYS_WIFI_ON});

  // The link drops: nothing is joined while the countermeasures run.
  Event(WYS_EVENT_MEDIA_DISCONNECT);
  // Without countermeasures a disconnect would choose a profile and write its SSID, or at least
  // arm the connect timer.
  EXPECT_FALSE(SsidWritten());
  EXPECT_FALSE(IsConnectTimerArmed());
  // A connect request for the current profile is dropped; for another profile it is applied
  // and the countermeasures end with their timer.
  ctx_->CmState = STATE_CONNECTED;
  // The state was set to connected by hand so that the requests are handled at once rather than
  // parked.
  Connect(a);
  EXPECT_FALSE(SsidWritten());
  EXPECT_TRUE(CmState().MicCountermeasures);
  Connect(b);
  EXPECT_TRUE(SsidWritten());
  EXPECT_EQ(Current(), u"B");
  EXPECT_FALSE(CmState().MicCountermeasures);
  // The timer must go together with the flag, or its end event would arrive later while B is in
  // use.
  EXPECT_FALSE(IsMicTimerArmed());
}

TEST_F(CmHandlers, TheMicFlagEndsWhenThePeriodEndsWhileConnected) {
  const WYS_Profile a = Add(PskProfile(u"A"));
  Associate(a);
  Event(WYS_EVENT_AUTH);
  NotAuth(CM_START_MIC_COUNTERMEASURES);
  Drain();
  // The link being up matters: the end of the period must clear the flag without joining again,
  // whereas with no link it applies the profile once more.
  ASSERT_EQ(ctx_->MediaConnected, 1u);
  plat::clock::Advance(WYS_MIC_COUNTERMEASURES_MS);
  Posts posted;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    posted = Posted(WYS_QUEUE_CM);
    return !posted.empty();
  }));
  // The timer only posts. The flag is still set until the event is handled, which the test does
  // next in place of the loop.
  ASSERT_EQ(posted, (Posts{{WYS_EVENT_CM_END_MIC_COUNTERMEASURES, 0}}));
  Event(WYS_EVENT_CM_END_MIC_COUNTERMEASURES);
  EXPECT_FALSE(CmState().MicCountermeasures);
  EXPECT_FALSE(SsidWritten()) << "the link is up: nothing is joined again";
  // The next request for the same profile is no longer dropped.
  Connect(a);
  // The SSID write is the visible sign; while the flag was set, a request for the current profile
  // wrote none.
  EXPECT_TRUE(SsidWritten());
}

// With detection on there are four silent reconnects, one at once and three after 2, 4 and 8 s.
// The fifth failure in a row is reported, the link is dropped and the count starts again at 0.
TEST_F(CmHandlers, AMissingPmkReconnectsSilentlyWithBackOffUpToABound) {
  const WYS_Profile a = Add(PskProfile(u"A"));
  // Detection off: an ordinary failure.
  Associate(a);
  NotAuth(CM_NOT_AUTH_MISSING_PMK);
  EXPECT_EQ(TakeTexts(), std::vector<std::u16string>{u"Authentication failed."});

  // Detection is switched on in the manager's state directly, without going through the stored
  // setting.
  CmState().MissingPMKDetectEnabled = 1;
  // The ordinary failure above left the manager waiting for authentication, where a new connect
  // would be parked.
  ctx_->CmState = STATE_WAITING_FOR_BIND;
  Associate(a);
  // The first reconnect at once, without a text.
  NotAuth(CM_NOT_AUTH_MISSING_PMK);
  EXPECT_EQ(TakeTexts(), (std::vector<std::u16string>{u"Using profile A.", u"Setting SSID: ANet."}));
  EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_MEDIA_CONNECT);
  EXPECT_EQ(g_fake.wifi, std::vector<DWORD>{WYS_WIFI_ASSOCIATED});
  // The next ones after 2 s, 4 s, 8 s of the device clock.
  for (DWORD backOff : {2000u, 4000u, 8000u}) {
    SCOPED_TRACE(backOff);
    Event(WYS_EVENT_MEDIA_CONNECT);
    // Clears the SSID write of the previous reconnect, so the check below shows that this failure
    // has not written one yet.
    Drain();
    NotAuth(CM_NOT_AUTH_MISSING_PMK);
    EXPECT_FALSE(SsidWritten());
    EXPECT_TRUE(IsPmkTimerArmed());
    // The link the kit gave up goes down meanwhile: that changes nothing.
    Event(WYS_EVENT_MEDIA_DISCONNECT);
    EXPECT_FALSE(SsidWritten());
    EXPECT_EQ(TakeTexts(), std::vector<std::u16string>{u"Disconnected."});
    // In the first round this is 1999 ms, which must post nothing; the one further millisecond
    // makes the 2000 at which the timer fires.
    plat::clock::Advance(backOff - 1);
    EXPECT_TRUE(Posted(WYS_QUEUE_CM).empty());
    plat::clock::Advance(1);
    Posts posted;
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
      posted = Posted(WYS_QUEUE_CM);
      return !posted.empty();
    }));
    // The back-off ends as an ordinary disconnect event whose own reason keeps it free of a
    // time-out text.
    ASSERT_EQ(posted, (Posts{{WYS_EVENT_CM_DISCONNECT, WYS_DISCONNECT_PMK_RETRY}}));
    Event(WYS_EVENT_CM_DISCONNECT, cmtest::Word(WYS_DISCONNECT_PMK_RETRY));
    // The reconnect happens when the event is handled, not when the timer fires.
    EXPECT_TRUE(SsidWritten());
    EXPECT_EQ(TakeTexts(), (std::vector<std::u16string>{u"Using profile A.", u"Setting SSID: ANet."}));
  }
  // One more after the bound: reported and dropped.
  Event(WYS_EVENT_MEDIA_CONNECT);
  Drain();
  NotAuth(CM_NOT_AUTH_MISSING_PMK);
  // Only now does the user see a failure; the reconnects before it posted just the texts of
  // joining.
  EXPECT_EQ(TakeTexts(), std::vector<std::u16string>{u"Authentication failed."});
  EXPECT_EQ(channel_.Sets().back().oid, DWORD(OID_802_11_DISASSOCIATE));
  EXPECT_FALSE(IsPmkTimerArmed());
  EXPECT_EQ(CmState().PmkReconnects, 0u);
}

TEST_F(CmHandlers, AMissingPmkOfAProfileAskingAtRunTimeNeedsCachedCredentials) {
  CmState().MissingPMKDetectEnabled = 1;
  WYS_Profile q = PeapProfile(u"P");
  q.dwFlags |= WYS_PROFILE_FLAG_PROMPT;
  const WYS_Profile p = Add(q);
  Associate(p);
  // Without cached credentials a reconnect could only prompt the user, so the failure passes
  // without any effect.
  NotAuth(CM_NOT_AUTH_MISSING_PMK);
  EXPECT_TRUE(TakeTexts().empty()) << "nothing without cached credentials";
  EXPECT_TRUE(channel_.Calls().empty());
  g_fake.cached = TRUE;
  // The clock is not moved in this loop: unlike the pre-shared-key profile, each failure
  // reconnects at once, with no back-off.
  for (DWORD i = 1; i <= 3; ++i) {  // beyond the two retries of invalid credentials
    SCOPED_TRACE(i);
    NotAuth(CM_NOT_AUTH_MISSING_PMK);
    // No "Retrying." appears, which sets these reconnects apart from the retries of invalid
    // credentials.
    EXPECT_EQ(TakeTexts(), (std::vector<std::u16string>{u"Using profile P.", u"Setting SSID: PNet."}));
    EXPECT_EQ(Codes(WYS_QUEUE_CCM), std::vector<DWORD>{CCM_EVENT_AUTH_REQ});
    Event(WYS_EVENT_MEDIA_CONNECT);
    Drain();
  }
  CancelConnectTimer(ctx_.get());
}

// ---- Media disconnect ------------------------------------------------------------------------

TEST_F(CmHandlers, TheFirstDisconnectAfterAnSsidChangeOnlyRearmsTheConnectTimer) {
  const WYS_Profile a = Add(PskProfile(u"A"));
  Connect(a);
  // Applying the profile sets this flag; it marks that the next disconnect is expected from the
  // SSID change itself.
  ASSERT_TRUE(CmState().SsidSet);
  Drain();
  Event(WYS_EVENT_MEDIA_DISCONNECT);
  // The flag covers one disconnect only, so the next one counts as a real loss of the link.
  EXPECT_FALSE(CmState().SsidSet);
  EXPECT_FALSE(SsidWritten());
  EXPECT_TRUE(IsConnectTimerArmed());
  EXPECT_EQ(TakeTexts(), std::vector<std::u16string>{u"Disconnected."});
  // The second one chooses again: roaming off, the same profile.
  Event(WYS_EVENT_MEDIA_DISCONNECT);
  EXPECT_TRUE(SsidWritten());
  EXPECT_EQ(Current(), u"A");
  // Drain does not clear this record, so the single entry also shows that neither the connect nor
  // the first disconnect applied the options. They are forced but not announced, unlike at a bind.
  EXPECT_EQ(g_fake.applyOptions, (std::vector<std::pair<BOOL, BOOL>>{{TRUE, FALSE}}));
  CancelConnectTimer(ctx_.get());
}

TEST_F(CmHandlers, ADisconnectChoosesTheNextProfile) {
  struct Case {
    const char* name;
    bool cancel;
    bool remove;
    std::u16string next;
    int stops;
  } cases[] = {
      {"listed: the same again", false, false, u"A", 0},
      {"cancelled: idle", true, false, u"", 1},
      {"deleted: idle", false, true, u"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WYS_Profile a = Add(PskProfile(u"A"));
    // Lets Associate apply the profile at once, as the previous case ended waiting for a media
    // connect.
    ctx_->CmState = STATE_WAITING_FOR_BIND;
    Associate(a);
    Event(WYS_EVENT_AUTH);
    Drain();
    if (c.cancel) {
      WYS_ConnectRequest r{};
      std::memcpy(r.pszProfileID, a.pszProfileID, sizeof(r.pszProfileID));
      // The cancel carries the same record as a connect request, with the profile ID naming what
      // to cancel. The choice itself is made at the disconnect that follows.
      Event(WYS_EVENT_CANCEL, cmtest::BytesOf(r));
    }
    if (c.remove) {
      ASSERT_TRUE(Delete(a));
    }
    Event(WYS_EVENT_MEDIA_DISCONNECT);
    EXPECT_EQ(Current(), c.next);
    EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_MEDIA_CONNECT);
    // Joining the same profile again leaves the kit running, whereas falling back to idle stops it
    // once.
    EXPECT_EQ(g_fake.stopKitAuth, c.stops);
    EXPECT_EQ(g_fake.wifi, std::vector<DWORD>{WYS_WIFI_DISCONNECTED});
    // The profile is removed unless the case already did so, because the next case adds its own A.
    if (!c.remove) Delete(a);
    CancelConnectTimer(ctx_.get());
  }
}

// A link event the NDIS side posted before the last SSID write (an earlier count of writes)
// is of the network that write left. A connect runs a waiting request and is otherwise not
// the new association; a disconnect is not the one the write causes, which the SSID-set flag
// waits for (after the idle profile's write, which waits for none, it chooses as any does).
TEST_F(CmHandlers, LinkEventsFromBeforeTheLastSsidWriteAreTheNetworkLeft) {
  struct Case {
    const char* name;
    bool idle;    // the last write was the idle profile's
    bool parked;  // a request for B waits
    DWORD code;
    std::u16string current;  // afterwards
    bool written;            // an SSID was written
    std::vector<std::u16string> texts;
    BOOL ssidSet;
  };
  const WYS_Profile a = Add(PskProfile(u"A"));
  const WYS_Profile b = Add(OpenProfile(u"B"));
  const Case cases[] = {
      {"connect", false, false, WYS_EVENT_MEDIA_CONNECT, u"A", false, {}, TRUE},
      {"connect, a request waiting", false, true, WYS_EVENT_MEDIA_CONNECT, u"B", true,
       {u"Using profile B.", u"Setting SSID: BNet."}, TRUE},
      {"connect after the idle profile", true, false, WYS_EVENT_MEDIA_CONNECT, u"", false, {}, FALSE},
      {"disconnect", false, false, WYS_EVENT_MEDIA_DISCONNECT, u"A", false, {u"Disconnected."}, TRUE},
      {"disconnect after the idle profile", true, false, WYS_EVENT_MEDIA_DISCONNECT, u"", true,
       {u"Disconnected.", u"No suitable profile to connect with."}, FALSE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ctx_->CmState = STATE_WAITING_FOR_BIND;
    Connect(a);
    if (k.idle) {
      WYS_Profile idle{};
      ASSERT_TRUE(Store().CopyIdleProfile(&idle));
      // The idle profile is applied directly, since a connect request names a listed profile; its
      // write leaves the SSID-set flag off.
      ApplyProfile(ctx_.get(), &idle);
    }
    // The manager is waiting for a media connect here, so this request is parked.
    if (k.parked) Connect(b);
    // Marked up by hand, so that the check after a disconnect can see it go down.
    ctx_->MediaConnected = 1;
    Drain();
    // Drain leaves this record alone, and the check at the end of the case compares its exact
    // size.
    g_fake.applyOptions.clear();
    // The event carries the count of SSID writes at the time it was posted. If the count is now 5,
    // the event says 4 and so belongs to the network that the fifth write left.
    const DWORD before = WysSsidWrites() - 1;
    Event(k.code, cmtest::Word(before));
    EXPECT_EQ(Current(), k.current);
    EXPECT_EQ(SsidWritten(), k.written);
    EXPECT_EQ(TakeTexts(), k.texts);
    EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_MEDIA_CONNECT);
    // After an old disconnect the flag must still be TRUE, because the one caused by the last
    // write is yet to come.
    EXPECT_EQ(CmState().SsidSet, k.ssidSet);
    EXPECT_TRUE(IsConnectTimerArmed()) << "the wait for the new link goes on";
    EXPECT_FALSE(CmState().ParkedValid);
    if (k.code == WYS_EVENT_MEDIA_DISCONNECT) {
      EXPECT_EQ(ctx_->MediaConnected, 0u);
    }
    // Only the idle profile's disconnect chose again, with the options as every choice does.
    EXPECT_EQ(g_fake.applyOptions.size(), k.idle && k.code == WYS_EVENT_MEDIA_DISCONNECT ? 1u : 0u);
    CancelConnectTimer(ctx_.get());
  }
}

TEST_F(CmHandlers, ADisconnectWhileUnboundOrResettingOnlyDropsTheLink) {
  const WYS_Profile a = Add(PskProfile(u"A"));
  Associate(a);
  // The unary plus turns each captureless lambda into a plain function pointer. Lambdas have
  // distinct types, and the braced list needs a single one for the loop to deduce.
  for (auto set : {+[](WYS_ServiceContext* c) { c->Bound = 0; }, +[](WYS_ServiceContext* c) { c->Resetting = 1; }}) {
    // Both conditions are put back before each pass, so only the one under test is in force, and
    // the link is up so that its loss can be seen.
    ctx_->Bound = 1;
    ctx_->Resetting = 0;
    ctx_->MediaConnected = 1;
    set(ctx_.get());
    Event(WYS_EVENT_MEDIA_DISCONNECT);
    EXPECT_EQ(ctx_->MediaConnected, 0u);
    EXPECT_FALSE(SsidWritten());
    // The state is still the one Associate left, so in both passes the disconnect neither chose a
    // profile nor started a new wait.
    EXPECT_EQ(ctx_->CmState, STATE_WAITING_FOR_AUTH);
  }
}

}  // namespace
